// Parameter file reader and the model description it fills (process-wide, one per run).
#pragma once
#include <cstdint>
#include <string>

#include "runtime/array.hpp"

namespace common {

// Unit on which the parameter file stays open for the run (the OPTION lookups read it).
inline constexpr int parfile_unit = 40;
// A random group's pedigree or user file is open on unit rnd_file_unit0 + its first effect.
inline constexpr int rnd_file_unit0 = 50;
// Largest order of a random group's covariance matrix (traits times effects of the group).
inline constexpr int maxcorr = 50;

// Random type codes of rnd_type.
enum rnd_type_code : std::int32_t {
  rnd_fixed = 1,
  rnd_diagonal = 2,
  rnd_add_animal = 3,
  rnd_add_an_upg = 4,
  rnd_add_an_upginb = 5,
  rnd_add_sire = 6,
  rnd_par_domin = 7,
  rnd_user_file = 8,
  rnd_user_file_inv = 9,
  rnd_add_an_usym = 10,
  rnd_add_an_bees = 11,
  rnd_add_an_bees_inb = 12,
  rnd_add_an_mf = 13
};

// The model description. Effects are 1..neff and traits 1..ntrait in file order; a position is a
// 1-based column of the data file, 0 when absent. Texts are held without trailing blanks.
struct parfile_model {
  std::string parfile_name;             // the name as typed, leading blanks removed
  std::string datafile;                 // data file name (at most 40 characters)
  std::int32_t ntrait = 0;
  std::int32_t neff = 0;
  rt::Array<std::int32_t> obs_pos;      // (ntrait) position of each trait's observation
  std::int32_t weight_pos = 0;          // 0: no weight
  std::int32_t missing_value = 0;       // code of a missing observation (always 0)
  rt::Matrix<std::int32_t> eff_pos;     // (neff, ntrait) position of effect e for trait t
  rt::Array<std::int32_t> nlev;         // (neff) number of levels
  rt::Array<std::int32_t> eff_type;     // (neff) 0 cross-classified, 1 covariable, -1 unknown word
  rt::Matrix<std::int32_t> nest_pos;    // (neff, ntrait) nesting position of a nested covariable
  rt::Array<std::int32_t> rnd_type;     // (neff) rnd_type_code; 1 outside a group's first effect
  rt::Array<std::int32_t> rnd_group;    // (neff) group size at a group's first effect, else 0
  rt::Array<std::string> rnd_file;      // (neff) FILE name at a group's first effect
  rt::Matrix<double> R;                 // (ntrait, ntrait) residual covariance matrix
  // (neff) slices of maxcorr x maxcorr: the covariance matrix of a group fills rows and columns
  // 1..ntrait*k of the slice of its first effect e1; row (j-1)*ntrait+t is trait t of effect
  // e1+j-1. Every other entry is 0.
  rt::Array<rt::Matrix<double>> G;
  rt::Matrix<double> R_work;            // (ntrait, ntrait) the program's own, not filled here

  // Back to the empty description (tests).
  void reset() { *this = parfile_model(); }
};

// The process-wide model description.
parfile_model& parfile();

// Asks for the parameter file's name on standard input (" name of parameter file?"), echoes it,
// checks the file's first line, reads the model part into parfile() and opens every non-diagonal
// random group's file on unit 50 + its first effect. Returns with the parameter file open on unit
// 40, positioned after the line that ended the model part. Every error of the model part writes
// its message and stops the run (a missing file as an input/output failure); an unknown effect type
// word is reported and reading goes on, and so is a line that ends the model with a first word
// other than RANDOM_GROUP or OPTION (a warning naming the line and the word).
void read_parfile();

} // namespace common
