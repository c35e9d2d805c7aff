// Tessaly's older entries: ordering entries, supernode and row-list utilities, and the older
// symbolic analysis, on the bodies of the live kernels.
#include "tessaly/older.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/timers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/status.hpp"
#include "varnex/ordering.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using rt::View;

} // namespace

void METIS_NodeND4(i32 n, std::span<const i32> xadj, std::span<const i32> adjncy, std::span<i32> perm,
                   std::span<i32> iperm, std::optional<std::span<const i32>> options) {
  // The table starts as zeros, so three options given become those three followed by five zeros,
  // and no options at all become eight zeros. Entries past the eighth are ignored.
  std::array<i32, 8> table{};
  if (options)
    for (std::size_t k = 0; k < table.size() && k < options->size(); ++k) table[k] = (*options)[k];
  METIS_NodeND(n, xadj, adjncy, 1, table, perm, iperm);
}

void METIS_NodeND8(i64, std::span<const i64>, std::span<const i32>, std::span<i64>, std::span<i64>) {
  rt::write(6, "(A)", "ERROR: METIS_NodeND8 is not implemented yet.");
  rt::stop();
}

void GENMMD4(i32 n, std::span<const i32> xadj, std::span<i32> adjncy, std::span<i32> perm, std::span<i32> iperm,
             std::optional<i32> delta, i32* nofsub) {
  const std::size_t m = std::size_t(std::max(n, 0));
  // Work arrays of the minimum degree ordering, one entry per node, which live only for this call.
  std::vector<i32> dhead(m), qsize(m), llist(m), marker(m);
  i32 count = 0;
  // The kernel takes the inverse permutation before the permutation, the reverse of this entry's
  // own order. It also gets adjncy as writable, so a caller that needs the graph afterwards keeps
  // a copy.
  varnex::GENMMD<i32>(n, xadj, adjncy, iperm, perm, delta.value_or(0), dhead, qsize, llist, marker,
                      std::numeric_limits<i32>::max(), count);
  if (nofsub != nullptr) *nofsub = count;
}

void GENMMD8(i64, std::span<const i64>, std::span<const i32>, std::span<i64>, std::span<i64>, i64, i64*) {
  rt::write(6, "(A)", "ERROR: GENMMD8 is not implemented yet.");
  rt::stop();
}

// Puts the ordering of a reduced graph and the m dense rows left out of it into one ordering of
// all n rows. With map = 1, 0, 2, 3, iperm = 2, 3, 1, dense = 2, m = 1 and offset = 3, perm
// becomes 4, 1, 3, 2 and iperm 2, 4, 3, 1.
void merge_dense_rows(i32 n, std::span<const i32> map_in, std::span<const i32> dense_in, std::span<i32> perm_out,
                      std::span<i32> iperm_io, i32 m, i32 offset) {
  View<const i32> map(map_in), dense(dense_in);
  View<i32> perm(perm_out), iperm(iperm_io);
  for (i32 k = 1; k <= n; ++k) perm(k) = 0;
  for (i32 k = 1; k <= n; ++k)
    if (map(k) > 0) perm(iperm(map(k))) = k;
  // The dense rows go in after offset in reverse order of their list, the last one first.
  for (i32 k = 1; k <= m; ++k) perm(offset + k) = dense(m - k + 1);
  // This must follow the first pass, which still reads the reduced numbering from iperm. Places
  // that no row took hold 0 and are skipped.
  for (i32 k = 1; k <= n; ++k)
    if (perm(k) >= 1 && perm(k) <= n) iperm(perm(k)) = k;
}

void get_size_for_graph(i32, i32) {
  rt::write(6, "(A)", "This function (get_size_for_graph) is obsolete.");
  rt::write(6, "(A)", "You have to use new function [get_size_for_graph_robust(n,ia,ja) ].");
  rt::stop();
}

i32 find_supernodes(i32 n, std::span<const i32> parent, std::span<const i64> colcount, std::span<i32> xsuper,
                    std::span<i32> colsn) {
  std::vector<i32> own;
  // The column map is built from the supernode starts, so a caller who wants only the map gets a
  // local array for them; n + 1 entries suffice, as there are at most n supernodes and one end
  // mark. With both spans empty the supernodes are only counted.
  if (xsuper.empty() && !colsn.empty()) {
    own.resize(std::size_t(std::max(n, 0)) + 1);
    xsuper = own;
  }
  const i32 ns = xsuper.empty() ? count_supernodes(n, parent, colcount) : mark_supernodes(n, parent, colcount, xsuper);
  if (!colsn.empty()) {
    View<const i32> first(xsuper);
    View<i32> map(colsn);
    // Starts 1, 3, 4 give the map 1, 1, 2.
    for (i32 s = 1; s <= ns; ++s)
      for (i32 j = first(s); j < first(s + 1); ++j) map(j) = s;
  }
  return ns;
}

