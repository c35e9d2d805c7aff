// Probe program for the exit-status tests of the run-time layer.
#include <cstdint>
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
    // Stops and failures raised inside a parallel loop, on every thread or on the workers only.
    if (mode.rfind("par", 0) == 0) {
      rt::threads().threads = 4;
      rt::parallel_for(0, 8, [&](std::int64_t, std::int64_t, int t) {
        if (mode == "parstop") rt::stop("worker stop");
        if (t == 0) return;
        if (mode == "pario") rt::io_fail("cannot read file: data.txt");
        if (mode == "paralloc") throw std::bad_alloc();
        if (mode == "parunit") rt::print(" from a worker");
      });
    }
    rt::print(" end of", mode);
  });
}
