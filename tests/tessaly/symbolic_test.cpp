// The symbolic factorization: layout against symbolic elimination, supernodes, panel size and
// split, statuses and what a failure leaves, the progress lines, and the sorting kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "tessaly/symbolic.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using vxtest::from_edges;
using vxtest::upper;

// Runs symfac on small matrices and compares supernodes, storage size and diagonal positions with
// hand-computed numbers or with an independent elimination through expect_layout_of. The states
// come from analysed(), whose options are method, SM, split, automatic panel size and whether
// symfac runs too; tests that call symfac themselves pass false for the last. dense_upper gives
// the upper triangle of a full matrix with n on the diagonal and 1 elsewhere, which is one
// supernode of order n.
upper dense_upper(i32 n) {
  vxtest::dense d(n);
  for (i32 i = 1; i <= n; ++i)
    for (i32 j = 1; j <= n; ++j) d(i, j) = i == j ? double(n) : 1.0;
  return vxtest::to_upper(d);
}

TEST(Symfac, LayoutMatchesSymbolicElimination) {
  struct named {
    const char* what;
    upper u;
  };
  std::vector<named> cases;
  for (unsigned seed : {1u, 2u, 3u}) {
    cases.push_back({"random", vxtest::to_upper(vxtest::random_spd(30 + i32(seed), 0.08 * seed, seed))});
    cases.push_back({"pedigree", vxtest::to_upper(vxtest::pedigree_inverse(40, seed))});
  }
  cases.push_back({"grid", vxtest::to_upper(vxtest::grid_laplacian(6, 5))});
  for (const auto& c : cases)
    for (i32 method : {8, 4})
      for (i64 SM : {256, 2})
        for (i64 split : {0, 3}) {
          SCOPED_TRACE(std::string(c.what) + " method " + std::to_string(method) + " SM " + std::to_string(SM) +
                       " split " + std::to_string(split));
          auto s = analysed(c.u, {method, SM, split});
          EXPECT_EQ(s.step(), 20);
          expect_layout_of(s, c.u);
          // snode(t + 1) - snode(t) is the width of supernode t. The limit holds only for
          // supernodes with a parent: a root, where stree is 0, isn't split and may be wider.
          if (split > 0)
            for (i32 t = 1; t <= s.symbolic.ns(); ++t)
              if (s.symbolic.stree(t) != 0) {
                EXPECT_LE(s.symbolic.snode(t + 1) - s.symbolic.snode(t), split);
              }
        }
}

