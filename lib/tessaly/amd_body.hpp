// Tessaly approximate minimum degree, internal: the one body of the AMD cores (4- and 8-byte
// integers) and the quotient-graph steps that the other cores of this family share.
//
// Arrays are 1-based views (checked in test builds); I is the core's integer width. The quotient
// graph lives in iw: pe(v) starts the list of a variable or element (elements first, elen(v) of
// them, then variables), len(v) is its length; pe(v) = -e once v is absorbed into element e or
// merged into supervariable e.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "runtime/view.hpp"

namespace tessaly::detail {

template <class I>
using vi = rt::View<I>;

// Compresses iw while the element of pivot me is being built at the end: the unread remainders
// of me's list (from p) and of the element e being read (from pj, ln - knt2 entries left) are
// saved first; every live list is moved down in order, then the part of the new element built so
// far (pme1 .. pfree-1). Updates pme1, pfree, p and pj to the new positions.
template <class I>
void compress_iw(I n, vi<I> pe, vi<I> len, vi<I> iw, I me, I e, I knt1, I knt2, I ln, I& p, I& pj, I& pme1,
                 I& pfree, I& ncmpa) {
  pe(me) = p;
  len(me) -= knt1;
  if (len(me) == 0) pe(me) = 0;
  pe(e) = pj;
  len(e) = ln - knt2;
  if (len(e) == 0) pe(e) = 0;
  ++ncmpa;
  // The first entry of each live list goes to pe and is replaced by the list's mark -j.
  for (I j = 1; j <= n; ++j) {
    const I pn = pe(j);
    if (pn > 0) {
      pe(j) = iw(pn);
      iw(pn) = -j;
    }
  }
  I pdst = 1, psrc = 1;
  const I pend = pme1 - 1;
  while (psrc <= pend) {
    const I j = -iw(psrc);
    ++psrc;
    if (j > 0) {
      iw(pdst) = pe(j);
      pe(j) = pdst;
      ++pdst;
      const I lenj = len(j);
      for (I k = 0; k <= lenj - 2; ++k) iw(pdst + k) = iw(psrc + k);
      pdst += lenj - 1;
      psrc += lenj - 1;
    }
  }
  const I p1 = pdst;
  for (I s = pme1; s <= pfree - 1; ++s) {
    iw(pdst) = iw(s);
    ++pdst;
  }
  pme1 = p1;
  pfree = pdst;
  pj = pe(e);
  p = pe(me);
}

// Where the element of a pivot lies in iw: pme1 .. pme2, and the entries it took at the end of iw
// (0 when it was built in place).
template <class I>
struct element_span {
  I pme1 = 0, pme2 = 0, newmem = 0;
};

// Builds the element of pivot me from the variables of its elements (which it absorbs) and of
// its own list: in place over me's list when it has no elements (elenme 0), else at pfree, iw
// compressed when full. take(i, nv(i)) is called for each variable taken (nv(i) > 0 then). Sets
// pe(me) and len(me) to the element and counts its memory.
template <class I, class Take>
element_span<I> build_element(I n, I iwlen, I me, I elenme, vi<I> pe, vi<I> len, vi<I> iw, vi<I> nv, vi<I> w, I& pfree,
                              I& ncmpa, I& mem, I& maxmem, Take&& take) {
  element_span<I> el;
  if (elenme == 0) {
    el.pme1 = pe(me);
    el.pme2 = el.pme1 - 1;
    for (I p = el.pme1; p <= el.pme1 + len(me) - 1; ++p) {
      const I i = iw(p), nvi = nv(i);
      if (nvi > 0) {
        iw(++el.pme2) = i;
        take(i, nvi);
      }
    }
  } else {
    I p = pe(me);
    el.pme1 = pfree;
    const I slenme = len(me) - elenme;
    for (I knt1 = 1; knt1 <= elenme + 1; ++knt1) {
      I e, pj, ln;
      if (knt1 > elenme) {
        e = me;
        pj = p;
        ln = slenme;
      } else {
        e = iw(p++);
        pj = pe(e);
        ln = len(e);
      }
      for (I knt2 = 1; knt2 <= ln; ++knt2) {
        const I i = iw(pj++), nvi = nv(i);
        if (nvi > 0) {
          if (pfree > iwlen) compress_iw(n, pe, len, iw, me, e, knt1, knt2, ln, p, pj, el.pme1, pfree, ncmpa);
          iw(pfree++) = i;
          take(i, nvi);
        }
      }
      if (e != me) {
        pe(e) = -me;
        w(e) = 0;
      }
    }
    el.pme2 = pfree - 1;
    el.newmem = pfree - el.pme1;
    mem += el.newmem;
    maxmem = std::max(maxmem, mem);
  }
  pe(me) = el.pme1;
  len(me) = el.pme2 - el.pme1 + 1;
  return el;
}

// The element of me after its pivot: its list ends before p (merged and eliminated variables
// left out); an empty one is dropped; one built at the end of iw gives back what it no longer
// uses.
template <class I>
void finish_element(I me, I elenme, I p, const element_span<I>& el, vi<I> pe, vi<I> len, vi<I> w, I& pfree, I& mem) {
  len(me) = p - el.pme1;
  if (len(me) == 0) {
    pe(me) = 0;
    w(me) = 0;
  }
  if (elenme != 0) {
    pfree = p;
    mem = mem - el.newmem + len(me);
  }
}

// Before wflg + n could pass the largest value of I: every live flag back to 1, wflg to 2.
template <class I>
I guard_flag(I wflg, I n, vi<I> w) {
  if (wflg >= std::numeric_limits<I>::max() - n) {
    for (I x = 1; x <= n; ++x)
      if (w(x) != 0) w(x) = 1;
    wflg = 2;
  }
  return wflg;
}

// Puts variable i into hash bucket h = (hash mod hmod) + 1. A bucket whose degree (or score) list
// h is empty is headed in head(h) as -i; otherwise it hangs behind the list's head in last.
template <class I>
void hash_in(I i, std::uint64_t hash, I hmod, vi<I> head, vi<I> next, vi<I> last) {
  const I h = static_cast<I>(hash % static_cast<std::uint64_t>(hmod)) + 1;
  const I j = head(h);
  if (j <= 0) {
    next(i) = -j;
    head(h) = -i;
  } else {
    next(i) = last(j);
    last(j) = i;
  }
  last(i) = h;
}

// Supervariable detection in the hash bucket of variable i (last(i)), which is taken out of
// head/last: every later variable of the bucket whose list equals that of an earlier one (same
// length, same number of elements, every entry after the first, me, flagged) is merged into it.
// merge(i2, j) records the merge of j into i2 beyond pe, nv and elen. Returns the flag value.
template <class I, class Eligible, class Merge>
I find_supervariables(I i, vi<I> pe, vi<I> len, vi<I> iw, vi<I> nv, vi<I> elen, vi<I> last, vi<I> head,
                      vi<I> next, vi<I> w, I wflg, Eligible&& eligible, Merge&& merge) {
  const I h = last(i);
  const I j0 = head(h);
  if (j0 == 0) return wflg;
  I i2;
  if (j0 < 0) {
    i2 = -j0;
    head(h) = 0;
  } else {
    i2 = last(j0);
    last(j0) = 0;
  }
  while (i2 != 0 && next(i2) != 0) {
    const I ln = len(i2), eln = elen(i2);
    for (I p = pe(i2) + 1; p <= pe(i2) + ln - 1; ++p) w(iw(p)) = wflg;
    I jlast = i2, j = next(i2);
    while (j != 0) {
      bool same = len(j) == ln && elen(j) == eln && eligible(j);
      for (I p = pe(j) + 1; same && p <= pe(j) + ln - 1; ++p)
        if (w(iw(p)) != wflg) same = false;
      if (same) {
        pe(j) = -i2;
        nv(i2) += nv(j);
        nv(j) = 0;
        elen(j) = 0;
        merge(i2, j);
        j = next(j);
        next(jlast) = j;
      } else {
        jlast = j;
        j = next(j);
      }
    }
    ++wflg;
    i2 = next(i2);
  }
  return wflg;
}

// Positions at the end: every merged or mass-eliminated variable (elen 0) follows pe to its
// element, takes the next position of the element's group, and points straight to it; the
// element keeps the last position of the group (elen(e) = -position).
template <class I>
void group_positions(I n, vi<I> pe, vi<I> elen) {
  for (I i = 1; i <= n; ++i) {
    if (elen(i) != 0) continue;
    I j = -pe(i);
    while (elen(j) >= 0) j = -pe(j);
    const I e = j;
    I k = -elen(e);
    j = i;
    while (elen(j) >= 0) {
      const I jnext = -pe(j);
      pe(j) = -e;
      if (elen(j) == 0) elen(j) = k++;
      j = jnext;
    }
    elen(e) = -k;
  }
}

// The positions of the groups; then last(k) = the variable in position k and elen(i) = the
// position of i.
template <class I>
void number_positions(I n, vi<I> pe, vi<I> elen, vi<I> last) {
  group_positions(n, pe, elen);
  for (I i = 1; i <= n; ++i) {
    const I k = elen(i) < 0 ? -elen(i) : elen(i);
    last(k) = i;
    elen(i) = k;
  }
}

// Positions of a weighted run, which run up to totel: the groups are numbered as above, then the
// variables renumbered 1, 2, ... in the order of those positions (positions up to n collected in
// last, the rest in degree).
template <class I>
void number_weighted_positions(I n, I totel, vi<I> pe, vi<I> elen, vi<I> last, vi<I> degree) {
  group_positions(n, pe, elen);
  for (I k = 1; k <= n; ++k) last(k) = 0;
  for (I k = 1; k <= totel - n; ++k) degree(k) = 0;
  for (I i = 1; i <= n; ++i) {
    const I k = elen(i) < 0 ? -elen(i) : elen(i);
    if (k <= n)
      last(k) = i;
    else
      degree(k - n) = i;
  }
  I j = 0;
  for (I k = 1; k <= totel; ++k) {
    const I i = k <= n ? last(k) : degree(k - n);
    if (i == 0) continue;
    last(++j) = i;
    elen(i) = j;
  }
}

// What the quasi-dense variant takes beyond AMD's arguments.
template <class I>
struct quasi_args {
  I totel = 0;         // total weight of the variables: degree bound, head(totel) heads the dense list
  I restart_mode = 2;  // 1: restarted rows keep their degree and detection stops
  I thresh = 1;        // <= 0: only rows adjacent to everything are dense; >= 1: automatic threshold
  std::span<I> ndense;
};

// The first threshold of the quasi-dense variant: totel for thresh <= 0; otherwise, with
// maxlen = max(min(thresh, n), the longest list) and mean = trunc((pfree - 1) / n),
// 10·mean + (maxlen - mean) div 10 + 1, replaced by totel when above totel or below 2.
template <class I>
I quasi_threshold(I thresh, I n, I totel, I pfree, I longest) {
  I thresm = totel;
  if (thresh > 0) {
    const I maxlen = std::max(std::min(thresh, n), longest);
    const I mean = static_cast<I>(std::trunc(double(pfree - 1) / double(n)));
    thresm = 10 * mean + (maxlen - mean) / 10 + 1;
  }
  if (thresm >= 0 && (thresm > totel || thresm < 2)) thresm = totel;
  return thresm;
}

// Prints the lines of an internal error of the quasi-dense variant and stops.
[[noreturn]] void quasi_dense_failure(int which, std::int64_t n, std::int64_t nel);

// The one body of the AMD cores (Quasi false; arguments as amd4 in amd.hpp) and of the
// quasi-dense cores (Quasi true; the further arguments in q, as qamd4 in qamd.hpp). A quasi-dense
// run without dense rows is AMD's run. Returns maxmem and leaves it in pfree.
template <class I, bool Quasi>
I amd_body(const quasi_args<I>& q, I n, I iwlen, std::span<I> pe_, I& pfree, std::span<I> len_, std::span<I> iw_,
           std::span<I> nv_, std::span<I> elen_, std::span<I> last_, I& ncmpa, std::span<I> degree_,
           std::span<I> head_, std::span<I> next_, std::span<I> w_) {
  const vi<I> pe(pe_), len(len_), iw(iw_), nv(nv_), elen(elen_), last(last_), degree(degree_), head(head_),
      next(next_), w(w_), ndense(q.ndense);
  ncmpa = 0;
  I mem = pfree - 1, maxmem = mem;
  if (n < 1) {
    pfree = maxmem;
    return maxmem;
  }
  const I totel = Quasi ? q.totel : n;
  I wflg = 2, mindeg = 1, nel = 0, dmax = 0;
  const I hmod = std::max<I>(1, n - 1);
  // The quasi-dense state: threshold, weight of the dense rows (all, fully dense), dense list end.
  I thresm = totel, nbd = 0, nbed = 0, lastd = 0;
  bool weighted = false;
  std::vector<I> scratch;
  auto dense = [&](I i) { return Quasi && degree(i) > totel; };
  if constexpr (Quasi) {
    weighted = nv(1) >= 0;
    I maxlen = 0;
    for (I i = 1; i <= n; ++i) maxlen = std::max(maxlen, len(i));
    thresm = quasi_threshold<I>(q.thresh, n, totel, pfree, maxlen);
  }
  for (I i = 1; i <= n; ++i) {
    last(i) = 0;
    head(i) = 0;
    elen(i) = 0;
    w(i) = 1;
    if constexpr (Quasi) ndense(i) = 0;
  }
  if constexpr (Quasi) {
    for (I k = n; k <= totel; ++k) {
      head(k) = 0;
      last(k) = 0;
    }
  }
  for (I i = 1; i <= n; ++i) {
    if (!weighted) {
      nv(i) = 1;
      // A repeated entry makes a list longer than n - 1: the list index stays within 1..n.
      degree(i) = Quasi ? len(i) : std::min<I>(len(i), n - 1);
    } else {
      I d = 0;
      for (I p = pe(i); p <= pe(i) + len(i) - 1; ++p) d += nv(iw(p));
      degree(i) = d;
    }
  }
  auto push = [&](I i, I d) {
    const I inext = head(d);
    if (inext != 0) last(inext) = i;
    next(i) = inext;
    last(i) = 0;
    head(d) = i;
  };
  // The dense list: quasi-dense rows pushed on its front, fully dense ones appended at its end.
  auto push_dense = [&](I i) {
    const I h = head(totel);
    next(i) = h;
    if (h != 0) last(h) = i;
    last(i) = 0;
    head(totel) = i;
    if (lastd == 0) lastd = i;
  };
  auto append_dense = [&](I i) {
    next(i) = 0;
    last(i) = lastd;
    if (lastd != 0)
      next(lastd) = i;
    else
      head(totel) = i;
    lastd = i;
  };
  for (I i = 1; i <= n; ++i) {
    const I deg = degree(i);
    if (deg <= 0) {
      nel += nv(i);
      elen(i) = -nel;
      pe(i) = 0;
      w(i) = 0;
    } else if (!Quasi || thresm < 0 || deg + nv(i) < thresm) {
      push(i, deg);
    } else {
      ++nbd;
      if (deg + nv(i) == totel - nel) {
        ++nbed;
        degree(i) = totel + 1;
        append_dense(i);
      } else {
        degree(i) = deg + totel + 1;
        push_dense(i);
      }
    }
  }
  if (Quasi && nbd == 0) thresm = totel;
  auto unlink = [&](I i) {
    const I ilast = last(i), inext = next(i);
    if (inext != 0) last(inext) = ilast;
    if (ilast != 0)
      next(ilast) = inext;
    else
      head(degree(i)) = inext;
  };

  while (nel < totel) {
    // Pivot: the head of the lowest non-empty degree list.
    I deg = mindeg, me = 0;
    for (; deg <= totel; ++deg) {
      me = head(deg);
      if (me > 0) break;
    }
    mindeg = deg;
    if constexpr (Quasi) {
      if (deg == totel) {
        if (degree(me) > totel + 1) {
          // Only dense rows are left: the quasi-dense ones start again as ordinary variables with
          // degrees counted from their lists, each with a flag value of its own.
          if (wflg >= std::numeric_limits<I>::max() - nbd - 1) {
            for (I x = 1; x <= n; ++x)
              if (w(x) != 0) w(x) = 1;
            wflg = 2;
          }
          I degmin = nbd, degmax = 0, k = 0;
          for (I r = head(totel); r != 0 && degree(r) > totel + 1; r = head(totel)) {
            ++k;
            const I nx = next(r);
            head(totel) = nx;
            if (nx != 0)
              last(nx) = 0;
            else
              lastd = 0;
            const I f = wflg + k;
            w(r) = f;
            ndense(r) = 0;
            // r's list rebuilt in place: the live elements and principal variables its entries
            // stand for, elements first, each once.
            scratch.clear();
            const I p1 = pe(r), p2 = pe(r) + len(r) - 1;
            I pel = p1;
            for (I p = p1; p <= p2; ++p) {
              I j = iw(p);
              if (w(j) == f) continue;
              w(j) = f;
              bool drop = false;
              while (pe(j) < 0) {
                j = -pe(j);
                if (w(j) == f) {
                  drop = true;
                  break;
                }
                w(j) = f;
              }
              if (drop) continue;
              if (elen(j) < 0) {
                iw(pel++) = j;
                ndense(j) -= nv(r);
                for (I pv = pe(j); pv <= pe(j) + len(j) - 1; ++pv) {
                  const I v = iw(pv);
                  if (elen(v) >= 0 && w(v) != f) {
                    w(v) = f;
                    ndense(r) += nv(v);
                  }
                }
              } else {
                scratch.push_back(j);
                ndense(r) += nv(j);
              }
            }
            elen(r) = pel - p1;
            for (I j : scratch) iw(pel++) = j;
            len(r) = pel - p1;
            I d = ndense(r);
            const I t = nv(r) + d;
            degmin = std::min(degmin, t);
            degmax = std::max(degmax, t);
            if (d == 0) {
              ndense(r) = 1;
              d = 1;
            }
            if (q.restart_mode == 1) d = std::max<I>(1, degree(r) - totel - 1);
            mindeg = std::min(mindeg, d);
            degree(r) = d;
            push(r, d);
          }
          wflg += k + 1;
          if (q.restart_mode == 1) {
            thresm = totel;
          } else {
            const I t = std::max<I>(2 * thresm, degmin + (degmax - degmin) / 2);
            thresm = t < nbd ? t : totel;
          }
          nbd = nbed;
          continue;
        }
        // Only fully dense rows are left: one pivot, me, takes them all and every element left.
        if (nbd != nbed) quasi_dense_failure(1, n, nel);
        const I nel0 = nel;
        for (I k = 1; k <= n; ++k) {
          if (pe(k) > 0 && elen(k) < 0) {
            pe(k) = -me;
          } else if (degree(k) == totel + 1) {
            nel += nv(k);
            pe(k) = -me;
            elen(k) = 0;
            nv(k) = 0;
          }
        }
        elen(me) = -(nel0 + 1);
        nv(me) = nbd;
        pe(me) = 0;
        if (nel != totel) quasi_dense_failure(2, n, nel);
        break;
      }
    }
    const I inext = next(me);
    if (inext != 0) last(inext) = 0;
    head(deg) = inext;

    const I elenme = elen(me);
    elen(me) = -(nel + 1);
    I nvpiv = nv(me);
    nel += nvpiv;
    nv(me) = -nvpiv;
    I degme = 0, ndme = 0;

    // The new element: the variables of me's elements and of its own list. Dense rows join it
    // but stay in the dense list.
    auto take = [&](I i, I nvi) {
      degme += nvi;
      nv(i) = -nvi;
      if (dense(i))
        ndme += nvi;
      else
        unlink(i);
    };
    const element_span<I> el = build_element(n, iwlen, me, elenme, pe, len, iw, nv, w, pfree, ncmpa, mem, maxmem, take);
    const I pme1 = el.pme1, pme2 = el.pme2;
    degree(me) = degme;
    if constexpr (Quasi) ndense(me) = ndme;
    // Elements are absorbed only while every dense row lies in the new element.
    const bool absorb = !Quasi || ndme == nbd;
    wflg = guard_flag(wflg, n, w);

    // Scan 1: w(e) - wflg becomes the weight of element e outside the new element (dense rows
    // left out).
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme), eln = elen(i);
      if (eln <= 0 || dense(i)) continue;
      const I nvi = -nv(i), wnvi = wflg - nvi;
      for (I p = pe(i); p <= pe(i) + eln - 1; ++p) {
        const I e = iw(p);
        I we = w(e);
        if (we >= wflg) {
          we -= nvi;
        } else if (we != 0) {
          we = degree(e) + wnvi;
          if constexpr (Quasi) we -= ndense(e);
        }
        w(e) = we;
      }
    }

