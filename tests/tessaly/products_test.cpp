// Products with the factor and its inverse (tasks 90 to 98 and 100, the block of vectors) and the
// factor's copy into compressed rows, against the dense Cholesky factor of the permuted matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/factor_reference.hpp"
#include "../support/sparse_fixtures.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "tessaly/products.hpp"
#include "tessaly/tessaly.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using vxtest::dense;
using i32 = std::int32_t;
using vec = std::vector<double>;
using vxtest::reference;

// A matrix factorized by the driver (task 40), with its constraint flags when given.
struct factored {
  vxtest::upper u;
  i32 n = 0, status = -1;
  // perm[q - 1] is the equation at factor position q; the dense reference needs it to build the
  // same permuted matrix.
  std::vector<i32> perm;
  // Pointers and spans refer to this object's members, so it must stay alive during the call. The
  // members of a factored object describe only the input: the factor itself sits in the module
  // state, and a second object replaces it.
  tessaly::pak_args args() {
    tessaly::pak_args p;
    p.n = &n;
    p.ia = std::span<const i32>(u.ia);
    p.ja = std::span<const i32>(u.ja);
    p.a = std::span<double>(u.a);
    p.status = &status;
    return p;
  }
  factored(const dense& d, i32 type, i32 panel, const std::vector<i32>& flags = {})
      : u(vxtest::to_upper(d)), n(d.n), perm(static_cast<std::size_t>(d.n)) {
    // Type (parameter 19) and panel (parameter 10) must be set before task 40, which is what uses
    // them to build the factor.
    for (auto [k, v] : {std::pair{19, type}, std::pair{10, panel}}) {
      tessaly::pak_args p;
      p.param = &k;
      p.ivalue = &v;
      tessaly::TessalyPak(2, p);
    }
    tessaly::pak_args p = args();
    // Set only when flags exist, so that an unconstrained matrix is factorized without the
    // argument.
    if (!flags.empty()) p.set_constraints = std::span<const i32>(flags);
    tessaly::TessalyPak(40, p);
    EXPECT_EQ(status, 0);
    // The ordering is known only after the factorization, so task 12 comes last.
    tessaly::pak_args q;
    q.perm = std::span<i32>(perm);
    tessaly::TessalyPak(12, q);
  }
  // Output and status start at -1, so a task that writes nothing is noticed. Input and output are
  // separate arrays, which lets calls be nested, as in task(90, task(95, x)).
  vec task(i32 code, const vec& x) {
    vec y(x.size(), -1.0);
    tessaly::pak_args p = args();
    p.rhs = std::span<const double>(x);
    p.sol = std::span<double>(y);
    status = -1;
    tessaly::TessalyPak(code, p);
    return y;
  }
};

// Different shifts give different vectors, so mixed-up vectors of a block would show.
vec rhs_of(i32 n, double shift = 0) {
  vec b(static_cast<std::size_t>(n));
  for (i32 i = 0; i < n; ++i) b[std::size_t(i)] = std::sin(0.7 * i + shift) + 0.1 * i;
  return b;
}

struct fixture {
  const char* name;
  dense d;
  std::vector<i32> flags;  // constraint flags in the caller's order (empty: none)
};
std::vector<fixture> fixtures() {
  // The length 40 matches the order of the constrained matrix at the end of the list. Equations 4,
  // 17 and 40 are held, the last one included, with -1 as the flag value.
  std::vector<i32> flags(40, 0);
  flags[3] = flags[16] = flags[39] = -1;
  return {{"pedigree inverse", vxtest::pedigree_inverse(60, 4), {}},
          {"random SPD", vxtest::random_spd(40, 0.12, 3), {}},
          {"grid", vxtest::grid_laplacian(7, 6), {}},
          {"constrained random SPD", vxtest::random_spd(40, 0.12, 5), flags}};
}

class Products : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  // The thread settings are reset as well, because the block test raises them to four.
  void TearDown() override {
    rt::threads().reset();
    rt::reset_units();
    rt::reset_modules();
  }
};

