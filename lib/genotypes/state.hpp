// Genotype matrix and module state (state.cpp): the matrix M of codes, real values or Z, the read
// formats of the SNP file, the map, the state the reader fills, and the names of the status codes.
//
// Storage. M has one row per genotyped animal (SNP-file order) and one column per SNP, column-major,
// so that every pass over a SNP reads contiguous memory and every per-animal sum is gathered while
// the columns stream by. An integer SNP file is held as its codes (0, 1, 2 and the missing code, one
// byte each); a real-valued file as doubles. Centring writes Z as doubles (what the G builder reads)
// and releases the codes, so that before centring the matrix takes one byte a genotype and every
// value printed or computed from it equals the double-precision value of the code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/array.hpp"

namespace genotypes {

// M: ngen x nsnp, column-major. kind tells which array holds it; the other one is empty.
struct genotype_matrix {
  enum class holds : std::uint8_t { nothing, codes, reals, centred };
  holds kind = holds::nothing;
  rt::Matrix<std::int8_t> codes;  // integer genotype codes (kind codes)
  rt::Matrix<double> values;      // real genotypes (kind reals) or Z (kind centred)

  std::int64_t ngen() const { return kind == holds::codes ? codes.rows() : values.rows(); }
  std::int64_t nsnp() const { return kind == holds::codes ? codes.cols() : values.cols(); }
  // Element (i, j) as a double (tests, exports, reports; the passes read the arrays themselves).
  double operator()(std::int64_t i, std::int64_t j) const {
    return kind == holds::codes ? static_cast<double>(codes(i, j)) : values(i, j);
  }
  // Allocates the codes (zero) or the real values (zero) for ngen x nsnp and releases the other.
  void set_codes(std::int64_t ngen, std::int64_t nsnp);
  void set_reals(std::int64_t ngen, std::int64_t nsnp);
  void reset() { *this = genotype_matrix{}; }
};

// The six read formats of the SNP file, each blank-padded to the caller's length.
struct snp_formats {
  std::string integer;     // skip the identifier, integer codes
  std::string id_integer;  // identifier, then integer codes
  std::string id;          // identifier alone
  std::string real;        // skip the identifier, real values
  std::string id_real;     // identifier, then real values
  std::string id_2;        // identifier alone (second copy)
};

// The SNP map: row j describes SNP j (the j-th column of M, the j-th line of the map file).
struct chrinfo_map {
  rt::Matrix<std::int32_t> map;        // nsnp x 3: SNP index (its rank after sorting), chromosome, position
  std::vector<std::string> snp_names;  // (nsnp) SNP names of the 4th column, when they are read
  bool empty() const { return map.empty(); }
  std::int32_t chromosome(std::int64_t j) const { return map(j, 2); }
  void reset() { *this = chrinfo_map{}; }
};

// Module state of the genotype code: what the SNP-file reader fills and what outlives the
// quality-control driver for the later steps of the genomic set-up.
struct genotype_state {
  genotype_matrix M;
  rt::Array<std::int32_t> genId;        // (ngen) pedigree number of each genotyped animal
  std::int32_t ngen = 0, nsnp = 0;      // rows and columns of M
  std::int32_t first_column = 0;        // first-marker column of the SNP file
  std::int32_t width = 0;               // width of a real value in the SNP file
  snp_formats formats;                  // read formats of the SNP file (the clean files use them)
  rt::Array<std::int32_t> gen_removed;  // (ngen) removal code of each animal, 0 kept
  rt::Array<double> snp_freq;           // (nsnp) observed allele frequencies
  rt::Array<double> snp_weight;         // (nsnp) square roots of the SNP weights (weightedG); as read with keep_snp_weights
  bool corr_warn = true;                // compute_corr writes its zero-variance lines
  chrinfo_map chrinfo;                  // the map (chrinfo)
  bool trio_table_set = false;          // "Set trio conflict table" was written

  void reset() { *this = genotype_state{}; }
};

// The process-wide genotype state.
genotype_state& state();

// Reason names of the SNP status codes 0..9 (20 characters) and of the animal removal codes 0..5
// (23 characters), blank-padded; a code outside gives blanks.
std::string_view snp_reason(std::int32_t code);
std::string_view animal_reason(std::int32_t code);

} // namespace genotypes
