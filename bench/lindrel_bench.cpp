// Benchmark of Lindrel's kernels beside the dense references of its full run: Henderson's rules on a
// generated pedigree of 10^6 animals (read, hash assembly), and one DSYRK (n x k, the G product of n
// genotyped animals at k SNPs) and one DPOTRF + DPOTRI (order n, the inverse of G) in the same run.
//
// Sizes: LINDREL_BENCH_ANIMALS (default 1,000,000), LINDREL_BENCH_N (10,000) and LINDREL_BENCH_K
// (50,000; the DSYRK operand then takes 4 GB). bench/programs times the whole program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/parfile.hpp"
#include "dense/lapack.hpp"
#include "pedigree/henderson.hpp"
#include "runtime/units.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A pedigree of the given size in generations of 5 %, parents from the generation before, a tenth
// of the parents unknown; unknown-parent codes of add_an_upg.
std::string pedigree_file(int animals) {
  const auto path = std::filesystem::temp_directory_path() / ("lindrel_bench_ped_" + std::to_string(animals));
  if (std::filesystem::exists(path)) return path.string();
  std::mt19937_64 g(7);
  std::ofstream f(path);
  const int gen = std::max(1, animals / 20);
  for (int a = 1; a <= animals; ++a) {
    int s = 0, d = 0;
    if (a > gen) {
      const int lo = std::max(1, a - 2 * gen), span = a - gen - lo + 1;
      s = g() % 10 ? lo + static_cast<int>(g() % span) : 0;
      d = g() % 10 ? lo + static_cast<int>(g() % span) : 0;
    }
    const int code = 1 + (s == 0) + (d == 0);
    f << a << ' ' << s << ' ' << d << ' ' << code << '\n';
  }
  return path.string();
}

void BM_henderson_ainv(benchmark::State& st) {
  const int animals = env_size("LINDREL_BENCH_ANIMALS", 1000000);
  const std::string file = pedigree_file(animals);
  rt::open(6, "/dev/null", {rt::Status::replace});  // the growth and count lines
  rt::open(51, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  for (auto _ : st) {
    sparse::sparse_hashm a;
    sparse::init_hashm(a, animals, "u");
    rt::rewind(51);
    benchmark::DoNotOptimize(pedigree::henderson_ainv(51, common::rnd_add_an_upg, 1, a));
    st.counters["elements"] = static_cast<double>(a.filled);
  }
  rt::close(51);
  rt::close(6);
}

struct Dense {
  int n = env_size("LINDREL_BENCH_N", 10000);
  int k = env_size("LINDREL_BENCH_K", 50000);
};

void BM_dsyrk(benchmark::State& st) {
  const Dense s;
  std::vector<double> a(static_cast<std::size_t>(s.n) * s.k), c(static_cast<std::size_t>(s.n) * s.n, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>((i * 2654435761u >> 7) % 3) - 1.0;
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) {
    dsyrk_("L", "N", &s.n, &s.k, &one, a.data(), &s.n, &zero, c.data(), &s.n, 1, 1);
    benchmark::DoNotOptimize(c.data());
  }
}

void BM_dpotrf_dpotri(benchmark::State& st) {
  const Dense s;
  const std::size_t n = static_cast<std::size_t>(s.n);
  std::vector<double> g(n * n), c(n * n);
  // A diagonally dominant symmetric matrix, as a blended G is positive definite.
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) g[i + j * n] = i == j ? 2.0 + 0.001 * static_cast<double>(n) : 0.001;
  for (auto _ : st) {
    st.PauseTiming();
    c = g;
    st.ResumeTiming();
    int info = 0;
    dpotrf_("L", &s.n, c.data(), &s.n, &info, 1);
    dpotri_("L", &s.n, c.data(), &s.n, &info, 1);
    if (info != 0) st.SkipWithError("not positive definite");
    benchmark::DoNotOptimize(c.data());
  }
}

} // namespace

BENCHMARK(BM_henderson_ainv)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dsyrk)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dpotrf_dpotri)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
