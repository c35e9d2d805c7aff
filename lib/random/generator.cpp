// Combined multiplicative congruential generator with 32 virtual generators: the module state,
// seeding, restarts of blocks and generators, and the seed pair of a phrase.
#include <cstdint>
#include <string>
#include <string_view>

#include "random/internal.hpp"
#include "random/random.hpp"
#include "runtime/modules.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rng {

// Holds the seeds of the virtual generators in one module state and moves them about. For each
// generator ig is the initial pair, lg the start of the present block and cg the pair the next
// draw advances; restart sets lg and then copies it to cg. Draws and jumps fill in missing
// constants and seeds through prepare_stream, whereas INITGN, SETSD and GETSD stop unless the
// constants were set first. They work on the generator numbered, from 1, by current. A stream
// carries a pair of its own, so a jump is computed apart from the state until skip_ahead writes it
// back.
random_state& state() { return rt::module_instance<random_state>(); }

namespace {

// The seed entries refuse to work before the constants were set.
void need_initialised(const random_state& st, std::string_view routine) {
  if (st.initialised) return;
  const std::string text = detail::join({" ", routine, " called before random number generator "});
  rt::print(text, " initialized -- abort!");
  rt::stop(text + "initialized");
}

// For the current generator alone, isdtyp -1 goes back to the initial seeds, 0 to the start of the
// present block and 1 on to the start of the next.
void restart(random_state& st, std::int32_t isdtyp) {
  need_initialised(st, "INITGN");
  const int g = st.current - 1;
  switch (isdtyp) {
  case -1:
    st.lg1[g] = st.ig1[g];
    st.lg2[g] = st.ig2[g];
    break;
  case 0:
    break;
  case 1:
    st.lg1[g] = MLTMOD(a1w, st.lg1[g], m1);
    st.lg2[g] = MLTMOD(a2w, st.lg2[g], m2);
    break;
  default:
    rt::stop("ISDTYP NOT IN RANGE");
  }
  st.cg1[g] = st.lg1[g];
  st.cg2[g] = st.lg2[g];
}

} // namespace

namespace detail {

// Seeds chosen earlier survive a missing constants flag: the default pair goes in only while
// seeded is false.
void prepare_stream(random_state& st) {
  if (!st.initialised) set_generator_constants();
  if (!st.seeded) set_all_seeds(1234567890, 123456789);
}

void size_fail(std::string_view routine, std::string_view what) {
  rt::fail(join({" ", routine, ": ", what}));
}

} // namespace detail

std::int32_t gen_next_int() { return detail::next_int(state()); }

namespace {
// a^n mod m by squaring (products below 2^62).
std::int64_t power_mod(std::int64_t a, std::int64_t n, std::int64_t m) {
  // For n = 5, binary 101, r takes in a, passes over a^2 and takes in a^4. With n of 0 or less it
  // stays 1.
  std::int64_t r = 1;
  a %= m;
  while (n > 0) {
    if (n & 1) r = r * a % m;
    a = a * a % m;
    n >>= 1;
  }
  return r;
}
} // namespace

std::int32_t stream::next_int() { return detail::step(s1, s2, antithetic); }

// One draw multiplies s1 by a1 modulo m1 and s2 by a2 modulo m2, so a jump multiplies by the
// powers at once. The next draw from the result is number ahead + 1 of from; an ahead of 0 or less
// gives an unmoved copy.
stream stream_ahead(const stream& from, std::int64_t ahead) {
  stream x = from;
  x.s1 = static_cast<std::int32_t>(power_mod(a1, ahead, m1) * from.s1 % m1);
  x.s2 = static_cast<std::int32_t>(power_mod(a2, ahead, m2) * from.s2 % m2);
  return x;
}

stream stream_ahead(std::int64_t ahead) {
  random_state& st = state();
  if (!st.initialised || !st.seeded) detail::prepare_stream(st);
  const int g = st.current - 1;
  return stream_ahead(stream{st.cg1[g], st.cg2[g], st.antithetic[g]}, ahead);
}

// Only cg moves. The block start in lg stays, so INITGN(0) still returns to the beginning of the
// block.
void skip_ahead(std::int64_t ahead) {
  const stream x = stream_ahead(ahead);
  random_state& st = state();
  st.cg1[st.current - 1] = x.s1;
  st.cg2[st.current - 1] = x.s2;
}

float uniform01() { return detail::uniform(state()); }

namespace {
void set_generator_constants_in(random_state& st) {
  st.antithetic.fill(false);
  st.initialised = true;
}
} // namespace

void set_generator_constants() { set_generator_constants_in(state()); }

