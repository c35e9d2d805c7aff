// Dense kernels of the genomic relationship matrix (scaling, weighted cross-product, UAR diagonal,
// Euclidean-distance kernels), the sweep inverse with rank and log-determinant, and the dense routines
// of the genotype code (products of strided sections, opposing homozygotes, correlations).
//
// Matrices are double precision and column-major. The kernels of G take raw arrays with the leading
// dimension their row count: z is n x m (animal i, SNP l at z[(i-1) + (l-1)n]), g is n x n. Sizes are
// 32-bit as BLAS takes them; every offset is computed in 64 bits. All routines are the same in both
// builds of the layer except where a comment says otherwise.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/array.hpp"

namespace dense {

// ---------------------------------------------------------------------------------------------------
// Kernels of the genomic relationship matrix

// Copies the strict lower triangle of the n x n column-major g onto its upper triangle, in tiles
// (the columns of tiles on the threads).
void mirror_lower(double* g, std::int64_t n);

// Rows and columns of a tile of zzt_lower.
inline constexpr int zzt_tile = 256;

// Lower triangle of g (n x n) = z z' for z (n x m); the strict upper triangle is not touched. Square
// tiles of `tile` rows and columns, each one call on one thread: DSYRK on the diagonal, DGEMM below
// it, the tiles shared out among the threads (serial_blas_each). So nearly all of the work runs at
// DGEMM's rate on every thread (one DSYRK of the whole triangle runs at about 60 % of it on many
// threads), and each element's value depends on n, m and the tile only, never on the thread count.
// The loop build's calls are syrk_loops and gemm_loops.
void zzt_lower(double* g, const double* z, int n, int m, int tile = zzt_tile);

// g(i,j) = g(i,j) / sqrt(d(i) d(j)) for all i, j, in place (g n x n, d n values). Checks nothing: a
// zero product gives infinities or NaN.
void scale_by_diag(double* g, int n, const double* d);

// g = sum over SNPs l of w(l) z(:,l) z(:,l)' (both triangles; g is cleared first). With every weight
// non-negative the product is DSYRK on blocks of z diag(sqrt(w)) (a scaled block of at most n x 512 is
// allocated); otherwise blocked loops apply the weight inside 4 x 4 tiles. z is not copied whole.
void zdz_blocked(double* g, const double* z, const double* w, int n, int m);

// Replaces the diagonal of g by the UAR relationship of each animal: g(i,i) = s(i)/c(i) + 1 with
// s(i) = sum over SNPs with z(i,l) != 0 of (x^2 - (1+2p)x + 2p^2)/q, x = z(i,l) + 2p(l) the raw
// genotype. q, p: m values; c: n values. Off-diagonal elements are untouched. Prints "UAR". Allocates n
// reals.
void g_uar_diag(double* g, const double* z, int n, int m, const double* q, const double* p, const double* c);

// Squared Euclidean distances between the rows of z: g(i,j) = s(i) + s(j) - 2 z_i.z_j, Z Z' formed by
// dgemm_aat (its timing line in the vendor build, where it adds to what g holds: pass g cleared; the
// loop build clears g). Allocates n reals.
void edm_distances(double* g, const double* z, int n, int m);

// Gaussian kernel of the squared distances of edm_distances. whichEDM 1: exp(-g/(4 m theta^2)) (m in
// single precision; a distance that rounding left below zero counts as zero); whichEDM 2:
// exp(-(g/mean)/theta) with mean the average of all n^2 distances. Any other value writes
// "Error. EDM which not valid" and the value and returns the squared distances (no stop).
void edm_kernel(double* g, const double* z, int n, int m, double theta, int whichEDM);

// Euclidean distance of rows i and j (from 1) of z (leading dimension ld) over its first k columns;
// 0 when k <= 0.
double row_distance(const double* z, std::int64_t ld, std::int64_t k, std::int64_t i, std::int64_t j);

// g(i,j) = Euclidean distance (not squared) of rows i and j of z, by direct O(n^2 m) loops; g is
// symmetric with a zero diagonal.
void distance_matrix_loops(double* g, const double* z, int n, int m);

// ---------------------------------------------------------------------------------------------------
// Generalised inverse with rank and log-determinant (no BLAS, no threads, never stops)

// Generalised inverse of the symmetric a (n x n, upper triangle read) by the pivoting sweep dkmxhf on a
// half-stored copy (n(n+1)/2 reals allocated); both triangles of a receive the result. rank is the
// number of pivots taken, logdet the sum of ln|pivot|. Prints the number of elements, "Inversion
// done", the rank, the log-determinant and the number of non-zero elements.
void ginv_rank_logdet(double* a, int n, int& rank, double& logdet, double tol);

// Gauss-Jordan sweep of the half-stored symmetric ap (order n; at least n(n+1)/2 values) with the
// largest remaining absolute diagonal as pivot while it is above tol (not negative). Rows never taken
// as pivot come out zero; the rest holds the inverse of the pivot rows' submatrix. With verbose it
// writes the small-pivot, negative-pivot, rank and sign lines. Allocates 3n values. Stops only when ap
// is shorter than n(n+1)/2.
void dkmxhf(std::span<double> ap, double& logdet, double tol, int& rank, int n, bool verbose);

// ---------------------------------------------------------------------------------------------------
// Strided sections and the dense routines of the genotype code

// A matrix section: element (i, j), from (1, 1), at first[(i-1) row_stride + (j-1) col_stride]
// (strides counted in elements). T is double or const double.
template <class T>
struct matrix_section {
  T* first = nullptr;
  std::int64_t rows = 0, cols = 0, row_stride = 1, col_stride = 0;

