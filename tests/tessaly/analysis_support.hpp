// Test support of the Tessaly analysis and factorization tests: a state ordered and analysed for
// a fixture, the invariants of the factor layout, and the layout against symbolic elimination.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"

namespace tesstest {

using i32 = std::int32_t;
using i64 = std::int64_t;

inline tessaly::solver_state fresh() {
  tessaly::solver_state s;
  s.reset();
  return s;
}

// Orders u with method (8 natural, 4 minimum degree) and, unless symbolic is false, runs symfac;
// parameters 10, 3 and 12 are set first when given (> 0 for SM and split).
struct analysis_options {
  i32 method = 8;
  i64 SM = 0, split = 0;
  bool auto_panel = false;
  bool symbolic = true;
};
inline tessaly::solver_state analysed(const vxtest::upper& u, const analysis_options& o = {}) {
  auto s = fresh();
  if (o.SM > 0) s.ip(tessaly::ip_panel) = o.SM;
  if (o.split > 0) s.ip(tessaly::ip_split) = o.split;
  if (o.auto_panel) s.ip(tessaly::ip_auto_panel) = 1;
  EXPECT_EQ(tessaly::find_ordering(s, u.n, u.ia, u.ja, o.method, std::nullopt, std::nullopt), 0);
  if (o.symbolic) {
    EXPECT_EQ(tessaly::symfac(s, u.n, u.ia, u.ja), 0);
  }
  return s;
}

// The invariants of the layout, and its rows and counts against symbolic elimination of P A P'.
inline void expect_layout_of(const tessaly::solver_state& s, const vxtest::upper& u) {
  const tessaly::symbolic_record& y = s.symbolic;
  const i32 n = u.n, ns = y.ns();
  ASSERT_EQ(y.snmap.size(), n);
  ASSERT_EQ(i64(ns), s.ip(43));
  EXPECT_EQ(y.snode(1), 1);
  EXPECT_EQ(y.snode(ns + 1), n + 1);
  EXPECT_EQ(y.rowptr(1), 1);
  EXPECT_EQ(y.valptr(1), 1);
  EXPECT_EQ(y.rowptr(ns + 1) - 1, s.ip(46));
  EXPECT_EQ(y.valptr(ns + 1) - 1, s.ip(44));
  EXPECT_EQ(s.factor.sx2.size(), s.ip(44));
  EXPECT_EQ(s.factor.cflag.size(), n);
  const i64 SM = s.ip(10);
  const auto col = vxtest::symbolic_by_elimination(u, s.ordering.iperm.vec());
  i64 l0 = 0, maxcount = 0;
  for (i32 t = 1; t <= ns; ++t) {
    const i32 f = y.snode(t), l = y.snode(t + 1) - 1;
    ASSERT_LE(f, l);
    const i64 nrows = y.rowptr(t + 1) - y.rowptr(t);
    EXPECT_EQ(y.valptr(t + 1) - y.valptr(t), tessaly::supernode_entries(l - f + 1, nrows, SM));
    EXPECT_EQ(y.stree(t) == 0, nrows == 0) << t;
    std::set<i32> below;
    for (i64 k = y.rowptr(t); k < y.rowptr(t + 1); ++k) {
      below.insert(y.rowind(k));
      if (k > y.rowptr(t)) {
        EXPECT_LT(y.rowind(k - 1), y.rowind(k));
      }
      EXPECT_GT(y.rowind(k), l);
      EXPECT_LE(y.rowind(k), n);
    }
    if (nrows > 0) {
      EXPECT_EQ(y.snmap(y.rowind(y.rowptr(t))), y.stree(t));
    }
    for (i32 j = f; j <= l; ++j) {
      EXPECT_EQ(y.snmap(j), t);
      std::set<i32> expect = below;
      for (i32 r = j + 1; r <= l; ++r) expect.insert(r);
      EXPECT_EQ(col[std::size_t(j)], expect) << "column " << j;
      l0 += 1 + i64(col[std::size_t(j)].size());
      maxcount = std::max<i64>(maxcount, 1 + i64(col[std::size_t(j)].size()));
      EXPECT_EQ(y.dpos(j), tessaly::diagonal_position(j - f, l - f + 1, tessaly::panel_packed(l - f + 1, nrows, SM), SM));
    }
  }
  EXPECT_EQ(s.ip(54), l0);
  EXPECT_EQ(s.ip(47), maxcount);
}

} // namespace tesstest
