// Genomic options (options.cpp): the per-matrix records of the genomic matrices and every setting of
// the genomic library (inputs, saves, construction and inversion of G and A22, diagnostics, APY and
// the A22 inverse without direct inversion, post-genomic analysis), with the settings of the genotype
// code (qc: quality control, LD, exports) and of the pedigree code (ped) as members; held once for
// the process and filled by the genomic option reader.
//
// Field names follow the OPTION keys that set them. A key that sets a value and also switches
// something on has the value under the key's name and the switch as <key>_on. Thresholds read from
// an OPTION line are single-precision values widened to double; defaults marked "single precision"
// are stored the same way.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "genotypes/qc_settings.hpp"
#include "pedigree/pedigree_settings.hpp"

namespace genomic {

// Length of the text fields of the option records (file names, storage types, descriptions).
inline constexpr std::size_t option_text_len = 100;

// One genomic matrix: where it comes from, how it is made and where it goes.
// Texts hold at most option_text_len characters, without trailing blanks.
struct matrix_option {
  std::string file_name;     // file the matrix is read from or saved to (renumbered identifiers)
  std::string storage_type;  // storage of the matrix in memory ("densem", "apy_info")
  std::string description;   // fixed title printed in the options table
  std::int32_t which = 0;    // method code of the matrix
  bool make = false;         // the run computes the matrix
  bool read = false;         // the run reads the matrix from file_name (or origfile)
  bool save = false;         // the run writes the matrix to file_name
  bool test = false;         // the run checks the inverse
  std::string origfile = {}; // file name of the matrix with original identifiers
};

using common::single;

// All genomic settings. The defaults are the load values, in force before the option reader runs;
// the reader's entry sets some of them again (read_genomic_options).
struct genomic_options {
  matrix_option G{"G", "densem", "Genomic Matrix", 1, true, false, false, false, "G_Orig.txt"};
  matrix_option A22{"A22", "densem", "Rel. Matrix A22", 3, true, false, false, false, "A22_Orig.txt"};
  matrix_option Gi{"Gi", "densem", "Inv. Genomic Matrix", 9, true, false, false, false, "Gi_Orig.txt"};
  matrix_option A22i{"A22i", "densem", "Inv. Rel. Matrix A22", 9, true, false, false, false, "A22i_Orig.txt"};
  matrix_option GmA22{"GmA22", "densem", "Genomic - A22 Matrix", 0, false, false, false, false, "GmA22_Orig.txt"};
  matrix_option GimA22i{"GimA22i", "densem", "Inv. Genomic- A22 Matrix", 0, true, false, false, false,
                        "GimA22i_Orig.txt"};
  matrix_option ApyGi{"ApyGi", "apy_info", "Inv. Apy Genomic Matrix", 2, false, false, false, false, "ApyGi.txt"};

  // Derived by the reader.
  bool genomic = false;          // genomic data present (SNP_file has a value)
  std::string xref_file;         // cross-reference file of the genotyped animals
  bool read_snp_file = false;    // the set-up reads the SNP file
  bool apy_full = false;         // APY type 1
  bool apy_blocks = false;       // APY type 2

  // The settings of the genotype code and of the pedigree code.
  genotypes::qc_settings qc;
  pedigree::pedigree_settings ped;

  // Matrices read with original identifiers (the SNP file and the map are qc's, the external
  // inbreeding file ped's).
  bool ReadA22InverseOrig = false;      // A22i is read with original identifiers
  bool ReadGInverseOrig = false;        // Gi is read with original identifiers
  bool ReadGimA22iOrig = false;         // GimA22i is read with original identifiers

  // Saved matrices and files, file layout.
  bool saveG_all = false;           // save every G that the set-up forms
  bool saveHinv = false;            // Lindrel writes the single-step inverse, renumbered identifiers
  bool saveHinvOrig = false;        // the same with original identifiers
  bool saveGimA22iOrig = false;     // GimA22i with original identifiers
  bool saveGimA22iRen = false;      // GimA22i with renumbered identifiers
  bool saveDiagGimA22iRen = false;  // diagonal of GimA22i, renumbered identifiers
  bool saveDiagApyGiRen = false;    // diagonal of the APY G inverse, renumbered identifiers
  bool saveDiagA22iRen = false;     // diagonal of A22i, renumbered identifiers
  bool saveAinv = false;            // Lindrel writes the pedigree inverse, renumbered identifiers
  bool saveAinvOrig = false;        // the same with original identifiers
  bool saveGOrig = false;           // G with original identifiers
  bool saveA22Orig = false;         // A22 with original identifiers
  bool saveGInverseOrig = false;    // Gi with original identifiers
  bool saveA22InverseOrig = false;  // A22i with original identifiers
  bool saveDiagGOrig = false;       // diagonal of G with original identifiers
  bool saveDiagA22Orig = false;     // diagonal of A22 with original identifiers
  bool SaveGmA22stat = false;       // averages of the off-diagonals of G - A22
  bool binaries_files = true;       // matrix files binary (else text)
  bool new_format = true;           // new matrix-file layout (else the old one)

