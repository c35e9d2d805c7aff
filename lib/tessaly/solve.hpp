// Tessaly solves with the supernodal factor: the forward and backward kernels over the factor
// storage, the solution of one right-hand side and of a block of them.
#pragma once
#include <cstdint>
#include <span>

#include "sparse/views.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

// The parts of the state that the solves read (pivot order, 1-based in the record).
struct factor_view {
  std::int32_t n = 0;
  const symbolic_record* sym = nullptr;
  std::span<const double> sx2;
  std::int64_t SM = 0;
  std::span<const std::int32_t> cflag;  // empty: no equation is constrained
};
factor_view factor_view_of(const solver_state& s);

// L y = x in place (pivot order). Columns whose entry is exactly zero or that are constrained are
// skipped (set to 0); a diagonal entry that is not positive gives 0. With unit the kernel divides
// by nothing. Returns 1 for n < 1, else 0.
std::int32_t solve_lower(const factor_view& f, std::span<double> x, bool unit);
// L' z = x in place, the same rules without the zero test.
std::int32_t solve_upper(const factor_view& f, std::span<double> x, bool unit);
// D z = y in place for the LDL' form (exactly zero, constrained, or over a diagonal that is not
// positive: 0).
void solve_diagonal(const factor_view& f, std::span<double> x);

// The solution task of one right-hand side: status 3 off step 30, 4 for a length other than n;
// rhs and sol may be one array. Times in real parameters 57 and 58.
std::int32_t solve_one(solver_state& s, std::span<const double> rhs, std::span<double> sol);

// The solve of several right-hand sides in place on X: trans false, X is n × nrhs (one per
// column); trans true, nrhs × n (one per row). Status 3 off step 30, 5 for a block of another
// shape, 13 in the transposed layout for n or nrhs below 1 or a refused kernel.
std::int32_t msolve(solver_state& s, bool trans, std::int32_t nrhs, sparse::mat_ref<double> X, bool preperm = true,
                    bool postperm = true, std::int32_t level = 0);

} // namespace tessaly
