// Hash-stored matrix assembly: 50 million adds in the pattern of a pedigree inverse of
// 4 million animals, one add at a time and in blocks, against std::unordered_map keyed on the
// (row, column) pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/units.hpp"
#include "sparse/sparse.hpp"

namespace {

constexpr std::int32_t animals = 4'000'000;
constexpr std::int64_t total_adds = 50'000'000;

struct Parents {
  std::int32_t sire, dam;  // 0 when unknown
};

// A pedigree in birth order: founders first, later animals with parents drawn from the last
// half million animals, each parent unknown with probability 0.1.
const std::vector<Parents>& pedigree() {
  static const std::vector<Parents> ped = [] {
    std::vector<Parents> p(animals + 1, Parents{0, 0});
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::int32_t i = 10001; i <= animals; ++i) {
      const std::int32_t lo = i > 500000 ? i - 500000 : 1;
      std::uniform_int_distribution<std::int32_t> pick(lo, i - 1);
      p[i].sire = u(gen) < 0.1 ? 0 : pick(gen);
      p[i].dam = u(gen) < 0.1 ? 0 : pick(gen);
    }
    return p;
  }();
  return ped;
}

// Feeds the contributions of each animal (its diagonal, animal-parent pairs both ways, and the
// parents' block) to add(v, i, j) until total_adds adds were made, going round the pedigree.
template <class Add>
std::int64_t pedigree_inverse_adds(Add&& add) {
  const auto& ped = pedigree();
  std::int64_t adds = 0;
  for (;;) {
    for (std::int32_t i = 1; i <= animals; ++i) {
      const std::int32_t who[3] = {i, ped[i].sire, ped[i].dam};
      const int known = (who[1] > 0) + (who[2] > 0);
      const double alpha = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
      // Coefficients of the vector (1, -1/2, -1/2) times its transpose, scaled by alpha.
      const double w[3] = {1.0, -0.5, -0.5};
      for (int r = 0; r < 3; ++r) {
        if (who[r] == 0) continue;
        for (int c = 0; c < 3; ++c) {
          if (who[c] == 0) continue;
          add(alpha * w[r] * w[c], who[r], who[c]);
          if (++adds == total_adds) return adds;
        }
      }
    }
  }
}

void BM_hashm_pedigree_adds(benchmark::State& state) {
  pedigree();
  std::int64_t adds = 0, stored = 0;
  for (auto _ : state) {
    sparse::sparse_hashm h;
    sparse::init_hashm(h, animals);
    adds = pedigree_inverse_adds([&](double v, std::int32_t i, std::int32_t j) { sparse::add_hashm(v, i, j, h); });
    stored = h.filled;
    benchmark::DoNotOptimize(h.x.data());
    rt::flush_all();
  }
  state.counters["adds/s"] = benchmark::Counter(static_cast<double>(adds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["elements"] = static_cast<double>(stored);
}

// The same adds handed over in blocks of 1024 contributions.
void BM_hashm_pedigree_adds_blocks(benchmark::State& state) {
  pedigree();
  std::int64_t adds = 0, stored = 0;
  std::vector<sparse::hash_add> block;
  block.reserve(1024);
  for (auto _ : state) {
    sparse::sparse_hashm h;
    sparse::init_hashm(h, animals);
    adds = pedigree_inverse_adds([&](double v, std::int32_t i, std::int32_t j) {
      block.push_back({i, j, v});
      if (block.size() == 1024) {
        sparse::add_hashm(block, h);
        block.clear();
      }
    });
    sparse::add_hashm(block, h);
    block.clear();
    stored = h.filled;
    benchmark::DoNotOptimize(h.x.data());
    rt::flush_all();
  }
  state.counters["adds/s"] = benchmark::Counter(static_cast<double>(adds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["elements"] = static_cast<double>(stored);
}

struct PairHash {
  std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& k) const noexcept {
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.first)) << 32) |
                              static_cast<std::uint32_t>(k.second);
    return std::hash<std::uint64_t>{}(key * 0x9E3779B97F4A7C15ull);
  }
};

void BM_unordered_map_pedigree_adds(benchmark::State& state) {
  pedigree();
  std::int64_t adds = 0, stored = 0;
  for (auto _ : state) {
    std::unordered_map<std::pair<std::int32_t, std::int32_t>, double, PairHash> m;
    adds = pedigree_inverse_adds([&](double v, std::int32_t i, std::int32_t j) {
      if (j >= i) m[{i, j}] += v;  // the same upper triangle as the hash-stored matrix
    });
    stored = static_cast<std::int64_t>(m.size());
    benchmark::DoNotOptimize(m.size());
  }
  state.counters["adds/s"] = benchmark::Counter(static_cast<double>(adds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["elements"] = static_cast<double>(stored);
}

} // namespace

BENCHMARK(BM_hashm_pedigree_adds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hashm_pedigree_adds_blocks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_unordered_map_pedigree_adds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
