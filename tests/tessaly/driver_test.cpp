// The task-code driver: solutions of one and several right-hand sides, determinants and the rank
// against dense LAPACK references, constraints, the chain of missing steps, the new-matrix rule,
// the argument checks and the lines of the message levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "pak_call.hpp"
#include "dense/dense.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "tessaly/solve.hpp"
#include "tessaly/state.hpp"
#include "tessaly/tessaly.hpp"

namespace dense_ref = ::dense;

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using vxtest::dense;
using vxtest::upper;
using i32 = std::int32_t;

using call = tessaly_test::pak_call;

// The solver keeps its progress in module state outside the call object, so the modules are reset
// both before and after each test. Tests that run several cases reset them again between cases,
// because a later call would otherwise carry on from the steps already done.
class Driver : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
};

// Builds a repeatable right-hand side. The shift moves the sine so that several columns differ
// from each other, while the term 0.1 * i makes the entries grow along the vector.
std::vector<double> rhs_of(i32 n, double shift = 0) {
  std::vector<double> b(static_cast<std::size_t>(n));
  for (i32 i = 0; i < n; ++i) b[std::size_t(i)] = std::sin(0.7 * i + shift) + 0.1 * i;
  return b;
}

// Dense product used to build consistent right-hand sides and to check residuals. The matrix is
// indexed from 1 and the vectors from 0, hence the shifts by one.
std::vector<double> times(const dense& d, const std::vector<double>& x) {
  std::vector<double> y(std::size_t(d.n), 0.0);
  for (i32 i = 1; i <= d.n; ++i)
    for (i32 j = 1; j <= d.n; ++j) y[std::size_t(i - 1)] += d(i, j) * x[std::size_t(j - 1)];
  return y;
}

// With A = L * L', the determinant is the squared product of the diagonal of L, so its logarithm
// is the sum of 2 * log(L(j,j)). This needs a positive definite matrix.
double dense_logdet(const dense& d) {
  std::vector<double> f;
  vxtest::dense_cholesky(d, f);
  double s = 0;
  // The diagonal sits at j * (n + 1) whether the factor is stored by rows or by columns; for n = 3
  // these are the places 0, 4 and 8.
  for (i32 j = 0; j < d.n; ++j) s += 2 * std::log(f[std::size_t(j) * d.n + j]);
  return s;
}

struct fixture {
  const char* name;
  dense d;
};
// Each matrix here must be positive definite, since the determinant reference goes through a dense
// Cholesky factorization.
std::vector<fixture> spd_fixtures() {
  return {{"pedigree inverse", vxtest::pedigree_inverse(80, 5)},
          {"random SPD", vxtest::random_spd(40, 0.12, 3)},
          {"grid", vxtest::grid_laplacian(7, 6)}};
}

