// Hash table to compressed rows and compressed rows times a vector, on the pedigree-inverse
// pattern of one million animals, with the bytes each moves per second next to a plain loop over
// the same compressed rows (both are bound by memory bandwidth).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/units.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"

namespace {

constexpr std::int32_t animals = 1'000'000;

// The upper triangle of a pedigree inverse: each animal's diagonal, its pairs with its parents
// and the parents' pair; parents drawn from the previous 200000 animals, each unknown with
// probability 0.1, the first 5000 animals founders.
const sparse::sparse_hashm& pedigree_inverse() {
  static const sparse::sparse_hashm h = [] {
    sparse::sparse_hashm x;
    sparse::init_hashm(x, animals);
    std::mt19937_64 gen(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<sparse::hash_add> block;
    for (std::int32_t i = 1; i <= animals; ++i) {
      std::int32_t who[3] = {i, 0, 0};
      if (i > 5000) {
        std::uniform_int_distribution<std::int32_t> pick(i > 200000 ? i - 200000 : 1, i - 1);
        who[1] = u(gen) < 0.1 ? 0 : pick(gen);
        who[2] = u(gen) < 0.1 ? 0 : pick(gen);
      }
      const int known = (who[1] > 0) + (who[2] > 0);
      const double alpha = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
      const double w[3] = {1.0, -0.5, -0.5};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          if (who[r] > 0 && who[c] > 0 && who[r] <= who[c]) block.push_back({who[r], who[c], alpha * w[r] * w[c]});
      if (block.size() >= 1024) {
        sparse::add_hashm(block, x);
        block.clear();
      }
    }
    sparse::add_hashm(block, x);
    return x;
  }();
  return h;
}

const sparse::IJA& rows() {
  static const sparse::IJA a = [] {
    sparse::IJA y;
    sparse::CONVERT_HASH_IJA(y, pedigree_inverse());
    return y;
  }();
  return a;
}

// Bytes of the compressed rows and of two vectors of the order.
double row_bytes(const sparse::IJA& a) {
  return 4.0 * (a.n + 1) + 12.0 * a.nnz + 16.0 * a.n;
}

void BM_convert_hash_ija(benchmark::State& state) {
  const auto& h = pedigree_inverse();
  rt::flush_all();
  sparse::IJA y;
  for (auto _ : state) {
    sparse::CONVERT_HASH_IJA(y, h);
    benchmark::DoNotOptimize(y.a.data());
  }
  // Two passes over the slot array, the counts, and the rows written.
  const double bytes = 2.0 * 24.0 * h.size + 4.0 * h.n + 4.0 * (y.n + 1) + 12.0 * y.nnz;
  state.counters["bytes/s"] = benchmark::Counter(bytes * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["nnz"] = y.nnz;
}

void BM_mult_ija_vec(benchmark::State& state) {
  const auto& a = rows();
  std::vector<double> x(static_cast<std::size_t>(a.n), 1.0);
  for (auto _ : state) {
    auto y = sparse::mult_ija_vec(a, x);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["bytes/s"] = benchmark::Counter(row_bytes(a) * state.iterations(), benchmark::Counter::kIsRate);
}

// The reference: y = A x over the same arrays as a plain general loop (no mirror).
void BM_plain_csr_loop(benchmark::State& state) {
  const auto& a = rows();
  std::vector<double> x(static_cast<std::size_t>(a.n), 1.0), y(x.size());
  const std::int32_t* ia = a.ia.data();
  const std::int32_t* ja = a.ja.data();
  const double* v = a.a.data();
  for (auto _ : state) {
    for (std::int32_t i = 0; i < a.n; ++i) {
      double s = 0.0;
      for (std::int32_t k = ia[i] - 1; k < ia[i + 1] - 1; ++k) s += v[k] * x[static_cast<std::size_t>(ja[k] - 1)];
      y[static_cast<std::size_t>(i)] = s;
    }
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["bytes/s"] = benchmark::Counter(row_bytes(a) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_convert_hash_ija)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mult_ija_vec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_plain_csr_loop)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
