// Metafounders (metafounders.cpp): a pedigree whose founders descend from pseudo-animals related
// through gamma; its parents-first numbering, the gamma file, the correction factor k, the
// inbreeding by Meuwissen and Luo with metafounders and the Mendelian sampling coefficients.
// Results stay in the module state.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "runtime/array.hpp"

namespace pedigree {

// The metafounder module: inputs set by the caller, then the pedigree and its results.
struct metafounder_state {
  int ped_unit = 0;               // open pedigree file (records: animal, sire, dam)
  std::string gamma_file;         // gamma file name (up to 250 characters)
  bool full_matrix = false;       // the gamma file holds nmf rows of nmf values
  bool k_correction = true;       // compute k (else k = 1)

  std::int32_t n = 0;             // animals, metafounders included (largest number)
  std::int32_t nmf = 0;           // metafounders
  std::int32_t nind = 0;          // real individuals, n - nmf
  rt::Matrix<std::int32_t> mf_ped; // n x 4: animal, sire, dam, 1 metafounder / 0 individual
  rt::Array<std::int32_t> posinped; // 1..n row of each animal, -1 without a row
  rt::Array<std::int32_t> new_of;   // 1..n new number of each animal
  rt::Array<std::int32_t> animal_of; // 1..n animal of each new number
  rt::Matrix<double> gamma;       // nmf x nmf by new number of the metafounders
  rt::Matrix<double> gamma_inv;   // for the print only
  double k = 1.0;
  rt::Array<double> F;            // 1..n inbreeding, -5.0 not computed
  rt::Array<double> D;            // 1..n Mendelian sampling coefficients, 0 for metafounders
  void reset();
};

// The process-wide metafounder module.
metafounder_state& mf_state();

// Rewinds unit, reads its records (animal, sire, dam) to the end and returns the largest number;
// rewinds again. Stops with the hole line when the record count differs from that number, and on a
// record that does not read as three integers (input failure naming it).
std::int32_t count_ped_lines(int unit);

// Reads the pedigree unit into mf_ped (n, nmf, nind, posinped) and prints the counts. Stops on the
// hole, an animal below 1 or with two records, a parent outside 0..n, and an animal with exactly one
// parent.
void read_ped_mf();

// read_ped_mf, metafounder_relationships, compute_d_mf.
void setup_metafounders();

// Parents-first numbering, gamma, its repair and prints, k, the inbreeding, F by animal number.
void metafounder_relationships();

// Gamma from the gamma file (by the metafounders' new numbers), repaired to positive definite;
// printed with its inverse for fewer than 10 metafounders. Stops on an incoherent or out-of-range
// value and on a number that is not a metafounder (naming the record).
void read_gamma();

// k = 1 + mean(diag gamma) / 2 - mean(gamma) with the correction, 1 without; prints it.
void k_correction();

// Parents-first numbering of mf_ped, metafounders first: animal_of[j-1] = the animal numbered j
// (also kept in the state). Stops on a vector of the wrong size and on an animal left without a
// number.
void RenumParenFirst_mf(std::span<std::int32_t> animal_of);

// F in the new numbering for the parents sire[k-1], dam[k-1] of new number k, by Meuwissen and Luo
// with metafounders (F of a metafounder gamma(k, k) - 1). Stops on an individual without both
// parents ("missing genealogy for non-metafounder").
void inbreeding_ml_mf(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam);

// Allocate F (D) when needed and set it to -5.0 (0).
void init_f_mf();
void init_d_mf();

// D = 0.5 - (F(sire) + F(dam)) / 4 for every individual, 0 for metafounders. Stops when F is not
// allocated or not computed.
void compute_d_mf();

// Fills posinped from mf_ped.
void set_posinped();
// The row of animal a; stops when it has none.
std::int32_t pos_in_ped(std::int32_t a);
// True when animal a is a metafounder.
bool is_metafounder(std::int32_t a);

} // namespace pedigree
