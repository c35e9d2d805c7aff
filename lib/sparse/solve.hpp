// Solving with the sparse module's matrices: the block operations of the Gibbs sampler (right-hand
// side adjustment by one sparse row, block Gauss-Seidel steps, the rank-revealing generalised
// inverse of a small covariance matrix), solves with an exported LDL' factor, and the iterative
// (successive over-relaxation) solvers of every storage form.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/array.hpp"
#include "sparse.hpp"
#include "views.hpp"

namespace sparse {

// ---------------------------------------------------------------------------------------------
// Block solve and update
//
// Levels carry w values each (w = rows of the dense block M): level L owns positions
// (L-1)w+1 .. Lw of the right-hand side and the solution. Row r of the sparse matrix is level
// r + roff, column c level c + coff.
// ---------------------------------------------------------------------------------------------

// For level i (nothing when roff >= i): subtracts, for every entry (c, v) of row i - roff with
// v != 0, v times M times the w solution values of level c + coff from level i's w right-hand-side
// values (the diagonal entry included). Stops with "ADJUST_RHS_BLOCK: matrix with offsets too
// large" when the solution holds fewer than roff + n or coff + n values, and likewise when row
// i - roff lies beyond the matrix or a level it reads or writes lies beyond the solution or the
// right-hand side.
void ADJUST_RHS_BLOCK(std::int32_t i, const IJA& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, std::int32_t roff, std::int32_t coff);
// The same without skipping zero entries, and for an entry whose level is i itself also adds v M
// into the diagonal block D. Stops in addition with "ADJUST_RHS_BLOCK: v and diag have different
// dimensions" when M and D differ in their number of rows.
void ADJUST_RHS_BLOCK(std::int32_t i, const IJA& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, mat_ref<double> D, std::int32_t roff, std::int32_t coff);
// The first member for 8-byte row pointers.
void ADJUST_RHS_BLOCK(std::int32_t i, const IJA8& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, std::int32_t roff, std::int32_t coff);
// The same subtraction with the sparse row summed first (s = sum of v times the level's values,
// then M s subtracted), w multiply-adds an entry; zero entries are not skipped.
void ADJUST_RHS_BLOCK_ROWFIRST(std::int32_t i, const IJA8& A, mat_ref<const double> M, std::span<double> rhs,
                               std::span<const double> sol, std::int32_t roff, std::int32_t coff);

// One step of a block Gauss-Seidel sweep over rows r1..r2 of A (the word compared without its
// trailing blanks; any other word does nothing):
// "solve": block (nb x nb, nb = r2-r1+1) is set from the entries of the rows that fall inside
// r1..r2 (both (p,q) and (q,p)), the couplings outside are subtracted from rhs(r1..r2), and
// sol(r1..r2) becomes the solution by dense::solve_r8 (0 for a dependent row); stops as solve_r8
// does on a clearly negative pivot.
// "update": for every entry (j, v) of rows r1..r2 with j > r2, rhs(j) -= sol(i) v.
void block_solve_ija(const IJA& A, std::span<double> rhs, std::span<double> sol, std::int32_t r1,
                     std::int32_t r2, rt::Matrix<double>& block, std::string_view word);

// Replaces the leading n x n part of A (by columns, leading dimension ld >= n; only the lower
// triangle is read) by its generalised inverse through a Cholesky factorisation that drops every
// pivot below tol, and sets rank to the pivots kept (rank = n for n < 1). One work vector of ld.
void chol_rank(std::span<double> A, std::int32_t n, std::int32_t ld, double tol, std::int32_t& rank);

// ---------------------------------------------------------------------------------------------
// Solves with an exported factor
//
// F holds A = L D L' by rows of L': row k starts with d(k) (its diagonal position), followed by
// the elements l(j, k), j > k, in any order. d(k) = 0 marks a dropped (dependent) row: no solve
// divides by it. perm(k) is the caller's index of the factor's position k, iperm its inverse.
// Nothing is checked; the factor is only read.
// ---------------------------------------------------------------------------------------------

// x = A^-1 x. With perm (which wins over iperm) or iperm the solve works on a permuted copy of x
// (one work vector of n) and returns x in the caller's numbering; with neither, x is in the
// factor's numbering. Rows whose current value is zero are skipped in the forward pass; a dropped
// row keeps its value unscaled.
void solve_ldl_ija(const IJA& F, std::span<double> x, std::span<const std::int32_t> perm = {},
                   std::span<const std::int32_t> iperm = {});
// The same for the nrhs right-hand sides in the rows of X (nrhs x n); a permutation moves whole
// positions through a work block of nrhs x n.
void solve_ldl_ija_multi(const IJA& F, std::int32_t nrhs, mat_ref<double> X, std::span<const std::int32_t> perm = {},
                         std::span<const std::int32_t> iperm = {});
// The forward half D^-1/2 L^-1 x over rows first..n (nothing when first > n); positions before
// first are neither read nor written, so first is the first non-zero of x. A dropped row keeps
// its value.
void solve_half_ldl_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const double> a, std::span<double> x, std::int32_t first);
// The same for nrhs right-hand sides: position k's values at X[(k-1) ld .. (k-1) ld + nrhs - 1]
// (ld >= nrhs). A dropped row's values are set to zero and passed to no later row.
void solve_half_ldl_ija_multi(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              std::span<const double> a, std::span<double> X, std::int32_t ld, std::int32_t nrhs,
                              std::int32_t first);
