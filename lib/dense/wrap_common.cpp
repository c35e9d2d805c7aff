// Machinery shared by the dense wrappers: build switch, team-size region, clocks, the timing line and
// the module state of counters, print flags and thread counts.
#include <omp.h>
#include <sys/resource.h>

#include <cstddef>

#include "dense/module.hpp"
#include "dense/wrappers.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

// The BLAS error handler of this layer lives in a static archive: OpenBLAS has its own xerbla_, so the
// linker would not take ours unless an object that is linked refers to it. Every wrapper refers to this
// file, and this file refers to xerbla_.
extern "C" void xerbla_(const char* srname, const int* info, std::size_t len);
[[gnu::used]] static void (*const keep_xerbla)(const char*, const int*, std::size_t) = &xerbla_;

namespace dense {

bool vendor_build() { return DENSE_VENDOR != 0; }

// The region's idle workers spin for a while after it ends (libgomp's default wait policy) and so
// take the cores from OpenBLAS's own threads in the call that follows. Outside any parallel region and
// without dynamic adjustment the team size is fixed by the thread settings, so the region runs again
// only when those settings have changed since the last one.
int omp_team_size() {
  auto& c = wrappers().team_cache;
  const bool cacheable = omp_get_level() == 0 && !omp_get_dynamic();
  const int max_threads = omp_get_max_threads(), limit = omp_get_thread_limit(),
            levels = omp_get_max_active_levels();
  if (cacheable && c.team > 0 && c.max_threads == max_threads && c.thread_limit == limit &&
      c.max_active_levels == levels)
    return c.team;
  int team = 1;
#pragma omp parallel default(none) shared(team)
  {
#pragma omp master
    team = omp_get_num_threads();
  }
  if (cacheable) c = {max_threads, limit, levels, team};
  return team;
}

double wall_seconds() { return rt::wall_seconds(); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void timing_line(std::string_view label, int max_threads, int team, double seconds) {
  rt::write(6, "(a,2i5,a,f10.4)", label, max_threads, team, " Elapsed omp_get_time: ", seconds);
}

wrap_state& wrappers() { return module().wrappers; }

} // namespace dense
