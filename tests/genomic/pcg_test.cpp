// Iterative solvers: the round and summary lines against gfortran's strings, a hand-worked system,
// solutions against a dense Cholesky solve, the stopping rules, the start value, the block
// preconditioner (Varnex used only for blocks of 2 or more), the fresh residual of round 100, the six
// members on one system, the breakdown lines and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "dense/lapack.hpp"
#include "genomic/products/pcg.hpp"
#include "runtime/rt.hpp"
#include "sparse/convert.hpp"
#include "sparse/solve.hpp"
#include "sparse/sparse.hpp"
#include "varnex/varnex.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;
using Vec = std::vector<double>;

class Pcg : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_units();
    rt::reset_modules();
  }
  void TearDown() override { SetUp(); }
};

sparse::densem densem_of(int n, const Vec& colmajor) {
  sparse::densem A;
  sparse::init_densem(A, n);
  std::copy(colmajor.begin(), colmajor.end(), A.x.begin());
  return A;
}

// Random SPD matrix B B' + n I with a spread diagonal, and a right-hand side.
sparse::densem spd(int n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> B(static_cast<std::size_t>(n) * n);
  for (auto& v : B) v = u(g);
  sparse::densem A;
  sparse::init_densem(A, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += B[(i - 1) + k * n] * B[(j - 1) + k * n];
      A.x(i, j) = s + (i == j ? n * (1.0 + i % 3) : 0.0);
    }
  return A;
}
Vec rhs(int n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec b(n);
  for (auto& v : b) v = u(g);
  return b;
}

// The solution by LAPACK's Cholesky factorisation and solve (DPOSV's two steps).
Vec dposv(const sparse::densem& A, Vec b) {
  std::vector<double> a(A.x.begin(), A.x.end());
  const int n = A.n, one = 1;
  int info = 0;
  dpotrf_("L", &n, a.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  dpotrs_("L", &n, &one, a.data(), &n, b.data(), &n, &info, 1);
  return b;
}

void expect_near(const Vec& got, const Vec& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << what << " entry " << i + 1;
}

// Round lines of the conjugate-gradient members: round number and ratio.
struct round_line {
  int k;
  double ratio;
};
std::vector<round_line> rounds_of(const std::string& out) {
  std::vector<round_line> r;
  for (const auto& l : lines_of(out))
    if (l.rfind("round = ", 0) == 0) r.push_back({std::stoi(l.substr(8, 5)), std::stod(l.substr(29))});
  return r;
}

// The hand-worked system [[2,1],[1,2]] x = (1,0): ratio 0.25 after round 1, the solution (2/3, -1/3)
// with a zero residual in round 2. Lines as gfortran writes (a,i5,a,g11.4) and (i0,a,g10.3,a,g10.3).
TEST_F(Pcg, HandWorkedSystemAndItsLines) {
  const sparse::densem A = densem_of(2, {2, 1, 1, 2});
  const Vec b{1, 0};
  Vec x(2, 0.0);
  auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
  ASSERT_FALSE(r.stopped) << r.out;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "round =     1  convergence =  0.2500    ");
  EXPECT_EQ(lines[1], "round =     2  convergence =   0.000    ");
  EXPECT_EQ(lines[2].substr(0, 63), "2 iterations,   convergence criterion=  0.00     sec per round=");
  EXPECT_EQ(lines[2].size(), 73u);
  EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(x[1], -1.0 / 3.0, 1e-15);
}

