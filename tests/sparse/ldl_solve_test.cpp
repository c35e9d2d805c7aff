// Solves with an exported LDL' factor, checked against dense solves of the matrix it factors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dense/dense.hpp"
#include "fixtures.hpp"
#include "sparse/solve.hpp"

namespace {

// The factor of order 4: L unit lower triangular, D given; F holds the rows of L' with the
// off-diagonal entries out of order, as an export may leave them.
struct factor {
  rt::Matrix<double> L{4, 4, 0.0};
  std::vector<double> d;
  sparse::IJA F;
  explicit factor(std::vector<double> diag) : d(std::move(diag)) {
    for (int k = 1; k <= 4; ++k) L(k, k) = 1;
    L(2, 1) = 0.5;
    L(3, 1) = -1;
    L(4, 2) = 2;
    L(4, 3) = 0.25;
    std::vector<std::int32_t> ia = {1}, ja;
    std::vector<double> a;
    for (int k = 1; k <= 4; ++k) {
      ja.push_back(k);
      a.push_back(d[k - 1]);
      for (int j = 4; j > k; --j)
        if (L(j, k) != 0) {
          ja.push_back(j);
          a.push_back(L(j, k));
        }
      ia.push_back(static_cast<std::int32_t>(ja.size()) + 1);
    }
    F = sparsetest::rows_matrix(4, ia, ja, a);
  }
  // A = L D L' in the factor's numbering.
  rt::Matrix<double> matrix() const {
    rt::Matrix<double> A(4, 4, 0.0);
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j)
        for (int k = 1; k <= 4; ++k) A(i, j) += L(i, k) * d[k - 1] * L(j, k);
    return A;
  }
};

void expect_near(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t t = 0; t < a.size(); ++t) EXPECT_NEAR(a[t], b[t], 1e-12) << what << " at " << t;
}

TEST(LdlSolve, FullSolvesWithAndWithoutPermutation) {
  const factor f({2, 3, 0.5, 4});
  const auto A = f.matrix();
  const std::vector<std::int32_t> perm = {3, 1, 4, 2};  // factor position k is the caller's perm(k)
  std::vector<std::int32_t> iperm(4);
  for (int k = 1; k <= 4; ++k) iperm[perm[k - 1] - 1] = k;
  // The caller's matrix: Ac(perm(k), perm(l)) = A(k, l).
  rt::Matrix<double> Ac(4, 4);
  for (int k = 1; k <= 4; ++k)
    for (int l = 1; l <= 4; ++l) Ac(perm[k - 1], perm[l - 1]) = A(k, l);
  const std::vector<double> b = {1, -2, 0.5, 3};
  const auto plain = sparsetest::vec(dense::solve_r8(A, b));
  const auto caller = sparsetest::vec(dense::solve_r8(Ac, b));

  auto x = b;
  sparse::solve_ldl_ija(f.F, x);
  expect_near(x, plain, "no permutation");
  x = b;
  sparse::solve_ldl_ija(f.F, x, perm);
  expect_near(x, caller, "perm");
  x = b;
  sparse::solve_ldl_ija(f.F, x, {}, iperm);
  expect_near(x, caller, "iperm");
  x = b;
  sparse::solve_ldl_ija(f.F, x, perm, std::vector<std::int32_t>{1, 2, 3, 4});  // perm wins
  expect_near(x, caller, "both");

  // Three right-hand sides in the rows of X, the middle one zero.
  rt::Matrix<double> X(3, 4);
  for (int k = 1; k <= 4; ++k) {
    X(1, k) = b[k - 1];
    X(2, k) = 0;
    X(3, k) = k;
  }
  auto Xp = X;
  sparse::solve_ldl_ija_multi(f.F, 3, Xp, perm);
  sparse::solve_ldl_ija_multi(f.F, 3, X);
  const auto third = sparsetest::vec(dense::solve_r8(A, std::vector<double>{1, 2, 3, 4}));
  const auto third_c = sparsetest::vec(dense::solve_r8(Ac, std::vector<double>{1, 2, 3, 4}));
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(X(1, k), plain[k - 1], 1e-12);
    EXPECT_EQ(X(2, k), 0.0);
    EXPECT_NEAR(X(3, k), third[k - 1], 1e-12);
    EXPECT_NEAR(Xp(1, k), caller[k - 1], 1e-12);
    EXPECT_NEAR(Xp(3, k), third_c[k - 1], 1e-12);
  }

  sparse::IJA none;
  x = b;
  sparse::solve_ldl_ija(none, x);
  EXPECT_EQ(x, b);
}

