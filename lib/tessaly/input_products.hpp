// Tessaly input-matrix products: A x, x'Ax and x'Ay of a symmetric matrix held once per pair in
// compressed rows, the two forms over a strided block of rows and columns, and the trace of A
// times a strided block of a second matrix C.
//
// Matrices are 1-based compressed rows: ia (n+1 row pointers), ja (column numbers) and a (values);
// a stored entry (i, j), j != i, stands for A(i, j) and A(j, i). The full-matrix routines accept
// either triangle; the block routines and the trace expect the upper one (column >= row). Vectors
// are indexed by equation number. Sums run over the rows ascending and within a row over its
// entries as stored, each term added as soon as it is formed. The patterns themselves are the
// caller's contract: nothing here checks ia or ja.
//
// A strided block: rows i1, i1+s, ... (floor((i2-i1+s)/s) of them, truncating toward zero) and the
// columns j1 <= j <= j2 with (j-j1) divisible by s; a step below 2 is 1. Each routine checks its
// sizes first; a mismatch prints "ERROR: <routine>() size mismatch" and stops the run.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tessaly {

// y = A x; x and y have n entries. Stops when x or y does not.
void tessaly_matmul(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                    std::span<const double> a, std::span<const double> x, std::span<double> y);
// The same into a new vector of n entries.
std::vector<double> tessaly_matmul(std::int32_t n, std::span<const std::int32_t> ia,
                                   std::span<const std::int32_t> ja, std::span<const double> a,
                                   std::span<const double> x);

// x'Ax; x has n entries (else a stop).
double tessaly_quadform(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const double> a, std::span<const double> x);

// x'Ay; x and y have n entries (else a stop).
double tessaly_bilinear(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const double> a, std::span<const double> x, std::span<const double> y);

// The quadratic form over the block: for each block row i and each stored entry (i, j) with j a
// block column, a x(i)^2 on the diagonal and 2 a x(i) x(j) off it. With i1 = j1 and i2 = j2 it is
// the form of the principal submatrix on the block's equations. n is not used. Stops when
// (i2-i1+1) mod s is positive, or when x is shorter than the highest equation of the block (its
// last row or last column); a block without rows gives 0.
double tessaly_quadform_subset(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                               std::span<const double> a, std::span<const double> x, std::int32_t i1,
                               std::int32_t j1, std::int32_t i2, std::int32_t j2, std::int32_t s = 1);

// The bilinear form over the block: a x(i) y(i) on the diagonal, a (x(i) y(j) + y(i) x(j)) off it.
// Stops when (i2-i1+1) or (j2-j1+1) mod s is positive, or when x or y is shorter than the highest
// equation of the block.
double tessaly_bilinear_subset(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                               std::span<const double> a, std::span<const double> x, std::span<const double> y,
                               std::int32_t i1, std::int32_t j1, std::int32_t i2, std::int32_t j2,
                               std::int32_t s = 1);

// trace(A B) for A of order nA (upper triangle) and the nA x nA block B(r, t) =
// C(i1 + (r-1) s, j1 + (t-1) s) of C (upper triangle, of an order that holds the block). For each
// stored entry (r, t) of A: its value times C at the block position when that lies on or above the
// diagonal, and for t != r also times C at the transposed position (found in the row of the smaller
// index); a position not stored in C is 0. Stops unless i2-i1+1 and j2-j1+1 both equal s nA.
// order_c is not used.
double tessaly_trace_ac(std::int32_t nA, std::span<const std::int32_t> iaA, std::span<const std::int32_t> jaA,
                        std::span<const double> aA, std::int32_t order_c, std::span<const std::int32_t> iaC,
                        std::span<const std::int32_t> jaC, std::span<const double> c, std::int32_t i1,
                        std::int32_t j1, std::int32_t i2, std::int32_t j2, std::int32_t s = 1);

// The trace of the block of C with A the identity: the sum of C(i, i) over the block rows i (0 for
// a row without its diagonal). Stops when (i2-i1+1) mod s is positive. order_c is not used.
double tessaly_trace_ac(std::int32_t order_c, std::span<const std::int32_t> iaC, std::span<const std::int32_t> jaC,
                        std::span<const double> c, std::int32_t i1, std::int32_t i2, std::int32_t s = 1);

} // namespace tessaly