// The tasks: inverse, transposed, pre- and post-permutation.
struct task_case {
  // The switches say what the code has to compute, and the dense reference is called with the same
  // four values.
  i32 code;
  bool inverse, transposed, pre, post;
};
// Codes 90 to 93 use the transposed inverse and 95 to 98 the plain one. Within either group the
// offset picks the permutations: 0 both, 1 only before, 2 only after, 3 none. Task 100 multiplies
// by the factor itself with both permutations.
constexpr task_case task_cases[] = {
    {90, true, true, true, true},    {91, true, true, true, false},   {92, true, true, false, true},
    {93, true, true, false, false},  {95, true, false, true, true},   {96, true, false, true, false},
    {97, true, false, false, true},  {98, true, false, false, false}, {100, false, false, true, true}};

TEST_F(Products, TasksMatchTheDenseFactorOfThePermutedMatrix) {
  for (const fixture& fx : fixtures())
    for (i32 type : {1, 2})
      for (i32 panel : {256, 2}) {
        SCOPED_TRACE(std::string(fx.name) + " type " + std::to_string(type) + " panel " + std::to_string(panel));
        // Parameters, flags and factor of the previous combination would otherwise remain in the
        // module state.
        rt::reset_modules();
        factored f(fx.d, type, panel, fx.flags);
        // Built after the factorization, since it needs the ordering the solver chose.
        const reference ref(fx.d, f.perm, fx.flags);
        const vec x = rhs_of(f.n);
        for (const task_case& t : task_cases) {
          SCOPED_TRACE(t.code);
          const vec y = f.task(t.code, x);
          ASSERT_EQ(f.status, 0);
          EXPECT_LT(vxtest::max_rel_diff(y, ref.product(x, t.inverse, t.transposed, t.pre, t.post)), 1e-10);
        }
        // 95 then 90 is the solution; 95 undoes 100 on the free equations; rhs and sol may be one
        // array.
        const vec solved = f.task(90, f.task(95, x));
        tessaly::pak_args p = f.args();
        vec z = x;
        p.rhs = std::span<const double>(z);
        p.sol = std::span<double>(z);
        tessaly::TessalyPak(50, p);
        EXPECT_LT(vxtest::max_rel_diff(solved, z), 1e-12);
        const vec back = f.task(95, f.task(100, x));
        vec in_place = x;
        p.rhs = std::span<const double>(in_place);
        p.sol = std::span<double>(in_place);
        tessaly::TessalyPak(100, p);
        // Exact equality: using one array for input and output must not change a single bit.
        EXPECT_EQ(in_place, f.task(100, x));
        for (i32 i = 0; i < f.n; ++i) {
          // Both tasks permute on the way in and out, so back is in the caller's order and the
          // flags apply without going through perm. Held equations come back as 0, not as x.
          const bool held = !fx.flags.empty() && fx.flags[std::size_t(i)] != 0;
          EXPECT_NEAR(back[std::size_t(i)], held ? 0.0 : x[std::size_t(i)], 1e-12) << i;
        }
      }
}

TEST_F(Products, DriverLinesOfTheProductTasks) {
  const dense d = vxtest::pedigree_inverse(20, 1);
  // The constructor has already factorized, so the captured output holds just the lines of the
  // product task.
  factored f(d, 2, 256);
  i32 level = 2;
  struct line_case {
    i32 task;
    std::vector<std::string> lines;
  };
  // The inverse tasks report their switches in a last line, such as "Nontrans noperm - perm" for
  // 97, which permutes only at the end; task 100 has no such line.
  const std::vector<line_case> table = {
      {90, {" TessalyPak: task= 90(multiply the inv(factor)^T with a vector [preperm,postperm])",
            " TessalyPak: [mulinv] Computing...", " TessalyPak: [mulinv] Trans perm - perm"}},
      {97, {" TessalyPak: task= 97(multiply the inv(factor) with a vector [postperm only])",
            " TessalyPak: [mulinv] Computing...", " TessalyPak: [mulinv] Nontrans noperm - perm"}},
      {100, {" TessalyPak: task=100(multiply between the factor and a vector)", " TessalyPak: [mulfac] Computing..."}}};
  const vec x = rhs_of(f.n);
  for (const line_case& c : table) {
    vec y(x.size());
    tessaly::pak_args p = f.args();
    p.rhs = std::span<const double>(x);
    p.sol = std::span<double>(y);
    p.msglvl = &level;
    EXPECT_EQ(lines_of(capture_stdout([&] { tessaly::TessalyPak(c.task, p); }).out), c.lines);
    EXPECT_EQ(f.status, 0);
  }
}

