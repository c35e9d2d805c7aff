// Numeric factorization, solves, products with the factor and sparse path solves, checked
// against dense LAPACK computations.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "kernels.hpp"

namespace {

using vxtest::dense;
using vxtest::factored;
using vxtest::i32;
using vxtest::upper;

std::vector<double> ramp(i32 n) {
  std::vector<double> b(n);
  for (i32 i = 0; i < n; ++i) b[i] = std::sin(1.0 + i) + 0.1 * i;
  return b;
}

struct named {
  std::string name;
  dense d;
};

std::vector<named> spd_cases() {
  return {{"pedigree", vxtest::pedigree_inverse(60, 3)},
          {"random", vxtest::random_spd(50, 0.08, 4)},
          {"grid", vxtest::grid_laplacian(7, 7)},
          {"dense", vxtest::random_spd(20, 1.0, 5)},
          {"scaled", vxtest::scaled(vxtest::pedigree_inverse(40, 6))}};
}

// Dense A without the rows and columns of the listed (1-based) equations.
dense without(const dense& d, const std::vector<i32>& drop) {
  std::vector<i32> keep;
  for (i32 i = 1; i <= d.n; ++i)
    if (std::find(drop.begin(), drop.end(), i) == drop.end()) keep.push_back(i);
  dense r(i32(keep.size()));
  for (i32 a = 0; a < r.n; ++a)
    for (i32 b = 0; b < r.n; ++b) r(a + 1, b + 1) = d(keep[a], keep[b]);
  return r;
}

TEST(Numeric, SolvesAgreeWithDenseLapack) {
  for (auto& [name, d] : spd_cases()) {
    SCOPED_TRACE(name);
    factored f = vxtest::factorize(vxtest::to_upper(d));
    EXPECT_EQ(f.rank, d.n);
    const auto b = ramp(d.n);
    EXPECT_LT(vxtest::max_rel_diff(vxtest::solve(f, b), vxtest::dense_solve(d, b)), 1e-12);
  }
}

TEST(Numeric, DependentEquationsAreDropped) {
  // A diagonal element of 5e-9 with nothing else in its row: dropped, its solution entry 0.
  {
    dense d = vxtest::pedigree_inverse(12, 7);
    for (i32 j = 1; j <= 12; ++j) d(5, j) = d(j, 5) = 0;
    d(5, 5) = 5e-9;
    factored f = vxtest::factorize(vxtest::to_upper(d));
    EXPECT_EQ(f.rank, 11);
    EXPECT_EQ(f.diag[f.iperm[4] - 1], 0.0);
    auto b = ramp(12);
    const auto x = vxtest::solve(f, b);
    EXPECT_EQ(x[4], 0.0);
    b.erase(b.begin() + 4);
    auto ref = vxtest::dense_solve(without(d, {5}), b);
    ref.insert(ref.begin() + 4, 0.0);
    EXPECT_LT(vxtest::max_rel_diff(x, ref), 1e-12);
  }
  // Equation 9 repeats equation 3 (row, column and diagonal): the later of the two in the
  // elimination order is dropped; the solution solves the system without it.
  {
    dense d = vxtest::random_spd(10, 0.4, 8);
    for (i32 j = 1; j <= 10; ++j) d(9, j) = d(j, 9) = d(3, j);
    d(9, 9) = d(3, 3);
    d(3, 9) = d(9, 3) = d(3, 3);
    factored f = vxtest::factorize(vxtest::to_upper(d));
    EXPECT_EQ(f.rank, 9);
    const i32 dropped = f.iperm[2] > f.iperm[8] ? 3 : 9;
    EXPECT_EQ(f.diag[f.iperm[dropped - 1] - 1], 0.0);
    auto b = ramp(10);
    const auto x = vxtest::solve(f, b);
    EXPECT_EQ(x[dropped - 1], 0.0);
    b.erase(b.begin() + dropped - 1);
    auto ref = vxtest::dense_solve(without(d, {dropped}), b);
    ref.insert(ref.begin() + dropped - 1, 0.0);
    EXPECT_LT(vxtest::max_rel_diff(x, ref), 1e-9);
  }
}

// A pivot below minus the tolerance (relative to its row's diagonal) ends the factorization at
// that equation; LAPACK confirms that the matrix is not positive semidefinite. A dependent
// equation of a scaled matrix, whose pivot rounds to a tiny negative, is still dropped.
TEST(Numeric, NegativePivotsStopDependentOnesAreDropped) {
  dense two(2);
  two(1, 1) = two(2, 2) = 1;
  two(1, 2) = two(2, 1) = 2;
  dense diag(3);
  diag(1, 1) = 4;
  diag(2, 2) = -1;
  diag(3, 3) = 3;
  struct Case {
    const char* name;
    dense d;
    i32 row;  // the row named, 0 when any row may come first
  };
  const Case cases[] = {{"[[1, 2], [2, 1]]", two, 0},
                        {"negative diagonal", diag, 2},
                        {"indefinite of order 50", vxtest::indefinite(50, 0.1, 11), 0},
                        {"scaled indefinite", vxtest::scaled(vxtest::indefinite(30, 0.2, 12)), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(vxtest::dense_cholesky_status(c.d), 0);
    factored f = vxtest::factorize(vxtest::to_upper(c.d));
    ASSERT_GT(f.negative, 0);
    if (c.row > 0) {
      EXPECT_EQ(f.perm[f.negative - 1], c.row);
    }
  }
  // Equation 7 of a scaled matrix is twice equation 2: dropped, not refused.
  dense d = vxtest::scaled(vxtest::random_spd(12, 0.5, 13));
  for (i32 j = 1; j <= 12; ++j) d(7, j) = d(j, 7) = 2 * d(2, j);
  d(7, 7) = 4 * d(2, 2);
  d(2, 7) = d(7, 2) = 2 * d(2, 2);
  factored f = vxtest::factorize(vxtest::to_upper(d));
  EXPECT_EQ(f.negative, 0);
  EXPECT_EQ(f.rank, 11);
}

TEST(Numeric, ProductsWithTheFactorAndItsInverse) {
  for (auto& [name, d] : spd_cases()) {
    SCOPED_TRACE(name);
    factored f = vxtest::factorize(vxtest::to_upper(d));
    const auto x = ramp(d.n);
    const auto px = f.permute(x);
    // inv(L')·inv(L)·x = A^-1·x, and ||inv(L)·P·x||² = x'·A^-1·x.
    auto y = px;
    varnex::mult_inv_fact_n(f.view(), y);
    const double squares = std::inner_product(y.begin(), y.end(), y.begin(), 0.0);
    auto z = y;
    varnex::mult_inv_fact_t(f.view(), z);
    const auto ainvx = vxtest::dense_solve(d, x);
    EXPECT_LT(vxtest::max_rel_diff(f.unpermute(z), ainvx), 1e-12);
    EXPECT_NEAR(squares, std::inner_product(x.begin(), x.end(), ainvx.begin(), 0.0), 1e-12 * std::abs(squares));
    // L·inv(L)·x = x.
    std::vector<double> back(d.n);
    varnex::mult_fact(f.view(), y, back);
    EXPECT_LT(vxtest::max_rel_diff(back, px), 1e-12);
    // Three vectors at once equal the products one by one.
    const i32 m = 3;
    std::vector<double> block(std::size_t(m) * d.n), one[m];
    for (i32 r = 0; r < m; ++r) {
      one[r] = px;
      for (auto& v : one[r]) v *= (r + 1.5);
      one[r][r] += 1.0;
      for (i32 i = 0; i < d.n; ++i) block[std::size_t(i) * m + r] = one[r][i];
      varnex::mult_inv_fact_n(f.view(), one[r]);
    }
    varnex::mult_inv_fact_n_block(m, 1, f.view(), block);
    for (i32 r = 0; r < m; ++r)
      for (i32 i = 0; i < d.n; ++i) EXPECT_NEAR(block[std::size_t(i) * m + r], one[r][i], 1e-13) << r << " " << i;
  }
}

TEST(Numeric, LargePivotIsKeptByEveryProduct) {
  // Pivot 1e9 stores 1/D = 1e-9, below the tolerance: it is a true pivot all the same.
  dense d(3);
  d(1, 1) = 1e9;
  d(2, 2) = 2;
  d(3, 3) = 3;
  d.add_sym(2, 3, 1);
  factored f = vxtest::factorize(vxtest::to_upper(d), {1, 2, 3});
  ASSERT_EQ(f.rank, 3);
  std::vector<double> x{2.0, 0.0, 0.0}, y(3);
  varnex::mult_inv_fact_n(f.view(), x);
  EXPECT_NEAR(x[0], 2.0 / std::sqrt(1e9), 1e-15);
  varnex::mult_fact(f.view(), std::vector<double>{1.0, 0.0, 0.0}, y);
  EXPECT_NEAR(y[0], std::sqrt(1e9), 1e-6);
  std::vector<double> block{1.0, 1.0, 0.0, 0.0, 0.0, 0.0};
  varnex::mult_inv_fact_n_block(2, 1, f.view(), block);
  EXPECT_NEAR(block[0], 1.0 / std::sqrt(1e9), 1e-15);
  EXPECT_NEAR(block[1], 1.0 / std::sqrt(1e9), 1e-15);
  auto s = std::vector<double>{1.0, 0.0, 0.0};
  varnex::solve_ldl(f.view(), s);
  EXPECT_NEAR(s[0], 1e-9, 1e-24);
}

TEST(Numeric, RowWithoutDiagonalDoesNotKeepAnOldPivot) {
  // Row 2 stores no diagonal: B(2,2) is 0 and the equation is dropped, whatever fac_diag held.
  upper u;
  u.n = 3;
  u.ia = {1, 3, 3, 4};
  u.ja = {1, 3, 3};
  u.a = {4.0, 1.0, 5.0};
  factored f = vxtest::factorize(u, {1, 2, 3});
  std::fill(f.diag.begin(), f.diag.end(), 7.0);
  std::vector<i32> low_ptr(4), low_row(3), count(3), link(3), first(3);
  std::vector<double> low_val(3), temp(3);
  varnex::load_lower_triangle(3, u.ia, u.ja, u.a, low_ptr, low_row, low_val, f.diag, f.iperm, count);
  EXPECT_EQ(f.diag, (std::vector<double>{4.0, 0.0, 5.0}));
  varnex::load_factor_values(3, low_ptr, low_row, low_val, f.view(), temp);
  varnex::numeric_cholesky(f.view(), link, first, temp, varnex::pivot_tolerance, f.rank);
  EXPECT_EQ(f.rank, 2);
}

TEST(Numeric, SparsePathSolveGivesSelectedInverseElements) {
  const dense d = vxtest::pedigree_inverse(40, 21);
  const dense inv = vxtest::dense_inverse(d);
  factored f = vxtest::factorize(vxtest::to_upper(d));
  const i32 n = d.n;
  std::vector<i32> parent(n), marks(n, 0);
  varnex::etree_parents(n, parent, f.colptr, f.sub, f.subptr);
  // Right-hand side non-zero at the caller's positions rhs_at, solution wanted at want (empty:
  // the same positions).
  auto path_solve = [&](const std::vector<i32>& rhs_at, const std::vector<double>& rhs, std::vector<i32> want) {
    const bool same = want.empty();
    if (same) want = rhs_at;
    std::vector<i32> plist, slist;
    for (i32 p : rhs_at) plist.push_back(f.iperm[p - 1]);
    for (i32 p : want) slist.push_back(f.iperm[p - 1]);
    std::vector<i32> fs(plist.size() + 1), fp(n), bs(slist.size() + 1), bp(n);
    const i32 flen = varnex::etree_paths(plist, i32(plist.size()), fs, fp, parent, marks);
    EXPECT_EQ(flen, varnex::etree_path_length(plist, i32(plist.size()), parent, marks));
    bp.resize(varnex::etree_paths(slist, i32(slist.size()), bs, bp, parent, marks));
    fp.resize(flen);
    EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](i32 m) { return m == 0; }));
    std::vector<double> w(n, 12345.0);
    for (i32 v : bp) w[v - 1] = 0;  // what the driver zeroes (every path node)
    for (i32 v : fp) w[v - 1] = 0;
    for (std::size_t k = 0; k < plist.size(); ++k) w[plist[k] - 1] = rhs[k];
    varnex::sparse_path_solve(i32(plist.size()), fs, fp, i32(slist.size()), bs, bp, f.view(), w);
    std::vector<double> sol;
    for (i32 v : slist) sol.push_back(w[v - 1]);
    return sol;
  };
  for (i32 p : {1, 17, 40}) {
    const auto sol = path_solve({p}, {2.5}, {});
    EXPECT_NEAR(sol[0], 2.5 * inv(p, p), 1e-12 * std::abs(inv(p, p))) << p;
  }
  // Two right-hand-side positions whose walks meet, the solution wanted elsewhere.
  const std::vector<i32> at{33, 34}, want{1, 20, 34};
  const auto sol = path_solve(at, {1.0, -2.0}, want);
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(sol[k], inv(want[k], 33) - 2.0 * inv(want[k], 34), 1e-12) << want[k];
}