namespace {
void set_all_seeds_in(random_state& st, std::int32_t iseed1, std::int32_t iseed2) {
  st.seeded = true;
  // The loop below uses current as its cursor, because restart works on the current generator;
  // SETCGN puts the caller's choice back.
  const std::int32_t remembered = st.current;
  if (!st.initialised) set_generator_constants();
  st.ig1[0] = iseed1;
  st.ig2[0] = iseed2;
  restart(st, -1);  // the current generator, generator 1 in this system
  // Each initial pair is the one before it multiplied by a1vw and a2vw, so the order of the loop
  // matters. MLTMOD stops on a seed outside 1..m-1.
  for (int g = 2; g <= num_generators; ++g) {
    st.ig1[g - 1] = MLTMOD(a1vw, st.ig1[g - 2], m1);
    st.ig2[g - 1] = MLTMOD(a2vw, st.ig2[g - 2], m2);
    st.current = g;
    restart(st, -1);
  }
  SETCGN(remembered);
}
} // namespace

void set_all_seeds(std::int32_t iseed1, std::int32_t iseed2) { set_all_seeds_in(state(), iseed1, iseed2); }

void INITGN(std::int32_t isdtyp) { restart(state(), isdtyp); }

namespace {
void SETSD_in(random_state& st, std::int32_t iseed1, std::int32_t iseed2) {
  need_initialised(st, "SETSD");
  st.ig1[st.current - 1] = iseed1;
  st.ig2[st.current - 1] = iseed2;
  restart(st, -1);
}
} // namespace

void SETSD(std::int32_t iseed1, std::int32_t iseed2) { SETSD_in(state(), iseed1, iseed2); }

namespace {
// Gives the present pair cg, not the initial one: handing it to SETSD later resumes the draws from
// this point.
void GETSD_in(random_state& st, std::int32_t& iseed1, std::int32_t& iseed2) {
  need_initialised(st, "GETSD");
  iseed1 = st.cg1[st.current - 1];
  iseed2 = st.cg2[st.current - 1];
}
} // namespace

void GETSD(std::int32_t& iseed1, std::int32_t& iseed2) { GETSD_in(state(), iseed1, iseed2); }

// The range is checked before the write, since users of current index the seed arrays with current
// - 1 unchecked.
void SETCGN(std::int32_t g) {
  if (g < 1 || g > num_generators) {
    rt::print(" Generator number out of range in SETCGN:", " Legal range is 1 to ", num_generators, " -- ABORT!");
    rt::stop(" Generator number out of range in SETCGN");
  }
  state().current = g;
}

namespace {
void get_generator_number_in(const random_state& st, std::int32_t& g) { g = st.current; }
void seeds_were_set_in(const random_state& st, bool& q) { q = st.seeded; }
} // namespace

void get_generator_number(std::int32_t& g) { get_generator_number_in(state(), g); }

std::int32_t MLTMOD(std::int32_t a, std::int32_t s, std::int32_t m) {
  if (!(a > 0 && a < m && s > 0 && s < m)) {
    rt::print(" A, M, S out of order in MLTMOD - ABORT!");
    rt::print(" A = ", a, " S = ", s, " M = ", m);
    rt::print(" MLTMOD requires: 0 < A < M; 0 < S < M");
    rt::stop(" A, M, S out of order in MLTMOD - ABORT!");
  }
  return static_cast<std::int32_t>(static_cast<std::int64_t>(a) * s % m);
}

void seeds_were_set(bool& q) { seeds_were_set_in(state(), q); }

bool set_initialised_flag(bool q) {
  state().initialised = q;
  return true;
}

bool is_initialised() { return state().initialised; }

std::int32_t trimmed_length(std::string_view text) {
  const auto e = text.find_last_not_of(' ');
  return e == std::string_view::npos ? 0 : static_cast<std::int32_t>(e + 1);
}

void phrase_to_seeds(std::string_view phrase, std::int32_t& seed1, std::int32_t& seed2) {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+[];:'\"<>?,./";
  static_assert(alphabet.size() == 86 && alphabet[79] == '"');
  constexpr std::int64_t two30 = 1073741824;
  seed1 = 1234567890;
  seed2 = 123456789;
  const std::int32_t n = trimmed_length(phrase);
  for (std::int32_t c = 0; c < n; ++c) {
    const auto pos = alphabet.find(phrase[static_cast<std::size_t>(c)]);
    // k lies in 1..63. 'a' gives 1, '#' at index 64 wraps round to 1 as well, and '@' or a
    // character not in the alphabet gives 0, which becomes 63.
    std::int64_t k = pos == std::string_view::npos ? 0 : static_cast<std::int64_t>(pos + 1) % 64;
    if (k == 0) k = 63;
    std::int64_t v[6];
    // The five numbers below k, wrapped within 1..63: k = 3 gives 2, 1, 63, 62, 61.
    for (int j = 1; j <= 5; ++j) {
      v[j] = k - j;
      if (v[j] < 1) v[j] += 63;
    }
    // The v serve as base-64 digits, in opposite orders for the two seeds. The sum is taken in 64
    // bits because it can pass 2^31 before the remainder brings it below 2^30.
    seed1 = static_cast<std::int32_t>(
        (seed1 + v[1] + 64 * v[2] + 4096 * v[3] + 262144 * v[4] + 16777216 * v[5]) % two30);
    seed2 = static_cast<std::int32_t>(
        (seed2 + v[5] + 64 * v[4] + 4096 * v[3] + 262144 * v[2] + 16777216 * v[1]) % two30);
  }
}

} // namespace rng
