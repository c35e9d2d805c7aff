// Small numeric routines: to_upper, the parental-dominance table against a hand-worked list and
// an independent relationship count, sqrt_count_ratio, recip_factors and the block-order swap.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "../support/capture.hpp"
#include "common/numeric.hpp"

namespace {

TEST(ToUpper, OnlyAsciiLettersChange) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"abc-xyz 1", "ABC-XYZ 1"},
      {"abc-xyz 1   ", "ABC-XYZ 1   "},
      {"MiXeD_case.Z09", "MIXED_CASE.Z09"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9"}, // non-ASCII bytes kept
      {"`{@[", "`{@["},                           // neighbours of the alphabets
      {"", ""},
      {"    ", "    "},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(common::to_upper(c.in), c.out) << c.in;
}

TEST(PardomCoef, TableOfTheListedCodes) {
  std::array<double, 256> t{};
  common::pardom_coef(t);
  struct Case { int code; double value; };
  const Case cases[] = {{0, 1.0},        {1, 4.0 / 3},  {2, 4.0 / 3}, {4, 4.0 / 3}, {3, 2.0},
                        {5, 8.0 / 3},    {16, 16.0 / 15}, {27, 16.0}, {255, 4.0}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(t[static_cast<std::size_t>(c.code)], c.value) << c.code;
  const std::set<int> zeros{7, 11, 13, 14, 15, 31, 47, 63, 79, 95, 111, 143, 159, 175, 207};
  double largest = 0;
  for (int j = 0; j < 256; ++j) {
    if (zeros.count(j)) EXPECT_EQ(t[static_cast<std::size_t>(j)], 0.0) << j;
    else EXPECT_GE(t[static_cast<std::size_t>(j)], 1.0) << j;
    largest = std::max(largest, t[static_cast<std::size_t>(j)]);
  }
  EXPECT_DOUBLE_EQ(largest, 16.0);
}

TEST(PardomCoef, AgreesWithAnIndependentQuadraticForm) {
  // The same quadratic form in whole numbers: 4 D and 4 w are integers, so 64 q is exact and the
  // bound and the reciprocal can be checked without the floating sum of the table.
  static const int D4[8][8] = {{4, 0, 1, 1, 2, 0, 2, 0}, {0, 4, 1, 1, 0, 2, 0, 2}, {1, 1, 4, 0, 2, 2, 0, 0},
                               {1, 1, 0, 4, 0, 0, 2, 2}, {2, 0, 2, 0, 4, 0, 0, 0}, {0, 2, 2, 0, 0, 4, 0, 0},
                               {2, 0, 0, 2, 0, 0, 4, 0}, {0, 2, 0, 2, 0, 0, 0, 4}};
  static const int w4[8] = {2, 2, 2, 2, -1, -1, -1, -1}; // 4 w
  std::array<double, 256> t{};
  common::pardom_coef(t);
  for (int j = 0; j < 256; ++j) {
    long q64 = 0; // 64 q = (4w)' (4D) (4w)
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        if ((j >> a & 1) && (j >> b & 1)) q64 += w4[a] * D4[a][b] * w4[b];
    double want = 64 * 0.9999 <= q64 ? 0.0 : 64.0 / (64.0 - q64);
    EXPECT_DOUBLE_EQ(t[static_cast<std::size_t>(j)], want) << j;
  }
}

TEST(SqrtCountRatio, HandWorkedValues) {
  // a = 1, b = 1: numerator 11 + 1 = 12, denominator 2 (1 + 3) = 8: 0.5 sqrt(1.5).
  EXPECT_DOUBLE_EQ(common::sqrt_count_ratio(1, 1), 0.5 * std::sqrt(1.5));
  // a = 3, b = 2: numerator 15 * 2 + 13 = 43, denominator 2 (4 + 18) = 44.
  EXPECT_DOUBLE_EQ(common::sqrt_count_ratio(3, 2), 0.5 * std::sqrt(43.0 / 44.0));
  // a = 0, b = 5: numerator 45 - 5 = 40, denominator 2 * 4 = 8.
  EXPECT_DOUBLE_EQ(common::sqrt_count_ratio(0, 5), 0.5 * std::sqrt(5.0));
  // Large counts: the single-precision forming loses digits that a double form would keep.
  float x = 100003.0f, y = 77777.0f;
  float num = (2 * x + 9) * y + (6 * x - 5), den = 2 * ((177780.0f - 1) + 3 * y * x);
  double want = 0.5 * std::sqrt(static_cast<double>(num) / static_cast<double>(den));
  EXPECT_NEAR(common::sqrt_count_ratio(100003, 77777), want, 1e-6 * want);
  // The integer sum does not overflow.
  EXPECT_TRUE(std::isfinite(common::sqrt_count_ratio(2147483647, 2147483647)));
}

TEST(RecipFactors, HandWorkedValues) {
  auto v = common::recip_factors(0.5, 0, 0, 0);
  EXPECT_DOUBLE_EQ(v[0], 2.0);
  EXPECT_DOUBLE_EQ(v[1], 4.0 / 3);
  EXPECT_DOUBLE_EQ(v[2], 4.0 / 3);
  EXPECT_DOUBLE_EQ(v[3], 1.0);
  // b = 0.25, f1 = 1, f2 = 1, s = 2: c = 1 - 2/16 = 0.875, d = 0.5; 1/(0.375 + 1), 1/0.875, 2.
  v = common::recip_factors(0.25, 1, 1, 2);
  EXPECT_DOUBLE_EQ(v[0], 1 / 1.375);
  EXPECT_DOUBLE_EQ(v[1], 1 / 0.875);
  EXPECT_DOUBLE_EQ(v[2], 2.0);
  EXPECT_DOUBLE_EQ(v[3], 1.0);
}

// A square matrix with distinct entries 1000 r + c (r, c counted from 1).
template <class T>
rt::Matrix<T> numbered(std::int64_t order) {
  rt::Matrix<T> a(order, order);
  for (std::int64_t j = 1; j <= order; ++j)
    for (std::int64_t i = 1; i <= order; ++i) a(i, j) = static_cast<T>(1000 * i + j);
  return a;
}

TEST(SwapBlockOrder, MovesRowsAndColumnsBothWays) {
  const int n = 2, m = 3;
  auto a = numbered<double>(6);
  auto b = a;
  common::swap_block_order_r8(n, m, b, false);
  // Position p = i + n l (0-based) goes to l + m i: 0->0, 1->3, 2->1, 3->4, 4->2, 5->5.
  const int to[6] = {0, 3, 1, 4, 2, 5};
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q) EXPECT_EQ(b(to[p] + 1, to[q] + 1), a(p + 1, q + 1)) << p << "," << q;
  // Row 2 (i = 1, l = 0) lands in row 4, row 3 (i = 0, l = 1) in row 2 (1-based).
  EXPECT_EQ(b(4, 1), a(2, 1));
  EXPECT_EQ(b(2, 1), a(3, 1));
  common::swap_block_order_r8(n, m, b, true);
  EXPECT_EQ(b.vec(), a.vec());
}

