// APY blocks from packed genotypes: Gpp, Gpy, Gyy and the sums against weight * Z'Z formed in the
// test from the codes, the progress lines, the chunks of non-core animals and the older builder.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "apy_fixture.hpp"
#include "common/timers.hpp"
#include "genomic/apy/apy_blocks.hpp"
#include "genotypes/packed.hpp"
#include "runtime/modules.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;

namespace {

using apytest::Mat;
using codes_t = std::vector<std::vector<std::int32_t>>;

// Codes 0, 1, 2 and about 15 % missing (5), one vector per line of the file.
codes_t random_codes(std::int64_t n, std::int32_t nsnp, unsigned seed) {
  std::mt19937 gen(seed);
  std::discrete_distribution<int> value({30, 35, 20, 0, 0, 15});
  codes_t c(static_cast<std::size_t>(n), std::vector<std::int32_t>(static_cast<std::size_t>(nsnp)));
  for (auto& line : c)
    for (auto& x : line) x = value(gen);
  return c;
}

// A record with the partition of core, the codes packed by APY position, zero blocks, and
// frequencies, weights and scales drawn at random (the builder takes them as they are).
genomic::apy packed_record(const std::vector<int>& core, const codes_t& codes, unsigned seed) {
  genomic::apy a = apytest::partition(core);
  a.nSNP = static_cast<std::int32_t>(codes.empty() ? 0 : codes[0].size());
  a.nwords = static_cast<std::int32_t>(genotypes::packed_word_count(a.nSNP));
  a.Mp.allocate(a.nwords, a.nGen);
  for (std::int32_t i = 1; i <= a.nGen; ++i)
    genotypes::pack_genotypes({a.Mp.col(a.perm(i)), static_cast<std::size_t>(a.nwords)},
                            codes[static_cast<std::size_t>(i - 1)], a.nSNP);
  a.Gpp.allocate(a.np, a.np);
  a.Gpy.allocate(a.np, a.ny);
  a.Gyy.allocate(a.ny);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  a.freq.allocate(a.nSNP);
  for (auto& p : a.freq) p = 0.05 + 0.9 * u(gen);
  a.animal_scale.allocate(a.nGen);
  a.animal_weight.allocate(a.nGen);
  for (std::int32_t k = 1; k <= a.nGen; ++k) {
    a.animal_scale(k) = 3 + u(gen);
    a.animal_weight(k) = 0.8 + 0.5 * u(gen);
  }
  a.sum2pq = 4.25;
  a.weight = 0.37;
  return a;
}

// weight * Z'Z in APY positions, Z formed from the codes: (x - 2p) w(k), 0 for a missing code.
Mat reference_g(const genomic::apy& a, const codes_t& codes) {
  const std::int64_t n = a.nGen;
  Mat z(a.nSNP, n), g(n, n);
  for (std::int64_t k = 1; k <= n; ++k) {
    const auto& line = codes[static_cast<std::size_t>(a.iperm(k) - 1)];
    for (std::int64_t i = 1; i <= a.nSNP; ++i) {
      const int x = line[static_cast<std::size_t>(i - 1)];
      z(i, k) = x == 5 ? 0.0 : (x - 2 * a.freq(i)) * a.animal_weight(k);
    }
  }
  for (std::int64_t k = 1; k <= n; ++k)
    for (std::int64_t l = 1; l <= n; ++l) {
      double s = 0;
      for (std::int64_t i = 1; i <= a.nSNP; ++i) s += z(i, k) * z(i, l);
      g(k, l) = a.weight * s;
    }
  return g;
}

double sum_of(const Mat& g, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, bool diagonal) {
  double s = 0;
  for (std::int64_t i = r0; i <= r1; ++i)
    for (std::int64_t j = c0; j <= c1; ++j)
      if ((i == j) == diagonal) s += g(i, j);
  return s;
}

double number(const std::string& token) { return std::stod(token); }

class ApyBlocks : public testing::Test {
protected:
  // Every read of the clock moves it by one second: each phase lasts as many seconds as it reads
  // the clock after its start.
  void SetUp() override {
    rt::reset_modules();
    common::timers().clock = [this] { return now = static_cast<std::int32_t>((std::int64_t{now} + 10000) % common::clock_max); };
  }
  void TearDown() override { rt::reset_modules(); }
  std::int32_t now = 50000;
};

TEST_F(ApyBlocks, BlocksEqualTheWeightedCrossProduct) {
  const std::vector<int> core{0, 1, 0, 1, 1, 0, 0};  // np = 3, ny = 4
  const codes_t codes = random_codes(7, 21, 3);
  genomic::apy a = packed_record(core, codes, 4);
  for (std::int64_t j = 2; j <= 3; ++j)
    for (std::int64_t i = 1; i < j; ++i) a.Gpp(i, j) = 5.0;  // the strict upper triangle stays
  const Mat g = reference_g(a, codes);

  auto o = capture_stdout([&] { genomic::apy_blocks_from_genotypes(a); });
  ASSERT_FALSE(o.stopped) << o.out;
  for (int call = 1; call <= 2; ++call) {
    for (std::int64_t i = 1; i <= 3; ++i) {
      for (std::int64_t j = 1; j <= 3; ++j)
        EXPECT_NEAR(a.Gpp(i, j), i >= j ? call * g(i, j) : 5.0, 1e-12) << call << ": " << i << "," << j;
      for (std::int64_t j = 1; j <= 4; ++j) EXPECT_NEAR(a.Gpy(i, j), call * g(i, 3 + j), 1e-12);
    }
    for (std::int64_t j = 1; j <= 4; ++j) EXPECT_NEAR(a.Gyy(j), call * g(3 + j, 3 + j), 1e-12);
    if (call == 1) {
      EXPECT_NEAR(a.sum_G, sum_of(g, 1, 7, 1, 7, true) + sum_of(g, 1, 7, 1, 7, false), 1e-12);
      EXPECT_NEAR(a.sum_diag_pp, sum_of(g, 1, 3, 1, 3, true), 1e-12);
      EXPECT_NEAR(a.sum_offd_pp, sum_of(g, 1, 3, 1, 3, false), 1e-12);
      EXPECT_NEAR(a.sum_offd_py, 2 * sum_of(g, 1, 3, 4, 7, false), 1e-12);
      EXPECT_NEAR(a.sum_diag_yy, sum_of(g, 4, 7, 4, 7, true), 1e-12);
      EXPECT_NEAR(a.sum_offd_yy, sum_of(g, 4, 7, 4, 7, false), 1e-11);
      // A second call adds the products again.
      capture_stdout([&] { genomic::apy_blocks_from_genotypes(a); });
    }
  }

  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 9u) << o.out;
  double mean_scale = 0;
  for (double s : a.animal_scale) mean_scale += s / 7;
  const auto first = tokens_of(lines[0]);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "sum2pq=");
  EXPECT_DOUBLE_EQ(number(first[1]), 4.25);
  EXPECT_NEAR(number(first[2]), mean_scale, 1e-14);
  EXPECT_EQ(lines[1], "   decoding Zp");
  EXPECT_EQ(lines[2], "     elapsed time =      1.0");
  const auto pp = tokens_of(lines[3]);
  ASSERT_EQ(pp.size(), 2u);
  EXPECT_EQ(pp[0], "sumG(pp)");
  EXPECT_NEAR(number(pp[1]), sum_of(g, 1, 3, 1, 3, true) + sum_of(g, 1, 3, 1, 3, false), 1e-12);
  EXPECT_EQ(lines[4], "   computing Gpp = Zp*Zp'");
  EXPECT_EQ(lines[5], "     elapsed time =      1.0");
  EXPECT_EQ(lines[6], "   decoding Zy' and computing Gpy & Gyy");
  // Start, the two reads around the one product, stop: 3 s, of which 1 s in the product.
  EXPECT_EQ(lines[7], "     elapsed time =      3.0 (expansion:     2.0 + dgemm:     1.0)");
  const auto last = tokens_of(lines[8]);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0], "weight,sumG(all)");
  EXPECT_DOUBLE_EQ(number(last[1]), 0.37);
  EXPECT_NEAR(number(last[2]), a.sum_G, 1e-12);
}

