// Tests of the half-stored layout and the generalised Cholesky family (factor, inverse, solve,
// determinant) against hand-worked cases and plain dense references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "dense/dense.hpp"
#include "matrices.hpp"
#include "runtime/modules.hpp"

using namespace densetest;
using testsupport::capture_stdout;
using testsupport::token_line;

namespace {

// The tests share process-wide state such as dense::core_state().dense_tol, which
// CholeskyToleranceEdges changes. Resetting on both sides of a test keeps such a change from
// reaching the next one, even when an assertion has failed in between.
class DenseCore : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
};

// ---- half-stored layout ----

TEST_F(DenseCore, HalfIndexAndOrderAreExact) {
  // The layout runs through the upper triangle row by row, counting from 1. For n = 3 row 1 takes
  // positions 1 to 3 and row 2 starts at 4 with (2,2), so (2,3) is position 5, and (3,2) must give
  // the same position by symmetry.
  EXPECT_EQ(dense::half_index(2, 3, 3), 5);
  EXPECT_EQ(dense::half_index(3, 2, 3), 5);
  EXPECT_EQ(dense::half_index(1, 1, 7), 1);
  EXPECT_EQ(dense::half_index(7, 7, 7), 28);
  // n = 3 layout, every position.
  const std::int64_t want3[3][3] = {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(dense::half_index(i, j, 3), want3[i - 1][j - 1]);
  // Positions of a genomic-size matrix pass 2^31.
  const std::int64_t big = 100000;
  // For n = 100000 the last position is 5000050000, which a 32-bit integer cannot hold. The last
  // row stores a single element, so (n-1, n) sits exactly one position before (n, n).
  EXPECT_EQ(dense::half_index(big, big, big), big * (big + 1) / 2);
  EXPECT_EQ(dense::half_index(big - 1, big, big), big * (big + 1) / 2 - 1);

  // half_order returns the largest n with n(n+1)/2 <= length, and 0 for a length of zero or less:
  // 9 lies between 6 and 10 and gives 3. Between orders 23169 and 23170 the value 8 * length + 1
  // passes 2^31. The last two lengths differ by 1 near 4.6e18, where a double no longer holds
  // every integer, so a rounded square root alone could not separate them.
  struct { std::int64_t length, order; } cases[] = {
      {0, 0}, {-3, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 3}, {10, 4}, {9, 3},
      {23169LL * 23170 / 2, 23169}, {23170LL * 23171 / 2, 23170}, {100000LL * 100001 / 2, 100000},
      {3037000499LL * 3037000500LL / 2, 3037000499LL}, {3037000499LL * 3037000500LL / 2 - 1, 3037000498LL}};
  for (auto c : cases) EXPECT_EQ(dense::half_order(c.length), c.order) << "length " << c.length;
}

TEST_F(DenseCore, PackAndUnpack) {
  // The two triangles differ on purpose, so the result shows which one is read: the 3 below the
  // diagonal lands in position 2 and the 2 above it is ignored.
  auto f = rows({{1, 2}, {3, 4}});
  std::vector<double> h(5, -7);
  dense::pack_half_r8(f, h);
  EXPECT_EQ(h, (std::vector<double>{1, 3, 4, -7, -7})); // positions beyond n(n+1)/2 untouched

  // The fill value 9 would show up in any element that the unpacking failed to write.
  rt::Matrix<double> g(2, 2, 9.0);
  dense::unpack_half_r8(std::vector<double>{1, 3, 4}, g);
  expect_near_matrix(g, rows({{1, 3}, {3, 4}}), 0);

  // A wider target: leading block filled symmetrically, extra columns zero.
  rt::Matrix<float> w(3, 5, 9.0f);
  dense::unpack_half_r4(std::vector<float>{1, 2, 3, 4, 5, 6}, w);
  expect_near_matrix(w, rows<float>({{1, 2, 3, 0, 0}, {2, 4, 5, 0, 0}, {3, 5, 6, 0, 0}}), 0);

  // Order 0 is valid for both directions: no element is read or written, and neither call stops.
  rt::Matrix<double> empty;
  dense::unpack_half_r8(std::vector<double>{}, empty);
  dense::pack_half_r8(empty, std::span<double>());

  // The 3 x 5 argument must give the identity of order 3, so the two extra columns do not count.
  auto id = dense::identity_r8(rt::Matrix<double>(3, 5));
  expect_near_matrix(id, eye(3), 0);

  // A vector too short for the target stops instead of reading past its end.
  auto c = capture_stdout([] {
    // Three values make up order 2 only, while a target of order 3 needs six.
    rt::Matrix<double> t(3, 3);
    dense::unpack_half_r8(std::vector<double>{1, 2, 3}, t);
  });
  EXPECT_TRUE(c.stopped);
  EXPECT_NE(c.out.find("too short"), std::string::npos);
}

// ---- factorisation ----

struct chol_case {
  // The name labels failure messages. The factor is the expected lower triangle with its dropped
  // rows zeroed, and the rank is the number of accepted pivots.
  const char* name;
  rt::Matrix<double> a, factor;
  int rank;
};

// Runs one table in either precision. The cases are written in double and narrowed to T, and the
// comparison bound of 1e-6 leaves room for single-precision rounding.
template <class T>
void check_chol_cases() {
  // In the singular 2x2 case L(1,1) = 2 and L(2,1) = 2/2 = 1, which leaves a second pivot of 1 -
  // 1*1 = 0. That row is dropped and its L(2,1) is cleared as well. With 5 in the corner the pivot
  // is 5 - 1 = 4, so L(2,2) = 2 and the rank is 2.
  std::vector<chol_case> cases = {
      {"empty", rt::Matrix<double>(), rt::Matrix<double>(), 0},
      {"4", rows({{4}}), rows({{2}}), 1},
      {"1e-11 dropped", rows({{1e-11}}), rows({{0}}), 0},
      {"-1e-11 dropped quietly", rows({{-1e-11}}), rows({{0}}), 0},
      {"singular 2x2", rows({{4, 2}, {2, 1}}), rows({{2, 0}, {0, 0}}), 1},
      {"upper triangle ignored", rows({{4, 99}, {2, 1}}), rows({{2, 0}, {0, 0}}), 1},
      {"4 2 2 5", rows({{4, 2}, {2, 5}}), rows({{2, 0}, {1, 2}}), 2},
      {"dependent middle row", rows({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}), rows({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}), 2},
  };
  for (auto& c : cases) {
    rt::Matrix<T> a(c.a.rows(), c.a.cols());
    for (std::int64_t k = 0; k < a.size(); ++k) a.data()[k] = static_cast<T>(c.a.data()[k]);
    // Starting at -1, which is no valid rank, shows whether the call sets the rank, also for the
    // empty matrix.
    int rank = -1;
    auto out = capture_stdout([&] {
      if constexpr (sizeof(T) == 8) dense::chol_inplace_r8(a, &rank);
      else dense::chol_inplace_r4(a, &rank);
    });
    EXPECT_FALSE(out.stopped) << c.name;
    // Dropping a row is a normal result, so it must print nothing, even for a slightly negative
    // pivot.
    EXPECT_EQ(out.out, "") << c.name;
    EXPECT_EQ(rank, c.rank) << c.name;
    expect_near_matrix(a, c.factor, 1e-6);
  }
}

TEST_F(DenseCore, CholeskyHandWorkedCasesBothPrecisions) {
  check_chol_cases<double>();
  check_chol_cases<float>();
}

TEST_F(DenseCore, CholeskyReproducesMatrixOnAcceptedRows) {
  // Full rank: L L' = A.
  auto b = fixed_random(6, 6, 1);
  auto a = matmul(b, transpose(b));
  // B B' has no negative eigenvalue, so adding 1 to the diagonal keeps every pivot at 1 or more up
  // to rounding, far above the tolerance.
  for (int i = 1; i <= 6; ++i) a(i, i) += 1;
  auto l = dense::chol_r8(a);
  // The factor routine clears the upper triangle itself, hence the exact comparison with zero.
  for (int i = 1; i <= 6; ++i)
    for (int j = i + 1; j <= 6; ++j) EXPECT_EQ(l(i, j), 0.0);
  expect_near_matrix(matmul(l, transpose(l)), a, 1e-12);

  // Rank 3 of order 6: rows 4..6 depend on rows 1..3, so their pivots vanish.
  auto c = fixed_random(6, 3, 2);
  for (int j = 1; j <= 3; ++j) {
    c(4, j) = c(1, j) + c(2, j);
    c(5, j) = 2 * c(3, j);
    c(6, j) = c(1, j) - c(3, j);
  }
  auto s = matmul(c, transpose(c));
  auto f = s;
  int rank = 0;
  dense::chol_inplace_r8(f, &rank);
  // In floating point the three dependent pivots are rounding residues rather than exact zeros.
  // The rank comes out as 3 because they stay inside the tolerance.
  EXPECT_EQ(rank, 3);
  for (int i = 4; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      // Dropped rows and columns are set to zero, so no rounding residue may remain and the
      // comparison is exact.
      EXPECT_EQ(f(i, j), 0.0);
      EXPECT_EQ(f(j, i), 0.0);
    }
  auto llt = matmul(f, transpose(f));
  // Only the leading block can be compared: rows 4 to 6 of L are zero, so L L' is zero there while
  // s is not.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(llt(i, j), s(i, j), 1e-12);
}

TEST_F(DenseCore, CholeskyToleranceEdges) {
  const double tol = dense::core_state().dense_tol;
  EXPECT_EQ(tol, 1e-10);
  auto a = rows({{tol}});
  int rank = 0;
  dense::chol_inplace_r8(a, &rank); // exactly the tolerance is accepted
  EXPECT_EQ(rank, 1);
  EXPECT_EQ(a(1, 1), std::sqrt(tol));

  // L(2,1) = 1 leaves a second pivot of 1 + 5e-10 - 1 = 5e-10. It is accepted under the tolerance
  // 1e-10 and dropped once the tolerance is raised to 1e-9.
  auto half_pivot = rows({{1, 1}, {1, 1 + 5e-10}}); // second pivot 5e-10 (to rounding)
  auto f = half_pivot;
  dense::chol_inplace_r8(f, &rank);
  EXPECT_EQ(rank, 2);
  dense::core_state().dense_tol = 1e-9;
  f = half_pivot;
  dense::chol_inplace_r8(f, &rank);
  EXPECT_EQ(rank, 1);
  // L(2,1) would be 1 had the row been kept, so this zero shows that dropping clears the whole row
  // and not just its pivot.
  EXPECT_EQ(f(2, 1), 0.0);
  EXPECT_EQ(f(2, 2), 0.0);
  // The default tolerance has to be back before the next check: with 1e-9 still in force a pivot
  // of -1e-10 would be small enough to be dropped.
  rt::reset_modules();

  // The dropped range excludes its negative end. A pivot of -1e-11 is dropped quietly in the
  // hand-worked cases, whereas one of exactly -1e-10 stops the program.
  auto neg = capture_stdout([&] {
    auto m = rows({{-tol}});
    dense::chol_inplace_r8(m);
  });
  EXPECT_TRUE(neg.stopped);
  EXPECT_EQ(token_line(neg.out), "Matrix not semipositive-definite, row 1");
}

TEST_F(DenseCore, NotSemipositiveStopsEveryMember) {
  // The first pivot is 1 and L(2,1) = 2, so the second pivot is 1 - 2*2 = -3, far below the
  // negative tolerance. Every call must therefore report row 2.
  const auto a = rows({{1, 2}, {2, 1}});
  const auto a4 = rows<float>({{1, 2}, {2, 1}});
  const std::vector<double> h{1, 2, 1}, b{1, 1};
  const std::vector<float> h4{1, 2, 1}, b4{1, 1};
  // The in-place members overwrite their argument, so those calls work on a copy and the shared
  // inputs stay intact for the calls after them.
  std::vector<std::function<void()>> calls = {
      [&] { auto m = a; dense::chol_inplace_r8(m); },
      [&] { auto m = a4; dense::chol_inplace_r4(m); },
      [&] { dense::chol_half_r8(h); },
      [&] { dense::chol_half_r4(h4); },
      [&] { dense::ginv_r8(a); },
      [&] { dense::ginv_r4(a4); },
      [&] { dense::ginv_half_r8(h); },
      [&] { dense::solve_r8(a, b); },
      [&] { dense::solve_half_r4(h4, b4); },
      [&] { dense::det_r8(a); },
      [&] { dense::det_r4(a4); },
      [&] { dense::det_half_r8(h); },
  };
  for (std::size_t k = 0; k < calls.size(); ++k) {
    auto c = capture_stdout(calls[k]);
    EXPECT_TRUE(c.stopped) << "call " << k;
    // The raw prefix of 40 characters pins the two leading blanks and the wording. The row number
    // is checked separately through token_line.
    EXPECT_EQ(c.out.substr(0, 40), "  Matrix not semipositive-definite, row ") << "call " << k;
    EXPECT_EQ(token_line(c.out), "Matrix not semipositive-definite, row 2") << "call " << k;
  }
}

TEST_F(DenseCore, HalfStoredFactorIsTransposedByRows) {
  // For {4, 2, 5} the factor has L(1,1) = 2, L(2,1) = 1 and L(2,2) = 2, stored as {2, 1, 2}. With
  // 1 as the last element the second pivot is 0, so positions 2 and 3 are both cleared.
  EXPECT_EQ(dense::chol_half_r8(std::vector<double>{4, 2, 1}).vec(), (std::vector<double>{2, 0, 0}));
  EXPECT_EQ(dense::chol_half_r8(std::vector<double>{4, 2, 5}).vec(), (std::vector<double>{2, 1, 2}));
  std::vector<float> h{4, 2, 5};
  int rank = 0;
  dense::chol_inplace_half_r4(h, &rank);
  EXPECT_EQ(h, (std::vector<float>{2, 1, 2}));
  EXPECT_EQ(rank, 2);
  // 3x3: position p(i, j) holds L(j, i).
  auto a = rows({{4, 2, 2}, {2, 5, 3}, {2, 3, 6}});
  auto l = dense::chol_r8(a);
  std::vector<double> ha(6);
  dense::pack_half_r8(a, ha);
  auto hl = dense::chol_half_r8(ha);
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) EXPECT_NEAR(hl(dense::half_index(i, j, 3)), l(j, i), 1e-15);
  // Function forms leave their arguments alone.
  EXPECT_EQ(ha, (std::vector<double>{4, 2, 2, 5, 3, 6}));
  // The factorisation clears the upper triangle of what it works on, so a 2 here shows that
  // chol_r8 worked on a copy.
  EXPECT_EQ(a(1, 2), 2.0);

  std::vector<double> empty;
  dense::chol_inplace_half_r8(empty, &rank);
  EXPECT_EQ(rank, 0);
  // Length 2 falls between orders 1 and 2. half_order rounds it down to 1, but the factor routine
  // has to refuse it.
  auto bad = capture_stdout([] { dense::chol_half_r8(std::vector<double>{1, 2}); });
  EXPECT_TRUE(bad.stopped);
  EXPECT_NE(bad.out.find("not n(n+1)/2"), std::string::npos);
}

