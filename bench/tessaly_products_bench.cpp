// Tessaly's products with the inverse factor and the factor's export, beside CHOLMOD in the same
// run.
//
// The factor (LDL', AMD order) of the pedigree inverse of 10^6 animals with a block of 100
// vectors and of 10^5 animals with a block of 1000 vectors: mult_sx2_inv_vectors (the block in
// place, values of one equation adjacent) without and with the permutations, beside the same
// count of task 95 calls (one vector each, permutations included) and beside cholmod_solve with
// CHOLMOD_L on CHOLMOD's supernodal L L' factor of the matrix in the same order (its L is our
// L·D^(1/2): the same product, on the block by columns). Seconds per vector; run with
// OMP_NUM_THREADS=1 and =N for the two thread counts (our slices of vectors, CHOLMOD's BLAS).
// get_factor_ija (the Varnex export of the factor) beside cholmod_factor_to_sparse of a copy of
// the factor (the copy is not timed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#if TESSALY_PRODUCTS_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "runtime/array.hpp"
#include "sparse/views.hpp"
#include "tessaly/tessaly.hpp"
#include "tessaly_cases.hpp"
#include "varnex_data.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// The matrix of the case (0: 10^6 animals and 100 vectors, 1: 10^5 and 1000) and its block.
struct product_case {
  i32 animals, nrhs;
};
constexpr product_case cases[] = {{1000000, 100}, {100000, 1000}};

struct factored {
  vxbench::upper u;
  std::vector<i32> perm;
  i32 nrhs = 0;
};

// The factor of the case in the solver (once per case; a new case factorizes its own matrix).
const factored& factor_of(int c) {
  static int held = -1;
  static std::unique_ptr<factored> f;
  if (held == c) return *f;
  f = std::make_unique<factored>();
  f->u = vxbench::pedigree_inverse(cases[c].animals);
  f->nrhs = cases[c].nrhs;
  tessaly::init_solver_state();
  i32 n = f->u.n, status = -1;
  tessaly::pak_args p;
  p.n = &n;
  p.ia = std::span<const i32>(f->u.ia);
  p.ja = std::span<const i32>(f->u.ja);
  p.a = std::span<double>(f->u.a);
  p.status = &status;
  tessaly::TessalyPak(40, p);
  if (status != 0) std::fprintf(stderr, "factorization: status %d\n", status);
  f->perm.resize(static_cast<std::size_t>(n));
  tessaly::pak_args q;
  q.perm = std::span<i32>(f->perm);
  tessaly::TessalyPak(12, q);
  held = c;
  return *f;
}

double value(i64 r, i64 i) { return double((r * 7919 + i * 104729) % 1999) / 1999.0 - 0.5; }

