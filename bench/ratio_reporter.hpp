// Benchmark support: a console reporter that also keeps the real time per iteration of every run,
// summed by benchmark name, so that a benchmark can print the ratio of two of them at the end; and
// the main routine of such a benchmark.
#pragma once
#include <benchmark/benchmark.h>

#include <functional>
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
      auto& t = seconds_[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)];
      t.first += r.real_accumulated_time;
      t.second += static_cast<double>(r.iterations);
    }
  }
  // Seconds per iteration of the runs of name ("BM_x", or "BM_x/arg" for an argument); 0 if none.
  double per_call(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
  }

private:
  std::map<std::string, std::pair<double, double>> seconds_;
};

// Runs the registered benchmarks through a RatioReporter, then hands it to report (which prints the
// ratios); returns main's status.
inline int run_with_ratios(int argc, char** argv, const std::function<void(const RatioReporter&)>& report) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace benchsupport
