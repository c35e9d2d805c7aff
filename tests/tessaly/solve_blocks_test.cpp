// The solve kernels for vectors and blocks and the solve drivers: every kernel against dense
// references built from the same factor (and against LAPACK solves of the matrix), the panel
// shapes, columns that are constrained or have a pivot that is not positive, the zero rules, the
// start column, layouts and strides, the level-3 calls of the panels, the copies, the flagged
// triangular solve beside DTRSM, the drivers' statuses and lines, and positions past 2^31.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/solve_blocks.hpp"
#include "tessaly/tessaly.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using vxtest::dense;
using vxtest::upper;
using vec = std::vector<double>;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// Factors and dense references
// ---------------------------------------------------------------------------------------------

// P A P' in the state's order.
dense permuted(const dense& a, const tessaly::solver_state& s) {
  // Position p of the factor holds input equation perm(p), so b is the matrix that the kernels
  // solve. They do not permute: their right-hand sides and results are in factor order and are
  // compared with b. The drivers permute themselves, so the driver tests compare with the input
  // matrix instead.
  dense b(a.n);
  for (i32 p = 1; p <= a.n; ++p)
    for (i32 q = 1; q <= a.n; ++q) b(p, q) = a(s.ordering.perm(p), s.ordering.perm(q));
  return b;
}

// A factored matrix: the state after the numeric factorization (type 1 Cholesky, 2 LDL') and
// P A P'. The input equations in constrained are flagged before the factorization.
struct factored {
  // The factor lives in s, and b is a dense copy that stays as it was when a test later changes
  // values or flags in s. After such a change b no longer describes the factor, and references
  // have to come from dense_of.
  tessaly::solver_state s;
  dense b;
};
// Runs analysis, settings and numeric factorization in that order: the flags are placed through
// iperm, which exists only after the analysis, and the factor type and flags have to be in place
// before numfac reads them. A failed numfac is reported by EXPECT and does not stop the test, so
// the errors that follow it in a log may come from there.
factored factor(const dense& a, i64 SM, i32 type, i32 method, const std::vector<i32>& constrained = {}) {
  const upper u = vxtest::to_upper(a);
  factored f;
  f.s = analysed(u, {method, SM});
  f.s.ip(tessaly::ip_factor_type) = type;
  // The constrained list names input equations while cflag is indexed by position in the factor,
  // so iperm translates. If input equation 3 stands at position 7, cflag(7) is set.
  for (i32 i : constrained) f.s.factor.cflag(f.s.ordering.iperm(i)) = -1;
  if (!constrained.empty()) f.s.ip(tessaly::ip_constraints) = 1;
  i32 rank = 0;
  EXPECT_EQ(tessaly::numfac(f.s, u.n, u.ia, u.ja, u.a, rank), 0);
  f.b = permuted(a, f.s);
  return f;
}

// The kernels' arguments taken from a state (the flags only when asked for).
struct kargs {
  // The spans are views into a solver_state and own nothing, so the state must outlive them. A
  // later change of a pivot or a flag in the state is seen through kargs taken earlier; several
  // tests rely on this. Copying a kargs copies the views, not the values.
  i32 n = 0, ns = 0;
  i64 SM = 0;
  tessaly::pointer_span valptr, rowptr, dpos;
  tessaly::index_span rowind, snode, cflag;
  std::span<const double> sx2;
};
// With flags false cflag stays an empty span, and the kernels then run without constraints even if
// the state holds flags. Pivots that are not positive are still treated as zero equations, because
// that rule depends on the values in sx2.
kargs kargs_of(const tessaly::solver_state& s, bool flags) {
  const tessaly::symbolic_record& y = s.symbolic;
  kargs k;
  k.n = y.n();
  k.ns = y.ns();
  k.SM = s.ip(tessaly::ip_panel);
  k.valptr = {y.valptr.data(), std::size_t(y.valptr.size())};
  k.rowptr = {y.rowptr.data(), std::size_t(y.rowptr.size())};
  k.dpos = {y.dpos.data(), std::size_t(y.dpos.size())};
  k.rowind = {y.rowind.data(), std::size_t(y.rowind.size())};
  k.snode = {y.snode.data(), std::size_t(y.snode.size())};
  if (flags) k.cflag = {s.factor.cflag.data(), std::size_t(s.factor.cflag.size())};
  k.sx2 = {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())};
  return k;
}

// Position (from 0) of factor entry (i, j) in sx2.
i64 position(const tessaly::solver_state& s, i32 i, i32 j) {
  // get_sx2_factor_element reports positions from 1, and a result of 0 means that no position was
  // found, which the check catches. Callers that write through sx2(...) add the 1 back, since that
  // array is also indexed from 1: the first value has position 0 here and is sx2(1).
  i64 pos = 0;
  tessaly::get_sx2_factor_element(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())}, s.ip(10), i,
                                  j, pos);
  EXPECT_GT(pos, 0);
  return pos - 1;
}

// The factor as a dense lower triangle with the pivots on its diagonal, and the columns whose
// result is 0 (constrained, or a pivot that is not positive).
struct dense_factor {
  dense L;
  std::vector<bool> dead;
  bool ldl = false;
};
// Takes a snapshot: L is copied entry by entry out of the packed storage, so it has to be built
// after all changes to pivots and flags. A test may then edit the copy, for example to replace a
// NaN in the reference, without touching the factor that the kernels read.
dense_factor dense_of(const tessaly::solver_state& s, bool flags, bool ldl) {
  const i32 n = s.symbolic.n();
  dense_factor f;
  f.L = dense(n);
  f.ldl = ldl;
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = j; i <= n; ++i) {
      i64 pos = 0;
      f.L(i, j) = tessaly::get_sx2_factor_element(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())},
                                                  s.ip(10), i, j, pos);
    }
  // The low bit decides, so both -1 and 1 count as flagged. The pivot is tested as !(p > 0) and
  // not as p <= 0 because a NaN fails every comparison: written this way a NaN pivot is dead as
  // well, like 0 and -1.5.
  for (i32 j = 1; j <= n; ++j) f.dead.push_back((flags && (s.factor.cflag(j) & 1)) || !(f.L(j, j) > 0.0));
  return f;
}

// L^-1 x, D^-1 x and L'^-1 x by dense rows (unit L with ldl; D only with ldl).
vec ref_lower(const dense_factor& f, vec x) {
  // Rows go upwards because row c needs the final values of the equations before it. A dead
  // equation is set to 0 and its column is skipped outright rather than multiplied by that 0,
  // since 0 times NaN or infinity would give NaN. With ldl the diagonal of L counts as 1, so the
  // stored pivot is left for ref_diag.
  for (i32 c = 1; c <= f.L.n; ++c) {
    double& xc = x[std::size_t(c - 1)];
    if (f.dead[std::size_t(c - 1)]) {
      xc = 0.0;
      continue;
    }
    for (i32 j = 1; j < c; ++j)
      if (!f.dead[std::size_t(j - 1)]) xc -= f.L(c, j) * x[std::size_t(j - 1)];
    if (!f.ldl) xc /= f.L(c, c);
  }
  return x;
}
vec ref_diag(const dense_factor& f, vec x) {
  // In the Cholesky form the pivots are already used in both triangular solves, once in each, so
  // the diagonal step has to return its input unchanged. Dividing here as well would apply them a
  // third time.
  if (!f.ldl) return x;
  for (i32 c = 1; c <= f.L.n; ++c) {
    double& xc = x[std::size_t(c - 1)];
    xc = f.dead[std::size_t(c - 1)] ? 0.0 : xc / f.L(c, c);
  }
  return x;
}
vec ref_upper(const dense_factor& f, vec x) {
  // The backward solve reads column c of L below the diagonal as row c of L'. It must run from n
  // down to 1, because x(c) needs the final x(i) of the equations after it. Dead equations are
  // handled as in the forward solve.
  for (i32 c = f.L.n; c >= 1; --c) {
    double& xc = x[std::size_t(c - 1)];
    if (f.dead[std::size_t(c - 1)]) {
      xc = 0.0;
      continue;
    }
    for (i32 i = c + 1; i <= f.L.n; ++i)
      if (!f.dead[std::size_t(i - 1)]) xc -= f.L(i, c) * x[std::size_t(i - 1)];
    if (!f.ldl) xc /= f.L(c, c);
  }
  return x;
}
vec ref_solve(const dense_factor& f, const vec& b) { return ref_upper(f, ref_diag(f, ref_lower(f, b))); }

// The Cholesky-form factor F (L, or L D^1/2) as a dense matrix, dead columns and rows 0.
dense ref_F(const dense_factor& f) {
  // With ldl each column of L is scaled by the root of its pivot. For a pivot of 4 and L(i, j) =
  // 0.5 this gives F(j, j) = 2 and F(i, j) = 1; their product 2 equals L(i, j) times D(j), so F F'
  // is L D L'. Dead columns are left before the root is taken, which keeps negative and NaN pivots
  // out of sqrt.
  dense F(f.L.n);
  for (i32 j = 1; j <= f.L.n; ++j) {
    if (f.dead[std::size_t(j - 1)]) continue;
    const double p = f.L(j, j), g = f.ldl ? std::sqrt(p) : 1.0;
    F(j, j) = f.ldl ? g : p;
    for (i32 i = j + 1; i <= f.L.n; ++i)
      if (!f.dead[std::size_t(i - 1)]) F(i, j) = f.L(i, j) * g;
  }
  return F;
}
vec times(const dense& F, const vec& x) {
  vec y(static_cast<std::size_t>(F.n), 0.0);
  for (i32 i = 1; i <= F.n; ++i)
    for (i32 j = 1; j <= F.n; ++j) y[std::size_t(i - 1)] += F(i, j) * x[std::size_t(j - 1)];
  return y;
}
// F^-1 x and F'^-1 x with the dense F (dead equations 0).
vec ref_Finv(const dense_factor& f, vec x) {
  // Dead rows and columns of F are 0, so the inner loop needs no test for them. The test on c is
  // still needed: the diagonal of a dead column is 0 too, and the division would give NaN or
  // infinity.
  const dense F = ref_F(f);
  for (i32 c = 1; c <= F.n; ++c) {
    double& xc = x[std::size_t(c - 1)];
    if (f.dead[std::size_t(c - 1)]) {
      xc = 0.0;
      continue;
    }
    for (i32 j = 1; j < c; ++j) xc -= F(c, j) * x[std::size_t(j - 1)];
    xc /= F(c, c);
  }
  return x;
}
vec ref_Ftinv(const dense_factor& f, vec x) {
  // Applied to the result of ref_Finv this gives the same solution as ref_solve in both forms:
  // with ldl, each of the two steps carries one factor D^-1/2 and together they make the D^-1 of
  // ref_diag.
  const dense F = ref_F(f);
  for (i32 c = F.n; c >= 1; --c) {
    double& xc = x[std::size_t(c - 1)];
    if (f.dead[std::size_t(c - 1)]) {
      xc = 0.0;
      continue;
    }
    for (i32 i = c + 1; i <= F.n; ++i) xc -= F(i, c) * x[std::size_t(i - 1)];
    xc /= F(c, c);
  }
  return x;
}

// Different shifts give different right-hand sides, so a kernel that mixes up two columns of a
// block is noticed. With shift 0 the first value is exactly 0.
vec rhs_of(i32 n, double shift = 0) {
  vec b(static_cast<std::size_t>(n));
  for (i32 i = 0; i < n; ++i) b[std::size_t(i)] = std::sin(0.7 * i + shift) + 0.1 * i;
  return b;
}

// Every value finite and within tol of the reference (relative to its largest value).
void expect_close(const vec& x, const vec& ref, double tol, const std::string& what) {
  // The assertions here leave only this helper, not the calling test, so a mismatch is reported
  // and the remaining checks still run. The tolerance is absolute for the whole vector: with a
  // largest reference value of 50 and tol 1e-10, each entry may differ by 5e-9. The lower limit of
  // 1 keeps it from becoming 0 when the reference is all zeros.
  ASSERT_EQ(x.size(), ref.size()) << what;
  double big = 0;
  for (double r : ref) big = std::max(big, std::abs(r));
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_TRUE(std::isfinite(x[i])) << what << " at " << i;
    EXPECT_NEAR(x[i], ref[i], tol * std::max(big, 1.0)) << what << " at " << i;
  }
}

