// Pedigree kernels: Meuwissen and Luo and the recursion against a dense tabular computation, the
// same bits on any number of threads, the parents-first numbering with its cycles, the stops.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../support/capture.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"

namespace {

using testsupport::capture_stdout;

// A pedigree numbered parents first: sire[i-1], dam[i-1] for animal i, 0 unknown.
struct Ped {
  std::vector<std::int32_t> sire, dam;
  std::int32_t n() const { return static_cast<std::int32_t>(sire.size()); }
};

// The relationship matrix by the tabular method (rows and columns 0..n, 0 unused).
std::vector<std::vector<double>> tabular(const Ped& p) {
  const std::int32_t n = p.n();
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t s = p.sire[i - 1], d = p.dam[i - 1];
    for (std::int32_t j = 1; j < i; ++j) a[i][j] = a[j][i] = 0.5 * ((s ? a[j][s] : 0) + (d ? a[j][d] : 0));
    a[i][i] = 1.0 + (s && d ? 0.5 * a[s][d] : 0.0);
  }
  return a;
}

// Generations of animals whose parents come from the two generations before, with some unknown
// parents and many matings of relatives (small generations).
Ped random_pedigree(int generations, int size, unsigned seed) {
  std::mt19937 g(seed);
  Ped p;
  for (int gen = 0; gen < generations; ++gen) {
    const int base = gen * size;
    for (int k = 0; k < size; ++k) {
      std::int32_t s = 0, d = 0;
      if (gen > 0) {
        const int lo = std::max(0, gen - 2) * size;
        std::uniform_int_distribution<int> pick(lo + 1, base);
        s = g() % 10 ? pick(g) : 0;
        d = g() % 10 ? pick(g) : 0;
        if (k % 7 == 1 && !p.sire.empty()) { // full sibs next to each other
          s = p.sire.back();
          d = p.dam.back();
        }
      }
      p.sire.push_back(s);
      p.dam.push_back(d);
    }
  }
  return p;
}

// Generations whose progeny come from a few sires of the previous generation, each mated to many
// dams: the families of one sire are computed from its relationship row.
Ped few_sires_pedigree(int generations, int size, int sires, unsigned seed) {
  std::mt19937 g(seed);
  Ped p;
  for (int gen = 0; gen < generations; ++gen) {
    const int base = gen * size;
    for (int k = 0; k < size; ++k) {
      std::int32_t s = 0, d = 0;
      if (gen > 0) {
        const int prev = base - size;
        s = prev + 1 + static_cast<int>(g() % sires);
        d = g() % 20 ? prev + 1 + static_cast<int>(g() % size) : 0;
        if (d == s) d = 0;
        if (k % 5 == 1) { // full sibs, not next to each other
          s = p.sire[p.sire.size() - 3];
          d = p.dam[p.dam.size() - 3];
        }
      }
      p.sire.push_back(s);
      p.dam.push_back(d);
    }
  }
  return p;
}

// Full-sib and parent-offspring matings, one known parent, both unknown.
Ped small_pedigree() {
  //        1  2  3  4  5  6  7  8  9
  return {{0, 0, 1, 1, 3, 0, 5, 3, 7}, {0, 0, 2, 2, 4, 2, 4, 6, 8}};
}

TEST(InbreedingML, AgreesWithTheTabularMethod) {
  for (const Ped& p : {small_pedigree(), random_pedigree(6, 250, 7), few_sires_pedigree(8, 200, 4, 5)}) {
    const auto a = tabular(p);
    Ped q = p;
    std::vector<double> f(static_cast<std::size_t>(p.n()) + 1, 99.0);
    pedigree::inbreeding_ml(q.sire, q.dam, f);
    EXPECT_EQ(f[0], 0.0);
    int inbred = 0;
    for (std::int32_t i = 1; i <= p.n(); ++i) {
      EXPECT_NEAR(f[i], a[i][i] - 1.0, 1e-12) << i;
      inbred += f[i] > 0;
      // The parents come back ordered: the larger first.
      EXPECT_EQ(q.sire[i - 1], std::max(p.sire[i - 1], p.dam[i - 1]));
      EXPECT_EQ(q.dam[i - 1], std::min(p.sire[i - 1], p.dam[i - 1]));
    }
    EXPECT_GT(inbred, 3);
  }
  // Hand-worked: a full-sib mating gives 0.25, a son on his mother 0.25 + 0.125 (9 = 7 x 8).
  Ped p = small_pedigree();
  std::vector<double> f(10);
  pedigree::inbreeding_ml(p.sire, p.dam, f);
  EXPECT_DOUBLE_EQ(f[5], 0.25);
  EXPECT_DOUBLE_EQ(f[7], 0.375);
  EXPECT_DOUBLE_EQ(f[6], 0.0);
}

