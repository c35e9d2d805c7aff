// Store of relationship pairs: the pair's number and its hash, tagged Robin Hood slots in shards,
// the plan's drops made in place, growth of one shard at a time.
#include "pedigree/pair_store.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "pedigree/pedigree.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

using u128 = unsigned __int128;

constexpr std::int64_t start_slots = 8192;
constexpr int most_shard_bits = 6;
// Longest distance of an entry from its home (at most 254); a shard grows rather than go
// further. The tag's top byte (or top 16 bits of a wide tag) holds the distance plus one, 0
// marking an empty slot; a shard has that many slots after its last home.
constexpr int longest_distance = 254;
constexpr int narrow_rem_bits = 24, wide_rem_bits = 48;

constexpr std::int32_t late_steps = 4096;
// An animal with this many progeny is a "many" animal of a pair's kind.
constexpr std::int32_t many_progeny = 10;
// The kinds of a pair from least to most kept, by which of its animals have many progeny: neither,
// the older only, the younger only, both. A recomputation follows the younger animal's parents, so
// a pair whose younger animal has many progeny is met again through every one of them.
constexpr std::int32_t kinds = 4;
constexpr std::int32_t classes = kinds * late_steps;

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// A shard grows by a quarter (at least 16 slots).
std::int64_t grown(std::int64_t m) { return m + std::max<std::int64_t>(m / 4, 16); }

// The home of the number x (w bits) among m home slots: monotone in x.
std::int64_t home_of(std::uint64_t x, std::int64_t m, int w) {
  return static_cast<std::int64_t>((static_cast<u128>(x) * static_cast<u128>(m)) >> w);
}

// The pair (lo, hi) of its number q = (hi - 1)(hi - 2) / 2 + lo - 1.
std::pair<std::int32_t, std::int32_t> pair_of(std::uint64_t q) {
  auto r = static_cast<std::uint64_t>((1.0 + std::sqrt(8.0 * static_cast<double>(q) + 1.0)) / 2.0);
  while (r > 1 && r * (r - 1) / 2 > q) --r;
  while ((r + 1) * r / 2 <= q) ++r;
  return {static_cast<std::int32_t>(q - r * (r - 1) / 2 + 1), static_cast<std::int32_t>(r + 1)};
}

// A slot is its tag followed by its value, packed (12 bytes with 4-byte tags), so that the value a
// probe finds lies in the line the probe read.
template <class Tag> struct layout {
  static constexpr std::int64_t bytes = sizeof(Tag) + 8;
  static Tag tag(const double* base, std::int64_t i) {
    Tag t;
    std::memcpy(&t, reinterpret_cast<const unsigned char*>(base) + i * bytes, sizeof t);
    return t;
  }
  static void set_tag(double* base, std::int64_t i, Tag t) {
    std::memcpy(reinterpret_cast<unsigned char*>(base) + i * bytes, &t, sizeof t);
  }
  static std::uint64_t value(const double* base, std::int64_t i) {
    std::uint64_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(base) + i * bytes + sizeof(Tag), sizeof v);
    return v;
  }
  static void set_value(double* base, std::int64_t i, std::uint64_t v) {
    std::memcpy(reinterpret_cast<unsigned char*>(base) + i * bytes + sizeof(Tag), &v, sizeof v);
  }
  static std::int64_t doubles(std::int64_t slots) { return (slots * bytes + 7) / 8; }
};

std::uint64_t inverse_odd(std::uint64_t c) { // c * result = 1 modulo 2^64
  std::uint64_t x = c;
  for (int k = 0; k < 6; ++k) x *= 2 - c * x;
  return x;
}

constexpr std::uint64_t mul1 = 0xbf58476d1ce4e5b9ULL, mul2 = 0x94d049bb133111ebULL;

// The least number whose home is h: ceil(h 2^w / m), walked home by home where homes are close.
struct home_walk {
  std::uint64_t m;
  int w;
  std::uint64_t step_q, step_r; // 2^w = step_q m + step_r
  std::int64_t h = 0;
  std::uint64_t q = 0, r = 0; // h 2^w = q m + r

