// Tessaly update-stack kernels: relative indices, extend-adds, pops, packing, diagonals, the
// panel-packed rank-k update, the full-form factorization step and the store sizes.
#include "tessaly/stack_kernels.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/engines_internal.hpp"
#include "tessaly/extend_add_internal.hpp"
#include "tessaly/update_kernels.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// BLAS takes its scalars by address, so the unit factor needs a named object to point at.
const double d_one = 1.0;

// Narrows a count for BLAS or a 4-byte order; it does not check the range, so the value must
// already fit in 31 bits.
int int4(i64 v) { return static_cast<int>(v); }

using detail::full_form;
using detail::packed_form;
using detail::starts_form;

// The extend-add of one update (source columns ucol) into J's diagonal block D (t by t), its block
// below B (leading dimension ldb) and its own update matrix (columns ocol).
template <class UCol, class OCol>
void extend_add(i32 t, double* D, double* B, i64 ldb, i32 Wc, const i32* rel, UCol ucol, OCol ocol) {
  // The lambda yields the start of column c of B, with c counted from 1 like the relative indices;
  // the offset is formed in 64 bits because ldb is.
  detail::extend_add(
      t, Wc, rel, ucol, full_form{D, t}, [=](i64 c) { return B + (c - 1) * ldb; }, ocol);
}

// A panel-packed target: every entry to dp(rel(j)) + rel(k) - rel(j).
template <class UCol>
void extend_add_panel(double* block, const i64* dp, i32 Wc, const i32* rel, UCol ucol) {
  detail::extend_add_single(Wc, rel, ucol, starts_form{block, dp});
}

// The entries of the stack addressed to J, from the top: add(Wc, rel, values) for each, then top
// is lowered.
template <class Add>
void pop_each(i64& top, const update_entry* stack, const i32* indices, double* values, i32 J, Add add) {
  // Stops at the first entry for another supernode, so J's updates must lie together on top. The
  // top > 0 test comes first and keeps entry 0 from being popped.
  while (top > 0 && stack[top].target == J) {
    const update_entry& e = stack[top];
    // The order Wc is not stored; it follows from the index range. Positions 6 to 8 give Wc = 3
    // and a pointer to indices + 5, since positions count from 1 and pointers from 0.
    add(int4(e.last_index - e.first_index + 1), indices + (e.first_index - 1), values + (e.first_value - 1));
    --top;
  }
}

// Moves column j of O (from 1; from its diagonal at ocol(j) down) to the packed triangle of order W;
// a large O shared out among the threads its entries pay for, columns in turn.
template <class OCol>
void pack_columns(i32 W, double* dest, OCol ocol) {
  auto one = [&](i64 j) {
    double* o = ocol(j + 1);
    // With W = 4 and j = 1, column 1 has already taken 4 places, so the diagonal (2,2) sits at
    // position 5, offset 4, and three values follow from there.
    double* p = dest + (packed_lower_position(j + 1, j + 1, W) - 1);
    const i64 len = W - j;
    std::copy(o, o + len, p);
    std::fill(o, o + len, 0.0);
  };
  // Half of W squared approximates the entries of the triangle, which is the work the thread count
  // is judged by.
  const int threads = rt::threads_for(0.5 * double(W) * double(W));
  if (threads <= 1) {
    for (i64 j = 0; j < W; ++j) one(j);
    return;
  }
  // Columns get shorter as j grows, so contiguous ranges would load the first threads most. With 2
  // threads there are 16 turns, and turn 3 takes columns 3, 19, 35 and so on. Columns do not
  // overlap in O or in dest, so the turns need no locking.
  const i64 turns = 8 * i64(threads);
  rt::parallel_chunks(turns, [&](i64 c) {
    for (i64 j = c; j < W; j += turns) one(j);
  }, {}, threads);
}

[[noreturn]] void ridx_not_determined() {
  rt::write(6, "(A)", "ERROR: set_relative_indices2() ridx is not determined.");
  rt::stop();
}

} // namespace

