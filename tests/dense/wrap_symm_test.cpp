// Symmetric products of the APY kernels, the BLAS pass-throughs and their loop replacements, checked
// against plain products written here (integer data, so every result is exact).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/wrappers.hpp"
#include "runtime/rt.hpp"
#include "matrices.hpp"

using densetest::transpose;
using testsupport::capture_stdout;

namespace {

using Mat = rt::Matrix<double>;
// Marks elements that must not be read: NaN survives any sum or product it enters and compares
// unequal to everything, so the equality checks then fail.
const double nan = std::nan("");

Mat int_matrix(int rows, int cols, int seed) {
  Mat m(rows, cols);
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) m(i, j) = ((i * 5 + j * 11 + seed * 3) % 9) - 4;
  return m;
}

// Every other letter counts as a transposition, which is how the loop versions are expected to
// treat letters such as 'X'.
bool no_trans(char t) { return t == 'N' || t == 'n'; }

// op(x) as a matrix of its own.
Mat op(const Mat& x, char t) {
  return no_trans(t) ? x : transpose(x);
}

// alpha a b + beta c (beta 0: c not read).
Mat gemm_ref(double alpha, const Mat& a, const Mat& b, double beta, const Mat& c) {
  Mat r(a.rows(), b.cols());
  for (std::int64_t j = 1; j <= b.cols(); ++j)
    for (std::int64_t i = 1; i <= a.rows(); ++i) {
      double s = 0;
      for (std::int64_t l = 1; l <= a.cols(); ++l) s += a(i, l) * b(l, j);
      // beta is tested instead of multiplied because 0 * NaN is NaN, and callers pass a c full of
      // NaN when beta is 0.
      r(i, j) = alpha * s + (beta == 0 ? 0.0 : beta * c(i, j));
    }
  return r;
}

// The symmetric matrix whose stored triangle is that of s; the other triangle is set to NaN in the
// returned stored form, so a product that reads it shows.
struct Sym {
  // full feeds the reference product, stored goes to the routine under test.
  Mat full, stored;
};
Sym symmetric(int n, bool upper, int seed) {
  Mat g = int_matrix(n, n, seed);
  Sym s{Mat(n, n), Mat(n, n)};
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      // Both (i, j) and (j, i) take their value from the upper triangle of g, so (3, 1) and (1, 3)
      // are both g(1, 3), whichever triangle is stored.
      s.full(i, j) = g(std::min(i, j), std::max(i, j));
      // The diagonal belongs to the kept part in either case.
      const bool kept = upper ? i <= j : i >= j;
      s.stored(i, j) = kept ? s.full(i, j) : nan;
    }
  return s;
}

TEST(WrapSymm, DsymmAbReadsTheLowerTriangle) {
  // Stored by columns, a is (2, 9; 1, 3) and b is the identity. The 9 lies above the diagonal and
  // must be ignored, so the product is the symmetric (2, 1; 1, 3).
  std::vector<double> a = {2, 1, 9, 3}, b = {1, 0, 0, 1}, c(4, nan);
  auto o = capture_stdout([&] { dense::dsymm_ab(a.data(), b.data(), c.data(), 2, 2); });
  EXPECT_EQ(c, (std::vector<double>{2, 1, 1, 3}));
  if (dense::vendor_build())
    EXPECT_EQ(o.out.rfind(" Multiplication DSYMM LAPACK MKL #threads=", 0), 0u) << o.out;
  else
    EXPECT_EQ(o.out, "");
  // The same numbers from the loop version on a larger case.
  Sym s = symmetric(6, false, 1);
  // The last bb only fills the place of c, which is not read when beta is 0.
  Mat bb = int_matrix(6, 4, 2), want = gemm_ref(1, s.full, bb, 0, bb);
  for (auto f : {dense::dsymm_ab, dense::symm_ab_loops}) {
    Mat cc(6, 4, nan);
    capture_stdout([&] { f(s.stored.data(), bb.data(), cc.data(), 6, 4); });
    EXPECT_EQ(cc.vec(), want.vec());
  }
}

