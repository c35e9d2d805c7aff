// Hash-stored sparse matrix: slot searches, table making, adding with growth by rehashing,
// setting and reading elements, changes between upper and full storage, compressed rows from a
// slot array. A large table is read at random, so the adds are bound by memory latency: the
// searches fetch the slots of their next probes ahead and the growth re-enters the elements
// without reading the new table.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <vector>

#include "runtime/units.hpp"
#include "sparse.hpp"

namespace sparse {

namespace {

constexpr std::int32_t max_probes = 5000;
constexpr std::int64_t seed_c = 0x12345678;       // 305419896
constexpr std::int64_t seed_b = -1640531527;      // 0x9E3779B9 widened with its sign

// The module settings, read on every add: the accessor's one instance, looked up once.
inline storage_settings& the_settings() {
  static storage_settings& s = settings();
  return s;
}

// Largest slot count whose 3-row slot array can be addressed.
constexpr std::int64_t max_slots =
    static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() / (3 * sizeof(double)));

// Truncation toward zero to 8 bytes; values beyond the range saturate and NaN reads as 0, so a
// stray key cannot make the conversion undefined.
inline std::int64_t trunc8(double v) {
  if (v < 9.2233720368547758e18 && v > -9.2233720368547758e18) return static_cast<std::int64_t>(v);
  if (v != v) return 0;
  return v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
// Truncation to a 4-byte integer (wrapping like a 4-byte store of the 8-byte value).
inline std::int32_t trunc4(double v) { return static_cast<std::int32_t>(trunc8(v)); }

[[noreturn]] void overflow_stop(std::int64_t size) {
  rt::fail("hash matrix: indices overflow", size);
}

[[gnu::cold]] std::int64_t too_many_collisions() {
  rt::print("Pb 5000 collisions");
  return -1;
}

// The mixing state of a two-key search after its first mix; it depends on the key alone, not on
// the table's size, so it can be formed ahead of the search (and kept across a growth).
struct mixed_key {
  std::int64_t a, b, c;
};

inline mixed_key mix_key(std::int64_t r, std::int64_t s) {
  mixed_key m{r, s, seed_c};
  hash_mix(m.a, m.b, m.c);
  return m;
}

// Slot search of hash mode 2 on a 3-row slot array p of size slots (power of two), from the state
// m of the key's first mix. r and s are the truncated keys, dr and ds the reals written into a
// new slot. Returns the 1-based slot.
//
// The probe sequence depends on the key alone, so the slots of the next probes are known before
// the current one is read: with ahead > 1 the search keeps the slots of that many probes on the
// way to cache, so that a search of several probes waits about as long as one of a single probe
// (in a growing table half the searches need more than one).
template <int ahead = 1>
inline std::int64_t find2(double* p, std::int64_t size, std::int64_t r, std::int64_t s, double dr,
                          double ds, std::int32_t mode, std::int64_t& filled, mixed_key m) {
  const auto mask = static_cast<std::uint64_t>(size - 1);
  std::uint64_t next[ahead]; // c of probes probe .. probe + ahead - 1, by probe number modulo ahead
  next[0] = static_cast<std::uint64_t>(m.c);
  for (int t = 1; t < ahead; ++t) {
    hash_mix(m.a, m.b, m.c);
    next[t] = static_cast<std::uint64_t>(m.c);
    __builtin_prefetch(p + 3 * (next[t] & mask), 1);
  }
  for (std::int32_t probe = 1;; ++probe) {
    const int t = (probe - 1) % ahead;
    const auto k = static_cast<std::int64_t>(next[t] & mask);
    double* e = p + 3 * k;
    const std::int64_t er = trunc8(e[0]), ec = trunc8(e[1]);
    if (er == 0 && ec == 0) {
      if (mode == hash_insert) {
        e[0] = dr;
        e[1] = ds;
        ++filled;
        return k + 1;
      }
      return mode == hash_lookup ? 0 : k + 1;
    }
    if (er == r && ec == s) return k + 1;
    if (probe == max_probes) return too_many_collisions();
    hash_mix(m.a, m.b, m.c); // the state of probe + ahead
    next[t] = static_cast<std::uint64_t>(m.c);
    if (ahead > 1) __builtin_prefetch(p + 3 * (next[t] & mask), 1);
  }
}

// Address of the first slot the search for m looks at.
inline const double* first_slot(const sparse_hashm& x, const mixed_key& m) {
  return x.x.data() + 3 * (static_cast<std::uint64_t>(m.c) & static_cast<std::uint64_t>(x.size - 1));
}

// Slot search for a key of n reals in rows 1..n of each slot; I is the width of size and result.
template <class I>
I find_n(std::span<const double> keys, slot_array& slots, I size, std::int32_t mode, I& filled) {
  const auto n = static_cast<std::int64_t>(keys.size());
  if (n < 1 || n > slots.rows() || size < 1 || size > slots.cols()) return -1;
  auto key = [&](std::int64_t t) { return trunc8(keys[static_cast<std::size_t>(t - 1)]); };
  std::int64_t a = key(1), b = n >= 2 ? key(2) : seed_b, c = n >= 3 ? key(3) : seed_c;
  hash_mix(a, b, c);
  const std::int64_t q = n / 3, rem = n % 3;
  for (std::int64_t t = 2; t <= q; ++t) {
    a = key(3 * t - 2);
    b = key(3 * t - 1);
    c = key(3 * t);
    hash_mix(a, b, c);
  }
  if (q >= 1 && rem > 0) {
    a = key(3 * q + 1);
    if (rem == 2) b = key(3 * q + 2);
    hash_final(a, b, c);
  }
  const std::int64_t rows = slots.rows();
  const auto mask = static_cast<std::uint64_t>(size - 1);
  double* p = slots.data();
  for (std::int32_t probe = 1;; ++probe) {
    const auto k = static_cast<I>(static_cast<std::uint64_t>(c) & mask);
    double* e = p + rows * static_cast<std::int64_t>(k);
    bool empty = true, match = true;
    for (std::int64_t t = 1; t <= n; ++t) {
      const std::int64_t stored = trunc8(e[t - 1]);
      empty = empty && stored == 0;
      match = match && stored == key(t);
    }
    if (empty) {
      if (mode == hash_insert) {
        for (std::int64_t t = 1; t <= n; ++t) e[t - 1] = keys[static_cast<std::size_t>(t - 1)];
        ++filled;
        return k + 1;
      }
      return mode == hash_lookup ? 0 : k + 1;
    }
    if (match) return k + 1;
    if (probe == max_probes) return -1;
    hash_mix(a, b, c);
  }
}

// The mixing search of (i, j) from its first-mix state m.
template <int ahead = 1>
inline std::int64_t search(sparse_hashm& x, std::int32_t i, std::int32_t j, std::int32_t mode,
                           const mixed_key& m) {
  return find2<ahead>(x.x.data(), x.size, i, j, i, j, mode, x.filled, m);
}

// The older multiplier search for (i, j), with 4-byte copies of size and filled (written back).
inline std::int64_t search_old(slot_array& slots, std::int64_t size, std::int32_t i, std::int32_t j,
                               std::int32_t mode, std::int64_t& filled) {
  const double keys[2] = {static_cast<double>(i), static_cast<double>(j)};
  auto filled4 = static_cast<std::int32_t>(filled);
  const std::int32_t k = hash_probe_real(keys, slots, static_cast<std::int32_t>(size), mode, filled4);
  filled = filled4;
  return k;
}

// The element search of the table in force: hash mode 2 mixes, any other mode uses the older
// multiplier search.
inline std::int64_t search(sparse_hashm& x, std::int32_t i, std::int32_t j, std::int32_t mode) {
  if (settings().hash_mode == 2) [[likely]]
    return search(x, i, j, mode, mix_key(i, j));
  return search_old(x.x, x.size, i, j, mode, x.filled);
}

// The re-entry of the old slots in hash mode 2 when every key is a pair of 4-byte integers, as
// add_hashm stores them. Such keys are distinct (each was searched for before it was placed), so
// adding the elements one by one in slot order puts each into the first empty slot of its probe
// sequence, and nothing else. Which new slots are taken is kept in a bitmap (size / 8 bytes, which
// stays in cache), so that the probes read no slot memory and the new slots are only written; the
// bitmap words and new slots of the next elements are fetched ahead. The new table is at least
// twice the old one, so it stays below the fill limit. Returns false, with nothing printed, when a
// key is not such a pair or a search would give up after 5000 probes: the caller then empties y
// and adds the elements one by one.
bool rehash_pairs(const sparse_hashm& x, sparse_hashm& y) {
  const std::uint64_t mask = static_cast<std::uint64_t>(y.size - 1);
  std::vector<std::uint64_t> taken(static_cast<std::size_t>((y.size + 63) / 64), 0);
  const double* p = x.x.data();
  double* q = y.x.data();
  struct pending {
    std::int32_t i, j;
    double v;
    mixed_key m;
  };
  constexpr std::size_t depth = 16;
  pending ring[depth];
  std::size_t queued = 0, done = 0;
  std::int64_t k = 0, filled = 0;
  bool bad = false;
  // Queues the next element of the old table; false at its end or at a key that is not a pair of
  // 4-byte integers (bad is then set).
  auto take = [&]() {
    for (; k < x.size; ++k) {
      const double* e = p + 3 * k;
      if (trunc8(e[0]) == 0) continue;
      const std::int32_t i = trunc4(e[0]), j = trunc4(e[1]);
      if (static_cast<double>(i) != e[0] || static_cast<double>(j) != e[1]) {
        bad = true;
        return false;
      }
      if (y.storage == 'u' && j < i) continue; // add_hashm drops it
      pending& r = ring[queued++ % depth];
      r = {i, j, e[2], mix_key(i, j)};
      const std::uint64_t slot = static_cast<std::uint64_t>(r.m.c) & mask;
      __builtin_prefetch(&taken[slot >> 6], 1);
      __builtin_prefetch(q + 3 * slot, 1);
      ++k;
      return true;
    }
    return false;
  };
  while (queued < depth && take()) {
  }
  while (done < queued) {
    pending r = ring[done++ % depth];
    if (!bad) take();
    for (std::int32_t probe = 1;; ++probe) {
      const std::uint64_t slot = static_cast<std::uint64_t>(r.m.c) & mask;
      std::uint64_t& word = taken[slot >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
      if (!(word & bit)) {
        word |= bit;
        double* f = q + 3 * slot;
        f[0] = r.i;
        f[1] = r.j;
        f[2] = 0.0 + r.v; // the new slot's 0 plus the value, as the add makes it
        break;
      }
      if (probe == max_probes) return false;
      hash_mix(r.m.a, r.m.b, r.m.c);
    }
    ++filled;
  }
  if (bad) return false;
  y.filled = filled;
  return true;
}

// Grows the table by the grow factor (doubles it in hash mode 2) and re-enters the old slots
// in slot order, which fixes the new positions.
void grow(sparse_hashm& x) {
  const auto& st = settings();
  // The product is formed in single precision, as the factor is held.
  const float product = static_cast<float>(x.size) * st.grow_factor;
  std::int64_t new_size = product < 9.2233720368547758e18f ? static_cast<std::int64_t>(product)
                                                            : std::numeric_limits<std::int64_t>::max();
  if (new_size <= 0 || new_size < x.size) overflow_stop(new_size);
  // A factor that leaves the size unchanged would rehash forever: take at least one more slot.
  if (new_size == x.size) new_size = x.size + 1;

  sparse_hashm y;
  const char letter[2] = {x.storage, '\0'};
  init_hashm(y, x.n, new_size, letter);
  if (st.hash_mode != 2 || !rehash_pairs(x, y)) {
    if (st.hash_mode == 2) init_hashm(y, x.n, new_size, letter); // start again from empty slots
    // The old slots are read in order and handed over in blocks, so that the random writes into
    // the new table overlap; the order of entry, and with it every new position, is unchanged.
    constexpr std::size_t block = 1024;
    std::vector<hash_add> pending;
    pending.reserve(block);
    const double* p = x.x.data();
    for (std::int64_t k = 0; k < x.size; ++k) {
      const double* e = p + 3 * k;
      if (trunc8(e[0]) == 0) continue;
      pending.push_back({trunc4(e[0]), trunc4(e[1]), e[2]});
      if (pending.size() == block) {
        add_hashm(pending, y);
        pending.clear();
      }
    }
    add_hashm(pending, y);
  }
  rt::write(6, "(a,i15,a,i15,a,f10.4)", "hash matrix increased from ", x.size, " to ", y.size,
            " % filled: ", static_cast<double>(x.filled) / static_cast<double>(x.size));
  x = std::move(y);
}

[[noreturn]] void not_ready(const char* why) {
  rt::fail(why);
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::int64_t pow2_size(std::int64_t s) {
  if (s <= 1) return 1;
  if (s > (std::int64_t{1} << 62)) overflow_stop(s);
  return static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(s)));
}

std::int64_t hash_pos2(double r, double s, slot_array& slots, std::int64_t size,
                       std::int32_t mode, std::int64_t& filled) {
  if (size < 1 || size > slots.cols() || slots.rows() < 2) return -1;
  if (slots.rows() == 3) {
    const std::int64_t kr = trunc8(r), ks = trunc8(s);
    return find2(slots.data(), size, kr, ks, r, s, mode, filled, mix_key(kr, ks));
  }
  // Other slot layouts (the key in rows 1 and 2) take the general search, which starts alike.
  const double keys[2] = {r, s};
  const std::int64_t k = find_n<std::int64_t>(keys, slots, size, mode, filled);
  return k == -1 ? too_many_collisions() : k;
}

std::int32_t hash_pos_n(std::span<const double> keys, slot_array& slots, std::int32_t size,
                        std::int32_t mode, std::int32_t& filled) {
  return find_n<std::int32_t>(keys, slots, size, mode, filled);
}

std::int64_t hash_pos_n8(std::span<const double> keys, slot_array& slots, std::int64_t size,
                         std::int32_t mode, std::int64_t& filled) {
  return find_n<std::int64_t>(keys, slots, size, mode, filled);
}

std::int32_t hash_probe_real(std::span<const double> keys, slot_array& slots,
                             std::int32_t size, std::int32_t mode, std::int32_t& filled) {
  static constexpr double multipliers[10] = {5813, 1039, 53, 761, 197, 31, 887, 389, 277, 97};
  const auto n = static_cast<std::int64_t>(keys.size());
  if (n < 1 || n > 10 || n > slots.rows() || size < 1 || size > slots.cols()) return -1;
  std::int64_t h = 0;
  for (std::int64_t t = 0; t < n; ++t)
    h = trunc8(static_cast<double>(h) + multipliers[t] * keys[static_cast<std::size_t>(t)]);
  std::int64_t rem = h % size;
  auto slot = static_cast<std::int32_t>((rem < 0 ? -rem : rem) + 1);
  const std::int64_t rows = slots.rows();
  double* p = slots.data();
  for (std::int32_t probe = 1;; ++probe) {
    double* e = p + rows * (slot - 1);
    bool empty = true, match = true;
    for (std::int64_t t = 0; t < n; ++t) {
      const std::int32_t stored = trunc4(e[t]);
      empty = empty && stored == 0;
      match = match && stored == trunc4(keys[static_cast<std::size_t>(t)]);
    }
    if (empty) {
      if (mode == hash_insert) {
        for (std::int64_t t = 0; t < n; ++t) e[t] = keys[static_cast<std::size_t>(t)];
        ++filled;
        return slot;
      }
      return mode == hash_lookup ? 0 : slot;
    }
    if (match) return slot;
    if (probe == max_probes) return -1;
    slot = static_cast<std::int32_t>((static_cast<std::int64_t>(slot) + 16) % size + 1);
  }
}

void init_hashm(sparse_hashm& x, std::int32_t n, std::optional<std::int64_t> size, std::string_view storage) {
  auto& st = settings();
  if (st.hash_mode == 2) {
    st.power_of_two = true;
    st.grow_factor = 2.0f;
    st.fill_limit = 0.8f;
  }
  std::int64_t slots;
  if (size)
    slots = st.power_of_two ? pow2_size(*size) : *size;
  else if (!x.x.empty())
    slots = x.size;
  else
    slots = st.power_of_two ? pow2_size(st.default_size) : st.default_size;
  if (slots < 1) slots = 1;  // an empty table could hold nothing and grow from nothing
  // The older search works with 4-byte sizes; the slot array must be addressable.
  if (slots > max_slots || (st.hash_mode != 2 && slots > std::numeric_limits<std::int32_t>::max()))
    overflow_stop(slots);

  if (!x.x.empty() && x.x.rows() == 3 && x.x.cols() == slots)
    x.x.zero();
  else
    x.x.allocate(3, slots);  // releases the old array before taking the new one
  x.size = slots;
  x.n = n;
  x.filled = 0;
  x.status = 1;
  x.storage = !storage.empty() && storage.front() == 'f' ? 'f' : 'u';
}

namespace {

// The body of add_hashm over a slot search find(mode) for (i, j).
template <class Find>
inline void add_with(double v, std::int32_t i, std::int32_t j, sparse_hashm& x, Find&& find) {
  for (;;) {
    if (x.status != 1) [[unlikely]]
      not_ready("Structure sparse_hashm not ready; probably destroyed by solving");
    if (x.storage == 'u' && j < i) return;
    std::int64_t k = find(hash_insert);
    if (k == -1 || static_cast<double>(x.filled) / static_cast<double>(x.size) >
                       static_cast<double>(the_settings().fill_limit)) [[unlikely]] {
      grow(x);
      k = find(hash_insert);
    }
    if (k >= 1) [[likely]] {
      x.x.data()[3 * (k - 1) + 2] += v;
      return;
    }
  }
}

// add_hashm with the search state of (i, j) formed beforehand (hash mode 2).
template <int ahead>
inline void add_mixed(double v, std::int32_t i, std::int32_t j, sparse_hashm& x, const mixed_key& m) {
  add_with(v, i, j, x, [&](std::int32_t mode) { return search<ahead>(x, i, j, mode, m); });
}

// Probes kept on the way to cache by a single add (a search takes 2.2 probes on average at the
// fill a growing table passes through), and by the adds of a block, whose next contributions'
// first slots are fetched ahead of them (ring_depth contributions ahead).
constexpr int single_ahead = 3;
constexpr int block_ahead = 2;
constexpr std::size_t ring_depth = 32;

} // namespace

void add_hashm(double v, std::int32_t i, std::int32_t j, sparse_hashm& x) {
  // An element below the diagonal of a ready upper table is dropped before any mixing.
  if (x.status == 1 && x.storage == 'u' && j < i) return;
  if (the_settings().hash_mode == 2) [[likely]]
    add_mixed<single_ahead>(v, i, j, x, mix_key(i, j));
  else
    add_with(v, i, j, x, [&](std::int32_t mode) { return search(x, i, j, mode); });
}

void add_hashm(std::span<const hash_add> adds, sparse_hashm& x) {
  if (the_settings().hash_mode != 2) {
    for (const auto& e : adds) add_hashm(e.v, e.i, e.j, x);
    return;
  }
  // Search states of the next few contributions, with their first slots already on the way to
  // cache.
  constexpr std::size_t ahead = ring_depth;
  mixed_key ring[ahead];
  const std::size_t n = adds.size();
  auto start = [&](std::size_t t) {
    const hash_add& e = adds[t];
    const mixed_key m = ring[t % ahead] = mix_key(e.i, e.j);
    if (x.status != 1 || (x.storage == 'u' && e.j < e.i)) return;
    __builtin_prefetch(first_slot(x, m), 1);
  };
  for (std::size_t t = 0; t < n && t < ahead; ++t) start(t);
  for (std::size_t t = 0; t < n; ++t) {
    const mixed_key m = ring[t % ahead];
    if (t + ahead < n) start(t + ahead);
    add_mixed<block_ahead>(adds[t].v, adds[t].i, adds[t].j, x, m);
  }
}

void set_hashm(double v, std::int32_t i, std::int32_t j, sparse_hashm& x) {
  if (x.status != 1) not_ready("Structure sparse_hashm not ready; probably sorted");
  if (x.storage == 'u' && j < i) return;
  const std::int64_t k = search(x, i, j, hash_insert);
  if (k == -1) {
    rt::fail("hash matrix too small");
  }
  x.x.data()[3 * (k - 1) + 2] = v;
}

double get_hashm(std::int32_t i, std::int32_t j, const sparse_hashm& x) {
  if (x.status != 1) not_ready("Structure sparse_hashm not ready; probably sorted");
  if (x.storage == 'u' && j < i) return 0.0;
  // A lookup writes neither the slots nor the count: the searches are shared with insertion.
  auto& slots = const_cast<slot_array&>(x.x);
  std::int64_t filled = x.filled;
  const std::int64_t k = settings().hash_mode == 2
                             ? find2(slots.data(), x.size, i, j, i, j, hash_lookup, filled, mix_key(i, j))
                             : search_old(slots, x.size, i, j, hash_lookup, filled);
  return k >= 1 ? x.x.data()[3 * (k - 1) + 2] : 0.0;
}

void HASHM_UPPER_FULL(sparse_hashm& y, const sparse_hashm& x) {
  if (x.storage != 'u') {
    rt::fail("HASHM_UPPER_FULL: original matrix not upper");
  }
  if (&y == &x) {  // the target is emptied first: work from a copy of the source
    const sparse_hashm source = x;
    HASHM_UPPER_FULL(y, source);
    return;
  }
  init_hashm(y, x.n, "f");
  const double* p = x.x.data();
  for (std::int64_t k = 0; k < x.size; ++k) {
    const double* e = p + 3 * k;
    if (trunc8(e[0]) == 0) continue;
    const std::int32_t i = trunc4(e[0]), j = trunc4(e[1]);
    add_hashm(e[2], i, j, y);
    if (i < j) add_hashm(e[2], j, i, y);
  }
}

void HASHM_FULL_UPPER(sparse_hashm& y, const sparse_hashm& x) {
  if (x.storage != 'f') {
    rt::fail("HASHM_FULL_UPPER: original matrix not full storage");
  }
  if (&y == &x) {
    const sparse_hashm source = x;
    HASHM_FULL_UPPER(y, source);
    return;
  }
  init_hashm(y, x.n, "u");
  const double* p = x.x.data();
  for (std::int64_t k = 0; k < x.size; ++k) {
    const double* e = p + 3 * k;
    if (trunc8(e[0]) == 0) continue;
    const std::int32_t i = trunc4(e[0]), j = trunc4(e[1]);
    if (i <= j) add_hashm(e[2], i, j, y);
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

template <class I>
void hashia_t(slot_array& slots, std::int64_t nslots, std::int32_t n, rt::Array<I>& ia,
              rt::Array<std::int32_t>& ja, rt::Array<double>& a, I m) {
  if (nslots < 0 || nslots > slots.cols() || (nslots > 0 && slots.rows() < 3)) {
    rt::fail("hashia: slot count", nslots, "beyond the slot array of", slots.cols(), "slots");
  }
  const std::int32_t order = n > 0 ? n : 0;
  const std::int64_t rows = slots.rows();
  double* p = slots.data();
  std::vector<std::int64_t> count(static_cast<std::size_t>(order) + 1, 0);
  std::int64_t out_of_range = 0;  // 64-bit: a table of 64-bit size can hold more than 2^31
  for (std::int64_t k = 0; k < nslots; ++k) {
    double* e = p + rows * k;
    const std::int32_t r = trunc4(e[0]);
    if (r == 0) continue;
    const std::int32_t c = trunc4(e[1]);
    // Indices below 1 would address outside the rows as surely as those above n.
    if (r > order || c > order || r < 1 || c < 1) {
      e[0] = 0.0;
      ++out_of_range;
    } else {
      ++count[static_cast<std::size_t>(r)];
    }
  }
  std::int64_t total = 1;
  for (std::int32_t i = 1; i <= order; ++i) total += count[static_cast<std::size_t>(i)];
  if (static_cast<std::int64_t>(m) < total - 1) {
    // ia(n+1) is written in the width of the row pointers while it fits them.
    if (total <= std::numeric_limits<I>::max())
      rt::fail("Too small parameter m in hashia:should be > ", static_cast<I>(total));
    rt::fail("Too small parameter m in hashia:should be > ", total);
  }
  if (ia.size() < static_cast<std::int64_t>(order) + 1 || ia.lb() != 1) ia.allocate(order + 1);
  ia(1) = 1;
  for (std::int32_t i = 1; i <= order; ++i) ia(i + 1) = static_cast<I>(ia(i) + count[static_cast<std::size_t>(i)]);
  if (ja.size() < total - 1 || ja.lb() != 1) ja.allocate(total - 1);
  if (a.size() < total - 1 || a.lb() != 1) a.allocate(total - 1);
  std::fill(count.begin(), count.end(), 0);
  for (std::int64_t k = 0; k < nslots; ++k) {
    const double* e = p + rows * k;
    const std::int32_t r = trunc4(e[0]);
    if (r == 0) continue;
    const std::int64_t pos = static_cast<std::int64_t>(ia(r)) + count[static_cast<std::size_t>(r)]++;
    ja(pos) = trunc4(e[1]);
    a(pos) = e[2];
  }
  // The count is a 4-byte number while it fits one.
  if (out_of_range > std::numeric_limits<std::int32_t>::max())
    rt::print(out_of_range, " elements in HASH->IJA conversion had index(es) over ", n);
  else if (out_of_range > 0)
    rt::print(static_cast<std::int32_t>(out_of_range), " elements in HASH->IJA conversion had index(es) over ", n);
}

} // namespace

void hashia(slot_array& slots, std::int64_t nslots, std::int32_t n, rt::Array<std::int32_t>& ia,
            rt::Array<std::int32_t>& ja, rt::Array<double>& a, std::int32_t m) {
  hashia_t(slots, nslots, n, ia, ja, a, m);
}

void hashia(slot_array& slots, std::int64_t nslots, std::int32_t n, rt::Array<std::int64_t>& ia,
            rt::Array<std::int32_t>& ja, rt::Array<double>& a, std::int64_t m) {
  hashia_t(slots, nslots, n, ia, ja, a, m);
}

} // namespace sparse
