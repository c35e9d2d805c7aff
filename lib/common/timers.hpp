// Timers: the wall-clock count, two independent stopwatches, elapsed seconds between two counts
// and the processor time of the process.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace common {

// The clock: a 4-byte count of ten-thousandths of a second that returns to low values after
// its cycle, with its rate and maximum.
inline constexpr std::int32_t clock_rate = 10000;
inline constexpr std::int32_t clock_max = 2147483647;

// Start counts of the two stopwatches (0: not started) and the clock they read.
struct timer_state {
  std::int32_t start = 0;    // start_timer / get_timer
  std::int32_t start_g = 0;  // start_timer_g / get_timer_g
  // Replaces the platform clock when set, so that tests can hand the stopwatches chosen counts.
  std::function<std::int32_t()> clock;
  // Forgets both start counts and the clock replacement (tests).
  void reset() { *this = timer_state{}; }
};

// The process-wide stopwatch state.
timer_state& timers();

// The current clock count: the local wall-clock time in ten-thousandths of a second, taken
// modulo clock_max, so that it lies in 0 .. clock_max-1 and the wrap rule of the stopwatches
// gives the true interval for any interval shorter than one cycle (about 59.6 hours).
// Returns the test clock's count when one is set.
std::int32_t clock_count();

// True when name restarts a stopwatch: its first three characters are exactly "sta" or "beg".
bool restarts_timer(std::string_view name);

// Stopwatch of the APY inverse and packed genotype code. start_timer stores the clock count as
// the start when the stopwatch was never started, and again when name restarts it.
// get_timer with a restarting name restarts the stopwatch and sets seconds to 0; with any other
// name it gives the seconds since the start (counts that went down are taken to have wrapped
// once). The form without seconds only starts a stopwatch that was never started.
void start_timer(std::string_view name);
void get_timer(std::string_view name);
void get_timer(std::string_view name, double& seconds);

// The stopwatch of the genomic set-up, with the same rules on its own start count.
void start_timer_g(std::string_view name);
void get_timer_g(std::string_view name);
void get_timer_g(std::string_view name, double& seconds);

// Seconds between the counts start and end of a clock of the given rate and maximum; an end
// below the start is taken to have passed the end of the cycle once. The count difference is
// formed exactly before the division.
double elapsed_seconds(std::int32_t start, std::int32_t end, std::int32_t rate = clock_rate,
                       std::int32_t max = clock_max);

// User plus system processor time used by the process so far, in seconds.
float cputime();

} // namespace common
