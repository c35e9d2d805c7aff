// Miravet run end to end: predictions against a hand computation and the simulated example, and
// its stops on bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "../support/capture.hpp"
#include "../support/run.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("miravet");

// 3 SNPs, 1 trait, 1 effect in the group.
const char* small_pred =
    "3 1 1 10\n"
    " 0.250 0.500 0.100\n"
    "          0.5000000000\n"
    "         -1.0000000000\n"
    "          2.0000000000\n";

} // namespace

TEST(Miravet, PredictsFromEffectsAndFrequencies) {
  TempDir d;
  d.write("snp_pred", small_pred);
  d.write("geno", "A1 012\nB2 555\nC3 250\n");
  auto r = run(prog, {}, d.path(), "geno\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Miravet 1.02\n"), std::string::npos);
  EXPECT_NE(r.out.find("Number of SNP:        3\n"), std::string::npos);
  EXPECT_NE(r.out.find("Number of traits:   1\n"), std::string::npos);
  EXPECT_NE(r.out.find("number of correlated traits:   1\n"), std::string::npos);
  EXPECT_NE(r.out.find("The genotype file contains       3 SNP starting from position   4\n"), std::string::npos);
  EXPECT_NE(r.out.find("Processed     3 genotypes\n"), std::string::npos);
  // Average calling rate: 1 - (4 missing / 3 SNPs) / 3 animals.
  EXPECT_NE(r.out.find("Average calling rate: 0.56\n"), std::string::npos);
  // Each prediction from the hand formula: a missing code takes x = 2p and adds nothing.
  const double p[3] = {0.25, 0.5, 0.1}, a[3] = {0.5, -1.0, 2.0};
  auto pred = [&](const std::string& g) {
    double s = 0;
    for (int j = 0; j < 3; ++j) {
      double x = g[j] == '5' ? 2 * p[j] : g[j] - '0';
      s += a[j] * (x - 2 * p[j]);
    }
    return s * 0.9746794;
  };
  auto out = lines_of(d.read("SNP_predictions"));
  ASSERT_EQ(out.size(), 3u);
  const char* g[3] = {"012", "555", "250"};
  const char* rate[3] = {"1.00", "0.00", "0.67"};
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(out[k].size(), 3u + 1 + 5 + 1 + 10) << out[k];
    EXPECT_EQ(out[k].substr(4, 5), std::string(" ") + rate[k]);
    EXPECT_NEAR(std::stod(out[k].substr(10)), pred(g[k]), 1e-4) << out[k];
  }
  EXPECT_EQ(out[1], "B2   0.00     0.0000");
}

TEST(Miravet, StopsOnBadInput) {
  struct Case { const char* name; const char* pred; const char* geno; const char* message; int status; };
  const Case cases[] = {
      {"no effects file", nullptr, "A1 012\n", "File with SNP effects missing", 2},
      {"short frequencies", "3 1 1 10\n 0.25 0.5\n", "A1 012\n", "File with SNP effects incomplete-1", 2},
      {"short effects", "3 1 1 10\n 0.25 0.5 0.1\n 1.0\n 2.0\n", "A1 012\n", "File with SNP effects incomplete-2", 2},
      {"SNP count", small_pred, "A1 0120\n", "number of SNP in old and new genotype files different\n", 1},
      {"code 3", small_pred, "A1 012\nB2 013\n", " Genotypes should only contain 0, 1, 2 and 5", 1},
      {"empty genotype file", small_pred, "", "file with genotypes empty", 2},
      {"unreadable line", small_pred, "A1 012\nB2 0x2\n", "does not read", 2},
      {"short line", small_pred, "A1 012\nB2 01\n", "too short", 2},
  };
  for (const auto& c : cases) {
    TempDir d;
    if (c.pred) d.write("snp_pred", c.pred);
    d.write("geno", c.geno);
    auto r = run(prog, {}, d.path(), "geno\n");
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
  }
}

