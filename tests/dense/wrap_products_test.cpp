// Dense products: c + a a', a b and the matrix-vector wrappers in both builds, checked against plain
// products written here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "dense/wrappers.hpp"
#include "runtime/rt.hpp"
#include "matrices.hpp"

using densetest::matmul;
using densetest::transpose;
using testsupport::capture_stdout;

namespace {

using Mat = rt::Matrix<double>;

// Small integers, so that every product is exact whatever the order of summation.
Mat int_matrix(int rows, int cols, int seed) {
  Mat m(rows, cols);
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) m(i, j) = ((i * 7 + j * 13 + seed * 5) % 11) - 5;
  return m;
}

class WrapProducts : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
};

TEST_F(WrapProducts, AatAddsInVendorBuildAndClearsInLoopBuild) {
  std::vector<double> c(4, 1.0), a = {1, 2};
  auto o = capture_stdout([&] { dense::dgemm_aat(c.data(), a.data(), 2, 1); });
  if (dense::vendor_build()) {
    EXPECT_EQ(c, (std::vector<double>{2, 3, 3, 5}));
    EXPECT_EQ(o.out.rfind("    Dgemm MKL #threads= ", 0), 0u) << o.out;
    EXPECT_EQ(o.out.size(), 67u + 1u);
  } else {
    EXPECT_EQ(c, (std::vector<double>{1, 2, 2, 4}));
    EXPECT_EQ(o.out.rfind(" MMP - OPTML\n Elapsed time", 0), 0u) << o.out;
  }
}

TEST_F(WrapProducts, AatEqualsPlainProductAcrossBlockEdges) {
  // 130 x 7: row blocks 128 + 2, column blocks 125 + 5, one group of 4 inner columns and 3 single ones.
  // 257 x 253: several inner blocks with a partial last one.
  for (auto [n, k] : {std::pair{130, 7}, std::pair{257, 253}, std::pair{3, 2}}) {
    Mat a = int_matrix(n, k, n);
    Mat want = matmul(a, transpose(a));
    Mat c(n, n, 0.0);
    capture_stdout([&] { dense::dgemm_aat(c.data(), a.data(), n, k); });
    EXPECT_EQ(c.vec(), want.vec()) << n << "x" << k;
    Mat d(n, n, std::numeric_limits<double>::quiet_NaN());
    auto o = capture_stdout([&] { dense::aat_loops(d.data(), a.data(), n, k); });
    EXPECT_EQ(d.vec(), want.vec()) << n << "x" << k;
    EXPECT_EQ(o.out, " MMP - OPTML\n");
    d.fill(7.0);
    o = capture_stdout([&] { dense::aat_loops_p(d.data(), a.data(), n, k); });
    EXPECT_EQ(d.vec(), want.vec()) << n << "x" << k;
    EXPECT_EQ(o.out, " MMP - OPTMLP\n");
  }
}

TEST_F(WrapProducts, AbOverwritesAndMatchesPlainProduct) {
  std::vector<double> a = {1, 3, 2, 4}, b = {5, 6}, c = {std::nan(""), 1e300};
  auto o = capture_stdout([&] { dense::dgemm_ab(2, 1, 2, a.data(), b.data(), c.data()); });
  EXPECT_EQ(c, (std::vector<double>{17, 39}));
  EXPECT_EQ(o.out, "");
  for (auto [m, n, k] : {std::tuple{130, 131, 133}, std::tuple{5, 3, 9}, std::tuple{129, 126, 4}}) {
    Mat x = int_matrix(m, k, 1), y = int_matrix(k, n, 2);
    Mat z(m, n, std::nan(""));
    dense::dgemm_ab(m, n, k, x.data(), y.data(), z.data());
    EXPECT_EQ(z.vec(), matmul(x, y).vec()) << m << " " << n << " " << k;
  }
}

TEST_F(WrapProducts, SymvReadsUpperTriangleOnlyInVendorBuild) {
  std::vector<double> a = {2, 7, 1, 3}, x = {1, 1}, y(2, -1.0);
  capture_stdout([&] { dense::dsymv_ax(a.data(), x.data(), 2, y.data(), true); });
  if (dense::vendor_build())
    EXPECT_EQ(y, (std::vector<double>{3, 4}));
  else
    EXPECT_EQ(y, (std::vector<double>{3, 10}));
}

