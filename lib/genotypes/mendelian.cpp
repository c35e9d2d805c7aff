// Pair and trio counts of Mendelian conflicts and the pair decision; the announcement of the trio
// table once a run. The word counts add the bits of one word at a time with the processor's
// population count where it has one (chosen once, at the first count).
#include "genotypes/mendelian.hpp"

#include <algorithm>

#include "genotypes/state.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/array.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

inline bool opposing(std::int8_t a, std::int8_t b) { return (a | b) == 2 && a != b; }

// Counts test(i) over positions 0..n-1 not skipped, storing each result as its flag.
template <class Test>
std::int32_t count_marked(std::size_t n, Test test, std::span<std::int32_t> flags, std::span<const std::int8_t> skip) {
  std::fill(flags.begin(), flags.end(), 0);
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < skip.size() && skip[i] != 0) continue;
    const std::int32_t v = test(i);
    count += v;
    if (i < flags.size()) flags[i] = v;
  }
  return count;
}

// The sum over words 0..n-1 of the population count of bits(i), the bits that word i of the rows
// marks; compiled with the processor's population-count instruction, and without it.
template <class Bits>
std::int32_t count_bits_plain(std::size_t n, const Bits& bits) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += __builtin_popcountll(bits(i));
  return static_cast<std::int32_t>(count);
}

#if defined(__x86_64__) || defined(__i386__)
template <class Bits>
[[gnu::target("popcnt")]] std::int32_t count_bits_popcnt(std::size_t n, const Bits& bits) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += __builtin_popcountll(bits(i));
  return static_cast<std::int32_t>(count);
}

bool has_popcnt() {
  static const bool yes = __builtin_cpu_supports("popcnt");
  return yes;
}
#endif

template <class Bits>
std::int32_t count_bits(std::size_t n, const Bits& bits) {
#if defined(__x86_64__) || defined(__i386__)
  if (has_popcnt()) return count_bits_popcnt(n, bits);
#endif
  return count_bits_plain(n, bits);
}

// The even bits of x gathered into its low 32 bits, in order.
constexpr std::uint64_t gather_even_bits(std::uint64_t x) {
  x &= lane_bits;
  x = (x | (x >> 1)) & 0x3333333333333333ull;
  x = (x | (x >> 2)) & 0x0f0f0f0f0f0f0f0full;
  x = (x | (x >> 4)) & 0x00ff00ff00ff00ffull;
  x = (x | (x >> 8)) & 0x0000ffff0000ffffull;
  return (x | (x >> 16)) & 0x00000000ffffffffull;
}

} // namespace

void qc::announce_trio_table(bool& set) {
  if (set) return;
  rt::print("Set trio conflict table");
  set = true;
}

// The run's announcement, kept in the module state.
void announce_trio_table() { qc::announce_trio_table(state().trio_table_set); }

std::int32_t count_opposing_homozygotes(code_vector a, code_vector b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += opposing(a[i], b[i]);
  return count;
}

void mark_opposing_homozygotes(code_vector a, code_vector b, std::int32_t& count, std::span<std::int32_t> flags,
                               std::span<const std::int8_t> skip) {
  count = count_marked(std::min(a.size(), b.size()), [&](std::size_t i) { return std::int32_t(opposing(a[i], b[i])); },
                       flags, skip);
}

std::int32_t count_trio_conflicts(code_vector parent1, code_vector parent2, code_vector offspring) {
  std::int32_t count = 0;
  mark_trio_conflicts(parent1, parent2, offspring, count);
  return count;
}

void mark_trio_conflicts(code_vector parent1, code_vector parent2, code_vector offspring, std::int32_t& count,
                         std::span<std::int32_t> flags, std::span<const std::int8_t> skip) {
  announce_trio_table();
  const std::size_t n = std::min({offspring.size(), parent1.size(), parent2.size()});
  count = count_marked(n, [&](std::size_t i) { return trio_conflict(parent1[i], parent2[i], offspring[i]); }, flags, skip);
}

