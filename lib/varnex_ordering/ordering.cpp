// Varnex orderings: the matrix graph, the multiple minimum degree ordering with its four steps,
// and the symbolic factorization with compressed row numbers.
#include "ordering.hpp"

#include <algorithm>
#include <limits>

#include "quotient.hpp"
#include "view.hpp"

namespace varnex {

using detail::v1;

namespace {

// The two passes of the graph builders: vertex(i) gives the vertex of row or column i, or 0 for
// one that is left out; warm(j) brings the entries that vertex(j) reads into the cache.
//
// The neighbours of a large pattern are far apart: each entry's count and list slot are a cache
// miss. The passes walk ja as one sequence and fetch ahead the counts (and the list slots) of the
// entries some places further on, so that the misses of successive entries overlap.
template <class P, class Vertex, class Warm>
void adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja, Vertex vertex,
               Warm warm, std::span<P> xadj, std::span<std::int32_t> adjncy, std::span<P> work) {
  v1<P> x(xadj);
  x(1) = 1;
  if (n <= 0) return;
  v1<const std::int32_t> p(ia), col(ja);
  v1<std::int32_t> adj(adjncy);
  v1<P> count(work);
  constexpr std::int64_t ahead = 16;
  const std::int64_t last = p(n + 1) - 1;
  // The column of entry k + d when there is one, else 0.
  auto column_ahead = [&](std::int64_t k, std::int64_t d) { return k + d <= last ? col(k + d) : 0; };
  auto fetch = [](const void* q) { __builtin_prefetch(q, 1, 1); };
  for (std::int32_t i = 1; i <= n; ++i) count(i) = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t a = vertex(i);
    for (std::int64_t k = p(i); k < p(i + 1); ++k) {
      warm(column_ahead(k, 2 * ahead));
      if (const std::int32_t c = vertex(column_ahead(k, ahead)); c != 0) fetch(&count(c));
      if (a == 0) continue;
      const std::int32_t b = vertex(col(k));
      if (b == 0 || b == a) continue;
      ++count(a);
      ++count(b);
    }
  }
  // From here count(v) is the next free place of v's list.
  for (std::int32_t v = 1; v <= n; ++v) {
    x(v + 1) = x(v) + count(v);
    count(v) = x(v);
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t a = vertex(i);
    for (std::int64_t k = p(i); k < p(i + 1); ++k) {
      warm(column_ahead(k, 3 * ahead));
      if (const std::int32_t c = vertex(column_ahead(k, 2 * ahead)); c != 0) fetch(&count(c));
      // The place that entry k + ahead will fill (at most one past the end of the lists: no access).
      if (const std::int32_t c = vertex(column_ahead(k, ahead)); c != 0) fetch(adjncy.data() + (count(c) - 1));
      if (a == 0) continue;
      const std::int32_t b = vertex(col(k));
      if (b == 0 || b == a) continue;
      adj(count(a)++) = b;
      adj(count(b)++) = a;
    }
  }
}

template <class P>
void plain_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<P> xadj, std::span<std::int32_t> adjncy, std::span<P> work) {
  adjacency<P>(n, ia, ja, [n](std::int32_t j) { return j >= 1 && j <= n ? j : 0; }, [](std::int32_t) {}, xadj,
               adjncy, work);
}

template <class P>
void mapped_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                      std::span<const std::int32_t> map, std::span<P> xadj, std::span<std::int32_t> adjncy,
                      std::span<P> work) {
  v1<const std::int32_t> m(map);
  auto vertex = [n, &m](std::int32_t j) {
    if (j < 1 || j > n) return 0;
    const std::int32_t v = m(j);
    return v >= 1 && v <= n ? v : 0;
  };
  auto warm = [n, &m](std::int32_t j) {
    if (j >= 1 && j <= n) __builtin_prefetch(&m(j), 0, 1);
  };
  adjacency<P>(n, ia, ja, vertex, warm, xadj, adjncy, work);
}

} // namespace

void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<std::int32_t> xadj, std::span<std::int32_t> adjncy,
                     std::span<std::int32_t> work) {
  plain_adjacency(n, ia, ja, xadj, adjncy, work);
}

