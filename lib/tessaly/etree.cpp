// Tessaly trees and supernodes: elimination tree, postorder, supernode partition and panels.
#include "tessaly/etree.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "common/timers.hpp"
#include "runtime/view.hpp"
#include "tessaly/pattern.hpp"

namespace tessaly {

namespace {

using rt::View;

// P is the width of the pointers only; vertex numbers stay 4-byte. The links also find parents
// that no edge shows. With edges 1-2 and 1-3, vertex 2 becomes the parent of 1; at i = 3 the walk
// from 1 passes to 2, which has no link yet, so parent(2) = 3 although 2 and 3 are not neighbours.
template <class P>
void etree(std::int32_t n, std::span<const P> xadj, std::span<const std::int32_t> adjncy,
           std::span<std::int32_t> parent_out) {
  View<const P> x(xadj);
  View<const std::int32_t> adj(adjncy);
  View<std::int32_t> parent(parent_out);
  std::vector<std::int32_t> links(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
  std::int32_t* ancestor = links.data();  // ancestor[v], v = 1 .. n
  // The first link of a neighbour some places ahead is fetched early: the neighbours of a large
  // graph are far apart, and their links would be a cache miss each.
  constexpr std::int64_t ahead = 16;
  // Pointers are 1-based, so x(n + 1) - 1 is the position of the last neighbour. It bounds the
  // look-ahead, which may run into the lists of later vertices but not past the end of adj.
  const P last = x(n + 1) - 1;
  for (std::int32_t i = 1; i <= n; ++i) {
    parent(i) = 0;
    for (P k = x(i); k < x(i + 1); ++k) {
      if (k + ahead <= last) __builtin_prefetch(ancestor + adj(k + ahead), 1, 1);
      std::int32_t r = adj(k);
      // An edge is used from its larger end only; the smaller end skips it, as it does a
      // self-loop.
      if (r >= i) continue;
      // The walk ends at a vertex without a link, the root of its tree so far, or at one already
      // linked to i by an earlier neighbour. Links lead to larger vertices, so it cannot circle.
      while (ancestor[r] != 0 && ancestor[r] != i) {
        const std::int32_t t = ancestor[r];
        ancestor[r] = i;
        r = t;
      }
      // A walk that stopped at a link to i has nothing to add. A root gets its link and its parent
      // together, so a parent is set once and not changed by a later i.
      if (ancestor[r] == 0) {
        ancestor[r] = i;
        parent(r) = i;
      }
    }
  }
}

// The supernode walk of count_supernodes and mark_supernodes.
std::int32_t supernodes(std::int32_t n, std::span<const std::int32_t> parent_in,
                        std::span<const std::int64_t> colcount_in, std::span<std::int32_t> xsuper_out) {
  View<const std::int32_t> parent(parent_in);
  View<const std::int64_t> colcount(colcount_in);
  View<std::int32_t> xsuper(xsuper_out);
  const bool mark = !xsuper_out.empty();
  std::int32_t ns = 0;
  // Written before the test of n, so that an empty matrix still has xsuper(1) = n + 1 = 1.
  if (mark) xsuper(1) = 1;
  if (n < 1) return 0;
  for (std::int32_t f = 1;;) {
    // i is the width so far of the supernode that starts at f. With parents 2, 3, 4, 0 and counts
    // 3, 2, 2, 1, column 2 joins 1 (3 = 2 + 1) but column 3 does not (3 is not 2 + 2); columns 3
    // and 4 form the second supernode, and xsuper becomes 1, 3, 5.
    std::int32_t i = 1;
    while (f + i <= n && parent(f + i - 1) == f + i && colcount(f) == colcount(f + i) + i) ++i;
    ++ns;
    if (mark) xsuper(ns + 1) = f + i;
    if (f + i > n) return ns;
    f += i;
  }
}

} // namespace

void find_etree4(std::int32_t n, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> parent) {
  etree<std::int32_t>(n, xadj, adjncy, parent);
}

void find_etree8(std::int32_t n, std::span<const std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                 std::span<std::int32_t> parent) {
  etree<std::int64_t>(n, xadj, adjncy, parent);
}

std::int32_t build_etree(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                         std::span<const std::int32_t> map, std::span<std::int32_t> parent) {
  const std::int64_t glen = get_size_for_graph_robust(n, ia, ja);
  try {
    std::vector<std::int32_t> adjncy(static_cast<std::size_t>(std::max<std::int64_t>(glen, 1)));
    // The last pointer is one more than the number of entries, so 4-byte pointers must give way
    // one entry before the largest 4-byte number.
    if (glen > graph_limit) {
      std::vector<std::int64_t> xadj(static_cast<std::size_t>(n) + 1);
      make_graph8(n, ia, ja, map, xadj, adjncy);
      find_etree8(n, xadj, adjncy, parent);
    } else {
      std::vector<std::int32_t> xadj(static_cast<std::size_t>(n) + 1);
      make_graph4(n, ia, ja, map, xadj, adjncy);
      find_etree4(n, xadj, adjncy, parent);
    }
  } catch (const std::bad_alloc&) {
    // The tree routine makes its one allocation before it writes, and nothing else receives
    // parent, so status 1 leaves parent as it was.
    return 1;
  }
  return 0;
}

void postorder_perm(std::int32_t n, std::span<const std::int32_t> parent_in, std::span<std::int32_t> post_out) {
  View<const std::int32_t> parent(parent_in);
  View<std::int32_t> post(post_out);
  const std::size_t m = static_cast<std::size_t>(std::max(n, 0)) + 1;
  std::vector<std::int32_t> head(m, 0), sibling(m, 0), stack;
  stack.reserve(m);
  // post is filled from the front, so vertices that no root leads to would show as zeros at its
  // end.
  for (std::int32_t k = 1; k <= n; ++k) post(k) = 0;
  // Child lists in increasing order: children are pushed from the last one.
  for (std::int32_t j = n; j >= 1; --j) {
    const std::int32_t p = parent(j);
    if (p > 0) {
      sibling[j] = head[p];
      head[p] = j;
    }
  }
  std::int32_t k = 0;
  for (std::int32_t r = 1; r <= n; ++r) {
    if (parent(r) > 0) continue;
    stack.push_back(r);
    while (!stack.empty()) {
      const std::int32_t v = stack.back();
      const std::int32_t c = head[v];
      if (c > 0) {
        // head[v] serves as a cursor: the child is taken off the list before it is visited, and v
        // is numbered once its list is empty. Parents 4, 3, 0, 0 give post = 2, 3, 1, 4.
        head[v] = sibling[c];
        stack.push_back(c);
      } else {
        post(++k) = v;
        stack.pop_back();
      }
    }
  }
}

void apply_postorder(std::int32_t n, std::span<std::int32_t> parent_io, std::span<std::int32_t> post_io,
                     std::span<std::int32_t> perm_io, std::span<std::int32_t> iperm_out) {
  View<std::int32_t> parent(parent_io), post(post_io), perm(perm_io), iperm(iperm_out);
  const std::size_t m = static_cast<std::size_t>(std::max(n, 0)) + 1;
  std::vector<std::int32_t> position(m, 0), moved(m, 0);
  // position is the inverse of post and turns old vertex numbers into new ones. For parents 4, 3,
  // 0, 0 and post 2, 3, 1, 4 the renumbered parents are 2, 0, 4, 0.
  for (std::int32_t k = 1; k <= n; ++k) position[post(k)] = k;
  for (std::int32_t k = 1; k <= n; ++k) {
    const std::int32_t p = parent(post(k));
    moved[k] = p != 0 ? position[p] : 0;
  }
  // The new values are gathered in moved first, because parent is read in the order of post and
  // writing in place would destroy entries still to be read.
  for (std::int32_t k = 1; k <= n; ++k) parent(k) = moved[k];
  // This must come before post is reset to the identity below, and the inverse can be taken only
  // after perm has its final values.
  for (std::int32_t k = 1; k <= n; ++k) moved[k] = perm(post(k));
  for (std::int32_t k = 1; k <= n; ++k) {
    perm(k) = moved[k];
    post(k) = k;
  }
  for (std::int32_t k = 1; k <= n; ++k) iperm(perm(k)) = k;
}

double elapsed_clock(std::int32_t start, std::int32_t end) {
  return common::elapsed_seconds(start, end, common::clock_rate, common::clock_max);
}

std::int32_t count_supernodes(std::int32_t n, std::span<const std::int32_t> parent,
                              std::span<const std::int64_t> colcount) {
  return supernodes(n, parent, colcount, {});
}

std::int32_t mark_supernodes(std::int32_t n, std::span<const std::int32_t> parent,
                             std::span<const std::int64_t> colcount, std::span<std::int32_t> xsuper) {
  return supernodes(n, parent, colcount, xsuper);
}

// Gives the number of panels before starts exists, so that a caller can allocate panels + 1
// entries and then call plan_supernode_panels with the same arguments.
panel_plan count_supernode_panels(std::int32_t ns, std::span<const std::int32_t> xsuper,
                                  std::span<const std::int32_t> sparent, std::int32_t size) {
  return plan_supernode_panels(ns, xsuper, sparent, size, {});
}

panel_plan plan_supernode_panels(std::int32_t ns, std::span<const std::int32_t> xsuper_in,
                                 std::span<const std::int32_t> sparent_in, std::int32_t size,
                                 std::span<std::int32_t> starts_out) {
  View<const std::int32_t> xsuper(xsuper_in), sparent(sparent_in);
  View<std::int32_t> starts(starts_out);
  const bool mark = !starts_out.empty();
  panel_plan plan;
  if (ns < 1) {
    if (mark) starts(1) = xsuper(ns + 1);
    return plan;
  }
  for (std::int32_t s = 1; s <= ns; ++s) {
    const std::int64_t width = xsuper(s + 1) - xsuper(s);
    // The test of size comes before the division, so a zero size is not divided by. A width of 10
    // with size 4 gives 3 panels, starting 0, 4 and 8 columns into the supernode, the last one 2
    // wide.
    const std::int64_t pieces = sparent(s) <= 0 || size < 1
                                    ? 1
                                    : static_cast<std::int64_t>(std::ceil(double(width) / double(size)));
    // A supernode without columns that is not a root comes to 0 pieces and adds no panel.
    if (pieces < 1) continue;
    if (pieces > 1) ++plan.split;
    // plan.panels still counts only the panels of earlier supernodes here, so it is the offset for
    // the new starts; it must be raised after this loop.
    if (mark)
      for (std::int64_t p = 0; p < pieces; ++p)
        starts(plan.panels + p + 1) = xsuper(s) + static_cast<std::int32_t>(p * size);
    plan.panels += pieces;
  }
  if (mark) starts(plan.panels + 1) = xsuper(ns + 1);
  return plan;
}

void find_supernode_parents(std::span<const std::int32_t> parent_in, std::int32_t ns,
                            std::span<const std::int32_t> xsuper_in, std::span<std::int32_t> sparent_out) {
  View<const std::int32_t> parent(parent_in), xsuper(xsuper_in);
  View<std::int32_t> sparent(sparent_out);
  // The supernode that holds f lies above s (a parent is larger than its child): the first
  // columns ascend, so a binary search over s .. ns finds the one an upward scan would.
  const std::int32_t* first = xsuper_in.data();  // first[t - 1] = xsuper(t)
  for (std::int32_t s = 1; s < ns; ++s) {
    const std::int32_t f = parent(xsuper(s + 1) - 1);
    RT_CHECK_INDEX("supernode", ns + 1, 1, static_cast<std::int64_t>(xsuper_in.size()));
    // The range includes xsuper(ns + 1), the end of the last supernode. With xsuper = 1, 3, 5 and
    // f = 3 the first larger entry is the third, so t = 2.
    const std::int32_t* above = std::upper_bound(first + (s - 1), first + ns + 1, f);
    const std::int64_t t = above - first;  // xsuper(t) <= f < xsuper(t + 1) when s <= t <= ns
    // For a root f = 0, the search stops at its first element and t = s - 1, which gives 0; an f
    // past the last column gives t = ns + 1 and also 0.
    sparent(s) = t >= s && t <= ns ? static_cast<std::int32_t>(t) : 0;
  }
  if (ns >= 1) sparent(ns) = 0;
}

} // namespace tessaly
