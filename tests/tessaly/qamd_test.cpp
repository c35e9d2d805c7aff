// Quasi-dense approximate minimum degree: AMD's run where no row is dense, the threshold, the
// star and the rows adjacent to (almost) everything, the restart of quasi-dense rows, the
// internal-error stops, the 4- and 8-byte cores alike and the ordering step's method 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "amd_support.hpp"
#include "tessaly/amd_body.hpp"
#include "tessaly/qamd.hpp"
#include "tessaly/state.hpp"
#include "tessaly/ordering.hpp"

namespace {

using namespace amdtest;

ordering qamd_order(const upper& u) {
  graph g = graph_of(u);
  ordering o{std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
  tessaly::order_qamd4(u.n, g.xadj, g.adjncy, o.perm, o.iperm);
  return o;
}

// Everything the QAMD core leaves, unit weights unless given, for the graph's lists in iw.
template <class I>
struct qcore_run {
  std::vector<I> pe, len, iw, nv, elen, last, degree, head, next, w, ndense;
  I pfree = 0, ncmpa = -1, result = 0;
  testsupport::captured c;
};

template <class I>
qcore_run<I> run_qcore(const graph& g, I thresh, I totel = 0, std::vector<I> weights = {}, I restart_mode = 2,
                       I iwlen = 0) {
  const auto m = std::size_t(g.n);
  if (totel == 0) totel = g.n;
  qcore_run<I> r;
  r.pe.assign(g.xadj.begin(), g.xadj.begin() + std::ptrdiff_t(m));
  r.pfree = I(g.xadj[m]);
  if (iwlen == 0) iwlen = I(tessaly::amd_iwlen(g.n, r.pfree - 1));
  r.iw.assign(std::size_t(iwlen), 0);
  std::copy_n(g.adjncy.begin(), std::size_t(r.pfree - 1), r.iw.begin());
  for (auto* v : {&r.len, &r.nv, &r.elen, &r.next, &r.w, &r.ndense}) v->assign(m, 0);
  for (auto* v : {&r.last, &r.head}) v->assign(std::size_t(std::max<I>(totel, g.n)), 0);
  r.degree.assign(std::max<std::size_t>(m, std::size_t(std::max<I>(0, totel - g.n))), 0);
  for (std::size_t i = 0; i < m; ++i) r.len[i] = I(g.xadj[i + 1] - g.xadj[i]);
  if (weights.empty())
    r.nv[0] = -1;
  else
    std::copy(weights.begin(), weights.end(), r.nv.begin());
  r.c = testsupport::capture_stdout([&] {
    if constexpr (sizeof(I) == 4)
      r.result = tessaly::qamd4(totel, restart_mode, thresh, r.ndense, g.n, iwlen, r.pe, r.pfree, r.len, r.iw, r.nv,
                                r.elen, r.last, r.ncmpa, r.degree, r.head, r.next, r.w);
    else
      r.result = tessaly::qamd8(totel, restart_mode, thresh, r.ndense, g.n, iwlen, r.pe, r.pfree, r.len, r.iw, r.nv,
                                r.elen, r.last, r.ncmpa, r.degree, r.head, r.next, r.w);
  });
  return r;
}

std::vector<i32> first_n(const std::vector<i32>& v, i32 n) { return {v.begin(), v.begin() + n}; }

upper star(i32 n) { return coupled_with_all(n, 1); }

TEST(Qamd, WithoutDenseRowsItIsAmd) {
  // No row reaches the automatic threshold (ten times the mean degree and more): AMD's order.
  for (const upper& u : {vxtest::to_upper(vxtest::grid_laplacian(9, 7)), vxtest::to_upper(vxtest::random_spd(60, 0.06, 21)),
                         vxtest::to_upper(vxtest::pedigree_inverse(120, 23)), path(9), from_edges(4, {})}) {
    EXPECT_EQ(qamd_order(u).perm, amd_order(u).perm);
    // thresh <= 0: only rows adjacent to everything would be set apart; there are none here.
    const auto r = run_qcore<i32>(graph_of(u), 0);
    EXPECT_EQ(first_n(r.last, u.n), amd_order(u).perm);
  }
}

TEST(Qamd, Threshold) {
  EXPECT_EQ(tessaly::qamd_threshold(1, 100, 100, 301, 60), 36);
  EXPECT_EQ(tessaly::qamd_threshold(0, 100, 100, 301, 60), 100);
  EXPECT_EQ(tessaly::qamd_threshold(1, 100, 100, 3001, 99), 100);  // 10·30 + 6 + 1 > totel
  EXPECT_EQ(tessaly::qamd_threshold(1, 3, 3, 1, 0), 3);            // 0 + 0 + 1 < 2
  // A star of n >= 13: mean 1, maxlen n - 1, threshold 11 + (n - 2) div 10.
  EXPECT_EQ(tessaly::qamd_threshold(1, 20, 20, 39, 19), 12);
}

TEST(Qamd, StarCentreIsFullyDenseAndLast) {
  for (i32 n : {13, 20}) {
    const auto r = run_qcore<i32>(graph_of(star(n)), 1);
    std::vector<i32> expected;
    for (i32 k = n; k >= 2; --k) expected.push_back(k);
    expected.push_back(1);
    EXPECT_EQ(first_n(r.last, n), expected);
    EXPECT_EQ(r.degree[0], n + 1);  // the fully dense mark
    EXPECT_EQ(r.nv[0], 1);          // the final pivot's weight: nbd = nbed = 1
    EXPECT_EQ(r.pe[0], 0);
    for (i32 k = 2; k <= n; ++k) EXPECT_EQ(r.pe[std::size_t(k - 1)], -1) << k;  // the leaves' elements hang below it
    ordering o{first_n(r.last, n), r.elen};
    expect_inverse(o);
  }
  // Every row of a complete graph is fully dense: one final pivot, the first row, takes them all
  // and comes last (AMD's first pivot is the last row, and its order the identity).
  EXPECT_EQ(qamd_order(complete(7)).perm, (std::vector<i32>{2, 3, 4, 5, 6, 7, 1}));
  EXPECT_EQ(amd_order(complete(7)).perm, iota(1, 7));
}

TEST(Qamd, RowAdjacentToAllButAnIsolatedVariable) {
  const i32 n = 16;
  // Isolated 1 first: when row 2 is met the rest is all it could reach, so it is fully dense.
  {
    std::vector<std::pair<i32, i32>> e;
    for (i32 j = 3; j <= n; ++j) e.emplace_back(2, j);
    const auto r = run_qcore<i32>(graph_of(from_edges(n, e)), 1);
    EXPECT_EQ(r.degree[1], n + 1);
    EXPECT_EQ(r.last[0], 1);
    EXPECT_EQ(r.last[std::size_t(n - 1)], 2);
  }
  // Isolated n last: row 1 is only quasi-dense, is restarted as an ordinary variable with its
  // degree counted again, and is eliminated last all the same.
  {
    std::vector<std::pair<i32, i32>> e;
    for (i32 j = 2; j < n; ++j) e.emplace_back(1, j);
    const auto r = run_qcore<i32>(graph_of(from_edges(n, e)), 1);
    EXPECT_LE(r.degree[0], n);  // an ordinary degree again
    EXPECT_EQ(r.last[0], n);
    EXPECT_EQ(r.last[std::size_t(n - 1)], 1);
    ordering o{first_n(r.last, n), r.elen};
    expect_inverse(o);
  }
}

// Rows that are dense against the mean degree but far from full: set apart, restarted with their
// degrees counted again (mode 2) or kept (mode 1); always a permutation, with the hubs last.
TEST(Qamd, QuasiDenseRowsRestart) {
  const upper hubs = [] {
    std::vector<std::pair<i32, i32>> e;
    const i32 n = 200;
    for (i32 i = 4; i < n; ++i) e.emplace_back(i, i + 1);  // a path
    for (i32 h = 1; h <= 3; ++h)
      for (i32 j = 4 + h; j <= n; j += 3) e.emplace_back(h, j);  // three hubs on a third of it each
    return from_edges(n, e);
  }();
  for (i32 mode : {1, 2}) {
    const auto r = run_qcore<i32>(graph_of(hubs), 1, 0, {}, mode);
    ordering o{first_n(r.last, hubs.n), r.elen};
    expect_inverse(o);
    EXPECT_FALSE(r.c.stopped);
    const i64 fill = fill_of(hubs, o.iperm);
    EXPECT_LT(fill, fill_of(hubs, iota(1, hubs.n)));
  }
  ordering q = qamd_order(hubs);
  expect_inverse(q);
}

TEST(Qamd, InternalErrorsStop) {
  // A total weight above the weight of the graph: the final dense pivot counts 3 of 4.
  graph g;
  g.n = 3;
  g.xadj = {1, 4, 5, 7};
  g.adjncy = {2, 3, 3, 1, 1, 1};  // 1-3 stored twice: row 1 seems to reach every other
  const auto r = run_qcore<i32>(g, 1, 4);
  EXPECT_TRUE(r.c.stopped);
  EXPECT_EQ(r.c.status, 1);
  const auto lines = testsupport::lines_of(r.c.out);
  ASSERT_EQ(lines.size(), 2u) << r.c.out;
  EXPECT_EQ(lines[0], " Internal ERROR 2 detected in QAMD");
  EXPECT_EQ(testsupport::token_line(lines[1]), "NEL not equal to N: N, NEL = 3 3");
  const auto r8 = run_qcore<i64>(g, 1, 4);
  EXPECT_EQ(r8.c.out, r.c.out);
  // Quasi-dense rows still in the dense list at the final pivot: consistent arguments never get
  // there (every quasi-dense row heads the list and is restarted first), so the stop is shown
  // by itself.
  const auto q = testsupport::capture_stdout([] { tessaly::detail::quasi_dense_failure(1, 3, 2); });
  EXPECT_TRUE(q.stopped);
  EXPECT_EQ(q.status, 1);
  EXPECT_EQ(q.out, "  Internal ERROR quasi dense rows remains\n");
}

TEST(Qamd, CoresAgreeAndCompressionsChangeOnlyTheirCount) {
  for (const upper& u : sample_patterns()) {
    const graph g = graph_of(u);
    const auto a = run_qcore<i32>(g, 1);
    const auto b = run_qcore<i64>(g, 1);
    const auto t = run_qcore<i32>(g, 1, 0, {}, 2, g.xadj[std::size_t(u.n)] + u.n);
    EXPECT_EQ(std::vector<i64>(a.last.begin(), a.last.end()), b.last);
    EXPECT_EQ(std::vector<i64>(a.pe.begin(), a.pe.end()), b.pe);
    EXPECT_EQ(t.last, a.last);
    EXPECT_EQ(t.result, a.result);
    EXPECT_GE(t.ncmpa, a.ncmpa);
    std::vector<i64> xadj8(g.xadj.begin(), g.xadj.end());
    graph g8 = g;
    ordering o4 = qamd_order(u), o8{std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
    tessaly::order_qamd8(u.n, xadj8, g8.adjncy, o8.perm, o8.iperm);
    EXPECT_EQ(o8.perm, o4.perm);
    EXPECT_EQ(o8.iperm, o4.iperm);
    expect_inverse(o4);
  }
}

TEST(Qamd, WeightedGraph) {
  // The path 1-2-3 with 2 standing for three variables: positions run over the weights and are
  // renumbered 1..n; a permutation comes back.
  const graph g = graph_of(path(3));
  const auto r = run_qcore<i32>(g, 1, 5, {1, 3, 1});
  ordering o{first_n(r.last, 3), r.elen};
  expect_inverse(o);
  EXPECT_FALSE(r.c.stopped);
}

TEST(Qamd, RepeatedEntriesAndMethodTwo) {
  upper u = coupled_with_all(14, 1);
  upper twice;
  twice.n = u.n;
  twice.ia.push_back(1);
  for (i32 i = 1; i <= u.n; ++i) {
    for (int rep = 0; rep < (i == 1 ? 2 : 1); ++rep)
      for (i32 k = u.ia[std::size_t(i - 1)]; k < u.ia[std::size_t(i)]; ++k) twice.ja.push_back(u.ja[std::size_t(k - 1)]);
    twice.ia.push_back(i32(twice.ja.size()) + 1);
  }
  expect_inverse(qamd_order(twice));
  for (const upper& p : {twice, star(20), vxtest::to_upper(vxtest::pedigree_inverse(120, 23))}) {
    tessaly::solver_state s;
    s.reset();
    ASSERT_EQ(tessaly::find_ordering(s, p.n, p.ia, p.ja, 2, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(s.ip(48), 2);
    ordering o{s.ordering.perm.vec(), s.ordering.iperm.vec()};
    expect_inverse(o);
    EXPECT_EQ(fill_of(p, o.iperm), fill_of(p, qamd_order(p).iperm));
  }
}

} // namespace