TEST(Numeric, SinglePrecisionFactorizationStopsAtANonPositivePivot) {
  for (double shift : {0.0, -100.0}) {
    dense d = vxtest::random_spd(15, 0.3, 9);
    d(15, 15) += shift;
    std::vector<i32> natural(15);
    std::iota(natural.begin(), natural.end(), 1);
    factored f = vxtest::factorize(vxtest::to_upper(d), natural);
    // The same matrix in single precision on the same pattern, factorized without dropping.
    std::vector<float> values(f.val.size(), 0.0f), diagonal(15, 0.0f), temp(15, 0.0f);
    for (i32 i = 1; i <= 15; ++i) diagonal[i - 1] = float(d(i, i));
    for (i32 j = 1; j <= 15; ++j)
      for (i32 k = f.colptr[j - 1]; k < f.colptr[j]; ++k) {
        const i32 row = f.sub[f.subptr[j - 1] - 1 + k - f.colptr[j - 1]];
        values[k - 1] = float(d(row, j));
      }
    std::vector<i32> link(15), first(15);
    i32 flag = -1;
    varnex::gsfct_r4(15, f.colptr, values, f.subptr, f.sub, diagonal, link, first, temp, flag);
    EXPECT_EQ(flag, shift == 0.0 ? 0 : 1);
    if (shift != 0.0) continue;
    for (i32 j = 1; j <= 15; ++j)
      EXPECT_NEAR(diagonal[j - 1], 1.0 / std::sqrt(f.diag[j - 1]), 1e-4 * diagonal[j - 1]);
  }
}

