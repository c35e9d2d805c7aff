// Tessaly compressed-row patterns: searches, checks, the symmetric graph and the permuted upper
// pattern.
#include "tessaly/pattern.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "runtime/view.hpp"
#include "varnex_ordering/ordering.hpp"

namespace tessaly {

namespace {

using rt::View;

// Validates and searches 1-based compressed-row patterns and derives other patterns from them. The
// graph builders allocate one counter per vertex and leave the adjacency work to
// varnex::build_adjacency, while the permuted upper pattern is built here by walking the entries
// twice, once to count and once to place. The builders report no malformed input, so a check has
// to run before them. Positions are held in 64 bits even where the pointers have 32.
std::int64_t length(std::span<const std::int32_t> s) { return static_cast<std::int64_t>(s.size()); }

// The walk of make_permuted_upper_pattern(_sorted): f(lo, hi) for every kept entry, and, with
// empty_rows, f(p, p) after the (empty) walk of a row without entries.
template <class F>
void walk_permuted(std::int32_t n, View<const std::int32_t> p, View<const std::int32_t> col,
                   View<const std::int32_t> map, bool empty_rows, F&& f) {
  // The range test comes before the lookup, so a bad column never indexes map; it yields 0, which
  // the test on b then drops.
  auto mapped = [&](std::int32_t j) { return j >= 1 && j <= n ? map(j) : 0; };
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t a = map(i);
    // A row whose map value is outside 1..n is dropped whole, and gets no diagonal entry from
    // empty_rows either.
    if (a < 1 || a > n) continue;
    for (std::int64_t k = p(i); k < p(i + 1); ++k) {
      const std::int32_t b = mapped(col(k));
      if (b < 1 || b > n) continue;
      f(std::min(a, b), std::max(a, b));
    }
    if (empty_rows && p(i + 1) <= p(i)) f(a, a);
  }
}

void permuted_upper(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                    std::span<const std::int32_t> map, std::span<std::int32_t> start, std::span<std::int32_t> adj,
                    bool empty_rows) {
  View<const std::int32_t> p(ia), col(ja), m(map);
  View<std::int32_t> x(start), list(adj);
  // Set before the return, so that an order of 0 still leaves a valid empty pattern.
  x(1) = 1;
  if (n <= 0) return;
  std::vector<std::int32_t> counts(static_cast<std::size_t>(n) + 1, 0);
  // Both walks must visit the same entries, since this one fixes the room that the second one
  // fills. With ia = 1 3 4, ja = 1 2 2 and map = 2 1, the rows receive 2 and 1 entries, start
  // becomes 1 3 4 and adj becomes 2 1 2.
  walk_permuted(n, p, col, m, empty_rows, [&](std::int32_t lo, std::int32_t) { ++counts[lo]; });
  for (std::int32_t r = 1; r <= n; ++r) {
    x(r + 1) = x(r) + counts[r];
    // From here counts[r] is the number of entries already placed in row r, so it has to restart
    // at 0.
    counts[r] = 0;
  }
  walk_permuted(n, p, col, m, empty_rows, [&](std::int32_t lo, std::int32_t hi) { list(x(lo) + counts[lo]++) = hi; });
}

// make_order_graph for either width of the pointers.
template <class P>
std::int32_t order_graph(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                         std::span<P> xadj, std::span<std::int32_t> adjncy) {
  // Zeroing comes before the allocation, so that a failed one leaves zeros rather than old
  // contents.
  std::fill(xadj.begin(), xadj.end(), 0);
  std::fill(adjncy.begin(), adjncy.end(), 0);
  std::vector<P> counts;
  try {
    // A negative n would turn into a huge size when cast, so it is raised to 0.
    counts.resize(static_cast<std::size_t>(std::max(n, 0)));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  varnex::build_adjacency(n, ia, ja, xadj, adjncy, counts);
  return 0;
}

} // namespace

std::int32_t check_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja) {
  // The size is compared in 64 bits, as n + 1 could overflow 32 bits. This test also guards the
  // reads of p(i + 1) below.
  if (ia.empty() || ia[0] != 1 || static_cast<std::int64_t>(ia.size()) < static_cast<std::int64_t>(n) + 1) return -1;
  View<const std::int32_t> p(ia), col(ja);
  // Pointers are checked before p(n + 1) is used as the entry count. With n = 2 and ia = 1 3 2,
  // row 2 ends below its start and the result is -3.
  for (std::int32_t i = 1; i <= n; ++i)
    if (p(i + 1) <= 0 || p(i + 1) < p(i)) return -(i + 1);
  const std::int64_t nnz = n >= 1 ? p(n + 1) - 1 : 0;
  for (std::int64_t k = 1; k <= nnz; ++k) {
    // Must precede the column test, which would otherwise read past the end of ja.
    if (k > length(ja)) return static_cast<std::int32_t>(k);
    if (col(k) < 1 || col(k) > n) return static_cast<std::int32_t>(k);
  }
  return 0;
}