// Three matrices, two types and two panel values give twelve runs, each compared with the same
// kind of dense reference.
TEST_F(Driver, SolvesDeterminantsAndRankMatchDenseReferences) {
  for (const fixture& fx : spd_fixtures())
    for (i32 type : {1, 2})
      for (i32 panel : {256, 2}) {
        SCOPED_TRACE(std::string(fx.name) + " type " + std::to_string(type) + " panel " + std::to_string(panel));
        rt::reset_modules();
        call c(fx.d);
        ASSERT_EQ(c.set(19, type), 0);
        // 256 is the value that an ordering restores as default (see the chain test below); 2 is
        // tried against it, and the results must not depend on the choice.
        ASSERT_EQ(c.set(10, panel), 0);
        const std::vector<double> b = rhs_of(c.n);
        const std::vector<double> x = c.solve(b);  // a fresh state: ordering, factorizations, solve
        ASSERT_EQ(c.status, 0);
        EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(fx.d, b)), 1e-10);

        double ld = 0, det = 0;
        // The determinant tasks run on the factor left by the solution above; the same argument
        // set serves both, with only the target of the result exchanged.
        tessaly::pak_args p = c.args();
        p.det = &ld;
        EXPECT_EQ(c.run(55, p), 0);
        EXPECT_NEAR(ld, dense_logdet(fx.d), 1e-10 * std::abs(dense_logdet(fx.d)));
        p.det = &det;
        EXPECT_EQ(c.run(54, p), 0);
        // An absolute error e in the logarithm becomes a relative error of about e in the
        // exponential, so the determinant gets a looser bound than its logarithm.
        EXPECT_NEAR(det, std::exp(dense_logdet(fx.d)), 1e-9 * std::exp(dense_logdet(fx.d)));
        p = c.args();
        p.unit = &c.unit;
        EXPECT_EQ(c.run(56, p), 0);
        EXPECT_EQ(c.unit, c.n);

        // Several right-hand sides: columns and rows agree with the dense solve and the single
        // solution (a block of several goes through the level-3 kernels); a block of one column
        // is the single solution bit for bit.
        const i32 nrhs = 3;
        // B and X hold one right-hand side per column, Bt and Xt one per row. Both pairs carry the
        // same numbers, so the two layouts can be compared entry by entry.
        rt::Matrix<double> B(c.n, nrhs), X(c.n, nrhs), Bt(nrhs, c.n), Xt(nrhs, c.n);
        for (i32 k = 1; k <= nrhs; ++k) {
          // The first column repeats b, which ties the block solution to the single solution x;
          // columns 2 and 3 use their own number as the shift.
          const auto bk = k == 1 ? b : rhs_of(c.n, k);
          for (i32 i = 1; i <= c.n; ++i) B(i, k) = Bt(k, i) = bk[std::size_t(i - 1)];
        }
        i32 trans = 1, m = nrhs;
        p = c.args();
        p.nrhs = &m;
        p.B = sparse::mat_ref<const double>(B);
        p.X = sparse::mat_ref<double>(X);
        const auto note = capture_stdout([&] { c.run(50, p); });
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(note.out, "NOTE: Solution with multiple-rhs is experimental.\n");
        // Only the layout flag and the two blocks change for the second call; nrhs still points to
        // 3. The output is captured again but not compared.
        p.trans = &trans;
        p.B = sparse::mat_ref<const double>(Bt);
        p.X = sparse::mat_ref<double>(Xt);
        capture_stdout([&] { c.run(50, p); });
        EXPECT_EQ(c.status, 0);
        for (i32 k = 1; k <= nrhs; ++k) {
          std::vector<double> bk(std::size_t(c.n)), xk(std::size_t(c.n)), xt(std::size_t(c.n));
          for (i32 i = 1; i <= c.n; ++i) {
            bk[std::size_t(i - 1)] = B(i, k);
            xk[std::size_t(i - 1)] = X(i, k);
            xt[std::size_t(i - 1)] = Xt(k, i);
          }
          EXPECT_LT(vxtest::max_rel_diff(xk, vxtest::dense_solve(fx.d, bk)), 1e-10);
          // Both layouts must agree far more closely than the 1e-10 allowed against the dense
          // solver, which works by a different elimination.
          EXPECT_LT(vxtest::max_rel_diff(xt, xk), 1e-13);
          if (k == 1) {
            EXPECT_LT(vxtest::max_rel_diff(xk, x), 1e-13);
          }
        }
        rt::Matrix<double> B1(c.n, 1), X1(c.n, 1);
        for (i32 i = 1; i <= c.n; ++i) B1(i, 1) = b[std::size_t(i - 1)];
        i32 one = 1;
        p = c.args();
        p.nrhs = &one;
        p.B = sparse::mat_ref<const double>(B1);
        p.X = sparse::mat_ref<double>(X1);
        capture_stdout([&] { c.run(50, p); });
        EXPECT_EQ(c.status, 0);
        // Exact comparison on purpose: a tolerance here would hide a block of one column taking
        // another arithmetic path than the single solution.
        for (i32 i = 1; i <= c.n; ++i) EXPECT_EQ(X1(i, 1), x[std::size_t(i - 1)]);
      }
}

