// The older entries: the older symbolic analysis against symfac, its statuses and panel size,
// the ordering entries that stop, the merge of dense rows, and the supernode and row-list
// utilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "tessaly/older.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using vxtest::from_edges;
using vxtest::upper;

TEST(SymfacOld, SameLayoutAsSymfac) {
  for (unsigned seed : {1u, 2u}) {
    for (const upper& u : {vxtest::to_upper(vxtest::pedigree_inverse(40, seed)),
                           vxtest::to_upper(vxtest::random_spd(30, 0.1, seed))}) {
      for (i64 split : {0, 3}) {
        auto a = analysed(u, {4, 2, split});
        auto b = analysed(u, {4, 2, split, false, false});
        EXPECT_EQ(tessaly::symfac_old(b, u.n, u.ia, u.ja), 0);
        EXPECT_EQ(b.step(), 20);
        EXPECT_EQ(b.ordering.perm.vec(), a.ordering.perm.vec());  // already postordered
        EXPECT_EQ(b.symbolic.snode.vec(), a.symbolic.snode.vec());
        EXPECT_EQ(b.symbolic.stree.vec(), a.symbolic.stree.vec());
        EXPECT_EQ(b.symbolic.rowind.vec(), a.symbolic.rowind.vec());
        EXPECT_EQ(b.symbolic.rowptr.vec(), a.symbolic.rowptr.vec());
        EXPECT_EQ(b.symbolic.valptr.vec(), a.symbolic.valptr.vec());
        EXPECT_EQ(b.symbolic.dpos.vec(), a.symbolic.dpos.vec());
        for (int k : {43, 44, 45, 46, 47, 54}) EXPECT_EQ(b.ip(k), a.ip(k)) << k;
        expect_layout_of(b, u);
      }
    }
  }
}

TEST(SymfacOld, PostordersAnOrderingThatIsNot) {
  // The caller's order (3, 1, 2) of a pattern whose tree postorders differently.
  const upper u = from_edges(3, {{1, 3}});
  auto s = fresh();
  std::vector<i32> p = {3, 1, 2};
  ASSERT_EQ(tessaly::find_ordering(s, 3, u.ia, u.ja, 9, std::span<i32>(p), std::nullopt), 0);
  EXPECT_EQ(tessaly::symfac_old(s, 3, u.ia, u.ja), 0);
  // Position 1 holds equation 3 with parent 2 (equation 1); equation 2 is a root: the postorder
  // puts the tree of 3 first.
  EXPECT_EQ(s.ordering.perm.vec(), (std::vector<i32>{3, 1, 2}));
  for (i32 k = 1; k <= 3; ++k) EXPECT_EQ(s.ordering.iperm(s.ordering.perm(k)), k);
  expect_layout_of(s, u);
}

TEST(SymfacOld, StatusesPanelSizeAndLines) {
  const upper u = from_edges(5, {});
  {
    auto s = fresh();
    EXPECT_EQ(tessaly::symfac_old(s, u.n, u.ia, u.ja), 3);
    EXPECT_EQ(s.step(), 1);
  }
  auto s = analysed(u, {8, 0, 0, true, false});
  EXPECT_EQ(tessaly::symfac_old(s, 4, u.ia, u.ja), 4);
  upper bad = u;
  bad.ja[1] = 0;
  EXPECT_EQ(tessaly::symfac_old(s, u.n, bad.ia, bad.ja), 91);
  EXPECT_EQ(s.step(), 10);
  EXPECT_TRUE(s.symbolic.snode.empty());
  for (i32 level : {2, -2}) {
    auto t = analysed(u, {8, 0, 0, true, false});
    auto c = capture_stdout([&] { EXPECT_EQ(tessaly::symfac_old(t, u.n, u.ia, u.ja, level), 0); });
    EXPECT_EQ(c.out, "");
  }
  // Width-1 supernodes with the automatic panel size: SM = 1, both statistics blocks at level 3.
  auto c = capture_stdout([&] { EXPECT_EQ(tessaly::symfac_old(s, u.n, u.ia, u.ja, 3), 0); });
  EXPECT_EQ(s.ip(10), 1);
  EXPECT_EQ(s.ip(44), 5);
  EXPECT_EQ(s.ip(54), 5);
  EXPECT_NE(c.out.find("   NOTE: panel size is automatically detecied: SM=          1\n"), std::string::npos);
  EXPECT_NE(c.out.find("   max_kids ="), std::string::npos);
  EXPECT_NE(c.out.find("   |Lx|/|L0|=      1.000\n"), std::string::npos);
}

