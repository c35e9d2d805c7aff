// Lindrel: the genomic pre-processing program. Reads a parameter file, runs the genomic set-up for
// the first animal-type random effect and, on request, writes the pedigree inverse and the
// single-step inverse of the animal effects as text files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace lindrel {

// The run's per-effect data, filled by the main routine and shared with the inverse writers. Its
// settings are the genomic options (genomic::options()).
struct lindrel_state {
  // (neff) A-inverse of each animal-type effect, entry e-1 for effect e; made empty (order 0, no
  // slots, status new). A vector, as a table never made cannot be copied into place.
  std::vector<sparse::sparse_hashm> ainv;
  rt::Array<std::int32_t> nped;          // (neff) pedigree records read for the effect
  int ped_unit = 0;                      // unit of the current effect's pedigree file (50 + effect)

  sparse::sparse_hashm& ainv_of(std::int32_t effect) { return ainv.at(static_cast<std::size_t>(effect - 1)); }
  void reset() { *this = lindrel_state{}; }
};

// The one record of the run (rt::module_instance: rt::reset_modules() puts it back to its load
// values).
lindrel_state& state();

// The program: parameter file and model print, OPTION SNP_file and no_check_arg, the genomic
// options, the set-up for the first animal-type effect, then write_ainv_hinv when a save option of
// the inverse files is on. Stops without OPTION SNP_file or its file name.
void lindrel_main();

// For every animal-type effect: its A-inverse (make_ainv), "Ainv.txt" and "AinvOrig.txt" when
// asked; for the first one with H_method 3, the genomic block added and "Hinv.txt" and
// "HinvOrig.txt" when asked. Other random types from 10 up print "unimplemented random type".
// The set-up's dense matrices are released first but for the block's own, which go once it is
// added; without an H-file the block is not built (its line is printed).
void write_ainv_hinv();

// Remakes the effect's A-inverse (order nlev, upper storage, default table) by Henderson's rules
// from the pedigree file on ped_unit (rewound first); the count goes to nped. Stops as
// pedigree::henderson_ainv.
void make_ainv(std::int32_t rnd_type, std::int32_t effect);

// Writes the effect's A-inverse to the named file, one "(2i8,f30.18)" line per stored element in
// the storage order of the table.
void write_ids_matrix(std::int32_t effect, const std::string& file);

// The same with original identifiers: an identifier up to the last index of the original-identifier
// table becomes its entry there, a larger one "upg_" and its excess over that index; lines
// "(2(a,1x),f30.18)" with the texts' trailing blanks removed.
void write_orig_ids_matrix(std::int32_t effect, const std::string& file);

} // namespace lindrel
