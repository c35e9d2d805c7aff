// Adding a dense genomic matrix into a pedigree inverse: 5000 genotyped animals spread over a
// pedigree of one million, 'u' storage (12.5 million elements kept), by AddGimA22i_ainv_densem
// against the plain loop of one add_hashm call per element of the matrix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "genomic/equations.hpp"
#include "runtime/units.hpp"
#include "sparse/sparse.hpp"

namespace {

constexpr std::int32_t animals = 1'000'000;
constexpr std::int32_t genotyped = 5000;

struct Data {
  std::vector<std::int32_t> genId;
  sparse::densem M;
};

const Data& data() {
  static const Data d = [] {
    Data r;
    std::mt19937 gen(38);
    std::vector<std::int32_t> all(animals);
    std::iota(all.begin(), all.end(), 1);
    std::shuffle(all.begin(), all.end(), gen);
    r.genId.assign(all.begin(), all.begin() + genotyped);
    sparse::init_densem(r.M, genotyped);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    for (std::int32_t j = 1; j <= genotyped; ++j)
      for (std::int32_t i = 1; i <= j; ++i) r.M.x(i, j) = r.M.x(j, i) = u(gen) + (i == j);
    return r;
  }();
  return d;
}

// A table already large enough, so that both forms time the adds and not the growth.
void fresh(sparse::sparse_hashm& h) {
  sparse::init_hashm(h, animals, std::int64_t{1} << 25, "u");
}

void BM_AddGimA22i_ainv_densem(benchmark::State& state) {
  const Data& d = data();
  sparse::sparse_hashm h;
  for (auto _ : state) {
    state.PauseTiming();
    fresh(h);
    state.ResumeTiming();
    genomic::AddGimA22i_ainv_densem(d.M, 1.0, h, d.genId);
    benchmark::DoNotOptimize(h.filled);
  }
  state.counters["elements"] = static_cast<double>(h.filled);
}

void BM_add_hashm_per_element(benchmark::State& state) {
  const Data& d = data();
  sparse::sparse_hashm h;
  for (auto _ : state) {
    state.PauseTiming();
    fresh(h);
    state.ResumeTiming();
    for (std::int32_t i = 1; i <= genotyped; ++i)
      for (std::int32_t j = 1; j <= genotyped; ++j)
        sparse::add_hashm(d.M.x(i, j), d.genId[static_cast<std::size_t>(i - 1)], d.genId[static_cast<std::size_t>(j - 1)], h);
    benchmark::DoNotOptimize(h.filled);
  }
  state.counters["elements"] = static_cast<double>(h.filled);
}

} // namespace

BENCHMARK(BM_AddGimA22i_ainv_densem)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_add_hashm_per_element)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