// The backward half x = (D^1/2 L')^-1 x; a dropped row's value becomes zero.
void solve_half_back_ldl_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                             std::span<const double> a, std::span<double> x);

// ---------------------------------------------------------------------------------------------
// Iterative solvers: Gauss-Seidel sweeps over the rows in ascending order with the relaxation
// factor w of the module's sparse_iter_options, until the ratio R = sum (old - new)^2 / sum new^2
// of a round falls below the criterion or max_rounds rounds are done (always at least one). A
// row with a zero or absent diagonal is skipped. The symmetric forms (dense_symm, upper-storage
// hash table, upper-triangle compressed rows) supply the lower triangle by symmetry. With
// iter_print_level >= 2 the end writes "solutions computed in " rounds " rounds of iteration" and
// "reached convergence criterion " R; the hash-table solvers write " round " I6 "  convergence="
// G12.4 after every round that does not stop. b and x may be strided; their lengths are the
// caller's business.
// ---------------------------------------------------------------------------------------------

// Replaces each setting given; the others keep their values. Nothing is validated.
void set_iter_options(std::optional<float> convergence = {}, std::optional<std::int32_t> max_rounds = {},
                      std::optional<float> relaxation = {}, std::optional<bool> zero_start = {});

// x is first set to zero when zero_start is on. A general dense matrix, both triangles as stored.
void SOLVE_DENSEM(const densem& A, vec_ref<const double> b, vec_ref<double> x);
void SOLVE_DENSE_SYMM(const dense_symm& A, vec_ref<const double> b, vec_ref<double> x);
// The upper triangle of A (diagonal found in each row, the last one counting).
void SOLVE_IJA(const IJA& A, vec_ref<const double> b, vec_ref<double> x);
// An upper-storage table. A ready table (status 1) has its slots compacted and sorted by row and
// column in place first and becomes status 2 for good (adds, sets and reads then stop; a copy
// rebuilds a ready table); status 2 is used as it is; any other status writes "Unknown status of
// hash matrix" and goes on with the slots as they are. Stops with "SOLVE_SPARSE_HASHM: not yet
// implemented for full-stored matrix" for storage 'f', before anything changes.
void SOLVE_SPARSE_HASHM(sparse_hashm& A, vec_ref<const double> b, vec_ref<double> x);

// The same on plain arrays, starting from x as passed: a by columns (n x n); p the packed upper
// triangle by rows; slots 1..filled of a prepared (compacted and sorted) slot array; ia, ja, a.
void SOLVE_DENSEM_ARRAYS(std::int32_t n, std::span<const double> a, vec_ref<const double> b, vec_ref<double> x);
void SOLVE_DENSE_SYMM_ARRAYS(std::int32_t n, std::span<const double> p, vec_ref<const double> b, vec_ref<double> x);
void SOLVE_SPARSE_HASHM_ARRAYS(std::int32_t n, const slot_array& slots, vec_ref<const double> b, vec_ref<double> x,
                               std::int64_t filled);
void SOLVE_IJA_ARRAYS(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                      std::span<const double> a, vec_ref<const double> b, vec_ref<double> x);

} // namespace sparse
