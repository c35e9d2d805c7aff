// Pair and trio counts of Mendelian conflicts and the pair decision; the announcement of the trio
// table once a run. The word counts add the bits of one word at a time with the processor's
// population count where it has one (chosen once, at the first count).
#include "genotypes/mendelian.hpp"

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "genotypes/state.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/array.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

// Compares the genotype codes of two or three animals position by position, in two storage forms.
// With one code per byte, a test runs at each position, so positions can be skipped and each
// result kept as a flag. With packed words, each word becomes a mask holding one bit per matching
// code, and the population counts of the masks are summed. The bits can also be rearranged into
// separate planes for code 0 and code 2, which serve repeated pair comparisons. The conflict count
// of a pair then goes to the pair decision, which weighs it against a count or a fraction.
inline bool opposing(std::int8_t a, std::int8_t b) { return (a | b) == 2 && a != b; }

// Counts test(i) over positions 0..n-1 not skipped, storing each result as its flag.
template <class Test>
std::int32_t count_marked(std::size_t n, Test test, std::span<std::int32_t> flags, std::span<const std::int8_t> skip) {
  // The whole span is cleared first, so skipped positions and those from n on read 0 instead of
  // keeping flags of an earlier call.
  std::fill(flags.begin(), flags.end(), 0);
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A skip span shorter than n skips nothing past its end, and an empty one skips nothing at
    // all.
    if (i < skip.size() && skip[i] != 0) continue;
    const std::int32_t v = test(i);
    count += v;
    // Flags may be shorter than n or empty; the count still covers every position not skipped.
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
// May run only after has_popcnt() returned true: the target attribute lets the compiler emit an
// instruction that other processors reject.
template <class Bits>
[[gnu::target("popcnt")]] std::int32_t count_bits_popcnt(std::size_t n, const Bits& bits) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += __builtin_popcountll(bits(i));
  return static_cast<std::int32_t>(count);
}

// The local static is initialised at the first call, so the processor is queried once and later
// calls just read the answer.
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
  // Each step closes the gaps between groups of bits and doubles the group size. With bits 0, 2
  // and 4 set, 0x15 becomes 0x13 after the first step and 0x07 after the second: three
  // neighbouring bits in the same order.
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

// The test holds only for a 0 against a 2: equal codes fail the inequality, and any other code
// sets bits that keep the OR from being 2. Positions past the shorter vector are ignored.
std::int32_t count_opposing_homozygotes(code_vector a, code_vector b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += opposing(a[i], b[i]);
  return count;
}

// Overwrites count instead of adding to it, so a caller that totals several pairs must sum the
// results itself.
void mark_opposing_homozygotes(code_vector a, code_vector b, std::int32_t& count, std::span<std::int32_t> flags,
                               std::span<const std::int8_t> skip) {
  count = count_marked(std::min(a.size(), b.size()), [&](std::size_t i) { return std::int32_t(opposing(a[i], b[i])); },
                       flags, skip);
}

// Goes through the marking version without flags or skip, so it can also trigger the announcement
// of the table.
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

// Each code contributes at most one bit to the mask, so the bits set equal the positions in
// conflict. Words beyond the shorter row are ignored.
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

// The masks are joined before counting, so a position missing in both rows counts once, not twice.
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
// Code 1 is found by elimination: what is not 0, 2 or missing. The AND with lane_bits is needed
// because the complement also sets the unused bit of each code.
std::uint64_t one_lanes(std::int64_t word) {
  const code_lanes l = lanes_of(word);
  return lane_bits & ~(l.zero | l.two | l.missing);
}
} // namespace

std::int32_t count_heterozygotes_w8(packed_row a) {
  return count_bits(a.size(), [&](std::size_t i) { return one_lanes(a[i]); });
}

// Counts the positions where both rows hold code 1, hence the AND of the two masks.
std::int32_t count_heterozygotes_w8(packed_row a, packed_row b) {
  return count_bits(std::min(a.size(), b.size()), [&](std::size_t i) { return one_lanes(a[i]) & one_lanes(b[i]); });
}

