// The sweep inverse with rank and log-determinant: hand-worked cases with their report lines, and
// random full-rank and rank-deficient matrices checked against products and determinants taken here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/gkernels.hpp"
#include "matrices.hpp"

using densetest::expect_near_matrix;
using densetest::eye;
using densetest::fixed_random;
using densetest::matmul;
using densetest::rows;
using densetest::transpose;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

namespace {

using Mat = rt::Matrix<double>;

struct Result {
  Mat inverse;
  int rank = -1;
  double logdet = std::nan("");
  std::vector<std::string> lines;  // the report, each line as its tokens joined by one blank
};

Result sweep(Mat a, double tol = 1e-10) {
  Result r;
  const int n = static_cast<int>(a.rows());
  auto o = capture_stdout([&] { dense::ginv_rank_logdet(a.data(), n, r.rank, r.logdet, tol); });
  EXPECT_FALSE(o.stopped);
  for (auto& l : lines_of(o.out)) r.lines.push_back(token_line(l));
  r.inverse = a;
  return r;
}

// The report lines that every call writes, with the count of elements, rank and non-zeros; the
// log-determinant is checked by value.
void expect_report(const Result& r, std::int64_t elements, int rank, std::int64_t nonzero) {
  auto has = [&](const std::string& l) { return std::find(r.lines.begin(), r.lines.end(), l) != r.lines.end(); };
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), std::to_string(elements) + " elements in matrix");
  EXPECT_TRUE(has("Inversion done"));
  EXPECT_TRUE(has("Rank of matrix = " + std::to_string(rank)));
  EXPECT_EQ(r.lines.back(), "No. of non-zero elements = " + std::to_string(nonzero));
  const std::string ld = "Log determinant = ";
  auto it = std::find_if(r.lines.begin(), r.lines.end(), [&](auto& l) { return l.rfind(ld, 0) == 0; });
  ASSERT_NE(it, r.lines.end());
  EXPECT_NEAR(std::stod(it->substr(ld.size())), r.logdet, 1e-12 * (1 + std::fabs(r.logdet)));
}

// Determinant by Gaussian elimination with partial pivoting.
double determinant(Mat a) {
  const auto n = a.rows();
  double det = 1;
  for (std::int64_t k = 1; k <= n; ++k) {
    std::int64_t p = k;
    for (std::int64_t i = k + 1; i <= n; ++i)
      if (std::fabs(a(i, k)) > std::fabs(a(p, k))) p = i;
    if (a(p, k) == 0) return 0;
    if (p != k) {
      for (std::int64_t j = 1; j <= n; ++j) std::swap(a(k, j), a(p, j));
      det = -det;
    }
    det *= a(k, k);
    for (std::int64_t i = k + 1; i <= n; ++i) {
      const double f = a(i, k) / a(k, k);
      for (std::int64_t j = k; j <= n; ++j) a(i, j) -= f * a(k, j);
    }
  }
  return det;
}

TEST(SweepInverse, IndefiniteDiagonalWithOddNegativePivots) {
  const Result r = sweep(rows({{-2, 0}, {0, 3}}));
  expect_near_matrix(r.inverse, rows({{-0.5, 0}, {0, 1.0 / 3}}), 1e-15);
  EXPECT_EQ(r.rank, 2);
  EXPECT_NEAR(r.logdet, std::log(6.0), 1e-15);
  expect_report(r, 3, 2, 2);
  // Row 2 (3) is the first pivot, row 1 (-2) the second.
  ASSERT_EQ(r.lines.size(), 8u);
  EXPECT_EQ(r.lines[1].rfind("negative pivot, ignore sign for log det 2 1 ", 0), 0u) << r.lines[1];
  EXPECT_EQ(std::stod(r.lines[1].substr(r.lines[1].rfind(' '))), -2.0);
  EXPECT_EQ(r.lines[2], "no. of negative pivots = 1");
  EXPECT_EQ(r.lines[3], "dkmxhf : uneven no. of negative pivots - log determinant not correct !");
}

TEST(SweepInverse, SingularMatrixKeepsThePivotBlock) {
  // First pivot row 2 (4); row 1 is then left with 0 and is never taken.
  Mat a = rows({{1, 2}, {2, 4}});
  int rank = -1;
  double logdet = 0;
  auto o = capture_stdout([&] { dense::ginv_rank_logdet(a.data(), 2, rank, logdet, 1e-10); });
  EXPECT_EQ(rank, 1);
  EXPECT_NEAR(logdet, std::log(4.0), 1e-15);
  expect_near_matrix(a, rows({{0, 0}, {0, 0.25}}), 0);
  // The rank line has a fixed layout.
  EXPECT_NE(o.out.find("\nGeneralised inverse of matrix with order =    2   and rank =    1\n"), std::string::npos)
      << o.out;
}

