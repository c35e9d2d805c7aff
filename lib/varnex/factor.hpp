// Varnex numeric kernels: loading a matrix into the factor storage, the Cholesky factorization
// that drops dependent equations, solves and products with the factor and its inverse, sparse
// solves along elimination-tree paths, the determinant and the sparse inverse on the pattern.
//
// Notation. P reorders by perm ((P·x)(k) = x(perm(k))); B = P·A·P' in elimination order; L is its
// Cholesky factor, L1 the unit lower-triangular form and D the pivots, L = L1·D^½. Factor storage
// (compressed subscripts of SMBFCT): column j has the entries k = fac_colptr(j) .. fac_colptr(j+1)−1
// of fac_val, whose rows are fac_sub(fac_subptr(j) + k − fac_colptr(j)). After the factorization
// fac_diag(j) = 1/D(j) (0 for a dropped equation) and fac_val = −L1 (0 in a dropped column).
//
// Arrays are indexed from 1 in the text (x(1) is the first element of the span); spans must be as
// long as stated; test builds check every index. Nothing here allocates except
// mult_inv_fact_n_block (m values).
#pragma once
#include <cstdint>
#include <span>

namespace varnex {

using i4span = std::span<std::int32_t>;
using ci4span = std::span<const std::int32_t>;
using r8span = std::span<double>;
using cr8span = std::span<const double>;

// The compressed-subscript pattern of a factor (SMBFCT's output) with its values.
struct factor_view {
  std::int32_t n = 0;
  ci4span fac_colptr, fac_subptr, fac_sub;  // n+1, n+1, maxju
  r8span fac_diag, fac_val;                 // n, maxu
};

// Pivot tolerance of the driver.
inline constexpr double pivot_tolerance = 1e-8;
// Smallest diagonal element that can give a pivot: 1e-8 in single precision.
inline constexpr double smallest_diagonal = static_cast<double>(1e-8f);

// B's lower triangle by columns from the upper-stored A (ia, ja, a): column j of B holds
// (low_row(k), low_val(k)), k = low_ptr(j) .. low_ptr(j+1)−1 (n+1 pointers, ia(n+1)−1 entries at
// most), in the order met; fac_diag (n) receives B's diagonal (0 where A stores none; a later entry
// for the same diagonal replaces an earlier one). Entries whose column is outside 1..n are
// skipped, as by build_adjacency. count: n int4.
void load_lower_triangle(std::int32_t n, ci4span ia, ci4span ja, cr8span a, i4span low_ptr, i4span low_row,
                         r8span low_val, r8span fac_diag, ci4span iperm, i4span count);

// Places B's lower triangle on the factor pattern: fac_val(k) = b(row of k, j) (0 where B has no
// entry). The pattern of A must be the one given to SMBFCT. temp: n real8.
void load_factor_values(std::int32_t n, ci4span low_ptr, ci4span low_row, cr8span low_val, const factor_view& f,
                        r8span temp);

// Left-looking column Cholesky of the values that load_factor_values placed (fac_diag = b(j,j)):
// column j is accepted when b(j,j) >= 1e-8 (single precision) and b(j,j) − s >= tol·b(j,j), s
// being the sum of squares of row j of L so far; then fac_diag(j) = L(j,j) and rank grows by 1.
// A pivot b(j,j) − s below −tol·max(b(j,j), 0) means B is not positive semidefinite: the
// factorization ends there and returns j (elimination order). Otherwise the equation is dependent
// and dropped: its diagonal and column become 0. Returns 0 with the factor L.
// link, first: n int4; temp: n real8.
std::int32_t numeric_cholesky(const factor_view& f, i4span link, i4span first, r8span temp, double tol,
                              std::int32_t& rank);

// L → stored form: fac_diag(j) = 1/λ², column j = −column/λ for every accepted pivot λ
// (fac_diag(j) != 0); dropped columns stay 0.
void cholesky_to_ldl(const factor_view& f);

// x ← inv(B)·x with the stored factor (x in elimination order); a dropped equation gets 0.
void solve_ldl(const factor_view& f, r8span x);
// x ← inv(L')·x.
void mult_inv_fact_t(const factor_view& f, r8span x);
// x ← inv(L)·x; skips the columns of zero entries of x; a dropped equation gets 0.
void mult_inv_fact_n(const factor_view& f, r8span x);
// y ← L·x; a dropped equation contributes nothing.
void mult_fact(const factor_view& f, cr8span x, r8span y);
// X ← inv(L)·X for m vectors held as n groups of m values (the values of one equation together),
// from equation startj on; equations before startj are left alone, so startj must not pass the
// first equation at which any vector is non-zero. Allocates m real8.
void mult_inv_fact_n_block(std::int32_t m, std::int32_t startj, const factor_view& f, r8span X);

// y(p(i)) = x(i), i = 1..n.
void scatter_perm_r8(std::int32_t n, cr8span x, r8span y, ci4span p);
// Y(·, p(i)) = X(·, i) for groups of m values.
void scatter_perm_groups(std::int32_t m, std::int32_t n, cr8span X, r8span Y, ci4span p);

// The copies the driver hands out: y = x for k values; y(q..) = x(p..) for k int4 values.
void copy_i4(std::int64_t k, ci4span x, i4span y);
void copy_r8(std::int64_t k, cr8span x, r8span y);
void copy_i4_at(std::int64_t k, ci4span x, std::int64_t p, i4span y, std::int64_t q);

// Elimination tree: parent(j) = first row of column j of L, 0 for a root.
void etree_parents(std::int32_t n, i4span parent, ci4span fac_colptr, ci4span fac_sub, ci4span fac_subptr);
// Length of the union of the paths from the s start nodes to the roots, without writing it.
// marks (n) must be zero and are zero on return.
std::int32_t etree_path_length(ci4span start, std::int32_t s, ci4span parent, i4span marks);
// Union of the paths from the start nodes to the roots: for each start node in list order a walk
// up the tree until a node already on the path or a root; walk k of the path begins at
// walk_starts(k), walk_starts(s+1) one past the end. Returns the path length. marks (n) must be
// zero and are zero on return.
std::int32_t etree_paths(ci4span start, std::int32_t s, i4span walk_starts, i4span path, ci4span parent, i4span marks);
// The solve restricted to the paths: forward over the walks of the forward path (last walk
// first, each from its start node upward) with the pivots applied after each walk, then
// backward over the walks of the backward path (first walk first, each from its top down).
// w holds the right-hand side on the forward path and zeros on the rest of the backward path.
void sparse_path_solve(std::int32_t nfwalks, ci4span fstarts, ci4span fpath, std::int32_t nbwalks, ci4span bstarts,
                       ci4span bpath, const factor_view& f, r8span w);

// Single-precision left-looking Cholesky without dropping: flag 1 at the first pivot that is not
// positive (stops at once), else 0. Nothing in the system calls it.
void gsfct_r4(std::int32_t n, ci4span fac_colptr, std::span<float> values, ci4span fac_subptr, ci4span fac_sub,
              std::span<float> diagonal, i4span link, i4span first, std::span<float> temp, std::int32_t& flag);

// Transpose of the compressed rows (ia, ja, a) of order n: entry (i, j, v) becomes (j, i, v), the
// rows filled in walk order. tia: n+1; tja, ta: ia(n+1)−1; counts: n. Nothing calls it.
void transpose_ija(ci4span ia, ci4span ja, cr8span a, i4span tia, i4span tja, r8span ta, i4span counts,
                   std::int32_t n);
// The factor stored by rows: row i lists the columns j of its off-diagonal entries with their
// values. ria: n+1; rja, ra: maxu; counts: n. Nothing calls it.
void transpose_factor(const factor_view& f, i4span ria, i4span rja, r8span ra, i4span counts);

// Product of 1/fac_diag(j) over the kept equations (1 for n <= 0): the determinant of A's
// non-singular part.
double determinant(std::int32_t n, cr8span fac_diag);
// −Σ ln fac_diag(j) over the kept equations (0 for n < 1).
double log_determinant(std::int32_t n, cr8span fac_diag);

// Takahashi recurrence: replaces the stored factor (fac_diag, fac_val) by Z = inv(B) on the
// factor's pattern (a dropped equation gets a zero row and column). acc1 (n real8) is zero on
// entry and on return; acc2 (n real8) is scratch.
void takahashi_inverse(const factor_view& f, r8span acc1, r8span acc2);

// Moves the entries of (ia, ja, a) in place so that each entry (i, j) stands in the row of the
// equation that comes first by order (order(j) < order(i): row j with column i; else row i);
// order empty: by equation number. Entries keep their relative order; ia is rebuilt from its old
// ia(1). Entries with a column outside 1..n stay where they are. counts: n int4; targets: one
// int4 per entry. Used twice by sparse_inverse_inplace.
void regroup_ija(std::int32_t n, ci4span order, i4span ia, i4span ja, r8span a, i4span counts, i4span targets);

// Sparse inverse in place (driver option 61): a(k) = inv(A)(i, ja(k)) for every entry k of every
// row i of the upper-stored A; the factor storage then holds Z and the factor is lost. Within a
// row the entries whose column does not come before the row's equation in elimination order
// (the diagonal among them) keep their order and come first, the others follow by column; an
// entry whose column is outside 1..n gets 0. acc1, acc2: n real8; counts: n int4; targets: one
// int4 per entry.
void sparse_inverse_inplace(const factor_view& f, ci4span perm, ci4span iperm, r8span acc1, r8span acc2,
                            i4span counts, i4span targets, i4span ia, i4span ja, r8span a);

// Scratch of sparse_inverse_full: copies of the factor values and diagonal (zval: maxu, zdiag:
// n real8), the two accumulators of the recurrence (acc1, acc2: n real8), a flag per factor entry
// (keep: maxu int4), the transposed pattern of A (tp_ptr: n+1, tp_idx: one per stored entry of A)
// and marks (n int4).
struct inverse_full_scratch {
  r8span zval, zdiag, acc1, acc2;
  i4span keep, tp_ptr, tp_idx, marks;
};

// Sparse inverse with both triangles (driver option 60), the factor kept: (ia, ja, a) are
// rebuilt to hold inv(A) at every position of A's pattern in either triangle. For each equation
// c in elimination order row perm(c) receives its diagonal, then for each kept element Z(r, c)
// rows perm(c) and perm(r) receive the entries (perm(c), perm(r)) and (perm(r), perm(c)).
// Returns the number of entries written, or −(that number) without writing anything when ja and
// a cannot hold them.
std::int64_t sparse_inverse_full(const factor_view& f, ci4span perm, ci4span iperm, const inverse_full_scratch& s,
                                 i4span ia, i4span ja, r8span a);

} // namespace varnex