namespace {
template <class Popcount>
pair_code_counts count_pair_codes(packed_row a, packed_row b, Popcount pop) {
  std::int64_t opposing = 0, missing = 0, both = 0;
  const std::size_t n = std::min(a.size(), b.size());
  // On the codes' own bits (genotypes/packed.hpp; lane_bits keeps the low bit of each code):
  // opposing homozygotes have both low bits clear and the high bits differing.
  for (std::size_t i = 0; i < n; ++i) {
    // The cast to unsigned makes the right shifts below bring in zeros instead of copies of the
    // sign bit.
    const auto x = static_cast<std::uint64_t>(a[i]), y = static_cast<std::uint64_t>(b[i]);
    // Moves the high bit of each code onto the place of its low bit, so both can be combined in
    // one mask; lane_bits then drops the bits that came from neighbouring codes.
    const std::uint64_t xh = x >> 1, yh = y >> 1;
    // Code 0 (00) against code 2 (10) passes: the high bits differ and both low bits are clear.
    // Code 0 against missing (11) fails on the set low bit.
    opposing += pop((xh ^ yh) & ~(x | y) & lane_bits);
    missing += pop(((x & xh) | (y & yh)) & lane_bits);
    both += pop(x & y & ~(xh | yh) & lane_bits);
  }
  return {static_cast<std::int32_t>(opposing), static_cast<std::int32_t>(missing), static_cast<std::int32_t>(both)};
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]] pair_code_counts count_pair_codes_popcnt(packed_row a, packed_row b) {
  return count_pair_codes(a, b, [](std::uint64_t x) { return __builtin_popcountll(x); });
}

// The set bits of each byte of v, by a table of the 16 nibbles.
[[gnu::target("avx2")]] inline __m256i byte_counts(__m256i v, __m256i table, __m256i nibble) {
  // The shift works on 16-bit units and carries bits across byte borders, so its result is masked
  // to the nibble as well. For byte 0x15 the lookups give 2 for the low nibble and 1 for the high
  // one, in total 3.
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// Four words at a time: the three masks of the lanes counted per byte by a nibble table and summed
// into 64-bit totals every 32 steps (a byte holds at most 4 lanes, so its sums stay below 256).
[[gnu::target("avx2,popcnt")]] pair_code_counts count_pair_codes_avx2(packed_row a, packed_row b) {
  // n4 is n rounded down to a multiple of 4: with 135 words, 132 go through the vector loop and 3
  // through the scalar tail.
  const std::size_t n = std::min(a.size(), b.size()), n4 = n / 4 * 4;
  const __m256i lanes = _mm256_set1_epi64x(static_cast<long long>(lane_bits)), nibble = _mm256_set1_epi8(0x0f);
  // The 16 counts appear twice because the shuffle looks up within each 128-bit half separately.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i zero = _mm256_setzero_si256();
  __m256i total[3] = {zero, zero, zero};
  // There is no step here because the inner loop advances i0 up to end.
  for (std::size_t i0 = 0; i0 < n4;) {
    const std::size_t end = std::min(n4, i0 + 4 * 32);
    __m256i sum[3] = {zero, zero, zero};
    for (; i0 < end; i0 += 4) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.data() + i0));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.data() + i0));
      const __m256i xh = _mm256_srli_epi64(x, 1), yh = _mm256_srli_epi64(y, 1);
      // andnot complements its first operand, so the OR of the codes has to come first.
      const __m256i opp = _mm256_and_si256(_mm256_andnot_si256(_mm256_or_si256(x, y), _mm256_xor_si256(xh, yh)), lanes);
      const __m256i miss = _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(x, xh), _mm256_and_si256(y, yh)), lanes);
      const __m256i het = _mm256_and_si256(_mm256_andnot_si256(_mm256_or_si256(xh, yh), _mm256_and_si256(x, y)), lanes);
      sum[0] = _mm256_add_epi8(sum[0], byte_counts(opp, table, nibble));
      sum[1] = _mm256_add_epi8(sum[1], byte_counts(miss, table, nibble));
      sum[2] = _mm256_add_epi8(sum[2], byte_counts(het, table, nibble));
    }
    // The sum of absolute differences against zero adds each group of eight bytes into a 64-bit
    // total, which empties the byte sums before they could wrap. At 4 per step, a batch of more
    // than 63 steps could pass 255.
    for (int k = 0; k < 3; ++k) total[k] = _mm256_add_epi64(total[k], _mm256_sad_epu8(sum[k], zero));
  }
  std::int64_t t[3];
  for (int k = 0; k < 3; ++k) {
    // The aligned store below requires this 32-byte alignment.
    alignas(32) std::int64_t v[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), total[k]);
    t[k] = v[0] + v[1] + v[2] + v[3];
  }
  const pair_code_counts tail = count_pair_codes(a.subspan(n4, n - n4), b.subspan(n4, n - n4),
                                                 [](std::uint64_t x) { return __builtin_popcountll(x); });
  return {static_cast<std::int32_t>(t[0] + tail.opposing), static_cast<std::int32_t>(t[1] + tail.missing),
          static_cast<std::int32_t>(t[2] + tail.both_heterozygous)};
}