  home_walk(std::int64_t m_, int w_) : m(static_cast<std::uint64_t>(m_)), w(w_) {
    const u128 one = u128{1} << w;
    step_q = static_cast<std::uint64_t>(one / m);
    step_r = static_cast<std::uint64_t>(one % m);
  }
  std::uint64_t least(std::int64_t home) {
    if (home < h || home - h > 8) {
      const u128 num = static_cast<u128>(home) << w;
      q = static_cast<std::uint64_t>(num / m);
      r = static_cast<std::uint64_t>(num % m);
      h = home;
    }
    for (; h < home; ++h) {
      q += step_q;
      r += step_r;
      if (r >= m) {
        r -= m;
        ++q;
      }
    }
    return q + (r != 0 ? 1 : 0);
  }
  // The number whose home is home and whose low bits (under mask) are rem.
  std::uint64_t number(std::int64_t home, std::uint64_t rem, std::uint64_t mask) {
    const std::uint64_t low = least(home);
    return low + ((rem - low) & mask);
  }
};

} // namespace

struct pair_store::carried {
  std::uint64_t rem;
  std::int64_t home;
  std::uint64_t value;
};

// 1 <= lo < hi: the pairs in the order of the larger number, numbered from 0:
// (hi - 1)(hi - 2) / 2 + lo - 1.
std::uint64_t pair_store::number_of(std::int32_t lo, std::int32_t hi) const {
  const auto t = static_cast<std::uint64_t>(hi - 1);
  return t * (t - 1) / 2 + static_cast<std::uint64_t>(lo - 1);
}

// An invertible mix of the key's bits: shifts and odd multipliers modulo 2^key_bits.
std::uint64_t pair_store::mix(std::uint64_t z) const {
  z ^= z >> shift_;
  z = (z * mul1) & key_mask_;
  z ^= z >> shift_;
  z = (z * mul2) & key_mask_;
  z ^= z >> shift_;
  return z;
}

std::uint64_t pair_store::unmix(std::uint64_t z) const {
  const auto unshift = [this](std::uint64_t y) {
    std::uint64_t x = y;
    for (int b = shift_; b < key_bits_; b += shift_) x = y ^ (x >> shift_);
    return x;
  };
  z = unshift(z);
  z = (z * inverse_odd(mul2)) & key_mask_;
  z = unshift(z);
  z = (z * inverse_odd(mul1)) & key_mask_;
  return unshift(z);
}

int pair_store::rem_bits_for(std::int64_t m) const {
  const u128 c = ((u128{1} << low_bits_) + static_cast<u128>(m) - 1) / static_cast<u128>(m);
  return c <= 1 ? 0 : std::bit_width(static_cast<std::uint64_t>(c - 1));
}

// The fewest home slots whose tags of most bits can hold what the home leaves of a number.
std::int64_t pair_store::least_home_slots(int most) const {
  return low_bits_ > most ? std::int64_t{1} << (low_bits_ - most) : 1;
}

void pair_store::make_shard(shard& s, std::int64_t m) const {
  s.m = m;
  s.held = 0;
  s.rem_bits = rem_bits_for(m);
  const std::int64_t count = m + tail_;
  s.groups.allocate(1, wide_ ? layout<std::uint64_t>::doubles(count) : layout<std::uint32_t>::doubles(count));
}

void pair_store::reset(std::int32_t n, int probe_limit) {
  n_ = std::max(n, 0);
  limit_ = static_cast<std::uint64_t>(std::clamp(probe_limit, 1, longest_distance));
  tail_ = static_cast<std::int64_t>(limit_) + 1;
  step_ = 0;
  filled_ = 0;
  const std::uint64_t pairs = n_ >= 2 ? static_cast<std::uint64_t>(n_) * static_cast<std::uint64_t>(n_ - 1) / 2 : 1;
  key_bits_ = std::max(static_cast<int>(std::bit_width(pairs - 1)), 2);
  key_mask_ = key_bits_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << key_bits_) - 1;
  shift_ = (key_bits_ + 1) / 2;
  shard_bits_ = std::clamp(static_cast<int>(std::bit_width(static_cast<std::uint32_t>(n_))) - 14, 0, std::min(most_shard_bits, key_bits_ - 1));
  low_bits_ = key_bits_ - shard_bits_;
  low_mask_ = (std::uint64_t{1} << low_bits_) - 1;
  const std::int64_t count = std::int64_t{1} << shard_bits_;
  // 4-byte tags unless their least table would pass 4 slots an animal.
  wide_ = least_home_slots(narrow_rem_bits) * count > std::max<std::int64_t>(start_slots, 4 * std::int64_t{n_});
  const std::int64_t least = least_home_slots(wide_ ? wide_rem_bits : narrow_rem_bits);
  const std::int64_t m = std::max({least, std::int64_t{16}, (start_slots + count - 1) / count});
  shards_.clear(); // the old table goes before the new one is made
  shards_.resize(static_cast<std::size_t>(count));
  for (shard& s : shards_) make_shard(s, m);
  slots_ = reported_ = m * count;
  keep_all();
}

