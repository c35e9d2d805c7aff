// Tessaly symbolic factorization: sorting, lower pattern, row structure, storage totals, split,
// statistics, layout and the analysis step.
#include "tessaly/symbolic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/timers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using rt::View;

// The step lines of the analysis: format (A) at |level| > 2.
void step_line(bool talk, std::string_view text) {
  if (talk) rt::write(6, "(A)", text);
}

// The upper pattern of P A P' by columns (uptr: n+1 pointers from 1): entry (i, j) goes to column
// max(p, q) as row min(p, q); a row without entries gives its diagonal. Rows in input order.
void permuted_upper_by_columns(i32 n, std::span<const i32> ia_in, std::span<const i32> ja_in,
                               std::span<const i32> iperm_in, std::span<i32> uptr_out, std::span<i32> urows_out) {
  View<const i32> ia(ia_in), ja(ja_in), iperm(iperm_in);
  View<i32> uptr(uptr_out), urows(urows_out);
  std::vector<i32> next(std::size_t(n) + 1, 0);
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = iperm(i);
    if (ia(i + 1) <= ia(i)) ++next[std::size_t(p)];
    for (i32 k = ia(i); k < ia(i + 1); ++k) ++next[std::size_t(std::max(p, iperm(ja(k))))];
  }
  uptr(1) = 1;
  for (i32 j = 1; j <= n; ++j) {
    uptr(j + 1) = uptr(j) + next[std::size_t(j)];
    next[std::size_t(j)] = uptr(j);
  }
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = iperm(i);
    if (ia(i + 1) <= ia(i)) urows(next[std::size_t(p)]++) = p;
    for (i32 k = ia(i); k < ia(i + 1); ++k) {
      const i32 q = iperm(ja(k));
      urows(next[std::size_t(std::max(p, q))]++) = std::min(p, q);
    }
  }
}

// The lower pattern by columns of an upper one: column k gets row i for every row k of upper
// column i, the columns taken in order, so that the rows of every column ascend.
void transpose_to_lower(i32 n, std::span<const i32> uptr_in, std::span<const i32> urows_in,
                        std::span<i32> colptr_out, std::span<i32> lrows_out) {
  View<const i32> uptr(uptr_in), urows(urows_in);
  View<i32> colptr(colptr_out), lrows(lrows_out);
  std::vector<i32> next(std::size_t(n) + 1, 0);
  for (i32 k = 1; k < uptr(n + 1); ++k) ++next[std::size_t(urows(k))];
  colptr(1) = 1;
  for (i32 j = 1; j <= n; ++j) {
    colptr(j + 1) = colptr(j) + next[std::size_t(j)];
    next[std::size_t(j)] = colptr(j);
  }
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = uptr(i); k < uptr(i + 1); ++k) lrows(next[std::size_t(urows(k))]++) = i;
}

// Whether every one of the k ascending values v (repeats allowed) is among the m ascending values
// of set: a binary search each when they are few, else one walk through both.
bool within(const i32* v, i64 k, const i32* set, i64 m) {
  if (k == 0) return true;
  if (m == 0) return false;
  if (k * 16 < m) {
    for (i64 i = 0; i < k; ++i)
      if (!std::binary_search(set, set + m, v[i])) return false;
    return true;
  }
  i64 p = 0;
  for (i64 i = 0; i < k; ++i) {
    while (p < m && set[p] < v[i]) ++p;
    if (p == m || set[p] != v[i]) return false;
  }
  return true;
}

} // namespace