// ---- generalised inverse ----

TEST_F(DenseCore, GeneralisedInverseHandWorked) {
  // The determinant is 4*5 - 2*2 = 16, so the inverse is {{5, -2}, {-2, 4}} / 16.
  auto a = rows({{4, 2}, {2, 5}});
  auto g = dense::ginv_r8(a);
  expect_near_matrix(g, rows({{0.3125, -0.125}, {-0.125, 0.25}}), 1e-15);
  EXPECT_EQ(a(1, 1), 4.0); // argument unchanged
  int rank = 0;
  dense::ginv_inplace_r8(a, &rank);
  EXPECT_EQ(rank, 2);
  // The in-place form must give the very same values as the function form, so the bound is zero.
  expect_near_matrix(a, g, 0);

  // Row 2 is dropped and only the kept block {4} is inverted, giving 0.25 with zeros elsewhere.
  // This is not the Moore-Penrose inverse, whose first element would be 4/25 = 0.16.
  auto s = rows({{4, 2}, {2, 1}});
  dense::ginv_inplace_r8(s, &rank);
  EXPECT_EQ(rank, 1);
  expect_near_matrix(s, rows({{0.25, 0}, {0, 0}}), 0);

  auto t = rows<float>({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}});
  dense::ginv_inplace_r4(t, &rank);
  EXPECT_EQ(rank, 2);
  expect_near_matrix(t, rows({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}), 0);

  expect_near_vector(dense::ginv_half_r8(std::vector<double>{4, 2, 5}), std::vector<double>{0.3125, -0.125, 0.25},
                     1e-15);
  std::vector<float> h4{4, 2, 5};
  dense::ginv_inplace_half_r4(h4, &rank);
  expect_near_vector(h4, std::vector<float>{0.3125f, -0.125f, 0.25f}, 1e-7);
  expect_near_matrix(dense::ginv_r4(rows<float>({{4}})), rows({{0.25}}), 0);

  rt::Matrix<double> empty;
  dense::ginv_inplace_r8(empty, &rank);
  EXPECT_EQ(rank, 0);
}

