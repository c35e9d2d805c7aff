// Stopwatches (restart words, the wrap rule, the two instances), elapsed_seconds, the platform
// clock count and cputime.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "common/timers.hpp"
#include "runtime/modules.hpp"

namespace {

// Hands the stopwatches the count the test chooses.
class Stopwatch : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_modules();
    common::timers().clock = [this] { return now; };
  }
  void TearDown() override { rt::reset_modules(); }
  std::int32_t now = 0;
};

TEST_F(Stopwatch, ReadAfterTheCountWrappedOnce) {
  now = 2147400000;
  common::start_timer("start");
  now = 10000;
  double s = -1;
  common::get_timer("stop", s);
  // (10,000 + 2,147,483,647 - 2,147,400,000) / 10,000
  EXPECT_DOUBLE_EQ(s, 9.3647);
  // Reads do not move the start: a later read still counts from it.
  now = 20000;
  common::get_timer("stop", s);
  EXPECT_DOUBLE_EQ(s, 10.3647);

  now = 2147400000;
  common::start_timer_g("begin");
  now = 10000;
  common::get_timer_g("end", s);
  EXPECT_DOUBLE_EQ(s, 9.3647);
}

TEST_F(Stopwatch, OnlyStaAndBegRestart) {
  struct Case { const char* word; bool restarts; };
  const Case cases[] = {{"start", true}, {"stat", true}, {"begin", true}, {"sta", true}, {"beg", true},
                        {"stop", false}, {"end", false}, {"Start", false}, {"BEGIN", false}, {"st", false},
                        {"be", false},   {"", false},    {" start", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(common::restarts_timer(c.word), c.restarts);

    // start_timer: a restarting word moves the start, any other leaves it.
    rt::reset_modules();
    common::timers().clock = [this] { return now; };
    now = 100;
    common::start_timer("start");
    now = 300;
    common::start_timer(c.word);
    now = 1300;
    double s = -1;
    common::get_timer("stop", s);
    EXPECT_DOUBLE_EQ(s, c.restarts ? 0.1 : 0.12);

    // get_timer: a restarting word restarts and gives 0, any other reads.
    now = 2300;
    s = -1;
    common::get_timer(c.word, s);
    EXPECT_DOUBLE_EQ(s, c.restarts ? 0.0 : 0.22);
    now = 3300;
    common::get_timer("stop", s);
    EXPECT_DOUBLE_EQ(s, c.restarts ? 0.1 : 0.32);
  }
}

TEST_F(Stopwatch, InstancesKeepTheirOwnStart) {
  now = 1000;
  common::start_timer("start");
  now = 5000;
  common::start_timer_g("start");
  now = 7000;
  common::start_timer("start");
  EXPECT_EQ(common::timers().start, 7000);
  EXPECT_EQ(common::timers().start_g, 5000);
  now = 9000;
  common::get_timer_g("begin"); // restarts g only
  EXPECT_EQ(common::timers().start, 7000);
  EXPECT_EQ(common::timers().start_g, 9000);
  now = 15000;
  double s = 0, sg = 0;
  common::get_timer("stop", s);
  common::get_timer_g("stop", sg);
  EXPECT_DOUBLE_EQ(s, 0.8);
  EXPECT_DOUBLE_EQ(sg, 0.6);
}

TEST_F(Stopwatch, UnstartedAndZeroStart) {
  // A read before any start takes the current count as the start.
  now = 4242;
  double s = -1;
  common::get_timer("stop", s);
  EXPECT_DOUBLE_EQ(s, 0.0);
  EXPECT_EQ(common::timers().start, 4242);

  // The form without seconds starts an unstarted stopwatch and otherwise changes nothing.
  now = 50;
  common::get_timer_g("stop");
  EXPECT_EQ(common::timers().start_g, 50);
  now = 60;
  common::get_timer_g("stop");
  EXPECT_EQ(common::timers().start_g, 50);

  // A start at count 0 looks unstarted: the next call takes its own count.
  rt::reset_modules();
  common::timers().clock = [this] { return now; };
  now = 0;
  common::start_timer("start");
  now = 500;
  common::get_timer("stop", s);
  EXPECT_DOUBLE_EQ(s, 0.0);
  now = 1500;
  common::get_timer("stop", s);
  EXPECT_DOUBLE_EQ(s, 0.1);
}

TEST(ElapsedSeconds, CountsAndWrap) {
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(777, 777), 0.0);
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(777, 776), (2147483647.0 - 1.0) / 10000.0);
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(2147400000, 10000), 9.3647);
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(1000, 26000), 2.5);
  // Another clock: rate 100 per second, maximum 100.
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(90, 10, 100, 100), 0.2);
  // Extreme counts do not overflow the difference.
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(2147483646, 0), 1.0 / 10000.0);
  EXPECT_DOUBLE_EQ(common::elapsed_seconds(0, 2147483646), 2147483646.0 / 10000.0);
}

TEST(PlatformClock, CountFollowsLocalTimeModuloMaximum) {
  rt::reset_modules();
  std::int32_t c = common::clock_count();
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  std::int64_t expect = ((static_cast<std::int64_t>(t) + local.tm_gmtoff) * 10000) % 2147483647;
  ASSERT_GE(c, 0);
  ASSERT_LT(c, 2147483647);
  // Within a few seconds of the expected count, allowing for a wrap between the two readings.
  double apart = std::min(common::elapsed_seconds(static_cast<std::int32_t>(expect), c),
                          common::elapsed_seconds(c, static_cast<std::int32_t>(expect)));
  EXPECT_LT(apart, 5.0);
}

TEST(CpuTime, GrowsWithWork) {
  float a = common::cputime();
  EXPECT_GE(a, 0.0f);
  volatile double x = 0;
  for (int i = 0; i < 2000000; ++i) x = x + std::sqrt(static_cast<double>(i));
  float b = common::cputime();
  EXPECT_GE(b, a);
}

} // namespace