    // Scan 2: degree bounds, aggressive absorption, mass elimination and the hash buckets.
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme);
      if (dense(i)) continue;
      const I p1 = pe(i), p2 = p1 + elen(i) - 1;
      I pn = p1, dg = 0;
      std::uint64_t hash = 0;
      for (I p = p1; p <= p2; ++p) {
        const I e = iw(p), dext = w(e) - wflg;
        if (dext > 0 || (dext == 0 && !absorb)) {
          dg += dext;
          iw(pn++) = e;
          hash += static_cast<std::uint64_t>(e);
        } else if (dext == 0) {
          pe(e) = -me;
          w(e) = 0;
        }
      }
      elen(i) = pn - p1 + 1;
      const I p3 = pn, p4 = p1 + len(i);
      for (I p = p2 + 1; p < p4; ++p) {
        const I j = iw(p), nvj = nv(j);
        if (nvj > 0) {
          if (!dense(j)) dg += nvj;
          iw(pn++) = j;
          hash += static_cast<std::uint64_t>(j);
        }
      }
      if (dg == 0 && absorb) {
        pe(i) = -me;
        const I nvi = -nv(i);
        degme -= nvi;
        nvpiv += nvi;
        nel += nvi;
        nv(i) = 0;
        elen(i) = 0;
      } else {
        degree(i) = std::min(degree(i), Quasi ? dg + nbd - ndme : dg);
        iw(pn) = iw(p3);
        iw(p3) = iw(p1);
        iw(p1) = me;
        len(i) = pn - p1 + 1;
        hash_in(i, hash, hmod, head, next, last);
      }
    }
    degree(me) = degme;
    dmax = std::max(dmax, degme);
    wflg += dmax;
    wflg = guard_flag(wflg, n, w);

    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme);
      if (nv(i) < 0 && !dense(i))
        wflg = find_supervariables(i, pe, len, iw, nv, elen, last, head, next, w, wflg, [](I) { return true; },
                                   [](I, I) {});
    }

    // Degree lists restored; merged and mass-eliminated variables leave the element. In the
    // quasi-dense run a variable whose degree reaches the threshold joins the dense rows.
    I p = pme1;
    const I nleft = totel - nel;
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme), nvi = -nv(i);
      if (nvi <= 0) continue;
      nv(i) = nvi;
      iw(p++) = i;
      if (dense(i)) continue;
      const I d = std::min(degree(i) + degme - nvi, nleft - nvi);
      if constexpr (Quasi) {
        const I t = d + nvi;
        if (!(q.restart_mode == 1 || thresm < 0 || t < thresm)) {
          const bool fully = elen(i) <= 2 && t == nleft;
          if (fully || thresm < totel) {
            degree(i) = fully ? totel + 1 : d + totel + 1;
            for (I pp = pe(i); pp <= pe(i) + elen(i) - 1; ++pp) ndense(iw(pp)) += nvi;
            nbd += nvi;
            if (fully) {
              nbed += nvi;
              append_dense(i);
            } else {
              push_dense(i);
            }
            mindeg = std::min(mindeg, totel);
            continue;
          }
        }
      }
      push(i, d);
      mindeg = std::min(mindeg, d);
      degree(i) = d;
    }
    nv(me) = nvpiv + degme;
    finish_element(me, elenme, p, el, pe, len, w, pfree, mem);
  }

  if (!weighted)
    number_positions(n, pe, elen, last);
  else
    number_weighted_positions(n, totel, pe, elen, last, degree);
  pfree = maxmem;
  return maxmem;
}