TEST_F(Products, StartPositionSwitchesRefusalsAndLines) {
  const dense d = vxtest::random_spd(30, 0.15, 9);
  // Type 2 stores a unit triangle and a diagonal D, while the products act as the Cholesky factor
  // C, whose columns carry the root of D. That is why ref.C can be used for comparison.
  factored f(d, 2, 256);
  const reference ref(d, f.perm);
  tessaly::solver_state& st = tessaly::state();
  const i32 n = f.n;
  // Calls the product directly on the state, past the driver, so that start position, switches and
  // report level can be set one by one.
  auto run = [&](const vec& x, tessaly::product_switches o, i32* status = nullptr) {
    vec y(x.size(), -1.0);
    const i32 s = tessaly::mult_sx2_vector(st, x, y, o);
    if (status) *status = s;
    return y;
  };
  // Base case for most checks: the inverse without permutations, so input and output stay in
  // factor order.
  tessaly::product_switches forward;
  forward.inverse = true;
  forward.preperm = forward.postperm = false;

  // n - 1 leading zeros and startj n: only the last entry, divided by L~(n, n).
  vec x(std::size_t(n), 0.0);
  x.back() = 3.0;
  tessaly::product_switches o = forward;
  // Forward substitution starts at column n, where a single division is left: 3.0 / C(n, n).
  o.startj = n;
  vec y = run(x, o);
  for (i32 i = 0; i + 1 < n; ++i) EXPECT_EQ(y[std::size_t(i)], 0.0);
  EXPECT_NEAR(y.back(), 3.0 / ref.C(n - 1, n - 1), 1e-14);

  // Outside 1..n the start is 1; with the pre-permutation any start is reset to 1.
  const vec full = rhs_of(n);
  const vec from_one = run(full, forward);
  // One below the range, a negative value and one past the end; an exact match shows that the
  // start became 1.
  for (i32 s : {0, -3, n + 1}) {
    o.startj = s;
    EXPECT_EQ(run(full, o), from_one) << s;
  }
  tessaly::product_switches pre = forward;
  pre.preperm = true;
  const vec pre_one = run(full, pre);
  // Leading zeros in the caller's order say nothing about the order after the permutation, so a
  // start in the middle could skip entries that count.
  pre.startj = n / 2;
  EXPECT_EQ(run(full, pre), pre_one);
  // Without it, the entries before the start stay as they are and add nothing.
  o.startj = 11;
  y = run(full, o);
  vec tail = full;
  for (i32 i = 0; i < 10; ++i) tail[std::size_t(i)] = 0.0;
  const vec want = ref.apply(tail, true, false);
  for (i32 i = 0; i < n; ++i) EXPECT_NEAR(y[std::size_t(i)], i < 10 ? full[std::size_t(i)] : want[std::size_t(i)], 1e-12);

  // Wrong lengths: 4, y untouched.
  i32 status = -1;
  // The right-hand side is short first, then the output; the filler 7.0 reveals a write before the
  // length check.
  vec shorter(std::size_t(n - 1), 1.0), out(std::size_t(n), 7.0);
  EXPECT_EQ(tessaly::mult_sx2_vector(st, shorter, out, forward), 4);
  EXPECT_EQ(out, vec(std::size_t(n), 7.0));
  vec out_short(std::size_t(n - 1), 7.0);
  EXPECT_EQ(tessaly::mult_sx2_vector(st, full, out_short, forward), 4);
  EXPECT_EQ(out_short, vec(std::size_t(n - 1), 7.0));

  // The report lines at levels 2 and 3.
  struct line_case {
    tessaly::product_switches o;
    std::vector<std::string> lines;
  };
  // Copied after pre got the start n / 2, so the report shows that start put back to 1. The level
  // -3 gives the level 3 lines, among them the two about the start.
  tessaly::product_switches l3 = pre;
  l3.postperm = true;
  l3.level = -3;
  tessaly::product_switches l2 = forward;
  l2.transposed = true;
  l2.level = 2;
  // Only the level is set, so the defaults show: the factor itself, not transposed, with both
  // permutations.
  tessaly::product_switches fac;
  fac.level = 2;
  const std::vector<line_case> lines = {
      {l3,
       {"* pre-permutation of the right hand side", "* reset starting position", "* startj=         1",
        "* mult_sx2_inv_LT (TRSM_LN) non-transposed", "* post-permutation of solutions"}},
      {l2, {"* NO pre-permutation", "* mult_sx2_inv_LT (TRSM_LT) transposed", "* NO post-permutation"}},
      {fac,
       {"* pre-permutation of the right hand side", "* mult_sx2_fact (TRMM_LN) non-transposed",
        "* post-permutation of solutions"}}};
  for (const line_case& c : lines) EXPECT_EQ(lines_of(capture_stdout([&] { run(full, c.o, &status); }).out), c.lines);

  // Off step 30: 3 (the driver's tasks factorize first); n = 0: 13, nothing written.
  tessaly::solver_state s20;
  s20.reset();
  s20.ip(tessaly::ip_step) = tessaly::step_symbolic;
  EXPECT_EQ(tessaly::mult_sx2_vector(s20, {}, {}, forward), 3);
  tessaly::solver_state s0;
  s0.reset();
  s0.ip(tessaly::ip_step) = tessaly::step_numeric;
  EXPECT_EQ(tessaly::mult_sx2_vector(s0, {}, {}, forward), 13);
}