void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<std::int64_t> xadj, std::span<std::int32_t> adjncy,
                     std::span<std::int64_t> work) {
  plain_adjacency(n, ia, ja, xadj, adjncy, work);
}

void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const std::int32_t> map, std::span<std::int32_t> xadj,
                     std::span<std::int32_t> adjncy, std::span<std::int32_t> work) {
  mapped_adjacency(n, ia, ja, map, xadj, adjncy, work);
}

void build_adjacency(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const std::int32_t> map, std::span<std::int64_t> xadj,
                     std::span<std::int32_t> adjncy, std::span<std::int64_t> work) {
  mapped_adjacency(n, ia, ja, map, xadj, adjncy, work);
}

// ---------------------------------------------------------------------------------------------
// Multiple minimum degree
//
// Every uneliminated vertex v carries its degree key in llist(v): d >= 0 when d is its exact
// external degree, −(d + 1) when d is only a lower bound (its neighbourhood changed and the exact
// degree was not needed yet). The degree lists are ordered by these keys; a vertex with a lower
// bound that reaches the front of the lowest list gets its exact degree there and goes back,
// so every vertex eliminated has the least exact degree. A vertex far from the front (the sires
// of a pedigree with thousands of progeny) is thus not recounted after every pass.
// ---------------------------------------------------------------------------------------------

namespace {

template <class I>
I key_degree(I key) {
  return key >= 0 ? key : -key - 1;
}

// Puts v at the front of the list of degree deg, with an exact or a lower-bound key.
template <class I>
void insert_degree(I v, I deg, bool exact, const v1<I>& dh, const v1<I>& fw, const v1<I>& bw, const v1<I>& ll) {
  const I idx = deg + 1;
  const I fnode = dh(idx);
  fw(v) = fnode;
  dh(idx) = v;
  if (fnode > 0) bw(fnode) = v;
  bw(v) = -idx;
  ll(v) = exact ? deg : -idx;
}

// Takes v out of its degree list (nothing when it is in none).
template <class I>
void remove_degree(I v, const v1<I>& dh, const v1<I>& fw, const v1<I>& bw) {
  const I pv = bw(v), nx = fw(v);
  if (pv == 0) return;
  if (nx > 0) bw(nx) = pv;
  if (pv > 0)
    fw(pv) = nx;
  else
    dh(-pv) = nx;
  fw(v) = 0;
  bw(v) = 0;
}

// Exact external degree of the uneliminated vertex r: the summed sizes of the vertices it
// reaches directly or through the elements of its list, its own supernode left out.
template <class I>
I exact_degree(I r, I n, const v1<const I>& xa, const v1<I>& adj, const v1<I>& fw, const v1<I>& qs,
               const v1<I>& mk, I maxint, I& tag) {
  tag = detail::next_tag(tag, maxint, n, mk);
  mk(r) = tag;
  I deg = 0;
  const I jstop = xa(r + 1) - 1;
  for (I j = xa(r); j <= jstop; ++j) {
    const I nb = adj(j);
    if (nb == 0) break;
    if (mk(nb) >= tag) continue;
    mk(nb) = tag;
    if (fw(nb) < 0) {
      detail::for_each_in_list(nb, xa, adj, [&](I x) {
        if (mk(x) >= tag) return;
        mk(x) = tag;
        deg += qs(x);
      });
    } else {
      deg += qs(nb);
    }
  }
  return deg;
}

} // namespace

template <class I>
void mmdint(I n, std::span<const I> xadj, std::span<const I> adjncy, std::span<I> dhead, std::span<I> dforw,
            std::span<I> dbakw, std::span<I> qsize, std::span<I> llist, std::span<I> marker) {
  v1<const I> xa(xadj), adj(adjncy);
  v1 dh(dhead), fw(dforw), bw(dbakw), qs(qsize), ll(llist), mk(marker);
  for (I v = 1; v <= n; ++v) {
    dh(v) = 0;
    qs(v) = 1;
    mk(v) = 0;
  }
  // Duplicated and self entries do not count, so the list index stays within 1 .. n.
  for (I v = 1; v <= n; ++v) insert_degree(v, detail::distinct_neighbours(v, xa, adj, mk), true, dh, fw, bw, ll);
  for (I v = 1; v <= n; ++v) mk(v) = 0;
}

