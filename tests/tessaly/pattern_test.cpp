// Compressed-row patterns: searches and the structure check, the symmetric graph in the input
// numbering and in the numbering of a map, and the permuted upper pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "tessaly/pattern.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

struct pattern {
  i32 n;
  std::vector<i32> ia, ja;
};

// Upper pattern of the 3 x 3 tridiagonal matrix.
pattern tridiagonal3() { return {3, {1, 3, 5, 6}, {1, 2, 2, 3, 3}}; }

TEST(Pattern, CheckOfTheSolversSteps) {
  struct row {
    pattern p;
    i32 result;
  };
  const std::vector<row> rows = {
      {tridiagonal3(), 0},
      {{3, {2, 3, 5, 6}, {1, 2, 2, 3, 3}}, -1},               // ia(1) = 2
      {{3, {1, 2, 0, 4}, {1, 2, 3}}, -3},                     // ia(3) = 0
      {{4, {1, 3, 5, 7, 8}, {1, 2, 2, 3, 3, 4, 5}}, 7},       // column n+1 at position 7
      {{4, {1, 3, 5, 7, 8}, {1, 2, 2, 0, 3, 4, 4}}, 4},       // column 0
      {{3, {1, 1, 1, 1}, {}}, 0},                             // no entries at all
      {{3, {1, 3, 2, 4}, {1, 2, 3}}, -3},                     // a row that runs backwards
      {{3, {1, 3, 5, 6}, {1, 2, 2}}, 4},                      // ja shorter than ia says
      {{3, {1, 3, 5}, {1, 2, 2, 3}}, -1},                     // ia shorter than n+1
  };
  for (const auto& r : rows) EXPECT_EQ(tessaly::check_ija(r.p.n, r.p.ia, r.p.ja), r.result);
}

TEST(Pattern, OrderingGraphAndItsSize) {
  // (1,1), (1,2), (1,3), (2,3): six graph entries.
  const pattern p = {3, {1, 4, 5, 5}, {1, 2, 3, 3}};
  EXPECT_EQ(tessaly::get_size_for_graph_robust(p.n, p.ia, p.ja), 6);
  EXPECT_EQ(tessaly::get_size_for_graph_robust(0, p.ia, p.ja), 0);
  std::vector<i32> xadj(4, 9), adjncy(7, 9);
  EXPECT_EQ(tessaly::make_order_graph(p.n, p.ia, p.ja, xadj, adjncy), 0);
  EXPECT_EQ(xadj, (std::vector<i32>{1, 3, 5, 7}));
  EXPECT_EQ(adjncy, (std::vector<i32>{2, 3, 1, 3, 1, 2, 0}));
  std::vector<i64> xadj8(4);
  std::vector<i32> adjncy8(6);
  EXPECT_EQ(tessaly::make_order_graph(p.n, p.ia, p.ja, xadj8, adjncy8), 0);
  EXPECT_EQ(xadj8, (std::vector<i64>{1, 3, 5, 7}));
  EXPECT_EQ(adjncy8, (std::vector<i32>{2, 3, 1, 3, 1, 2}));

  // A row with only its diagonal has no neighbours.
  const pattern d = {2, {1, 2, 3}, {1, 2}};
  EXPECT_EQ(tessaly::get_size_for_graph_robust(d.n, d.ia, d.ja), 0);
  std::vector<i32> dx(3), da(1);
  tessaly::make_order_graph(d.n, d.ia, d.ja, dx, da);
  EXPECT_EQ(dx, (std::vector<i32>{1, 1, 1}));
}

// The graph of the renumbered pattern holds, for every vertex, the renumbered neighbours that
// the graph in the input numbering holds, in both pointer widths.
TEST(Pattern, RenumberedGraphMatchesTheGraphOfThePermutedMatrix) {
  const vxtest::upper u = vxtest::to_upper(vxtest::random_spd(30, 0.15, 5));
  std::vector<i32> map(30);
  for (i32 i = 0; i < 30; ++i) map[std::size_t(i)] = (i * 7) % 30 + 1;
  const i64 glen = tessaly::get_size_for_graph_robust(u.n, u.ia, u.ja);
  const auto len = static_cast<std::size_t>(glen);
  std::vector<i32> x4(31), a4(len), x0(31), a0(len), a8(len);
  std::vector<i64> x8(31);
  tessaly::make_graph4(u.n, u.ia, u.ja, map, x4, a4);
  tessaly::make_graph8(u.n, u.ia, u.ja, map, x8, a8);
  tessaly::make_order_graph(u.n, u.ia, u.ja, x0, a0);
  EXPECT_EQ(a4, a8);
  for (i32 v = 1; v <= 30; ++v) {
    EXPECT_EQ(i64(x4[std::size_t(v - 1)]), x8[std::size_t(v - 1)]);
    std::multiset<i32> renumbered, direct;
    for (i32 k = x0[std::size_t(v - 1)]; k < x0[std::size_t(v)]; ++k) renumbered.insert(map[std::size_t(a0[std::size_t(k - 1)] - 1)]);
    const i32 w = map[std::size_t(v - 1)];
    for (i32 k = x4[std::size_t(w - 1)]; k < x4[std::size_t(w)]; ++k) direct.insert(a4[std::size_t(k - 1)]);
    EXPECT_EQ(renumbered, direct) << v;
  }
}