// Met in round k: round lines 1..k, the k-th the first below the single-precision criterion widened,
// the summary with k; the solution of a tight criterion equals the Cholesky solve.
TEST_F(Pcg, StopsInTheRoundThatMeetsTheCriterionAndSolves) {
  const int n = 40;
  const sparse::densem A = spd(n, 1);
  const Vec b = rhs(n, 2);
  for (const float crit : {1e-10f, 1e-24f}) {
    sparse::set_iter_options(crit);
    Vec x(n, 0.0);
    auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
    const auto rl = rounds_of(r.out);
    ASSERT_FALSE(rl.empty()) << r.out;
    for (std::size_t i = 0; i < rl.size(); ++i) EXPECT_EQ(rl[i].k, static_cast<int>(i) + 1);
    // The printed ratio has four digits: compare with the criterion a little away from it.
    EXPECT_LT(rl.back().ratio, static_cast<double>(crit) * 1.001);
    for (std::size_t i = 0; i + 1 < rl.size(); ++i) EXPECT_GE(rl[i].ratio, static_cast<double>(crit) * 0.999);
    const auto lines = lines_of(r.out);
    EXPECT_EQ(tokens_of(lines.back())[0], std::to_string(rl.size()));
    if (crit < 1e-20f) expect_near(x, dposv(A, b), 1e-10, "tight criterion");
  }
}

// Never met: exactly the maximum of rounds; a maximum below 1 runs none, keeps x = 0 and reports 0
// rounds, a ratio of 0 and 0 seconds per round.
TEST_F(Pcg, MaximumOfRounds) {
  const int n = 30;
  const sparse::densem A = spd(n, 3);
  const Vec b = rhs(n, 4);
  sparse::set_iter_options(1e-37f, 7);
  Vec x(n, 1.0);
  auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
  EXPECT_EQ(rounds_of(r.out).size(), 7u);
  EXPECT_EQ(tokens_of(lines_of(r.out).back())[0], "7");

  sparse::set_iter_options({}, 0);
  x.assign(n, 5.0);
  r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
  EXPECT_EQ(r.out, "0 iterations,   convergence criterion=  0.00     sec per round=  0.00    \n");
  EXPECT_EQ(x, Vec(n, 0.0));
}

// Print levels: 2 (default) round lines and summary, 1 the summary, 0 and below nothing.
TEST_F(Pcg, PrintLevels) {
  const sparse::densem A = spd(12, 5);
  const Vec b = rhs(12, 6);
  struct Case {
    std::optional<int> level;
    bool rounds, summary;
  };
  for (const Case c : {Case{std::nullopt, true, true}, Case{2, true, true}, Case{1, false, true}, Case{0, false, false},
                       Case{-1, false, false}}) {
    Vec x(12, 0.0);
    auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x, std::nullopt, c.level); });
    EXPECT_EQ(!rounds_of(r.out).empty(), c.rounds) << r.out;
    EXPECT_EQ(r.out.find("iterations,") != std::string::npos, c.summary) << r.out;
    expect_near(x, dposv(A, b), 1e-4, "print level");
  }
}

// With the zero-start flag on, whatever x holds is ignored; with it off one round starts from x:
// r = b - A x0, z = r / diag, x1 = x0 + (r'z / z'A z) z.
TEST_F(Pcg, StartValue) {
  const int n = 9;
  const sparse::densem A = spd(n, 7);
  const Vec b = rhs(n, 8);
  Vec x0(n, 0.0), x1(n, 123.0);
  capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x0); });
  capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x1); });
  EXPECT_EQ(x0, x1);

  sparse::set_iter_options({}, 1, {}, false);
  const Vec start = rhs(n, 9);
  Vec x = start;
  capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
  Vec r(n), z(n), Az(n, 0.0);
  for (int i = 1; i <= n; ++i) {
    double s = b[i - 1];
    for (int j = 1; j <= n; ++j) s -= A.x(i, j) * start[j - 1];
    r[i - 1] = s;
    z[i - 1] = s / A.x(i, i);
  }
  double rz = 0, zAz = 0;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) Az[i - 1] += A.x(i, j) * z[j - 1];
    rz += r[i - 1] * z[i - 1];
  }
  for (int i = 0; i < n; ++i) zAz += z[i] * Az[i];
  Vec want(n);
  for (int i = 0; i < n; ++i) want[i] = start[i] + rz / zAz * z[i];
  expect_near(x, want, 1e-13, "one round from x");
}

