// Sorts of keys, slices, compressed rows and slot columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "sparse/convert.hpp"

namespace {

// Keys with their original positions as companions: sorted ascending, every (key, position) pair
// kept, and — for at most 21 entries — equal keys in their former order.
template <class K, class C, class Sort>
void check_key_sort(Sort sort, const std::vector<K>& keys) {
  const auto n = static_cast<std::int32_t>(keys.size());
  std::vector<K> k = keys;
  std::vector<C> c(keys.size());
  // Companions count from 1, so after the sort c[t] - 1 is the index the key had in the untouched
  // input. That lets the check below look up the original key without a second table, and the
  // numbers up to 5000 are exact in a double as well.
  std::iota(c.begin(), c.end(), C{1});
  sort(n, std::span<K>(k), std::span<C>(c));
  // A failed ASSERT leaves only this helper. The calling test goes on with its next key set, so n
  // is printed to tell which length failed.
  ASSERT_TRUE(std::is_sorted(k.begin(), k.end())) << n;
  for (std::size_t t = 0; t < k.size(); ++t) ASSERT_EQ(keys[static_cast<std::size_t>(c[t]) - 1], k[t]);
  // With {0, -7, 3, -7, 3} the companions must end as 2, 4, 1, 3, 5: the two -7 keep 2 before 4
  // and the two 3 keep 3 before 5. Longer inputs may exchange equal keys, so their order is left
  // open.
  if (n <= 21)
    for (std::size_t t = 1; t < k.size(); ++t)
      if (k[t] == k[t - 1]) {
        EXPECT_LT(c[t - 1], c[t]) << "stable below 22 entries";
      }
}

template <class K>
std::vector<std::vector<K>> key_cases() {
  // The fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937_64 gen(3);
  std::vector<std::vector<K>> cases = {{}, {5}, {2, -1}, {0, -7, 3, -7, 3}};
  // 21 and 22 lie on the two sides of the change from insertion to partitioning; 100 and 5000 need
  // repeated splits.
  for (int n : {21, 22, 100, 5000}) {
    // The narrow range has 7 values, so even 21 entries must contain repeats. The wide range still
    // fits a 32-bit key.
    std::uniform_int_distribution<long long> few(-3, 3), wide(-1000000, 1000000);
    std::vector<K> a(static_cast<std::size_t>(n)), b(a.size()), sorted(a.size()), reversed(a.size());
    for (int t = 0; t < n; ++t) {
      a[static_cast<std::size_t>(t)] = static_cast<K>(few(gen));
      b[static_cast<std::size_t>(t)] = static_cast<K>(wide(gen));
      // Centred on zero to mix signs: n = 22 gives -11 to 10 here and 11 down to -10 in the
      // reversed case.
      sorted[static_cast<std::size_t>(t)] = static_cast<K>(t - n / 2);
      reversed[static_cast<std::size_t>(t)] = static_cast<K>(n / 2 - t);
    }
    cases.insert(cases.end(), {a, b, sorted, reversed});
  }
  // The low 32 bits of 2^40, -2^40 and -2^62 are all zero, so a comparison cut to 32 bits would
  // take them for equal to 0. The constexpr test keeps these shifts out of the 32-bit
  // instantiation, where they would exceed the type's width.
  if constexpr (sizeof(K) == 8) cases.push_back({K{1} << 40, -(K{1} << 40), 3, -(K{1} << 62), 0});
  return cases;
}

TEST(KeySort, EveryMemberSortsSignedKeysWithCompanions) {
  for (const auto& keys : key_cases<std::int32_t>()) {
    check_key_sort<std::int32_t, double>(sparse::qsort_int_real8, keys);
    check_key_sort<std::int32_t, std::int32_t>(sparse::qsort_int_int, keys);
  }
  for (const auto& keys : key_cases<std::int64_t>()) {
    check_key_sort<std::int64_t, std::int32_t>(sparse::qsort_int8_int, keys);
    check_key_sort<std::int64_t, double>(sparse::qsort_int8_real8, keys);
  }
}

TEST(KeySort, TwentyOneEntriesByInsertionTwentyTwoPartitioned) {
  // All keys equal: insertion keeps the order; a partition exchanges equal keys across the split
  // (first with last, second with second last, ...), which reverses 22 entries.
  for (int n : {21, 22}) {
    std::vector<std::int32_t> k(static_cast<std::size_t>(n), 4), c(k.size());
    std::iota(c.begin(), c.end(), 1);
    sparse::qsort_int_int(n, k, c);
    std::vector<std::int32_t> expected(k.size());
    std::iota(expected.begin(), expected.end(), 1);
    // Eleven exchanges, 1 with 22 down to 11 with 12, leave 22, 21, ..., 1. The remaining parts
    // are shorter than 22 entries, so insertion takes them and moves no equal keys.
    if (n == 22) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(c, expected) << n;
  }
}

TEST(RangeSort, SlicesOfStridedVectors) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> val(-50, 50);
  // Length 0 gives hi = 2 below lo = 3, an empty slice that must change nothing.
  for (int len : {0, 1, 2, 33, 34, 300}) {
    // Keys at every second place of a vector, companions contiguous; the slice is 3..len+2.
    const int lo = 3, hi = len + 2, total = len + 5;
    // The key vector has 2 * total places because position p lies at raw[2 * (p - 1)]. Two
    // positions before the slice and three after it serve as guards.
    std::vector<std::int32_t> raw(static_cast<std::size_t>(2 * total)), comp(static_cast<std::size_t>(total));
    for (auto& v : raw) v = val(gen);
    std::iota(comp.begin(), comp.end(), 100);
    const auto raw0 = raw;
    sparse::vec_ref<std::int32_t> keys(raw.data(), total, 2);
    sparse::qsort_range_int_int(lo, hi, keys, comp);
    for (int p = 1; p <= total; ++p) {
      const bool inside = p >= lo && p <= hi;
      if (!inside) {
        EXPECT_EQ(keys(p), raw0[static_cast<std::size_t>(2 * (p - 1))]);
        EXPECT_EQ(comp[static_cast<std::size_t>(p - 1)], 99 + p);
      } else {
        // A companion less 100 is the 0-based position the key came from: companion 104 means
        // position 5, so the key must equal raw0[8].
        EXPECT_EQ(keys(p), raw0[static_cast<std::size_t>(2 * (comp[static_cast<std::size_t>(p - 1)] - 100))]);
        // The key before lo is outside the slice and has no order relative to it.
        if (p > lo) {
          EXPECT_LE(keys(p - 1), keys(p));
        }
      }
      EXPECT_EQ(raw[static_cast<std::size_t>(2 * p - 1)], raw0[static_cast<std::size_t>(2 * p - 1)]);  // between the strides
    }
  }
  std::vector<std::int32_t> v = {5, 4, 3, 2, 1};
  sparse::qsort_range_int(1, 5, v);
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  v = {5, 4, 3, 2, 1};
  sparse::insertion_sort_int(2, 4, v);
  EXPECT_EQ(v, (std::vector<std::int32_t>{5, 2, 3, 4, 1}));
  // A lower bound above the upper one is an empty range, so the vector keeps its contents.
  sparse::insertion_sort_int(4, 2, v);
  EXPECT_EQ(v, (std::vector<std::int32_t>{5, 2, 3, 4, 1}));
  std::vector<std::int32_t> c = {1, 2, 3, 4, 5};
  // The keys are now 5, 2, 3, 4, 1. Sorting them exchanges the two ends, and the companions must
  // make the same exchange.
  sparse::insertion_sort_int_int(1, 5, v, c);
  EXPECT_EQ(c, (std::vector<std::int32_t>{5, 2, 3, 4, 1}));
}