TEST_F(DenseCore, GeneralisedInverseOfSingularMatrixInvertsKeptBlock) {
  // Order 5, rank 3: rows 4 and 5 of B are combinations of rows 1..3.
  auto b = fixed_random(5, 3, 7);
  for (int j = 1; j <= 3; ++j) {
    b(4, j) = b(1, j) + b(2, j);
    b(5, j) = 2 * b(3, j);
  }
  auto a = matmul(b, transpose(b));
  auto g = a;
  int rank = 0;
  dense::ginv_inplace_r8(g, &rank);
  EXPECT_EQ(rank, 3);
  for (int i = 1; i <= 5; ++i)
    for (int j = 4; j <= 5; ++j) {
      // Rows and columns of dropped pivots are exactly zero in the inverse, just as in the factor.
      EXPECT_EQ(g(i, j), 0.0);
      EXPECT_EQ(g(j, i), 0.0);
    }
  // A_PP G_PP = I on the kept rows, and A G A = A since the dropped rows depend on the kept ones.
  rt::Matrix<double> app(3, 3), gpp(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      app(i, j) = a(i, j);
      gpp(i, j) = g(i, j);
    }
  expect_near_matrix(matmul(app, gpp), eye(3), 1e-9);
  expect_near_matrix(matmul(matmul(a, g), a), a, 1e-9);

  // Full rank, single and double precision against the identity.
  auto c = fixed_random(7, 7, 3);
  auto spd = matmul(c, transpose(c));
  for (int i = 1; i <= 7; ++i) spd(i, i) += 0.5;
  expect_near_matrix(matmul(spd, dense::ginv_r8(spd)), eye(7), 1e-11);
  rt::Matrix<float> spd4(7, 7);
  for (std::int64_t k = 0; k < spd.size(); ++k) spd4.data()[k] = static_cast<float>(spd.data()[k]);
  auto g4 = dense::ginv_r4(spd4);
  rt::Matrix<double> g4d(7, 7);
  for (std::int64_t k = 0; k < g4.size(); ++k) g4d.data()[k] = g4.data()[k];
  // The inverse is computed from narrowed values in single precision but multiplied by the double
  // matrix, so the bound is far wider than the 1e-11 used for double.
  expect_near_matrix(matmul(spd, g4d), eye(7), 1e-3);
}

