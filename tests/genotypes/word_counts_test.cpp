// Mendelian counts on packed rows against the byte counts: every combination of codes, at every
// position of a word, and random rows of every length 0..130 packed by the codec's packer;
// the homozygote planes and the missing counts against a count of the codes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "genotypes/mendelian.hpp"
#include "genotypes/packed.hpp"

namespace {

using bytes = std::vector<std::int8_t>;

std::vector<std::int64_t> packed(const bytes& codes) {
  const auto n = static_cast<std::int64_t>(codes.size());
  std::vector<std::int64_t> row(static_cast<std::size_t>(genotypes::packed_word_count_w8(n)), -1);
  genotypes::pack_genotypes_i1_w8(row, codes, n);
  return row;
}

bool missing(std::int8_t c) { return c == 3 || c == 4 || c == 5; }  // the values that pack as missing

std::int32_t missing_in(const bytes& a, const bytes& b, const bytes* c = nullptr) {
  std::int32_t k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) k += missing(a[i]) || missing(b[i]) || (c && missing((*c)[i]));
  return k;
}

// The planes of a row of n codes against the codes: bit j of the zero (two) plane is code j == 0 (2).
void expect_planes(const bytes& codes) {
  const auto n = static_cast<std::int64_t>(codes.size());
  const auto w = static_cast<std::size_t>(genotypes::plane_word_count(n));
  ASSERT_EQ(w, codes.empty() ? 1u : (codes.size() - 1) / 64 + 1);
  std::vector<std::uint64_t> zero(w, ~0ull), two(w, ~0ull);
  genotypes::homozygote_planes_w8(packed(codes), n, zero, two);
  for (std::size_t j = 0; j < 64 * w; ++j) {
    const bool z = (zero[j / 64] >> (j % 64)) & 1, t = (two[j / 64] >> (j % 64)) & 1;
    EXPECT_EQ(z, j < codes.size() && codes[j] == 0) << j;
    EXPECT_EQ(t, j < codes.size() && codes[j] == 2) << j;
  }
}

std::int32_t planes_count(const bytes& a, const bytes& b) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto w = static_cast<std::size_t>(genotypes::plane_word_count(n));
  std::vector<std::uint64_t> za(w), ta(w), zb(w), tb(w);
  genotypes::homozygote_planes_w8(packed(a), n, za, ta);
  genotypes::homozygote_planes_w8(packed(b), n, zb, tb);
  return genotypes::count_opposing_planes(za, ta, zb, tb);
}

// Every pair and trio of codes 0..5 at one position of rows of 70 codes (two words, the second
// partly filled), the other positions heterozygous: each count is that of the byte form.
TEST(WordCounts, EveryCodeCombinationAtEveryPositionOfAWord) {
  for (std::size_t pos : {0u, 1u, 31u, 32u, 63u, 64u, 69u}) {
    for (int x = 0; x < 6; ++x)
      for (int y = 0; y < 6; ++y) {
        bytes a(70, 1), b(70, 1);
        a[pos] = static_cast<std::int8_t>(x);
        b[pos] = static_cast<std::int8_t>(y);
        const auto pa = packed(a), pb = packed(b);
        const std::int32_t want = genotypes::count_opposing_homozygotes(a, b);
        EXPECT_EQ(want, (x == 0 && y == 2) || (x == 2 && y == 0) ? 1 : 0);
        EXPECT_EQ(genotypes::count_opposing_homozygotes_w8(pa, pb), want) << pos << ' ' << x << y;
        EXPECT_EQ(planes_count(a, b), want) << pos << ' ' << x << y;
        EXPECT_EQ(genotypes::count_missing_w8(pa, pb), missing(a[pos]) || missing(b[pos]) ? 1 : 0);
        for (int z = 0; z < 6; ++z) {
          bytes o(70, 1);
          // Heterozygous parents never conflict with a heterozygous offspring; the tested position only.
          o[pos] = static_cast<std::int8_t>(z);
          const auto po = packed(o);
          const std::int32_t trio = genotypes::count_trio_conflicts(a, b, o);
          EXPECT_EQ(trio, genotypes::trio_conflict_table[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)]
                                                        [static_cast<std::size_t>(z)]);
          EXPECT_EQ(genotypes::count_trio_conflicts_w8(pa, pb, po), trio) << pos << ' ' << x << y << z;
          EXPECT_EQ(genotypes::count_missing_w8(pa, pb, po), missing_in(a, b, &o)) << pos << ' ' << x << y << z;
        }
      }
  }
}

