// Benchmark of A22 by Colleau's method: 20,000 genotyped animals in a pedigree of 10^6 animals
// (A22_BENCH_N and A22_BENCH_NGEN override them), on the whole pedigree and on the reduced one,
// on one thread and on A22_BENCH_THREADS (4); the reference is the product one unit vector at a
// time on one thread (NRM_times_w8 per column), timed on A22_BENCH_REF columns (64) and scaled to
// ngen columns.
//
// Two pedigrees of 15 generations of equal size, the first generation founders. "Breed": the sires
// of a generation are few males of the one before (25, then 2 % of the males), the dams any female
// of the one before (3 % unknown), and the genotyped animals a sample of the younger half; their
// ancestors are a small part of the pedigree. "Deep": both parents any animal of the generation
// before and the genotyped animals a sample of the last generation; their ancestors are most of
// the pedigree (the cost of genotyped animals times pedigree size). Genotyped animals in increasing
// number.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "pedigree/a22.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "breed_pedigree.hpp"
#include "ratio_reporter.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Data {
  bool deep = false;
  int n = env_size("A22_BENCH_N", 1000000);
  int ngen = env_size("A22_BENCH_NGEN", 20000);
  int threads = env_size("A22_BENCH_THREADS", 4);
  int ref_cols = env_size("A22_BENCH_REF", 64);
  std::vector<std::int32_t> genId;
  int ancestors = 0; // genotyped animals and their ancestors
  pedigree::pedigree_arrays arrays; // the pedigree with its inbreeding, put back before each run

  // Fills the pedigree arrays (f = 0) and the genotyped animals.
  void load() {
    std::mt19937_64 g(2024);
    benchsupport::breed_pedigree(g, n, deep);
    constexpr int gens = benchsupport::pedigree_generations;
    const int per_gen = n / gens;
    auto& pa = pedigree::ped_arrays();
    genId.clear();
    const int young = deep ? (gens - 1) * per_gen : n / 2, pool = n - young;
    for (int i = young + 1; i <= n && static_cast<int>(genId.size()) < ngen; ++i)
      if (static_cast<int>(g() % static_cast<unsigned>(pool)) < ngen + ngen / 8) genId.push_back(i);
    for (std::size_t j = 0; j < genId.size(); ++j) pa.ped(genId[j], 4) = static_cast<std::int32_t>(j) + 1;
    std::vector<char> mark(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t a : genId) mark[static_cast<std::size_t>(a)] = 1;
    for (int i = n; i >= 1; --i)
      if (mark[static_cast<std::size_t>(i)]) {
        ++ancestors;
        mark[static_cast<std::size_t>(pa.ped(i, 2))] = mark[static_cast<std::size_t>(pa.ped(i, 3))] = 1;
      }
  }
  // The inbreeding that the set-up computes before the whole-pedigree method.
  void inbreeding() {
    auto& pa = pedigree::ped_arrays();
    const std::size_t m = static_cast<std::size_t>(pa.n);
    pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), m), std::span<const std::int32_t>(pa.ped.col(3), m), 0);
  }
};

Data make(bool deep) {
  Data x;
  x.deep = deep;
  x.load();
  x.inbreeding();
  x.arrays = pedigree::ped_arrays();
  return x;
}
// The data of one shape, its pedigree in the pedigree arrays.
Data& data(bool deep = false) {
  static Data breed = make(false);
  if (!deep) {
    pedigree::ped_arrays() = breed.arrays;
    return breed;
  }
  static Data d = make(true);
  pedigree::ped_arrays() = d.arrays;
  return d;
}

void colleau(benchmark::State& state, Data& d, int threads) {
  rt::threads().threads = threads;
  sparse::densem A22;
  for (auto _ : state) pedigree::make_a22_colleau(A22, d.genId, 0);
  state.counters["threads"] = rt::parallel_threads();
  state.counters["ngen"] = static_cast<double>(d.genId.size());
  state.counters["ancestors"] = d.ancestors;
}
void BM_a22_colleau(benchmark::State& state) {
  Data& d = data();
  colleau(state, d, d.threads);
}
void BM_a22_colleau_one_thread(benchmark::State& state) { colleau(state, data(), 1); }
void BM_a22_colleau_deep(benchmark::State& state) {
  Data& d = data(true);
  colleau(state, d, d.threads);
}

void BM_a22_colleau_alt(benchmark::State& state) {
  Data& d = data();
  rt::threads().threads = d.threads;
  sparse::densem A22;
  for (auto _ : state) pedigree::make_a22_colleau_alt(A22, d.genId, 3, 0);
  state.counters["threads"] = rt::parallel_threads();
}

// One unit vector a product, as many columns as A22_BENCH_REF, scaled to ngen columns.
void BM_per_column_reference(benchmark::State& state) {
  Data& d = data();
  rt::threads().threads = 1;
  const auto& pa = pedigree::ped_arrays();
  std::vector<double> x(static_cast<std::size_t>(pa.n)), y(x.size());
  const std::vector<std::int32_t> start{0};
  const int cols = std::min<int>(d.ref_cols, static_cast<int>(d.genId.size()));
  for (auto _ : state) {
    const double t0 = rt::wall_seconds();
    for (int j = 0; j < cols; ++j) {
      std::fill(x.begin(), x.end(), 0.0);
      x[static_cast<std::size_t>(d.genId[static_cast<std::size_t>(j)]) - 1] = 1.0;
      pedigree::NRM_times_w8(y, x, 1, start, 1, 1);
      benchmark::DoNotOptimize(y.data());
    }
    state.SetIterationTime((rt::wall_seconds() - t0) * static_cast<double>(d.genId.size()) / cols);
  }
}

} // namespace

BENCHMARK(BM_a22_colleau)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_a22_colleau_one_thread)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_a22_colleau_deep)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_a22_colleau_alt)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_per_column_reference)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    reporter.print_time_ratio("BM_a22_colleau", "BM_per_column_reference",
                              "blocks of unit vectors on the team vs one product a column on one thread");
    reporter.print_time_ratio("BM_a22_colleau_one_thread", "BM_per_column_reference",
                              "blocks of unit vectors vs one product a column, both on one thread");
  });
}
