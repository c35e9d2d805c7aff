// Benchmark of G and its inverse (vendor build): make_g with the default method and scale next to a
// direct DSYRK and a direct DGEMM (the full product) on the same centred matrix, and create_inverse by Cholesky (code 9) next to a direct
// copy, DPOTRF and DPOTRI, each pair in one run with the ratio.
//
// Shapes: Z is n x m (animals x SNPs), default 10,000 x 50,000 (GM_BENCH_N, GM_BENCH_M override it);
// the inverse is of order GM_BENCH_NI (default 10,000). Every benchmark runs one iteration per
// repetition, each pair twice in alternate order. make_g writes its divisor file "sum2pq" in a
// temporary folder.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "dense/lapack.hpp"
#include "genomic/gmatrix.hpp"
#include "ratio_reporter.hpp"
#include "runtime/units.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Centred genotypes (-1, 0, 1 in a scrambled order) with the statistics of all-called animals.
struct GShape {
  int n, m;
  rt::Matrix<double> z;
  std::vector<double> p, w, s;
  sparse::densem g;
  GShape(int n_, int m_) : n(n_), m(m_), z(n_, m_), p(m_, 0.5), w(m_, 2.0), s(n_, 0.5 * m_) {
    for (std::int64_t i = 0; i < z.size(); ++i) z.data()[i] = static_cast<double>((i * 2654435761u >> 7) % 3) - 1.0;
    sparse::init_densem(g, n);
  }
  genomic::genotype_stats stats() const { return {p, w, s, p}; }
};

GShape& gshape() {
  static GShape s(env_size("GM_BENCH_N", 10000), env_size("GM_BENCH_M", 50000));
  return s;
}

// A positive-definite matrix of order n (diagonally dominant) and the target of its inverse.
struct IShape {
  int n;
  sparse::densem x, xi;
  explicit IShape(int n_) : n(n_) {
    sparse::init_densem(x, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) x.x(i, j) = i == j ? n : 0.5 / (1 + std::abs(i - j));
  }
};

IShape& ishape() {
  static IShape s(env_size("GM_BENCH_NI", 10000));
  return s;
}

void BM_make_g(benchmark::State& st) {
  auto& d = gshape();
  genomic::genomic_options opt;
  genomic::gmatrix_state gs;
  const auto stats = d.stats();
  for (auto _ : st) {
    st.PauseTiming();
    d.g.x.fill(0.0);
    st.ResumeTiming();
    genomic::make_g(stats, d.g, d.z, 1, opt, gs);
  }
  rt::flush_all();
  benchmark::DoNotOptimize(d.g.x.data());
}

void BM_direct_dsyrk(benchmark::State& st) {
  auto& d = gshape();
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) dsyrk_("L", "N", &d.n, &d.m, &one, d.z.data(), &d.n, &zero, d.g.x.data(), &d.n, 1, 1);
  benchmark::DoNotOptimize(d.g.x.data());
}

// The full product Z Z' by one DGEMM: the rate that make_g's half product should reach.
void BM_direct_dgemm(benchmark::State& st) {
  auto& d = gshape();
  const double one = 1.0, zero = 0.0;
  for (auto _ : st)
    dgemm_("N", "T", &d.n, &d.n, &d.m, &one, d.z.data(), &d.n, d.z.data(), &d.n, &zero, d.g.x.data(), &d.n, 1, 1);
  benchmark::DoNotOptimize(d.g.x.data());
}

void BM_create_inverse(benchmark::State& st) {
  auto& d = ishape();
  genomic::genomic_options opt;
  for (auto _ : st) genomic::create_inverse(d.xi, d.x, 9, opt);
  rt::flush_all();
  benchmark::DoNotOptimize(d.xi.x.data());
}

void BM_direct_potrf_potri(benchmark::State& st) {
  auto& d = ishape();
  int info = 0;
  for (auto _ : st) {
    d.xi.x = d.x.x;
    dpotrf_("L", &d.n, d.xi.x.data(), &d.n, &info, 1);
    dpotri_("L", &d.n, d.xi.x.data(), &d.n, &info, 1);
  }
  benchmark::DoNotOptimize(d.xi.x.data());
}

#define GM_BENCH(f) BENCHMARK(f)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond)
GM_BENCH(BM_direct_dsyrk);
GM_BENCH(BM_make_g);
GM_BENCH(BM_make_g);
GM_BENCH(BM_direct_dsyrk);
GM_BENCH(BM_direct_dgemm);
GM_BENCH(BM_direct_potrf_potri);
GM_BENCH(BM_create_inverse);
GM_BENCH(BM_create_inverse);
GM_BENCH(BM_direct_potrf_potri);

} // namespace

int main(int argc, char** argv) {
  const auto old = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / ("gmatrix_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  const int rc = benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    const auto& g = gshape();
    r.print_time_ratio("BM_make_g", "BM_direct_dsyrk", "n=" + std::to_string(g.n) + " m=" + std::to_string(g.m));
    r.print_time_ratio("BM_make_g", "BM_direct_dgemm", "half the product at DGEMM's rate is 0.5");
    r.print_time_ratio("BM_create_inverse", "BM_direct_potrf_potri", "n=" + std::to_string(ishape().n));
  });
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return rc;
}
