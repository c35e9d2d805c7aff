// Quality-control driver: the method check before any file, the frequency files and statistics,
// the frequency file and the choice of frequencies, the after-QC step and simple imputation,
// expected variances, per-animal scales, centring and standardisation against a dense reference,
// SNP weights, and the example genotypes against an independent count.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::InDir;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;

TEST(QualityControl, MethodOutsideOneToFiveStopsBeforeAnyFile) {
  for (int whichG : {0, 6}) {
    TempDir d;
    auto g = codes_state({"012", "120"});
    auto r = run_qc(d, g, {}, whichG);
    EXPECT_TRUE(r.out.stopped);
    EXPECT_EQ(token_line(r.out.out), "G method not implemented " + std::to_string(whichG));
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));
  }
}

TEST(QualityControl, FrequencyFilesAndStatistics) {
  TempDir d;
  // SNP 1: 0, 1, 2, missing -> 0.5; SNP 2: 1 1 1 2 -> 0.625; SNP 3 all missing -> 0.
  auto g = codes_state({"015", "115", "215", "525"});
  auto opt = quiet_options();
  opt.hete = true;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(d.read("freqdata.count"), "         1  0.500000\n         2  0.625000\n         3  0.000000\n");
  EXPECT_EQ(d.read("hete.count"),
            "         1         1         1         3  0.333333\n"
            "         2         0         3         4  0.750000\n"
            "         3         4         0         0  0.000000\n");
  EXPECT_EQ(d.read("hete.count.anim"),
            "         1         1         1         2  0.500000\n"
            "         2         1         2         2  1.000000\n"
            "         3         1         1         2  0.500000\n"
            "         4         2         0         1  0.000000\n");
  EXPECT_EQ(g.snp_freq.vec(), (std::vector<double>{0.5, 0.625, 0.0}));
  // Statistics (the block from a Fortran program with the same format), no after-QC step.
  auto lines = lines_of(r.out.out);
  const std::vector<std::string> stats{"",
                                       " Statistics of alleles frequencies in the current population",
                                       "    N:              3",
                                       "    Mean:       0.375",
                                       "    Min:        0.000",
                                       "    Max:        0.625",
                                       "    Var:        0.109"};
  ASSERT_GE(lines.size(), stats.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), stats);
  EXPECT_FALSE(d.exists("freqdata.count.after.clean"));
}

