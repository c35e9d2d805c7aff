// Varnex quotient minimum degree ordering: one vertex eliminated at a time with exact external
// degrees, with its four steps (reach set, quotient transformation, degree update, merging of
// indistinguishable vertices). Nothing in the system calls it.
//
// Marks: marker(v) = 0 for an uneliminated vertex, −1 for an eliminated one (an element, an
// absorbed element or a vertex merged into a supernode); 1 and −2 are the temporary marks of a
// visit. qsize(v) > 0 for a representative and a live element, 0 for a merged vertex and an
// absorbed element. qlink chains the vertices of a supernode from its representative.
#include <cstdint>

#include "ordering.hpp"
#include "quotient.hpp"
#include "view.hpp"

namespace varnex {

namespace {

using detail::v1;
using i32 = std::int32_t;

struct qmd_graph {
  v1<const i32> xadj;
  v1<i32> adjncy, marker, qsize, qlink;

  bool live_element(i32 v) const { return marker(v) < 0 && qsize(v) > 0; }
  bool free_vertex(i32 v) const { return marker(v) == 0 && qsize(v) > 0; }

  // Calls f(nb) for the entries of an uneliminated vertex's list (up to its first 0).
  template <class F>
  void for_each_neighbour(i32 v, F&& f) const {
    for (i32 j = xadj(v); j < xadj(v + 1); ++j) {
      const i32 nb = adjncy(j);
      if (nb == 0) return;
      f(nb);
    }
  }

  // Visits the reach of root: every unmarked uneliminated vertex next to it or on the boundary
  // of an element next to it gets mark 1 and is passed to on_vertex; every element passed
  // through gets mark −2 and is passed to on_element. The caller clears the marks.
  template <class FV, class FE>
  void visit_reach(i32 root, FV&& on_vertex, FE&& on_element) const {
    for_each_neighbour(root, [&](i32 nb) {
      if (free_vertex(nb)) {
        marker(nb) = 1;
        on_vertex(nb);
      } else if (marker(nb) == -1 && qsize(nb) > 0) {
        marker(nb) = -2;
        on_element(nb);
        detail::for_each_in_list(nb, xadj, adjncy, [&](i32 x) {
          if (!free_vertex(x)) return;
          marker(x) = 1;
          on_vertex(x);
        });
      }
    });
  }

  // Number of entries of v's list when they are exactly `count` (1 or 2), else 0.
  i32 exact_list(i32 v, i32 count) const {
    const i32 jstrt = xadj(v), space = xadj(v + 1) - jstrt;
    if (space < count) return 0;
    for (i32 t = 0; t < count; ++t)
      if (adjncy(jstrt + t) == 0) return 0;
    if (space > count && adjncy(jstrt + count) != 0) return 0;
    return count;
  }

