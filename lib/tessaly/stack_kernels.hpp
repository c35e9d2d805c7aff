// Tessaly update-stack kernels: the single steps of the update-stack factorizations (update_stack.hpp):
// where a child supernode's rows fall in its parent, the extend-add of a child's update matrix into
// the parent in every combination of storage forms, the pops of stacked updates, the packing of an
// update matrix for the stack, diagonal copies, the diagonal positions and the rank-k update of a
// panel-packed update matrix, the factorization step of a full-form supernode, and the sizes of the
// stores the drivers take.
//
// The receiving supernode J has t columns and W rows below: its diagonal block D (t x t, leading
// dimension t), its block below B (W x t) and its own update matrix O (W x W, lower triangle
// used), dense with leading dimension W or panel-packed through its diagonal positions. A child's
// update U of order Wc comes with its relative indices rel(1..Wc) in J, ascending and counted from
// J's top: 1..t are J's columns, t+1..t+W its rows below. U is dense (leading dimension Wc),
// panel-packed (column j from its diagonal down at the 1-based position pos_c(j)) or packed (lower
// triangle by columns, packed_lower_position of layout.hpp). Its entry (k, j), k >= j, goes to
// D(rel(k), rel(j)) when rel(k) <= t, to B(rel(k)-t, rel(j)) when rel(j) <= t < rel(k), and to
// O(rel(k)-t, rel(j)-t) when rel(j) > t; every kernel zeroes each entry of U it reads. A
// panel-packed target (no rows below) takes every entry at dp(rel(j)) + rel(k) - rel(j), dp being
// its diagonal positions from its first column.
//
// Arrays are passed as pointers to their first element; indices and positions in them are 1-based.
// Positions in panel-packed blocks are 64-bit (an update matrix of a few 10^4 rows passes 2^31
// values). None of the kernels allocates or reads the solver state; only set_relative_indices2
// prints (its stop line). The kernels trust their arguments unless a comment says otherwise.
#pragma once
#include <cstdint>
#include <span>

#include "tessaly/engines.hpp"
#include "tessaly/layout.hpp"

