// Probe program for the exit-status tests of the run-time layer.
#include <csignal>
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
    // Outputs of a run that ends early: "closed" is closed first, "open" (and "fort.12", made by
    // its first write) are still being written when the run stops or a signal arrives.
    if (mode.rfind("outputs_", 0) == 0) {
      rt::open(13, "closed", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
      rt::write_line(13, "closed by " + mode);
      rt::close(13);
      rt::open(14, "open", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
      rt::write_line(14, "cut by " + mode);
      rt::write_line(12, "cut by " + mode);
      rt::flush_all();
      if (mode == "outputs_stop") rt::stop("stop text here");
      if (mode == "outputs_io") rt::io_fail("cannot read file: data.txt");
      if (mode == "outputs_alloc") throw std::bad_alloc();
      if (mode == "outputs_finish") rt::finish();
      if (mode == "outputs_full") {
        rt::open(15, "/dev/full", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
        rt::write_line(15, "no room");
        rt::close(15);
      }
      if (mode == "outputs_int") std::raise(SIGINT);
      if (mode == "outputs_term") std::raise(SIGTERM);
      if (mode == "outputs_hup") std::raise(SIGHUP);
    }
    // A set of outputs: "set_a" closed inside the set, "set_b" (a large one with set_big) still
    // open when the run stops, lands the set or ends.
    if (mode.rfind("set_", 0) == 0) {
      rt::begin_output_set();
      rt::open(13, "set_a", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
      rt::write_line(13, "new " + mode);
      rt::close(13);
      rt::open(14, "set_b", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
      rt::write_line(14, "new " + mode);
      if (mode == "set_big") rt::write_text(14, std::string(std::size_t(1) << 16, 'x'));
      if (mode == "set_stop") rt::stop("stop text here");
      if (mode == "set_term") std::raise(SIGTERM);
      if (mode == "set_land") {
        rt::land_output_set();
        rt::stop("stop after the landing");
      }
    }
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