TEST(InbreedingML, SameBitsOnAnyNumberOfThreads) {
  for (const Ped& p : {random_pedigree(8, 3000, 11), few_sires_pedigree(10, 2000, 20, 3)}) {
    std::vector<std::vector<double>> f;
    std::vector<std::int64_t> reported;
    for (int threads : {1, 2, 8}) {
      rt::threads().threads = threads;
      Ped q = p;
      f.emplace_back(static_cast<std::size_t>(p.n()) + 1);
      rt::threads().work_per_thread = 0; // every level on all the threads, however small
      pedigree::ml_settings s;
      std::int64_t next = 1;
      s.progress = [&](std::int64_t first, std::int64_t last) {
        EXPECT_EQ(first, next);
        EXPECT_FALSE(rt::on_worker());
        next = last + 1;
      };
      pedigree::inbreeding_ml(q.sire, q.dam, f.back(), s);
      reported.push_back(next - 1);
    }
    rt::reset_modules();
    for (std::size_t k = 1; k < f.size(); ++k) {
      EXPECT_EQ(std::memcmp(f[k].data(), f[0].data(), f[0].size() * sizeof(double)), 0) << k;
      EXPECT_EQ(reported[k], p.n());
    }
  }
}

TEST(InbreedingML, StopsOnPedigreesItCannotTake) {
  struct Case { Ped p; std::size_t f; const char* message; };
  const Case cases[] = {
      {{{0, 3, 0}, {0, 0, 0}}, 4, "inbreeding_ml: animal 2 has parents 3 and 0, not in 0..1"},
      {{{0, 0, 0}, {0, -1, 0}}, 4, "inbreeding_ml: animal 2 has parents 0 and -1, not in 0..1"},
      {{{0, 1}, {0, 1}}, 2, "inbreeding_ml: parents of 2 and 2 animals, room for 1 coefficients"},
      {{{0, 1}, {0}}, 3, "inbreeding_ml: parents of 2 and 1 animals, room for 2 coefficients"},
  };
  for (const Case& c : cases) {
    Ped q = c.p;
    std::vector<double> f(c.f);
    auto out = capture_stdout([&] { pedigree::inbreeding_ml(q.sire, q.dam, f); });
    EXPECT_TRUE(out.stopped);
    EXPECT_NE(out.out.find(c.message), std::string::npos) << out.out;
  }
}

// Rows 0..n of a parents-first pedigree, positions equal to the numbers.
std::vector<pedigree::ped_row> rows_of(const Ped& p) {
  std::vector<pedigree::ped_row> r(static_cast<std::size_t>(p.n()) + 1);
  for (std::int32_t i = 1; i <= p.n(); ++i) r[i] = {p.sire[i - 1], p.dam[i - 1], i, 0};
  return r;
}

TEST(Recursion, RelationshipsAndInbreedingAgreeWithTheTabularMethod) {
  const Ped p = random_pedigree(5, 60, 3);
  const auto a = tabular(p);
  const auto rows = rows_of(p);
  const std::vector<double> groups{0.0};
  const pedigree::recursion_input in{rows, groups, 0.5};
  for (bool use_memo : {false, true}) {
    std::vector<double> inb(rows.size(), -1.0);
    pedigree::pair_store memo;
    memo.reset(p.n());
    for (std::int32_t i = 1; i <= p.n(); ++i)
      EXPECT_NEAR(pedigree::animal_inb(in, inb, i, use_memo ? &memo : nullptr), a[i][i] - 1.0, 1e-12) << i;
    for (std::int32_t i = 1; i <= p.n(); i += 7)
      for (std::int32_t j = 1; j <= p.n(); j += 5)
        EXPECT_NEAR(pedigree::rel_coef(in, inb, i, j, use_memo ? &memo : nullptr), a[i][j], 1e-12) << i << " " << j;
  }
}

