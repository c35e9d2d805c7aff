// Tessaly update kernels: the assembly of a supernodal multifrontal factorization (the extend-add
// of a child's update matrix into its parent's frontal matrix, from a stack of update records,
// and by sorted keys), relative indices, the packing and copying of lower triangles between
// storage forms, and the steps of the left-looking factorization as routines of their own.
//
// Array contents are 1-based (relative indices, rows, positions, supernodes); arrays are passed as
// pointers to their first element unless a comment says otherwise. The frontal matrix of a
// supernode with t columns and W rows below (R = t + W) is F11 (t x t, leading dimension t), F21
// (W x t, leading dimension W) and F22 (W x W: full with leading dimension W unless the kernel
// names another form). A child's update matrix of order m comes with its relative indices
// rel[0 .. m-1], ascending and counted from the top of the front: 1..t are the supernode's
// columns, t+1..R its rows below. Its entry (j, i), j >= i, goes to F11(rel(j), rel(i)) when
// rel(j) <= t, to F21(rel(j)-t, rel(i)) when rel(i) <= t < rel(j) and to F22(rel(j)-t, rel(i)-t)
// when rel(i) > t. Every extend-add adds (never subtracts) and zeroes each source entry as it
// reads it, so the update buffer is empty again after the assembly.
//
// Storage forms of a lower triangle of order m:
// - packed triangle: by columns, entry (i, j), i >= j, at packed_lower_position(i, j, m);
// - full matrix: m x m by columns, entry (i, j) at (j-1)·m + i;
// - column-start form: column j begins at its diagonal at start[j-1] and runs down, entry (i, j)
//   at start[j-1] + i - j;
// - panel-packed (np panels of width SM): the layout of layout.hpp, the diagonal of column j at
//   packed_diagonal_position(j-1, np, SM) and the column contiguous below it.
// The kernels trust their arguments: indices inside the front, counts within the arrays.
#pragma once
#include <cstdint>

#include "dense/lapack.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/layout.hpp"