TEST(LdlSolve, HalfSolvesGiveTheInverseDiagonal) {
  const factor f({2, 3, 0.5, 4});
  const auto Ainv = dense::ginv_r8(f.matrix());
  const auto& F = f.F;
  for (int i = 1; i <= 4; ++i) {
    std::vector<double> e(4, 0.0), e1;
    e[i - 1] = 1;
    e1 = e;
    sparse::solve_half_ldl_ija(4, F.ia.vec(), F.ja.vec(), F.a.vec(), e, i);
    sparse::solve_half_ldl_ija(4, F.ia.vec(), F.ja.vec(), F.a.vec(), e1, 1);
    EXPECT_EQ(e, e1);
    double ss = 0;
    for (double v : e) ss += v * v;
    EXPECT_NEAR(ss, Ainv(i, i), 1e-12) << i;

    // The backward half after the forward half is the full solve.
    sparse::solve_half_back_ldl_ija(4, F.ia.vec(), F.ja.vec(), F.a.vec(), e);
    for (int k = 1; k <= 4; ++k) EXPECT_NEAR(e[k - 1], Ainv(k, i), 1e-12);
  }

  // Several right-hand sides with a leading dimension beyond their count: as the single solve.
  const int ld = 3, nrhs = 2;
  std::vector<double> X(ld * 4, -5.0);
  for (int k = 1; k <= 4; ++k) {
    X[(k - 1) * ld] = k;
    X[(k - 1) * ld + 1] = k == 2;
  }
  auto first = std::vector<double>{1, 2, 3, 4};
  sparse::solve_half_ldl_ija(4, F.ia.vec(), F.ja.vec(), F.a.vec(), first, 1);
  sparse::solve_half_ldl_ija_multi(4, F.ia.vec(), F.ja.vec(), F.a.vec(), X, ld, nrhs, 1);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(X[(k - 1) * ld], first[k - 1], 1e-12);
    EXPECT_EQ(X[(k - 1) * ld + 2], -5.0);  // beyond nrhs
  }
}

TEST(LdlSolve, DroppedRowsAndDiagonalFactors) {
  // Row 2 dropped: d(2) = 0 and the export zeroes its row's and its column's off-diagonal values.
  factor f({2, 0, 0.5, 4});
  for (int k = 1; k <= 4; ++k)
    for (int l = f.F.ia(k) + 1; l < f.F.ia(k + 1); ++l)
      if (k == 2 || f.F.ja(l) == 2) f.F.a(l) = 0;
  const auto& F = f.F;
  const std::vector<double> b = {1, 7, 2, 3};

  auto full = b;
  sparse::solve_ldl_ija(F, full);
  EXPECT_EQ(full[1], 7.0);  // unscaled and passed to nothing
  rt::Matrix<double> X(1, 4);
  for (int k = 1; k <= 4; ++k) X(1, k) = b[k - 1];
  sparse::solve_ldl_ija_multi(F, 1, X);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(X(1, k), full[k - 1]);

  auto half = b;
  sparse::solve_half_ldl_ija(4, F.ia.vec(), F.ja.vec(), F.a.vec(), half, 1);
  EXPECT_EQ(half[1], 7.0);
  auto multi = b;
  sparse::solve_half_ldl_ija_multi(4, F.ia.vec(), F.ja.vec(), F.a.vec(), multi, 1, 1, 1);
  EXPECT_EQ(multi[1], 0.0);
  EXPECT_EQ(multi[0], half[0]);
  EXPECT_EQ(multi[3], half[3]);
  auto back = b;
  sparse::solve_half_back_ldl_ija(4, F.ia.vec(), F.ja.vec(), F.a.vec(), back);
  EXPECT_EQ(back[1], 0.0);

  // A diagonal factor: x / d and x / sqrt(d).
  const auto D = sparsetest::rows_matrix(2, {1, 2, 3}, {1, 2}, {4, 0.25});
  std::vector<double> x = {2, 3}, y = {2, 3};
  sparse::solve_ldl_ija(D, x);
  EXPECT_EQ(x, (std::vector<double>{0.5, 12}));
  sparse::solve_half_ldl_ija(2, D.ia.vec(), D.ja.vec(), D.a.vec(), y, 1);
  EXPECT_EQ(y, (std::vector<double>{1, 6}));
}

} // namespace