// The block of vectors: row k of X against task 95 to 98 on vector k, with the same switches.
TEST_F(Products, BlockOfVectorsEqualsTheTasksVectorByVector) {
  for (const fixture& fx : fixtures())
    for (i32 type : {1, 2})
      for (i32 panel : {256, 2}) {
        SCOPED_TRACE(std::string(fx.name) + " type " + std::to_string(type) + " panel " + std::to_string(panel));
        rt::reset_modules();
        factored f(fx.d, type, panel, fx.flags);
        const i32 n = f.n, nrhs = 4;
        for (const bool pre : {true, false})
          for (const bool post : {true, false}) {
            // A vector is a row of X, so entry i of vector k is X(k, i).
            rt::Matrix<double> X(nrhs, n);
            for (i32 k = 1; k <= nrhs; ++k) {
              // Vector 2 is zero and stands between nonzero ones; it has to come out as exact
              // zeros.
              const vec v = k == 2 ? vec(std::size_t(n), 0.0) : rhs_of(n, k);
              for (i32 i = 1; i <= n; ++i) X(k, i) = v[std::size_t(i - 1)];
            }
            // The block call overwrites X, so the copy for the threaded run and the single results
            // must be taken before it.
            rt::Matrix<double> X4 = X;
            std::vector<vec> single;
            for (i32 k = 1; k <= nrhs; ++k) {
              vec v(static_cast<std::size_t>(n));
              for (i32 i = 1; i <= n; ++i) v[std::size_t(i - 1)] = X(k, i);
              // Follows the offsets of the task table: without the pre-permutation but with the
              // post-permutation this is 95 + 2 = 97.
              single.push_back(f.task(95 + (pre ? 0 : 2) + (post ? 0 : 1), v));
            }
            i32 status = -1;
            tessaly::mult_sx2_inv_vectors(nrhs, sparse::mat_ref<double>(X), status, true, false, pre, post);
            ASSERT_EQ(status, 0);
            for (i32 k = 1; k <= nrhs; ++k) {
              vec got(static_cast<std::size_t>(n));
              for (i32 i = 1; i <= n; ++i) got[std::size_t(i - 1)] = X(k, i);
              if (k == 2) {
                // Compared exactly, since a relative difference means little against a zero
                // vector.
                EXPECT_EQ(got, vec(std::size_t(n), 0.0));
              } else {
                EXPECT_LT(vxtest::max_rel_diff(got, single[std::size_t(k - 1)]), 1e-14) << k;
              }
            }
            // Four threads, one vector each: the same values.
            rt::threads().threads = 4;
            rt::threads().work_per_thread = 0;
            tessaly::mult_sx2_inv_vectors(nrhs, sparse::mat_ref<double>(X4), status, true, false, pre, post);
            // Reset at once, so that the next combination factorizes and solves with the default
            // settings.
            rt::threads().reset();
            EXPECT_EQ(status, 0);
            // Bitwise equality holds only if a vector is computed the same way whichever thread
            // takes it.
            EXPECT_EQ(X4.vec(), X.vec());
          }
      }
}