// The panel shapes: one dense supernode without rows below (natural order) of width w with the
// panel size SM, and sparse matrices (minimum degree) whose supernodes have rows below and whose
// roots are panel-packed.
struct shape {
  // Method 8 keeps the natural order and method 4 is minimum degree. The name goes into the trace
  // of a failure and has no influence on the run.
  const char* name;
  dense a;
  i64 SM;
  i32 method;
};
std::vector<shape> shapes() {
  // The dense cases step through the ways to cut a width into panels: 6 with SM 6 is not cut, 6
  // with SM 5 gives 5 + 1, 6 with SM 3 gives 3 + 3, and 5 with SM 2 gives 2 + 2 + 1, whose last
  // panel is a single column. The two sparse cases add updates to rows below a supernode.
  return {{"width SM, full form", vxtest::random_spd(6, 1.0, 1), 6, 8},
          {"width SM+1, two panels", vxtest::random_spd(6, 1.0, 2), 5, 8},
          {"width 2 SM, no filler", vxtest::random_spd(6, 1.0, 3), 3, 8},
          {"width 5 with SM 2, three panels", vxtest::random_spd(5, 1.0, 4), 2, 8},
          {"pedigree inverse, SM 2", vxtest::pedigree_inverse(60, 5), 2, 4},
          {"random sparse, SM 3", vxtest::random_spd(40, 0.12, 3), 3, 4}};
}

bool has_packed(const tessaly::solver_state& s) {
  // Consecutive entries of snode bound the columns of a supernode and those of rowptr the rows
  // below it, so both arrays are read up to entry ns + 1. The decision itself is left to
  // panel_packed, which keeps this check in step with the library's own rule.
  const auto& y = s.symbolic;
  for (i32 t = 1; t <= y.ns(); ++t)
    if (tessaly::panel_packed(y.snode(t + 1) - y.snode(t), y.rowptr(t + 1) - y.rowptr(t), s.ip(10))) return true;
  return false;
}
bool has_rows_below(const tessaly::solver_state& s) { return s.ip(tessaly::ip_rows_below) > 0; }

// ---------------------------------------------------------------------------------------------
// Vector forms
// ---------------------------------------------------------------------------------------------

TEST(VectorKernels, SolveTheMatrixInBothFormsOnEveryPanelShape) {
  // The reference comes from a dense solve of the permuted matrix, not from the factor, so an
  // error in the factorization would show here as well. The kernels run one after the other on the
  // same vector, and intermediate results are kept where a second variant has to start from the
  // same point.
  for (const shape& sh : shapes())
    for (i32 type : {1, 2}) {
      SCOPED_TRACE(std::string(sh.name) + (type == 1 ? ", Cholesky form" : ", LDL' form"));
      factored f = factor(sh.a, sh.SM, type, sh.method);
      const kargs k = kargs_of(f.s, false);
      const bool ldl = type == 2;
      const i32 n = k.n;
      // These checks make sure that a case still has the shape it is named after. Without them a
      // change in the ordering or in the packing rule could leave the packed code or the rows
      // below untested while all comparisons still pass.
      if (sh.method == 4) {
        EXPECT_TRUE(has_packed(f.s));
        EXPECT_TRUE(has_rows_below(f.s));
      } else {
        EXPECT_EQ(k.ns, 1);
        EXPECT_EQ(has_packed(f.s), sh.SM < n);
      }
      const vec b = rhs_of(n);
      const vec ref = vxtest::dense_solve(f.b, b);
      i32 st = -1;

      // The three solves work in place and only in this order give the solution. The forward
      // result is saved because the diagonal step through dpos later starts again from it.
      vec x = b;
      tessaly::sx2_solve_lower_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      const vec forward = x;
      tessaly::sx2_solve_diag_vec(n, k.valptr, k.rowptr, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      if (!ldl) {
        // The comparison is exact on purpose: with ldl false the diagonal kernel must not touch
        // the vector, so not even a rounding difference is allowed.
        EXPECT_EQ(x, forward);  // a Cholesky factor has no separate D
      }
      tessaly::sx2_solve_upper_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      expect_close(x, ref, 1e-10, "lower, diag, upper");

      x = forward;
      tessaly::sx2_solve_diag_vec_dp(n, k.valptr, k.rowptr, k.dpos, k.sx2, k.SM, x, ldl, k.ns, k.snode, k.cflag, st);
      tessaly::sx2_solve_upper_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(x, ref, 1e-10, "diag through dpos");

      // Three right-hand sides in the row layout B(3, n).
      const i32 nr = 3;
      // In this layout the values of one equation lie together: right-hand side r of equation c,
      // both from 0, is at c * nr + r. With three right-hand sides, equation 2 of the second one
      // is element 7.
      vec B(static_cast<std::size_t>(nr * n));
      std::vector<vec> bs, refs;
      for (i32 r = 0; r < nr; ++r) {
        bs.push_back(rhs_of(n, r));
        refs.push_back(vxtest::dense_solve(f.b, bs.back()));
        for (i32 c = 0; c < n; ++c) B[std::size_t(c * nr + r)] = bs.back()[std::size_t(c)];
      }
      // M is the working copy, so B keeps the original right-hand sides for the trsm_ln_multi
      // check further down, which starts from them again.
      vec M = B;
      tessaly::sx2_solve_lower_multi_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, nr, M, ldl, k.ns,
                                        k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      tessaly::sx2_solve_diag_multi_dp(n, k.valptr, k.rowptr, k.dpos, k.sx2, k.SM, nr, M, ldl, k.ns, k.snode, k.cflag,
                                       st);
      EXPECT_EQ(st, 0);
      tessaly::sx2_solve_upper_multi_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, nr, M, ldl, k.ns,
                                        k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      auto row = [&](const vec& Bm, i32 r) {
        vec v(static_cast<std::size_t>(n));
        for (i32 c = 0; c < n; ++c) v[std::size_t(c)] = Bm[std::size_t(c * nr + r)];
        return v;
      };
      for (i32 r = 0; r < nr; ++r) expect_close(row(M, r), refs[std::size_t(r)], 1e-10, "multi_dp");

      // F^-1 then F'^-1 is the solve; F applied to F^-1 b gives b back; F x against the dense F.
      vec y(static_cast<std::size_t>(n)), z(static_cast<std::size_t>(n));
      // Unlike the solve_* kernels, the vector trsm and trmm kernels take separate input and
      // output. b has to come through unchanged, because it is used again as the input of the
      // product and as a reference.
      tessaly::sx2_trsm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      const dense_factor d = dense_of(f.s, false, ldl);
      expect_close(y, ref_Finv(d, b), 1e-10, "F^-1 b");
      // The round trip F F^-1 b would also succeed if both kernels used the same wrong F. The
      // product with the dense F that follows closes this gap, and with no solve involved it is
      // held to a tighter tolerance.
      tessaly::sx2_trmm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, y, z, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      expect_close(z, b, 1e-10, "F F^-1 b");
      tessaly::sx2_trmm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, b, z, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(z, times(ref_F(d), b), 1e-12, "F b");
      // Input and output are the same vector here, so the kernel has to give the right result in
      // place. The dpos variant below gets two different vectors.
      tessaly::sx2_trsm_lt_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, y, y, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      expect_close(y, ref, 1e-10, "F'^-1 F^-1 b");

      tessaly::sx2_trsm_ln_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode,
                                  k.cflag, st);
      EXPECT_EQ(st, 0);
      tessaly::sx2_trsm_lt_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, y, z, ldl, k.ns, k.snode,
                                  k.cflag, st);
      EXPECT_EQ(st, 0);
      expect_close(z, ref, 1e-10, "the dpos forms");

      M = B;
      tessaly::sx2_trsm_ln_multi(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, M, ldl, k.ns, k.snode, k.cflag, st);
      EXPECT_EQ(st, 0);
      // There is a block kernel for F^-1 only, so each right-hand side is taken out of the block
      // and finished with the one-vector backward kernel. The result is then the full solution,
      // which can be compared with the dense solve.
      for (i32 r = 0; r < nr; ++r) {
        y = row(M, r);
        tessaly::sx2_trsm_lt_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, y, y, ldl, k.ns, k.snode, k.cflag,
                                 st);
        expect_close(y, refs[std::size_t(r)], 1e-10, "trsm_ln_multi");
      }
    }
}

