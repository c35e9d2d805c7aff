// Eigen-decompositions and singular values through LAPACK: results checked by reconstruction, their
// lines, and the stops of the loop build.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/wrappers.hpp"
#include "runtime/rt.hpp"

using testsupport::capture_stdout;

namespace {

using Mat = rt::Matrix<double>;

// Both labels are compared as prefixes, with rfind(label, 0) == 0, because the rest of the line
// varies from run to run.
const std::string eigen_label = " Eigenvalue Decomposition DSYEV LAPACK MKL #threads=";
const std::string svd_label = "    Singular Value Decomposition DGESV LAPACK MKL #threads=";

// Fills the upper triangle and mirrors it, so the matrix is exactly symmetric and the same on each
// run. The 2.0 goes on the diagonal alone: a(1, 1) is sin(4.5) + 2, about 1.02.
Mat symmetric(int n) {
  Mat a(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) a(i, j) = a(j, i) = std::sin(0.3 + i * 1.3 + j * 2.9) + (i == j ? 2.0 : 0.0);
  return a;
}

TEST(WrapEigen, EigenDsyevOfADiagonalMatrix) {
  std::vector<double> a = {3, 0, 0, 1}, w(2, 0.0);
  auto o = capture_stdout([&] { dense::eigen_dsyev(a.data(), w.data(), 2); });
  // Without the vendor library the wrapper prints one line and stops, leaving the matrix as it was
  // passed.
  if (!dense::vendor_build()) {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.out, " MKL Eigenvalue specified but NOT linked with library; compile with _MYMKL = 1\n");
    EXPECT_EQ(a, (std::vector<double>{3, 0, 0, 1}));
    return;
  }
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(o.out.rfind(eigen_label, 0), 0u) << o.out;
  // The text after the label is checked by length, 44 characters with the line end, not by
  // content.
  EXPECT_EQ(o.out.size(), eigen_label.size() + 43 + 1);
  // DSYEV returns eigenvalues in ascending order, so the 1 from the second diagonal element comes
  // first and its vector, e2, fills a[0] and a[1].
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  EXPECT_NEAR(w[1], 3.0, 1e-15);
  // Columns: e2 and e1 up to sign.
  EXPECT_NEAR(std::abs(a[1]), 1.0, 1e-15);
  EXPECT_NEAR(a[0], 0.0, 1e-15);
  EXPECT_NEAR(std::abs(a[2]), 1.0, 1e-15);
  EXPECT_NEAR(a[3], 0.0, 1e-15);
}

TEST(WrapEigen, EigenDsyevReconstructsTheMatrix) {
  if (!dense::vendor_build()) GTEST_SKIP() << "needs the vendor build";
  const int n = 6;
  // The decomposition overwrites v with the eigenvectors; a stays intact for the products below.
  Mat a = symmetric(n), v = a;
  // A NaN that was read would spread into the results, and EXPECT_NEAR fails on NaN.
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) v(i, j) = std::nan("");  // lower triangle is not read
  std::vector<double> w(n);
  capture_stdout([&] { dense::eigen_dsyev(v.data(), w.data(), n); });
  for (int i = 1; i < n; ++i) EXPECT_LE(w[i - 1], w[i]);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      // avij is element (i, j) of A V, which must equal column j of V scaled by its eigenvalue;
      // vtv is element (i, j) of V'V, which must be the identity. The matrices count from 1 and w
      // from 0, hence w[j - 1].
      double avij = 0, vtv = 0;
      for (int l = 1; l <= n; ++l) {
        avij += a(i, l) * v(l, j);
        vtv += v(l, i) * v(l, j);
      }
      EXPECT_NEAR(avij, w[j - 1] * v(i, j), 1e-12) << i << "," << j;
      EXPECT_NEAR(vtv, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
}

TEST(WrapEigen, EigenvaluesDsyevPassesJobAndTriangleThrough) {
  const int n = 5;
  Mat a = symmetric(n);
  // Reference eigenvalues from the other wrapper. They stay zero without the vendor build, where
  // the loop below continues before comparing them.
  std::vector<double> full(n);
  if (dense::vendor_build()) {
    Mat v = a;
    capture_stdout([&] { dense::eigen_dsyev(v.data(), full.data(), n); });
  }
  for (char uplo : {'U', 'L'}) {
    // The spare row makes the leading dimension matter: column 2 starts at offset 6, not 5, so
    // passing n in its place would shift the columns.
    Mat b(n + 1, n, 0.0);  // leading dimension n + 1
    // The triangle not named by uplo holds NaN: b(2, 1) for 'U', b(1, 2) for 'L'. A wrapper that
    // ignored uplo would fail for one of the two.
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) b(i, j) = (uplo == 'U' ? i <= j : i >= j) ? a(i, j) : std::nan("");
    std::vector<double> w(n);
    // A start value that success would replace with 0; finding -7 after a stop shows that info was
    // not written.
    int info = -7;
    auto o = capture_stdout([&] { dense::eigenvalues_dsyev('N', uplo, n, b.data(), n + 1, w.data(), info); });
    if (!dense::vendor_build()) {
      EXPECT_TRUE(o.stopped);
      EXPECT_EQ(o.out, " MKL Eigenvalue specified but NOT linked with library; compile with _MYMKL = 1\n");
      EXPECT_EQ(info, -7);
      continue;
    }
    EXPECT_EQ(info, 0);
    EXPECT_EQ(o.out.rfind(eigen_label, 0), 0u) << o.out;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], full[i], 1e-12) << uplo << i;
  }
}

