// Spectral analyses: the eigenvalues of G with their file and report, the singular values of Z in
// the three ways of keeping Z, the eigenvalues of Z'Z, and a Z of known singular values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/spectral.hpp"
#include "runtime/rt.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;

class Spectral : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  // Lines of a file without its header, split into tokens.
  std::vector<std::vector<std::string>> rows(const std::string& file, bool header) {
    std::vector<std::vector<std::string>> r;
    auto l = lines_of(dir.read(file));
    for (std::size_t i = header ? 1 : 0; i < l.size(); ++i) r.push_back(tokens_of(l[i]));
    return r;
  }
  bool has_line(const std::string& out, const std::string& line) {
    const auto l = lines_of(out);
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
  genomic::genomic_options opt;
};

rt::Matrix<double> matrix(std::int64_t m, std::int64_t k, const std::vector<double>& by_rows) {
  rt::Matrix<double> z(m, k);
  for (std::int64_t i = 1; i <= m; ++i)
    for (std::int64_t j = 1; j <= k; ++j) z(i, j) = by_rows[static_cast<std::size_t>((i - 1) * k + (j - 1))];
  return z;
}

// A densem of order n from its elements by rows.
sparse::densem gmat(std::int32_t n, const std::vector<double>& by_rows) {
  sparse::densem g;
  sparse::init_densem(g, n);
  g.x = matrix(n, n, by_rows);
  return g;
}

// Centred genotypes: codes 0, 1, 2 drawn at random less twice a frequency per SNP.
rt::Matrix<double> random_z(std::int64_t m, std::int64_t k, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.1, 0.9);
  rt::Matrix<double> z(m, k);
  for (std::int64_t j = 1; j <= k; ++j) {
    const double p = u(gen);
    std::binomial_distribution<int> code(2, p);
    for (std::int64_t i = 1; i <= m; ++i) z(i, j) = code(gen) - 2.0 * p;
  }
  return z;
}

// An orthogonal n x n matrix: the product of two Householder reflections of random vectors.
rt::Matrix<double> orthogonal(std::int64_t n, std::mt19937& gen) {
  std::normal_distribution<double> nd;
  rt::Matrix<double> q(n, n);
  for (std::int64_t i = 1; i <= n; ++i) q(i, i) = 1.0;
  for (int r = 0; r < 2; ++r) {
    std::vector<double> v(static_cast<std::size_t>(n));
    double vv = 0.0;
    for (auto& x : v) {
      x = nd(gen);
      vv += x * x;
    }
    // q := q (I - 2 v v' / v'v)
    for (std::int64_t i = 1; i <= n; ++i) {
      double qv = 0.0;
      for (std::int64_t j = 1; j <= n; ++j) qv += q(i, j) * v[static_cast<std::size_t>(j - 1)];
      for (std::int64_t j = 1; j <= n; ++j) q(i, j) -= 2.0 * qv * v[static_cast<std::size_t>(j - 1)] / vv;
    }
  }
  return q;
}

// ---------------------------------------------------------------------------------------------------
// Eigenvalues of G

struct GCase {
  const char* name;
  std::vector<double> g;                 // by rows, order 2
  std::vector<std::string> file;         // G_eigenvalues
  int negative, nonnegative;
  std::vector<std::string> firsts;       // the 90, 95 and 99 % lines
};