TEST(Symfac, DiagonalDenseSplitAndEmptyRows) {
  {  // A diagonal matrix: roots of one column each.
    const upper u = from_edges(6, {});
    auto s = analysed(u);
    EXPECT_EQ(s.ip(43), 6);
    EXPECT_EQ(s.ip(54), 6);
    EXPECT_EQ(s.ip(44), 6);
    for (i32 t = 1; t <= 6; ++t) EXPECT_EQ(s.symbolic.stree(t), 0);
  }
  {  // Dense of order 5 with SM 2: one panel-packed supernode.
    // Panels of width 2 give ceil(5/2) = 3 panels with columns of 6, 4 and 2 words, padding
    // included: 2·(6 + 4 + 2) = 24. The diagonal of column 2 follows the 6 words of column 1 at 6
    // + 2 = 8. Panel 2 starts at 13 and its second diagonal is at 13 + 4 + 1 = 18; panel 3 starts
    // at 21. The triangle itself has 15 entries.
    const upper u = dense_upper(5);
    auto s = analysed(u, {8, 2});
    EXPECT_EQ(s.ip(43), 1);
    EXPECT_EQ(s.ip(44), 24);
    EXPECT_EQ(s.ip(54), 15);
    EXPECT_EQ(s.symbolic.dpos.vec(), (std::vector<i64>{1, 8, 13, 18, 21}));
    // The automatic panel size: SM 5, full form of 25 entries.
    auto a = analysed(u, {8, 2, 0, true});
    EXPECT_EQ(a.ip(10), 5);
    EXPECT_EQ(a.ip(44), 25);
  }
  {  // Columns 1..10 dense and joined to 11, 11 to 12: a supernode of 10 with one row below.
    std::vector<std::pair<i32, i32>> e;
    for (i32 i = 1; i <= 10; ++i) {
      for (i32 j = i + 1; j <= 10; ++j) e.push_back({i, j});
      e.push_back({i, 11});
    }
    e.push_back({11, 12});
    const upper u = from_edges(12, e);
    // Split 4 cuts the ten columns into 4 + 4 + 2, so supernodes start at 1, 5 and 9. Columns 11
    // and 12 form the root, and 13 closes the list. The pieces become a chain in stree, each the
    // child of the next.
    auto s = analysed(u, {8, 0, 4});
    EXPECT_EQ(s.symbolic.snode.vec(), (std::vector<i32>{1, 5, 9, 11, 13}));
    EXPECT_EQ(s.symbolic.stree.vec(), (std::vector<i32>{2, 3, 4, 0}));
    expect_layout_of(s, u);
    // A root of width 10 stays whole.
    auto r = analysed(dense_upper(10), {8, 0, 4});
    EXPECT_EQ(r.symbolic.snode.vec(), (std::vector<i32>{1, 11}));
  }
  {  // Row 2 without entries still gets its diagonal.
    upper u;
    u.n = 3;
    // Row 2 starts and ends at position 3, so it is empty. The three stored entries and the added
    // diagonal make the 4 expected below.
    u.ia = {1, 3, 3, 4};
    u.ja = {1, 3, 3};
    u.a = {2, 1, 2};
    auto s = analysed(u);
    EXPECT_EQ(s.ip(54), 4);
    expect_layout_of(s, u);
  }
}

TEST(Symfac, StatusesAndWhatAFailureLeaves) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(20, 7));
  auto unchanged = [](const tessaly::solver_state& s, i64 step) {
    EXPECT_EQ(s.step(), step);
    EXPECT_TRUE(s.symbolic.snode.empty());
    EXPECT_TRUE(s.factor.sx2.empty());
    EXPECT_TRUE(s.factor.cflag.empty());
    EXPECT_EQ(s.ip(43), 0);
  };
  {
    auto s = fresh();
    EXPECT_EQ(tessaly::symfac(s, u.n, u.ia, u.ja), 3);
    unchanged(s, 1);
  }
  // The state is ordered but not yet laid out, at step 10. All rejected calls below run on it, so
  // the single check after them covers what they leave behind, and the last call shows it is still
  // usable.
  auto s = analysed(u, {4, 0, 0, false, false});
  const auto perm = s.ordering.perm.vec();
  EXPECT_EQ(tessaly::symfac(s, u.n - 1, u.ia, u.ja), 4);
  upper fewer = u;
  fewer.ia.back() -= 1;
  EXPECT_EQ(tessaly::symfac(s, u.n, fewer.ia, fewer.ja), 4);
  upper bad = u;
  bad.ia[0] = 2;
  bad.ia.back() += 1;  // the count stays that of the ordering
  bad.ja.push_back(1);
  EXPECT_EQ(tessaly::symfac(s, u.n, bad.ia, bad.ja), 4);
  bad = u;
  bad.ja[3] = u.n + 1;
  EXPECT_EQ(tessaly::symfac(s, u.n, bad.ia, bad.ja), 91);
  bad = u;
  bad.ia[0] = 2;
  bad.ia[1] = 2;
  EXPECT_EQ(tessaly::symfac(s, u.n, bad.ia, bad.ja), 91);
  unchanged(s, 10);
  EXPECT_EQ(s.ordering.perm.vec(), perm);
  // A valid call after the failures lays out what a fresh state does.
  EXPECT_EQ(tessaly::symfac(s, u.n, u.ia, u.ja), 0);
  auto f = analysed(u, {4});
  EXPECT_EQ(s.symbolic.snode.vec(), f.symbolic.snode.vec());
  EXPECT_EQ(s.symbolic.rowind.vec(), f.symbolic.rowind.vec());
  EXPECT_EQ(s.symbolic.valptr.vec(), f.symbolic.valptr.vec());
  EXPECT_EQ(s.symbolic.dpos.vec(), f.symbolic.dpos.vec());
  EXPECT_EQ(s.ip(44), f.ip(44));
  // A state that still holds a layout is refused.
  s.ip(1) = 10;
  EXPECT_EQ(tessaly::symfac(s, u.n, u.ia, u.ja), 1);
}

