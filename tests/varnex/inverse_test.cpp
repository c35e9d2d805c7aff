// Determinant and sparse inverse: the Takahashi values on the pattern against the dense inverse,
// the order of the entries after the in-place inverse, and the two-triangle form.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kernels.hpp"

namespace {

using vxtest::dense;
using vxtest::factored;
using vxtest::i32;
using vxtest::upper;

// Sparse inverse in place on a copy of u; returns the copy.
upper inverse_in_place(factored& f, upper u) {
  const i32 n = u.n;
  std::vector<double> acc1(n), acc2(n);
  std::vector<i32> counts(n), targets(std::max(1, u.nnz()));
  varnex::sparse_inverse_inplace(f.view(), f.perm, f.iperm, acc1, acc2, counts, targets, u.ia, u.ja, u.a);
  return u;
}

upper inverse_both_triangles(factored& f, const upper& u) {
  const i32 n = u.n, maxu = f.colptr[n] - 1;
  const i32 room = 2 * u.nnz() - n;
  upper r = u;
  r.ja.resize(room);
  r.a.resize(room);
  std::vector<double> zval(std::max(1, maxu)), zdiag(n), acc1(n), acc2(n);
  std::vector<i32> keep(std::max(1, maxu)), tp_ptr(n + 1), tp_idx(std::max(1, u.nnz())), marks(n);
  const varnex::inverse_full_scratch s{zval, zdiag, acc1, acc2, keep, tp_ptr, tp_idx, marks};
  const std::int64_t written = varnex::sparse_inverse_full(f.view(), f.perm, f.iperm, s, r.ia, r.ja, r.a);
  EXPECT_EQ(written, room);
  return r;
}

struct named {
  std::string name;
  dense d;
};

TEST(SparseInverse, ValuesOnThePatternAndTheirOrderWithinRows) {
  const std::vector<named> cases = {{"pedigree", vxtest::pedigree_inverse(50, 13)},
                                    {"random", vxtest::random_spd(40, 0.1, 14)},
                                    {"grid", vxtest::grid_laplacian(6, 5)}};
  for (const auto& [name, d] : cases) {
    SCOPED_TRACE(name);
    const upper u = vxtest::to_upper(d);
    const dense inv = vxtest::dense_inverse(d);
    factored f = vxtest::factorize(u);
    const std::vector<double> factor_diag = f.diag, factor_val = f.val;
    const upper r = inverse_in_place(f, u);
    ASSERT_EQ(r.ia, u.ia);
    for (i32 i = 1; i <= u.n; ++i) {
      // First the entries whose column is not before row i in elimination order, in their old
      // order; then the others by increasing column.
      std::vector<i32> expected;
      for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k)
        if (f.iperm[u.ja[k - 1] - 1] >= f.iperm[i - 1]) expected.push_back(u.ja[k - 1]);
      std::vector<i32> later;
      for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k)
        if (f.iperm[u.ja[k - 1] - 1] < f.iperm[i - 1]) later.push_back(u.ja[k - 1]);
      std::sort(later.begin(), later.end());
      expected.insert(expected.end(), later.begin(), later.end());
      ASSERT_EQ(std::vector<i32>(r.ja.begin() + u.ia[i - 1] - 1, r.ja.begin() + u.ia[i] - 1), expected) << "row " << i;
      EXPECT_EQ(r.ja[u.ia[i - 1] - 1], i);  // the diagonal stays first
      for (i32 k = r.ia[i - 1]; k < r.ia[i]; ++k)
        EXPECT_NEAR(r.a[k - 1], inv(i, r.ja[k - 1]), 1e-12 * inv(i, i)) << i << " " << r.ja[k - 1];
    }

    // The two-triangle form keeps the factor and gives every position of A in both triangles.
    factored g = vxtest::factorize(u);
    const upper full = inverse_both_triangles(g, u);
    EXPECT_EQ(g.diag, factor_diag);
    EXPECT_EQ(g.val, factor_val);
    std::map<std::pair<i32, i32>, int> seen;
    for (i32 i = 1; i <= u.n; ++i)
      for (i32 k = full.ia[i - 1]; k < full.ia[i]; ++k) {
        const i32 j = full.ja[k - 1];
        EXPECT_NE(d(i, j), 0.0) << i << " " << j;
        EXPECT_NEAR(full.a[k - 1], inv(i, j), 1e-12 * inv(i, i));
        ++seen[{i, j}];
      }
    i32 stored = 0;
    for (i32 i = 1; i <= u.n; ++i)
      for (i32 j = 1; j <= u.n; ++j)
        if (d(i, j) != 0.0) {
          ++stored;
          EXPECT_EQ((seen[{i, j}]), 1) << i << " " << j;
        }
    EXPECT_EQ(full.ia[u.n] - 1, stored);
  }
}

