// Solver state: the reset and its defaults, the set-one and get-one rules of the parameters,
// the whole-table operations and clear_factor.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tessaly/state.hpp"
#include "tessaly/status.hpp"

namespace {

using tessaly::solver_state;
using i64 = std::int64_t;

// Drives a solver_state through the free functions of tessaly and reads the record back through
// ip(k) and rp(k), which count parameters from 1 to 128. Most tests start from fresh(), a record
// already reset to its defaults, while those about an uninitialised record declare a bare
// solver_state. The set-one integer table names just the parameters that should differ, and a loop
// over all 128 holds the others to their defaults, so a side effect on an unrelated parameter is
// caught.
solver_state fresh() {
  solver_state s;
  s.reset();
  return s;
}

TEST(SolverState, ResetStoresTheDefaultsAndClearsEverythingElse) {
  solver_state s;
  EXPECT_TRUE(s.not_initialised);
  EXPECT_EQ(s.step(), tessaly::step_never);
  // Values and arrays are planted first, so the checks below show that reset() overwrites and
  // releases them.
  s.ip(45) = 7;
  s.rp(41) = 3.5;
  s.ordering.perm.allocate(4);
  s.factor.sx2.allocate(10);
  s.symbolic.snode.allocate(3);
  s.reset();
  EXPECT_FALSE(s.not_initialised);
  const std::vector<std::pair<int, i64>> ints = {{1, 1},    {10, 256}, {11, 256}, {12, 2147483647}, {13, 1},
                                                 {15, 1},   {16, 8192}, {17, 256}, {19, 2},          {20, 2},
                                                 {21, 3},   {23, 1},   {48, -1},  {90, 1}};
  for (int k = 1; k <= 128; ++k) {
    i64 expected = 0;
    for (auto [n, v] : ints)
      if (n == k) expected = v;
    EXPECT_EQ(s.ip(k), expected) << "integer parameter " << k;
    const double r = k == 10 || k == 11 ? 1e-10 : k == 12 ? 1.0 : 0.0;
    EXPECT_EQ(s.rp(k), r) << "real parameter " << k;
  }
  EXPECT_TRUE(s.ordering.perm.empty());
  EXPECT_TRUE(s.factor.sx2.empty());
  EXPECT_TRUE(s.symbolic.snode.empty());
}

// The getter itself resets an untouched record before reading: v becomes -1, the default of
// parameter 48.
TEST(SolverState, FirstOperationInitialisesTheRecord) {
  solver_state s;
  i64 v = 0;
  EXPECT_EQ(tessaly::get_int_param8(s, 48, &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(s.not_initialised);
  EXPECT_EQ(s.step(), tessaly::step_fresh);
}

// The set-one rule of integer parameters: each row sets one value on a fresh state and names the
// parameters that must change (all others keep their defaults).
struct int_case {
  int number;
  i64 value;
  // 0 also covers a value that was refused and a parameter that can't be set; 22 is for a number
  // outside 1 to 128.
  int status;
  std::vector<std::pair<int, i64>> after;  // parameters that differ from the defaults
};

// A refused value isn't reported: 13 <- 6 returns 0 and leaves 13 at 1, whereas 13 <- 11 is
// stored. Some rules write something other than the value given: 10 <- 0 keeps 10 at 256 and turns
// 3 on, and 3 <- 5 stores 1.
TEST(SolverState, IntegerSetOneRules) {
  const std::vector<int_case> cases = {
      {13, 6, 0, {}},            {13, 7, 0, {}},          {13, 10, 0, {}},           {13, 11, 0, {{13, 11}}},
      {13, 0, 0, {{13, 0}}},     {13, 9, 0, {{13, 9}}},   {13, 32, 0, {}},           {13, -1, 0, {}},
      {10, 0, 0, {{3, 1}}},      {10, -5, 0, {{3, 1}}},   {10, 1, 0, {{10, 1}}},     {3, 5, 0, {{3, 1}}},
      {3, 0, 0, {}},             {4, 7, 0, {{4, 7}}},     {4, -2, 0, {}},            {19, 3, 0, {}},
      {19, 1, 0, {{19, 1}}},     {12, 1, 0, {}},          {12, 2, 0, {{12, 2}}},     {11, 1, 0, {}},
      {16, 2, 0, {{16, 2}}},     {17, 1, 0, {}},          {14, -1, 0, {}},           {14, 1, 0, {{14, 1}}},
      {15, 0, 0, {{15, 0}}},     {18, 3, 0, {{18, 3}}},   {20, -1, 0, {}},           {22, 1, 0, {{22, 1}}},
      {29, -4, 0, {{29, -4}}},   {30, 1, 0, {}},          {37, 2, 0, {{37, 2}}},     {5, 9, 0, {}},
      {23, 9, 0, {}},            {23, 0, 0, {{23, 0}}},   {23, -1, 0, {}},           {1, 30, 0, {}},          {2, 1, 0, {}},             {41, 99, 0, {}},
      {38, 5, 0, {}},            {128, 5, 0, {}},         {129, 5, 22, {}},          {0, 5, 22, {}},
      {-3, 5, 22, {}},
  };
  const solver_state defaults = fresh();
  for (const auto& c : cases) {
    solver_state s = fresh();
    EXPECT_EQ(tessaly::set_int_param(s, c.number, nullptr, &c.value), c.status) << c.number << " <- " << c.value;
    for (int k = 1; k <= 128; ++k) {
      i64 expected = defaults.ip(k);
      for (auto [n, v] : c.after)
        if (n == k) expected = v;
      EXPECT_EQ(s.ip(k), expected) << "after " << c.number << " <- " << c.value << ": parameter " << k;
    }
  }
}

// One record runs through the whole test, so the order of the calls matters: the 5000000000 stored
// in 12 is what the getters read back at the end.
TEST(SolverState, IntegerSetOneValueWidthsAndMissingValue) {
  solver_state s = fresh();
  const std::int32_t v4 = 300;
  const i64 v8 = 5000000000;
  EXPECT_EQ(tessaly::set_int_param(s, 12, &v4, nullptr), 0);
  EXPECT_EQ(s.ip(12), 300);
  EXPECT_EQ(tessaly::set_int_param(s, 12, &v4, &v8), 0);  // the 8-byte value wins
  EXPECT_EQ(s.ip(12), v8);
  EXPECT_EQ(tessaly::set_int_param(s, 12, nullptr, nullptr), 22);
  EXPECT_EQ(s.ip(12), v8);
  // Automatic panel size stays on once set.
  const i64 zero = 0;
  EXPECT_EQ(tessaly::set_int_param(s, 10, nullptr, &zero), 0);
  // On a fresh record 3 <- 0 can't be told from a refusal, as the default is 0; here 3 is already
  // 1, which shows that the zero is ignored.
  EXPECT_EQ(tessaly::set_int_param(s, 3, nullptr, &zero), 0);
  EXPECT_EQ(s.ip(3), 1);
  EXPECT_EQ(s.ip(10), 256);

  std::int32_t low = 0;
  i64 wide = 0;
  EXPECT_EQ(tessaly::get_int_param(s, 12, &low), 0);
  // 5000000000 - 4294967296 = 705032704: the 4-byte getter truncates and still returns 0, so the
  // status doesn't reveal the loss.
  EXPECT_EQ(low, static_cast<std::int32_t>(5000000000 - 4294967296));  // the low 32 bits
  EXPECT_EQ(tessaly::get_int_param8(s, 12, &wide), 0);
  EXPECT_EQ(wide, v8);
  low = 77;
  EXPECT_EQ(tessaly::get_int_param(s, 129, &low), 22);
  EXPECT_EQ(low, 77);
  EXPECT_EQ(tessaly::get_int_param(s, 48, nullptr), 0);
}

// As with integers, a refused value returns 0: -1.0 leaves 12 at 1.0, and a NaN leaves 11 at
// 1e-10. Parameters 13, 20 and 41 stay 0.0 in these rows.
TEST(SolverState, RealSetOneRules) {
  struct real_case {
    int number;
    double value;
    int status;
    double stored;  // parameter number afterwards
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<real_case> cases = {{12, -1.0, 0, 1.0}, {12, 0.0, 0, 0.0},   {12, 2.5, 0, 2.5},
                                        {10, 1e-6, 0, 1e-6}, {11, nan, 0, 1e-10}, {20, 3.0, 0, 0.0},
                                        {13, 1.0, 0, 0.0},   {41, 9.0, 0, 0.0}};
  for (const auto& c : cases) {
    solver_state s = fresh();
    EXPECT_EQ(tessaly::set_real_param(s, c.number, c.value), c.status);
    EXPECT_EQ(s.rp(c.number), c.stored) << c.number;
  }
  solver_state s = fresh();
  EXPECT_EQ(tessaly::set_real_param(s, 129, 1.0), 22);
  double v = 7.0;
  EXPECT_EQ(tessaly::get_real_param(s, 0, &v), 22);
  EXPECT_EQ(v, 7.0);
  EXPECT_EQ(tessaly::get_real_param(s, 12, &v), 0);
  EXPECT_EQ(v, 1.0);
}

// Parameter k lies at index k - 1 of the caller's arrays. A zero element isn't skipped as if
// absent: it goes through the rule of its parameter, so an array filled with zeros changes 15 from
// 1 to 0.
TEST(SolverState, WholeTableOperationsApplyTheSetOneRules) {
  solver_state s = fresh();
  std::array<std::int32_t, 128> i4{};
  std::array<double, 128> r{};
  i4.fill(0);
  i4[13 - 1] = 4;  // stored
  i4[19 - 1] = 5;  // refused
  i4[41 - 1] = 9;  // not settable
  r[10 - 1] = 0.5;
  r[30 - 1] = 2.0;
  tessaly::set_all_params(s, std::span<const std::int32_t>(i4), std::span<const double>(r), std::nullopt,
                          std::nullopt);
  EXPECT_EQ(s.ip(13), 4);
  EXPECT_EQ(s.ip(19), 2);
  EXPECT_EQ(s.ip(41), 0);
  EXPECT_EQ(s.ip(10), 256);  // 0 given: 256 and automatic panel size on
  EXPECT_EQ(s.ip(3), 1);
  EXPECT_EQ(s.ip(15), 0);    // element 15 = 0 is a value the rule takes
  EXPECT_EQ(s.rp(10), 0.5);
  EXPECT_EQ(s.rp(30), 0.0);

  s.ip(44) = 5000000000;
  std::array<std::int32_t, 128> o4{};
  std::array<i64, 128> o8{};
  std::array<double, 128> orr{};
  tessaly::get_all_params(s, std::span<std::int32_t>(o4), std::span<double>(orr), std::span<i64>(o8));
  EXPECT_EQ(o8[44 - 1], 5000000000);
  EXPECT_EQ(o4[44 - 1], static_cast<std::int32_t>(5000000000 - 4294967296));
  EXPECT_EQ(o4[48 - 1], -1);
  EXPECT_EQ(orr[12 - 1], 0.0);  // element 12 = 0 of the real array was taken
}

TEST(SolverState, DefaultParametersInCallerArrays) {
  std::array<i64, 128> ip{};
  std::array<double, 128> rp{};
  // 5 is none of the defaults, so an element that still holds it was not written.
  ip.fill(5);
  rp.fill(5.0);
  tessaly::set_default_parameters(0, ip, rp);  // n = 0 still stores every default
  EXPECT_EQ(ip[1 - 1], 1);
  EXPECT_EQ(ip[12 - 1], 2147483647);
  EXPECT_EQ(ip[48 - 1], -1);
  // 2 and 33 are written as zeros even with n = 0, while 60 is left alone; n = 128 below clears
  // the rest and makes both arrays equal to a reset record.
  EXPECT_EQ(ip[2 - 1], 0);
  EXPECT_EQ(ip[33 - 1], 0);
  EXPECT_EQ(ip[60 - 1], 5);  // outside the first n and not a default
  EXPECT_EQ(rp[12 - 1], 1.0);
  EXPECT_EQ(rp[13 - 1], 5.0);
  tessaly::set_default_parameters(128, ip, rp);
  const solver_state s = fresh();
  for (int k = 1; k <= 128; ++k) {
    EXPECT_EQ(ip[k - 1], s.ip(k)) << k;
    EXPECT_EQ(rp[k - 1], s.rp(k)) << k;
  }
}

TEST(SolverState, ClearFactorZeroFillsOnlyFromSymbolicStepOn) {
  solver_state s = fresh();
  // Six entries against a count of 5 in parameter 44: the sixth guards the end of the fill.
  s.factor.sx2.allocate(6, 1, 4.0);
  s.ip(44) = 5;
  s.ip(1) = 10;
  tessaly::clear_factor(s);
  EXPECT_EQ(s.step(), 10);
  for (double v : s.factor.sx2) EXPECT_EQ(v, 4.0);

  // From 40 the step falls back to 20, the step a finished symbolic factorization has. The last
  // case, at step 30 with a count of 0, keeps its step.
  s.ip(1) = 40;
  tessaly::clear_factor(s);
  EXPECT_EQ(s.step(), 20);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(s.factor.sx2(k), 0.0);
  EXPECT_EQ(s.factor.sx2(6), 4.0);  // past parameter 44

  s.ip(1) = 30;
  s.ip(44) = 0;
  tessaly::clear_factor(s);
  EXPECT_EQ(s.step(), 30);

  solver_state never;  // not initialised: step 0, nothing changes
  tessaly::clear_factor(never);
  EXPECT_TRUE(never.not_initialised);
  EXPECT_EQ(never.step(), 0);
}

} // namespace