// Blocks: a matrix made of diagonal blocks of 3 rows (the last of 1) is solved in round 1 with block
// size 3 (each block, the short last one included, inverted exactly) and with a block size of n or
// more; block size 1 behaves as none and leaves the Varnex package untouched, blocks of 2 or more
// leave it fresh.
TEST_F(Pcg, BlockPreconditioner) {
  const int n = 7;
  sparse::densem A;
  sparse::init_densem(A, n);
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int first = 1; first <= n; first += 3) {
    const int last = std::min(n, first + 2);
    for (int i = first; i <= last; ++i)
      for (int j = first; j <= i; ++j) A.x(i, j) = A.x(j, i) = (i == j ? 4.0 : u(g));
  }
  const Vec b = rhs(n, 12);
  const Vec want = dposv(A, b);
  for (const int bs : {3, 7, 50}) {
    auto& v90 = varnex::module().v90;
    v90.work_size = 777;
    Vec x(n, 0.0);
    auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x, bs); });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(rounds_of(r.out).size(), 1u) << "block size " << bs << "\n" << r.out;
    expect_near(x, want, 1e-12, "block size " + std::to_string(bs));
    EXPECT_EQ(v90.state, -1);
    EXPECT_EQ(v90.work_size, 100);
  }
  // A full matrix with blocks that do not divide it still converges to the solution.
  const sparse::densem F = spd(n, 13);
  sparse::set_iter_options(1e-24f);
  Vec x(n, 0.0);
  capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(F, b, x, 2); });
  expect_near(x, dposv(F, b), 1e-10, "block size 2");

  rt::reset_modules();
  varnex::module().v90.work_size = 777;
  Vec x1(n, 0.0), xn(n, 0.0);
  auto r1 = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(F, b, x1, 1); });
  auto rn = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(F, b, xn); });
  EXPECT_EQ(x1, xn);
  EXPECT_EQ(rounds_of(r1.out).size(), rounds_of(rn.out).size());
  EXPECT_EQ(varnex::module().v90.work_size, 777);
}

// A zero diagonal element leaves its preconditioner entry 0: in round 1 on diag(0, 2) the first entry
// does not move and the second is solved.
TEST_F(Pcg, ZeroDiagonalGivesZeroPreconditionerEntry) {
  const sparse::densem A = densem_of(2, {0, 0, 0, 2});
  const Vec b{1, 4};
  Vec x(2, 0.0);
  sparse::set_iter_options({}, 1);
  capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 2.0);
}

// In round 100 the ratio comes from b - A x, not from the updated residual: on an ill-conditioned
// system that has not converged the printed ratio of round 100 is the true one of the x returned
// after 100 rounds.
TEST_F(Pcg, Round100UsesTheTrueResidual) {
  const int n = 60;
  sparse::densem A;
  sparse::init_densem(A, n);
  // Q diag(l) Q' with one Householder reflection Q and eigenvalues over five orders of magnitude.
  Vec v = rhs(n, 21), lam(n);
  double vv = 0;
  for (double e : v) vv += e * e;
  for (int i = 0; i < n; ++i) lam[i] = std::pow(10.0, 5.0 * i / (n - 1));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 1; k <= n; ++k) {
        const double qik = (i == k) - 2 * v[i - 1] * v[k - 1] / vv, qjk = (j == k) - 2 * v[j - 1] * v[k - 1] / vv;
        s += qik * lam[k - 1] * qjk;
      }
      A.x(i, j) = s;
    }
  const Vec b = rhs(n, 22);
  sparse::set_iter_options(1e-37f, 100);
  Vec x(n, 0.0);
  auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x); });
  const auto rl = rounds_of(r.out);
  ASSERT_EQ(rl.size(), 100u);
  long double rr = 0, bb = 0;
  for (int i = 1; i <= n; ++i) {
    long double s = b[i - 1];
    for (int j = 1; j <= n; ++j) s -= static_cast<long double>(A.x(i, j)) * x[j - 1];
    rr += s * s;
    bb += static_cast<long double>(b[i - 1]) * b[i - 1];
  }
  const double truth = static_cast<double>(rr / bb);
  // The updated residual has drifted a thousandfold below the true one by then; b - A x computed in
  // double is mostly rounding at this level, and that rounding follows the BLAS kernel's order of
  // summation (a third off on some kernels): within a factor of two.
  EXPECT_GT(rl[99].ratio, truth / 2) << "round 99 " << rl[98].ratio;
  EXPECT_LT(rl[99].ratio, truth * 2) << "round 99 " << rl[98].ratio;
}

