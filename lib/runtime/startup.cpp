// Program start, before any library's initialisation: the environment that OpenMP and the BLAS
// read once, when they load.
//
// OpenMP's threads spin for a while after each team unless told otherwise, and libgomp reads how
// they wait (OMP_WAIT_POLICY, GOMP_SPINCOUNT) when it loads, before main. On a shared server the
// spinning threads take the cores that other work and the team's own next step need, and a team
// whose thread waits for a core stalls at every barrier: threads wait passively unless the
// environment already says how they wait. The vendor build's BLAS starts a pool of threads when it
// loads, which must fit in the address space (dense/blas_start.cpp says how many do). Neither can
// be set by the process for itself at that point (the C library installs the environment after
// this runs), so when either needs a setting the program starts again at once with it.
// This file uses the C library only.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// The vendor build's count of BLAS threads that the address space holds (0: the environment's
// count fits); a process too small for one thread ends in it with status 3. Absent from programs
// without the threaded BLAS.
extern "C" [[gnu::weak]] int suite_blas_pool_threads(char** envp);

namespace {

bool named(const char* entry, const char* name) {
  const std::size_t len = std::strlen(name);
  return std::strncmp(entry, name, len) == 0 && entry[len] == '=';
}

bool present(char** envp, const char* name) {
  for (char** e = envp; e != nullptr && *e != nullptr; ++e)
    if (named(*e, name)) return true;
  return false;
}

void start(int, char** argv, char** envp) {
  const bool wait_set = present(envp, "OMP_WAIT_POLICY") || present(envp, "GOMP_SPINCOUNT");
  const int threads = suite_blas_pool_threads != nullptr ? suite_blas_pool_threads(envp) : 0;
  if (wait_set && threads <= 0) return;
  std::size_t count = 0;
  while (envp != nullptr && envp[count] != nullptr) ++count;
  char** env = static_cast<char**>(std::malloc((count + 3) * sizeof(char*)));
  if (env == nullptr) return;
  std::size_t k = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (threads <= 0 || !named(envp[i], "OMP_NUM_THREADS")) env[k++] = envp[i];
  static char passive[] = "OMP_WAIT_POLICY=PASSIVE";
  if (!wait_set) env[k++] = passive;
  static char thread_count[40] = "OMP_NUM_THREADS=";
  if (threads > 0) {
    char digits[16];
    int d = 0;
    for (int v = threads; v > 0 && d < 15; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
    char* p = thread_count + std::strlen(thread_count);
    while (d > 0) *p++ = digits[--d];
    *p = '\0';
    env[k++] = thread_count;
  }
  env[k] = nullptr;
  // The program's own path, so that it keeps its name (a start through /proc/self/exe would be
  // listed as "exe"); that link when the file is gone.
  static char path[4096];
  const ssize_t len = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const char* self = "/proc/self/exe";
  if (len > 0) {
    path[len] = '\0';
    if (::access(path, X_OK) == 0) self = path;
  }
  ::execve(self, argv, env);
  std::free(env);  // not started again (no /proc): the run goes on with the settings it has
}

} // namespace

// Pulled into every program by the link (runtime/CMakeLists.txt).
extern "C" {
[[gnu::used, gnu::section(".preinit_array")]] void (*suite_start)(int, char**, char**) = &start;
}
