// Probe of the BLAS start-up and calls under an address-space limit: the run-time's start-up file,
// the vendor build's pool sizing and OpenBLAS on OpenMP, without the rest of the library (and
// without sanitizers, which cannot run under such a limit). Prints the wait policy OpenMP took.
//   blas_limit_probe          prints the pool, then one product on the threads whose buffers fit
//   blas_limit_probe fill     maps nearly all the address space left first
#include <omp.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"

namespace {

// Maps (and touches) the address space left under the limit but 32 MiB.
void fill() {
  struct rlimit as;
  ::getrlimit(RLIMIT_AS, &as);
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f == nullptr || std::fscanf(f, "%llu", &pages) != 1) return;
  std::fclose(f);
  const unsigned long long used = pages * 4096ull, margin = 32ull << 20;
  if (as.rlim_cur == RLIM_INFINITY || as.rlim_cur <= used + margin) return;
  const std::size_t len = static_cast<std::size_t>(as.rlim_cur - used - margin);
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) std::memset(p, 1, 4096);
}

} // namespace

int main(int argc, char** argv) {
  const bool filled = argc > 1 && std::strcmp(argv[1], "fill") == 0;
  std::printf("pool %d omp %d\n", dense::blas_pool_threads(), omp_get_max_threads());
  const char* wait = std::getenv("OMP_WAIT_POLICY");
  std::printf("wait %s\n", wait != nullptr ? wait : "unset");
  if (filled) fill();
  try {
    const int threads = dense::blas_buffers_fit(dense::blas_pool_threads(), false);
    openblas_set_num_threads(threads);
    const int n = 300;
    const double one = 1.0, zero = 0.0;
    std::vector<double> a(static_cast<std::size_t>(n) * n, 1.0), c(a.size());
    dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, a.data(), &n, &zero, c.data(), &n, 1, 1);
    std::printf("product on %d threads: %g\n", threads, c[0]);
  } catch (const std::bad_alloc&) {
    std::fputs("out of memory\n", stderr);
    return 3;
  }
  return 0;
}
