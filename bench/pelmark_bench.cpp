// Benchmark of the product route of the opposing-homozygote matrix (vendor build): the counts of all
// pairs of n records over m SNPs as one DGEMM of the indicator matrices B (code 2) and A (-(code 0)),
// n x m each, C := B A'. Pelmark counts the same integers from bit planes (bench/programs times it);
// this gives the seconds of the DGEMM route beside it.
//
// Shape: n = 10,000 records (PELMARK_OHM_RECORDS), m = 50,000 SNPs (PELMARK_OHM_SNPS). The whole
// operands take 8 n m bytes each; the product is timed over a slice of k SNPs (PELMARK_OHM_SLICE,
// default 2,500: the same n x n result and the same rate) and its seconds are scaled by m / k. The
// counter route_s is the scaled time of the whole product (the recoding and the sum with the
// transpose are left out: the route is slower still).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dense/wrappers.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Slice {
  int n = env_size("PELMARK_OHM_RECORDS", 10000);
  int m = env_size("PELMARK_OHM_SNPS", 50000);
  int k = env_size("PELMARK_OHM_SLICE", 2500);
  std::vector<double> b, a, c;
  Slice() {
    b.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
    a.resize(b.size());
    c.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    std::uint64_t s = 88172645463325252ull;
    for (std::size_t i = 0; i < b.size(); ++i) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      const int code = static_cast<int>(s % 3);
      b[i] = code == 2 ? 1.0 : 0.0;
      a[i] = code == 0 ? -1.0 : 0.0;
    }
  }
};

Slice& slice() {
  static Slice s;
  return s;
}

void BM_ohm_dgemm_route(benchmark::State& st) {
  Slice& d = slice();
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    dense::dgemm_wrap('N', 'T', d.n, d.n, d.k, 1.0, d.b.data(), d.n, d.a.data(), d.n, 0.0, d.c.data(), d.n);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.counters["route_s"] = secs * static_cast<double>(d.m) / static_cast<double>(d.k);
  }
  st.counters["GFlop/s"] = benchmark::Counter(2.0 * d.n * static_cast<double>(d.n) * d.k * static_cast<double>(st.iterations()) * 1e-9,
                                             benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(d.c.data());
}
BENCHMARK(BM_ohm_dgemm_route)->Iterations(1)->Repetitions(2)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