// Constrained columns and pivots that are 0, negative or NaN, in full-form and panel-packed
// supernodes: the equation is 0 in every kernel and its column changes nothing.
TEST(VectorKernels, ConstrainedAndNonPositivePivotsGiveZeroAndUpdateNothing) {
  struct poke {
    const char* name;
    dense a;
    i64 SM;
    i32 method;
  };
  // With width 7 and SM 2 the panels are columns 1-2, 3-4, 5-6 and 7. The loop over c reaches
  // columns 2 and 6 of it, so a dead column is the last of its panel there. The sparse case has 60
  // columns and passes through all four kinds several times.
  const std::vector<poke> cases = {{"pedigree inverse, SM 2", vxtest::pedigree_inverse(60, 7), 2, 4},
                                   {"dense width 7, SM 2", vxtest::random_spd(7, 1.0, 8), 2, 8}};
  for (const poke& pc : cases)
    for (i32 type : {1, 2}) {
      SCOPED_TRACE(std::string(pc.name) + (type == 1 ? ", Cholesky form" : ", LDL' form"));
      factored f = factor(pc.a, pc.SM, type, pc.method);
      const bool ldl = type == 2;
      const i32 n = f.s.symbolic.n();
      // Every fourth column from 2 is flagged, zero, negative or NaN in turn (the last columns lie
      // in the packed root).
      const double values[] = {0.0, -1.5, nan_value};
      i32 kind = 0;
      // The kinds repeat every four hits: column 2 is flagged, column 6 gets pivot 0, column 10
      // gets -1.5, column 14 gets NaN, and column 18 is flagged again. The changes are made after
      // numfac, so only the solve kernels meet them; numfac itself worked with good pivots.
      for (i32 c = 2; c <= n; c += 4, ++kind) {
        if (kind % 4 == 0) f.s.factor.cflag(c) = -1;
        else f.s.factor.sx2(position(f.s, c, c) + 1) = values[kind % 4 - 1];
      }
      const kargs k = kargs_of(f.s, true);
      // The changed factor no longer belongs to the matrix, so a dense solve of f.b would be the
      // wrong reference. All references come from this snapshot, which must therefore be taken
      // after the loop above. Kernel and reference read the same factor, hence the tolerance of
      // 1e-12 instead of 1e-10.
      const dense_factor d = dense_of(f.s, true, ldl);
      const vec b = rhs_of(n);
      i32 st = -1;

      vec x = b;
      tessaly::sx2_solve_lower_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(x, ref_lower(d, b), 1e-12, "lower");
      tessaly::sx2_solve_diag_vec(n, k.valptr, k.rowptr, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(x, ref_diag(d, ref_lower(d, b)), 1e-12, "diag");
      tessaly::sx2_solve_upper_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
      const vec ref = ref_solve(d, b);
      expect_close(x, ref, 1e-12, "upper");

      // This starts from the reference forward solve and not from the kernel's, so a mistake in
      // the forward kernel cannot be counted against the diagonal one.
      x = ref_lower(d, b);
      tessaly::sx2_solve_diag_vec_dp(n, k.valptr, k.rowptr, k.dpos, k.sx2, k.SM, x, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(x, ref_diag(d, ref_lower(d, b)), 1e-12, "diag through dpos");

      vec B(static_cast<std::size_t>(2 * n));
      // Both right-hand sides are the same vector, so one reference serves for both, and a
      // difference between them points to the handling of the block rather than to the factor.
      for (i32 c = 0; c < n; ++c) B[std::size_t(2 * c)] = B[std::size_t(2 * c + 1)] = b[std::size_t(c)];
      tessaly::sx2_solve_lower_multi_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 2, B, ldl, k.ns, k.snode,
                                        k.cflag, st);
      tessaly::sx2_solve_diag_multi_dp(n, k.valptr, k.rowptr, k.dpos, k.sx2, k.SM, 2, B, ldl, k.ns, k.snode, k.cflag,
                                       st);
      tessaly::sx2_solve_upper_multi_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 2, B, ldl, k.ns,
                                        k.snode, k.cflag, st);
      for (i32 r = 0; r < 2; ++r) {
        vec v(static_cast<std::size_t>(n));
        for (i32 c = 0; c < n; ++c) v[std::size_t(c)] = B[std::size_t(2 * c + r)];
        expect_close(v, ref, 1e-12, "multi_dp");
      }

      // The two-dimensional kernels, column layout with nrhs 2.
      vec C(static_cast<std::size_t>(2 * n));
      std::copy(b.begin(), b.end(), C.begin());
      std::copy(b.begin(), b.end(), C.begin() + n);
      // Distance 1 between equations and n between right-hand sides: the view is two vectors, one
      // after the other. Element (c, 2) is C[n + c - 1].
      const tessaly::strided_block V{C.data(), 1, n};
      tessaly::sx2_solve_lower_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, false, 2, V, ldl, k.ns, k.snode,
                                  k.cflag, st);
      tessaly::sx2_solve_diag_2d(n, k.valptr, k.rowptr, k.sx2, k.SM, false, 2, V, ldl, k.ns, k.snode, k.cflag, st);
      tessaly::sx2_solve_upper_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, false, 2, V, ldl, k.ns, k.snode,
                                  k.cflag, st);
      expect_close(vec(C.begin(), C.begin() + n), ref, 1e-12, "2d, first");
      expect_close(vec(C.begin() + n, C.end()), ref, 1e-12, "2d, second");

      // The outputs start at 7 so that an entry the kernel leaves out is noticed. This matters for
      // dead equations, where the expected value is 0 and a buffer that started at zero would hide
      // a missing write.
      vec y(static_cast<std::size_t>(n), 7.0), z(static_cast<std::size_t>(n), 7.0);
      tessaly::sx2_trmm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(y, times(ref_F(d), b), 1e-12, "F b");
      tessaly::sx2_trsm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(y, ref_Finv(d, b), 1e-12, "F^-1 b");
      tessaly::sx2_trsm_lt_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, y, z, ldl, k.ns, k.snode, k.cflag, st);
      expect_close(z, ref, 1e-12, "F'^-1 F^-1 b equals the three solves");
      tessaly::sx2_trsm_ln_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode,
                                  k.cflag, st);
      expect_close(y, ref_Finv(d, b), 1e-12, "F^-1 b through dpos");
      tessaly::sx2_trsm_lt_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, b, z, ldl, k.ns, k.snode,
                                  k.cflag, st);
      expect_close(z, ref_Ftinv(d, b), 1e-12, "F'^-1 b through dpos");
      // B holds solutions by now, so only its size is of use and the loop writes the right-hand
      // sides anew. Writing into M leaves B as it is.
      vec M = B;
      for (i32 c = 0; c < n; ++c) M[std::size_t(2 * c)] = M[std::size_t(2 * c + 1)] = b[std::size_t(c)];
      tessaly::sx2_trsm_ln_multi(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 2, M, ldl, k.ns, k.snode, k.cflag, st);
      vec v(static_cast<std::size_t>(n));
      for (i32 c = 0; c < n; ++c) v[std::size_t(c)] = M[std::size_t(2 * c + 1)];
      expect_close(v, ref_Finv(d, b), 1e-12, "trsm_ln_multi");
    }
}

// An exact 0 makes no update where the member skips zeros (a NaN below it stays out), and a NaN
// right-hand side is not skipped.
TEST(VectorKernels, ExactZerosAreSkippedOnlyByTheMembersThatSkipThem) {
  for (i32 type : {1, 2}) {
    const bool ldl = type == 2;
    // Width 6 with SM 6 is a single supernode in full form, so column 2 updates row 5 directly and
    // the NaN placed there can reach the result by one path only.
    factored f = factor(vxtest::random_spd(6, 1.0, 9), 6, type, 8);
    f.s.factor.sx2(position(f.s, 5, 2) + 1) = nan_value;  // L(5, 2)
    const kargs k = kargs_of(f.s, false);
    vec b = {0.0, 0.0, 1.0, 2.0, 3.0, 4.0};  // column 2 meets exactly 0
    dense_factor d = dense_of(f.s, false, ldl);
    // The reference is computed with 0 in place of the NaN. Its value has no influence, since the
    // solution of equation 2 is exactly 0, but the dense loops do multiply and would turn 0 times
    // NaN into NaN.
    d.L(5, 2) = 0.0;
    const vec want = ref_Finv(d, b);
    i32 st = -1;
    vec y(6);
    tessaly::sx2_trsm_ln_vec(6, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode, k.cflag, st);
    expect_close(y, want, 1e-12, "trsm_ln_vec");
    tessaly::sx2_trsm_ln_vec_dp(6, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode,
                                k.cflag, st);
    expect_close(y, want, 1e-12, "trsm_ln_vec_dp");
    // Two right-hand sides: the first meets 0 in column 2, the second does not.
    vec M(12);
    // The block makes the skip visible for each right-hand side separately. The first meets 0 in
    // column 2 and must stay finite; the second does not and must take the NaN in row 5, which is
    // element 2 * 4 + 1 = 9. A skip decided for the whole row of values would get one of the two
    // wrong.
    for (i32 c = 0; c < 6; ++c) {
      M[std::size_t(2 * c)] = b[std::size_t(c)];
      M[std::size_t(2 * c + 1)] = 1.0;
    }
    tessaly::sx2_trsm_ln_multi(6, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 2, M, ldl, k.ns, k.snode, k.cflag, st);
    for (i32 c = 0; c < 6; ++c) EXPECT_NEAR(M[std::size_t(2 * c)], want[std::size_t(c)], 1e-12) << c;
    EXPECT_TRUE(std::isnan(M[std::size_t(2 * 4 + 1)]));
    // The forward solve skips nothing: 0 times NaN reaches row 5.
    vec x = b;
    tessaly::sx2_solve_lower_vec(6, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, ldl, k.ns, k.snode, k.cflag, st);
    EXPECT_TRUE(std::isnan(x[4]));
    // A NaN entry is not skipped.
    b[1] = nan_value;
    // The factor is made finite again, so a NaN in the result can come only from b. k needs no
    // update, since it views the same array. The NaN of equation 2 has to spread to the later
    // equations, while equation 1, which is solved before it, stays 0.
    f.s.factor.sx2(position(f.s, 5, 2) + 1) = 0.5;
    tessaly::sx2_trsm_ln_vec(6, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, b, y, ldl, k.ns, k.snode, k.cflag, st);
    EXPECT_TRUE(std::isnan(y[1]) && std::isnan(y[2]) && std::isnan(y[5]));
    EXPECT_EQ(y[0], 0.0);
  }
}

// A forward solve may start late when the leading entries are 0, because their results are 0 as
// well and update nothing. A start inside a supernode is the delicate case: the kernel must enter
// at a column in the middle of a panel, with the right offset into its values and its remaining
// columns.
TEST(VectorKernels, StartColumn) {
  struct start_case {
    const char* name;
    dense a;
    i64 SM;
    i32 method;
    // For width 6 and SM 4 the panels are columns 1-4 and 5-6, so 6 is the second column of the
    // second panel and 2 the second of the first. A value of 0 asks the test to look for a column
    // itself, because the supernodes of the sparse case depend on the ordering.
    i32 inside;  // a start column inside a supernode
  };
  const std::vector<start_case> cases = {{"full form", vxtest::random_spd(6, 1.0, 11), 6, 8, 3},
                                         {"second panel", vxtest::random_spd(6, 1.0, 12), 4, 8, 6},
                                         {"first panel", vxtest::random_spd(6, 1.0, 12), 4, 8, 2},
                                         {"pedigree inverse", vxtest::pedigree_inverse(40, 3), 2, 4, 0}};
  for (const start_case& sc : cases)
    for (i32 type : {1, 2}) {
      SCOPED_TRACE(std::string(sc.name) + (type == 1 ? ", Cholesky form" : ", LDL' form"));
      const bool ldl = type == 2;
      factored f = factor(sc.a, sc.SM, type, sc.method);
      const kargs k = kargs_of(f.s, false);
      const i32 n = k.n;
      i32 inside = sc.inside;
      if (inside == 0)  // the second column of the first supernode wider than 1
        for (i32 t = 1; t <= k.ns && inside == 0; ++t)
          if (f.s.symbolic.snode(t + 1) - f.s.symbolic.snode(t) > 1) inside = f.s.symbolic.snode(t) + 1;
      // If no supernode were wider than one column, the search would leave 0, and the fill below
      // would get an end before its beginning. The assertion stops the test before that.
      ASSERT_GT(inside, 1);
      using kernel = std::function<void(const vec&, vec&, std::optional<i32>)>;
      i32 st = -1;
      const std::vector<std::pair<const char*, kernel>> kernels = {
          {"trsm_ln_vec",
           [&](const vec& x, vec& y, std::optional<i32> s0) {
             tessaly::sx2_trsm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, 1, x, y, ldl, k.ns, k.snode,
                                      k.cflag, st, s0);
           }},
          {"trsm_ln_vec_dp",
           [&](const vec& x, vec& y, std::optional<i32> s0) {
             tessaly::sx2_trsm_ln_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, x, y, ldl, k.ns,
                                         k.snode, k.cflag, st, s0);
           }},
          {"trsm_lt_vec_dp", [&](const vec& x, vec& y, std::optional<i32> s0) {
             tessaly::sx2_trsm_lt_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, 1, x, y, ldl, k.ns,
                                         k.snode, k.cflag, st, s0);
           }}};
      const vec b = rhs_of(n);
      vec late = b;  // zeros before the start column
      // Equations 1 to inside - 1 are 0: with a start at 6 the first five entries are cleared and
      // the sixth keeps its value. For the forward kernels the late start and the full solve must
      // then agree exactly, not just to rounding.
      std::fill(late.begin(), late.begin() + (inside - 1), 0.0);
      for (const auto& [name, run] : kernels) {
        SCOPED_TRACE(name);
        vec whole(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        run(b, whole, 1);
        // No value, 0 and n + 1 are all taken as a start at column 1. A start outside 1 to n is
        // therefore not an error and does not shorten the solve.
        for (std::optional<i32> s0 : {std::optional<i32>{}, std::optional<i32>{0}, std::optional<i32>{n + 1}}) {
          run(b, y, s0);
          EXPECT_EQ(y, whole);
        }
        vec from(static_cast<std::size_t>(n));
        run(late, whole, 1);
        run(late, from, inside);
        // The backward solve runs from column n down to the start. The columns before it would
        // become nonzero in a full solve, because later equations feed them, so here both halves
        // are compared separately: the results from the start on, and the untouched input, which
        // is 0, before it.
        if (std::string(name) == "trsm_lt_vec_dp") {
          // The backward columns from the start on are those of the whole solve; the ones before
          // it keep the input.
          for (i32 c = 1; c <= n; ++c)
            EXPECT_EQ(from[std::size_t(c - 1)], c < inside ? late[std::size_t(c - 1)] : whole[std::size_t(c - 1)]) << c;
        } else {
          EXPECT_EQ(from, whole);
        }
      }
    }
}

