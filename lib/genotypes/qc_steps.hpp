// Internal to the genotype code: the state of one quality-control run and its steps, the
// column kernels they share over either storage of M, and small report helpers.
#pragma once
#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "genotypes/genotypes.hpp"
#include "runtime/array.hpp"

namespace genotypes::qc {

using idx = std::int64_t;

// One call of prepare_genotypes: its arguments and the local vectors its steps hand on.
struct run {
  genotype_state& g;
  genotype_matrix& M;
  const qc_settings& opt;
  const qc_inputs& in;
  qc_results& out;
  std::int32_t whichG, whichfreq;
  idx ngen, nsnp;
  std::int32_t missing;

  std::vector<std::int8_t> snp_status;  // (nsnp) reason a SNP is out, 0 kept
  rt::Array<double> freq;               // (nsnp) observed frequencies (after QC: over kept animals)
  rt::Array<double> qc_freq;            // (nsnp) frequencies of the screening steps
  rt::Array<double> file_freq;          // (nsnp) frequencies of FreqFile
  // FreqFile's records (position, frequency) up to the first that does not read, when it was read
  // before "freqdata.count" was written.
  std::vector<std::pair<std::int32_t, double>> file_records;
  bool file_loaded = false;
};

// Steps, in the driver's order (the number is the step's).
void check_method(run& r);             // 1
void print_dimensions(run& r);         // 2
void load_frequency_file(run& r);      // 3, before "freqdata.count" is written
void observed_frequencies(run& r);     // 3
void heterozygosity_files(run& r);     // 4
void frequency_statistics(run& r);     // 5
void read_frequency_file(run& r);      // 6
void choose_frequencies(run& r);       // 7
void read_map(run& r);                 // 8
void reset_status(run& r);             // 9
void select_chromosomes(run& r);       // 10, 11
void snp_call_rate(run& r);            // 12
void minor_allele_frequency(run& r);   // 13
void monomorphic_snps(run& r);         // 14
void hardy_weinberg(run& r);           // 15
void excluded_samples(run& r);         // 16
void animal_call_rate(run& r);         // 17
void parent_progeny(run& r);           // 18
void high_correlation(run& r);         // 19
void linkage_disequilibrium(run& r);   // 20
void same_position(run& r);            // 21
void frequencies_after_qc(run& r);     // 22
void simple_imputation(run& r);        // 23
void clean_files(run& r);              // 24
void write_exports(run& r);            // 25
void centre_and_scale(run& r);         // 26
void snp_weights(run& r);              // 27

// The QC frequencies over the animals whose removal code is 0 (before the high-correlation filter).
void refresh_qc_frequencies(run& r);

// SNPs (status 0) and genotyped animals (gen_removed 0) still in the analysis.
struct kept_count {
  idx snps = 0, animals = 0;
};
kept_count kept_now(const run& r);
// Stops when the screening step of option left no SNP or no genotyped animal where before had
// some ("Quality control keeps no SNP: OPTION " option); returns what is kept now.
kept_count require_kept(const run& r, const kept_count& before, std::string_view option);

// True when the after-QC steps run: some screening step removes or imputes.
bool after_qc(const qc_settings& opt);

// Sets every genotype of SNP j (1-based) to the missing code.
void set_column_missing(genotype_matrix& M, idx j, std::int32_t missing);

// Number of genotypes of column j equal to v (codes, or real values compared exactly).
idx count_in_column(const genotype_matrix& M, idx j, std::int32_t v);

// The original identifier of pedigree animal k as the pedigree holds it, "0" for k = 0; stops when
// there is none. orig_id25: the same blank-padded or cut to 25 characters.
std::string_view orig_id(const qc_inputs& in, std::int32_t k);
std::string orig_id25(const qc_inputs& in, std::int32_t k);

// The codes of M, one byte each: M's own, or real values truncated into copy.
const rt::Matrix<std::int8_t>& codes_of(const genotype_matrix& M, rt::Matrix<std::int8_t>& copy);

// Prints "Set trio conflict table" the first time a run uses the table (set: whether it was, the
// trio_table_set of the run's genotype state).
void announce_trio_table(bool& set);

// The search for a parent of animal (pedigree number) in role (2 sire, 3 dam) over the codes C
// (rows of the genotyped animals), as seek_parent.
void seek_parent_in(const rt::Matrix<std::int8_t>& C, std::int32_t animal, std::span<const std::int8_t> snp_status,
                    std::int32_t role, rt::Matrix<std::int32_t>& seek_ped, const genotype_state& g,
                    const qc_settings& opt, const qc_inputs& in, int log_unit);

// Calls f with the array that holds M before centring (codes or real values).
template <class F>
void with_genotypes(genotype_matrix& M, F&& f) {
  if (M.kind == genotype_matrix::holds::codes) f(M.codes);
  else f(M.values);
}

// Sum and count of the non-missing values of a column (col: its first row), over all rows or over
// the rows with keep[i] != 0. Integer codes sum exactly, so the mean is that of their doubles.
struct column_sum {
  double sum = 0;
  idx called = 0;
};
template <class T>
column_sum sum_column(const T* col, idx ngen, T missing, const std::uint8_t* keep) {
  column_sum r;
  if constexpr (sizeof(T) == 1) {
    // At most 2 (2^31 - 1): fits 32 unsigned bits, which the loop vectorises with.
    std::uint32_t s = 0, c = 0;
    if (keep) {
      for (idx i = 0; i < ngen; ++i) {
        const bool in = (col[i] != missing) & (keep[i] != 0);
        s += in ? static_cast<std::uint32_t>(col[i]) : 0u;
        c += in;
      }
    } else {
      for (idx i = 0; i < ngen; ++i) {
        const bool in = col[i] != missing;
        s += in ? static_cast<std::uint32_t>(col[i]) : 0u;
        c += in;
      }
    }
    r.sum = static_cast<double>(s);
    r.called = c;
  } else {
    for (idx i = 0; i < ngen; ++i)
      if (col[i] != missing && (!keep || keep[i])) {
        r.sum += col[i];
        ++r.called;
      }
  }
  return r;
}

// Half the mean of the non-missing values (0 when there is none).
inline double frequency_of(const column_sum& s) {
  return s.called > 0 ? s.sum / static_cast<double>(s.called) / 2.0 : 0.0;
}

// Prints the block of N, mean, minimum, maximum and variance of the frequencies v.
void print_statistics(const std::vector<double>& v);

} // namespace genotypes::qc