void per_vector(benchmark::State& state, i64 vectors) {
  state.counters["s/vector"] =
      benchmark::Counter(double(vectors), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_mult_sx2_inv_vectors(benchmark::State& state) {
  const factored& f = factor_of(int(state.range(0)));
  const bool perms = state.range(1) != 0;
  const i32 n = f.u.n;
  rt::Matrix<double> X(f.nrhs, n);
  for (auto _ : state) {
    state.PauseTiming();
    for (i64 i = 1; i <= n; ++i)
      for (i64 r = 1; r <= f.nrhs; ++r) X(r, i) = value(r, i);
    state.ResumeTiming();
    i32 status = -1;
    tessaly::mult_sx2_inv_vectors(f.nrhs, sparse::mat_ref<double>(X), status, true, false, perms, perms);
    if (status != 0) state.SkipWithError("mult_sx2_inv_vectors failed");
  }
  per_vector(state, f.nrhs);
}

void BM_task95(benchmark::State& state) {
  const factored& f = factor_of(int(state.range(0)));
  i32 n = f.u.n, status = -1;
  std::vector<double> x(static_cast<std::size_t>(n));
  tessaly::pak_args p;
  p.n = &n;
  p.ia = std::span<const i32>(f.u.ia);
  p.ja = std::span<const i32>(f.u.ja);
  p.rhs = std::span<const double>(x);
  p.sol = std::span<double>(x);
  p.status = &status;
  // A tenth of the block (one vector costs the same as any other).
  const i32 count = f.nrhs / 10;
  for (auto _ : state)
    for (i32 r = 1; r <= count; ++r) {
      state.PauseTiming();
      for (i64 i = 1; i <= n; ++i) x[std::size_t(i - 1)] = value(r, i);
      state.ResumeTiming();
      tessaly::TessalyPak(95, p);
      if (status != 0) state.SkipWithError("task 95 failed");
    }
  per_vector(state, count);
}

void BM_get_factor_ija(benchmark::State& state) {
  const factored& f = factor_of(int(state.range(0)));
  i32 code = 54, count = 0;
  tessaly::pak_args p;
  p.param = &code;
  p.ivalue = &count;
  tessaly::TessalyPak(3, p);
  std::vector<i32> ia(std::size_t(f.u.n) + 1), ja(static_cast<std::size_t>(count));
  std::vector<double> a(static_cast<std::size_t>(count));
  for (auto _ : state) {
    tessaly::get_factor_ija(ia, ja, a);
    benchmark::DoNotOptimize(a.data());
  }
  state.counters["entries"] = double(count);
}

#if TESSALY_PRODUCTS_BENCH_SUITESPARSE
// CHOLMOD's supernodal L L' factor of the case's matrix in our order.
struct cholmod_case {
  tessbench::cholmod_given g;
  cholmod_common& c;
  cholmod_factor* L = nullptr;
  explicit cholmod_case(const factored& f) : g(f.u, f.perm, true), c(g.c) {
    L = g.analyze();
    cholmod_factorize(g.A, L, &c);
    if (c.status != CHOLMOD_OK) std::fprintf(stderr, "cholmod_factorize: status %d\n", c.status);
  }
  cholmod_case(const cholmod_case&) = delete;
  cholmod_case& operator=(const cholmod_case&) = delete;
  ~cholmod_case() { cholmod_free_factor(&L, &c); }
};

void BM_cholmod_solve_L(benchmark::State& state) {
  const factored& f = factor_of(int(state.range(0)));
  cholmod_case cc(f);
  const i32 n = f.u.n;
  cholmod_dense* B = cholmod_allocate_dense(n, f.nrhs, n, CHOLMOD_REAL, &cc.c);
  auto* b = static_cast<double*>(B->x);
  for (i64 r = 0; r < f.nrhs; ++r)
    for (i64 i = 0; i < n; ++i) b[i + r * n] = value(r + 1, i + 1);
  for (auto _ : state) {
    cholmod_dense* Y = cholmod_solve(CHOLMOD_L, cc.L, B, &cc.c);
    benchmark::DoNotOptimize(Y->x);
    state.PauseTiming();
    cholmod_free_dense(&Y, &cc.c);
    state.ResumeTiming();
  }
  cholmod_free_dense(&B, &cc.c);
  per_vector(state, f.nrhs);
}

void BM_cholmod_factor_to_sparse(benchmark::State& state) {
  const factored& f = factor_of(int(state.range(0)));
  cholmod_case cc(f);
  for (auto _ : state) {
    state.PauseTiming();
    cholmod_factor* copy = cholmod_copy_factor(cc.L, &cc.c);
    state.ResumeTiming();
    cholmod_sparse* S = cholmod_factor_to_sparse(copy, &cc.c);
    benchmark::DoNotOptimize(S->x);
    state.PauseTiming();
    cholmod_free_sparse(&S, &cc.c);
    cholmod_free_factor(&copy, &cc.c);
    state.ResumeTiming();
  }
}
#endif

} // namespace

// Case 0 (10^6 animals, 100 vectors) first, then case 1 (10^5, 1000): one factorization each.
BENCHMARK(BM_mult_sx2_inv_vectors)->Args({0, 0})->Args({0, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_task95)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_get_factor_ija)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
#if TESSALY_PRODUCTS_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_solve_L)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cholmod_factor_to_sparse)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_mult_sx2_inv_vectors)->Args({1, 0})->Args({1, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_task95)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#if TESSALY_PRODUCTS_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_solve_L)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK_MAIN();
