// SNP and animal filters of the quality-control driver: call rate at the single-precision boundary,
// minor allele frequency and monomorphic SNPs with the first reason kept, Hardy-Weinberg with the
// sex-chromosome mask, the animal call rate over the SNPs in use and the samples excluded by list,
// the report-only mode, duplicate map positions, and the rates and counts of a random fixture
// against an independent count.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;
using testsupport::tokens_of;

// The status column of "freqdata.count.after.clean".
std::vector<int> statuses(const TempDir& d) {
  std::vector<int> s;
  for (const auto& l : lines_of(d.read("freqdata.count.after.clean"))) s.push_back(std::stoi(l.substr(20)));
  return s;
}

bool has_line(const std::string& out, const std::string& line) {
  for (const auto& l : lines_of(out))
    if (l == line) return true;
  return false;
}

// ngen rows of nsnp codes from f(i, j) (0-based).
template <class F>
std::vector<std::string> rows_of(int ngen, int nsnp, F f) {
  std::vector<std::string> rows(static_cast<std::size_t>(ngen), std::string(static_cast<std::size_t>(nsnp), '0'));
  for (int i = 0; i < ngen; ++i)
    for (int j = 0; j < nsnp; ++j) rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = static_cast<char>('0' + f(i, j));
  return rows;
}

TEST(Filters, CallRateAtTheSinglePrecisionBoundary) {
  // SNP 1 called in 90 of 100 animals, SNP 2 in 91; both alternate 0 and 2 (p = 0.5).
  const auto rows = rows_of(100, 2, [](int i, int j) { return i < 10 - j ? 5 : 2 * (i % 2); });
  struct Case {
    double threshold;
    bool remove;
    std::vector<int> status;  // empty: no after-QC file
    std::string line;
  } cases[] = {
      // The default is the double 0.9: 0.9f (the rate) is below it.
      {0.9, true, {1, 0}, " Quality Control - SNPs with Call Rate < callrate ( 0.90) will removed: 1"},
      // OPTION callrate 0.9 is the single-precision value widened: the rate is not below it.
      {static_cast<double>(0.9f), true, {0, 0}, " Quality Control - SNPs with Call Rate < callrate ( 0.90) will removed: 0"},
      {0.9, false, {}, " Quality Control - SNPs with Call Rate < callrate ( 0.90) Exist - NOT REMOVED: 1"},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto g = codes_state(rows);
    auto opt = quiet_options();
    opt.callrate = c.threshold;
    opt.callrate_on = c.remove;
    opt.outcallrate = true;
    auto r = run_qc(d, g, opt);
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_TRUE(has_line(r.out.out, c.line)) << r.out.out;
    if (c.status.empty()) {
      EXPECT_FALSE(d.exists("freqdata.count.after.clean"));
    } else {
      EXPECT_EQ(statuses(d), c.status);
    }
    // A removed SNP's column is all missing, so Z holds zeros there.
    const bool removed = !c.status.empty() && c.status[0] == 1;
    EXPECT_EQ(g.M.values(50, 1), removed ? 0.0 : 1.0);
    EXPECT_EQ(token_line(lines_of(d.read("callrate"))[0]), "1 0.899999976 10 100");
  }
}

TEST(Filters, FrequencyStepsKeepTheFirstReason) {
  // QC frequencies from a frequency file; SNPs 5 and 6 called in 8 of 10 animals.
  TempDir d;
  d.write("freqdata", "1 0.05\n2 0.0499\n3 0.96\n4 0.0\n5 0.5\n6 0.01\n");
  const auto rows = rows_of(10, 6, [](int i, int j) { return j >= 4 && i < 2 ? 5 : (i + j) % 3; });
  auto g = codes_state(rows);
  auto opt = quiet_options();
  opt.whichfreq = 0;
  opt.callrate = 0.9;
  opt.callrate_on = true;
  opt.minfreq = 0.05;
  opt.monomorphic = true;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  // 0.05 is kept, 0.0499 and 0.96 are not; SNP 4 fails MAF and is monomorphic; SNP 6 keeps the
  // reason of the call rate and still counts under MAF.
  EXPECT_EQ(statuses(d), (std::vector<int>{0, 2, 2, 2, 1, 1}));
  EXPECT_TRUE(has_line(r.out.out, " Quality Control - SNPs with Call Rate < callrate ( 0.90) will removed: 2"));
  EXPECT_TRUE(has_line(r.out.out, " Quality Control - SNPs with MAF < minfreq ( 0.05) will removed: 4"));
  EXPECT_TRUE(has_line(r.out.out, " Quality Control - Monomorphic SNPs will be removed: 1"));
  for (int j = 2; j <= 6; ++j) EXPECT_EQ(g.M.values(3, j), 0.0) << j;
  EXPECT_NE(g.M.values(3, 1), 0.0);
}