  // Construction, blending and inversion of G and A22.
  double tol_ginv = 1e-10;                // tolerance of the inverses of G and A22
  std::int32_t H_method = 0;              // method of the single-step inverse
  bool RegGonA = false;                   // regression of G on A22
  std::int32_t whichScale = 1;            // scaling method of G
  std::int32_t tunedG = 2;                // tuning method of G
  bool tunedG_on = true;                  // tune G to A22
  std::int32_t select_ind_tunedG = 1;     // animals that the tuning uses
  std::int32_t whichMatVecMult = 2;       // method of the products of G-type matrices with vectors
  double wGimA22i = 1.0;                  // weight of GimA22i with sameWeights
  double wGi = 1.0;                       // weight of Gi without sameWeights
  double wA22i = -1.0;                    // weight of A22i without sameWeights
  bool sameWeights = true;                // one weight for GimA22i (else wGi Gi + wA22i A22i)
  double bandwidth = 1.333;               // bandwidth theta of the distance kernel of whichG 5
  std::int32_t whichEDM = 2;              // type of the distance matrix of whichG 5
  // Weights of tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22).
  std::array<double, 2> AlphaBeta{0.95, 0.05};  // alpha, beta
  std::array<double, 2> GammaDelta{0.0, 0.0};   // gamma, delta
  std::array<double, 2> TauOmega{1.0, 1.0};     // tau, omega

  // Genotype quality control (its settings are those of qc).
  bool no_quality_control = false;          // screening reports only

  // Diagnostics, spectral analyses, graphics and messages.
  bool check_diagonal_GimA22i = false;                  // stored, not read
  double threshold_diagonal_g = single(1.6f);           // upper threshold of the diagonal of G
  bool threshold_diagonal_g_on = false;                 // remove animals above it
  double low_threshold_diagonal_g = single(0.7f);       // lower threshold of the diagonal of G
  bool low_threshold_diagonal_g_on = false;             // remove animals below it
  double thrWarnCorAG = 0.5;                            // cor(A22, G) below which a warning is printed
  double thrStopCorAG = 0.3;                            // cor(A22, G) below which the run stops
  double threshold_duplicate_samples = single(0.9f);    // threshold of the duplicate-sample check
  double thrCorAG = 0.02;                               // smallest A22 value in cor(A22, G)
  bool plotpca = false;                                 // plot the principal components of G
  bool plotpca_all = false;                             // removed animals included
  std::int32_t extra_info_pca_column = 0;               // column of the extra information (qc.extra_info_pca_file)
  bool snp_svd = false;                                 // singular values of Z
  std::int32_t snp_svd_mode = 0;                        // 0 stop after the SVD, 1 Z kept in memory, 2 in a file
  bool snp_eigen = false;                               // eigenvalues of Z'Z
  bool G_eigen = false;                                 // eigenvalues of the raw G
  std::int32_t graphics = 600;                          // time of the gnuplot graphics
  bool graphics_on = false;                             // gnuplot graphics
  std::int32_t msg = 0;                                 // message level of the genomic routines (set_msg)

  // APY and the inverse of A22 without direct inversion (the settings of its diagonal are ped's).
  bool apy_on = false;                   // OPTION Apy was given (type and condition in the apy record)
  std::int32_t noA22directinv = 0;       // A22 inverse from sparse pedigree blocks when 1 or more
  bool noA22directinv_benchmark = false; // no SNP file, G or G inverse
  bool saveA22InverseComponents = false; // save the components of the A22 inverse
  bool readA22InverseComponents = false; // read them instead of computing them
  std::string A22InverseComponents = "A22icomponents";  // file of the components

  // Post-genomic analysis (Austrel).
  double wld = 0.6;                          // stored, not read
  bool snp_effect_dgv = true;                // SNP effects from the direct genomic values
  bool snp_effect_dgv_given = false;         // OPTION snp_effect_dgv was given
  bool snp_effect_gebv_given = false;        // OPTION snp_effect_gebv was given
  bool variance_ase = false;                 // variance of the SNP effects
  std::int32_t SNP_moving_average = 30;      // adjacent SNPs of the moving average
  bool SNP_moving_average_on = false;
  std::int32_t which_weight = 1;             // kind of SNP weight
  double which_weight_df = 4.0;              // degree of belief of the prior of the SNP variance (kind 3)
  std::int32_t windows_variance = 30;        // SNPs per window
  bool windows_variance_on = false;
  std::int32_t windows_variance_mbp = 1000000;  // window length in base pairs
  bool windows_variance_mbp_on = false;
  std::array<std::int32_t, 2> austrel_trt_eff{0, 0};  // the one trait and effect analysed
  bool austrel_trt_eff_on = false;
  std::int32_t windows_variance_type = 1;    // type of the window variance
  std::int32_t whichqtldiv = 4;              // divisor of the variance explained
  bool testvarqtl = true;                    // var(Zu) instead of var(ZDu)
  bool Manhattan_plot = false;               // gnuplot plot of the SNP solutions
  bool Manhattan_plot2 = false;              // gnuplot plot of the window variances
  bool Manhattan_plot_R = false;             // R plots
  std::string Manhattan_plot_R_format = "pdf";  // file format of the plots (3 characters)
  std::int32_t plotsnp = 2;                  // 1 abs(effect), 2 abs(effect / sd)

  // The message level of the genomic, genotype and pedigree routines: one option sets the three.
  void set_msg(std::int32_t level) { msg = qc.msg = ped.msg = level; }
  // Original identifiers read from the pedigree, for the pedigree reader and the genotype code.
  void set_readOrigId(bool on) { qc.readOrigId = ped.readOrigId = on; }

  // Every genomic option back to its load value (tests).
  void reset() { *this = genomic_options{}; }
};

// The process-wide genomic options.
genomic_options& options();

} // namespace genomic