  // Appends the supernode of r2 to that of r.
  void merge(i32 r, i32 r2) {
    i32 tail = r2;
    while (qlink(tail) != 0) tail = qlink(tail);
    qlink(tail) = qlink(r);
    qlink(r) = r2;
    qsize(r) += qsize(r2);
    qsize(r2) = 0;
    marker(r2) = -1;
  }
};

// Reach set of root into rchset (uneliminated vertices) and nbrhd (elements next to it), marks
// cleared on return.
void qmdrch(const qmd_graph& g, i32 root, i32& rchsze, const v1<i32>& rchset, i32& nhdsze, const v1<i32>& nbrhd) {
  rchsze = 0;
  nhdsze = 0;
  const i32 saved = g.marker(root);
  g.marker(root) = 1;
  g.visit_reach(root, [&](i32 v) { rchset(++rchsze) = v; }, [&](i32 e) { nbrhd(++nhdsze) = e; });
  g.marker(root) = saved;
  for (i32 t = 1; t <= rchsze; ++t) g.marker(rchset(t)) = 0;
  for (i32 t = 1; t <= nhdsze; ++t) g.marker(nbrhd(t)) = -1;
}

// Quotient transformation after root was eliminated: root's list becomes its reach set, written
// over root's space and then over the pieces of the lists of the elements it absorbs (linked by
// negative entries); the absorbed elements are retired; every reach vertex drops root, the
// absorbed elements and the other reach vertices from its list and names root instead.
void qmdqt(qmd_graph& g, i32 root, i32 rchsze, const v1<i32>& rchset, i32 nhdsze, const v1<i32>& nbrhd) {
  // Each absorbed list holds root besides its boundary, so the pieces have room for the reach
  // set and the links between them.
  i32 loc = g.xadj(root), lmt = g.xadj(root + 1) - 1, next_element = 1;
  bool own_space = true;
  for (i32 t = 1; t <= rchsze; ++t) {
    while (loc == lmt && t < rchsze) {
      const i32 old = g.adjncy(lmt);
      i32 next;
      if (!own_space && old < 0)
        next = -old;  // the rest of the element's own list
      else if (next_element <= nhdsze)
        next = nbrhd(next_element++);
      else
        break;
      own_space = false;
      g.adjncy(lmt) = -next;
      loc = g.xadj(next);
      lmt = g.xadj(next + 1) - 1;
    }
    if (loc > lmt) break;  // no room left: cannot happen for a symmetric graph
    g.adjncy(loc++) = rchset(t);
  }
  if (loc <= lmt) g.adjncy(loc) = 0;
  for (i32 t = 1; t <= nhdsze; ++t) g.qsize(nbrhd(t)) = 0;

  for (i32 t = 1; t <= rchsze; ++t) g.marker(rchset(t)) = 1;
  for (i32 t = 1; t <= rchsze; ++t) {
    const i32 r = rchset(t);
    const i32 jstrt = g.xadj(r), jstop = g.xadj(r + 1) - 1;
    i32 xq = jstrt;
    for (i32 j = jstrt; j <= jstop; ++j) {
      const i32 nb = g.adjncy(j);
      if (nb == 0) break;
      if (nb != root && (g.free_vertex(nb) || (g.marker(nb) == -1 && g.qsize(nb) > 0))) g.adjncy(xq++) = nb;
    }
    if (xq <= jstop) g.adjncy(xq++) = root;
    if (xq <= jstop) g.adjncy(xq) = 0;
  }
  for (i32 t = 1; t <= rchsze; ++t) g.marker(rchset(t)) = 0;
}

// Merges the reach vertices of root that are adjacent to the same elements and to nothing
// else: all those whose list is exactly {root}, and for each other element e those whose list
// is exactly {root, e}.
void qmdmrg(qmd_graph& g, i32 root, i32 rchsze, const v1<i32>& rchset) {
  i32 alone = 0;
  for (i32 t = 1; t <= rchsze; ++t) {
    const i32 r = rchset(t);
    if (g.qsize(r) == 0 || g.exact_list(r, 1) == 0) continue;
    if (alone == 0)
      alone = r;
    else
      g.merge(alone, r);
  }
  for (i32 t = 1; t <= rchsze; ++t)
    if (g.qsize(rchset(t)) > 0) g.marker(rchset(t)) = 1;
  auto other_element = [&](i32 v) -> i32 {
    if (g.exact_list(v, 2) == 0) return 0;
    const i32 a = g.adjncy(g.xadj(v)), b = g.adjncy(g.xadj(v) + 1);
    const i32 e = a == root ? b : (b == root ? a : 0);
    return e != 0 && e != root && g.live_element(e) ? e : 0;
  };
  for (i32 t = 1; t <= rchsze; ++t) {
    const i32 r = rchset(t);
    if (g.qsize(r) == 0) continue;
    const i32 e = other_element(r);
    if (e == 0) continue;
    detail::for_each_in_list(e, g.xadj, g.adjncy, [&](i32 r2) {
      if (r2 != r && g.marker(r2) == 1 && g.qsize(r2) > 0 && other_element(r2) == e) g.merge(r, r2);
    });
  }
  for (i32 t = 1; t <= rchsze; ++t)
    if (g.qsize(rchset(t)) > 0) g.marker(rchset(t)) = 0;
}

// Degree update of root's reach vertices after merging: deg(r) = the summed sizes of the
// vertices that r reaches outside its own supernode. visited is scratch for n marks.
void qmdupd(qmd_graph& g, i32 root, i32 rchsze, const v1<i32>& rchset, const v1<i32>& deg, const v1<i32>& visited) {
  qmdmrg(g, root, rchsze, rchset);
  for (i32 t = 1; t <= rchsze; ++t) {
    const i32 r = rchset(t);
    if (g.qsize(r) == 0) continue;
    i32 count = 0, d = 0;
    g.marker(r) = 1;
    visited(++count) = r;
    g.visit_reach(r,
                  [&](i32 v) {
                    visited(++count) = v;
                    d += g.qsize(v);
                  },
                  [&](i32 e) { visited(++count) = e; });
    for (i32 s = 1; s <= count; ++s) {
      const i32 v = visited(s);
      g.marker(v) = g.marker(v) == 1 ? 0 : -1;
    }
    deg(r) = d;
  }
}

} // namespace

void GENQMD(std::int32_t n, std::span<const std::int32_t> xadj, std::span<std::int32_t> adjncy,
            std::span<std::int32_t> perm, std::span<std::int32_t> iperm, std::span<std::int32_t> deg,
            std::span<std::int32_t> marker, std::span<std::int32_t> rchset, std::span<std::int32_t> nbrhd,
            std::span<std::int32_t> qsize, std::span<std::int32_t> qlink, std::int32_t& nofsub) {
  nofsub = 0;
  if (n <= 0) return;
  qmd_graph g{v1<const i32>(xadj), v1<i32>(adjncy), v1<i32>(marker), v1<i32>(qsize), v1<i32>(qlink)};
  v1 pm(perm), ip(iperm), dg(deg), rch(rchset), nbr(nbrhd);
  for (i32 v = 1; v <= n; ++v) {
    pm(v) = v;
    ip(v) = v;
    g.marker(v) = 0;
    g.qsize(v) = 1;
    g.qlink(v) = 0;
  }
  for (i32 v = 1; v <= n; ++v) dg(v) = detail::distinct_neighbours(v, g.xadj, v1<const i32>(g.adjncy), g.marker);
  for (i32 v = 1; v <= n; ++v) g.marker(v) = 0;

  i32 num = 0;
  while (num < n) {
    // The unnumbered representative of least degree, first in perm order.
    i32 node = 0;
    for (i32 p = num + 1; p <= n; ++p) {
      const i32 v = pm(p);
      if (g.qsize(v) > 0 && (node == 0 || dg(v) < dg(node))) node = v;
    }
    i32 rchsze = 0, nhdsze = 0;
    qmdrch(g, node, rchsze, rch, nhdsze, nbr);
    nofsub += dg(node) + g.qsize(node) - 1;
    for (i32 m = node; m != 0; m = g.qlink(m)) {
      // Number m: swap it into position num + 1 of perm.
      const i32 at = ip(m), first = pm(++num);
      pm(at) = first;
      ip(first) = at;
      pm(num) = m;
      ip(m) = num;
      g.marker(m) = -1;
    }
    if (num >= n) break;
    qmdqt(g, node, rchsze, rch, nhdsze, nbr);
    qmdupd(g, node, rchsze, rch, dg, nbr);
  }
}

} // namespace varnex
