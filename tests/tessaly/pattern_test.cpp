// Compressed-row patterns: searches and the structure check, the symmetric graph in the input
// numbering and in the numbering of a map, and the permuted upper pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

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
