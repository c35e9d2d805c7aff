// Tessaly solve kernels with the supernodal factor for vectors and blocks of right-hand sides
// (vector, two-dimensional and level-3 forms), the products with the Cholesky-form factor and its
// inverses, the copies of right-hand sides into and out of the factor's order, the triangular
// solve with flagged unknowns, and the solve drivers for one and several right-hand sides.
//
// The kernels work in the factor's (pivot) order and take the factor as the symbolic and factor
// records hold it (layout.hpp): value pointers valptr, row pointers rowptr, rows below rowind,
// diagonal positions dpos, sx2, the panel size SM, ns supernodes with first columns snode, and
// one 4-byte constraint flag per equation (bit 0; an empty span: no equation is constrained).
// Index values are 1-based; positions are 64-bit. With ldl the factor is L D L' with a unit L
// and the pivot d(c) in the diagonal position, otherwise L L'. A constrained equation, and one
// whose pivot is not greater than 0 (NaN included), comes out 0 and its column changes nothing.
// The kernels read nothing of the solver state, print nothing, allocate nothing and trust their
// arguments: the arrays describe sx2, the right-hand sides hold n equations. Their status is 0,
// or 1 for a refusal (n < 1, a wrong nrhs), which writes nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dense/lapack.hpp"
#include "sparse/views.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

using index_span = std::span<const std::int32_t>;
using pointer_span = std::span<const std::int64_t>;

// ---------------------------------------------------------------------------------------------
// Vector forms. x, y: n values; B: the row layout B(nrhs, n), B(k, c) at (c-1)·nrhs + k-1.
// Refusals: n < 1 (the diagonal kernels with ldl false first return 0 doing nothing); nrhs other
// than 1 (nrhs < 1 for sx2_solve_diag_vec and the kernels of several right-hand sides).
// ---------------------------------------------------------------------------------------------

// x := L^-1 x in place, forward (unit L with ldl). Panel-packed pivots from the panel arithmetic.
void sx2_solve_lower_vec(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                         std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<double> x,
                         bool ldl, std::int32_t ns, index_span snode, index_span cflag, std::int32_t& status);
// x := L'^-1 x in place, backward, in dot form.
void sx2_solve_upper_vec(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                         std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<double> x,
                         bool ldl, std::int32_t ns, index_span snode, index_span cflag, std::int32_t& status);
// x := D^-1 x in place when ldl (one vector whatever nrhs >= 1); nothing otherwise.
void sx2_solve_diag_vec(std::int32_t n, pointer_span valptr, pointer_span rowptr, std::span<const double> sx2,
                        std::int64_t SM, std::int32_t nrhs, std::span<double> x, bool ldl, std::int32_t ns,
                        index_span snode, index_span cflag, std::int32_t& status);
// As sx2_solve_diag_vec with panel-packed pivots through dpos; an exact 0 stays 0 unread.
void sx2_solve_diag_vec_dp(std::int32_t n, pointer_span valptr, pointer_span rowptr, pointer_span dpos,
                           std::span<const double> sx2, std::int64_t SM, std::span<double> x, bool ldl,
                           std::int32_t ns, index_span snode, index_span cflag, std::int32_t& status);
// B := L^-1 B, L'^-1 B and D^-1 B (ldl only) in place for the row layout; panel-packed pivots
// through dpos.
void sx2_solve_lower_multi_dp(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                              pointer_span dpos, std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs,
                              std::span<double> B, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                              std::int32_t& status);
void sx2_solve_upper_multi_dp(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                              pointer_span dpos, std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs,
                              std::span<double> B, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                              std::int32_t& status);
void sx2_solve_diag_multi_dp(std::int32_t n, pointer_span valptr, pointer_span rowptr, pointer_span dpos,
                             std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<double> B,
                             bool ldl, std::int32_t ns, index_span snode, index_span cflag, std::int32_t& status);

// Products with the Cholesky-form factor F (L, or L D^1/2 with ldl; the pivot enters by its
// square root). y := F x (y cleared first; x and y distinct; a constrained or non-positive
// equation is 0 even when earlier columns added to it).
void sx2_trmm_ln_vec(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                     std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<const double> x,
                     std::span<double> y, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                     std::int32_t& status);
// y := F'^-1 x, backward (y a copy of x first; x and y may be one vector).
void sx2_trsm_lt_vec(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                     std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<const double> x,
                     std::span<double> y, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                     std::int32_t& status);
