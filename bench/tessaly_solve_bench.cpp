// Tessaly's solve of several right-hand sides beside CHOLMOD's in the same run.
//
// multiple_solution with 100 right-hand sides on the factor of the pedigree inverse of 10^6
// animals and with 1000 on that of 10^5 animals, in the column and the row layout, beside
// cholmod_solve (CHOLMOD_A) with the same block on CHOLMOD's supernodal factor of the same matrix
// in the same (AMD) order; and single_solution once per right-hand side on the same factor, for
// the gain per vector of the block solve. Vendor build: the BLAS of both runs on OpenMP threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#ifdef TESSALY_SOLVE_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "ratio_reporter.hpp"
#include "runtime/array.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/solve_blocks.hpp"
#include "tessaly/state.hpp"
#include "tessaly/symbolic.hpp"
#include "tessaly_cases.hpp"
#include "varnex_data.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// The two matrices: 0 the pedigree inverse of 10^6 animals, 1 that of 10^5.
constexpr int big = 0, small = 1;
const vxbench::upper& matrix(int w) {
  if (w == big) return tessbench::pedigree(6);
  static const vxbench::upper b = vxbench::pedigree_inverse(100'000);
  return b;
}
const char* name_of(int w) { return w == big ? "1e6" : "1e5"; }

[[noreturn]] void fail(const char* what, int status) {
  std::fprintf(stderr, "%s: status %d\n", what, status);
  std::exit(1);
}

// The order of the factor: AMD's when SuiteSparse is there, else the solver's minimum degree.
std::vector<i32> order_of(int w) {
#ifdef TESSALY_SOLVE_BENCH_SUITESPARSE
  return tessbench::amd_order_of(matrix(w));
#else
  (void)w;
  return {};
#endif
}

// Our factor of matrix w, made once, and its order (1-based).
struct factor_case {
  tessaly::solver_state s;
  std::vector<i32> perm;
};
factor_case& factored(int w) {
  static std::unique_ptr<factor_case> cases[2];
  if (!cases[w]) {
    const auto& u = matrix(w);
    cases[w] = std::make_unique<factor_case>();
    auto& c = *cases[w];
    c.perm = order_of(w);
    c.s.reset();
    i32 status = 0;
    if (c.perm.empty()) {
      status = tessaly::find_ordering(c.s, u.n, u.ia, u.ja, 4, std::nullopt, std::nullopt);
      c.perm.assign(c.s.ordering.perm.begin(), c.s.ordering.perm.end());
    } else {
      std::vector<i32> p = c.perm;
      status = tessaly::find_ordering(c.s, u.n, u.ia, u.ja, 9, std::span<i32>(p), std::nullopt);
    }
    if (status != 0) fail("ordering", status);
    if ((status = tessaly::symfac(c.s, u.n, u.ia, u.ja)) != 0) fail("symfac", status);
    i32 rank = 0;
    if ((status = tessaly::numfac(c.s, u.n, u.ia, u.ja, u.a, rank)) != 0) fail("numfac", status);
  }
  return *cases[w];
}

// The right-hand sides: value (i, k) of equation i and right-hand side k.
double value(i64 i, i64 k) { return std::sin(0.001 * double(i) + 0.7 * double(k)); }

void BM_multiple_solution(benchmark::State& state, int w, i32 nrhs, bool trans) {
  auto& c = factored(w);
  const i64 n = c.s.ip(tessaly::ip_n);
  rt::Matrix<double> B(trans ? nrhs : n, trans ? n : nrhs), X(trans ? nrhs : n, trans ? n : nrhs);
  for (i64 k = 1; k <= nrhs; ++k)
    for (i64 i = 1; i <= n; ++i) (trans ? B(k, i) : B(i, k)) = value(i, k);
  for (auto _ : state) {
    const i32 status = tessaly::multiple_solution(c.s, trans, nrhs, B, X);
    if (status != 0) fail("multiple_solution", status);
    benchmark::DoNotOptimize(X.data());
  }
  state.counters["nnz(L)"] = double(c.s.ip(tessaly::ip_l0));
  state.counters["vectors/s"] = benchmark::Counter(double(nrhs), benchmark::Counter::kIsIterationInvariantRate);
}

// single_solution once per right-hand side (the time of nrhs vectors solved one at a time).
void BM_single_solution(benchmark::State& state, int w, i32 nrhs) {
  auto& c = factored(w);
  const i64 n = c.s.ip(tessaly::ip_n);
  std::vector<double> b(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
  for (auto _ : state)
    for (i64 k = 1; k <= nrhs; ++k) {
      for (i64 i = 1; i <= n; ++i) b[std::size_t(i - 1)] = value(i, k);
      const i32 status = tessaly::single_solution(c.s, b, x);
      if (status != 0) fail("single_solution", status);
      benchmark::DoNotOptimize(x.data());
    }
  state.counters["vectors/s"] = benchmark::Counter(double(nrhs), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef TESSALY_SOLVE_BENCH_SUITESPARSE
void BM_cholmod_solve(benchmark::State& state, int w, i32 nrhs) {
  const auto& u = matrix(w);
  tessbench::cholmod_given g(u, factored(w).perm, true);
  cholmod_common& c = g.c;
  cholmod_factor* L = g.analyze();
  cholmod_factorize(g.A, L, &c);
  if (c.status != CHOLMOD_OK || L->minor != L->n) fail("cholmod_factorize", c.status);
  cholmod_dense* B = cholmod_allocate_dense(u.n, nrhs, u.n, CHOLMOD_REAL, &c);
  auto* bx = static_cast<double*>(B->x);
  for (i64 k = 1; k <= nrhs; ++k)
    for (i64 i = 1; i <= u.n; ++i) bx[(i - 1) + (k - 1) * i64(u.n)] = value(i, k);
  for (auto _ : state) {
    cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &c);
    if (X == nullptr) fail("cholmod_solve", c.status);
    benchmark::DoNotOptimize(X->x);
    cholmod_free_dense(&X, &c);
  }
  state.counters["nnz(L)"] = c.lnz;
  state.counters["vectors/s"] = benchmark::Counter(double(nrhs), benchmark::Counter::kIsIterationInvariantRate);
  cholmod_free_dense(&B, &c);
  cholmod_free_factor(&L, &c);
}
#endif

struct block_case {
  int w;
  i32 nrhs;
};
constexpr block_case cases[] = {{big, 100}, {small, 1000}};

std::string suffix(const block_case& b) { return std::string(name_of(b.w)) + "_" + std::to_string(b.nrhs); }

} // namespace

int main(int argc, char** argv) {
  for (const block_case& b : cases) {
    const std::string s = suffix(b);
    benchmark::RegisterBenchmark(("BM_multiple_solution_cols_" + s).c_str(), BM_multiple_solution, b.w, b.nrhs, false)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_multiple_solution_rows_" + s).c_str(), BM_multiple_solution, b.w, b.nrhs, true)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#ifdef TESSALY_SOLVE_BENCH_SUITESPARSE
    benchmark::RegisterBenchmark(("BM_cholmod_solve_" + s).c_str(), BM_cholmod_solve, b.w, b.nrhs)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#endif
    benchmark::RegisterBenchmark(("BM_single_solution_" + s).c_str(), BM_single_solution, b.w, b.nrhs)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    for (const block_case& b : cases) {
      const std::string s = suffix(b);
      for (const char* layout : {"cols_", "rows_"}) {
        r.print_time_ratio("BM_multiple_solution_" + std::string(layout) + s, "BM_cholmod_solve_" + s,
                           "aim: within 1.5x of CHOLMOD");
        r.print_time_ratio("BM_multiple_solution_" + std::string(layout) + s, "BM_single_solution_" + s,
                           "the block solve beside one vector at a time (gain per vector: its inverse)");
      }
    }
  });
}
