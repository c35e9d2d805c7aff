// Trees and supernodes: elimination tree and postorder on hand-worked patterns and against
// symbolic elimination, the ordering composed with the postorder, the clock, the supernode
// partition, its panels and the supernodal tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "common/timers.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/pattern.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using vxtest::from_edges;
using vxtest::upper;


struct tree {
  std::vector<i32> parent, post;
};

// Tree and postorder of the pattern in its own numbering, through both pointer widths (which
// must agree).
tree tree_of(const upper& u) {
  const i64 glen = tessaly::get_size_for_graph_robust(u.n, u.ia, u.ja);
  std::vector<i32> xadj(std::size_t(u.n) + 1), adjncy(std::size_t(std::max<i64>(glen, 1)));
  std::vector<i64> xadj8(std::size_t(u.n) + 1);
  std::vector<i32> adjncy8(adjncy.size());
  tessaly::make_order_graph(u.n, u.ia, u.ja, xadj, adjncy);
  tessaly::make_order_graph(u.n, u.ia, u.ja, xadj8, adjncy8);
  tree t{std::vector<i32>(static_cast<std::size_t>(u.n)), std::vector<i32>(static_cast<std::size_t>(u.n))};
  std::vector<i32> parent8(static_cast<std::size_t>(u.n)), built(static_cast<std::size_t>(u.n));
  tessaly::find_etree4(u.n, xadj, adjncy, t.parent);
  tessaly::find_etree8(u.n, xadj8, adjncy8, parent8);
  EXPECT_EQ(t.parent, parent8);
  std::vector<i32> id(static_cast<std::size_t>(u.n));
  std::iota(id.begin(), id.end(), 1);
  EXPECT_EQ(tessaly::build_etree(u.n, u.ia, u.ja, id, built), 0);
  EXPECT_EQ(t.parent, built);
  tessaly::postorder_perm(u.n, t.parent, t.post);
  return t;
}

TEST(EliminationTree, HandWorkedPatterns) {
  struct row {
    upper u;
    std::vector<i32> parent, post;
  };
  const std::vector<row> rows = {
      {from_edges(4, {{1, 2}, {2, 3}, {3, 4}}), {2, 3, 4, 0}, {1, 2, 3, 4}},        // tridiagonal
      {from_edges(3, {{1, 3}, {2, 3}}), {3, 3, 0}, {1, 2, 3}},                      // two children
      {from_edges(3, {{1, 2}, {1, 3}}), {2, 3, 0}, {1, 2, 3}},                      // star at 1
      {from_edges(5, {{1, 3}, {2, 4}, {4, 5}}), {3, 4, 0, 5, 0}, {1, 3, 2, 4, 5}},  // two trees, root by root
      {from_edges(3, {}), {0, 0, 0}, {1, 2, 3}},                                    // diagonal
      {from_edges(3, {{1, 3}}), {3, 0, 0}, {2, 1, 3}},
  };
  for (const auto& r : rows) {
    const tree t = tree_of(r.u);
    EXPECT_EQ(t.parent, r.parent);
    EXPECT_EQ(t.post, r.post);
  }
}

// The tree of every random and pedigree pattern, in a scrambled numbering, is the tree of its
// factor by elimination (the parent of j is the first row below the diagonal of column j), and
// the postorder keeps subtrees contiguous and leaves the fill unchanged.
TEST(EliminationTree, AgreesWithEliminationAndPostorderKeepsTheFill) {
  std::vector<upper> patterns;
  for (unsigned seed : {1u, 2u, 3u}) patterns.push_back(vxtest::to_upper(vxtest::random_spd(40, 0.08, seed)));
  for (unsigned seed : {4u, 5u}) patterns.push_back(vxtest::to_upper(vxtest::pedigree_inverse(60, seed)));
  patterns.push_back(vxtest::to_upper(vxtest::grid_laplacian(6, 5)));
  for (const auto& u : patterns) {
    const i32 n = u.n;
    std::vector<i32> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
    for (i32 k = 1; k <= n; ++k) perm[std::size_t(k - 1)] = (k * 17) % n + 1;
    std::vector<char> used(std::size_t(n) + 1, 0);
    for (i32 k = 0; k < n; ++k) {  // make it a permutation whatever the gcd
      i32& p = perm[std::size_t(k)];
      while (used[std::size_t(p)] != 0) p = p % n + 1;
      used[std::size_t(p)] = 1;
    }
    for (i32 k = 1; k <= n; ++k) iperm[std::size_t(perm[std::size_t(k - 1)] - 1)] = k;
    const auto cols = vxtest::symbolic_by_elimination(u, iperm);
    i64 fill = 0;
    for (i32 j = 1; j <= n; ++j) fill += i64(cols[std::size_t(j)].size());

    const i64 glen = tessaly::get_size_for_graph_robust(n, u.ia, u.ja);
    std::vector<i32> xadj(std::size_t(n) + 1), adjncy(std::size_t(std::max<i64>(glen, 1)));
    std::vector<i32> parent(static_cast<std::size_t>(n)), post(static_cast<std::size_t>(n));
    tessaly::make_graph4(n, u.ia, u.ja, iperm, xadj, adjncy);
    tessaly::find_etree4(n, xadj, adjncy, parent);
    for (i32 j = 1; j <= n; ++j) {
      const auto& c = cols[std::size_t(j)];
      EXPECT_EQ(parent[std::size_t(j - 1)], c.empty() ? 0 : *c.begin()) << j;
    }
    tessaly::postorder_perm(n, parent, post);
    tessaly::apply_postorder(n, parent, post, perm, iperm);
    for (i32 k = 1; k <= n; ++k) {
      EXPECT_EQ(iperm[std::size_t(perm[std::size_t(k - 1)] - 1)], k);
      EXPECT_EQ(post[std::size_t(k - 1)], k);
    }
    // Subtrees contiguous: the descendants of v are the positions v - size(v) + 1 .. v.
    std::vector<i32> size(std::size_t(n) + 1, 1), low(std::size_t(n) + 1);
    for (i32 v = 1; v <= n; ++v) low[std::size_t(v)] = v;
    for (i32 v = 1; v <= n; ++v) {
      const i32 p = parent[std::size_t(v - 1)];
      if (p == 0) continue;
      EXPECT_GT(p, v);
      size[std::size_t(p)] += size[std::size_t(v)];
      low[std::size_t(p)] = std::min(low[std::size_t(p)], low[std::size_t(v)]);
    }
    for (i32 v = 1; v <= n; ++v) EXPECT_EQ(low[std::size_t(v)], v - size[std::size_t(v)] + 1) << v;
    const auto after = vxtest::symbolic_by_elimination(u, iperm);
    i64 fill_after = 0;
    for (i32 j = 1; j <= n; ++j) {
      fill_after += i64(after[std::size_t(j)].size());
      const auto& c = after[std::size_t(j)];
      EXPECT_EQ(parent[std::size_t(j - 1)], c.empty() ? 0 : *c.begin()) << j;  // the renumbered tree
    }
    EXPECT_EQ(fill_after, fill);
  }
}