// The workspace of the family for the graph whose lists fill iw(1 .. pfree-1):
// max(pfree + 2n, trunc(1.25·pfree)), the product in double precision.
template <class I>
I workspace_for(I n, I pfree) {
  return std::max<I>(pfree + 2 * n, static_cast<I>(std::trunc(1.25 * double(pfree))));
}

// The inputs every core of the family takes from the graph (xadj, adjncy) of n >= 1 vertices, in
// the core's width I: pe (xadj itself when it has that width, else a widened copy), pfree, the
// workspace iwlen, len and iw holding the lists.
template <class I, class P>
struct graph_input {
  std::vector<I> pe_copy, len, iw;
  std::span<I> pe;
  I pfree = 0, iwlen = 0;
  graph_input(std::int32_t n, std::span<P> xadj, std::span<const std::int32_t> adjncy) {
    const auto m = static_cast<std::size_t>(n);
    pfree = static_cast<I>(xadj[m]);
    iwlen = workspace_for<I>(n, pfree);
    len.resize(m);
    iw.resize(static_cast<std::size_t>(iwlen));
    for (std::size_t i = 0; i < m; ++i) len[i] = static_cast<I>(xadj[i + 1] - xadj[i]);
    std::copy_n(adjncy.data(), static_cast<std::size_t>(pfree - 1), iw.data());
    if constexpr (std::is_same_v<I, P>) {
      pe = xadj.first(m);
    } else {
      pe_copy.assign(xadj.begin(), xadj.begin() + std::ptrdiff_t(m));
      pe = pe_copy;
    }
  }
};