// y := F^-1 x, forward, exact zeros of y make no update. Only the columns from start (absent,
// below 1 or above n: 1) on are treated, each supernode keeping the positions of its whole width;
// the columns before it keep the copy of x.
void sx2_trsm_ln_vec(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                     std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<const double> x,
                     std::span<double> y, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                     std::int32_t& status, std::optional<std::int32_t> start = std::nullopt);
// As sx2_trsm_ln_vec and sx2_trsm_lt_vec (start column included) with every pivot through dpos;
// the backward one skips no zeros.
void sx2_trsm_ln_vec_dp(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                        pointer_span dpos, std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs,
                        std::span<const double> x, std::span<double> y, bool ldl, std::int32_t ns, index_span snode,
                        index_span cflag, std::int32_t& status, std::optional<std::int32_t> start = std::nullopt);
void sx2_trsm_lt_vec_dp(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                        pointer_span dpos, std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs,
                        std::span<const double> x, std::span<double> y, bool ldl, std::int32_t ns, index_span snode,
                        index_span cflag, std::int32_t& status, std::optional<std::int32_t> start = std::nullopt);
// B := F^-1 B in place for the row layout; each right-hand side skips its exact zeros; with ldl
// the values are multiplied by the reciprocal of the pivot's square root.
void sx2_trsm_ln_multi(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                       std::span<const double> sx2, std::int64_t SM, std::int32_t nrhs, std::span<double> B,
                       bool ldl, std::int32_t ns, index_span snode, index_span cflag, std::int32_t& status);

// ---------------------------------------------------------------------------------------------
// Two-dimensional and level-3 forms. rhs_by_rows false: right-hand side k is column k (element
// (c, k) is equation c of it); true: it is row k (element (k, c)). Refusals: n < 1 or nrhs < 1.
// Every pivot position comes from the panel arithmetic.
// ---------------------------------------------------------------------------------------------

// A strided view: element (i, j) (from 1) at p[(i-1)·s1 + (j-1)·s2]; any distances.
struct strided_block {
  double* p = nullptr;
  std::int64_t s1 = 1, s2 = 0;
  double& operator()(std::int64_t i, std::int64_t j) const { return p[(i - 1) * s1 + (j - 1) * s2]; }
};

// L Y = B, L' X = Y and D X = Y (ldl only; with ldl false status 0 at once) in place.
void sx2_solve_lower_2d(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                        std::span<const double> sx2, std::int64_t SM, bool rhs_by_rows, std::int32_t nrhs,
                        strided_block B, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                        std::int32_t& status);
void sx2_solve_upper_2d(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                        std::span<const double> sx2, std::int64_t SM, bool rhs_by_rows, std::int32_t nrhs,
                        strided_block B, bool ldl, std::int32_t ns, index_span snode, index_span cflag,
                        std::int32_t& status);
void sx2_solve_diag_2d(std::int32_t n, pointer_span valptr, pointer_span rowptr, std::span<const double> sx2,
                       std::int64_t SM, bool rhs_by_rows, std::int32_t nrhs, strided_block B, bool ldl,
                       std::int32_t ns, index_span snode, index_span cflag, std::int32_t& status);

// The matrix-multiply and triangular-solve routines of the level-3 kernels: the argument lists of
// DGEMM and DTRSM with the hidden lengths of their character arguments.
using dgemm_routine = decltype(&dgemm_);
using dtrsm_routine = decltype(&dtrsm_);

// L Y = B in place, B column-major with leading dimension ld (at least n by columns, nrhs by
// rows). Supernodes of full form column by column as sx2_solve_lower_2d; a panel-packed one
// panel by panel with one triangular solve and one matrix-multiply, with no pivot or flag test;
// after the last supernode every constrained equation is set to 0 (also when ns < 1).
void sx2_solve_lower_blas3(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                           std::span<const double> sx2, std::int64_t SM, bool rhs_by_rows, std::int32_t nrhs,
                           double* B, std::int32_t ld, bool ldl, std::int32_t ns, index_span snode,
                           index_span cflag, dgemm_routine gemm, dtrsm_routine trsm, std::int32_t& status);
// The same routine under its second name.
void sx2_solve_lower_blas3_alt(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                               std::span<const double> sx2, std::int64_t SM, bool rhs_by_rows, std::int32_t nrhs,
                               double* B, std::int32_t ld, bool ldl, std::int32_t ns, index_span snode,
                               index_span cflag, dgemm_routine gemm, dtrsm_routine trsm, std::int32_t& status);
