// Helpers that the phases of the genomic set-up share (setup_a22.cpp): quoted names, the matrix
// writer and reader of the chosen layout, original identifiers of genotyped animals.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "genomic/matrix_files.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "sparse/sparse.hpp"

namespace genomic::setup_detail {

// The text between double-quote characters.
std::string quoted(std::string_view s);

// Writes M to file with kind "internal" in the layout that c.o.new_format selects, for the animals
// of c.
void write_matrix(const setup_context& c, const sparse::densem& M, std::string_view file, matrix_file_flags flags);

// Reads M of order ngen (the genotyped animals of c) from file (positions) in the layout that
// c.o.new_format selects, binary as c.o.binaries_files says, then require_diagonal.
void read_matrix(const setup_context& c, sparse::densem& M, std::string_view file);

// A matrix read for the set-up has the order of the run and no 0 on its diagonal: a file of fewer
// animals leaves the diagonal of the others at 0. Stops (input failure) naming the file, the first
// genotyped animal without a diagonal element, how many lack one and the order of the run.
void require_diagonal(const setup_context& c, const sparse::densem& M, std::string_view file);

// The original identifier of pedigree animal p without trailing blanks. Stops when the pedigree
// was read without original identifiers or p lies outside them.
std::string orig_id(const pedigree::pedigree_arrays& ped, std::int32_t p);

// Writes file anew: per genotyped animal i (i = 1..order of M) its original identifier, one blank
// and M(i, i), format (A,1X,F8.3).
void write_diag_orig(const setup_context& c, const sparse::densem& M, const std::string& file);

} // namespace genomic::setup_detail
