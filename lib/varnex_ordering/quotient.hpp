// Varnex internals: the quotient graph shared by the minimum degree orderings.
//
// During an elimination the adjacency space of the graph holds two kinds of lists. The list of
// an uneliminated vertex names its uneliminated neighbours and the elements (eliminated
// vertices) next to it, ended by 0 when it is shorter than its space. The list of an element
// names its boundary, the uneliminated vertices it reaches; it may run past its own space into
// the space of elements it absorbed: a negative entry −e continues the list at the start of
// e's space. A list ends at a 0 or at the end of the space of its last piece.
#pragma once
#include <cstdint>

#include "view.hpp"

namespace varnex::detail {

// Calls f(v) for every entry v > 0 of the list that starts in the space of vertex start.
template <class I, class F>
inline void for_each_in_list(I start, const v1<const I>& xadj, const v1<I>& adjncy, F&& f) {
  I link = start;
  for (;;) {
    const I jstop = xadj(link + 1) - 1;
    I next = 0;
    for (I j = xadj(link); j <= jstop; ++j) {
      const I v = adjncy(j);
      if (v < 0) {
        next = -v;
        break;
      }
      if (v == 0) return;
      f(v);
    }
    if (next == 0) return;
    link = next;
  }
}

// The next mark: tag + 1, or 1 after clearing every mark below maxint when tag + 1 would reach
// maxint (marks at maxint stay: they flag eliminated vertices).
template <class I>
inline I next_tag(I tag, I maxint, I n, const v1<I>& marker) {
  ++tag;
  if (tag >= maxint) {
    for (I v = 1; v <= n; ++v)
      if (marker(v) < maxint) marker(v) = 0;
    tag = 1;
  }
  return tag;
}

// Number of distinct neighbours of v other than v itself in its list (entries up to the first
// 0), counted with marker(u) = v; the caller clears the marks afterwards.
template <class I>
inline I distinct_neighbours(I v, const v1<const I>& xadj, const v1<const I>& adjncy, const v1<I>& marker) {
  I count = 0;
  for (I j = xadj(v); j < xadj(v + 1); ++j) {
    const I u = adjncy(j);
    if (u == 0) break;
    if (u == v || marker(u) == v) continue;
    marker(u) = v;
    ++count;
  }
  return count;
}

} // namespace varnex::detail