// The six members solve one SPD system (dense and upper-stored hash matrix, conjugate gradients,
// conjugate gradients squared and BiCGSTAB, diagonal and block preconditioner) to the Cholesky
// solution, each with its entry and summary lines.
TEST_F(Pcg, SixMembersAgree) {
  const int n = 25;
  const sparse::densem A = spd(n, 31);
  sparse::sparse_hashm H;
  sparse::hashm_from_densem(H, A);
  const Vec b = rhs(n, 32);
  const Vec want = dposv(A, b);
  sparse::set_iter_options(1e-22f);
  using solver = std::function<void(std::span<double>, std::optional<std::int32_t>)>;
  struct Case {
    const char* name;
    solver f;
    const char* first_line;  // tokens of the first line
  };
  const std::vector<Case> cases{
      {"SOLVE_DENSEM_PCG", [&](std::span<double> x, auto bs) { genomic::SOLVE_DENSEM_PCG(A, b, x, bs); }, "round = 1"},
      {"SOLVE_SPARSE_HASHM_PCG", [&](std::span<double> x, auto bs) { genomic::SOLVE_SPARSE_HASHM_PCG(H, b, x, bs); },
       "round = 1"},
      {"SOLVE_DENSEM_CGS", [&](std::span<double> x, auto bs) { genomic::SOLVE_DENSEM_CGS(A, b, x, bs); },
       "Solving by SOLVE_DENSEM_CGS"},
      {"SOLVE_SPARSE_HASHM_CGS", [&](std::span<double> x, auto bs) { genomic::SOLVE_SPARSE_HASHM_CGS(H, b, x, bs); },
       "Solving by SOLVE_SPARSE_HASHM_CGS"},
      {"SOLVE_DENSEM_BiCGSTAB", [&](std::span<double> x, auto bs) { genomic::SOLVE_DENSEM_BiCGSTAB(A, b, x, bs); },
       "Solving by SOLVE_DENSEM_BiCGSTAB"},
      {"SOLVE_SPARSE_HASHM_BiCGSTAB",
       [&](std::span<double> x, auto bs) { genomic::SOLVE_SPARSE_HASHM_BiCGSTAB(H, b, x, bs); },
       "Solving by SOLVE_SPARSE_HASHM_BiCGSTAB"},
  };
  for (const Case& c : cases)
    for (const std::optional<std::int32_t> bs : {std::optional<std::int32_t>{}, std::optional<std::int32_t>{4}}) {
      Vec x(n, 9.0);
      auto r = capture_stdout([&] { c.f(x, bs); });
      ASSERT_FALSE(r.stopped) << c.name << r.out;
      expect_near(x, want, 1e-9, std::string(c.name) + (bs ? " blocks" : ""));
      const auto lines = lines_of(r.out);
      EXPECT_EQ(testsupport::token_line(lines.front()).rfind(c.first_line, 0), 0u) << c.name << ": " << lines.front();
      const auto last = tokens_of(lines.back());
      EXPECT_EQ(last.at(1), "iterations,") << c.name << ": " << lines.back();
    }
}

