// Matrix algebra of the sparse module: products of every storage form with vectors and blocks of
// vectors, scalings, bilinear forms, square sub-blocks, traces of products, and prints.
//
// Symmetric sparse matrices are read through their upper triangle: a diagonal entry once, an
// entry (i, j) with j > i for both (i, j) and (j, i), an entry below the diagonal as no part of
// the matrix. A block of m vectors of length n is an m x n array, vector r in row r, so the m
// values of one position are contiguous. Nothing here checks sizes unless it says so.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sparse.hpp"
#include "views.hpp"

namespace sparse {

// ---------------------------------------------------------------------------------------------
// Products. The vector products return a new array of the matrix's order and read x (at least
// n values) as a contiguous array; the dense ones use one work vector of n.
// ---------------------------------------------------------------------------------------------

// A x and x'A of a general dense matrix.
rt::Array<double> mult_densem_vec(const densem& A, std::span<const double> x);
rt::Array<double> mult_vec_densem(std::span<const double> x, const densem& A);
// A x and x'A of a hash-stored matrix, walking the slots in table order. Upper storage is
// symmetric (slots below the diagonal ignored, both sides alike); any other storage is general.
rt::Array<double> mult_hashm_vec(const sparse_hashm& A, std::span<const double> x);
rt::Array<double> mult_vec_hashm(std::span<const double> x, const sparse_hashm& A);
// A x of the symmetric matrix whose upper triangle A holds (both names give the same product).
rt::Array<double> mult_ija_vec(const IJA& A, std::span<const double> x);
rt::Array<double> mult_vec_ija(std::span<const double> x, const IJA& A);
// Y(r, :) = A X(r, :) for the m rows of X (m x n, columns possibly strided), symmetric A as above;
// returns Y (m x n). m < 1 gives an empty result.
rt::Matrix<double> mult_ija_mat(const IJA& A, mat_ref<const double> X);
// y = y + alpha op(A) x for a general (possibly unsymmetric or rectangular) A of n rows, every
// stored entry used once as stored; op(A) = A' when trans. x and y may be strided.
void add_mult_ija_vec(bool trans, double alpha, const IJA& A, vec_ref<const double> x, vec_ref<double> y);
// The same for the m rows of X and Y at once (m = rows of X).
void add_mult_ija_mat(bool trans, double alpha, const IJA& A, mat_ref<const double> X, mat_ref<double> Y);

// Every value (every slot's value; every a(k)) multiplied by alpha in place.
void scale_densem(densem& A, double alpha);
void scale_hashm(sparse_hashm& A, double alpha);
void scale_ija(IJA& A, double alpha);

// ---------------------------------------------------------------------------------------------
// Bilinear forms x'A y, blocks, relative difference
// ---------------------------------------------------------------------------------------------

// x'A y (0 for order < 1). Stop with "QUADR_DENSEM: incompatible dimensions" (QUADR_HASHM,
// QUADR_IJA) when x or y does not have the order's length; QUADR_HASHM first stops with
// "QUADR_HASHM: not yet implemented for full-stored matrix" for storage 'f'.
double QUADR_DENSEM(std::span<const double> x, const densem& A, std::span<const double> y);
double QUADR_HASHM(std::span<const double> x, const sparse_hashm& A, std::span<const double> y);
double QUADR_IJA(std::span<const double> x, const IJA& A, std::span<const double> y);
double QUADR_IJA(std::span<const double> x, const IJA8& A, std::span<const double> y);
// The part of QUADR_IJA from rows r1..r2 (the pieces of rows side by side sum to the whole, each
// row's part as QUADR_IJA adds it). Stops as QUADR_IJA.
double QUADR_IJA(std::span<const double> x, const IJA& A, std::span<const double> y, std::int32_t r1, std::int32_t r2);

// The block of order (r2-r1)/s + 1 whose element (p, q) is A(r1 + (p-1)s, c1 + (q-1)s), as a new
// matrix of the same type. BLOCK_HASHM makes an upper-storage table of the default size, so it
// keeps the elements with p <= q; BLOCK_IJA keeps the source's order within each row and the
// type's default m and sorted. Bounds beyond A are not tested. Stop with "BLOCK_DENSEM: matrix not
// square" (BLOCK_HASHM, BLOCK_IJA) when r2-r1 differs from c2-c1, and with "BLOCK_DENSEM: step
// must be positive" (...) for s < 1.
densem BLOCK_DENSEM(const densem& A, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2,
                    std::int32_t s = 1);
sparse_hashm BLOCK_HASHM(const sparse_hashm& A, std::int32_t r1, std::int32_t r2, std::int32_t c1,
                         std::int32_t c2, std::int32_t s = 1);
IJA BLOCK_IJA(const IJA& A, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2,
              std::int32_t s = 1);

// |a - b| / max(|a|, |b|), 0 when both are 0.
double rel_diff(double a, double b);

// ---------------------------------------------------------------------------------------------
// Traces: sums of the elementwise products of two matrices, tr(A B) for symmetric A and B.
// ---------------------------------------------------------------------------------------------

// Sum over all i, j of A(i,j) B(i,j). Stops with "TRACE_DENSEM: Matrices of different size".
double TRACE_DENSEM(const densem& A, const densem& B);
// Row by row through a dense work vector of the order. With no product below the diagonal the
// result is diagonal + 2 x upper; otherwise lower + diagonal + upper, after writing
// "TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= " and the three sums when lower and
// upper differ by a relative 1e-6 or more. Stops with "TRACE_IJA: Matrices of different size".
double TRACE_IJA(const IJA& A, const IJA& B);
// Diagonal + 2 x upper products, walking the table with fewer elements and reading the other.
// Stops with "TRACE_HASHM: not yet implemented for full-stored matrix" or "TRACE_HASHM: Matrices
// of different size"; reads stop as get_hashm on a table that is not ready.
double TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B);