// Outputs never destroy inputs; inputs read strictly: SNP_predictions linked to snp_pred or to the
// genotype file, header counts past any allocation, values that are not finite, no file name, a
// layout mismatch named by file and line.
TEST(Miravet, SafeFilesAndStrictInputs) {
  namespace fs = std::filesystem;
  struct Case { const char* name; std::string pred, geno, input, link; int status; const char* message; };
  const Case cases[] = {
      {"output linked to snp_pred", small_pred, "A1 012\n", "geno\n", "snp_pred", 1, "is the input file \"snp_pred\""},
      {"output linked to the genotypes", small_pred, "A1 012\n", "geno\n", "geno", 1, "are the same file"},
      {"header counts past any allocation", "2147483647 2147483647 2147483647 1\n", "A1 012\n", "geno\n", "", 2,
       "is outside 1.."},
      {"NaN allele frequency", "3 1 1 10\n 0.25 nan 0.1\n 0.5 -1.0 2.0\n", "A1 012\n", "geno\n", "", 2,
       "Allele frequency is not a finite number (NaN): file snp_pred"},
      {"infinite SNP effect", "3 1 1 10\n 0.25 0.5 0.1\n 0.5 -inf 2.0\n", "A1 012\n", "geno\n", "", 2,
       "SNP effect is not a finite number (-Infinity): file snp_pred"},
      {"allele frequency above 1", "3 1 1 10\n 0.25 2.5 0.1\n 0.5 -1.0 2.0\n", "A1 012\n", "geno\n", "", 2,
       "Allele frequency \"2.5\" is outside 0 to 1: file snp_pred, line 2\n"},
      {"huge allele frequency", "3 1 1 10\n 0.25 0.5 3.4e38\n 0.5 -1.0 2.0\n", "A1 012\n", "geno\n", "", 2,
       "Allele frequency \"3.4e38\" is outside 0 to 1: file snp_pred, line 2\n"},
      {"negative allele frequency on its own line", "3 1 1 10\n 0.25\n 0.5\n -1\n 0.5 -1.0 2.0\n", "A1 012\n",
       "geno\n", "", 2, "Allele frequency \"-1\" is outside 0 to 1: file snp_pred, line 4\n"},
      {"no file name", small_pred, "A1 012\n", "", "", 2, "no file name given"},
      {"layout mismatch", small_pred, "A1 0120\n", "geno\n", "", 1, " in file geno, line 1\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("snp_pred", c.pred);
    d.write("geno", c.geno);
    if (!c.link.empty()) fs::create_hard_link(d.path() / c.link, d.path() / "SNP_predictions");
    auto r = run(prog, {}, d.path(), c.input);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(d.read("snp_pred"), c.pred) << c.name;
    EXPECT_FALSE(fs::exists(d.path() / "fort.11")) << c.name;
  }
}

// A run that stops on genotype line 40 does not put the 39 lines it wrote over the predictions of
// the good run before: every output of that run stays byte for byte, and a line names the file.
TEST(Miravet, StopLeavesTheOutputsOfTheRunBefore) {
  TempDir d;
  d.write("snp_pred", small_pred);
  std::string geno;
  for (int k = 1; k <= 80; ++k) geno += "A" + std::string(k < 10 ? "0" : "") + std::to_string(k) + " " + "0125"[k % 3] + "12\n";
  d.write("geno", geno);
  ASSERT_EQ(run(prog, {}, d.path(), "geno\n").status, 0);
  const auto good = files_of(d.path());
  ASSERT_EQ(lines_of(good.at("SNP_predictions")).size(), 80u);
  std::string bad = geno;
  bad.replace(bad.find("A40 ") + 4, 3, "0x2");
  d.write("geno", bad);
  auto r = run(prog, {}, d.path(), "geno\n");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("Genotype line does not read: file geno, line 40"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Output file \"SNP_predictions\" not written"), std::string::npos) << r.err;
  auto now = files_of(d.path());
  now["geno"] = geno;
  EXPECT_EQ(now, good);
}

TEST(Miravet, MissingGenotypeFileIsAnInputFailure) {
  TempDir d;
  d.write("snp_pred", small_pred);
  auto r = run(prog, {}, d.path(), "nofile\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nofile"), std::string::npos);
}

