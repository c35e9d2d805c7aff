// Hash-stored sparse matrix: table sizes, slot searches, growth, storage forms, compressed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "runtime/rt.hpp"
#include "sparse/sparse.hpp"

namespace {

using sparse::sparse_hashm;

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

class HashmTest : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
};

// Stored elements of a table, read from its slot array.
std::map<std::pair<int, int>, double> contents(const sparse_hashm& x) {
  std::map<std::pair<int, int>, double> m;
  for (std::int64_t k = 1; k <= x.size; ++k)
    if (x.x(1, k) != 0) m[{int(x.x(1, k)), int(x.x(2, k))}] = x.x(3, k);
  return m;
}

TEST_F(HashmTest, InitSizesStorageAndSettings) {
  sparse_hashm x;
  sparse::init_hashm(x, 10);
  EXPECT_EQ(x.size, 8192);
  EXPECT_EQ(x.storage, 'u');
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(x.filled, 0);
  EXPECT_EQ(x.n, 10);
  EXPECT_EQ(x.x.rows(), 3);
  EXPECT_EQ(x.x.cols(), 8192);
  const auto& st = sparse::settings();
  EXPECT_TRUE(st.power_of_two);
  EXPECT_EQ(st.grow_factor, 2.0f);
  EXPECT_EQ(st.fill_limit, 0.8f);

  const std::pair<std::int64_t, std::int64_t> sizes[] = {
      {8192, 8192}, {8193, 16384}, {3, 4}, {2, 2}, {5000, 8192}, {1 << 20, 1 << 20}, {(1 << 20) + 1, 1 << 21}};
  for (auto [given, expected] : sizes) {
    sparse_hashm y;
    sparse::init_hashm(y, 5, given);
    EXPECT_EQ(y.size, expected) << given;
  }

  const std::pair<const char*, char> letters[] = {{"f", 'f'}, {"full", 'f'}, {"u", 'u'}, {"", 'u'}, {"x", 'u'}, {"F", 'u'}};
  for (auto [letter, expected] : letters) {
    sparse_hashm y;
    sparse::init_hashm(y, 5, letter);
    EXPECT_EQ(y.storage, expected) << letter;
  }
}