TEST_F(Driver, SingularSystemGivesZeroDependentEquationsAndSolvesConsistentRightHandSides) {
  const dense d = vxtest::singular_mme();
  call c(d);
  std::vector<double> x0 = rhs_of(d.n);
  // Taking b as the product of the matrix with a known vector puts it in the range of the matrix,
  // so the singular system has a solution.
  const std::vector<double> b = times(d, x0);
  tessaly::pak_args p = c.args();
  p.unit = &c.unit;
  // The factorization task itself returns the rank through the unit argument, without a separate
  // call of task 56.
  EXPECT_EQ(c.run(40, p), 0);
  rt::Matrix<double> m(d.n, d.n);
  for (i32 i = 1; i <= d.n; ++i)
    for (i32 j = 1; j <= d.n; ++j) m(i, j) = d(i, j);
  std::vector<double> ref(std::size_t(d.n));
  int rank = 0;
  dense_ref::solve_into_r8(m, b, ref, &rank);
  EXPECT_EQ(c.unit, rank);
  EXPECT_EQ(c.unit, d.n - 2);
  const std::vector<double> x = c.solve(b);
  ASSERT_EQ(c.status, 0);
  i32 zeros = 0;
  // Each comparison adds 0 or 1. The count relies on exact zeros, one for each of the two
  // dependent equations.
  for (double v : x) zeros += v == 0.0;
  EXPECT_EQ(zeros, 2);
  // A singular system has many solutions, so x and ref may differ in their entries. Both are
  // therefore judged by whether they reproduce b.
  EXPECT_LT(vxtest::max_rel_diff(times(d, x), b), 1e-10);
  EXPECT_LT(vxtest::max_rel_diff(times(d, ref), b), 1e-10);
}

TEST_F(Driver, ConstraintsReachTheFactorizationAndTheSolution) {
  const dense d = vxtest::random_spd(30, 0.15, 5);
  const std::vector<i32> constrained = {4, 17};
  std::vector<i32> flags(30, 0);
  // The constrained equations are numbered from 1 and marked by -1; the other flags stay 0.
  for (i32 k : constrained) flags[std::size_t(k - 1)] = -1;
  call c(d);
  tessaly::pak_args p = c.args();
  p.set_constraints = std::span<const i32>(flags);
  EXPECT_EQ(c.run(40, p), 0);
  const std::vector<double> b = rhs_of(30);
  // The flags were passed only to the factorization above, so the zeros found in this solution
  // show that the solver remembered them.
  const std::vector<double> x = c.solve(b);
  ASSERT_EQ(c.status, 0);
  // The reference: the system without the constrained equations.
  std::vector<i32> keep;
  for (i32 i = 1; i <= 30; ++i)
    if (flags[std::size_t(i - 1)] == 0) keep.push_back(i);
  dense r(i32(keep.size()));
  std::vector<double> br;
  // Rows and columns 4 and 17 drop out, leaving order 28. Row 4 of the reduced matrix is then
  // equation 5 of the full one, as keep[3] is 5.
  for (std::size_t a = 0; a < keep.size(); ++a) {
    br.push_back(b[std::size_t(keep[a] - 1)]);
    for (std::size_t e = 0; e < keep.size(); ++e) r(i32(a + 1), i32(e + 1)) = d(keep[a], keep[e]);
  }
  const std::vector<double> xr = vxtest::dense_solve(r, br);
  for (i32 k : constrained) EXPECT_EQ(x[std::size_t(k - 1)], 0.0);
  std::vector<double> xk;
  for (i32 i : keep) xk.push_back(x[std::size_t(i - 1)]);
  EXPECT_LT(vxtest::max_rel_diff(xk, xr), 1e-10);
  // The flags come back in the caller's order; the set-constraints task keeps step code 30.
  std::vector<i32> got(30, 7);
  p = c.args();
  p.get_constraints = std::span<i32>(got);
  EXPECT_EQ(c.run(7, p), 0);
  // Only the lowest bit is compared: -1 & 1 gives 1 and 0 & 1 gives 0, so other bits in the
  // returned flags do not matter.
  for (i32 i = 0; i < 30; ++i) EXPECT_EQ(got[std::size_t(i)] & 1, flags[std::size_t(i)] & 1);
  rt::reset_modules();
  call e(d);
  // This time the chain goes only as far as task 20, and setting constraints from there is
  // answered with status 3.
  EXPECT_EQ(e.run(20), 0);
  p = e.args();
  p.set_constraints = std::span<const i32>(flags);
  EXPECT_EQ(e.run(6, p), 3);
}

