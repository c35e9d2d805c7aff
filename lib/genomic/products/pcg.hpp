// Iterative solvers of A x = b for a dense or hash-stored matrix (pcg.cpp): preconditioned
// conjugate gradients (symmetric positive-definite A), conjugate gradients squared and BiCGSTAB.
// The preconditioner is the inverse of the diagonal of A or, with a block size of 2 or more, the
// inverses of its diagonal blocks of that many rows (the last block may be shorter), each taken
// from the block's upper triangle and inverted by the Varnex package ("invert", then "reset", so
// the package is left fresh).
//
// Settings: the zero-start flag, the convergence criterion (single precision, compared widened) and
// the maximum number of rounds of sparse::settings().iter, read at every call. The rounds stop when
// r'r / b'b falls below the criterion. The conjugate-gradient members start from x = 0 when the
// zero-start flag is on (else from the x passed), the other members always from 0. Work storage: four
// to eight vectors of n, the diagonal or the inverted blocks; released before return.
//
// Every member stops with a message, before anything else is done, when b or x does not hold n values
// or the block size is below 1. A right-hand side of zeros gives x = 0 at once (0 rounds in the
// summary line). With no round run the time per round is 0.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "sparse/sparse.hpp"

namespace genomic {

// Conjugate gradients on the whole stored square of A. Print level (default 2): 2 or more a line
// "round = " I5 "  convergence = " G11.4 per round and the summary line (rounds I0,
// " iterations,   convergence criterion=" G10.3, " sec per round=" G10.3 of processor time); 1 only the
// summary; 0 or less nothing. The residual is recomputed as b - A x in every 100th round. A block that
// is not positive definite stops the run inside the Varnex package.
void SOLVE_DENSEM_PCG(const sparse::densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<std::int32_t> block_size = std::nullopt,
                      std::optional<std::int32_t> print_level = std::nullopt);

// The same for a hash-stored A (elements by get_hashm, products by mult_hashm_vec). Full storage first
// prints "SOLVE_SPARSE_HASHM_PCG: not work Non-Symetric full-stored matrix" and goes on. Summary:
// rounds I5, " iterations,   convergence criterion=" G11.4, no time. Stops as get_hashm on a table
// that is not ready.
void SOLVE_SPARSE_HASHM_PCG(const sparse::sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<std::int32_t> block_size = std::nullopt,
                            std::optional<std::int32_t> print_level = std::nullopt);

// Conjugate gradients squared, b as the shadow residual. Free-format lines, always printed:
// "Solving by <name>" on entry, "round " k "   convergence=" ratio every round, the summary rounds,
// " iterations,   convergence criterion=", ratio, " sec/round=", time per round. b'r = 0 at the start
// of a round prints "CGS Fail " and sets x = 0; the summary then counts the rounds completed.
void SOLVE_DENSEM_CGS(const sparse::densem& A, std::span<const double> b, std::span<double> x,
                      std::optional<std::int32_t> block_size = std::nullopt);
void SOLVE_SPARSE_HASHM_CGS(const sparse::sparse_hashm& A, std::span<const double> b, std::span<double> x,
                            std::optional<std::int32_t> block_size = std::nullopt);

// BiCGSTAB, b as the shadow residual, the residual recomputed in every 50th round. Lines as the CGS
// members; a half step whose residual s meets the criterion prints "round " k
// "   convergence by norms=" s's ratio and ends with x advanced by that half step. b'r = 0 or a zero
// step omega prints "BiCGSAB Fail " and sets x = 0.
void SOLVE_DENSEM_BiCGSTAB(const sparse::densem& A, std::span<const double> b, std::span<double> x,
                           std::optional<std::int32_t> block_size = std::nullopt);
void SOLVE_SPARSE_HASHM_BiCGSTAB(const sparse::sparse_hashm& A, std::span<const double> b, std::span<double> x,
                                 std::optional<std::int32_t> block_size = std::nullopt);

} // namespace genomic
