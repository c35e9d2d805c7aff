// Tessaly dense routines on panel-packed matrices (the form of inverse.hpp: K = ceil(n/b) panels
// of width b, panel P from offset off(P) with leading dimension (K-P+1)·b): the inverse of a
// positive definite matrix from its Cholesky factor, and products of a block of vectors with a
// lower triangular and with a symmetric matrix held so. The position of one block is the
// layout's panel_block_position. B and C are n x nrhs, column-major. Every dense operation goes
// through the routines passed in; nothing is printed. Sizes below 1 do nothing (the symmetric
// products still clear C when n and nrhs are at least 1).
#pragma once
#include <cstdint>

#include "dense/lapack.hpp"
#include "tessaly/inverse.hpp"

namespace tessaly {

// Lower triangle of A := (L L')^-1 for the Cholesky factor L in A: panel_trtri, then panel_lauum
// when it returned 0. info: the code of the first of the two that failed. W holds b² values.
void panel_trtri_lauum(std::int32_t n, double* A, std::int32_t K, std::int32_t b, double* W, const inverse_kernels& k,
                       std::int32_t& info);

// B (leading dimension ldb) := alpha · L · B, L the non-unit lower triangle in A; panels from the
// last to the first, each panel's rows kept in W (b·nrhs values) for the rows below it.
void panel_trmm(std::int32_t n, std::int32_t nrhs, double alpha, const double* A, double* B, std::int32_t ldb,
                std::int32_t K, std::int32_t b, double* W, decltype(&dtrmm_) trmm, decltype(&dgemm_) gemm);

// C (leading dimension ldc) := alpha · S · B (leading dimension ldb), S symmetric with its lower
// triangle in A; panels from the last to the first.
void panel_symm_alpha(std::int32_t n, std::int32_t nrhs, double alpha, const double* A, const double* B,
                      std::int32_t ldb, double* C, std::int32_t ldc, std::int32_t K, std::int32_t b,
                      decltype(&dsymm_) symm, decltype(&dgemm_) gemm);

// C (leading dimension ldc) := S · B, B with leading dimension n; panels from the first to the last.
void panel_symm_one(std::int32_t n, std::int32_t nrhs, double* C, std::int32_t ldc, const double* A, std::int32_t K,
                    std::int32_t b, const double* B, decltype(&dsymm_) symm, decltype(&dgemm_) gemm);

} // namespace tessaly
