// Solving with the sparse module's matrices: the block operations of the Gibbs sampler (right-hand
// side adjustment by one sparse row, block Gauss-Seidel steps, the rank-revealing generalised
// inverse of a small covariance matrix).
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

} // namespace sparse
