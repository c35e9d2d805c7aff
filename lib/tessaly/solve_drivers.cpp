// Tessaly solve drivers on the solver state: one right-hand side (the solve task's sequence) and a
// block of them with level-3 BLAS on the panel-packed supernodes, and the gathers into the
// factor's order.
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
#include "tessaly/sized_blas.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

bool set(index_span cflag, i64 i) { return !cflag.empty() && (cflag[std::size_t(i)] & 1) != 0; }

// Right-hand sides moved together by the gather and the scatter of multiple_solution.
constexpr i64 copy_block = 4;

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
  // Both layouts are solved in the row layout, nrhs x n with the nrhs values of an equation
  // adjacent: every update of the column loops then runs over adjacent values, where in the column
  // layout each value of an equation lies a column apart. The results are those of either layout.
  const i64 wrows = std::max<i32>(nrhs, 0);
  std::vector<double> work;
  try {
    work.assign(std::size_t(wrows * n), 0.0);
  } catch (const std::bad_alloc&) {
    return st_no_memory;
  }
  const i32 ldw = static_cast<i32>(std::max<i64>(wrows, 1));
  const sparse::mat_ref<double> W(work.data(), wrows, n, ldw);
  const symbolic_record& y = s.symbolic;
  const i32 ns = static_cast<i32>(s.ip(ip_nsuper));
  const index_span perm(s.ordering.perm.data(), std::size_t(std::max(n, 0)));
  const index_span cflag = s.factor.cflag.size() == n && n > 0
                               ? index_span(s.factor.cflag.data(), std::size_t(n))
                               : index_span{};
  const index_span flags = s.ip(ip_constraints) < 1 ? index_span{} : cflag;
  // The copies go a few right-hand sides at a time: in the column layout the values read at the
  // random rows perm(i) then come from columns that stay in cache together.
  for (i64 k0 = 1; k0 <= nrhs; k0 += copy_block)
    for (i64 i = 1; i <= n; ++i) {
      const i64 p = perm[std::size_t(i - 1)];
      const bool zero = set(flags, i - 1);
      for (i64 k = k0; k <= std::min<i64>(nrhs, k0 + copy_block - 1); ++k)
        W(k, i) = zero ? 0.0 : trans ? rhs(k, p) : rhs(p, k);
    }
  for (i64 k = 1; k <= cols; ++k)
    for (i64 r = 1; r <= rows; ++r) solution(r, k) = 0.0;

  const pointer_span valptr(y.valptr.data(), y.valptr.size()), rowptr(y.rowptr.data(), y.rowptr.size());
  const index_span rowind(y.rowind.data(), y.rowind.size()), snode(y.snode.data(), y.snode.size());
  const std::span<const double> sx2(s.factor.sx2.data(), s.factor.sx2.size());
  const i64 SM = s.ip(ip_panel);
  const bool ldl = s.ip(ip_factor_type) != 1;
  i32 status = 0;
  if (talk) rt::write(6, "(a)", " - lower solution");
  sx2_solve_lower_blas3(n, valptr, rowptr, rowind, sx2, SM, true, nrhs, work.data(), ldw, ldl, ns, snode, cflag,
                        &sized_dgemm, &sized_dtrsm, status);
  if (status != 0) return st_solution;
  if (talk) rt::write(6, "(a)", " - diagonal solution");
  if (ldl) {
    sx2_solve_diag_2d(n, valptr, rowptr, sx2, SM, true, nrhs, strided_block{work.data(), 1, ldw}, ldl, ns, snode,
                      cflag, status);
    if (status != 0) return st_solution;
  }
  if (talk) rt::write(6, "(a)", " - upper solution");
  sx2_solve_upper_blas3(n, valptr, rowptr, rowind, sx2, SM, true, nrhs, work.data(), ldw, ldl, ns, snode, cflag,
                        &sized_dgemm, status);
  if (status != 0) return st_solution;
  for (i64 k0 = 1; k0 <= nrhs; k0 += copy_block)
    for (i64 i = 1; i <= n; ++i) {
      const i64 p = perm[std::size_t(i - 1)];
      for (i64 k = k0; k <= std::min<i64>(nrhs, k0 + copy_block - 1); ++k)
        (trans ? solution(k, p) : solution(p, k)) = W(k, i);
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