void pair_store::plan(std::span<const ped_row> rows, std::int64_t max_slots) {
  const std::vector<std::int32_t> last = last_descendants(rows), progeny = progeny_counts(rows);
  std::int32_t first = 0, end = 1;
  if (rows.size() > 1) {
    const auto [lo, hi] = std::minmax_element(rows.begin() + 1, rows.end(),
                                              [](const ped_row& a, const ped_row& b) { return a.position < b.position; });
    first = lo->position;
    end = hi->position + 1;
  }
  const std::int64_t span = std::max<std::int64_t>(std::int64_t{end} - first, 1);
  // One record an animal, so that a pass over the table reads two records a pair.
  plan_.assign(rows.size(), {});
  for (std::size_t a = 1; a < rows.size(); ++a) {
    const std::int64_t late = std::clamp<std::int64_t>(rows[a].position - first, 0, span - 1) * late_steps / span;
    plan_[a] = {rows[a].position, last[a], static_cast<std::uint32_t>(late), progeny[a] >= many_progeny ? 1U : 0U};
  }
  max_pairs_ = 3 * std::max<std::int64_t>(max_slots, start_slots) / 4;
  floor_ = 0;
}

void pair_store::keep_all() {
  plan_ = {};
  max_pairs_ = 0;
  floor_ = 0;
}

template <class Tag> bool pair_store::find_in(std::uint64_t h, double& v) const {
  using L = layout<Tag>;
  const shard& s = shards_[static_cast<std::size_t>(h >> low_bits_)];
  const std::uint64_t x = h & low_mask_;
  const int rb = s.rem_bits;
  const std::int64_t home = home_of(x, s.m, low_bits_);
  const Tag rem = static_cast<Tag>(x & ((std::uint64_t{1} << rb) - 1));
  const double* base = s.groups.data();
  for (Tag d = 1;; ++d) { // distance plus one
    const Tag t = L::tag(base, home + d - 1);
    if (t == static_cast<Tag>(d << rb | rem)) {
      v = std::bit_cast<double>(L::value(base, home + d - 1));
      return true;
    }
    if ((t >> rb) < d) return false; // an empty slot, or an entry nearer its home than this one
  }
}

bool pair_store::find(std::int32_t lo, std::int32_t hi, double& v) const {
  if (lo < 1 || hi <= lo || hi > n_ || shards_.empty()) return false;
  const std::uint64_t h = mix(number_of(lo, hi));
  return wide_ ? find_in<std::uint64_t>(h, v) : find_in<std::uint32_t>(h, v);
}

// Robin Hood: the entry takes the slot of one nearer its home and carries that one on. False
// (c then being the entry still out, with its home) when an entry would go beyond the limit.
template <class Tag> bool pair_store::place(shard& s, carried& c) const {
  using L = layout<Tag>;
  const int rb = s.rem_bits;
  const std::uint64_t rem_mask = (std::uint64_t{1} << rb) - 1;
  double* base = s.groups.data();
  std::int64_t pos = c.home;
  for (std::uint64_t d = 0;;) {
    const Tag t = L::tag(base, pos);
    if (t == 0) {
      L::set_tag(base, pos, static_cast<Tag>((d + 1) << rb | c.rem));
      L::set_value(base, pos, c.value);
      return true;
    }
    const std::uint64_t dr = (std::uint64_t{t} >> rb) - 1;
    if (dr < d) {
      L::set_tag(base, pos, static_cast<Tag>((d + 1) << rb | c.rem));
      const std::uint64_t v = L::value(base, pos);
      L::set_value(base, pos, c.value);
      c.value = v;
      c.rem = t & rem_mask;
      d = dr;
    }
    ++pos;
    if (++d > limit_) {
      c.home = pos - static_cast<std::int64_t>(d);
      return false;
    }
  }
}

