// Store of relationship pairs: slot searches, the plan's drops made in place, growth by doubling.
#include "pedigree/pair_store.hpp"

#include <algorithm>
#include <bit>

#include "pedigree/pedigree.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

constexpr int first_bits = 13; // 8192 slots
constexpr std::int32_t late_steps = 4096;
// An animal with this many progeny is a "many" animal of a pair's kind.
constexpr std::int32_t many_progeny = 10;
// The kinds of a pair from least to most kept, by which of its animals have many progeny: neither,
// the older only, the younger only, both. A recomputation follows the younger animal's parents, so
// a pair whose younger animal has many progeny is met again through every one of them.
constexpr std::int32_t kinds = 4;
constexpr std::int32_t classes = kinds * late_steps;

std::uint64_t key_of(std::int32_t lo, std::int32_t hi) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(lo)) << 32 | static_cast<std::uint32_t>(hi);
}

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

} // namespace

void pair_store::reset(std::int32_t n) {
  table_.allocate(2, std::int64_t{1} << first_bits); // releases the old table first
  size_ = std::int64_t{1} << first_bits;
  bits_ = first_bits;
  filled_ = 0;
  n_ = n;
  step_ = 0;
  keep_all();
}

void pair_store::plan(std::span<const ped_row> rows, std::int64_t max_slots) {
  const auto n = static_cast<std::int32_t>(rows.size()) - 1;
  const std::vector<std::int32_t> last = last_descendants(rows);
  std::vector<std::int32_t> progeny(rows.size(), 0);
  for (std::size_t c = 1; c < rows.size(); ++c)
    for (std::int32_t p : {rows[c].sire, rows[c].dam})
      if (p >= 1 && p <= n) ++progeny[at(p)];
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
  max_slots_ = std::max<std::int64_t>(max_slots, std::int64_t{1} << first_bits);
  max_pairs_ = 3 * max_slots_ / 4;
  floor_ = 0;
}

void pair_store::keep_all() {
  plan_ = {};
  max_slots_ = 0;
  max_pairs_ = 0;
  floor_ = 0;
}

// The top bits of the key after a full mix: pairs of neighbouring numbers spread over the table.
std::int64_t pair_store::home(std::uint64_t key) const {
  std::uint64_t z = key;
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<std::int64_t>(z >> (64 - bits_));
}

void pair_store::insert(std::uint64_t key, std::uint64_t value) {
  const std::int64_t mask = size_ - 1;
  std::int64_t k = home(key);
  while (slot(k)[0] != 0) k = (k + 1) & mask;
  std::uint64_t* s = slot(k);
  s[0] = key;
  s[1] = value;
  ++filled_;
}

bool pair_store::find(std::int32_t lo, std::int32_t hi, double& v) const {
  if (size_ == 0) return false;
  const std::uint64_t key = key_of(lo, hi);
  const std::int64_t mask = size_ - 1;
  for (std::int64_t k = home(key);; k = (k + 1) & mask) {
    const std::uint64_t* s = slot(k);
    if (s[0] == key) {
      v = std::bit_cast<double>(s[1]);
      return true;
    }
    if (s[0] == 0) return false;
  }
}

// The class of a pair: its kind, then how late its younger animal comes (4096 steps over the
// positions).
std::int32_t pair_store::class_of(std::uint64_t key) const {
  const auto lo = static_cast<std::int32_t>(key >> 32), hi = static_cast<std::int32_t>(key & 0xffffffffU);
  const plan_animal &a = plan_[at(lo)], &b = plan_[at(hi)];
  const bool hi_younger = a.position < b.position;
  const plan_animal &y = hi_younger ? b : a, &x = hi_younger ? a : b;
  return static_cast<std::int32_t>((2 * y.many + x.many) * late_steps + y.late);
}

std::int32_t pair_store::pair_class(std::int32_t lo, std::int32_t hi) const { return class_of(key_of(lo, hi)); }

// Whether an animal still to come can meet the pair: both animals have descendants from step_ on.
bool pair_store::alive(std::uint64_t key) const {
  const auto lo = static_cast<std::size_t>(key >> 32), hi = static_cast<std::size_t>(key & 0xffffffffU);
  return std::min(plan_[lo].last, plan_[hi].last) >= step_;
}

bool pair_store::needed(std::uint64_t key) const { return plan_.empty() || (alive(key) && admit(key)); }

// Empties the slots of the pairs no longer needed and enters the others again, slot after slot
// from an empty one on: each then lands on the first free slot from its home, at or before its
// old place, so every probe sequence stays unbroken.
void pair_store::drop_unneeded() {
  const std::int64_t mask = size_ - 1;
  std::int64_t start = 0;
  while (slot(start)[0] != 0) ++start; // the table is never full
  for (std::int64_t t = 1; t <= size_; ++t) {
    std::uint64_t* s = slot((start + t) & mask);
    const std::uint64_t key = s[0], value = s[1];
    if (key == 0) continue;
    s[0] = 0;
    --filled_;
    if (needed(key)) insert(key, value);
  }
}

// The least class that leaves at most three quarters of the largest number of pairs held once the
// pairs no longer needed are dropped.
void pair_store::raise_floor() {
  std::vector<std::int64_t> count(classes, 0);
  std::int64_t kept = 0;
  for (std::int64_t k = 0; k < size_; ++k) {
    const std::uint64_t key = slot(k)[0];
    if (key == 0 || !alive(key)) continue;
    ++count[at(class_of(key))];
    ++kept;
  }
  std::int32_t t = floor_;
  while (t < classes && 4 * kept > 3 * max_pairs_) kept -= count[at(t++)];
  floor_ = t;
}

bool pair_store::admit(std::uint64_t key) const { return floor_ == 0 || class_of(key) >= floor_; }

// At the largest number of pairs: the pairs no longer needed go, and the least classes when the
// others would hold more than three quarters of it.
void pair_store::make_room() {
  raise_floor();
  drop_unneeded();
}

void pair_store::grow() {
  sparse::slot_array old = std::move(table_);
  const std::int64_t old_size = size_;
  const std::int64_t old_filled = filled_;
  table_.allocate(2, 2 * old_size);
  size_ = 2 * old_size;
  ++bits_;
  filled_ = 0;
  const auto* p = reinterpret_cast<const std::uint64_t*>(old.data());
  for (std::int64_t k = 0; k < old_size; ++k)
    if (p[2 * k] != 0) insert(p[2 * k], p[2 * k + 1]);
  rt::write(6, "(a,i15,a,i15,a,f10.4)", "hash matrix increased from ", old_size, " to ", size_,
            " % filled: ", static_cast<double>(old_filled) / static_cast<double>(old_size));
}

void pair_store::put(std::int32_t lo, std::int32_t hi, double v) {
  if (size_ == 0) reset(n_);
  const std::uint64_t key = key_of(lo, hi);
  if (!admit(key)) return;
  if (max_pairs_ > 0 && filled_ >= max_pairs_) {
    make_room();
    if (!admit(key)) return;
  }
  if (4 * (filled_ + 1) > 3 * size_) { // past three quarters full
    if (!plan_.empty()) drop_unneeded();
    if (2 * filled_ >= size_) grow();
  }
  insert(key, std::bit_cast<std::uint64_t>(v));
}

} // namespace pedigree