void sort_int(i64 m, std::span<i32> values) {
  if (m <= 1) return;
  i32* v = values.data() - 1;  // v[1] .. v[m]
  RT_CHECK_INDEX("sort_int", m, 1, static_cast<i64>(values.size()));
  // 64 ranges: the smaller part is taken first, so the stack never holds more than log2(m).
  i64 stack[64][2];
  int top = 0;
  stack[0][0] = 1;
  stack[0][1] = m;
  top = 1;
  while (top > 0) {
    --top;
    const i64 low = stack[top][0], high = stack[top][1];
    if (high - low <= 20) {
      for (i64 i = low + 1; i <= high; ++i) {
        const i32 x = v[i];
        i64 k = i - 1;
        while (k >= low && v[k] > x) {
          v[k + 1] = v[k];
          --k;
        }
        v[k + 1] = x;
      }
      continue;
    }
    const i32 a = v[low], b = v[(low + high) / 2], c = v[high];
    const i32 pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    i64 i = low - 1, k = high + 1;
    for (;;) {
      do --k;
      while (v[k] > pivot);
      do ++i;
      while (v[i] < pivot);
      if (i < k) {
        std::swap(v[i], v[k]);
      } else {
        break;
      }
    }
    // [low, k] and [k+1, high]: the larger one goes below the smaller one.
    if (k - low > high - k - 1) {
      stack[top][0] = low, stack[top][1] = k, ++top;
      stack[top][0] = k + 1, stack[top][1] = high, ++top;
    } else {
      stack[top][0] = k + 1, stack[top][1] = high, ++top;
      stack[top][0] = low, stack[top][1] = k, ++top;
    }
  }
}

void sort_column_rows(i32 n, std::span<const i32> colptr_in, std::span<i32> lrows) {
  View<const i32> colptr(colptr_in);
  for (i32 j = 1; j <= n; ++j) {
    const i64 first = colptr(j), count = i64(colptr(j + 1)) - first;
    if (count > 1) sort_int(count, lrows.subspan(std::size_t(first - 1), std::size_t(count)));
  }
}

void find_permuted_structure(i32 n, std::span<const i32> ia_in, std::span<const i32> ja_in,
                             std::span<const i32> iperm_in, std::span<i32> colptr_out, std::span<i32> lrows_out) {
  View<const i32> ia(ia_in), ja(ja_in), iperm(iperm_in);
  View<i32> colptr(colptr_out), lrows(lrows_out);
  std::vector<i32> count(std::size_t(std::max(n, 0)) + 1, 0);
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = iperm(i);
    if (ia(i + 1) <= ia(i)) ++count[std::size_t(p)];
    for (i32 k = ia(i); k < ia(i + 1); ++k) ++count[std::size_t(std::min(p, iperm(ja(k))))];
  }
  colptr(1) = 1;
  for (i32 j = 1; j <= n; ++j) colptr(j + 1) = colptr(j) + count[std::size_t(j)];
  for (i32 j = 1; j <= n; ++j) count[std::size_t(j)] = colptr(j);  // next free place of column j
  for (i32 i = 1; i <= n; ++i) {
    const i32 p = iperm(i);
    if (ia(i + 1) <= ia(i)) lrows(count[std::size_t(p)]++) = p;
    for (i32 k = ia(i); k < ia(i + 1); ++k) {
      const i32 q = iperm(ja(k));
      lrows(count[std::size_t(std::min(p, q))]++) = std::max(p, q);
    }
  }
}

