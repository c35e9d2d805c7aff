// Approximate minimum degree and AMDPRE: hand-worked orders, the core's outputs (assembly tree,
// front sizes, maxmem) with and without compressions, the 4- and 8-byte cores alike, the fill
// against the natural order, AMDPRE's dense rows and lines, repeated entries, and the ordering
// step's methods 1 and 5.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "amd_support.hpp"
#include "tessaly/amd.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/state.hpp"

namespace {

using namespace amdtest;

// Everything the core leaves, for a workspace of iwlen entries (0: the preparing entries' size).
template <class I>
struct core_run {
  std::vector<I> pe, len, iw, nv, elen, last, degree, head, next, w;
  I pfree = 0, ncmpa = -1, result = 0;
};

template <class I>
core_run<I> run_core(const graph& g, I iwlen = 0) {
  const auto m = std::size_t(g.n);
  core_run<I> r;
  r.pe.assign(g.xadj.begin(), g.xadj.begin() + std::ptrdiff_t(m));
  r.pfree = I(g.xadj[m]);
  if (iwlen == 0) iwlen = I(tessaly::amd_iwlen(g.n, r.pfree - 1));
  r.iw.assign(std::size_t(iwlen), 0);
  std::copy_n(g.adjncy.begin(), std::size_t(r.pfree - 1), r.iw.begin());
  for (auto* v : {&r.len, &r.nv, &r.elen, &r.last, &r.degree, &r.head, &r.next, &r.w}) v->assign(m, 0);
  for (std::size_t i = 0; i < m; ++i) r.len[i] = I(g.xadj[i + 1] - g.xadj[i]);
  if constexpr (sizeof(I) == 4)
    r.result = tessaly::amd4(g.n, iwlen, r.pe, r.pfree, r.len, r.iw, r.nv, r.elen, r.last, r.ncmpa, r.degree, r.head,
                             r.next, r.w);
  else
    r.result = tessaly::amd8(g.n, iwlen, r.pe, r.pfree, r.len, r.iw, r.nv, r.elen, r.last, r.ncmpa, r.degree, r.head,
                             r.next, r.w);
  return r;
}

TEST(Amd, HandWorkedOrders) {
  struct item {
    const char* what;
    upper u;
    std::vector<i32> perm;
  } cases[] = {
      {"no edges", from_edges(5, {}), iota(1, 5)},
      {"one edge", from_edges(2, {{1, 2}}), {1, 2}},
      {"complete graph: n first, the rest mass-eliminated", complete(6), iota(1, 6)},
      // Ends first (5 pushed after 1 heads the list of degree 1), each pivot leaves its neighbour
      // at degree 1 in front of 1; pivot 2 takes 1 by mass elimination.
      {"path", path(5), {5, 4, 3, 1, 2}},
      {"single vertex", from_edges(1, {}), {1}},
  };
  for (const auto& c : cases) {
    const ordering o = amd_order(c.u);
    EXPECT_EQ(o.perm, c.perm) << c.what;
    expect_inverse(o);
  }
}

TEST(Amd, CoreOutputs) {
  {
    // n = 2, one edge: 2 is the pivot and takes 1; its front has both rows.
    const auto r = run_core<i32>(graph_of(from_edges(2, {{1, 2}})));
    EXPECT_EQ(r.nv, (std::vector<i32>{0, 2}));
    EXPECT_EQ(r.pe, (std::vector<i32>{-2, 0}));
    EXPECT_EQ(r.last, (std::vector<i32>{1, 2}));
    EXPECT_EQ(r.elen, (std::vector<i32>{1, 2}));
    EXPECT_EQ(r.ncmpa, 0);
    EXPECT_EQ(r.result, r.pfree);
  }
  {
    // n < 1: nothing touched but the counters.
    std::vector<i32> none;
    i32 pfree = 7, ncmpa = 5;
    EXPECT_EQ(tessaly::amd4(0, 10, none, pfree, none, none, none, none, none, ncmpa, none, none, none, none), 6);
    EXPECT_EQ(ncmpa, 0);
    EXPECT_EQ(pfree, 6);
  }
  // The assembly tree: every entry points to a later position (or is a root), one root per
  // connected graph; front sizes of the elements cover the rows they eliminate.
  for (const upper& u : sample_patterns()) {
    const auto r = run_core<i32>(graph_of(u));
    i32 roots = 0, fronts = 0;
    for (i32 i = 1; i <= u.n; ++i) {
      const i32 p = r.pe[std::size_t(i - 1)];
      EXPECT_LE(p, 0);
      if (p == 0) ++roots;
      if (p < 0) {
        EXPECT_GT(r.elen[std::size_t(-p - 1)], r.elen[std::size_t(i - 1)]);
      }
      fronts += r.nv[std::size_t(i - 1)] > 0 ? 1 : 0;
    }
    EXPECT_GE(roots, 1);
    EXPECT_GE(fronts, roots);
    ordering o{r.last, r.elen};
    expect_inverse(o);
  }
  const auto r = run_core<i32>(graph_of(vxtest::to_upper(vxtest::grid_laplacian(8, 8))));
  EXPECT_EQ(std::count(r.pe.begin(), r.pe.end(), 0), 1);
}

TEST(Amd, CompressionsChangeOnlyTheirCount) {
  i32 more = 0;
  for (const upper& u : sample_patterns()) {
    const graph g = graph_of(u);
    const auto roomy = run_core<i32>(g);
    const auto tight = run_core<i32>(g, g.xadj[std::size_t(u.n)] + u.n);
    EXPECT_GE(tight.ncmpa, roomy.ncmpa);
    more += tight.ncmpa - roomy.ncmpa;
    EXPECT_EQ(tight.last, roomy.last);
    EXPECT_EQ(tight.elen, roomy.elen);
    EXPECT_EQ(tight.result, roomy.result);
    EXPECT_EQ(tight.pfree, roomy.pfree);
    EXPECT_EQ(tight.pe, roomy.pe);
  }
  EXPECT_GT(more, 0);
}

TEST(Amd, FourAndEightByteCoresAgree) {
  for (const upper& u : sample_patterns()) {
    const graph g = graph_of(u);
    const auto a = run_core<i32>(g);
    const auto b = run_core<i64>(g);
    EXPECT_EQ(std::vector<i64>(a.last.begin(), a.last.end()), b.last);
    EXPECT_EQ(std::vector<i64>(a.pe.begin(), a.pe.end()), b.pe);
    EXPECT_EQ(i64(a.result), b.result);
    // The preparing entries, 8-byte pointers and all.
    graph g8 = g;
    std::vector<i64> xadj8(g.xadj.begin(), g.xadj.end());
    ordering o4 = amd_order(u), o8{std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
    tessaly::order_amd8(u.n, xadj8, g8.adjncy, o8.perm, o8.iperm);
    EXPECT_EQ(o8.perm, o4.perm);
    EXPECT_EQ(o8.iperm, o4.iperm);
    EXPECT_EQ(xadj8.back(), g.xadj.back());  // xadj(n+1) is kept
  }
}

TEST(Amd, ReducesFillBelowTheNaturalOrder) {
  const upper grid = vxtest::to_upper(vxtest::grid_laplacian(30, 30));
  const ordering o = amd_order(grid);
  expect_inverse(o);
  const i64 amd = fill_of(grid, o.iperm), natural = fill_of(grid, iota(1, grid.n));
  EXPECT_LT(amd, natural);
  EXPECT_LT(double(amd), 0.6 * double(natural)) << amd << " " << natural;
}

struct amdpre_run {
  ordering o;
  i32 dense = -1;
  std::string out;
};

amdpre_run amdpre(const upper& u, double factor, i32 level = 0, i32 width = 4) {
  graph g = graph_of(u);
  amdpre_run r;
  r.o = {std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
  r.out = testsupport::capture_stdout([&] {
            tessaly::order_amdpre(u.n, u.ia, u.ja, g.xadj, g.adjncy, r.o.perm, r.o.iperm, factor, &r.dense, level,
                                  width);
          }).out;
  return r;
}

TEST(Amdpre, DenseRowsGoLastFirstRemovedLast) {
  struct item {
    const char* what;
    upper u;
    double factor;
    std::vector<i32> perm;
    i32 dense;
  } cases[] = {
      {"row 1 coupled with all", coupled_with_all(10, 1), 1.0, [] {
         auto v = iota(2, 10);
         v.push_back(1);
         return v;
       }(), 1},
      {"rows 1 and 2 coupled with all: 2 heads its bucket and goes first", coupled_with_all(100, 2), 1.0, [] {
         auto v = iota(3, 100);
         v.push_back(1);
         v.push_back(2);
         return v;
       }(), 2},
      // Factor 0: both rows are candidates; 2 goes first and 1, left with no neighbour, is not dense.
      {"factor 0", from_edges(2, {{1, 2}}), 0.0, {1, 2}, 1},
      {"a negative factor counts as 0", from_edges(2, {{1, 2}}), -3.0, {1, 2}, 1},
      {"n = 1", from_edges(1, {}), 1.0, {1}, 0},
      {"a huge factor finds nothing", coupled_with_all(10, 1), 1e300, amd_order(coupled_with_all(10, 1)).perm, 0},
  };
  for (const auto& c : cases) {
    for (i32 width : {4, 8}) {
      const amdpre_run r = amdpre(c.u, c.factor, 0, width);
      EXPECT_EQ(r.o.perm, c.perm) << c.what;
      EXPECT_EQ(r.dense, c.dense) << c.what;
      expect_inverse(r.o);
      EXPECT_EQ(r.out, "");
    }
  }
  // Without dense rows: AMD's order of the full graph.
  for (const upper& u : sample_patterns()) {
    const amdpre_run r = amdpre(u, 1e6);
    EXPECT_EQ(r.dense, 0);
    EXPECT_EQ(r.o.perm, amd_order(u).perm);
  }
}

TEST(Amdpre, StatisticsLines) {
  for (i32 level : {3, -3}) {
    const amdpre_run r = amdpre(coupled_with_all(10, 1), 1.0, level);
    const auto lines = testsupport::lines_of(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], " found a reduced graph");
    EXPECT_EQ(lines[1], " Statistics for reduced graph: int(4)");
    const char* names[] = {"ndense  = ", "nsparse = ", "n       = ", "nnz     = ", "pfree   = ", "iwlen   = "};
    // The reduced graph has 9 rows and no edge: workspace max(0 + 18 + 1, 1).
    const char* values[] = {"1", "9", "9", "0", "1", "19"};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(lines[std::size_t(k + 2)].substr(0, 11), std::string(" ") + names[k]);
      EXPECT_EQ(testsupport::tokens_of(lines[std::size_t(k + 2)]).back(), values[k]);
    }
  }
  const auto lines = testsupport::lines_of(amdpre(vxtest::to_upper(vxtest::grid_laplacian(4, 4)), 1.0, 3, 8).out);
  ASSERT_EQ(lines.size(), 7u);  // no dense row: no reduced graph
  EXPECT_EQ(lines[0], " Statistics for reduced graph: int(8)");
  EXPECT_EQ(testsupport::tokens_of(lines[4]).back(), "48");  // nnz: 24 edges from both ends
  EXPECT_EQ(amdpre(coupled_with_all(10, 1), 1.0, 2).out, "");
}

TEST(Amdpre, StandaloneDensePhaseSelectsTheSameRows) {
  for (const upper& u : {coupled_with_all(100, 2), coupled_with_all(30, 4), vxtest::to_upper(vxtest::grid_laplacian(5, 5))}) {
    const auto n = std::size_t(u.n);
    graph g4 = graph_of(u);
    std::vector<i64> xadj8(g4.xadj.begin(), g4.xadj.end());
    std::vector<i32> adj8 = g4.adjncy;
    std::vector<i32> map4(n), list4(n), map8(n), list8(n);
    i32 d4 = -1, s4 = -1, d8 = -1, s8 = -1;
    tessaly::reduce_dense_graph4(u.n, u.ia, u.ja, g4.xadj, g4.adjncy, map4, list4, 1.0, &d4, &s4);
    tessaly::reduce_dense_graph8(u.n, u.ia, u.ja, xadj8, adj8, map8, list8, 1.0, &d8, &s8);
    EXPECT_EQ(d4, d8);
    EXPECT_EQ(s4, s8);
    EXPECT_EQ(s4 + d4, u.n);
    EXPECT_EQ(map4, map8);
    EXPECT_EQ(std::vector<i32>(list4.begin(), list4.begin() + d4), std::vector<i32>(list8.begin(), list8.begin() + d8));
    EXPECT_EQ(std::vector<i64>(g4.xadj.begin(), g4.xadj.end()), xadj8);
    EXPECT_EQ(g4.adjncy, adj8);
    // The reduced graph leaves out the dense rows: the rest of the graph, renumbered.
    const i32 m = s4;
    std::vector<std::pair<i32, i32>> kept;
    for (i32 i = 1; i <= u.n; ++i)
      for (i32 k = u.ia[std::size_t(i - 1)]; k < u.ia[std::size_t(i)]; ++k) {
        const i32 j = u.ja[std::size_t(k - 1)];
        if (j != i && map4[std::size_t(i - 1)] > 0 && map4[std::size_t(j - 1)] > 0)
          kept.emplace_back(map4[std::size_t(i - 1)], map4[std::size_t(j - 1)]);
      }
    EXPECT_EQ(g4.xadj[std::size_t(m)] - 1, i32(2 * kept.size()));
  }
  {
    const upper u = coupled_with_all(30, 4);
    graph g = graph_of(u);
    std::vector<i32> map(30), list(30);
    i32 d = 0, s = 0;
    tessaly::reduce_dense_graph4(u.n, u.ia, u.ja, g.xadj, g.adjncy, map, list, 1.0, &d, &s);
    EXPECT_EQ(d, 4);
    // All at degree 29: 4 heads the bucket; the others fall to 28, where 1 heads, and so on.
    EXPECT_EQ(std::vector<i32>(list.begin(), list.begin() + 4), (std::vector<i32>{4, 1, 3, 2}));
    EXPECT_EQ(map[4], 1);
  }
}

// A row coupled with all others, its entries stored twice: degrees pass n - 1. The orders are
// permutations and no list or bucket index leaves 1..n (the views check it in test builds).
TEST(Amdpre, RepeatedEntriesStayInRange) {
  upper u = coupled_with_all(12, 1);
  upper twice;
  twice.n = u.n;
  twice.ia.push_back(1);
  for (i32 i = 1; i <= u.n; ++i) {
    for (int rep = 0; rep < (i == 1 ? 3 : 1); ++rep)
      for (i32 k = u.ia[std::size_t(i - 1)]; k < u.ia[std::size_t(i)]; ++k) twice.ja.push_back(u.ja[std::size_t(k - 1)]);
    twice.ia.push_back(i32(twice.ja.size()) + 1);
  }
  ASSERT_EQ(tessaly::check_ija(twice.n, twice.ia, twice.ja), 0);
  for (double factor : {1.0, 0.0}) {
    const amdpre_run r = amdpre(twice, factor);
    expect_inverse(r.o);
    EXPECT_EQ(r.o.perm.back(), 1);
  }
  expect_inverse(amd_order(twice));
  for (i32 method : {1, 5}) {
    tessaly::solver_state s;
    s.reset();
    EXPECT_EQ(tessaly::find_ordering(s, twice.n, twice.ia, twice.ja, method, std::nullopt, std::nullopt), 0) << method;
  }
}

TEST(OrderingStepAmd, MethodsOneAndFive) {
  for (const upper& u : sample_patterns()) {
    const ordering raw = amd_order(u);
    for (i32 method : {1, 5}) {
      tessaly::solver_state s;
      s.reset();
      ASSERT_EQ(tessaly::find_ordering(s, u.n, u.ia, u.ja, method, std::nullopt, std::nullopt), 0);
      ordering o{s.ordering.perm.vec(), s.ordering.iperm.vec()};
      expect_inverse(o);
      EXPECT_EQ(s.ip(48), method);
      // The postorder keeps the fill of the method's own order.
      if (method == 1) {
        EXPECT_EQ(fill_of(u, o.iperm), fill_of(u, raw.iperm));
      }
    }
  }
  // Method 5 records its dense rows; the lines at level 3.
  const upper u = coupled_with_all(100, 2);
  tessaly::solver_state s;
  s.reset();
  i32 status = -1;
  const auto out = testsupport::capture_stdout(
      [&] { status = tessaly::find_ordering(s, u.n, u.ia, u.ja, 5, std::nullopt, std::nullopt, 3); }).out;
  ASSERT_EQ(status, 0);
  EXPECT_EQ(s.ip(56), 2);
  EXPECT_EQ(s.ordering.perm(99), 1);
  EXPECT_EQ(s.ordering.perm(100), 2);
  const auto lines = testsupport::lines_of(out);
  ASSERT_EQ(lines.size(), 12u) << out;
  EXPECT_EQ(testsupport::token_line(lines[1]), "Ordering = AMDPRE int(4)");
  EXPECT_EQ(lines[2], " found a reduced graph");
  EXPECT_EQ(lines[10], "    postordering...");
  // A later method other than 5 records no dense rows.
  s.ip(1) = 1;
  ASSERT_EQ(tessaly::find_ordering(s, u.n, u.ia, u.ja, 1, std::nullopt, std::nullopt), 0);
  EXPECT_EQ(s.ip(56), 0);
}

} // namespace