i32 check_snode(i32 ns, std::span<const i32> snode) {
  // A non-zero result is printed and returned but does not stop the run; acting on it is left to
  // the caller.
  const i32 bad = first_unsorted_supernode(ns, snode);
  if (bad != 0) rt::write(6, "(A)", "ERROR: snode is not sorted and/or has duplicate data.");
  return bad;
}

void search_supernode_parents(std::span<const i32> parent, i32 ns, std::span<const i32> xsuper,
                              std::span<i32> sparent) {
  find_supernode_parents(parent, ns, xsuper, sparent);
}

// Gives column j a list of its own and reports status 1, where the shared form reports 0 for a
// column that borrows. It leaves owner and offset alone, which is why the shared form clears them
// first.
void set_column_list(std::span<column_list> records, i32 j, i32 c, i64 value, std::span<const i32> list,
                     i32& status) {
  column_list& r = records[std::size_t(j - 1)];
  r.count = c;
  r.value = value;
  r.list.allocate(c);
  std::copy_n(list.data(), std::max(c, 0), r.list.data());
  status = 1;
}

// Stores column j without a copy when its list is the tail of an earlier column's. If column 3
// owns 3, 5, 8 with value 16, then column 4 with count 2, value 13 and list 5, 8 has dist 1,
// passes 13 = 16 - 3 and both comparisons, and is stored as owner 3, offset 2.
void set_column_list_shared(std::span<column_list> records, i32 j, i32 c, i64 value, std::span<const i32> list,
                            i32& status) {
  if (j >= 2) {
    const column_list& before = records[std::size_t(j - 2)];
    // A neighbour that itself borrows is replaced by its owner, so a borrowed list is reached in
    // one step however long the run of sharing columns is.
    const i32 d = before.owner != 0 ? before.owner : j - 1;
    const i32 dist = j - d;
    const column_list& o = records[std::size_t(d - 1)];
    // The owner's count is c + dist, so its first dist entries and the c after them exist.
    bool share = o.count == i64(c) + dist && o.list.size() >= o.count;
    if (share) {
      i64 head = 0;
      for (i32 k = 1; k <= dist; ++k) head += o.list(k);
      // The values act as a checksum: dropping the first dist rows must lower the owner's value by
      // their sum. Lists that fail this are not compared entry by entry.
      share = value == o.value - head;
      for (i32 k = 1; share && k <= c; ++k) share = list[std::size_t(k - 1)] == o.list(dist + k);
    }
    if (share) {
      column_list& r = records[std::size_t(j - 1)];
      r.count = c;
      r.value = value;
      r.owner = d;
      r.offset = j - d + 1;
      // A borrowing column keeps no rows itself; they are read from the owner's list, starting at
      // offset.
      r.list.clear();
      status = 0;
      return;
    }
  }
  column_list& r = records[std::size_t(j - 1)];
  r.owner = r.offset = 0;
  set_column_list(records, j, c, value, list, status);
}

void build_factor_layout(i32, std::span<const i64> colcount, i32 ns, std::span<const i32> xsuper,
                         std::span<i64> xvalue, std::span<i64> xrow, std::span<i32> rowind, std::span<i32> colsn,
                         i64 p, std::span<const column_list> records) {
  View<const i32> first(xsuper);
  // The order is taken from the length of colsn. Rows come straight from the record of a
  // supernode's first column, not through owner and offset, so a first column whose rows are read
  // needs a list of its own.
  lay_out_supernodes(static_cast<i32>(colsn.size()), colcount, ns, xsuper, p, xvalue, xrow, rowind, colsn,
                     [&](i32 s) { return records[std::size_t(first(s) - 1)].list.data(); });
}

void zero_flagged_diagonal(i32 n, sparse::mat_ref<double> a, std::span<const i32> flags) {
  for (i32 i = 1; i <= n; ++i)
    if ((flags[std::size_t(i - 1)] & 1) != 0) a(i, i) = 0.0;
}

void gather_by_index(i64 s, i64 k, std::span<const i32> index_in, std::span<const double> src_in,
                     std::span<double> dst_in) {
  View<const i32> index(index_in);
  View<const double> src(src_in);
  View<double> dst(dst_in);
  // Only the index is shifted by s: with s = 4 and k = 2, dst(1) and dst(2) come from src at
  // index(4) and index(5).
  for (i64 j = 1; j <= k; ++j) dst(j) = src(index(s + j - 1));
}

