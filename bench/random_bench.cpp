// Benchmark of the random streams: standard normal and gamma deviates per second from the combined
// generator's samplers, next to std::mt19937_64 with the standard library's normal and gamma
// distributions in the same run, with the throughput ratio (ours / standard; above 0.5 is within 2x).
//
// Gamma shapes: 0.5 (small-shape method), 2.5 and 40 (main method, first and last constant sets);
// one shape per run, as in a Gibbs round. Each iteration draws a batch of deviates into a buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "random/random.hpp"

namespace {

constexpr int batch = 4096;

void items(benchmark::State& st) { st.SetItemsProcessed(st.iterations() * batch); }

void BM_rng_normal(benchmark::State& st) {
  rng::set_all_seeds(1234, 5678);
  std::vector<float> out(batch);
  for (auto _ : st) {
    for (auto& x : out) x = rng::gen_std_normal();
    benchmark::DoNotOptimize(out.data());
  }
  items(st);
}

void BM_std_normal(benchmark::State& st) {
  std::mt19937_64 gen(1234);
  std::normal_distribution<double> dist;
  std::vector<double> out(batch);
  for (auto _ : st) {
    for (auto& x : out) x = dist(gen);
    benchmark::DoNotOptimize(out.data());
  }
  items(st);
}

// Shape = argument / 10.
void BM_rng_gamma(benchmark::State& st) {
  rng::set_all_seeds(1234, 5678);
  const float a = static_cast<float>(st.range(0)) / 10.0f;
  std::vector<float> out(batch);
  for (auto _ : st) {
    for (auto& x : out) x = rng::gen_std_gamma(a);
    benchmark::DoNotOptimize(out.data());
  }
  items(st);
}

void BM_std_gamma(benchmark::State& st) {
  std::mt19937_64 gen(1234);
  std::gamma_distribution<double> dist(static_cast<double>(st.range(0)) / 10.0);
  std::vector<double> out(batch);
  for (auto _ : st) {
    for (auto& x : out) x = dist(gen);
    benchmark::DoNotOptimize(out.data());
  }
  items(st);
}

// Standard first, ours second, then the pair again in the other order.
BENCHMARK(BM_std_normal);
BENCHMARK(BM_rng_normal);
BENCHMARK(BM_rng_normal);
BENCHMARK(BM_std_normal);
BENCHMARK(BM_std_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_rng_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_rng_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_std_gamma)->Arg(5)->Arg(25)->Arg(400);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    auto ratio = [&](const std::string& ours, const std::string& standard, const char* what) {
      const double o = reporter.per_call(ours), s = reporter.per_call(standard);
      if (o > 0 && s > 0)
        std::printf("%s: throughput ours / standard %.3f (%.2f vs %.2f ns per deviate)\n", what, s / o,
                    o / batch * 1e9, s / batch * 1e9);
    };
    ratio("BM_rng_normal", "BM_std_normal", "normal");
    ratio("BM_rng_gamma/5", "BM_std_gamma/5", "gamma 0.5");
    ratio("BM_rng_gamma/25", "BM_std_gamma/25", "gamma 2.5");
    ratio("BM_rng_gamma/400", "BM_std_gamma/400", "gamma 40");
  });
}
