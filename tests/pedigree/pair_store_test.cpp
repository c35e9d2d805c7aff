// The store of relationship pairs: exact values across growth and in-place drops, the last
// descendants it drops by, and the recursion's coefficients unchanged by what it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "tabular.hpp"

namespace {

using rows_t = std::vector<pedigree::ped_row>;

// Rows 0..n from parents by number (positions equal to the numbers: parents first).
rows_t rows_of(const std::vector<std::int32_t>& sire, const std::vector<std::int32_t>& dam) {
  rows_t r(sire.size() + 1);
  for (std::size_t i = 1; i <= sire.size(); ++i)
    r[i] = {sire[i - 1], dam[i - 1], static_cast<std::int32_t>(i), 0};
  return r;
}

// Generations of size animals, parents drawn from the generation before among a few sires and
// many dams, one parent in ten unknown.
rows_t generations(int count, int size, int sires, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<std::int32_t> sire, dam;
  for (int gen = 0; gen < count; ++gen)
    for (int k = 0; k < size; ++k) {
      std::int32_t s = 0, d = 0;
      if (gen > 0) {
        const int prev = (gen - 1) * size;
        s = g() % 10 ? prev + 1 + static_cast<int>(g() % sires) : 0;
        d = g() % 10 ? prev + 1 + static_cast<int>(g() % size) : 0;
        if (d == s) d = 0;
      }
      sire.push_back(s);
      dam.push_back(d);
    }
  return rows_of(sire, dam);
}

// Every pair entered comes back with its exact bits and no other pair is found, across the
// growth of the shards: 4-byte tags, 8-byte tags (a pedigree past 2^24 animals), a probe limit of
// two slots (shards grow by distance, with an entry carried out of its slot), and a pedigree so
// small that every pair has a home of its own. The table grows by steps, never to twice its need.
TEST(PairStore, HoldsEveryPairExactlyAcrossGrowth) {
  struct Case {
    std::int32_t n;
    int probe_limit;
    std::size_t pairs;
  };
  const Case cases[] = {{1000000, 254, 60000}, {1 << 30, 254, 60000}, {1000000, 2, 20000}, {60, 254, 1770}};
  for (const Case& c : cases) {
    pedigree::pair_store store;
    store.reset(c.n, c.probe_limit);
    std::mt19937_64 g(3);
    std::map<std::pair<std::int32_t, std::int32_t>, double> held;
    const auto draw = [&] {
      for (;;) {
        const auto a = static_cast<std::int32_t>(1 + g() % static_cast<std::uint64_t>(c.n));
        const auto b = static_cast<std::int32_t>(1 + g() % static_cast<std::uint64_t>(c.n));
        if (a != b) return std::pair<std::int32_t, std::int32_t>(std::min(a, b), std::max(a, b));
      }
    };
    while (held.size() < c.pairs) {
      const auto key = draw();
      if (held.count(key)) continue;
      double v;
      const std::uint64_t bits = g();
      std::memcpy(&v, &bits, sizeof v);
      if (held.size() % 7 == 0) v = 0.0;
      store.put(key.first, key.second, v);
      held[key] = v;
    }
    EXPECT_EQ(store.filled(), static_cast<std::int64_t>(held.size())) << c.n;
    if (c.probe_limit == 254 && c.n > 60) {
      EXPECT_LT(store.slots(), 2 * store.filled()) << c.n;
    }
    for (const auto& [key, v] : held) {
      double got = 1.0;
      ASSERT_TRUE(store.find(key.first, key.second, got)) << c.n << ": " << key.first << " " << key.second;
      EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0);
    }
    for (int t = 0; t < 20000; ++t) {
      const auto key = draw();
      double got;
      if (!held.count(key)) {
        EXPECT_FALSE(store.find(key.first, key.second, got)) << c.n << ": " << key.first << " " << key.second;
      }
    }
    double got;
    EXPECT_FALSE(store.find(c.n, c.n + 1, got));
    EXPECT_FALSE(store.find(2, 2, got));
  }
}

