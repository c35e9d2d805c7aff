// Conversions between storage forms: the shape of compressed rows made from a hash table, blocks,
// dense sources and targets, the linked copy and the copy of a table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "fixtures.hpp"
#include "sparse/convert.hpp"

namespace {

using sparse::IJA;
using sparse::IJA8;
using sparse::sparse_hashm;
using sparsetest::table;
using sparsetest::vec;
using testsupport::capture_stdout;

class ConvertTest : public sparsetest::settings_reset {};

struct rows {
  std::vector<std::int64_t> ia;
  std::vector<std::int32_t> ja;
  std::vector<double> a;
  bool operator==(const rows&) const = default;
};
template <class M>
rows rows_of(const M& x) {
  return {std::vector<std::int64_t>(x.ia.begin(), x.ia.end()), vec(x.ja), vec(x.a)};
}

TEST_F(ConvertTest, HashToRowsShapeInBothWidths) {
  struct Case {
    const char* what;
    std::function<sparse_hashm()> make;
    int option;
    rows expected;
  };
  const Case cases[] = {
      {"upper", [] { return table(2, {{1, 2, 5.0}}); }, 0, {{1, 3, 4}, {1, 2, 2}, {0, 5, 0}}},
      {"both triangles", [] { return table(2, {{1, 2, 5.0}}); }, 1, {{1, 3, 5}, {1, 2, 2, 1}, {0, 5, 0, 5}}},
      {"other option", [] { return table(2, {{1, 2, 5.0}}); }, 7, {{1, 3, 4}, {1, 2, 2}, {0, 5, 0}}},
      {"empty table", [] { return table(3, {}); }, 1, {{1, 2, 3, 4}, {1, 2, 3}, {0, 0, 0}}},
      {"order 0", [] { return table(0, {}); }, 0, {{1}, {}, {}}},
      {"diagonal stored", [] { return table(2, {{2, 2, 3.0}, {1, 1, 1.5}}); }, 1, {{1, 2, 3}, {1, 2}, {1.5, 3.0}}},
  };
  for (const auto& c : cases) {
    const sparse_hashm x = c.make();
    IJA y;
    IJA8 y8;
    sparse::CONVERT_HASH_IJA_GENERAL(y, x, c.option);
    sparse::CONVERT_HASH_IJA_GENERAL8(y8, x, c.option);
    EXPECT_EQ(rows_of(y), c.expected) << c.what;
    EXPECT_EQ(rows_of(y8), c.expected) << c.what;
    EXPECT_EQ(y.nnz, static_cast<std::int32_t>(c.expected.ja.size())) << c.what;
    EXPECT_EQ(y8.nnz, static_cast<std::int64_t>(c.expected.ja.size())) << c.what;
    if (c.option != 1) {
      IJA z;
      IJA8 z8;
      sparse::CONVERT_HASH_IJA(z, x);
      sparse::CONVERT_HASH_IJA8(z8, x);
      EXPECT_EQ(rows_of(z), c.expected) << c.what;
      EXPECT_EQ(rows_of(z8), c.expected) << c.what;
    }
  }
}

TEST_F(ConvertTest, RowsFollowSlotOrderAndMatchTheMatrix) {
  // A random symmetric matrix: every row starts with its diagonal, the other entries follow in
  // increasing slot number, and both forms read back as the same dense matrix.
  const int n = 40;
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(1, n), val(-9, 9);
  sparse_hashm x;
  sparse::init_hashm(x, n, std::int64_t{64});  // grows on the way
  rt::Matrix<double> ref(n, n, 0.0);
  for (int t = 0; t < 300; ++t) {
    int i = pick(gen), j = pick(gen);
    if (j < i) std::swap(i, j);
    const double v = val(gen);
    sparse::add_hashm(v, i, j, x);
    ref(i, j) += v;
    if (i != j) ref(j, i) += v;
  }
  std::map<std::pair<int, int>, std::int64_t> slot_of;
  for (std::int64_t k = 1; k <= x.size; ++k)
    if (x.x(1, k) != 0) slot_of[{int(x.x(1, k)), int(x.x(2, k))}] = k;

  IJA upper, full;
  sparse::CONVERT_HASH_IJA(upper, x);
  sparse::convert_hash_ija_full(full, x);
  for (const IJA* y : {&upper, &full}) {
    ASSERT_EQ(y->n, n);
    EXPECT_FALSE(y->sorted);
    EXPECT_EQ(y->m, 0);
    for (int i = 1; i <= n; ++i) {
      ASSERT_LT(y->ia(i), y->ia(i + 1));
      EXPECT_EQ(y->ja(y->ia(i)), i);
      std::int64_t last = 0;
      for (int k = y->ia(i) + 1; k < y->ia(i + 1); ++k) {
        const int j = y->ja(k);
        const std::int64_t s = slot_of.at({std::min(i, j), std::max(i, j)});
        EXPECT_GT(s, last) << "row " << i;
        last = s;
        EXPECT_EQ(y->a(k), ref(i, j));
      }
    }
    sparse::densem d;
    sparse::densem_from_ija(d, *y);
    EXPECT_EQ(d.x.vec(), ref.vec());
  }
  EXPECT_EQ(full.nnz, 2 * upper.nnz - n);
}

TEST_F(ConvertTest, TargetStateAfterConversion) {
  const sparse_hashm x = table(2, {{1, 2, 5.0}});
  IJA held;
  sparse::CONVERT_HASH_IJA(held, x);
  held.m = 7;
  held.sorted = true;
  sparse::CONVERT_HASH_IJA(held, x);  // held arrays: reset first
  EXPECT_EQ(held.m, 0);
  EXPECT_FALSE(held.sorted);

  IJA fresh;
  fresh.m = 7;
  fresh.sorted = true;
  sparse::CONVERT_HASH_IJA(fresh, x);  // no arrays: m and sorted stay
  EXPECT_EQ(fresh.m, 7);
  EXPECT_TRUE(fresh.sorted);
  sparse::convert_hash_ija_full(fresh, x);  // always from the default state
  EXPECT_EQ(fresh.m, 0);
  EXPECT_FALSE(fresh.sorted);
}

TEST_F(ConvertTest, FullStorageAndElementLimitStop) {
  sparse_hashm f = table(2, {{2, 1, 1.0}}, "f");
  IJA y;
  IJA8 y8;
  struct Case { const char* message; std::function<void()> op; };
  const Case full[] = {
      {"CONVERT_HASH_IJA: not yet implemented for full-stored hash matrix", [&] { sparse::CONVERT_HASH_IJA(y, f); }},
      {"CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix", [&] { sparse::CONVERT_HASH_IJA_GENERAL(y, f, 1); }},
      {"CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix", [&] { sparse::convert_hash_ija_full(y, f); }},
      {"CONVERT_HASH_IJA8: not yet implemented for full-stored hash matrix", [&] { sparse::CONVERT_HASH_IJA8(y8, f); }},
      {"CONVERT_HASH_IJA_GENERAL8: not yet implemented for full-stored matrix", [&] { sparse::convert_hash_ija8_full(y8, f); }},
      {"CONVERT_HASH_IJA_BLOCK: not yet implemented for full-stored matrix", [&] { sparse::CONVERT_HASH_IJA_BLOCK(y, f, 1, 1, 1, 1); }},
  };
  for (const auto& c : full) {
    auto o = capture_stdout(c.op);
    EXPECT_TRUE(o.stopped) << c.message;
    EXPECT_EQ(o.out, std::string(" ") + c.message + "\n");
  }

  // The limit on the filled count, with the count injected into a small table.
  sparse_hashm x = table(3, {{1, 2, 1.0}});
  for (const char* routine : {"CONVERT_HASH_IJA_GENERAL", "CONVERT_HASH_IJA_BLOCK"}) {
    const bool block = std::string(routine) == "CONVERT_HASH_IJA_BLOCK";
    auto convert = [&] {
      if (block) sparse::CONVERT_HASH_IJA_BLOCK(y, x, 1, 3, 1, 3);
      else sparse::CONVERT_HASH_IJA(y, x);
    };
    x.filled = 2147483647;
    auto pass = capture_stdout(convert);
    EXPECT_FALSE(pass.stopped) << routine;
    EXPECT_EQ(y.nnz, 4);
    x.filled = 2147483648;
    auto stop = capture_stdout(convert);
    EXPECT_TRUE(stop.stopped) << routine;
    EXPECT_EQ(testsupport::lines_of(stop.out)[0], std::string(" ") + routine + ": too many elements found in a hash matrix");
    EXPECT_EQ(testsupport::token_line(testsupport::lines_of(stop.out)[1]),
              "The upper limit & actual number of elements 2147483647 2147483648");
    EXPECT_FALSE(capture_stdout([&] { sparse::CONVERT_HASH_IJA8(y8, x); }).stopped);  // no limit in 8 bytes
  }
}

TEST_F(ConvertTest, BlocksOfAHashTable) {
  // Order 5 with entries in every part of the upper triangle.
  const sparse_hashm x = table(5, {{1, 1, 1.0}, {1, 3, 2.0}, {1, 5, 3.0}, {2, 4, 4.0}, {3, 3, 5.0},
                                   {3, 4, 6.0}, {4, 4, 7.0}, {4, 5, 8.0}, {2, 3, 9.0}});
  IJA d;
  d.m = 9;  // no arrays held: the diagonal block keeps it
  sparse::CONVERT_HASH_IJA_BLOCK(d, x, 3, 4, 3, 4);
  EXPECT_EQ(d.n, 2);
  EXPECT_EQ(d.m, 9);
  EXPECT_EQ(rows_of(d), (rows{{1, 3, 4}, {1, 2, 2}, {5.0, 6.0, 7.0}}));

  IJA o;
  sparse::CONVERT_HASH_IJA_BLOCK(o, x, 1, 2, 3, 5);
  EXPECT_EQ(o.n, 2);
  EXPECT_EQ(o.m, 3);
  sparse::densem ref;
  // Rows 1..2 x columns 3..5: (1,3)=2, (1,5)=3, (2,3)=9, (2,4)=4; no diagonal positions.
  std::map<std::pair<int, int>, double> got;
  for (int i = 1; i <= 2; ++i)
    for (int k = o.ia(i); k < o.ia(i + 1); ++k) got[{i, o.ja(k)}] += o.a(k);
  const std::map<std::pair<int, int>, double> expected = {{{1, 1}, 2.0}, {{1, 3}, 3.0}, {{2, 1}, 9.0}, {{2, 2}, 4.0}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(o.nnz, 4);

  const int bad[][4] = {{0, 2, 0, 2}, {1, 6, 1, 6}, {3, 2, 3, 4}, {1, 2, 5, 4}, {1, 3, 2, 4}, {2, 4, 1, 5}};
  for (const auto& r : bad) {
    IJA z;
    auto out = capture_stdout([&] { sparse::CONVERT_HASH_IJA_BLOCK(z, x, r[0], r[1], r[2], r[3]); });
    EXPECT_TRUE(out.stopped) << r[0] << r[1] << r[2] << r[3];
    EXPECT_EQ(out.out, " CONVERT_HASH_IJA_BLOCK: abnormal range specified\n");
  }
}

TEST_F(ConvertTest, DenseSourcesAndTargets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  sparse::densem z;
  sparse::init_densem(z, 3);
  z.x(3, 1) = 4.0;  // below the diagonal: never read
  IJA y;
  sparse::ija_from_densem(y, z);
  EXPECT_EQ(rows_of(y), (rows{{1, 2, 3, 4}, {1, 2, 3}, {0, 0, 0}}));
  z.x(1, 3) = nan;
  z.x(2, 2) = 2.0;
  sparse::ija_from_densem(y, z);
  EXPECT_EQ(vec(y.ia), (std::vector<std::int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(vec(y.ja), (std::vector<std::int32_t>{1, 3, 2, 3}));
  EXPECT_TRUE(std::isnan(y.a(2)));

  // One symmetric matrix through every form.
  const auto ref = sparsetest::dense_of(3, {{1, 1, 2.0}, {1, 2, -1.0}, {2, 3, 0.5}, {3, 3, 4.0}});
  sparse::densem a;
  sparse::init_densem(a, 3);
  a.x = ref;
  sparse::dense_symm p;
  sparse::dense_symm_from_densem(p, a);
  EXPECT_EQ(vec(p.x), (std::vector<double>{2.0, -1.0, 0.0, 0.0, 0.5, 4.0}));
  sparse::densem back;
  sparse::densem_from_dense_symm(back, p);
  EXPECT_EQ(back.x.vec(), ref.vec());

  sparse_hashm h;
  sparse::hashm_from_densem(h, a);
  EXPECT_EQ(h.storage, 'u');
  EXPECT_EQ(h.filled, 4);  // the zero (1,3) is left out, the lower triangle dropped
  sparse::densem_from_hashm(back, h);
  EXPECT_EQ(back.x.vec(), ref.vec());

  sparse_hashm f = table(2, {{2, 1, 3.0}, {1, 2, 1.0}}, "f");  // full storage: as stored
  sparse::densem_from_hashm(back, f);
  EXPECT_EQ(back.x.vec(), (std::vector<double>{0.0, 3.0, 1.0, 0.0}));

  IJA rows3;
  sparse::ija_from_densem(rows3, a);
  sparse_hashm h2;
  sparse::hashm_from_ija(h2, rows3);
  EXPECT_EQ(h2.filled, 5);  // the zero diagonal (2,2) still takes a slot
  EXPECT_EQ(sparse::get_hashm(2, 3, h2), 0.5);
  IJA8 r8;
  sparse::CONVERT_HASH_IJA8(r8, h2);
  sparse::densem_from_ija8(back, r8);
  EXPECT_EQ(back.x.vec(), ref.vec());

  // A part: rows and columns 3 and 1 of ref as 1 and 2, row 2 left out.
  const std::vector<std::int32_t> place{2, 0, 1};
  sparse::densem part;
  sparse::densem_from_ija_part(part, rows3, place, 2);
  EXPECT_EQ(part.n, 2);
  EXPECT_EQ(part.x.vec(), (std::vector<double>{ref(3, 3), ref(1, 3), ref(3, 1), ref(1, 1)}));
  EXPECT_TRUE(capture_stdout([&] { sparse::densem_from_ija_part(part, rows3, {place.data(), 2}, 2); }).stopped);
  EXPECT_TRUE(capture_stdout([&] { sparse::densem_from_ija_part(part, rows3, place, 1); }).stopped);
}

TEST_F(ConvertTest, LinkedCopyCopiesValuesUntilThePairChanges) {
  sparse_hashm x = table(3, {{1, 2, 5.0}, {3, 3, 1.0}});
  IJA a;
  auto first = capture_stdout([&] { sparse::link_hash_ija(x, a); });
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(rows_of(a), (rows{{1, 3, 4, 5}, {1, 2, 2, 3}, {0, 5, 0, 1}}));
  EXPECT_EQ(x.filled, 4);  // rebuilt with the zero diagonals

  sparse::add_hashm(2.0, 1, 2, x);  // a new value, no new element
  sparse::add_hashm(3.0, 2, 2, x);
  a.ja(1) = 99;  // the structure is not touched again
  auto second = capture_stdout([&] { sparse::link_hash_ija(x, a); });
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(vec(a.a), (std::vector<double>{0, 7, 3, 1}));
  EXPECT_EQ(a.ja(1), 99);
  a.ja(1) = 1;

  sparse::add_hashm(4.0, 1, 3, x);  // a new element
  auto third = capture_stdout([&] { sparse::link_hash_ija(x, a); });
  EXPECT_EQ(third.out, "  link_hash_ija: reinitialized\n");  // free-format line of a text with its own blank
  EXPECT_EQ(a.nnz, 5);
  EXPECT_EQ(sparse::get_ija(1, 3, a), 4.0);

  // Another pair with the same filled count is not taken for the first.
  sparse_hashm other = table(3, {{1, 3, 8.0}, {2, 3, 9.0}});
  IJA b;
  auto fourth = capture_stdout([&] { sparse::link_hash_ija(other, b); });
  EXPECT_EQ(fourth.out, "  link_hash_ija: reinitialized\n");
  EXPECT_EQ(sparse::get_ija(2, 3, b), 9.0);
  EXPECT_EQ(sparse::get_ija(1, 3, a), 4.0);  // the first pair's values were not written over
}

TEST_F(ConvertTest, CopyOfReadySortedAndEmptyTables) {
  sparse_hashm x = table(4, {{1, 2, 5.0}, {3, 4, 1.0}, {2, 2, 2.0}});
  sparse_hashm y;
  sparse::copy_hashm(y, x);
  EXPECT_EQ(y.x, x.x);
  EXPECT_EQ(y.size, x.size);
  EXPECT_EQ(y.filled, 3);
  EXPECT_EQ(y.status, 1);
  const sparse_hashm assigned = x;  // the assignment is the same copy
  EXPECT_EQ(assigned.x, x.x);

  // A table whose slots were sorted in place (as the iterative solver leaves it).
  sparse_hashm s = x;
  sparse::init_hashm(s, 4, std::int64_t{16});
  for (auto [i, j, v] : {std::tuple{3, 4, 1.0}, {1, 2, 5.0}, {2, 2, 2.0}}) sparse::add_hashm(v, i, j, s);
  std::span<double> slots(s.x.data(), static_cast<std::size_t>(s.x.size()));
  const std::int32_t keys[] = {1, 2};
  sparse::compact_columns8(slots, s.size, 3, s.filled);
  sparse::sort_columns_by_keys8(slots, s.size, 3, s.filled, 3, keys, 2);
  s.status = 2;
  sparse_hashm r;
  sparse::copy_hashm(r, s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.size, 8192);
  EXPECT_EQ(r.storage, 'u');
  EXPECT_EQ(r.filled, 6);  // the three elements and zero diagonals of rows 1, 3 and 4
  EXPECT_EQ(sparse::get_hashm(1, 2, r), 5.0);
  EXPECT_EQ(sparse::get_hashm(3, 4, r), 1.0);
  EXPECT_EQ(sparse::get_hashm(2, 2, r), 2.0);

  sparse_hashm empty, target;
  auto o = capture_stdout([&] { sparse::copy_hashm(target, empty); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " sparse_hashm matrix empty\n");
}

} // namespace