namespace {

// The row structure of build_row_structure, the rows kept by store: rows(f) gives those of the
// maximal supernode with first column f, keep(j, rows, count, sum) stores them for a new one,
// chained(j, count) records a column that continues one.
template <class Store>
i64 row_structure(i32 n, const column_rows& a_rows, std::span<i32> parent_io, bool derive_parent,
                  std::span<i64> colcount_out, Store& store, std::optional<i32> level) {
  if (n < 1) return 0;
  View<i32> parent(parent_io);
  View<i64> colcount(colcount_out);
  const std::size_t m = std::size_t(n) + 2;
  // owner: the first column of each column's maximal supernode; head / sibling: the children of
  // each column; out and merged: the rows of the column being built, merged into one from the
  // other.
  const std::size_t cols = std::size_t(n);
  std::vector<i32> owner(m, 0), head(m, 0), sibling(m, 0), out(cols), merged(cols), abuf(cols);
  const bool talk = level && std::abs(i64(*level)) > 2;
  constexpr i64 step = i64(1) << 31;
  i64 total = 0, threshold = step, lines = 0;
  // The rows of column c, c first.
  auto rows_of = [&](i32 c) { return store.rows(owner[c]) + (c - owner[c]); };
  // The rows of out (len, ascending, no repeats) merged with v (k, ascending, no repeats).
  i32* acc = out.data();
  i32* tmp = merged.data();
  auto merge = [&](i64 len, const i32* v, i64 k) {
    i64 a = 0, b = 0, r = 0;
    while (a < len && b < k) {
      const i32 x = acc[a], y = v[b];
      tmp[r++] = x <= y ? x : y;
      a += x <= y;
      b += y <= x;
    }
    while (a < len) tmp[r++] = acc[a++];
    while (b < k) tmp[r++] = v[b++];
    std::swap(acc, tmp);
    return r;
  };
  i32 f = 0;  // first column of the current maximal supernode
  for (i32 j = 1; j <= n; ++j) {
    const std::span<const i32> a = a_rows(j, abuf);
    // Column j inherits the rows of j-1 after j-1 when j is its parent; it continues the
    // supernode when nothing else adds a row.
    bool chain = j > 1 && parent(j - 1) == j;
    // The rows of the supernode from j on (ascending): those of its first column from place j - f.
    const i32* frows = chain ? store.rows(f) + (j - f) : nullptr;
    const i64 fcount = chain ? colcount(f) - (j - f) : 0;
    {
      const std::size_t skip = std::size_t(std::upper_bound(a.begin(), a.end(), j) - a.begin());
      chain = chain && within(a.data() + skip, i64(a.size() - skip), frows, fcount);
    }
    for (i32 c = head[std::size_t(j)]; chain && c != 0; c = sibling[std::size_t(c)])
      if (c != j - 1) chain = within(rows_of(c) + 1, colcount(c) - 1, frows, fcount);
    if (chain) {
      colcount(j) = colcount(j - 1) - 1;
      store.chained(j, colcount(j));
      owner[std::size_t(j)] = f;
    } else {
      f = j;
      // j, then the rows of A below it (repeats dropped), then every child's rows below it.
      i64 count = 0, sum = 0;
      acc[count++] = j;
      for (const i32 r : a)
        if (r > acc[count - 1]) acc[count++] = r;
      for (i32 c = head[std::size_t(j)]; c != 0; c = sibling[std::size_t(c)])
        count = merge(count, rows_of(c) + 1, colcount(c) - 1);
      for (i64 k = 0; k < count; ++k) sum += acc[k];
      store.keep(j, acc, count, sum);
      colcount(j) = count;
      owner[std::size_t(j)] = j;
    }
    if (derive_parent) parent(j) = colcount(j) > 1 ? rows_of(j)[1] : 0;
    const i32 p = parent(j);
    if (p > 0) {
      sibling[std::size_t(j)] = head[std::size_t(p)];
      head[std::size_t(p)] = j;
    }
    total += colcount(j);
    if (talk && total > threshold) {
      ++lines;
      threshold += step;
      rt::write(6, "(A,A,F6.2,A,A,I15,A,I6,A)", "find_row_indices:", "finished", 100.0 * double(j) / double(n), "%; ",
                "n_elem=", total, "; approx. ", 8 * lines, "GB");
    }
  }
  if (talk)
    rt::write(6, "(A,I20,A,F6.1,A)", "find_row_indices: elements=", total, "; approx. ", double(total) * 0x1p-28,
              "GB");
  return total;
}

// The column records of find_row_indices: every column's count and row sum, the rows in the
// record of each maximal supernode's first column.
struct record_store {
  std::span<column_row_list> lists;
  const i32* rows(i32 f) const { return lists[std::size_t(f - 1)].rows.data(); }
  void keep(i32 j, const i32* rows, i64 count, i64 sum) {
    column_row_list& rec = lists[std::size_t(j - 1)];
    rec.rows.allocate(count);
    std::copy_n(rows, count, rec.rows.data());
    rec.count = static_cast<i32>(count);
    rec.row_sum = sum;
  }
  void chained(i32 j, i64 count) {
    column_row_list& rec = lists[std::size_t(j - 1)];
    rec.count = static_cast<i32>(count);
    rec.row_sum = lists[std::size_t(j - 2)].row_sum - (j - 1);
  }
};

// The rows of the maximal supernodes one after another in one array, the first column's of each
// from place[f] on: no allocation a supernode, and with the columns of each supernode dropped the
// array becomes the factor's row indices where it stands.
struct pool_store {
  std::vector<i32> all;
  std::vector<i64> place;  // by first column; -1 for the other columns
  pool_store(i32 n, i64 guess) : place(std::size_t(n) + 1, -1) { all.reserve(std::size_t(guess)); }
  const i32* rows(i32 f) const { return all.data() + place[std::size_t(f)]; }
  void keep(i32 j, const i32* rows, i64 count, i64) {
    place[std::size_t(j)] = i64(all.size());
    all.insert(all.end(), rows, rows + count);
  }
  void chained(i32, i64) {}
};

} // namespace

