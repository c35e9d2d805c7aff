// Internal to the random folder: the generator step on a given state, inlined into the samplers'
// hot loops, message texts, and the stop for arguments of the wrong size.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "random/random.hpp"

namespace rng::detail {

// Sets the constants and the default seeding when a first draw finds them missing.
void prepare_stream(random_state& st);

// One step of a generator's two components by Schrage's method (no intermediate leaves 32 bits),
// combined into 1..m1-1.
inline std::int32_t step(std::int32_t& s1, std::int32_t& s2, bool antithetic) {
  std::int32_t k = s1 / 53668;
  s1 = a1 * (s1 - k * 53668) - k * 12211;
  if (s1 < 0) s1 += m1;
  k = s2 / 52774;
  s2 = a2 * (s2 - k * 52774) - k * 3791;
  if (s2 < 0) s2 += m2;
  std::int32_t z = s1 - s2;
  if (z < 1) z += m1 - 1;
  if (antithetic) z = m1 - z;
  return z;
}

// One step of the current generator.
inline std::int32_t next_int(random_state& st) {
  if (!st.initialised || !st.seeded) [[unlikely]]
    prepare_stream(st);
  const int g = st.current - 1;
  return step(st.cg1[g], st.cg2[g], st.antithetic[g]);
}

// 2^-31 as the single-precision constant it is written as.
inline constexpr float two_m31 = 4.656613e-10f;
static_assert(two_m31 == 0x1p-31f);

// The integer rounded to single precision, times 2^-31: never 0, at most 1 - 2^-24.
inline float uniform(random_state& st) { return static_cast<float>(next_int(st)) * two_m31; }

// The pieces one after the other (message texts built from a routine's name).
inline std::string join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s.append(p);
  return s;
}

// Writes " <routine>: <what>" and stops (a caller handed arrays of the wrong size).
[[noreturn]] void size_fail(std::string_view routine, std::string_view what);

} // namespace rng::detail