TEST(SwapBlockOrder, OutsideTheBlockBecomesZeroAndSinglePrecisionIsExact) {
  const int n = 3, m = 2;
  auto a = numbered<float>(8);
  a(1, 1) = 0.1f;
  a(6, 5) = 1.0e-7f;
  auto b = a;
  common::swap_block_order_r4(n, m, b, false);
  common::swap_block_order_r4(n, m, b, true);
  for (std::int64_t j = 1; j <= 8; ++j)
    for (std::int64_t i = 1; i <= 8; ++i) {
      if (i <= 6 && j <= 6) EXPECT_EQ(b(i, j), a(i, j));
      else EXPECT_EQ(b(i, j), 0.0f);
    }
  // n = 1 or m = 1 leave the block as it is.
  auto c = numbered<double>(4);
  auto d = c;
  common::swap_block_order_r8(1, 4, d, false);
  EXPECT_EQ(d.vec(), c.vec());
  common::swap_block_order_r8(4, 1, d, true);
  EXPECT_EQ(d.vec(), c.vec());
}

TEST(SwapBlockOrder, MatrixTooSmallOrNotSquareStops) {
  rt::Matrix<double> small(5, 5), wide(6, 7);
  EXPECT_TRUE(testsupport::capture_stdout([&] { common::swap_block_order_r8(2, 3, small, false); }).stopped);
  EXPECT_TRUE(testsupport::capture_stdout([&] { common::swap_block_order_r8(2, 3, wide, false); }).stopped);
  rt::Matrix<float> f(3, 3);
  EXPECT_TRUE(testsupport::capture_stdout([&] { common::swap_block_order_r4(-1, 3, f, true); }).stopped);
}

} // namespace
