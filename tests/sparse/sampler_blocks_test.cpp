// Block operations of the sampler: right-hand-side adjustment, block Gauss-Seidel steps and the
// rank-revealing generalised inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../support/capture.hpp"
#include "dense/dense.hpp"
#include "fixtures.hpp"
#include "sparse/convert.hpp"
#include "sparse/solve.hpp"

namespace {

using sparsetest::element;
using testsupport::capture_stdout;

class SamplerBlocks : public sparsetest::settings_reset {};

template <class M>
M both_triangles(int n, std::initializer_list<element> e) {
  const auto h = sparsetest::table(n, e);
  M y;
  if constexpr (std::is_same_v<M, sparse::IJA>) sparse::convert_hash_ija_full(y, h);
  else sparse::convert_hash_ija8_full(y, h);
  return y;
}

TEST_F(SamplerBlocks, AdjustRhsSubtractsTheKroneckerRow) {
  // Sparse matrix of order 3 placed at level offsets (roff, coff) = (1, 2); w = 2 values a level,
  // 6 levels in all. Whole numbers keep every sum exact, so all members must agree exactly.
  const std::initializer_list<element> e = {{1, 1, 2}, {1, 2, -1}, {2, 2, 3}, {2, 3, 4}, {3, 3, 1}};
  const auto A = both_triangles<sparse::IJA>(3, e);
  const auto A8 = both_triangles<sparse::IJA8>(3, e);
  const auto S = sparsetest::dense_of(3, e);
  rt::Matrix<double> M(2, 2);
  M(1, 1) = 2; M(1, 2) = 1; M(2, 1) = -1; M(2, 2) = 3;
  std::vector<double> sol(12);
  for (int p = 0; p < 12; ++p) sol[p] = p - 4;
  const std::vector<double> rhs0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const int roff = 1, coff = 2;

  for (int level = 1; level <= 4; ++level) {
    // Reference: rhs(level) -= sum over c of S(r, c) M sol(level c + coff).
    // The member with a diagonal block also adds S(r, c) M for the column that is level i itself.
    auto expected = rhs0;
    rt::Matrix<double> expected_D(2, 2, 0.0);
    const int r = level - roff;
    if (r >= 1)
      for (int c = 1; c <= 3; ++c)
        for (int t = 1; t <= 2; ++t)
          for (int q = 1; q <= 2; ++q) {
            expected[(level - 1) * 2 + t - 1] -= S(r, c) * M(t, q) * sol[(c + coff - 1) * 2 + q - 1];
            if (c + coff == level) expected_D(t, q) += S(r, c) * M(t, q);
          }

    auto a = rhs0, b = rhs0, c = rhs0, d = rhs0;
    rt::Matrix<double> D(2, 2, 0.0);
    sparse::ADJUST_RHS_BLOCK(level, A, M, a, sol, roff, coff);
    sparse::ADJUST_RHS_BLOCK(level, A8, M, b, sol, roff, coff);
    sparse::ADJUST_RHS_BLOCK_ROWFIRST(level, A8, M, c, sol, roff, coff);
    sparse::ADJUST_RHS_BLOCK(level, A, M, d, sol, D, roff, coff);
    EXPECT_EQ(a, expected) << level;
    EXPECT_EQ(b, expected) << level;
    EXPECT_EQ(c, expected) << level;
    EXPECT_EQ(d, expected) << level;
    EXPECT_EQ(D.vec(), expected_D.vec()) << level;
  }

  // Equal offsets: the diagonal entry of row 2 is level 3 itself; D gains 3 M for that entry only.
  auto d = rhs0;
  rt::Matrix<double> D(2, 2, 0.0);
  sparse::ADJUST_RHS_BLOCK(3, A, M, d, sol, D, 1, 1);
  for (int q = 1; q <= 2; ++q)
    for (int p = 1; p <= 2; ++p) EXPECT_EQ(D(p, q), 3 * M(p, q));
}

TEST_F(SamplerBlocks, AdjustRhsZeroEntriesAndChecks) {
  // A stored zero entry pointing at a level with NaN values: skipped by the per-entry members,
  // taken by the others.
  const auto A = both_triangles<sparse::IJA>(2, {{1, 1, 1}, {1, 2, 0}});
  const auto A8 = both_triangles<sparse::IJA8>(2, {{1, 1, 1}, {1, 2, 0}});
  rt::Matrix<double> M(1, 1, 1.0), D(1, 1, 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> sol = {2, nan};
  std::vector<double> a = {10, 10}, b = a, c = a, d = a;
  sparse::ADJUST_RHS_BLOCK(1, A, M, a, sol, 0, 0);
  sparse::ADJUST_RHS_BLOCK(1, A8, M, b, sol, 0, 0);
  sparse::ADJUST_RHS_BLOCK_ROWFIRST(1, A8, M, c, sol, 0, 0);
  sparse::ADJUST_RHS_BLOCK(1, A, M, d, sol, D, 0, 0);
  EXPECT_EQ(a[0], 8);
  EXPECT_EQ(b[0], 8);
  EXPECT_TRUE(std::isnan(c[0]));
  EXPECT_TRUE(std::isnan(d[0]));

  std::vector<double> rhs = {10, 10}, before = rhs;
  sparse::ADJUST_RHS_BLOCK(2, A, M, rhs, sol, 2, 0);  // level at the row offset: nothing
  EXPECT_EQ(rhs, before);

  const std::vector<double> shortsol = {1, 2};
  struct Case { const char* what; std::function<void()> op; const char* message; };
  rt::Matrix<double> D2(2, 2, 0.0);
  const Case cases[] = {
      {"column offset", [&] { sparse::ADJUST_RHS_BLOCK(1, A, M, rhs, shortsol, 0, 1); }, "ADJUST_RHS_BLOCK: matrix with offsets too large"},
      {"row offset 8", [&] { sparse::ADJUST_RHS_BLOCK(2, A8, M, rhs, shortsol, 1, 0); }, "ADJUST_RHS_BLOCK: matrix with offsets too large"},
      {"row beyond", [&] { sparse::ADJUST_RHS_BLOCK_ROWFIRST(3, A8, M, rhs, std::vector<double>(5), 0, 0); }, "ADJUST_RHS_BLOCK: matrix with offsets too large"},
      {"rhs short", [&] { sparse::ADJUST_RHS_BLOCK(2, A, rt::Matrix<double>(2, 2, 1.0), rhs, std::vector<double>(4), 0, 0); }, "ADJUST_RHS_BLOCK: matrix with offsets too large"},
      {"dimensions", [&] { sparse::ADJUST_RHS_BLOCK(1, A, M, rhs, sol, D2, 0, 0); }, "ADJUST_RHS_BLOCK: v and diag have different dimensions"},
  };
  for (const auto& c : cases) {
    auto o = capture_stdout(c.op);
    EXPECT_TRUE(o.stopped) << c.what;
    EXPECT_EQ(o.out, std::string(" ") + c.message + "\n") << c.what;
  }
}

TEST_F(SamplerBlocks, BlockGaussSeidelConvergesToTheDenseSolution) {
  // A diagonally dominant matrix of order 6 solved in blocks 1..2, 3..4, 5..6.
  const std::initializer_list<element> e = {{1, 1, 6}, {1, 2, 1}, {1, 3, -1}, {2, 2, 5}, {2, 5, 1},
                                            {3, 3, 7}, {3, 4, 2}, {4, 4, 6}, {4, 6, -1}, {5, 5, 5},
                                            {5, 6, 1}, {6, 6, 4}};
  const auto S = sparsetest::dense_of(6, e);
  const std::vector<double> b = {1, -2, 3, 0, 2, -1};
  const auto exact = dense::solve_r8(S, b);
  const auto h = sparsetest::table(6, e);
  sparse::IJA up, both;
  sparse::CONVERT_HASH_IJA(up, h);
  sparse::convert_hash_ija_full(both, h);
  rt::Matrix<double> block(2, 2);
  for (const bool upper : {true, false}) {
    std::vector<double> sol(6, 0.0);
    for (int sweep = 0; sweep < 60; ++sweep) {
      auto rhs = b;
      for (int r1 = 1; r1 <= 5; r1 += 2) {
        sparse::block_solve_ija(upper ? up : both, rhs, sol, r1, r1 + 1, block, "solve   ");
        if (upper) sparse::block_solve_ija(up, rhs, sol, r1, r1 + 1, block, "update");
      }
    }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(sol[i], exact.data()[i], 1e-12) << upper << " " << i;
  }

  std::vector<double> rhs = b, sol(6, 1.0);
  sparse::block_solve_ija(up, rhs, sol, 1, 2, block, "Solve");  // case-sensitive: nothing
  sparse::block_solve_ija(up, rhs, sol, 4, 3, block, "update");
  EXPECT_EQ(rhs, b);
  EXPECT_EQ(sol, std::vector<double>(6, 1.0));
}

TEST_F(SamplerBlocks, CholRankGivesTheGeneralisedInverse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { std::vector<double> a; int n, ld; std::vector<double> expected; int rank; };
  const Case cases[] = {
      {{1, 1, nan, 1}, 2, 2, {1, 0, 0, 0}, 1},          // all ones; the upper triangle is never read
      {{4, 0, nan, 0}, 2, 2, {0.25, 0, 0, 0}, 1},       // diag(4, 0)
      {{0, 0, nan, 9}, 2, 2, {0, 0, 0, 1.0 / 9}, 1},    // dropped first pivot
      {{-1, 0, nan, 4}, 2, 2, {0, 0, 0, 0.25}, 1},      // a negative pivot is dropped silently
  };
  for (const auto& c : cases) {
    auto a = c.a;
    std::int32_t rank = -1;
    sparse::chol_rank(a, c.n, c.ld, 1e-18, rank);
    EXPECT_EQ(rank, c.rank);
    for (std::size_t t = 0; t < a.size(); ++t) EXPECT_DOUBLE_EQ(a[t], c.expected[t]) << t;
  }

  // A positive definite matrix of order 3 in a leading dimension of 5: A Ainv = I.
  const double m[3][3] = {{4, 1, 2}, {1, 5, -1}, {2, -1, 6}};
  std::vector<double> a(5 * 3, -7.0);
  for (int j = 0; j < 3; ++j)
    for (int i = j; i < 3; ++i) a[i + 5 * j] = m[i][j];
  std::int32_t rank = 0;
  sparse::chol_rank(a, 3, 5, 1e-18, rank);
  EXPECT_EQ(rank, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += m[i][k] * a[k + 5 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
      EXPECT_EQ(a[i + 5 * j], a[j + 5 * i]);
    }
  EXPECT_EQ(a[3], -7.0);  // rows beyond n untouched

  std::int32_t r0 = 5;
  sparse::chol_rank(a, 0, 5, 1e-18, r0);
  EXPECT_EQ(r0, 0);
}

} // namespace