// One call object passes through all the blocks in order, and each block starts from the step the
// previous one left. The printed lines show which steps really ran, so moving a block changes what
// the later ones must expect.
TEST_F(Driver, ChainStepsNewMatricesAndLines) {
  const dense d = vxtest::pedigree_inverse(20, 2);
  call c(d);
  c.level = 2;
  std::vector<double> x = rhs_of(20);
  tessaly::pak_args p = c.args();
  p.rhs = std::span<const double>(x);
  // The right-hand side and the solution share one vector, so the solution overwrites its input.
  p.sol = std::span<double>(x);
  auto out = lines_of(capture_stdout([&] { c.run(50, p); }).out);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 50(solution)", " TessalyPak: [order ] Computing...",
                                           " TessalyPak: [symfac] Computing...", " TessalyPak: [numfac] Computing...",
                                           " TessalyPak: [solve ] Computing..."}));
  // The rank at step 30 runs no step.
  p = c.args();
  p.unit = &c.unit;
  out = lines_of(capture_stdout([&] { c.run(56, p); }).out);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 56(calculation of the rank)"}));
  EXPECT_EQ(c.unit, 20);
  // A numeric factorization at step 30 clears the factor and factorizes the new values.
  out = lines_of(capture_stdout([&] { c.run(40); }).out);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 40(numerical factorization)",
                                           " TessalyPak: <numfac> new matrix: previous factor is cleared (zero-filled).",
                                           " TessalyPak: [numfac] Computing..."}));
  // An ordering at step 30 starts again with default parameters.
  c.level = 0;
  // The value 3 is a marker: the ordering below must throw it away, which the check for 256 then
  // confirms. The level is 0 meanwhile because this call is not captured.
  ASSERT_EQ(c.set(10, 3), 0);
  c.level = 2;
  out = lines_of(capture_stdout([&] { c.run(10); }).out);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 10(ordering)",
                                           " TessalyPak: <order>  new matrix: all previous results are deleted (init).",
                                           " TessalyPak: [order ] Computing..."}));
  EXPECT_EQ(tessaly::state().ip(10), 256);
  // The second ordering runs nothing.
  out = lines_of(capture_stdout([&] { c.run(10); }).out);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 10(ordering)"}));
  EXPECT_EQ(c.status, 0);
  // An unknown task.
  out = lines_of(capture_stdout([&] { c.run(13); }).out);
  EXPECT_EQ(c.status, 23);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 13(something)", " TessalyPak: Invalid command of task."}));
}

