// High-correlation filter and linkage disequilibrium: removals, report and pair lines against
// pair-by-pair references written here from the definitions, the single-precision defaults, the
// files of the LD step without a shell, the driver's steps 19 and 20, and r^2 against plink1.9 when it
// is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "runtime/parallel.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::InDir;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;
using idx = std::int64_t;

// A genotype state of ngen x nsnp codes drawn by f(i, j), with the observed frequencies.
template <class F>
genotypes::genotype_state make_state(idx ngen, idx nsnp, F&& f) {
  genotypes::genotype_state g;
  g.M.set_codes(ngen, nsnp);
  for (idx j = 1; j <= nsnp; ++j)
    for (idx i = 1; i <= ngen; ++i) g.M.codes(i, j) = static_cast<std::int8_t>(f(i, j));
  g.ngen = static_cast<std::int32_t>(ngen);
  g.nsnp = static_cast<std::int32_t>(nsnp);
  g.genId.allocate(ngen);
  for (idx i = 1; i <= ngen; ++i) g.genId(i) = static_cast<std::int32_t>(i);
  g.gen_removed.allocate(ngen, 1, 0);
  g.snp_freq.allocate(nsnp, 1, 0.0);
  for (idx j = 1; j <= nsnp; ++j) {
    double s = 0, n = 0;
    for (idx i = 1; i <= ngen; ++i)
      if (g.M.codes(i, j) != 5) s += g.M.codes(i, j), ++n;
    g.snp_freq(j) = n > 0 ? s / n / 2 : 0;
  }
  return g;
}

