// Machinery shared by the dense wrappers: build switch, team-size region, the BLAS calls' thread
// setting, clocks, the timing line and the module state of counters, print flags and thread counts.
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>

#include "dense/lapack.hpp"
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

// Floating-point operations of a call that count as one operation of work (rt::threads_for): a core
// runs about 16 of a level-3 product in the time of one simple operation, so a thread pays for
// about 6e7 of them; a factorization synchronises its team at every step and gains from threads
// only from orders of a few thousand. A level-2 pass counts one a matrix element.
constexpr double product_flops_per_op = 16;
constexpr double factorization_flops_per_op = 2000;

blas_team::blas_team(double flops, kind k) {
  if constexpr (!DENSE_VENDOR) {
    (void)flops;
    (void)k;
    return;
  }
  saved_ = omp_get_max_threads();
  // Inside a team the BLAS takes one thread of its own accord; its settings are the process's and
  // are not touched from a team.
  if (omp_in_parallel()) return;
  const double per_op = k == product ? product_flops_per_op : k == factorization ? factorization_flops_per_op : 1.0;
  const int t = k == one_thread ? 1 : std::min(rt::threads_for(flops / per_op), std::max(1, omp_get_thread_limit()));
  threads_ = blas_buffers_fit(t, rt::on_worker());
  // OpenBLAS's own count, not only OpenMP's: with a larger count of its own the BLAS runs a call
  // on one thread at about half speed.
  if (openblas_get_num_threads() != threads_) openblas_set_num_threads(threads_);
  if (omp_get_max_threads() != threads_) omp_set_num_threads(threads_);
}

blas_team::~blas_team() {
  if constexpr (DENSE_VENDOR)
    if (omp_get_max_threads() != saved_) omp_set_num_threads(saved_);
}

void serial_blas_each(std::int64_t count, double flops_each, const std::function<void(std::int64_t c)>& body) {
  if (count <= 0) return;
  int t = static_cast<int>(
      std::min<std::int64_t>(rt::threads_for(flops_each * static_cast<double>(count) / product_flops_per_op), count));
  // t calls at once hold t buffers and the one of the BLAS's single thread.
  if (DENSE_VENDOR && t > 1 && !omp_in_parallel()) t = blas_buffers_fit(t, false);
  // The loop build's single-threaded BLAS keeps its buffers without a lock: two calls at once
  // can corrupt each other's products, so its bodies run one after the other.
  if constexpr (!DENSE_VENDOR) t = 1;
  if (t <= 1) {
    const blas_team one(0.0, blas_team::one_thread);
    for (std::int64_t c = 0; c < count; ++c) body(c);
    return;
  }
  if constexpr (DENSE_VENDOR) {
    // The BLAS at one thread of its own drops the buffers of its pool's other threads; OpenMP's
    // count stays for the team.
    const int saved = omp_get_max_threads();
    if (openblas_get_num_threads() != 1) openblas_set_num_threads(1);
    if (omp_get_max_threads() != saved) omp_set_num_threads(saved);
  }
  rt::parallel_chunks(count, body, {}, t);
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