// Random rows of every length 0..130 (codes 0, 1, 2 and 5, some rows mostly homozygous): the word
// counts equal the byte counts, the planes hold the homozygotes and the packed tail never counts.
TEST(WordCounts, RandomRowsOfEveryLength) {
  std::mt19937 gen(11);
  const std::int8_t codes[] = {0, 1, 2, 5, 3, 4};
  for (int n = 0; n <= 130; ++n) {
    for (int rep = 0; rep < 8; ++rep) {
      const int kinds = rep % 2 ? 6 : 4;  // half the rows also hold 3 and 4
      auto draw = [&] {
        bytes v(static_cast<std::size_t>(n));
        for (auto& c : v) c = rep < 4 ? codes[gen() % kinds] : (gen() % 8 ? static_cast<std::int8_t>(2 * (gen() % 2)) : codes[gen() % kinds]);
        return v;
      };
      const bytes a = draw(), b = draw(), o = draw();
      const auto pa = packed(a), pb = packed(b), po = packed(o);
      SCOPED_TRACE(::testing::Message() << "n " << n << " rep " << rep);
      EXPECT_EQ(genotypes::count_opposing_homozygotes_w8(pa, pb), genotypes::count_opposing_homozygotes(a, b));
      EXPECT_EQ(planes_count(a, b), genotypes::count_opposing_homozygotes(a, b));
      EXPECT_EQ(genotypes::count_trio_conflicts_w8(pa, pb, po), genotypes::count_trio_conflicts(a, b, o));
      EXPECT_EQ(genotypes::count_trio_conflicts_w8(pb, pa, po), genotypes::count_trio_conflicts(a, b, o));
      EXPECT_EQ(genotypes::count_missing_w8(pa, pb), missing_in(a, b));
      EXPECT_EQ(genotypes::count_missing_w8(pa, pb, po), missing_in(a, b, &o));
      std::int32_t het_a = 0, het_ab = 0;
      for (std::size_t j = 0; j < a.size(); ++j) {
        het_a += a[j] == 1;
        het_ab += a[j] == 1 && b[j] == 1;
      }
      EXPECT_EQ(genotypes::count_heterozygotes_w8(pa), het_a);
      EXPECT_EQ(genotypes::count_heterozygotes_w8(pa, pb), het_ab);
      const auto all = genotypes::count_pair_codes_w8(pa, pb);
      EXPECT_EQ(all.opposing, genotypes::count_opposing_homozygotes(a, b));
      EXPECT_EQ(all.missing, missing_in(a, b));
      EXPECT_EQ(all.both_heterozygous, het_ab);
      if (rep == 0) expect_planes(a);
    }
  }
}

// Counts over rows of many words, beside a count of the codes (the population count over many words).
TEST(WordCounts, LongRows) {
  std::mt19937 gen(5);
  const int n = 5003;
  bytes a(n), b(n), o(n);
  for (int j = 0; j < n; ++j) {
    a[static_cast<std::size_t>(j)] = static_cast<std::int8_t>(gen() % 3);
    b[static_cast<std::size_t>(j)] = static_cast<std::int8_t>(gen() % 3);
    o[static_cast<std::size_t>(j)] = j % 97 ? static_cast<std::int8_t>(gen() % 3) : 5;
  }
  std::int32_t opp = 0, trio = 0;
  for (int j = 0; j < n; ++j) {
    const int x = a[static_cast<std::size_t>(j)], y = b[static_cast<std::size_t>(j)], z = o[static_cast<std::size_t>(j)];
    opp += x + y == 2 && x != y && x != 1;
    // Offspring alleles one from each parent: 0 needs no 2 in the parents, 2 no 0, 1 not both equal homozygotes.
    if (z != 5) trio += z == 0 ? (x == 2 || y == 2) : z == 2 ? (x == 0 || y == 0) : (x == y && x != 1);
  }
  EXPECT_EQ(genotypes::count_opposing_homozygotes_w8(packed(a), packed(b)), opp);
  EXPECT_EQ(planes_count(a, b), opp);
  EXPECT_EQ(genotypes::count_trio_conflicts_w8(packed(a), packed(b), packed(o)), trio);
  std::int32_t opp_ao = 0, miss_o = 0, het_ao = 0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    opp_ao += (a[j] == 0 && o[j] == 2) || (a[j] == 2 && o[j] == 0);
    miss_o += o[j] == 5;
    het_ao += a[j] == 1 && o[j] == 1;
  }
  const auto all = genotypes::count_pair_codes_w8(packed(a), packed(o));
  EXPECT_EQ(all.opposing, opp_ao);
  EXPECT_EQ(all.missing, miss_o);
  EXPECT_EQ(all.both_heterozygous, het_ao);
  // Every position counted: rows of one code each, long enough for many words of full counts.
  for (int len : {20000, 4099}) {
    const bytes zeros(static_cast<std::size_t>(len), 0), twos(static_cast<std::size_t>(len), 2),
        ones(static_cast<std::size_t>(len), 1), gaps(static_cast<std::size_t>(len), 5);
    EXPECT_EQ(genotypes::count_pair_codes_w8(packed(zeros), packed(twos)).opposing, len);
    EXPECT_EQ(genotypes::count_pair_codes_w8(packed(ones), packed(ones)).both_heterozygous, len);
    EXPECT_EQ(genotypes::count_pair_codes_w8(packed(gaps), packed(ones)).missing, len);
    EXPECT_EQ(genotypes::count_pair_codes_w8(packed(ones), packed(twos)).opposing, 0);
  }
}

} // namespace