TEST_F(Products, BlockOfVectorsRefusals) {
  const dense d = vxtest::pedigree_inverse(30, 2);
  factored f(d, 2, 256);
  const i32 n = f.n;
  struct refusal {
    const char* name;
    // nrhs is the count passed to the call, rows and cols the real shape of X, and status the
    // expected answer.
    i32 nrhs, rows, cols, status;
  };
  // A shape that does not fit the count or the order gives 4, a count below 1 gives 13.
  const refusal cases[] = {{"X one equation short", 2, 2, n - 1, 4},
                           {"X one vector short", 3, 2, n, 4},
                           {"no vectors", 0, 0, n, 13},
                           {"negative count", -1, 0, n, 13}};
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Matrix<double> X(c.rows, c.cols);
    // A marker value, so that a partly processed X would differ from its copy.
    for (double& v : X.vec()) v = 5.0;
    const rt::Matrix<double> before = X;
    i32 status = -1;
    tessaly::mult_sx2_inv_vectors(c.nrhs, sparse::mat_ref<double>(X), status, true);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(X.vec(), before.vec());
  }
  // The transposed inverse and the factor itself stop after their line.
  for (const bool inverse : {true, false}) {
    rt::Matrix<double> X(1, n);
    i32 status = -1;
    const auto c = capture_stdout(
        [&] { tessaly::mult_sx2_inv_vectors(1, sparse::mat_ref<double>(X), status, inverse, true, true, true, 2); });
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(lines_of(c.out), (std::vector<std::string>{"* pre-permutation of the right hand side",
                                                         inverse ? "* mult_sx2_inv_LT (TRSM_LT) transposed"
                                                                 : "* mult_sx2_fact (TRMM_LN) non-transposed",
                                                         "Not implemented yet."}));
  }
  // Without a factor: 3.
  rt::reset_modules();
  rt::Matrix<double> X(1, n);
  i32 status = -1;
  tessaly::mult_sx2_inv_vectors(1, sparse::mat_ref<double>(X), status, true);
  EXPECT_EQ(status, 3);
}

// The copy in compressed rows, multiplied out densely: L·D·L' or L·L' is P·A·P'.
TEST_F(Products, FactorCopyMultipliesOutToThePermutedMatrix) {
  for (const fixture& fx : fixtures())
    for (i32 type : {1, 2})
      for (i32 panel : {256, 2}) {
        SCOPED_TRACE(std::string(fx.name) + " type " + std::to_string(type) + " panel " + std::to_string(panel));
        rt::reset_modules();
        factored f(fx.d, type, panel, fx.flags);
        const i32 n = f.n;
        // Parameter 54, read through task 3, is the number of factor entries. It sizes ja and a,
        // and must agree with the last row pointer, ia(n + 1) - 1.
        i32 code = 54, count = 0;
        tessaly::pak_args p;
        p.param = &code;
        p.ivalue = &count;
        tessaly::TessalyPak(3, p);
        std::vector<i32> ia(std::size_t(n) + 1), ja(static_cast<std::size_t>(count));
        vec a(static_cast<std::size_t>(count));
        // Unzeroed values are needed here, as a factor with cleared columns would not multiply out
        // to the permuted matrix.
        tessaly::get_factor_ija(ia, ja, a, false);
        ASSERT_EQ(ia[std::size_t(n)] - 1, count);
        dense L(n);
        for (i32 c = 1; c <= n; ++c) {
          // The diagonal opens its segment and the indices then rise strictly, so duplicates are
          // excluded as well.
          ASSERT_EQ(ja[std::size_t(ia[c - 1] - 1)], c);
          for (i32 q = ia[c - 1]; q < ia[c]; ++q) {
            if (q > ia[c - 1]) {
              EXPECT_GT(ja[std::size_t(q - 1)], ja[std::size_t(q - 2)]);
            }
            // Segment c fills column c of the lower triangle; positions outside the pattern keep
            // the zero of the dense matrix.
            L(ja[std::size_t(q - 1)], c) = a[std::size_t(q - 1)];
          }
        }
        const reference ref(fx.d, f.perm, fx.flags);
        for (i32 i = 1; i <= n; ++i)
          for (i32 j = 1; j <= n; ++j) {
            double v = 0;
            // The sum ends at min(i, j) because L is lower triangular. For type 1 the copy is the
            // Cholesky factor. For type 2 its diagonal holds D, so the unit diagonal is put in by
            // hand: with i = j = k the term is 1 · L(k, k) · 1.
            for (i32 k = 1; k <= std::min(i, j); ++k)
              v += type == 1 ? L(i, k) * L(j, k)
                             : (i == k ? 1.0 : L(i, k)) * L(k, k) * (j == k ? 1.0 : L(j, k));
            double want = 0;
            // C·C' from the dense reference, which was given the same flags, so the constrained
            // fixture is compared with its constrained matrix.
            for (i32 k = 0; k < n; ++k) want += ref.C(i - 1, k) * ref.C(j - 1, k);
            EXPECT_NEAR(v, want, 1e-12 * (1 + std::abs(want))) << i << " " << j;
          }
        // With the constraints, the columns of constrained equations hold zeros.
        vec zeroed(static_cast<std::size_t>(count));
        tessaly::get_factor_ija(ia, ja, zeroed);
        // held is indexed by factor position, and ja(q) is the column within the compressed row.
        // An entry becomes zero when that column is constrained, the diagonal included; otherwise
        // it must equal the unzeroed copy bit for bit.
        for (i32 q = 0; q < count; ++q)
          EXPECT_EQ(zeroed[std::size_t(q)], ref.held[std::size_t(ja[std::size_t(q)] - 1)] ? 0.0 : a[std::size_t(q)]);
      }
}

