// Process start and end: stops, exit-status mapping, control-C, floating-point modes.
#include "process.hpp"

#include <csignal>
#include <cstdio>
#include <new>
#include <unistd.h>
#include <xmmintrin.h>
#include <pmmintrin.h>

#include "array.hpp"
#include "parallel.hpp"
#include "units.hpp"

namespace rt {

namespace {
std::vector<std::string>& arg_store() {
  static std::vector<std::string> a;
  return a;
}

void write_stderr(std::string_view text) {
  flush_all();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A mapped input file that shrinks while it is read (another process truncated it) raises SIGBUS
// at the first access past its new end.
extern "C" void on_bus_error(int) {
  static const char msg[] = "input file changed while it was being read\n";
  ssize_t r = ::write(2, msg, sizeof msg - 1);
  (void)r;
  _exit(exit_io);
}

// Control-C, SIGTERM and SIGHUP end the run at once with 128 + the signal's number; the temporary
// files of the outputs being written go first. While a set of outputs lands, after its last file.
extern "C" void on_interrupt(int sig) {
  if (detail::defer_signal(sig)) return;
  detail::end_by_signal(sig);
}

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}
} // namespace

void detail::end_by_signal(int sig) noexcept {
  if (sig == SIGINT) {
    static const char msg[] = "program aborting due to control-C event\n";
    ssize_t r = ::write(2, msg, sizeof msg - 1);
    (void)r;
  }
  detail::remove_temporaries();
  _exit(128 + sig);
}

void stop() { throw Stop{exit_stop}; }

void stop(std::string_view text) {
  if (on_worker()) throw Stop{exit_stop, std::string(text)};
  write_stderr(text);
  throw Stop{exit_stop};
}

void finish() { throw Stop{exit_normal}; }

void io_fail(std::string_view message) {
  if (on_worker()) throw Stop{exit_io, std::string(message)};
  write_stderr(message);
  throw Stop{exit_io};
}

void bounds_fail(const char* what, std::int64_t index, std::int64_t lo, std::int64_t hi) {
  std::fprintf(stderr, "%s index %lld outside %lld..%lld\n", what, static_cast<long long>(index),
               static_cast<long long>(lo), static_cast<long long>(hi));
  std::fflush(stderr);
  std::abort();
}

void set_ftz_daz() { _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON); }

const std::vector<std::string>& args() { return arg_store(); }
void set_args(std::vector<std::string> a) { arg_store() = std::move(a); }

int run_program(int argc, char** argv, const std::function<void()>& main_routine) {
  set_ftz_daz();
  install_interrupt_handlers();
  std::signal(SIGBUS, on_bus_error);
  // A write past the file-size limit (ulimit -f) fails as on a full disk instead of killing the
  // run: the failed write then stops it as any other, without temporary files left.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) a.emplace_back(argv[i]);
  set_args(std::move(a));

  int status = exit_normal;
  try {
    main_routine();
  } catch (const Stop& s) {
    status = s.status;
  } catch (const std::bad_alloc&) {
    write_stderr("out of memory");
    status = exit_memory;
  } catch (const std::exception& e) {
    write_stderr(e.what());
    status = exit_stop;
  }
  try {
    if (status == exit_normal) close_all();
    else abandon_all();
  } catch (const Stop& s) {
    if (status == exit_normal) status = s.status;
    // A close that failed: the outputs not yet closed do not land either.
    try {
      abandon_all();
    } catch (const Stop&) {
    }
  }
  // Standard output that could not be written (a full disk, /dev/full) is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    static const char msg[] = "cannot write standard output\n";
    ssize_t r = ::write(2, msg, sizeof msg - 1);
    (void)r;
    if (status == exit_normal || status == exit_stop) status = exit_io;
  }
  std::fflush(stderr);
  return status;
}

} // namespace rt
