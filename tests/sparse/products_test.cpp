// Products of every storage form with vectors and blocks, accumulating products, scalings.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"

namespace {

using sparsetest::element;
using sparsetest::vec;

class ProductsTest : public sparsetest::settings_reset {};

// A symmetric matrix of order 6 with whole-number values (every sum exact, so every form must
// give the same numbers), a zero diagonal in row 5 and an empty row 6.
const std::initializer_list<element> upper = {{1, 1, 4}, {1, 2, -1}, {1, 4, 2}, {2, 2, 5}, {2, 3, 3},
                                              {3, 3, 6}, {3, 5, -2}, {4, 4, 7}, {4, 5, 1}, {1, 5, 0}};

TEST_F(ProductsTest, EveryFormGivesTheSameProducts) {
  const int n = 6;
  const auto ref = sparsetest::dense_of(n, upper);
  const std::vector<double> x = {1, -2, 3, 0.5, -1, 2};
  const auto expected = sparsetest::times(ref, x);

  sparse::densem d;
  sparse::init_densem(d, n);
  d.x = ref;
  const auto h = sparsetest::table(n, upper);
  sparse::IJA up, both;
  sparse::CONVERT_HASH_IJA(up, h);
  sparse::convert_hash_ija_full(both, h);

  const std::pair<const char*, rt::Array<double>> products[] = {
      {"densem A x", sparse::mult_densem_vec(d, x)},   {"densem x'A", sparse::mult_vec_densem(x, d)},
      {"hash A x", sparse::mult_hashm_vec(h, x)},      {"hash x'A", sparse::mult_vec_hashm(x, h)},
      {"upper A x", sparse::mult_ija_vec(up, x)},      {"upper x'A", sparse::mult_vec_ija(x, up)},
      {"both A x", sparse::mult_ija_vec(both, x)},  // entries below the diagonal take no part
  };
  for (const auto& [what, y] : products) EXPECT_EQ(vec(y), expected) << what;

  // The general accumulating product reads the both-triangle form as the whole matrix, once each.
  std::vector<double> acc = {1, 1, 1, 1, 1, 1};
  sparse::add_mult_ija_vec(false, 2.0, both, x, acc);
  for (int i = 0; i < n; ++i) EXPECT_EQ(acc[i], 1 + 2 * expected[i]) << i;
  acc.assign(6, 0.0);
  sparse::add_mult_ija_vec(true, 1.0, both, x, acc);
  EXPECT_EQ(acc, expected);
  // ... and the upper form as the triangle alone, not mirrored.
  acc.assign(6, 0.0);
  sparse::add_mult_ija_vec(false, 1.0, up, x, acc);
  EXPECT_EQ(acc, sparsetest::times(sparsetest::dense_of(n, upper, false), x));

  // Blocks of three vectors (rows of X): each row as the single-vector product.
  rt::Matrix<double> X(3, n);
  for (int r = 1; r <= 3; ++r)
    for (int k = 1; k <= n; ++k) X(r, k) = x[k - 1] * r + k;
  const auto Y = sparse::mult_ija_mat(up, X);
  rt::Matrix<double> Z(3, n, 0.0);
  sparse::add_mult_ija_mat(false, 1.0, both, X, Z);
  for (int r = 1; r <= 3; ++r) {
    std::vector<double> xr;
    for (int k = 1; k <= n; ++k) xr.push_back(X(r, k));
    const auto yr = sparsetest::times(ref, xr);
    for (int k = 1; k <= n; ++k) {
      EXPECT_EQ(Y(r, k), yr[k - 1]) << r << "," << k;
      EXPECT_EQ(Z(r, k), yr[k - 1]) << r << "," << k;
    }
  }
  EXPECT_EQ(sparse::mult_ija_mat(up, rt::Matrix<double>(0, n)).size(), 0);

  sparse::IJA none;  // order 0: empty results, nothing accumulated
  EXPECT_EQ(sparse::mult_ija_vec(none, x).size(), 0);
  acc = {7};
  sparse::add_mult_ija_vec(false, 1.0, none, x, acc);
  EXPECT_EQ(acc, std::vector<double>{7});
}

TEST_F(ProductsTest, RectangularTransposedAndStrided) {
  // A 2 x 3 general matrix [[1 0 2] [0 3 4]] in compressed rows.
  auto a = sparsetest::rows_matrix(2, {1, 3, 5}, {3, 1, 2, 3}, {2, 1, 3, 4});
  a.m = 3;

  // x and y as every second element of longer arrays: the gaps stay untouched.
  std::vector<double> xs = {1, -9, 2, -9, 3, -9}, ys = {10, -9, 20, -9, 30, -9};
  sparse::add_mult_ija_vec(false, 1.0, a, sparse::vec_ref<const double>(xs.data(), 3, 2),
                           sparse::vec_ref<double>(ys.data(), 2, 2));
  EXPECT_EQ(ys, (std::vector<double>{10 + 7, -9, 20 + 18, -9, 30, -9}));  // reads 3 x, updates 2 y
  ys = {0, -9, 0, -9, 0, -9};
  sparse::add_mult_ija_vec(true, -1.0, a, sparse::vec_ref<const double>(xs.data(), 2, 2),
                           sparse::vec_ref<double>(ys.data(), 3, 2));
  EXPECT_EQ(ys, (std::vector<double>{-1, -9, -6, -9, -10, -9}));  // A' (1, 2): reads 2 x, updates 3 y

  // Two vectors as the leading rows of a 4-row array.
  std::vector<double> X(4 * 3, -9.0), Y(4 * 2, 0.0);
  for (int k = 0; k < 3; ++k) {
    X[4 * k] = k + 1;
    X[4 * k + 1] = 10 * (k + 1);
  }
  sparse::add_mult_ija_mat(false, 1.0, a, sparse::mat_ref<const double>(X.data(), 2, 3, 4),
                           sparse::mat_ref<double>(Y.data(), 2, 2, 4));
  EXPECT_EQ(Y, (std::vector<double>{7, 70, 0, 0, 18, 180, 0, 0}));
}

TEST_F(ProductsTest, HashStorageDecidesTheMirror) {
  // Full storage: general and unsymmetric, A x and A' x.
  const auto f = sparsetest::table(3, {{1, 2, 2}, {3, 1, 5}, {2, 2, 1}}, "f");
  const std::vector<double> x = {1, 2, 3};
  const auto g = sparsetest::dense_of(3, {{1, 2, 2}, {3, 1, 5}, {2, 2, 1}}, false);
  EXPECT_EQ(vec(sparse::mult_hashm_vec(f, x)), sparsetest::times(g, x));
  rt::Matrix<double> gt(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) gt(i, j) = g(j, i);
  EXPECT_EQ(vec(sparse::mult_vec_hashm(x, f)), sparsetest::times(gt, x));

  // Upper storage ignores a slot below the diagonal (placed by hand: adds drop it).
  auto u = sparsetest::table(3, {{1, 2, 2}});
  const std::int64_t slot = 100;
  u.x(1, slot) = 3;
  u.x(2, slot) = 1;
  u.x(3, slot) = 50;
  EXPECT_EQ(vec(sparse::mult_hashm_vec(u, x)), (std::vector<double>{4, 2, 0}));
  EXPECT_EQ(vec(sparse::mult_vec_hashm(x, u)), (std::vector<double>{4, 2, 0}));
}

TEST_F(ProductsTest, Scalings) {
  auto h = sparsetest::table(2, {{1, 2, 3}, {2, 2, -1}});
  sparse::scale_hashm(h, 2.0);
  EXPECT_EQ(sparse::get_hashm(1, 2, h), 6.0);
  EXPECT_EQ(sparse::get_hashm(2, 2, h), -2.0);
  sparse::IJA a;
  sparse::CONVERT_HASH_IJA(a, h);
  sparse::scale_ija(a, 0.5);
  EXPECT_EQ(vec(a.a), (std::vector<double>{0, 3, -1}));
  sparse::densem d;
  sparse::densem_from_hashm(d, h);
  sparse::scale_densem(d, -1.0);
  EXPECT_EQ(d.x.vec(), (std::vector<double>{-0.0, -6, -6, 2}));
}

} // namespace
