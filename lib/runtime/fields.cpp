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

template <separators sep, bool prefix>
void fields::split_word(std::string_view line, std::int64_t keep, bool in_place) {
  std::uint64_t s;
  if (in_place) {
    // The bits past the line's end are separators: they end a field that runs to the end.
    s = separator_mask<sep>(line.data()) | ~std::uint64_t(0) << line.size();
  } else {
    alignas(16) char w[word];
    std::memcpy(w, line.data(), line.size());
    std::memset(w + line.size(), ' ', word - line.size()); // also ends a field at the line's end
    s = separator_mask<sep>(w);
  }
  const std::uint64_t shifted = (s << 1) | 1; // bit i: character i-1 is a separator
  std::uint64_t starts = ~s & shifted, ends = s & ~shifted;
  const std::int64_t most = prefix && keep >= 0 ? std::min<std::int64_t>(keep, word) : static_cast<std::int64_t>(word);
  if (f_.size() < static_cast<std::size_t>(most)) f_.resize(static_cast<std::size_t>(most) + 8);
  std::int64_t k = 0;
  const std::int64_t want = keep < 0 ? most : std::min<std::int64_t>(keep, most);
  for (; k < want && starts; ++k) {
    const int a = __builtin_ctzll(starts), e = __builtin_ctzll(ends);
    starts &= starts - 1;
    ends &= ends - 1;
    f_[static_cast<std::size_t>(k)] = std::string_view(line.data() + a, static_cast<std::size_t>(e - a));
  }
  if constexpr (prefix) {
    count_ = k;
  } else {
    std::int64_t rest = 0;
    for (; starts; starts &= starts - 1) ++rest; // the fields not kept, only counted
    count_ = k + rest;
  }
  kept_ = k;
}

template <separators sep, bool prefix>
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
    if (prefix && kept == want) break;
  }
  count_ = static_cast<std::int64_t>(prefix ? kept : count);
  kept_ = static_cast<std::int64_t>(kept);
}

// Each 64-character word of the line gives a mask of field starts (a non-separator after a
// separator) and of field ends (a separator after a non-separator); the k-th field runs from the
// k-th start to the k-th end. The last word is read from a blank-padded copy, which also ends a
// field that runs to the end of the line.
template <bool prefix>
void fields::split_at(std::string_view line, separators sep, std::int64_t keep, bool in_place) {
  // The separator set is fixed for each instance, so that its tests fold into the loops.
  const int how = line.size() < word ? 0 : line.size() < scalar_below ? 1 : 2;
  switch (sep) {
  case separators::blanks:
    return how == 0 ? split_word<separators::blanks, prefix>(line, keep, in_place)
         : how == 1 ? split_scalar<separators::blanks, prefix>(line, keep)
                    : split_masks<separators::blanks, prefix>(line, keep);
  case separators::blanks_tabs:
    return how == 0 ? split_word<separators::blanks_tabs, prefix>(line, keep, in_place)
         : how == 1 ? split_scalar<separators::blanks_tabs, prefix>(line, keep)
                    : split_masks<separators::blanks_tabs, prefix>(line, keep);
  case separators::free_format:
    return how == 0 ? split_word<separators::free_format, prefix>(line, keep, in_place)
         : how == 1 ? split_scalar<separators::free_format, prefix>(line, keep)
                    : split_masks<separators::free_format, prefix>(line, keep);
  }
}

void fields::split(std::string_view line, separators sep, std::int64_t keep) { split_at<false>(line, sep, keep, false); }

void fields::split_prefix(std::string_view line, separators sep, std::int64_t keep, std::size_t readable) {
  const bool in_place = readable >= word && readable >= line.size();
  if (keep < 0) return split_at<false>(line, sep, keep, in_place);
  split_at<true>(line, sep, keep, in_place);
}

template <separators sep, bool prefix>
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
    if (prefix && kept >= want && !open) break;
    if (!prefix) count += __builtin_popcountll(starts);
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
  count_ = prefix ? kept : count;
  kept_ = kept;
}

} // namespace rt
