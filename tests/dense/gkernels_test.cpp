// Kernels of the genomic relationship matrix: scaling, the weighted cross-product, the UAR diagonal and
// the distance kernels, checked against hand-worked cases and plain references written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/gkernels.hpp"
#include "dense/wrappers.hpp"
#include "matrices.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"

using densetest::expect_near_matrix;
using densetest::fixed_random;
using densetest::rows;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

namespace {

using Mat = rt::Matrix<double>;
const double nan = std::numeric_limits<double>::quiet_NaN();

class GKernels : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
};

// Reference: sum over l of w(l) z(i,l) z(j,l).
Mat zdz_reference(const Mat& z, const std::vector<double>& w) {
  Mat g(z.rows(), z.rows(), 0.0);
  for (std::int64_t i = 1; i <= z.rows(); ++i)
    for (std::int64_t j = 1; j <= z.rows(); ++j)
      for (std::int64_t l = 1; l <= z.cols(); ++l) g(i, j) += w[l - 1] * z(i, l) * z(j, l);
  return g;
}

// Reference: squared Euclidean distances between the rows of z.
Mat squared_distances(const Mat& z) {
  Mat d(z.rows(), z.rows(), 0.0);
  for (std::int64_t i = 1; i <= z.rows(); ++i)
    for (std::int64_t j = 1; j <= z.rows(); ++j)
      for (std::int64_t l = 1; l <= z.cols(); ++l) d(i, j) += (z(i, l) - z(j, l)) * (z(i, l) - z(j, l));
  return d;
}

// Genotype-like integers -1, 0, 1 (centred codes of p = 0.5), so that loop sums are exact.
Mat codes(int n, int m, unsigned seed) {
  Mat z(n, m);
  std::uint64_t s = seed;
  for (auto& v : z) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<double>((s >> 33) % 3) - 1.0;
  }
  return z;
}

TEST_F(GKernels, ScaleByDiagDividesByRootOfProduct) {
  Mat g = rows({{4, 2}, {2, 9}});
  const std::vector<double> d = {4, 9};
  dense::scale_by_diag(g.data(), 2, d.data());
  expect_near_matrix(g, rows({{1, 1.0 / 3}, {1.0 / 3, 1}}), 1e-15);
}

// The element passes share out their columns on a team: every element as one thread computes it.
TEST_F(GKernels, MirrorAndScaleOnATeam) {
  const int n = 203;  // tiles of 64 with a short last one
  Mat g(n, n), d(n, 1);
  for (std::int64_t j = 1; j <= n; ++j) {
    d(j, 1) = 1.0 + 0.01 * static_cast<double>(j);
    for (std::int64_t i = 1; i <= n; ++i) g(i, j) = i >= j ? static_cast<double>(i * 1000 + j) : -1.0;
  }
  rt::threads().threads = 3;
  rt::threads().work_per_thread = 0;
  Mat m = g;
  dense::mirror_lower(m.data(), n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) ASSERT_EQ(m(i, j), g(std::max(i, j), std::min(i, j))) << i << "," << j;
  Mat s = m;
  dense::scale_by_diag(s.data(), n, d.data());
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) ASSERT_EQ(s(i, j), m(i, j) / std::sqrt(d(i, 1) * d(j, 1))) << i << "," << j;
}

TEST_F(GKernels, ZdzHandWorkedCase) {
  // Rows are animals: z(1,:) = (1, 2), z(2,:) = (3, 4).
  Mat z = rows({{1, 2}, {3, 4}});
  const std::vector<double> w = {1, 0.5};
  Mat g(2, 2, nan);
  dense::zdz_blocked(g.data(), z.data(), w.data(), 2, 2);
  expect_near_matrix(g, rows({{3, 7}, {7, 17}}), 1e-13);
}

