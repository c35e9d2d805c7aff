// Multi-key sort of integer tables: key types, orders, partial sorts, argument checks, and inputs
// that need many pending ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../support/capture.hpp"
#include "common/sortmat.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;

// A matrix from its columns.
rt::Matrix<std::int32_t> from_columns(const std::vector<std::vector<std::int32_t>>& cols) {
  rt::Matrix<std::int32_t> a(static_cast<std::int64_t>(cols.front().size()), static_cast<std::int64_t>(cols.size()));
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < cols[j].size(); ++i) a(static_cast<std::int64_t>(i) + 1, static_cast<std::int64_t>(j) + 1) = cols[j][i];
  return a;
}

std::vector<std::vector<std::int32_t>> columns_of(const rt::Matrix<std::int32_t>& a) {
  std::vector<std::vector<std::int32_t>> r(static_cast<std::size_t>(a.cols()));
  for (std::int64_t j = 1; j <= a.cols(); ++j) r[static_cast<std::size_t>(j - 1)].assign(a.col(j), a.col(j) + a.rows());
  return r;
}

std::int32_t text_word(const char (&c)[5]) {
  std::uint32_t w = 0;
  for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(c[b])) << (8 * b);
  return static_cast<std::int32_t>(w);
}

using Cols = std::vector<std::vector<std::int32_t>>;

TEST(Sortmat, HandWorkedCases) {
  const std::int32_t r1[] = {1};
  const std::int32_t r12[] = {1, 2};
  auto a = from_columns({{3}, {1}, {2}});
  common::sortmat(a, r1);
  EXPECT_EQ(columns_of(a), (Cols{{1}, {2}, {3}}));
  common::sortmat(a, r1, std::nullopt, "d");
  EXPECT_EQ(columns_of(a), (Cols{{3}, {2}, {1}}));

  auto b = from_columns({{1, 5}, {1, 2}, {0, 9}});
  common::sortmat(b, r12);
  EXPECT_EQ(columns_of(b), (Cols{{0, 9}, {1, 2}, {1, 5}}));
  // The same row twice, and the second key first.
  const std::int32_t r21[] = {2, 2, 1};
  common::sortmat(b, r21, std::nullopt, "descending");
  EXPECT_EQ(columns_of(b), (Cols{{0, 9}, {1, 5}, {1, 2}}));

  // Text: "ab  " before "b   ", four zero bytes before any text; as integers the order differs.
  const std::int32_t ab = text_word("ab  "), bb = text_word("b   "), hi = text_word("a\xff  ");
  auto c = from_columns({{bb}, {ab}, {hi}, {0}});
  common::sortmat(c, r1, std::nullopt, "a", "a");
  EXPECT_EQ(columns_of(c), (Cols{{0}, {ab}, {hi}, {bb}}));
  EXPECT_LT(bb, ab); // the integer order would put b first

  // Real: -1.5 before -0.25, which as integers sorts the other way.
  const std::int32_t m15 = std::bit_cast<std::int32_t>(-1.5f), m025 = std::bit_cast<std::int32_t>(-0.25f);
  const std::int32_t two = std::bit_cast<std::int32_t>(2.0f);
  auto d = from_columns({{m025}, {two}, {m15}});
  common::sortmat(d, r1, std::nullopt, std::nullopt, "r");
  EXPECT_EQ(columns_of(d), (Cols{{m15}, {m025}, {two}}));
  EXPECT_GT(m15, m025);
}

TEST(Sortmat, PartialAndTrivialSorts) {
  const std::int32_t r1[] = {1};
  auto a = from_columns({{5, 50}, {4, 40}, {3, 30}, {2, 20}, {1, 10}});
  common::sortmat(a, r1, 2);
  EXPECT_EQ(columns_of(a), (Cols{{4, 40}, {5, 50}, {3, 30}, {2, 20}, {1, 10}}));
  const auto before = columns_of(a);
  common::sortmat(a, r1, 1);
  EXPECT_EQ(columns_of(a), before);
  auto one = from_columns({{7, 1}});
  common::sortmat(one, r1, std::nullopt, "d");
  EXPECT_EQ(columns_of(one), (Cols{{7, 1}}));
}

// Reference order: the key values decoded by type and compared as tuples.
struct Ref {
  std::int32_t i;
  std::string a;
  float r;
  bool operator<(const Ref& o) const {
    if (a != o.a) return a < o.a;
    if (i != o.i) return i < o.i;
    return r < o.r;
  }
  bool operator==(const Ref& o) const { return i == o.i && a == o.a && r == o.r; }
};

Ref ref_of(const std::vector<std::int32_t>& col) {
  std::string s;
  const auto w = static_cast<std::uint32_t>(col[2]);
  for (int b = 0; b < 4; ++b) s += static_cast<char>((w >> (8 * b)) & 0xffu);
  return {col[0], s, std::bit_cast<float>(col[3])};
}

