// Integer-key hash probe of the keyed record table: start slot, stride-17 probe, claiming.
#include "hash_probe.hpp"

#include <algorithm>
#include <cstdlib>

#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Multipliers of the key words, most significant word first. A key of more words is hashed on its
// first 10 and compared whole, so keys of up to 10 words land where they always did.
constexpr std::int32_t hashed_words = 10;
constexpr std::uint32_t multipliers[hashed_words] = {5813, 1039, 6679, 16603, 9803, 2063, 887, 389, 277, 97};

// Probes beyond this count end the run: in a table kept at most 70 % full they mean no empty slot
// is reachable.
constexpr std::int32_t max_probes = 10000;

[[noreturn]] void too_slow() {
  rt::fail("hash table search too slow");
}

void check_range(std::int32_t n, std::int32_t m) {
  if (n < 1 || n > max_key_words) {
    rt::fail("hash_probe_int: number of key words outside 1 to 13:", n);
  }
  if (m < 1) {
    rt::fail("hash_probe_int: number of slots below 1:", m);
  }
}

} // namespace

std::int32_t hash_start_slot(const std::int32_t* key, std::int32_t n, std::int32_t m) {
  check_range(n, m);
  // Unsigned arithmetic gives the two's complement wrap of the 32-bit products and sum.
  std::uint32_t h = 0;
  for (std::int32_t i = 0; i < std::min(n, hashed_words); ++i) h += static_cast<std::uint32_t>(key[i]) * multipliers[i];
  const std::int32_t r = static_cast<std::int32_t>(h) % m; // sign of h, |r| < m
  return (r < 0 ? -r : r) + 1;
}

std::int32_t hash_probe_int(const std::int32_t* key, std::int32_t n, std::int32_t* slots, std::int64_t ld,
                            std::int32_t m, std::int32_t mode, std::int32_t& filled) {
  const std::int64_t start = hash_start_slot(key, n, m);
  std::int64_t s = start;
  bool by_one = false; // the stride-17 cycle came back to its start: step through every slot
  for (std::int32_t c = 1;; ++c) {
    std::int32_t* col = slots + (s - 1) * ld;
    // An occupied slot whose first word differs is passed on that word alone, which keeps the
    // probe to one cache line in most steps.
    bool equal = col[0] == key[0], nonzero = col[0] != 0;
    if (equal || !nonzero) {
      for (std::int32_t i = 1; i < n; ++i) {
        equal &= col[i] == key[i];
        nonzero |= col[i] != 0;
      }
    }
    if (!nonzero) {
      if (mode == probe_lookup) return 0;
      if (mode == probe_insert) {
        bool key_nonzero = false;
        for (std::int32_t i = 0; i < n; ++i) {
          col[i] = key[i];
          key_nonzero |= key[i] != 0;
        }
        if (key_nonzero) ++filled;
      }
      return static_cast<std::int32_t>(s);
    }
    if (equal) return static_cast<std::int32_t>(s);
    if (c >= max_probes) too_slow();
    if (!by_one) {
      s = (s + 16) % m + 1;
      if (s == start) {
        by_one = true;
        s = s % m + 1;
      }
    } else {
      s = s % m + 1;
    }
    if (by_one && s == start) too_slow(); // every slot seen: the table is full
  }
}

std::int32_t hash_probe_int(std::span<const std::int32_t> key, rt::Matrix<std::int32_t>& slots, std::int32_t m,
                            std::int32_t mode, std::int32_t& filled) {
  const auto n = static_cast<std::int32_t>(key.size());
  check_range(n, m);
  if (n > slots.rows() || m > slots.cols()) {
    rt::fail("hash_probe_int: table of", slots.rows(), "words by", slots.cols(), "slots too small for", n,
             "key words and", m, "slots");
  }
  return hash_probe_int(key.data(), n, slots.data(), slots.rows(), m, mode, filled);
}

} // namespace common
