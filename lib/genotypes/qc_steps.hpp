// Internal to the genotype code: the state of one quality-control run and its steps, the
// column kernels they share over either storage of M, and small report helpers.
#pragma once
#include <cstdint>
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
  const genomic::genomic_options& opt;
  const qc_inputs& in;
  qc_results& out;
  std::int32_t whichG, whichfreq;
  idx ngen, nsnp;
  std::int32_t missing;

  std::vector<std::int8_t> snp_status;  // (nsnp) reason a SNP is out, 0 kept
  rt::Array<double> freq;               // (nsnp) observed frequencies (after QC: over kept animals)
  rt::Array<double> qc_freq;            // (nsnp) frequencies of the screening steps
  rt::Array<double> file_freq;          // (nsnp) frequencies of FreqFile
};

// Steps, in the driver's order (the number is the step's).
void check_method(run& r);             // 1
void print_dimensions(run& r);         // 2
void observed_frequencies(run& r);     // 3
void heterozygosity_files(run& r);     // 4
void frequency_statistics(run& r);     // 5
void read_frequency_file(run& r);      // 6
void choose_frequencies(run& r);       // 7
void reset_status(run& r);             // 9
void frequencies_after_qc(run& r);     // 22
void simple_imputation(run& r);        // 23
void centre_and_scale(run& r);         // 26
void snp_weights(run& r);              // 27

// True when the after-QC steps run: some screening step removes or imputes.
bool after_qc(const genomic::genomic_options& opt);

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

// A text file written line by line through a unit of its own.
class report_file {
public:
  explicit report_file(const std::string& name);
  ~report_file();
  report_file(const report_file&) = delete;
  report_file& operator=(const report_file&) = delete;
  std::string& line() { return buf_; }  // append a line's text and '\n', then call flush_if_full()
  void flush_if_full();
  void close();

private:
  int unit_;
  std::string buf_;
  bool open_ = true;
};

} // namespace genotypes::qc