TEST_F(ApyBlocks, NonCoreAnimalsGoInChunksOf1024) {
  const struct {
    std::int64_t ny;
    std::string timing;
  } cases[] = {
      {0, "     elapsed time =      1.0 (expansion:     1.0 + dgemm:     0.0)"},
      {1025, "     elapsed time =      5.0 (expansion:     3.0 + dgemm:     2.0)"},  // chunks of 1024 and 1
  };
  for (const auto& c : cases) {
    std::vector<int> core(static_cast<std::size_t>(2 + c.ny), 0);
    core[0] = core[1] = 1;
    const codes_t codes = random_codes(2 + c.ny, 5, 9);
    genomic::apy a = packed_record(core, codes, 10);
    const Mat g = reference_g(a, codes);
    now = common::clock_max - 75000;  // the count wraps during the run: no effect on the times
    auto o = capture_stdout([&] { genomic::apy_blocks_from_genotypes(a); });
    ASSERT_FALSE(o.stopped) << o.out;
    const auto lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 9u) << o.out;
    EXPECT_EQ(lines[7], c.timing);
    for (std::int64_t j = 1; j <= c.ny; ++j) {
      EXPECT_NEAR(a.Gyy(j), g(2 + j, 2 + j), 1e-12) << j;
      for (std::int64_t i = 1; i <= 2; ++i) EXPECT_NEAR(a.Gpy(i, j), g(i, 2 + j), 1e-12) << i << "," << j;
    }
    if (c.ny == 0) {
      // Nothing but the core block: the total is the core block's sum as printed.
      EXPECT_EQ(tokens_of(lines[8])[2], tokens_of(lines[3])[1]);
      EXPECT_EQ(a.sum_offd_py, 0.0);
      EXPECT_EQ(a.sum_diag_yy, 0.0);
      EXPECT_NEAR(a.sum_G, a.sum_diag_pp + a.sum_offd_pp, 1e-12);
    }
  }
}