template <class I>
void mmdelm(I mdnode, std::span<const I> xadj, std::span<I> adjncy, std::span<I> dhead, std::span<I> dforw,
            std::span<I> dbakw, std::span<I> qsize, std::span<I> llist, std::span<I> marker, I maxint, I tag) {
  v1<const I> xa(xadj);
  v1 adj(adjncy), dh(dhead), fw(dforw), bw(dbakw), qs(qsize), ll(llist), mk(marker);
  mk(mdnode) = tag;

  // The reach set is written over mdnode's own list (never ahead of the reading), the elements
  // next to it are chained through llist.
  I elmnt = 0;
  const I istrt = xa(mdnode), istop = xa(mdnode + 1) - 1;
  I rloc = istrt, rlmt = istop;
  for (I i = istrt; i <= istop; ++i) {
    const I nabor = adj(i);
    if (nabor == 0) break;
    if (mk(nabor) >= tag) continue;
    mk(nabor) = tag;
    if (fw(nabor) < 0) {
      ll(nabor) = elmnt;
      elmnt = nabor;
    } else {
      adj(rloc++) = nabor;
    }
  }
  const I absorbed = elmnt;

  // Boundaries of the absorbed elements. The last slot of the piece being written is kept for
  // the link to the next piece: first the space of the element read next, then the pieces of its
  // own list. The writer trails the reader there, since each element's list holds mdnode, which
  // is read and not written.
  for (; elmnt > 0; elmnt = ll(elmnt)) {
    adj(rlmt) = -elmnt;
    detail::for_each_in_list(elmnt, xa, adj, [&](I node) {
      if (mk(node) >= tag || fw(node) < 0) return;
      mk(node) = tag;
      while (rloc >= rlmt) {
        const I next = -adj(rlmt);
        rloc = xa(next);
        rlmt = xa(next + 1) - 1;
      }
      adj(rloc++) = node;
    });
  }
  if (rloc <= rlmt) adj(rloc) = 0;

  // Every reach vertex leaves its degree list (keeping its key) and waits for its update; its
  // list loses what the new element covers (mdnode, the absorbed elements, the other reach
  // vertices, merged vertices) and names mdnode instead. A vertex with nothing else left is
  // merged into mdnode.
  detail::for_each_in_list(mdnode, xa, adj, [&](I rnode) {
    remove_degree(rnode, dh, fw, bw);
    const I jstrt = xa(rnode), jstop = xa(rnode + 1) - 1;
    I xq = jstrt;
    for (I j = jstrt; j <= jstop; ++j) {
      const I nb = adj(j);
      if (nb == 0) break;
      if (mk(nb) < tag) adj(xq++) = nb;
    }
    if (xq == jstrt) {
      qs(mdnode) += qs(rnode);
      qs(rnode) = 0;
      mk(rnode) = maxint;
      fw(rnode) = -mdnode;
      return;
    }
    // A symmetric graph always frees a slot here (mdnode or an absorbed element was dropped).
    if (xq <= jstop) {
      adj(xq++) = mdnode;
      if (xq <= jstop) adj(xq) = 0;
    }
  });

  for (I e = absorbed; e > 0; e = ll(e)) mk(e) = maxint;
}

