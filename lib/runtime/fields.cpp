// Field splitting: separator masks of 64 characters at a time and the fields between them.
#include "runtime/fields.hpp"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace rt {

namespace {

// Bit i set when character i of the 64 at p is a separator.
std::uint64_t separator_mask(const char* p, separators sep) {
  std::uint64_t m = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    __m128i s = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    if (sep != separators::blanks) s = _mm_or_si128(s, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    if (sep == separators::free_format) {
      s = _mm_or_si128(s, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
      s = _mm_or_si128(s, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    }
    m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(s))) << (16 * q);
  }
  return m;
}

} // namespace

// Each 64-character word of the line gives a mask of field starts (a non-separator after a
// separator) and of field ends (a separator after a non-separator); the k-th field runs from the
// k-th start to the k-th end. The last word is read from a blank-padded copy, which also ends a
// field that runs to the end of the line.
void fields::split(std::string_view line, separators sep, std::int64_t keep) {
  const char* b = line.data();
  const std::size_t len = line.size();
  const std::size_t full = len / 64; // words read in place; the rest and a blank follow in `tail`
  alignas(16) char tail[64];
  std::uint64_t prev_sep = 1; // the line's start acts as a separator
  std::int64_t count = 0, kept = 0;
  const std::int64_t want = keep < 0 ? INT64_MAX : keep;
  std::uint64_t pending_start = 0; // start of a field whose end is in a later word
  bool open = false;
  for (std::size_t w = 0; w <= full; ++w) {
    const char* p = b + w * 64;
    if (w == full) {
      const std::size_t rest = len - full * 64;
      std::memcpy(tail, p, rest);
      std::memset(tail + rest, ' ', 64 - rest);
      p = tail;
    }
    const std::uint64_t s = separator_mask(p, sep);
    const std::uint64_t shifted = (s << 1) | prev_sep; // bit i: character i-1 is a separator
    std::uint64_t starts = ~s & shifted;
    std::uint64_t ends = s & ~shifted; // the separator right after a field
    prev_sep = s >> 63;
    count += __builtin_popcountll(starts);
    // Pair starts and ends in order; a field left open runs into the next word.
    while ((starts || ends) && kept < want) {
      if (open) {
        if (!ends) break;
        const std::uint64_t e = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(ends));
        ends &= ends - 1;
        if (f_.size() <= static_cast<std::size_t>(kept)) f_.resize(f_.size() * 2 + 8);
        f_[static_cast<std::size_t>(kept++)] = std::string_view(b + pending_start, e - pending_start);
        open = false;
      } else {
        if (!starts) break;
        pending_start = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(starts));
        starts &= starts - 1;
        open = true;
      }
    }
  }
  count_ = count;
  kept_ = kept;
}

} // namespace rt