TEST_F(HashmTest, PowerOfTwoRoundingMatchesTheLogFormula) {
  // The system's rounding is 2^(int(log(s-1)/ln 2) + 1); it changes only where s-1 crosses a power
  // of two, so the sizes around each power cover every table size below 2^31.
  for (int k = 1; k <= 31; ++k)
    for (std::int64_t d = -2; d <= 2; ++d) {
      const std::int64_t s = (std::int64_t{1} << k) + d;
      if (s < 2 || s >= (std::int64_t{1} << 31)) continue;
      const auto e = static_cast<std::int64_t>(std::log(static_cast<double>(s - 1)) / 0.6931471805599453);
      EXPECT_EQ(sparse::pow2_size(s), std::int64_t{1} << (e + 1)) << s;
    }
  // Sizes past 4 bytes are rounded in 64 bits.
  EXPECT_EQ(sparse::pow2_size((std::int64_t{1} << 33) + 1), std::int64_t{1} << 34);
  auto o = capture_stdout([] { sparse::pow2_size((std::int64_t{1} << 62) + 1); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(token_line(o.out), "hash matrix: indices overflow " + std::to_string((std::int64_t{1} << 62) + 1));
}

TEST_F(HashmTest, InitOfAnExistingTableEmptiesItInPlace) {
  // A heap array and a mapped one (from 8 MiB on).
  for (std::int64_t size : {std::int64_t{16384}, std::int64_t{1} << 19}) {
    sparse_hashm x;
    sparse::init_hashm(x, 4, size);
    for (int j = 1; j <= 4; ++j) sparse::add_hashm(1.5, 1, j, x);
    const double* before = x.x.data();
    const sparse_hashm copy = x;
    sparse::init_hashm(x, 4);
    EXPECT_EQ(x.size, size);
    EXPECT_EQ(x.filled, 0);
    EXPECT_EQ(x.x.data(), before);
    EXPECT_TRUE(std::all_of(x.x.begin(), x.x.end(), [](double v) { return v == 0.0; })) << size;
    EXPECT_EQ(sparse::get_hashm(1, 2, x), 0.0);
    EXPECT_EQ(sparse::get_hashm(1, 2, copy), 1.5);  // the copy kept its own slots
    EXPECT_EQ(contents(copy).size(), 4u);
  }
}

// Mixing primitives and first slots against an independent evaluation of the same formulas in
// Fortran (ishft/ior/ieor on 8-byte integers).
TEST_F(HashmTest, MixingMatchesReference) {
  std::int64_t a = 1, b = 2, c = 305419896;
  sparse::hash_mix(a, b, c);
  EXPECT_EQ(a, -4702183263081104477);
  EXPECT_EQ(b, 8321871717627050221);
  EXPECT_EQ(c, 48081055214991650);
  a = 1, b = 2, c = 3;
  sparse::hash_final(a, b, c);
  EXPECT_EQ(a, -36654);
  EXPECT_EQ(b, 61906);
  EXPECT_EQ(c, -1038610272288);
  a = -5, b = 4000000, c = 123456789012;
  sparse::hash_mix(a, b, c);
  EXPECT_EQ(a, -7184712961403734702);
  EXPECT_EQ(b, 3626475334735076400);
  EXPECT_EQ(c, 653865387902505444);
  EXPECT_EQ(sparse::hash_rot(0x80000001, 4), 0x800000018);  // bit 31 moves up, is not rotated back
  EXPECT_EQ(sparse::hash_rot(-1, 4), -1);
}

TEST_F(HashmTest, ProbeSequenceOfTheMixingSearch) {
  struct Case { std::int64_t r, s, size, slots[3]; };
  const Case cases[] = {
      {1, 1, 8192, {978, 7232, 4836}},
      {2, 3, 8192, {8157, 7463, 5094}},
      {4000000, 17, 33554432, {29931700, 12882322, 24957474}},
      {123456, 654321, 16384, {14989, 14393, 6941}},
      {3999999, 4000000, 67108864, {28372009, 62841756, 14016824}},
  };
  for (const auto& c : cases) {
    sparse::slot_array slots(3, c.size);
    std::int64_t filled = 0;
    // Mode 2 answers where the key would go without writing it.
    EXPECT_EQ(sparse::hash_pos2(c.r, c.s, slots, c.size, 2, filled), c.slots[0]) << c.r;
    EXPECT_EQ(filled, 0);
    // Occupying the first two slots with other keys moves the key along its probe sequence.
    slots(1, c.slots[0]) = 7; slots(2, c.slots[0]) = 7;
    slots(1, c.slots[1]) = 8; slots(2, c.slots[1]) = 9;
    EXPECT_EQ(sparse::hash_pos2(c.r, c.s, slots, c.size, sparse::hash_insert, filled), c.slots[2]) << c.r;
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(slots(1, c.slots[2]), double(c.r));
    EXPECT_EQ(slots(2, c.slots[2]), double(c.s));
    EXPECT_EQ(sparse::hash_pos2(c.r, c.s, slots, c.size, sparse::hash_lookup, filled), c.slots[2]);
    EXPECT_EQ(sparse::hash_pos2(c.r + 1, c.s, slots, c.size, sparse::hash_lookup, filled), 0);
  }
}

TEST_F(HashmTest, NKeySearch) {
  // First slots for the keys 11, 22, ... 77 taken 1..7 at a time (one, two and three keys mix
  // once; four and more mix per full block and end with the final steps).
  const std::int32_t first[] = {473, 687, 28, 317, 839, 16, 984};
  const double k[] = {11, 22, 33, 44, 55, 66, 77};
  for (int n = 1; n <= 7; ++n) {
    sparse::slot_array slots(n, 1024);
    std::int32_t filled = 0;
    std::span<const double> key(k, n);
    EXPECT_EQ(sparse::hash_pos_n(key, slots, 1024, 2, filled), first[n - 1]) << n;
    EXPECT_EQ(sparse::hash_pos_n(key, slots, 1024, sparse::hash_lookup, filled), 0);
    EXPECT_EQ(sparse::hash_pos_n(key, slots, 1024, sparse::hash_insert, filled), first[n - 1]);
    EXPECT_EQ(filled, 1);
    for (int t = 1; t <= n; ++t) EXPECT_EQ(slots(t, first[n - 1]), k[t - 1]);
    std::int64_t filled8 = 1;
    EXPECT_EQ(sparse::hash_pos_n8(key, slots, 1024, sparse::hash_lookup, filled8), first[n - 1]);
  }

  // Two keys: the same slots as hash_pos2 on the table of a matrix, for present and absent keys.
  sparse_hashm x;
  sparse::init_hashm(x, 1000);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> pick(1, 1000);
  for (int e = 0; e < 3000; ++e) sparse::add_hashm(1.0, pick(gen), pick(gen), x);
  for (int e = 0; e < 500; ++e) {
    const double key[2] = {double(pick(gen)), double(pick(gen))};
    std::int64_t f8 = x.filled;
    std::int32_t f4 = static_cast<std::int32_t>(x.filled);
    for (std::int32_t mode : {0, 2}) {
      const auto p2 = sparse::hash_pos2(key[0], key[1], x.x, x.size, mode, f8);
      EXPECT_EQ(sparse::hash_pos_n(key, x.x, static_cast<std::int32_t>(x.size), mode, f4), p2);
      EXPECT_EQ(sparse::hash_pos_n8(key, x.x, x.size, mode, f8), p2);
    }
  }
}

TEST_F(HashmTest, UpperStorageRepeatedAddsAndSet) {
  sparse_hashm x;
  sparse::init_hashm(x, 5);
  sparse::add_hashm(4.0, 3, 2, x);  // below the diagonal: dropped
  EXPECT_EQ(x.filled, 0);
  EXPECT_TRUE(contents(x).empty());
  sparse::add_hashm(1.25, 2, 3, x);
  sparse::add_hashm(2.5, 2, 3, x);
  sparse::add_hashm(0.0, 5, 5, x);  // a zero value still takes a slot
  EXPECT_EQ(x.filled, 2);
  EXPECT_EQ(sparse::get_hashm(2, 3, x), 3.75);
  EXPECT_EQ(sparse::get_hashm(3, 2, x), 0.0);  // the mirror is not consulted
  EXPECT_EQ(sparse::get_hashm(1, 4, x), 0.0);
  const auto m = contents(x);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at({5, 5}), 0.0);

  sparse::set_hashm(9.0, 2, 3, x);   // present: replaced
  sparse::set_hashm(-1.0, 1, 4, x);  // absent: placed
  sparse::set_hashm(7.0, 4, 1, x);   // below the diagonal: nothing
  EXPECT_EQ(sparse::get_hashm(2, 3, x), 9.0);
  EXPECT_EQ(sparse::get_hashm(1, 4, x), -1.0);
  EXPECT_EQ(x.filled, 3);

  sparse_hashm f;
  sparse::init_hashm(f, 5, std::nullopt, "f");
  sparse::add_hashm(4.0, 3, 2, f);
  sparse::add_hashm(1.0, 2, 3, f);
  EXPECT_EQ(sparse::get_hashm(3, 2, f), 4.0);
  EXPECT_EQ(sparse::get_hashm(2, 3, f), 1.0);
  EXPECT_EQ(f.filled, 2);
}

TEST_F(HashmTest, GrowthAt80PercentRehashesInSlotOrder) {
  sparse_hashm x;
  sparse::init_hashm(x, 100000);
  std::map<std::pair<int, int>, double> ref;
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> pick(1, 100000);
  auto add = [&](double v, int i, int j) {
    sparse::add_hashm(v, i, j, x);
    if (j >= i) ref[{i, j}] += v;
  };
  // 6553 distinct upper positions, with repeated and dropped adds in between.
  auto out = capture_stdout([&] {
    while (ref.size() < 6553) {
      int i = pick(gen), j = pick(gen);
      add(0.5 * i, i, j);
      if (ref.size() % 97 == 0 && j >= i) add(1.0, i, j);
    }
  });
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(x.size, 8192);
  EXPECT_EQ(x.filled, 6553);

  // The table the growth must build: the old table with the new key placed, re-entered slot by
  // slot into a fresh table of twice the size.
  int ni = 1, nj = 1;
  while (ref.count({ni, nj})) ++nj;
  sparse_hashm old = x;
  std::int64_t old_filled = old.filled;
  ASSERT_GT(sparse::hash_pos2(ni, nj, old.x, old.size, sparse::hash_insert, old_filled), 0);
  sparse_hashm expected;
  sparse::init_hashm(expected, old.n, 16384);
  for (std::int64_t k = 1; k <= old.size; ++k)
    if (old.x(1, k) != 0) sparse::add_hashm(old.x(3, k), int(old.x(1, k)), int(old.x(2, k)), expected);
  sparse::add_hashm(2.0, ni, nj, expected);

  out = capture_stdout([&] { add(2.0, ni, nj); });
  EXPECT_EQ(out.out, "hash matrix increased from            8192 to           16384 % filled:     0.8000\n");
  EXPECT_EQ(x.size, 16384);
  EXPECT_EQ(x.filled, 6554);
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(x.x == expected.x);
  for (const auto& [key, v] : ref) ASSERT_EQ(sparse::get_hashm(key.first, key.second, x), v);
  EXPECT_EQ(contents(x), ref);
}

TEST_F(HashmTest, BlockAddsActAsSingleAdds) {
  // Contributions that make the table grow several times, with repeats and lower-triangle ones.
  std::vector<sparse::hash_add> adds;
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> pick(1, 20000);
  for (int t = 0; t < 60000; ++t) {
    const int i = pick(gen), j = t % 5 == 0 ? i : pick(gen);
    adds.push_back({i, j, 0.25 * (t % 7)});
    if (t % 3 == 0) adds.push_back({i, j, 1.0});
  }
  for (const char* storage : {"u", "f"}) {
    sparse_hashm one, blocks;
    sparse::init_hashm(one, 20000, std::nullopt, storage);
    sparse::init_hashm(blocks, 20000, std::nullopt, storage);
    auto single_out = capture_stdout([&] {
      for (const auto& a : adds) sparse::add_hashm(a.v, a.i, a.j, one);
    });
    auto block_out = capture_stdout([&] {
      std::span<const sparse::hash_add> all(adds);
      for (std::size_t t = 0, len = 1; t < all.size(); t += len, len = len * 3 % 1000 + 1)
        sparse::add_hashm(all.subspan(t, std::min(len, all.size() - t)), blocks);
    });
    EXPECT_EQ(single_out.out, block_out.out) << storage;
    EXPECT_GE(std::count(block_out.out.begin(), block_out.out.end(), '\n'), 3) << storage;  // growth lines
    EXPECT_EQ(one.size, blocks.size);
    EXPECT_EQ(one.filled, blocks.filled);
    EXPECT_TRUE(one.x == blocks.x) << storage;
  }

  sparse_hashm gone;
  auto o = capture_stdout([&] { sparse::add_hashm(adds, gone); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " Structure sparse_hashm not ready; probably destroyed by solving\n");
}

// An independent model of a hash mode 2 table, written from the rules of the search and of the
// growth: probe p looks at slot (c AND (size - 1)) after p mixes of (i, j, 0x12345678), keys compare
// after truncation, and a new element that leaves the table more than 80 % full doubles it, the old
// elements going back one by one in slot order; each growth writes its line.
struct model_table {
  std::int64_t size = 8192, filled = 0;
  bool upper = true;
  std::vector<double> x = std::vector<double>(3 * 8192, 0.0);
  std::string lines;

  std::int64_t place(std::int32_t i, std::int32_t j) {
    std::int64_t a = i, b = j, c = 0x12345678;
    for (;;) {
      sparse::hash_mix(a, b, c);
      const auto k = static_cast<std::int64_t>(static_cast<std::uint64_t>(c) & static_cast<std::uint64_t>(size - 1));
      double* e = &x[static_cast<std::size_t>(3 * k)];
      const auto r = static_cast<std::int64_t>(e[0]), s = static_cast<std::int64_t>(e[1]);
      if (r == 0 && s == 0) {
        e[0] = i;
        e[1] = j;
        ++filled;
        return k;
      }
      if (r == i && s == j) return k;
    }
  }
  void add(double v, std::int32_t i, std::int32_t j) {
    if (upper && j < i) return;
    std::int64_t k = place(i, j);
    if (static_cast<double>(filled) / static_cast<double>(size) > static_cast<double>(0.8f)) {
      model_table y;
      y.size = 2 * size;
      y.upper = upper;
      y.x.assign(static_cast<std::size_t>(3 * y.size), 0.0);
      for (std::int64_t q = 0; q < size; ++q) {
        const double* e = &x[static_cast<std::size_t>(3 * q)];
        if (static_cast<std::int64_t>(e[0]) != 0)
          y.add(e[2], static_cast<std::int32_t>(e[0]), static_cast<std::int32_t>(e[1]));
      }
      char line[128];
      std::snprintf(line, sizeof line, "hash matrix increased from %15lld to %15lld %% filled: %10.4f\n",
                    static_cast<long long>(size), static_cast<long long>(y.size),
                    static_cast<double>(filled) / static_cast<double>(size));
      y.lines = lines + line;
      *this = std::move(y);
      k = place(i, j);
    }
    x[static_cast<std::size_t>(3 * k + 2)] += v;
  }
};

// The growth re-enters the elements by a route of its own (it does not search the new table): the
// slots, counts and growth lines must still be those of adding the elements one by one, through
// single adds and blocks, in both storages, and also when a key is not a pair of whole numbers.
TEST_F(HashmTest, GrowthsPlaceEveryElementAsTheModelDoes) {
  // The contributions of a pedigree inverse: animal, parents and the parents' pairs.
  std::vector<sparse::hash_add> adds;
  std::mt19937 gen(17);
  const int animals = 30000;
  for (int i = 1; i <= animals; ++i) {
    std::uniform_int_distribution<int> pick(std::max(1, i - 5000), std::max(1, i - 1));
    const int who[3] = {i, i > 100 ? pick(gen) : 0, i > 100 ? pick(gen) : 0};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (who[r] > 0 && who[c] > 0) adds.push_back({who[r], who[c], (r == c ? 1.0 : -0.5) * (1 + i % 3)});
  }
  for (const char* storage : {"u", "f"}) {
    for (bool blocks : {false, true}) {
      for (bool odd_key : {false, true}) {
        SCOPED_TRACE(testing::Message() << storage << (blocks ? " blocks" : " single") << (odd_key ? " odd key" : ""));
        model_table model;
        model.upper = storage[0] == 'u';
        sparse_hashm x;
        sparse::init_hashm(x, animals, std::nullopt, storage);
        if (odd_key) {
          // A key placed by the slot search itself with reals that are not whole numbers: it reads
          // as (3, 7), and the growth takes it back as that pair.
          std::int64_t filled = x.filled;
          const std::int64_t k = sparse::hash_pos2(3.5, 7.25, x.x, x.size, sparse::hash_insert, filled);
          x.filled = filled;
          x.x(3, k) = 2.0;
          model.add(2.0, 3, 7);
          model.x[static_cast<std::size_t>(3 * (k - 1))] = 3.5;
          model.x[static_cast<std::size_t>(3 * (k - 1) + 1)] = 7.25;
        }
        auto out = capture_stdout([&] {
          if (blocks) {
            std::span<const sparse::hash_add> all(adds);
            for (std::size_t t = 0, len = 1; t < all.size(); t += len, len = len * 7 % 2000 + 1)
              sparse::add_hashm(all.subspan(t, std::min(len, all.size() - t)), x);
          } else {
            for (const auto& a : adds) sparse::add_hashm(a.v, a.i, a.j, x);
          }
        });
        for (const auto& a : adds) model.add(a.v, a.i, a.j);
        EXPECT_EQ(out.out, model.lines);
        EXPECT_GE(std::count(out.out.begin(), out.out.end(), '\n'), 4);
        ASSERT_EQ(x.size, model.size);
        EXPECT_EQ(x.filled, model.filled);
        EXPECT_TRUE(std::equal(x.x.begin(), x.x.end(), model.x.begin()));
      }
    }
  }
}

TEST_F(HashmTest, OlderHashModeMultiplierSearchAndGrowth) {
  sparse::settings().hash_mode = 1;
  // h = 5813 r + 1039 s; slot = |h mod size| + 1; collisions step 17 slots around the table.
  sparse::slot_array slots(3, 5000);
  std::int32_t filled = 0;
  const double k1[2] = {2, 3};    // 14743 -> 4744
  const double k2[2] = {-3, 1};   // -16400 -> 1401
  EXPECT_EQ(sparse::hash_probe_real(k1, slots, 5000, 2, filled), 4744);
  EXPECT_EQ(sparse::hash_probe_real(k2, slots, 5000, 2, filled), 1401);
  slots(1, 4744) = 9;
  slots(1, 4761) = 9;
  EXPECT_EQ(sparse::hash_probe_real(k1, slots, 5000, sparse::hash_insert, filled), 4778);
  EXPECT_EQ(filled, 1);
  // One key: h = 5813 * 738 = 4289994 -> slot 4995; occupied, the step wraps to (5011 mod 5000) + 1.
  const double k3[1] = {738};
  slots(1, 4995) = 9;
  EXPECT_EQ(sparse::hash_probe_real(k3, slots, 5000, sparse::hash_insert, filled), 12);

  sparse_hashm x;
  sparse::init_hashm(x, 100);
  EXPECT_EQ(x.size, 5000);
  EXPECT_FALSE(sparse::settings().power_of_two);
  EXPECT_EQ(sparse::settings().grow_factor, 1.5f);
  // 0.9 as a 4-byte real is just below 0.9, so 4500 of 5000 slots already pass it.
  std::map<std::pair<int, int>, double> ref;
  auto out = capture_stdout([&] {
    for (int i = 1; ref.size() < 4499; ++i)
      for (int j = i; j <= 100 && ref.size() < 4499; ++j) {
        sparse::add_hashm(i + 0.001 * j, i, j, x);
        ref[{i, j}] = i + 0.001 * j;
      }
  });
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(x.size, 5000);
  out = capture_stdout([&] {
    sparse::add_hashm(1.0, 100, 100, x);
    ref[{100, 100}] += 1.0;
  });
  EXPECT_EQ(out.out, "hash matrix increased from            5000 to            7500 % filled:     0.9000\n");
  EXPECT_EQ(x.size, 7500);
  for (const auto& [key, v] : ref) ASSERT_EQ(sparse::get_hashm(key.first, key.second, x), v);
}

TEST_F(HashmTest, SmallTablesGrowAndSetStopsWhenFull) {
  sparse_hashm x;
  sparse::init_hashm(x, 10, 2);
  auto out = capture_stdout([&] {
    sparse::add_hashm(1.0, 1, 1, x);
    sparse::add_hashm(2.0, 1, 2, x);
  });
  EXPECT_EQ(out.out, "hash matrix increased from               2 to               4 % filled:     1.0000\n");
  EXPECT_EQ(sparse::get_hashm(1, 1, x), 1.0);
  EXPECT_EQ(sparse::get_hashm(1, 2, x), 2.0);

  // set never grows: a full table gives up after 5000 probes.
  sparse_hashm s;
  sparse::init_hashm(s, 10, 2);
  sparse::set_hashm(1.0, 1, 1, s);
  sparse::set_hashm(2.0, 1, 2, s);
  EXPECT_EQ(s.filled, 2);
  out = capture_stdout([&] { sparse::set_hashm(3.0, 1, 3, s); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(lines_of(out.out), (std::vector<std::string>{" Pb 5000 collisions", " hash matrix too small"}));
  // add on the same full table grows instead.
  out = capture_stdout([&] { sparse::add_hashm(3.0, 1, 3, s); });
  EXPECT_FALSE(out.stopped);
  EXPECT_EQ(lines_of(out.out), (std::vector<std::string>{
                " Pb 5000 collisions",
                "hash matrix increased from               2 to               4 % filled:     1.0000"}));
  EXPECT_EQ(sparse::get_hashm(1, 3, s), 3.0);
  EXPECT_EQ(sparse::get_hashm(1, 2, s), 2.0);
}

TEST_F(HashmTest, OperationsStopOnATableThatIsNotReady) {
  sparse_hashm x;
  sparse::init_hashm(x, 3);
  sparse::add_hashm(1.0, 1, 1, x);
  sparse::reset_hashm(x);
  EXPECT_EQ(x.n, 0);
  EXPECT_EQ(x.size, 0);
  EXPECT_EQ(x.status, 0);
  EXPECT_TRUE(x.x.empty());

  struct Case { const char* what; std::function<void()> op; const char* message; };
  const Case cases[] = {
      {"add", [&] { sparse::add_hashm(1.0, 1, 1, x); }, "Structure sparse_hashm not ready; probably destroyed by solving\n"},
      {"set", [&] { sparse::set_hashm(1.0, 1, 1, x); }, "Structure sparse_hashm not ready; probably sorted\n"},
      {"get", [&] { sparse::get_hashm(1, 1, x); }, "Structure sparse_hashm not ready; probably sorted\n"},
  };
  for (int status : {0, 2}) {
    x.status = status;
    for (const auto& c : cases) {
      auto o = capture_stdout(c.op);
      EXPECT_TRUE(o.stopped) << c.what;
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, std::string(" ") + c.message) << c.what;
    }
  }
  sparse::init_hashm(x, 3);
  sparse::add_hashm(2.0, 1, 1, x);
  EXPECT_EQ(sparse::get_hashm(1, 1, x), 2.0);
}

TEST_F(HashmTest, ChangesBetweenUpperAndFullStorage) {
  sparse_hashm u, f, back;
  sparse::init_hashm(u, 2);
  sparse::add_hashm(2.0, 1, 1, u);
  sparse::add_hashm(3.0, 1, 2, u);
  sparse::HASHM_UPPER_FULL(f, u);
  EXPECT_EQ(f.storage, 'f');
  EXPECT_EQ(f.filled, 3);
  const std::map<std::pair<int, int>, double> full = {{{1, 1}, 2.0}, {{1, 2}, 3.0}, {{2, 1}, 3.0}};
  EXPECT_EQ(contents(f), full);

  sparse::add_hashm(5.0, 2, 1, f);  // the lower triangle of a full table is dropped on the way back
  sparse::HASHM_FULL_UPPER(back, f);
  EXPECT_EQ(back.storage, 'u');
  const std::map<std::pair<int, int>, double> upper = {{{1, 1}, 2.0}, {{1, 2}, 3.0}};
  EXPECT_EQ(contents(back), upper);

  // Target and source the same variable.
  sparse::HASHM_UPPER_FULL(u, u);
  EXPECT_EQ(contents(u), full);

  auto o = capture_stdout([&] { sparse::HASHM_UPPER_FULL(back, f); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " HASHM_UPPER_FULL: original matrix not upper\n");
  o = capture_stdout([&] { sparse::HASHM_FULL_UPPER(f, back); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " HASHM_FULL_UPPER: original matrix not full storage\n");
}

TEST_F(HashmTest, CompressedRowsFromSlots) {
  sparse_hashm x;
  sparse::init_hashm(x, 4, std::nullopt, "f");
  const std::vector<std::tuple<int, int, double>> elements = {
      {1, 1, 1.0}, {2, 4, 2.0}, {4, 1, 3.0}, {2, 2, 4.0}, {1, 3, 5.0}, {2, 1, 6.0}, {4, 4, 7.0}};
  for (auto [i, j, v] : elements) sparse::add_hashm(v, i, j, x);
  sparse::add_hashm(8.0, 5, 1, x);  // beyond the order
  sparse::add_hashm(9.0, 2, 6, x);

  const std::int64_t beyond = sparse::hash_pos2(5, 1, x.x, x.size, sparse::hash_lookup, x.filled);
  ASSERT_GT(beyond, 0);

  rt::Array<std::int32_t> ia, ja;
  rt::Array<double> a;
  auto o = capture_stdout([&] { sparse::hashia(x.x, x.size, 4, ia, ja, a, 7); });
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(token_line(o.out), "2 elements in HASH->IJA conversion had index(es) over 4");
  EXPECT_EQ(x.x(1, beyond), 0.0);  // its row cleared in the slots; column and value stay
  EXPECT_EQ(x.x(2, beyond), 1.0);
  EXPECT_EQ(x.x(3, beyond), 8.0);

  ASSERT_EQ(ia.size(), 5);
  const std::int32_t ia_expected[] = {1, 3, 6, 6, 8};
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(ia(i), ia_expected[i - 1]) << i;
  // Every element in its row, rows in slot order.
  for (auto [i, j, v] : elements) {
    int found = 0;
    for (auto p = ia(i); p < ia(i + 1); ++p)
      if (ja(p) == j) { EXPECT_EQ(a(p), v); ++found; }
    EXPECT_EQ(found, 1) << i << "," << j;
  }
  std::int64_t filled = 0;
  for (int i = 1; i <= 4; ++i)
    for (auto p = ia(i) + 1; p < ia(i + 1); ++p)
      EXPECT_LT(sparse::hash_pos2(i, ja(p - 1), x.x, x.size, 0, filled), sparse::hash_pos2(i, ja(p), x.x, x.size, 0, filled));

  // The same into 8-byte row pointers.
  rt::Array<std::int64_t> ia8;
  sparse::hashia(x.x, x.size, 4, ia8, ja, a, std::int64_t{7});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(ia8(i), ia_expected[i - 1]);

  // Too small a capacity. The pointer is written in the width of its kind (gfortran's 12 columns
  // for a 4-byte integer, 21 for an 8-byte one), which is why these lines are compared whole.
  o = capture_stdout([&] { sparse::hashia(x.x, x.size, 4, ia, ja, a, 6); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " Too small parameter m in hashia:should be >            8\n");
  o = capture_stdout([&] { sparse::hashia(x.x, x.size, 4, ia8, ja, a, std::int64_t{6}); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " Too small parameter m in hashia:should be >                     8\n");
}

// Slot arrays small and large (the large ones are mapped on their own, for huge pages): zero when
// made and after zero(), written to their last value, copied deeply, moved and remade.
TEST_F(HashmTest, SlotArraysOfAllSizes) {
  for (std::int64_t slots : {1, 1000, 200000, 1 << 20}) {
    SCOPED_TRACE(slots);
    sparse::slot_array a(3, slots);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](double v) { return v == 0.0; }));
    a(1, 1) = 1.5;
    a(3, slots) = -2.5;
    sparse::slot_array b = a;
    EXPECT_TRUE(b == a);
    b(2, slots) = 4.0;
    EXPECT_FALSE(b == a);
    EXPECT_EQ(a(2, slots), 0.0);
    sparse::slot_array c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c(2, slots), 4.0);
    c.zero();
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; }));
    c.allocate(3, slots / 2 + 1);
    EXPECT_EQ(c.cols(), slots / 2 + 1);
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; }));
  }
}

