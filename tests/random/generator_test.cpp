// Tests of the combined generator: constants, the stream against a 64-bit reference, seeding,
// restarts, the failures of the seed entries and the seeds of a phrase.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "random/random.hpp"
#include "runtime/modules.hpp"
#include "streams.hpp"

using namespace rngtest;
using testsupport::capture_stdout;
using testsupport::token_line;

namespace {

// a^(2^k) mod m by k squarings.
std::int64_t pow2k(std::int64_t a, int k, std::int64_t m) {
  // With a below m and m below 2^31 each square stays under 2^62 and fits. pow2k(3, 2, 7) goes 9 %
  // 7 = 2, then 4 % 7 = 4, which is 81 % 7.
  for (int i = 0; i < k; ++i) a = a * a % m;
  return a;
}

TEST_F(Random, ConstantsAreTheJumpMultipliers) {
  // Two jump lengths are in use: 2^30 steps between the blocks that INITGN(1) walks through, and
  // 2^50 steps between neighbouring virtual generators.
  EXPECT_EQ(rng::a1w, pow2k(rng::a1, 30, M1));
  EXPECT_EQ(rng::a2w, pow2k(rng::a2, 30, M2));
  EXPECT_EQ(rng::a1vw, pow2k(rng::a1, 50, M1));
  EXPECT_EQ(rng::a2vw, pow2k(rng::a2, 50, M2));
  // Literal values pin the constants without going through pow2k, so a mistake shared by both
  // sides of the checks above would still show.
  EXPECT_EQ(rng::a1w, 1033780774);
  EXPECT_EQ(rng::a2vw, 784306273);
  // Schrage's split constants of the step.
  EXPECT_EQ(M1 / rng::a1, 53668);
  // The remainder is smaller than the quotient, 12211 against 53668, which Schrage's method
  // requires to keep a step within 32 bits. The same holds for the second component, 3791 against
  // 52774.
  EXPECT_EQ(M1 % rng::a1, 12211);
  EXPECT_EQ(M2 / rng::a2, 52774);
  EXPECT_EQ(M2 % rng::a2, 3791);
}

TEST_F(Random, MltmodIsTheExactProduct) {
  // Beside small products, the cases take operands at M - 1, whose square is 1 modulo M, and a
  // pair on either side of 2^15. The expected value is formed in 64 bits, so it cannot overflow.
  const std::int32_t cases[][3] = {{1, 1, 2}, {40014, 2147483562, M1}, {2147483562, 2147483562, M1},
                                   {rng::a2vw, 123456789, M2}, {32767, 32769, 65536}, {2, 3, 7}};
  for (auto& c : cases)
    EXPECT_EQ(rng::MLTMOD(c[0], c[1], c[2]), std::int64_t(c[0]) * c[1] % c[2]) << c[0] << " " << c[1];

  // Arguments are in the order A, S, M. The rows put A and then S at 0 and at M, showing that both
  // ends of each range are excluded, and the last row has a negative A.
  const std::int32_t bad[][3] = {{0, 5, 7}, {7, 5, 7}, {3, 0, 7}, {3, 7, 7}, {-1, 5, 7}};
  for (auto& b : bad) {
    testing::internal::CaptureStderr();
    // The stop is caught by capture_stdout, which reports it with its status, so the loop goes on
    // to the next bad triple.
    auto c = capture_stdout([&] { rng::MLTMOD(b[0], b[1], b[2]); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " A, M, S out of order in MLTMOD - ABORT!\n");
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.status, 1);
    auto lines = testsupport::lines_of(c.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(token_line(lines[0]), "A, M, S out of order in MLTMOD - ABORT!");
    EXPECT_EQ(token_line(lines[1]), "A = " + std::to_string(b[0]) + " S = " + std::to_string(b[1]) + " M = " +
                                        std::to_string(b[2]));
    EXPECT_EQ(token_line(lines[2]), "MLTMOD requires: 0 < A < M; 0 < S < M");
  }
}

TEST_F(Random, UnseededStreamIsTheDefaultSeeding) {
  ref_gen r{1234567890, 123456789};
  // The declarators are initialised from left to right, so first really is the first draw. No seed
  // has been set by this point: the draw itself triggers the default seeding.
  const std::int32_t first = rng::gen_next_int(), second = rng::gen_next_int();
  EXPECT_EQ(first, 695163044);
  EXPECT_EQ(second, 696626468);
  EXPECT_EQ(r.next(), first);
  EXPECT_EQ(r.next(), second);
  // The two draws above are already used up, so k = 0 is the third draw and the message adds 3.
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(rng::gen_next_int(), r.next()) << "draw " << k + 3;

  // Starts as false so that the true below must have been written by the call; seeding by default
  // counts as seeds set.
  bool seeded = false;
  rng::seeds_were_set(seeded);
  EXPECT_TRUE(seeded);
  rng::set_all_seeds(1234567890, 123456789);
  EXPECT_EQ(rng::gen_next_int(), 695163044);
  EXPECT_EQ(rng::gen_next_int(), 696626468);
}

TEST_F(Random, SeedsOfTheVirtualGenerators) {
  rng::set_all_seeds(987654321, 55555);
  // Expected seeds are carried in 64 bits, since the products in the update reach almost 2^62.
  std::int64_t e1 = 987654321, e2 = 55555;
  for (int g = 1; g <= rng::num_generators; ++g) {
    rng::SETCGN(g);
    std::int32_t s1, s2;
    // Reads the state of whichever generator SETCGN selected. Generator 1 holds the given pair
    // itself, generator 2 the pair advanced by 2^50 steps.
    rng::GETSD(s1, s2);
    EXPECT_EQ(s1, e1) << "generator " << g;
    EXPECT_EQ(s2, e2) << "generator " << g;
    // Generator g + 1 starts 2^50 steps later.
    e1 = e1 * pow_mod(rng::a1, std::int64_t(1) << 50, M1) % M1;
    e2 = e2 * pow_mod(rng::a2, std::int64_t(1) << 50, M2) % M2;
  }
  // Only the current generator advances.
  rng::SETCGN(3);
  (void)rng::gen_next_int();
  // Generator 3 has drawn once by now, yet generator 1 still shows its starting seed.
  rng::SETCGN(1);
  std::int32_t s1, s2;
  rng::GETSD(s1, s2);
  EXPECT_EQ(s1, 987654321);
}

TEST_F(Random, GetsdSetsdContinuesTheStream) {
  rng::set_all_seeds(11, 22);
  // Moves off the initial seeds, so that the pair read next differs from (11, 22) and the restart
  // at the end can tell the two apart.
  for (int k = 0; k < 17; ++k) (void)rng::gen_next_int();
  std::int32_t s1, s2;
  rng::GETSD(s1, s2);
  std::vector<std::int32_t> straight;
  for (int k = 0; k < 50; ++k) straight.push_back(rng::gen_next_int());
  rng::SETSD(s1, s2);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(rng::gen_next_int(), straight[k]);
  // A restart after SETSD goes back to the pair given, not to the old initial seeds.
  rng::INITGN(-1);
  // Had SETSD changed just the current state, this restart would give the first draw of (11, 22)
  // instead.
  EXPECT_EQ(rng::gen_next_int(), straight[0]);
}

TEST_F(Random, InitgnRestartsBlocks) {
  rng::set_all_seeds(12345, 67890);
  std::vector<std::int32_t> first;
  for (int k = 0; k < 20; ++k) first.push_back(rng::gen_next_int());
  // No block has been advanced yet, so the start of the current block is still the initial pair
  // and the first 20 draws repeat.
  rng::INITGN(0);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(rng::gen_next_int(), first[k]);
  // Next block: 2^30 steps past the start of the current one.
  rng::INITGN(1);
  std::int32_t s1, s2;
  rng::GETSD(s1, s2);
  // The small seed is multiplied in 64 bits by a residue below 2^31, so the product is exact.
  EXPECT_EQ(s1, 12345 * pow_mod(rng::a1, std::int64_t(1) << 30, M1) % M1);
  EXPECT_EQ(s2, 67890 * pow_mod(rng::a2, std::int64_t(1) << 30, M2) % M2);
  // INITGN(0) now returns to the start of that block, INITGN(-1) to the initial seeds.
  (void)rng::gen_next_int();
  rng::INITGN(0);
  std::int32_t t1, t2;
  rng::GETSD(t1, t2);
  EXPECT_EQ(t1, s1);
  EXPECT_EQ(t2, s2);
  rng::INITGN(-1);
  // The initial pair survives INITGN(1), which moves the block start alone.
  EXPECT_EQ(rng::gen_next_int(), first[0]);
}

TEST_F(Random, ExtremeSeedsAndUniforms) {
  (void)rng::gen_next_int();
  // A draw has to come first, otherwise the next one would replace this pair by the default
  // seeding. Zero is a fixed point of both multiplicative steps, so the state never moves and the
  // combined difference of 0 is lifted to M1 - 1.
  rng::SETSD(0, 0);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(rng::gen_next_int(), 2147483562);
  // 2147483562 lies 86 below 2^31, and floats just under 1 are 128 * 2^-31 apart. Since 86 is past
  // the halfway point of 64, rounding gives 1 - 2^-24 and not 1.
  EXPECT_EQ(rng::uniform01(), 1.0f - std::ldexp(1.0f, -24));
  EXPECT_LT(rng::uniform01(), 1.0f);

  next_int_will_be(1);
  EXPECT_EQ(rng::uniform01(), std::ldexp(1.0f, -31));
  next_int_will_be(1073741824);
  EXPECT_EQ(rng::uniform01(), 0.5f);
}

TEST_F(Random, SeedEntriesRefuseBeforeInitialisation) {
  // The longer text is expected on standard output, the shorter one on standard error.
  const std::string tail = " called before random number generator initialized -- abort!";
  std::int32_t s1, s2;
  const std::string text = " called before random number generator initialized\n";
  const stop_case cases[] = {
      {"SETSD", [] { rng::SETSD(1, 2); }, "SETSD" + tail, " SETSD" + text},
      {"GETSD", [&] { rng::GETSD(s1, s2); }, "GETSD" + tail, " GETSD" + text},
      {"INITGN", [] { rng::INITGN(0); }, "INITGN" + tail, " INITGN" + text},
  };
  for (const auto& c : cases) {
    // Each entry must meet a module that has not been initialised, whatever ran before it.
    rt::reset_modules();
    expect_stop(c);
  }
  // Constants set but no draw: SETSD works, and the first draw then replaces its seeds by the
  // default seeding.
  rt::reset_modules();
  // Being initialised and having seeds are separate flags: this call sets the first, which is all
  // that SETSD checks.
  rng::set_generator_constants();
  EXPECT_TRUE(rng::is_initialised());
  rng::SETSD(5, 5);
  EXPECT_EQ(rng::gen_next_int(), 695163044);
}

TEST_F(Random, ArgumentFailures) {
  (void)rng::gen_next_int();
  // The draw above lets INITGN get past its initialisation check and reach the range check. In the
  // last case the A printed is the multiplier for 2^50 steps and S is the zero seed.
  const stop_case cases[] = {
      {"INITGN 2", [] { rng::INITGN(2); }, "", "ISDTYP NOT IN RANGE\n"},
      {"INITGN -2", [] { rng::INITGN(-2); }, "", "ISDTYP NOT IN RANGE\n"},
      {"SETCGN 0", [] { rng::SETCGN(0); },
       "Generator number out of range in SETCGN: Legal range is 1 to 32 -- ABORT!",
       " Generator number out of range in SETCGN\n"},
      {"SETCGN 33", [] { rng::SETCGN(33); },
       "Generator number out of range in SETCGN: Legal range is 1 to 32 -- ABORT!",
       " Generator number out of range in SETCGN\n"},
      // A seed out of range is met when generator 2 is derived.
      {"set_all_seeds 0", [] { rng::set_all_seeds(0, 5); },
       "A, M, S out of order in MLTMOD - ABORT! A = 2082007225 S = 0 M = 2147483563 "
       "MLTMOD requires: 0 < A < M; 0 < S < M",
       " A, M, S out of order in MLTMOD - ABORT!\n"},
  };
  for (const auto& c : cases) expect_stop(c);
}

TEST_F(Random, FlagsAndTrimmedLength) {
  // Starts as true, so the false must come from the call.
  bool q = true;
  rng::seeds_were_set(q);
  EXPECT_FALSE(q);
  EXPECT_FALSE(rng::is_initialised());
  EXPECT_TRUE(rng::set_initialised_flag(true));
  EXPECT_TRUE(rng::is_initialised());
  // Just trailing blanks are dropped; the inner one counts, giving 4.
  EXPECT_EQ(rng::trimmed_length("ab c  "), 4);
  EXPECT_EQ(rng::trimmed_length("   "), 0);
  EXPECT_EQ(rng::trimmed_length(""), 0);
}

// The phrase rule recomputed character by character from its description.
void phrase_reference(const std::string& phrase, std::int64_t& s1, std::int64_t& s2) {
  const std::string alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+[];:'\"<>?,./";
  s1 = 1234567890;
  s2 = 123456789;
  std::size_t n = phrase.find_last_not_of(' ');
  // A phrase that is empty or all blanks gives n = 0, and the default seeds are returned
  // unchanged.
  n = n == std::string::npos ? 0 : n + 1;
  for (std::size_t c = 0; c < n; ++c) {
    auto p = alpha.find(phrase[c]);
    std::int64_t k = (p == std::string::npos ? 0 : std::int64_t(p) + 1) % 64;
    // '@' is the 64th character, so its remainder is 0 and it becomes 63, the same as a character
    // outside the alphabet.
    if (k == 0) k = 63;
    std::int64_t v[5];
    // Five shifted values, each wrapped into 1..63. For 'a', k = 1 and they are 63, 62, 61, 60,
    // 59.
    for (int j = 0; j < 5; ++j) v[j] = k - (j + 1) < 1 ? k - (j + 1) + 63 : k - (j + 1);
    for (int j = 0; j < 5; ++j) {
      // The values are digits in base 64, taken in reverse for s2. For 'a' the digits add
      // 1005838271 to 1234567890, and 2240406161 modulo 2^30 is 92922513, the fixed value tested
      // below.
      s1 = (s1 + v[j] * (std::int64_t(1) << (6 * j))) % (1 << 30);
      s2 = (s2 + v[4 - j] * (std::int64_t(1) << (6 * j))) % (1 << 30);
    }
  }
}

TEST_F(Random, PhraseToSeeds) {
  struct { std::string phrase; std::int32_t s1, s2; } fixed[] = {
      {"", 1234567890, 123456789}, {"    ", 1234567890, 123456789}, {"a", 92922513, 123186256}};
  for (auto& f : fixed) {
    std::int32_t s1 = 0, s2 = 0;
    rng::phrase_to_seeds(f.phrase, s1, s2);
    EXPECT_EQ(s1, f.s1) << '"' << f.phrase << '"';
    EXPECT_EQ(s2, f.s2) << '"' << f.phrase << '"';
  }
  // Characters at the ends of the alphabet (64 and 0 wrap to 63), the double quote, one outside
  // it, inner blanks, trailing blanks.
  for (std::string p : {"Z", "L", "/", "\"", "~", "abc XYZ 09", "seed phrase  ", "Karvel chain 2 !@#$"}) {
    std::int32_t s1, s2;
    std::int64_t e1, e2;
    rng::phrase_to_seeds(p, s1, s2);
    phrase_reference(p, e1, e2);
    EXPECT_EQ(s1, e1) << p;
    EXPECT_EQ(s2, e2) << p;
  }
}


TEST_F(Random, StreamsAheadAreTheDrawsOfOneStream) {
  rng::set_all_seeds(31, 47);
  for (int k = 0; k < 5; ++k) (void)rng::gen_next_int();
  std::int32_t s1, s2;
  rng::GETSD(s1, s2);
  // The 64-bit reference from the same seeds: stream_ahead(k) draws what comes after k draws, and
  // leaves the generator where it was.
  ref_gen ref{s1, s2};
  std::vector<std::int64_t> straight;
  for (int k = 0; k < 3000; ++k) straight.push_back(ref.next());
  // Starts with no jump at all and ends at 2990, the last offset with ten reference draws left.
  for (const std::int64_t k : {0, 1, 7, 1000, 2990}) {
    rng::stream g = rng::stream_ahead(k);
    for (std::int64_t j = k; j < std::min<std::int64_t>(k + 10, 3000); ++j) ASSERT_EQ(g.next_int(), straight[static_cast<std::size_t>(j)]) << k;
  }
  std::int32_t c1, c2;
  // None of the streams above may have moved the generator, so its seeds must be those read before
  // them.
  rng::GETSD(c1, c2);
  EXPECT_EQ(c1, s1);
  EXPECT_EQ(c2, s2);
  // A stream ahead of a stream, and far jumps composed.
  const rng::stream base = rng::stream_ahead(0);
  // Offsets add up: 600 and then 400 is 1000. Index 1000 is the draw after 1000 others.
  rng::stream a = rng::stream_ahead(rng::stream_ahead(base, 600), 400), b = rng::stream_ahead(1000);
  EXPECT_EQ(a.next_int(), straight[1000]);
  EXPECT_EQ(b.next_int(), straight[1000]);
  // Too far to reach by stepping the reference, so a single jump is compared with the same
  // distance made in two.
  const std::int64_t far = (std::int64_t{1} << 40) + 12345;
  rng::stream f1 = rng::stream_ahead(far), f2 = rng::stream_ahead(rng::stream_ahead(base, far - 12345), 12345);
  EXPECT_EQ(f1.next_int(), f2.next_int());
  // skip_ahead moves the generator itself; the uniform is the integer times 2^-31.
  rng::skip_ahead(2000);
  EXPECT_EQ(rng::gen_next_int(), straight[2000]);
  rng::stream u = rng::stream_ahead(0);
  // The draw above used index 2000. A 31-bit integer times a power of two is exact in double, so
  // equality can be demanded.
  EXPECT_EQ(u.next_uniform(), static_cast<double>(straight[2001]) * 0x1p-31);
}

} // namespace