TEST(SweepInverse, FullRankIndefiniteMatrixIsInverted) {
  // A symmetric indefinite matrix (both signs of eigenvalues) of order 7.
  const int n = 7;
  Mat x = fixed_random(n, n, 3);
  Mat a = matmul(x, transpose(x));
  for (int i = 1; i <= n; ++i) a(i, i) -= 1.5;
  Mat upper_only = a;
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) upper_only(i, j) = 99;  // the lower triangle is not read
  const Result r = sweep(upper_only);
  EXPECT_EQ(r.rank, n);
  expect_near_matrix(matmul(a, r.inverse), eye(n), 1e-10, "A inv(A)");
  const double det = determinant(a);
  EXPECT_NEAR(r.logdet, std::log(std::fabs(det)), 1e-10);
  const bool uneven = std::find(r.lines.begin(), r.lines.end(),
                                "dkmxhf : uneven no. of negative pivots - log determinant not correct !") != r.lines.end();
  EXPECT_EQ(uneven, det < 0);
  expect_report(r, n * (n + 1) / 2, n, n * (n + 1) / 2);
}

TEST(SweepInverse, RankDeficientMatrixGivesAGeneralisedInverse) {
  // A = X X' with X 6 x 3: rank 3. The result G satisfies A G A = A, is zero outside the pivot rows and
  // its log-determinant is that of the pivot rows' block.
  const int n = 6;
  Mat x = fixed_random(n, 3, 11);
  Mat a = matmul(x, transpose(x));
  const Result r = sweep(a, 1e-8);
  EXPECT_EQ(r.rank, 3);
  expect_near_matrix(matmul(matmul(a, r.inverse), a), a, 1e-10, "A G A");
  std::vector<int> pivots;
  for (int i = 1; i <= n; ++i) {
    bool zero = true;
    for (int j = 1; j <= n; ++j) zero = zero && r.inverse(i, j) == 0 && r.inverse(j, i) == 0;
    if (!zero) pivots.push_back(i);
  }
  ASSERT_EQ(pivots.size(), 3u);
  Mat block(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) block(i + 1, j + 1) = a(pivots[i], pivots[j]);
  EXPECT_NEAR(r.logdet, std::log(determinant(block)), 1e-10);
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Generalised inverse of matrix with order = 6 and rank = 3"),
            r.lines.end());
}

TEST(SweepInverse, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Mat a;
    double tol;
    Mat want;
    int rank;
    double logdet;
    std::vector<std::string> middle;  // lines between the element count and "Inversion done"
  } cases[] = {
      {"identity", eye(3), 1e-10, eye(3), 3, 0.0, {}},
      {"zero", Mat(4, 4, 0.0), 1e-10, Mat(4, 4, 0.0), 0, 0.0,
       {"Generalised inverse of matrix with order = 4 and rank = 0"}},
      {"order 1, negative", rows({{-3}}), 1e-10, rows({{0}}), 0, 0.0, {}},
      {"order 1", rows({{4}}), 1e-10, rows({{0.25}}), 1, std::log(4.0), {}},
      {"order 0", Mat(0, 0), 1e-10, Mat(0, 0), 0, 0.0, {}},
      // Equal diagonals: row 1 is the first pivot.
      {"tie", rows({{-2, 0}, {0, -2}}), 1e-10, rows({{-0.5, 0}, {0, -0.5}}), 2, 2 * std::log(2.0),
       {"negative pivot, ignore sign for log det 1 1 -2.0000000000000000",
        "negative pivot, ignore sign for log det 2 2 -2.0000000000000000", "no. of negative pivots = 2"}},
      {"small pivot", rows({{1e-6, 0}, {0, 1}}), 1e-10, rows({{1e6, 0}, {0, 1}}), 2, std::log(1e-6),
       {"small pivot 2 9.9999999999999995E-007"}},
      {"NaN diagonal", rows({{nan, 1}, {1, 2}}), 1e-10, rows({{0, 0}, {0, 0.5}}), 1, std::log(2.0),
       {"Generalised inverse of matrix with order = 2 and rank = 1"}},
  };
  for (auto& c : cases) {
    const Result r = sweep(c.a, c.tol);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.rank, c.rank);
    EXPECT_NEAR(r.logdet, c.logdet, 1e-12);
    expect_near_matrix(r.inverse, c.want, 1e-12 * (1 + std::fabs(c.want.empty() ? 0 : c.want(1, 1))));
    ASSERT_EQ(r.lines.size(), 5 + c.middle.size());
    for (std::size_t k = 0; k < c.middle.size(); ++k) EXPECT_EQ(r.lines[1 + k], c.middle[k]);
  }
}

TEST(SweepInverse, SweepWithoutMessagesPrintsNothing) {
  std::vector<double> ap = {-2, 0, 3};  // diag(-2, 3) half-stored
  double logdet = 0;
  int rank = 0;
  auto o = capture_stdout([&] { dense::dkmxhf(ap, logdet, 1e-10, rank, 2, false); });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(rank, 2);
  EXPECT_NEAR(ap[0], -0.5, 1e-15);
  EXPECT_NEAR(ap[2], 1.0 / 3, 1e-15);
}

} // namespace