template <class I>
void mmdupd(I ehead, I n, std::span<const I> xadj, std::span<I> adjncy, I delta, I& mdeg, std::span<I> dhead,
            std::span<I> dforw, std::span<I> dbakw, std::span<I> qsize, std::span<I> llist, std::span<I> marker,
            I maxint, I& tag) {
  (void)delta;
  v1<const I> xa(xadj);
  v1 adj(adjncy), dh(dhead), fw(dforw), bw(dbakw), qs(qsize), ll(llist), mk(marker);

  auto waiting = [&](I v) { return qs(v) > 0 && mk(v) < maxint && fw(v) == 0 && bw(v) == 0; };
  auto live_element = [&](I v) { return fw(v) < 0 && mk(v) < maxint; };
  // The other element when v's list is exactly {e, another element}, else 0.
  auto second_element = [&](I v, I e) -> I {
    const I jstrt = xa(v), jstop = xa(v + 1) - 1;
    if (jstop - jstrt < 1) return 0;
    if (jstop - jstrt >= 2 && adj(jstrt + 2) != 0) return 0;
    const I a = adj(jstrt), b = adj(jstrt + 1);
    if (a == 0 || b == 0 || !live_element(a) || !live_element(b)) return 0;
    if (a == e && b != e) return b;
    if (b == e && a != e) return a;
    return 0;
  };

  // A waiting vertex lost at most the eliminated vertices next to it: its old degree less
  // their sizes bounds its new degree from below.
  for (I e = ehead; e > 0; e = ll(e))
    detail::for_each_in_list(e, xa, adj, [&](I r) {
      if (!waiting(r)) return;
      const I d = key_degree(ll(r)) - qs(e);
      ll(r) = -(std::max<I>(d, 0) + 1);
    });

  for (I e = ehead; e > 0; e = ll(e)) {
    // The boundary of e gets the mark base and its summed size deg0 when a vertex next to e and
    // one other element needs it; such a vertex and the ones indistinguishable from it then only
    // count what they reach outside e, with the mark cur.
    I base = 0, cur = 0, deg0 = 0;
    auto mark_boundary = [&] {
      I size = 0;
      detail::for_each_in_list(e, xa, adj, [&](I) { ++size; });
      tag = detail::next_tag(tag >= maxint - size - 2 ? maxint - 1 : tag, maxint, n, mk);
      base = cur = tag;
      detail::for_each_in_list(e, xa, adj, [&](I x) {
        if (mk(x) >= maxint) return;
        mk(x) = base;
        deg0 += qs(x);
      });
    };

    detail::for_each_in_list(e, xa, adj, [&](I r) {
      if (!waiting(r)) return;
      const I enode = second_element(r, e);
      if (enode == 0) {
        const I lower = key_degree(ll(r));
        insert_degree(r, lower, false, dh, fw, bw, ll);
        mdeg = std::min(mdeg, lower + 1);
        return;
      }
      if (base == 0) mark_boundary();
      ++cur;
      // Every waiting vertex next to exactly e and enode is indistinguishable from r.
      detail::for_each_in_list(enode, xa, adj, [&](I r2) {
        if (r2 == r || !waiting(r2) || second_element(r2, e) != enode) return;
        qs(r) += qs(r2);
        qs(r2) = 0;
        mk(r2) = maxint;
        fw(r2) = -r;
      });
      I deg = deg0 - qs(r);
      detail::for_each_in_list(enode, xa, adj, [&](I x) {
        const I m = mk(x);
        if (m >= maxint || m == base || m == cur) return;
        mk(x) = cur;
        deg += qs(x);
      });
      insert_degree(r, deg, true, dh, fw, bw, ll);
      mdeg = std::min(mdeg, deg + 1);
    });
    if (cur > tag) tag = cur;
  }
}

template <class I>
void mmdnum(I n, std::span<I> perm, std::span<I> invp, std::span<const I> qsize) {
  v1 pm(perm), ip(invp);
  v1<const I> qs(qsize);
  for (I v = 1; v <= n; ++v)
    if (qs(v) > 0) {
      ip(v) = -ip(v);
      pm(v) = ip(v) + 1;  // next number for the vertices merged into v
    }
  // Point every merged vertex straight at the representative of its supernode.
  for (I v = 1; v <= n; ++v) {
    if (qs(v) > 0) continue;
    I root = -ip(v);
    while (qs(root) == 0) root = -ip(root);
    for (I u = v; qs(u) == 0;) {
      const I next = -ip(u);
      ip(u) = -root;
      u = next;
    }
  }
  for (I v = 1; v <= n; ++v)
    if (qs(v) == 0) {
      const I root = -ip(v);
      ip(v) = pm(root)++;
    }
  for (I v = 1; v <= n; ++v) pm(ip(v)) = v;
}

