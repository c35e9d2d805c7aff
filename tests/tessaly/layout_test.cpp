// Factor storage: the full and panel-packed forms of a supernode, element access by row and
// column, diagonal positions and value pointers (against the forms' words counted in storage
// order), 64-bit sizes, and the panel-packed index utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "storage_forms.hpp"
#include "tessaly/layout.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using tessaly::symbolic_record;

// A supernode of the test layouts: its width and its rows below (ascending, past its columns).
struct supernode {
  i32 width;
  std::vector<i32> below;
};

// The symbolic record of consecutive supernodes, with the value pointers and diagonal positions
// of the layout under test.
symbolic_record record_of(const std::vector<supernode>& sns, i64 SM) {
  symbolic_record r;
  const i32 ns = i32(sns.size());
  i32 n = 0, rows = 0;
  for (const auto& s : sns) {
    n += s.width;
    rows += i32(s.below.size());
  }
  r.snode.allocate(ns + 1);
  r.rowptr.allocate(ns + 1);
  r.valptr.allocate(ns + 1);
  r.stree.allocate(ns);
  r.snmap.allocate(n);
  r.dpos.allocate(n);
  r.rowind.allocate(rows);
  r.snode(1) = 1;
  r.rowptr(1) = 1;
  for (i32 s = 1; s <= ns; ++s) {
    r.snode(s + 1) = r.snode(s) + sns[s - 1].width;
    for (i32 j = r.snode(s); j < r.snode(s + 1); ++j) r.snmap(j) = s;
    i64 k = r.rowptr(s);
    for (i32 row : sns[s - 1].below) r.rowind(k++) = row;
    r.rowptr(s + 1) = k;
  }
  for (i32 s = 1; s <= ns; ++s) r.stree(s) = sns[s - 1].below.empty() ? 0 : r.snmap(sns[s - 1].below.front());
  tessaly::set_value_pointers({r.snode.data(), std::size_t(ns + 1)}, {r.rowptr.data(), std::size_t(ns + 1)}, SM,
                              {r.valptr.data(), std::size_t(ns + 1)});
  tessaly::set_diagonal_positions({r.rowptr.data(), std::size_t(ns + 1)}, SM, ns,
                                  {r.snode.data(), std::size_t(ns + 1)}, {r.dpos.data(), std::size_t(n)});
  return r;
}

// The words of one supernode in its form, counted in storage order: offset(r, jj) is the place
// (from 0) of local row r (its columns first, then its rows below) of local column jj.
struct supernode_words {
  i64 rows = 0, size = 0;
  std::vector<i64> at;
  i64 offset(i64 r, i64 jj) const { return at[std::size_t(r + jj * rows)]; }
};

supernode_words words_of(i64 ncol, i64 nrows, i64 SM) {
  supernode_words w;
  w.rows = ncol + nrows;
  w.at.assign(std::size_t(w.rows * ncol), -1);
  if (nrows == 0 && ncol > SM) {
    const tesstest::storage_map p = tesstest::panel_map(ncol, SM);
    for (i64 jj = 0; jj < ncol; ++jj)
      for (i64 r = jj; r < ncol; ++r) w.at[std::size_t(r + jj * w.rows)] = p.at(r + 1, jj + 1) - 1;
    w.size = p.size;
    return w;
  }
  // Full: the diagonal block by columns, then the block of the rows below by columns.
  for (i64 jj = 0; jj < ncol; ++jj)
    for (i64 r = 0; r < ncol; ++r) w.at[std::size_t(r + jj * w.rows)] = w.size++;
  for (i64 jj = 0; jj < ncol; ++jj)
    for (i64 r = ncol; r < w.rows; ++r) w.at[std::size_t(r + jj * w.rows)] = w.size++;
  return w;
}

TEST(FactorLayout, WorkedExampleInBothForms) {
  // Five columns, no rows below: panel-packed with SM 2, full with SM 8.
  const symbolic_record packed = record_of({{5, {}}}, 2);
  EXPECT_EQ(packed.valptr(2) - 1, 24);
  const std::vector<i64> dpos_packed = {1, 8, 13, 18, 21};
  for (i32 j = 1; j <= 5; ++j) EXPECT_EQ(packed.dpos(j), dpos_packed[j - 1]);
  const std::vector<std::vector<i64>> offsets = {{0, 1, 2, 3, 4}, {7, 8, 9, 10}, {12, 13, 14}, {17, 18}, {20}};
  for (i32 j = 1; j <= 5; ++j)
    for (i32 i = j; i <= 5; ++i)
      EXPECT_EQ(tessaly::factor_position(packed, 2, i, j).pos, 1 + offsets[j - 1][i - j]) << i << "," << j;

  const symbolic_record full = record_of({{5, {}}}, 8);
  EXPECT_EQ(full.valptr(2) - 1, 25);
  for (i32 j = 1; j <= 5; ++j) {
    EXPECT_EQ(full.dpos(j), 1 + 6 * (j - 1));
    for (i32 i = j; i <= 5; ++i) EXPECT_EQ(tessaly::factor_position(full, 8, i, j).pos, 1 + (i - 1) + 5 * (j - 1));
  }
}