  matrix_section() = default;
  matrix_section(T* f, std::int64_t r, std::int64_t c, std::int64_t rs, std::int64_t cs)
      : first(f), rows(r), cols(c), row_stride(rs), col_stride(cs) {}
  // A section of non-const elements is also a read-only one.
  template <class U>
  matrix_section(const matrix_section<U>& s) : matrix_section(s.first, s.rows, s.cols, s.row_stride, s.col_stride) {}

  T& operator()(std::int64_t i, std::int64_t j) const { return first[(i - 1) * row_stride + (j - 1) * col_stride]; }
  bool contiguous() const { return row_stride == 1 && (col_stride == rows || cols <= 1); }
};

// A vector section: element i, from 1, at first[(i-1) stride].
template <class T>
struct vector_section {
  T* first = nullptr;
  std::int64_t size = 0, stride = 1;

  vector_section() = default;
  vector_section(T* f, std::int64_t n, std::int64_t s) : first(f), size(n), stride(s) {}
  template <class U>
  vector_section(const vector_section<U>& s) : vector_section(s.first, s.size, s.stride) {}

  T& operator()(std::int64_t i) const { return first[(i - 1) * stride]; }
  bool contiguous() const { return stride == 1 || size <= 1; }
};

// The whole matrix, and the section a(i0:i1:di, j0:j1:dj) (steps positive). Stops when the bounds leave
// the matrix.
matrix_section<double> section(rt::Matrix<double>& a);
matrix_section<const double> section(const rt::Matrix<double>& a);
matrix_section<double> section(rt::Matrix<double>& a, std::int64_t i0, std::int64_t i1, std::int64_t j0,
                               std::int64_t j1, std::int64_t di = 1, std::int64_t dj = 1);
matrix_section<const double> section(const rt::Matrix<double>& a, std::int64_t i0, std::int64_t i1,
                                     std::int64_t j0, std::int64_t j1, std::int64_t di = 1, std::int64_t dj = 1);
// Row i and column j of a matrix, and a whole array, as vector sections. Stop on an index outside.
vector_section<const double> row_section(const rt::Matrix<double>& a, std::int64_t i);
vector_section<const double> column_section(const rt::Matrix<double>& a, std::int64_t j);
vector_section<const double> section(const rt::Array<double>& v);

// Products through dgemm_ab: a b (p x r), a b for a vector b (p values) and a' b for a vector a (r
// values), the last two (and a product with one row or column) through dgemv_ab. A section that is not contiguous is copied into a temporary first; neither operand is
// changed. Stops when the inner dimensions differ or a size passes 2^31 - 1.
rt::Matrix<double> product_of_sections(matrix_section<const double> a, matrix_section<const double> b);
rt::Array<double> product_of_sections(matrix_section<const double> a, vector_section<const double> b);
rt::Array<double> product_of_sections(vector_section<const double> a, matrix_section<const double> b);

// oh(i,j) = number of loci where one of individuals i and j has code 0 and the other code 2 (g: n x m
// genotype codes 0, 1, 2, 5 = missing; oh: n x n, zero diagonal), by one product of two n x m indicator
// matrices through dgemm_wrap (they are allocated, and an n x n result when oh is not contiguous).
// Stops when oh is not n x n.
void opposing_homozygote_matrix(matrix_section<const double> g, matrix_section<double> oh);

// r(i,j) = a(i,j) / sqrt(a(i,i) a(j,j)) over the leading n x n block of a (n = rows). Stops when a has
// fewer columns than rows.
rt::Matrix<double> correlation_matrix(matrix_section<const double> a);

} // namespace dense