template <class I>
void GENMMD(I n, std::span<const I> xadj, std::span<I> adjncy, std::span<I> invp, std::span<I> perm, I delta,
            std::span<I> dhead, std::span<I> qsize, std::span<I> llist, std::span<I> marker, I maxint,
            I& nofsub) {
  nofsub = 0;
  if (n <= 0) return;
  mmdint<I>(n, xadj, adjncy, dhead, invp, perm, qsize, llist, marker);
  v1<const I> xa(xadj);
  v1 adj(adjncy), dh(dhead), fw(invp), bw(perm), qs(qsize), ll(llist), mk(marker);

  // Isolated vertices first, from the head of the degree-0 list.
  I num = 1;
  for (I md = dh(1); md > 0;) {
    const I next = fw(md);
    mk(md) = maxint;
    fw(md) = -num++;
    bw(md) = 0;
    md = next;
  }
  dh(1) = 0;

  I tag = 1;
  I mdeg = 2;
  while (num <= n) {
    while (dh(mdeg) <= 0) ++mdeg;
    const I mdlmt = delta > 0 ? std::min<I>(mdeg + delta, n) : mdeg;
    I ehead = 0;
    bool last = false;
    // One pass: eliminate vertices of degree up to mdlmt; the reach of each leaves the degree
    // lists, so the vertices of one pass are independent.
    for (;;) {
      I md = dh(mdeg);
      while (md <= 0 && mdeg < mdlmt) md = dh(++mdeg);
      if (md <= 0) {
        ++mdeg;
        break;
      }
      if (ll(md) < 0) {
        // A lower bound at the front: count the exact degree and file the vertex under it.
        remove_degree(md, dh, fw, bw);
        insert_degree(md, exact_degree(md, n, xa, adj, fw, qs, mk, maxint, tag), true, dh, fw, bw, ll);
        continue;
      }
      remove_degree(md, dh, fw, bw);
      fw(md) = -num;
      nofsub += mdeg + qs(md) - 2;
      if (num + qs(md) > n) {
        last = true;
        break;
      }
      tag = detail::next_tag(tag, maxint, n, mk);
      mmdelm<I>(md, xadj, adjncy, dhead, invp, perm, qsize, llist, marker, maxint, tag);
      num += qs(md);
      ll(md) = ehead;
      ehead = md;
      if (num > n || delta < 0) break;
    }
    if (last || num > n) break;
    mdeg = std::min<I>(mdeg, n);
    mmdupd<I>(ehead, n, xadj, adjncy, delta, mdeg, dhead, invp, perm, qsize, llist, marker, maxint, tag);
  }
  mmdnum<I>(n, perm, invp, qsize);
}

#define VARNEX_MMD(I)                                                                                   \
  template void mmdint<I>(I, std::span<const I>, std::span<const I>, std::span<I>, std::span<I>,        \
                          std::span<I>, std::span<I>, std::span<I>, std::span<I>);                     \
  template void mmdelm<I>(I, std::span<const I>, std::span<I>, std::span<I>, std::span<I>, std::span<I>, \
                          std::span<I>, std::span<I>, std::span<I>, I, I);                             \
  template void mmdupd<I>(I, I, std::span<const I>, std::span<I>, I, I&, std::span<I>, std::span<I>,    \
                          std::span<I>, std::span<I>, std::span<I>, std::span<I>, I, I&);              \
  template void mmdnum<I>(I, std::span<I>, std::span<I>, std::span<const I>);                          \
  template void GENMMD<I>(I, std::span<const I>, std::span<I>, std::span<I>, std::span<I>, I,           \
                          std::span<I>, std::span<I>, std::span<I>, std::span<I>, I, I&);
VARNEX_MMD(std::int32_t)
VARNEX_MMD(std::int64_t)
#undef VARNEX_MMD

// ---------------------------------------------------------------------------------------------
// Symbolic factorization
// ---------------------------------------------------------------------------------------------

