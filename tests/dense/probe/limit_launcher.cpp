// Launcher for tests of a program's start: sets an address-space limit (megabytes; 0 for none) and
// an alarm (seconds), then runs the program in its place, so that the limit holds from the
// program's start and a program that spins is ended by the alarm (status 128 + 14) instead of
// hanging the test. Thread settings given empty (OMP_NUM_THREADS=, OPENBLAS_NUM_THREADS=,
// OMP_WAIT_POLICY=, GOMP_SPINCOUNT=) are removed: the program runs with them unset.
//   limit_launcher MB SECONDS PROGRAM [ARG...]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: limit_launcher MB SECONDS PROGRAM [ARG...]\n", stderr);
    return 125;
  }
  const rlim_t bytes = static_cast<rlim_t>(std::strtoull(argv[1], nullptr, 10)) << 20;
  const struct rlimit as{bytes, bytes};
  if (bytes != 0 && ::setrlimit(RLIMIT_AS, &as) != 0) {
    std::perror("setrlimit");
    return 125;
  }
  for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v == '\0') ::unsetenv(name);
  }
  ::alarm(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  ::execv(argv[3], argv + 3);
  std::perror("execv");
  return 126;
}