TEST(ElapsedClock, OneWrapIsCorrected) {
  EXPECT_DOUBLE_EQ(tessaly::elapsed_clock(common::clock_max - 47, 100), 0.0147);
  EXPECT_DOUBLE_EQ(tessaly::elapsed_clock(100, 2600), 0.25);
}

TEST(Supernodes, PartitionAndTree) {
  struct row {
    std::vector<i32> parent;
    std::vector<i64> colcount;
    std::vector<i32> xsuper, sparent;
  };
  const std::vector<row> rows = {
      {{2, 3, 4, 0}, {2, 2, 2, 1}, {1, 2, 3, 5}, {2, 3, 0}},  // tridiagonal 4
      {{2, 3, 0}, {3, 2, 1}, {1, 4}, {0}},                    // dense 3
      {{0}, {1}, {1, 2}, {0}},                                // n = 1
      {{3, 3, 0}, {2, 2, 1}, {1, 2, 4}, {2, 0}},              // a column with two children joins
      {{2, 0, 4, 0}, {2, 1, 2, 1}, {1, 3, 5}, {0, 0}},        // two trees, a supernode each
  };
  for (const auto& r : rows) {
    const i32 n = i32(r.parent.size());
    std::vector<i32> xsuper(std::size_t(n) + 1, -9);
    const i32 ns = tessaly::mark_supernodes(n, r.parent, r.colcount, xsuper);
    EXPECT_EQ(tessaly::count_supernodes(n, r.parent, r.colcount), ns);
    ASSERT_EQ(ns + 1, i32(r.xsuper.size()));
    EXPECT_EQ(std::vector<i32>(xsuper.begin(), xsuper.begin() + ns + 1), r.xsuper);
    std::vector<i32> sparent(std::size_t(ns), -9);
    tessaly::find_supernode_parents(r.parent, ns, xsuper, sparent);
    EXPECT_EQ(sparent, r.sparent);
  }
}

TEST(Supernodes, PanelsOfWideSupernodes) {
  struct row {
    std::vector<i32> xsuper, sparent;
    i32 size;
    i32 split;
    std::vector<i32> starts;
  };
  const std::vector<row> rows = {
      {{1, 11, 12}, {2, 0}, 4, 1, {1, 5, 9, 11, 12}},  // 10 columns with a parent: +0, +4, +8
      {{1, 11}, {0}, 4, 0, {1, 11}},                   // the same as a root: one panel
      {{1, 5, 6}, {2, 0}, 4, 0, {1, 5, 6}},            // exactly the panel size
      {{1, 3, 10, 11}, {2, 3, 0}, 3, 1, {1, 3, 6, 9, 10, 11}},
  };
  for (const auto& r : rows) {
    const i32 ns = i32(r.sparent.size());
    const auto counted = tessaly::count_supernode_panels(ns, r.xsuper, r.sparent, r.size);
    std::vector<i32> starts(r.starts.size(), -9);
    const auto planned = tessaly::plan_supernode_panels(ns, r.xsuper, r.sparent, r.size, starts);
    EXPECT_EQ(counted.split, r.split);
    EXPECT_EQ(counted.panels, i64(r.starts.size()) - 1);
    EXPECT_EQ(planned.split, counted.split);
    EXPECT_EQ(planned.panels, counted.panels);
    EXPECT_EQ(starts, r.starts);
  }
}

} // namespace