std::int64_t get_size_for_graph_robust(std::int32_t n, std::span<const std::int32_t> ia,
                                       std::span<const std::int32_t> ja) {
  if (n < 1) return 0;
  View<const std::int32_t> p(ia), col(ja);
  std::int64_t size = 0;
  // Each off-diagonal entry is seen from both of its ends, hence 2; repeated entries count again.
  // The pattern ia = 1 3 4, ja = 1 2 2 gives 2, from the entry (1, 2) alone.
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int64_t k = p(i); k < p(i + 1); ++k) size += col(k) != i ? 2 : 0;
  return size;
}

std::int32_t make_order_graph(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy) {
  return order_graph(n, ia, ja, xadj, adjncy);
}

std::int32_t make_order_graph(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy) {
  return order_graph(n, ia, ja, xadj, adjncy);
}

void make_graph4(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                 std::span<const std::int32_t> map, std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy) {
  // Unlike in make_order_graph, a failed allocation here leaves as an exception, and the outputs
  // are not zeroed first.
  std::vector<std::int32_t> counts(static_cast<std::size_t>(std::max(n, 0)));
  varnex::build_adjacency(n, ia, ja, map, xadj, adjncy, counts);
}

void make_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                 std::span<const std::int32_t> map, std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(std::max(n, 0)));
  varnex::build_adjacency(n, ia, ja, map, xadj, adjncy, counts);
}

std::int64_t find_ija_element(std::int32_t i, std::int32_t j, std::span<const std::int32_t> ia,
                              std::span<const std::int32_t> ja) {
  if (i > j || i < 1 || i >= static_cast<std::int64_t>(ia.size())) return 0;
  View<const std::int32_t> p(ia), col(ja);
  // Both ends of the scan are clamped to the positions ja really has, so bad pointers shorten the
  // search instead of reading outside it. The scan is linear and needs no sorted columns.
  const std::int64_t end = std::min<std::int64_t>(p(i + 1), length(ja) + 1);
  for (std::int64_t k = std::max<std::int64_t>(p(i), 1); k < end; ++k)
    if (col(k) == j) return k;
  return 0;
}

double get_ija_element(std::int32_t i, std::int32_t j, std::span<const std::int32_t> ia,
                       std::span<const std::int32_t> ja, std::span<const double> a, std::int64_t& k) {
  k = find_ija_element(i, j, ia, ja);
  // A position beyond the values counts as absent, even when the pattern holds the entry. Callers
  // tell a stored 0.0 from a missing entry by k.
  if (k < 1 || k > static_cast<std::int64_t>(a.size())) {
    k = 0;
    return 0.0;
  }
  return a[k - 1];
}

std::int64_t find_bad_column_index(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja) {
  View<const std::int32_t> p(ia), col(ja);
  // Columns above n pass this search; it looks only for values below 1 and stops at the end of ja.
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int64_t k = std::max<std::int64_t>(p(i), 1); k < p(i + 1) && k <= length(ja); ++k)
      if (col(k) < 1) return k;
  return 0;
}

std::int64_t check_ija_pattern(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja) {
  View<const std::int32_t> p(ia), col(ja);
  // All pointers are tested before any column, so k starts at 1 or more below. With ia = 1 1 2 the
  // first row ends at 0 and the result is -1, while an empty later row, as in 1 2 2, passes.
  for (std::int32_t i = 1; i <= n; ++i)
    if (p(i) < 1 || p(i + 1) - 1 < 1) return -i;
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int64_t k = p(i); k < p(i + 1); ++k)
      if (k > length(ja) || col(k) < 1 || col(k) > n) return k;
  return 0;
}

void make_full_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                      std::span<std::int64_t> start, std::span<std::int32_t> adj, std::int32_t* status) {
  const std::int32_t st = order_graph(n, ia, ja, start, adj);
  // Without a status pointer a failed allocation shows only as zeroed arrays.
  if (status != nullptr) *status = st;
}

void make_mapped_graph8(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const std::int32_t> map, std::span<std::int64_t> start,
                        std::span<std::int32_t> adj) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(std::max(n, 0)));
  // Dropped vertices need no separate handling: their map values lie outside 1..n, and such
  // entries are skipped.
  varnex::build_adjacency(n, ia, ja, map, start, adj, counts);
}

void make_permuted_upper_pattern(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                                 std::span<const std::int32_t> map, std::span<std::int32_t> start,
                                 std::span<std::int32_t> adj) {
  permuted_upper(n, ia, ja, map, start, adj, false);
}

void make_permuted_upper_pattern_sorted(std::int32_t n, std::span<const std::int32_t> ia,
                                        std::span<const std::int32_t> ja, std::span<const std::int32_t> map,
                                        std::span<std::int32_t> start, std::span<std::int32_t> adj, bool sort) {
  permuted_upper(n, ia, ja, map, start, adj, true);
  if (!sort) return;
  View<const std::int32_t> x(start);
  for (std::int32_t r = 1; r <= n; ++r) {
    // The pointers count from 1, hence the -1. Sorting stays within a row, leaves start valid and
    // keeps repeated entries.
    auto* row = adj.data() + (x(r) - 1);
    std::sort(row, row + (x(r + 1) - x(r)));
  }
}

} // namespace tessaly
