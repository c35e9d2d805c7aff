// Tessaly solves: plain loops over the supernodes and columns of the factor (no BLAS).
#include "tessaly/solve.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/timers.hpp"
#include "runtime/units.hpp"
#include "tessaly/columns.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

} // namespace

factor_view factor_view_of(const solver_state& s) {
  factor_view f;
  f.n = static_cast<i32>(s.ip(ip_n));
  f.sym = &s.symbolic;
  f.sx2 = {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())};
  f.SM = s.ip(ip_panel);
  if (s.factor.cflag.size() == f.n) f.cflag = {s.factor.cflag.data(), std::size_t(f.n)};
  return f;
}

i32 solve_lower(const factor_view& f, std::span<double> x, bool unit) {
  if (f.n < 1) return 1;
  const double* L = f.sx2.data();
  double* v = x.data();
  for_columns(f, true, [&](i64 j, const column& c) {
    if (v[j] == 0.0 || constrained(f, j)) {
      v[j] = 0.0;
      return;
    }
    const double d = L[c.d];
    if (!(d > 0.0)) {
      v[j] = 0.0;
      return;
    }
    if (!unit) v[j] /= d;
    const double xj = v[j];
    for (i64 i = 1; i <= c.inner; ++i) v[j + i] -= L[c.d + i] * xj;
    for (i64 l = 0; l < c.nb; ++l) v[c.rows[l] - 1] -= L[c.below + l] * xj;
  });
  return 0;
}

i32 solve_upper(const factor_view& f, std::span<double> x, bool unit) {
  if (f.n < 1) return 1;
  const double* L = f.sx2.data();
  double* v = x.data();
  for_columns(f, false, [&](i64 j, const column& c) {
    const double d = L[c.d];
    if (constrained(f, j) || !(d > 0.0)) {
      v[j] = 0.0;
      return;
    }
    double t = v[j];
    for (i64 i = 1; i <= c.inner; ++i) t -= L[c.d + i] * v[j + i];
    for (i64 l = 0; l < c.nb; ++l) t -= L[c.below + l] * v[c.rows[l] - 1];
    v[j] = unit ? t : t / d;
  });
  return 0;
}

void solve_diagonal(const factor_view& f, std::span<double> x) {
  const double* L = f.sx2.data();
  for_columns(f, true, [&](i64 j, const column& c) {
    const double d = L[c.d];
    double& v = x[std::size_t(j)];
    v = (v != 0.0 && !constrained(f, j) && d > 0.0) ? v / d : 0.0;
  });
}