TEST_F(WrapProducts, MatrixVectorProductsOfASymmetricMatrix) {
  // Odd order, so that the loop build's column pairs leave one column over.
  const int n = 5;
  Mat g = int_matrix(n, n, 3);
  Mat s = matmul(g, transpose(g));  // symmetric, both triangles filled
  Mat x = int_matrix(n, 1, 4);
  const std::vector<double> want = matmul(s, x).vec();
  using matvec = void (*)(const double*, const double*, int, double*, bool);
  const std::pair<const char*, matvec> cases[] = {
      {"dgemv_ax", dense::dgemv_ax}, {"dsymv_ax", dense::dsymv_ax},
      {"dgemm_ax", dense::dgemm_ax}, {"dsymm_ax", dense::dsymm_ax}};
  for (auto [name, f] : cases) {
    std::vector<double> y(n, std::nan(""));
    capture_stdout([&] { f(s.data(), x.data(), n, y.data(), false); });
    EXPECT_EQ(y, want) << name;
  }
  // dgemm_ax and dsymm_ax copy x first, so the result may overwrite it.
  for (auto [name, f] : {cases[2], cases[3]}) {
    std::vector<double> xy = x.vec();
    capture_stdout([&] { f(s.data(), xy.data(), n, xy.data(), false); });
    EXPECT_EQ(xy, want) << name;
  }
  // A general (non-symmetric) matrix through the two general wrappers.
  const std::vector<double> gwant = matmul(g, x).vec();
  for (auto [name, f] : {cases[0], cases[2]}) {
    std::vector<double> y(n);
    capture_stdout([&] { f(g.data(), x.data(), n, y.data(), false); });
    EXPECT_EQ(y, gwant) << name;
  }
}

// An empty size gives a leading dimension of 0, which BLAS reports as an illegal argument before
// the run ends (OpenBLAS's DGEMM alone would return quietly): no timing line is written.
TEST_F(WrapProducts, VendorBuildReportsEmptySizesAsBlasDoes) {
  if (!dense::vendor_build()) GTEST_SKIP() << "the loop build does nothing on empty sizes";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  double c[4] = {0, 0, 0, 0}, a[4] = {1, 2, 3, 4}, b[4] = {1, 1, 1, 1};
  struct Case { const char* what; std::function<void()> call; const char* routine; int arg; };
  const Case cases[] = {
      {"dgemm_aat n = 0", [&] { dense::dgemm_aat(c, a, 0, 2); }, "DGEMM", 8},
      {"dgemm_aat k < 0", [&] { dense::dgemm_aat(c, a, 2, -1); }, "DGEMM", 5},
      {"dgemm_ab m = 0", [&] { dense::dgemm_ab(0, 1, 2, a, b, c); }, "DGEMM", 8},
      {"dgemm_ab k = 0", [&] { dense::dgemm_ab(2, 1, 0, a, b, c); }, "DGEMM", 10},
      {"dgemm_ab n < 0", [&] { dense::dgemm_ab(2, -1, 2, a, b, c); }, "DGEMM", 4},
      {"dgemm_ax n = 0", [&] { dense::dgemm_ax(a, b, 0, c, true); }, "DGEMM", 8},
      {"dsymm_ax n = 0", [&] { dense::dsymm_ax(a, b, 0, c, true); }, "DSYMM", 7},
      {"dgemv_ax n = 0", [&] { dense::dgemv_ax(a, b, 0, c, true); }, "DGEMV", 6},
  };
  for (const auto& t : cases) {
    const std::string want = std::string(" \\*\\* On entry to ") + t.routine + " +parameter number +" +
                             std::to_string(t.arg) + " had an illegal value";
    EXPECT_EXIT(
        {
          ::dup2(2, 1); // the handler reports on standard output; the death test matches standard error
          t.call();
        },
        testing::ExitedWithCode(1), want)
        << t.what;
  }
  // Sizes that leave the leading dimensions legal are no error: n = 0 in dgemm_ab writes nothing.
  auto o = capture_stdout([&] { dense::dgemm_ab(2, 0, 2, a, b, c); });
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(o.stopped);
}

TEST_F(WrapProducts, LoopBuildWithEmptySizesStillWritesItsLines) {
  if (dense::vendor_build()) GTEST_SKIP() << "BLAS checks the sizes in the vendor build";
  double c = 5.0, a = 1.0;
  auto o = capture_stdout([&] { dense::dgemm_aat(&c, &a, 0, 3); });
  EXPECT_EQ(o.out.rfind(" MMP - OPTML\n Elapsed time", 0), 0u) << o.out;
  EXPECT_EQ(c, 5.0);
}

} // namespace