std::string fixed(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
std::string fixed_int(idx v, int w) {
  char b[64];
  std::snprintf(b, sizeof b, "%*lld", w, static_cast<long long>(v));
  return b;
}

// ---------------------------------------------------------------------------------------------------
// High correlation

struct hc_outcome {
  std::vector<std::int8_t> status;
  std::int32_t removed = 0;
  std::string report;  // the removed pairs' lines
};

// The filter as defined: every pair i < j, status and frequency tests, fractions over full counts.
hc_outcome hc_reference(const genotypes::genotype_state& g, const rt::Array<double>& freq, std::vector<std::int8_t> status,
                        double range, double thr) {
  hc_outcome o;
  rt::Matrix<std::int8_t> c = g.M.codes;
  const idx n = c.cols(), m = c.rows();
  for (idx i = 1; i <= n; ++i)
    for (idx j = i + 1; j <= n; ++j) {
      if (status[i - 1] != 0 || status[j - 1] != 0 || std::abs(freq(i) - freq(j)) > range) continue;
      idx cnt = 0, same = 0, mirror = 0;
      for (idx r = 1; r <= m; ++r) {
        const int a = c(r, i), b = c(r, j);
        if (a == 5 || b == 5) continue;
        ++cnt;
        same += a == b;
        mirror += a + b == 2;
      }
      const double fs = double(same) / double(cnt), fm = double(mirror) / double(cnt);
      if (fs >= thr || fm >= thr) {
        o.report += "SNPs HIGH Correlation i,j,n allele freqs" + fixed_int(i, 10) + fixed_int(j, 10) + fixed_int(cnt, 10) +
                    fixed("%10.5f", freq(i)) + fixed("%10.5f", freq(j)) + fixed("%10.5f", fs) + fixed("%10.5f", fm) + "\n";
        status[j - 1] = 7;
        for (idx r = 1; r <= m; ++r) c(r, j) = 5;
        ++o.removed;
      }
    }
  o.status = status;
  return o;
}

struct hc_run {
  testsupport::captured out;
  std::vector<std::int8_t> status;
};

hc_run run_filter(const TempDir& d, genotypes::genotype_state& g, const genotypes::qc_settings& opt,
                  std::vector<std::int8_t> status = {}) {
  if (status.empty()) status.assign(static_cast<std::size_t>(g.M.nsnp()), 0);
  InDir here(d.path());
  hc_run r;
  r.out = capture_stdout([&] { genotypes::filter_high_correlation(g.snp_freq, status, g.M, opt); });
  r.status = status;
  return r;
}

TEST(HighCorrelation, IdenticalColumnsChainAndMissingAnimals) {
  TempDir d;
  // SNP 2 is SNP 1 with two animals missing, SNP 3 equals SNP 1, SNP 4 is different.
  auto g = codes_state({"0552", "1112", "2222", "1510", "0000", "2221"});
  for (idx j = 1; j <= 4; ++j) {
    double s = 0, n = 0;
    for (idx i = 1; i <= 6; ++i)
      if (g.M.codes(i, j) != 5) s += g.M.codes(i, j), ++n;
    g.snp_freq.resize(4);
    g.snp_freq(j) = s / n / 2;
  }
  genotypes::qc_settings opt;
  opt.high_correlation = {1.0, common::single(0.995f)};  // every pair compared
  auto r = run_filter(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(r.status, (std::vector<std::int8_t>{0, 7, 7, 0}));
  for (idx j : {2, 3})
    for (idx i = 1; i <= 6; ++i) EXPECT_EQ(g.M.codes(i, j), 5);
  EXPECT_EQ(g.M.codes(2, 4), 2);
  const auto lines = lines_of(r.out.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(token_line(lines[1]), "Quality Control - High Correlations SNPs");
  EXPECT_EQ(token_line(lines[2]), "Quality Control - High Correlations SNPs - deleted: 2");
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));
}

// Real-valued genotypes are compared as their truncated codes; a removed column becomes missing.
TEST(HighCorrelation, RealValuedGenotypesAsCodes) {
  TempDir d;
  genotypes::genotype_state g;
  g.M.set_reals(4, 2);
  const double a[4] = {0.2, 1.7, 2.0, 5.0}, b[4] = {0.9, 1.1, 2.4, 1.0};
  for (idx i = 1; i <= 4; ++i) g.M.values(i, 1) = a[i - 1], g.M.values(i, 2) = b[i - 1];
  g.snp_freq.allocate(2, 1, 0.5);
  auto r = run_filter(d, g, genotypes::qc_settings{});
  EXPECT_EQ(r.status, (std::vector<std::int8_t>{0, 7}));
  for (idx i = 1; i <= 4; ++i) EXPECT_EQ(g.M.values(i, 2), 5.0);
  EXPECT_EQ(g.M.values(2, 1), 1.7);
}

// A column and its mirror (0 and 2 swapped) have frequencies p and 1 - p: compared, and the later
// removed, only when |2p - 1| is within the range. The default range is the single 0.025.
TEST(HighCorrelation, MirroredPairOnlyWithinFrequencyRange) {
  struct Case {
    int twos;  // animals of 80 with code 2 at SNP 1, the others 0; SNP 2 mirrors it
    bool removed;
  } cases[] = {{40, true}, {42, false}, {38, false}};  // |2p - 1| = 0, 0.05, 0.05
  for (const auto& c : cases) {
    TempDir d;
    auto g = make_state(80, 2, [&](idx i, idx j) {
      const int a = i <= c.twos ? 2 : 0;
      return j == 1 ? a : 2 - a;
    });
    auto r = run_filter(d, g, genotypes::qc_settings{});
    EXPECT_EQ(r.status[1], c.removed ? 7 : 0) << c.twos;
  }
  // |2p - 1| = 0.025 exactly as allele counts go: 41 copies of 80; within 0.025 held in single precision.
  TempDir d;
  auto g = make_state(40, 2, [](idx i, idx j) {
    const int a = i <= 20 ? 2 : (i == 21 ? 1 : 0);
    return j == 1 ? a : 2 - a;
  });
  genotypes::qc_settings opt;
  EXPECT_EQ(opt.high_correlation[0], 0.02500000037252903);
  EXPECT_EQ(opt.high_correlation[1], double(0.995f));
  auto r = run_filter(d, g, opt);
  EXPECT_EQ(r.status[1], 7) << g.snp_freq(1) - g.snp_freq(2);
}

// 199 equal codes of 200: 0.995 as a double would remove the pair, the single-precision default not.
TEST(HighCorrelation, ConcordanceThresholdInSinglePrecision) {
  TempDir d;
  auto g = make_state(200, 2, [](idx i, idx j) { return j == 2 && i == 200 ? 0 : int(i % 3 == 0 ? 2 : i % 3 == 1 ? 0 : 1); });
  g.snp_freq(2) = g.snp_freq(1);
  genotypes::qc_settings opt;
  EXPECT_EQ(run_filter(d, g, opt).status[1], 0);
  opt.high_correlation[1] = 0.995;
  EXPECT_EQ(run_filter(d, g, opt).status[1], 7);
}

TEST(HighCorrelation, ReportFileAndMessageLevel) {
  auto g0 = codes_state({"001", "111", "221", "012", "110", "220"});
  g0.snp_freq.allocate(3, 1, 0.5);
  // SNP 1 and 2 agree in 5 of 6 animals (not removed); SNP 1 and 3 mirror in 2 of 6.
  {
    TempDir d;
    auto g = g0;
    genotypes::qc_settings opt;
    opt.high_correlation = {1.0, 0.8};
    opt.output_high_correlation = true;
    auto r = run_filter(d, g, opt);
    EXPECT_EQ(r.status, (std::vector<std::int8_t>{0, 7, 0}));
    EXPECT_EQ(d.read("high_correlated_snps"),
              "SNPs HIGH Correlation i,j,n allele freqs         1         2         6   0.50000   0.50000   0.83333   0.33333\n");
  }
  {
    TempDir d;
    auto g = g0;
    genotypes::qc_settings opt;
    opt.high_correlation = {1.0, 0.9};
    opt.msg = 11;
    auto r = run_filter(d, g, opt);
    EXPECT_EQ(r.status, (std::vector<std::int8_t>{0, 0, 0}));
    const auto lines = lines_of(d.read("high_correlated_snps"));
    ASSERT_EQ(lines.size(), 12u) << d.read("high_correlated_snps");
    EXPECT_EQ(lines[0], "SNPs HIGH Correlation i,j,n allele freqs - CHECK         1         2         6   0.50000   0.50000   0.83333   0.33333");
    // Table of codes of SNP 1 (rows) against SNP 2 (columns).
    EXPECT_EQ(token_line(lines[1] + "\n" + lines[2] + "\n" + lines[3]), "1 1 0 0 2 0 0 0 2");
    EXPECT_EQ(lines[4].substr(0, 68), "SNPs HIGH Correlation i,j,n allele freqs - CHECK         1         3");
    EXPECT_EQ(lines[8].substr(0, 68), "SNPs HIGH Correlation i,j,n allele freqs - CHECK         2         3");
  }
}

// Many pairs near and far from the threshold, with missing codes and differences only past the first
// 4096 animals: the same removals and report as the definition, for several ranges and thresholds.
TEST(HighCorrelation, AgreesWithPairByPairDefinition) {
  std::mt19937 gen(7);
  const idx ngen = 5000, nsnp = 48;
  std::vector<std::vector<int>> base(nsnp / 4, std::vector<int>(ngen));
  for (auto& b : base)
    for (auto& v : b) v = static_cast<int>(gen() % 3);
  // Four variants of each base column: a copy with k changed codes, early or late in the rows.
  std::vector<int> changes{0, 3, 20, 40, 60, 200};
  auto g = make_state(ngen, nsnp, [&](idx i, idx j) {
    const auto& b = base[static_cast<std::size_t>((j - 1) / 4)];
    const int k = changes[static_cast<std::size_t>(j % changes.size())];
    const bool late = j % 2 == 0;
    const idx first = late ? ngen - 100 : 0;
    int v = b[static_cast<std::size_t>(i - 1)];
    if (i > first && i <= first + k) v = (v + 1) % 3;
    if ((i * 7 + j) % 97 == 0) v = 5;
    if (j % 8 == 5) v = v == 5 ? 5 : 2 - v;  // mirrored copies
    return v;
  });
  for (double range : {0.01, 0.025, 1.0})
    for (double thr : {0.99, 0.995, double(0.995f), 0.999}) {
      TempDir d;
      auto gc = g;
      genotypes::qc_settings opt;
      opt.high_correlation = {range, thr};
      opt.output_high_correlation = true;
      std::vector<std::int8_t> status(nsnp, 0);
      status[10] = 3;
      const auto ref = hc_reference(g, g.snp_freq, status, range, thr);
      auto r = run_filter(d, gc, opt, status);
      EXPECT_EQ(r.status, ref.status) << range << " " << thr;
      EXPECT_EQ(d.read("high_correlated_snps"), ref.report) << range << " " << thr;
      EXPECT_EQ(token_line(lines_of(r.out.out).back()),
                "Quality Control - High Correlations SNPs - deleted: " + std::to_string(ref.removed));
      EXPECT_GT(ref.removed, 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// Linkage disequilibrium

// Variance of a SNP over its genotyped animals (two passes, divisor n - 1).
double reference_var(const genotypes::genotype_state& g, idx j) {
  std::vector<double> x;
  for (idx i = 1; i <= g.M.ngen(); ++i)
    if (g.M.codes(i, j) != 5) x.push_back(g.M.codes(i, j));
  double mean = 0;
  for (double v : x) mean += v;
  mean /= double(x.size());
  double q = 0;
  for (double v : x) q += (v - mean) * (v - mean);
  return x.empty() ? 0 : q / double(x.size() - 1);
}

// r^2 of the later SNP s and the earlier t: covariance over the animals genotyped for both, variances
// vs and vt over each SNP's own.
double reference_r2(const genotypes::genotype_state& g, idx s, idx t, double vs, double vt) {
  double s1 = 0, s2 = 0, s12 = 0, c = 0;
  for (idx i = 1; i <= g.M.ngen(); ++i) {
    const int a = g.M.codes(i, s), b = g.M.codes(i, t);
    if (a == 5 || b == 5) continue;
    s1 += a, s2 += b, s12 += a * b, ++c;
  }
  const double cov = (s12 - s1 * s2 / c) / (c - 1), r = cov / std::sqrt(vs * vt);
  return r * r;
}

// The step as defined, pair by pair: returns the pair lines and leaves the status.
std::string ld_reference(const genotypes::genotype_state& g, const rt::Matrix<std::int32_t>& map,
                         std::vector<std::int8_t>& status, const genotypes::qc_settings& opt) {
  const idx n = g.M.nsnp();
  std::vector<idx> at(n + 1);
  for (idx j = 1; j <= n; ++j) at[static_cast<std::size_t>(map(j, 1))] = j;
  std::vector<double> var(n + 1);
  for (idx j = 1; j <= n; ++j) var[j] = reference_var(g, j);
  std::string out;
  for (idx k = 2; k <= n; ++k) {
    const idx s = at[k];
    if (status[s - 1] != 0 || var[s] == 0) continue;
    for (idx l = 1; l < k; ++l) {
      const idx t = at[l];
      if (status[t - 1] != 0 || var[t] == 0) continue;
      if (opt.LD_by_chr && map(t, 2) != map(s, 2)) continue;
      if (opt.LD_by_chr && opt.LD_by_pos_on && map(s, 3) - map(t, 3) > opt.LD_by_pos) continue;
      const double r2 = reference_r2(g, s, t, var[s], var[t]);
      if (opt.filter_by_LD_on && r2 > opt.filter_by_LD) status[t - 1] = 9;
      if (r2 > opt.thr_output_LD) {
        for (idx j : {t, s})
          out += fixed_int(map(j, 1), 12) + fixed_int(map(j, 2), 12) + fixed_int(map(j, 3), 12) + fixed("%5.2f", g.snp_freq(j));
        out += " " + fixed_int(map(s, 3) - map(t, 3), 12) + fixed("%5.2f", r2) + "\n";
      }
    }
  }
  return out;
}

struct ld_call {
  testsupport::captured out;
  std::vector<std::int8_t> status;
};

ld_call run_ld(const TempDir& d, genotypes::genotype_state& g, const genotypes::qc_settings& opt,
               std::vector<std::int8_t> status = {}) {
  if (status.empty()) status.assign(static_cast<std::size_t>(g.M.nsnp()), 0);
  InDir here(d.path());
  ld_call r;
  r.out = capture_stdout([&] { genotypes::compute_ld(status, g, opt); });
  r.status = status;
  return r;
}

// Correlated neighbours with 2 % missing; a map of three chromosomes in shuffled map order with
// positions rising along each chromosome, SNP 7 monomorphic and SNP 9 with one genotype.
genotypes::genotype_state ld_data(idx ngen, idx nsnp, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<int> prev(static_cast<std::size_t>(ngen), 1);
  std::vector<std::vector<int>> cols;
  for (idx j = 1; j <= nsnp; ++j) {
    std::vector<int> c(static_cast<std::size_t>(ngen));
    const int keep = static_cast<int>(gen() % 100);
    for (idx i = 0; i < ngen; ++i) c[i] = static_cast<int>(gen() % 100) < keep ? prev[i] : static_cast<int>(gen() % 3);
    prev = c;
    for (idx i = 0; i < ngen; ++i)
      if (gen() % 50 == 0) c[i] = 5;
    if (j == 7) std::fill(c.begin(), c.end(), 1);
    if (j == 9) std::fill(c.begin() + 1, c.end(), 5);
    cols.push_back(c);
  }
  auto g = make_state(ngen, nsnp, [&](idx i, idx j) { return cols[j - 1][i - 1]; });
  g.chrinfo.map.allocate(nsnp, 3);
  // Map order: SNPs 1..nsnp reversed in pairs of two; chromosome by thirds of the order.
  for (idx j = 1; j <= nsnp; ++j) {
    const idx k = j % 2 == 1 ? std::min(j + 1, nsnp) : j - 1;
    g.chrinfo.map(j, 1) = static_cast<std::int32_t>(k);
    g.chrinfo.map(j, 2) = static_cast<std::int32_t>(1 + 3 * (k - 1) / nsnp);
    g.chrinfo.map(j, 3) = static_cast<std::int32_t>(k * 37 + (k % 5) * 11);
  }
  return g;
}

TEST(LinkageDisequilibrium, PairLinesAndFilterAgreeWithDefinition) {
  struct Case {
    const char* name;
    bool by_chr, by_pos;
    std::int32_t distance;
    bool filter;
    double filter_thr, out_thr;
  } cases[] = {
      {"all pairs", false, false, 0, false, 0.8, common::single(0.1f)},
      {"by chromosome, filter", true, false, 0, true, 0.3, 0.05},
      {"by position 100, filter", true, true, 100, true, common::single(0.8f), 0.0},
      {"by position 1000", true, true, 1000, false, 0.8, 0.2},
  };
  // 2100 animals: the products cross blocks of rows; 700 SNPs: blocks of later SNPs and tiles of
  // earlier ones.
  for (auto [ngen, nsnp] : {std::pair<idx, idx>{2100, 40}, std::pair<idx, idx>{300, 700}}) {
    const auto g0 = ld_data(ngen, nsnp, 11 + static_cast<std::uint32_t>(nsnp));
    // msg 1 takes the pair-by-pair road through compute_corr (with its lines).
    for (int msg : {0, 1})
    for (const auto& c : cases) {
      if (nsnp == 700 && (c.by_chr != c.by_pos || msg == 1)) continue;
      SCOPED_TRACE(c.name + std::string(" ") + std::to_string(nsnp) + " msg " + std::to_string(msg));
      TempDir d;
      auto g = g0;
      genotypes::qc_settings opt;
      opt.msg = msg;
      opt.chrinfo_on = true;
      opt.calculate_LD = true;
      opt.LD_by_chr = c.by_chr;
      opt.LD_by_pos_on = c.by_pos;
      opt.LD_by_pos = c.distance;
      opt.filter_by_LD_on = c.filter;
      opt.filter_by_LD = c.filter_thr;
      opt.thr_output_LD = c.out_thr;
      std::vector<std::int8_t> status(static_cast<std::size_t>(nsnp), 0);
      status[2] = 1;
      auto ref_status = status;
      const std::string ref = ld_reference(g0, g0.chrinfo.map, ref_status, opt);
      auto r = run_ld(d, g, opt, status);
      ASSERT_FALSE(r.out.stopped) << r.out.out;
      EXPECT_EQ(r.status, ref_status);
      const std::string got = d.read("fort.7777");
      EXPECT_EQ(got, ref);
      EXPECT_EQ(d.read("ld_results"), got);
      EXPECT_FALSE(ref.empty());
      for (const auto& line : lines_of(got)) ASSERT_EQ(line.size(), 100u);
      if (c.filter) {
        EXPECT_NE(std::count(r.status.begin(), r.status.end(), 9), 0);
      }
    }
  }
}

// A window that skips a SNP of the block: SNP 6 pairs with 5 but not with 3, so the products take
// the earlier and later SNPs apart instead of as runs of one set of columns.
TEST(LinkageDisequilibrium, WindowWithGapsAgreesWithDefinition) {
  auto g0 = ld_data(300, 6, 17);
  const std::int32_t chr[6] = {1, 2, 1, 2, 1, 1}, pos[6] = {0, 500, 10, 900, 100, 105};
  for (idx j = 1; j <= 6; ++j) {
    g0.chrinfo.map(j, 1) = static_cast<std::int32_t>(j);
    g0.chrinfo.map(j, 2) = chr[j - 1];
    g0.chrinfo.map(j, 3) = pos[j - 1];
  }
  genotypes::qc_settings opt;
  opt.chrinfo_on = opt.calculate_LD = opt.LD_by_chr = opt.LD_by_pos_on = true;
  opt.LD_by_pos = 20;
  opt.thr_output_LD = -1;
  std::vector<std::int8_t> status(6, 0), ref_status(6, 0);
  const std::string ref = ld_reference(g0, g0.chrinfo.map, ref_status, opt);
  TempDir d;
  auto g = g0;
  auto r = run_ld(d, g, opt, status);
  EXPECT_EQ(lines_of(ref).size(), 2u);
  EXPECT_EQ(d.read("fort.7777"), ref);
  EXPECT_EQ(r.status, ref_status);
}

// Codes 0, 1, 2 and missing take the packed bits; one other code anywhere takes the products:
// both roads give the pairs as defined, at animal counts on and off the 64 of a word.
TEST(LinkageDisequilibrium, PackedBitsAndProductsAgreeWithDefinition) {
  for (const idx ngen : {64, 129}) {
    for (const bool other_code : {false, true}) {
      auto g0 = ld_data(ngen, 30, 23 + static_cast<std::uint32_t>(ngen));
      if (other_code) g0.M.codes(ngen / 2, 4) = 3;
      genotypes::qc_settings opt;
      opt.chrinfo_on = opt.calculate_LD = opt.LD_by_chr = true;
      opt.thr_output_LD = -1;
      opt.filter_by_LD_on = true;
      opt.filter_by_LD = 0.5;
      std::vector<std::int8_t> status(30, 0), ref_status(30, 0);
      const std::string ref = ld_reference(g0, g0.chrinfo.map, ref_status, opt);
      TempDir d;
      auto g = g0;
      auto r = run_ld(d, g, opt, status);
      SCOPED_TRACE(std::to_string(ngen) + (other_code ? " with code 3" : ""));
      EXPECT_FALSE(ref.empty());
      EXPECT_EQ(d.read("fort.7777"), ref);
      EXPECT_EQ(r.status, ref_status);
      // The variances, the packing and the sums on a team: the same lines.
      rt::threads().threads = 3;
      rt::threads().work_per_thread = 0;
      TempDir e;
      auto h = g0;
      std::vector<std::int8_t> team_status(30, 0);
      const auto t = run_ld(e, h, opt, team_status);
      rt::threads().reset();
      EXPECT_EQ(e.read("fort.7777"), ref);
      EXPECT_EQ(t.status, ref_status);
    }
  }
}

TEST(LinkageDisequilibrium, PairLineColumnsAndStandardOutput) {
  TempDir d;
  // SNP 2 repeats SNP 1 except animal 4: r = cov / sqrt(var1 var2).
  auto g = codes_state({"01", "11", "22", "20", "00"});
  g.snp_freq.allocate(2);
  g.snp_freq(1) = 0.5, g.snp_freq(2) = 0.4;
  g.chrinfo.map.allocate(2, 3);
  g.chrinfo.map(1, 1) = 2, g.chrinfo.map(1, 2) = 3, g.chrinfo.map(1, 3) = 5000;
  g.chrinfo.map(2, 1) = 1, g.chrinfo.map(2, 2) = 3, g.chrinfo.map(2, 3) = 1200;
  genotypes::qc_settings opt;
  opt.chrinfo_on = true;
  opt.thr_output_LD = 0.05;
  auto r = run_ld(d, g, opt);
  // x = 0 1 2 2 0 (mean 1, var 1), y = 1 1 2 0 0 (mean 0.8, var 0.7), cov = (5 - 5 * 4 / 5) / 4 = 0.25.
  const double r2 = 0.0625 / 0.7;
  EXPECT_EQ(d.read("fort.7777"), "           1           3        1200 0.40           2           3        5000 0.50         3800" +
                                     fixed("%5.2f", r2) + "\n");
  EXPECT_EQ(token_line(r.out.out), "Calculating LD Getting variances Getting R2 LD done LD information stored in files: fort.7777");
  EXPECT_EQ(d.read("ld_results"), d.read("fort.7777"));
}

// Both threshold tests are strict: a pair exactly at both thresholds is neither written nor filtered.
TEST(LinkageDisequilibrium, ThresholdsAreStrict) {
  auto g0 = codes_state({"01", "11", "22", "20", "00"});
  g0.snp_freq.allocate(2, 1, 0.5);
  const double r2 = reference_r2(g0, 2, 1, reference_var(g0, 2), reference_var(g0, 1));
  EXPECT_NEAR(r2, 0.0625 / 0.7, 1e-15);
  for (double thr : {r2, std::nextafter(r2, 0.0)}) {
    TempDir d;
    auto g = g0;
    genotypes::qc_settings opt;
    opt.filter_by_LD_on = true;
    opt.filter_by_LD = thr;
    opt.thr_output_LD = thr;
    auto r = run_ld(d, g, opt);
    const bool above = thr < r2;
    EXPECT_EQ(r.status[0], above ? 9 : 0);
    EXPECT_EQ(lines_of(d.read("fort.7777")).size(), above ? 1u : 0u);
    EXPECT_TRUE(d.exists("ld_results"));
  }
}

TEST(LinkageDisequilibrium, FilterRemovesEarlierSnpOfEveryPair) {
  TempDir d;
  auto g = codes_state({"000", "111", "222", "012", "222", "000"});
  g.snp_freq.allocate(3, 1, 0.5);
  genotypes::qc_settings opt;
  opt.filter_by_LD_on = true;
  auto r = run_ld(d, g, opt);
  // Pair b-a removes a; c is then not paired with a; pair c-b removes b.
  EXPECT_EQ(r.status, (std::vector<std::int8_t>{9, 9, 0}));
  const auto lines = lines_of(d.read("fort.7777"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 12), "           1");
  EXPECT_EQ(lines[0].substr(41, 12), "           2");
  EXPECT_EQ(lines[1].substr(0, 12), "           2");
  EXPECT_EQ(lines[1].substr(41, 12), "           3");
}

// Without a map the step makes one (order = SNP number, chromosome 1, position 1) and keeps it: every
// distance is 0 and no pair is left out by chromosome or distance. No shell: an empty PATH serves.
TEST(LinkageDisequilibrium, CreatedMapAndNoShell) {
  TempDir d;
  auto g = codes_state({"012", "111", "221", "012", "100", "220"});
  g.snp_freq.allocate(3, 1, 0.5);
  genotypes::qc_settings opt;
  opt.LD_by_chr = opt.LD_by_pos_on = true;
  opt.LD_by_pos = 0;
  opt.thr_output_LD = -1;
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", "", 1);
  auto r = run_ld(d, g, opt);
  setenv("PATH", saved.c_str(), 1);
  const auto lines = lines_of(d.read("ld_results"));
  ASSERT_EQ(lines.size(), 3u) << r.out.out;
  for (const auto& l : lines) EXPECT_EQ(l.substr(83, 12), "           0");
  EXPECT_EQ(d.read("ld_results"), d.read("fort.7777"));
  ASSERT_EQ(g.chrinfo.map.rows(), 3);
  for (idx j = 1; j <= 3; ++j) EXPECT_EQ((std::vector<int>{g.chrinfo.map(j, 1), g.chrinfo.map(j, 2), g.chrinfo.map(j, 3)}), (std::vector<int>{int(j), 1, 1}));
  EXPECT_FALSE(g.corr_warn);
}

// One SNP (or none paired): the old "ld_results" goes, no file name follows, no new one is made.
TEST(LinkageDisequilibrium, NoPairRemovesOldResults) {
  for (const std::vector<std::string>& rows : {std::vector<std::string>{"0", "1", "2"}, std::vector<std::string>{"01", "01", "01"}}) {
    TempDir d;
    d.write("ld_results", "old\n");
    auto g = codes_state(rows);
    g.snp_freq.allocate(g.M.nsnp(), 1, 0.5);
    auto r = run_ld(d, g, {});
    EXPECT_FALSE(d.exists("ld_results"));
    EXPECT_FALSE(d.exists("fort.7777"));
    EXPECT_EQ(lines_of(r.out.out).back(), " LD information stored in files:");
    EXPECT_TRUE(g.corr_warn);
  }
}

// The driver: step 19 refreshes the frequencies over the animals kept (animal 6, excluded, would put
// the pair outside the range), step 20 runs after it; the after-QC file shows both codes.
TEST(LinkageDisequilibrium, DriverStepsNineteenAndTwenty) {
  TempDir d;
  auto g = codes_state({"0010", "1121", "2212", "0001", "1110", "0222"});
  auto opt = quiet_options();
  opt.monomorphic = true;
  opt.excludeSample_on = true;
  opt.excludeSample = {6};
  opt.high_correlation_on = true;
  opt.high_correlation = {0.05, 0.8};
  opt.calculate_LD = true;
  opt.filter_by_LD_on = true;
  opt.filter_by_LD = 0.5;
  opt.thr_output_LD = -1;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const std::string out = token_line(r.out.out);
  EXPECT_NE(out.find("Quality Control - High Correlations SNPs - deleted: 1 Calculating LD"), std::string::npos) << out;
  std::map<int, int> status;
  std::istringstream after(d.read("freqdata.count.after.clean"));
  int j, st;
  double f;
  while (after >> j >> f >> st) status[j] = st;
  EXPECT_EQ(status[2], 7);
  // SNP 2, removed by step 19, takes part in no pair of step 20.
  const auto lines = lines_of(d.read("fort.7777"));
  EXPECT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_NE(std::stoi(l.substr(0, 12)), 2);
    EXPECT_NE(std::stoi(l.substr(41, 12)), 2);
  }
}

// Without missing genotypes r^2 is the squared Pearson correlation that plink1.9 --r2 gives.
TEST(LinkageDisequilibrium, RsquaredAgainstPlink) {
  const std::string plink = find_program("plink1.9");
  if (plink.empty()) GTEST_SKIP() << "plink1.9 is not installed (scripts/install-deps installs it): r2 not compared";
  const idx ngen = 120, nsnp = 30;
  auto g = ld_data(ngen, nsnp, 5);
  std::mt19937 gen(3);
  for (idx j = 1; j <= nsnp; ++j)
    for (idx i = 1; i <= ngen; ++i)
      if (g.M.codes(i, j) == 5 || j == 7 || j == 9) g.M.codes(i, j) = static_cast<std::int8_t>(gen() % 3);
  TempDir d;
  {
    std::ofstream ped(d / "ld.ped"), map(d / "ld.map");
    static const char* alleles[3] = {" A A", " A C", " C C"};
    for (idx i = 1; i <= ngen; ++i) {
      ped << "F a" << i << " 0 0 1 -9";
      for (idx j = 1; j <= nsnp; ++j) ped << alleles[g.M.codes(i, j)];
      ped << '\n';
    }
    for (idx j = 1; j <= nsnp; ++j) map << "1 s" << j << " 0 " << j * 10 << '\n';
  }
  auto p = testsupport::run(plink, {"--file", "ld", "--r2", "--ld-window", "99999", "--ld-window-kb", "99999", "--ld-window-r2",
                                    "0", "--out", "ld"},
                            d.path());
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  std::map<std::pair<int, int>, double> theirs;
  {
    std::ifstream in(d / "ld.ld");
    std::string header, ca, sa, cb, sb;
    long ba, bb;
    double r2;
    std::getline(in, header);
    while (in >> ca >> ba >> sa >> cb >> bb >> sb >> r2) theirs[{int(ba / 10), int(bb / 10)}] = r2;
  }
  ASSERT_EQ(theirs.size(), std::size_t(nsnp * (nsnp - 1) / 2));
  for (idx j = 1; j <= nsnp; ++j) {
    g.chrinfo.map(j, 1) = g.chrinfo.map(j, 3) = static_cast<std::int32_t>(j);
    g.chrinfo.map(j, 2) = 1;
  }
  genotypes::qc_settings opt;
  opt.chrinfo_on = true;
  opt.thr_output_LD = -1;
  TempDir out;
  run_ld(out, g, opt);
  const auto lines = lines_of(out.read("fort.7777"));
  ASSERT_EQ(lines.size(), theirs.size());
  for (const auto& l : lines) {
    const int t = std::stoi(l.substr(0, 12)), s = std::stoi(l.substr(41, 12));
    const double ours = std::stod(l.substr(95, 5));
    EXPECT_NEAR(ours, theirs.at({t, s}), 0.005 + 1e-6) << t << " " << s;
  }
}

} // namespace