TEST(Pattern, SearchesScanTheRow) {
  const pattern p = {3, {1, 3, 5, 6}, {2, 1, 3, 2, 3}};  // row 1 unsorted
  const std::vector<double> a = {10, 11, 12, 13, 14};
  i64 k = -1;
  EXPECT_EQ(tessaly::get_ija_element(1, 1, p.ia, p.ja, a, k), 11.0);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(tessaly::find_ija_element(2, 3, p.ia, p.ja), 3);
  EXPECT_EQ(tessaly::find_ija_element(2, 1, p.ia, p.ja), 0);  // i > j: absent
  EXPECT_EQ(tessaly::get_ija_element(1, 3, p.ia, p.ja, a, k), 0.0);
  EXPECT_EQ(k, 0);
}

TEST(Pattern, StructureCheckAndBadColumns) {
  struct row {
    pattern p;
    i64 check, bad;
  };
  const std::vector<row> rows = {
      {tridiagonal3(), 0, 0},
      {{3, {1, 1, 3, 4}, {1, 2, 3}}, -1, 0},      // empty first row
      {{3, {0, 2, 3, 4}, {1, 2, 3}}, -1, 0},
      {{3, {1, 2, 0, 4}, {1, 2, 3}}, -2, 0},      // ia(3) - 1 below 1
      {{3, {1, 3, 4, 5}, {1, 0, 2, 3}}, 2, 2},    // column 0
      {{3, {1, 3, 4, 5}, {1, 4, 2, 3}}, 2, 0},    // column n + 1
      {{3, {1, 3, 4, 6}, {1, 2, 2, 3}}, 5, 0},    // a position past the end of ja
  };
  for (const auto& r : rows) {
    EXPECT_EQ(tessaly::check_ija_pattern(r.p.n, r.p.ia, r.p.ja), r.check);
    EXPECT_EQ(tessaly::find_bad_column_index(r.p.n, r.p.ia, r.p.ja), r.bad);
  }
}

TEST(Pattern, FullGraphWithEightBytePointers) {
  const pattern p = tridiagonal3();
  std::vector<i64> start(4, 9);
  std::vector<i32> adj(5, 9);  // one more than needed: zeroed
  i32 status = -1;
  tessaly::make_full_graph8(p.n, p.ia, p.ja, start, adj, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(start, (std::vector<i64>{1, 2, 4, 5}));
  EXPECT_EQ(adj, (std::vector<i32>{2, 1, 3, 2, 0}));

  // Both triangles given: each pair twice; diagonal and out-of-range columns left out.
  const pattern both = {3, {1, 3, 5, 7}, {1, 2, 1, 4, 2, 3}};
  std::vector<i64> s2(4);
  std::vector<i32> a2(6);
  tessaly::make_full_graph8(both.n, both.ia, both.ja, s2, a2);
  EXPECT_EQ(s2, (std::vector<i64>{1, 3, 6, 7}));
  EXPECT_EQ(a2, (std::vector<i32>{2, 2, 1, 1, 3, 2}));
}

TEST(Pattern, MappedGraphKeepsTheMappedVertices) {
  // Path 1-2-3-4; vertex 2 dropped, the others renumbered 1, 2, 3 in their order.
  const pattern p = {4, {1, 3, 5, 7, 8}, {1, 2, 2, 3, 3, 4, 4}};
  const std::vector<i32> map = {1, 0, 2, 3};
  std::vector<i64> start(5);
  std::vector<i32> adj(2);
  tessaly::make_mapped_graph8(p.n, p.ia, p.ja, map, start, adj);
  EXPECT_EQ(std::vector<i64>(start.begin(), start.begin() + 4), (std::vector<i64>{1, 1, 2, 3}));
  EXPECT_EQ(adj, (std::vector<i32>{3, 2}));
}

TEST(Pattern, PermutedUpperPattern) {
  // Tridiagonal 3 reversed: entry (i, j) goes to (4-j, 4-i).
  const pattern p = tridiagonal3();
  const std::vector<i32> map = {3, 2, 1};
  std::vector<i32> start(4), adj(5);
  tessaly::make_permuted_upper_pattern(p.n, p.ia, p.ja, map, start, adj);
  EXPECT_EQ(start, (std::vector<i32>{1, 3, 5, 6}));
  EXPECT_EQ(adj, (std::vector<i32>{2, 1, 3, 2, 3}));  // rows in the order of the walk

  std::vector<i32> sorted_start(4), sorted_adj(5);
  tessaly::make_permuted_upper_pattern_sorted(p.n, p.ia, p.ja, map, sorted_start, sorted_adj, true);
  EXPECT_EQ(sorted_start, start);
  EXPECT_EQ(sorted_adj, (std::vector<i32>{1, 2, 2, 3, 3}));

  // A row without entries gets its diagonal (here row 2 of the input, new number 2).
  const pattern gap = {3, {1, 3, 3, 4}, {3, 1, 3}};
  const std::vector<i32> id = {1, 2, 3};
  std::vector<i32> gs(4), ga(4);
  tessaly::make_permuted_upper_pattern_sorted(gap.n, gap.ia, gap.ja, id, gs, ga, true);
  EXPECT_EQ(gs, (std::vector<i32>{1, 3, 4, 5}));
  EXPECT_EQ(ga, (std::vector<i32>{1, 3, 2, 3}));
}

} // namespace