TEST_F(GKernels, ZdzMatchesReferenceAcrossBlockEdges) {
  // Mixed-sign weights take the tiled loops in both builds; with integer codes and dyadic weights every
  // sum is exact, so the result must equal the reference to the bit. Non-negative weights may go
  // through DSYRK on z diag(sqrt(w)) and agree to rounding.
  struct Case {
    int n, m;
    bool mixed;
  } cases[] = {{130, 7, true}, {257, 253, true}, {3, 2, true}, {130, 7, false}, {257, 1030, false}, {5, 0, false}};
  for (auto c : cases) {
    Mat z = codes(c.n, c.m, static_cast<unsigned>(c.n * 31 + c.m));
    std::vector<double> w(static_cast<std::size_t>(c.m));
    for (int l = 0; l < c.m; ++l) w[l] = (l % 4 == 1 && c.mixed) ? -0.5 : 0.25 * (l % 5);
    Mat g(c.n, c.n, nan);
    dense::zdz_blocked(g.data(), z.data(), w.data(), c.n, c.m);
    const Mat want = zdz_reference(z, w);
    const std::string what = std::to_string(c.n) + "x" + std::to_string(c.m) + (c.mixed ? " mixed" : " non-negative");
    if (c.mixed)
      EXPECT_EQ(g.vec(), want.vec()) << what;
    else
      expect_near_matrix(g, want, 1e-12 * (c.m + 1), what);
  }
}

// G's product by tiles: with integer codes every sum is exact, so the lower triangle equals the
// plain product to the bit across tile edges; the strict upper triangle is untouched. On real
// values the bits do not depend on the thread count (every step on every thread here).
TEST_F(GKernels, ZztLowerByTilesEqualsThePlainProduct) {
  struct Case { int n, m, tile; } cases[] = {{130, 40, 64}, {64, 9, 64}, {7, 30, 512}, {129, 1, 16}, {5, 0, 2}};
  for (const auto c : cases) {
    const Mat z = codes(c.n, c.m, static_cast<unsigned>(c.n + 7 * c.m));
    Mat g(c.n, c.n, nan);
    dense::zzt_lower(g.data(), z.data(), c.n, c.m, c.tile);
    const Mat want = zdz_reference(z, std::vector<double>(static_cast<std::size_t>(c.m), 1.0));
    const std::string what = std::to_string(c.n) + "x" + std::to_string(c.m) + " tile " + std::to_string(c.tile);
    for (std::int64_t j = 1; j <= c.n; ++j)
      for (std::int64_t i = 1; i <= c.n; ++i) {
        if (i >= j) ASSERT_EQ(g(i, j), want(i, j)) << what << " (" << i << "," << j << ")";
        else ASSERT_TRUE(std::isnan(g(i, j))) << what << " (" << i << "," << j << ")";
      }
  }
  const Mat z = fixed_random(300, 200, 5);
  Mat one(300, 300, 0.0), four(300, 300, 0.0);
  rt::threads().threads = 1;
  dense::zzt_lower(one.data(), z.data(), 300, 200, 64);
  rt::threads().threads = 4;
  rt::threads().work_per_thread = 0;
  dense::zzt_lower(four.data(), z.data(), 300, 200, 64);
  rt::threads().reset();
  EXPECT_EQ(one.vec(), four.vec());
  const Mat want = zdz_reference(z, std::vector<double>(200, 1.0));
  for (std::int64_t j = 1; j <= 300; ++j)
    for (std::int64_t i = j; i <= 300; ++i) ASSERT_NEAR(one(i, j), want(i, j), 1e-12) << i << "," << j;
}

TEST_F(GKernels, UarDiagonalReplacesOnlyTheDiagonal) {
  // Animal 1 is the hand-worked case: p = q = 0.5, z = (-1, 0, 1) (raw 0, skipped, 2), c = 2:
  // terms 1 and 1, g(1,1) = 2/2 + 1 = 2. Animal 2 is checked against the raw-genotype formula.
  Mat z = rows({{-1, 0, 1}, {0.6, -0.4, 0}});
  const std::vector<double> p = {0.5, 0.2, 0.5}, q = {0.5, 0.8, 0.5}, c = {2, 3};
  Mat g = rows({{9, 8}, {7, 6}});
  auto o = capture_stdout([&] { dense::g_uar_diag(g.data(), z.data(), 2, 3, q.data(), p.data(), c.data()); });
  EXPECT_EQ(o.out, " UAR\n");
  EXPECT_DOUBLE_EQ(g(1, 1), 2.0);
  double s = 0;
  for (int l = 0; l < 2; ++l) {  // the third genotype of animal 2 is 0: no term
    const double x = z(2, l + 1) + 2 * p[l];
    s += (x * x - (1 + 2 * p[l]) * x + 2 * p[l] * p[l]) / q[l];
  }
  EXPECT_NEAR(g(2, 2), s / 3 + 1, 1e-15);
  EXPECT_EQ(g(1, 2), 8);
  EXPECT_EQ(g(2, 1), 7);
}