TEST(QualityControl, FrequencyFile) {
  struct Case {
    std::string file;
    std::string message;  // tokens of the last line; empty: read
  } cases[] = {
      {"1 0.3\n2 0.4\n3 0.9\n", ""},
      {"1 0.3\n2 0.4\n4 0.9\n", "frequency file not in order"},
      {"1 0.3\n2 0.4\n", "Error reading alle frequencies 2 3"},
      {"1 0.3\n2 0.4\n3 0.9\n4 0.1\n", "Error reading alle frequencies 4 3"},
      {"1 0.3\n2 x\n3 0.9\n", "Error reading alle frequencies 1 3"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("freqdata", c.file);
    auto g = codes_state({"012", "111"});
    auto opt = quiet_options();
    opt.whichfreq = 0;
    auto r = run_qc(d, g, opt);
    auto lines = lines_of(r.out.out);
    if (c.message.empty()) {
      ASSERT_FALSE(r.out.stopped) << r.out.out;
      EXPECT_EQ(r.res.freq_center.vec(), (std::vector<double>{0.3, 0.4, 0.9}));
      EXPECT_NE(r.out.out.find("         3  0.900000\n"), std::string::npos);
      EXPECT_NE(r.out.out.find("3  records of allele frequencies read"), std::string::npos);
    } else {
      EXPECT_TRUE(r.out.stopped) << c.file;
      EXPECT_EQ(token_line(lines.back()), c.message) << c.file;
    }
  }
  // The scale's choice 0 reads the file too; the centre keeps the observed frequencies.
  {
    TempDir d;
    d.write("freqdata", "1 0.3\n2 0.4\n3 0.9\n");
    auto g = codes_state({"012", "111"});
    auto opt = quiet_options();
    opt.whichfreqScale = 0;
    auto r = run_qc(d, g, opt);
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_EQ(r.res.freq_scale.vec(), (std::vector<double>{0.3, 0.4, 0.9}));
    EXPECT_EQ(r.res.freq_center.vec(), (std::vector<double>{0.25, 0.5, 0.75}));
  }
  // The hand-over of an earlier run under the name this run writes its observed frequencies to:
  // the user's frequencies are read first, then the file is replaced.
  {
    TempDir d;
    d.write("freqdata.count", "1 0.3\n2 0.4\n3 0.9\n");
    auto g = codes_state({"012", "111"});
    auto opt = quiet_options();
    opt.whichfreq = 0;
    opt.FreqFile = "freqdata.count";
    auto r = run_qc(d, g, opt);
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_EQ(r.res.freq_center.vec(), (std::vector<double>{0.3, 0.4, 0.9}));
    EXPECT_EQ(d.read("freqdata.count"), "         1  0.250000\n         2  0.500000\n         3  0.750000\n");
  }
  // A missing file.
  TempDir d;
  auto g = codes_state({"012"});
  auto opt = quiet_options();
  opt.whichfreq = 0;
  opt.FreqFile = "none";
  EXPECT_TRUE(run_qc(d, g, opt).out.stopped);
}

TEST(QualityControl, ChoiceOfFrequencies) {
  // Observed: 0.25, 0.75; mean 0.5.
  struct Case {
    std::int32_t whichfreq, whichfreqScale;
    std::vector<double> center, scale;
  } cases[] = {
      {1, 2, {0.5, 0.5}, {0.25, 0.75}},
      {2, 3, {0.25, 0.75}, {0.5, 0.5}},
      {3, 1, {0.5, 0.5}, {0.5, 0.5}},
      {4, 4, {0.2, 0.2}, {0.7, 0.7}},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto g = codes_state({"02", "11"});
    auto opt = quiet_options();
    opt.whichfreq = c.whichfreq;
    opt.whichfreqScale = c.whichfreqScale;
    opt.custom_freq_center = 0.2;
    opt.custom_freq_scale = 0.7;
    auto r = run_qc(d, g, opt);
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_EQ(r.res.freq_center.vec(), c.center);
    EXPECT_EQ(r.res.freq_scale.vec(), c.scale);
  }
  TempDir d;
  auto g = codes_state({"02"});
  auto opt = quiet_options();
  opt.whichfreqScale = 5;
  auto r = run_qc(d, g, opt);
  EXPECT_TRUE(r.out.stopped);
  EXPECT_EQ(token_line(lines_of(r.out.out).back()), "Wrong value estfreq 5");
}

// Z of a code matrix by the textbook formula, for the comparisons.
double z_of(int code, double p, int whichG) {
  if (code == 5) return 0.0;
  double v = 2 * p * (1 - p);
  if (v == 0) v = static_cast<double>(1.0e-5f);
  const double z = code - 2 * p;
  return whichG == 2 || whichG == 3 ? z / std::sqrt(v) : z;
}

TEST(QualityControl, CentringAndScales) {
  const std::vector<std::string> rows{"0125", "1200", "2210", "1120", "0200"};
  for (int whichG : {1, 2, 3, 4}) {
    TempDir d;
    auto g = codes_state(rows);
    auto opt = quiet_options();
    auto r = run_qc(d, g, opt, whichG);
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    ASSERT_EQ(g.M.kind, genotypes::genotype_matrix::holds::centred);
    EXPECT_TRUE(g.M.codes.empty());
    // Frequencies by an independent count; SNP 4 holds only 0 and one missing genotype.
    double p[4];
    for (int j = 0; j < 4; ++j) {
      double s = 0, n = 0;
      for (const auto& row : rows)
        if (row[j] != '5') {
          s += row[j] - '0';
          n += 1;
        }
      p[j] = s / n / 2;
    }
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(r.res.freq_center(j + 1), p[j]);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(g.M.values(i + 1, j + 1), z_of(rows[i][j] - '0', p[j], whichG), 1e-12) << i << " " << j;
    // inv_2pq: 1/v, or its square root under 2 and 3; the floor for SNP 4.
    for (int j = 0; j < 4; ++j) {
      double v = 2 * p[j] * (1 - p[j]);
      if (v == 0) v = static_cast<double>(1.0e-5f);
      const double expect = whichG == 2 || whichG == 3 ? std::sqrt(1 / v) : 1 / v;
      EXPECT_NEAR(r.res.inv_2pq(j + 1), expect, 1e-9 * expect);
    }
    EXPECT_NEAR(r.res.inv_2pq(4), whichG == 2 || whichG == 3 ? 316.2277700111 : 100000.00252621254, 1e-6);
    // Per-animal scale: sum of 2q(1-q) over called SNPs (whichG 1) or their count.
    for (int i = 0; i < 5; ++i) {
      double s = 0;
      for (int j = 0; j < 4; ++j)
        if (rows[i][j] != '5') s += whichG == 1 ? 2 * p[j] * (1 - p[j]) : 1.0;
      EXPECT_NEAR(r.res.animal_scale(i + 1), s, 1e-12);
    }
    // 1 missing in 20.
    EXPECT_NE(r.out.out.find("\n Genotypes missings (%):  5.000\n"), std::string::npos);
  }
}

TEST(QualityControl, RealValuedGenotypesAreCentredInPlace) {
  TempDir d;
  genotypes::genotype_state g = codes_state({"0", "0", "0"});
  g.M.set_reals(3, 2);
  const double v[3][2] = {{0.5, 2.0}, {1.5, 5.0}, {5.0, 1.25}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) g.M.values(i + 1, j + 1) = v[i][j];
  const double* before = g.M.values.data();
  auto r = run_qc(d, g, quiet_options());
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  // p = half the mean of the values other than 5: 0.5 and 0.8125.
  EXPECT_EQ(d.read("freqdata.count"), "         1  0.500000\n         2  0.812500\n");
  EXPECT_EQ(g.M.values.data(), before);
  const double z[3][2] = {{-0.5, 2.0 - 1.625}, {0.5, 0.0}, {0.0, 1.25 - 1.625}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(g.M.values(i + 1, j + 1), z[i][j]);
}

TEST(QualityControl, ScaleEdgeCasesAndCustomCentre) {
  // whichfreqScale 1 and no missing genotype: every animal_scale is 0.5 nsnp (whichG 1), nsnp (2).
  for (int whichG : {1, 2}) {
    TempDir d;
    auto g = codes_state({"012", "210", "111"});
    auto opt = quiet_options();
    opt.whichfreqScale = 1;
    auto r = run_qc(d, g, opt, whichG);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(r.res.animal_scale(i), whichG == 1 ? 1.5 : 3.0);
  }
  // Genotype 2 at p = 0.3 becomes 1.4, the missing code 0; an animal with every genotype missing
  // gets the floor, a message line and a row of zeros.
  TempDir d;
  auto g = codes_state({"21", "55", "01"});
  auto opt = quiet_options();
  opt.whichfreq = 4;
  opt.custom_freq_center = 0.3;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_DOUBLE_EQ(g.M.values(1, 1), 1.4);
  EXPECT_EQ(g.M.values(2, 1), 0.0);
  EXPECT_EQ(g.M.values(2, 2), 0.0);
  EXPECT_EQ(r.res.animal_scale(2), static_cast<double>(1.0e-8f));
  EXPECT_NE(r.out.out.find("\n All missing SNP for genotyped animal (#gen, renumber Id) 2 102\n"), std::string::npos);
  // With original identifiers.
  TempDir d2;
  g = codes_state({"21", "55"});
  opt.readOrigId = true;
  std::vector<std::string> orig(102, "?");
  orig[101] = "COW3";
  genotypes::qc_inputs in;
  in.OrigID = orig;
  r = run_qc(d2, g, opt, 1, in);
  EXPECT_NE(r.out.out.find(" All missing SNP for genotyped animal (#gen, renumber Id, Original Id) 2 102 COW3" +
                           std::string(21, ' ') + "\n"),
            std::string::npos);
}

TEST(QualityControl, AfterQcAndSimpleImputation) {
  // SNP 1: 12 twos, 12 ones, then missing for a kept and a removed animal: 0.75 after QC.
  // SNP 2: 12 twos, 13 ones, then missing: 0.74. SNP 3: 12 ones, 12 zeros, then missing: 0.25, whose
  // 2p = 0.5 rounds away from zero.
  std::vector<std::string> rows;
  for (int i = 0; i < 12; ++i) rows.push_back("221");
  for (int i = 0; i < 12; ++i) rows.push_back("110");
  rows.push_back("515");
  rows.push_back("555");
  rows.push_back("555");
  TempDir d;
  auto g = codes_state(rows);
  g.gen_removed(27) = 4;
  auto opt = quiet_options();
  opt.simpleImputation = true;
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const double p1 = 0.75, p2 = 37.0 / 25.0 / 2.0;
  EXPECT_DOUBLE_EQ(g.M.values(25, 1), 2 - 2 * p1);  // imputed 2
  EXPECT_DOUBLE_EQ(g.M.values(26, 1), 2 - 2 * p1);
  EXPECT_DOUBLE_EQ(g.M.values(26, 2), 1 - 2 * p2);  // imputed 1
  EXPECT_EQ(g.M.values(27, 1), 0.0);                // removed animal: still missing
  EXPECT_EQ(g.M.values(27, 2), 0.0);
  EXPECT_DOUBLE_EQ(g.M.values(25, 3), 0.5);         // imputed 1
  EXPECT_EQ(d.read("freqdata.count.after.clean"),
            "         1  0.750000         0\n         2  0.740000         0\n         3  0.250000         0\n");
  const std::string report = r.out.out;
  EXPECT_NE(report.find("\n Number of effective SNPs (after QC): 3\n"), std::string::npos);
  EXPECT_NE(report.find("\n Number of effective Indiviuals (after QC): 26\n"), std::string::npos);
  EXPECT_NE(report.find(" Statistics of alleles frequencies in the current population after\n"
                        " Quality Control (MAF, monomorphic, call rate, HWE, Mendelian conflicts)\n"
                        "    N:              3\n"),
            std::string::npos);
}

// A screening step that keeps no SNP or no genotyped animal stops, naming its option, before any
// matrix of nothing is built; one that keeps some goes on.
TEST(QualityControl, ScreeningThatKeepsNothingStops) {
  // Every SNP and every animal misses one code; frequencies 1/6, 1/3 and 1/4.
  const std::vector<std::string> rows{"015", "105", "510", "051"};
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::function<void(genotypes::qc_settings&)> set;
    std::string message;  // empty: the run goes on
  } cases[] = {
      {"minfreq 0.6", rows, [](auto& o) { o.minfreq = 0.6; }, "Quality control keeps no SNP: OPTION minfreq"},
      {"minfreq 0.2", rows, [](auto& o) { o.minfreq = 0.2; }, ""},
      {"callrate 1", rows, [](auto& o) { o.callrate_on = true; o.callrate = 1.0; },
       "Quality control keeps no SNP: OPTION callrate"},
      {"callrateAnim 1", rows, [](auto& o) { o.callrateAnim_on = true; o.callrateAnim = 1.0; },
       "Quality control keeps no genotyped animal: OPTION callrateAnim"},
      {"callrateAnim 0.5", rows, [](auto& o) { o.callrateAnim_on = true; o.callrateAnim = 0.5; }, ""},
      {"monomorphic", {"000", "000", "505"}, [](auto& o) { o.monomorphic = true; },
       "Quality control keeps no SNP: OPTION monomorphic"},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto g = codes_state(c.rows);
    auto opt = quiet_options();
    c.set(opt);
    testing::internal::CaptureStderr();
    auto r = run_qc(d, g, opt);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message.empty()) {
      EXPECT_FALSE(r.out.stopped) << c.name << ": " << err;
      continue;
    }
    EXPECT_TRUE(r.out.stopped) << c.name;
    EXPECT_EQ(r.out.status, rt::exit_stop) << c.name;
    EXPECT_EQ(err, c.message + "\n") << c.name;
  }
}

