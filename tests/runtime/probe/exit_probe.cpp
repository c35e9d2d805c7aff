// Probe program for the exit-status tests of the run-time layer.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "runtime/rt.hpp"

int main(int argc, char** argv) {
  return rt::run_program(argc, argv, [] {
    const std::string mode = rt::args().empty() ? "" : rt::args()[0];
    if (mode == "stop") { rt::print(" stopping"); rt::stop(); }
    if (mode == "stoptext") rt::stop("stop text here");
    if (mode == "finish") { rt::print(" help"); rt::finish(); }
    if (mode == "missing") rt::open(11, "no_such_file", {rt::Status::old});
    // The sanitizers end the process on an impossible allocation themselves, so the probe raises
    // what the allocator raises without them.
    if (mode == "alloc") throw std::bad_alloc();
    if (mode == "denormal") {
      volatile double a = 1e-160, b = 1e-160;
      volatile double c = a * b;
      rt::print(c == 0.0 ? "zero" : "nonzero");
    }
    rt::print(" end of", mode);
  });
}
