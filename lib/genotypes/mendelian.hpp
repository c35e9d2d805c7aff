// Mendelian conflicts between genotype code vectors: opposing homozygotes of a parent-progeny pair,
// the trio conflict table and trio counts, and the decision whether a pair is a conflict by count
// or by fraction. Codes are one signed byte per SNP: 0 and 2 the homozygotes, 1 the heterozygote,
// 5 missing; any other value never counts.
#pragma once
#include <array>
#include <cstdint>
#include <span>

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
