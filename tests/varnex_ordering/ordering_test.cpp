// Orderings and symbolic factorization: graph of the upper triangle, GENMMD (4- and 8-byte),
// GENQMD, and SMBFCT against symbolic elimination on sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "varnex_ordering/ordering.hpp"

namespace {

using vxtest::i32;
using vxtest::upper;

// Compressed adjacency lists with 1-based contents in 0-based vectors: the neighbours of vertex v
// sit in adjncy[xadj[v-1]-1] up to adjncy[xadj[v]-2].
struct graph {
  std::vector<i32> xadj, adjncy;
};

graph adjacency(const upper& u) {
  graph g;
  g.xadj.assign(u.n + 1, 0);
  // A stored off-diagonal entry lands in the lists of both its ends, so twice the entry count is
  // always enough room; diagonal entries leave some of it unused.
  g.adjncy.assign(std::max(1, 2 * u.nnz()), 0);
  std::vector<i32> work(std::max(1, u.n));
  varnex::build_adjacency(u.n, u.ia, u.ja, g.xadj, g.adjncy, work);
  return g;
}

// perm[k-1] is the vertex numbered k-th and iperm[v-1] the position of vertex v, both 1-based.
// nofsub is the ordering's bound on the compressed subscripts, later passed to SMBFCT as its room.
struct ordering {
  std::vector<i32> perm, iperm;
  i32 nofsub = 0;
};

template <class I>
ordering mmd(const upper& u, I delta = 0, I maxint = 9999999) {
  graph g = adjacency(u);
  const std::size_t n = std::max(1, u.n);
  // The graph is built with 4-byte indices and copied into vectors of I, so both widths of GENMMD
  // start from identical lists.
  std::vector<I> xadj(g.xadj.begin(), g.xadj.end()), adjncy(g.adjncy.begin(), g.adjncy.end());
  std::vector<I> perm(n), invp(n), dhead(n), qsize(n), llist(n), marker(n);
  // No valid count is negative, so a test expecting 0 also shows that the routine wrote the value.
  I nofsub = -1;
  varnex::GENMMD<I>(u.n, xadj, adjncy, invp, perm, delta, dhead, qsize, llist, marker, maxint, nofsub);
  ordering o;
  // The buffers hold at least one element even for n = 0; only the first n belong to the result.
  o.perm.assign(perm.begin(), perm.begin() + u.n);
  o.iperm.assign(invp.begin(), invp.begin() + u.n);
  o.nofsub = i32(nofsub);
  return o;
}

ordering qmd(const upper& u) {
  graph g = adjacency(u);
  const std::size_t n = std::max(1, u.n);
  std::vector<i32> perm(n), iperm(n), deg(n), marker(n), rchset(n), nbrhd(n), qsize(n), qlink(n);
  ordering o;
  varnex::GENQMD(u.n, g.xadj, g.adjncy, perm, iperm, deg, marker, rchset, nbrhd, qsize, qlink, o.nofsub);
  o.perm.assign(perm.begin(), perm.begin() + u.n);
  o.iperm.assign(iperm.begin(), iperm.begin() + u.n);
  return o;
}

struct symbolic {
  std::vector<i32> colptr, subptr, sub;
  i32 maxu = -1, maxju = -1, flag = -1;
  // Expands the compressed form into one list per column, with index 0 left empty. The length
  // comes from colptr and the start from subptr, because several columns may read overlapping
  // parts of sub.
  std::vector<std::vector<i32>> rows() const {
    const i32 n = i32(colptr.size()) - 1;
    std::vector<std::vector<i32>> r(n + 1);
    for (i32 j = 1; j <= n; ++j)
      for (i32 t = 0; t < colptr[j] - colptr[j - 1]; ++t) r[j].push_back(sub[subptr[j - 1] - 1 + t]);
    return r;
  }
};

symbolic smbfct(const upper& u, const ordering& o, i32 room) {
  graph g = adjacency(u);
  const std::size_t n = std::max(1, u.n);
  symbolic s;
  s.colptr.assign(u.n + 1, 0);
  s.subptr.assign(u.n + 1, 0);
  // The array keeps one element when room is 0, while maxju below still passes the true room, so
  // SMBFCT sees the shortage.
  s.sub.assign(std::max(1, room), 0);
  std::vector<i32> rch(n), mrg(n), mark(n);
  // Goes in as the room available and comes back as the number of subscripts used.
  s.maxju = room;
  varnex::SMBFCT(u.n, g.xadj, g.adjncy, o.perm, o.iperm, s.colptr, s.maxu, s.subptr, s.sub, s.maxju, rch, mrg,
                 mark, s.flag);
  return s;
}

void expect_permutation(const ordering& o, i32 n) {
  ASSERT_EQ(i32(o.perm.size()), n);
  std::vector<i32> seen(n + 1, 0);
  for (i32 k = 1; k <= n; ++k) {
    const i32 v = o.perm[k - 1];
    // Must be fatal and come first, since v indexes seen and iperm in the next checks.
    ASSERT_TRUE(v >= 1 && v <= n) << "perm(" << k << ") = " << v;
    // The post-increment yields 0 on the first visit only. With n values in range and none
    // repeated, every vertex is covered.
    ASSERT_EQ(seen[v]++, 0) << "vertex " << v << " ordered twice";
    ASSERT_EQ(o.iperm[v - 1], k);
  }
}

// The structure of SMBFCT equals symbolic elimination, and the compressed subscripts fit the
// bound that the ordering gave.
void expect_structure(const upper& u, const ordering& o) {
  // The room is exactly the ordering's own bound, so a zero flag already shows that the bound
  // suffices. An ordering with nofsub 0 gets one slot.
  const symbolic s = smbfct(u, o, std::max(o.nofsub, 1));
  ASSERT_EQ(s.flag, 0);
  const auto ref = vxtest::symbolic_by_elimination(u, o.iperm);
  const auto rows = s.rows();
  std::int64_t fill = 0;
  for (i32 j = 1; j <= u.n; ++j) {
    EXPECT_EQ(rows[j], std::vector<i32>(ref[j].begin(), ref[j].end())) << "column " << j;
    fill += i32(ref[j].size());
  }
  EXPECT_EQ(s.maxu, fill);
  // The last column has nothing below the diagonal, so its start and end coincide. Reading
  // colptr[n-1] requires n to be at least 1.
  EXPECT_EQ(s.colptr[u.n], s.colptr[u.n - 1]);
  EXPECT_LE(s.maxju, o.nofsub);
  EXPECT_LE(s.maxju, s.maxu);
}

upper diagonal(i32 n) {
  vxtest::dense d(n);
  for (i32 i = 1; i <= n; ++i) d(i, i) = i;
  return vxtest::to_upper(d);
}

TEST(Adjacency, BothEndsInWalkOrderSkippingDiagonalAndOutOfRange) {
  // n = 4: row 1 holds (1,1) (1,3) (1,0) (1,5); row 2 (2,3) twice; row 3 (3,3) (3,4); row 4 empty.
  upper u;
  u.n = 4;
  u.ia = {1, 5, 7, 9, 9};
  u.ja = {1, 3, 0, 5, 3, 3, 3, 4};
  u.a.assign(8, 1.0);
  const graph g = adjacency(u);
  // The lists are 3 | 3 3 | 1 2 2 4 | 3, with degrees 1, 2, 4, 1, hence starts 1, 2, 4, 8, 9. The
  // repeated (2,3) is kept twice at both ends. The buffer has 16 slots, so only the first 8 are
  // compared.
  EXPECT_EQ(g.xadj, (std::vector<i32>{1, 2, 4, 8, 9}));
  EXPECT_EQ(std::vector<i32>(g.adjncy.begin(), g.adjncy.begin() + 8), (std::vector<i32>{3, 3, 3, 1, 2, 2, 4, 3}));

  upper empty;
  std::vector<i32> xadj{-7};
  varnex::build_adjacency(0, empty.ia, empty.ja, xadj, std::span<i32>(), std::span<i32>());
  EXPECT_EQ(xadj[0], 1);
}

TEST(Genmmd, DiagonalMatrixNumbersFromTheHeadOfTheDegreeZeroList) {
  for (i32 n : {1, 5, 12}) {
    const upper u = diagonal(n);
    for (const ordering& o : {mmd<i32>(u), mmd<std::int64_t>(u)}) {
      std::vector<i32> expected(n);
      // Without edges any permutation is valid, but the test pins the descending one: n = 5 gives
      // 5, 4, 3, 2, 1.
      for (i32 k = 1; k <= n; ++k) expected[k - 1] = n + 1 - k;
      EXPECT_EQ(o.perm, expected);
      expect_permutation(o, n);
      EXPECT_EQ(o.nofsub, 0);
      const symbolic s = smbfct(u, o, 1);
      EXPECT_EQ(s.flag, 0);
      EXPECT_EQ(s.maxu, 0);
      EXPECT_EQ(s.maxju, 0);
    }
  }
  const ordering none = mmd<i32>(upper{0, {1}, {}, {}});
  EXPECT_EQ(none.nofsub, 0);
}

struct named_matrix {
  std::string name;
  upper u;
};

std::vector<named_matrix> small_cases() {
  std::vector<named_matrix> c;
  for (unsigned seed : {1u, 2u, 3u, 4u})
    c.push_back({"pedigree " + std::to_string(seed), vxtest::to_upper(vxtest::pedigree_inverse(30, seed))});
  for (unsigned seed : {5u, 6u})
    c.push_back({"random 0.1 " + std::to_string(seed), vxtest::to_upper(vxtest::random_spd(30, 0.1, seed))});
  c.push_back({"random 0.3", vxtest::to_upper(vxtest::random_spd(25, 0.3, 7))});
  c.push_back({"grid 5x6", vxtest::to_upper(vxtest::grid_laplacian(5, 6))});
  vxtest::dense star(20), full(12), path(30), parts(16);
  // The diagonals here exceed the sum of the other entries in their row, as 20 against 19 for the
  // star's centre.
  for (i32 i = 1; i <= 20; ++i) star(i, i) = 20;
  for (i32 i = 2; i <= 20; ++i) star.add_sym(1, i, 1);
  for (i32 i = 1; i <= 12; ++i)
    for (i32 j = 1; j <= 12; ++j) full(i, j) = i == j ? 20 : 1;
  for (i32 i = 1; i <= 30; ++i) path(i, i) = 3;
  for (i32 i = 1; i < 30; ++i) path.add_sym(i, i + 1, 1);
  // Two cliques of five, a path of three and three isolated vertices.
  for (i32 i = 1; i <= 16; ++i) parts(i, i) = 10;
  for (i32 b : {0, 5})
    for (i32 i = 1; i <= 5; ++i)
      for (i32 j = i + 1; j <= 5; ++j) parts.add_sym(b + i, b + j, 1);
  parts.add_sym(11, 12, 1);
  parts.add_sym(12, 13, 1);
  c.push_back({"star", vxtest::to_upper(star)});
  c.push_back({"complete", vxtest::to_upper(full)});
  c.push_back({"path", vxtest::to_upper(path)});
  c.push_back({"components", vxtest::to_upper(parts)});
  return c;
}

TEST(Genmmd, OrderingAndSymbolicStructureOnSmallGraphs) {
  for (const auto& [name, u] : small_cases()) {
    SCOPED_TRACE(name);
    const ordering o = mmd<i32>(u);
    expect_permutation(o, u.n);
    expect_structure(u, o);
    // The 8-byte variant, tags that restart every few marks, and other pass rules.
    EXPECT_EQ(mmd<std::int64_t>(u).perm, o.perm);
    EXPECT_EQ(mmd<i32>(u, 0, u.n + 3).perm, o.perm);
    // Another delta may change the order, so these results are checked for validity and structure,
    // not compared with o.
    for (i32 delta : {-1, 2}) {
      const ordering d = mmd<i32>(u, delta);
      expect_permutation(d, u.n);
      expect_structure(u, d);
    }
  }
}

TEST(Genmmd, AcceptsBothTrianglesStored) {
  // Every edge listed twice in each list: a valid order whose bound still covers the structure.
  const vxtest::dense d = vxtest::pedigree_inverse(30, 9);
  upper full;
  full.n = d.n;
  full.ia.push_back(1);
  for (i32 i = 1; i <= d.n; ++i) {
    for (i32 j = 1; j <= d.n; ++j)
      if (d(i, j) != 0.0) full.ja.push_back(j), full.a.push_back(d(i, j));
    full.ia.push_back(i32(full.ja.size()) + 1);
  }
  const ordering o = mmd<i32>(full);
  expect_permutation(o, d.n);
  // The reference uses the plain upper triangle: repeated edges do not change which entries fill
  // in.
  expect_structure(vxtest::to_upper(d), o);
}

// Exact minimum degree on sets, one vertex at a time (lowest number on ties): the fill that a
// minimum-degree order should come close to.
std::int64_t exact_md_fill(const upper& u) {
  const i32 n = u.n;
  std::vector<std::set<i32>> adj(n + 1);
  // The sets absorb duplicates. Columns are used as indices unchecked, so they must lie in 1..n.
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k)
      if (u.ja[k - 1] != i) adj[i].insert(u.ja[k - 1]), adj[u.ja[k - 1]].insert(i);
  std::vector<bool> gone(n + 1, false);
  std::int64_t fill = 0;
  for (i32 step = 0; step < n; ++step) {
    i32 best = 0;
    // The strict comparison keeps the lowest number on ties.
    for (i32 v = 1; v <= n; ++v)
      if (!gone[v] && (best == 0 || adj[v].size() < adj[best].size())) best = v;
    gone[best] = true;
    // The neighbours left at elimination are the column's entries below the diagonal. A star of 20
    // loses one leaf at a time, each adding 1, for a total of 19.
    fill += i32(adj[best].size());
    // Joins the remaining neighbours into a clique. Only the sets of neighbours change, never
    // adj[best], so iterating over it stays valid.
    for (i32 a : adj[best]) {
      adj[a].erase(best);
      for (i32 b : adj[best])
        if (a != b) adj[a].insert(b);
    }
  }
  return fill;
}