TEST(WrapSymm, DsyrkAatUpdatesTheLowerTriangleOnly) {
  // With a = (1, 2; 3, 4), a a' is (5, 11; 11, 25). The 7 sits at (1, 2), above the diagonal, and
  // has to survive.
  std::vector<double> a = {1, 3, 2, 4}, c = {0, 0, 7, 0};
  auto o = capture_stdout([&] { dense::dsyrk_aat(a.data(), c.data(), 2, 2); });
  EXPECT_EQ(c, (std::vector<double>{5, 11, 7, 25}));
  if (dense::vendor_build())
    EXPECT_EQ(o.out.rfind(" Rank-k Update DSYRK LAPACK MKL #threads=", 0), 0u) << o.out;
  else
    EXPECT_EQ(o.out, "");
  // A second call adds the same product again: 5, 11 and 25 double, and the 7 still stays.
  capture_stdout([&] { dense::dsyrk_aat(a.data(), c.data(), 2, 2); });
  EXPECT_EQ(c, (std::vector<double>{10, 22, 7, 50}));
  // The loop version adds to c and skips zero multipliers (a NaN row-mate does not spread).
  Mat x = int_matrix(5, 3, 4);
  x(2, 1) = 0;
  Mat c0(5, 5, 1.0);
  Mat want = gemm_ref(1, x, op(x, 'T'), 1, c0);
  for (auto f : {dense::dsyrk_aat, dense::syrk_aat_loops}) {
    Mat cc(5, 5, 1.0);
    capture_stdout([&] { f(x.data(), cc.data(), 5, 3); });
    for (int j = 1; j <= 5; ++j)
      for (int i = 1; i <= 5; ++i) EXPECT_EQ(cc(i, j), i >= j ? want(i, j) : 1.0) << i << "," << j;
  }
}

TEST(WrapSymm, VendorOnlyTwinsStopInTheLoopBuild) {
  // c2 starts at zero, so the update leaves 5, 11 and 25 below and on the diagonal and 0 above it;
  // after a stop it is still all zero.
  std::vector<double> a = {1, 3, 2, 4}, c(4, 0.0), c2(4, 0.0);
  auto o = capture_stdout([&] { dense::dsymm_ab_mkl(a.data(), a.data(), c.data(), 2, 2); });
  auto p = capture_stdout([&] { dense::dsyrk_aat_mkl(a.data(), c2.data(), 2, 2); });
  if (dense::vendor_build()) {
    EXPECT_FALSE(o.stopped);
    EXPECT_FALSE(p.stopped);
    EXPECT_EQ(c2, (std::vector<double>{5, 11, 0, 25}));
    EXPECT_EQ(o.out.rfind(" Multiplication DSYMM LAPACK MKL #threads=", 0), 0u);
  } else {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.out, " MKL DSYMM specified but NOT linked with library; compile with _MYMKL = 1\n");
    EXPECT_TRUE(p.stopped);
    EXPECT_EQ(p.out, " MKL DSYRK specified but NOT linked with library; compile with _MYMKL = 1\n");
    EXPECT_EQ(c2, (std::vector<double>(4, 0.0)));
  }
}

TEST(WrapSymm, GemmWrapIsSilentAndExact) {
  // The NaN start values show that beta 0 overwrites c. Unlike the rank-k update, this product
  // fills both triangles.
  std::vector<double> a = {1, 3, 2, 4}, c(4, nan);
  auto o = capture_stdout([&] { dense::dgemm_wrap('N', 'T', 2, 2, 2, 1.0, a.data(), 2, a.data(), 2, 0.0, c.data(), 2); });
  EXPECT_EQ(c, (std::vector<double>{5, 11, 11, 25}));
  EXPECT_EQ(o.out, "");
}