TEST_F(GKernels, EdmKernelByWhichEdm) {
  const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
  struct Case {
    int which;
    Mat want;
    const char* line;  // the kernel's own line after the product's lines, if any
  } cases[] = {{1, rows({{1, e1}, {e1, 1}}), nullptr},
               {2, rows({{1, e2}, {e2, 1}}), nullptr},
               {3, rows({{0, 4}, {4, 0}}), "Error. EDM which not valid 3"}};
  for (auto& c : cases) {
    Mat z = rows({{0}, {2}});
    Mat g(2, 2, 0.0);
    auto o = capture_stdout([&] { dense::edm_kernel(g.data(), z.data(), 2, 1, 1.0, c.which); });
    EXPECT_FALSE(o.stopped);
    expect_near_matrix(g, c.want, 1e-15, "whichEDM " + std::to_string(c.which));
    auto lines = lines_of(o.out);
    // The product's lines: the timing line in the vendor build, "MMP - OPTML" and the time otherwise.
    const std::size_t product_lines = dense::vendor_build() ? 1 : 2;
    ASSERT_EQ(lines.size(), product_lines + (c.line ? 1 : 0)) << o.out;
    if (dense::vendor_build()) {
      EXPECT_EQ(lines[0].rfind("    Dgemm MKL #threads= ", 0), 0u) << lines[0];
    } else {
      EXPECT_EQ(lines[0], " MMP - OPTML");
    }
    if (c.line) {
      EXPECT_EQ(token_line(lines.back()), c.line);
    }
  }
}

TEST_F(GKernels, EdmMatchesDirectDistancesOnRealGenotypes) {
  // Centred genotypes are not integers: the distances carry rounding, and a zero distance can come
  // out just below zero. The Gaussian kernel must still give exactly 1 on the diagonal, not NaN.
  // (m is a square, so that its single-precision root is exact.)
  const int n = 40, m = 25;
  Mat z = fixed_random(n, m, 5);
  const Mat want = squared_distances(z);
  Mat d(n, n, 0.0);
  capture_stdout([&] { dense::edm_distances(d.data(), z.data(), n, m); });
  expect_near_matrix(d, want, 1e-12, "distances");

  const double theta = 1.333;
  Mat k1(n, n, 0.0), k2(n, n, 0.0);
  capture_stdout([&] {
    dense::edm_kernel(k1.data(), z.data(), n, m, theta, 1);
    dense::edm_kernel(k2.data(), z.data(), n, m, theta, 2);
  });
  double mean = 0;
  for (double v : want) mean += v;
  mean /= double(n) * n;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      EXPECT_NEAR(k1(i, j), std::exp(-want(i, j) / (4.0 * m * theta * theta)), 1e-12) << i << "," << j;
      EXPECT_NEAR(k2(i, j), std::exp(-(want(i, j) / mean) / theta), 1e-12) << i << "," << j;
    }
  for (int i = 1; i <= n; ++i) EXPECT_EQ(k1(i, i), 1.0) << i;
}

TEST_F(GKernels, DirectDistances) {
  Mat z = rows({{0}, {2}});
  Mat g(2, 2, nan);
  dense::distance_matrix_loops(g.data(), z.data(), 2, 1);
  expect_near_matrix(g, rows({{0, 2}, {2, 0}}), 0);
  EXPECT_EQ(dense::row_distance(z.data(), 2, 1, 1, 2), 2.0);
  EXPECT_EQ(dense::row_distance(z.data(), 2, 0, 1, 2), 0.0);

  Mat r = fixed_random(6, 5, 9);
  const Mat want = squared_distances(r);
  Mat d(6, 6, nan);
  dense::distance_matrix_loops(d.data(), r.data(), 6, 5);
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) {
      EXPECT_NEAR(d(i, j), std::sqrt(want(i, j)), 1e-14);
      EXPECT_EQ(d(i, j), d(j, i));
      // Only the first k columns count; rows far apart in memory (leading dimension 6).
      EXPECT_NEAR(dense::row_distance(r.data(), 6, 5, i, j), std::sqrt(want(i, j)), 1e-14);
    }
  EXPECT_NEAR(dense::row_distance(r.data(), 6, 1, 2, 5), std::fabs(r(2, 1) - r(5, 1)), 1e-15);
}

} // namespace