void set_relative_indices2(i32 Wc, const i32* rows, i32 fP, i32 tP, i64 WP, const i32* parent_rows, i32* rel) {
  // Splits the rows into the parent's columns and its rows below. A row past the last column but
  // before the first row below still takes the first branch, and stops there because it lies
  // outside the column range. With no rows below, a row past the columns reaches the second
  // branch, finds an empty range and stops.
  const i64 bound = WP > 0 ? parent_rows[0] : i64(fP) + tP;
  i64 lo = fP;  // columns still to search: lo .. fP+tP-1
  i64 lo2 = 0;  // rows below still to search: lo2 .. WP-1 (from 0)
  for (i32 i = 0; i < Wc; ++i) {
    const i32 r = rows[i];
    if (r < bound) {
      // The parent's columns are the consecutive integers fP .. fP+tP-1.
      if (r < lo || r > i64(fP) + tP - 1) ridx_not_determined();
      // With fP = 10, row 11 gets index 2.
      rel[i] = r - fP + 1;
      // Moving past r makes a repeated or descending row fail the r < lo test instead of being
      // mapped twice.
      lo = i64(r) + 1;
    } else {
      // Searches just the rows not yet matched; taking the larger of WP and lo2 keeps the end of
      // the range from falling before its start.
      const i32* p = std::lower_bound(parent_rows + lo2, parent_rows + std::max<i64>(WP, lo2), r);
      if (p == parent_rows + std::max<i64>(WP, lo2) || *p != r) ridx_not_determined();
      const i64 k = p - parent_rows + 1;
      rel[i] = static_cast<i32>(tP + k);
      // k counts from 1, so as a 0-based offset it already points after the match. With tP = 3 and
      // parent rows 15, 20, 27, row 20 gives k = 2 and index 5, and the next search starts at 27.
      lo2 = k;
    }
  }
}

void set_relative_indices2(const symbolic_record& sym, i32 P, i32 c, i32* rel) {
  const i64 rc = sym.rowptr(c), rp = sym.rowptr(P);
  const i32* rows = sym.rowind.data() + (rc - 1);
  const i32* parent_rows = sym.rowind.data() + (rp - 1);
  const i32 fP = sym.snode(P), tP = sym.snode(P + 1) - fP;
  set_relative_indices2(int4(sym.rowptr(c + 1) - rc), rows, fP, tP, sym.rowptr(P + 1) - rp, parent_rows, rel);
}

void add_pending_update(i32 t, i32 W, double* D, double* B, double* O, i32 Wc, const i32* rel, double* U) {
  extend_add(t, D, B, W, Wc, rel, full_form{U, Wc}, full_form{O, W});
}

void add_panel_pending_update(i32 t, i32 W, double* D, double* B, double* O, i32 Wc, const i32* rel, double* U,
                              const i64* pos_c) {
  extend_add(t, D, B, W, Wc, rel, starts_form{U, pos_c}, full_form{O, W});
}

void add_pending_update_to_panel_own(i32 t, i32 W, double* D, double* B, double* O, const i64* Opos, i32 Wc,
                                     const i32* rel, double* U) {
  extend_add(t, D, B, W, Wc, rel, full_form{U, Wc}, starts_form{O, Opos});
}

void add_panel_pending_update_to_panel_own(i32 t, i32 W, double* D, double* B, double* O, const i64* Opos, i32 Wc,
                                           const i32* rel, double* U, const i64* pos_c) {
  extend_add(t, D, B, W, Wc, rel, starts_form{U, pos_c}, starts_form{O, Opos});
}

void add_packed_update_to_panel_own(i32 t, i32 W, double* D, double* B, double* O, const i64* Opos, i32 Wc,
                                    const i32* rel, double* U) {
  extend_add(t, D, B, W, Wc, rel, packed_form{U, Wc}, starts_form{O, Opos});
}

void add_pending_update_panel(double* block, const i64* dp, i32 Wc, const i32* rel, double* U) {
  // No t is needed here: one set of diagonal positions addresses the whole target, so there is no
  // split into D, B and O.
  extend_add_panel(block, dp, Wc, rel, full_form{U, Wc});
}

