// Statistics of a packed genotype store: allele frequencies and per-animal scales against hand-worked
// cases and a plain count, the 8-byte store against the 4-byte one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "genomic/apy/packed_stats.hpp"
#include "genotypes/packed.hpp"

namespace {

using genotypes::packed_word_count;
using genotypes::packed_word_count_w8;

// A packed store of animals (columns) by SNPs from a table of values, in both word widths.
struct store {
  std::int32_t animals, snps;
  rt::Matrix<std::int32_t> mp;
  rt::Matrix<std::int64_t> mp8;
  explicit store(const std::vector<std::vector<std::int32_t>>& lines)
      : animals(static_cast<std::int32_t>(lines.size())), snps(static_cast<std::int32_t>(lines[0].size())),
        mp(packed_word_count(snps), animals), mp8(packed_word_count_w8(snps), animals) {
    for (std::int32_t a = 1; a <= animals; ++a) {
      const auto& l = lines[static_cast<std::size_t>(a - 1)];
      genotypes::pack_genotypes(std::span(mp.col(a), static_cast<std::size_t>(mp.rows())), l, snps);
      genotypes::pack_genotypes_w8(std::span(mp8.col(a), static_cast<std::size_t>(mp8.rows())), l, snps);
    }
  }
  std::vector<double> freq() const {
    std::vector<double> p(static_cast<std::size_t>(snps), -1), p8(p);
    genomic::packed_allele_freq(animals, snps, static_cast<std::int32_t>(mp.rows()), mp, p);
    genomic::packed_allele_freq_w8(animals, snps, static_cast<std::int32_t>(mp8.rows()), mp8, p8);
    EXPECT_EQ(p8, p);
    return p;
  }
  std::vector<double> scale(const std::vector<double>& p, std::int64_t& nmiss) const {
    std::vector<double> s(static_cast<std::size_t>(animals), -1), s8(s);
    std::int64_t nmiss8 = 77;
    nmiss = 99;
    genomic::packed_scale_per_animal(animals, snps, static_cast<std::int32_t>(mp.rows()), mp, p, s, nmiss);
    genomic::packed_scale_per_animal_w8(animals, snps, static_cast<std::int32_t>(mp8.rows()), mp8, p, s8, nmiss8);
    EXPECT_EQ(s8, s);
    EXPECT_EQ(nmiss8, nmiss);
    return s;
  }
};

TEST(PackedStatistics, HandWorkedCases) {
  // SNPs: 0/2/missing; missing everywhere; monomorphic 2; monomorphic 0; 1/1/0.
  const store st({{0, 5, 2, 0, 1}, {2, 5, 2, 0, 1}, {5, 5, 2, 0, 0}});
  const auto p = st.freq();
  EXPECT_EQ(p, (std::vector<double>{0.5, 0.0, 1.0, 0.0, 1.0 / 3}));
  std::int64_t nmiss = 0;
  const auto s = st.scale(p, nmiss);
  const double q = 2 * (1.0 / 3) * (2.0 / 3);  // only SNPs 1 and 5 vary
  EXPECT_NEAR(s[0], 0.5 + q, 1e-15);
  EXPECT_NEAR(s[1], 0.5 + q, 1e-15);
  EXPECT_NEAR(s[2], q, 1e-15);
  EXPECT_EQ(nmiss, 4);
  // An animal with every genotype missing.
  const store gone({{5, 5, 5}, {0, 1, 2}});
  const auto s2 = gone.scale(gone.freq(), nmiss);
  EXPECT_EQ(s2[0], 1e-8);
  EXPECT_EQ(nmiss, 3);  // reset by the call, not added to
}

TEST(PackedStatistics, EqualAPlainCount) {
  std::mt19937 gen(3);
  std::discrete_distribution<int> value({30, 40, 25, 0, 0, 5});
  std::vector<std::vector<std::int32_t>> lines(37, std::vector<std::int32_t>(83));
  for (auto& l : lines)
    for (auto& x : l) x = value(gen);
  const store st(lines);
  const auto p = st.freq();
  std::int64_t nmiss = 0;
  const auto s = st.scale(p, nmiss);
  std::int64_t want_miss = 0;
  for (std::size_t i = 0; i < 83; ++i) {
    double sum = 0;
    int count = 0;
    for (const auto& l : lines)
      if (l[i] != 5) sum += l[i], ++count;
    EXPECT_NEAR(p[i], count ? sum / (2.0 * count) : 0.0, 1e-15) << i;
  }
  for (std::size_t a = 0; a < lines.size(); ++a) {
    double e = 0;
    for (std::size_t i = 0; i < 83; ++i) {
      if (lines[a][i] == 5) ++want_miss;
      else e += 2 * p[i] * (1 - p[i]);
    }
    EXPECT_NEAR(s[a], e, 1e-12) << a;
  }
  EXPECT_EQ(nmiss, want_miss);
}

} // namespace