TEST(SparseInverse, TwoByTwoDeterminantAndInverse) {
  dense d(2);
  d(1, 1) = 4;
  d(2, 2) = 3;
  d.add_sym(1, 2, 2);
  const upper u = vxtest::to_upper(d);
  factored f = vxtest::factorize(u);
  EXPECT_DOUBLE_EQ(varnex::determinant(2, f.diag), 8.0);
  EXPECT_DOUBLE_EQ(varnex::log_determinant(2, f.diag), 2.0794415416798357);
  const upper r = inverse_in_place(f, u);
  EXPECT_EQ(r.ja, (std::vector<i32>{1, 2, 2}));
  EXPECT_DOUBLE_EQ(r.a[0], 0.375);
  EXPECT_DOUBLE_EQ(r.a[1], -0.25);
  EXPECT_DOUBLE_EQ(r.a[2], 0.5);
}

TEST(SparseInverse, DiagonalAndSingularMatrices) {
  dense diag(4);
  for (i32 i = 1; i <= 4; ++i) diag(i, i) = i + 1.0;
  const upper ud = vxtest::to_upper(diag);
  factored fd = vxtest::factorize(ud);
  EXPECT_DOUBLE_EQ(varnex::determinant(4, fd.diag), 120.0);
  EXPECT_NEAR(varnex::log_determinant(4, fd.diag), std::log(120.0), 1e-15);
  const upper rd = inverse_in_place(fd, ud);
  for (i32 i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(rd.a[i - 1], 1.0 / (i + 1.0));

  // Equation 2 repeats equation 4: the determinant is the product of the kept pivots, that of
  // the matrix without the dropped equation; its row and column of the inverse are 0.
  dense s = vxtest::random_spd(6, 0.5, 15);
  for (i32 j = 1; j <= 6; ++j) s(2, j) = s(j, 2) = s(4, j);
  s(2, 2) = s(4, 4);
  s(2, 4) = s(4, 2) = s(4, 4);
  const upper us = vxtest::to_upper(s);
  factored fs = vxtest::factorize(us);
  ASSERT_EQ(fs.rank, 5);
  const i32 dropped = fs.iperm[1] > fs.iperm[3] ? 2 : 4;
  dense kept(5);
  for (i32 a = 1, ka = 1; a <= 6; ++a) {
    if (a == dropped) continue;
    for (i32 b = 1, kb = 1; b <= 6; ++b)
      if (b != dropped) kept(ka, kb++) = s(a, b);
    ++ka;
  }
  int n5 = 5, info = 0;
  std::vector<double> chol = kept.x;
  dpotrf_("L", &n5, chol.data(), &n5, &info, 1);
  double det = 1.0;
  for (i32 i = 0; i < 5; ++i) det *= chol[i * 6] * chol[i * 6];
  EXPECT_NEAR(varnex::determinant(6, fs.diag), det, 1e-9 * det);
  const upper rs = inverse_in_place(fs, us);
  const dense kinv = vxtest::dense_inverse(kept);
  for (i32 i = 1; i <= 6; ++i)
    for (i32 k = rs.ia[i - 1]; k < rs.ia[i]; ++k) {
      const i32 j = rs.ja[k - 1];
      if (i == dropped || j == dropped) {
        EXPECT_EQ(rs.a[k - 1], 0.0);
      } else {
        auto at = [dropped](i32 x) { return x > dropped ? x - 1 : x; };
        EXPECT_NEAR(rs.a[k - 1], kinv(at(i), at(j)), 1e-8 * std::abs(kinv(at(i), at(i))));
      }
    }
}

TEST(SparseInverse, RegroupMovesEntriesToTheFirstEquation) {
  // Rows 1: (1,1) (1,3) (1,2); 2: (2,2) (2,3); 3: (3,3). With the order 3, 1, 2 (equation 3 first)
  // the entries with column 3 move to row 3; by number they come back, after the others.
  upper u;
  u.n = 3;
  u.ia = {1, 4, 6, 7};
  u.ja = {1, 3, 2, 2, 3, 3};
  u.a = {11, 13, 12, 22, 23, 33};
  const std::vector<i32> order{2, 3, 1};  // order(i): position of equation i
  std::vector<i32> counts(3), targets(6);
  varnex::regroup_ija(3, order, u.ia, u.ja, u.a, counts, targets);
  EXPECT_EQ(u.ia, (std::vector<i32>{1, 3, 4, 7}));
  EXPECT_EQ(u.ja, (std::vector<i32>{1, 2, 2, 1, 2, 3}));
  EXPECT_EQ(u.a, (std::vector<double>{11, 12, 22, 13, 23, 33}));
  varnex::regroup_ija(3, {}, u.ia, u.ja, u.a, counts, targets);
  EXPECT_EQ(u.ia, (std::vector<i32>{1, 4, 6, 7}));
  EXPECT_EQ(u.ja, (std::vector<i32>{1, 2, 3, 2, 3, 3}));
  EXPECT_EQ(u.a, (std::vector<double>{11, 12, 13, 22, 23, 33}));
}

} // namespace