void add_panel_pending_update_panel(double* block, const i64* dp, i32 Wc, const i32* rel, double* U,
                                    const i64* pos_c) {
  extend_add_panel(block, dp, Wc, rel, starts_form{U, pos_c});
}

void extend_add_update(bool one_array, bool panel_target, bool panel_own, bool panel_child, i32 t, i64 ld,
                       double* target, double* B, double* O, const i64* dp, const i64* Opos, i32 Wc, double* U,
                       const i32* rel, const i64* pos_c) {
  // The generic lambda is instantiated once for each child form, so the choice of target is
  // written once and the choice of source is made at the end.
  auto with_child = [&](auto ucol) {
    if (one_array && panel_target) {
      extend_add_panel(target, dp, Wc, rel, ucol);
    } else if (one_array) {
      // With t = 2 and ld = 3, D fills 4 words, B starts at offset 4 and O at offset 4 + 6 = 10.
      double* b = target + i64(t) * t;
      extend_add(t, target, b, ld, Wc, rel, ucol, full_form{b + ld * t, ld});
    } else if (panel_own) {
      extend_add(t, target, B, ld, Wc, rel, ucol, starts_form{O, Opos});
    } else {
      extend_add(t, target, B, ld, Wc, rel, ucol, full_form{O, ld});
    }
  };
  if (panel_child)
    with_child(starts_form{U, pos_c});
  else
    with_child(full_form{U, Wc});
}

void pop_normal_updates(i32 t, i32 W, i64& top, const update_entry* stack, const i32* indices, double* values, i32 J,
                        double* D, double* B, double* O) {
  pop_each(top, stack, indices, values, J,
           [&](i32 Wc, const i32* rel, double* U) { mf_extend_add_split(t, W, D, B, O, Wc, rel, U); });
}

void pop_panel_updates(i64& top, const update_entry* stack, const i32* indices, double* values, i32 J, double* block,
                       const i64* dp) {
  pop_each(top, stack, indices, values, J,
           [&](i32 Wc, const i32* rel, double* U) { extend_add_panel(block, dp, Wc, rel, packed_form{U, Wc}); });
}

void pop_updates_to_panel_own(i32 t, i32 W, i64& top, const update_entry* stack, const i32* indices, double* values,
                              i32 J, double* D, double* B, double* O, const i64* Opos) {
  pop_each(top, stack, indices, values, J, [&](i32 Wc, const i32* rel, double* U) {
    add_packed_update_to_panel_own(t, W, D, B, O, Opos, Wc, rel, U);
  });
}

void pack_update_matrix(i32 W, double* O, double* dest) { pack_columns(W, dest, full_form{O, W}); }

void pack_panel_update_matrix(i32 W, double* O, const i64* Opos, double* dest) {
  // Both forms supply a column from its diagonal down as one contiguous run, which is why the
  // dense and panel-packed versions share pack_columns.
  pack_columns(W, dest, starts_form{O, Opos});
}

void copy_block_diagonal(i32 t, const double* D, double* result) {
  // Stepping by t + 1 moves one column right and one row down: offsets 0, 4, 8 for t = 3.
  for (i64 i = 0; i < t; ++i) result[i] = D[i * (t + 1)];
}

void copy_panel_diagonal(i32 t, const double* block, double* result, i64 np, i64 SM) {
  // packed_diagonal_position takes the column from 0 but returns a position from 1, hence the
  // subtraction.
  for (i64 i = 0; i < t; ++i) result[i] = block[packed_diagonal_position(i, np, SM) - 1];
}

void set_panel_packed_positions(i32 m, i64 np, i64 SM, i64* result) {
  if (m < 1 || np < 1) return;
  for (i64 i = 0; i < m; ++i) result[i] = packed_diagonal_position(i, np, SM);
}

