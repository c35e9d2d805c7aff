// Varnex90: the one entry of the sparse factorization package. It orders, factorizes, solves,
// multiplies by the factor or its inverse, inverts on the sparse pattern, takes the determinant,
// exports the ordering and the factor, and saves and loads the factorization of a symmetric
// matrix held by its upper triangle in compressed rows, running the missing earlier steps itself.
// Every step goes to the package's own driver, or with the use_tessaly setting of module() to
// the Tessaly solver.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sparse/sparse.hpp"
#include "sparse/views.hpp"
#include "varnex.hpp"

namespace varnex {

// Runs the operation chosen by the first three characters of operation (case-sensitive; a
// shorter word is padded with blanks) on the upper-stored matrix A:
//   "fac"  factorize (numerically again when already factorized)
//   "sol"  SOL8 (or SOL) = A^-1 · RS8 (or RS)
//   "m_i", "mti"  x ← [P']·inv(L')·[P]·x;  "mni"  x ← [P']·inv(L)·[P]·x;  "m_f"  x ← P'·L·P·x
//          (x from RS8/RS into SOL8/SOL; the bracketed permutations as pre_perm and post_perm say)
//   "xni"  the "mni" product for the nrhs vectors in the rows of MRS8 into MSOL8 (nrhs × n);
//          startj is accepted without effect
//   "inv"  the values of A become the elements of A^-1 at the same positions (the entries of a
//          row may change places); the next step that needs the factor factorizes again
//   "res"  forget the factorization (the next call starts from a fresh ordering)
//   "det", "lde"  DET = the determinant or its natural logarithm (over the kept pivots)
//   "sta"  the statistics report on standard output
//   "per"  PERM(k) = the equation placed k-th in the elimination order
//   "exp"  factor = the factor in exported form (D and L' by rows, positions in elimination order)
//   "sme", "lme"  keep the factorization in memory, bring it back
//   "sfi", "lfi"  the same in the file "varnex90.fac", or on unit when it is above 0
// A matrix of another order or another pattern than in the previous call counts as a new matrix
// and is ordered afresh; one of the same pattern counts as the matrix already factorized, whose
// values "fac" (or a "reset") brings in. The steps that run return the rank through rank.
// print_level 1 prints the growth of the work vector, 2 the step times, 3 the matrix size;
// max_memory bounds the work vector (4-byte units). One array may serve as right-hand side and
// result. Stops after a message on: a missing right-hand side or result, nrhs, DET, PERM or
// factor; "per" or "exp" without an ordering or factor of this matrix; a work vector that would
// pass max_memory; every failure of a step. An unknown word prints "Varnex90 operation ",
// the word and " unknown" and returns. Besides the work vector of the factorization (kept until
// "reset") a call allocates a copy of its right-hand sides (n, or nrhs × n values).
void Varnex90(std::string_view operation, sparse::IJA& A, std::optional<std::span<const float>> RS = {},
              std::optional<std::span<float>> SOL = {}, double* DET = nullptr,
              std::optional<std::int32_t> print_level = {}, std::optional<std::int32_t> max_memory = {},
              std::int32_t* rank = nullptr, std::optional<std::span<const double>> RS8 = {},
              std::optional<std::span<double>> SOL8 = {}, std::optional<std::int32_t> unit = {},
              std::optional<bool> pre_perm = {}, std::optional<bool> post_perm = {},
              std::optional<std::span<std::int32_t>> PERM = {}, sparse::IJA* factor = nullptr,
              std::optional<std::int32_t> nrhs = {}, std::optional<sparse::mat_ref<const double>> MRS8 = {},
              std::optional<sparse::mat_ref<double>> MSOL8 = {}, std::optional<std::int32_t> startj = {});

// The short front: Varnex90 with these eight arguments in their places, the permutation flags
// true when absent, everything else absent.
void varnex90_call(std::string_view operation, sparse::IJA& A, std::optional<std::span<const double>> RS8 = {},
                   std::optional<std::span<double>> SOL8 = {}, std::optional<std::int32_t> unit = {},
                   std::optional<std::int32_t> print_level = {}, std::optional<bool> pre_perm = {},
                   std::optional<bool> post_perm = {});

// The exported factor from the areas of the work vector is (positions in 4-byte units of
// fac_colptr, fac_subptr, fac_sub, fac_diag and fac_val): row k of (ia, ja, a) holds (k, d(k)),
// then (j, L(j, k)) for the columns j of the factor's row k in increasing order; a dropped pivot
// (1/d = 0) gives d(k) = 0 and zeros in its row and column. ia: n+1; ja, a: n + maxu.
void varnex_factor_to_ija(std::int32_t n, ci4span is, std::int64_t colptr, std::int64_t subptr, std::int64_t sub,
                          std::int64_t diag, std::int64_t val, i4span ia, i4span ja, r8span a);
// The same from the five factor arrays themselves.
void varnex_factor_to_ija_arrays(std::int32_t n, ci4span fac_colptr, ci4span fac_subptr, ci4span fac_sub,
                                 cr8span fac_diag, cr8span fac_val, i4span ia, i4span ja, r8span a);

} // namespace varnex
