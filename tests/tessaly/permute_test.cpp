// Permutations: gather, scatter of vectors and of rows or columns, inverse.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/array.hpp"
#include "tessaly/permute.hpp"

namespace {

using i32 = std::int32_t;

// Checks vector and block permutations against hand-written results and against one another;
// indices are 1-based, so perm[i - 1] is the partner of position i.
TEST(Permute, GatherScatterAndInverseAreConsistent) {
  const std::vector<i32> perm = {3, 1, 4, 2};
  const std::vector<double> x = {10, 20, 30, 40};
  std::vector<double> y(4), back(4);
  // Gather reads through perm: y(1) = x(3) = 30 and y(2) = x(1) = 10. Scatter below writes through
  // it, which undoes the gather.
  tessaly::gather_vector(4, perm, x, y);
  EXPECT_EQ(y, (std::vector<double>{30, 10, 40, 20}));
  tessaly::scatter_vector(4, perm, y, back);
  EXPECT_EQ(back, x);
  std::vector<i32> iperm(4);
  // The inverse stores i at position perm(i): perm(1) = 3 gives iperm(3) = 1.
  tessaly::invert_permutation(4, perm, iperm);
  EXPECT_EQ(iperm, (std::vector<i32>{2, 4, 1, 3}));
}

TEST(Permute, RowsOrColumnsOfABlock) {
  const std::vector<i32> perm = {2, 3, 1};
  rt::Matrix<double> x(3, 2), y(3, 2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) x(i, j) = 10.0 * i + j;
  tessaly::scatter_rows_or_columns(false, 3, 2, perm, x, y);  // rows
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(y(perm[i - 1], j), x(i, j));

  rt::Matrix<double> c(2, 3), d(2, 3);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) c(i, j) = 10.0 * i + j;
  // The permutation still has length 3 but now runs along the columns: column 1 of c lands in
  // column 2 of d.
  tessaly::scatter_rows_or_columns_ld(true, 3, 2, 99, perm, c, d);  // whole columns of 2 rows
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(d(i, perm[j - 1]), c(i, j));
}

} // namespace