TEST(RowSort, RowsSortedInPlaceWithTheirValues) {
  // Rows: (3,1,2), (), (7), (9,4,6,5); values are 10 x column so they show where they went.
  const std::vector<std::int32_t> ia = {1, 4, 4, 5, 9};
  // Row pointers are 1-based: row i takes the places ia(i) to ia(i + 1) - 1, so row 2 runs from 4
  // to 3 and is empty.
  const std::vector<std::int32_t> ja0 = {3, 1, 2, 7, 9, 4, 6, 5};
  const std::vector<std::int32_t> sorted = {1, 2, 3, 7, 4, 5, 6, 9};
  auto tens = [](const std::vector<std::int32_t>& j) {
    std::vector<double> a;
    for (auto c : j) a.push_back(10.0 * c);
    return a;
  };
  {
    auto ja = ja0;
    auto a = tens(ja0);
    sparse::sort_ija_rows(4, ia, ja, a);
    EXPECT_EQ(ja, sorted);
    EXPECT_EQ(a, tens(sorted));
  }
  {
    // The same rows with 64-bit pointers and 32-bit columns; the float values equal their columns,
    // so they must end in the same order.
    const std::vector<std::int64_t> ia8(ia.begin(), ia.end());
    auto ja = ja0;
    std::vector<float> a(ja0.begin(), ja0.end());
    sparse::sort_ija8_rows_val4(4, ia8, ja, a);
    EXPECT_EQ(ja, sorted);
    EXPECT_EQ(a, std::vector<float>(sorted.begin(), sorted.end()));
  }
  {
    // perm reverses 1..9: columns become 10 - j, then sort.
    std::vector<std::int32_t> perm(9);
    for (int j = 1; j <= 9; ++j) perm[static_cast<std::size_t>(j - 1)] = 10 - j;
    auto ja = ja0;
    auto a = tens(ja0);
    sparse::permute_sort_ija_rows(4, ia, ja, a, perm);
    // Row 4 shows the steps: columns 9, 4, 6, 5 become 1, 6, 4, 5 and then sort to 1, 4, 5, 6,
    // carrying 90, 60, 50, 40. Sorting has to follow the renumbering, since this perm turns an
    // ascending row into a descending one.
    EXPECT_EQ(ja, (std::vector<std::int32_t>{7, 8, 9, 3, 1, 4, 5, 6}));
    EXPECT_EQ(a, (std::vector<double>{30, 20, 10, 70, 90, 60, 50, 40}));
  }
  // The values are all zero, so this case checks the columns, the row pointers and the sorted
  // flag.
  auto x = sparsetest::rows_matrix(4, ia, ja0, std::vector<double>(8, 0.0));
  sparse::sort_ija(x);
  EXPECT_TRUE(x.sorted);
  EXPECT_EQ(sparsetest::vec(x.ja), sorted);
  EXPECT_EQ(sparsetest::vec(x.ia), ia);
}

