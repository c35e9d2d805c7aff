// Approximate minimum fill: hand-worked orders, the choice in a shared bucket, the score
// rounding, compressions, the internal-error stop, halo variables, the 4- and 8-byte cores alike,
// repeated entries and the ordering step's method 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../support/capture.hpp"
#include "amd_support.hpp"
#include "tessaly/amf.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/state.hpp"

namespace {

using namespace amdtest;

ordering amf_order(const upper& u) {
  graph g = graph_of(u);
  ordering o{std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
  tessaly::order_amf4(u.n, g.xadj, g.adjncy, o.perm, o.iperm);
  return o;
}

template <class I>
struct fcore_run {
  std::vector<I> pe, len, iw, nv, elen, last, degree, fscore, next, w, head;
  I pfree = 0, ncmpa = -1, result = 0;
  testsupport::captured c;
};

// The core on g with unit weights (len entries made negative for the halo variables given), 2n
// buckets unless stated.
template <class I>
fcore_run<I> run_fcore(const graph& g, I iwlen = 0, I nbuckets = 0, const std::vector<i32>& halo = {}) {
  const auto m = std::size_t(g.n);
  if (nbuckets == 0) nbuckets = 2 * g.n;
  fcore_run<I> r;
  r.pe.assign(g.xadj.begin(), g.xadj.begin() + std::ptrdiff_t(m));
  r.pfree = I(g.xadj[m]);
  if (iwlen == 0) iwlen = I(tessaly::amd_iwlen(g.n, r.pfree - 1));
  r.iw.assign(std::size_t(iwlen), 0);
  std::copy_n(g.adjncy.begin(), std::size_t(r.pfree - 1), r.iw.begin());
  for (auto* v : {&r.len, &r.nv, &r.elen, &r.last, &r.degree, &r.fscore, &r.next, &r.w}) v->assign(m, 0);
  r.head.assign(std::size_t(nbuckets) + 2, 0);
  for (std::size_t i = 0; i < m; ++i) r.len[i] = I(g.xadj[i + 1] - g.xadj[i]);
  for (i32 h : halo) r.len[std::size_t(h - 1)] = r.len[std::size_t(h - 1)] == 0 ? -(g.n + 1) : -r.len[std::size_t(h - 1)];
  r.nv[0] = -1;
  r.c = testsupport::capture_stdout([&] {
    if constexpr (sizeof(I) == 4)
      r.result = tessaly::amf4(g.n, nbuckets, iwlen, r.pe, r.pfree, r.len, r.iw, r.nv, r.elen, r.last, r.ncmpa,
                               r.degree, r.fscore, r.next, r.w, r.head);
    else
      r.result = tessaly::amf8(g.n, nbuckets, iwlen, r.pe, r.pfree, r.len, r.iw, r.nv, r.elen, r.last, r.ncmpa,
                               r.degree, r.fscore, r.next, r.w, r.head);
  });
  return r;
}

// The pattern of order n with every pair {a, b} stored times(a, b) times (at least once).
template <class F>
upper complete_with_repeats(i32 n, F times) {
  upper u;
  u.n = n;
  u.ia.push_back(1);
  for (i32 i = 1; i <= n; ++i) {
    u.ja.push_back(i);
    for (i32 j = i + 1; j <= n; ++j)
      for (i32 t = 0; t < times(i, j); ++t) u.ja.push_back(j);
    u.ia.push_back(i32(u.ja.size()) + 1);
  }
  return u;
}

TEST(Amf, HandWorkedOrders) {
  struct item {
    const char* what;
    upper u;
    std::vector<i32> perm;
  } cases[] = {
      {"n = 1", from_edges(1, {}), {1}},
      {"no edges", from_edges(5, {}), iota(1, 5)},
      {"complete graph: n first, the rest mass-eliminated", complete(6), iota(1, 6)},
      // Both ends start at score 1, n heads; each pivot leaves its neighbour at score 1 in front;
      // pivot 2 takes 1 along, and the merged variable comes first.
      {"path of 6", path(6), {6, 5, 4, 3, 1, 2}},
      {"path of 2", path(2), {1, 2}},
  };
  for (const auto& c : cases) {
    const ordering o = amf_order(c.u);
    EXPECT_EQ(o.perm, c.perm) << c.what;
    expect_inverse(o);
  }
}

TEST(Amf, SharedBucketTakesTheSmallestScoreNearestTheHead) {
  // A complete graph on 16 with repeated pairs: rows 1 and 3 at degree 20, row 2 at 21 (all in
  // bucket 16 + 4 div 2 = 18), the rest at 22 and more. The list of bucket 18 reads 3, 2, 1: the
  // first pivot is 3 (1 has the same score but lies further from the head); it takes every
  // other row along, so it comes last.
  const upper u = complete_with_repeats(16, [](i32 a, i32 b) {
    if (a >= 4 && a % 2 == 0 && b == a + 1 && b <= 15) return 8;  // 4-5, 6-7, ..., 14-15: +7 each
    if (a == 4 && b == 16) return 8;
    if (a == 1 && b == 16) return 6;
    if (a == 2 && b == 16) return 7;
    if (a == 3 && b == 15) return 6;
    return 1;
  });
  const graph g = graph_of(u);
  ASSERT_EQ(g.xadj[1] - g.xadj[0], 20);
  ASSERT_EQ(g.xadj[2] - g.xadj[1], 21);
  ASSERT_EQ(g.xadj[3] - g.xadj[2], 20);
  const ordering o = amf_order(u);
  expect_inverse(o);
  EXPECT_EQ(o.perm.back(), 3);
}

TEST(Amf, ScoreRounding) {
  EXPECT_EQ(tessaly::amf_score4(2.5, 4), 3);
  EXPECT_EQ(tessaly::amf_score4(-2.5, 4), -3);
  EXPECT_EQ(tessaly::amf_score4(2147483645.0, 2), 2147483645);
  EXPECT_EQ(tessaly::amf_score4(2147483646.0, 2), 1073741823);  // at the limit: s / n
  EXPECT_EQ(tessaly::amf_score4(1e30, 2), 2147483646);
  EXPECT_EQ(tessaly::amf_score8(2147483646.0, 2), 2147483646);
  EXPECT_EQ(tessaly::amf_score8(9223372036854775808.0, 4), 2305843009213693952);
  EXPECT_EQ(tessaly::amf_score8(1e300, 2), 9223372036854775806);
}

TEST(Amf, CoresAgreeAndCompressionsChangeOnlyTheirCount) {
  i32 more = 0;
  for (const upper& u : sample_patterns()) {
    const graph g = graph_of(u);
    const auto a = run_fcore<i32>(g);
    const auto b = run_fcore<i64>(g);
    const auto t = run_fcore<i32>(g, g.xadj[std::size_t(u.n)] + u.n);
    EXPECT_EQ(std::vector<i64>(a.last.begin(), a.last.end()), b.last);
    EXPECT_EQ(std::vector<i64>(a.pe.begin(), a.pe.end()), b.pe);
    EXPECT_EQ(t.last, a.last);
    EXPECT_EQ(t.elen, a.elen);
    EXPECT_EQ(t.result, a.result);
    EXPECT_GE(t.ncmpa, a.ncmpa);
    more += t.ncmpa - a.ncmpa;
    ordering o4 = amf_order(u), o8{std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
    std::vector<i64> xadj8(g.xadj.begin(), g.xadj.end());
    graph g8 = g;
    tessaly::order_amf8(u.n, xadj8, g8.adjncy, o8.perm, o8.iperm);
    EXPECT_EQ(o8.perm, o4.perm);
    EXPECT_EQ(o8.iperm, o4.iperm);
    expect_inverse(o4);
    EXPECT_EQ(o4.perm, std::vector<i32>(a.last.begin(), a.last.end()));
  }
  EXPECT_GT(more, 0);
  const upper grid = vxtest::to_upper(vxtest::grid_laplacian(30, 30));
  EXPECT_LT(double(fill_of(grid, amf_order(grid).iperm)), 0.6 * double(fill_of(grid, iota(1, grid.n))));
}

TEST(Amf, HaloVariablesComeLastAsOneBlock) {
  // The path 1-..-6 with 2 and 5 in the halo: they are never pivots; the first of them takes
  // both, with every element left, in the last positions.
  const auto r = run_fcore<i32>(graph_of(path(6)), 0, 0, {2, 5});
  EXPECT_EQ(r.ncmpa, 0);
  EXPECT_EQ(std::vector<i32>(r.last.begin() + 4, r.last.end()), (std::vector<i32>{5, 2}));
  EXPECT_EQ(r.nv[1], 2);
  EXPECT_EQ(r.pe[1], 0);
  EXPECT_EQ(r.pe[4], -2);
  ordering o{r.last, r.elen};
  expect_inverse(o);
}

TEST(Amf, NoPivotInRangeStops) {
  // Buckets 0 and 1 only, while the triangle's scores start at 2: nothing to pivot on.
  const auto r = run_fcore<i32>(graph_of(complete(3)), 0, 1);
  EXPECT_TRUE(r.c.stopped);
  EXPECT_EQ(r.c.status, 1);
  EXPECT_EQ(r.c.out, " AMF internal error\n");
  EXPECT_EQ(r.ncmpa, -3);
}

TEST(Amf, RepeatedEntriesAndMethodThree) {
  const upper twice = complete_with_repeats(12, [](i32 a, i32) { return a == 1 ? 3 : 1; });
  expect_inverse(amf_order(twice));
  for (const upper& p : {twice, path(9), vxtest::to_upper(vxtest::pedigree_inverse(120, 23))}) {
    tessaly::solver_state s;
    s.reset();
    ASSERT_EQ(tessaly::find_ordering(s, p.n, p.ia, p.ja, 3, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(s.ip(48), 3);
    ordering o{s.ordering.perm.vec(), s.ordering.iperm.vec()};
    expect_inverse(o);
    EXPECT_EQ(fill_of(p, o.iperm), fill_of(p, amf_order(p).iperm));
  }
}

} // namespace