// L' X = Y in place (row layout: X L = Y), work column-major with leading dimension ldw: full-form
// supernodes column by column with the tests, panel-packed ones panel by panel from the last,
// each panel's triangle by trsm_cf (its constrained unknowns 0) and one matrix-multiply for every
// earlier panel. Status 1 for n < 1 or nrhs < 1.
void sx2_solve_upper_blas3(std::int32_t n, pointer_span valptr, pointer_span rowptr, index_span rowind,
                           std::span<const double> sx2, std::int64_t SM, bool trans, std::int32_t nrhs, double* work,
                           std::int32_t ldw, bool ldl, std::int32_t nsuper, index_span snode, index_span cflag,
                           dgemm_routine gemm, std::int32_t& status);

// DTRSM's B := alpha op(A)^-1 B (side "L") or alpha B op(A)^-1 (side "R") with flags on the
// unknowns (m for side "L", one a row of B; n for side "R", one a column; bit 0; null: none):
// a flagged unknown is 0 in every right-hand side and updates nothing. DTRSM's argument errors
// (1 side, 2 uplo, 3 transa, 4 diag, 5 m < 0, 6 n < 0, 9 lda, 11 ldb) go to xerbla_ under
// "DTRSM ", which stops the run.
void trsm_cf(char side, char uplo, char transa, char diag, std::int32_t m, std::int32_t n, double alpha,
             const double* A, std::int32_t lda, double* B, std::int32_t ldb, const std::int32_t* flags);

// Copies of m equations p(1..m) (from 1, within 1..n) between B and the compact X, for nrhs
// right-hand sides; nothing when m < 1 or nrhs < 1. Column layout: B of leading dimension n, X of
// leading dimension m, X(i, k) = B(p(i), k) (gather) or back (scatter). Row layout: both of
// leading dimension nrhs, the nrhs values of an equation moved as one block; n is not used.
void gather_rhs_cols(std::int32_t n, std::int32_t m, index_span p, std::int32_t nrhs, const double* B, double* X);
void scatter_rhs_cols(std::int32_t n, std::int32_t m, index_span p, std::int32_t nrhs, double* B, const double* X);
void gather_rhs_rows(std::int32_t n, std::int32_t m, index_span p, std::int32_t nrhs, const double* B, double* X);
void scatter_rhs_rows(std::int32_t n, std::int32_t m, index_span p, std::int32_t nrhs, double* B, const double* X);

// ---------------------------------------------------------------------------------------------
// Solve drivers on the solver state (step code 30; the state stays as it is).
// ---------------------------------------------------------------------------------------------

// work in pivot order: equation i of work is equation perm(i) of rhs (trans false: rows of n x
// nrhs; true: columns of nrhs x n); the other elements of work are not touched. gather_rhs_cf
// sets the constrained equations (cflag by pivot position; empty: none) to 0.
void gather_rhs(bool trans, std::int32_t n, std::int32_t nrhs, index_span perm, sparse::mat_ref<const double> rhs,
                sparse::mat_ref<double> work);
void gather_rhs_cf(bool trans, std::int32_t n, std::int32_t nrhs, index_span perm,
                   sparse::mat_ref<const double> rhs, sparse::mat_ref<double> work, index_span cflag = {});

// A x = b for one right-hand side, the solve task's sequence on the state as found: status 3
// off step 30, 4 for a length other than n, 13 for a refused stage; times in real parameters 57
// and 58. rhs and solution may be one array.
std::int32_t single_solution(solver_state& s, std::span<const double> rhs, std::span<double> solution);

// A X = B for nrhs right-hand sides, trans false: one a column (arrays of at least n rows and
// nrhs columns), true: one a row (at least nrhs rows, n columns). Both layouts are solved in
// blocks of right-hand sides by columns (solve_columns). Status 3 off step 30; 5 when the arrays
// differ in shape or are too small; 1 when the blocks' work cannot be had; 13 when a stage
// refuses (n or nrhs below 1) or a solution is not finite, the solution then all 0. The solution is cleared whole first, so
// elements outside n x nrhs come back 0. At |msglev| > 2 a header and the stage lines on standard
// output. Times in real parameters 57 and 58.
std::int32_t multiple_solution(solver_state& s, bool trans, std::int32_t nrhs, sparse::mat_ref<const double> rhs,
                               sparse::mat_ref<double> solution, std::int32_t msglev = 0);

// The same operations on the module's solver state.
void single_solution(std::span<const double> rhs, std::span<double> solution, std::int32_t& status);
void multiple_solution(bool trans, std::int32_t nrhs, sparse::mat_ref<const double> rhs,
                       sparse::mat_ref<double> solution, std::int32_t& status,
                       std::optional<std::int32_t> msglev = std::nullopt);

} // namespace tessaly
