// Parallel loops: the thread setting, the team with its stop hand-back, the worker mark.
#include "runtime/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <queue>
#include <omp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/modules.hpp"
#include "runtime/process.hpp"

namespace rt {

namespace {
thread_local bool worker_thread = false;
} // namespace

thread_settings& threads() { return module_instance<thread_settings>(); }

namespace {
// Under an address-space limit (ulimit -v) a thread that cannot map its stack ends the run inside
// libgomp, with no stop and no status of ours. A team is cut to the threads whose stacks (with a
// margin for their allocations) fit in half the space left, so that memory that runs out later
// does so in an allocation, which is a stop with status 3. Nothing changes without a limit.
int address_space_cap(int nt) {
  struct rlimit as;
  if (nt <= 1 || ::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return nt;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return nt;
  unsigned long long pages = 0;
  const int got = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  if (got != 1) return nt;
  const unsigned long long used = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  const unsigned long long limit = as.rlim_cur;
  if (used >= limit) return 1;
  struct rlimit st;
  unsigned long long stack = 8ull << 20;
  if (::getrlimit(RLIMIT_STACK, &st) == 0 && st.rlim_cur != RLIM_INFINITY && st.rlim_cur > 0) stack = st.rlim_cur;
  const unsigned long long per_thread = stack + (8ull << 20);
  const unsigned long long extra = (limit - used) / 2 / per_thread;
  return static_cast<int>(std::min<unsigned long long>(static_cast<unsigned long long>(nt), 1 + extra));
}
} // namespace

int parallel_threads() {
  if (worker_thread || omp_in_parallel()) return 1;
  const int set = threads().threads;
  return address_space_cap(set > 0 ? set : std::max(1, omp_get_max_threads()));
}

int threads_for(double work) {
  const double per = threads().work_per_thread;
  // Small work takes one thread without asking for the cap (a system call under every BLAS call).
  if (per > 0 && !(work >= 2 * per)) return 1;
  const int cap = parallel_threads();
  if (cap <= 1 || !(per > 0)) return cap;
  return static_cast<int>(std::min(static_cast<double>(cap), std::floor(work / per)));
}

std::int64_t grain_for(double cost) {
  const double per = threads().work_per_thread;
  if (!(per > 0)) return 1;
  if (!(cost > 0)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::min(std::ceil(per / cost), 1e18));
}

bool on_worker() { return worker_thread; }

namespace {
// Rethrows a failure of a team on the calling thread: a stop raised on a worker with its text
// prints that text here, on the thread that owns the units, once.
[[noreturn]] void rethrow_here(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Stop& s) {
    if (s.message.empty()) throw;
    if (s.status == exit_io) io_fail(s.message);
    stop(s.message);
  }
}
} // namespace

void parallel_team(int want, const std::function<void(int t, int nt)>& body) {
  const int cap = parallel_threads();
  const int nt = want <= 0 ? cap : std::min(want, cap);
  if (nt <= 1) {
    body(0, 1);
    return;
  }
  std::vector<std::exception_ptr> failure(static_cast<std::size_t>(nt));
#pragma omp parallel num_threads(nt)
  {
    const int t = omp_get_thread_num(), got = omp_get_num_threads();
    worker_thread = t != 0;
    try {
      body(t, got);
    } catch (...) {
      failure[static_cast<std::size_t>(t)] = std::current_exception();
    }
    worker_thread = false;
  }
  for (const std::exception_ptr& e : failure)
    if (e) rethrow_here(e);
}

void parallel_chunks(std::int64_t count, const std::function<void(std::int64_t c)>& body,
                     const std::function<void()>& first, int want) {
  std::atomic<std::int64_t> next{0};
  const int cap = want <= 0 ? parallel_threads() : std::min(want, parallel_threads());
  parallel_team(static_cast<int>(std::min<std::int64_t>(cap, std::max<std::int64_t>(count, 1))), [&](int t, int) {
    if (t == 0 && first) first();
    for (std::int64_t c = next.fetch_add(1, std::memory_order_relaxed); c < count;
         c = next.fetch_add(1, std::memory_order_relaxed))
      body(c);
  });
}

// What the threads of parallel_batches share. A batch is announced by a new `generation`, which
// the workers wait on. Its chunks are handed out by `next`, which holds the batch's number, its
// chunk count and the next chunk in one word, so that a thread that takes a number from a batch
// that ended (or has not begun) knows it. `done` counts the chunks ended, which the calling thread
// waits on; it publishes the next batch only once every chunk of the batch before is done, so the
// body of the batch of a valid chunk is the one in place.
struct batches::state {
  static constexpr int index_bits = 20;      // chunk numbers: up to 2^20 less the team's threads
  static constexpr std::uint64_t index_mask = (std::uint64_t(1) << index_bits) - 1;
  static constexpr std::int64_t max_count = std::int64_t(1) << (index_bits - 1);

  std::atomic<std::uint32_t> generation{0};
  std::atomic<bool> quit{false};
  std::atomic<std::uint64_t> next{0}; // batch number << 40 | count << 20 | next chunk
  std::atomic<std::int64_t> done{0};
  std::atomic<const std::function<void(std::int64_t)>*> body{nullptr};
  std::mutex failure_lock;
  std::int64_t failed_chunk = -1;
  std::exception_ptr failure;