TEST_F(ApyBlocks, OlderBuilderFromFrequenciesGivesTheSameBlocks) {
  const std::vector<int> core{1, 0, 0, 1, 0, 0};
  const codes_t codes = random_codes(6, 19, 12);
  genomic::apy a = packed_record(core, codes, 13);
  // The set-up's builder with the weights the older one derives from p and the scales.
  a.sum2pq = 0;
  for (double p : a.freq) a.sum2pq += 2 * p * (1 - p);
  a.weight = 1 / a.sum2pq;
  for (std::int32_t k = 1; k <= 6; ++k) a.animal_weight(k) = std::sqrt(a.sum2pq / a.animal_scale(k));
  genomic::apy b = a;
  b.Gpp.clear();  // allocated and zeroed by the older builder
  b.Gpy.clear();
  b.Gyy.clear();
  b.sum2pq = b.weight = 0;
  b.block_size = 3;  // chunks of 3 and 1

  capture_stdout([&] { genomic::apy_blocks_from_genotypes(a); });
  auto o = capture_stdout([&] {
    genomic::apy_blocks_from_frequencies(b, a.freq.vec(), a.animal_scale.vec(), 5, 1.0);
  });
  ASSERT_FALSE(o.stopped) << o.out;
  ASSERT_EQ(b.Gpp.rows(), 2);
  ASSERT_EQ(b.Gpy.cols(), 4);
  ASSERT_EQ(b.Gyy.size(), 4);
  for (std::int64_t j = 1; j <= 2; ++j)
    for (std::int64_t i = j; i <= 2; ++i) EXPECT_NEAR(b.Gpp(i, j), a.Gpp(i, j), 1e-14);
  for (std::int64_t k = 0; k < 8; ++k) EXPECT_NEAR(b.Gpy.data()[k], a.Gpy.data()[k], 1e-14);
  for (std::int64_t j = 1; j <= 4; ++j) EXPECT_NEAR(b.Gyy(j), a.Gyy(j), 1e-14);
  EXPECT_NEAR(b.sum_G, a.sum_G, 1e-12);
  EXPECT_EQ(b.sum2pq, 0.0);
  EXPECT_EQ(b.weight, 0.0);

  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 8u) << o.out;
  EXPECT_EQ(tokens_of(lines[0])[0], "sum2pq=");
  EXPECT_NEAR(number(tokens_of(lines[0])[1]), a.sum2pq, 1e-14);
  EXPECT_EQ(lines[1], "   decoding Zp");
  EXPECT_EQ(lines[3], "   computing Gpp = Zp*Zp");
  EXPECT_EQ(lines[5], "   decoding Zy' and computing Gpy & Gyy");
  EXPECT_EQ(lines[6], "     elapsed time =      5.0");
  const auto last = tokens_of(lines[7]);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_NEAR(number(last[1]), a.sum_G, 1e-12);
}