TEST_F(Products, FactorCopyWritesNothingEarlyOrIntoShortArrays) {
  const dense d = vxtest::grid_laplacian(5, 4);
  vxtest::upper u = vxtest::to_upper(d);
  i32 n = d.n, status = -1;
  tessaly::pak_args p;
  p.n = &n;
  p.ia = std::span<const i32>(u.ia);
  p.ja = std::span<const i32>(u.ja);
  p.status = &status;
  // Task 10 gets no values, only the pattern, and leaves the solver short of the step at which the
  // factor's pattern can be copied.
  tessaly::TessalyPak(10, p);
  ASSERT_EQ(status, 0);
  std::vector<i32> ia(std::size_t(n) + 1, -7), ja(400, -7);
  vec a(400, -7.0);
  tessaly::get_factor_ija(ia, ja, a);
  EXPECT_EQ(ia, std::vector<i32>(std::size_t(n) + 1, -7));
  // Replaces the state of task 10 by a full factorization, which the checks with short arrays
  // below rely on.
  factored f(d, 2, 256);
  const i32 count = i32(tessaly::state().ip(tessaly::ip_l0));
  // A factor past the 4-byte row pointers (one dense supernode of 65536 columns, laid out only):
  // a stop before anything is written.
  tessaly::solver_state wide;
  wide.reset();
  wide.ip(tessaly::ip_step) = tessaly::step_symbolic;
  // A dense triangle of this order has 65536 · 65537 / 2 = 2147516416 entries, just above the
  // largest 4-byte integer, 2147483647.
  wide.ip(tessaly::ip_n) = 65536;
  wide.symbolic.snode.allocate(2);
  // The supernode list is 1-based and closes with one past the last column, so the single
  // supernode covers columns 1 to 65536.
  wide.symbolic.snode(1) = 1;
  wide.symbolic.snode(2) = 65537;
  wide.symbolic.rowptr.allocate(2, 1, 1);
  std::vector<i32> wia(65537, -7), wja(10, -7);
  vec wa(10, -7.0);
  EXPECT_TRUE(capture_stdout([&] { tessaly::get_factor_ija(wide, wia, wja, wa, true); }).stopped);
  EXPECT_EQ(wia, std::vector<i32>(65537, -7));

  // One entry short in ia, ja or a: a stop before anything is written.
  for (int shortened = 0; shortened < 3; ++shortened) {
    SCOPED_TRACE(shortened);
    // Case 0 shortens ia, case 1 ja and case 2 a, while the other two arrays keep their exact
    // size. The comparisons yield 1 or 0, so subtracting one removes a single entry in its own
    // case only.
    std::vector<i32> sia(std::size_t(n) + (shortened == 0 ? 0 : 1), -7), sja(std::size_t(count - (shortened == 1)), -7);
    vec sa(std::size_t(count - (shortened == 2)), -7.0);
    const auto c = capture_stdout([&] { tessaly::get_factor_ija(sia, sja, sa); });
    EXPECT_TRUE(c.stopped);
    // Checking the arrays that were long enough matters too: the lengths must be tested together
    // before the first write.
    for (i32 v : sia) EXPECT_EQ(v, -7);
    for (i32 v : sja) EXPECT_EQ(v, -7);
    for (double v : sa) EXPECT_EQ(v, -7.0);
  }
}

} // namespace
