// The left-looking LDL driver beside the pivoting engine it shares its body with, and beside
// CHOLMOD's supernodal factorization, in one run: the pedigree inverse of 10^6 animals and the
// single-step matrix (10^6 animals, 10^4 genotyped) in AMD's order, CHOLMOD given the same
// permutation (supernodal, no postorder). Both Tessaly routines run on the level-3 and on the
// column-update path, each call on the matrix loaded once and copied back into the factor storage
// (the copy not timed). Seconds; the ratios driver / engine (aim: within 1.05, the same
// operations) and driver / CHOLMOD at the end.
//
// Vendor build (OpenBLAS on OpenMP threads, as CHOLMOD's): OMP_NUM_THREADS sets the threads of
// both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "runtime/units.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/ldl_driver.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"

#ifdef TESSALY_LDL_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "tessaly_cases.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using tessbench::m_pedigree;
using tessbench::m_single_step;
using tessbench::matrix;
using tessbench::matrix_name;

#ifdef TESSALY_LDL_BENCH_SUITESPARSE

// Matrix w analysed in AMD's order and loaded once into its factor storage.
struct loaded_case {
  tessaly::solver_state s;
  std::vector<double> loaded, sx2;
  std::vector<i32> cflag;
};

loaded_case& loaded(int w) {
  static std::unique_ptr<loaded_case> cases[tessbench::matrices];
  if (!cases[w]) {
    const auto& u = matrix(w);
    cases[w] = std::make_unique<loaded_case>();
    auto& c = *cases[w];
    c.s.reset();
    std::vector<i32> p = tessbench::amd_perm(w);
    if (tessaly::find_ordering(c.s, u.n, u.ia, u.ja, 9, std::span<i32>(p), std::nullopt) != 0 ||
        tessaly::symfac(c.s, u.n, u.ia, u.ja) != 0) {
      std::fprintf(stderr, "%s: the analysis failed\n", matrix_name(w));
      std::exit(1);
    }
    c.loaded.assign(std::size_t(c.s.ip(tessaly::ip_lx)), 0.0);
    c.cflag.assign(std::size_t(u.n), 0);
    if (!tessaly::load_factor(u.n, u.ia, u.ja, u.a, {c.s.ordering.iperm.data(), std::size_t(u.n)}, c.s.symbolic,
                              c.s.ip(tessaly::ip_panel), c.cflag, false, c.loaded)) {
      std::fprintf(stderr, "%s: an entry outside the factor\n", matrix_name(w));
      std::exit(1);
    }
    c.sx2 = c.loaded;
  }
  return *cases[w];
}

// The settings numfac gives the engine for the state's parameters.
tessaly::engine_settings settings_of(const tessaly::solver_state& s, bool level3) {
  const i64 work = tessaly::work_store_size(tessaly::simulate_work_store(s.symbolic, s.ip(tessaly::ip_panel)), level3);
  return tessaly::engine_settings_of(s, level3, work);
}

using factorization = void (*)(const tessaly::symbolic_record&, std::span<double>, std::span<i32>,
                               const tessaly::engine_settings&, const tessaly::dense_kernels&, i32&, i32&);

void run_factorization(benchmark::State& state, int w, bool level3, factorization f) {
  auto& c = loaded(w);
  const tessaly::engine_settings set = settings_of(c.s, level3);
  const tessaly::dense_kernels k = tessaly::standard_kernels(c.s.ip(tessaly::ip_axpy) > 0);
  i32 rank = 0, info = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(c.loaded.begin(), c.loaded.end(), c.sx2.begin());
    std::fill(c.cflag.begin(), c.cflag.end(), 0);
    state.ResumeTiming();
    f(c.s.symbolic, c.sx2, c.cflag, set, k, rank, info);
  }
  if (info != 0 || rank != matrix(w).n) {
    std::fprintf(stderr, "%s: info %d, rank %d\n", matrix_name(w), info, rank);
    std::exit(1);
  }
  state.counters["work MB"] = double(set.work_size) * 8.0 / 1048576.0;
  state.counters["sx2 MB"] = double(c.sx2.size()) * 8.0 / 1048576.0;
}

void BM_ldl_driver_level3(benchmark::State& s, int w) {
  run_factorization(s, w, true, tessaly::supernodal_sx2_snll_ldl);
}
void BM_pivoting_engine_level3(benchmark::State& s, int w) {
  run_factorization(s, w, true, tessaly::supernodal_sx2_snll_kachman);
}
void BM_ldl_driver_columns(benchmark::State& s, int w) {
  run_factorization(s, w, false, tessaly::supernodal_sx2_snll_ldl);
}
void BM_pivoting_engine_columns(benchmark::State& s, int w) {
  run_factorization(s, w, false, tessaly::supernodal_sx2_snll_kachman);
}

void BM_cholmod_factorize(benchmark::State& state, int w) {
  tessbench::cholmod_given g(matrix(w), tessbench::amd_perm(w), true);
  cholmod_factor* L = g.analyze();
  for (auto _ : state) cholmod_factorize(g.A, L, &g.c);
  if (g.c.status != CHOLMOD_OK || L->minor != L->n) {
    std::fprintf(stderr, "cholmod_factorize: status %d\n", g.c.status);
    std::exit(1);
  }
  state.counters["nnz(L)"] = g.c.lnz;
  cholmod_free_factor(&L, &g.c);
}

#endif

} // namespace

int main(int argc, char** argv) {
#ifdef TESSALY_LDL_BENCH_SUITESPARSE
  // The driver's "SNLL LDL=" line of every call is not shown among the timings.
  rt::open(6, "/dev/null", {rt::Status::replace});
  const char* names[] = {"BM_ldl_driver_level3", "BM_pivoting_engine_level3", "BM_ldl_driver_columns",
                         "BM_pivoting_engine_columns", "BM_cholmod_factorize"};
  void (*fns[])(benchmark::State&, int) = {BM_ldl_driver_level3, BM_pivoting_engine_level3, BM_ldl_driver_columns,
                                           BM_pivoting_engine_columns, BM_cholmod_factorize};
  for (int w : {m_pedigree, m_single_step})
    for (int k = 0; k < 5; ++k)
      benchmark::RegisterBenchmark((std::string(names[k]) + "_" + matrix_name(w)).c_str(), fns[k], w)
          ->Iterations(w == m_pedigree ? 3 : 1)  // the single-step factor's dense block takes the time
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
#endif
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
#ifdef TESSALY_LDL_BENCH_SUITESPARSE
    for (int w : {m_pedigree, m_single_step}) {
      const std::string m = std::string("_") + matrix_name(w);
      for (const char* path : {"level3", "columns"}) {
        const std::string driver = std::string("BM_ldl_driver_") + path + m;
        r.print_time_ratio(driver, std::string("BM_pivoting_engine_") + path + m,
                           "aim: within 1.05x of the pivoting engine");
        r.print_time_ratio(driver, "BM_cholmod_factorize" + m, "the ratio to CHOLMOD supernodal");
      }
    }
#else
    (void)r;
    std::printf("SuiteSparse not found: the LDL driver benchmark needs CHOLMOD and AMD\n");
#endif
  });
}