// A 3 x ncols slot array from (row, column, value) triples, 0 rows for holes.
std::vector<double> slots(const std::vector<std::tuple<double, double, double>>& t) {
  std::vector<double> x;
  for (auto [r, c, v] : t) x.insert(x.end(), {r, c, v});
  return x;
}

TEST(SlotSort, CompactionThenRowColumnOrder) {
  auto x = slots({{0, 0, 0}, {3, 3, 1}, {0, 0, 0}, {1, 4, 2}, {1, 2, 3}, {0, 0, 0}, {2, 5, 4}});
  // The sort keys are 1-based places within a slot, most significant first: row, then column.
  const std::int32_t keys[] = {1, 2};
  sparse::compact_columns8(x, 7, 3, 4);
  // Filled slots move forward in their former order and the holes gather at the end as zeros.
  EXPECT_EQ(x, slots({{3, 3, 1}, {1, 4, 2}, {1, 2, 3}, {2, 5, 4}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  // Only the 4 filled slots are sorted. Holes have row 0 and would otherwise come before the
  // entries.
  sparse::sort_columns_by_keys8(x, 7, 3, 4, 3, keys, 2);
  EXPECT_EQ(x, slots({{1, 2, 3}, {1, 4, 2}, {2, 5, 4}, {3, 3, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  const auto before = x;
  sparse::compact_columns(x, 7, 3, 4);  // already a prefix
  EXPECT_EQ(x, before);

  // Keys compare truncated: 2.9 sorts with 2, before 3; mswap 2 leaves the values in place.
  auto y = slots({{3, 1, 10}, {2.9, 7, 20}, {2, 5, 30}});
  // Truncated, the keys are (3,1), (2,7), (2,5). The first and third slots trade row and column,
  // while 10, 20, 30 stay where they were.
  sparse::sort_columns_by_keys(y, 3, 3, 3, 2, keys, 2);
  EXPECT_EQ(y, slots({{2, 5, 10}, {2.9, 7, 20}, {3, 1, 30}}));
}

TEST(SlotSort, LongTablesInEveryOrder) {
  // Reversed, few distinct keys, sorted, random: the larger part of every split waits on the
  // stack, so long tables sort without the stack running out.
  const std::int64_t n = 200000;
  const std::int32_t keys[] = {1, 2};
  std::mt19937 gen(5);
  for (int pattern = 0; pattern < 4; ++pattern) {
    std::vector<double> x(static_cast<std::size_t>(3 * n));
    for (std::int64_t k = 0; k < n; ++k) {
      // Pattern 1 combines 7 rows with 3 columns, so 200000 slots share 21 distinct key pairs. The
      // 1 added below keeps rows above 0, the mark of a hole.
      const std::int64_t r = pattern == 0 ? n - k : pattern == 1 ? k % 7 : pattern == 2 ? k : gen() % 1000;
      x[static_cast<std::size_t>(3 * k)] = static_cast<double>(r + 1);
      x[static_cast<std::size_t>(3 * k + 1)] = static_cast<double>(k % 3 + 1);
      x[static_cast<std::size_t>(3 * k + 2)] = static_cast<double>(k);
    }
    sparse::sort_columns_by_keys8(x, n, 3, n, 3, keys, 2);
    for (std::int64_t k = 1; k < n; ++k) {
      // Pairs compare by row first and then by column, the same order as the sort keys. Neighbours
      // may be equal, hence the test for less or equal.
      const auto a = std::pair(x[static_cast<std::size_t>(3 * k - 3)], x[static_cast<std::size_t>(3 * k - 2)]);
      const auto b = std::pair(x[static_cast<std::size_t>(3 * k)], x[static_cast<std::size_t>(3 * k + 1)]);
      ASSERT_LE(a, b) << pattern << " at " << k;
    }
  }
}

} // namespace