TEST(Numeric, TransposesOfAMatrixAndOfTheFactor) {
  const dense d = vxtest::pedigree_inverse(15, 2);
  const upper u = vxtest::to_upper(d);
  std::vector<i32> tia(16), tja(u.nnz()), counts(15);
  std::vector<double> ta(u.nnz());
  varnex::transpose_ija(u.ia, u.ja, u.a, tia, tja, ta, counts, 15);
  for (i32 j = 1; j <= 15; ++j)
    for (i32 k = tia[j - 1]; k < tia[j]; ++k) {
      EXPECT_LE(tja[k - 1], j);
      EXPECT_EQ(ta[k - 1], d(tja[k - 1], j));
    }
  EXPECT_EQ(tia[15] - 1, u.nnz());

  factored f = vxtest::factorize(u);
  const i32 maxu = f.colptr[15] - 1;
  std::vector<i32> ria(16), rja(std::max(1, maxu));
  std::vector<double> ra(std::max(1, maxu));
  varnex::transpose_factor(f.view(), ria, rja, ra, counts);
  i32 seen = 0;
  for (i32 i = 1; i <= 15; ++i)
    for (i32 k = ria[i - 1]; k < ria[i]; ++k) {
      const i32 j = rja[k - 1];
      ASSERT_LT(j, i);
      // The same value stands in column j of the factor at row i.
      bool found = false;
      for (i32 kk = f.colptr[j - 1]; kk < f.colptr[j]; ++kk)
        if (f.sub[f.subptr[j - 1] - 1 + kk - f.colptr[j - 1]] == i) found = f.val[kk - 1] == ra[k - 1];
      EXPECT_TRUE(found) << i << " " << j;
      ++seen;
    }
  EXPECT_EQ(seen, maxu);
}

} // namespace