void panel_packed_syrk(i32 n, i32 k, double alpha, const double* A, i32 lda, double beta, double* C, i64 SM, i64 np,
                       const dense_kernels& kern) {
  // Scaling runs over the whole store, full diagonal squares included: SM = 4 and np = 3 give 16 ·
  // 6 = 96 words. It must finish before the products, which add to C with a factor of one.
  if (beta != 1.0) {
    // DSCAL's count is 4-byte: a C of more words is scaled in pieces.
    const i64 total = SM * SM * (np * (np + 1) / 2), piece = std::numeric_limits<int>::max();
    const int one = 1;
    for (i64 o = 0; o < total; o += piece) {
      const int w = int4(std::min(piece, total - o));
      kern.dscal(&w, &beta, C + o, &one);
    }
  }
  const i64 kb = ceil_div(k, SM);
  const int l = lda;
  // The panels of C one at a time, shared out among the threads.
  detail::one_thread_calls(std::min(np, ceil_div(n, SM)), double(n) * double(SM) * double(k), [&](i64 u) {
    // The last panel may be narrower: n = 10 and SM = 4 give widths 4, 4, 2.
    const i64 ru = std::min<i64>(SM, n - u * SM);
    // Each panel starts at its own diagonal square, so its leading dimension drops by SM per
    // panel: 12, 8, 4 for np = 3 and SM = 4. It keeps the full panel height even when the last
    // rows are fewer.
    const int ldu = int4(SM * (np - u)), cu = int4(ru);
    // Panel u is written by this call alone and A is only read, so the calls can run in any order.
    double* Cu = C + panel_offset(np, SM, u);
    for (i64 i = 0; i < kb; ++i) {
      const int ci = int4(std::min<i64>(SM, k - i * SM));
      const double* Au = A + u * SM + i * SM * lda;
      // The trailing ones are the hidden lengths of the Fortran character arguments.
      kern.dsyrk("L", "N", &cu, &ci, &alpha, Au, &l, &d_one, Cu, &ldu, 1, 1);
      for (i64 j = u + 1; j < np; ++j) {
        const i64 rj = std::min<i64>(SM, n - j * SM);
        // Panels past the end of the matrix hold no rows, and neither do those after them.
        if (rj <= 0) break;
        const int rows = int4(rj);
        kern.dgemm("N", "T", &rows, &cu, &ci, &alpha, A + j * SM + i * SM * lda, &l, Au, &l, &d_one,
                   Cu + (j - u) * SM, &ldu, 1, 1);
      }
    }
  });
}

void factor_supernode_with_update(i32 t, i32 W, double* D, double* B, double* O, double* copy, bool panel_own,
                                  i64 SM, i64 npu, double abs_tol, double rel_tol, i32 block, i32* flags, i32& zeros,
                                  const dense_kernels& kern, i32& status) {
  // The diagonal must be saved before D is factored in place, because the factor routine is handed
  // these values.
  copy_block_diagonal(t, D, copy);
  snll_factor_block_kachman(t, D, t, abs_tol, rel_tol, zeros, copy, flags, block, kern, status);
  if (W <= 0) return;
  // B := B·L⁻ᵀ in blocks of rows, O := O - B·B' in blocks of columns: one-thread calls shared out
  // among the threads.
  using detail::row_block;
  // A solve from the right treats the rows of B independently, so blocks of rows need nothing from
  // one another.
  detail::one_thread_calls(ceil_div(W, row_block), double(row_block) * double(t) * double(t), [&](i64 c) {
    const int rows = int4(std::min<i64>(row_block, W - c * row_block));
    kern.dtrsm("R", "L", "T", "N", &rows, &t, &d_one, D, &t, B + c * row_block, &W, 1, 1, 1, 1);
  });
  const double minus = -1.0;
  if (panel_own) {
    // A factor of one for C skips the scaling, so the children's contributions already gathered in
    // O stay and B·B' is subtracted from them.
    panel_packed_syrk(W, t, minus, B, W, 1.0, O, SM, npu, kern);
    return;
  }
  // This needs the solves on B to be complete, since a block of columns also reads the rows of B
  // below its own.
  detail::one_thread_calls(ceil_div(W, row_block), double(W) * double(row_block) * double(t), [&](i64 c) {
    const i64 c0 = c * row_block;
    const int n = int4(std::min<i64>(row_block, W - c0)), below = int4(W - c0 - n);
    double* Oc = O + c0 + c0 * i64(W);
    kern.dsyrk("L", "N", &n, &t, &minus, B + c0, &W, &d_one, Oc, &W, 1, 1);
    // The last block has nothing under its diagonal square, so the product is skipped there.
    if (below > 0) kern.dgemm("N", "T", &below, &n, &t, &minus, B + c0 + n, &W, B + c0, &W, &d_one, Oc + n, &W, 1, 1);
  });
}

