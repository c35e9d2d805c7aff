// Field splitting: separator masks of 64 characters at a time and the fields between them.
#include "runtime/fields.hpp"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace rt {

namespace {

// Bit i set when character i of the 64 at p is a separator.
template <separators sep>
std::uint64_t separator_mask(const char* p) {
  std::uint64_t m = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    __m128i s = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
    if constexpr (sep != separators::blanks) s = _mm_or_si128(s, _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    if constexpr (sep == separators::free_format) {
      s = _mm_or_si128(s, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
      s = _mm_or_si128(s, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    }
    m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(s))) << (16 * q);
  }
  return m;
}

} // namespace

template <separators sep>
void fields::split_scalar(std::string_view line, std::int64_t keep) {
  const std::size_t want = keep < 0 ? SIZE_MAX : static_cast<std::size_t>(keep);
  std::size_t count = 0, kept = 0;
  std::string_view* out = f_.data();
  std::size_t room = f_.size();
  const char* p = line.data();
  const std::size_t e = line.size();
  std::size_t i = 0;
  while (i < e) {
    while (i < e && is_separator(p[i], sep)) ++i;
    if (i == e) break;
    const std::size_t j = i;
    while (i < e && !is_separator(p[i], sep)) ++i;
    ++count;
    if (kept < want) {
      if (kept == room) {
        f_.resize(room * 2 + 8);
        out = f_.data();
        room = f_.size();
      }
      out[kept++] = std::string_view(p + j, i - j);
    }
  }
  count_ = static_cast<std::int64_t>(count);
  kept_ = static_cast<std::int64_t>(kept);
}

// Each 64-character word of the line gives a mask of field starts (a non-separator after a
// separator) and of field ends (a separator after a non-separator); the k-th field runs from the
// k-th start to the k-th end. The last word is read from a blank-padded copy, which also ends a
// field that runs to the end of the line.
void fields::split(std::string_view line, separators sep, std::int64_t keep) {
  // The separator set is fixed for each instance, so that its tests fold into the loops.
  switch (sep) {
  case separators::blanks: return line.size() < scalar_below ? split_scalar<separators::blanks>(line, keep)
                                                              : split_masks<separators::blanks>(line, keep);
  case separators::blanks_tabs:
    return line.size() < scalar_below ? split_scalar<separators::blanks_tabs>(line, keep)
                                      : split_masks<separators::blanks_tabs>(line, keep);
  case separators::free_format:
    return line.size() < scalar_below ? split_scalar<separators::free_format>(line, keep)
                                      : split_masks<separators::free_format>(line, keep);
  }
}

template <separators sep>
void fields::split_masks(std::string_view line, std::int64_t keep) {
  const char* b = line.data();
  const std::size_t len = line.size();
  const std::size_t full = len / 64; // words read in place; the rest and a blank follow in `tail`
  alignas(16) char tail[64];
  std::uint64_t prev_sep = 1; // the line's start acts as a separator
  std::int64_t count = 0, kept = 0;
  const std::int64_t want = keep < 0 ? INT64_MAX : keep;
  std::uint64_t pending_start = 0; // start of a field whose end is in a later word
  bool open = false;
  auto emit = [&](std::uint64_t from, std::uint64_t to) {
    if (f_.size() <= static_cast<std::size_t>(kept)) f_.resize(f_.size() * 2 + 8);
    f_[static_cast<std::size_t>(kept++)] = std::string_view(b + from, to - from);
  };
  for (std::size_t w = 0; w <= full; ++w) {
    const char* p = b + w * 64;
    if (w == full) {
      const std::size_t rest = len - full * 64;
      std::memcpy(tail, p, rest);
      std::memset(tail + rest, ' ', 64 - rest);
      p = tail;
    }
    const std::uint64_t s = separator_mask<sep>(p);
    const std::uint64_t shifted = (s << 1) | prev_sep; // bit i: character i-1 is a separator
    std::uint64_t starts = ~s & shifted;
    std::uint64_t ends = s & ~shifted; // the separator right after a field
    prev_sep = s >> 63;
    count += __builtin_popcountll(starts);
    if (kept >= want) continue;
    // Starts and ends alternate along the line: a field left open in an earlier word ends at this
    // word's first end; then the k-th start pairs with the k-th end, and a start without its end
    // stays open into the next word.
    if (open) {
      if (!ends) continue; // the field runs through the whole word
      emit(pending_start, w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(ends)));
      ends &= ends - 1;
      open = false;
    }
    while (starts && kept < want) {
      const std::uint64_t start = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(starts));
      starts &= starts - 1;
      if (!ends) {
        pending_start = start;
        open = true;
        break;
      }
      emit(start, w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(ends)));
      ends &= ends - 1;
    }
  }
  count_ = count;
  kept_ = kept;
}

} // namespace rt