// ---- solve and determinant ----

TEST_F(DenseCore, SolveHandWorked) {
  const auto a = rows({{4, 2}, {2, 5}});
  const std::vector<double> b{6, 7};
  expect_near_vector(dense::solve_r8(a, b), std::vector<double>{1, 1}, 1e-15);
  EXPECT_EQ(b, (std::vector<double>{6, 7}));

  // The second row is dropped, so x(2) = 0 and x(1) = 2/4 = 0.5. The right-hand side is
  // consistent, so the dropped equation still holds: 2 * 0.5 = 1.
  expect_near_vector(dense::solve_r8(rows({{4, 2}, {2, 1}}), std::vector<double>{2, 1}), std::vector<double>{0.5, 0},
                     1e-15);
  expect_near_vector(dense::solve_r8(rows({{4}}), std::vector<double>{2}), std::vector<double>{0.5}, 0);

  // In place: b holds the solution, its elements beyond n are zeroed, a holds the factor.
  auto m = rows({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}});
  // Row 1 gives x(1) = 1, the dropped row 2 gives 0 and row 3 gives 2. The fourth element lies
  // beyond the order and its 9 must turn into 0.
  std::vector<double> bb{1, 1, 2, 9};
  int rank = 0;
  dense::solve_inplace_r8(m, bb, &rank);
  EXPECT_EQ(rank, 2);
  EXPECT_EQ(bb, (std::vector<double>{1, 0, 2, 0}));
  expect_near_matrix(m, rows({{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}), 0);

  std::vector<float> b4{6, 7}, x4(2);
  dense::solve_into_r4(rows<float>({{4, 2}, {2, 5}}), b4, x4, &rank);
  expect_near_vector(x4, std::vector<float>{1, 1}, 1e-6);
  EXPECT_EQ(rank, 2);
  std::vector<double> x(2);
  dense::solve_into_half_r8(std::vector<double>{4, 2, 5}, b, x, &rank);
  expect_near_vector(x, std::vector<double>{1, 1}, 1e-15);
  expect_near_vector(dense::solve_half_r8(std::vector<double>{4, 2, 1}, std::vector<double>{2, 1}),
                     std::vector<double>{0.5, 0}, 1e-15);
  std::vector<float> xh(2);
  dense::solve_into_half_r4(std::vector<float>{4, 2, 5}, b4, xh);
  expect_near_vector(xh, std::vector<float>{1, 1}, 1e-6);
  expect_near_vector(dense::solve_r4(rows<float>({{4, 2}, {2, 5}}), b4), std::vector<float>{1, 1}, 1e-6);

  // Against a dense reference: A x reproduces b.
  auto c = fixed_random(6, 6, 11);
  auto spd = matmul(c, transpose(c));
  for (int i = 1; i <= 6; ++i) spd(i, i) += 1;
  auto rhs = fixed_random(6, 1, 12);
  auto sol = dense::solve_r8(spd, std::span<const double>(rhs.data(), 6));
  rt::Matrix<double> xs(6, 1);
  for (int i = 1; i <= 6; ++i) xs(i, 1) = sol(i);
  expect_near_matrix(matmul(spd, xs), rhs, 1e-12);

  // Sizes that would read or write past the arrays stop.
  auto shortb = capture_stdout([&] { dense::solve_r8(a, std::vector<double>{1}); });
  EXPECT_TRUE(shortb.stopped);
  auto shortx = capture_stdout([&] {
    // The output vector is checked as well as the right-hand side: one element cannot take a
    // solution of order 2.
    std::vector<double> x1(1);
    dense::solve_into_r8(a, b, x1);
  });
  EXPECT_TRUE(shortx.stopped);
}

