// Throughput of the run-time format interpreter on the numeric lines of large matrix files.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "runtime/format.hpp"

namespace {

// 10^6 lines of (2i8,f30.18) per iteration through Format::apply into a buffer that is emptied
// every few thousand lines, as a unit's output buffer is; reports the bytes written per second.
void BM_apply_2i8_f30_18(benchmark::State& state) {
  const rt::Format& f = rt::Format::get("(2i8,f30.18)");
  const int lines = 1000000;
  std::string out;
  out.reserve(1 << 20);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (int n = 0; n < lines; ++n) {
      std::array<rt::Item, 3> it{rt::Item::of(n % 50000 + 1), rt::Item::of(n % 977 + 1),
                                 rt::Item::of(1.0 / (n + 3) + (n % 13) * 0.37)};
      f.apply(it, out);
      if (out.size() > (1 << 20) - 256) {
        bytes += static_cast<std::int64_t>(out.size());
        benchmark::DoNotOptimize(out.data());
        out.clear();
      }
    }
    bytes += static_cast<std::int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_apply_2i8_f30_18)->Unit(benchmark::kMillisecond);

// The same lines through the single-item editors, the path of hand-written hot writers.
void BM_put_2i8_f30_18(benchmark::State& state) {
  const int lines = 1000000;
  std::string out;
  out.reserve(1 << 20);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (int n = 0; n < lines; ++n) {
      rt::put_i(out, n % 50000 + 1, 8);
      rt::put_i(out, n % 977 + 1, 8);
      rt::put_f(out, 1.0 / (n + 3) + (n % 13) * 0.37, 30, 18);
      out.push_back('\n');
      if (out.size() > (1 << 20) - 256) {
        bytes += static_cast<std::int64_t>(out.size());
        benchmark::DoNotOptimize(out.data());
        out.clear();
      }
    }
    bytes += static_cast<std::int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_put_2i8_f30_18)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