storage_totals factor_storage_counts(i32 n, std::span<const i64> colcount_in, i32 ns, std::span<const i32> xsuper_in,
                                     std::span<const i32> sparent_in, i64 p) {
  View<const i64> colcount(colcount_in);
  View<const i32> xsuper(xsuper_in), sparent(sparent_in);
  storage_totals t;
  for (i32 j = 1; j <= n; ++j) t.lx += colcount(j);
  if (ns <= 0) return t;
  for (i32 s = 1; s <= ns; ++s) {
    const i64 f = xsuper(s), w = xsuper(s + 1) - f, tri = w * (w + 1) / 2;
    // The column counts already cover the triangle of the diagonal block, so only the padding is
    // added. Columns with counts 5, 4, 3 in a supernode of width 3 sum to 12, and 9 - 6 more make
    // 15, the 3 x 3 square plus 3 columns of 2 rows. The packed size applies to a supernode
    // without a parent that is wider than p.
    t.lx += (sparent(s) <= 0 && w > p ? panel_packed_size(w, p) : w * w) - tri;
    t.firsts += colcount(f);
    t.below += colcount(f) - w;
  }
  return t;
}

void find_factor_structure(i32 n, std::span<const i32> xadj_in, std::span<const i32> adjncy_in, i64& capacity,
                           std::span<i64> colcount, std::optional<factor_structure_layout> layout) {
  View<const i32> xadj(xadj_in), adjncy(adjncy_in);
  // This default lasts only for an empty matrix; with n of 1 or more it is replaced below by the
  // place found there.
  if (capacity <= 0)
    capacity = std::max<i64>({100, xadj(n + 1), static_cast<i64>(std::trunc(10.0 * double(xadj(n + 1))))});
  // The neighbours below each column, sorted: the rows of A in that column.
  std::vector<i32> below;
  // The span returned looks into below, which the next call refills, so it holds only until then.
  auto column = [&](i32 j, std::span<i32>) {
    below.clear();
    for (i32 k = xadj(j); k < xadj(j + 1); ++k)
      if (adjncy(k) > j) below.push_back(adjncy(k));
    sort_int(static_cast<i64>(below.size()), below);
    return std::span<const i32>(below);
  };
  std::vector<i32> parent(std::size_t(std::max(n, 0)));
  std::vector<column_row_list> lists(std::size_t(std::max(n, 0)));
  build_row_structure(n, column, parent, true, colcount, lists);
  // The place of the last column's rows with the lists of the columns laid end to end.
  i64 place = 1, start = 1;
  for (i32 j = 1; j <= n; ++j) {
    // Counts 3, 2, 1 put the columns at 1, 4 and 6, so capacity comes back as 6.
    start = place;
    place += lists[std::size_t(j - 1)].count;
  }
  if (n >= 1) capacity = start;
  if (layout) {
    View<const i32> first(layout->xsuper);
    i32 own = 0;
    lay_out_supernodes(n, colcount, layout->ns, layout->xsuper, layout->p, layout->xvalue, layout->xrow,
                       layout->rowind, layout->colsn, [&](i32 s) {
                         const i32 f = first(s);
                         // A first column with an empty list uses the tail of the last column that
                         // had one: with own = 4 and f = 6 the rows start at the third entry of
                         // column 4's list. Since own carries over between calls, the supernodes
                         // must be asked for in ascending order.
                         if (!lists[std::size_t(f - 1)].rows.empty()) own = f;
                         return lists[std::size_t(own - 1)].rows.data() + (f - own);
                       });
  }
  // The layout above reads its rows from these lists, so they are released only now.
  free_column_lists(lists);
}