i64 build_row_structure(i32 n, const column_rows& a_rows, std::span<i32> parent_io, bool derive_parent,
                        std::span<i64> colcount_out, std::span<column_row_list> lists, std::optional<i32> level) {
  clear_column_lists(n, lists);
  record_store store{lists};
  return row_structure(n, a_rows, parent_io, derive_parent, colcount_out, store, level);
}

void find_row_indices(i32 n, std::span<const i32> colptr_in, std::span<const i32> lrows_in,
                      std::span<const i32> parent_in, std::span<i64> colcount, std::span<column_row_list> lists,
                      std::optional<i32> level) {
  View<const i32> colptr(colptr_in);
  // The tree is only read: a copy keeps the kernel's one signature for both uses.
  std::vector<i32> parent(parent_in.begin(), parent_in.begin() + std::max(n, 0));
  auto column = [&](i32 j, std::span<i32>) {
    return lrows_in.subspan(std::size_t(colptr(j) - 1), std::size_t(colptr(j + 1) - colptr(j)));
  };
  build_row_structure(n, column, parent, false, colcount, lists, level);
}

void free_column_lists(std::vector<column_row_list>& lists) {
  for (auto& l : lists) l.rows.clear();
  lists.clear();
  lists.shrink_to_fit();
}

storage_totals supernode_storage_totals(i32, std::span<const i64> colcount_in, i32 ns, std::span<const i32> snode_in,
                                        i64 SM) {
  storage_totals t;
  if (ns < 1) return t;
  View<const i64> colcount(colcount_in);
  View<const i32> snode(snode_in);
  for (i32 s = 1; s <= ns; ++s) {
    const i64 ncol = snode(s + 1) - snode(s), c = colcount(snode(s)), d = c - ncol;
    t.lx += d > 0 || ncol <= SM ? c * ncol : panel_packed_size(ncol, SM);
    t.firsts += c;
    t.below += d;
  }
  return t;
}

i32 first_unsorted_supernode(i32 ns, std::span<const i32> snode_in) {
  View<const i32> snode(snode_in);
  for (i32 s = 1; s <= ns; ++s)
    if (snode(s + 1) <= snode(s)) return s;
  return 0;
}

void lay_out_supernodes(i32 n, std::span<const i64> colcount_in, i32 ns, std::span<const i32> snode_in, i64 SM,
                        std::span<i64> valptr_out, std::span<i64> rowptr_out, std::span<i32> rowind_out,
                        std::span<i32> snmap_out, const supernode_rows& rows_of) {
  View<const i64> colcount(colcount_in);
  View<const i32> snode(snode_in);
  View<i64> valptr(valptr_out), rowptr(rowptr_out);
  View<i32> rowind(rowind_out), snmap(snmap_out);
  (void)n;
  rowptr(1) = valptr(1) = 1;
  for (i32 s = 1; s <= ns; ++s) {
    const i32 f = snode(s);
    const i64 ncol = snode(s + 1) - f, c = colcount(f), d = c - ncol;
    for (i32 j = f; j < snode(s + 1); ++j) snmap(j) = s;
    valptr(s + 1) = valptr(s) + (d > 0 || ncol <= SM ? c * ncol : panel_packed_size(ncol, SM));
    if (d > 0) {
      const i32* rows = rows_of(s);
      RT_CHECK_INDEX("row index", rowptr(s) + d - 1, 1, rowind.size());
      std::copy(rows + ncol, rows + ncol + d, rowind.data() + (rowptr(s) - 1));
    }
    rowptr(s + 1) = rowptr(s) + d;
  }
}

