// Benchmark of Delta x by Colleau's method: a pedigree of 10^6 animals with 2 10^4 genotyped ones
// (COND_BENCH_N and COND_BENCH_NGEN override them), one effect and one trait, on COND_BENCH_THREADS
// (4) and on one thread. The reference, timed in the same run, is what the product cannot do with
// less: two NRM_times_w8 on the pedigree and three DGEMV of order ngen. One ADelta kernel call is
// also timed against one DGEMV of the same matrix.
//
// The pedigree has 10 generations of equal size, the first founders; sires are 2 % of the animals of
// the generation before, dams any of them (5 % unknown). The genotyped animals are a sample of the
// last three generations. A22i and GmA22 share one matrix of order ngen (3.2 GB at 2 10^4): the
// passes read it the same way whatever its values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "dense/wrappers.hpp"
#include "genomic/products/conditional.hpp"
#include "pedigree/a22.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/parallel.hpp"
#include "ratio_reporter.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Data {
  int n = env_size("COND_BENCH_N", 1000000);
  int ngen = env_size("COND_BENCH_NGEN", 20000);
  int threads = env_size("COND_BENCH_THREADS", 4);
  std::vector<std::int32_t> genId, ungenId, offsets{0};
  sparse::densem D;
  std::vector<double> x, y;
  genomic::conditional_inputs in;

  Data() {
    std::mt19937_64 g(51);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    constexpr int gens = 10;
    const int per_gen = n / gens;
    auto& pa = pedigree::ped_arrays();
    pa.reset();
    pa.n = pa.maxID = n;
    pa.ped.allocate(n, 4, 0);
    for (int i = 1; i <= n; ++i) {
      pa.ped(i, 1) = i;
      const int gen = std::min((i - 1) / per_gen, gens - 1);
      if (gen == 0) continue;
      const int lo = (gen - 1) * per_gen + 1;
      const int sires = std::max(1, per_gen / 50);
      pa.ped(i, 2) = lo + static_cast<int>(g() % static_cast<unsigned>(sires));
      if (u(g) > 0.05) pa.ped(i, 3) = lo + static_cast<int>(g() % static_cast<unsigned>(per_gen));
    }
    pa.f.allocate_bounds(0, n, 0.0);
    const int young = n - 3 * per_gen;
    std::vector<char> gen(static_cast<std::size_t>(n) + 1, 0);
    for (int i = young + 1; i <= n && static_cast<int>(genId.size()) < ngen; ++i)
      if (static_cast<int>(g() % static_cast<unsigned>(n - young)) < ngen + ngen / 8) {
        genId.push_back(i);
        gen[static_cast<std::size_t>(i)] = 1;
      }
    ngen = static_cast<int>(genId.size());
    for (int i = 1; i <= n; ++i)
      if (!gen[static_cast<std::size_t>(i)]) ungenId.push_back(i);
    sparse::init_densem(D, ngen);
    for (std::int64_t j = 1; j <= ngen; ++j)
      for (std::int64_t i = 1; i <= ngen; ++i) D.x(i, j) = (i == j ? 1.0 : 1e-4 * static_cast<double>((i * 7 + j * 3) % 11));
    x.resize(static_cast<std::size_t>(n));
    for (auto& v : x) v = u(g);
    y.assign(x.size(), 0.0);
    in.genId = genId;
    in.ungenId = ungenId;
    in.A22i = &D;
    in.GmA22 = &D;
  }
};

Data& data() {
  static Data d;
  return d;
}

void colleau(benchmark::State& state, int threads) {
  Data& d = data();
  rt::threads().threads = threads;
  for (auto _ : state) {
    genomic::DeltaConditional_times_x_colleau(d.y, d.x, 1, d.offsets, 1, 1, d.in, std::nullopt, genomic::conditional_data());
    benchmark::DoNotOptimize(d.y.data());
  }
  state.counters["threads"] = rt::parallel_threads();
  state.counters["ngen"] = d.ngen;
  state.counters["n"] = d.n;
}
void BM_colleau(benchmark::State& state) { colleau(state, data().threads); }
void BM_colleau_one_thread(benchmark::State& state) { colleau(state, 1); }

// Two products with A over the pedigree and three DGEMV of order ngen.
void BM_reference(benchmark::State& state) {
  Data& d = data();
  rt::threads().threads = d.threads;
  std::vector<double> w(d.x.size()), v(static_cast<std::size_t>(d.ngen)), r(v.size());
  for (auto _ : state) {
    pedigree::NRM_times_w8(w, d.x, 1, d.offsets, 1, 1);
    for (int k = 0; k < 3; ++k) dense::dgemv_ax(d.D.x.data(), k % 2 ? r.data() : v.data(), d.ngen, k % 2 ? v.data() : r.data(), false);
    pedigree::NRM_times_w8(w, d.x, 1, d.offsets, 1, 1);
    benchmark::DoNotOptimize(w.data());
    benchmark::DoNotOptimize(v.data());
  }
  state.counters["threads"] = d.threads;
}

void BM_nrm(benchmark::State& state) {
  Data& d = data();
  std::vector<double> w(d.x.size());
  for (auto _ : state) {
    pedigree::NRM_times_w8(w, d.x, 1, d.offsets, 1, 1);
    benchmark::DoNotOptimize(w.data());
  }
}

void adelta(benchmark::State& state, int threads) {
  Data& d = data();
  rt::threads().threads = threads;
  std::vector<double> w(d.x.size(), 0.0);
  for (auto _ : state) {
    genomic::ADelta_times_y_densem(d.D, w, d.x, 1, d.offsets, 1, 1, d.in);
    benchmark::DoNotOptimize(w.data());
  }
  state.counters["threads"] = rt::parallel_threads();
}
void BM_adelta(benchmark::State& state) { adelta(state, data().threads); }
void BM_adelta_one_thread(benchmark::State& state) { adelta(state, 1); }

void BM_dgemv(benchmark::State& state) {
  Data& d = data();
  std::vector<double> v(static_cast<std::size_t>(d.ngen), 1.0), r(v.size());
  for (auto _ : state) {
    dense::dgemv_ax(d.D.x.data(), v.data(), d.ngen, r.data(), false);
    benchmark::DoNotOptimize(r.data());
  }
}

} // namespace

BENCHMARK(BM_colleau)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colleau_one_thread)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nrm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_adelta)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_adelta_one_thread)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dgemv)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    reporter.print_time_ratio("BM_colleau", "BM_reference",
                              "Delta x vs two NRM_times_w8 and three DGEMV of order ngen");
    reporter.print_time_ratio("BM_colleau_one_thread", "BM_reference",
                              "Delta x on one thread vs the reference on the team");
    reporter.print_time_ratio("BM_adelta", "BM_dgemv", "one ADelta kernel vs one DGEMV of the same matrix");
    reporter.print_time_ratio("BM_adelta_one_thread", "BM_dgemv",
                              "one ADelta kernel on one thread vs one DGEMV on the team");
  });
}
