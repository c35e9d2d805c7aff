// Tessaly solve drivers on the solver state: one right-hand side (the solve task's sequence) and a
// block of them (the solves' blocks of right-hand sides), and the gathers into the factor's order.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/timers.hpp"
#include "runtime/units.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/solve.hpp"
#include "tessaly/solve_blocks.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

bool set(index_span cflag, i64 i) { return !cflag.empty() && (cflag[std::size_t(i)] & 1) != 0; }

} // namespace

void gather_rhs(bool trans, i32 n, i32 nrhs, index_span perm, sparse::mat_ref<const double> rhs,
                sparse::mat_ref<double> work) {
  gather_rhs_cf(trans, n, nrhs, perm, rhs, work, {});
}

void gather_rhs_cf(bool trans, i32 n, i32 nrhs, index_span perm, sparse::mat_ref<const double> rhs,
                   sparse::mat_ref<double> work, index_span cflag) {
  for (i64 i = 1; i <= n; ++i) {
    const i64 p = perm[std::size_t(i - 1)];
    const bool zero = set(cflag, i - 1);
    for (i64 k = 1; k <= nrhs; ++k) {
      if (trans) work(k, i) = zero ? 0.0 : rhs(k, p);
      else work(i, k) = zero ? 0.0 : rhs(p, k);
    }
  }
}

i32 single_solution(solver_state& s, std::span<const double> rhs, std::span<double> solution) {
  return solve_one(s, rhs, solution);
}

i32 multiple_solution(solver_state& s, bool trans, i32 nrhs, sparse::mat_ref<const double> rhs,
                      sparse::mat_ref<double> solution, i32 msglev) {
  if (s.step() != step_numeric) return st_step;
  const i32 n = static_cast<i32>(s.ip(ip_n));
  const i64 rows = std::max<i64>(rhs.rows, 0), cols = std::max<i64>(rhs.cols, 0);
  if (std::max<i64>(solution.rows, 0) != rows || std::max<i64>(solution.cols, 0) != cols) return st_size;
  if (trans ? (rows < nrhs || cols < n) : (rows < n || cols < nrhs)) return st_size;
  const bool talk = std::abs(i64(msglev)) > 2;
  if (talk) {
    rt::write(6, "(a)", " multiple-solution -----");
    rt::write(6, "(a,i5)", "   nrhs       = ", nrhs);
    rt::write(6, "(a,l5)", "   trans      = ", trans);
    rt::write(6, "(a,i10)", "   rows order = ", rows);
    rt::write(6, "(a,i10)", "   cols order = ", cols);
  }
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  for (i64 k = 1; k <= cols; ++k)
    for (i64 r = 1; r <= rows; ++r) solution(r, k) = 0.0;
  const factor_view f = factor_view_of(s);
  const index_span flags = s.ip(ip_constraints) < 1 ? index_span{} : f.cflag;
  if (talk) rt::write(6, "(a)", " - lower solution");
  if (n < 1 || nrhs < 1) return st_solution;
  if (talk) {
    rt::write(6, "(a)", " - diagonal solution");
    rt::write(6, "(a)", " - upper solution");
  }
  // Blocks of right-hand sides go into the factor's order, side by side: solved with level-3
  // products on the large supernodes, the results those of either layout.
  // The copies walk the caller's equations in order (its columns read and written as they lie),
  // each to its place in the factor's order.
  const i32* iperm = s.ordering.iperm.data();
  auto gather = [&](i64 k0, i64 k, double* W) {
    for (i64 p = 1; p <= n; ++p) {
      const i64 i = iperm[p - 1] - 1;
      const bool zero = set(flags, i);
      double* w = W + i * k;
      for (i64 j = 0; j < k; ++j) w[j] = zero ? 0.0 : trans ? rhs(k0 + j + 1, p) : rhs(p, k0 + j + 1);
    }
  };
  auto scatter = [&](i64 k0, i64 k, double* W) {
    for (i64 p = 1; p <= n; ++p) {
      const double* w = W + (iperm[p - 1] - 1) * k;
      for (i64 j = 0; j < k; ++j) (trans ? solution(k0 + j + 1, p) : solution(p, k0 + j + 1)) = w[j];
    }
  };
  try {
    if (!solve_columns(f, s.ip(ip_factor_type) != 1, nrhs, gather, scatter)) {
      for (i64 k = 1; k <= cols; ++k)
        for (i64 r = 1; r <= rows; ++r) solution(r, k) = 0.0;
      return st_solution;
    }
  } catch (const std::bad_alloc&) {
    return st_no_memory;
  }
  s.rp(rp_solve_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_solve_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

void single_solution(std::span<const double> rhs, std::span<double> solution, i32& status) {
  status = single_solution(state(), rhs, solution);
}

void multiple_solution(bool trans, i32 nrhs, sparse::mat_ref<const double> rhs, sparse::mat_ref<double> solution,
                       i32& status, std::optional<i32> msglev) {
  status = multiple_solution(state(), trans, nrhs, rhs, solution, msglev.value_or(0));
}

} // namespace tessaly
