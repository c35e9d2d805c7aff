// Tests of the matrix print and the small matrix utilities of the dense core. Expected print lines
// were produced with the same formats by a small Fortran program.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/dense.hpp"
#include "matrices.hpp"
#include "runtime/units.hpp"

using namespace densetest;
using testsupport::capture_stdout;
using testsupport::lines_of;

namespace {

TEST(DenseCorePrint, DefaultFormatRowsTitlesAndUnits) {
  // 3 x 3: three lines, no empty line.
  auto c = capture_stdout([] { dense::print_mat(rows({{1, -2.5, 1234.5678}, {0, 0, 0}, {1, 1, 1}})); });
  EXPECT_EQ(lines_of(c.out).size(), 3u);
  EXPECT_EQ(lines_of(c.out)[0], "   1.000      -2.500       1235.    ");

  // A row of 10 values is one line and an empty line; a row of 25 breaks after 10 and 20.
  rt::Matrix<double> ten(10, 10, 0.0);
  for (int j = 1; j <= 10; ++j) ten(1, j) = j * 0.1;
  c = capture_stdout([&] { dense::print_mat(ten); });
  auto l = lines_of(c.out);
  ASSERT_EQ(l.size(), 20u);
  EXPECT_EQ(l[0], "  0.1000      0.2000      0.3000      0.4000      0.5000      0.6000      0.7000      0.8000      "
                  "0.9000       1.000    ");
  EXPECT_EQ(l[1], "");
  rt::Matrix<double> big(25, 25, 0.0);
  for (int j = 1; j <= 25; ++j) big(1, j) = j;
  c = capture_stdout([&] { dense::print_mat(big); });
  l = lines_of(c.out);
  EXPECT_EQ(l[0], "   1.000       2.000       3.000       4.000       5.000       6.000       7.000       8.000       "
                  "9.000       10.00    ");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "   21.00       22.00       23.00       24.00       25.00    ");
  EXPECT_EQ(l[5].substr(0, 12), "   0.000    "); // row 2 starts right after, no empty line

  // Title without a unit: list-directed (one blank); with a unit: as given, on that unit.
  c = capture_stdout([] { dense::print_mat(rows({{1}}), "R matrix", "(f5.1)"); });
  EXPECT_EQ(c.out, " R matrix\n  1.0\n");
  testsupport::TempDir dir;
  auto path = (dir / "m.txt").string();
  rt::open(77, path, {rt::Status::replace});
  c = capture_stdout([] { dense::print_mat(rows({{1, 2}, {2, 3}}), "R matrix", "(2f5.1)", 77); });
  rt::close(77);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(testsupport::read_file(path), "R matrix\n  1.0  2.0\n  2.0  3.0\n");

  // No rows: at most the title.
  c = capture_stdout([] { dense::print_mat(rt::Matrix<double>(), "empty"); });
  EXPECT_EQ(c.out, " empty\n");
}

TEST(DenseCorePrint, HalfStoredSinglePrecisionAndFormatCut) {
  auto c = capture_stdout([] { dense::print_mat(std::vector<double>{1, 2, 3}, std::nullopt, "(2f5.1)"); });
  EXPECT_EQ(c.out, "  1.0  2.0\n  2.0  3.0\n");
  // Single-precision elements are written as such (fewer digits under G0).
  c = capture_stdout([] { dense::print_mat(rows<float>({{0.1}}), std::nullopt, "(g0)"); });
  EXPECT_EQ(c.out, "0.100000001\n");
  c = capture_stdout([] { dense::print_mat(rows({{0.1}}), std::nullopt, "(g0)"); });
  EXPECT_EQ(c.out, "0.10000000000000001\n");
  c = capture_stdout([] { dense::print_mat(std::vector<float>{0.1f}, std::nullopt, "(g0)"); });
  EXPECT_EQ(c.out, "0.100000001\n");

  // Only 40 characters of a format are used: a valid format whose closing parenthesis stands at
  // position 41 no longer parses, while the same format in 40 characters works.
  const std::string fits = "(f5.1," + std::string(33, ' ') + ")";
  ASSERT_EQ(fits.size(), 40u);
  c = capture_stdout([&] { dense::print_mat(rows({{1}}), std::nullopt, fits); });
  EXPECT_EQ(c.out, "  1.0\n");
  testing::internal::CaptureStderr();
  c = capture_stdout([&] { dense::print_mat(rows({{1}}), std::nullopt, "(f5.1," + std::string(34, ' ') + ")"); });
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(c.stopped);
}

