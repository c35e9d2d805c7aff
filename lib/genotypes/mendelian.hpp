// Mendelian conflicts between genotype code vectors: opposing homozygotes of a parent-progeny pair,
// the trio conflict table and trio counts, and the decision whether a pair is a conflict by count
// or by fraction. Codes are one signed byte per SNP: 0 and 2 the homozygotes, 1 the heterozygote,
// 5 missing; any other value never counts. The same counts on packed rows (2 bits a code) follow the
// byte counts: one definition of each count, in two layouts.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "genotypes/packed.hpp"

namespace genotypes {

using code_vector = std::span<const std::int8_t>;

// trio_conflict_table[p1][p2][o] is 1 when offspring code o cannot be made of one allele of a
// parent with code p1 and one of a parent with code p2 (codes 0..5; 3, 4 and 5 never conflict).
using trio_table = std::array<std::array<std::array<std::int32_t, 6>, 6>, 6>;
constexpr trio_table make_trio_conflict_table() {
  trio_table t{};
  for (int a = 0; a <= 2; ++a)
    for (int b = 0; b <= 2; ++b)
      for (int o = 0; o <= 2; ++o) {
        // Alleles a parent can pass: code 0 the first, 2 the second, 1 either.
        const bool a0 = a != 2, a1 = a != 0, b0 = b != 2, b1 = b != 0;
        const bool possible = o == 0 ? a0 && b0 : o == 2 ? a1 && b1 : (a0 && b1) || (a1 && b0);
        t[a][b][o] = possible ? 0 : 1;
      }
  return t;
}
inline constexpr trio_table trio_conflict_table = make_trio_conflict_table();

// The table entry of three codes; 0 for a code outside 0..5.
constexpr std::int32_t trio_conflict(std::int8_t p1, std::int8_t p2, std::int8_t o) {
  auto in = [](std::int8_t c) { return c >= 0 && c <= 5; };
  if (!in(p1) || !in(p2) || !in(o)) return 0;
  return trio_conflict_table[static_cast<std::size_t>(p1)][static_cast<std::size_t>(p2)][static_cast<std::size_t>(o)];
}

// The number of positions of a (and b, at least as long) where both codes are homozygous (0 or 2)
// and differ.
std::int32_t count_opposing_homozygotes(code_vector a, code_vector b);

// The same count into count. Flags, when given, are all set to 0 first and then 1 at each counted
// position; positions whose skip byte is not 0 are not tested (and keep flag 0).
void mark_opposing_homozygotes(code_vector a, code_vector b, std::int32_t& count, std::span<std::int32_t> flags = {},
                               std::span<const std::int8_t> skip = {});

// The number of positions of the offspring's codes whose trio_conflict_table entry is 1 (parents at
// least as long). The first call of this or of mark_trio_conflicts in a run prints "Set trio
// conflict table".
std::int32_t count_trio_conflicts(code_vector parent1, code_vector parent2, code_vector offspring);

// The same count into count, with flags and skip mask as mark_opposing_homozygotes (a flag holds
// the table entry of its position).
void mark_trio_conflicts(code_vector parent1, code_vector parent2, code_vector offspring, std::int32_t& count,
                         std::span<std::int32_t> flags = {}, std::span<const std::int8_t> skip = {});

// ---- Word counts on packed rows ----
//
// A packed row holds n codes as the w8 packers of genotypes/packed.hpp write them, read through the
// lanes of its words (lanes_of). The values 3, 4 and 5 pack as missing, and none of them counts in the
// byte counts either. The tail above the last code reads as code 0, and no count below counts a
// position where one row holds code 0 unless another holds a 2 or a 1 there, so the tail never
// counts. On the rows packed from byte codes, each word count equals its byte count.

// The positions where two animals carry opposing homozygotes, from masks of their 0 and 2 codes in
// one bit layout (lanes of a packed word, or the planes of homozygote_planes_w8).
constexpr std::uint64_t opposing_bits(std::uint64_t zero_a, std::uint64_t two_a, std::uint64_t zero_b,
                                      std::uint64_t two_b) {
  return (zero_a & two_b) | (two_a & zero_b);
}

// The lanes whose codes of parent 1, parent 2 and offspring trio_conflict_table marks: offspring 0
// with a parent 2, offspring 2 with a parent 0, offspring 1 with both parents 0 or both 2, none of
// the three missing.
constexpr std::uint64_t trio_conflict_lanes(code_lanes p1, code_lanes p2, code_lanes o) {
  const std::uint64_t called = lane_bits & ~(p1.missing | p2.missing | o.missing);
  const std::uint64_t one = called & ~(o.zero | o.two);
  return called & ((o.zero & (p1.two | p2.two)) | (o.two & (p1.zero | p2.zero)) |
                   (one & ((p1.zero & p2.zero) | (p1.two & p2.two))));
}

// count_opposing_homozygotes of two packed rows, over the words of the shorter one.
std::int32_t count_opposing_homozygotes_w8(packed_row a, packed_row b);

// count_trio_conflicts of three packed rows, over the words of the shortest. Prints nothing (it runs
// on the threads of a team): its caller announces the table with announce_trio_table.
std::int32_t count_trio_conflicts_w8(packed_row parent1, packed_row parent2, packed_row offspring);

// The number of positions where at least one of two (three) packed rows is missing, over the words
// of the shortest.
std::int32_t count_missing_w8(packed_row a, packed_row b);
std::int32_t count_missing_w8(packed_row a, packed_row b, packed_row c);

// The number of positions where a packed row holds code 1 (both rows hold code 1, over the words of
// the shorter one).
std::int32_t count_heterozygotes_w8(packed_row a);
std::int32_t count_heterozygotes_w8(packed_row a, packed_row b);

// The opposing homozygotes, the positions missing in either row and the positions where both hold
// code 1 of two packed rows in one pass over the words of the shorter one: the counts of one row
// against many, where reading each row once matters more than the bit operations.
struct pair_code_counts {
  std::int32_t opposing = 0, missing = 0, both_heterozygous = 0;
};
pair_code_counts count_pair_codes_w8(packed_row a, packed_row b);

// Prints "Set trio conflict table" as a free-format line the first time a run uses the table (the
// byte trio counts call it themselves).
void announce_trio_table();

// Homozygote planes of a packed row of n codes: bit k of word w of zero (two) is set when code
// 64 w + k is 0 (2); bits from code n on are 0. zero and two hold (n - 1)/64 + 1 words (1 for n = 0).
// Planes take half the words of lanes, for a count of one row against many.
std::int64_t plane_word_count(std::int64_t n);
void homozygote_planes_w8(packed_row row, std::int64_t n, std::span<std::uint64_t> zero, std::span<std::uint64_t> two);

// count_opposing_homozygotes from the planes of two rows (their words, the same number each).
std::int32_t count_opposing_planes(std::span<const std::uint64_t> zero_a, std::span<const std::uint64_t> two_a,
                                   std::span<const std::uint64_t> zero_b, std::span<const std::uint64_t> two_b);

// The settings of the pair decision.
struct pair_rule {
  double exclusion_threshold = 0.01;      // fraction of conflicting SNPs above which a pair conflicts
  std::int32_t exclusion_threshold_nb = 1; // count of conflicting SNPs above which a pair conflicts
  bool count_rule = false;                // the count decides (else the fraction)
};

// True when count conflicting SNPs make a pair a conflict: with the count rule count above
// exclusion_threshold_nb; otherwise count / n formed in single precision and widened above
// exclusion_threshold (n = 0: any count above 0).
bool is_parent_conflict(std::int32_t count, std::int32_t n, const pair_rule& rule);

} // namespace genotypes
