// Tests of the LU solves through LA_GESV, the symmetric eigen-decomposition and the positive-definite
// repair, against hand-worked cases and plain dense references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/dense.hpp"
#include "matrices.hpp"

using namespace densetest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

namespace {

// ---- LU ----

TEST(DenseCoreLU, InverseAndSolveHandWorked) {
  // The determinant is 4*6 - 7*2 = 10, so the inverse is {{6, -7}, {-2, 4}} / 10.
  const auto a = rows({{4, 7}, {2, 6}});
  const auto want = rows({{0.6, -0.7}, {-0.2, 0.4}});
  expect_near_matrix(dense::inv_gesv_r8(a), want, 1e-15);
  expect_near_matrix(a, rows({{4, 7}, {2, 6}}), 0); // argument unchanged
  auto m = a;
  dense::inv_gesv_inplace_r8(m);
  expect_near_matrix(m, want, 1e-15);

  const std::vector<double> b{1, 1};
  // The row sums of that inverse give the solution for a right-hand side of ones: 0.6 - 0.7 = -0.1
  // and -0.2 + 0.4 = 0.2.
  expect_near_vector(dense::solve_gesv_r8(a, b), std::vector<double>{-0.1, 0.2}, 1e-15);
  std::vector<double> x(2);
  dense::solve_gesv_into_r8(a, b, x);
  expect_near_vector(x, std::vector<double>{-0.1, 0.2}, 1e-15);
  EXPECT_EQ(b, (std::vector<double>{1, 1}));

  // Single precision is the double-precision result of the widened values, narrowed.
  auto a4 = rows<float>({{0.3, 1.7, -2}, {4.1, 0.2, 1}, {1, 1, 3.3}});
  // Widening a float to double is exact, so both routines start from the same values and the
  // results can be compared without a bound after narrowing.
  rt::Matrix<double> a4d(3, 3);
  for (std::int64_t k = 0; k < 9; ++k) a4d.data()[k] = a4.data()[k];
  auto inv4 = dense::inv_gesv_r4(a4);
  auto invd = dense::inv_gesv_r8(a4d);
  for (std::int64_t k = 0; k < 9; ++k) EXPECT_EQ(inv4.data()[k], static_cast<float>(invd.data()[k]));
  dense::inv_gesv_inplace_r4(a4);
  for (std::int64_t k = 0; k < 9; ++k) EXPECT_EQ(a4.data()[k], inv4.data()[k]);
  const std::vector<float> b4{1, 1};
  expect_near_vector(dense::solve_gesv_r4(rows<float>({{4, 7}, {2, 6}}), b4), std::vector<float>{-0.1f, 0.2f}, 1e-6);
  std::vector<float> x4(2);
  dense::solve_gesv_into_r4(rows<float>({{4, 7}, {2, 6}}), b4, x4);
  expect_near_vector(x4, std::vector<float>{-0.1f, 0.2f}, 1e-6);

  // A general matrix against the identity.
  auto g = fixed_random(6, 6, 5);
  for (int i = 1; i <= 6; ++i) g(i, i) += 3;
  expect_near_matrix(matmul(g, dense::inv_gesv_r8(g)), eye(6), 1e-13);

  // Order 0 returns an empty result instead of stopping.
  EXPECT_EQ(dense::inv_gesv_r8(rt::Matrix<double>()).rows(), 0);
  EXPECT_EQ(dense::solve_gesv_r8(rt::Matrix<double>(), std::vector<double>{}).size(), 0);
}

TEST(DenseCoreLU, SingularOrMismatchedStopsWithLapackLines) {
  struct stop_case {
    const char* name;
    std::function<void()> call;
    const char* info;
  };
  // Partial pivoting takes the row (2, 4) first with multiplier 0.5, which leaves 2 - 0.5*4 = 0 as
  // the second pivot. The zero is exact, so INFO is 2 in every singular case.
  const auto sing = rows({{1, 2}, {2, 4}});
  // A positive INFO names the zero pivot, a negative one the argument at fault: -1 for a matrix
  // that is not square, -2 for a right-hand side whose length does not match.
  const std::vector<stop_case> cases = {
      {"singular inverse", [&] { dense::inv_gesv_r8(sing); }, "2"},
      {"singular in place", [&] { auto m = sing; dense::inv_gesv_inplace_r8(m); }, "2"},
      {"singular solve", [&] { dense::solve_gesv_r8(sing, std::vector<double>{1, 1}); }, "2"},
      {"singular single", [&] { dense::inv_gesv_r4(rows<float>({{1, 2}, {2, 4}})); }, "2"},
      {"short b", [&] { dense::solve_gesv_r8(rows({{4, 7}, {2, 6}}), std::vector<double>{1}); }, "-2"},
      {"not square", [&] { dense::inv_gesv_r8(rt::Matrix<double>(2, 3, 1.0)); }, "-1"},
  };
  for (const auto& c : cases) {
    auto out = capture_stdout(c.call);
    EXPECT_TRUE(out.stopped) << c.name;
    auto l = lines_of(out.out);
    // This has to be an ASSERT because the next checks index both lines.
    ASSERT_EQ(l.size(), 2u) << c.name << "\n" << out.out;
    EXPECT_EQ(token_line(l[0]), "Program terminated in LAPACK_90 subroutine LA_GESV") << c.name;
    EXPECT_EQ(token_line(l[1]), std::string("Error indicator, INFO = ") + c.info) << c.name;
  }
  // With a status argument a zero pivot is handed back.
  auto m = sing;
  rt::Matrix<double> b(2, 1, 1.0);
  int info = 0;
  // Passing the status argument changes the outcome from a stop to a return, so this call needs no
  // capture.
  dense::LA_GESV(m, b, &info);
  EXPECT_EQ(info, 2);
}

// ---- eigen-decomposition ----

TEST(DenseCoreEigen, DecompositionFromUpperTriangle) {
  auto c = fixed_random(5, 5, 9);
  auto a = matmul(c, transpose(c));
  for (int i = 1; i <= 5; ++i) a(i, i) -= 1; // indefinite
  auto skewed = a;
  // Only the copy gets a spoiled lower triangle. The results are checked against the symmetric a,
  // so they can agree only if the upper triangle alone was used.
  for (int j = 1; j <= 5; ++j)
    for (int i = j + 1; i <= 5; ++i) skewed(i, j) = 100 + i; // lower triangle is ignored
  rt::Array<double> w;
  rt::Matrix<double> v;
  dense::eigen_syev_r8(skewed, w, v);
  EXPECT_EQ(skewed(5, 1), 105.0); // argument unchanged
  ASSERT_EQ(w.size(), 5);
  // Eigenvalues come in ascending order, and column k of v belongs to w(k).
  for (int k = 2; k <= 5; ++k) EXPECT_LE(w(k - 1), w(k));
  // An eigenvector's sign is not determined, so the test checks A v = w v and the orthonormality
  // of v rather than fixed elements.
  auto av = matmul(a, v);
  for (int k = 1; k <= 5; ++k)
    for (int i = 1; i <= 5; ++i) EXPECT_NEAR(av(i, k), w(k) * v(i, k), 1e-12);
  expect_near_matrix(matmul(transpose(v), v), eye(5), 1e-13);
  // Trace is the sum of the eigenvalues.
  double s = 0;
  for (int k = 1; k <= 5; ++k) s += w(k);
  EXPECT_NEAR(s, dense::trace_r8(a), 1e-12);

  auto a2 = rows({{1, 2}, {2, 1}});
  dense::eigen_syev_r8(a2, w, v);
  expect_near_vector(w, std::vector<double>{-1, 3}, 1e-15);

  rt::Array<float> w4;
  rt::Matrix<float> v4;
  dense::eigen_syev_r4(rows<float>({{2, 1}, {1, 2}}), w4, v4);
  expect_near_vector(w4, std::vector<float>{1, 3}, 1e-6);
  // The eigenvector for 3 is (1, 1) / sqrt 2 up to its sign, hence the absolute value.
  EXPECT_NEAR(std::abs(v4(1, 2)), std::sqrt(0.5), 1e-6);

  // w still holds two values from the call before the single-precision one, so a size of 0 shows
  // that the routine resizes its outputs.
  dense::eigen_syev_r8(rt::Matrix<double>(), w, v);
  EXPECT_EQ(w.size(), 0);

  auto bad = capture_stdout([] {
    rt::Array<double> w1;
    rt::Matrix<double> v1;
    dense::eigen_syev_r8(rt::Matrix<double>(2, 3, 0.0), w1, v1);
  });
  EXPECT_TRUE(bad.stopped);
  EXPECT_EQ(token_line(bad.out), "Program terminated in LAPACK_90 subroutine LA_SYEV Error indicator, INFO = -1");
}

// ---- positive-definite repair ----

TEST(DenseCoreFixPosDef, RepairsRaiseSmallEigenvalues) {
  // Eigenvalues -1 and 3 with eigenvectors (1, -1)/sqrt 2 and (1, 1)/sqrt 2: -1 becomes 3e-8.
  auto a = rows({{1, 2}, {2, 1}});
  // The flag starts at a value that is neither 0 nor -1, so the check shows that the routine sets
  // it.
  int flag = 5;
  auto c = capture_stdout([&] { dense::fix_pos_def(a, "G  Matrix not positive definite", 1e-8, &flag); });
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(c.out, " G  Matrix not positive definite\n");
  EXPECT_EQ(flag, -1);
  // The raised eigenvalue is the threshold times the largest one, 1e-8 * 3. Rebuilding from the
  // eigenvectors puts half the sum of both eigenvalues on the diagonal and half their difference
  // off it.
  const double lo = 3e-8, hi = 3;
  expect_near_matrix(a, rows({{(lo + hi) / 2, (hi - lo) / 2}, {(hi - lo) / 2, (lo + hi) / 2}}), 1e-14);

  // The ratio test is relative: 5e-9 is below 1e-8 but 5e-9 / 1e-3 is not, so the matrix is only
  // rebuilt from its upper triangle (the lower becomes its mirror).
  const double l1 = 5e-9, l2 = 1e-3;
  // The ratio is 5e-9 / 1e-3 = 5e-6, so neither eigenvalue is raised. The extra 1e-3 in the lower
  // element makes the rebuild visible, since it must disappear.
  auto m = rows({{(l1 + l2) / 2, (l2 - l1) / 2}, {(l2 - l1) / 2 + 1e-3, (l1 + l2) / 2}});
  const double upper = m(1, 2);
  c = capture_stdout([&] { dense::fix_pos_def(m, "msg", 1e-8, &flag); });
  EXPECT_EQ(c.out, " msg\n");
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(m(2, 1), upper, 1e-15);
  EXPECT_NEAR(m(1, 2), upper, 1e-15);
  EXPECT_NEAR(m(1, 1), (l1 + l2) / 2, 1e-15);

  // All eigenvalues negative: no ratio is below the threshold, the matrix keeps its eigenvalues.
  auto neg = rows({{-2, 0.5}, {0.5, -1}});
  c = capture_stdout([&] { dense::fix_pos_def(neg, std::nullopt, 1e-8, &flag); });
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(flag, -1);
  expect_near_matrix(neg, rows({{-2, 0.5}, {0.5, -1}}), 1e-14);

  // A zero row and column stay zero; the rest is repaired as a 2 x 2 matrix.
  auto z = rows({{1, 0, 2}, {0, 0, 0}, {2, 0, 1}});
  c = capture_stdout([&] { dense::fix_pos_def(z, "Z", 1e-8, &flag); });
  EXPECT_EQ(c.out, " Z\n");
  EXPECT_EQ(flag, -1);
  expect_near_matrix(z, rows({{(lo + hi) / 2, 0, (hi - lo) / 2}, {0, 0, 0}, {(hi - lo) / 2, 0, (lo + hi) / 2}}),
                     1e-14);
}

TEST(DenseCoreFixPosDef, UnchangedWithoutRepair) {
  struct keep_case {
    const char* name;
    rt::Matrix<double> a;
  };
  // The last case has eigenvalues 1.5 and 2.5 from its upper triangle and needs no repair, so its
  // differing lower element 0.7 must survive. The all-zero matrix also counts as needing none.
  const std::vector<keep_case> cases = {
      {"positive definite", rows({{2, 0.3, 0.1}, {0.3, 1, 0.2}, {0.1, 0.2, 3}})},
      {"all zero", rt::Matrix<double>(3, 3, 0.0)},
      {"empty", rt::Matrix<double>()},
      {"lower differs from upper", rows({{2, 0.5}, {0.7, 2}})},
  };
  for (const auto& k : cases) {
    auto a = k.a;
    int flag = 7;
    auto c = capture_stdout([&] { dense::fix_pos_def(a, "msg", std::nullopt, &flag); });
    EXPECT_EQ(c.out, "") << k.name;
    EXPECT_EQ(flag, 0) << k.name;
    EXPECT_EQ(a.vec(), k.a.vec()) << k.name; // bit for bit
  }
  // A repair of a matrix with differing triangles rebuilds both from the upper one.
  auto u = rows({{1, 2}, {99, 1}});
  int flag = 0;
  capture_stdout([&] { dense::fix_pos_def(u, std::nullopt, 1e-8, &flag); });
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(u(2, 1), u(1, 2), 1e-14);
  EXPECT_NEAR(u(1, 2), 1.5 - 1.5e-8, 1e-14);
}

TEST(DenseCoreFixPosDef, DefaultThresholdIsSinglePrecisionWidened) {
  // 1e-5 in single precision is 9.99999974737875e-06: 9.999e-6 is below it, 1e-5 (double) is not.
  auto a = rows({{9.999e-6, 0}, {0, 1}});
  int flag = 0;
  capture_stdout([&] { dense::fix_pos_def(a, std::nullopt, std::nullopt, &flag); });
  EXPECT_EQ(flag, -1);
  EXPECT_NEAR(a(1, 1), static_cast<double>(1e-5f), 1e-18);
  auto b = rows({{1e-5, 0}, {0, 1}});
  capture_stdout([&] { dense::fix_pos_def(b, std::nullopt, std::nullopt, &flag); });
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(b(1, 1), 1e-5);
}

TEST(DenseCoreFixPosDef, ListingShowsEigenvaluesBeforeAndAfter) {
  auto a = rows({{1, 2}, {2, 1}});
  // The last argument turns the listing on. The message stands between the two listings, and a
  // null flag pointer is accepted.
  auto c = capture_stdout([&] { dense::fix_pos_def(a, "M", 1e-8, nullptr, true); });
  auto l = lines_of(c.out);
  ASSERT_EQ(l.size(), 5u) << c.out;
  EXPECT_EQ(l[0], "  eigenvalues");
  EXPECT_EQ(l[1], "  -1.0000       3.0000    ");
  EXPECT_EQ(l[2], " M");
  EXPECT_EQ(l[3], "  eigenvalues after");
  EXPECT_EQ(l[4], "  0.30000E-07   3.0000    ");
  // Without a repair neither the message nor the second listing appears. The values are printed in
  // ascending order, not in the order of the diagonal.
  auto p = rows({{2, 0}, {0, 1}});
  c = capture_stdout([&] { dense::fix_pos_def(p, "M", std::nullopt, nullptr, true); });
  EXPECT_EQ(c.out, "  eigenvalues\n   1.0000       2.0000    \n");
}

} // namespace
