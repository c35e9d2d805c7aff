// The BLAS's thread pool under an address-space limit: sized before the BLAS starts, and the
// buffers of each call checked before it runs.
//
// OpenBLAS built on OpenMP maps a buffer of 128 MiB for every thread of its pool when it loads
// (before main), and one more for the first call; a call on more threads than any call before maps
// the missing ones. When a mapping fails it tries again for ever: under a small address-space limit
// (ulimit -v) a program would spin instead of ending. So the pool is sized before the BLAS loads,
// by the program's start-up, and a call takes only the threads whose buffers fit; where not even
// one thread's fit, the run ends with status 3 (out of memory) and a message.
// This file uses the C library only: its start-up part runs before any initialisation.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "dense/wrappers.hpp"

namespace dense {
namespace {

using u64 = unsigned long long;

// One buffer of the BLAS (128 MiB and its alignment), and what a run needs besides the buffers of
// one thread to get to its first allocation.
constexpr u64 buffer_bytes = 129ull << 20;
constexpr u64 reserve_bytes = 16ull << 20;

// Threads of the pool the BLAS started with, and the buffers it has mapped so far (the pool's and
// those of the calls); set before main, then raised by the calls.
constinit int pool_threads = 0;
constinit std::atomic<int> mapped_buffers{0};

// Address space in use, from /proc/self/statm.
u64 used_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  u64 pages = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + static_cast<u64>(text[i] - '0');
  return pages * static_cast<u64>(::sysconf(_SC_PAGESIZE));
}

// The limit and the address space left under it; false without a limit.
bool space_left(u64& limit, u64& left) {
  struct rlimit as;
  if (::getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return false;
  const u64 used = used_bytes();
  limit = as.rlim_cur;
  left = limit > used ? limit - used : 0;
  return true;
}

// The leading count of an OpenMP thread list ("4" or "4,2") in the environment; 0 when there is none.
[[maybe_unused]] int leading_count(char** envp, const char* name) {
  const std::size_t len = std::strlen(name);
  const char* v = nullptr;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, name, len) == 0 && (*e)[len] == '=') v = *e + len + 1;
  if (v == nullptr) return 0;
  while (*v == ' ' || *v == '\t') ++v;
  long n = 0;
  for (; *v >= '0' && *v <= '9' && n < 1000000; ++v) n = n * 10 + (*v - '0');
  return static_cast<int>(n);
}

[[maybe_unused]] void put_number(char*& p, u64 v) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (k > 0) *p++ = digits[--k];
}

[[maybe_unused]] void put_text(char*& p, const char* s) {
  while (*s != '\0') *p++ = *s++;
}

} // namespace

#if DENSE_VENDOR
// Called by the program's start-up (runtime/startup.cpp) before any library's initialisation; the
// link pulls it into every program of the vendor build (dense/CMakeLists.txt). The pool the BLAS
// will start (OMP_NUM_THREADS, else one thread a processor) may take half the address space left,
// with the first call's buffer; one thread may take more. Returns the smaller count that fits (the
// start-up sets OMP_NUM_THREADS to it, the count that the BLAS and OpenMP read when they load), or
// 0 when the environment's fits. A limit that leaves no room for one thread ends the run, status 3.
extern "C" int suite_blas_pool_threads(char** envp) {
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  const int processors = cpus > 0 ? static_cast<int>(cpus) : 1;
  const int asked = leading_count(envp, "OMP_NUM_THREADS");
  const int planned = asked > 0 ? std::min(asked, processors) : processors;
  pool_threads = planned;
  mapped_buffers.store(planned, std::memory_order_relaxed);
  u64 limit = 0, left = 0;
  if (!space_left(limit, left)) return 0;
  const u64 fit = left / 2 / buffer_bytes;
  int threads = static_cast<int>(std::min<u64>(static_cast<u64>(planned), fit > 0 ? fit - 1 : 0));
  if (threads < 1 && left >= 2 * buffer_bytes + reserve_bytes) threads = 1;
  if (threads < 1) {
    char message[256];
    char* p = message;
    put_text(p, "out of memory: an address space of ");
    put_number(p, limit >> 20);
    put_text(p, " MB (ulimit -v) is too small for the BLAS threads, which need ");
    put_number(p, (limit - left + 2 * buffer_bytes + reserve_bytes) >> 20);
    put_text(p, " MB on one thread\n");
    const ssize_t r = ::write(2, message, static_cast<std::size_t>(p - message));
    (void)r;
    ::_exit(3);
  }
  if (threads >= planned) return 0;
  pool_threads = threads;
  mapped_buffers.store(threads, std::memory_order_relaxed);
  return threads;
}
#endif

int blas_pool_threads() { return pool_threads; }

int blas_buffers_fit(int threads, bool worker) {
  const int extra = worker ? 1 : 0;
  const int mapped = mapped_buffers.load(std::memory_order_relaxed);
  if (threads + 1 + extra <= mapped) return threads;
  u64 limit = 0, left = 0;
  if (space_left(limit, left)) {
    while (threads >= 1 && static_cast<u64>(threads + 1 + extra - mapped) * buffer_bytes + reserve_bytes > left) --threads;
    if (threads < 1) throw std::bad_alloc();
  }
  int seen = mapped;
  while (seen < threads + 1 + extra &&
         !mapped_buffers.compare_exchange_weak(seen, threads + 1 + extra, std::memory_order_relaxed)) {
  }
  return threads;
}

} // namespace dense