void print_partition_statistics(i32 ns, std::span<const i32> snode_in, std::span<const i32> stree_in,
                                const analysis_settings& set, const analysis_outcome& out) {
  View<const i32> snode(snode_in), stree(stree_in);
  if (out.auto_panel) rt::write(6, "(A,I11)", "   NOTE: panel size is automatically detecied: SM=", out.SM);
  rt::write(6, "(A,I11)", "   ns       =", ns);
  rt::write(6, "(A,I11)", "   maxcolcnt=", out.max_count);
  rt::write(6, "(A,F11.3)", "   increase =", float(out.totals.lx) / float(set.nnz));
  rt::write(6, "(A,I11)", "   nsplit   =", set.split);
  rt::write(6, "(A,I11)", "   nLNZ     =", out.totals.lx);
  std::vector<i32> kids(std::size_t(std::max(ns, 0)) + 1, 0);
  i32 root_width = 0, other_width = 0;
  for (i32 s = 1; s <= ns; ++s) {
    const i32 w = snode(s + 1) - snode(s);
    if (stree(s) <= 0) {
      root_width = std::max(root_width, w);
    } else {
      other_width = std::max(other_width, w);
      ++kids[std::size_t(stree(s))];
    }
  }
  i32 most = std::numeric_limits<i32>::min(), most_root = most;
  for (i32 s = 1; s <= ns; ++s) {
    most = std::max(most, kids[std::size_t(s)]);
    if (stree(s) <= 0) most_root = std::max(most_root, kids[std::size_t(s)]);
  }
  rt::write(6, "(A,I11)", "   |Sm|     =", root_width);
  rt::write(6, "(A,I11)", "   max|Sj|  =", other_width);
  rt::write(6, "(A,2I11)", "   max_kids =", most, most_root);
}

void print_storage_statistics(i32 ntarget, i32 ns, const analysis_settings& set, const analysis_outcome& out) {
  const float a = float(set.nnz), l0 = float(out.l0), lx = float(out.totals.lx);
  rt::write(6, "(A,I11)", "   ntarget  =", ntarget);
  rt::write(6, "(A,I11)", "   splns    =", ns);
  rt::write(6, "(A,I11)", "   |A|      =", set.nnz);
  rt::write(6, "(A,I11)", "   |L0|     =", out.l0);
  rt::write(6, "(A,I11)", "   |Lx|     =", out.totals.lx);
  rt::write(6, "(A,I11)", "   Lx blk   =", out.SM);
  rt::write(6, "(A,F11.3)", "   |L0|/|A| =", l0 / a);
  rt::write(6, "(A,F11.3)", "   |Lx|/|A| =", lx / a);
  rt::write(6, "(A,F11.3)", "   |Lx|/|L0|=", lx / l0);
}

i32 split_supernodes(std::span<const i32> parent, i32 split, i32& ns, rt::Array<i32>& snode, rt::Array<i32>& stree) {
  const panel_plan plan = count_supernode_panels(ns, whole(std::as_const(snode)), whole(std::as_const(stree)), split);
  if (plan.split <= 0) return 0;
  rt::Array<i32> pieces(plan.panels + 1);
  plan_supernode_panels(ns, whole(std::as_const(snode)), whole(std::as_const(stree)), split, whole(pieces));
  snode = std::move(pieces);
  stree.clear();
  stree.allocate(plan.panels);
  ns = static_cast<i32>(plan.panels);
  find_supernode_parents(parent, ns, whole(std::as_const(snode)), whole(stree));
  return plan.split;
}