// Hand-worked: unknown parents standing for a group count with twice its value; the sire term
// takes the weight p_bee.
TEST(Recursion, GroupValuesAndSireWeight) {
  // 1, 2 founders of group 1; 3 = 1 x unknown of group 1.
  const std::vector<pedigree::ped_row> rows{{}, {-1, -1, 1, 1}, {-1, -1, 2, 1}, {1, -1, 3, 1}};
  const std::vector<double> groups{0.0, 0.1};
  std::vector<double> inb(rows.size(), -1.0);
  const pedigree::recursion_input in{rows, groups, 0.3};
  EXPECT_DOUBLE_EQ(pedigree::animal_inb(in, inb, 1), 0.1);
  EXPECT_DOUBLE_EQ(pedigree::rel_coef(in, inb, 1, 2), (0.3 + 0.5) * 0.2);
  // a(1, 3) = 0.3 a(1, 1) + 0.5 a(1, group) with a(1, 1) = 1 + F(1), F(1) half of a(group, group).
  EXPECT_DOUBLE_EQ(pedigree::rel_coef(in, inb, 1, 3), 0.3 * (1.0 + 0.1) + 0.5 * 0.2);
  EXPECT_DOUBLE_EQ(inb[1], 0.1);
}

TEST(ParentsFirst, CyclesAndTheVisitBudgetOnParentColumns) {
  // 1 = 2 x 3, 2 = 4 x 0 and 4 = 2 x 0 (a cycle), 3 = 5 x 0: the cycle on the sire's side fails the
  // walk of 1, which still numbers the dam's line; a later walk fails at the cycle at once.
  const std::vector<std::int32_t> sire{0, 2, 4, 5, 2, 0}, dam{0, 3, 0, 0, 0, 0};
  std::vector<std::int32_t> order(6, -1);
  pedigree::parents_first_walk walk;
  EXPECT_FALSE(pedigree::walk_parents_first(sire, dam, order, walk, 1));
  EXPECT_FALSE(pedigree::walk_parents_first(sire, dam, order, walk, 4));
  EXPECT_EQ(order, (std::vector<std::int32_t>{-1, -1, -1, 2, -1, 1}));
  // A chain 1 <- 2 <- 3 <- 4 (sires): with a budget of 3 visits the walk of 1 gives up leaving the
  // chain unnumbered, the walk of 2 numbers 4, 3, 2, and 1 then follows.
  const std::vector<std::int32_t> chain{0, 2, 3, 4, 0}, none(5, 0);
  std::vector<std::int32_t> pos(5, -1);
  pedigree::parents_first_walk bounded;
  bounded.budget = 3;
  EXPECT_FALSE(pedigree::walk_parents_first(chain, none, pos, bounded, 1));
  EXPECT_EQ(pos, (std::vector<std::int32_t>{-1, -1, -1, -1, -1}));
  EXPECT_TRUE(pedigree::walk_parents_first(chain, none, pos, bounded, 2));
  EXPECT_TRUE(pedigree::walk_parents_first(chain, none, pos, bounded, 1));
  EXPECT_EQ(pos, (std::vector<std::int32_t>{-1, 4, 3, 2, 1}));
}

TEST(ParentsFirst, NumbersAncestorsFirstAndLeavesCyclesOut) {
  // 1 = 2 x 3, 2 = 4 x 0, 3 = 0 x 0, 4 = 0 x 0; 5 and 6 parents of each other; 7 = 5 x 1.
  std::vector<pedigree::ped_row> rows{{}, {2, 3, -1}, {4, 0, -1}, {0, 0, -1}, {0, 0, -1},
                                      {6, 0, -1}, {5, 0, -1}, {5, 1, -1}};
  pedigree::parents_first_walk walk;
  std::vector<bool> ok;
  for (std::int32_t i = 1; i <= 7; ++i) ok.push_back(pedigree::number_parents_first(rows, walk, i));
  EXPECT_EQ(ok, (std::vector<bool>{true, true, true, true, false, false, false}));
  // The sire's ancestry first: 4, 2, 3, 1.
  EXPECT_EQ(rows[4].position, 1);
  EXPECT_EQ(rows[2].position, 2);
  EXPECT_EQ(rows[3].position, 3);
  EXPECT_EQ(rows[1].position, 4);
  for (std::int32_t i : {5, 6, 7}) EXPECT_EQ(rows[i].position, -1) << i;
  EXPECT_EQ(walk.seq, 4);
}

} // namespace