// Both features are required, as the function chosen by this test is compiled for both.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}
#endif
} // namespace

// Tries the widest version first; all of them apply the same three masks, so the choice affects
// speed and not the counts.
pair_code_counts count_pair_codes_w8(packed_row a, packed_row b) {
#if defined(__x86_64__) || defined(__i386__)
  if (has_avx2()) return count_pair_codes_avx2(a, b);
  if (has_popcnt()) return count_pair_codes_popcnt(a, b);
#endif
  return count_pair_codes(a, b, [](std::uint64_t x) { return __builtin_popcountll(x); });
}

// One plane word covers 64 codes: 64 codes need 1 word and 65 need 2. Zero or negative n still
// gives 1.
std::int64_t plane_word_count(std::int64_t n) { return n <= 0 ? 1 : (n - 1) / 64 + 1; }

void homozygote_planes_w8(packed_row row, std::int64_t n, std::span<std::uint64_t> zero, std::span<std::uint64_t> two) {
  const std::size_t planes = static_cast<std::size_t>(plane_word_count(n));
  // Both planes are written for every word below, so the shorter of the two spans has to hold them
  // all.
  RT_CHECK_INDEX("homozygote plane words", static_cast<std::int64_t>(planes), 0, static_cast<std::int64_t>(std::min(zero.size(), two.size())));
  for (std::size_t k = 0; k < planes; ++k) {
    code_lanes lo, hi;
    // A packed word holds 32 codes, so plane word k takes packed words 2k for its low half and 2k
    // + 1 for its high half.
    if (2 * k < row.size()) lo = lanes_of(row[2 * k]);
    if (2 * k + 1 < row.size()) hi = lanes_of(row[2 * k + 1]);
    // Codes from n on (the packed tail reads as code 0) are cleared.
    const std::int64_t valid = std::clamp<std::int64_t>(n - 64 * static_cast<std::int64_t>(k), 0, 64);
    // With n = 70, word 0 keeps all 64 bits and word 1 keeps 6 (0x3f). The full word is a separate
    // case because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t keep = valid == 64 ? ~0ull : (1ull << valid) - 1;
    zero[k] = (gather_even_bits(lo.zero) | gather_even_bits(hi.zero) << 32) & keep;
    two[k] = (gather_even_bits(lo.two) | gather_even_bits(hi.two) << 32) & keep;
  }
}

// Works on 64 codes per word, against 32 in the packed rows. The bits cleared past the last code
// matter here: left set, the padding would count as code 0 and oppose a 2 in a longer row.
std::int32_t count_opposing_planes(std::span<const std::uint64_t> zero_a, std::span<const std::uint64_t> two_a,
                                   std::span<const std::uint64_t> zero_b, std::span<const std::uint64_t> two_b) {
  const std::size_t n = std::min({zero_a.size(), two_a.size(), zero_b.size(), two_b.size()});
  return count_bits(n, [&](std::size_t i) { return opposing_bits(zero_a[i], two_a[i], zero_b[i], two_b[i]); });
}

// Under either rule, a value equal to the threshold is no conflict. The count rule ignores n.
// Under the fraction rule, 5 conflicts in 200 give 0.025; with n = 0 and no conflicts the quotient
// is NaN, which compares false.
bool is_parent_conflict(std::int32_t count, std::int32_t n, const pair_rule& rule) {
  if (rule.count_rule) return count > rule.exclusion_threshold_nb;
  // The division is done in single precision and widened only afterwards, so a fraction very near
  // the threshold can be decided differently than by a double division.
  const float fraction = static_cast<float>(count) / static_cast<float>(n);
  return static_cast<double>(fraction) > rule.exclusion_threshold;
}

} // namespace genotypes