void analyse_pattern(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const i32> iperm,
                     const analysis_settings& set, i32 level, symbolic_record& sym, analysis_outcome& out) {
  const bool talk = std::abs(i64(level)) > 2;
  const std::size_t m = std::size_t(n);
  std::vector<i64> colcount(m);
  std::vector<i32> parent(m);
  pool_store pool(n, 2 * (i64(ia[m]) - 1 + n));

  {
    // The upper pattern of P A P' by columns gives the tree in the numbering of iperm; its
    // transpose, the lower pattern by columns, comes out with the rows of every column sorted.
    const i64 room = i64(ia[m]) - 1 + n;
    if (room > std::numeric_limits<i32>::max()) throw std::length_error("lower pattern");
    std::vector<i32> colptr(m + 1), lrows(std::size_t(std::max<i64>(room, 1)));
    {
      std::vector<i32> uptr(m + 1), urows(std::size_t(std::max<i64>(room, 1)));
      permuted_upper_by_columns(n, ia, ja, iperm, uptr, urows);
      find_etree4(n, uptr, urows, parent);
      step_line(talk, "   * find_tree");
      transpose_to_lower(n, uptr, urows, colptr, lrows);
    }
    step_line(talk, "   * find_permuted_structure2");
    step_line(talk, "   * sort_matrix_indices");
    auto column = [&](i32 j, std::span<i32>) {
      return std::span<const i32>(lrows).subspan(std::size_t(colptr[std::size_t(j - 1)] - 1),
                                                 std::size_t(colptr[std::size_t(j)] - colptr[std::size_t(j - 1)]));
    };
    row_structure(n, column, parent, false, colcount, pool, std::nullopt);
    step_line(talk, "   * find_row_indices");
  }

  symbolic_record r;
  i32 ns = count_supernodes(n, parent, colcount);
  r.snode.allocate(i64(ns) + 1);
  r.stree.allocate(ns);
  mark_supernodes(n, parent, colcount, whole(r.snode));
  if (talk) rt::write(6, "(A,I10)", "   * find_maximal_supernode; ns=", ns);

  const i32 bad = first_unsorted_supernode(ns, whole(std::as_const(r.snode)));
  if (bad != 0) rt::write(6, "(A)", "ERROR: snode is not sorted and/or has duplicate data.");
  step_line(talk, "   * check_supernodal_structure");
  if (bad != 0) rt::stop();

  find_supernode_parents(parent, ns, whole(std::as_const(r.snode)), whole(r.stree));
  step_line(talk, "   * find_supernodal_etree_v1");

  out.SM = choose_panel_size(set, ns, whole(std::as_const(r.snode)));
  out.auto_panel = set.auto_panel;
  out.totals = supernode_storage_totals(n, colcount, ns, whole(std::as_const(r.snode)), out.SM);
  out.max_count = 0;
  for (i64 c : colcount) out.max_count = std::max(out.max_count, c);
  if (talk) print_partition_statistics(ns, whole(std::as_const(r.snode)), whole(std::as_const(r.stree)), set, out);

  const i32 ntarget = split_supernodes(parent, set.split, ns, r.snode, r.stree);
  if (ntarget > 0) out.totals = supernode_storage_totals(n, colcount, ns, whole(std::as_const(r.snode)), out.SM);
  parent.clear();
  parent.shrink_to_fit();
  out.l0 = 0;
  for (i64 c : colcount) out.l0 += c;
  if (talk) print_storage_statistics(ntarget, ns, set, out);

  // The layout. Without a split the rows below of every supernode go to their place in the pool
  // itself, before the rows they come from (a supernode's rows below follow its own columns), and
  // the pool becomes the row indices; a split repeats rows, which then go to an array of their own.
  r.valptr.allocate(i64(ns) + 1);
  r.rowptr.allocate(i64(ns) + 1);
  if (ntarget > 0) r.rowind.allocate(out.totals.below);
  r.snmap.allocate(n);
  r.dpos.allocate(n);
  i32 own = 0;
  auto rows_of = [&](i32 s) {
    const i32 f = r.snode(s);
    if (pool.place[std::size_t(f)] >= 0) own = f;
    return pool.rows(own) + (f - own);
  };
  const std::span<i32> rowind = ntarget > 0 ? whole(r.rowind) : std::span<i32>(pool.all);
  lay_out_supernodes(n, colcount, ns, whole(std::as_const(r.snode)), out.SM, whole(r.valptr), whole(r.rowptr),
                     rowind, whole(r.snmap), rows_of);
  if (ntarget == 0) {
    pool.all.resize(std::size_t(out.totals.below));
    r.rowind.vec() = std::move(pool.all);
  }
  set_diagonal_positions(whole(std::as_const(r.rowptr)), out.SM, ns, whole(std::as_const(r.snode)), whole(r.dpos));
  sym = std::move(r);
}

