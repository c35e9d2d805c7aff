// Parallel loops of the suite on OpenMP: the thread setting, teams whose stops come back to the
// calling thread, contiguous slices of a range, and the wall clock of threaded steps.
//
// Every parallel loop of the suite goes through parallel_team or parallel_for. The team size is the
// suite's thread setting when a program set one, else OpenMP's (OMP_NUM_THREADS, else one thread a
// core). Thread 0 of a team is the calling thread; the others are workers. A worker must not use a
// numbered unit (the unit table belongs to the calling thread; checked builds end the run when a
// worker touches it): workers compute, the calling thread reads and writes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace rt {

// Work that pays for one thread of a team, in simple operations (a multiply-add, a value read and
// written) of about a nanosecond each on one core. A thread given less costs more than it brings:
// a woken thread takes tens of microseconds to start (threads wait passively), and on a loaded
// machine a thread that waits for a core holds the whole team back for a time slice.
inline constexpr double default_work_per_thread = 4e6;

// The suite's thread settings. threads = 0 leaves the count to OpenMP.
struct thread_settings {
  int threads = 0;
  // Work that pays for a thread (threads_for); 0 gives every step all its threads, so that tests
  // run the parallel paths on small inputs.
  double work_per_thread = default_work_per_thread;
  // Back to OpenMP's count and the default work (tests).
  void reset() { *this = thread_settings{}; }
};
// The process-wide thread setting.
thread_settings& threads();

// Threads that a team started here gets at most: the setting, else OpenMP's maximum; 1 inside a
// team (teams do not nest). Under an address-space limit, no more than the threads whose stacks fit
// in half the space left (a thread that cannot be made would end the run inside OpenMP).
int parallel_threads();

// Threads that a parallel step of `work` operations takes: one per threads().work_per_thread
// operations, at least 1 and at most parallel_threads(). This is where the suite sizes its teams:
// the kernels that start a team pass their work here, parallel_for takes its grain from grain_for,
// and the dense wrappers convert a BLAS call's floating-point operations into work.
int threads_for(double work);

// Elements per slice of parallel_for that pay for a thread when one element costs `cost` operations.
std::int64_t grain_for(double cost);

// True on a worker thread of a team (false on the calling thread and outside any team).
bool on_worker();

// Runs body(t, nt) for t = 0 .. nt-1 on a team of nt threads, nt = min(want, parallel_threads())
// (want <= 0: parallel_threads()); t = 0 runs on the calling thread. Every thread runs its body to
// its end or to an exception. When a body throws, the exception of the lowest thread number is
// rethrown on the calling thread once the team has ended: a stop raised on a worker with its text
// (rt::stop(text), rt::io_fail) prints that text there, once, and keeps its exit status.
void parallel_team(int want, const std::function<void(int t, int nt)>& body);

// Runs body(b, e, t) over [lo, hi) in contiguous slices [b, e), slice t on thread t in order, so
// that what each thread computes does not depend on timing. Each slice holds at least grain
// elements (fewer threads for a short range; one slice on the calling thread when only one fits).
// Stops as parallel_team.
template <class F>
void parallel_for(std::int64_t lo, std::int64_t hi, F&& body, std::int64_t grain = 1) {
  const std::int64_t n = hi - lo;
  if (n <= 0) return;
  const std::int64_t fit = std::max<std::int64_t>(1, n / std::max<std::int64_t>(grain, 1));
  const int want = static_cast<int>(std::min<std::int64_t>(parallel_threads(), fit));
  if (want <= 1) {
    body(lo, hi, 0);
    return;
  }
  parallel_team(want, [&](int t, int nt) {
    const std::int64_t b = lo + n * t / nt, e = lo + n * (t + 1) / nt;
    if (b < e) body(b, e, t);
  });
}

// Runs body(c) for c = 0 .. count-1 on a team of up to want threads (want <= 0: parallel_threads()),
// each chunk once and in no fixed order: a thread that ends a chunk takes the next one left, so that
// a thread slowed by other work (the calling thread reading ahead in first()) takes fewer. first(),
// when given, runs on the calling thread before it takes chunks. What a chunk computes must depend
// on c only, so that results do not depend on the thread count. Stops as parallel_team.
void parallel_chunks(std::int64_t count, const std::function<void(std::int64_t c)>& body,
                     const std::function<void()>& first = {}, int want = 0);

// The batches of chunks that a driver hands to a team of parallel_batches.
class batches {
public:
  // Runs body(c) for c = 0 .. count-1 on every thread of the team, as parallel_chunks does (each
  // chunk once, to the thread that is free; first() on the calling thread before it takes
  // chunks), and returns when all are done. Called by the driver only. A stop raised by a chunk or
  // by first() comes back here, on the calling thread, as in parallel_team (the chunk of lowest
  // number when several stop).
  void run(std::int64_t count, const std::function<void(std::int64_t c)>& body,
           const std::function<void()>& first = {});
  // Threads of the team, the calling thread included.
  int threads() const { return threads_; }

  struct state; // shared by the threads of the team
  batches(state& s, int threads) : s_(s), threads_(threads) {}

private:
  state& s_;
  int threads_;
};

// Runs driver(b) on the calling thread while the other threads of a team of up to want threads
// (want <= 0: parallel_threads()) wait, asleep, for the batches that the driver hands out with
// b.run(): one team for a whole pass of many batches, so that threads waiting between batches
// (while the calling thread reads, or writes in order what a batch computed) do not spin on cores
// that the calling thread and other processes need. Stops as parallel_team.
void parallel_batches(const std::function<void(batches& b)>& driver, int want = 0);

// The tasks of parallel_tasks: what the seed and the running tasks add, taken highest priority
// first.
class task_queue {
public:
  // Adds task id (a number the caller gives meaning to) of the given priority (larger first;
  // among equal ones the earlier added). Any thread of the team may add.
  void push(std::int64_t id, double priority);

  struct state; // shared by the threads of the team
  explicit task_queue(state& s) : s_(s) {}

private:
  state& s_;
};

// Runs run(id, t, queue) on thread t of a team of up to want threads (want <= 0:
// parallel_threads()) for every task that seed(queue) (on the calling thread, first) and the
// running tasks add, and returns once all have ended: a task that depends on others is added by
// the last of them to end. A thread with no task left waits, asleep, until one is added or all
// have ended. What a task computes must not depend on the thread that runs it or on the order of
// tasks that are free at the same time, so that results do not depend on the thread count. A task
// that throws ends the run: no task starts after it, and once the tasks under way have ended the
// exception comes back on the calling thread (the one of the lowest thread when several throw),
// as in parallel_team.
void parallel_tasks(int want, const std::function<void(task_queue& queue)>& seed,
                    const std::function<void(std::int64_t id, int t, task_queue& queue)>& run);

// Makes the pages of [p, p + bytes) present, the threads of a team side by side, each a slice of
// whole 2 MB pieces (the ends are left to the first touch). The system clears every page it hands
// out, and a first touch of hundreds of megabytes by one thread (the fill of a large allocation)
// takes longer than most passes over them. A hint: nothing happens where the system refuses it.
void make_present(void* p, std::size_t bytes);

// Room for n elements in v, its size unchanged, with the pages of that room present (make_present):
// a fill of v up to n that follows (assign, resize, or the allocate of an array that holds v) runs
// at the speed of memory and keeps the room.
template <class T>
void reserve_present(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  make_present(v.data(), n * sizeof(T));
}

// Wall-clock seconds from an arbitrary origin (the timing lines of threaded steps).
double wall_seconds();

} // namespace rt