TEST(FactorLayout, FormChosenByWidthAndRowsBelow) {
  for (i64 SM : {1, 2, 3, 8}) {
    EXPECT_EQ(record_of({{i32(SM), {}}}, SM).valptr(2) - 1, SM * SM) << SM;              // ncol = SM: full
    EXPECT_EQ(record_of({{i32(SM) + 1, {}}}, SM).valptr(2) - 1, 3 * SM * SM) << SM;      // SM + 1: packed
    EXPECT_EQ(record_of({{i32(SM) + 1, {i32(SM) + 3}}, {2, {}}}, SM).valptr(2) - 1,       // rows below: full
              (SM + 1) * (SM + 2)) << SM;
  }
  // A width-1 supernode in full form: diagonal at its value pointer, its rows below right after.
  const symbolic_record r = record_of({{1, {2, 3}}, {2, {}}}, 4);
  EXPECT_EQ(tessaly::factor_position(r, 4, 1, 1).pos, 1);
  EXPECT_EQ(tessaly::factor_position(r, 4, 2, 1).pos, 2);
  EXPECT_EQ(tessaly::factor_position(r, 4, 3, 1).pos, 3);
  EXPECT_EQ(r.valptr(2), 4);
}

TEST(FactorLayout, AccessOutsideThePatternReadsZeroAndStoresNothing) {
  // Supernode 1: columns 1-2 with rows 4 and 6 below; supernode 2: column 3 with row 5; 3: 4-6.
  const symbolic_record r = record_of({{2, {4, 6}}, {1, {5}}, {3, {}}}, 2);
  std::vector<double> sx2(std::size_t(r.valptr(4) - 1));
  for (std::size_t k = 0; k < sx2.size(); ++k) sx2[k] = 100.0 + double(k);
  const std::vector<double> before = sx2;
  struct miss {
    i32 i, j;
  };
  for (const miss m : {miss{1, 2}, miss{5, 1}, miss{3, 1}, miss{4, 3}, miss{0, 1}, miss{7, 1}, miss{6, 0}, miss{7, 7}}) {
    i64 pos = -1;
    EXPECT_EQ(tessaly::get_sx2_factor_element(r, sx2, 2, m.i, m.j, pos), 0.0) << m.i << "," << m.j;
    EXPECT_EQ(pos, 0);
    auto c = testsupport::capture_stdout([&] { EXPECT_EQ(tessaly::set_sx2_factor_element(r, sx2, 2, m.i, m.j, -1.0), 0); });
    EXPECT_FALSE(c.stopped);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(sx2, before);
  }
  i64 pos = 0;
  const double x = tessaly::get_sx2_factor_element(r, sx2, 2, 6, 2, pos);
  EXPECT_EQ(pos, 4 + 2 + 1 + 1);  // after the 2x2 block: column 2 of the 2x2 rows below, second row
  EXPECT_EQ(x, before[7]);
}