namespace {

bool holds_layout(const solver_state& s) {
  const symbolic_record& y = s.symbolic;
  return !y.snode.empty() || !y.snmap.empty() || !y.stree.empty() || !y.valptr.empty() || !y.rowptr.empty() ||
         !y.rowind.empty() || !y.dpos.empty() || !s.factor.sx2.empty() || !s.factor.cflag.empty();
}

} // namespace

i64 choose_panel_size(const analysis_settings& set, i32 ns, std::span<const i32> snode_in) {
  if (!set.auto_panel) return set.SM;
  View<const i32> snode(snode_in);
  i64 widest = 1;
  for (i32 s = 1; s <= ns; ++s) widest = std::max<i64>(widest, snode(s + 1) - snode(s));
  return widest;
}

analysis_settings analysis_settings_of(const solver_state& s) {
  analysis_settings set;
  set.SM = s.ip(ip_panel);
  set.auto_panel = s.ip(ip_auto_panel) != 0;
  set.split = static_cast<i32>(std::clamp<i64>(s.ip(ip_split), std::numeric_limits<i32>::min(),
                                               std::numeric_limits<i32>::max()));
  set.nnz = s.ip(ip_nnz);
  return set;
}

i32 check_analysis_entry(const solver_state& s, i32 n, std::span<const i32> ia, std::span<const i32> ja) {
  if (s.step() < step_ordered) return st_step;
  if (n < 1 || n != s.ip(ip_n) || ia.size() < std::size_t(n) + 1 || i64(ia[std::size_t(n)]) - 1 != s.ip(ip_nnz))
    return st_arguments;
  if (s.ordering.iperm.size() != n || s.ordering.perm.size() != n) return st_step;
  if (check_ija(n, ia, ja) != 0) return st_input;
  return st_ok;
}

void store_analysis(solver_state& s, symbolic_record&& sym, rt::Array<i32>&& cflag, factor_values&& sx2,
                    const analysis_outcome& out, float cpu0, i32 clock0) {
  s.symbolic = std::move(sym);
  s.factor.cflag = std::move(cflag);
  s.factor.sx2 = std::move(sx2);
  s.rp(rp_symfac_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_symfac_wall) = elapsed_clock(clock0, common::clock_count());
  if (out.auto_panel) s.ip(ip_panel) = out.SM;
  s.ip(ip_step) = step_symbolic;
  s.ip(ip_nsuper) = s.symbolic.ns();
  s.ip(ip_lx) = out.totals.lx;
  s.ip(ip_first_counts) = out.totals.firsts;
  s.ip(ip_rows_below) = out.totals.below;
  s.ip(ip_max_count) = out.max_count;
  s.ip(ip_l0) = out.l0;
}

i32 symfac(solver_state& s, i32 n, std::span<const i32> ia, std::span<const i32> ja, i32 level) {
  s.ensure_initialised();
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  if (const i32 status = check_analysis_entry(s, n, ia, ja); status != st_ok) return status;
  if (holds_layout(s)) return st_no_memory;
  const analysis_settings set = analysis_settings_of(s);
  symbolic_record sym;
  analysis_outcome out;
  rt::Array<i32> cflag;
  factor_values sx2;
  try {
    analyse_pattern(n, ia, ja, whole(std::as_const(s.ordering.iperm)), set, level, sym, out);
    const i64 lx = out.totals.lx;
    if (lx < 0 || lx != sym.valptr(sym.ns() + 1) - 1 || std::uint64_t(lx) > sx2.vec().max_size()) return st_overflow;
    cflag.allocate(n, 1, 0);
    sx2.allocate(lx);
  } catch (const std::bad_alloc&) {
    return st_no_memory;
  } catch (const std::length_error&) {
    return st_overflow;
  }
  store_analysis(s, std::move(sym), std::move(cflag), std::move(sx2), out, cpu0, clock0);
  return st_ok;
}

} // namespace tessaly