TEST(PairStore, LastDescendants) {
  struct Case {
    std::vector<std::int32_t> sire, dam, last;
  };
  const Case cases[] = {
      // 3 = 1 x 2, 4 = 3 x 0, 5 = 1 x -2 (a group): 1 reaches 5, 2 and 3 only 4.
      {{0, 0, 1, 3, 1}, {0, 0, 2, 0, -2}, {0, 5, 4, 4, 0, 0}},
      // Numbers out of order: 1 = 3 x 3 (one parent twice), 3 = 2 x 0, 4 = 2 x 0.
      {{3, 0, 2, 2}, {3, 0, 0, 0}, {0, 0, 4, 1, 0}},
      // 1 and 2 parents of each other, 3 = 1 x 0, 4 = 5 x 0: the cycle and what lies above it
      // are kept to the end (n + 1), the rest as usual.
      {{2, 1, 1, 5, 0}, {0, 0, 0, 0, 0}, {0, 6, 6, 0, 0, 4}},
  };
  for (const Case& c : cases) {
    rows_t r(c.sire.size() + 1);
    for (std::size_t i = 1; i < r.size(); ++i) r[i] = {c.sire[i - 1], c.dam[i - 1], 0, 0};
    EXPECT_EQ(pedigree::last_descendants(r), c.last);
  }
}

// Under a small largest table the store drops pairs as the animals pass and raises the least
// class it keeps; every pair still held comes back exact, and every pair the plan still needs
// is held (an in-place drop that broke a probe sequence would lose some).
TEST(PairStore, DropsOnlyWhatThePlanNoLongerNeeds) {
  const rows_t rows = generations(8, 500, 12, 5);
  const auto n = static_cast<std::int32_t>(rows.size()) - 1;
  const auto last = pedigree::last_descendants(rows);
  pedigree::pair_store store;
  store.reset(n);
  store.plan(rows, 8192);
  std::mt19937 g(9);
  std::map<std::pair<std::int32_t, std::int32_t>, double> put;
  bool dropped = false;
  for (std::int32_t k = 1; k <= n; ++k) {
    store.at_animal(k);
    // Pairs among the ancestors-to-be: animals before k whose progeny reach k or later.
    std::vector<std::int32_t> alive;
    for (std::int32_t a = std::max(1, k - 1500); a < k; ++a)
      if (last[a] >= k) alive.push_back(a);
    for (int t = 0; t < 20 && alive.size() >= 2; ++t) {
      auto a = alive[g() % alive.size()], b = alive[g() % alive.size()];
      if (a == b || put.count(std::minmax(a, b))) continue;
      const auto key = std::minmax(a, b);
      const double v = 1.0 / (a + 3.0 * b);
      store.put(key.first, key.second, v);
      put[key] = v;
    }
    if (k % 250 != 0) continue;
    for (const auto& [key, v] : put) {
      double got = -1.0;
      const bool held = store.find(key.first, key.second, got);
      if (held) {
        EXPECT_EQ(got, v);
      }
      const bool needed = std::min(last[key.first], last[key.second]) >= k &&
                          store.pair_class(key.first, key.second) >= store.least_class();
      if (needed) {
        EXPECT_TRUE(held) << key.first << " " << key.second << " at " << k;
      }
      dropped = dropped || !held;
    }
  }
  EXPECT_TRUE(dropped);
  EXPECT_GT(store.least_class(), 0);
  EXPECT_LE(store.slots(), 8192);
}

// Under a largest table of 8192 slots the store never holds more pairs than three quarters of it,
// however many are entered, and what it holds comes back exact.
TEST(PairStore, HoldsNoMorePairsThanItsLargestTableTakes) {
  const rows_t rows = generations(6, 2000, 20, 4);
  const auto n = static_cast<std::int32_t>(rows.size()) - 1;
  pedigree::pair_store store;
  store.reset(n);
  store.plan(rows, 8192);
  std::mt19937 g(1);
  std::map<std::pair<std::int32_t, std::int32_t>, double> put;
  std::int64_t most = 0;
  store.at_animal(1);
  while (put.size() < 40000) {
    const auto a = static_cast<std::int32_t>(1 + g() % static_cast<unsigned>(n));
    const auto b = static_cast<std::int32_t>(1 + g() % static_cast<unsigned>(n));
    const auto key = std::minmax(a, b);
    if (a == b || put.count(key)) continue;
    const double v = 1.0 / (a + 7.0 * b);
    store.put(key.first, key.second, v);
    put[key] = v;
    most = std::max(most, store.filled());
  }
  EXPECT_LE(most, 8192 * 3 / 4);
  EXPECT_LE(store.slots(), 8192);
  std::int64_t held = 0;
  for (const auto& [key, v] : put) {
    double got = -1.0;
    if (!store.find(key.first, key.second, got)) continue;
    ++held;
    EXPECT_EQ(got, v);
    EXPECT_GE(store.pair_class(key.first, key.second), store.least_class());
  }
  EXPECT_EQ(held, store.filled());
}

