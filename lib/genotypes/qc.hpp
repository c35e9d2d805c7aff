// Quality control (qc_driver.cpp, filters.cpp): the driver that screens the genotypes and centres
// them into Z, what it reads and fills, the frequency statistics and the Hardy-Weinberg test.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "genotypes/qc_settings.hpp"
#include "genotypes/state.hpp"
#include "runtime/array.hpp"

namespace pedigree {
struct pedigree_arrays;
}

namespace genotypes {

// Prints the block of N, mean, minimum, maximum and variance (divisor n - 1) of the allele
// frequencies v, format (A,1X,I10,1X,4(/,A,1X,F10.3,1X)).
void print_frequency_statistics(std::span<const double> v);

// Hardy-Weinberg test of the SNPs with status 0 outside the sex chromosomes (mask set and lifted
// here): |heterozygotes / ngen - 2f(1-f)| above opt.hwe fails. With opt.hwe_on a failing SNP gets
// status 6 and missing genotypes; without it each is printed and the count line follows. Returns
// the number failing.
std::int64_t check_hwe(const rt::Array<double>& freq, std::span<std::int8_t> snp_status, genotype_matrix& M,
                       const chrinfo_map& map, const qc_settings& opt);

// What the driver reads besides the genotype state and the options.
struct qc_inputs {
  std::span<const std::string> OrigID;            // original identifier of pedigree animal k at OrigID[k-1] (readOrigId)
  int snp_unit = 0;                               // open SNP file (clean files)
  int xref_unit = 0;                              // open cross-reference file (clean files)
  const pedigree::pedigree_arrays* ped = nullptr; // pedigree (parent-progeny check); none: no animal has parents
};

// What the driver fills for the set-up and the G builder (sized by the driver).
struct qc_results {
  rt::Array<double> freq_center;   // (nsnp) frequencies that centred M
  rt::Array<double> freq_scale;    // (nsnp) frequencies of the scale
  rt::Array<double> inv_2pq;       // (nsnp) 1/(2p(1-p)), its square root under whichG 2 and 3
  rt::Array<double> animal_scale;  // (ngen) per-animal sum of expected variances or called SNPs
  std::int32_t n_low_callrate = 0; // animals below the animal call rate
};

// Screens g.M and centres it: frequencies, the screening steps, reports, imputation, expected
// variances, per-animal scale, centring (g.M holds Z afterwards) and SNP weights (weightedG: each
// column of Z times the square root of its weight, or the weight itself with keep_snp_weights), in
// the fixed order of its steps. Reads g.genId and g.gen_removed (ngen entries; 0 for animals kept), writes
// g.gen_removed, g.snp_freq, g.snp_weight and out. Writes "freqdata.count" (and the other reports
// its options ask for) in the working directory. Stops on whichG outside 1..5 before writing
// anything, and on the failures of its steps. Allocates Z (ngen x nsnp doubles) for an integer file,
// then releases the codes.
void prepare_genotypes(genotype_state& g, std::int32_t whichG, std::int32_t whichfreq,
                       const qc_settings& opt, const qc_inputs& in, qc_results& out);

} // namespace genotypes
