// Tessaly solves with the supernodal factor: the forward and backward kernels over the factor
// storage, the solution of one right-hand side and of a block of them.
#pragma once
#include <cstdint>
#include <functional>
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
  std::int64_t max_rows = 0;            // at least the rows below any supernode (0: not known)
};
factor_view factor_view_of(const solver_state& s);

// The kernels go supernode by supernode: the diagonal block's triangle in column loops, the rows
// below in one product with the block's finished values and one scatter (forward), or one gather
// and one product (backward). work holds the product of the rows below (max_rows values, or the
// rows below of every supernode); a shorter one is replaced by one of their own.

// L y = x in place (pivot order). Columns whose entry is exactly zero or that are constrained are
// skipped (set to 0); a diagonal entry that is not positive gives 0. With unit the kernel divides
// by nothing. Returns 1 for n < 1, else 0.
std::int32_t solve_lower(const factor_view& f, std::span<double> x, bool unit, std::span<double> work = {});
// L' z = x in place, the same rules without the zero test.
std::int32_t solve_upper(const factor_view& f, std::span<double> x, bool unit, std::span<double> work = {});
// D z = y in place for the LDL' form (exactly zero, constrained, or over a diagonal that is not
// positive: 0).
void solve_diagonal(const factor_view& f, std::span<double> x);

// Right-hand sides solved as one block: at most this many a block, whatever the thread count.
inline constexpr std::int64_t solve_chunk = 32;

// copy(k0, k, W): right-hand sides k0 .. k0+k-1 (from 0) into or out of W, k x n by columns in the
// factor's order: the k values of equation i (from 0) at W + i·k.
using block_copy = std::function<void(std::int64_t k0, std::int64_t k, double* W)>;

// The solution of nrhs right-hand sides (L y = b, D z = y with unit, L' x = z) in blocks of at
// most solve_chunk, as even as they go: each block is gathered into a work block, solved with
// level-3 products on the supernodes large enough to pay for them (the others column by column,
// each update over the block's values of an equation) and scattered back. The blocks depend on
// nrhs alone and run side by side, each with one-thread BLAS calls, so that a solution does not
// depend on the thread count; a block of one goes through the vector kernels. gather and scatter
// run on the team's threads, each block's on one thread. Nothing for n < 1 or nrhs < 1. Allocates
// a block and its work (n + max_rows values a right-hand side) a thread. Returns false when a
// solution is not finite (it is scattered all the same).
bool solve_columns(const factor_view& f, bool unit, std::int32_t nrhs, const block_copy& gather,
                   const block_copy& scatter);

// The solution task of one right-hand side: status 3 off step 30, 4 for a length other than n,
// 13 (the solution all 0) for a solution that is not finite; rhs and sol may be one array. Times in real parameters 57 and 58. The work vector is the
// state's, kept from call to call (a worker thread of a team uses one of its own).
std::int32_t solve_one(solver_state& s, std::span<const double> rhs, std::span<double> sol);

// The solve of several right-hand sides in place on X: trans false, X is n × nrhs (one per
// column); trans true, nrhs × n (one per row); both are solved in blocks by solve_columns.
// Status 3 off step 30, 5 for a block of another shape, 13 for n < 1 (and in the transposed
// layout nrhs < 1) or a solution that is not finite (X then holds what was solved).
std::int32_t msolve(solver_state& s, bool trans, std::int32_t nrhs, sparse::mat_ref<double> X, bool preperm = true,
                    bool postperm = true, std::int32_t level = 0);

} // namespace tessaly
