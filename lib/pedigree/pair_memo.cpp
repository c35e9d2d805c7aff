// The store of computed relationships: lines of four slots, segments, the bound.
#include "pedigree/pair_memo.hpp"

#include <algorithm>

namespace pedigree {

namespace {

constexpr std::size_t min_lines = 16;
constexpr std::size_t probe_lines = 8;
constexpr std::uint64_t asked = std::uint64_t(1) << 63;

std::uint64_t key_of(std::int32_t i, std::int32_t j) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32 | static_cast<std::uint32_t>(j);
}

// Every bit of the pair mixed into every bit of the hash (a multiplication alone leaves the low
// bits to the low bits of the pair: pairs of one animal would crowd a few lines). The top bits
// choose the segment, the low ones the line.
std::uint64_t hash_of(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ull;
  return key ^ (key >> 33);
}

std::size_t line_of(std::uint64_t h, std::size_t lines) { return static_cast<std::size_t>(h) & (lines - 1); }

} // namespace

void pair_memo::reset(std::int32_t n, std::int64_t max_bytes) {
  n_ = n;
  filled_ = 0;
  const std::int64_t segments = std::int64_t(1) << segment_bits;
  max_lines_ = max_bytes > 0 ? std::max<std::int64_t>(1, max_bytes / segments / static_cast<std::int64_t>(sizeof(line))) : 0;
  // Lines a segment starts with: a power of two, within the bound.
  std::size_t lines = min_lines;
  while (max_lines_ > 0 && static_cast<std::int64_t>(lines) > max_lines_) lines /= 2;
  seg_.assign(static_cast<std::size_t>(segments), segment{});
  for (segment& g : seg_) g.lines.assign(lines, line{});
}

// A pair is in its home line or, when that was full, in one of the lines after it; lines only fill
// up (a pair that makes room takes its slot), so a lookup stops at the first line with a free slot.
double pair_memo::get(std::int32_t i, std::int32_t j) {
  const std::uint64_t key = key_of(i, j), h = hash_of(key);
  segment& g = seg_[h >> (64 - segment_bits)];
  const std::size_t mask = g.lines.size() - 1;
  std::size_t k = line_of(h, g.lines.size());
  for (std::size_t p = 0; p < g.lines.size(); ++p, k = (k + 1) & mask) {  // a full segment ends the search too
    line& l = g.lines[k];
    for (int s = 0; s < 4; ++s) {
      if ((l.key[s] & ~asked) == key) {
        l.key[s] |= asked;
        return l.value[s];
      }
      if (l.key[s] == 0) return 0.0;
    }
  }
  return 0.0;
}

void pair_memo::put(std::int32_t i, std::int32_t j, double v) {
  const std::uint64_t key = key_of(i, j), h = hash_of(key);
  segment& g = seg_[h >> (64 - segment_bits)];
  const bool bounded = max_lines_ > 0 && static_cast<std::int64_t>(g.lines.size()) >= max_lines_;
  if (!bounded && 4 * (g.count + 1) > 3 * 4 * static_cast<std::int64_t>(g.lines.size())) grow(g);
  // The segment stays at most three quarters full, so that a free slot, which ends a lookup, comes
  // soon: below the bound it grows; at the bound a pair takes a free slot of the next few lines
  // only while it is less full, and else makes room in its home line.
  const std::size_t mask = g.lines.size() - 1, home = line_of(h, g.lines.size());
  const bool fill = !bounded || 4 * (g.count + 1) <= 3 * 4 * static_cast<std::int64_t>(g.lines.size());
  for (std::size_t p = 0, k = home; fill && (!bounded || p < probe_lines); ++p, k = (k + 1) & mask) {
    line& l = g.lines[k];
    for (int s = 0; s < 4; ++s)
      if (l.key[s] == 0 || (l.key[s] & ~asked) == key) {
        if (l.key[s] == 0) {
          ++g.count;
          ++filled_;
        }
        l.key[s] = key;
        l.value[s] = v;
        return;
      }
  }
  // At the bound: the first pair of the home line not asked for since the last pass over it makes
  // room (the pass clears the marks it meets), so that the segment does not fill further; a full
  // home line keeps the lookups of the pairs beyond it going. An empty home line takes the pair.
  line& l = g.lines[home];
  int victim = -1;
  for (int s = 0; s < 4 && victim < 0; ++s) {
    if (l.key[s] == 0) continue;
    if ((l.key[s] & asked) == 0) victim = s;
    else l.key[s] &= ~asked;
  }
  if (victim < 0) {
    victim = static_cast<int>(h >> 40) & 3;
    if (l.key[victim] == 0) {
      ++g.count;
      ++filled_;
    }
  }
  l.key[victim] = key;
  l.value[victim] = v;
}

// The pairs again into twice the lines (three eighths full at most).
void pair_memo::grow(segment& g) {
  std::vector<line> lines(g.lines.size() * 2);
  const std::size_t mask = lines.size() - 1;
  for (const line& l : g.lines)
    for (int s = 0; s < 4; ++s) {
      if (l.key[s] == 0) continue;
      for (std::size_t k = line_of(hash_of(l.key[s] & ~asked), lines.size());; k = (k + 1) & mask) {
        line& t = lines[k];
        int free = 0;
        while (free < 4 && t.key[free] != 0) ++free;
        if (free == 4) continue;
        t.key[free] = l.key[s];
        t.value[free] = l.value[s];
        break;
      }
    }
  g.lines = std::move(lines);
}

std::int64_t pair_memo::slots() const {
  std::int64_t total = 0;
  for (const segment& g : seg_) total += 4 * static_cast<std::int64_t>(g.lines.size());
  return total;
}

} // namespace pedigree
