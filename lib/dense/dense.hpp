// Dense core: half-stored symmetric storage, the generalised Cholesky family (factor, inverse,
// solve, determinant) for possibly singular matrices, the matrix print and small utilities, LU
// solves through LA_GESV, the symmetric eigen-decomposition and the positive-definite repair.
//
// Conventions. A full matrix is an rt::Matrix (column-major, elements (i, j) from (1, 1)); most
// routines take its order n from its number of rows and stop when it has fewer columns than rows.
// A half-stored matrix is a vector holding the upper triangle row by row (position of (i, j),
// i <= j: (i-1)n - i(i-1)/2 + j); vectors are passed as spans (an rt::Array or std::vector binds to
// them) and returned as 1-based rt::Array. Every operation comes as a double-precision member
// (suffix _r8) and a single-precision member (_r4) generated from one body. An optional rank output
// is a pointer that may be null. Stops go through rt::stop() after their message was printed.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/array.hpp"

namespace dense {

// ---------------------------------------------------------------------------------------------
// Module state

// Process-wide settings of the dense core. dense_tol is the absolute pivot tolerance of the
// generalised Cholesky family, read at every call; a program may assign another value before
// calling (the Gibbs sampler sets 1e-9).
struct core_state_t {
  double dense_tol = 1e-10;
  void reset() { *this = core_state_t{}; }
};
core_state_t& core_state();

// ---------------------------------------------------------------------------------------------
// Half-stored symmetric storage

// Position (from 1) of element (i, j) of a half-stored matrix of order n; i and j in either order.
std::int64_t half_index(std::int64_t i, std::int64_t j, std::int64_t n);
// Order of a half-stored vector of the given length: the largest n with n(n+1)/2 <= length, by an
// exact integer square root (0 for a length below 1).
std::int64_t half_order(std::int64_t length);

// Fills the full matrix f (already sized; n = its rows) from the half-stored vector h: f is first
// zeroed, then both triangles of the leading n x n block are set. Reads positions 1..n(n+1)/2 only;
// stops when h is shorter, or f has fewer columns than rows.
void unpack_half_r8(std::span<const double> h, rt::Matrix<double>& f);
void unpack_half_r4(std::span<const float> h, rt::Matrix<float>& f);
// Stores the lower triangle (diagonal included) of f (n = its rows) into h: position p(j, i) receives
// f(i, j) for j <= i. The upper triangle of f is not read; positions beyond n(n+1)/2 are not
// changed. Stops when h is shorter than n(n+1)/2 or f has fewer columns than rows.
void pack_half_r8(const rt::Matrix<double>& f, std::span<double> h);
void pack_half_r4(const rt::Matrix<float>& f, std::span<float> h);
// The n x n identity, n = number of rows of a (only that is used).
rt::Matrix<double> identity_r8(const rt::Matrix<double>& a);
rt::Matrix<float> identity_r4(const rt::Matrix<float>& a);

// ---------------------------------------------------------------------------------------------
// Generalised Cholesky factorisation
//
// A symmetric positive semidefinite matrix, possibly singular, is factorised into a lower factor L
// whose rows and columns with a pivot below dense_tol (absolute, strict) are zero and left out of the
// rank. Only the diagonal and the lower triangle of the input are read. A pivot d <= -dense_tol
// writes " Matrix not semipositive-definite, row " and the row, and stops. Half-stored members
// work on the half-stored vector itself, which is the lower triangle packed by columns, and give
// the same results as the full members; they store the transposed factor: position p(i, j),
// i <= j, holds L(j, i). Half-stored members stop when the vector's length is not a triangular
// number. None of them allocates an n x n matrix.

// In place: a is overwritten by L (strict upper triangle zero); rank receives the accepted pivots.
// Allocates nothing.
void chol_inplace_r8(rt::Matrix<double>& a, int* rank = nullptr);
// Single precision: sums, pivot and square root in single precision; |pivot| widened for the test.
void chol_inplace_r4(rt::Matrix<float>& a, int* rank = nullptr);
// In place on the half-stored vector; allocates nothing.
void chol_inplace_half_r8(std::span<double> a, int* rank = nullptr);
void chol_inplace_half_r4(std::span<float> a, int* rank = nullptr);
// Function forms: the factor of the leading n x n block (n = rows), argument unchanged; they
// allocate only the result.
rt::Matrix<double> chol_r8(const rt::Matrix<double>& a);
rt::Matrix<float> chol_r4(const rt::Matrix<float>& a);
rt::Array<double> chol_half_r8(std::span<const double> a);
rt::Array<float> chol_half_r4(std::span<const float> a);

// ---------------------------------------------------------------------------------------------
// Generalised inverse, solve and determinant
//
// With P the rows whose pivots were accepted: the inverse holds inv(A_PP) on P and zero elsewhere;
// the solution holds inv(A_PP) b_P on P and zero elsewhere; the determinant is det(A_PP) (1 when P
// is empty). All stop as the factorisation does on a clearly negative pivot.

// In place: a is overwritten by its generalised inverse (both triangles; the half-stored members
// the half-stored inverse). Allocates a work vector of n.
void ginv_inplace_r8(rt::Matrix<double>& a, int* rank = nullptr);
void ginv_inplace_r4(rt::Matrix<float>& a, int* rank = nullptr);
void ginv_inplace_half_r8(std::span<double> a, int* rank = nullptr);
void ginv_inplace_half_r4(std::span<float> a, int* rank = nullptr);
// Function forms: the inverse of the leading n x n block (n = rows), argument unchanged; they
// allocate the result and a work vector of n.
rt::Matrix<double> ginv_r8(const rt::Matrix<double>& a);
rt::Matrix<float> ginv_r4(const rt::Matrix<float>& a);
rt::Array<double> ginv_half_r8(std::span<const double> a);
rt::Array<float> ginv_half_r4(std::span<const float> a);

// Solves A x = b in place: a is overwritten by its factor and b (at least n elements) by the
// solution; every element of b beyond n is set to zero. Stops when b has fewer than n elements.
// Allocates a work vector of n.
void solve_inplace_r8(rt::Matrix<double>& a, std::span<double> b, int* rank = nullptr);
void solve_inplace_r4(rt::Matrix<float>& a, std::span<float> b, int* rank = nullptr);
// a and b unchanged: x receives the first x.size() elements of b and is solved against a copy of a:
// an n x n copy of the full matrix, a copy of the half-stored vector (n(n+1)/2) for the half-stored
// members, and a work vector of n. Stops when b is shorter than x or x shorter than n.
void solve_into_r8(const rt::Matrix<double>& a, std::span<const double> b, std::span<double> x,
                   int* rank = nullptr);
void solve_into_r4(const rt::Matrix<float>& a, std::span<const float> b, std::span<float> x, int* rank = nullptr);
void solve_into_half_r8(std::span<const double> a, std::span<const double> b, std::span<double> x,
                        int* rank = nullptr);
void solve_into_half_r4(std::span<const float> a, std::span<const float> b, std::span<float> x,
                        int* rank = nullptr);
// Function forms: x of n elements (full; n = rows of a) or of as many elements as b (half-stored);
// they allocate x and the copies of the into forms.
rt::Array<double> solve_r8(const rt::Matrix<double>& a, std::span<const double> b);
rt::Array<float> solve_r4(const rt::Matrix<float>& a, std::span<const float> b);
rt::Array<double> solve_half_r8(std::span<const double> a, std::span<const double> b);
rt::Array<float> solve_half_r4(std::span<const float> a, std::span<const float> b);

// Generalised determinant: the product of the accepted pivots of a double-precision factorisation
// (single-precision members widen first and convert the result). The full members factorise an
// n x n double copy, the half-stored members a double copy of the half-stored vector (n(n+1)/2).
double det_r8(const rt::Matrix<double>& a);
float det_r4(const rt::Matrix<float>& a);
double det_half_r8(std::span<const double> a);
float det_half_r4(std::span<const float> a);

// ---------------------------------------------------------------------------------------------
// Matrix print and small utilities

// Prints x row by row: title first (with a unit: as given; without: list-directed, after one
// blank), then one formatted write of the n values of each row with format (default "(10g12.4/)",
// cut at 40 characters) to unit (default standard output). Half-stored forms gather each row from
// both triangles of the half-stored vector. Allocates one row of n values.
void print_mat(const rt::Matrix<double>& x, std::optional<std::string_view> title = {},
               std::optional<std::string_view> format = {}, std::optional<int> unit = {});
void print_mat(const rt::Matrix<float>& x, std::optional<std::string_view> title = {},
               std::optional<std::string_view> format = {}, std::optional<int> unit = {});
void print_mat(std::span<const double> x, std::optional<std::string_view> title = {},
               std::optional<std::string_view> format = {}, std::optional<int> unit = {});
void print_mat(std::span<const float> x, std::optional<std::string_view> title = {},
               std::optional<std::string_view> format = {}, std::optional<int> unit = {});

// The diagonal a(i, i), i = 1..n (n = rows). Stops when a has fewer columns than rows.
rt::Array<double> get_diag(const rt::Matrix<double>& a);
rt::Array<float> get_diag(const rt::Matrix<float>& a);
// The n x n matrix with v on its diagonal and zeros elsewhere.
rt::Matrix<double> diag_matrix_r8(std::span<const double> v);
rt::Matrix<float> diag_matrix_r4(std::span<const float> v);
// b (x) a: block (i, j) of the result (rows (i-1)ma+1..i ma, columns (j-1)na+1..j na) is b(i, j) a.
rt::Matrix<double> kron_r8(const rt::Matrix<double>& a, const rt::Matrix<double>& b);
rt::Matrix<float> kron_r4(const rt::Matrix<float>& a, const rt::Matrix<float>& b);
// y = A x for the half-stored A of order n = x.size(). Stops when ah is shorter than n(n+1)/2.
rt::Array<double> half_times_vec_r8(std::span<const double> ah, std::span<const double> x);
rt::Array<float> half_times_vec_r4(std::span<const float> ah, std::span<const float> x);
// True when a equals its transpose exactly (no tolerance; any NaN compared gives false). An array
// with fewer columns than rows is not symmetric; extra columns are not compared.
bool is_symmetric_r8(const rt::Matrix<double>& a);
bool is_symmetric_r4(const rt::Matrix<float>& a);
// Sum of a(k, k), k = 1..min(rows, columns): double for _r8, single for _r4.
double trace_r8(const rt::Matrix<double>& a);
float trace_r4(const rt::Matrix<float>& a);

// ---------------------------------------------------------------------------------------------
// Solves and inverses through LU factorisation

// Solves A X = B by LU with partial pivoting (DGESV): a receives the factors, b the solution.
// Codes: -1 a not square, -2 b's rows differ from a's order, i > 0 a zero pivot at i. Without info,
// a nonzero code writes "Program terminated in LAPACK_90 subroutine LA_GESV" and "Error indicator,
// INFO = " with the code, and stops; with info, argument errors still stop and a zero pivot is
// returned in *info.
void LA_GESV(rt::Matrix<double>& a, rt::Matrix<double>& b, int* info = nullptr);

// Inverse of a nonsingular square matrix (single precision through double). Stops in LA_GESV on
// a singular or non-square matrix.
rt::Matrix<double> inv_gesv_r8(const rt::Matrix<double>& a);
rt::Matrix<float> inv_gesv_r4(const rt::Matrix<float>& a);
void inv_gesv_inplace_r8(rt::Matrix<double>& a);
void inv_gesv_inplace_r4(rt::Matrix<float>& a);
// x with a x = b; a and b unchanged. Stops in LA_GESV on a singular matrix or a b whose length
// differs from a's order; the into forms also stop when x has fewer elements than that order.
rt::Array<double> solve_gesv_r8(const rt::Matrix<double>& a, std::span<const double> b);
rt::Array<float> solve_gesv_r4(const rt::Matrix<float>& a, std::span<const float> b);
void solve_gesv_into_r8(const rt::Matrix<double>& a, std::span<const double> b, std::span<double> x);
void solve_gesv_into_r4(const rt::Matrix<float>& a, std::span<const float> b, std::span<float> x);

// ---------------------------------------------------------------------------------------------
// Symmetric eigen-decomposition and positive-definite repair

// All eigenvalues (ascending, into w) and, with jobz 'V', the orthonormal eigenvectors (into the
// columns of a) of the symmetric matrix held in triangle uplo ('U' or 'L') of a (DSYEV). Codes:
// -1 a not square, i > 0 no convergence. Without info a nonzero code writes "Program terminated in
// LAPACK_90 subroutine LA_SYEV" and "Error indicator, INFO = " with the code, and stops.
void LA_SYEV(rt::Matrix<double>& a, rt::Array<double>& w, char jobz = 'N', char uplo = 'U', int* info = nullptr);

// Eigenvalues w (ascending) and eigenvectors v (column j for w(j)) of a, from its upper triangle;
// a is unchanged, w and v are resized to n. Single precision computes in double and converts.
// Stops (through LA_SYEV) when a is not square or the decomposition does not converge.
void eigen_syev_r8(const rt::Matrix<double>& a, rt::Array<double>& w, rt::Matrix<double>& v);
void eigen_syev_r4(const rt::Matrix<float>& a, rt::Array<float>& w, rt::Matrix<float>& v);

// Makes the symmetric matrix a positive definite in place. Rows and columns that are all zero are
// left out (the rest is repaired as a smaller matrix). When the smallest eigenvalue (upper triangle)
// is below threshold (default: single-precision 1e-5 widened), every eigenvalue whose ratio to the
// largest is below threshold becomes threshold times the largest, message (if any) is printed as a
// list-directed line, flag becomes -1, and a is rebuilt as V diag(w) V'. Otherwise a is unchanged and
// flag 0. listing prints the eigenvalues before (and after a repair). Never stops on the values.
void fix_pos_def(rt::Matrix<double>& a, std::optional<std::string_view> message = {},
                 std::optional<double> threshold = {}, int* flag = nullptr, bool listing = false);

} // namespace dense