// Refusals write nothing; the diagonal kernels with ldl false return 0 before any check; with no
// supernode the outputs are prepared and nothing else happens.
TEST(Kernels, RefusalsAndEmptyFactors) {
  factored f = factor(vxtest::random_spd(6, 1.0, 13), 4, 2, 8);
  kargs k = kargs_of(f.s, true);
  // Flagged after the factorization and after k was taken; k sees it because it views the state's
  // flags. The flag serves to show which kernels still write a 0 when there is no supernode to
  // work on. With n = 6 and up to two vectors, the 12 sentinel values cover all that a kernel
  // could write.
  f.s.factor.cflag(2) = -1;
  const vec sentinel(12, 5.0);
  struct refusal {
    const char* name;
    i32 n, nrhs;
    bool ldl;
    i32 want;
  };
  using kernel = std::function<void(i32 n, i32 nrhs, bool ldl, i32 ns, vec& x, vec& y, i32& st)>;
  // The kernels are brought to one signature so that one loop can check them all. Those that work
  // in place ignore y, which then has to keep its contents, and solve_diag_vec_dp ignores nrhs
  // because it has no such argument.
  const std::vector<std::pair<const char*, kernel>> kernels = {
      {"solve_lower_vec", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_lower_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, x, l, ns, k.snode, k.cflag, st);
       }},
      {"solve_upper_vec", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_upper_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, x, l, ns, k.snode, k.cflag, st);
       }},
      {"solve_diag_vec", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_diag_vec(n, k.valptr, k.rowptr, k.sx2, k.SM, nr, x, l, ns, k.snode, k.cflag, st);
       }},
      {"solve_diag_vec_dp", [&](i32 n, i32, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_diag_vec_dp(n, k.valptr, k.rowptr, k.dpos, k.sx2, k.SM, x, l, ns, k.snode, k.cflag, st);
       }},
      {"solve_lower_multi_dp", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_lower_multi_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, nr, x, l, ns, k.snode,
                                           k.cflag, st);
       }},
      {"solve_upper_multi_dp", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_upper_multi_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, nr, x, l, ns, k.snode,
                                           k.cflag, st);
       }},
      {"solve_diag_multi_dp", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_diag_multi_dp(n, k.valptr, k.rowptr, k.dpos, k.sx2, k.SM, nr, x, l, ns, k.snode, k.cflag,
                                          st);
       }},
      {"trmm_ln_vec", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec& y, i32& st) {
         tessaly::sx2_trmm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, x, y, l, ns, k.snode, k.cflag, st);
       }},
      {"trsm_lt_vec", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec& y, i32& st) {
         tessaly::sx2_trsm_lt_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, x, y, l, ns, k.snode, k.cflag, st);
       }},
      {"trsm_ln_vec", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec& y, i32& st) {
         tessaly::sx2_trsm_ln_vec(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, x, y, l, ns, k.snode, k.cflag, st);
       }},
      {"trsm_ln_vec_dp", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec& y, i32& st) {
         tessaly::sx2_trsm_ln_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, nr, x, y, l, ns, k.snode,
                                     k.cflag, st);
       }},
      {"trsm_lt_vec_dp", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec& y, i32& st) {
         tessaly::sx2_trsm_lt_vec_dp(n, k.valptr, k.rowptr, k.rowind, k.dpos, k.sx2, k.SM, nr, x, y, l, ns, k.snode,
                                     k.cflag, st);
       }},
      {"trsm_ln_multi", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_trsm_ln_multi(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, nr, x, l, ns, k.snode, k.cflag, st);
       }},
      {"solve_lower_2d", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_lower_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, false, nr, {x.data(), 1, 6}, l, ns,
                                     k.snode, k.cflag, st);
       }},
      {"solve_upper_2d", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_upper_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, true, nr, {x.data(), 1, 2}, l, ns,
                                     k.snode, k.cflag, st);
       }},
      {"solve_diag_2d", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_diag_2d(n, k.valptr, k.rowptr, k.sx2, k.SM, false, nr, {x.data(), 1, 6}, l, ns, k.snode,
                                    k.cflag, st);
       }},
      {"solve_lower_blas3", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_lower_blas3(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, false, nr, x.data(), 6, l, ns,
                                        k.snode, k.cflag, &dgemm_, &dtrsm_, st);
       }},
      {"solve_upper_blas3", [&](i32 n, i32 nr, bool l, i32 ns, vec& x, vec&, i32& st) {
         tessaly::sx2_solve_upper_blas3(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, false, nr, x.data(), 6, l, ns,
                                        k.snode, k.cflag, &dgemm_, st);
       }}};
  // Which kernels refuse what: the one-vector kernels (all but the diagonal ones) any nrhs but 1,
  // the others nrhs < 1; every kernel n < 1, the diagonal ones only with ldl.
  auto one_vector = [](const std::string& s) {
    return s == "solve_lower_vec" || s == "solve_upper_vec" || s.rfind("trmm", 0) == 0 ||
           (s.rfind("trsm", 0) == 0 && s != "trsm_ln_multi");
  };
  auto diagonal = [](const std::string& s) { return s.find("diag") != std::string::npos; };
  for (const auto& [name, run] : kernels) {
    SCOPED_TRACE(name);
    const std::string s = name;
    // The diagonal kernels look at ldl first. With ldl false they have nothing to do and report 0
    // even for n = 0, while with ldl true the same n is refused with status 1. For the other
    // kernels ldl makes no difference to the refusal.
    std::vector<refusal> cases = {{"n 0", 0, 1, true, 1}, {"n 0, ldl false", 0, 1, false, diagonal(s) ? 0 : 1}};
    if (s != "solve_diag_vec_dp") cases.push_back({"nrhs 0", 6, 0, true, 1});
    if (one_vector(s)) cases.push_back({"nrhs 2", 6, 2, true, 1});
    for (const refusal& r : cases) {
      SCOPED_TRACE(r.name);
      vec x = sentinel, y = sentinel;
      i32 st = -1;
      // The supernode count is passed as it is, so the refusal has to come from n or nrhs. Both
      // vectors are compared in full, the second half included, to show that nothing was written
      // before the check.
      run(r.n, r.nrhs, r.ldl, k.ns, x, y, st);
      EXPECT_EQ(st, r.want);
      EXPECT_EQ(x, sentinel);
      EXPECT_EQ(y, sentinel);
    }
    // No supernode: status 0; the products clear their output, the inverse products copy x, the
    // level-3 forward solve still zeroes the constrained equation, nothing else is written.
    vec x = sentinel, y(12, 9.0);
    i32 st = -1;
    run(6, 1, true, 0, x, y, st);
    EXPECT_EQ(st, 0);
    vec want_x = sentinel, want_y(12, 9.0);
    // With n = 6 only the first half of y is prepared: 0 for the product, the copied 5 for the
    // inverse products. The other half keeps its 9. trsm_ln_multi is left out because it works in
    // place and has no output to prepare. Entry x[1] is equation 2, the flagged one.
    if (s == "trmm_ln_vec") std::fill_n(want_y.begin(), 6, 0.0);
    if (s.rfind("trsm", 0) == 0 && s != "trsm_ln_multi") std::fill_n(want_y.begin(), 6, 5.0);
    if (s == "solve_lower_blas3") want_x[1] = 0.0;
    EXPECT_EQ(x, want_x);
    EXPECT_EQ(y, want_y);
  }
  // sx2_solve_diag_vec treats one vector whatever nrhs.
  vec x = rhs_of(6), want = x;
  i32 st = -1;
  tessaly::sx2_solve_diag_vec(6, k.valptr, k.rowptr, k.sx2, k.SM, 3, x, true, k.ns, k.snode, {}, st);
  EXPECT_EQ(st, 0);
  tessaly::sx2_solve_diag_vec(6, k.valptr, k.rowptr, k.sx2, k.SM, 1, want, true, k.ns, k.snode, {}, st);
  EXPECT_EQ(x, want);
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional and level-3 forms
// ---------------------------------------------------------------------------------------------

// Three right-hand sides placed in a larger array with the given distances: element (i, j) of the
// view at (i-1)·s1 + (j-1)·s2.
struct placed {
  // view points into store, so copying a placed would leave the copy's view on the original's
  // values. The tests build each one anew from the same right-hand sides instead.
  vec store;
  tessaly::strided_block view;
  bool by_rows = false;
  i32 n = 0, nrhs = 0;
  placed(const std::vector<vec>& bs, bool rows, i64 s1, i64 s2) : by_rows(rows) {
    nrhs = i32(bs.size());
    n = i32(bs[0].size());
    // The array ends exactly at the last element of the view, so its size is that element's offset
    // plus 1. For n = 6, three right-hand sides and distances 2 and 15 this is 5 * 2 + 2 * 15 + 1
    // = 41. The filler -3 marks the places between the elements.
    const i64 d1 = rows ? nrhs : n, d2 = rows ? n : nrhs;
    store.assign(std::size_t((d1 - 1) * s1 + (d2 - 1) * s2 + 1), -3.0);
    view = {store.data(), s1, s2};
    for (i32 k = 1; k <= nrhs; ++k)
      for (i32 c = 1; c <= n; ++c) at(c, k) = bs[std::size_t(k - 1)][std::size_t(c - 1)];
  }
  // Arguments are always equation first and right-hand side second. The swap for the row layout
  // happens only here, so the tests can read and compare either layout with the same code.
  double& at(i32 c, i32 k) { return by_rows ? view(k, c) : view(c, k); }
  vec rhs(i32 k) {
    vec v(static_cast<std::size_t>(n));
    for (i32 c = 1; c <= n; ++c) v[std::size_t(c - 1)] = at(c, k);
    return v;
  }
};

TEST(BlockKernels, LayoutsStridesAndTheLevel3FormsGiveTheSameSolutions) {
  for (const shape& sh : shapes())
    for (i32 type : {1, 2}) {
      SCOPED_TRACE(std::string(sh.name) + (type == 1 ? ", Cholesky form" : ", LDL' form"));
      factored f = factor(sh.a, sh.SM, type, sh.method);
      const kargs k = kargs_of(f.s, false);
      const bool ldl = type == 2;
      const i32 n = k.n, nr = 3;
      std::vector<vec> bs, refs;
      for (i32 r = 0; r < nr; ++r) {
        bs.push_back(rhs_of(n, 0.3 * r));
        refs.push_back(vxtest::dense_solve(f.b, bs.back()));
      }
      struct layout {
        const char* name;
        bool rows;
        i64 s1, s2;
      };
      // The strided case leaves a gap between neighbouring equations as well as between columns.
      // The last case is a row layout whose second dimension runs fastest: the equations of one
      // right-hand side are adjacent and the next one starts n + 1 values later. A kernel that
      // assumes distance 1 in the first dimension fails on both.
      const std::vector<layout> layouts = {{"columns, contiguous", false, 1, n},
                                           {"columns, strided", false, 2, 2 * n + 3},
                                           {"rows, contiguous", true, 1, nr},
                                           {"rows, dimension 2 first", true, n + 1, 1}};
      for (const layout& lay : layouts) {
        SCOPED_TRACE(lay.name);
        placed P(bs, lay.rows, lay.s1, lay.s2);
        const vec untouched_before = P.store;
        i32 st = -1;
        tessaly::sx2_solve_lower_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, lay.rows, nr, P.view, ldl, k.ns,
                                    k.snode, k.cflag, st);
        EXPECT_EQ(st, 0);
        tessaly::sx2_solve_diag_2d(n, k.valptr, k.rowptr, k.sx2, k.SM, lay.rows, nr, P.view, ldl, k.ns, k.snode,
                                   k.cflag, st);
        EXPECT_EQ(st, 0);
        tessaly::sx2_solve_upper_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, lay.rows, nr, P.view, ldl, k.ns,
                                    k.snode, k.cflag, st);
        EXPECT_EQ(st, 0);
        for (i32 r = 1; r <= nr; ++r) expect_close(P.rhs(r), refs[std::size_t(r - 1)], 1e-10, "2d");
        // Elements outside the view are not written.
        placed Q(bs, lay.rows, lay.s1, lay.s2);
        for (std::size_t i = 0; i < P.store.size(); ++i)
          if (Q.store[i] == -3.0) {
            EXPECT_EQ(P.store[i], -3.0) << i;
          }
      }
      // Level 3: column-major with a leading dimension larger than needed, in both layouts; the
      // forward kernel equals the two-dimensional one, its second name gives the same bits.
      for (bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "level 3, rows" : "level 3, columns");
        // The leading dimension is larger than the block by 2 or 3, so code that uses n or nr in
        // its place reads or writes at the wrong offsets. The same numbers describe the view as
        // distances 1 and ld.
        const i32 ld = rows ? nr + 2 : n + 3;
        placed P(bs, rows, 1, ld), P2(bs, rows, 1, ld), A(bs, rows, 1, ld);
        i32 st = -1;
        tessaly::sx2_solve_lower_blas3(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, rows, nr, P.store.data(), ld, ldl,
                                       k.ns, k.snode, k.cflag, &dgemm_, &dtrsm_, st);
        EXPECT_EQ(st, 0);
        tessaly::sx2_solve_lower_blas3_alt(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, rows, nr, A.store.data(), ld,
                                           ldl, k.ns, k.snode, k.cflag, &dgemm_, &dtrsm_, st);
        // The whole arrays are compared, with the padding between the columns, and exactly. The
        // comparison with the two-dimensional kernel allows rounding, because the matrix routines
        // may add up the same terms in another order.
        EXPECT_EQ(A.store, P.store);
        tessaly::sx2_solve_lower_2d(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, rows, nr, P2.view, ldl, k.ns,
                                    k.snode, k.cflag, st);
        for (i32 r = 1; r <= nr; ++r) expect_close(P.rhs(r), P2.rhs(r), 1e-12, "blas3 forward");
        // The level-3 kernels cover the forward and the backward solve; the diagonal step between
        // them is done by the two-dimensional kernel on the same array. With ldl it cannot be left
        // out, or the result would lack D^-1.
        tessaly::sx2_solve_diag_2d(n, k.valptr, k.rowptr, k.sx2, k.SM, rows, nr, P.view, ldl, k.ns, k.snode, k.cflag,
                                   st);
        tessaly::sx2_solve_upper_blas3(n, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, rows, nr, P.store.data(), ld,
                                       ldl, k.ns, k.snode, k.cflag, &dgemm_, st);
        EXPECT_EQ(st, 0);
        for (i32 r = 1; r <= nr; ++r) expect_close(P.rhs(r), refs[std::size_t(r - 1)], 1e-10, "blas3 solve");
      }
    }
}