TEST(WrapSymm, GemmLoopsMatchPlainProductForEveryTransposition) {
  const int m = 4, n = 3, k = 5;
  for (char ta : {'N', 'n', 'T', 'X'})
    for (char tb : {'N', 'T', 't', 'C'})
      for (auto [alpha, beta] : {std::pair{2.0, 3.0}, std::pair{1.0, 0.0}, std::pair{-1.0, 1.0}}) {
        // op(a) must be m x k, so a transposed a is stored as k x m; b follows the same rule with
        // k x n.
        Mat a = no_trans(ta) ? int_matrix(m, k, 1) : int_matrix(k, m, 1);
        Mat b = no_trans(tb) ? int_matrix(k, n, 2) : int_matrix(n, k, 2);
        // Leading dimensions larger than the rows, with NaN in the rows beyond.
        Mat aw(a.rows() + 2, a.cols(), nan), bw(b.rows() + 1, b.cols(), nan), cw(m + 3, n, nan);
        Mat c0 = int_matrix(m, n, 3);
        for (std::int64_t j = 1; j <= a.cols(); ++j)
          for (std::int64_t i = 1; i <= a.rows(); ++i) aw(i, j) = a(i, j);
        for (std::int64_t j = 1; j <= b.cols(); ++j)
          for (std::int64_t i = 1; i <= b.rows(); ++i) bw(i, j) = b(i, j);
        Mat want = gemm_ref(alpha, op(a, ta), op(b, tb), beta, c0);
        for (auto f : {dense::gemm_loops, dense::dgemm_wrap}) {
          // Both functions share one signature, so the pointer tells which is being run; the
          // letter 'X' is left to the loop version.
          if (f == dense::dgemm_wrap && !(ta == 'N' || ta == 'n' || ta == 'T') ) continue;  // BLAS rejects 'X'
          if (f == dense::dgemm_wrap && !(tb == 'N' || tb == 'T' || tb == 't' || tb == 'C')) continue;
          // c is rebuilt for each function because the previous call overwrote it. The rows beyond
          // m hold -99 and not NaN, since they are later compared for equality and NaN never
          // equals itself.
          for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= m + 3; ++i) cw(i, j) = i <= m ? (beta == 0 ? nan : c0(i, j)) : -99.0;
          // The leading dimensions are the padded row counts: with no transposition 4 + 2 = 6 for
          // a, 5 + 1 = 6 for b and 4 + 3 = 7 for c. Using m or k as the stride would pick up NaN.
          f(ta, tb, m, n, k, alpha, aw.data(), int(aw.rows()), bw.data(), int(bw.rows()), beta, cw.data(), m + 3);
          for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= m + 3; ++i)
              EXPECT_EQ(cw(i, j), i <= m ? want(i, j) : -99.0) << ta << tb << alpha << beta << " " << i << "," << j;
        }
      }
}

TEST(WrapSymm, GemmLoopsQuickReturnsAndZeroFactors) {
  Mat a = int_matrix(2, 2, 1), c(2, 2, nan);
  // alpha 0, beta 1: c untouched (NaN stays); alpha 0, beta 0: c cleared.
  dense::gemm_loops('N', 'N', 2, 2, 2, 0.0, a.data(), 2, a.data(), 2, 1.0, c.data(), 2);
  EXPECT_TRUE(std::isnan(c(1, 1)) && std::isnan(c(2, 2)));
  dense::gemm_loops('N', 'N', 2, 2, 2, 0.0, a.data(), 2, a.data(), 2, 0.0, c.data(), 2);
  // Clearing has to be an assignment, because scaling NaN by a zero beta would leave NaN.
  EXPECT_EQ(c.vec(), std::vector<double>(4, 0.0));
  // A column of a full of NaN meets only zero factors in column 1 of b.
  Mat x(2, 2), b(2, 2);
  x(1, 1) = 1, x(2, 1) = 2, x(1, 2) = nan, x(2, 2) = nan;
  // Column 1 of b is (3, 0), so column 1 of the result is 3 * (1, 2) = (3, 6), provided the zero
  // factor skips the NaN column. Column 2 is (1, 1) and does bring the NaN in.
  b(1, 1) = 3, b(2, 1) = 0, b(1, 2) = 1, b(2, 2) = 1;
  Mat y(2, 2, 0.0);
  dense::gemm_loops('N', 'N', 2, 2, 2, 1.0, x.data(), 2, b.data(), 2, 0.0, y.data(), 2);
  EXPECT_EQ(y(1, 1), 3.0);
  EXPECT_EQ(y(2, 1), 6.0);
  EXPECT_TRUE(std::isnan(y(1, 2)));
}