i32 symfac_old(solver_state& s, i32 n, std::span<const i32> ia, std::span<const i32> ja, i32 level) {
  s.ensure_initialised();
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  // The pattern is read through its pointers: a malformed one is refused before the graph (91).
  if (const i32 status = check_analysis_entry(s, n, ia, ja); status != st_ok) return status;
  const bool talk = std::abs(i64(level)) > 2;
  const std::size_t m = std::size_t(n);
  const analysis_settings set = analysis_settings_of(s);
  // The new ordering and analysis are built in locals and moved into the state at the very end, so
  // a return on an error from here on leaves the state's earlier ordering and analysis in place.
  analysis_outcome out;
  ordering_record ord;
  symbolic_record r;
  std::vector<i32> xadj, adjncy, parent;
  std::vector<i64> colcount;
  i32 ns = 0, ntarget = 0;
  try {
    const i64 glen = get_size_for_graph_robust(n, ia, ja);
    if (glen > graph_limit) return st_no_memory;  // the graph of this form has 4-byte pointers
    xadj.resize(m + 1);
    adjncy.resize(std::size_t(std::max<i64>(glen, 1)));
    parent.resize(m);
    colcount.resize(m);
    std::vector<i32> post(m);
    ord = s.ordering;
    make_graph4(n, ia, ja, whole(std::as_const(ord.iperm)), xadj, adjncy);
    find_etree4(n, xadj, adjncy, parent);
    postorder_perm(n, parent, post);
    apply_postorder(n, parent, post, whole(ord.perm), whole(ord.iperm));
    // The graph is built a second time because the postorder has changed the permutation, and the
    // column structure must be found in the final numbering.
    make_graph4(n, ia, ja, whole(std::as_const(ord.iperm)), xadj, adjncy);
    i64 capacity = 0;
    // This first pass is for the column counts alone, from which the supernodes and all array
    // sizes follow; the second pass below fills the arrays.
    find_factor_structure(n, xadj, adjncy, capacity, colcount);

    ns = count_supernodes(n, parent, colcount);
    r.snode.allocate(i64(ns) + 1);
    r.stree.allocate(ns);
    mark_supernodes(n, parent, colcount, whole(r.snode));
    find_supernode_parents(parent, ns, whole(std::as_const(r.snode)), whole(r.stree));
    out.SM = choose_panel_size(set, ns, whole(std::as_const(r.snode)));
    out.auto_panel = set.auto_panel;
    // The lambda reads ns, the partition and the panel size by reference, so the panel size must
    // be set before it is called, and a later call sees the partition after the split.
    auto totals = [&] {
      return factor_storage_counts(n, colcount, ns, whole(std::as_const(r.snode)), whole(std::as_const(r.stree)),
                                   out.SM);
    };
    out.totals = totals();
    for (i64 c : colcount) out.max_count = std::max(out.max_count, c);
    if (talk) print_partition_statistics(ns, whole(std::as_const(r.snode)), whole(std::as_const(r.stree)), set, out);
    ntarget = split_supernodes(parent, set.split, ns, r.snode, r.stree);
    // Splitting changes the padding: an unpacked supernode of width 4 with no rows below takes 16
    // values, but 4 + 4 + 4 = 12 as two of width 2.
    if (ntarget > 0) out.totals = totals();
    for (i64 c : colcount) out.l0 += c;
    if (talk) print_storage_statistics(ntarget, ns, set, out);
  } catch (const std::bad_alloc&) {
    return st_no_memory;
  } catch (const std::length_error&) {
    return st_no_memory;
  }
  rt::Array<i32> cflag;
  factor_values sx2;
  try {
    r.valptr.allocate(i64(ns) + 1);
    r.rowptr.allocate(i64(ns) + 1);
    r.rowind.allocate(out.totals.below);
    r.snmap.allocate(n);
    r.dpos.allocate(n);
    // A total that is negative or beyond what the vector can hold is reported as an overflow
    // before the allocation is tried.
    if (out.totals.lx < 0 || std::uint64_t(out.totals.lx) > sx2.vec().max_size()) return st_overflow;
    sx2.allocate(out.totals.lx);
    cflag.allocate(n, 1, 0);
    i64 capacity = 0;
    find_factor_structure(n, xadj, adjncy, capacity, colcount,
                          factor_structure_layout{ns, whole(std::as_const(r.snode)), whole(r.valptr), whole(r.rowptr),
                                                  whole(r.rowind), whole(r.snmap), out.SM});
    set_diagonal_positions(whole(std::as_const(r.rowptr)), out.SM, ns, whole(std::as_const(r.snode)), whole(r.dpos));
  } catch (const std::bad_alloc&) {
    // Running out of memory in this second stage gives a different status from the first stage, so
    // the status tells which of the two failed.
    return st_arguments;
  } catch (const std::length_error&) {
    return st_arguments;
  }
  // The size predicted from the column counts and the end of the layout actually built are worked
  // out separately; they must agree before anything is stored in the state.
  if (out.totals.lx != r.valptr(ns + 1) - 1) return st_overflow;
  s.ordering = std::move(ord);
  store_analysis(s, std::move(r), std::move(cflag), std::move(sx2), out, cpu0, clock0);
  return st_ok;
}

} // namespace tessaly