TEST(Sortmat, SeveralKeysOfIntegerTextAndRealType) {
  // Rows: 1 integer, 2 payload (the column's first place), 3 text, 4 real. Keys: text, integer, real.
  std::mt19937 gen(12345);
  const char* texts[] = {"ab  ", "b   ", "a   ", "\xe9t  ", "ab\x01 "};
  const int n = 3000;
  Cols cols;
  for (int j = 0; j < n; ++j) {
    const char* t = texts[gen() % 5];
    std::uint32_t w = 0;
    for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(t[b])) << (8 * b);
    const float r = static_cast<float>(static_cast<int>(gen() % 7) - 3) * 0.75f;
    cols.push_back({static_cast<std::int32_t>(gen() % 9) - 4, j, static_cast<std::int32_t>(w), std::bit_cast<std::int32_t>(r)});
  }
  for (const char* order : {"a", "d"}) {
    SCOPED_TRACE(order);
    auto a = from_columns(cols);
    const std::int32_t keys[] = {3, 1, 4};
    common::sortmat(a, keys, std::nullopt, order, "airxyz");
    const auto got = columns_of(a);
    std::vector<Ref> want;
    for (const auto& c : cols) want.push_back(ref_of(c));
    std::sort(want.begin(), want.end());
    if (*order == 'd') std::reverse(want.begin(), want.end());
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(ref_of(got[static_cast<std::size_t>(j)]), want[static_cast<std::size_t>(j)]) << j;
      // Whole columns moved: the payload names the original column, which is unchanged.
      EXPECT_EQ(got[static_cast<std::size_t>(j)], cols[static_cast<std::size_t>(got[static_cast<std::size_t>(j)][1])]);
    }
  }
}

// Pending ranges of the sort when it always keeps the right part for later and goes on with the
// left one (counted on a copy, with the same middle-pivot partition).
int pending_when_right_kept(std::vector<std::int32_t> v) {
  int most = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> stack{{1, static_cast<std::int64_t>(v.size())}};
  while (!stack.empty()) {
    auto [l, r] = stack.back();
    stack.pop_back();
    do {
      std::int64_t i = l, j = r;
      const std::int32_t p = v[static_cast<std::size_t>((l + r) / 2 - 1)];
      do {
        while (v[static_cast<std::size_t>(i - 1)] < p) ++i;
        while (v[static_cast<std::size_t>(j - 1)] > p) --j;
        if (i <= j) std::swap(v[static_cast<std::size_t>(i++ - 1)], v[static_cast<std::size_t>(j-- - 1)]);
      } while (i <= j);
      if (i < r) {
        stack.emplace_back(i, r);
        most = std::max(most, static_cast<int>(stack.size()));
      }
      r = j;
    } while (l < r);
  }
  return most;
}

TEST(Sortmat, InputNeedingManyPendingRangesIsSorted) {
  // Each range gets its largest value last and its second largest in the middle, so every
  // partition splits off two columns on the right and leaves the rest on the left.
  const int n = 400;
  std::vector<int> slot(n);
  std::iota(slot.begin(), slot.end(), 0);
  std::vector<std::int32_t> value(n);
  std::int32_t next = n;
  int l = 0, r = n - 1;
  while (r - l >= 4) {
    const int m = (l + r + 2) / 2 - 1;
    value[static_cast<std::size_t>(slot[static_cast<std::size_t>(r)])] = next--;
    value[static_cast<std::size_t>(slot[static_cast<std::size_t>(m)])] = next--;
    std::swap(slot[static_cast<std::size_t>(m)], slot[static_cast<std::size_t>(r - 1)]);
    r -= 2;
  }
  for (int p = l; p <= r; ++p) value[static_cast<std::size_t>(slot[static_cast<std::size_t>(p)])] = next--;
  ASSERT_GT(pending_when_right_kept(value), 50);

  Cols cols;
  for (int j = 0; j < n; ++j) cols.push_back({value[static_cast<std::size_t>(j)], -j});
  auto a = from_columns(cols);
  const std::int32_t keys[] = {1};
  auto out = capture_stdout([&] { common::sortmat(a, keys); });
  EXPECT_FALSE(out.stopped) << out.out;
  const auto got = columns_of(a);
  for (int j = 0; j < n; ++j) {
    ASSERT_EQ(got[static_cast<std::size_t>(j)][0], j + 1);
    EXPECT_EQ(got[static_cast<std::size_t>(j)], cols[static_cast<std::size_t>(-got[static_cast<std::size_t>(j)][1])]);
  }
}

// The sort as its procedure reads: take the top range, partition it around the middle column,
// put (i, R) on the stack, go on with (L, j). Columns with equal keys end where this leaves them.
// sign(x, y) is the three-way comparison of two columns' keys (negative, zero, positive).
template <class Cmp>
void literal_quicksort(Cols& c, Cmp sign) {
  std::vector<std::pair<std::int64_t, std::int64_t>> stack{{1, static_cast<std::int64_t>(c.size())}};
  auto at = [&](std::int64_t k) -> std::vector<std::int32_t>& { return c[static_cast<std::size_t>(k - 1)]; };
  while (!stack.empty()) {
    auto [l, r] = stack.back();
    stack.pop_back();
    do {
      std::int64_t i = l, j = r;
      const std::vector<std::int32_t> pivot = at((l + r) / 2);
      do {
        while (sign(at(i), pivot) < 0) ++i;
        while (sign(at(j), pivot) > 0) --j;
        if (i <= j) std::swap(at(i++), at(j--));
      } while (i <= j);
      if (i < r) stack.emplace_back(i, r);
      r = j;
    } while (l < r);
  }
}

