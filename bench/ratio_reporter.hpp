// Benchmark support: a console reporter that also keeps the real time per iteration of every run,
// summed by function name, so that a benchmark can print the ratio of two kernels timed in one run.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/units.hpp"

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // The mean, median and deviation rows of repetitions are no runs of their own.
      if (r.run_type == Run::RT_Aggregate) continue;
      auto& t = seconds_[r.run_name.function_name];
      t.first += r.real_accumulated_time;
      t.second += static_cast<double>(r.iterations);
      cpu_[r.run_name.function_name] += r.cpu_accumulated_time;
    }
  }
  // Mean real seconds per iteration of the runs of name (0 when it did not run).
  double per_call(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
  }
  // Prints "a / b time: ratio (a's seconds vs b's seconds per call, note)" when both ran; names
  // without their "BM_" prefix.
  void print_time_ratio(const std::string& a, const std::string& b, const std::string& note) const {
    const double ta = per_call(a), tb = per_call(b);
    if (ta > 0 && tb > 0)
      std::printf("%s / %s time: %.3f (%.3f s vs %.3f s per call, %s)\n", a.substr(3).c_str(), b.substr(3).c_str(),
                  ta / tb, ta, tb, note.c_str());
  }

  // The same with the processor seconds of the calling thread's process (what a one-thread run
  // takes on a machine that others load too).
  void print_cpu_ratio(const std::string& a, const std::string& b, const std::string& note) const {
    auto cpu = [&](const std::string& name) {
      auto it = seconds_.find(name);
      auto c = cpu_.find(name);
      return it == seconds_.end() || c == cpu_.end() || it->second.second == 0 ? 0.0 : c->second / it->second.second;
    };
    const double ta = cpu(a), tb = cpu(b);
    if (ta > 0 && tb > 0)
      std::printf("%s / %s cpu: %.3f (%.3f s vs %.3f s per call, %s)\n", a.substr(3).c_str(), b.substr(3).c_str(),
                  ta / tb, ta, tb, note.c_str());
  }

private:
  std::map<std::string, std::pair<double, double>> seconds_;
  std::map<std::string, double> cpu_;
};

// The main routine of a benchmark with ratios: runs the registered benchmarks through a RatioReporter,
// flushes the run-time's units (the wrappers' timing lines), then calls report(reporter).
template <class F>
int run_with_ratios(int argc, char** argv, F report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  rt::flush_all();
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace benchsupport
