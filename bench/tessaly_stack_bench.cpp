// Tessaly's update-stack factorizations beside the left-looking engine and CHOLMOD in one run.
//
// On the pedigree inverse of 10^6 animals, the 60^3 grid and the single-step matrices (10^6
// animals, 10^4 genotyped; 2·10^5 animals, 5,000 genotyped), each in AMD's order: VARIANT 1, VARIANT 2 (update matrices of 256 rows or more
// panel-packed), the pivoting engine on its level-3 path (the default) and on its column-update
// path (on the pedigree only), and CHOLMOD's supernodal factorization with the same permutation. Each Tessaly run zero-fills
// sx2, loads the matrix and factorizes it in Cholesky form (CHOLMOD's factorize scatters A too).
// Seconds, GFlop/s (CHOLMOD's flop count for all) and the work store: the value store of the
// update stack (its peak: every pushed update at its deepest) and the dense buffer for the
// variants, the work store for the engine. In the vendor build: run with OMP_NUM_THREADS=1 and =N
// for the two thread counts. The variants print their trace after each factorization.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifdef TESSALY_STACK_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "ratio_reporter.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/stack_kernels.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"
#include "tessaly/update_stack.hpp"
#include "tessaly_cases.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

constexpr i32 threshold = 256;  // VARIANT 2: update matrices of this many rows or more panel-packed
constexpr double MB = 1048576.0;

[[noreturn]] void fail(const char* what, int status) {
  std::fprintf(stderr, "%s: status %d\n", what, status);
  std::exit(1);
}

// A matrix analysed in AMD's order (SuiteSparse's, else Tessaly's method 1), and CHOLMOD's flop
// count of its factor when SuiteSparse is there.
struct stack_case {
  tessaly::solver_state s;
  std::vector<i32> perm;
  double flops = 0;
};
stack_case& analysed(int w) {
  static std::unique_ptr<stack_case> cases[tessbench::matrices];
  if (!cases[w]) {
    const auto& u = tessbench::matrix(w);
    cases[w] = std::make_unique<stack_case>();
    auto& c = *cases[w];
    c.s.reset();
#ifdef TESSALY_STACK_BENCH_SUITESPARSE
    c.perm = tessbench::amd_perm(w);
    i32 status = tessaly::find_ordering(c.s, u.n, u.ia, u.ja, 9, std::span<i32>(c.perm), std::nullopt);
    tessbench::cholmod_given g(u, c.perm, false);
    cholmod_factor* L = g.analyze();
    c.flops = g.c.fl;
    cholmod_free_factor(&L, &g.c);
#else
    i32 status = tessaly::find_ordering(c.s, u.n, u.ia, u.ja, 1, std::nullopt, std::nullopt);
#endif
    if (status != 0) fail("ordering", status);
    status = tessaly::symfac(c.s, u.n, u.ia, u.ja);
    if (status != 0) fail("symfac", status);
  }
  return *cases[w];
}

// numfac's settings of the analysed state, Cholesky form.
tessaly::engine_settings settings_of(const tessaly::solver_state& s, bool level3) {
  const i64 work = tessaly::work_store_size(tessaly::simulate_work_store(s.symbolic, s.ip(tessaly::ip_panel)), level3);
  tessaly::engine_settings set = tessaly::engine_settings_of(s, level3, work);
  set.ldl = false;
  return set;
}

