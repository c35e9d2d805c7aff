// Dense routines of the genotype code: products of strided sections, opposing-homozygote counts and
// the correlation matrix, against plain products and pair-by-pair counts written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../support/capture.hpp"
#include "dense/gkernels.hpp"
#include "matrices.hpp"

using densetest::expect_near_matrix;
using densetest::expect_near_vector;
using densetest::fixed_random;
using densetest::matmul;
using densetest::rows;
using densetest::transpose;
using testsupport::capture_stdout;

namespace {

using Mat = rt::Matrix<double>;

// Loci where one row has code 0 and the other code 2.
double opposing(const Mat& g, std::int64_t i, std::int64_t j) {
  double count = 0;
  for (std::int64_t l = 1; l <= g.cols(); ++l)
    count += (g(i, l) == 0 && g(j, l) == 2) || (g(i, l) == 2 && g(j, l) == 0);
  return count;
}

TEST(GenotypeDense, OpposingHomozygotesOfTwoIndividuals) {
  Mat g = rows({{0, 2, 1, 5}, {2, 0, 2, 0}});
  Mat oh(2, 2, std::nan(""));
  dense::opposing_homozygote_matrix(dense::section(g), dense::section(oh));
  expect_near_matrix(oh, rows({{0, 2}, {2, 0}}), 0);  // a missing code never counts
}

TEST(GenotypeDense, OpposingHomozygotesIntoABlockOfALargerMatrix) {
  // Codes 0, 1, 2, 5 at random; the result goes into a strided block, the rest stays as it was.
  const int n = 9, m = 31;
  Mat g(n, m);
  const double code[] = {0, 1, 2, 5};
  std::uint64_t s = 7;
  for (auto& v : g) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = code[(s >> 40) % 4];
  }
  Mat big(n + 3, n + 5, -1.0);
  dense::opposing_homozygote_matrix(dense::section(g), dense::section(big, 2, n + 1, 3, n + 2));
  for (int j = 1; j <= big.cols(); ++j)
    for (int i = 1; i <= big.rows(); ++i) {
      const bool inside = i >= 2 && i <= n + 1 && j >= 3 && j <= n + 2;
      EXPECT_EQ(big(i, j), inside ? opposing(g, i - 1, j - 2) : -1.0) << i << "," << j;
    }
  // A result section of the wrong shape stops the run.
  Mat small(n - 1, n - 1);
  EXPECT_TRUE(capture_stdout([&] { dense::opposing_homozygote_matrix(dense::section(g), dense::section(small)); })
                  .stopped);
}

TEST(GenotypeDense, ProductsOfStridedSectionsEqualThoseOfContiguousCopies) {
  Mat a = fixed_random(4, 3, 1);
  Mat big = fixed_random(7, 9, 2);
  const Mat before = big;
  // b = big(2:6:2, 1:9:4): 3 x 3, strided in both dimensions.
  const auto b = dense::section(big, 2, 6, 1, 9, 2, 4);
  ASSERT_EQ(b.rows, 3);
  ASSERT_EQ(b.cols, 3);
  Mat bcopy(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) bcopy(i, j) = big(2 + 2 * (i - 1), 1 + 4 * (j - 1));
  expect_near_matrix(dense::product_of_sections(dense::section(a), b), matmul(a, bcopy), 1e-15, "matrix b");
  // A column block (column stride larger than its rows) as b.
  const auto cols = dense::section(big, 1, 3, 4, 5);
  Mat ccopy(3, 2);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) ccopy(i, j) = big(i, j + 3);
  expect_near_matrix(dense::product_of_sections(dense::section(a), cols), matmul(a, ccopy), 1e-15, "column block");

  // Matrix times a row of big (stride 7), and a row vector of 3 times a 3 x 2 section: 2 elements.
  const auto row = dense::row_section(big, 5);
  Mat a9 = fixed_random(2, 9, 3);
  Mat rcopy(9, 1);
  for (int l = 1; l <= 9; ++l) rcopy(l, 1) = big(5, l);
  expect_near_vector(dense::product_of_sections(dense::section(a9), row).vec(), matmul(a9, rcopy).vec(), 1e-15);
  const auto v = dense::column_section(big, 8);  // 7 elements
  const auto v3 = dense::vector_section<const double>(v.first, 3, 2);  // elements 1, 3, 5 of column 8
  const auto vm = dense::product_of_sections(v3, cols);
  ASSERT_EQ(vm.size(), 2);
  for (int j = 1; j <= 2; ++j)
    EXPECT_NEAR(vm(j), big(1, 8) * ccopy(1, j) + big(3, 8) * ccopy(2, j) + big(5, 8) * ccopy(3, j), 1e-15);
  EXPECT_EQ(big.vec(), before.vec());  // the operands are never written
}

TEST(GenotypeDense, SectionErrorsStop) {
  Mat a(3, 4, 1.0), b(5, 2, 1.0);
  EXPECT_TRUE(capture_stdout([&] { dense::product_of_sections(dense::section(a), dense::section(b)); }).stopped);
  EXPECT_TRUE(capture_stdout([&] { dense::section(a, 1, 4, 1, 1); }).stopped);
  EXPECT_TRUE(capture_stdout([&] { dense::row_section(a, 0); }).stopped);
  Mat narrow(3, 2, 1.0);
  EXPECT_TRUE(capture_stdout([&] { dense::correlation_matrix(dense::section(narrow)); }).stopped);
}

TEST(GenotypeDense, CorrelationMatrix) {
  expect_near_matrix(dense::correlation_matrix(dense::section(rows({{4, 2}, {2, 9}}))),
                     rows({{1, 1.0 / 3}, {1.0 / 3, 1}}), 1e-15);
  // The leading block of a wider, strided section: rows 1 and 3 of a 3 x 3 covariance.
  Mat c = rows({{4, 1, -2, 7}, {1, 5, 3, 7}, {-2, 3, 16, 7}});
  const auto r = dense::correlation_matrix(dense::section(c, 1, 3, 1, 4, 2, 2));
  expect_near_matrix(r, rows({{1, -2.0 / 8}, {-2.0 / 8, 1}}), 1e-15);
}

} // namespace