TEST(Symfac, ProgressLines) {
  const upper u = dense_upper(5);
  for (i32 level : {0, 2, -2}) {
    auto s = analysed(u, {8, 0, 0, true, false});
    auto c = capture_stdout([&] { EXPECT_EQ(tessaly::symfac(s, u.n, u.ia, u.ja, level), 0); });
    EXPECT_EQ(c.out, "") << level;
  }
  // SM 2 is requested together with automatic panel size, and the automatic choice wins: 5, one
  // full block of 25 words against 15 entries, hence 25/15 = 1.667. Level -3 prints as 3 does, and
  // a split of 0 appears as nsplit 2147483647.
  auto s = analysed(u, {8, 2, 0, true, false});
  auto c = capture_stdout([&] { EXPECT_EQ(tessaly::symfac(s, u.n, u.ia, u.ja, -3), 0); });
  EXPECT_EQ(c.out,
            "   * find_tree\n"
            "   * find_permuted_structure2\n"
            "   * sort_matrix_indices\n"
            "   * find_row_indices\n"
            "   * find_maximal_supernode; ns=         1\n"
            "   * check_supernodal_structure\n"
            "   * find_supernodal_etree_v1\n"
            "   NOTE: panel size is automatically detecied: SM=          5\n"
            "   ns       =          1\n"
            "   maxcolcnt=          5\n"
            "   increase =      1.667\n"
            "   nsplit   = 2147483647\n"
            "   nLNZ     =         25\n"
            "   |Sm|     =          5\n"
            "   max|Sj|  =          0\n"
            "   max_kids =          0          0\n"
            "   ntarget  =          0\n"
            "   splns    =          1\n"
            "   |A|      =         15\n"
            "   |L0|     =         15\n"
            "   |Lx|     =         25\n"
            "   Lx blk   =          5\n"
            "   |L0|/|A| =      1.000\n"
            "   |Lx|/|A| =      1.667\n"
            "   |Lx|/|L0|=      1.667\n");
  // find_row_indices called with a level: its closing line.
  std::vector<i32> colptr = {1, 3, 4}, lrows = {1, 2, 2}, parent = {2, 0};
  std::vector<i64> colcount(2);
  std::vector<tessaly::column_row_list> lists(2);
  auto r = capture_stdout([&] { tessaly::find_row_indices(2, colptr, lrows, parent, colcount, lists, 3); });
  EXPECT_EQ(r.out, "find_row_indices: elements=                   3; approx.    0.0GB\n");
  // Column 1 holds rows 1 and 2, column 2 holds row 2: counts 2 and 1, together the 3 elements
  // printed. The row sums are 1 + 2 = 3 and 2.
  EXPECT_EQ(colcount, (std::vector<i64>{2, 1}));
  EXPECT_EQ(lists[0].row_sum, 3);
  EXPECT_EQ(lists[1].row_sum, 2);
}

TEST(Symfac, SortInt) {
  std::mt19937 gen(5);
  for (i32 m : {0, 1, 2, 21, 22, 1000}) {
    // One element more than is sorted, holding 7 as a guard against writes past m. The values run
    // from -10 to 39, so 1000 draws must contain repeats, and m = 0 leaves the guard alone in the
    // vector.
    std::vector<i32> v(std::size_t(m) + 1, 7);
    for (i32 k = 0; k < m; ++k) v[std::size_t(k)] = i32(gen() % 50) - 10;  // repeats
    std::vector<i32> sorted(v.begin(), v.begin() + m);
    std::sort(sorted.begin(), sorted.end());
    tessaly::sort_int(m, v);
    EXPECT_EQ(std::vector<i32>(v.begin(), v.begin() + m), sorted) << m;
    EXPECT_EQ(v[std::size_t(m)], 7);  // nothing past m
  }
}

} // namespace
