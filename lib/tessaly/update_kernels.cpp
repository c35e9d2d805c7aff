// The update kernels of the multifrontal assembly, relative indices, packing, and the left-looking
// steps as routines.
#include "tessaly/update_kernels.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "runtime/units.hpp"
#include "tessaly/diagnostics.hpp"
#include "tessaly/extend_add_internal.hpp"

namespace tessaly {

namespace {

using namespace detail;
using i32 = std::int32_t;
using i64 = std::int64_t;

// BLAS takes its stride arguments by address, so the increment needs a named object.
const int one = 1;

// A consistency check failed: its line (format (A)) and a stop.
[[noreturn]] void stop_with(std::string_view line) {
  rt::write_line(6, line);
  rt::stop();
}

// Fields of record k of the update stack.
inline i64 field(const i64* stack, i64 ld, i64 k, i64 f) { return stack[(k - 1) * ld + f - 1]; }

// Pops J's records from the top, handing each to add(m, rel, values) (the packed triangle of the
// record).
template <class Add>
void pop_records(i64& top, const i64* stack, i64 ld, const i32* rel, double* values, i32 J, Add add) {
  // Testing top first keeps the loop from reading a record 0 on an empty stack. Popping changes
  // only top, the record itself stays in the stack array. With fields 2 and 3 equal to 7 and 9,
  // add receives m = 3 and the indices from rel + 6.
  while (top > 0 && field(stack, ld, top, 1) == J) {
    const i64 first = field(stack, ld, top, 2), last = field(stack, ld, top, 3), p = field(stack, ld, top, 4);
    add(static_cast<i32>(last - first + 1), rel + (first - 1), values + (p - 1));
    --top;
  }
}

// Copies column j (from its diagonal src, k2-j+1 entries) into the packed triangle of order k2.
void copy_column(i64 j, i64 k2, const double* src, double* packed) {
  // Positions count from 1, hence the - 1. For k2 = 4 and j = 3 the two earlier columns hold 4 + 3
  // entries, so the diagonal is at position 8 and to is packed + 7.
  double* to = packed + (packed_lower_position(j, j, k2) - 1);
  const i64 len = k2 - j + 1;
  if (len >= 13 && (to + len <= src || src + len <= to)) {
    std::memcpy(to, src, std::size_t(len) * sizeof(double));
  } else {
    // The ascending order matters when a full matrix is packed in place: for k2 = 4, column 2
    // moves from offset 5 to offset 4, so each entry is read before a later store can cover it.
    for (i64 i = 0; i < len; ++i) to[i] = src[i];
  }
}

// Builds the work column of K's target row m: work[0 .. r-m] = L_K(m..r, .) L_K(m, .)'.
void build_column(i64 m, i32 r, i32 ncol, const double* LK, i32 mK, double* work, decltype(&daxpy_) daxpy) {
  // DAXPY adds to work, so the r-m+1 words must be zero on entry; the callers clear them again
  // after each target row.
  const int len = static_cast<int>(r - m + 1);
  for (i64 c = 1; c <= ncol; ++c) {
    const double* x = LK + (c - 1) * i64(mK) + (m - 1);
    // x serves twice: its first element, L_K(m, c), is the scalar, and the column from row m down
    // is the vector.
    daxpy(&len, x, x, &one, work, &one);
  }
}

} // namespace

// The scan stops at the first index above t, so the result is right only for ascending rel. With
// rel = 1, 3, 6 and t = 4 it is 2.
std::int32_t leading_columns(std::int32_t m, const std::int32_t* rel, std::int32_t t) {
  i32 s = 0;
  while (s < m && rel[s] <= t) ++s;
  return s;
}

void mf_extend_add(i32 t, i32 W, double* F11, double* F21, double* F22, i32 m, const i32* rel, double* src) {
  mf_extend_add_split(t, W, F11, F21, F22, m, rel, src);
}

void mf_extend_add_split(i32 t, i32 W, double* F11, double* F21, double* F22, i32 m, const i32* rel, double* src) {
  // The two form objects carry the storage layout: called with a column number from 1, a form
  // gives the address of that column's diagonal. The wrappers below differ only in the forms they
  // pass.
  extend_add_front(t, W, F11, F21, m, rel, packed_form{src, m}, full_form{F22, W});
}

void mf_extend_add_starts(i32 t, i32 W, double* F11, double* F21, double* F22, const i64* starts, i32 m,
                          const i32* rel, double* src) {
  mf_extend_add_split_starts(t, W, F11, F21, F22, starts, m, rel, src);
}

void mf_extend_add_split_starts(i32 t, i32 W, double* F11, double* F21, double* F22, const i64* starts, i32 m,
                                const i32* rel, double* src) {
  extend_add_front(t, W, F11, F21, m, rel, packed_form{src, m}, starts_form{F22, starts});
}

void mf_extend_add_panel_f22(i32 t, i32 W, i64 np, i64 SM, double* F11, double* F21, double* F22, i32 m,
                             const i32* rel, double* src) {
  extend_add_front(t, W, F11, F21, m, rel, packed_form{src, m}, panel_form{F22, np, SM});
}

void mf_extend_add_dense_source(i32 t, i32 W, double* F11, double* F21, double* F22, i32 m, const i32* rel,
                                double* src) {
  extend_add_front(t, W, F11, F21, m, rel, full_form{src, m}, full_form{F22, W});
}

void mf_extend_add_panel_source(i32 t, i32 W, double* F11, double* F21, double* F22, i64 np, i64 SM, i32 m,
                                const i32* rel, double* src) {
  // Here np and SM describe the source, whereas in mf_extend_add_panel_f22 they describe F22.
  extend_add_front(t, W, F11, F21, m, rel, panel_form{src, np, SM}, full_form{F22, W});
}

void mf_extend_add_indexed_source(i32 t, i32 W, double* F11, double* F21, double* F22, i32 m, const i32* rel,
                                  double* src, const i64* src_starts) {
  extend_add_front(t, W, F11, F21, m, rel, starts_form{src, src_starts}, full_form{F22, W});
}

void mf_extend_add_panel_both(i32 t, i32 W, i64 np, i64 SM, double* F11, double* F21, double* F22, i32 m,
                              const i32* rel, double* src) {
  extend_add_front(t, W, F11, F21, m, rel, panel_form{src, np, SM}, panel_form{F22, np, SM});
}

void mf_extend_add_into_panel(i64 np, i64 SM, double* front, i32 m, const i32* rel, double* src) {
  // A single front has no F11, F21 and F22 split, so no t is passed and rel addresses rows and
  // columns of the whole front.
  extend_add_single(m, rel, packed_form{src, m}, panel_form{front, np, SM});
}

void mf_extend_add_dense_into_panel(i64 np, i64 SM, double* front, i32 m, const i32* rel, double* src) {
  extend_add_single(m, rel, full_form{src, m}, panel_form{front, np, SM});
}

void mf_extend_add_panel_into_panel(i64 np, i64 SM, double* front, i32 m, i64 src_np, i64 src_SM, const i32* rel,
                                    double* src) {
  extend_add_single(m, rel, panel_form{src, src_np, src_SM}, panel_form{front, np, SM});
}

void mf_extend_add_into_positions(double* front, const i64* front_starts, i32 m, const i32* rel, double* src) {
  extend_add_single(m, rel, packed_form{src, m}, starts_form{front, front_starts});
}

void mf_extend_add_indexed_into_positions(double* front, const i64* front_starts, i32 m, const i32* rel,
                                          double* src, const i64* src_starts) {
  extend_add_single(m, rel, starts_form{src, src_starts}, starts_form{front, front_starts});
}

void mf_pop_extend_add(i32 t, i32 W, i64& top, const i64* stack, i64 ld, const i32* rel, double* values, i32 J,
                       double* F11, double* F21, double* F22) {
  pop_records(top, stack, ld, rel, values, J,
              [&](i32 m, const i32* r, double* v) { mf_extend_add(t, W, F11, F21, F22, m, r, v); });
}

void mf_pop_extend_add_starts(i32 t, i32 W, i64& top, const i64* stack, i64 ld, const i32* rel, double* values,
                              i32 J, double* F11, double* F21, double* F22, const i64* starts) {
  pop_records(top, stack, ld, rel, values, J, [&](i32 m, const i32* r, double* v) {
    mf_extend_add_split_starts(t, W, F11, F21, F22, starts, m, r, v);
  });
}

void mf_pop_extend_add_into_panel(i64& top, const i64* stack, i64 ld, const i32* rel, double* values, i32 J, i64 np,
                                  i64 SM, double* front) {
  pop_records(top, stack, ld, rel, values, J,
              [&](i32 m, const i32* r, double* v) { mf_extend_add_into_panel(np, SM, front, m, r, v); });
}

void mf_assemble_sorted(i32 t, i32 W, double* F11, double* F21, double* F22, i64 count, const i64* keys,
                        const double* values) {
  const i64 R = i64(t) + W;
  i64 k = 0;  // the cursor, from 0
  // Adds the run of equal keys at the cursor to entry when |key| = K; false once the pairs are used up.
  auto visit = [&](i64 K, double& entry) {
    // An empty list ends the assembly at the first position visited.
    if (k >= count) return false;
    if ((keys[k] < 0 ? -keys[k] : keys[k]) != K) return true;
    // The run is matched on the signed key, while the position was matched on its absolute value,
    // so that the negative F11 keys find their place.
    const i64 key = keys[k];
    double sum = 0.0;
    for (; k < count && keys[k] == key; ++k) sum += values[k];
    entry += sum;
    return k < count;
  };
  // Ascending order puts the negative keys first, largest magnitude first, which is why F11 is
  // walked backwards. For t = 2 and W = 1 the F11 keys come as -4, -2, -1, and the loop visits
  // positions 4, 2, 1. Another visiting order would leave the cursor waiting at a key whose
  // position has passed.
  for (i64 c = t; c >= 1; --c)
    for (i64 r = t; r >= c; --r)
      if (!visit(packed_lower_position(r, c, R), F11[(r - 1) + (c - 1) * t])) return;
  // The remaining keys are positive and ascend through F21 and then F22, since columns 1..t
  // precede the others in the packed triangle. In the same example they are 3 and 5, then 6.
  for (i64 c = 1; c <= t; ++c)
    for (i64 r = t + 1; r <= R; ++r)
      if (!visit(packed_lower_position(r, c, R), F21[(r - t - 1) + (c - 1) * W])) return;
  for (i64 c = t + 1; c <= R; ++c)
    for (i64 r = c; r <= R; ++r)  // the rows above the diagonal hold nothing
      if (!visit(packed_lower_position(r, c, R), F22[(r - t - 1) + (c - t - 1) * W])) return;
}

void mf_pop_assemble_sorted(i32 t, i32 W, i64& top, const i64* stack, i64 ld, double* values, i64* keys, i32 J,
                            double* F11, double* F21, double* F22) {
  // low moves down to the record just below J's run, while top stays put until the pairs have been
  // assembled.
  i64 low = top;
  while (low > 0 && field(stack, ld, low, 1) == J) --low;
  if (low == top) return;
  // One stretch covers the whole run, so the records' values must lie in stack order; whatever
  // lies between the two ends is sorted and assembled too.
  const i64 first = field(stack, ld, low + 1, 4), last = field(stack, ld, top, 5), count = last - first + 1;
  // The sort takes a 4-byte count, so the limit must be tested before the cast below.
  if (count > std::numeric_limits<i32>::max())
    stop_with("ERROR: mf_pop_assemble_sorted() more than 2147483647 entries to sort");
  if (count > 0) {
    // Keys and values are reordered together, and the spans end at the run's own stretch, so pairs
    // of records further down the stack keep their places.
    sort_int8_real(static_cast<i32>(count), std::span<i64>(keys + (first - 1), std::size_t(count)),
                   std::span<double>(values + (first - 1), std::size_t(count)));
    mf_assemble_sorted(t, W, F11, F21, F22, count, keys + (first - 1), values + (first - 1));
  }
  // The records are dropped even when their stretch is empty.
  top = low;
}

void packed_keys(i32 m, i32 N, const i32* rel, i64* keys) {
  i64 k = 0;
  // rel must ascend so that rel(j) >= rel(i), a row on or below the diagonal. For rel = 1, 3 and N
  // = 3 the triangle has order 4 and the keys are 1, 3, 8. The signed variant uses order N, so the
  // two kinds of key cannot be mixed.
  for (i32 i = 1; i <= m; ++i)
    for (i32 j = i; j <= m; ++j) keys[k++] = packed_lower_position(rel[j - 1], rel[i - 1], i64(N) + 1);
}

void packed_keys_signed(i32 m, i32 N, i32 t, const i32* rel, i64* keys) {
  i64 k = 0;
  for (i32 i = 1; i <= m; ++i)
    for (i32 j = i; j <= m; ++j) {
      const i64 key = packed_lower_position(rel[j - 1], rel[i - 1], N);
      // For rel = 1, 3 with N = 3 and t = 1 the keys are -1, 3, 6: only the first pair has both
      // indices among the front's columns.
      keys[k++] = rel[i - 1] <= t && rel[j - 1] <= t ? -key : key;
    }
}

void packed_pairs(i32 t, i32 W, i32* pairs, i64 ld) {
  const i32 R = t + W;
  i64 k = 0;
  // k runs on across the columns instead of restarting. For t = W = 1 the records are (1,1),
  // (2,1), (2,2), row first.
  for (i32 i = 1; i <= R; ++i)
    for (i32 j = i; j <= R; ++j, ++k) {
      pairs[k * ld] = j;
      pairs[k * ld + 1] = i;
    }
}

void pack_lower_clear(i32 m, double* full, double* packed) {
  // The two arrays must be separate: column 1 starts at the same offset in both forms, so in a
  // packing in place the zeroing would erase the entry just stored.
  for (i64 c = 1; c <= m; ++c) {
    double* x = full_form{full, m}(c);
    double* to = packed_form{packed, m}(c);
    for (i64 i = 0; i <= m - c; ++i) {
      to[i] = x[i];
      x[i] = 0.0;
    }
  }
}

void pack_columns_clear(i32 k1, i32 k2, double* src, const i64* starts, double* packed) {
  // j stays an absolute column number in both forms, so packed space before column k1 is left as
  // it was. For k1 = 2 and k2 = 3, positions 4 to 6 are written and 1 to 3 are not.
  for (i64 j = k1; j <= k2; ++j) {
    double* x = starts_form{src, starts}(j);
    double* to = packed_form{packed, k2}(j);
    for (i64 i = 0; i <= k2 - j; ++i) {
      to[i] = x[i];
      x[i] = 0.0;
    }
  }
}

void pack_lower_copy(i32 k1, i32 k2, const double* full, double* packed) {
  // Successive diagonals of a full matrix of order k2 lie k2 + 1 words apart.
  for (i64 j = k1; j <= k2; ++j) copy_column(j, k2, full + (j - 1) * (i64(k2) + 1), packed);
}

void pack_lower_dcopy(i32 k1, i32 k2, const double* full, double* packed, decltype(&dcopy_) dcopy) {
  for (i64 j = k1; j <= k2; ++j) {
    const int len = static_cast<int>(k2 - j + 1);
    dcopy(&len, full + (j - 1) * (i64(k2) + 1), &one, packed_form{packed, k2}(j), &one);
  }
}

void pack_panel_columns(i32 k1, i32 k2, i64 np, i64 SM, const double* panel, double* packed) {
  // packed_diagonal_position takes the column from 0 but returns a position from 1, hence both
  // subtractions.
  for (i64 j = k1; j <= k2; ++j) copy_column(j, k2, panel + (packed_diagonal_position(j - 1, np, SM) - 1), packed);
}

void pack_columns_dcopy(i32 k1, i32 k2, const double* src, const i64* starts, double* packed,
                        decltype(&dcopy_) dcopy) {
  for (i64 j = k1; j <= k2; ++j) {
    const int len = static_cast<int>(k2 - j + 1);
    dcopy(&len, src + (starts[j - 1] - 1), &one, packed_form{packed, k2}(j), &one);
  }
}

void set_relative_indices(i32 nrows, const i32* rows, i32 ntarget, const i32* target, i32* ridx) {
  // With no target rows this returns quietly, leaving ridx unset, instead of stopping as an
  // unmatched row does.
  if (nrows < 1 || ntarget < 1) return;
  for (i32 i = 0; i < nrows; ++i) {
    // Each search restarts at the top, so neither list need be sorted; with a duplicate in target
    // the first place wins.
    i32 k = 0;
    while (k < ntarget && target[k] != rows[i]) ++k;
    if (k == ntarget) stop_with("ERROR: set_relative_indices() ridx is not determined.");
    ridx[i] = k + 1;
  }
}

void set_relative_indices1(i32 nrows, const i32* rows, i32 first, i32 t, i32 nbelow, const i32* below,
                           i32* ridx) {
  for (i32 i = 0; i < nrows; ++i) {
    // With first = 10 and t = 3, row 11 gets 2, and a row found second in below gets 2 + 3 = 5.
    if (rows[i] >= first && rows[i] - first < t) {
      ridx[i] = rows[i] - first + 1;
    } else if (nbelow > 0) {
      i32 k = 0;
      while (k < nbelow && below[k] != rows[i]) ++k;
      if (k == nbelow) stop_with("ERROR: set_relative_indices1() ridx is not determined.");
      ridx[i] = k + 1 + t;
    }
  }
}

void snll_collect_updates(i32 J, i32* link, i32* remaining, i32& count, i32* members, i32* rows_left,
                          const i32* snmap, const i64* rowptr, const i32* rowind, i32 lj) {
  count = 0;
  for (i32 K = link[J - 1]; K >= 1;) {
    members[count] = K;
    const i32 r = remaining[K - 1];
    // rowptr[K] is the start of supernode K+1, so the last r rows of K end just before it. With
    // rowptr[K] = 21 and r = 4 they are places 17 to 20, index 16 onwards.
    const i32* rows = rowind + (rowptr[K] - r - 1);  // K's remaining rows
    // The rows ascend, so the count of those up to lj is also the offset of the first row beyond
    // J.
    i32 cnt = 0;
    while (cnt < r && rows[cnt] <= lj) ++cnt;
    // The successor must be saved here, because the relinking below overwrites link[K-1] and the
    // walk would continue in another supernode's list.
    const i32 next = link[K - 1];
    // A member with no row beyond lj joins no further list.
    if (cnt < r) {
      const i32 s = snmap[rows[cnt] - 1];
      link[K - 1] = link[s - 1];
      link[s - 1] = K;
    }
    remaining[K - 1] = std::max(r - cnt, 0);
    rows_left[count] = remaining[K - 1];
    ++count;
    K = next;
  }
}

void snll_simulate_work(const symbolic_record& sym, i64 SM, i64& largest_sum, i64& largest_work, i64& largest_store,
                        i32& status) {
  // The counts come from the symbolic structure alone; no factor values are needed.
  const work_counts w = simulate_work_store(sym, SM);
  largest_sum = w.max_mem;
  largest_work = w.tmp;
  largest_store = w.lj;
  status = 0;
}

void snll_update_store_scatter(i32 r, i32 ncol, i32 cnt, const double* LK, i32 t, i32 W, i32 mK, double* store,
                               const i32* rel, double* work, decltype(&daxpy_) daxpy) {
  for (i64 m = 1; m <= cnt; ++m) {
    build_column(m, r, ncol, LK, mK, work, daxpy);
    // rel counts upwards from the last row, so R - rel is the column from 1.
    const i64 c1 = i64(t) + W - rel[m];           // the store column of the target row, from 1
    // e is the word count of the first c1 columns, and its last word belongs to the row with rel
    // 0; a row with rel q is thus at index e - q - 1. For t = 2, W = 1 and rel[m] = 1, c1 = 2 and
    // e = 5, so the diagonal lands at store[3].
    const i64 e = c1 * (2 * i64(t) - c1 + 1) / 2 + c1 * W;  // its last word
    for (i64 i = m; i <= r; ++i) store[e - rel[i] - 1] += work[i - m];
    // The next target row accumulates into the same words, so they must be zero again.
    std::fill(work, work + (r - m + 1), 0.0);
  }
}

void snll_update_panel_scatter_positions(i32 r, i32 ncol, i32 cnt, const double* LK, i32 t, i32 mK,
                                         const i64* dpos, double* block, const i32* rel, double* work,
                                         decltype(&daxpy_) daxpy) {
  for (i64 m = 1; m <= cnt; ++m) {
    build_column(m, r, ncol, LK, mK, work, daxpy);
    // The target column from 1 is t - rel[m]. For t = 4, rel[m] = 3 and rel[i] = 1, that is column
    // 1, and the entry lies two words below its diagonal.
    double* d = block + (dpos[t - rel[m] - 1] - 1);  // the target column's diagonal
    // This target takes the update directly with a minus sign; the store variant adds, and
    // snll_subtract_store applies the sign later.
    for (i64 i = m; i <= r; ++i) d[rel[m] - rel[i]] -= work[i - m];
    std::fill(work, work + (r - m + 1), 0.0);
  }
}

void snll_subtract_store(i32 t, i32 W, double* block, double* store) {
  const i64 R = i64(t) + W;
  for (i64 c = 0; c < t; ++c) {
    // For t = 3 and W = 2 the columns start at offsets 0, 5 and 9.
    double* s = store + c * (2 * R - c + 1) / 2;  // packed column c: rows c .. R-1
    double* d = block + c * t;
    for (i64 i = c; i < t; ++i) {
      d[i] -= s[i - c];
      // Clearing each word as it is used leaves the store ready for the next target's sums.
      s[i - c] = 0.0;
    }
  }
  for (i64 c = 0; c < t; ++c) {
    // t - c skips the rows already taken by the diagonal block. With t = 3 and W = 2, column 1
    // starts at 5 and its first row below the block is at 7.
    double* s = store + c * (2 * R - c + 1) / 2 + (t - c);
    // The W x t block follows the t x t diagonal block directly and has leading dimension W.
    double* b = block + i64(t) * t + c * W;
    for (i64 i = 0; i < W; ++i) {
      b[i] -= s[i];
      s[i] = 0.0;
    }
  }
}

} // namespace tessaly