template <class Tag> void pair_store::rebuild(std::size_t si, std::int64_t m) {
  using L = layout<Tag>;
  shard& s = shards_[si];
  for (;; m = grown(m)) {
    shard next;
    make_shard(next, m);
    const int rb = s.rem_bits;
    const std::uint64_t rem_mask = (std::uint64_t{1} << rb) - 1, next_mask = (std::uint64_t{1} << next.rem_bits) - 1;
    home_walk walk(s.m, low_bits_);
    const double* base = s.groups.data();
    bool placed = true;
    for (std::int64_t pos = 0, end = s.m + tail_; pos < end && placed; ++pos) {
      const Tag t = L::tag(base, pos);
      if (t == 0) continue;
      const std::int64_t home = pos - static_cast<std::int64_t>((std::uint64_t{t} >> rb) - 1);
      const std::uint64_t x = walk.number(home, t & rem_mask, rem_mask);
      carried c{x & next_mask, home_of(x, m, low_bits_), L::value(base, pos)};
      placed = place<Tag>(next, c);
    }
    if (!placed) continue;
    next.held = s.held;
    next.fresh = s.fresh;
    slots_ += m - s.m;
    s = std::move(next);
    return;
  }
}

template <class Tag> void pair_store::insert(std::size_t si, std::uint64_t x, std::uint64_t value) {
  shard& s = shards_[si];
  carried c{x & ((std::uint64_t{1} << s.rem_bits) - 1), home_of(x, s.m, low_bits_), value};
  ++s.held;
  ++s.fresh;
  ++filled_;
  while (!place<Tag>(s, c)) { // the entry still out goes in after the shard has grown
    const std::uint64_t out = home_walk(s.m, low_bits_).number(c.home, c.rem, (std::uint64_t{1} << s.rem_bits) - 1);
    rebuild<Tag>(si, grown(s.m));
    c = {out & ((std::uint64_t{1} << s.rem_bits) - 1), home_of(out, s.m, low_bits_), c.value};
  }
}

// Keeps the entries keep(lo, hi) accepts: each moves to the first free slot from its home, at or
// before its old place, so the shard stays ordered by home with every probe sequence unbroken.
template <class Tag, class F> void pair_store::sweep(shard& s, std::size_t si, F&& keep) {
  using L = layout<Tag>;
  const int rb = s.rem_bits;
  const std::uint64_t rem_mask = (std::uint64_t{1} << rb) - 1;
  home_walk walk(s.m, low_bits_);
  double* base = s.groups.data();
  const std::uint64_t high = static_cast<std::uint64_t>(si) << low_bits_;
  std::int64_t free = 0;
  for (std::int64_t pos = 0, end = s.m + tail_; pos < end; ++pos) {
    const Tag t = L::tag(base, pos);
    if (t == 0) continue;
    const std::uint64_t rem = t & rem_mask;
    const std::int64_t home = pos - static_cast<std::int64_t>((std::uint64_t{t} >> rb) - 1);
    const auto [lo, hi] = pair_of(unmix(high | walk.number(home, rem, rem_mask)));
    L::set_tag(base, pos, 0);
    if (!keep(lo, hi)) {
      --s.held;
      --filled_;
      continue;
    }
    const std::int64_t to = std::max(home, free);
    const std::uint64_t value = L::value(base, pos);
    L::set_tag(base, to, static_cast<Tag>(static_cast<std::uint64_t>(to - home + 1) << rb | rem));
    L::set_value(base, to, value);
    free = to + 1;
  }
}

void pair_store::drop_unneeded(std::size_t si) {
  shards_[si].fresh = 0;
  const auto keep = [this](std::int32_t lo, std::int32_t hi) { return needed(lo, hi); };
  if (wide_) sweep<std::uint64_t>(shards_[si], si, keep);
  else sweep<std::uint32_t>(shards_[si], si, keep);
}

