// Dense inverses: Cholesky and LU by LAPACK, the packed Cholesky inverse, ginv2 and invrt, with their
// messages and stops, in both builds; results checked by products with the original matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/wrappers.hpp"
#include "runtime/rt.hpp"
#include "matrices.hpp"

using densetest::expect_near_matrix;
using densetest::eye;
using densetest::matmul;
using densetest::rows;
using testsupport::capture_stdout;
using testsupport::tokens_of;

namespace {

using Mat = rt::Matrix<double>;

// A well-conditioned symmetric positive-definite matrix: x x' + n I.
Mat spd(int n) {
  Mat x(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) x(i, j) = std::sin(1.0 + i * 3 + j * 7);
  // The zero fill matters because the products below are added into a with +=.
  Mat a(n, n, 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      for (int l = 1; l <= n; ++l) a(i, j) += x(i, l) * x(j, l);
      // This runs once for each diagonal element, after its sum is complete. Since x x' has no
      // negative eigenvalue, adding n lifts all eigenvalues to at least n, so each pivot stays far
      // above the 1e-10 tolerance used in the tests.
      if (i == j) a(i, j) += n;
    }
  return a;
}

// The stop line of ginv2 on a negative pivot: its text, the pivot's row and its value.
void expect_negative_pivot(const std::string& out, const std::string& row, double pivot) {
  // The line splits into "ginv2:", "Negative", "pivot:", the row and the value, so the row is t[3]
  // and the value t[4]. The assertion on the count leaves this helper before those two are
  // indexed.
  auto t = tokens_of(out);
  ASSERT_EQ(t.size(), 5u) << out;
  EXPECT_EQ(out.rfind(" ginv2: Negative pivot:", 0), 0u) << out;
  EXPECT_EQ(t[3], row);
  EXPECT_DOUBLE_EQ(std::stod(t[4]), pivot);
}

// Expected from inv_lu, inv_chol_nostat and inv_chol_packed in the loop build. inv_chol does not
// give it, because there it falls back on ginv2.
const char* const inverse_message = " MKL inverse specified but Not linked with library compile with _MYMKL = .TRUE. \n";

class WrapInverses : public testing::Test {
protected:
  // The wrappers keep print counters between calls, so each test starts from reset state and does
  // not depend on which tests ran before it.
  void SetUp() override { rt::reset_modules(); }
};

TEST_F(WrapInverses, CholeskyInverseOfAPositiveDefiniteMatrix) {
  // The determinant is 4*3 - 2*2 = 8, so the inverse is (3, -2; -2, 4) / 8, which gives 0.375,
  // -0.25 and 0.5.
  Mat a = rows({{4, 2}, {2, 3}});
  int rank = -1;
  capture_stdout([&] { dense::inv_chol(a.data(), 2, 1e-10, rank); });
  expect_near_matrix(a, rows({{0.375, -0.25}, {-0.25, 0.5}}), 1e-15, "inv_chol");
  // The two builds report differently on success: the vendor build sets rank to 0, the loop build
  // returns the number of kept pivots. The start value -1 shows that rank is written at all.
  EXPECT_EQ(rank, dense::vendor_build() ? 0 : 2);
  // The inverse replaces b in place, so the original is kept for the product check.
  Mat b = spd(7), keep = b;
  capture_stdout([&] { dense::inv_chol(b.data(), 7, 1e-10, rank); });
  expect_near_matrix(matmul(keep, b), eye(7), 1e-12, "inv_chol 7x7");
}

TEST_F(WrapInverses, CholeskyInverseOfAnIndefiniteMatrixStops) {
  Mat a = rows({{1, 2}, {2, 1}});
  int rank = 0;
  auto o = capture_stdout([&] { dense::inv_chol(a.data(), 2, 1e-10, rank); });
  EXPECT_TRUE(o.stopped);
  if (dense::vendor_build()) {
    EXPECT_EQ(tokens_of(o.out), (std::vector<std::string>{"Matrix", "not", "positive-definte", "-", "info", "2"}));
  } else {
    // The loop build follows ginv2, whose second pivot is 1 - 4.
    expect_negative_pivot(o.out, "2", -3.0);
  }
}

TEST_F(WrapInverses, CholeskyInverseOfASingularMatrix) {
  // Elimination leaves 1 - 1*1 = 0 as the second pivot. Cholesky needs a positive pivot and stops
  // there with info 2, while ginv2 drops the row and carries on.
  Mat a = rows({{1, 1}, {1, 1}});
  int rank = -1;
  auto o = capture_stdout([&] { dense::inv_chol(a.data(), 2, 1e-10, rank); });
  if (dense::vendor_build()) {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(tokens_of(o.out), (std::vector<std::string>{"Matrix", "not", "positive-definte", "-", "info", "2"}));
  } else {
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(a.vec(), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(rank, 1);
  }
}

TEST_F(WrapInverses, Ginv2Cases) {
  struct Case {
    int n;
    std::vector<double> a;  // by rows
    double tol;
    std::vector<double> want;  // by rows
    int rank;
  };
  // The third case shows the tolerance deciding before the sign: pivot -1 under tolerance 2 is
  // dropped, giving rank 0, whereas the same pivot under 1e-10 stops the run in
  // Ginv2NegativePivotStops.
  const Case cases[] = {
      {2, {1, 1, 1, 1}, 1e-10, {1, 0, 0, 0}, 1},
      {2, {4, 2, 2, 3}, 1e-10, {0.375, -0.25, -0.25, 0.5}, 2},
      {1, {-1}, 2.0, {0}, 0},
      // Dependent middle row: rows and columns 2 come out zero, the rest is the inverse of the others.
      {3, {4, 4, 2, 4, 4, 2, 2, 2, 3}, 1e-10, {0.375, 0, -0.25, 0, 0, 0, -0.25, 0, 0.5}, 2},
  };
  for (const auto& c : cases) {
    Mat a(c.n, c.n), want(c.n, c.n);
    // Turns a by-rows index into a 1-based row and column: for n = 3, i = 5 gives row 5 / 3 + 1 =
    // 2 and column 5 % 3 + 1 = 3.
    for (int i = 0; i < c.n * c.n; ++i) {
      a(i / c.n + 1, i % c.n + 1) = c.a[i];
      want(i / c.n + 1, i % c.n + 1) = c.want[i];
    }
    int rank = -1;
    auto o = capture_stdout([&] { dense::ginv2(a.data(), c.n, c.tol, rank); });
    expect_near_matrix(a, want, 1e-15, "ginv2");
    EXPECT_EQ(rank, c.rank);
    // Only the label is compared, since the time after it varies.
    EXPECT_EQ(o.out.rfind("    Inverse by ginv2 elapsed time: ", 0), 0u) << o.out;
  }
}

TEST_F(WrapInverses, Ginv2IsAGeneralisedInverse) {
  // g = x x' with x 6 x 3 of rank 3 (rows 1, 3, 4 diagonally dominant) and row 2 half of row 1, so
  // that pivot 2 is dropped and later pivots are kept after it.
  const int n = 6, r = 3;
  Mat x(n, r);
  for (int j = 1; j <= r; ++j)
    for (int i = 1; i <= n; ++i) x(i, j) = 0.3 * std::sin(i * 1.3 + j * 0.7);
  x(1, 1) += 2.0, x(3, 2) += 2.0, x(4, 3) += 2.0;
  // Must follow the additions above, so that row 2 is half of the final row 1 and its pivot
  // cancels to rounding level.
  for (int j = 1; j <= r; ++j) x(2, j) = 0.5 * x(1, j);
  Mat g(n, n, 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      for (int l = 1; l <= r; ++l) g(i, j) += x(i, l) * x(j, l);
  Mat gi = g;
  int rank = -1;
  capture_stdout([&] { dense::ginv2(gi.data(), n, 1e-10, rank); });
  // Pivots 1, 3 and 4 use up the rank of 3, so rows 5 and 6 are dropped as well as row 2.
  EXPECT_EQ(rank, r);
  // g is singular, so g gi cannot be the identity; g gi g = g is what defines a generalised
  // inverse.
  expect_near_matrix(matmul(matmul(g, gi), g), g, 1e-10, "g gi g");
  for (int i = 1; i <= n; ++i) EXPECT_EQ(gi(2, i), 0.0);
  // Exact comparison: both triangles must hold identical values, not merely close ones.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(gi(i, j), gi(j, i));
  Mat b = spd(8), bi = b;
  capture_stdout([&] { dense::ginv2(bi.data(), 8, 1e-10, rank); });
  EXPECT_EQ(rank, 8);
  expect_near_matrix(matmul(b, bi), eye(8), 1e-12, "ginv2 8x8");
}

TEST_F(WrapInverses, Ginv2NegativePivotStops) {
  double a = -1.0;
  int rank = 0;
  auto o = capture_stdout([&] { dense::ginv2(&a, 1, 1e-10, rank); });
  EXPECT_TRUE(o.stopped);
  expect_negative_pivot(o.out, "1", -1.0);
}

TEST_F(WrapInverses, InvrtGaussJordan) {
  double z = 0.0;
  auto o = capture_stdout([&] { dense::invrt(&z, 1, 1); });
  EXPECT_EQ(o.out, " Matrix not positive definite (diagonal=0) in subr invrt\n");
  // A zero diagonal is reported but still yields a result, here the large value 1e12 in place of a
  // reciprocal of zero.
  EXPECT_DOUBLE_EQ(z, 1e12);
  // Leading dimension larger than the order: the row beyond n is not touched.
  const int n = 4, m = 6;
  // The array has 6 rows for a matrix of order 4; the 99.0 in rows 5 and 6 reveals a write outside
  // the order.
  Mat b = spd(n), w(m, n, 99.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) w(i, j) = b(i, j);
  o = capture_stdout([&] { dense::invrt(w.data(), m, n); });
  EXPECT_EQ(o.out, "");
  Mat inv(n, n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) inv(i, j) = w(i, j);
    EXPECT_EQ(w(5, j), 99.0);
    EXPECT_EQ(w(6, j), 99.0);
  }
  expect_near_matrix(matmul(b, inv), eye(n), 1e-12, "invrt");
  Mat p = rows({{0, 1}, {1, 0}});
  o = capture_stdout([&] { dense::invrt(p.data(), 2, 2); });
  EXPECT_EQ(o.out.rfind(" Matrix not positive definite (diagonal=0) in subr invrt\n", 0), 0u);
  // Order 3 exceeds the leading dimension 2. The vector holds only four numbers, so the stop has
  // to come before the matrix is touched.
  std::vector<double> small(4, 1.0);
  o = capture_stdout([&] { dense::invrt(small.data(), 2, 3); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " MATRIX DIMENSION IN INVRT LARGER THAN DECLARED\n");
}

TEST_F(WrapInverses, LuInverse) {
  // The zero in the first diagonal position makes a row exchange necessary. This matrix is its own
  // inverse, so the expected values equal the input.
  Mat a = rows({{0, 1}, {1, 0}});
  auto o = capture_stdout([&] { dense::inv_lu(a.data(), 2); });
  if (!dense::vendor_build()) {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.out, inverse_message);
    EXPECT_EQ(a.vec(), (std::vector<double>{0, 1, 1, 0}));
    return;
  }
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(a.vec(), (std::vector<double>{0, 1, 1, 0}));
  auto t = tokens_of(o.out);
  // Four words of label, two thread counts, "Elapsed", "omp_get_time:" and the time make nine
  // tokens, which puts "Elapsed" at index 6.
  ASSERT_EQ(t.size(), 9u) << o.out;
  EXPECT_EQ(o.out.rfind("    Inverse LAPACK MKL #threads=", 0), 0u) << o.out;
  EXPECT_EQ(t[6], "Elapsed");
  // A non-symmetric matrix.
  Mat g = rows({{2, -1, 0}, {4, 3, 1}, {-2, 5, 7}}), gi = g;
  capture_stdout([&] { dense::inv_lu(gi.data(), 3); });
  expect_near_matrix(matmul(g, gi), eye(3), 1e-13, "inv_lu");
  // Row 2 is twice row 1, so elimination leaves an exactly zero pivot: 2 - 0.5 * 4 = 0.
  Mat s = rows({{1, 2}, {2, 4}});
  o = capture_stdout([&] { dense::inv_lu(s.data(), 2); });
  EXPECT_TRUE(o.stopped);
  EXPECT_NE(o.out.find("\n wrong inverse from blas\n"), std::string::npos) << o.out;
}

TEST_F(WrapInverses, CholeskyInverseWithoutStatisticsAndPacked) {
  Mat a = rows({{4, 2}, {2, 3}});
  std::vector<double> ap = {4, 2, 3};  // lower triangle by columns
  auto o = capture_stdout([&] { dense::inv_chol_nostat(a.data(), 2); });
  auto p = capture_stdout([&] { dense::inv_chol_packed(ap.data(), 2); });
  if (!dense::vendor_build()) {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.out, inverse_message);
    EXPECT_EQ(a.vec(), (std::vector<double>{4, 2, 2, 3}));
    EXPECT_TRUE(p.stopped);
    EXPECT_EQ(p.out, inverse_message);
    EXPECT_EQ(ap, (std::vector<double>{4, 2, 3}));
    return;
  }
  expect_near_matrix(a, rows({{0.375, -0.25}, {-0.25, 0.5}}), 1e-15, "inv_chol_nostat");
  // The result keeps the packed order: elements (1,1), (2,1) and (2,2) of the inverse.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(ap[i], (std::vector<double>{0.375, -0.25, 0.5})[i], 1e-15);
  EXPECT_EQ(p.out.rfind(" Inverse LAPACK MKL #threads=", 0), 0u) << p.out;
  EXPECT_NE(p.out.find("\n Elapsed time"), std::string::npos) << p.out;
  // Packed form of (1, 2; 2, 1), whose second pivot is 1 - 2*2 = -3, so the factorisation fails.
  std::vector<double> bad = {1, 2, 1};
  p = capture_stdout([&] { dense::inv_chol_packed(bad.data(), 2); });
  EXPECT_TRUE(p.stopped);
  EXPECT_NE(p.out.find("\n error in inverse\n"), std::string::npos) << p.out;
}

} // namespace