TEST(Genmmd, FillEqualsAnIndependentCountAndStaysNearExactMinimumDegree) {
  const std::vector<named_matrix> cases = {
      {"pedigree 600", vxtest::to_upper(vxtest::pedigree_inverse(600, 11, 40))},
      {"grid 18x18", vxtest::to_upper(vxtest::grid_laplacian(18, 18))},
      {"random 300", vxtest::to_upper(vxtest::random_spd(300, 0.01, 12))},
  };
  for (const auto& [name, u] : cases) {
    SCOPED_TRACE(name);
    for (const ordering& o : {mmd<i32>(u), qmd(u)}) {
      expect_permutation(o, u.n);
      const symbolic s = smbfct(u, o, o.nofsub);
      ASSERT_EQ(s.flag, 0);
      std::int64_t fill = 0;
      for (const auto& col : vxtest::symbolic_by_elimination(u, o.iperm)) fill += i32(col.size());
      EXPECT_EQ(s.maxu, fill);
      EXPECT_LE(s.maxju, o.nofsub);
      // Allows up to 15 percent more: against an exact count of 1000, the fill must stay below
      // 1150.
      EXPECT_LT(double(fill), 1.15 * double(exact_md_fill(u)));
    }
  }
}

TEST(Smbfct, FlagWhenTheSubscriptRoomIsShort) {
  const upper u = vxtest::to_upper(vxtest::grid_laplacian(6, 6));
  const ordering o = mmd<i32>(u);
  const symbolic full = smbfct(u, o, o.nofsub);
  ASSERT_EQ(full.flag, 0);
  ASSERT_GT(full.maxju, 1);
  // The count reported by a roomy run is the exact need: that much succeeds and one less raises
  // the flag.
  EXPECT_EQ(smbfct(u, o, full.maxju).flag, 0);
  EXPECT_EQ(smbfct(u, o, full.maxju - 1).flag, 1);
  EXPECT_EQ(smbfct(u, o, 0).flag, 1);
}

