// Tessaly approximate minimum fill: the 4- and 8-byte cores on AMD's quotient-graph steps, the
// score rounding and the preparing entries.
#include "tessaly/amf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/amd_body.hpp"

namespace tessaly {

namespace {

using detail::vi;

// The score of s in the core of width I (amf_score4, amf_score8).
template <class I>
I round_score(double s, I n) {
  // A half rounds away from zero, so 2.5 gives 3. A score too large for the width is divided by n
  // and tried again: in the 4-byte core with n = 1000, s = 3e9 becomes 3000000. A NaN fails both
  // comparisons and ends at the cap.
  constexpr bool four = sizeof(I) == 4;
  const double limit = four ? 2147483646.0 : 9223372036854775808.0;
  const I cap = four ? I(2147483646) : I(9223372036854775806LL);
  auto nearest = [](double x) { return static_cast<I>(x < 0 ? x - 0.5 : x + 0.5); };
  if (s < limit) return nearest(s);
  if (s / double(n) < limit) return nearest(s / double(n));
  return cap;
}

// A product or sum of scores held in 64 bits, kept within the core's width.
template <class I>
I saturate(std::int64_t v) {
  // In the 4-byte core 3000000000 becomes 2147483647 instead of wrapping to a negative number.
  return static_cast<I>(std::clamp<std::int64_t>(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}

// Each turn of the main loop makes one pivot an element, scans its variables twice, merges equal
// ones and queues the survivors under new scores. fscore changes meaning on the way: for a queued
// variable it is the score that fixes its bucket, for an element a cached fill part, and between
// scan 2 and re-insertion the amount to subtract from a variable's fill. nv is negative while a
// variable belongs to the element in progress.
template <class I>
I amf_core(I n, I nbuckets, I iwlen, std::span<I> pe_, I& pfree, std::span<I> len_, std::span<I> iw_, std::span<I> nv_,
           std::span<I> elen_, std::span<I> last_, I& ncmpa, std::span<I> degree_, std::span<I> fscore_,
           std::span<I> next_, std::span<I> w_, std::span<I> head_) {
  const vi<I> pe(pe_), len(len_), iw(iw_), nv(nv_), elen(elen_), last(last_), degree(degree_), fscore(fscore_),
      next(next_), w(w_);
  // Buckets 0 .. nbuckets+1 of head: bucket b is head(b + 1) of the whole array; hash buckets
  // h >= 1 see them through the shifted view.
  const vi<I> heads(head_), hash_heads(head_.data() + 1, std::int64_t(head_.size()) - 1);
  auto bucket_head = [&](I b) -> I& { return heads(b + 1); };
  ncmpa = 0;
  I mem = pfree - 1, maxmem = mem;
  if (n < 1) {
    pfree = maxmem;
    return maxmem;
  }
  // With n = 100 and nbuckets = 200, q is 12: score 40 goes to bucket 40, score 124 to 100 + 24 /
  // 12 = 102, and score 5000 would reach 508 but is held at 200. The marker halo is then -201,
  // which no real degree equals because degrees are not negative.
  const I q = std::max<I>(1, n / 8), hmod = std::max<I>(1, nbuckets - 1), halo = -(nbuckets + 1);
  auto bucket_of = [&](I s) { return s <= n ? s : std::min<I>(n + (s - n) / q, nbuckets); };
  for (I b = 0; b <= nbuckets + 1; ++b) bucket_head(b) = 0;
  for (I i = 1; i <= n; ++i) {
    last(i) = 0;
    w(i) = 1;
    elen(i) = 0;
  }
  const bool weighted = nv(1) >= 0;
  I total = 0, halos = 0;
  for (I i = 1; i <= n; ++i) {
    if (!weighted) nv(i) = 1;
    // A halo variable adds nothing to total, so the pivot loop ends while halos are still left.
    // The empty list needs its own code because a length of 0 has no negative form.
    if (len(i) < 0) {
      ++halos;
      degree(i) = halo;
      if (len(i) == -(n + 1)) {
        len(i) = 0;
        pe(i) = 0;
      } else {
        len(i) = -len(i);
      }
      continue;
    }
    if (!weighted) {
      degree(i) = len(i);
    } else {
      I d = 0;
      for (I p = pe(i); p <= pe(i) + len(i) - 1; ++p) d += nv(iw(p));
      degree(i) = d;
    }
    total += nv(i);
  }
  auto is_halo = [&](I i) { return degree(i) == halo; };
  auto push = [&](I i, I b) {
    const I inext = bucket_head(b);
    if (inext != 0) last(inext) = i;
    next(i) = inext;
    last(i) = 0;
    bucket_head(b) = i;
  };
  // The bucket is found again from fscore(i), so i must be unlinked before its fscore gets another
  // value; otherwise the wrong bucket head would be changed.
  auto unlink = [&](I i) {
    const I ilast = last(i), inext = next(i);
    if (inext != 0) last(inext) = ilast;
    if (ilast != 0)
      next(ilast) = inext;
    else
      bucket_head(bucket_of(fscore(i))) = inext;
  };
  I nel = 0, halo_tail = 0;
  for (I i = 1; i <= n; ++i) {
    // Halo variables are appended at the tail, so their list ascends and its head is the
    // lowest-numbered one.
    if (is_halo(i)) {
      next(i) = 0;
      last(i) = halo_tail;
      if (halo_tail != 0)
        next(halo_tail) = i;
      else
        bucket_head(nbuckets + 1) = i;
      halo_tail = i;
    } else if (degree(i) == 0) {
      nel += nv(i);
      pe(i) = 0;
      w(i) = 0;
      elen(i) = -nel;
    } else {
      fscore(i) = degree(i);
      push(i, bucket_of(fscore(i)));
    }
  }

  I wflg = 2, mindeg = 0, dmax = 0;
  while (nel < total) {
    // Pivot: the head of the lowest non-empty bucket, or in a shared bucket its smallest score.
    I b = mindeg;
    while (b <= nbuckets && bucket_head(b) <= 0) ++b;
    if (b > nbuckets) {
      ncmpa = -n;
      rt::fail("AMF internal error");
    }
    // The next search starts here instead of at 0; re-insertion lowers mindeg when it fills a
    // smaller bucket.
    mindeg = b;
    I me = bucket_head(b);
    if (b > n) {
      for (I j = next(me); j != 0; j = next(j))
        if (fscore(j) < fscore(me)) me = j;
    }
    unlink(me);

    // The old elen(me) must be read before the next line overwrites it with the negated
    // elimination position: with a weight of 3 eliminated so far it becomes -4.
    const I elenme = elen(me);
    elen(me) = -(nel + 1);
    I nvpiv = nv(me);
    nel += nvpiv;
    nv(me) = -nvpiv;
    I degme = 0;
    // Unlinking has to happen here, while fscore(i) still holds the score i was queued under. A
    // halo variable sits in no score bucket, so it is only counted and marked.
    auto take = [&](I i, I nvi) {
      degme += nvi;
      nv(i) = -nvi;
      if (!is_halo(i)) unlink(i);
    };
    const detail::element_span<I> el =
        detail::build_element(n, iwlen, me, elenme, pe, len, iw, nv, w, pfree, ncmpa, mem, maxmem, take);
    degree(me) = degme;
    wflg = detail::guard_flag(wflg, n, w);

    // Scan 1: external sizes of the elements met; their fill parts are computed afresh.
    for (I pme = el.pme1; pme <= el.pme2; ++pme) {
      // After this scan w(e) - wflg is the weight of e outside the new element. With degree(e) =
      // 10, wflg = 50 and members of weight 3 and 2, w(e) becomes 57, then 55, which leaves 5. An
      // absorbed element has w(e) = 0 and is passed over.
      const I i = iw(pme), eln = elen(i);
      if (eln <= 0) continue;
      const I nvi = -nv(i);
      for (I p = pe(i); p <= pe(i) + eln - 1; ++p) {
        const I e = iw(p);
        if (w(e) >= wflg) {
          w(e) -= nvi;
        } else if (w(e) != 0) {
          w(e) = degree(e) + wflg - nvi;
          fscore(e) = 0;
        }
      }
    }

    // Scan 2: degree bounds, the fill sums, absorption, mass elimination and the hash buckets.
    for (I pme = el.pme1; pme <= el.pme2; ++pme) {
      const I i = iw(pme), p1 = pe(i), p2 = p1 + elen(i) - 1;
      I pn = p1, dg = 0;
      std::int64_t fsum = 0, vsum = 0;
      std::uint64_t hash = 0;
      for (I p = p1; p <= p2; ++p) {
        const I e = iw(p), dext = w(e) - wflg;
        if (dext > 0) {
          // With degree 10 and dext 5 the part is 14 * 5 = 70, which is 10 * 9 less 5 * 4: the
          // ordered pairs in e that are not wholly inside the new element. The first member that
          // meets e computes it, later ones reuse it.
          if (fscore(e) == 0) fscore(e) = saturate<I>((2 * std::int64_t(degree(e)) - dext - 1) * std::int64_t(dext));
          fsum += fscore(e);
          dg += dext;
          iw(pn++) = e;
          hash += static_cast<std::uint64_t>(e);
        } else if (dext == 0) {
          pe(e) = -me;
          w(e) = 0;
        }
      }
      const I kept = pn - p1;
      const I p3 = pn, p4 = p1 + len(i);
      for (I p = p2 + 1; p < p4; ++p) {
        const I j = iw(p), nvj = nv(j);
        if (nvj > 0) {
          dg += nvj;
          vsum += nvj;
          iw(pn++) = j;
          hash += static_cast<std::uint64_t>(j);
        }
      }
      const I nvi = -nv(i);
      // With nothing outside the new element, i is eliminated together with me: its weight moves
      // from degme to nvpiv and counts in nel at once.
      if (dg == 0 && !is_halo(i)) {
        pe(i) = -me;
        degme -= nvi;
        nvpiv += nvi;
        nel += nvi;
        nv(i) = 0;
        elen(i) = 0;
        continue;
      }
      elen(i) = kept + 1;
      if (!is_halo(i)) {
        // When the older degree bound is the smaller one it stays, and the sums, which belong to
        // dg, are dropped so that they are not subtracted from a fill based on another degree.
        if (degree(i) < dg) {
          fsum = vsum = 0;
        } else {
          degree(i) = dg;
        }
      }
      fscore(i) = saturate<I>(fsum + 2 * std::int64_t(nvi) * vsum);
      // The three moves put me first: elements 7, 8 and variables 3, 4 become me, 8, 7 and 4, 3.
      // Their order matters, as each move vacates the slot that the next one fills.
      iw(pn) = iw(p3);
      iw(p3) = iw(p1);
      iw(p1) = me;
      len(i) = pn - p1 + 1;
      if (!is_halo(i)) detail::hash_in(i, hash, hmod, hash_heads, next, last);
    }
    degree(me) = degme;
    dmax = std::max(dmax, degme);
    // dmax is at least the degree of each element made so far, so this jump lifts wflg above the
    // values scan 1 left in w.
    wflg += dmax;
    wflg = detail::guard_flag(wflg, n, w);

    for (I pme = el.pme1; pme <= el.pme2; ++pme) {
      const I i = iw(pme);
      if (nv(i) < 0 && !is_halo(i))
        wflg = detail::find_supervariables(i, pe, len, iw, nv, elen, last, hash_heads, next, w, wflg,
                                           [](I) { return true; },
                                           [&](I i2, I j) { fscore(i2) = std::max(fscore(i2), fscore(j)); });
    }

    // Scores and re-insertion; merged and mass-eliminated variables leave the element.
    I p = el.pme1;
    const I nleft = total - nel;
    for (I pme = el.pme1; pme <= el.pme2; ++pme) {
      const I i = iw(pme), nvi = -nv(i);
      if (nvi <= 0) continue;
      nv(i) = nvi;
      iw(p++) = i;
      if (is_halo(i)) continue;
      const I deg = degree(i);
      const double d = double(deg), dm = double(degme), nf = double(nvi);
      // With d = 4 and dm = 6 the first term is 4 * 15 = 60, which is 10 * 9 less 6 * 5: the pairs
      // around i, less those already joined within this element. fscore(i) then takes off the
      // share found in scan 2.
      double s = d * (d + 2.0 * dm - 1.0) - double(fscore(i));
      if (std::int64_t(deg) + degme <= nleft) {
        degree(i) = deg + degme - nvi;
      } else {
        // The summed degree would exceed the weight still uneliminated, so both the degree and the
        // fill are limited by nleft.
        degree(i) = nleft - nvi;
        const double rest = double(nleft) - nf, inside = dm - nf;
        s = std::min(s, rest * (rest - 1.0) - inside * (inside - 1.0));
      }
      s /= nf + 1.0;
      // The estimate can be zero or negative after the subtraction; the floor of 1 keeps the
      // bucket index valid.
      const I score = std::max<I>(1, round_score<I>(s, n));
      fscore(i) = score;
      const I bs = bucket_of(score);
      push(i, bs);
      mindeg = std::min(mindeg, bs);
    }
    nv(me) = nvpiv + degme;
    detail::finish_element(me, elenme, p, el, pe, len, w, pfree, mem);
  }

  // Halo variables left: the first one takes them all, with every element not absorbed.
  if (halos > 0) {
    const I r = bucket_head(nbuckets + 1);
    const I nel0 = nel;
    for (I k = 1; k <= n; ++k)
      if (pe(k) > 0 && elen(k) < 0) pe(k) = -r;
    for (I j = r; j != 0; j = next(j)) {
      pe(j) = -r;
      nel += nv(j);
      nv(j) = 0;
      elen(j) = 0;
    }
    // This must follow the loop, which cleared r along with the other halos. Position nel0 + 1
    // puts the block behind the pivots.
    elen(r) = -(nel0 + 1);
    nv(r) = halos;
    pe(r) = 0;
    if (nel != n) {
      ncmpa = -(n + 1);
      pfree = maxmem;
      return maxmem;
    }
  }
  if (!weighted)
    detail::number_positions(n, pe, elen, last);
  else
    detail::number_weighted_positions(n, nel, pe, elen, last, degree);
  pfree = maxmem;
  return maxmem;
}

template <class I, class P>
void amf_on_graph(std::int32_t n, std::span<P> xadj, std::span<const std::int32_t> adjncy, std::span<std::int32_t> perm,
                  std::span<std::int32_t> iperm) {
  if (n < 1) return;
  const auto m = std::size_t(n);
  detail::graph_input<I, P> g(n, xadj, adjncy);
  std::vector<I> elen(m), degree(m), nv(m), next(m), w(m), fscore(m), head(2 * m + 2);
  detail::core_output<I> last(perm, m);
  nv[0] = -1;
  I ncmpa = 0;
  amf_core<I>(n, 2 * I(n), g.iwlen, g.pe, g.pfree, g.len, g.iw, nv, elen, last.view, ncmpa, degree, fscore, next, w,
              head);
  // invert reads perm, so the core's result has to be put there first.
  last.put();
  detail::invert(perm.first(m), iperm);
}

} // namespace

std::int32_t amf4(std::int32_t n, std::int32_t nbuckets, std::int32_t iwlen, std::span<std::int32_t> pe,
                  std::int32_t& pfree, std::span<std::int32_t> len, std::span<std::int32_t> iw,
                  std::span<std::int32_t> nv, std::span<std::int32_t> elen, std::span<std::int32_t> last,
                  std::int32_t& ncmpa, std::span<std::int32_t> degree, std::span<std::int32_t> fscore,
                  std::span<std::int32_t> next, std::span<std::int32_t> w, std::span<std::int32_t> head) {
  return amf_core(n, nbuckets, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree, fscore, next, w, head);
}

std::int64_t amf8(std::int64_t n, std::int64_t nbuckets, std::int64_t iwlen, std::span<std::int64_t> pe,
                  std::int64_t& pfree, std::span<std::int64_t> len, std::span<std::int64_t> iw,
                  std::span<std::int64_t> nv, std::span<std::int64_t> elen, std::span<std::int64_t> last,
                  std::int64_t& ncmpa, std::span<std::int64_t> degree, std::span<std::int64_t> fscore,
                  std::span<std::int64_t> next, std::span<std::int64_t> w, std::span<std::int64_t> head) {
  return amf_core(n, nbuckets, iwlen, pe, pfree, len, iw, nv, elen, last, ncmpa, degree, fscore, next, w, head);
}

std::int32_t amf_score4(double s, std::int32_t n) { return round_score<std::int32_t>(s, n); }
std::int64_t amf_score8(double s, std::int64_t n) { return round_score<std::int64_t>(s, n); }

void order_amf4(std::int32_t n, std::span<std::int32_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  amf_on_graph<std::int32_t>(n, xadj, adjncy, perm, iperm);
}

void order_amf8(std::int32_t n, std::span<std::int64_t> xadj, std::span<const std::int32_t> adjncy,
                std::span<std::int32_t> perm, std::span<std::int32_t> iperm) {
  amf_on_graph<std::int64_t>(n, xadj, adjncy, perm, iperm);
}

} // namespace tessaly