namespace tessaly {

// ---------------------------------------------------------------------------------------------
// Extend-add of one update matrix (src of order m, relative indices rel) into a front
// ---------------------------------------------------------------------------------------------

// The number of leading relative indices that are at most t (0 when m < 1).
std::int32_t leading_columns(std::int32_t m, const std::int32_t* rel, std::int32_t t);

// Packed-triangle source, F22 full. mf_extend_add and mf_extend_add_split give the same front: the
// relative indices are tested once per update (the s leading ones at most t give columns 1..s into
// F11 and F21, the other columns go to F22).
void mf_extend_add(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22, std::int32_t m,
                   const std::int32_t* rel, double* src);
void mf_extend_add_split(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                         std::int32_t m, const std::int32_t* rel, double* src);
// Packed-triangle source, F22 in column-start form (F22 entry (r, c) at F22[starts[c-1] + r - c - 1]).
void mf_extend_add_starts(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                          const std::int64_t* starts, std::int32_t m, const std::int32_t* rel, double* src);
void mf_extend_add_split_starts(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                                const std::int64_t* starts, std::int32_t m, const std::int32_t* rel, double* src);
// Packed-triangle source, F22 panel-packed (np panels of SM).
void mf_extend_add_panel_f22(std::int32_t t, std::int32_t W, std::int64_t np, std::int64_t SM, double* F11,
                             double* F21, double* F22, std::int32_t m, const std::int32_t* rel, double* src);
// Full-matrix, panel-packed and column-start sources, F22 full.
void mf_extend_add_dense_source(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                                std::int32_t m, const std::int32_t* rel, double* src);
void mf_extend_add_panel_source(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                                std::int64_t np, std::int64_t SM, std::int32_t m, const std::int32_t* rel,
                                double* src);
void mf_extend_add_indexed_source(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22,
                                  std::int32_t m, const std::int32_t* rel, double* src,
                                  const std::int64_t* src_starts);
// Panel-packed source and panel-packed F22, both with np and SM.
void mf_extend_add_panel_both(std::int32_t t, std::int32_t W, std::int64_t np, std::int64_t SM, double* F11,
                              double* F21, double* F22, std::int32_t m, const std::int32_t* rel, double* src);

// Into a single front: entry (j, i) of the source to the front's entry (rel(j), rel(i)).
void mf_extend_add_into_panel(std::int64_t np, std::int64_t SM, double* front, std::int32_t m,
                              const std::int32_t* rel, double* src);
void mf_extend_add_dense_into_panel(std::int64_t np, std::int64_t SM, double* front, std::int32_t m,
                                    const std::int32_t* rel, double* src);
void mf_extend_add_panel_into_panel(std::int64_t np, std::int64_t SM, double* front, std::int32_t m,
                                    std::int64_t src_np, std::int64_t src_SM, const std::int32_t* rel, double* src);
void mf_extend_add_into_positions(double* front, const std::int64_t* front_starts, std::int32_t m,
                                  const std::int32_t* rel, double* src);
void mf_extend_add_indexed_into_positions(double* front, const std::int64_t* front_starts, std::int32_t m,
                                          const std::int32_t* rel, double* src, const std::int64_t* src_starts);

// ---------------------------------------------------------------------------------------------
// The update stack: record k (1-based) holds five 8-byte fields at stack[(k-1)·ld + f - 1]:
// 1 the owner (the supernode that receives the update), 2 and 3 the first and last place of its
// relative indices in the index array, 4 and 5 the first and last position of its values (and
// keys) in the value (and key) array. top is the number of records.
// ---------------------------------------------------------------------------------------------

// While the top record is J's: extend-add it (a packed triangle from value position field 4, the
// relative indices from place field 2 to field 3) and pop it. Records of another owner stop it.
void mf_pop_extend_add(std::int32_t t, std::int32_t W, std::int64_t& top, const std::int64_t* stack,
                       std::int64_t ld, const std::int32_t* rel, double* values, std::int32_t J, double* F11,
                       double* F21, double* F22);
void mf_pop_extend_add_starts(std::int32_t t, std::int32_t W, std::int64_t& top, const std::int64_t* stack,
                              std::int64_t ld, const std::int32_t* rel, double* values, std::int32_t J, double* F11,
                              double* F21, double* F22, const std::int64_t* starts);
void mf_pop_extend_add_into_panel(std::int64_t& top, const std::int64_t* stack, std::int64_t ld,
                                  const std::int32_t* rel, double* values, std::int32_t J, std::int64_t np,
                                  std::int64_t SM, double* front);

// Assembly by sorted keys. The (key, value) pairs are sorted by key, the keys those of
// packed_keys_signed with N = R and the threshold t (F11 keys negative). The front's positions are
// visited F11 from its last column to its first, bottom row up; then F21 and F22 by columns
// from the top; at each position whose packed position equals |key| at the cursor, the sum of the
// run of equal keys there is added to the entry and the cursor passes the run. A key of no
// position stops the assembly there. The values are not zeroed.
void mf_assemble_sorted(std::int32_t t, std::int32_t W, double* F11, double* F21, double* F22, std::int64_t count,
                        const std::int64_t* keys, const double* values);
// The run of J's records ending at the top: their pairs, from field 4 of the lowest record to field 5
// of the top one, sorted by key with sort_int8_real (the keys reach R(R+1)/2, past 2^31 for fronts
// of 65,536 rows), then assembled as mf_assemble_sorted does; top drops below the run. A stretch
// of more than 2^31 - 1 pairs stops with a message.
void mf_pop_assemble_sorted(std::int32_t t, std::int32_t W, std::int64_t& top, const std::int64_t* stack,
                            std::int64_t ld, double* values, std::int64_t* keys, std::int32_t J, double* F11,
                            double* F21, double* F22);

// ---------------------------------------------------------------------------------------------
// Keys, pairs and packing
// ---------------------------------------------------------------------------------------------

// The pairs (j, i) of an update of order m, i = 1..m, j = i..m, in packed order:
// packed_keys: keys[k] = the packed position of (rel(j), rel(i)) in the triangle of order N+1;
// packed_keys_signed: the packed position in the triangle of order N, negative when rel(i) <= t and
// rel(j) <= t (an F11 entry of a front with t columns).
void packed_keys(std::int32_t m, std::int32_t N, const std::int32_t* rel, std::int64_t* keys);
void packed_keys_signed(std::int32_t m, std::int32_t N, std::int32_t t, const std::int32_t* rel,
                        std::int64_t* keys);
// pairs[2k] = j, pairs[2k+1] = i for the pairs of a front of order R = t + W in packed order
// (record k from 0 at pairs + k·ld, ld >= 2).
void packed_pairs(std::int32_t t, std::int32_t W, std::int32_t* pairs, std::int64_t ld);

// Moves the lower triangle of a full matrix of order m into the packed triangle of order m and
// zeroes it in the source.
void pack_lower_clear(std::int32_t m, double* full, double* packed);
// Moves column j = k1..k2 (entries j..k2, from src[starts[j-1] - 1]) into the packed triangle of
// order k2 and zeroes the source entries.
void pack_columns_clear(std::int32_t k1, std::int32_t k2, double* src, const std::int64_t* starts, double* packed);
// Copies columns k1..k2, rows j..k2, of a full matrix of order k2 into the packed triangle of
// order k2, a column of 13 or more entries as one block when source and target do not overlap
// (a packing in place, the target before the source, copies forward entry by entry).
void pack_lower_copy(std::int32_t k1, std::int32_t k2, const double* full, double* packed);
// The same with DCOPY per column.
void pack_lower_dcopy(std::int32_t k1, std::int32_t k2, const double* full, double* packed, decltype(&dcopy_) dcopy);
// Copies columns k1..k2, rows j..k2, of a panel-packed matrix into the packed triangle of order k2.
void pack_panel_columns(std::int32_t k1, std::int32_t k2, std::int64_t np, std::int64_t SM, const double* panel,
                        double* packed);
// DCOPY of column j = k1..k2 (k2-j+1 entries from src[starts[j-1] - 1]) into the packed triangle
// of order k2.
void pack_columns_dcopy(std::int32_t k1, std::int32_t k2, const double* src, const std::int64_t* starts,
                        double* packed, decltype(&dcopy_) dcopy);

// ---------------------------------------------------------------------------------------------
// Relative indices
// ---------------------------------------------------------------------------------------------

// ridx[i] = the place (from 1) of rows[i] in target[0 .. ntarget-1], i < nrows; a row that is not
// there prints "ERROR: set_relative_indices() ridx is not determined." and stops.
void set_relative_indices(std::int32_t nrows, const std::int32_t* rows, std::int32_t ntarget,
                          const std::int32_t* target, std::int32_t* ridx);
// The place of rows[i] in a supernode: rows[i] - first + 1 for its columns first .. first+t-1,
// t + the place among the nbelow rows below otherwise ("ERROR: set_relative_indices1() ridx is not
// determined." and a stop when missing); with nbelow <= 0 a row outside the columns leaves ridx[i].
void set_relative_indices1(std::int32_t nrows, const std::int32_t* rows, std::int32_t first, std::int32_t t,
                           std::int32_t nbelow, const std::int32_t* below, std::int32_t* ridx);

// ---------------------------------------------------------------------------------------------
// Left-looking steps. link and remaining are indexed by supernode (link[K-1] = link(K)); snmap by
// column, rowptr by supernode (rowptr[s-1] = rowptr(s), 8-byte), rowind by place. For an updating
// supernode K: r remaining rows, ncol columns, leading dimension mK of its block below the diagonal,
// LK its entry in its first column and first remaining row (entry (i, c) at LK[(i-1) + (c-1)·mK]),
// cnt of its rows inside the target; rel[1 .. r] their relative indices counted from the target's
// bottom (its last row 0). work: a zero work column of at least r words, zero again on return.
// ---------------------------------------------------------------------------------------------

// Walks J's list: members[0 .. count-1] in list order, rows_left[k] the rows each has left after
// J; a member with rows beyond lj goes to the head of the list of its next row's supernode.
// link(J) itself is left as it was.
void snll_collect_updates(std::int32_t J, std::int32_t* link, std::int32_t* remaining, std::int32_t& count,
                          std::int32_t* members, std::int32_t* rows_left, const std::int32_t* snmap,
                          const std::int64_t* rowptr, const std::int32_t* rowind, std::int32_t lj);

// The list walk of the whole factorization without arithmetic: the largest sum of held store and
// work column, the largest work column and the largest store (those of simulate_work_store);
// status 0.
void snll_simulate_work(const symbolic_record& sym, std::int64_t SM, std::int64_t& largest_sum,
                        std::int64_t& largest_work, std::int64_t& largest_store, std::int32_t& status);

// Case C: K's update of a full-form target (t columns, W rows below) through the relative indices,
// added to the packed trapezoid store (column c from 0 holds rows c..R-1, store[0] its word 1).
void snll_update_store_scatter(std::int32_t r, std::int32_t ncol, std::int32_t cnt, const double* LK,
                               std::int32_t t, std::int32_t W, std::int32_t mK, double* store,
                               const std::int32_t* rel, double* work, decltype(&daxpy_) daxpy);
// Case D: K's update subtracted from a panel-packed target of t columns (block from its first
// value) through the relative indices, the target columns' diagonals at block[dpos[c-1] - 1].
void snll_update_panel_scatter_positions(std::int32_t r, std::int32_t ncol, std::int32_t cnt, const double* LK,
                                         std::int32_t t, std::int32_t mK, const std::int64_t* dpos, double* block,
                                         const std::int32_t* rel, double* work, decltype(&daxpy_) daxpy);
// The store subtracted from a full-form target (diagonal block, then the W x t block below) and
// zeroed.
void snll_subtract_store(std::int32_t t, std::int32_t W, double* block, double* store);

} // namespace tessaly