TEST_F(DenseCore, Determinants) {
  // The determinant is the product of the squared diagonal elements of the factor over the kept
  // rows, here 2*2 * 2*2 = 16. A dropped row is left out rather than counted as zero, so the
  // singular {{4, 2}, {2, 1}} gives 4. The empty matrix gives the empty product, 1.
  EXPECT_DOUBLE_EQ(dense::det_r8(rows({{4, 2}, {2, 5}})), 16);
  EXPECT_DOUBLE_EQ(dense::det_r8(rows({{4, 2}, {2, 1}})), 4);
  EXPECT_DOUBLE_EQ(dense::det_r8(rows({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}})), 1);
  EXPECT_DOUBLE_EQ(dense::det_r8(rows({{4}})), 4);
  EXPECT_EQ(dense::det_r8(rt::Matrix<double>()), 1.0);
  EXPECT_EQ(dense::det_r4(rows<float>({{4, 2}, {2, 5}})), 16.0f);
  EXPECT_DOUBLE_EQ(dense::det_half_r8(std::vector<double>{4, 2, 5}), 16);
  EXPECT_FLOAT_EQ(dense::det_half_r4(std::vector<float>{4, 2, 1}), 4);
  // 3x3 against the cofactor expansion.
  auto a = rows({{4, 2, 2}, {2, 5, 3}, {2, 3, 6}});
  // Evaluates to 4*21 - 2*6 + 2*(-4) = 64.
  const double cof = 4 * (5 * 6 - 3 * 3) - 2 * (2 * 6 - 3 * 2) + 2 * (2 * 3 - 5 * 2);
  EXPECT_NEAR(dense::det_r8(a), cof, 1e-12);
}

