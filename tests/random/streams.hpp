// Test support for the random tests: a plain 64-bit reference of the combined generator, seeds that
// make the next draw a chosen integer, marks of the seeds that tell how many draws a call consumed,
// a table row for a call that stops, and a fixture that starts every test from the state at program
// start.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../support/capture.hpp"
#include "random/random.hpp"
#include "runtime/modules.hpp"

namespace rngtest {

constexpr std::int64_t M1 = 2147483563, M2 = 2147483399;

inline std::int64_t pow_mod(std::int64_t a, std::int64_t e, std::int64_t m) {
  std::int64_t r = 1;
  a %= m;
  for (; e > 0; e >>= 1, a = a * a % m)
    if (e & 1) r = r * a % m;
  return r;
}

// The two component recurrences by plain 64-bit products.
struct ref_gen {
  std::int64_t s1, s2;
  std::int64_t next() {
    s1 = s1 * 40014 % M1;
    s2 = s2 * 40692 % M2;
    std::int64_t z = s1 - s2;
    if (z < 1) z += M1 - 1;
    return z;
  }
};

// Seeds after which the next gen_next_int is z (1 <= z <= M1 - 1): components z + 1 and 1 (both 1
// for the largest z, whose difference 0 wraps to M1 - 1), the step undone by the multipliers'
// inverses.
inline void seeds_before(std::int64_t z, std::int32_t& s1, std::int32_t& s2) {
  const std::int64_t c1 = z + 1 < M1 ? z + 1 : 1;
  s1 = static_cast<std::int32_t>(c1 * pow_mod(40014, M1 - 2, M1) % M1);
  s2 = static_cast<std::int32_t>(pow_mod(40692, M2 - 2, M2));
}

// Sets the current seeds so that the next integer is z (the module is initialised first).
inline void next_int_will_be(std::int64_t z) {
  (void)rng::gen_next_int();
  std::int32_t s1, s2;
  seeds_before(z, s1, s2);
  rng::SETSD(s1, s2);
}

// Integers consumed between the seeds (s1, s2) and the current seeds; -1 beyond limit.
inline int draws_since(std::int32_t s1, std::int32_t s2, int limit = 100000) {
  ref_gen r{s1, s2};
  std::int32_t c1, c2;
  rng::GETSD(c1, c2);
  for (int k = 0; k <= limit; ++k) {
    if (r.s1 == c1 && r.s2 == c2) return k;
    r.next();
  }
  return -1;
}

// The current seeds, a way back to them, and what was drawn since.
struct mark {
  std::int32_t s1, s2;
  mark() { rng::GETSD(s1, s2); }
  void restore() const { rng::SETSD(s1, s2); }
  int draws() const { return draws_since(s1, s2); }
  bool same_as_now() const { return draws_since(s1, s2, 0) == 0; }
};

// A call that stops: the tokens of its lines on standard output and its stop text on standard error.
struct stop_case {
  const char* what;
  std::function<void()> call;
  std::string out, err;
};

inline void expect_stop(const stop_case& c) {
  testing::internal::CaptureStderr();
  auto r = testsupport::capture_stdout(c.call);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
  EXPECT_TRUE(r.stopped) << c.what;
  EXPECT_EQ(r.status, 1) << c.what;
  EXPECT_EQ(testsupport::token_line(r.out), c.out) << c.what;
}

class Random : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
};

} // namespace rngtest