TEST(QualityControl, SnpWeights) {
  const std::vector<std::string> rows{"012", "210", "115"};
  TempDir d;
  auto g = codes_state(rows);
  auto base = run_qc(d, g, quiet_options());
  const rt::Matrix<double> z = g.M.values;
  struct Case {
    std::string file;
    std::string last;  // tokens of the last line; empty: weights applied
  } cases[] = {
      {"4\n4 7\n4\n", ""},
      {"4\n4\n", "Number of rows in the weight file not match the number of SNP: 2 3"},
      {"4\n4\n4\n4\n", "multiple trait analysis with weights not yet implemented"},
      {"4\n-1\n4\n", "Negative SNP weight in weight file at record 2"},
  };
  for (const auto& c : cases) {
    TempDir e;
    e.write("w.txt", c.file);
    auto g2 = codes_state(rows);
    auto opt = quiet_options();
    opt.weightedG_on = true;
    opt.weightedG = "w.txt";
    auto r = run_qc(e, g2, opt);
    if (c.last.empty()) {
      ASSERT_FALSE(r.out.stopped) << r.out.out;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(g2.M.values(i, j), 2 * z(i, j));
      EXPECT_EQ(g2.snp_weight.vec(), (std::vector<double>{2, 2, 2}));
      EXPECT_NE(token_line(r.out.out).find("Read 3 weights (D) from file: w.txt"), std::string::npos);
    } else {
      EXPECT_TRUE(r.out.stopped) << c.file;
      EXPECT_EQ(token_line(lines_of(r.out.out).back()), c.last) << c.file;
    }
  }
  // keep_snp_weights: the weights as read, and the columns scaled by them.
  TempDir e;
  e.write("w.txt", "4\n0.25\n9\n");
  auto g3 = codes_state(rows);
  auto opt = quiet_options();
  opt.weightedG_on = opt.keep_snp_weights = true;
  opt.weightedG = "w.txt";
  auto r = run_qc(e, g3, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const double w[3] = {4, 0.25, 9};
  EXPECT_EQ(g3.snp_weight.vec(), (std::vector<double>{4, 0.25, 9}));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(g3.M.values(i, j), w[j - 1] * z(i, j));
}

TEST(QualityControl, ExampleGenotypesAgainstAnIndependentCount) {
  TempDir d;
  auto gen = testsupport::run(testsupport::program_path("gen_example"),
                              {"--out", d.path().string(), "--animals", "300", "--genotyped", "60", "--snps", "400"},
                              d.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  const std::string text = d.read("true_genotypes.txt");
  // The independent count: every line's codes after the first blank run.
  std::vector<double> sum, called;
  int ngen = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto s = line.find_first_not_of(' ', line.find(' '));
    const std::string codes = line.substr(s);
    sum.resize(codes.size());
    called.resize(codes.size());
    for (std::size_t j = 0; j < codes.size(); ++j)
      if (codes[j] != '5') {
        sum[j] += codes[j] - '0';
        called[j] += 1;
      }
    ++ngen;
  }
  ASSERT_EQ(sum.size(), 400u);
  genotypes::genotype_state g;
  genotypes::qc_settings opt;
  rt::open(snp_unit, (d / "true_genotypes.txt").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  auto rd = capture_stdout([&] { genotypes::read_snp_file(snp_unit, ngen, opt, g); });
  rt::close(snp_unit);
  ASSERT_FALSE(rd.stopped) << rd.out;
  g.genId.allocate(ngen, 1, 0);
  auto r = run_qc(d, g, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const auto lines = lines_of(d.read("freqdata.count"));
  ASSERT_EQ(lines.size(), 400u);
  for (std::size_t j = 0; j < 400; ++j) {
    const double p = called[j] > 0 ? sum[j] / called[j] / 2 : 0.0;
    EXPECT_DOUBLE_EQ(g.snp_freq(static_cast<std::int64_t>(j + 1)), p) << j;
    EXPECT_NEAR(std::stod(lines[j].substr(10)), p, 5e-7) << j;
    EXPECT_EQ(std::stoi(lines[j].substr(0, 10)), static_cast<int>(j + 1));
  }
  // The defaults write the after-QC file too.
  EXPECT_TRUE(d.exists("freqdata.count.after.clean"));
}

} // namespace
