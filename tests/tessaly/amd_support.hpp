// Test support of the AMD family of orderings: the ordering graph of a fixture, small graphs
// (complete, path, rows coupled with all), a sample of patterns, the permutation check and the
// fill by symbolic elimination.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "tessaly/amd.hpp"
#include "tessaly/pattern.hpp"

namespace amdtest {

using i32 = std::int32_t;
using i64 = std::int64_t;
using vxtest::from_edges;
using vxtest::upper;

// Pointers and vertex numbers count from 1: the neighbours of vertex i are entries xadj[i-1] to
// xadj[i] - 1 of adjncy, and each edge is stored from both ends. For path(3), xadj is 1, 2, 4, 5.
struct graph {
  i32 n = 0;
  std::vector<i32> xadj, adjncy;
};

inline graph graph_of(const upper& u) {
  graph g;
  g.n = u.n;
  g.xadj.resize(std::size_t(u.n) + 1);
  // At least one entry, so that adjncy has storage even for a graph without edges.
  g.adjncy.resize(std::size_t(std::max<i64>(1, tessaly::get_size_for_graph_robust(u.n, u.ia, u.ja))));
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
  EXPECT_EQ(tessaly::make_order_graph(u.n, u.ia, u.ja, g.xadj, g.adjncy), 0);
  return g;
}

// perm lists the vertices by position, iperm the position of each vertex: perm 5 4 3 1 2 goes with
// iperm 4 5 3 2 1.
struct ordering {
  std::vector<i32> perm, iperm;
};

inline ordering amd_order(const upper& u) {
  graph g = graph_of(u);
  ordering o{std::vector<i32>(std::size_t(u.n)), std::vector<i32>(std::size_t(u.n))};
  tessaly::order_amd4(u.n, g.xadj, g.adjncy, o.perm, o.iperm);
  return o;
}

inline std::vector<i32> iota(i32 from, i32 to) {
  std::vector<i32> v;
  for (i32 k = from; k <= to; ++k) v.push_back(k);
  return v;
}

inline void expect_inverse(const ordering& o) {
  const i32 n = i32(o.perm.size());
  std::vector<i32> sorted = o.perm;
  // Sorting shows up repeated and out-of-range entries alike.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, iota(1, n));
  for (i32 k = 1; k <= n; ++k) EXPECT_EQ(o.iperm[std::size_t(o.perm[std::size_t(k - 1)] - 1)], k);
}

// Counts the factor's entries below the diagonal, those of the matrix included: 4 for path(5) in
// natural order.
inline i64 fill_of(const upper& u, const std::vector<i32>& iperm) {
  i64 fill = 0;
  for (const auto& c : vxtest::symbolic_by_elimination(u, iperm)) fill += i64(c.size());
  return fill;
}

inline upper complete(i32 n) {
  std::vector<std::pair<i32, i32>> e;
  for (i32 i = 1; i <= n; ++i)
    for (i32 j = i + 1; j <= n; ++j) e.emplace_back(i, j);
  return from_edges(n, e);
}

inline upper path(i32 n) {
  std::vector<std::pair<i32, i32>> e;
  for (i32 i = 1; i < n; ++i) e.emplace_back(i, i + 1);
  return from_edges(n, e);
}

// Rows 1 .. rows coupled with every other row, no other off-diagonal entry.
inline upper coupled_with_all(i32 n, i32 rows) {
  std::vector<std::pair<i32, i32>> e;
  // Starting at r + 1 stores a pair of coupled rows once: n = 100 with 2 rows gives 99 + 98 edges.
  for (i32 r = 1; r <= rows; ++r)
    for (i32 j = r + 1; j <= n; ++j) e.emplace_back(r, j);
  return from_edges(n, e);
}

// The seeds are fixed, so calls agree. The compression tests need at least one of these patterns
// to compress more often in the tight workspace.
inline std::vector<upper> sample_patterns() {
  std::vector<upper> p;
  for (unsigned seed : {21u, 22u}) p.push_back(vxtest::to_upper(vxtest::random_spd(60, 0.06, seed)));
  for (unsigned seed : {23u, 24u}) p.push_back(vxtest::to_upper(vxtest::pedigree_inverse(120, seed)));
  p.push_back(vxtest::to_upper(vxtest::grid_laplacian(9, 7)));
  p.push_back(coupled_with_all(40, 3));
  return p;
}

} // namespace amdtest