  // Takes chunks of the batch in course until none is left.
  void work() {
    for (;;) {
      const std::uint64_t w = next.fetch_add(1, std::memory_order_acq_rel);
      const std::int64_t c = static_cast<std::int64_t>(w & index_mask);
      const std::int64_t n = static_cast<std::int64_t>((w >> index_bits) & index_mask);
      if (c >= n) return;
      try {
        (*body.load(std::memory_order_acquire))(c);
      } catch (...) {
        std::lock_guard<std::mutex> g(failure_lock);
        if (failed_chunk < 0 || c < failed_chunk) {
          failed_chunk = c;
          failure = std::current_exception();
        }
      }
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) done.notify_all();
    }
  }
  // A worker: sleeps until a batch is announced, works on it, until the driver ends.
  void worker() {
    for (std::uint32_t seen = 0;;) {
      generation.wait(seen, std::memory_order_acquire);
      seen = generation.load(std::memory_order_acquire);
      if (quit.load(std::memory_order_acquire)) return;
      work();
    }
  }
  void end() {
    quit.store(true, std::memory_order_release);
    generation.fetch_add(1, std::memory_order_release);
    generation.notify_all();
  }
};

void batches::run(std::int64_t count, const std::function<void(std::int64_t c)>& body,
                  const std::function<void()>& first) {
  state& s = s_;
  count = std::max<std::int64_t>(count, 0);
  if (count >= state::max_count) stop("parallel batch of too many chunks: " + std::to_string(count));
  s.failed_chunk = -1;
  s.failure = nullptr;
  s.body.store(&body, std::memory_order_relaxed);
  s.done.store(0, std::memory_order_relaxed);
  const std::uint64_t batch = (s.next.load(std::memory_order_relaxed) >> (2 * state::index_bits)) + 1;
  s.next.store(batch << (2 * state::index_bits) | static_cast<std::uint64_t>(count) << state::index_bits,
               std::memory_order_release);
  s.generation.fetch_add(1, std::memory_order_release);
  s.generation.notify_all();
  std::exception_ptr own;
  try {
    if (first) first();
  } catch (...) {
    own = std::current_exception();
  }
  if (!own) {
    s.work();
  } else {
    // The chunks nobody took are not run: they count as done.
    for (;;) {
      const std::uint64_t w = s.next.fetch_add(1, std::memory_order_acq_rel);
      if (static_cast<std::int64_t>(w & state::index_mask) >= count) break;
      s.done.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  // Every chunk must end before the batch's data go: the chunks that other threads hold too.
  for (std::int64_t d = s.done.load(std::memory_order_acquire); d < count; d = s.done.load(std::memory_order_acquire))
    s.done.wait(d, std::memory_order_acquire);
  if (own) rethrow_here(own);
  if (s.failure) rethrow_here(s.failure);
}

void parallel_batches(const std::function<void(batches& b)>& driver, int want) {
  batches::state s;
  parallel_team(want, [&](int t, int nt) {
    if (t != 0) {
      s.worker();
      return;
    }
    batches b(s, nt);
    try {
      driver(b);
    } catch (...) {
      s.end();
      throw;
    }
    s.end();
  });
}

// What the threads of parallel_tasks share. `pending` counts the tasks added and not yet ended, so
// that it reaches 0 only when no task is queued or running (a task adds what it frees before it
// ends). `signal` changes whenever a task is added, the last one ends or a task fails: a thread
// reads it before it looks at the queue and sleeps only while it is unchanged, so that no wake-up
// is lost.
struct task_queue::state {
  std::mutex lock;
  std::priority_queue<std::tuple<double, std::int64_t, std::int64_t>> queue; // priority, -order, id
  std::int64_t added = 0;
  bool failed = false;
  std::atomic<std::int64_t> pending{0};
  std::atomic<std::uint32_t> signal{0};

  void wake_all() {
    signal.fetch_add(1, std::memory_order_release);
    signal.notify_all();
  }
  // Takes the next task; false when the run has ended (all done, or a task failed).
  bool next(std::int64_t& id) {
    for (;;) {
      const std::uint32_t seen = signal.load(std::memory_order_acquire);
      {
        std::lock_guard<std::mutex> g(lock);
        if (failed) return false;
        if (!queue.empty()) {
          id = std::get<2>(queue.top());
          queue.pop();
          return true;
        }
      }
      if (pending.load(std::memory_order_acquire) == 0) return false;
      signal.wait(seen, std::memory_order_acquire);
    }
  }
};

void task_queue::push(std::int64_t id, double priority) {
  state& s = s_;
  s.pending.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.queue.emplace(priority, -s.added++, id);
  }
  s.signal.fetch_add(1, std::memory_order_release);
  s.signal.notify_one();
}

void parallel_tasks(int want, const std::function<void(task_queue& queue)>& seed,
                    const std::function<void(std::int64_t id, int t, task_queue& queue)>& run) {
  task_queue::state s;
  task_queue queue(s);
  // The seed counts as a task, so that the run cannot end while it adds.
  s.pending.store(1, std::memory_order_relaxed);
  parallel_team(want, [&](int t, int) {
    try {
      if (t == 0) {
        seed(queue);
        if (s.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) s.wake_all();
      }
      for (std::int64_t id = 0; s.next(id);) {
        run(id, t, queue);
        if (s.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) s.wake_all();
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> g(s.lock);
        s.failed = true;
      }
      s.wake_all();
      throw;
    }
  });
}

void make_present(void* p, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t piece = std::uintptr_t{1} << 21;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (base + piece - 1) / piece * piece, end = (base + bytes) / piece * piece;
  if (p == nullptr || end <= start) return;
  // One piece: about a microsecond a page to clear, 512 pages.
  parallel_for(
      0, static_cast<std::int64_t>((end - start) / piece),
      [&](std::int64_t c0, std::int64_t c1, int) {
        ::madvise(reinterpret_cast<void*>(start + static_cast<std::uintptr_t>(c0) * piece),
                  static_cast<std::size_t>(c1 - c0) * piece, MADV_POPULATE_WRITE);
      },
      grain_for(5e5));
#else
  (void)p;
  (void)bytes;
#endif
}

double wall_seconds() { return omp_get_wtime(); }

} // namespace rt