// Block traces: A against the block Bblk(i,j) = B(r1 + (i-1)s, c1 + (j-1)s). BLOCKTRACE_DENSEM sums
// A(i,j) Bblk(i,j) over A; it stops with "BLOCKTRACE_DENSEM: ranges not equal" when r2-r1 differs
// from c2-c1 and "BLOCKTRACE_DENSEM: Matrices of different size" when the block's order is not
// A.n. The sparse members visit A's stored elements: a diagonal one adds a B(R, C), another adds
// a (B(R, C) + B(min(P,Q), max(P,Q))), R = r1+(i-1)s, C = c1+(j-1)s, P = r1+(j-1)s, Q = c1+(i-1)s;
// they stop with "<name>: ranges not equal", and the hash-stored members first with "<name>: not
// yet implemented for full-stored matrix". Every member stops with "<name>: step must be positive"
// for s < 1.
double BLOCKTRACE_DENSEM(const densem& A, const densem& B, std::int32_t r1, std::int32_t r2, std::int32_t c1,
                         std::int32_t c2, std::int32_t s = 1);
double BLOCKTRACE_IJA(const IJA& A, const IJA& B, std::int32_t r1, std::int32_t r2, std::int32_t c1,
                      std::int32_t c2, std::int32_t s = 1);
double BLOCKTRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, std::int32_t r1, std::int32_t r2,
                        std::int32_t c1, std::int32_t c2, std::int32_t s = 1);
double BLOCKTRACE_IJA_HASHM(const IJA& A, const sparse_hashm& B, std::int32_t r1, std::int32_t r2,
                            std::int32_t c1, std::int32_t c2, std::int32_t s = 1);

// ---------------------------------------------------------------------------------------------
// Prints on standard output. Full forms print rows 1..n as twenty F12.4 fields a line (a longer
// row continues on further lines), through an n x n temporary for the sparse types.
// ---------------------------------------------------------------------------------------------

// Each column of A as one row of values, twenty F8.2 fields a line.
void print_real4_array(const rt::Matrix<float>& A);
void print_densem(const densem& A);
void print_dense_symm(const dense_symm& A);
// option beginning with "int" (lower case): one line per occupied slot in slot order, row and
// column I8 and the value F30.18; otherwise the full matrix (upper storage mirrored).
void print_hashm(const sparse_hashm& A, std::optional<std::string_view> option = {});
// option beginning with "int": one line per stored entry, I8, I8, F12.4; otherwise the full
// symmetric matrix of the upper triangle (entries below the diagonal left out).
void print_ija(const IJA& A, std::optional<std::string_view> option = {});
void print_ija8(const IJA8& A, std::optional<std::string_view> option = {});

} // namespace sparse