TEST(Smbfct, ColumnsOfASupernodeShareOneStretch) {
  // A complete graph: the factor is full and its n−1 columns share one stored list.
  vxtest::dense d(10);
  for (i32 i = 1; i <= 10; ++i)
    for (i32 j = 1; j <= 10; ++j) d(i, j) = i == j ? 20 : 1;
  const upper u = vxtest::to_upper(d);
  const ordering o = mmd<i32>(u);
  EXPECT_EQ(o.nofsub, 9);
  const symbolic s = smbfct(u, o, o.nofsub);
  // The columns hold 9 + 8 + ... + 1 = 45 entries, yet 9 subscripts suffice: column 1 lists rows 2
  // to 10 and column 2 reads the same stretch from its second slot.
  EXPECT_EQ(s.maxu, 45);
  EXPECT_EQ(s.maxju, 9);
}

TEST(Genqmd, OrderingAndStructureOnSmallGraphs) {
  for (const auto& [name, u] : small_cases()) {
    SCOPED_TRACE(name);
    const ordering o = qmd(u);
    expect_permutation(o, u.n);
    expect_structure(u, o);
  }
  // Unlike the GENMMD test, no particular order is pinned for the edgeless graph, only a valid
  // one.
  const ordering d = qmd(diagonal(6));
  expect_permutation(d, 6);
  EXPECT_EQ(d.nofsub, 0);
}

} // namespace
