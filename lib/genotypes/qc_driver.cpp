// Quality-control driver: the order of the steps that screen the genotype matrix and centre it,
// the steps that belong to the driver itself (method check, dimensions, status reset, simple
// imputation, map and chromosome selection), and the helpers the steps share.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/filecheck.hpp"
#include "genotypes/qc_steps.hpp"
#include "genotypes/tiles.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace qc {

void check_method(run& r) {
  if (r.whichG < 1 || r.whichG > 5) {
    rt::fail("G method not implemented", r.whichG);
  }
}

void print_dimensions(run& r) {
  if (r.opt.msg > 0) rt::print("dimension of M:", static_cast<std::int32_t>(r.ngen), static_cast<std::int32_t>(r.nsnp));
}

void read_map(run& r) { read_chrinfo(r.opt, static_cast<std::int32_t>(r.nsnp), r.g.chrinfo); }

void reset_status(run& r) { r.snp_status.assign(static_cast<std::size_t>(r.nsnp), 0); }

// With includeCHR the chromosomes to exclude are those of the map not included, together with any
// that excludeCHR names.
void select_chromosomes(run& r) {
  std::vector<std::int32_t> list;
  if (r.opt.includeCHR_on) {
    list = include_chr(r.opt.includeCHR, r.g.chrinfo, r.opt.msg);
    if (r.opt.excludeCHR_on)
      for (std::int32_t c : r.opt.excludeCHR)
        if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
  } else {
    list = r.opt.excludeCHR;
  }
  exclude_chr(r.snp_status, list, r.g.chrinfo, r.M, r.opt.msg, r.missing);
}

void set_column_missing(genotype_matrix& M, idx j, std::int32_t missing) {
  if (M.kind == genotype_matrix::holds::codes)
    std::fill_n(M.codes.col(j), M.codes.rows(), static_cast<std::int8_t>(missing));
  else
    std::fill_n(M.values.col(j), M.values.rows(), static_cast<double>(missing));
}

idx count_in_column(const genotype_matrix& M, idx j, std::int32_t v) {
  if (M.kind == genotype_matrix::holds::codes) return tiles::count_equal(M.codes.col(j), M.codes.rows(), static_cast<std::int8_t>(v));
  const double* col = M.values.col(j);
  const double x = v;
  idx n = 0;
  for (idx i = 0; i < M.values.rows(); ++i) n += col[i] == x;
  return n;
}

std::string_view orig_id(const qc_inputs& in, std::int32_t k) {
  if (k == 0) return "0";
  if (k < 1 || static_cast<std::size_t>(k) > in.OrigID.size()) {
    rt::fail("prepare_genotypes: pedigree number", k, "has no original identifier");
  }
  return in.OrigID[static_cast<std::size_t>(k - 1)];
}

std::string orig_id25(const qc_inputs& in, std::int32_t k) {
  std::string s(orig_id(in, k));
  s.resize(25, ' ');
  return s;
}

bool after_qc(const qc_settings& opt) {
  return opt.simpleImputation || opt.hwe_on || opt.monomorphic || opt.minfreq != 0 || opt.callrate_on ||
         opt.callrateAnim_on || opt.verify_parentage > 0;
}

// A missing genotype of a kept animal at a kept SNP becomes the integer nearest to 2p (p after QC),
// halves away from zero.
void simple_imputation(run& r) {
  const auto& removed = r.g.gen_removed;
  with_genotypes(r.M, [&](auto& m) {
    using T = std::remove_reference_t<decltype(*m.data())>;
    const T miss = static_cast<T>(r.missing);
    for (idx j = 1; j <= r.nsnp; ++j) {
      if (r.snp_status[static_cast<std::size_t>(j - 1)] != 0) continue;
      const T v = static_cast<T>(std::round(2.0 * r.freq(j)));
      T* col = m.col(j);
      for (idx i = 0; i < r.ngen; ++i)
        if (col[i] == miss && removed(i + 1) == 0) col[i] = v;
    }
  });
}

void print_statistics(const std::vector<double>& v) { print_frequency_statistics(v); }

kept_count kept_now(const run& r) {
  kept_count k;
  for (std::int8_t s : r.snp_status) k.snps += s == 0;
  for (idx i = 1; i <= r.g.gen_removed.size(); ++i) k.animals += r.g.gen_removed(i) == 0;
  return k;
}