// Zero-fill and load of the matrix into the state's sx2, then factorize(sx2, cflag, rank).
template <class Factorize>
void timed_factorizations(benchmark::State& state, int w, Factorize factorize) {
  const auto& u = tessbench::matrix(w);
  auto& c = analysed(w);
  auto& s = c.s;
  std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  std::span<i32> cflag(s.factor.cflag.data(), std::size_t(u.n));
  std::span<const i32> iperm(s.ordering.iperm.data(), std::size_t(u.n));
  for (auto _ : state) {
    std::fill(sx2.begin(), sx2.end(), 0.0);
    std::fill(cflag.begin(), cflag.end(), 0);
    if (!tessaly::load_factor(u.n, u.ia, u.ja, u.a, iperm, s.symbolic, s.ip(tessaly::ip_panel), cflag, false, sx2))
      fail("load_factor", 91);
    i32 rank = 0;
    factorize(sx2, cflag, rank);
    if (rank != u.n) fail("rank below n", rank);
  }
  state.counters["GFlop/s"] = benchmark::Counter(c.flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["nnz(L)"] = double(s.ip(tessaly::ip_l0));
}

void BM_engine(benchmark::State& state, int w, bool level3) {
  const tessaly::engine_settings set = settings_of(analysed(w).s, level3);
  const auto k = tessaly::standard_kernels(analysed(w).s.ip(90) > 0);
  timed_factorizations(state, w, [&](std::span<double> sx2, std::span<i32> cflag, i32& rank) {
    i32 info = 0;
    tessaly::supernodal_sx2_snll_kachman(analysed(w).s.symbolic, sx2, cflag, set, k, rank, info);
    if (info != 0) fail("supernodal_sx2_snll_kachman", info);
  });
  state.counters["work MB"] = double(set.work_size) * 8.0 / MB;
}
void BM_engine_level3(benchmark::State& state, int w) { BM_engine(state, w, true); }
void BM_engine_columns(benchmark::State& state, int w) { BM_engine(state, w, false); }

void BM_variant(benchmark::State& state, int w, int variant) {
  const auto& s = analysed(w).s;
  const tessaly::engine_settings set = settings_of(s, true);
  const auto k = tessaly::standard_kernels(false);
  tessaly::stack_sizes z;
  i32 status = 0;
  tessaly::size_update_stack(s.symbolic, set.SM, variant == 1 ? std::numeric_limits<i64>::max() : threshold, z,
                             status);
  if (status != 0) fail("size_update_stack", status);
  const tessaly::stack_stores st = tessaly::smallest_stores(z, variant == 2);
  timed_factorizations(state, w, [&](std::span<double> sx2, std::span<i32> cflag, i32& rank) {
    if (variant == 1)
      tessaly::supernodal_sx2_variant1(s.symbolic, sx2, cflag, set, st, k, rank, status);
    else
      tessaly::supernodal_sx2_variant2(s.symbolic, sx2, cflag, set, threshold, st, k, rank, status);
    if (status != 0) fail("update-stack factorization", status);
  });
  state.counters["value MB"] = double(st.value_size) * 8.0 / MB;
  state.counters["buffer MB"] = double(variant == 1 ? 2 * st.buffer : st.buffer) * 8.0 / MB;
  state.counters["depth"] = double(st.depth);
}
void BM_variant1(benchmark::State& state, int w) { BM_variant(state, w, 1); }
void BM_variant2(benchmark::State& state, int w) { BM_variant(state, w, 2); }

#ifdef TESSALY_STACK_BENCH_SUITESPARSE
void BM_cholmod_factorize(benchmark::State& state, int w) {
  tessbench::cholmod_given g(tessbench::matrix(w), analysed(w).perm, true);
  cholmod_factor* L = g.analyze();
  const double flops = g.c.fl;
  for (auto _ : state) cholmod_factorize(g.A, L, &g.c);
  if (g.c.status != CHOLMOD_OK || L->minor != L->n) fail("cholmod_factorize", g.c.status);
  state.counters["GFlop/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["nnz(L)"] = g.c.lnz;
  cholmod_free_factor(&L, &g.c);
}
#endif

const char* const drivers[] = {"BM_variant1_", "BM_variant2_", "BM_engine_level3_", "BM_engine_columns_"};

} // namespace

int main(int argc, char** argv) {
  using tessbench::matrix_name;
  for (int w : {tessbench::m_pedigree, tessbench::m_grid3d, tessbench::m_single_step, tessbench::m_single_step_2e5}) {
    const std::string m = matrix_name(w);
    // One factorization each: the three take from seconds to minutes.
    auto add = [&](const std::string& name, auto f) {
      benchmark::RegisterBenchmark(name.c_str(), f, w)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    add(drivers[0] + m, BM_variant1);
    add(drivers[1] + m, BM_variant2);
    add(drivers[2] + m, BM_engine_level3);
    // The column-update path takes ten times the level-3 path on the grid (6 minutes at one thread)
    // and longer on the single-step matrix's dense block: it runs on the pedigree only.
    if (w == tessbench::m_pedigree) add(drivers[3] + m, BM_engine_columns);
#ifdef TESSALY_STACK_BENCH_SUITESPARSE
    add("BM_cholmod_factorize_" + m, BM_cholmod_factorize);
#endif
  }
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    for (int w : {tessbench::m_pedigree, tessbench::m_grid3d, tessbench::m_single_step, tessbench::m_single_step_2e5}) {
      const std::string m = matrix_name(w);
      std::string fastest;
      double best = 0;
      for (const char* d : drivers) {
        r.print_time_ratio(d + m, "BM_cholmod_factorize_" + m, "aim: within 1.5x of CHOLMOD supernodal");
        const double t = r.per_call(d + m);
        if (t > 0 && (best == 0 || t < best)) {
          best = t;
          fastest = std::string(d).substr(3);
        }
      }
      if (best > 0) std::printf("fastest Tessaly driver on %s: %s%s (%.3f s)\n", m.c_str(), fastest.c_str(), m.c_str(), best);
    }
  });
}
