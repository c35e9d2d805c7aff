// Inverse dispatcher: every method against the identity on a positive-definite matrix, the
// singular bordered matrix, the tolerance of the generalised inverses, and the codes refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/gmatrix.hpp"
#include "runtime/rt.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

// A positive-definite matrix of order 4 (diagonally dominant) with zero rows and columns inserted
// at the positions listed (1-based, in the bordered matrix).
sparse::densem spd(std::vector<int> zero_at = {}) {
  const double a[4][4] = {{4, 1, 0.5, 0.2}, {1, 3, 0.3, 0.1}, {0.5, 0.3, 2, 0.4}, {0.2, 0.1, 0.4, 5}};
  const int n = 4 + static_cast<int>(zero_at.size());
  std::vector<int> row(n + 1, 0);  // bordered position -> block position (0: a zero row)
  for (int i = 1, k = 0; i <= n; ++i)
    if (std::find(zero_at.begin(), zero_at.end(), i) == zero_at.end()) row[i] = ++k;
  sparse::densem m;
  sparse::init_densem(m, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (row[i] && row[j]) m.x(i, j) = a[row[i] - 1][row[j] - 1];
  return m;
}

// Largest |(A B - I)(i, j)| over the rows and columns not listed in skip.
double off_identity(const sparse::densem& A, const sparse::densem& B, std::vector<int> skip = {}) {
  auto skipped = [&](int i) { return std::find(skip.begin(), skip.end(), i) != skip.end(); };
  double worst = 0;
  for (int i = 1; i <= A.n; ++i)
    for (int j = 1; j <= A.n; ++j) {
      if (skipped(i) || skipped(j)) continue;
      double t = 0;
      for (int k = 1; k <= A.n; ++k)
        if (!skipped(k)) t += A.x(i, k) * B.x(k, j);
      worst = std::max(worst, std::abs(t - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

class CreateInverse : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  testsupport::captured invert(sparse::densem& Xi, const sparse::densem& X, int which) {
    return capture_stdout([&] { genomic::create_inverse(Xi, X, which, opt); });
  }
  genomic::genomic_options opt;
};

TEST_F(CreateInverse, EveryDenseMethodInvertsAPositiveDefiniteMatrix) {
  const sparse::densem X = spd();
  for (int which : {1, 2, 3, 4, 5, 6, 7, 9}) {
    sparse::densem Xi;
    auto r = invert(Xi, X, which);
    ASSERT_FALSE(r.stopped) << which << r.out;
    ASSERT_EQ(Xi.n, 4);
    EXPECT_LT(off_identity(X, Xi), 1e-12) << which;
    EXPECT_EQ(X.x(1, 1), 4.0);  // the source is not changed
    const bool ranked = which == 3 || which == 4;
    EXPECT_EQ(r.out.find("   rank: ") != std::string::npos, ranked) << which << r.out;
    if (ranked) {
      EXPECT_NE(token_line(r.out).find("rank: 4"), std::string::npos) << r.out;
    }
  }
}

// One zero row and column inside: the generalised inverses give the block's inverse with zeros
// around it (rank n - 1 = 4 reported by 3 and 4), the sweep goes on after its message, the others stop.
TEST_F(CreateInverse, SingularBorderedMatrix) {
  const sparse::densem X = spd({3});
  for (int which : {1, 3, 4}) {
    sparse::densem Xi;
    auto r = invert(Xi, X, which);
    ASSERT_FALSE(r.stopped) << which << r.out;
    EXPECT_LT(off_identity(X, Xi, {3}), 1e-12) << which;
    for (int k = 1; k <= 5; ++k) {
      EXPECT_EQ(Xi.x(3, k), 0.0) << which;
      EXPECT_EQ(Xi.x(k, 3), 0.0) << which;
    }
    if (which != 1) {
      EXPECT_NE(token_line(r.out).find("rank: 4"), std::string::npos) << which << r.out;
    }
  }
  for (int which : {2, 6, 7, 9}) {
    sparse::densem Xi;
    EXPECT_TRUE(invert(Xi, X, which).stopped) << which;
  }
  sparse::densem Xi;
  auto r = invert(Xi, X, 5);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{" Matrix not positive definite (diagonal=0) in subr invrt"});
}

// tol_ginv reaches methods 3 and 4 only: a pivot of 1e-6 is dropped under 1e-5, kept under 1e-10.
TEST_F(CreateInverse, ToleranceOfTheGeneralisedInverses) {
  sparse::densem X;
  sparse::init_densem(X, 2);
  X.x(1, 1) = 1;
  X.x(2, 2) = 1e-6;
  for (double tol : {1e-5, 1e-10}) {
    opt.tol_ginv = tol;
    for (int which : {3, 4, 9}) {
      sparse::densem Xi;
      auto r = invert(Xi, X, which);
      ASSERT_FALSE(r.stopped);
      const bool dropped = tol == 1e-5 && which != 9;
      EXPECT_NEAR(Xi.x(2, 2), dropped ? 0.0 : 1e6, 1e-6) << which << " " << tol;
      if (which != 9) {
        EXPECT_NE(token_line(r.out).find(dropped ? "rank: 1" : "rank: 2"), std::string::npos);
      }
    }
  }
}

TEST_F(CreateInverse, RefusedCodes) {
  const sparse::densem X = spd();
  for (int which : {0, 10, -1}) {
    sparse::densem Xi;
    auto r = invert(Xi, X, which);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " Wrong option Create Inverse\n");
  }
  // With msg > 0 the first wall-time line comes before the message.
  opt.set_msg(1);
  sparse::densem Xi;
  auto out = lines_of(invert(Xi, X, 0).out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].rfind("   Wall time: ", 0), 0u) << out[0];
  EXPECT_EQ(out[1], " Wrong option Create Inverse");

  // In place: codes 1, 2 and 8 have no in-place form; code 6 inverts in place.
  opt.set_msg(0);
  for (int which : {1, 2, 8, 0}) {
    rt::Matrix<double> x = X.x;
    auto r = capture_stdout([&] { genomic::create_inverse_direct(x, which, opt); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " Wrong option Create Inverse in create_inverse_direct()\n");
  }
  sparse::densem Xd = X;
  auto r = capture_stdout([&] { genomic::create_inverse_direct(Xd.x, 6, opt); });
  EXPECT_FALSE(r.stopped);
  EXPECT_LT(off_identity(X, Xd), 1e-12);
}

// Method 8 prints its heading whatever msg says, reads only the upper triangle, and resets the
// package at its end: two matrices of the same order in a row get their own inverses.
TEST_F(CreateInverse, VarnexRouteInvertsFromTheUpperTriangleAndResets) {
  const sparse::densem X = spd();
  sparse::densem lower_spoiled = X;
  for (int i = 2; i <= X.n; ++i)
    for (int j = 1; j < i; ++j) lower_spoiled.x(i, j) = 100.0 * i + j;
  sparse::densem Y = spd();
  for (int i = 1; i <= Y.n; ++i) Y.x(i, i) += 1.5 * i;

  sparse::densem Xi, Yi;
  auto r = invert(Xi, lower_spoiled, 8);
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(lines_of(r.out).at(0), " Varnex inverse");
  EXPECT_LT(off_identity(X, Xi), 1e-12);
  for (int i = 1; i <= X.n; ++i)
    for (int j = 1; j <= X.n; ++j) EXPECT_NEAR(Xi.x(i, j), Xi.x(j, i), 1e-14);

  r = invert(Yi, Y, 8);
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_LT(off_identity(Y, Yi), 1e-12);

  // A matrix of order 0 gives an empty inverse.
  sparse::densem E, Ei;
  sparse::init_densem(E, 0);
  r = invert(Ei, E, 8);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(Ei.n, 0);
}

} // namespace