TEST_F(HashmTest, CompressedRowsFromAHandMadeSlotArray) {
  // Slots in this order: rows keep it, with no diagonal first and no sorting. Rows or columns
  // outside 1..n (above n, and below 1, which could not be placed in a row at all) are cleared
  // and counted.
  struct Slot { double r, c, v; };
  const Slot slots[] = {{2, 3, 1.0}, {0, 0, 0.0}, {2, 2, 2.0}, {1, 3, 3.0}, {-1, 2, 4.0},
                        {3, 1, 5.0}, {2, 1, 6.0}, {4, 1, 7.0}, {1, 0, 8.0}, {1, 1, 9.0}};
  sparse::slot_array x(3, 10);
  for (int k = 1; k <= 10; ++k) {
    x(1, k) = slots[k - 1].r;
    x(2, k) = slots[k - 1].c;
    x(3, k) = slots[k - 1].v;
  }
  rt::Array<std::int32_t> ia, ja;
  rt::Array<double> a;
  auto o = capture_stdout([&] { sparse::hashia(x, 10, 3, ia, ja, a, 6); });
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(o.out, "           3  elements in HASH->IJA conversion had index(es) over            3\n");
  for (int k : {5, 8, 9}) EXPECT_EQ(x(1, k), 0.0) << k;
  const std::int32_t ia_expected[] = {1, 3, 6, 7};
  const std::int32_t ja_expected[] = {3, 1, 3, 2, 1, 1};
  const double a_expected[] = {3.0, 9.0, 1.0, 2.0, 6.0, 5.0};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(ia(i), ia_expected[i - 1]) << i;
  for (int p = 1; p <= 6; ++p) {
    EXPECT_EQ(ja(p), ja_expected[p - 1]) << p;
    EXPECT_EQ(a(p), a_expected[p - 1]) << p;
  }
}

} // namespace