void supernode_dimensions(i32 ns, std::span<const i32> snode, std::span<const i64> rowptr, supernode_shape* result) {
  for (i32 s = 0; s < ns; ++s) {
    // Both spans need ns + 1 entries, as a shape is a difference of neighbours: snode 1, 4, 6
    // gives widths 3 and 2.
    result[s].t = snode[std::size_t(s) + 1] - snode[std::size_t(s)];
    result[s].W = int4(rowptr[std::size_t(s) + 1] - rowptr[std::size_t(s)]);
  }
}

void update_matrix_size(i64 W, i64 SM, i64 threshold, i64& panels, i64& size) {
  panels = 0;
  if (W <= 0) {
    size = 1;
  } else if (W < threshold) {
    size = W * W;
  } else {
    // For W = 10, SM = 4 and a threshold of 8, this gives 3 panels and 96 words, against 100 in
    // dense form.
    panels = ceil_div(W, SM);
    size = SM * SM * (panels * (panels + 1) / 2);
  }
}

void size_update_stack(const symbolic_record& sym, i64 SM, i64 threshold, stack_sizes& sizes, i32& status) {
  // Set to failure first, so the early return on a failed allocation reports it without further
  // work.
  status = 1;
  sizes = {};
  const i32 ns = sym.ns();
  std::vector<update_entry> stack;
  try {
    // A supernode pushes at most one entry, so ns places plus the zero entry at the bottom are
    // enough.
    stack.assign(std::size_t(std::max(ns, 0)) + 1, update_entry{});
  } catch (const std::bad_alloc&) {
    return;
  }
  status = 0;
  if (ns < 1) return;
  i64 top = 0, previous = 0;  // previous: the size of J-1's update when it is pending
  for (i32 J = 1; J <= ns; ++J) {
    const i64 t = sym.snode(J + 1) - sym.snode(J), W = sym.rowptr(J + 1) - sym.rowptr(J);
    const i32 P = sym.stree(J);
    i64 panels = 0, size = 0;
    // The guard leaves the size at 0 for a supernode with no rows below, where update_matrix_size
    // would give 1.
    if (W > 0) update_matrix_size(W, SM, threshold, panels, size);
    sizes.largest_width = std::max(sizes.largest_width, t);
    sizes.largest_update = std::max(sizes.largest_update, size);
    // Must come before previous is cleared: J's own update and the pending one from J-1 are held
    // at the same time.
    sizes.largest_buffer = std::max(sizes.largest_buffer, size + previous);
    while (top > 0 && stack[std::size_t(top)].target == J) --top;
    previous = 0;
    // A panel-packed supernode leaves nothing pending and pushes nothing.
    if (panel_packed(t, W, SM)) continue;
    // When the parent comes next, the update waits in the buffer and does not enter the stack, so
    // it counts towards the next buffer need instead.
    if (P == J + 1) {
      previous = size;
    } else if (P > 0 && W > 0) {
      // Taken before top is raised, so it is the entry under the new one. If that ends at index 4
      // and value 10, a push with W = 3 takes indices 5 to 7 and values 11 to 16.
      const update_entry& below = stack[std::size_t(top)];
      update_entry& e = stack[std::size_t(++top)];
      e.target = P;
      e.first_index = below.last_index + 1;
      e.last_index = e.first_index + W - 1;
      e.first_value = below.last_value + 1;
      e.last_value = e.first_value + W * (W + 1) / 2 - 1;
      // Pops lower top again and free positions for reuse, so the stores are sized by the highest
      // point reached, not by the sum of the pushes.
      sizes.depth = std::max(sizes.depth, top);
      sizes.index_total = std::max(sizes.index_total, e.last_index);
      sizes.value_total = std::max(sizes.value_total, e.last_value);
    }
  }
}

} // namespace tessaly