TEST(Filters, HardyWeinbergOutsideTheSexChromosomes) {
  // f = 0.5 everywhere (e = 0.5): SNP 1 with 30 heterozygotes of 100 (|0.3 - 0.5| > 0.15), SNP 2
  // with 36 (0.14), SNP 3 as SNP 1 but on the sex chromosome, SNP 4 with 30 heterozygotes among 70
  // called genotypes: h counts all 100 animals (0.3), so the missing genotypes remove it.
  auto code = [](int i, int het) { return i < het ? 1 : (i % 2 ? 0 : 2); };
  const auto rows = rows_of(100, 4, [&](int i, int j) {
    switch (j) {
      case 0: return code(i, 30);
      case 1: return code(i, 36);
      case 2: return code(i, 30);
      default: return i < 30 ? 1 : (i < 60 ? 5 : (i % 2 ? 0 : 2));
    }
  });
  TempDir d;
  d.write("map", "1 1 100\n2 1 200\n3 2 300\n4 1 400\n");
  auto g = codes_state(rows);
  auto opt = quiet_options();
  opt.hwe_on = true;
  opt.chrinfo = "map";
  opt.chrinfo_on = true;
  opt.sex_chr = 2;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(statuses(d), (std::vector<int>{6, 0, 0, 6}));
  EXPECT_NE(r.out.out.find("    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: 1\n"
                           "    SNPs from sex chr with no flags: 1\n\n"
                           "    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: 1\n"
                           "    SNPs from sex chr with no flags: 1\n\n"
                           " Quality control - HWE SNPs removed: 2\n"),
            std::string::npos)
      << r.out.out;
}

TEST(Filters, AnimalCallRateOverTheSnpsInUse) {
  // SNP 10 is monomorphic apart from animal 4's missing genotype; once it is removed animal 4 is
  // called at all 9 SNPs in use (at 9 of 10 it would fall below 0.9). Animal 2 is called at 7 of 9,
  // animal 3 is excluded by list.
  const auto rows = rows_of(4, 10, [](int i, int j) {
    if (j == 9) return i == 3 ? 5 : 0;
    if (i == 1 && j < 2) return 5;
    return (i + j) % 3;
  });
  for (bool orig : {false, true}) {
    TempDir d;
    auto g = codes_state(rows);
    auto opt = quiet_options();
    opt.monomorphic = true;
    opt.callrateAnim = 0.9;
    opt.callrateAnim_on = true;
    opt.excludeSample = {3};
    opt.excludeSample_on = true;
    opt.readOrigId = orig;
    std::vector<std::string> ids(110, "X");
    ids[101] = "COW-2";
    genotypes::qc_inputs in;
    in.OrigID = ids;
    auto r = run_qc(d, g, opt, 1, in);
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_EQ(g.gen_removed.vec(), (std::vector<std::int32_t>{0, 1, 4, 0}));
    EXPECT_EQ(r.res.n_low_callrate, 1);
    EXPECT_EQ(d.read("Gen_call_rate"),
              orig ? " Genotyped Animal with low call rate         102 COW-2" + std::string(20, ' ') + "  0.78\n"
                   : std::string(" Genotyped Animal with low call rate REMOVED       102 0.78\n"));
    EXPECT_NE(r.out.out.find("\n Excluded samples from analysis: 1\n"), std::string::npos);
    EXPECT_NE(r.out.out.find("\n Quality Control - Removed Animals with Call rate < callrate ( 0.90): 1\n"),
              std::string::npos);
  }
  // A listed position that is not a genotyped animal stops.
  rt::Array<std::int32_t> removed(4, 1, 0);
  auto out = capture_stdout([&] { genotypes::mark_excluded_samples(std::vector<std::int32_t>{2, 5}, removed); });
  EXPECT_TRUE(out.stopped);
  out = capture_stdout([&] { genotypes::mark_excluded_samples({}, removed); });
  EXPECT_EQ(out.out, "\n Excluded samples from analysis: 0\n");
  EXPECT_EQ(removed.vec(), (std::vector<std::int32_t>{0, 4, 0, 0}));
}

TEST(Filters, ReportOnlyWithoutQualityControl) {
  // What the option reader leaves under no_quality_control (every screen off): only reports.
  auto opt = quiet_options();
  // SNP 1 monomorphic, SNP 2 called in 3 of 4 (codes 5 0 2 2), animal 1 called at 2 of 3 SNPs.
  const auto rows = rows_of(4, 3, [](int i, int j) {
    if (j == 0) return 0;
    if (j == 1) return i == 0 ? 5 : (i == 1 ? 0 : 2);
    return i % 3;
  });
  TempDir d;
  auto g = codes_state(rows);
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_TRUE(has_line(r.out.out, " Quality Control - SNPs with Call Rate < callrate ( 0.90) Exist - NOT REMOVED: 1"));
  EXPECT_TRUE(has_line(r.out.out, " Quality Control - Monomorphic SNPs Exist - NOT REMOVED: 1"));
  EXPECT_TRUE(has_line(r.out.out, " Quality Control - Animals that should be REMOVED for Call rate < callrate ( 0.90): 1"));
  EXPECT_FALSE(d.exists("freqdata.count.after.clean"));
  EXPECT_EQ(d.read("Gen_call_rate"), "");
  EXPECT_EQ(g.gen_removed.vec(), (std::vector<std::int32_t>(4, 0)));
  EXPECT_NEAR(g.M.values(4, 2), 2.0 - 4.0 / 3.0, 1e-12);  // 2 - 2p: the column was not set missing
}

