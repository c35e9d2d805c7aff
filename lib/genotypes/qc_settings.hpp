// Settings of the genotype code (a record, no .cpp): the SNP file and map, the quality-control
// screens, the Mendelian checks, LD and the exports, and the centring and scaling inputs of G. The
// genomic options hold one as their member qc and the genomic option reader fills it; a program
// without the genomic options fills one of its own.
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

namespace genotypes {

struct qc_settings {
  // Input files.
  std::string SNP_file;          // SNP genotype file
  std::string chrinfo;           // map file
  bool chrinfo_on = false;       // a map file was given
  bool chrinfo_names = false;    // the map holds SNP names in its 4th column
  bool sort_chrinfo = false;     // sort the map by chromosome and position
  bool readOrigId = false;       // identifiers are the original ones of column 10 of the pedigree
  std::int32_t maxsnp = 400000;  // largest number of SNPs on a line of the SNP file
  std::int32_t missing_code = 5; // code of a missing genotype (a constant, no option sets it)
  bool missingAIPL = false;      // genotype codes 3 and 4 read as missing
  bool QMSim = false;            // genotype codes 3 and 4 read as heterozygous
  bool real_genotypes = false;   // the SNP file holds real values (the set-up sets it from the SNP-file check)

  // Frequencies, centring and scaling inputs of G.
  std::string FreqFile = "freqdata";  // allele frequency file
  std::int32_t whichfreq = 2;         // frequency used to centre the genotypes
  double custom_freq_center = 0.5;    // centring frequency of whichfreq 4
  std::int32_t whichfreqScale = 2;    // frequency used to scale G
  double custom_freq_scale = 0.5;     // scaling frequency of whichfreqScale 4
  std::string weightedG;              // file of SNP weights (G = ZDZ')
  bool weightedG_on = false;          // weight the SNPs
  bool keep_snp_weights = false;      // the SNP weights stay as read (else their square roots)

  // Quality control.
  bool check_same_position = false;         // check SNPs that share a map position
  double minfreq = 0.05;                    // minor allele frequency threshold
  double callrate = 0.9;                    // SNP call-rate threshold (a double default)
  bool callrate_on = true;                  // remove SNPs by call rate
  bool outcallrate = false;                 // print call-rate information
  bool outparent_progeny = false;           // print parent-progeny information
  std::int32_t whichsnpdiv = 2;             // divisor of the conflict rate: 1 effective, 2 all SNPs
  bool monomorphic = true;                  // remove monomorphic SNPs
  double callrateAnim = 0.9;                // animal call-rate threshold (a double default)
  bool callrateAnim_on = true;              // remove animals by call rate
  bool simpleImputation = false;            // impute missing genotypes from the allele frequency
  std::vector<std::int32_t> excludeCHR;     // chromosomes to leave out
  bool excludeCHR_on = false;
  std::vector<std::int32_t> includeCHR;     // the only chromosomes to use
  bool includeCHR_on = false;
  std::vector<std::int32_t> excludeSample;  // genotyped animals (SNP-file positions) to leave out
  bool excludeSample_on = false;
  std::int32_t sex_chr = 0;                 // sex chromosome (it and those above it masked)
  // Highly correlated SNPs: allele-frequency range and share of other genotype combinations.
  std::array<double, 2> high_correlation{common::single(0.025f), common::single(0.995f)};
  bool high_correlation_on = false;
  bool output_high_correlation = false;     // write the correlated pairs
  double hwe = 0.15;                        // largest observed - expected heterozygosity
  bool hwe_on = false;                      // Hardy-Weinberg check

  // Parent-progeny Mendelian checks.
  std::int32_t verify_parentage = 3;        // mode of the parent-progeny check
  bool trio = false;                        // parent-progeny check with trios
  std::int32_t exclusion_threshold_nb = 1;  // conflicting SNPs that make a pair conflict
  bool exclusion_threshold_nb_on = false;   // the count rule was asked for
  double exclusion_threshold = 0.01;        // share of conflicting SNPs that makes a pair conflict
  double exclusion_threshold_snp = 0.1;     // conflict rate that removes a SNP
  std::int32_t number_parent_progeny_evaluations = 100;  // evaluations before a SNP can be removed
  bool out_snp_exclusion_error_rate = false;  // statistics of the SNPs' Mendelian error rate

  // Linkage disequilibrium and genotype exports.
  bool calculate_LD = false;                    // LD as r squared
  bool LD_by_chr = false;                       // pairs within a chromosome only
  std::int32_t LD_by_pos = 200000;              // largest distance of a pair
  bool LD_by_pos_on = false;                    // pairs within that distance only
  double filter_by_LD = common::single(0.8f);   // LD above which a pair is filtered
  bool filter_by_LD_on = false;
  double thr_output_LD = common::single(0.1f);  // LD above which a pair is written
  bool hete = false;                            // heterozygosity output
  bool saveCleanSNPs = false;                   // genotypes that pass quality control to (SNP_file)_clean
  bool savePLINK = false;                       // export in PLINK format
  std::int32_t plink_mode = 1;                  // parameter of the PLINK export
  bool saveCERVUS = false;                      // export in CERVUS format
  bool saveGENSEL = false;                      // export in GENSEL format
  bool save_genotype_space = false;             // genotypes written blank-delimited
  bool save_hsphase = false;                    // genotypes and map in the hsphase layout
  bool extra_info_pca = false;                  // extra information of the PCA plot (its clean copy)
  std::string extra_info_pca_file;              // file of that information

  std::int32_t msg = 0;  // message level of the genotype routines
};

} // namespace genotypes