TEST_F(Driver, ArgumentChecksComeBeforeAnyStep) {
  const dense d = vxtest::grid_laplacian(4, 4);
  std::vector<i32> flags(16, 0), perm(16, 0), shortperm(15, 0);
  // The grid has 16 equations, so the vectors of length 15 are one entry short. The value 9.0 in
  // sol is a sentinel that shows whether a refused call wrote to it.
  std::vector<double> b = rhs_of(16), shortb(15, 1.0), sol(16, 9.0);
  // Each row starts from the usual arguments, and edit changes them into the case under test. The
  // edits capture the vectors above by reference, so those must outlive the table.
  struct row {
    const char* what;
    i32 task, status;
    std::function<void(tessaly::pak_args&)> edit;
  };
  const std::vector<row> rows = {
      {"solution without argument 9", 50, 20, [&](tessaly::pak_args& p) { p.rhs = std::span<const double>(b); }},
      {"both constraint arguments", 0, 21,
       [&](tessaly::pak_args& p) {
         p.set_constraints = std::span<const i32>(flags);
         p.get_constraints = std::span<i32>(flags);
       }},
      {"short right-hand side", 50, 4,
       [&](tessaly::pak_args& p) {
         p.rhs = std::span<const double>(shortb);
         p.sol = std::span<double>(sol);
       }},
      {"short perm", 10, 4, [&](tessaly::pak_args& p) { p.perm = std::span<i32>(shortperm); }},
      {"block of another shape", 50, 5,
       [&](tessaly::pak_args& p) {
         // The arguments keep a pointer and references to these objects after the edit returns, so
         // they are static; plain locals would be gone when the task runs.
         static i32 two = 2;
         static rt::Matrix<double> B(15, 2), X(15, 2);
         p.nrhs = &two;
         p.B = sparse::mat_ref<const double>(B);
         p.X = sparse::mat_ref<double>(X);
       }},
      {"perm on a fresh state", 12, 3,
       [&](tessaly::pak_args& p) {
         // Clearing the arguments removes the matrix as well, leaving perm as the only request. A
         // fresh state has no ordering to return, hence status 3, while the next row asks for
         // nothing and gets 0.
         p = {};
         p.perm = std::span<i32>(perm);
       }},
      {"neither perm nor iperm", 12, 0, [&](tessaly::pak_args& p) { p = {}; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rt::reset_modules();
    call c(d);
    tessaly::pak_args p = c.args();
    r.edit(p);
    // Some edits clear the whole argument set, including the status pointer, so it is set again
    // before the call.
    p.status = &c.status;
    EXPECT_EQ(c.run(r.task, p), r.status);
    EXPECT_LE(tessaly::state().step(), 1);  // nothing ran
    EXPECT_EQ(sol[0], 9.0);
  }
  // A negative level stops after the first status line.
  rt::reset_modules();
  call c(d);
  c.level = -1;
  tessaly::pak_args p = c.args();
  p.rhs = std::span<const double>(b);
  // The solution argument is missing, as in the first row of the table, but at this level the call
  // ends in a stop that the capture reports, instead of returning a status.
  const auto stop = capture_stdout([&] { c.run(50, p); });
  EXPECT_TRUE(stop.stopped);
  EXPECT_EQ(lines_of(stop.out),
            (std::vector<std::string>{" TessalyPak: [chkarg] A trouble in TessalyPak: the lack of argument(s)."}));
}

TEST_F(Driver, AfterTheInverseTheDeterminantStopsAndTheLogDeterminantRefactorizes) {
  const dense d = vxtest::random_spd(25, 0.2, 7);
  call c(d);
  ASSERT_EQ(c.run(40), 0);
  // The sparse inverse leaves step code 40 with sx2 overwritten.
  tessaly::solver_state& st = tessaly::state();
  // The constant stands in for inverse values: a determinant taken from this array without a new
  // factorization would be wrong, so the final comparison would catch it.
  std::fill_n(st.factor.sx2.data(), st.factor.sx2.size(), 0.25);
  st.ip(tessaly::ip_step) = tessaly::step_inverse;
  double det = -7;
  tessaly::pak_args p = c.args();
  p.det = &det;
  // The determinant task refuses with status 3 and must leave both the sentinel -7 and the step
  // code untouched.
  EXPECT_EQ(c.run(54, p), 3);
  EXPECT_EQ(det, -7);
  EXPECT_EQ(st.step(), tessaly::step_inverse);
  c.level = 2;
  p = c.args();
  p.det = &det;
  // The log-determinant task takes the other way: it factorizes the matrix values from the
  // arguments again, which also brings the step code back to the numeric one.
  const auto out = lines_of(capture_stdout([&] { c.run(55, p); }).out);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(out, (std::vector<std::string>{" TessalyPak: task= 55(calculation of the log-determinant)",
                                           " TessalyPak: <logdet> new matrix: previous factor is cleared (zero-filled).",
                                           " TessalyPak: [numfac] Computing...", " TessalyPak: [logdet] Computing..."}));
  EXPECT_NEAR(det, dense_logdet(d), 1e-10 * std::abs(dense_logdet(d)));
  EXPECT_EQ(st.step(), tessaly::step_numeric);
}

TEST_F(Driver, SetOrderingTakesTheCallersPermutation) {
  const dense d = vxtest::grid_laplacian(4, 3);
  std::vector<i32> perm(12), iperm(12, 0);
  // The entries run 1, 6, 11, 4, 9, 2, 7, 12, 5, 10, 3, 8, so each number from 1 to 12 occurs
  // once.
  for (i32 k = 0; k < 12; ++k) perm[std::size_t(k)] = (5 * k) % 12 + 1;  // 5 is prime to 12
  call c(d);
  tessaly::pak_args p = c.args();
  p.perm = std::span<i32>(perm);
  p.iperm = std::span<i32>(iperm);
  ASSERT_EQ(c.run(11, p), 0);
  EXPECT_EQ(tessaly::state().step(), tessaly::step_ordered);
  EXPECT_EQ(tessaly::state().ip(tessaly::ip_method), 9);
  std::vector<i32> got(12, 0), igot(12, 0);
  // Reading the permutation back needs no matrix, so the arguments are emptied and only the two
  // targets and the status are given.
  p = {};
  p.perm = std::span<i32>(got);
  p.iperm = std::span<i32>(igot);
  p.status = &c.status;
  EXPECT_EQ(c.run(12, p), 0);
  EXPECT_EQ(got, perm);
  // The inverse maps an equation back to its position: perm holds 6 at position 2, so igot must
  // hold 2 for equation 6.
  for (i32 k = 1; k <= 12; ++k) EXPECT_EQ(igot[std::size_t(perm[std::size_t(k - 1)] - 1)], k);
  const std::vector<double> b = rhs_of(12);
  const std::vector<double> x = c.solve(b);
  ASSERT_EQ(c.status, 0);
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-10);
  // Method code 9 is still there after the solution, so the later steps did not replace the
  // caller's ordering.
  EXPECT_EQ(tessaly::state().ip(tessaly::ip_method), 9);

  // Refused: without iperm (20), and a perm that is not a permutation (6); nothing is ordered.
  struct row {
    const char* what;
    bool with_iperm;
    i32 status;
  };
  for (const row& r : {row{"no iperm", false, 20}, row{"repeated entry", true, 6}}) {
    SCOPED_TRACE(r.what);
    rt::reset_modules();
    call e(d);
    std::vector<i32> bad = perm;
    // Position 4 now repeats the 9 of position 5, and the number 4 is missing. The row without
    // iperm gets the same bad perm yet returns 20, so the missing argument is noticed first.
    bad[3] = bad[4];
    p = e.args();
    p.perm = std::span<i32>(bad);
    if (r.with_iperm) p.iperm = std::span<i32>(iperm);
    EXPECT_EQ(e.run(11, p), r.status);
    EXPECT_LE(tessaly::state().step(), 1);
  }
}

TEST_F(Driver, AColumnIndexPastTheOrderIsAnInputError) {
  call c(vxtest::grid_laplacian(3, 3));
  // The grid has order 9, so this entry names column 10.
  c.u.ja[1] = c.n + 1;
  EXPECT_EQ(c.run(40), 91);
}

TEST_F(Driver, ZeroRightHandSideOnASubtreeStaysZero) {
  // Two independent blocks: a right-hand side zero on the second gives exactly zero there.
  dense d(20);
  const dense a = vxtest::random_spd(10, 0.3, 2), e = vxtest::random_spd(10, 0.3, 4);
  for (i32 i = 1; i <= 10; ++i)
    for (i32 j = 1; j <= 10; ++j) {
      d(i, j) = a(i, j);
      d(10 + i, 10 + j) = e(i, j);
    }
  call c(d);
  std::vector<double> b = rhs_of(20);
  for (i32 i = 10; i < 20; ++i) b[std::size_t(i)] = 0.0;
  const std::vector<double> x = c.solve(b);
  ASSERT_EQ(c.status, 0);
  for (i32 i = 10; i < 20; ++i) EXPECT_EQ(x[std::size_t(i)], 0.0);
  // The forward solve reads no factor column of the zero block: with those supernodes poisoned
  // by NaN it still gives exact zeros there and finite values elsewhere.
  const tessaly::solver_state& st = tessaly::state();
  // The view is redirected below to a private copy of the factor values, so the poisoning leaves
  // the solver state itself unchanged.
  tessaly::factor_view f = tessaly::factor_view_of(st);
  std::vector<double> sx2(f.sx2.begin(), f.sx2.end());
  const i32* perm = st.ordering.perm.data();
  const i32* snode = st.symbolic.snode.data();
  const std::int64_t* valptr = st.symbolic.valptr.data();
  i32 poisoned = 0;
  // Supernode s covers the columns from snode[s] up to but not including snode[s + 1], counted
  // from 1. It belongs to the second block when all its columns stand for equations above 10.
  for (i32 s = 0; s < st.symbolic.ns(); ++s) {
    bool second = true;
    for (i32 j = snode[s]; j < snode[s + 1]; ++j) second = second && perm[j - 1] > 10;
    if (!second) continue;
    // valptr also counts from 1, so both ends are shifted by one to give the range of this
    // supernode's values.
    std::fill(sx2.begin() + (valptr[s] - 1), sx2.begin() + (valptr[s + 1] - 1), std::nan(""));
    poisoned += snode[s + 1] - snode[s];
  }
  // Ten poisoned columns mean the whole second block was covered; a supernode mixing both blocks
  // would have been skipped and lowered the count.
  EXPECT_EQ(poisoned, 10);
  f.sx2 = sx2;
  std::vector<double> y(20);
  // The forward solve works in elimination order, so entry k takes the right-hand side of equation
  // perm[k].
  for (i32 k = 0; k < 20; ++k) y[std::size_t(k)] = b[std::size_t(perm[k] - 1)];
  ASSERT_EQ(tessaly::solve_lower(f, y, true), 0);
  for (i32 k = 0; k < 20; ++k) {
    // Zero times NaN is NaN, so an exact zero here proves that the poisoned columns were left out,
    // not merely multiplied by zero.
    if (perm[k] > 10) EXPECT_EQ(y[std::size_t(k)], 0.0);
    else EXPECT_TRUE(std::isfinite(y[std::size_t(k)]));
  }
}

TEST_F(Driver, SeveralRightHandSidesPrintTheirHeaderAtLevelThree) {
  call c(vxtest::grid_laplacian(3, 2));
  // Factorizing before the level is raised keeps the lines of the earlier steps out of the
  // captured output.
  ASSERT_EQ(c.run(40), 0);
  // With trans set, the two right-hand sides are the rows and the six equations of the 3 by 2 grid
  // are the columns.
  rt::Matrix<double> B(2, 6, 1.0), X(2, 6);
  i32 two = 2, trans = 1;
  tessaly::pak_args p = c.args();
  p.nrhs = &two;
  p.trans = &trans;
  p.B = sparse::mat_ref<const double>(B);
  p.X = sparse::mat_ref<double>(X);
  c.level = 3;
  const auto lines = lines_of(capture_stdout([&] { c.run(50, p); }).out);
  const std::vector<std::string> header = {" multiple-solution -----", "   nrhs       =     2", "   trans      =     T",
                                           "   rows order =          2", "   cols order =          6"};
  // The header is searched for because other lines may precede it. The two assertions after this
  // guard the copy of five lines against running past the end.
  auto at = std::find(lines.begin(), lines.end(), header[0]);
  ASSERT_NE(at, lines.end());
  ASSERT_GE(lines.end() - at, 5);
  EXPECT_EQ(std::vector<std::string>(at, at + 5), header);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(lines.back(), " TessalyPak: [msolve] Completed successfully.");
}

} // namespace