// More SNPs than one block of rows (two blocks of 4096 and a tail of 5): both builders sum the
// blocks into the same G, and the phase lines sum the times of the blocks.
TEST_F(ApyBlocks, SnpsGoInBlocksOfRows) {
  const std::vector<int> core{0, 1, 0, 1, 1, 0, 0};  // np = 3, ny = 4
  const codes_t codes = random_codes(7, 2 * 4096 + 5, 21);
  genomic::apy a = packed_record(core, codes, 22);
  a.sum2pq = 0;
  for (double p : a.freq) a.sum2pq += 2 * p * (1 - p);
  a.weight = 1 / a.sum2pq;
  for (std::int32_t k = 1; k <= 7; ++k) a.animal_weight(k) = std::sqrt(a.sum2pq / a.animal_scale(k));
  const Mat g = reference_g(a, codes);
  genomic::apy b = a;
  b.block_size = 3;

  auto o = capture_stdout([&] { genomic::apy_blocks_from_genotypes(a); });
  ASSERT_FALSE(o.stopped) << o.out;
  auto ob = capture_stdout([&] {
    genomic::apy_blocks_from_frequencies(b, a.freq.vec(), a.animal_scale.vec(), 5, 1.0);
  });
  ASSERT_FALSE(ob.stopped) << ob.out;
  const auto near = [](double x, double r) { return std::abs(x - r) <= 1e-12 * (1 + std::abs(r)); };
  for (const genomic::apy* r : {&a, &b}) {
    for (std::int64_t i = 1; i <= 3; ++i) {
      for (std::int64_t j = 1; j <= i; ++j) EXPECT_PRED2(near, r->Gpp(i, j), g(i, j)) << i << "," << j;
      for (std::int64_t j = 1; j <= 4; ++j) EXPECT_PRED2(near, r->Gpy(i, j), g(i, 3 + j)) << i << "," << j;
    }
    for (std::int64_t j = 1; j <= 4; ++j) EXPECT_PRED2(near, r->Gyy(j), g(3 + j, 3 + j)) << j;
    EXPECT_PRED2(near, r->sum_G, sum_of(g, 1, 7, 1, 7, true) + sum_of(g, 1, 7, 1, 7, false));
    EXPECT_PRED2(near, r->sum_offd_py, 2 * sum_of(g, 1, 3, 4, 7, false));
  }

  const auto lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 9u) << o.out;
  EXPECT_PRED2(near, number(tokens_of(lines[3])[1]), sum_of(g, 1, 3, 1, 3, true) + sum_of(g, 1, 3, 1, 3, false));
  // Each of the three blocks: 1 s decoding Zp, 1 s in the rank-k update, 3 s for the non-core
  // animals of which 1 s in the product.
  EXPECT_EQ(lines[2], "     elapsed time =      3.0");
  EXPECT_EQ(lines[5], "     elapsed time =      3.0");
  EXPECT_EQ(lines[7], "     elapsed time =      9.0 (expansion:     6.0 + dgemm:     3.0)");
  // The older builder's non-core chunks of 3 and 1: 5 s a block.
  EXPECT_EQ(lines_of(ob.out).at(6), "     elapsed time =     15.0");
}

} // namespace
