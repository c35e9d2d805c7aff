// Multiple diagonalization of covariance matrices: the canonical transformation of a multiple-trait
// model (M R M' = I, M G_j M' as nearly diagonal as possible), the joint diagonalization of up to five
// symmetric matrices by plane rotations, and the Jacobi eigen-decomposition of small symmetric matrices.
//
// The module works on fixed 20 x 20 column-major arrays (at most 20 traits, at most 5 random effects);
// its work storage is local to each call, so nothing carries over between calls. Element (i, j), from
// (1, 1), of an array with leading dimension ld is at [(i-1) + (j-1) ld]. The same in both builds: no
// BLAS or LAPACK. Messages are list-directed lines on standard output; a stop is rt::stop().
#pragma once
#include <array>
#include <span>
#include <string_view>

namespace dense {

constexpr int md_order = 20;  // largest order, and the leading dimension of the module's arrays
constexpr int md_mats = 5;    // most matrices of one joint diagonalization

using mat20 = std::array<double, md_order * md_order>;  // one 20 x 20 array
using mats20 = std::array<mat20, md_mats>;              // the matrix set of a joint diagonalization
using block2 = std::array<double, 4>;                   // a 2 x 2 array, column-major
using pair_blocks = std::array<block2, md_mats>;        // the (i, j) blocks of the matrix set

// Element (i, j) of a 20 x 20 array.
inline double& at20(mat20& a, int i, int j) { return a[(i - 1) + (j - 1) * md_order]; }
inline double at20(const mat20& a, int i, int j) { return a[(i - 1) + (j - 1) * md_order]; }

// ---------------------------------------------------------------------------------------------------
// Jacobi eigen-decomposition of small symmetric matrices

// Eigenvalues d (n values, in diagonal-position order) and unit eigenvectors v (columns, leading
// dimension np) of the symmetric leading n x n block of a (leading dimension np, upper triangle read)
// by cyclic Jacobi sweeps with a threshold; nrot counts the rotations. The strict upper triangle of a
// is destroyed; its diagonal and strict lower triangle are unchanged. Returns false, after writing
// "50 iterations should never happen", when 50 sweeps did not converge (d, v as left by the last).
bool jacobi_eigen20(double* a, int n, int np, double* d, double* v, int& nrot);

// After jacobi_eigen20 on the same arrays: rebuilds the upper triangle of a from the lower one, then
// removes every negative eigenvalue d(i) from a (a := a - d(i) v_i v_i') and sets d(i) to 1e-10 held at
// single precision (1.000000013351432e-10); nneg counts them.
void repair_negative_eigen(double* a, int n, int np, double* d, const double* v, int& nneg);

// a(i, j) := a(j, i) for 1 <= i < j <= n.
void symm_from_lower(double* a, int n, int ld);

// The rotation v whose first column is the unit eigenvector of the larger eigenvalue of the symmetric
// 2 x 2 a (a(1,1), a(1,2), a(2,2) read); the identity when that vector is not defined.
void rotation_2x2(const block2& a, block2& v);

// ---------------------------------------------------------------------------------------------------
// Joint diagonalization by plane rotations

// Finds the orthogonal Q (leading n x n block) that makes Q' G_m Q as nearly diagonal as possible for
// the matrices G_1..G_k (G[m-1], order n) together, each weighted by w(m); G receives Q' G Q. flag:
// 0 converged; 1 k not in 1..5; 2 n not in 2..20; 3 a weight w(1..k) <= 0; -m matrix m not exactly
// symmetric (the first); 4 no convergence in 15 sweeps (state of the 15th). On flags 1 to 3 and -m
// nothing is touched. A run that ends within its first sweep is repeated from a turned Q. Stops when w
// holds fewer than k weights.
void mult_diag(mats20& G, std::span<const double> w, mat20& Q, int n, int k, int& flag, int& nsweep);

// The sweep loop of mult_diag alone, starting from the Q it is given (every G_m first becomes Q' G_m Q).
void mult_diag_sweeps(mats20& G, std::span<const double> w, mat20& Q, int n, int k, int& flag, int& nsweep);

// A(1:n, 1:n) := T(1:m, 1:n)' A(1:m, 1:m) T(1:m, 1:n), symmetric (lower triangle computed, mirrored).
void congruence20(mat20& A, const mat20& T, int m, int n);

// The joint rotation J = [[cos, -sin], [sin, cos]] of the pair whose blocks are x[0..k-1] (x[m](1,1),
// x[m](1,2), x[m](2,2) read), with weights w: the angle that minimises the weighted sum of the squared
// rotated off-diagonal entries (for one matrix, the Jacobi angle).
void joint_rotation_angle(const pair_blocks& x, block2& J, std::span<const double> w, int k);

// Modified Gram-Schmidt QR of the leading n x n block of A (leading dimension ld for A, Q, R): Q
// orthonormal, R upper triangular; A is overwritten. A zero column is not tested for.
void gram_schmidt_qr(double* A, double* Q, double* R, int n, int ld);

// ---------------------------------------------------------------------------------------------------
// Canonical transformation

// For n traits and k random effects (G: (ld, ld, k), matrix j at G + (j-1) ld ld; R: (ld, ld)), gives M
// with M R M' = I and M G_j M' jointly diagonalised with equal weights, Minv = inv(M), and ratio(i, j) =
// 1 / (M G_j M')(i, i) (ratio: (ld, k)). One trait: the exact scalar formulas, whatever k. Writes a
// line for every covariance matrix found not positive definite (it is repaired), then the relative
// off-diagonals of the transformed G matrices. Stops when n > 20 or k > 5 ("nscr too low or too many
// random effects"), when ld < n, when the joint diagonalization fails with a flag other than 4 (after
// the flag line), and when an eigen-decomposition does not converge.
void canonical_transform(int ld, int n, int k, const double* G, const double* R, double* M, double* Minv,
                         double* ratio);

// As canonical_transform, with the weights of the joint diagonalization searched for: each effect in
// turn is held at weight 1 while the others take the staircase weights 1..1000; the weights with the
// least sum of relative off-diagonals win (the earlier on a tie). One random effect needs no search and
// is diagonalised exactly. best_weights and best_measures (k values each) receive the winning weights
// and their relative off-diagonals when not null. Prints nothing during the search; stops with
// "multiple diagonalization was fault" when no trial converged or k < 1.
void canonical_transform_weights(int ld, int n, int k, const double* G, const double* R, double* M, double* Minv,
                                 double* ratio, double* best_weights = nullptr, double* best_measures = nullptr);

// Writes rows 1..n of a (leading dimension ld), n values each, one formatted write of format fmt per row
// on unit, then one empty list-directed record (also when n <= 0).
void print_rows_fmt(const double* a, int ld, int n, int unit, std::string_view fmt);

} // namespace dense