kept_count require_kept(const run& r, const kept_count& before, std::string_view option) {
  const kept_count now = kept_now(r);
  // A matrix of nothing would be written all the same, of no SNP or of no animal.
  if (before.snps > 0 && now.snps == 0) rt::stop("Quality control keeps no SNP: OPTION " + std::string(option));
  if (before.animals > 0 && now.animals == 0)
    rt::stop("Quality control keeps no genotyped animal: OPTION " + std::string(option));
  return now;
}

} // namespace qc

void print_frequency_statistics(std::span<const double> v) {
  const auto n = static_cast<std::int64_t>(v.size());
  double sum = 0;
  for (double x : v) sum += x;
  const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
  // Extremes of an empty vector are the largest numbers of the wrong sign, as the intrinsics give.
  double lo = std::numeric_limits<double>::max(), hi = -std::numeric_limits<double>::max();
  for (double x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const double var = vector_variance(vec_view(v.data(), n, 1));
  rt::write(6, "(a,1x,i10,1x,4(/,a,1x,f10.3,1x))", "    N:    ", static_cast<std::int32_t>(n), "    Mean: ", mean,
            "    Min:  ", lo, "    Max:  ", hi, "    Var:  ", var);
}

void prepare_genotypes(genotype_state& g, std::int32_t whichG, std::int32_t whichfreq,
                       const qc_settings& opt, const qc_inputs& in, qc_results& out) {
  qc::run r{g, g.M, opt, in, out, whichG, whichfreq, g.M.ngen(), g.M.nsnp(), opt.missing_code, {}, {}, {}, {}, {}, false};
  qc::check_method(r);
  if (g.M.kind != genotype_matrix::holds::codes && g.M.kind != genotype_matrix::holds::reals)
    rt::stop("prepare_genotypes: no genotypes read");
  if (g.gen_removed.size() != r.ngen) g.gen_removed.allocate(r.ngen, 1, 0);
  if (g.genId.size() != r.ngen) rt::stop("prepare_genotypes: genId does not hold one entry per genotyped animal");

  qc::print_dimensions(r);         // 2
  qc::load_frequency_file(r);      // 3, the user's file before the run writes its own
  qc::observed_frequencies(r);     // 3
  if (opt.hete) qc::heterozygosity_files(r);  // 4
  qc::frequency_statistics(r);     // 5
  qc::read_frequency_file(r);      // 6 (whichfreq or whichfreqScale 0)
  qc::choose_frequencies(r);       // 7
  if (opt.chrinfo_on) qc::read_map(r);  // 8
  qc::reset_status(r);             // 9
  // Each screening step must leave some SNPs and animals: its option is named when it does not.
  qc::kept_count kept = qc::kept_now(r);
  auto screen = [&](bool on, void (*step)(qc::run&), std::string_view option) {
    if (!on) return;
    step(r);
    kept = qc::require_kept(r, kept, option);
  };
  screen(opt.includeCHR_on || opt.excludeCHR_on, qc::select_chromosomes, opt.includeCHR_on ? "includeCHR" : "excludeCHR");  // 10, 11
  screen(opt.callrate != 0, qc::snp_call_rate, "callrate");                   // 12
  screen(opt.minfreq != 0, qc::minor_allele_frequency, "minfreq");            // 13
  screen(true, qc::monomorphic_snps, "monomorphic");                          // 14
  screen(opt.hwe_on, qc::hardy_weinberg, "hwe");                              // 15
  screen(opt.excludeSample_on, qc::excluded_samples, "excludeSample");        // 16
  screen(opt.callrateAnim != 0, qc::animal_call_rate, "callrateAnim");        // 17
  screen(opt.verify_parentage > 0, qc::parent_progeny, "verify_parentage");   // 18
  screen(opt.high_correlation_on, qc::high_correlation, "high_correlation");  // 19
  screen(opt.calculate_LD, qc::linkage_disequilibrium, "filter_by_LD");       // 20
  screen(opt.check_same_position, qc::same_position, "check_same_position");  // 21
  if (qc::after_qc(opt)) {
    qc::frequencies_after_qc(r);   // 22
    if (opt.simpleImputation) qc::simple_imputation(r);  // 23
    if (opt.saveCleanSNPs) qc::clean_files(r);         // 24
  }
  qc::write_exports(r);            // 25 (each export on its option)
  qc::centre_and_scale(r);         // 26
  if (opt.weightedG_on) qc::snp_weights(r);  // 27
}

} // namespace genotypes