TEST(Miravet, ExampleDataMatchesTrueBreedingValues) {
  TempDir d;
  auto g = run(program_path("gen_example"),
               {"--out", d.path().string(), "--animals", "300", "--genotyped", "60", "--snps", "300"}, d.path());
  ASSERT_EQ(g.status, 0) << g.err;
  auto r = run(prog, {}, d.path(), "true_genotypes.txt\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // Independent computation in double precision from snp_pred and the true genotypes.
  std::istringstream in(d.read("snp_pred"));
  int nsnp, ntrait, ncorr, nlev;
  in >> nsnp >> ntrait >> ncorr >> nlev;
  std::vector<double> p(nsnp), a(static_cast<std::size_t>(nsnp) * ntrait);
  for (auto& v : p) in >> v;
  for (auto& v : a) in >> v;
  auto geno = lines_of(d.read("true_genotypes.txt"));
  auto out = lines_of(d.read("SNP_predictions"));
  ASSERT_EQ(out.size(), geno.size());
  for (std::size_t k = 0; k < geno.size(); ++k) {
    const std::string codes = geno[k].substr(13);
    int miss = 0;
    std::vector<double> pr(ntrait, 0);
    for (int j = 0; j < nsnp; ++j) {
      double x = codes[j] == '5' ? 2 * p[j] : codes[j] - '0';
      miss += codes[j] == '5';
      for (int t = 0; t < ntrait; ++t) pr[t] += a[static_cast<std::size_t>(t) * nsnp + j] * (x - 2 * p[j]);
    }
    EXPECT_EQ(out[k].substr(0, 13), geno[k].substr(0, 13));
    EXPECT_NEAR(std::stod(out[k].substr(14, 5)), 1.0 - double(miss) / nsnp, 0.006);
    for (int t = 0; t < ntrait; ++t)
      EXPECT_NEAR(std::stod(out[k].substr(20 + 10 * t, 10)), pr[t] * 0.9746794, 2e-3) << out[k];
  }
}

// Two effects of the group and two traits: blocks are read effect by effect, trait by trait, and
// each record lists pred(1,1), pred(2,1), pred(1,2), pred(2,2); the screen shows them before the
// factor 0.9746794.
TEST(Miravet, OrderOfEffectsAndTraits) {
  TempDir d;
  // Blocks (c,t): (1,1) = 1 0, (1,2) = 0 10, (2,1) = 100 0, (2,2) = 0 1000.
  d.write("snp_pred", "2 2 2 5\n 0.250 0.500\n1\n0\n0\n10\n100\n0\n0\n1000\n");
  d.write("geno", "A1 20\nB2 55\n");
  auto r = run(prog, {}, d.path(), "geno\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A1: x - 2p = (1.5, -1): pred(1,1) 1.5, pred(1,2) -10, pred(2,1) 150, pred(2,2) -1000.
  auto screen = lines_of(r.out);
  auto a1 = std::find_if(screen.begin(), screen.end(), [](const std::string& l) { return l.rfind(" A1 ", 0) == 0; });
  ASSERT_NE(a1, screen.end()) << r.out;
  std::istringstream tok(*a1);
  std::string id;
  double v[4];
  tok >> id >> v[0] >> v[1] >> v[2] >> v[3];
  EXPECT_EQ(id, "A1");
  const double before[4] = {1.5, 150, -10, -1000};
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(v[k], before[k]) << *a1;
  EXPECT_EQ(d.read("SNP_predictions"),
            "A1   1.00     1.4620  146.2019   -9.7468 -974.6794\n"
            "B2   0.00     0.0000    0.0000    0.0000    0.0000\n");
}

// Real-valued genotypes: the caution block, then values of w columns read as Fw.2 and used as
// they stand (5.00 missing, taking 2p, as the code 5); texts with leading blanks as they stand.
TEST(Miravet, RealValuedGenotypes) {
  TempDir d;
  d.write("snp_pred", small_pred);
  d.write("geno", "A1  1.00  0.50  2.00\nB2  5.00  0.25  5.00\n");
  auto r = run(prog, {}, d.path(), "geno\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto out = lines_of(r.out);
  for (const char* l : {" * CAUTION Real values for SNP content were found - Under Testing !!! *",
                        " Default assumption len of decimal part: 2  (Fx.2)", " First \"dot\" and total len 6 6",
                        "The genotype file contains       3 SNP starting from position   3"})
    EXPECT_NE(std::find(out.begin(), out.end(), l), out.end()) << l << "\n" << r.out;
  const double p[3] = {0.25, 0.5, 0.1}, a[3] = {0.5, -1.0, 2.0};
  const double x[2][3] = {{1.0, 0.5, 2.0}, {2 * p[0], 0.25, 2 * p[2]}};
  auto rec = lines_of(d.read("SNP_predictions"));
  ASSERT_EQ(rec.size(), 2u);
  const char* rate[2] = {"1.00", "0.33"};
  for (int k = 0; k < 2; ++k) {
    double s = 0;
    for (int j = 0; j < 3; ++j) s += a[j] * (x[k][j] - 2 * p[j]);
    EXPECT_EQ(rec[k].substr(0, 2), k == 0 ? "A1" : "B2");
    EXPECT_EQ(rec[k].substr(4, 4), rate[k]) << rec[k];
    EXPECT_NEAR(std::stod(rec[k].substr(9)), s * 0.9746794, 1e-4) << rec[k];
  }
  // A code outside 0, 1, 2, 5 stops with the message line as it stands.
  d.write("geno", "A1 012\nB2 013\n");
  r = run(prog, {}, d.path(), "geno\n");
  EXPECT_EQ(r.status, 1);
  out = lines_of(r.out);
  EXPECT_NE(std::find(out.begin(), out.end(), " Genotypes should only contain 0, 1, 2 and 5"), out.end()) << r.out;
}