// A result array of a core over a 4-byte output of m entries: the output itself for the 4-byte
// core; for the 8-byte core an array of its own, narrowed into the output by put().
template <class I>
struct core_output {
  std::vector<I> wide;
  std::span<I> view;
  std::span<std::int32_t> out;
  core_output(std::span<std::int32_t> o, std::size_t m) : out(o.first(m)) {
    if constexpr (std::is_same_v<I, std::int32_t>) {
      view = out;
    } else {
      wide.resize(m);
      view = wide;
    }
  }
  void put() {
    if constexpr (!std::is_same_v<I, std::int32_t>)
      for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<std::int32_t>(wide[k]);
  }
};

// iperm as the inverse of perm.
inline void invert(std::span<const std::int32_t> perm, std::span<std::int32_t> iperm) {
  for (std::size_t k = 0; k < perm.size(); ++k) iperm[std::size_t(perm[k] - 1)] = std::int32_t(k + 1);
}

// AMD on the graph (xadj, adjncy) of n vertices with the core of width I: perm gets the core's
// last and iperm its elen; xadj(1..n) the assembly tree when it has the core's width.
template <class I, class P>
void amd_on_graph(std::int32_t n, std::span<P> xadj, std::span<const std::int32_t> adjncy, std::span<std::int32_t> perm,
                  std::span<std::int32_t> iperm) {
  if (n < 1) return;
  const auto m = static_cast<std::size_t>(n);
  graph_input<I, P> g(n, xadj, adjncy);
  std::vector<I> nv(m), degree(m), head(m), next(m), w(m);
  core_output<I> last(perm, m), elen(iperm, m);
  I ncmpa = 0;
  amd_body<I, false>({}, n, g.iwlen, g.pe, g.pfree, g.len, g.iw, nv, elen.view, last.view, ncmpa, degree, head, next, w);
  last.put();
  elen.put();
}

} // namespace tessaly::detail