TEST(Sortmat, EqualKeysEndInTheOrderOfTheProcedure) {
  // Few distinct keys among many columns: the payload row (row 3) shows where every column of
  // equal keys went, which only the exact procedure fixes.
  std::mt19937 gen(2024);
  const char* texts[] = {"ab  ", "b   ", "a   ", "ab\x01 "};
  Cols cols;
  for (int j = 0; j < 2000; ++j) {
    const char* t = texts[gen() % 4];
    std::uint32_t w = 0;
    for (int b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(static_cast<unsigned char>(t[b])) << (8 * b);
    cols.push_back({static_cast<std::int32_t>(gen() % 3) - 1, static_cast<std::int32_t>(w), j});
  }
  auto text_of = [](std::int32_t v) {
    std::string s;
    for (int b = 0; b < 4; ++b) s += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xffu);
    return s;
  };
  struct Case {
    std::vector<std::int32_t> keys;
    const char* types;
    const char* order;
  };
  const Case cases[] = {{{1}, "i", "a"}, {{1}, "i", "d"}, {{2, 1}, "ai", "a"}, {{2}, "a", "d"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.types) + k.order);
    Cols want = cols;
    literal_quicksort(want, [&](const std::vector<std::int32_t>& x, const std::vector<std::int32_t>& y) {
      for (std::size_t q = 0; q < k.keys.size(); ++q) {
        const std::size_t row = static_cast<std::size_t>(k.keys[q] - 1);
        int c = 0;
        if (k.types[q] == 'a') c = text_of(x[row]).compare(text_of(y[row]));
        else c = x[row] < y[row] ? -1 : (y[row] < x[row] ? 1 : 0);
        if (c != 0) return *k.order == 'd' ? -c : c;
      }
      return 0;
    });
    auto a = from_columns(cols);
    common::sortmat(a, k.keys, std::nullopt, k.order, k.types);
    EXPECT_EQ(columns_of(a), want);
  }
}

TEST(Sortmat, ArgumentChecksStop) {
  const std::int32_t r1[] = {1};
  const std::int32_t r12[] = {1, 2};
  const std::int32_t r3[] = {3};
  struct Case {
    const char* what;
    std::span<const std::int32_t> keys;
    std::optional<std::string_view> order, types;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"upper-case order", r1, "D", std::nullopt,
       {"sortmat:", "sort", "order", "is", "either", "'a'", "for", "ascending", "or", "'d'", "for", "descending"}},
      {"other order", r1, "x", std::nullopt,
       {"sortmat:", "sort", "order", "is", "either", "'a'", "for", "ascending", "or", "'d'", "for", "descending"}},
      {"bad type", r12, std::nullopt, "iI", {"sortmat:", "types", "should", "contain", "only", "characters", "'iar'"}},
      {"short types", r12, std::nullopt, "i", {"sortmat:", "ordering", "types", "of", "wrong", "length:'\\", "1", "<", "2"}},
      {"row outside", r3, std::nullopt, std::nullopt, {"sortmat:", "key", "row", "3", "outside", "the", "rows", "1", "to", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = from_columns({{2, 1}, {1, 2}});
    const auto before = columns_of(a);
    auto out = capture_stdout([&] { common::sortmat(a, c.keys, std::nullopt, c.order, c.types); });
    EXPECT_TRUE(out.stopped);
    const auto lines = lines_of(out.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(tokens_of(lines[0]), c.first);
    EXPECT_EQ(columns_of(a), before);
  }
}

TEST(CompareKeys, ResultCodesAndDescending) {
  const std::int32_t col[] = {5, text_word("b   "), std::bit_cast<std::int32_t>(1.0f)};
  const std::int32_t keys[] = {1, 2, 3};
  struct Case {
    std::vector<std::int32_t> pivot;
    int asc;
  };
  const Case cases[] = {
      {{5, text_word("b   "), std::bit_cast<std::int32_t>(1.0f)}, 2},
      {{6, 0, 0}, 1},
      {{5, text_word("a   "), 0}, 3},
      {{5, text_word("b   "), std::bit_cast<std::int32_t>(2.0f)}, 1},
      {{5, text_word("b   "), std::bit_cast<std::int32_t>(std::numeric_limits<float>::quiet_NaN())}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::compare_keys(col, c.pivot.data(), keys, false, "iar"), c.asc);
    EXPECT_EQ(common::compare_keys(col, c.pivot.data(), keys, true, "iar"), 4 - c.asc);
  }
}

} // namespace