// The calls of the level-3 forward kernel, recorded before they run.
struct blas_call {
  std::string what;  // routine and letters
  int m, n, k, lda;
  std::ptrdiff_t a;  // offset of A in sx2
};
// The kernel takes plain function pointers with the BLAS signature, which have no room for a
// context argument, so the recorder keeps its data at file level. Clear calls and set sx2_start to
// the current factor before each run; a pointer left from an earlier factor would make the
// recorded offsets meaningless.
std::vector<blas_call> calls;
const double* sx2_start = nullptr;

void recording_gemm(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
                    const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                    const int* ldc, std::size_t l1, std::size_t l2) {
  // A is the factor in the column layout, B in the row layout.
  const bool factor_first = *tb == 'N';
  calls.push_back({std::string("gemm ") + *ta + *tb, *m, *n, *k, factor_first ? *lda : *ldb,
                   (factor_first ? a : b) - sx2_start});
  // The call is passed on unchanged, with the hidden lengths of the character arguments at the
  // end, so the kernel goes on with real results and its solution can be checked after the calls.
  dgemm_(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, l1, l2);
}
void recording_trsm(const char* side, const char* uplo, const char* ta, const char* diag, const int* m, const int* n,
                    const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t l1,
                    std::size_t l2, std::size_t l3, std::size_t l4) {
  // A triangular solve has no inner dimension, so 0 stands for k. The factor is the matrix A in
  // both layouts here; only the side letter changes, L for columns and R for rows.
  calls.push_back({std::string("trsm ") + *side + *uplo + *ta + *diag, *m, *n, 0, *lda, a - sx2_start});
  dtrsm_(side, uplo, ta, diag, m, n, alpha, a, lda, b, ldb, l1, l2, l3, l4);
}

TEST(BlockKernels, PanelsOfAPackedSupernodeGoToTheMatrixRoutines) {
  struct panel_case {
    const char* name;
    i32 w;
    i64 SM;
    bool rows, ldl;
    std::vector<blas_call> want;
  };
  // Each panel appears as a triangular solve followed, if rows remain, by a product that starts
  // below the triangle. For width 5 and SM 2 the first panel takes 6 * 2 = 12 values and the
  // second 4 * 2 = 8, hence the starts 0, 12 and 20; the products begin 2 values later, at 2 and
  // 14. Letter U belongs to the LDL' form, whose L has a unit diagonal, N to the Cholesky form.
  const std::vector<panel_case> cases = {
      // w = 5, SM = 2: panels at v, v + 12 and v + 20 with lda 6, 4, 2; products over 3 and 1 rows.
      {"w 5, SM 2, columns", 5, 2, false, true,
       {{"trsm LLNU", 2, 3, 0, 6, 0},
        {"gemm NN", 3, 3, 2, 6, 2},
        {"trsm LLNU", 2, 3, 0, 4, 12},
        {"gemm NN", 1, 3, 2, 4, 14},
        {"trsm LLNU", 1, 3, 0, 2, 20}}},
      {"w 5, SM 2, rows", 5, 2, true, false,
       {{"trsm RLTN", 3, 2, 0, 6, 0},
        {"gemm NT", 3, 3, 2, 6, 2},
        {"trsm RLTN", 3, 2, 0, 4, 12},
        {"gemm NT", 3, 1, 2, 4, 14},
        {"trsm RLTN", 3, 1, 0, 2, 20}}},
      // w = SM + 1: two solves of widths SM and 1, one product over 1 row.
      {"w 4, SM 3", 4, 3, false, false,
       {{"trsm LLNN", 3, 3, 0, 6, 0}, {"gemm NN", 1, 3, 3, 6, 3}, {"trsm LLNN", 1, 3, 0, 3, 18}}},
  };
  for (const panel_case& pc : cases) {
    SCOPED_TRACE(pc.name);
    factored f = factor(vxtest::random_spd(pc.w, 1.0, 21), pc.SM, pc.ldl ? 2 : 1, 8);
    const kargs k = kargs_of(f.s, false);
    ASSERT_EQ(k.ns, 1);
    const i32 nr = 3, ld = pc.rows ? nr : pc.w;
    std::vector<vec> bs = {rhs_of(pc.w), rhs_of(pc.w, 1), rhs_of(pc.w, 2)};
    placed P(bs, pc.rows, 1, ld);
    calls.clear();
    sx2_start = k.sx2.data();
    i32 st = -1;
    tessaly::sx2_solve_lower_blas3(pc.w, k.valptr, k.rowptr, k.rowind, k.sx2, k.SM, pc.rows, nr, P.store.data(), ld,
                                   pc.ldl, k.ns, k.snode, k.cflag, &recording_gemm, &recording_trsm, st);
    EXPECT_EQ(st, 0);
    // The number of calls is asserted before the loop, which indexes both lists with the same i. A
    // kernel that split a panel further or left out a product would stop here.
    ASSERT_EQ(calls.size(), pc.want.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].what, pc.want[i].what) << i;
      EXPECT_EQ(calls[i].m, pc.want[i].m) << i;
      EXPECT_EQ(calls[i].n, pc.want[i].n) << i;
      EXPECT_EQ(calls[i].k, pc.want[i].k) << i;
      EXPECT_EQ(calls[i].lda, pc.want[i].lda) << i;
      EXPECT_EQ(calls[i].a, pc.want[i].a) << i;
    }
    // Only the forward kernel ran, so the result is compared with the forward reference and not
    // with a full solution.
    const dense_factor d = dense_of(f.s, false, pc.ldl);
    for (i32 r = 1; r <= nr; ++r) expect_close(P.rhs(r), ref_lower(d, bs[std::size_t(r - 1)]), 1e-12, "solution");
  }
}

