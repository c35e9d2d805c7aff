// Benchmark of the random streams: standard normal and gamma deviates per second from the combined
// generator's samplers, next to std::mt19937_64 with the standard library's normal and gamma
// distributions in the same run; gen_mvnormal of orders 1, 3 and 10 and gen_inv_wishart of order 10
// per second, next to the same deviates put through direct LAPACK/BLAS calls on the same matrices
// (DPOTRF and DTRMV for the normal; DPOTRF, DTRMM, DSYRK, DPOTRF and DPOTRI for the inverted
// Wishart). Printed ratios are throughput ours / reference (above 0.5 is within 2x, above 0.67
// within 1.5x).
//
// Gamma shapes: 0.5 (small-shape method), 2.5 and 40 (main method, first and last constant sets);
// one shape per run, as in a Gibbs round. Each iteration draws a batch of deviates into a buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "dense/lapack.hpp"
#include "random/random.hpp"
#include "runtime/array.hpp"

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

// A positive-definite covariance of order n: 0.5^|i-j| plus the identity.
rt::Matrix<double> covariance(int n) {
  rt::Matrix<double> c(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) c(i, j) = std::pow(0.5, std::abs(i - j)) + (i == j ? 1.0 : 0.0);
  return c;
}

void BM_rng_mvnormal(benchmark::State& st) {
  rng::set_all_seeds(1234, 5678);
  const int n = static_cast<int>(st.range(0));
  const auto cov = covariance(n);
  std::vector<double> mean(n, 1.0), x(n);
  for (auto _ : st) {
    rng::gen_mvnormal(mean, cov, x);
    benchmark::DoNotOptimize(x.data());
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_direct_mvnormal(benchmark::State& st) {
  rng::set_all_seeds(1234, 5678);
  const int n = static_cast<int>(st.range(0)), one = 1;
  const auto cov = covariance(n);
  std::vector<double> mean(n, 1.0), x(n), z(n), l(static_cast<std::size_t>(n) * n);
  int info = 0;
  for (auto _ : st) {
    for (auto& v : z) v = rng::gen_std_normal();
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) l[i + j * n] = cov.data()[i + j * n];
    dpotrf_("L", &n, l.data(), &n, &info, 1);
    dtrmv_("L", "N", "N", &n, l.data(), &n, z.data(), &one, 1, 1, 1);
    for (int i = 0; i < n; ++i) x[i] = mean[i] + z[i];
    benchmark::DoNotOptimize(x.data());
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_rng_inv_wishart(benchmark::State& st) {
  rng::set_all_seeds(1234, 5678);
  const int n = static_cast<int>(st.range(0));
  const auto s = covariance(n);
  for (auto _ : st) {
    auto w = rng::gen_inv_wishart(s, n + 20);
    benchmark::DoNotOptimize(w.data());
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_direct_inv_wishart(benchmark::State& st) {
  rng::set_all_seeds(1234, 5678);
  const int n = static_cast<int>(st.range(0)), df = n + 20;
  const auto s = covariance(n);
  const double one = 1.0, zero = 0.0;
  std::vector<double> a(static_cast<std::size_t>(n) * n), l(a.size()), w(a.size());
  int info = 0;
  for (auto _ : st) {
    std::fill(a.begin(), a.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      const float g = rng::gen_std_gamma(static_cast<float>(df - i) * 0.5f);
      a[i + i * n] = std::sqrt(g + g);
      for (int j = 0; j < i; ++j) a[i + j * n] = rng::gen_std_normal();
    }
    l = s.vec();
    dpotrf_("L", &n, l.data(), &n, &info, 1);
    dtrmm_("L", "L", "N", "N", &n, &n, &one, l.data(), &n, a.data(), &n, 1, 1, 1, 1);
    dsyrk_("L", "N", &n, &n, &one, a.data(), &n, &zero, w.data(), &n, 1, 1);
    dpotrf_("L", &n, w.data(), &n, &info, 1);
    dpotri_("L", &n, w.data(), &n, &info, 1);
    benchmark::DoNotOptimize(w.data());
  }
  st.SetItemsProcessed(st.iterations());
}

// Reference first, ours second, then the pair again in the other order.
BENCHMARK(BM_std_normal);
BENCHMARK(BM_rng_normal);
BENCHMARK(BM_rng_normal);
BENCHMARK(BM_std_normal);
BENCHMARK(BM_std_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_rng_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_rng_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_std_gamma)->Arg(5)->Arg(25)->Arg(400);
BENCHMARK(BM_direct_mvnormal)->Arg(1)->Arg(3)->Arg(10);
BENCHMARK(BM_rng_mvnormal)->Arg(1)->Arg(3)->Arg(10);
BENCHMARK(BM_rng_mvnormal)->Arg(1)->Arg(3)->Arg(10);
BENCHMARK(BM_direct_mvnormal)->Arg(1)->Arg(3)->Arg(10);
BENCHMARK(BM_direct_inv_wishart)->Arg(10);
BENCHMARK(BM_rng_inv_wishart)->Arg(10);
BENCHMARK(BM_rng_inv_wishart)->Arg(10);
BENCHMARK(BM_direct_inv_wishart)->Arg(10);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    auto ratio = [&](const std::string& ours, const std::string& reference, const char* what, int per_iteration) {
      const double o = reporter.per_call(ours), r = reporter.per_call(reference);
      if (o > 0 && r > 0)
        std::printf("%s: throughput ours / reference %.3f (%.2f vs %.2f ns per draw)\n", what, r / o,
                    o / per_iteration * 1e9, r / per_iteration * 1e9);
    };
    ratio("BM_rng_normal", "BM_std_normal", "normal vs mt19937_64", batch);
    ratio("BM_rng_gamma/5", "BM_std_gamma/5", "gamma 0.5 vs mt19937_64", batch);
    ratio("BM_rng_gamma/25", "BM_std_gamma/25", "gamma 2.5 vs mt19937_64", batch);
    ratio("BM_rng_gamma/400", "BM_std_gamma/400", "gamma 40 vs mt19937_64", batch);
    ratio("BM_rng_mvnormal/1", "BM_direct_mvnormal/1", "gen_mvnormal order 1 vs DPOTRF+DTRMV", 1);
    ratio("BM_rng_mvnormal/3", "BM_direct_mvnormal/3", "gen_mvnormal order 3 vs DPOTRF+DTRMV", 1);
    ratio("BM_rng_mvnormal/10", "BM_direct_mvnormal/10", "gen_mvnormal order 10 vs DPOTRF+DTRMV", 1);
    ratio("BM_rng_inv_wishart/10", "BM_direct_inv_wishart/10", "gen_inv_wishart order 10 vs LAPACK", 1);
  });
}
