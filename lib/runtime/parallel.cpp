// Parallel loops: the thread setting, the team with its stop hand-back, the worker mark.
#include "runtime/parallel.hpp"

#include <exception>
#include <omp.h>
#include <string>
#include <vector>

#include "runtime/process.hpp"

namespace rt {

namespace {
thread_local bool worker_thread = false;
} // namespace

thread_settings& threads() {
  static thread_settings s;
  return s;
}

int parallel_threads() {
  if (worker_thread || omp_in_parallel()) return 1;
  const int set = threads().threads;
  return set > 0 ? set : std::max(1, omp_get_max_threads());
}

bool on_worker() { return worker_thread; }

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
  for (const std::exception_ptr& e : failure) {
    if (!e) continue;
    try {
      std::rethrow_exception(e);
    } catch (const Stop& s) {
      if (s.message.empty()) throw;
      // The text of a stop on a worker is printed here, on the thread that owns the units.
      if (s.status == exit_io) io_fail(s.message);
      stop(s.message);
    }
  }
}

double wall_seconds() { return omp_get_wtime(); }

} // namespace rt