TEST(Filters, SamePosition) {
  const auto rows = rows_of(4, 3, [](int i, int j) { return (i + j) % 3; });
  TempDir d;
  d.write("map", "1 3 500\n2 3 500\n3 3 501\n");
  auto g = codes_state(rows);
  auto opt = quiet_options();
  opt.monomorphic = true;  // for the after-QC file
  opt.chrinfo = "map";
  opt.chrinfo_on = true;
  opt.check_same_position = true;
  opt.msg = 6;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(statuses(d), (std::vector<int>{8, 8, 0}));
  EXPECT_TRUE(has_line(r.out.out, " Removed SNP at same position: 2"));
  EXPECT_NE(token_line(r.out.out).find("SNP at same position 2 1 3 500 SNP at same position 2 2 3 500 "
                                       "SNP at same position 1 3 3 501"),
            std::string::npos);
  EXPECT_NE(g.M.values(2, 1), 0.0);  // status 8 keeps the genotypes in Z
  // Without a map the step stops.
  TempDir e;
  auto h = codes_state(rows);
  opt.chrinfo_on = false;
  r = run_qc(e, h, opt);
  EXPECT_TRUE(r.out.stopped);
  EXPECT_EQ(lines_of(r.out.out).back(), "Map file not given, no information to check same position of SNPS");
}

TEST(Filters, RandomFixtureAgainstAnIndependentCount) {
  // 157 animals x 300 SNPs (past the 16-byte blocks and the 255-column counters), 8 % missing.
  const int ngen = 157, nsnp = 300;
  std::mt19937 gen(5);
  std::discrete_distribution<int> code({30, 40, 22, 0, 0, 8});
  const auto rows = rows_of(ngen, nsnp, [&](int, int) { return code(gen); });
  std::vector<int> miss_snp(nsnp, 0), het_snp(nsnp, 0), miss_anim(ngen, 0);
  for (int i = 0; i < ngen; ++i)
    for (int j = 0; j < nsnp; ++j) {
      const char c = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      miss_snp[static_cast<std::size_t>(j)] += c == '5';
      het_snp[static_cast<std::size_t>(j)] += c == '1';
      miss_anim[static_cast<std::size_t>(i)] += c == '5';
    }
  TempDir d;
  auto g = codes_state(rows);
  auto opt = quiet_options();
  opt.outcallrate = true;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const auto snp_lines = lines_of(d.read("callrate"));
  ASSERT_EQ(snp_lines.size(), static_cast<std::size_t>(nsnp));
  for (int j = 0; j < nsnp; ++j) {
    const auto t = tokens_of(snp_lines[static_cast<std::size_t>(j)]);
    ASSERT_EQ(t.size(), 4u);
    const int m = miss_snp[static_cast<std::size_t>(j)];
    EXPECT_EQ(std::stoi(t[0]), j + 1);
    EXPECT_EQ(std::stof(t[1]), static_cast<float>(ngen - m) / static_cast<float>(ngen)) << j;
    EXPECT_EQ(std::stoi(t[2]), m) << j;
  }
  const auto anim_lines = lines_of(d.read("callrate_a"));
  ASSERT_EQ(anim_lines.size(), static_cast<std::size_t>(ngen));
  for (int i = 0; i < ngen; ++i) {
    const auto t = tokens_of(anim_lines[static_cast<std::size_t>(i)]);
    EXPECT_EQ(std::stof(t[1]), static_cast<float>(nsnp - miss_anim[static_cast<std::size_t>(i)]) / static_cast<float>(nsnp))
        << i;
  }
  // Heterozygote counts: the report-only Hardy-Weinberg test with a threshold every SNP fails.
  auto h = codes_state(rows);
  rt::Array<double> freq(nsnp, 1, 0.5);
  std::vector<std::int8_t> status(nsnp, 0);
  genotypes::chrinfo_map none;
  auto o = quiet_options();
  o.hwe = -1.0;
  auto out = capture_stdout([&] { genotypes::check_hwe(freq, status, h.M, none, o); });
  ASSERT_FALSE(out.stopped) << out.out;
  int j = 0;
  for (const auto& l : lines_of(out.out)) {
    if (l.rfind("SNP ", 0) != 0) continue;
    const auto t = tokens_of(l.substr(l.find("HWE") + 3));
    ASSERT_EQ(t.size(), 4u) << l;
    EXPECT_EQ(std::stoi(t[2]), het_snp[static_cast<std::size_t>(j)]) << l;
    ++j;
  }
  EXPECT_EQ(j, nsnp);
  EXPECT_EQ(lines_of(out.out).back(), " Quality control - HWE SNPs should be REMOVED: 300");
}

} // namespace
