// Tessaly AMDPRE: dense rows set apart greedily, the reduced graph ordered by AMD, the dense rows
// appended; and the dense-row phase alone.
#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/amd.hpp"
#include "tessaly/amd_body.hpp"
#include "tessaly/pattern.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// The greedy removal on the graph (xadj, adjncy): every row whose degree exceeds the threshold
// goes into the bucket of its degree (front, so a bucket lists its rows from the highest number
// down); buckets are emptied from n down to threshold + 1, a row whose degree has fallen moves
// down, and a row still at its bucket's degree is dense: its neighbours lose one. A repeated
// entry can give a degree above n - 1: such a row counts in bucket n. Fills map (the new number
// of each kept row, 0 for a dense one) and dense_list (in the order of removal); returns the
// number of dense rows.
template <class P>
i32 select_dense_rows(i32 n, std::span<const P> xadj_, std::span<const i32> adjncy_, double factor,
                      std::span<i32> map_, std::span<i32> dense_list_) {
  const rt::View<const P> xadj(xadj_);
  const rt::View<const i32> adjncy(adjncy_);
  const rt::View<i32> map(map_), dense_list(dense_list_);
  i32 threshold = dense_threshold(n, factor);
  std::vector<i32> head_(static_cast<std::size_t>(n)), link_(static_cast<std::size_t>(n));
  std::vector<i64> degree_(static_cast<std::size_t>(n));
  std::vector<char> dense(static_cast<std::size_t>(n) + 1, 0);
  const rt::View<i32> head(head_), link(link_);
  const rt::View<i64> degree(degree_);
  auto bucket = [n](i64 d) { return static_cast<i32>(std::min<i64>(d, n)); };
  auto push = [&](i32 v, i32 b) {
    link(v) = head(b);
    head(b) = v;
  };
  bool any = false;
  for (i32 v = 1; v <= n; ++v) {
    degree(v) = i64(xadj(v + 1) - xadj(v));
    if (degree(v) > threshold) {
      push(v, bucket(degree(v)));
      any = true;
    }
  }
  i32 ndense = 0;
  if (any) {
    ++threshold;
    for (i32 d = n; d >= threshold; --d) {
      while (head(d) != 0) {
        const i32 f = head(d);
        head(d) = link(f);
        const i64 g = degree(f);
        if (g < threshold) continue;
        if (bucket(g) < d) {
          push(f, bucket(g));
          continue;
        }
        dense[std::size_t(f)] = 1;
        dense_list(++ndense) = f;
        for (P p = xadj(f); p < xadj(f + 1); ++p) --degree(adjncy(p));
      }
    }
  }
  i32 kept = 0;
  for (i32 v = 1; v <= n; ++v) map(v) = dense[std::size_t(v)] != 0 ? 0 : ++kept;
  return ndense;
}

template <class P>
void reduce_dense(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<P> xadj, std::span<i32> adjncy,
                  std::span<i32> map, std::span<i32> dense_list, double factor, i32* dense_count, i32* nsparse,
                  i32 level) {
  const i32 ndense = select_dense_rows<P>(n, xadj, adjncy, factor, map, dense_list);
  if (ndense > 0) {
    if constexpr (std::is_same_v<P, i32>)
      make_reduced_graph(n, ia, ja, map, xadj, adjncy);
    else
      make_mapped_graph8(n, ia, ja, map, xadj, adjncy);
    if (std::abs(i64(level)) > 2) rt::print("found a reduced graph");
  }
  if (dense_count != nullptr) *dense_count = ndense;
  if (nsparse != nullptr) *nsparse = n - ndense;
}

} // namespace

i32 dense_threshold(i32 n, double factor) {
  const double t = std::trunc(std::sqrt(double(std::max(n, 0))) * factor);
  if (!(t >= 0.0)) return 0;
  return t >= double(n) ? std::max(n, 0) : static_cast<i32>(t);
}

void make_reduced_graph(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const i32> map,
                        std::span<i32> xadj, std::span<i32> adjncy) {
  make_graph4(n, ia, ja, map, xadj, adjncy);
}

void reduce_dense_graph4(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<i32> xadj,
                         std::span<i32> adjncy, std::span<i32> map, std::span<i32> dense_list, double factor,
                         i32* dense_count, i32* nsparse, i32 level) {
  reduce_dense<i32>(n, ia, ja, xadj, adjncy, map, dense_list, factor, dense_count, nsparse, level);
}

void reduce_dense_graph8(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<i64> xadj,
                         std::span<i32> adjncy, std::span<i32> map, std::span<i32> dense_list, double factor,
                         i32* dense_count, i32* nsparse, i32 level) {
  reduce_dense<i64>(n, ia, ja, xadj, adjncy, map, dense_list, factor, dense_count, nsparse, level);
}

void order_amdpre(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<i32> xadj,
                  std::span<i32> adjncy, std::span<i32> perm_, std::span<i32> iperm_, double factor, i32* dense_count,
                  i32 level, i32 width) {
  const bool talk = std::abs(i64(level)) > 2;
  const bool eight = width == 8;
  const rt::View<i32> perm(perm_), iperm(iperm_);
  for (i32 k = 1; k <= n; ++k) perm(k) = iperm(k) = 0;
  std::vector<i32> map(static_cast<std::size_t>(std::max(n, 0))), dense_list(map.size());
  i32 ndense = 0, nsparse = n;
  reduce_dense<i32>(n, ia, ja, xadj, adjncy, map, dense_list, factor, &ndense, &nsparse, level);
  const i32 m = nsparse;
  if (m > 0) {
    const i64 glen = i64(xadj[std::size_t(m)]) - 1;
    if (talk) {
      rt::print(eight ? "Statistics for reduced graph: int(8)" : "Statistics for reduced graph: int(4)");
      rt::print("ndense  = ", ndense);
      rt::print("nsparse = ", nsparse);
      rt::print("n       = ", m);
      if (eight) {
        rt::print("nnz     = ", glen);
        rt::print("pfree   = ", glen + 1);
        rt::print("iwlen   = ", amd_iwlen(m, glen));
      } else {
        rt::print("nnz     = ", i32(glen));
        rt::print("pfree   = ", i32(glen + 1));
        rt::print("iwlen   = ", i32(amd_iwlen(m, glen)));
      }
    }
    if (eight)
      detail::amd_on_graph<i64>(m, xadj, adjncy, perm_, iperm_);
    else
      detail::amd_on_graph<i32>(m, xadj, adjncy, perm_, iperm_);
  }
  if (ndense > 0) {
    // The kept rows in the core's order, then the dense rows, the first removed last.
    for (i32 k = 1; k <= n; ++k) perm(k) = 0;
    for (i32 v = 1; v <= n; ++v)
      if (map[std::size_t(v - 1)] > 0) perm(iperm(map[std::size_t(v - 1)])) = v;
    for (i32 k = 1; k <= ndense; ++k) perm(nsparse + k) = dense_list[std::size_t(ndense - k)];
    for (i32 k = 1; k <= n; ++k) iperm(perm(k)) = k;
  }
  if (dense_count != nullptr) *dense_count = ndense;
}

} // namespace tessaly