TEST(WrapSymm, SyrkLoopsLowerTriangleAndUpperStop) {
  const int n = 4, k = 3;
  for (char trans : {'N', 'T', 'x'})
    for (auto [alpha, beta] : {std::pair{1.0, 0.0}, std::pair{2.0, -1.0}, std::pair{0.0, 3.0}}) {
      Mat a = no_trans(trans) ? int_matrix(n, k, 5) : int_matrix(k, n, 5);
      Mat c0 = int_matrix(n, n, 6);
      // The second factor is the transpose of the first, which gives an n x n product for either
      // storage of a.
      Mat want = gemm_ref(alpha, op(a, trans), op(op(a, trans), 'T'), beta, c0);
      for (auto f : {dense::syrk_loops, dense::dsyrk_wrap}) {
        if (f == dense::dsyrk_wrap && trans == 'x') continue;  // BLAS rejects 'x'
        Mat c = c0;
        // With beta 0 only the lower triangle becomes NaN; the upper one keeps c0, so the check
        // below can confirm that it was left alone.
        if (beta == 0)
          for (int j = 1; j <= n; ++j)
            for (int i = j; i <= n; ++i) c(i, j) = nan;
        f('L', trans, n, k, alpha, a.data(), int(a.rows()), beta, c.data(), n);
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i) EXPECT_EQ(c(i, j), i >= j ? want(i, j) : c0(i, j)) << trans << alpha << beta;
      }
    }
  Mat a = int_matrix(2, 2, 1), c(2, 2, 0.0);
  // The lower-case letter is refused just like the capital one.
  auto o = capture_stdout([&] { dense::syrk_loops('u', 'N', 2, 2, 1.0, a.data(), 2, 0.0, c.data(), 2); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, "This routine does not support \"U\" operations.\n");
  // Restricted to the loop build, where dsyrk_wrap gives the same stop; BLAS itself accepts an
  // upper triangle.
  if (!dense::vendor_build()) {
    o = capture_stdout([&] { dense::dsyrk_wrap('U', 'N', 2, 2, 1.0, a.data(), 2, 0.0, c.data(), 2); });
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.out, "This routine does not support \"U\" operations.\n");
  }
}

TEST(WrapSymm, SymmLoopsReadOneTriangleOnBothSides) {
  const int m = 5, n = 4;
  // The mixed case of the side and triangle letters checks that either case is understood.
  for (char side : {'L', 'r'})
    for (char uplo : {'U', 'l'})
      for (auto [alpha, beta] : {std::pair{1.0, 0.0}, std::pair{2.0, 3.0}}) {
        const bool left = side == 'L';
        // The symmetric factor must fit its side of the m x n matrix b: order 5 on the left, 4 on
        // the right.
        const int order = left ? m : n;
        Sym s = symmetric(order, uplo == 'U', 7);
        Mat b = int_matrix(m, n, 8), c0 = int_matrix(m, n, 9);
        Mat want = left ? gemm_ref(alpha, s.full, b, beta, c0) : gemm_ref(alpha, b, s.full, beta, c0);
        for (auto f : {dense::symm_loops, dense::dsymm_wrap}) {
          // A fresh c for each function; with beta 0 it is all NaN, so reading it would show in
          // the result.
          Mat c = beta == 0 ? Mat(m, n, nan) : c0;
          auto o = capture_stdout([&] {
            f(side, uplo, m, n, alpha, s.stored.data(), order, b.data(), m, beta, c.data(), m);
          });
          EXPECT_EQ(c.vec(), want.vec()) << side << uplo << alpha << beta;
          EXPECT_EQ(o.out, "");
        }
      }
}

} // namespace