TEST(DenseCoreUtils, DiagonalsKroneckerTrace) {
  auto d = dense::get_diag(rows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(d.vec(), (std::vector<double>{1, 5, 9}));
  EXPECT_EQ(dense::get_diag(rows<float>({{2, 0}, {0, 3}})).vec(), (std::vector<float>{2, 3}));
  expect_near_matrix(dense::diag_matrix_r8(std::vector<double>{1, 2}), rows({{1, 0}, {0, 2}}), 0);
  EXPECT_EQ(dense::diag_matrix_r8(std::vector<double>{}).rows(), 0);
  EXPECT_EQ(dense::diag_matrix_r4(std::vector<float>{}).cols(), 0);

  // b = (2, 5): the first three columns are 2a, the last three 5a.
  auto a = rows({{1, 2, 3}, {4, 5, 6}});
  expect_near_matrix(dense::kron_r8(a, rows({{2, 5}})),
                     rows({{2, 4, 6, 5, 10, 15}, {8, 10, 12, 20, 25, 30}}), 0);
  // Block rows come from b's rows: block (i, j) = b(i, j) a.
  expect_near_matrix(dense::kron_r8(rows({{1}, {10}}), rows({{1, 2}, {3, 4}})),
                     rows({{1, 2}, {10, 20}, {3, 4}, {30, 40}}), 0);
  expect_near_matrix(dense::kron_r4(rows<float>({{1}, {10}}), rows<float>({{1, 2}, {3, 4}})),
                     rows({{1, 2}, {10, 20}, {3, 4}, {30, 40}}), 0);

  EXPECT_EQ(dense::trace_r8(rows({{1, 0, 0, 7, 7}, {0, 2, 0, 7, 7}, {0, 0, 3, 7, 7}})), 6.0);
  EXPECT_EQ(dense::trace_r8(rt::Matrix<double>()), 0.0);
  EXPECT_EQ(dense::trace_r4(rows<float>({{1.5, 9}, {9, 2}})), 3.5f);
}

TEST(DenseCoreUtils, HalfTimesVectorMatchesDenseProduct) {
  // Symmetric 4 x 4 written out by hand, and its half-stored rows.
  auto full = rows({{4, 1, -2, 0.5}, {1, 3, 0, 2}, {-2, 0, 5, 1}, {0.5, 2, 1, 6}});
  const std::vector<double> half{4, 1, -2, 0.5, 3, 0, 2, 5, 1, 6};
  const std::vector<double> x{1, -1, 2, 0.5};
  std::vector<double> want(4, 0.0);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) want[i - 1] += full(i, j) * x[j - 1];
  expect_near_vector(dense::half_times_vec_r8(half, x), want, 1e-14);
  const std::vector<float> half4(half.begin(), half.end()), x4(x.begin(), x.end());
  expect_near_vector(dense::half_times_vec_r4(half4, x4), want, 1e-5);
  EXPECT_EQ(dense::half_times_vec_r8(std::vector<double>{}, std::vector<double>{}).size(), 0);
  auto c = capture_stdout([] { dense::half_times_vec_r8(std::vector<double>{1, 2}, std::vector<double>{1, 1}); });
  EXPECT_TRUE(c.stopped);
}

TEST(DenseCoreUtils, ExactSymmetry) {
  auto a = rows({{1, 0.1, 3}, {0.1, 2, 4}, {3, 4, 5}});
  EXPECT_TRUE(dense::is_symmetric_r8(a));
  auto b = a;
  b(3, 2) = std::nextafter(4.0, 5.0);
  EXPECT_FALSE(dense::is_symmetric_r8(b));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  b = a;
  b(2, 2) = nan;
  EXPECT_FALSE(dense::is_symmetric_r8(b));
  b = a;
  b(1, 3) = b(3, 1) = nan;
  EXPECT_FALSE(dense::is_symmetric_r8(b));
  EXPECT_TRUE(dense::is_symmetric_r8(rt::Matrix<double>()));
  EXPECT_FALSE(dense::is_symmetric_r8(rt::Matrix<double>(3, 2, 0.0)));
  auto f = rows<float>({{1, 2}, {2, 1}});
  EXPECT_TRUE(dense::is_symmetric_r4(f));
  f(2, 1) = std::nextafter(2.0f, 3.0f);
  EXPECT_FALSE(dense::is_symmetric_r4(f));
}

} // namespace