namespace tessaly {

// One entry of the update stack: the supernode it is addressed to, and the first and last
// positions (1-based) of its relative indices and of its packed values in the two stores. Entry 0
// is all zero; a push takes the positions after those of the entry below.
struct update_entry {
  std::int64_t target = 0;
  std::int64_t first_index = 0, last_index = 0;
  std::int64_t first_value = 0, last_value = 0;
};

// ---------------------------------------------------------------------------------------------
// Relative indices
// ---------------------------------------------------------------------------------------------

// The relative indices of a child's Wc ascending rows in a parent with first column fP, tP columns
// and WP ascending rows below: a row on the parent's column fP + k gets k + 1, the parent's k-th row
// below gets tP + k. A row the parent does not hold: "ERROR: set_relative_indices2() ridx is not
// determined." on standard output and a stop.
void set_relative_indices2(std::int32_t Wc, const std::int32_t* rows, std::int32_t fP, std::int32_t tP,
                           std::int64_t WP, const std::int32_t* parent_rows, std::int32_t* rel);
// The same for child c in parent P of the symbolic record.
void set_relative_indices2(const symbolic_record& sym, std::int32_t P, std::int32_t c, std::int32_t* rel);

// ---------------------------------------------------------------------------------------------
// Extend-add of one update
// ---------------------------------------------------------------------------------------------

// A dense update into a full-form supernode with a dense own update (leading dimension W).
void add_pending_update(std::int32_t t, std::int32_t W, double* D, double* B, double* O, std::int32_t Wc,
                        const std::int32_t* rel, double* U);
// A panel-packed update into a full-form supernode with a dense own update.
void add_panel_pending_update(std::int32_t t, std::int32_t W, double* D, double* B, double* O, std::int32_t Wc,
                              const std::int32_t* rel, double* U, const std::int64_t* pos_c);
// A dense update into a full-form supernode whose own update is panel-packed (positions Opos).
void add_pending_update_to_panel_own(std::int32_t t, std::int32_t W, double* D, double* B, double* O,
                                     const std::int64_t* Opos, std::int32_t Wc, const std::int32_t* rel, double* U);
// A panel-packed update into a full-form supernode whose own update is panel-packed.
void add_panel_pending_update_to_panel_own(std::int32_t t, std::int32_t W, double* D, double* B, double* O,
                                           const std::int64_t* Opos, std::int32_t Wc, const std::int32_t* rel,
                                           double* U, const std::int64_t* pos_c);
// A dense update into a panel-packed supernode (block, its diagonal positions dp).
void add_pending_update_panel(double* block, const std::int64_t* dp, std::int32_t Wc, const std::int32_t* rel,
                              double* U);
// A panel-packed update into a panel-packed supernode.
void add_panel_pending_update_panel(double* block, const std::int64_t* dp, std::int32_t Wc, const std::int32_t* rel,
                                    double* U, const std::int64_t* pos_c);
// A packed update (as it lies in the value store) into a full-form supernode whose own update is
// panel-packed: the pops of VARIANT 2 into such a supernode.
void add_packed_update_to_panel_own(std::int32_t t, std::int32_t W, double* D, double* B, double* O,
                                    const std::int64_t* Opos, std::int32_t Wc, const std::int32_t* rel, double* U);

// Every extend-add of the family in one routine. one_array: the receiving side is one array,
// target: with panel_target the panel-packed block through dp, else D (leading dimension t), then
// B at target + t·t and O at target + t·t + ld·t (both leading dimension ld). Otherwise D
// (leading dimension t), B (leading dimension ld) and O, panel-packed through Opos when panel_own
// or dense with leading dimension ld. panel_child: U panel-packed through pos_c, else dense
// (leading dimension Wc). Arguments a layout does not use are not read.
void extend_add_update(bool one_array, bool panel_target, bool panel_own, bool panel_child, std::int32_t t,
                       std::int64_t ld, double* target, double* B, double* O, const std::int64_t* dp,
                       const std::int64_t* Opos, std::int32_t Wc, double* U, const std::int32_t* rel,
                       const std::int64_t* pos_c);

// ---------------------------------------------------------------------------------------------
// The update stack
// ---------------------------------------------------------------------------------------------

// While the entry on top (stack[top]) is addressed to J: its packed values and relative indices go
// into D, B and a dense O through mf_extend_add_split, and top is lowered. The values read are
// zero afterwards; entry 0 (target 0) is never popped.
void pop_normal_updates(std::int32_t t, std::int32_t W, std::int64_t& top, const update_entry* stack,
                        const std::int32_t* indices, double* values, std::int32_t J, double* D, double* B,
                        double* O);
// The same into a panel-packed supernode J (block, diagonal positions dp from its first column).
void pop_panel_updates(std::int64_t& top, const update_entry* stack, const std::int32_t* indices, double* values,
                       std::int32_t J, double* block, const std::int64_t* dp);
// The same into a full-form supernode J whose own update O is panel-packed (positions Opos).
void pop_updates_to_panel_own(std::int32_t t, std::int32_t W, std::int64_t& top, const update_entry* stack,
                              const std::int32_t* indices, double* values, std::int32_t J, double* D, double* B,
                              double* O, const std::int64_t* Opos);

// Column j (from 0) of the dense W x W matrix O, rows j .. W-1, to the packed triangle at dest;
// the copied entries of O become 0.
void pack_update_matrix(std::int32_t W, double* O, double* dest);
// The same from a panel-packed O through its diagonal positions Opos.
void pack_panel_update_matrix(std::int32_t W, double* O, const std::int64_t* Opos, double* dest);

// ---------------------------------------------------------------------------------------------
// Diagonals, positions and the panel-packed rank-k update
// ---------------------------------------------------------------------------------------------

// result(i) = D(i, i), i = 1 .. t.
void copy_block_diagonal(std::int32_t t, const double* D, double* result);
// result(i) = the diagonal entry of column i of a panel-packed block of np panels of SM columns.
void copy_panel_diagonal(std::int32_t t, const double* block, double* result, std::int64_t np, std::int64_t SM);

// result(i) = the diagonal position of column i, i = 1 .. m, of a panel-packed matrix of np panels
// of SM columns (layout.hpp's packed_diagonal_position); nothing when m < 1 or np < 1.
void set_panel_packed_positions(std::int32_t m, std::int64_t np, std::int64_t SM, std::int64_t* result);

// C := beta·C + alpha·A·A' on the lower triangle of the n x n matrix C held panel-packed in np
// panels of SM columns (np = ceil(n/SM)), A being n x k with leading dimension lda: one DSYRK per
// diagonal square and one DGEMM per square below it, for every block of SM columns of A; the
// panels of C are shared out among the threads (one-thread calls: the same result at every
// thread count). With beta = 1 C is not touched before the products (no DSCAL).
void panel_packed_syrk(std::int32_t n, std::int32_t k, double alpha, const double* A, std::int32_t lda, double beta,
                       double* C, std::int64_t SM, std::int64_t np, const dense_kernels& kern);

// The factorization step of a full-form supernode: D's diagonal copied into copy,
// snll_factor_block_kachman on D (flags from J's first column, zeros its zero pivots), and for
// W > 0 B := B·L⁻ᵀ (DTRSM on blocks of 256 rows) and O := O - B·B' (panel_packed_syrk on a
// panel-packed O of npu panels of SM columns, else DSYRK and DGEMM with leading dimension W on
// blocks of 256 columns): one-thread calls shared out among the threads, the same result at every
// thread count.
void factor_supernode_with_update(std::int32_t t, std::int32_t W, double* D, double* B, double* O, double* copy,
                                  bool panel_own, std::int64_t SM, std::int64_t npu, double abs_tol, double rel_tol,
                                  std::int32_t block, std::int32_t* flags, std::int32_t& zeros,
                                  const dense_kernels& kern, std::int32_t& status);

// ---------------------------------------------------------------------------------------------
// Sizes
// ---------------------------------------------------------------------------------------------

// (columns, rows below) of each supernode.
struct supernode_shape {
  std::int32_t t = 0, W = 0;
};
// result[s-1] = the shape of supernode s, s = 1 .. ns; nothing for ns < 1.
void supernode_dimensions(std::int32_t ns, std::span<const std::int32_t> snode, std::span<const std::int64_t> rowptr,
                          supernode_shape* result);

// Words of one update matrix of W rows: W·W (panels 0) when 0 < W < threshold; SM²·p(p+1)/2 with
// p = ceil(W/SM) panels when W >= threshold; 1 (panels 0) when W <= 0.
void update_matrix_size(std::int64_t W, std::int64_t SM, std::int64_t threshold, std::int64_t& panels,
                        std::int64_t& size);

// The stores of the update-stack drivers, as size_update_stack finds them: the largest update
// matrix, the largest buffer need (an update matrix beside the pending one), the stack depth, the
// last position in the relative-index store and in the value store, the widest supernode.
struct stack_sizes {
  std::int64_t largest_update = 0, largest_buffer = 0, depth = 0, index_total = 0, value_total = 0,
               largest_width = 0;
};
// The drivers' pushes and pops without arithmetic for panel size SM and the threshold of
// panel-packed update matrices (VARIANT 1: a threshold above every W). status 1 when its stack
// cannot be allocated, else 0; all sizes 0 for ns < 1.
void size_update_stack(const symbolic_record& sym, std::int64_t SM, std::int64_t threshold, stack_sizes& sizes,
                       std::int32_t& status);

} // namespace tessaly