std::int64_t SMBFCT(std::int32_t n, std::span<const std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                    std::span<const std::int32_t> perm, std::span<const std::int32_t> iperm,
                    std::span<std::int32_t> fac_colptr, std::int32_t& maxu, std::span<std::int32_t> fac_subptr,
                    std::span<std::int32_t> fac_sub, std::int32_t& maxju, std::span<std::int32_t> rchlnk,
                    std::span<std::int32_t> mrglnk, std::span<std::int32_t> marker, std::int32_t& flag,
                    std::int64_t max_entries) {
  using i32 = std::int32_t;
  flag = 0;
  v1 colptr(fac_colptr), subptr(fac_subptr), sub(fac_sub), rch(rchlnk), mrg(mrglnk), mk(marker);
  v1<const i32> xa(xadj), adj(adjncy), pm(perm), ip(iperm);
  const std::int64_t room = maxju;
  colptr(1) = 1;
  if (n <= 0) {
    subptr(1) = 1;
    maxu = 0;
    maxju = 0;
    return 0;
  }
  for (i32 k = 1; k <= n; ++k) {
    mrg(k) = 0;
    mk(k) = 0;
  }
  const i32 tail = n + 1;       // end of a row list
  std::int64_t nzbeg = 1;       // the last list stored: fac_sub(nzbeg .. nzend)
  std::int64_t nzend = 0;
  std::int64_t lnz = 1;

  for (i32 k = 1; k <= n; ++k) {
    // Rows of column k as a sorted list linked through rchlnk, headed at rchlnk(k).
    i32 knz = 0;
    rch(k) = tail;
    mk(k) = k;
    auto insert_after = [&](i32 p, i32 row) {
      while (rch(p) < row) p = rch(p);
      rch(row) = rch(p);
      rch(p) = row;
      ++knz;
      return row;
    };
    const i32 node = pm(k);
    for (i32 j = xa(node); j < xa(node + 1); ++j) {
      const i32 row = ip(adj(j));
      if (row <= k || mk(row) == k) continue;
      mk(row) = k;
      insert_after(k, row);
    }
    // Merge the structures of the children (the columns whose first row is k), without k.
    i32 best_child = 0, best_len = -1;
    for (i32 c = mrg(k); c != 0; c = mrg(c)) {
      const i32 clen = colptr(c + 1) - colptr(c);
      if (clen - 1 > best_len) {
        best_len = clen - 1;
        best_child = c;
      }
      const std::int64_t s0 = subptr(c);
      i32 p = k;
      for (i32 t = 1; t < clen; ++t) {
        const i32 row = sub(s0 + t);
        if (mk(row) == k) {
          p = row;
          continue;
        }
        mk(row) = k;
        p = insert_after(p, row);
      }
    }

    if (knz == 0) {
      subptr(k) = static_cast<i32>(std::min<std::int64_t>(nzend + 1, std::numeric_limits<i32>::max()));
    } else if (best_child != 0 && knz == best_len) {
      subptr(k) = subptr(best_child) + 1;
    } else {
      // The tail of the last stored list, when it holds exactly these rows.
      bool shared = false;
      if (nzend - nzbeg + 1 >= knz) {
        std::int64_t q = nzend - knz + 1;
        shared = true;
        for (i32 r = rch(k); r != tail; r = rch(r), ++q)
          if (sub(q) != r) {
            shared = false;
            break;
          }
      }
      if (shared) {
        subptr(k) = static_cast<i32>(nzend - knz + 1);
      } else {
        if (nzend + knz > room) {
          flag = 1;
          return lnz - 1 + knz;
        }
        nzbeg = nzend + 1;
        subptr(k) = static_cast<i32>(nzbeg);
        for (i32 r = rch(k); r != tail; r = rch(r)) sub(++nzend) = r;
      }
    }
    if (lnz - 1 + knz > std::min<std::int64_t>(max_entries, std::numeric_limits<i32>::max() - 1)) {
      flag = 2;
      return lnz - 1 + knz;
    }
    lnz += knz;
    colptr(k + 1) = static_cast<i32>(lnz);
    if (knz > 0) {
      const i32 parent = rch(k);
      mrg(k) = mrg(parent);
      mrg(parent) = k;
    }
  }
  subptr(n + 1) = subptr(n);
  maxu = static_cast<i32>(lnz - 1);
  maxju = static_cast<i32>(nzend);
  return lnz - 1;
}

} // namespace varnex
