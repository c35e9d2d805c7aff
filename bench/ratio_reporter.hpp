// Benchmark support: a console reporter that also keeps the real time per iteration of every run,
// summed by benchmark name, so that a benchmark's main can print ratios of two benchmarks.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto& t = seconds_[r.run_name.function_name];
      t.first += r.real_accumulated_time;
      t.second += static_cast<double>(r.iterations);
    }
  }
  // Mean real seconds per iteration of the benchmark function name (0 when it did not run).
  double per_call(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
  }

private:
  std::map<std::string, std::pair<double, double>> seconds_;
};

// Runs the benchmarks the command line selects through a RatioReporter, then summary(reporter) for
// the lines of ratios, and shuts the library down. Returns main's status: 1 on an unknown argument.
template <class Summary>
int run_with_ratios(int argc, char** argv, Summary summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(static_cast<const RatioReporter&>(reporter));
  benchmark::Shutdown();
  return 0;
}

} // namespace benchsupport
