// Integer-key hash probe: finds or claims the slot of a key in an open-addressing table whose
// slots are the columns of a 32-bit integer matrix.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/array.hpp"

namespace common {

// Most words of a key: 13 (52 characters; identifiers have up to 50).
inline constexpr std::int32_t max_key_words = 13;

// Probe modes of hash_probe_int.
inline constexpr std::int32_t probe_lookup = 0; // look up only: 0 when absent
inline constexpr std::int32_t probe_insert = 1; // write the key into its empty slot when absent

// Returns the 1-based slot of the n-word key in a table of m slots. Slot s holds its key in the
// first n words of column s, columns being ld words apart from slots[0]. The start slot is
// |h rem m| + 1 with h the 32-bit wrapping sum of key(i) * P(i) over the first 10 words
// (P = 5813, 1039, ..., 97; further words are compared, not hashed); the
// probe steps 17 slots forward cyclically, and when it comes back to its start (m a multiple of
// 17) it goes on one slot at a time, so that every slot is seen.
// A slot is empty when its key words are all zero. Found: its slot, in every mode. Absent:
// mode 1 writes the key into the empty slot and adds 1 to filled (not for an all-zero key, which
// occupies nothing), returning the slot; mode 0 returns 0; any other mode returns the empty slot
// without writing. Stops with "hash table search too slow" when 10000 probes meet no empty slot.
// Stops on n outside 1..13 or m below 1.
std::int32_t hash_probe_int(const std::int32_t* key, std::int32_t n, std::int32_t* slots, std::int64_t ld,
                            std::int32_t m, std::int32_t mode, std::int32_t& filled);

// The same on a matrix whose first m columns are the slots (n = key.size(), at most its rows).
std::int32_t hash_probe_int(std::span<const std::int32_t> key, rt::Matrix<std::int32_t>& slots, std::int32_t m,
                            std::int32_t mode, std::int32_t& filled);

// The start slot of the key in a table of m slots (step 1 and 2 of the probe).
std::int32_t hash_start_slot(const std::int32_t* key, std::int32_t n, std::int32_t m);

} // namespace common
