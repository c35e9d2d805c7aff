// Benchmark of the dense cross-products of the vendor build: dgemm_aat and dsyrk_wrap against direct
// OpenBLAS calls on the same genotype-sized shapes in the same run, with the time ratios.
//
// Shape: a is n x k (animals x SNPs), c is n x n; default 5,000 x 20,000 (DENSE_BENCH_N and
// DENSE_BENCH_K override it for a quick run). Every benchmark runs a fixed number of iterations so
// that each pair sees the same machine state; the wrappers' timing lines go to standard output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/units.hpp"
#include "ratio_reporter.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Data {
  int n = env_size("DENSE_BENCH_N", 5000);
  int k = env_size("DENSE_BENCH_K", 20000);
  std::vector<double> a, c;
  Data() : a(static_cast<std::size_t>(n) * k), c(static_cast<std::size_t>(n) * n, 0.0) {
    // Genotype codes 0, 1, 2 shifted to -1, 0, 1, in a scrambled order.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>((i * 2654435761u >> 7) % 3) - 1.0;
  }
};

Data& data() {
  static Data d;
  return d;
}

void set_flops(benchmark::State& st, double flops) {
  st.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9 * static_cast<double>(st.iterations()),
                                              benchmark::Counter::kIsRate);
}

void BM_dgemm_aat(benchmark::State& st) {
  auto& d = data();
  for (auto _ : st) {
    dense::dgemm_aat(d.c.data(), d.a.data(), d.n, d.k);
    benchmark::DoNotOptimize(d.c.data());
  }
  rt::flush_all();
  set_flops(st, 2.0 * d.n * d.n * double(d.k));
}

void BM_direct_dgemm(benchmark::State& st) {
  auto& d = data();
  const double one = 1.0;
  for (auto _ : st) {
    dgemm_("n", "t", &d.n, &d.n, &d.k, &one, d.a.data(), &d.n, d.a.data(), &d.n, &one, d.c.data(), &d.n, 1, 1);
    benchmark::DoNotOptimize(d.c.data());
  }
  set_flops(st, 2.0 * d.n * d.n * double(d.k));
}

void BM_dsyrk_wrap(benchmark::State& st) {
  auto& d = data();
  for (auto _ : st) {
    dense::dsyrk_wrap('L', 'N', d.n, d.k, 1.0, d.a.data(), d.n, 0.0, d.c.data(), d.n);
    benchmark::DoNotOptimize(d.c.data());
  }
  set_flops(st, double(d.n) * (d.n + 1) * double(d.k));
}

void BM_direct_dsyrk(benchmark::State& st) {
  auto& d = data();
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) {
    dsyrk_("L", "N", &d.n, &d.k, &one, d.a.data(), &d.n, &zero, d.c.data(), &d.n, 1, 1);
    benchmark::DoNotOptimize(d.c.data());
  }
  set_flops(st, double(d.n) * (d.n + 1) * double(d.k));
}

// Direct call first, wrapper second, then the pair once more in the other order, so that a warm-up or
// a drift of the clock rate does not favour one side.
constexpr int iterations = 3;
BENCHMARK(BM_direct_dgemm)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dgemm_aat)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dgemm_aat)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dgemm)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dsyrk)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dsyrk_wrap)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dsyrk_wrap)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dsyrk)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    const std::string shape = "n=" + std::to_string(data().n) + " k=" + std::to_string(data().k);
    r.print_time_ratio("BM_dgemm_aat", "BM_direct_dgemm", shape);
    r.print_time_ratio("BM_dsyrk_wrap", "BM_direct_dsyrk", shape);
  });
}