// A recomputation follows the younger animal's parents: the pairs whose younger animal has many
// progeny are kept before those whose older one has, and those before pairs of two animals with
// few; within a kind, the later the younger animal comes the longer the pair is kept.
TEST(PairStore, RanksPairsByWhoseProgenyMeetThemAgain) {
  // 1 a dam of one, 2 and 3 sires of ten each (4..13 and 14..23; 4 is the progeny of 1).
  std::vector<std::int32_t> sire(23, 0), dam(23, 0);
  for (int c = 4; c <= 13; ++c) sire[c - 1] = 2;
  for (int c = 14; c <= 23; ++c) sire[c - 1] = 3;
  dam[3] = 1;
  const rows_t rows = rows_of(sire, dam);
  pedigree::pair_store store;
  store.reset(23);
  store.plan(rows, 8192);
  // (older, younger) from the least kept to the most kept.
  const std::pair<std::int32_t, std::int32_t> order[] = {{4, 5}, {4, 20}, {2, 4}, {2, 20}, {1, 2}, {1, 3}, {2, 3}};
  EXPECT_EQ(store.pair_class(1, 24), 0); // outside the plan
  for (std::size_t k = 0; k + 1 < std::size(order); ++k) {
    const auto [a, b] = order[k];
    const auto [c, d] = order[k + 1];
    EXPECT_LT(store.pair_class(a, b), store.pair_class(c, d)) << a << " " << b << " / " << c << " " << d;
  }
  store.keep_all();
  EXPECT_EQ(store.pair_class(2, 3), 0);
}

// The coefficients by the recursion without a store, with one keeping everything and with
// planned ones of a large and of the smallest table are the same to the last bit, and agree with
// the tabular method.
TEST(PairStore, RecursionGivesTheSameBitsWhateverTheStoreKeeps) {
  const rows_t rows = generations(7, 300, 8, 2);
  const auto n = static_cast<std::int32_t>(rows.size()) - 1;
  std::vector<int> sire(static_cast<std::size_t>(n)), dam(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    sire[i - 1] = rows[i].sire;
    dam[i - 1] = rows[i].dam;
  }
  const auto a = pedtest::tabular(sire, dam);
  const std::vector<double> groups{0.0};
  const pedigree::recursion_input in{rows, groups, 0.5};
  enum class kind { none, all, large, smallest };
  std::vector<std::vector<double>> f;
  for (kind k : {kind::none, kind::all, kind::large, kind::smallest}) {
    std::vector<double> inb(rows.size(), -1.0);
    pedigree::pair_store store;
    store.reset(n);
    if (k == kind::large) store.plan(rows, std::int64_t{1} << 30);
    if (k == kind::smallest) store.plan(rows, 0);
    for (std::int32_t i = 1; i <= n; ++i) {
      store.at_animal(i);
      if (inb[i] == -1.0) inb[i] = pedigree::animal_inb(in, inb, i, k == kind::none ? nullptr : &store);
      ASSERT_NEAR(inb[i], a[i][i] - 1.0, 1e-12) << i;
    }
    if (k == kind::smallest) {
      EXPECT_GT(store.least_class(), 0);
    }
    f.push_back(inb);
  }
  for (std::size_t k = 1; k < f.size(); ++k)
    EXPECT_EQ(std::memcmp(f[k].data(), f[0].data(), f[0].size() * sizeof(double)), 0) << k;
}

} // namespace