TEST(BlockKernels, GatherThenScatterRestoresTheRightHandSides) {
  const i32 n = 5, nrhs = 2;
  // p counts from 1 and has no equation in its own place except 4, so an exchange of p and its
  // inverse is noticed. All values of B differ: X[0] must be B[2] = 12, since position 1 holds
  // equation 3.
  const std::vector<i32> p = {3, 5, 1, 4, 2};
  vec B(static_cast<std::size_t>(n * nrhs));
  for (std::size_t i = 0; i < B.size(); ++i) B[i] = 10.0 + double(i);
  // Columns: X(i, k) = B(p(i), k) with leading dimensions m and n.
  vec X(B.size(), 0.0), back(B.size(), -1.0);
  tessaly::gather_rhs_cols(n, n, p, nrhs, B.data(), X.data());
  for (i32 k = 0; k < nrhs; ++k)
    for (i32 i = 0; i < n; ++i) EXPECT_EQ(X[std::size_t(i + k * n)], B[std::size_t(p[std::size_t(i)] - 1 + k * n)]);
  tessaly::scatter_rhs_cols(n, n, p, nrhs, back.data(), X.data());
  EXPECT_EQ(back, B);
  // Rows: the nrhs values of equation p(i) move together.
  tessaly::gather_rhs_rows(n, n, p, nrhs, B.data(), X.data());
  for (i32 i = 0; i < n; ++i)
    for (i32 k = 0; k < nrhs; ++k)
      EXPECT_EQ(X[std::size_t(i * nrhs + k)], B[std::size_t((p[std::size_t(i)] - 1) * nrhs + k)]);
  std::fill(back.begin(), back.end(), -1.0);
  tessaly::scatter_rhs_rows(n, n, p, nrhs, back.data(), X.data());
  EXPECT_EQ(back, B);
  // m < n: the scatter writes only the equations named; m or nrhs 0 does nothing.
  const std::vector<i32> two = {4, 2};
  const vec Y = {1.0, 2.0, 3.0, 4.0};
  std::fill(back.begin(), back.end(), -1.0);
  // Y is read as two columns, (1, 2) and (3, 4). Equation 4 receives 1 and 3, equation 2 receives
  // 2 and 4, which are elements 3, 8, 1 and 6 of back. The row form reads the same Y as the pairs
  // (1, 2) and (3, 4), one pair for each equation, and fills elements 6, 7, 2 and 3.
  tessaly::scatter_rhs_cols(n, 2, two, nrhs, back.data(), Y.data());
  EXPECT_EQ(back, (vec{-1, 2, -1, 1, -1, -1, 4, -1, 3, -1}));
  std::fill(back.begin(), back.end(), -1.0);
  tessaly::scatter_rhs_rows(n, 2, two, nrhs, back.data(), Y.data());
  EXPECT_EQ(back, (vec{-1, -1, 3, 4, -1, -1, 1, 2, -1, -1}));
  const vec before = back;
  tessaly::scatter_rhs_rows(n, 0, two, nrhs, back.data(), Y.data());
  tessaly::scatter_rhs_cols(n, 2, two, 0, back.data(), Y.data());
  EXPECT_EQ(back, before);
  // The drivers' gathers: equation i of work is equation perm(i), a flagged position 0, in either
  // layout; elements of work outside n x nrhs are not touched.
  const std::vector<i32> flags = {0, -1, 0, 0, 1};
  for (bool trans : {false, true}) {
    const i64 r = trans ? nrhs : n, c = trans ? n : nrhs;
    // W and F have one row more than the view, whose leading dimension is r + 1. That last row
    // keeps its -1 if the gathers respect the leading dimension, and is checked after each layout.
    rt::Matrix<double> R(r, c), W(r + 1, c, -1.0), F(r + 1, c, -1.0);
    for (i64 j = 1; j <= c; ++j)
      for (i64 i = 1; i <= r; ++i) R(i, j) = 10.0 * double(i) + double(j);
    const sparse::mat_ref<double> w(W.data(), r, c, r + 1), fw(F.data(), r, c, r + 1);
    tessaly::gather_rhs(trans, n, nrhs, p, R, w);
    tessaly::gather_rhs_cf(trans, n, nrhs, p, R, fw, flags);
    for (i32 i = 1; i <= n; ++i)
      for (i32 k = 1; k <= nrhs; ++k) {
        const double want = trans ? R(k, p[std::size_t(i - 1)]) : R(p[std::size_t(i - 1)], k);
        EXPECT_EQ(trans ? W(k, i) : W(i, k), want);
        EXPECT_EQ(trans ? F(k, i) : F(i, k), (flags[std::size_t(i - 1)] & 1) ? 0.0 : want);
      }
    for (i64 j = 1; j <= c; ++j) {
      EXPECT_EQ(W(r + 1, j), -1.0);
      EXPECT_EQ(F(r + 1, j), -1.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The triangular solve with flagged unknowns
// ---------------------------------------------------------------------------------------------

TEST(TrsmCf, EqualsDtrsmOnTheUnflaggedUnknownsInEveryBranch) {
  // The sizes differ so that the order of A depends on the side, 5 on the left and 3 on the right,
  // and an exchange of m and n shows. Both are at least 3, which the flagged unknowns 2 and 3
  // need. The five loops cover every combination of the letters, with alpha 0 as the case in which
  // the result does not depend on B.
  const int m = 5, n = 3;
  for (char side : {'L', 'R'})
    for (char uplo : {'L', 'U'})
      for (char ta : {'N', 'T', 'C'})
        for (char diag : {'N', 'U'})
          for (double alpha : {1.0, -2.5, 0.0}) {
            SCOPED_TRACE((std::string{side, uplo, ta, diag} + " alpha " + std::to_string(alpha)));
            const int na = side == 'L' ? m : n, lda = na + 1, ldb = m + 2;
            // The other triangle holds NaN: only the named triangle may be read.
            vec A(static_cast<std::size_t>(lda * na), 0.0);
            for (int j = 0; j < na; ++j)
              for (int i = 0; i < na; ++i) {
                const bool in = uplo == 'L' ? i >= j : i <= j;
                // The diagonal is stored with values from 2 upwards even for diag U, where it has
                // to be ignored: code that reads it would divide by 2 or more instead of 1 and
                // give another result.
                A[std::size_t(i + j * lda)] = !in ? nan_value : i == j ? 2.0 + 0.25 * i : std::sin(1.0 + i + 3 * j);
              }
            vec B(static_cast<std::size_t>(ldb * n));
            for (std::size_t i = 0; i < B.size(); ++i) B[i] = std::cos(0.3 * double(i));
            // Without flags: DTRSM itself.
            vec X = B, R = B;
            tessaly::trsm_cf(side, uplo, ta, diag, m, n, alpha, A.data(), lda, X.data(), ldb, nullptr);
            dtrsm_(&side, &uplo, &ta, &diag, &m, &n, &alpha, A.data(), &lda, R.data(), &ldb, 1, 1, 1, 1);
            EXPECT_EQ(X, R);
            // Unknowns 2 and 3 (from 1) flagged: DTRSM on the system whose flagged rows and columns
            // are those of the identity and whose flagged right-hand-side values are 0.
            std::vector<std::int32_t> flags(std::size_t(na), 0);
            flags[1] = -1;
            flags[2] = 1;
            vec Aref = A, Bref = B;
            for (int u : {1, 2}) {
              for (int t = 0; t < na; ++t) {
                // The NaN of the other triangle stay in the reference matrix, so DTRSM too must
                // keep out of it. Setting the diagonal to 1 comes after the clearing loop, which
                // has just set it to 0; otherwise the reference system would be singular.
                if (!std::isnan(Aref[std::size_t(u + t * lda)])) Aref[std::size_t(u + t * lda)] = 0.0;
                if (!std::isnan(Aref[std::size_t(t + u * lda)])) Aref[std::size_t(t + u * lda)] = 0.0;
              }
              Aref[std::size_t(u + u * lda)] = 1.0;
              // The unknowns run along the rows of B when A stands on the left and along its
              // columns when it stands on the right, so the flagged values form a row in one case
              // and a column in the other.
              if (side == 'L')
                for (int j = 0; j < n; ++j) Bref[std::size_t(u + j * ldb)] = 0.0;
              else
                for (int i = 0; i < m; ++i) Bref[std::size_t(i + u * ldb)] = 0.0;
            }
            dtrsm_(&side, &uplo, &ta, &diag, &m, &n, &alpha, Aref.data(), &lda, Bref.data(), &ldb, 1, 1, 1, 1);
            X = B;
            tessaly::trsm_cf(side, uplo, ta, diag, m, n, alpha, A.data(), lda, X.data(), ldb, flags.data());
            for (int j = 0; j < n; ++j)
              for (int i = 0; i < ldb; ++i) {
                const std::size_t at = std::size_t(i + j * ldb);
                // The loop runs over the padding of B too. There the comparison is exact, while
                // the solution is compared to rounding, since the flagged solve need not do its
                // operations in the order of DTRSM.
                if (i >= m) {
                  EXPECT_EQ(X[at], B[at]);  // rows past m are not touched
                } else {
                  ASSERT_TRUE(std::isfinite(X[at])) << i << "," << j;
                  EXPECT_NEAR(X[at], Bref[at], 1e-12 * std::max(1.0, std::abs(Bref[at]))) << i << "," << j;
                }
              }
          }
}

TEST(TrsmCf, ArgumentErrorsGoThroughOurHandlerUnderDtrsm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct bad {
    char side, uplo, ta, diag;
    int m, n, lda, ldb, arg;
  };
  // The last number is the position of the bad argument in the DTRSM list, where alpha and the
  // array A also count: m is 5, n is 6, lda is 9 and ldb is 11. The order of A follows the side,
  // so lda = 2 is too small for m = 3 on the left and for n = 3 on the right.
  const std::vector<bad> cases = {{'X', 'L', 'N', 'N', 2, 2, 2, 2, 1}, {'L', 'X', 'N', 'N', 2, 2, 2, 2, 2},
                                  {'L', 'L', 'X', 'N', 2, 2, 2, 2, 3}, {'L', 'L', 'N', 'X', 2, 2, 2, 2, 4},
                                  {'L', 'L', 'N', 'N', -1, 2, 2, 2, 5}, {'L', 'L', 'N', 'N', 2, -1, 2, 2, 6},
                                  {'L', 'L', 'N', 'N', 3, 2, 2, 3, 9},  {'R', 'L', 'N', 'N', 2, 3, 2, 2, 9},
                                  {'R', 'L', 'N', 'N', 3, 2, 2, 2, 11}};
  for (const bad& c : cases) {
    const std::string want =
        std::string(" \\*\\* On entry to DTRSM +parameter number +") + std::to_string(c.arg) + " had an illegal value";
    auto call = [&c] {
      ::dup2(2, 1);  // the handler reports on standard output; the death test matches standard error
      vec A(16, 1.0), B(16, 1.0);
      // The flags are passed on purpose: without them the call goes to DTRSM itself, and the
      // message would not come from the argument checks of trsm_cf.
      const std::int32_t flags[4] = {1, 0, 0, 0};
      tessaly::trsm_cf(c.side, c.uplo, c.ta, c.diag, c.m, c.n, 1.0, A.data(), c.lda, B.data(), c.ldb, flags);
    };
    EXPECT_EXIT(call(), testing::ExitedWithCode(1), want) << c.arg;
  }
}

// ---------------------------------------------------------------------------------------------
// Positions past 2^31
// ---------------------------------------------------------------------------------------------

// The factor's values moved 2^31 + 5 positions up (the span starts that far before the array, as
// if the supernodes before it held that many values): every kernel gives the same bits.
TEST(Kernels, PositionsPastTwoToThe31) {
  for (i32 type : {1, 2}) {
    const bool ldl = type == 2;
    factored f = factor(vxtest::pedigree_inverse(50, 17), 2, type, 4);
    ASSERT_TRUE(has_packed(f.s));
    const kargs k = kargs_of(f.s, false);
    // The shift is 2147483653, which does not fit in 32 bits. A kernel that keeps a position in an
    // i32 anywhere on the way would end up far from the array or at a wrong element.
    const i64 shift = (i64(1) << 31) + 5;
    std::vector<i64> valptr(k.valptr.begin(), k.valptr.end());
    for (i64& v : valptr) v += shift;
    // Only valptr is moved and only the start of sx2 moves against it, so every sum still lands on
    // the same value. dpos stays as it is, so the kernels that use it agree only if its entries
    // are not absolute positions in sx2. far.valptr views the local vector, which has to live as
    // long as far.
    kargs far = k;
    far.valptr = valptr;
    far.sx2 = {k.sx2.data() - shift, k.sx2.size() + std::size_t(shift)};
    const i32 n = k.n, nr = 2;
    // Collects one result after each group of kernels, so both runs can be compared as a whole and
    // exactly. The status is not looked at; a refused call would leave its vector unsolved, and
    // the check of the first result below covers the basic solve.
    auto run_all = [&](const kargs& a) {
      std::vector<vec> out;
      i32 st = -1;
      vec x = rhs_of(n);
      tessaly::sx2_solve_lower_vec(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, 1, x, ldl, a.ns, a.snode, a.cflag, st);
      tessaly::sx2_solve_diag_vec(n, a.valptr, a.rowptr, a.sx2, a.SM, 1, x, ldl, a.ns, a.snode, a.cflag, st);
      tessaly::sx2_solve_upper_vec(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, 1, x, ldl, a.ns, a.snode, a.cflag, st);
      out.push_back(x);
      vec y(static_cast<std::size_t>(n));
      tessaly::sx2_trsm_ln_vec_dp(n, a.valptr, a.rowptr, a.rowind, a.dpos, a.sx2, a.SM, 1, rhs_of(n), y, ldl, a.ns,
                                  a.snode, a.cflag, st);
      tessaly::sx2_trsm_lt_vec(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, 1, y, y, ldl, a.ns, a.snode, a.cflag, st);
      out.push_back(y);
      tessaly::sx2_trmm_ln_vec(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, 1, rhs_of(n), y, ldl, a.ns, a.snode,
                               a.cflag, st);
      out.push_back(y);
      for (bool rows : {false, true}) {
        vec B(static_cast<std::size_t>(n * nr));
        for (std::size_t i = 0; i < B.size(); ++i) B[i] = std::sin(double(i));
        const i32 ld = rows ? nr : n;
        tessaly::sx2_solve_lower_blas3(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, rows, nr, B.data(), ld, ldl, a.ns,
                                       a.snode, a.cflag, &dgemm_, &dtrsm_, st);
        tessaly::sx2_solve_diag_2d(n, a.valptr, a.rowptr, a.sx2, a.SM, rows, nr, {B.data(), 1, ld}, ldl, a.ns, a.snode,
                                   a.cflag, st);
        tessaly::sx2_solve_upper_blas3(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, rows, nr, B.data(), ld, ldl, a.ns,
                                       a.snode, a.cflag, &dgemm_, st);
        out.push_back(B);
        // From here the buffer is used further without a reset and, in the column case, is read by
        // kernels for the row layout. The numbers no longer solve anything, but the sizes fit and
        // the two runs do the same operations, which is all that the comparison needs.
        tessaly::sx2_solve_upper_2d(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, rows, nr, {B.data(), 1, ld}, ldl,
                                    a.ns, a.snode, a.cflag, st);
        tessaly::sx2_solve_lower_multi_dp(n, a.valptr, a.rowptr, a.rowind, a.dpos, a.sx2, a.SM, nr, B, ldl, a.ns,
                                          a.snode, a.cflag, st);
        tessaly::sx2_trsm_ln_multi(n, a.valptr, a.rowptr, a.rowind, a.sx2, a.SM, nr, B, ldl, a.ns, a.snode, a.cflag,
                                   st);
        out.push_back(B);
      }
      return out;
    };
    const auto near = run_all(k);
    // Two runs that are wrong in the same way would be equal, so the first result is also held
    // against a dense solve.
    expect_close(near[0], vxtest::dense_solve(f.b, rhs_of(n)), 1e-10, "the solve itself");
    EXPECT_EQ(run_all(far), near);
  }
}

// ---------------------------------------------------------------------------------------------
// Solve drivers
// ---------------------------------------------------------------------------------------------

// The solution of B with constrained input equations: 0 for them, the others from the system
// without their rows and columns.
vec constrained_solution(const dense& a, const vec& b, const std::vector<i32>& constrained) {
  // Keeps the free equations in input order, solves the smaller dense system and puts the values
  // back in their places. With n = 7 and equations 2 and 6 constrained, keep is 1, 3, 4, 5, 7 and
  // the system has order 5. Vectors are in input order here, as the drivers expect them.
  std::vector<i32> keep;
  for (i32 i = 1; i <= a.n; ++i)
    if (std::find(constrained.begin(), constrained.end(), i) == constrained.end()) keep.push_back(i);
  dense r(i32(keep.size()));
  vec rb;
  for (std::size_t p = 0; p < keep.size(); ++p) {
    rb.push_back(b[std::size_t(keep[p] - 1)]);
    for (std::size_t q = 0; q < keep.size(); ++q) r(i32(p + 1), i32(q + 1)) = a(keep[p], keep[q]);
  }
  const vec rx = vxtest::dense_solve(r, rb);
  vec x(static_cast<std::size_t>(a.n), 0.0);
  for (std::size_t p = 0; p < keep.size(); ++p) x[std::size_t(keep[p] - 1)] = rx[p];
  return x;
}

TEST(SolveDrivers, SolutionsInBothLayoutsAgainstDenseSolvesWithConstraints) {
  struct driver_case {
    const char* name;
    dense a;
    i64 SM;
    i32 method;
    std::vector<i32> constrained;
  };
  // The cases set flags near the beginning and at the very end of the matrix, in sparse and in
  // dense shapes. With SM 256 and order 40 no supernode can be wider than the panel size, while SM
  // 2 and SM 3 lead to packed supernodes.
  const std::vector<driver_case> cases = {
      {"pedigree inverse, SM 2", vxtest::pedigree_inverse(70, 19), 2, 4, {}},
      {"pedigree inverse, SM 2, constrained", vxtest::pedigree_inverse(70, 19), 2, 4, {3, 40, 69, 70}},
      {"random sparse, SM 256, constrained", vxtest::random_spd(40, 0.12, 23), 256, 4, {1, 17}},
      {"dense width 7, SM 3, constrained", vxtest::random_spd(7, 1.0, 29), 3, 8, {2, 6}}};
  for (const driver_case& dc : cases)
    for (i32 type : {1, 2}) {
      SCOPED_TRACE(std::string(dc.name) + (type == 1 ? ", Cholesky form" : ", LDL' form"));
      factored f = factor(dc.a, dc.SM, type, dc.method, dc.constrained);
      const i32 n = dc.a.n, nr = 4;
      std::vector<vec> bs, refs;
      for (i32 r = 0; r < nr; ++r) {
        vec b = rhs_of(n, 0.5 * r);
        // The value of a constrained equation is made huge, so that even a tiny share of it in
        // another equation would be far above the tolerance.
        for (i32 c : dc.constrained) b[std::size_t(c - 1)] = 1e30;  // has no influence
        bs.push_back(b);
        refs.push_back(constrained_solution(dc.a, b, dc.constrained));
      }
      for (bool trans : {false, true}) {
        SCOPED_TRACE(trans ? "rows" : "columns");
        // Both arrays have exactly the size of the block, with the equations along the rows or,
        // with trans, along the columns. The same state is used for both layouts and for all
        // single solutions, so a driver that changed the factor would spoil the later comparisons.
        rt::Matrix<double> B(trans ? nr : n, trans ? n : nr), X(trans ? nr : n, trans ? n : nr);
        for (i32 r = 1; r <= nr; ++r)
          for (i32 c = 1; c <= n; ++c) (trans ? B(r, c) : B(c, r)) = bs[std::size_t(r - 1)][std::size_t(c - 1)];
        EXPECT_EQ(tessaly::multiple_solution(f.s, trans, nr, B, X), 0);
        for (i32 r = 1; r <= nr; ++r) {
          vec x(static_cast<std::size_t>(n));
          for (i32 c = 1; c <= n; ++c) x[std::size_t(c - 1)] = trans ? X(r, c) : X(c, r);
          expect_close(x, refs[std::size_t(r - 1)], 1e-10, "multiple_solution");
          // Constrained equations are checked for an exact 0, not one within the tolerance: they
          // are set and not computed.
          for (i32 c : dc.constrained) EXPECT_EQ(x[std::size_t(c - 1)], 0.0);
          // One column of multiple_solution and single_solution agree to rounding.
          vec one(static_cast<std::size_t>(n));
          EXPECT_EQ(tessaly::single_solution(f.s, bs[std::size_t(r - 1)], one), 0);
          expect_close(x, one, 1e-12, "single_solution");
        }
      }
      // The solves must leave the step code alone, since it is what allows the next solve on the
      // same state.
      EXPECT_EQ(f.s.step(), tessaly::step_numeric);
    }
}

// The 7-point Laplacian of a side^3 grid plus the identity: minimum degree leaves separators of
// side^2 columns, supernodes large enough for the level-3 path of the blocks.
dense grid3d(i32 side) {
  dense d(side * side * side);
  // Numbers the grid points from 1, x fastest. This leaves 0 free as the mark for a neighbour
  // outside the grid. For side 8 the point (1, 0, 0) is 2, (0, 1, 0) is 9 and (0, 0, 1) is 65.
  auto id = [side](i32 x, i32 y, i32 z) { return (z * side + y) * side + x + 1; };
  for (i32 z = 0; z < side; ++z)
    for (i32 y = 0; y < side; ++y)
      for (i32 x = 0; x < side; ++x) {
        const i32 v = id(x, y, z);
        d(v, v) += 1.0;
        // Only the neighbours in the positive directions are visited, so each edge is added once
        // and raises the diagonal at both ends. A diagonal value ends up as 1 plus the number of
        // neighbours, 7 inside and 4 at a corner, and every row sums to 1. This dominance makes
        // the matrix positive definite.
        for (const i32 w : {x + 1 < side ? id(x + 1, y, z) : 0, y + 1 < side ? id(x, y + 1, z) : 0,
                            z + 1 < side ? id(x, y, z + 1) : 0}) {
          if (w == 0) continue;
          d.add_sym(v, w, -1.0);
          d(v, v) += 1.0;
          d(w, w) += 1.0;
        }
      }
  return d;
}

// A dense block of 140 equations with a chain of 20 after it: in natural order one supernode of
// 140 columns with a row below, which a split of 70 cuts into two with rows below (70 x 71 values
// below the first).
dense block_and_chain() {
  dense d = vxtest::random_spd(160, 0.0, 41);
  // Each coupling inside the block is at most 0.5 / 140 in size, so one row gathers less than 0.5
  // from its 139 neighbours, and less than 0.8 with the 0.3 of the chain. The chain starts at
  // equation 140, the last of the block, which gives the block its one row below.
  for (i32 i = 1; i <= 140; ++i)
    for (i32 j = i + 1; j <= 140; ++j) d.add_sym(i, j, 0.5 * std::sin(0.3 * i + 0.7 * j) / 140.0);
  for (i32 i = 140; i < 160; ++i) d.add_sym(i, i + 1, 0.3);
  return d;
}

// Blocks of right-hand sides (40: two blocks of 20) through the level-3 kernels of wide
// supernodes (full form with and without rows below, panel-packed) and with a dependent equation
// inside a wide supernode (its pivot set aside, its rows below not zero): every column against the
// single solution, itself on the BLAS's matrix-vector routines there and checked against the dense
// solve; a block of one is the single solution bit for bit, the two layouts give the same bits,
// and so do one thread and four.
TEST(SolveDrivers, BlocksOnTheLevel3PathsAndAnyThreadCount) {
  struct block_case {
    const char* name;
    dense a;
    i64 SM, split;
    i32 method;
  };
  const dense grid = grid3d(8), wide = block_and_chain();
  // Equation 30 a copy of equation 20 within the first 70 columns (its pivot cancels) but not
  // below them (the rows below of its column do not).
  dense dependent = wide;
  // Within the first 70 equations row and column 30 become those of equation 20. The loop puts the
  // old entry (20, 30) on the diagonal at j = 30, so the line after it is needed: (30, 30) must
  // equal (20, 20) for the two rows to be the same and the pivot to cancel. Entries past 70 are
  // left alone.
  for (i32 j = 1; j <= 70; ++j) dependent(30, j) = dependent(j, 30) = wide(20, j);
  dependent(30, 30) = dependent(20, 30) = dependent(30, 20) = wide(20, 20);
  const std::vector<block_case> cases = {{"grid, full form", grid, 256, 0, 4},
                                         {"grid, panel-packed root", grid, 16, 0, 4},
                                         {"split dense block, rows below", wide, 256, 70, 8},
                                         {"split dense block, a dependent equation", dependent, 256, 70, 8}};
  const i32 nr = 40;
  for (const block_case& bc : cases)
    for (i32 type : {1, 2}) {
      SCOPED_TRACE(std::string(bc.name) + (type == 1 ? ", Cholesky form" : ", LDL' form"));
      const upper u = vxtest::to_upper(bc.a);
      const i32 n = u.n;
      tessaly::solver_state s = analysed(u, {bc.method, bc.SM, bc.split});
      s.ip(tessaly::ip_factor_type) = type;
      i32 rank = 0;
      ASSERT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
      // Exactly one pivot is set aside in the dependent case and none in the others. This confirms
      // that the copied equation really cancels before the solves are judged.
      EXPECT_EQ(rank, std::string(bc.name).find("dependent") != std::string::npos ? n - 1 : n);
      // The widest supernode is large enough for the level-3 path.
      const tessaly::symbolic_record& y = s.symbolic;
      // On equal widths the first supernode stays chosen. In the split block that is the one with
      // 71 rows below: 70 * (70 + 71) = 9870 values, well above the 2048 asked for. The assertion
      // keeps the block comparisons from passing by way of the vector code alone.
      i32 t = 1;
      for (i32 v = 1; v <= y.ns(); ++v)
        if (y.snode(v + 1) - y.snode(v) > y.snode(t + 1) - y.snode(t)) t = v;
      const i64 w = y.snode(t + 1) - y.snode(t);
      ASSERT_GT(w * (w + y.rowptr(t + 1) - y.rowptr(t)), 2048) << "no supernode for the level-3 path";
      rt::Matrix<double> B(n, nr), Bt(nr, n);
      for (i32 r = 1; r <= nr; ++r) {
        const vec b = rhs_of(n, 0.3 * r);
        for (i32 i = 1; i <= n; ++i) B(i, r) = Bt(r, i) = b[std::size_t(i - 1)];
      }
      // The thread settings are global, so they are set for one call and put back by
      // reset_modules; the single solutions below then run with the defaults. The solver state s
      // is a local object and is not affected by the reset. The status is checked with EXPECT
      // because ASSERT cannot be used in a function that returns a value.
      auto solve = [&](bool trans, int threads) {
        rt::threads().threads = threads;
        rt::threads().work_per_thread = 0;
        rt::Matrix<double> X(trans ? nr : n, trans ? n : nr);
        EXPECT_EQ(tessaly::multiple_solution(s, trans, nr, trans ? Bt : B, X), 0);
        rt::reset_modules();
        return X;
      };
      const rt::Matrix<double> X = solve(false, 1);
      // Exact equality across thread counts means that the split of the work may not change the
      // order in which a column's terms are added.
      EXPECT_EQ(solve(false, 4).vec(), X.vec());
      const rt::Matrix<double> Xt = solve(true, 4);
      for (i32 r = 1; r <= nr; ++r) {
        vec x(static_cast<std::size_t>(n)), xt(x), b(x), one(x);
        for (i32 i = 1; i <= n; ++i) {
          x[std::size_t(i - 1)] = X(i, r);
          xt[std::size_t(i - 1)] = Xt(r, i);
          b[std::size_t(i - 1)] = B(i, r);
        }
        EXPECT_EQ(xt, x) << r;
        ASSERT_EQ(tessaly::single_solution(s, b, one), 0);
        expect_close(x, one, 1e-12, "block against the single solution");
        // The dense check is made for one column and only at full rank: with a pivot set aside the
        // result is no longer the solution of the matrix. The other columns are tied to the single
        // solution, which makes one dense solve enough.
        if (r == 1 && rank == n) expect_close(one, vxtest::dense_solve(bc.a, b), 1e-10, "single solution");
      }
      // A block of one column: the single solution bit for bit.
      rt::Matrix<double> B1(n, 1), X1(n, 1);
      // One column of the larger block serves as input. A block of one has to take the same path
      // as the single solution, so exact equality is asked for here, where the block of 40 was
      // compared to rounding.
      vec b1(static_cast<std::size_t>(n)), one(b1);
      for (i32 i = 1; i <= n; ++i) B1(i, 1) = b1[std::size_t(i - 1)] = B(i, 5);
      ASSERT_EQ(tessaly::multiple_solution(s, false, 1, B1, X1), 0);
      ASSERT_EQ(tessaly::single_solution(s, b1, one), 0);
      EXPECT_EQ(X1.vec(), one);
    }
}

// An indefinite matrix (one entry of -1e16 in a band) whose pivots the pivot test sets aside: the
// factor overflows, and no solve reports success with what is not finite.
TEST(SolveDrivers, AFactorThatOverflowedGivesNoSolution) {
  upper u;
  // The upper triangle is built directly in compressed rows that count from 1. Each row starts
  // with its diagonal and has up to 6 entries after it, so row 1 has 7 entries and row 2 starts at
  // 8. ia gets its closing entry from the last pass of the loop.
  u.n = 60;
  u.ia.push_back(1);
  for (i32 i = 1; i <= u.n; ++i) {
    for (i32 j = i; j <= std::min(u.n, i + 6); ++j) {
      u.ja.push_back(j);
      u.a.push_back(j == i ? 12.0 : i == 3 && j == 7 ? -1e16 : -1.0 / (i + j));
    }
    u.ia.push_back(i32(u.ja.size()) + 1);
  }
  tessaly::solver_state s = analysed(u, {4});
  i32 rank = 0;
  // The factorization itself reports success, with a rank below n as its only sign. The solve
  // drivers must therefore notice the overflow from their own results.
  ASSERT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  EXPECT_LT(rank, u.n);
  const vec b = rhs_of(u.n);
  // The outputs start at 7, so the zeros found afterwards were written by the driver. Status 13
  // leaves a cleared solution and no partial or infinite values, in contrast to the statuses 3, 4
  // and 5, which leave the output as it was.
  vec x(b.size(), 7.0);
  EXPECT_EQ(tessaly::single_solution(s, b, x), 13);
  EXPECT_EQ(x, vec(b.size(), 0.0));
  for (bool trans : {false, true}) {
    rt::Matrix<double> B(trans ? 2 : u.n, trans ? u.n : 2, 1.0), X(B.rows(), B.cols(), 7.0);
    EXPECT_EQ(tessaly::multiple_solution(s, trans, 2, B, X), 13) << trans;
    EXPECT_EQ(X.vec(), vec(X.vec().size(), 0.0)) << trans;
  }
}

TEST(SolveDrivers, StatusesAndWhatTheyWrite) {
  const dense a = vxtest::random_spd(10, 0.3, 31);
  factored f = factor(a, 2, 2, 4);
  const i32 n = 10;
  // Values of the form v + i + 0.1 j differ between elements, and with v = 7 none of them is 0, so
  // both an untouched and a cleared solution array can be recognised.
  auto block = [](i64 r, i64 c, double v) {
    rt::Matrix<double> m(r, c);
    for (i64 j = 1; j <= c; ++j)
      for (i64 i = 1; i <= r; ++i) m(i, j) = v + double(i) + 0.1 * double(j);
    return m;
  };
  // Step codes other than 30: status 3, nothing written.
  for (i64 step : {tessaly::step_symbolic, tessaly::step_inverse}) {
    f.s.ip(tessaly::ip_step) = step;
    rt::Matrix<double> B = block(n, 3, 0), X = block(n, 3, 7);
    const rt::Matrix<double> X0 = X;
    EXPECT_EQ(tessaly::multiple_solution(f.s, false, 3, B, X), 3);
    EXPECT_EQ(X.vec(), X0.vec());
    vec b = rhs_of(n), x(static_cast<std::size_t>(n), 7.0);
    EXPECT_EQ(tessaly::single_solution(f.s, b, x), 3);
    EXPECT_EQ(x, vec(std::size_t(n), 7.0));
  }
  f.s.ip(tessaly::ip_step) = tessaly::step_numeric;
  // single_solution: a length other than n is status 4.
  vec b1(static_cast<std::size_t>(n + 1), 1.0), x1(static_cast<std::size_t>(n + 1), 7.0);
  // Both vectors have 11 values and so agree with each other; the length is compared with n. The
  // next call has a right-hand side of the proper length, which shows that the solution's length
  // is checked too.
  EXPECT_EQ(tessaly::single_solution(f.s, b1, x1), 4);
  EXPECT_EQ(x1, vec(std::size_t(n + 1), 7.0));
  EXPECT_EQ(tessaly::single_solution(f.s, std::span<const double>(b1.data(), std::size_t(n)), x1), 4);

  struct shape_case {
    const char* name;
    bool trans;
    i32 nrhs;
    i64 rows, cols, srows, scols;
    i32 want;
  };
  // The shape is refused with 5 if the arrays are too small for n or nrhs or if B and X differ,
  // and larger arrays are allowed. A count below 1 gives 13 instead. The trans cases repeat this
  // with equations along the columns, so 3 x 10 is right there and 3 x 9 is not.
  const std::vector<shape_case> cases = {{"10 x 3, nrhs 3", false, 3, 10, 3, 10, 3, 0},
                                         {"10 x 3, nrhs 4", false, 4, 10, 3, 10, 3, 5},
                                         {"solution of another shape", false, 3, 10, 3, 10, 4, 5},
                                         {"9 rows", false, 3, 9, 3, 9, 3, 5},
                                         {"larger arrays", false, 3, 12, 5, 12, 5, 0},
                                         {"rows, 3 x 10", true, 3, 3, 10, 3, 10, 0},
                                         {"rows, larger arrays", true, 2, 4, 11, 4, 11, 0},
                                         {"rows, 3 x 10, nrhs 4", true, 4, 3, 10, 3, 10, 5},
                                         {"rows, 3 x 9", true, 3, 3, 9, 3, 9, 5},
                                         {"nrhs 0", false, 0, 10, 3, 10, 3, 13},
                                         {"nrhs -1", true, -1, 3, 10, 3, 10, 13}};
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.name);
    const rt::Matrix<double> B = block(c.rows, c.cols, 0);
    rt::Matrix<double> X = block(c.srows, c.scols, 7);
    const rt::Matrix<double> X0 = X;
    ASSERT_EQ(tessaly::multiple_solution(f.s, c.trans, c.nrhs, B, X), c.want);
    // A refused shape leaves the solution array alone, and there is nothing to compare with a
    // dense solve.
    if (c.want == 5) {
      EXPECT_EQ(X.vec(), X0.vec());
      continue;
    }
    for (i64 j = 1; j <= c.scols; ++j)
      for (i64 i = 1; i <= c.srows; ++i) {
        // Outside the solved part the driver writes zeros. For the 12 x 5 arrays with 3 right-hand
        // sides these are rows 11 and 12 and columns 4 and 5; for status 13 it is the whole array.
        const i64 eq = c.trans ? j : i, rhs = c.trans ? i : j;
        if (c.want == 13 || eq > n || rhs > c.nrhs) {
          EXPECT_EQ(X(i, j), 0.0) << i << "," << j;
        }
      }
    if (c.want != 0) continue;
    for (i32 r = 1; r <= c.nrhs; ++r) {
      vec b(static_cast<std::size_t>(n)), got(static_cast<std::size_t>(n));
      for (i32 e = 1; e <= n; ++e) {
        b[std::size_t(e - 1)] = c.trans ? B(r, e) : B(e, r);
        got[std::size_t(e - 1)] = c.trans ? X(r, e) : X(e, r);
      }
      // The reference is solved with the input matrix in its own order, since the driver permutes
      // on the way in and back on the way out.
      expect_close(got, vxtest::dense_solve(a, b), 1e-10, "solution");
    }
  }
}

TEST(SolveDrivers, LinesAtLevelThree) {
  for (i32 type : {1, 2}) {
    factored f = factor(vxtest::random_spd(10, 0.3, 37), 2, type, 4);
    const rt::Matrix<double> B(10, 3, 1.0);
    rt::Matrix<double> X(10, 3);
    // The sign of the level makes no difference to the lines, and neither does the form of the
    // factor: the diagonal line is printed for a Cholesky factor as well, where that step changes
    // nothing. The text is compared to the last blank, so a change of a field width fails here.
    for (i32 level : {3, -3}) {
      const auto o = capture_stdout([&] { EXPECT_EQ(tessaly::multiple_solution(f.s, false, 3, B, X, level), 0); });
      EXPECT_EQ(lines_of(o.out), (std::vector<std::string>{" multiple-solution -----", "   nrhs       =     3",
                                                           "   trans      =     F", "   rows order =         10",
                                                           "   cols order =          3", " - lower solution",
                                                           " - diagonal solution", " - upper solution"}))
          << type << " " << level;
    }
    const rt::Matrix<double> R(2, 10, 1.0);
    rt::Matrix<double> Y(2, 10);
    const auto o = capture_stdout([&] { EXPECT_EQ(tessaly::multiple_solution(f.s, true, 2, R, Y, 3), 0); });
    const auto l = lines_of(o.out);
    // The lines are indexed below, so their number is asserted first. Only those that depend on
    // trans and on the shape are looked at again; rows order now shows the right-hand sides and
    // cols order the equations.
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[1], "   nrhs       =     2");
    EXPECT_EQ(l[2], "   trans      =     T");
    EXPECT_EQ(l[3], "   rows order =          2");
    EXPECT_EQ(l[4], "   cols order =         10");
    for (i32 level : {0, 2, -2}) {
      const auto q = capture_stdout([&] { tessaly::multiple_solution(f.s, false, 3, B, X, level); });
      EXPECT_EQ(q.out, "") << level;
    }
  }
}

// The module operations work on the solver state that the driver factorized.
TEST(SolveDrivers, ModuleOperationsUseTheDriversState) {
  // The module state is shared by the whole program, so it is cleared first: a factor left by an
  // earlier test would let the first solve succeed where status 3 is expected.
  rt::reset_modules();
  const dense a = vxtest::pedigree_inverse(30, 41);
  upper u = vxtest::to_upper(a);
  vec b = rhs_of(a.n), x(static_cast<std::size_t>(a.n), 7.0);
  i32 st = -1;
  tessaly::single_solution(b, x, st);
  EXPECT_EQ(st, 3);  // nothing factorized yet
  i32 n = a.n;
  tessaly::pak_args p;
  // The argument block holds pointers and spans to the local variables, which have to stay alive
  // during the call. The status comes back through st, the same variable that the operations below
  // use.
  p.n = &n;
  p.ia = std::span<const i32>(u.ia);
  p.ja = std::span<const i32>(u.ja);
  p.a = std::span<double>(u.a);
  p.status = &st;
  tessaly::TessalyPak(40, p);
  // Without a factor the solves below would only repeat status 3, so the test ends here if the
  // call failed. The following solve needs no state argument: it finds the factor that this call
  // left in the module.
  ASSERT_EQ(st, 0);
  tessaly::single_solution(b, x, st);
  EXPECT_EQ(st, 0);
  expect_close(x, vxtest::dense_solve(a, b), 1e-10, "single_solution");
  rt::Matrix<double> B(a.n, 1), X(a.n, 1);
  for (i32 i = 1; i <= a.n; ++i) B(i, 1) = b[std::size_t(i - 1)];
  tessaly::multiple_solution(false, 1, B, X, st);
  EXPECT_EQ(st, 0);
  expect_close(X.vec(), x, 1e-12, "multiple_solution");
  // Clears the factor again so that later tests start without one.
  rt::reset_modules();
}

} // namespace