void pair_store::grow(std::size_t si) {
  const std::int64_t before = slots_;
  const shard& s = shards_[si];
  if (wide_) rebuild<std::uint64_t>(si, grown(s.m));
  else rebuild<std::uint32_t>(si, grown(s.m));
  if (slots_ >= 2 * reported_) {
    rt::write(6, "(a,i15,a,i15,a,f10.4)", "hash matrix increased from ", reported_, " to ", slots_,
              " % filled: ", static_cast<double>(filled_) / static_cast<double>(before));
    reported_ = slots_;
  }
}

// The class of a pair: its kind, then how late its younger animal comes (4096 steps over the
// positions).
std::int32_t pair_store::class_of(std::int32_t lo, std::int32_t hi) const {
  const plan_animal &a = plan_[at(lo)], &b = plan_[at(hi)];
  const bool hi_younger = a.position < b.position;
  const plan_animal &y = hi_younger ? b : a, &x = hi_younger ? a : b;
  return static_cast<std::int32_t>((2 * y.many + x.many) * late_steps + y.late);
}

std::int32_t pair_store::pair_class(std::int32_t lo, std::int32_t hi) const {
  const auto last = static_cast<std::int32_t>(plan_.size()) - 1;
  return lo < 1 || hi < 1 || lo > last || hi > last ? 0 : class_of(lo, hi);
}

// Whether an animal still to come can meet the pair: both animals have descendants from step_ on.
bool pair_store::alive(std::int32_t lo, std::int32_t hi) const {
  return std::min(plan_[at(lo)].last, plan_[at(hi)].last) >= step_;
}

bool pair_store::admit(std::int32_t lo, std::int32_t hi) const { return floor_ == 0 || class_of(lo, hi) >= floor_; }

bool pair_store::needed(std::int32_t lo, std::int32_t hi) const {
  return plan_.empty() || (alive(lo, hi) && admit(lo, hi));
}

// Drops the pairs no longer alive and counts the others by class: the least class that leaves at
// most three quarters of the largest number of pairs held becomes the floor.
void pair_store::raise_floor() {
  std::vector<std::int64_t> count(classes, 0);
  const auto tally = [this, &count](std::int32_t lo, std::int32_t hi) {
    if (!alive(lo, hi)) return false;
    ++count[at(class_of(lo, hi))];
    return true;
  };
  for (std::size_t si = 0; si < shards_.size(); ++si) {
    shards_[si].fresh = 0;
    if (wide_) sweep<std::uint64_t>(shards_[si], si, tally);
    else sweep<std::uint32_t>(shards_[si], si, tally);
  }
  std::int64_t kept = filled_;
  std::int32_t t = floor_;
  while (t < classes && 4 * kept > 3 * max_pairs_) kept -= count[at(t++)];
  floor_ = t;
}

// At the largest number of pairs: the pairs no longer needed go, and the least classes when the
// others would hold more than three quarters of it.
void pair_store::make_room() {
  const std::int32_t before = floor_;
  raise_floor();
  if (floor_ > before)
    for (std::size_t si = 0; si < shards_.size(); ++si) drop_unneeded(si);
}

void pair_store::put(std::int32_t lo, std::int32_t hi, double v) {
  if (lo < 1 || hi <= lo || hi > n_) return;
  if (shards_.empty()) reset(n_, static_cast<int>(limit_));
  if (!admit(lo, hi)) return;
  if (max_pairs_ > 0 && filled_ >= max_pairs_) {
    make_room();
    if (!admit(lo, hi)) return;
  }
  const std::uint64_t h = mix(number_of(lo, hi));
  const auto si = static_cast<std::size_t>(h >> low_bits_);
  const shard& s = shards_[si];
  if (8 * (s.held + 1) > 7 * s.m) { // past seven eighths full
    // A drop pass once a third of the pairs are new since the last: the passes cost about
    // what the growth steps do, not a pass a step.
    if (!plan_.empty() && 3 * s.fresh >= s.held) drop_unneeded(si);
    if (10 * s.held > 7 * s.m) grow(si);
  }
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  if (wide_) insert<std::uint64_t>(si, h & low_mask_, bits);
  else insert<std::uint32_t>(si, h & low_mask_, bits);
}

} // namespace pedigree