i32 solve_one(solver_state& s, std::span<const double> rhs, std::span<double> sol) {
  if (s.step() != step_numeric) return st_step;
  const i64 n = s.ip(ip_n);
  if (i64(rhs.size()) != n || i64(sol.size()) != n) return st_arguments;
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  std::vector<double> work(static_cast<std::size_t>(n));
  const factor_view f = factor_view_of(s);
  const i32* perm = s.ordering.perm.data();
  for (i64 i = 0; i < n; ++i) work[std::size_t(i)] = rhs[std::size_t(perm[i] - 1)];
  if (s.ip(ip_constraints) > 0 && !f.cflag.empty())
    for (i64 i = 0; i < n; ++i)
      if (constrained(f, i)) work[std::size_t(i)] = 0.0;
  std::fill(sol.begin(), sol.end(), 0.0);
  const bool unit = s.ip(ip_factor_type) != 1;
  if (solve_lower(f, work, unit) != 0) return st_solution;
  if (unit) solve_diagonal(f, work);
  if (solve_upper(f, work, unit) != 0) return st_solution;
  for (i64 i = 0; i < n; ++i) sol[std::size_t(perm[i] - 1)] = work[std::size_t(i)];
  s.rp(rp_solve_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_solve_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

namespace {

// The transposed layout: row x(j) of all nrhs values of equation j, at X.col(j).
void lower_rows(const factor_view& f, sparse::mat_ref<double> X, bool unit) {
  const double* L = f.sx2.data();
  const i64 m = X.rows;
  for_columns(f, true, [&](i64 j, const column& c) {
    double* xj = X.col(j + 1);
    const double d = L[c.d];
    if (constrained(f, j) || !(d > 0.0)) {
      std::fill(xj, xj + m, 0.0);
      return;
    }
    if (!unit)
      for (i64 r = 0; r < m; ++r) xj[r] /= d;
    for (i64 i = 1; i <= c.inner; ++i) {
      double* xi = X.col(j + i + 1);
      const double l = L[c.d + i];
      for (i64 r = 0; r < m; ++r) xi[r] -= l * xj[r];
    }
    for (i64 k = 0; k < c.nb; ++k) {
      double* xi = X.col(c.rows[k]);
      const double l = L[c.below + k];
      for (i64 r = 0; r < m; ++r) xi[r] -= l * xj[r];
    }
  });
}

void diagonal_rows(const factor_view& f, sparse::mat_ref<double> X) {
  const double* L = f.sx2.data();
  const i64 m = X.rows;
  for_columns(f, false, [&](i64 j, const column& c) {
    double* xj = X.col(j + 1);
    const double d = L[c.d];
    if (constrained(f, j) || !(d > 0.0))
      std::fill(xj, xj + m, 0.0);
    else
      for (i64 r = 0; r < m; ++r) xj[r] /= d;
  });
}

void upper_rows(const factor_view& f, sparse::mat_ref<double> X, bool unit) {
  const double* L = f.sx2.data();
  const i64 m = X.rows;
  for_columns(f, false, [&](i64 j, const column& c) {
    double* xj = X.col(j + 1);
    const double d = L[c.d];
    if (constrained(f, j) || !(d > 0.0)) {
      std::fill(xj, xj + m, 0.0);
      return;
    }
    for (i64 i = 1; i <= c.inner; ++i) {
      const double* xi = X.col(j + i + 1);
      const double l = L[c.d + i];
      for (i64 r = 0; r < m; ++r) xj[r] -= l * xi[r];
    }
    for (i64 k = 0; k < c.nb; ++k) {
      const double* xi = X.col(c.rows[k]);
      const double l = L[c.below + k];
      for (i64 r = 0; r < m; ++r) xj[r] -= l * xi[r];
    }
    if (!unit)
      for (i64 r = 0; r < m; ++r) xj[r] /= d;
  });
}

// Moves the rows (column layout) or columns (transposed layout) of X: into the factor's order
// (to_factor: position i gets the caller's equation perm(i), constrained positions 0) or back.
void permute_block(const factor_view& f, std::span<const i32> perm, bool trans, sparse::mat_ref<double> X,
                   bool to_factor, bool with_flags) {
  std::vector<double> w(std::size_t(X.rows * X.cols));
  auto at = [&](i64 r, i64 k) -> double& { return w[std::size_t((r - 1) + (k - 1) * X.rows)]; };
  for (i64 k = 1; k <= X.cols; ++k)
    for (i64 r = 1; r <= X.rows; ++r) {
      const i64 i = trans ? k : r;  // equation position of the entry
      const i64 p = perm[std::size_t(i - 1)];
      if (to_factor) {
        const double v = trans ? X(r, p) : X(p, k);
        at(r, k) = with_flags && constrained(f, i - 1) ? 0.0 : v;
      } else {
        (trans ? at(r, p) : at(p, k)) = X(r, k);
      }
    }
  for (i64 k = 1; k <= X.cols; ++k)
    for (i64 r = 1; r <= X.rows; ++r) X(r, k) = at(r, k);
}

} // namespace

i32 msolve(solver_state& s, bool trans, i32 nrhs, sparse::mat_ref<double> X, bool preperm, bool postperm,
           i32 level) {
  if (s.step() != step_numeric) return st_step;
  const i64 n = s.ip(ip_n);
  const i64 rows = trans ? nrhs : n, cols = trans ? n : nrhs;
  const i64 m = std::abs(i64(level));
  if (m >= 3) {
    rt::write(6, "(a)", " multiple-solution -----");
    rt::write(6, "(a,i5)", "   nrhs       = ", nrhs);
    rt::write(6, "(a,l5)", "   trans      = ", trans);
    rt::write(6, "(a,i10)", "   rows order = ", rows);
    rt::write(6, "(a,i10)", "   cols order = ", cols);
  }
  if (nrhs < 0 || X.rows != rows || X.cols != cols || (X.p == nullptr && rows * cols > 0)) return st_size;
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  const factor_view f = factor_view_of(s);
  const std::span<const i32> perm(s.ordering.perm.data(), std::size_t(n));
  if (preperm) permute_block(f, perm, trans, X, true, s.ip(ip_constraints) > 0 && !f.cflag.empty());
  const bool unit = s.ip(ip_factor_type) != 1;
  if (!trans) {
    for (i64 k = 1; k <= nrhs; ++k) {
      const std::span<double> x(X.col(k), std::size_t(n));
      if (m >= 3) rt::write(6, "(a,i5)", " - lower solution;    rhs=", k);
      if (solve_lower(f, x, unit) != 0) return st_solution;
      if (m >= 3) rt::write(6, "(a,i5)", " - diagonal solution; rhs=", k);
      if (unit) solve_diagonal(f, x);
      if (m >= 3) rt::write(6, "(a,i5)", " - upper solution;    rhs=", k);
      if (solve_upper(f, x, unit) != 0) return st_solution;
    }
  } else {
    if (m >= 3) rt::write(6, "(a)", " - lower solution; multiple rhs");
    if (n < 1 || nrhs < 1) return st_solution;
    lower_rows(f, X, unit);
    if (m >= 3) rt::write(6, "(a)", " - diagonal solution; multiple rhs");
    if (unit) diagonal_rows(f, X);
    if (m >= 3) rt::write(6, "(a)", " - upper solution; multiple rhs");
    upper_rows(f, X, unit);
  }
  if (postperm) permute_block(f, perm, trans, X, false, false);
  s.rp(rp_solve_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_solve_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

} // namespace tessaly