TEST(WrapEigen, SvdReconstructsTheMatrix) {
  const int m = 4, n = 3;
  Mat a(m, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) a(i, j) = std::cos(0.7 + i * 2.1 + j * 1.1);
  // DGESVD destroys its input, so it works on a copy. Job 'A' asks for all of U and V', hence the
  // square m x m and n x n results.
  Mat work = a, u(m, m), vt(n, n);
  std::vector<double> s(n);
  int info = -7;
  auto o = capture_stdout([&] {
    dense::svd_dgesvd('A', 'A', m, n, work.data(), m, s.data(), u.data(), m, vt.data(), n, info);
  });
  if (!dense::vendor_build()) {
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.out, " MKL SVD specified but NOT linked with library; compile with _MYMKL = 1\n");
    EXPECT_EQ(info, -7);
    return;
  }
  EXPECT_EQ(info, 0);
  // The workspace line comes first, then the timing line.
  const std::string head = "    DGESVD: memory needed=";
  // An assertion, since the parsing below relies on this prefix being there.
  ASSERT_EQ(o.out.rfind(head, 0), 0u) << o.out;
  const auto nl = o.out.find('\n');
  EXPECT_GT(std::stoi(o.out.substr(head.size(), nl - head.size())), 0);
  EXPECT_EQ(o.out.substr(nl + 1).rfind(svd_label, 0), 0u) << o.out;
  for (int i = 1; i < n; ++i) EXPECT_GE(s[i - 1], s[i]);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) {
      double r = 0;
      // The sum ends at n = 3: the fourth column of U has no singular value and adds nothing to A.
      for (int l = 1; l <= n; ++l) r += u(i, l) * s[l - 1] * vt(l, j);
      EXPECT_NEAR(r, a(i, j), 1e-12) << i << "," << j;
    }
  // Singular values of a hand-worked case: diag(4, 3) under a zero row.
  std::vector<double> d = {0, 3, 0, 4, 0, 0}, ds(2);
  double none = 0;
  // Job 'N' leaves U and V' unreferenced, so one dummy double with leading dimension 1 serves for
  // both.
  capture_stdout([&] { dense::svd_dgesvd('N', 'N', 3, 2, d.data(), 3, ds.data(), &none, 1, &none, 1, info); });
  EXPECT_EQ(info, 0);
  EXPECT_NEAR(ds[0], 4.0, 1e-14);
  EXPECT_NEAR(ds[1], 3.0, 1e-14);
}

TEST(WrapEigen, FailedSvdReportsAndStops) {
  if (!dense::vendor_build()) GTEST_SKIP() << "needs the vendor build";
  // DGESVD would spin forever on this matrix; the wrapper refuses it as a failed decomposition.
  std::vector<double> a = {1, std::numeric_limits<double>::infinity(), 0, 1}, s(2), u(4), vt(4);
  int info = 0;
  auto o = capture_stdout([&] { dense::svd_dgesvd('A', 'A', 2, 2, a.data(), 2, s.data(), u.data(), 2, vt.data(), 2, info); });
  EXPECT_TRUE(o.stopped);
  // By the LAPACK convention -i marks argument i as invalid; the fifth argument of DGESVD is the
  // matrix.
  EXPECT_EQ(info, -5);
  std::istringstream in(o.out);
  std::string l1, l2, l3, rest;
  // The order matters: workspace, error, then timing, so the stop comes after the timing line has
  // been written.
  std::getline(in, l1), std::getline(in, l2), std::getline(in, l3);
  EXPECT_EQ(l1.rfind("    DGESVD: memory needed=", 0), 0u) << o.out;
  EXPECT_EQ(l2.rfind("    Singular values were not calculated; DGESV finished with an error=", 0), 0u) << o.out;
  EXPECT_EQ(std::stoi(l2.substr(l2.find('=') + 1)), -5) << l2;
  EXPECT_EQ(l3.rfind(svd_label, 0), 0u) << o.out;
  // A fourth line would mean that output went on after the timing line.
  EXPECT_FALSE(std::getline(in, rest));
}

} // namespace