TEST(OlderEntries, StopsAndTheirLines) {
  std::vector<i32> x = {1, 1}, adj = {0};
  std::vector<std::int64_t> x8 = {1, 1}, p8(1), q8(1);
  struct stop_case {
    std::function<void()> call;
    std::string out;
  };
  std::vector<stop_case> cases = {
      {[&] { tessaly::get_size_for_graph(1, 1); },
       "This function (get_size_for_graph) is obsolete.\n"
       "You have to use new function [get_size_for_graph_robust(n,ia,ja) ].\n"},
      {[&] { tessaly::METIS_NodeND8(1, x8, adj, p8, q8); }, "ERROR: METIS_NodeND8 is not implemented yet.\n"},
      {[&] { tessaly::GENMMD8(1, x8, adj, p8, q8, 0); }, "ERROR: GENMMD8 is not implemented yet.\n"},
  };
  for (const auto& c : cases) {
    auto r = capture_stdout(c.call);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(OlderEntries, OrderingEntries) {
  // A path 1-2-3-4 by GENMMD4 and the placeholder by METIS_NodeND4.
  std::vector<i32> xadj = {1, 2, 4, 6, 7}, adjncy = {2, 1, 3, 2, 4, 3}, perm(4), iperm(4);
  i32 nofsub = -1;
  tessaly::GENMMD4(4, xadj, adjncy, perm, iperm, std::nullopt, &nofsub);
  for (i32 k = 1; k <= 4; ++k) EXPECT_EQ(iperm[std::size_t(perm[std::size_t(k - 1)] - 1)], k);
  EXPECT_GT(nofsub, 0);
  auto c = capture_stdout([&] { tessaly::METIS_NodeND4(4, xadj, adjncy, perm, iperm); });
  EXPECT_EQ(c.out, " Caution: You actually use a dummy subroutine for METIS_NodeND.\n");
  EXPECT_EQ(perm, (std::vector<i32>{1, 2, 3, 4}));
  // merge_dense_rows: kept variables 1, 3, 4 as reduced 1..3 ordered (2, 3, 1); dense row 2.
  std::vector<i32> map = {1, 0, 2, 3}, dense = {2}, p(4), q = {3, 1, 2, 0};
  tessaly::merge_dense_rows(4, map, dense, p, q, 1, 3);
  EXPECT_EQ(p, (std::vector<i32>{3, 4, 1, 2}));
  EXPECT_EQ(q, (std::vector<i32>{3, 4, 1, 2}));
  // With m = 0 it composes map and the reduced ordering.
  std::vector<i32> map2 = {2, 1, 3}, p2(3), q2 = {3, 1, 2};
  tessaly::merge_dense_rows(3, map2, {}, p2, q2, 0, 3);
  EXPECT_EQ(p2, (std::vector<i32>{1, 3, 2}));  // variable k at position iperm(map(k))
  EXPECT_EQ(q2, (std::vector<i32>{1, 3, 2}));
}

TEST(OlderEntries, SupernodeAndRowListUtilities) {
  {  // A chain: one supernode, colsn all 1.
    std::vector<i32> parent = {2, 3, 4, 0}, xsuper(5), colsn(4);
    std::vector<i64> colcount = {4, 3, 2, 1};
    EXPECT_EQ(tessaly::find_supernodes(4, parent, colcount, xsuper, colsn), 1);
    EXPECT_EQ(xsuper[0], 1);
    EXPECT_EQ(xsuper[1], 5);
    EXPECT_EQ(colsn, (std::vector<i32>{1, 1, 1, 1}));
  }
  {
    std::vector<i32> snode = {1, 3, 3, 5};
    auto c = capture_stdout([&] { EXPECT_EQ(tessaly::check_snode(3, snode), 2); });
    EXPECT_FALSE(c.stopped);
    EXPECT_EQ(c.out, "ERROR: snode is not sorted and/or has duplicate data.\n");
    std::vector<i32> good = {1, 3, 4, 5};
    EXPECT_EQ(tessaly::check_snode(3, good), 0);
  }
  {  // One root of width 10 with p 4: 3 panels, 96 values.
    std::vector<i64> colcount(10);
    for (i32 j = 0; j < 10; ++j) colcount[std::size_t(j)] = 10 - j;
    std::vector<tessaly::column_list> records(10);
    std::vector<i32> rows(10);
    std::iota(rows.begin(), rows.end(), 1);
    i32 status = 0;
    tessaly::set_column_list(records, 1, 10, 55, rows, status);
    EXPECT_EQ(status, 1);
    std::vector<i32> xsuper = {1, 11}, rowind, colsn(10);
    std::vector<i64> xvalue(2), xrow(2);
    tessaly::build_factor_layout(10, colcount, 1, xsuper, xvalue, xrow, rowind, colsn, 4, records);
    EXPECT_EQ(xvalue[1] - 1, 96);
    EXPECT_EQ(xrow[1], 1);
    EXPECT_EQ(colsn, std::vector<i32>(10, 1));
  }
  {  // Sharing: column 2 = column 1 without its first row; column 3 differs.
    std::vector<tessaly::column_list> r(3);
    i32 status = -1;
    std::vector<i32> l1 = {1, 2, 5}, l2 = {2, 5}, l3 = {3, 4};
    tessaly::set_column_list_shared(r, 1, 3, 8, l1, status);
    EXPECT_EQ(status, 1);
    tessaly::set_column_list_shared(r, 2, 2, 7, l2, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r[1].owner, 1);
    EXPECT_EQ(r[1].offset, 2);
    EXPECT_TRUE(r[1].list.empty());
    // Column 3: owner 1 at distance 2 has 3 = 1 + 2 entries; a list of 1 entry shorter than
    // the distance is compared only against the owner's entries.
    std::vector<i32> one = {5};
    tessaly::set_column_list_shared(r, 3, 1, 5, one, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r[2].owner, 1);
    tessaly::set_column_list_shared(r, 3, 2, 7, l3, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(r[2].owner, 0);
    EXPECT_EQ(r[2].list.vec(), l3);
  }
  {  // zero_flagged_diagonal and gather_by_index.
    std::vector<double> a = {1, 2, 3, 4};
    std::vector<i32> flags = {0, -1};
    tessaly::zero_flagged_diagonal(2, {a.data(), 2, 2, 2}, flags);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 0}));
    std::vector<i32> index = {9, 3, 1};
    std::vector<double> src = {10, 20, 30}, dst(2);
    tessaly::gather_by_index(2, 2, index, src, dst);
    EXPECT_EQ(dst, (std::vector<double>{30, 10}));
  }
  {  // factor_storage_counts of a root of width 5 with p 2, and with no supernode.
    std::vector<i64> colcount = {5, 4, 3, 2, 1};
    std::vector<i32> xsuper = {1, 6}, sparent = {0};
    const auto t = tessaly::factor_storage_counts(5, colcount, 1, xsuper, sparent, 2);
    EXPECT_EQ(t.lx, 24);
    EXPECT_EQ(t.firsts, 5);
    EXPECT_EQ(t.below, 0);
    EXPECT_EQ(tessaly::factor_storage_counts(5, colcount, 0, xsuper, sparent, 2).lx, 15);
  }
}

} // namespace