// The members of one precision, for the comparison below.
template <class T>
struct members;
// Gives the functions of one precision common names, so that the comparison template can pick them
// by its element type. Both specialisations must offer the same names.
template <>
struct members<double> {
  static constexpr auto pack = dense::pack_half_r8;
  static constexpr auto chol = dense::chol_r8;
  static constexpr auto chol_half = dense::chol_half_r8;
  static constexpr auto chol_inplace = dense::chol_inplace_r8;
  static constexpr auto chol_inplace_half = dense::chol_inplace_half_r8;
  static constexpr auto ginv = dense::ginv_r8;
  static constexpr auto ginv_half = dense::ginv_half_r8;
  static constexpr auto ginv_inplace = dense::ginv_inplace_r8;
  static constexpr auto ginv_inplace_half = dense::ginv_inplace_half_r8;
  static constexpr auto solve = dense::solve_r8;
  static constexpr auto solve_half = dense::solve_half_r8;
  static constexpr auto solve_into = dense::solve_into_r8;
  static constexpr auto solve_into_half = dense::solve_into_half_r8;
  static constexpr auto det = dense::det_r8;
  static constexpr auto det_half = dense::det_half_r8;
};
template <>
struct members<float> {
  static constexpr auto pack = dense::pack_half_r4;
  static constexpr auto chol = dense::chol_r4;
  static constexpr auto chol_half = dense::chol_half_r4;
  static constexpr auto chol_inplace = dense::chol_inplace_r4;
  static constexpr auto chol_inplace_half = dense::chol_inplace_half_r4;
  static constexpr auto ginv = dense::ginv_r4;
  static constexpr auto ginv_half = dense::ginv_half_r4;
  static constexpr auto ginv_inplace = dense::ginv_inplace_r4;
  static constexpr auto ginv_inplace_half = dense::ginv_inplace_half_r4;
  static constexpr auto solve = dense::solve_r4;
  static constexpr auto solve_half = dense::solve_half_r4;
  static constexpr auto solve_into = dense::solve_into_r4;
  static constexpr auto solve_into_half = dense::solve_into_half_r4;
  static constexpr auto det = dense::det_r4;
  static constexpr auto det_half = dense::det_half_r4;
};

