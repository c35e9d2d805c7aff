// Timers: the platform clock count, the two stopwatch instances and the processor time.
#include "timers.hpp"

#include "common/module.hpp"

#include <chrono>
#include <ctime>
#include <sys/resource.h>

namespace common {

// Measures intervals as differences of two cyclic local-time counts, with one start count per
// stopwatch in shared module state. Both stopwatches run through the same two bodies, which set a
// zero start on first use, so reading before starting is allowed. Processor time comes straight
// from the system and uses none of this state.
timer_state& timers() { return module().timers; }


std::int32_t clock_count() {
  auto& t = timers();
  if (t.clock) return t.clock();
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, clock_rate>>>(
                   now.time_since_epoch())
                   .count();
  // The offset is in seconds east of UTC: one hour adds 36,000,000 ticks.
  ticks += static_cast<std::int64_t>(local.tm_gmtoff) * clock_rate;
  std::int64_t c = ticks % clock_max;
  // The remainder keeps the dividend's sign, so a time before 1970 needs lifting: -5 becomes
  // 2147483642.
  if (c < 0) c += clock_max;
  return static_cast<std::int32_t>(c);
}

bool restarts_timer(std::string_view name) {
  // A shorter or empty name gives a shorter head and simply does not match.
  auto head = name.substr(0, 3);
  return head == "sta" || head == "beg";
}

double elapsed_seconds(std::int32_t start, std::int32_t end, std::int32_t rate, std::int32_t max) {
  std::int64_t diff = static_cast<std::int64_t>(end) - start;
  // With the default maximum, start 2147483640 and end 3 give -2147483637 + 2147483647 = 10 ticks,
  // or 0.001 s.
  if (end < start) diff += max;
  return static_cast<double>(diff) / static_cast<double>(rate);
}

namespace {

// One stopwatch over the start count it is given; both instances share this body.
void start_on(std::int32_t& start, std::string_view name) {
  if (start == 0) start = clock_count();
  // A restarting name on an unstarted stopwatch reads the clock twice, and the second count
  // stands.
  if (restarts_timer(name)) start = clock_count();
}

void get_on(std::int32_t& start, std::string_view name, double* seconds) {
  if (start == 0) start = clock_count();
  if (restarts_timer(name)) {
    start = clock_count();
    if (seconds) *seconds = 0;
    return;
  }
  // Read even when no seconds are wanted, so both forms consume the same number of counts from a
  // replacement clock.
  std::int32_t now = clock_count();
  if (!seconds) return;
  *seconds = elapsed_seconds(start, now, clock_rate, clock_max);
}

} // namespace

void start_timer(std::string_view name) { start_on(timers().start, name); }
void get_timer(std::string_view name) { get_on(timers().start, name, nullptr); }
void get_timer(std::string_view name, double& seconds) { get_on(timers().start, name, &seconds); }

void start_timer_g(std::string_view name) { start_on(timers().start_g, name); }
void get_timer_g(std::string_view name) { get_on(timers().start_g, name, nullptr); }
void get_timer_g(std::string_view name, double& seconds) { get_on(timers().start_g, name, &seconds); }

float cputime() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  double s = static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec) +
             static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
  return static_cast<float>(s);
}

} // namespace common
