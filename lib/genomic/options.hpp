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

  // SNP file and quality control of the genotypes.
  std::int32_t msg = 0;                 // message level of the genomic library
  std::int32_t maxsnp = 400000;         // line buffer of the SNP-file checks, repeat count of the read formats
  bool missingAIPL = false;             // SNP-file codes 3 and 4 read as missing (5)
  bool QMSim = false;                   // SNP-file codes 3 and 4 read as heterozygous (1)
  std::int32_t missing_code = 5;        // code of a missing genotype (a constant, no option sets it)
  bool real_genotypes = false;          // the SNP file holds real values (set by the SNP-file check)
  std::int32_t verify_parentage = 3;    // parent-progeny check mode, 0 off
  bool hwe = false;                     // Hardy-Weinberg filter
  bool hete = false;                    // write hete.count and hete.count.anim
  double whichfreq_value = 0.5;         // centring frequency of whichfreq 4
  double whichfreqScale_value = 0.5;    // scaling frequency of whichfreqScale 4
  bool callrate_remove = true;          // SNP call-rate step removes (off: reports only)
  bool callrateAnim_remove = true;      // animal call-rate step removes (off: reports only)
  double minfreq = 0.05;                // minor allele frequency threshold, 0 skips the step
  bool monomorphic = true;              // monomorphic SNPs are removed
  bool simpleImputation = false;        // missing genotypes imputed from the frequencies after QC
  bool weightedG = false;               // SNP weights read from weightedG_file
  std::string weightedG_file;           // SNP-weights file (option weightedG)
  bool readOrigId = false;              // messages and files show original identifiers
};

// The process-wide genomic options.
genomic_options& options();

// Restores every genomic option to its default (start of the option reader; tests).
void reset_options();

} // namespace genomic