// The half-stored members work on the half-stored vector itself rather than on an unpacked n x n
// copy; their results must be those of the full members on the unpacked matrix, bit for bit, for
// singular matrices (dropped rows) too.
template <class T>
void expect_half_members_equal_full(std::int64_t n, unsigned seed) {
  using M = members<T>;
  SCOPED_TRACE(testing::Message() << "order " << n << (sizeof(T) == 4 ? " single" : " double"));
  // A = L L' for an integer lower factor L whose columns 2 and 5 are zero: every step of the
  // factorisation is exact in both precisions, and rows 2 and 5 are dropped.
  rt::Matrix<double> l(n, n, 0.0);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> off(-1, 2), diag(1, 3);
  for (std::int64_t j = 1; j <= n; ++j) {
    // Skipping a column leaves its diagonal element zero, so that row's pivot vanishes exactly.
    // The row may still have nonzero elements in earlier columns, so the dropped rows of A need
    // not be zero.
    if (j == 2 || j == 5) continue;
    l(j, j) = diag(gen);
    for (std::int64_t i = j + 1; i <= n; ++i) l(i, j) = off(gen);
  }
  const auto llt = matmul(l, transpose(l));
  rt::Matrix<T> a(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) a(i, j) = static_cast<T>(llt(i, j));
  // Packing reads the lower triangle, so a full factor packed this way has L(j, i) at position (i,
  // j), the layout that the half-stored factor uses.
  auto packed = [&](const rt::Matrix<T>& f) {
    std::vector<T> v(static_cast<std::size_t>(n * (n + 1) / 2));
    M::pack(f, v);
    return v;
  };
  const std::vector<T> h = packed(a);
  const std::span<const T> hs(h);
  std::vector<T> rhs(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) rhs[static_cast<std::size_t>(i)] = static_cast<T>(1 + i % 3);
  auto vec_of = [](const rt::Array<T>& x) { return std::vector<T>(x.data(), x.data() + x.size()); };

  // Only the factorisation is exact by construction. For the inverse and the solution, equality
  // bit for bit also requires that both forms round in the same way.
  EXPECT_EQ(vec_of(M::chol_half(hs)), packed(M::chol(a)));
  EXPECT_EQ(vec_of(M::ginv_half(hs)), packed(M::ginv(a)));
  EXPECT_EQ(vec_of(M::solve_half(hs, rhs)), vec_of(M::solve(a, rhs)));
  EXPECT_EQ(M::det_half(hs), M::det(a));
  // In-place and into forms, with their ranks.
  int rank_full = -1, rank_half = -2;
  for (auto [full, half] : {std::pair{M::chol_inplace, M::chol_inplace_half}, std::pair{M::ginv_inplace, M::ginv_inplace_half}}) {
    auto f = a;
    auto g = h;
    full(f, &rank_full);
    half(g, &rank_half);
    EXPECT_EQ(g, packed(f));
    EXPECT_EQ(rank_half, rank_full);
  }
  std::vector<T> xf(rhs.size()), xh(rhs.size());
  M::solve_into(a, rhs, xf, &rank_full);
  M::solve_into_half(hs, rhs, xh, &rank_half);
  EXPECT_EQ(xh, xf);
  EXPECT_EQ(rank_half, rank_full);
  // Each of the zero columns 2 and 5 costs one rank when the order reaches it: order 1 keeps rank
  // 1, order 2 has 1, order 5 has 3 and order 17 has 15.
  EXPECT_EQ(rank_full, n - (n >= 2) - (n >= 5));
  // The print gathers each row from both triangles.
  auto full_text = capture_stdout([&] { dense::print_mat(a, "t", "(8g14.6)"); });
  auto half_text = capture_stdout([&] { dense::print_mat(hs, "t", "(8g14.6)"); });
  EXPECT_EQ(half_text.out, full_text.out);
}

TEST_F(DenseCore, HalfStoredMembersEqualFullMembers) {
  unsigned seed = 7;
  // The orders cover the empty matrix, one without a dropped row, one and two dropped rows with a
  // dropped row last, and one where kept rows follow the dropped ones.
  for (std::int64_t n : {0, 1, 2, 5, 17}) {
    expect_half_members_equal_full<double>(n, seed++);
    expect_half_members_equal_full<float>(n, seed++);
  }
  // A row of the print takes (j, i) from the earlier rows and (i, i..n) from its own.
  auto c = capture_stdout([] { dense::print_mat(std::vector<double>{1, 2, 3, 4, 5, 6}, std::nullopt, "(3f4.0)"); });
  EXPECT_EQ(c.out, "  1.  2.  3.\n  2.  4.  5.\n  3.  5.  6.\n");
}

} // namespace