// Breakdowns: CGS meets b'r = 0 in round 2 of [[2,-2],[-1,1]] x = (1,-2); BiCGSTAB a zero step omega
// in round 1 of [[1,2],[0,1]] x = (1,1). Each prints its line, returns x = 0 and the summary.
TEST_F(Pcg, BreakdownLines) {
  struct Case {
    Vec a, b;
    bool cgs;
    const char* line;
  };
  for (const Case& c : {Case{{2, -1, -2, 1}, {1, -2}, true, " CGS Fail "}, Case{{1, 0, 2, 1}, {1, 1}, false, " BiCGSAB Fail "}}) {
    const sparse::densem A = densem_of(2, c.a);
    Vec x(2, 7.0);
    auto r = capture_stdout([&] {
      if (c.cgs) genomic::SOLVE_DENSEM_CGS(A, c.b, x);
      else genomic::SOLVE_DENSEM_BiCGSTAB(A, c.b, x);
    });
    ASSERT_FALSE(r.stopped) << r.out;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[lines.size() - 2], c.line) << r.out;
    EXPECT_EQ(x, Vec(2, 0.0));
  }
}

// A right-hand side of zeros: x = 0 at once (no 0/0), the summary with 0 rounds; in every member.
TEST_F(Pcg, ZeroRightHandSideGivesZero) {
  const sparse::densem A = spd(5, 41);
  sparse::sparse_hashm H;
  sparse::hashm_from_densem(H, A);
  const Vec b(5, 0.0);
  for (int m = 0; m < 6; ++m) {
    Vec x(5, 3.0);
    auto r = capture_stdout([&] {
      switch (m) {
      case 0: genomic::SOLVE_DENSEM_PCG(A, b, x); break;
      case 1: genomic::SOLVE_SPARSE_HASHM_PCG(H, b, x, 2); break;
      case 2: genomic::SOLVE_DENSEM_CGS(A, b, x); break;
      case 3: genomic::SOLVE_SPARSE_HASHM_CGS(H, b, x); break;
      case 4: genomic::SOLVE_DENSEM_BiCGSTAB(A, b, x, 3); break;
      default: genomic::SOLVE_SPARSE_HASHM_BiCGSTAB(H, b, x); break;
      }
    });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(x, Vec(5, 0.0)) << "member " << m;
    EXPECT_EQ(tokens_of(lines_of(r.out).back()).at(0), "0") << r.out;
  }
}

// Stops: a block size below 1, b or x of another length than the order. A full-stored hash matrix
// prints its warning and is solved.
TEST_F(Pcg, StopsAndFullStorageWarning) {
  const sparse::densem A = spd(4, 51);
  const Vec b = rhs(4, 52);
  Vec x(4, 0.0), shortx(3, 0.0);
  auto r = capture_stdout([&] { genomic::SOLVE_DENSEM_PCG(A, b, x, 0); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, " SOLVE_DENSEM_PCG: block size below 1: 0\n");
  r = capture_stdout([&] { genomic::SOLVE_DENSEM_BiCGSTAB(A, b, shortx); });
  EXPECT_TRUE(r.stopped);
  EXPECT_NE(r.out.find("SOLVE_DENSEM_BiCGSTAB: b and x hold 4 and 3 values for a matrix of order 4"),
            std::string::npos)
      << r.out;

  sparse::sparse_hashm H;
  sparse::init_hashm(H, 4, "f");
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) sparse::add_hashm(A.x(i, j), i, j, H);
  sparse::set_iter_options(1e-22f);
  r = capture_stdout([&] { genomic::SOLVE_SPARSE_HASHM_PCG(H, b, x); });
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(lines_of(r.out).front(), " SOLVE_SPARSE_HASHM_PCG: not work Non-Symetric full-stored matrix");
  expect_near(x, dposv(A, b), 1e-9, "full storage");
}

} // namespace