TEST(FactorLayout, StoringPastAPanelPackedBlockStops) {
  // Columns 1-3 form a packed root with SM 2 (np 2, room for local rows up to 4); 4-5 follow.
  const symbolic_record r = record_of({{3, {}}, {2, {}}}, 2);
  std::vector<double> sx2(std::size_t(r.valptr(3) - 1), 1.0);
  auto c = testsupport::capture_stdout([&] { tessaly::set_sx2_factor_element(r, sx2, 2, 4, 1, 9.0); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(testsupport::token_line(c.out), "ERROR: set_sx2_factor_element() Element not allocated");
  for (double v : sx2) EXPECT_EQ(v, 1.0);
  i64 pos = -1;
  EXPECT_EQ(tessaly::get_sx2_factor_element(r, sx2, 2, 4, 1, pos), 0.0);  // reading is silent
  EXPECT_EQ(pos, 0);
}

// Every lower element of random layouts, both forms, several panel sizes: positions distinct,
// inside their supernode, equal to the words counted in storage order, and to what get and set
// report.
TEST(FactorLayout, RandomLayoutsAgreeWithTheWordsInStorageOrder) {
  std::mt19937 gen(71);
  for (int round = 0; round < 40; ++round) {
    const i64 SM = std::vector<i64>{1, 2, 3, 4, 8}[round % 5];
    std::vector<supernode> sns;
    i32 n = 0;
    const int ns = 1 + int(gen() % 7);
    for (int s = 0; s < ns; ++s) {
      sns.push_back({1 + i32(gen() % 11), {}});
      n += sns.back().width;
    }
    i32 first = 1;
    for (auto& s : sns) {
      const i32 last = first + s.width - 1;
      if (gen() % 3 != 0)
        for (i32 row = last + 1; row <= n; ++row)
          if (gen() % 2 == 0) s.below.push_back(row);
      first = last + 1;
    }
    const symbolic_record r = record_of(sns, SM);
    std::vector<double> sx2(std::size_t(r.valptr(ns + 1) - 1), 0.0);
    std::set<i64> seen;
    i64 v = 1;
    for (i32 s = 1; s <= ns; ++s) {
      const auto& sn = sns[s - 1];
      const i64 ncol = sn.width, nrows = i64(sn.below.size());
      ASSERT_EQ(r.valptr(s), v);
      const supernode_words words = words_of(ncol, nrows, SM);
      const i64 size = words.size;
      for (i64 jj = 0; jj < ncol; ++jj) {
        const i32 j = r.snode(s) + i32(jj);
        EXPECT_EQ(r.dpos(j), 1 + words.offset(jj, jj));
        auto check = [&](i32 i, i64 off) {
          const i64 expected = v + off;
          ASSERT_GE(off, 0);
          ASSERT_LT(off, size);
          EXPECT_TRUE(seen.insert(expected).second) << "position used twice: " << expected;
          const double value = double(i) * 1000.0 + double(j);
          EXPECT_EQ(tessaly::set_sx2_factor_element(r, sx2, SM, i, j, value), expected);
          i64 pos = 0;
          EXPECT_EQ(tessaly::get_sx2_factor_element(r, sx2, SM, i, j, pos), value);
          EXPECT_EQ(pos, expected);
        };
        for (i64 ii = jj; ii < ncol; ++ii) check(r.snode(s) + i32(ii), words.offset(ii, jj));
        for (i64 l = 0; l < nrows; ++l) check(sn.below[std::size_t(l)], words.offset(ncol + l, jj));
      }
      v += size;
    }
    // Every element still holds its own value: no store landed on another element.
    for (i32 j = 1; j <= n; ++j)
      for (i32 i = j; i <= n; ++i) {
        i64 pos = 0;
        const double x = tessaly::get_sx2_factor_element(r, sx2, SM, i, j, pos);
        if (pos != 0) {
          EXPECT_EQ(x, double(i) * 1000.0 + double(j));
        }
      }
  }
}

// A dense root of 70,000 columns takes more than 2^31 values; its sizes and diagonal positions
// are computed without allocating sx2. Worked by hand: with SM 256 there are 274 panels
// (273·256 = 69,888 columns before the last), 256²·(274·275/2) = 2,469,068,800 values, the last
// panel the final 256² of them with its columns of 256 rows, so column 70,000 (its 112th) has its
// diagonal 111·256 + 111 words into it: 2,469,068,800 - 65,536 + 28,416 + 111 + 1. With SM 1 the
// columns hold 70,000, 69,999, .. 1 values: 70,000·70,001/2 in all, the last diagonal the last word.
TEST(FactorLayout, SupernodeLargerThanTwoToThe31) {
  const i32 w = 70000;
  struct big_case {
    i64 SM, size, last_diagonal;
  };
  for (const big_case c : {big_case{256, 2469068800, 2469031792}, big_case{1, 2450035000, 2450035000}}) {
    const symbolic_record r = record_of({{w, {}}}, c.SM);
    EXPECT_EQ(tessaly::panel_packed_size(w, c.SM), c.size);
    EXPECT_EQ(r.valptr(2) - 1, c.size);
    EXPECT_EQ(r.dpos(w), c.last_diagonal);
    EXPECT_EQ(tessaly::factor_position(r, c.SM, w, w).pos, r.valptr(1) + c.last_diagonal - 1);
    EXPECT_EQ(tessaly::factor_position(r, c.SM, w, 1).pos, w);
  }
}

TEST(PanelUtilities, CasesOfTheIndexArithmetic) {
  EXPECT_EQ(tessaly::ceil_div(7, 2), 4);
  EXPECT_EQ(tessaly::ceil_div(8, 2), 4);
  EXPECT_EQ(tessaly::ceil_div(0, 5), 0);
  EXPECT_EQ(tessaly::ceil_div(-7, 2), -3);
  EXPECT_EQ(tessaly::ceil_div(7, -2), -3);
  EXPECT_EQ(tessaly::ceil_div(7, 0), 0);
  EXPECT_EQ(tessaly::panel_packed_size(5, 2), 24);
  EXPECT_EQ(tessaly::panel_packed_size(0, 4), 0);
  EXPECT_EQ(tessaly::packed_lower_position(3, 2, 4), 6);
  EXPECT_EQ(tessaly::packed_lower_position(4, 4, 4), 10);

  // np 3, b 2: the block of order 5 (or 6) in 24 positions.
  std::vector<double> block(24);
  for (std::size_t k = 0; k < block.size(); ++k) block[k] = double(k + 1);  // value = position
  struct at {
    i64 i, j, pos;
  };
  for (const at a : {at{5, 3, 15}, at{4, 4, 18}, at{1, 3, 0}, at{1, 2, 7}, at{1, 1, 1}, at{6, 6, 24}, at{2, 5, 0}}) {
    EXPECT_EQ(tessaly::get_panel_element(block, 3, 2, a.i, a.j), double(a.pos)) << a.i << "," << a.j;
    i64 pos = -1, ld = -1;
    tessaly::panel_element_position(3, 2, a.i, a.j, pos, ld);
    EXPECT_EQ(pos, a.pos);
    EXPECT_EQ(ld, a.pos == 0 ? 0 : 2 * (3 - (a.j - 1) / 2));
  }
  const std::vector<double> before = block;
  tessaly::set_panel_element(-1.0, block, 3, 2, 1, 3);  // above the block diagonal
  EXPECT_EQ(block, before);
  tessaly::set_panel_element(-1.0, block, 3, 2, 5, 3);
  EXPECT_EQ(block[14], -1.0);

  i64 pos = -1, ld = -1;
  tessaly::panel_block_position(3, 2, 3, 2, pos, ld);
  EXPECT_EQ(pos, 15);
  EXPECT_EQ(ld, 4);
  tessaly::panel_block_position(3, 2, 1, 2, pos, ld);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ld, 0);

  EXPECT_EQ(tessaly::diagonal_position(3, 5, true, 2), 18);
  EXPECT_EQ(tessaly::diagonal_position(0, 5, true, 2), 1);
  EXPECT_EQ(tessaly::diagonal_position(3, 5, false, 2), 19);

  bool flag = false;
  tessaly::dense_panel_counts counts;
  std::vector<i64> diag(4, 7);
  std::vector<i32> w(3, 7);
  std::vector<double> y(2, 7.0), z(5, 7.0);
  tessaly::dense_panel_setup(5, 4, 2, 2, 2, flag, counts, diag, w, y, z);
  EXPECT_TRUE(flag);
  EXPECT_EQ(counts.m2, 2);
  EXPECT_EQ(counts.m1, 5);
  EXPECT_EQ(counts.n, 4);
  EXPECT_EQ(diag, (std::vector<i64>{1, 6, 9, 12}));
  EXPECT_EQ(w, std::vector<i32>(3, 0));
  EXPECT_EQ(z, std::vector<double>(5, 0.0));
  tessaly::dense_panel_setup(5, 4, 0, 2, 2, flag, counts, diag, w, y, z);
  EXPECT_FALSE(flag);
  EXPECT_EQ(diag, std::vector<i64>(4, 0));
}

TEST(ColumnRowLists, ClearingEmptiesTheGivenLists) {
  std::vector<tessaly::column_row_list> lists(3);
  for (auto& l : lists) {
    l.count = 2;
    l.row_sum = 9;
    l.rows.allocate(2, 1, 4);
  }
  EXPECT_EQ(tessaly::clear_column_lists(0, lists), 0);
  EXPECT_EQ(lists[0].count, 2);
  EXPECT_EQ(tessaly::clear_column_lists(2, lists), 0);
  EXPECT_EQ(lists[1].count, 0);
  EXPECT_EQ(lists[1].row_sum, 0);
  EXPECT_TRUE(lists[1].rows.empty());
  EXPECT_EQ(lists[2].rows.size(), 2);
}

} // namespace
