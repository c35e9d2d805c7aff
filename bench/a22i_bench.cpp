// Benchmark of the A22 inverse without inverting A22: the components (reduced pedigree renumbered
// parents first, its inverse in hash tables, the blocks, the Varnex factor of Ai11) and the
// diagonal of the A22 inverse by the exact methods 1 and 2 (nmRHS 16) and the Monte Carlo method 5
// (1000 rounds, nmRHS 16), for 5 x 10^4 genotyped animals in a pedigree of 10^6 (A22I_BENCH_N and
// A22I_BENCH_NGEN override them) on A22I_BENCH_THREADS threads (4).
//
// Each phase runs once; after it the peak resident memory of the process so far is printed. The
// reference of the diagonal is one sweep over Ai11f (row pointers, column indices, values and one
// vector of nnon values read and written) at the memory bandwidth that a streaming sum measures,
// times the number of sweeps the method would make without shortening: one forward half sweep per
// genotyped animal for the exact methods, one forward and one backward sweep per random vector for
// the Monte Carlo method. The shortened solves of the exact methods should stay below that bound.
//
// Pedigree: the "breed" shape of breed_pedigree.hpp; the genotyped animals a random sample of the
// younger half.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "breed_pedigree.hpp"
#include "common/timers.hpp"
#include "genomic/options.hpp"
#include "pedigree/a22i.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Data {
  int n = env_size("A22I_BENCH_N", 1000000);
  int ngen = env_size("A22I_BENCH_NGEN", 50000);
  int threads = env_size("A22I_BENCH_THREADS", 4);
  std::vector<std::int32_t> genId;
  pedigree::a22i_components c;
  bool built = false;
  double sweep_seconds = 0.0;

  void load() {
    std::mt19937_64 g(2025);
    benchsupport::breed_pedigree(g, n, false);
    auto& pa = pedigree::ped_arrays();
    std::vector<std::int32_t> young(static_cast<std::size_t>(n - n / 2));
    std::iota(young.begin(), young.end(), n / 2 + 1);
    std::shuffle(young.begin(), young.end(), g);
    genId.assign(young.begin(), young.begin() + ngen);
    for (int j = 0; j < ngen; ++j) pa.ped(genId[static_cast<std::size_t>(j)], 4) = j + 1;
  }

  // Seconds of one sweep over the factor at the bandwidth of a streaming sum over 256 MiB (eight
  // independent sums, so that the loads and not the additions set the pace).
  void measure_sweep() {
    std::vector<double> big(std::size_t{32} << 20, 1.0);
    double best = 1e30, s = 0.0;
    for (int r = 0; r < 3; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      double acc[8] = {};
      for (std::size_t i = 0; i < big.size(); i += 8)
        for (int k = 0; k < 8; ++k) acc[k] += big[i + static_cast<std::size_t>(k)];
      for (double a : acc) s += a;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(s);
    const double bandwidth = static_cast<double>(big.size() * sizeof(double)) / best;
    const double bytes = 12.0 * c.Ai11f.nnz + 4.0 * (c.Ai11f.n + 1) + 16.0 * c.Ai11f.n;
    sweep_seconds = bytes / bandwidth;
    std::printf("memory bandwidth %.2f GB/s (one thread); Ai11f order %d, %d entries: one sweep %.4f s\n",
                bandwidth / 1e9, c.Ai11f.n, c.Ai11f.nnz, sweep_seconds);
  }
  // Seconds and unshortened sweeps of every diagonal method timed.
  struct timed {
    int method;
    double seconds, sweeps;
  };
  std::vector<timed> diag_runs;
};

Data& data() {
  static Data d;
  return d;
}

// The routine's own lines go to a file of the temporary folder.
std::string log_path() { return (std::filesystem::temp_directory_path() / ("a22i_bench." + std::to_string(::getpid()) + ".log")).string(); }

void quiet() {
  rt::reset_units();
  rt::open(6, "/dev/null", {rt::Status::old, rt::Form::formatted, rt::Action::write});
}

void BM_components(benchmark::State& state) {
  Data& d = data();
  rt::threads().threads = d.threads;
  for (auto _ : state) {
    state.PauseTiming();
    d.load();
    d.c.reset();
    quiet();
    pedigree::a22i_build_settings s;
    s.diagonal = false;
    rt::close(6);
    rt::open(6, log_path(), {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    state.ResumeTiming();
    pedigree::make_a22i_components(4, d.genId, d.c, s);
    rt::close(6);
  }
  // The phases and their wall-clock seconds from the routine's own lines.
  std::FILE* log = std::fopen(log_path().c_str(), "r");
  char line[512];
  while (log && std::fgets(line, sizeof line, log)) {
    const std::string l(line);
      for (const char* p : {"    Extracting", "    Creating", "    Converting", "    Sparse factorization", "    Exporting",
                          "       elapsed time="})
      if (l.rfind(p, 0) == 0) std::fputs(line, stdout);
  }
  if (log) std::fclose(log);
  std::filesystem::remove(log_path());
  d.built = true;
  std::printf("components: nnon %d, Ai21 %d entries, Ai22 %d entries; peak memory %.0f MiB\n", d.c.Ai11f.n,
              d.c.Ai21.nnz, d.c.Ai22.nnz, peak_mib());
}

void diagonal(benchmark::State& state, int method, double sweeps) {
  Data& d = data();
  if (!d.built) {
    state.SkipWithError("components not built");
    return;
  }
  rt::threads().threads = d.threads;
  pedigree::a22i_diag_settings s;
  s.method = method;
  s.nmRHS = 16;
  s.nMCrounds = 1000;
  std::vector<double> A22iD(static_cast<std::size_t>(d.ngen));
  double seconds = 0.0;
  for (auto _ : state) {
    quiet();
    const auto t0 = std::chrono::steady_clock::now();
    pedigree::a22i_diag_dispatch(d.c, A22iD, s);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rt::close(6);
  }
  d.diag_runs.push_back({method, seconds, sweeps});
  std::printf("diagonal method %d: %.2f s on %d threads; peak memory %.0f MiB\n", method, seconds, d.threads, peak_mib());
}

// Last: the bandwidth and the bound of every method timed.
void BM_bounds(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) d.measure_sweep();
  for (const auto& r : d.diag_runs) {
    const double bound = r.sweeps * d.sweep_seconds;
    std::printf("diagonal method %d: %.2f s on %d threads against %g unshortened sweeps at bandwidth, %.2f s: "
                "ratio %.3f (%.3f thread-seconds per bound)\n",
                r.method, r.seconds, d.threads, r.sweeps, bound, r.seconds / bound, r.seconds * d.threads / bound);
  }
}

void BM_diag_exact(benchmark::State& state) { diagonal(state, 1, data().ngen); }
void BM_diag_exact_multi(benchmark::State& state) { diagonal(state, 2, data().ngen); }
void BM_diag_mc_multi(benchmark::State& state) { diagonal(state, 5, 2.0 * 1000); }

BENCHMARK(BM_components)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_diag_exact)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_diag_exact_multi)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_diag_mc_multi)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_bounds)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
