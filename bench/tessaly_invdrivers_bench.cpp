// Tessaly's sparse-inverse drivers beside the engine and beside CHOLMOD's factorization, in one run.
//
// The pedigree inverse of 10^6 animals and the single-step matrices (10^6 animals, 10^4 genotyped;
// 2·10^5 animals, 5,000 genotyped) in AMD's order: the Cholesky-form driver on a factor of type
// 1, the L D L' driver (seven routines) and the engine of the driver's inverse task on a factor of
// type 2, each on a fresh factor (the factorization is not timed), C held full below limC = 8192
// rows; the factorizations the drivers take (numfac, factor type 1 and 2) timed on their own;
// beside CHOLMOD supernodal's numeric factorization of the same matrix in the same order.
// Seconds and the work array maxTMP in MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef TESSALY_INVDRIVERS_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "ratio_reporter.hpp"
#include "tessaly/inverse.hpp"
#include "tessaly/inverse_drivers.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"
#include "tessaly_cases.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using tessbench::m_pedigree;
using tessbench::m_single_step;
using tessbench::matrix;
using tessbench::matrix_name;

#ifdef TESSALY_INVDRIVERS_BENCH_SUITESPARSE

[[noreturn]] void fail(const char* what, i32 status) {
  std::fprintf(stderr, "%s: status %d\n", what, status);
  std::exit(1);
}

// The state of matrix w analysed in AMD's order (once; the last matrix asked for is kept).
tessaly::solver_state& analysed(int w) {
  static int held = -1;
  static std::unique_ptr<tessaly::solver_state> s;
  if (held == w) return *s;
  s.reset();
  s = std::make_unique<tessaly::solver_state>();
  s->reset();
  const auto& u = matrix(w);
  std::vector<i32> p = tessbench::amd_perm(w);
  if (const i32 st = tessaly::find_ordering(*s, u.n, u.ia, u.ja, 9, std::span<i32>(p), std::nullopt)) fail("ordering", st);
  if (const i32 st = tessaly::symfac(*s, u.n, u.ia, u.ja)) fail("symfac", st);
  held = w;
  return *s;
}

enum which_inverse { engine, chol_driver, ldl_driver };
constexpr const char* inverse_names[] = {"BM_invmf_engine", "BM_invmf_chol", "BM_invmf_ldl"};

void BM_inverse(benchmark::State& state, int w, int which) {
  const auto& u = matrix(w);
  tessaly::solver_state& s = analysed(w);
  s.ip(tessaly::ip_factor_type) = which == chol_driver ? 1 : 2;
  tessaly::spinv_sizes z;
  tessaly::spinv_workspace_size(s.symbolic, s.ip(tessaly::ip_panel), true, s.ip(tessaly::ip_limC),
                                s.ip(tessaly::ip_blksz), s.ip(tessaly::ip_spdopt), z);
  tessaly::invmf_settings o;
  o.SM = s.ip(tessaly::ip_panel);
  o.ldl = which != chol_driver;
  o.limC = s.ip(tessaly::ip_limC);
  o.blksz = i32(s.ip(tessaly::ip_blksz));
  o.spdopt = s.ip(tessaly::ip_spdopt);
  o.maxnd = z.maxnd;
  o.maxnc = z.maxnc;
  o.maxTMP = z.maxTMP;
  const tessaly::inverse_kernels ten = tessaly::standard_inverse_kernels();
  const tessaly::ldl_inverse_kernels seven = tessaly::standard_ldl_inverse_kernels();
  i32 rank = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (const i32 st = tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank)) fail("numfac", st);
    std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
    std::span<const i32> cflag(s.factor.cflag.data(), std::size_t(s.factor.cflag.size()));
    state.ResumeTiming();
    const i32 status = which == engine        ? tessaly::supernodal_sx2_invmf(s.symbolic, sx2, cflag, o, ten)
                       : which == chol_driver ? tessaly::supernodal_sx2_invmf_chol(s.symbolic, sx2, cflag, o, ten)
                                              : tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2, cflag, o, seven);
    if (status != 0) fail(inverse_names[which], status);
    benchmark::DoNotOptimize(sx2.data());
  }
  s.ip(tessaly::ip_factor_type) = 2;
  state.counters["maxTMP MB"] = double(z.maxTMP) * 8.0 / 1048576.0;
}

// numfac on the analysed state with factor type 1 (Cholesky form) or 2 (L D L').
void BM_numfac_type(benchmark::State& state, int w, int type) {
  const auto& u = matrix(w);
  tessaly::solver_state& s = analysed(w);
  s.ip(tessaly::ip_factor_type) = type;
  i32 rank = 0;
  for (auto _ : state)
    if (const i32 st = tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank)) fail("numfac", st);
  s.ip(tessaly::ip_factor_type) = 2;
}

void BM_cholmod_factorize(benchmark::State& state, int w) {
  tessbench::cholmod_given g(matrix(w), tessbench::amd_perm(w), true);
  cholmod_factor* L = g.analyze();
  for (auto _ : state) cholmod_factorize(g.A, L, &g.c);
  if (g.c.status != CHOLMOD_OK || L->minor != L->n) fail("cholmod_factorize", g.c.status);
  state.counters["nnz(L)"] = g.c.lnz;
  cholmod_free_factor(&L, &g.c);
}

#endif

} // namespace

int main(int argc, char** argv) {
#ifdef TESSALY_INVDRIVERS_BENCH_SUITESPARSE
  // One matrix after the other: its state is analysed once for the four. The single-step
  // inverse takes minutes: one run each.
  for (int w : {m_pedigree, m_single_step, tessbench::m_single_step_2e5}) {
    const std::string m = matrix_name(w);
    const int runs = w == m_single_step ? 1 : 2;
    for (int which : {engine, chol_driver, ldl_driver})
      benchmark::RegisterBenchmark((std::string(inverse_names[which]) + "_" + m).c_str(), BM_inverse, w, which)
          ->Iterations(runs)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    for (int type : {1, 2})
      benchmark::RegisterBenchmark(("BM_numfac_type" + std::to_string(type) + "_" + m).c_str(), BM_numfac_type, w, type)
          ->Iterations(runs)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_cholmod_factorize_" + m).c_str(), BM_cholmod_factorize, w)
        ->Iterations(runs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
#else
  std::fprintf(stderr, "tessaly_invdrivers_bench: built without SuiteSparse, nothing to compare\n");
#endif
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    for (int w : {m_pedigree, m_single_step, tessbench::m_single_step_2e5}) {
      const std::string m = matrix_name(w);
      for (const char* f : {"BM_numfac_type1_", "BM_numfac_type2_"})
        r.print_time_ratio(f + m, "BM_cholmod_factorize_" + m, "the drivers' factorization, aim: within 1.5x");
      for (const char* d : {"BM_invmf_chol_", "BM_invmf_ldl_"}) {
        r.print_time_ratio(d + m, "BM_invmf_engine_" + m, "aim: within 1.2x of the engine");
        r.print_time_ratio(d + m, "BM_cholmod_factorize_" + m, "aim: within 3x of CHOLMOD's factorization");
      }
      r.print_time_ratio("BM_invmf_engine_" + m, "BM_cholmod_factorize_" + m, "the engine beside the factorization");
    }
  });
}