std::int32_t count_opposing_homozygotes_w8(packed_row a, packed_row b) {
  return count_bits(std::min(a.size(), b.size()), [&](std::size_t i) {
    const code_lanes x = lanes_of(a[i]), y = lanes_of(b[i]);
    return opposing_bits(x.zero, x.two, y.zero, y.two);
  });
}

std::int32_t count_trio_conflicts_w8(packed_row parent1, packed_row parent2, packed_row offspring) {
  return count_bits(std::min({parent1.size(), parent2.size(), offspring.size()}), [&](std::size_t i) {
    return trio_conflict_lanes(lanes_of(parent1[i]), lanes_of(parent2[i]), lanes_of(offspring[i]));
  });
}

std::int32_t count_missing_w8(packed_row a, packed_row b) {
  return count_bits(std::min(a.size(), b.size()),
                    [&](std::size_t i) { return lanes_of(a[i]).missing | lanes_of(b[i]).missing; });
}

std::int32_t count_missing_w8(packed_row a, packed_row b, packed_row c) {
  return count_bits(std::min({a.size(), b.size(), c.size()}), [&](std::size_t i) {
    return lanes_of(a[i]).missing | lanes_of(b[i]).missing | lanes_of(c[i]).missing;
  });
}

namespace {
std::uint64_t one_lanes(std::int64_t word) {
  const code_lanes l = lanes_of(word);
  return lane_bits & ~(l.zero | l.two | l.missing);
}
} // namespace

std::int32_t count_heterozygotes_w8(packed_row a) {
  return count_bits(a.size(), [&](std::size_t i) { return one_lanes(a[i]); });
}

std::int32_t count_heterozygotes_w8(packed_row a, packed_row b) {
  return count_bits(std::min(a.size(), b.size()), [&](std::size_t i) { return one_lanes(a[i]) & one_lanes(b[i]); });
}

std::int64_t plane_word_count(std::int64_t n) { return n <= 0 ? 1 : (n - 1) / 64 + 1; }

void homozygote_planes_w8(packed_row row, std::int64_t n, std::span<std::uint64_t> zero, std::span<std::uint64_t> two) {
  const std::size_t planes = static_cast<std::size_t>(plane_word_count(n));
  RT_CHECK_INDEX("homozygote plane words", static_cast<std::int64_t>(planes), 0, static_cast<std::int64_t>(std::min(zero.size(), two.size())));
  for (std::size_t k = 0; k < planes; ++k) {
    code_lanes lo, hi;
    if (2 * k < row.size()) lo = lanes_of(row[2 * k]);
    if (2 * k + 1 < row.size()) hi = lanes_of(row[2 * k + 1]);
    // Codes from n on (the packed tail reads as code 0) are cleared.
    const std::int64_t valid = std::clamp<std::int64_t>(n - 64 * static_cast<std::int64_t>(k), 0, 64);
    const std::uint64_t keep = valid == 64 ? ~0ull : (1ull << valid) - 1;
    zero[k] = (gather_even_bits(lo.zero) | gather_even_bits(hi.zero) << 32) & keep;
    two[k] = (gather_even_bits(lo.two) | gather_even_bits(hi.two) << 32) & keep;
  }
}

std::int32_t count_opposing_planes(std::span<const std::uint64_t> zero_a, std::span<const std::uint64_t> two_a,
                                   std::span<const std::uint64_t> zero_b, std::span<const std::uint64_t> two_b) {
  const std::size_t n = std::min({zero_a.size(), two_a.size(), zero_b.size(), two_b.size()});
  return count_bits(n, [&](std::size_t i) { return opposing_bits(zero_a[i], two_a[i], zero_b[i], two_b[i]); });
}

bool is_parent_conflict(std::int32_t count, std::int32_t n, const pair_rule& rule) {
  if (rule.count_rule) return count > rule.exclusion_threshold_nb;
  const float fraction = static_cast<float>(count) / static_cast<float>(n);
  return static_cast<double>(fraction) > rule.exclusion_threshold;
}

} // namespace genotypes
