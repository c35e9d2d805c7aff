// Genomic options: the per-matrix records of the genomic matrices and the settings of the
// construction of G and of the single-step inverse, held once for the process.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace genomic {

// Length of the text fields of the option records (file names, storage types, descriptions).
inline constexpr std::size_t option_text_len = 100;

// One genomic matrix: where it comes from, how it is made and where it goes.
// Texts hold at most option_text_len characters, without trailing blanks.
struct matrix_option {
  std::string file_name;     // file the matrix is read from or saved to
  std::string storage_type;  // storage of the matrix in memory ("densem", "apy_info")
  std::string description;   // fixed title printed in the options table
  std::int32_t which = 0;    // method code of the matrix
  bool make = false;         // the run computes the matrix
  bool read = false;         // the run reads the matrix from file_name
  bool save = false;         // the run writes the matrix to file_name
  bool test = false;         // the run checks the inverse
};

// All genomic settings. The defaults are those in force when the option reader starts, before
// any OPTION line is applied.
struct genomic_options {
  matrix_option G{"G", "densem", "Genomic Matrix", 1, true};
  matrix_option A22{"A22", "densem", "Rel. Matrix A22", 3, true};
  matrix_option Gi{"Gi", "densem", "Inv. Genomic Matrix", 9, true};
  matrix_option A22i{"A22i", "densem", "Inv. Rel. Matrix A22", 9, true};
  matrix_option GmA22{"GmA22", "densem", "Genomic - A22 Matrix", 0, false};
  matrix_option GimA22i{"GimA22i", "densem", "Inv. Genomic- A22 Matrix", 0, true};
  matrix_option ApyGi{"ApyGi", "apy_info", "Inv. Apy Genomic Matrix", 2, false};

  std::string FreqFile = "freqdata";  // allele frequency file
  std::int32_t whichfreq = 2;         // frequency used to centre the genotypes
  std::int32_t whichfreqScale = 2;    // frequency used to scale G
  std::int32_t whichScale = 1;        // scaling method of G
  bool RegGonA = false;               // regression of G on A22
  std::int32_t tunedG = 2;            // tuning method of G

  // Weights of tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22).
  std::array<double, 2> AlphaBeta{0.95, 0.05};  // alpha, beta
  std::array<double, 2> GammaDelta{0.0, 0.0};   // gamma, delta
  std::array<double, 2> TauOmega{1.0, 1.0};     // tau, omega

  // Pedigree reader.
  std::int32_t msg = 0;           // genomic message level (more lines above 0, 100, 150)
  bool readOrigId = false;        // the pedigree reader also reads original ids, years and roles
  bool read_orig_matrix = false;  // matrices are read with original ids: build the id table

  // Every genomic option back to its default (start of the option reader; tests).
  void reset() { *this = genomic_options{}; }
};

// The process-wide genomic options.
genomic_options& options();

} // namespace genomic
