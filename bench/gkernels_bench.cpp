// Benchmark of the kernels of the genomic relationship matrix (vendor build): zdz_blocked and the EDM
// kernel next to direct OpenBLAS DSYRK and DGEMM on the same genotype-sized shapes, with the ratios.
//
// Shape: z is n x m (animals x SNPs), g is n x n; default 10,000 x 50,000 (GK_BENCH_N, GK_BENCH_M
// override it). zdz_blocked with non-negative weights goes through DSYRK; with a negative weight it
// runs its blocked loops, timed on a smaller shape (GK_BENCH_LOOP_N x GK_BENCH_LOOP_M, default
// 4,000 x 500) next to DSYRK on that same shape. Every benchmark runs one iteration per repetition,
// and each pair runs twice in alternate order so that drift of the machine favours neither side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dense/gkernels.hpp"
#include "dense/lapack.hpp"
#include "runtime/units.hpp"
#include "ratio_reporter.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Centred genotype codes (-1, 0, 1 in a scrambled order), positive per-SNP weights, and the result.
struct Shape {
  int n, m;
  std::vector<double> z, w, g;
  Shape(int n_, int m_) : n(n_), m(m_), z(static_cast<std::size_t>(n_) * m_), w(m_), g(static_cast<std::size_t>(n_) * n_) {
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<double>((i * 2654435761u >> 7) % 3) - 1.0;
    for (int l = 0; l < m; ++l) w[l] = 1.0 / (0.5 + 0.001 * (l % 400));
  }
};

Shape& full() {
  static Shape s(env_size("GK_BENCH_N", 10000), env_size("GK_BENCH_M", 50000));
  return s;
}
Shape& small() {
  static Shape s(env_size("GK_BENCH_LOOP_N", 4000), env_size("GK_BENCH_LOOP_M", 500));
  static bool mixed = [] {
    s.w[1] = -s.w[1];  // one negative weight: the blocked loops
    return true;
  }();
  (void)mixed;
  return s;
}

void direct_dsyrk(Shape& d) {
  const double one = 1.0, zero = 0.0;
  dsyrk_("L", "N", &d.n, &d.m, &one, d.z.data(), &d.n, &zero, d.g.data(), &d.n, 1, 1);
}

void BM_zdz_syrk(benchmark::State& st) {
  auto& d = full();
  for (auto _ : st) dense::zdz_blocked(d.g.data(), d.z.data(), d.w.data(), d.n, d.m);
  benchmark::DoNotOptimize(d.g.data());
}
void BM_dsyrk(benchmark::State& st) {
  auto& d = full();
  for (auto _ : st) direct_dsyrk(d);
  benchmark::DoNotOptimize(d.g.data());
}
void BM_edm_kernel(benchmark::State& st) {
  auto& d = full();
  for (auto _ : st) {
    std::fill(d.g.begin(), d.g.end(), 0.0);
    dense::edm_kernel(d.g.data(), d.z.data(), d.n, d.m, 1.333, 1);
  }
  rt::flush_all();
  benchmark::DoNotOptimize(d.g.data());
}
void BM_dgemm(benchmark::State& st) {
  auto& d = full();
  const double one = 1.0, zero = 0.0;
  for (auto _ : st)
    dgemm_("n", "t", &d.n, &d.n, &d.m, &one, d.z.data(), &d.n, d.z.data(), &d.n, &zero, d.g.data(), &d.n, 1, 1);
  benchmark::DoNotOptimize(d.g.data());
}
void BM_zdz_loops(benchmark::State& st) {
  auto& d = small();
  for (auto _ : st) dense::zdz_blocked(d.g.data(), d.z.data(), d.w.data(), d.n, d.m);
  benchmark::DoNotOptimize(d.g.data());
}
void BM_dsyrk_small(benchmark::State& st) {
  auto& d = small();
  for (auto _ : st) direct_dsyrk(d);
  benchmark::DoNotOptimize(d.g.data());
}

#define GK_BENCH(f) BENCHMARK(f)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond)
GK_BENCH(BM_dsyrk);
GK_BENCH(BM_zdz_syrk);
GK_BENCH(BM_zdz_syrk);
GK_BENCH(BM_dsyrk);
GK_BENCH(BM_dgemm);
GK_BENCH(BM_edm_kernel);
GK_BENCH(BM_edm_kernel);
GK_BENCH(BM_dgemm);
GK_BENCH(BM_dsyrk_small);
GK_BENCH(BM_zdz_loops);
GK_BENCH(BM_zdz_loops);
GK_BENCH(BM_dsyrk_small);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    auto shape = [](const Shape& s) { return "n=" + std::to_string(s.n) + " m=" + std::to_string(s.m); };
    r.print_time_ratio("BM_zdz_syrk", "BM_dsyrk", shape(full()));
    r.print_time_ratio("BM_edm_kernel", "BM_dsyrk", shape(full()));
    r.print_time_ratio("BM_edm_kernel", "BM_dgemm", shape(full()));
    r.print_time_ratio("BM_zdz_loops", "BM_dsyrk_small", shape(small()));
  });
}