TEST_F(Spectral, EigenvaluesOfGFileCountsAndShares) {
  const std::string l90 = " eigenvalues accounted for 90% of variation in G";
  const std::string l95 = " eigenvalues accounted for 95% of variation in G";
  const std::string l99 = " eigenvalues accounted for 99% of variation in G";
  const std::vector<GCase> cases = {
      {"positive", {2, 1, 1, 2}, {"       1  3.0000E+00    0.7500", "       2  1.0000E+00    1.0000"}, 0, 2,
       {"   The first         2" + l90, "   The first         2" + l95, "   The first         2" + l99}},
      // A negative eigenvalue keeps the share of the non-negative sum where it was.
      {"both signs", {1, 2, 2, 1}, {"       1  3.0000E+00    1.0000", "       2 -1.0000E+00    1.0000"}, 1, 1,
       {"   The first         1" + l90, "   The first         1" + l95, "   The first         1" + l99}},
      // An eigenvalue of exactly 0 counts as non-negative.
      {"zero", {0, 0, 0, 1}, {"       1  1.0000E+00    1.0000", "       2  0.0000E+00    1.0000"}, 0, 2,
       {"   The first         1" + l90, "   The first         1" + l95, "   The first         1" + l99}},
      // The largest holds 99.5 %: all three lines name 1, in order.
      {"dominant", {199, 0, 0, 1}, {"       1  1.9900E+02    0.9950", "       2  1.0000E+00    1.0000"}, 0, 2,
       {"   The first         1" + l90, "   The first         1" + l95, "   The first         1" + l99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto G = gmat(2, c.g);
    auto r = capture_stdout([&] { genomic::g_eigenvalues(G, opt); });
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(lines_of(dir.read("G_eigenvalues")), c.file);
    EXPECT_TRUE(has_line(r.out, "   Total number of eigenvalues       =         2"));
    EXPECT_TRUE(has_line(r.out, "   Number of negative eigenvalues    =         " + std::to_string(c.negative)));
    EXPECT_TRUE(has_line(r.out, "   Nonnegative number of eigenvalues =         " + std::to_string(c.nonnegative)));
    auto out = lines_of(r.out);
    auto at = std::find(out.begin(), out.end(), "   Statistics based on the nonnegative eigenvalues:");
    ASSERT_NE(at, out.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, out.end()), [&] {
      auto v = c.firsts;
      v.push_back("");
      return v;
    }());
  }
  auto r = capture_stdout([&] { genomic::g_eigenvalues(gmat(2, {1, 2, 2, 1}), opt); });
  EXPECT_TRUE(has_line(r.out, "   the maximum eigenvalue            =  3.0000E+00"));
  EXPECT_TRUE(has_line(r.out, "   the minimum eigenvalue            = -1.0000E+00"));
  EXPECT_EQ(lines_of(r.out)[0], " Calculating eigenvalues for G");
  EXPECT_EQ(lines_of(r.out)[1], " NOTE: the matrix G is duplicated; this would consume a lot of memory.");
}

// With msg above 0, G is printed below order 15 only; G itself is never changed.
TEST_F(Spectral, EigenvaluesOfGPrintsSmallG) {
  opt.set_msg(1);
  for (int n : {14, 15}) {
    sparse::densem G;
    sparse::init_densem(G, n);
    for (int i = 1; i <= n; ++i) G.x(i, i) = 1.0 + i;
    const auto before = G.x.vec();
    auto r = capture_stdout([&] { genomic::g_eigenvalues(G, opt); });
    EXPECT_EQ(has_line(r.out, " G:"), n == 14) << n;
    EXPECT_EQ(G.x.vec(), before);
    EXPECT_EQ(lines_of(dir.read("G_eigenvalues")).size(), static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------------------------------------------
// Singular values of Z and eigenvalues of Z'Z

TEST_F(Spectral, SvdOfDiagonalZ) {
  opt.snp_svd_mode = 1;
  auto z = matrix(2, 2, {2, 0, 0, 1});
  auto r = capture_stdout([&] { genomic::z_svd(z, opt); });
  ASSERT_FALSE(r.stopped);
  const std::vector<std::string> file = {
      " Number  singular_val    eigZ'Z     eigZ'Z%cum_eigZ'Z% excluding_zero_eigenvalues",
      "      1   2.00000E+00   4.00000E+00  8.00E+01    80.00000  8.00E+01    80.00000",
      "      2   1.00000E+00   1.00000E+00  2.00E+01   100.00000  2.00E+01   100.00000",
  };
  EXPECT_EQ(lines_of(dir.read("snp_svd")), file);
  auto out = lines_of(r.out);
  auto at = std::find(out.begin(), out.end(), "    Number of positive singular values: 2 out of 2");
  ASSERT_NE(at, out.end());
  EXPECT_EQ(*(at - 1), "   2.000E+00   1.000E+00");
  const std::vector<std::string> report = {
      " Saving singular values to \"snp_svd\"",
      "    Number of the largest eigenvalues [EVs] of Z'Z explaining xx% of variation:",
      "    NOTE: The eigenvalues are calculated as the squared singlar values.",
      "",
      "                  All EVs incl.zero Positive EVs excl.zero",
      "    EIG 90%                       2                      2",
      "    EIG 95%                       2                      2",
      "    EIG 98%                       2                      2",
      "    EIG 99%                       2                      2",
      "",
      " Recovering the original Z from memory.",
  };
  EXPECT_EQ(std::vector<std::string>(at + 1, out.end()), report);

  // Z'Z = diag(4, 1): the same file under its own name, the report without the note.
  r = capture_stdout([&] { genomic::ztz_eigen(z); });
  EXPECT_EQ(dir.read("snp_eigen"), dir.read("snp_svd"));
  EXPECT_TRUE(has_line(r.out, " Calculating Z'Z; extra memory requiment =   0.0 GB"));
  EXPECT_TRUE(has_line(r.out, "    Number of positive eigenvalues: 2 out of 2"));
  EXPECT_FALSE(has_line(r.out, "    NOTE: The eigenvalues are calculated as the squared singlar values."));
  EXPECT_TRUE(has_line(r.out, "    EIG 90%                       2                      2"));
}

// Modes 1 (memory) and 2 (file) give Z back bit for bit and leave no scratch file; the singular
// values are those of a Z built from known factors.
TEST_F(Spectral, SvdKeepsZAndFindsKnownSingularValues) {
  std::mt19937 gen(17);
  const std::int64_t m = 6, k = 9;
  const std::vector<double> s = {9.0, 4.0, 2.5, 1.0, 0.3, 0.01};
  const auto u = orthogonal(m, gen), v = orthogonal(k, gen);
  rt::Matrix<double> z0(m, k);
  for (std::int64_t i = 1; i <= m; ++i)
    for (std::int64_t j = 1; j <= k; ++j)
      for (std::int64_t l = 1; l <= m; ++l) z0(i, j) += u(i, l) * s[static_cast<std::size_t>(l - 1)] * v(j, l);

  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    opt.snp_svd_mode = mode;
    auto z = z0;
    std::vector<double> got;
    auto r = capture_stdout([&] { got = genomic::z_svd(z, opt); });
    ASSERT_FALSE(r.stopped);
    EXPECT_EQ(z.vec(), z0.vec());
    EXPECT_FALSE(dir.exists("svdZ.tmp"));
    ASSERT_EQ(got.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(got[i], s[i], 1e-10 * s[i]) << i;
    EXPECT_EQ(rows("snp_svd", true).size(), s.size());
    EXPECT_TRUE(has_line(r.out, mode == 1 ? " Recovering the original Z from memory."
                                          : " Recovering the original Z from a file; the file will be removed."));
    EXPECT_TRUE(has_line(r.out, mode == 1 ? "    Evacuating Z to temporary memory; extra memory requiment =   0.0 GB"
                                          : "    Evacuating Z to a temporary file; extra disk requiment =   0.0 GB"));
  }

  // Z'Z has the squares and k - m eigenvalues at zero; a negative rounding shows a singular value
  // of 0 and adds nothing to the last column.
  capture_stdout([&] { genomic::ztz_eigen(z0); });
  const auto e = rows("snp_eigen", true);
  ASSERT_EQ(e.size(), static_cast<std::size_t>(k));
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double lambda = std::stod(e[i][2]);
    if (i < s.size()) EXPECT_NEAR(lambda, s[i] * s[i], 1e-5 * s[i] * s[i]) << i;
    else EXPECT_LT(std::abs(lambda), 1e-12) << i;
    if (lambda < 0) {
      EXPECT_EQ(std::stod(e[i][1]), 0.0);
      EXPECT_EQ(std::stod(e[i][5]), 0.0);
      EXPECT_EQ(e[i][6], e[i - 1][6]);
    }
  }
}

// Mode 0: the report and the file are complete, then the two stop lines and the intended stop.
TEST_F(Spectral, SvdModeZeroStopsAfterTheReport) {
  opt.snp_svd_mode = 0;
  auto z = random_z(5, 7, 3);
  auto r = capture_stdout([&] { genomic::z_svd(z, opt); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.status, 0);
  auto out = lines_of(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(out.end() - 3, out.end()),
            (std::vector<std::string>{"", "Program stops; The Z matrix was destroyed with the svd computations.",
                                      "This is the intended stop."}));
  EXPECT_EQ(rows("snp_svd", true).size(), 5u);
  EXPECT_FALSE(has_line(r.out, " Recovering the original Z from memory."));
}

// 8 animals and 1000 SNPs: 8 singular values on one line, 8 lines in snp_svd, 1000 in snp_eigen,
// and the same counts in both reports (the extra eigenvalues of Z'Z are zero).
TEST_F(Spectral, SvdAndZtZOfAWideZAgree) {
  opt.snp_svd_mode = 2;
  auto z = random_z(8, 1000, 5);
  auto svd = capture_stdout([&] { genomic::z_svd(z, opt); });
  ASSERT_FALSE(svd.stopped);
  auto eig = capture_stdout([&] { genomic::ztz_eigen(z); });
  EXPECT_EQ(rows("snp_svd", true).size(), 8u);
  EXPECT_EQ(rows("snp_eigen", true).size(), 1000u);
  EXPECT_TRUE(has_line(svd.out, "    Number of positive singular values: 8 out of 8"));
  const auto out = lines_of(svd.out);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](const std::string& l) {
    return tokens_of(l).size() == 8 && l.find("E+") != std::string::npos;
  }));
  auto counts = [&](const std::string& out) {
    std::vector<std::string> c;
    for (const auto& l : lines_of(out))
      if (l.rfind("    EIG ", 0) == 0) c.push_back(l);
    return c;
  };
  EXPECT_EQ(counts(svd.out).size(), 4u);
  EXPECT_EQ(counts(svd.out), counts(eig.out));
  EXPECT_TRUE(has_line(eig.out, " Calculating Z'Z; extra memory requiment =   0.0 GB"));
}

} // namespace
