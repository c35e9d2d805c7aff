// Varnex at full size on the pedigree inverse of 10^6 animals and a 1000 x 1000 grid Laplacian
// plus I: the minimum degree ordering next to SuiteSparse's AMD on the same graphs (the fill of
// both counted by our symbolic factorization), and the numeric factorization, the solve and the
// sparse inverse of the driver next to CHOLMOD's simplicial and supernodal factorizations and
// solves with the same permutation, the supernodal one on one thread and on every thread (its
// BLAS on the OpenMP threads); the solve through the Varnex90 entry next to the driver's own.
// Every timed factorization reports the relative residual |A x - b| / |b| of a solve with it
// (b = 1), computed here from the upper-stored matrix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "runtime/units.hpp"
#include "sparse/sparse.hpp"
#include "varnex_ordering/ordering.hpp"
#include "varnex/varnex.hpp"
#include "varnex/varnex90.hpp"
#include "varnex_data.hpp"

#ifdef VARNEX_BENCH_SUITESPARSE
#include <amd.h>
#include <cholmod.h>
#include <omp.h>
extern "C" void openblas_set_num_threads(int);
#endif

namespace {

using i32 = std::int32_t;

const vxbench::upper& pedigree() {
  static const vxbench::upper u = vxbench::pedigree_inverse(1'000'000);
  return u;
}
const vxbench::upper& grid() {
  static const vxbench::upper u = vxbench::grid_laplacian(1000);
  return u;
}
const vxbench::upper& matrix(int which) { return which == 0 ? pedigree() : grid(); }

struct ordering {
  std::vector<i32> perm, iperm;
  i32 nofsub = 0;
};

struct graph {
  std::vector<i32> xadj, adjncy;
};

graph adjacency(const vxbench::upper& u) {
  graph g;
  g.xadj.resize(u.n + 1);
  g.adjncy.resize(2 * u.nnz() + 1);
  std::vector<i32> work(u.n);
  varnex::build_adjacency(u.n, u.ia, u.ja, g.xadj, g.adjncy, work);
  return g;
}

ordering mmd(const vxbench::upper& u) {
  graph g = adjacency(u);
  ordering o;
  o.perm.resize(u.n);
  o.iperm.resize(u.n);
  std::vector<i32> dhead(u.n), qsize(u.n), llist(u.n), marker(u.n);
  varnex::GENMMD<i32>(u.n, g.xadj, g.adjncy, o.iperm, o.perm, 0, dhead, qsize, llist, marker, 9999999, o.nofsub);
  return o;
}

// Off-diagonal entries of the factor and the compressed subscripts for an order.
std::pair<i32, i32> symbolic(const vxbench::upper& u, const ordering& o, i32 room) {
  graph g = adjacency(u);
  std::vector<i32> colptr(u.n + 1), subptr(u.n + 1), sub(room), w1(u.n), w2(u.n), w3(u.n);
  i32 maxu = 0, maxju = room, flag = 0;
  varnex::SMBFCT(u.n, g.xadj, g.adjncy, o.perm, o.iperm, colptr, maxu, subptr, sub, maxju, w1, w2, w3, flag);
  return flag == 0 ? std::pair{maxu, maxju} : std::pair{-1, -1};
}

void BM_genmmd(benchmark::State& state, int which) {
  const auto& u = matrix(which);
  ordering o;
  for (auto _ : state) o = mmd(u);
  const auto [maxu, maxju] = symbolic(u, o, o.nofsub);
  state.counters["n"] = u.n;
  state.counters["nnz"] = double(u.nnz());
  state.counters["fill"] = maxu;
  state.counters["maxju"] = maxju;
}

#ifdef VARNEX_BENCH_SUITESPARSE
void BM_amd(benchmark::State& state, int which) {
  const auto& u = matrix(which);
  // The upper rows read as columns of the lower triangle (0-based); AMD orders A + A'.
  std::vector<i32> ap(u.n + 1), ai(u.nnz()), p(u.n);
  for (i32 i = 0; i <= u.n; ++i) ap[i] = u.ia[i] - 1;
  for (std::int64_t k = 0; k < u.nnz(); ++k) ai[k] = u.ja[k] - 1;
  double info[AMD_INFO];
  for (auto _ : state) amd_order(u.n, ap.data(), ai.data(), p.data(), nullptr, info);
  ordering o;
  o.perm.resize(u.n);
  o.iperm.resize(u.n);
  for (i32 k = 0; k < u.n; ++k) {
    o.perm[k] = p[k] + 1;
    o.iperm[p[k]] = k + 1;
  }
  const auto [maxu, maxju] = symbolic(u, o, i32(std::min(2.0 * info[AMD_LNZ] + u.n, 2e9)));
  state.counters["fill"] = maxu;
  state.counters["amd_lnz"] = info[AMD_LNZ];
}
#endif

// The driver on its own work vector, grown to the need it reports as the step executor does.
struct driver_run {
  vxbench::upper u;
  std::vector<double> work;
  i32 free = 100, flag = 0, need = 0, rank = 0;
  std::vector<i32> iaux = std::vector<i32>(16), iaux2 = std::vector<i32>(100);

  varnex::varnex_stats stats;  // the record of this factorization (words 1 and 2 place its areas)

  explicit driver_run(const vxbench::upper& m) : u(m), work(51) {}
  void run(i32 option, std::span<double> sol = {}) {
    varnex::module().stats = stats;
    for (;;) {
      varnex::varnex(option, u.n, u.ia, u.ja, u.a, sol, flag, 6, 99, free, need,
                     {reinterpret_cast<i32*>(work.data()), std::size_t(free)}, iaux, iaux2, 0, 0, {}, 0, rank);
      if (varnex::classify_flag(flag, need, free) != varnex::varnex_outcome::grow) break;
      free = i32(varnex::required_size(flag, need));
      work.resize(std::size_t(free) / 2 + 1);
    }
    stats = varnex::module().stats;
    if (flag != 0) {
      std::fprintf(stderr, "varnex option %d: status %d\n", option, flag);
      std::exit(1);
    }
  }
};

// One driver per matrix, ordered and symbolically factorized once.
driver_run& analysed(int which) {
  static driver_run* d[2] = {nullptr, nullptr};
  if (d[which] == nullptr) {
    rt::open(99, "varnex90.ord", {rt::Status::replace});
    d[which] = new driver_run(matrix(which));
    d[which]->run(10);
    d[which]->run(20);
    rt::close(99);
  }
  return *d[which];
}

std::vector<double> ones(i32 n) { return std::vector<double>(std::size_t(n), 1.0); }

// |A x - b| / |b| for b = 1, A symmetric from its upper rows.
double residual_of_ones(const vxbench::upper& u, const double* x) {
  std::vector<double> y(std::size_t(u.n), 0.0);
  for (i32 i = 1; i <= u.n; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) {
      const i32 j = u.ja[k - 1];
      y[i - 1] += u.a[k - 1] * x[j - 1];
      if (j != i) y[j - 1] += u.a[k - 1] * x[i - 1];
    }
  double r = 0;
  for (double v : y) r += (v - 1.0) * (v - 1.0);
  return std::sqrt(r / double(u.n));
}

void BM_varnex_factorize(benchmark::State& state, int which) {
  auto& d = analysed(which);
  for (auto _ : state) d.run(40);
  state.counters["fill"] = d.stats.i4(2);
  state.counters["rank"] = d.rank;
  auto x = ones(d.u.n);
  d.run(50, x);
  state.counters["residual"] = residual_of_ones(d.u, x.data());
}

void BM_varnex_solve(benchmark::State& state, int which) {
  auto& d = analysed(which);
  d.run(40);
  auto x = ones(d.u.n);
  d.run(50, x);  // the solve's own scratch is grown here, not timed
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(x.begin(), x.end(), 1.0);
    state.ResumeTiming();
    d.run(50, x);
  }
  benchmark::DoNotOptimize(x.data());
}

// The same solve through the entry: the driver's solve plus what the entry adds to every call (the
// check of the matrix's pattern and the copies of the right-hand side and the solution). The
// entry keeps one factorization, made once per matrix; its statistics record (which places the
// factor areas) is set back after the driver's benchmarks used the record for their own.
void BM_varnex90_solve(benchmark::State& state, int which) {
  static sparse::IJA A[2];
  static int factorized = -1;
  static varnex::varnex_stats stats;
  if (factorized != which) {
    const auto& u = matrix(which);
    A[which].n = u.n;
    A[which].nnz = i32(u.nnz());
    A[which].ia.vec() = u.ia;
    A[which].ja.vec() = u.ja;
    A[which].a.vec() = u.a;
    varnex::Varnex90("reset", A[which]);
    varnex::Varnex90("factorization", A[which]);
    auto x = ones(A[which].n);
    varnex::Varnex90("solve", A[which], {}, {}, nullptr, {}, {}, nullptr, x, x);  // grows the solve's scratch
    stats = varnex::module().stats;
    factorized = which;
  }
  varnex::module().stats = stats;
  const auto b = ones(A[which].n);
  auto x = ones(A[which].n);
  for (auto _ : state) varnex::Varnex90("solve", A[which], {}, {}, nullptr, {}, {}, nullptr, b, x);
  benchmark::DoNotOptimize(x.data());
  stats = varnex::module().stats;
}

// The sparse inverse replaces the factor, so every round factorizes first (not timed).
void BM_varnex_sparse_inverse(benchmark::State& state, int which) {
  auto& d = analysed(which);
  const std::vector<double> values = d.u.a;
  for (auto _ : state) {
    state.PauseTiming();
    d.u.a = values;
    d.run(40);
    state.ResumeTiming();
    d.run(61);
  }
  benchmark::DoNotOptimize(d.u.a.data());
  d.u.a = values;
}

#ifdef VARNEX_BENCH_SUITESPARSE
// CHOLMOD's simplicial or supernodal factorization with the driver's permutation: A is handed over
// as the lower triangle by columns (the upper rows read as columns), P(k) = perm(k) − 1.
struct cholmod_run {
  cholmod_common c;
  cholmod_sparse* A = nullptr;
  cholmod_factor* L = nullptr;
  explicit cholmod_run(int which, int mode = CHOLMOD_SIMPLICIAL) {
    auto& d = analysed(which);
    const auto& u = d.u;
    cholmod_start(&c);
    c.supernodal = mode;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
    // The simplicial factor keeps the driver's order exactly; the supernodal one takes its
    // postorder, which has the same fill and gives the supernodes their columns together.
    c.postorder = mode == CHOLMOD_SUPERNODAL;
    A = cholmod_allocate_sparse(u.n, u.n, u.nnz(), 1, 1, -1, CHOLMOD_REAL, &c);
    auto* ap = static_cast<int*>(A->p);
    auto* ai = static_cast<int*>(A->i);
    auto* ax = static_cast<double*>(A->x);
    for (i32 i = 0; i <= u.n; ++i) ap[i] = u.ia[i] - 1;
    for (std::int64_t k = 0; k < u.nnz(); ++k) {
      ai[k] = u.ja[k] - 1;
      ax[k] = u.a[k];
    }
    std::vector<int> p(u.n);
    const i32* perm = reinterpret_cast<const i32*>(d.work.data());
    for (i32 k = 0; k < u.n; ++k) p[k] = perm[k] - 1;
    L = cholmod_analyze_p(A, p.data(), nullptr, 0, &c);
  }
  ~cholmod_run() {
    cholmod_free_factor(&L, &c);
    cholmod_free_sparse(&A, &c);
    cholmod_finish(&c);
  }
};

// The residual of a solve with the factor just made.
double cholmod_residual(cholmod_run& r, int which) {
  cholmod_dense* b = cholmod_ones(r.A->nrow, 1, CHOLMOD_REAL, &r.c);
  cholmod_dense* x = cholmod_solve(CHOLMOD_A, r.L, b, &r.c);
  const double res = residual_of_ones(matrix(which), static_cast<const double*>(x->x));
  cholmod_free_dense(&x, &r.c);
  cholmod_free_dense(&b, &r.c);
  return res;
}

void BM_cholmod_factorize(benchmark::State& state, int which) {
  cholmod_run r(which);
  for (auto _ : state) cholmod_factorize(r.A, r.L, &r.c);
  state.counters["fill"] = r.c.lnz - r.A->nrow;
  state.counters["residual"] = cholmod_residual(r, which);
}

// The supernodal factorization, its dense blocks through the BLAS on `threads` threads (0: every
// thread OpenMP offers), as OMP_THREAD_LIMIT and OPENBLAS_NUM_THREADS would set them.
void cholmod_supernodal(benchmark::State& state, int which, int threads) {
  const int all = omp_get_max_threads();
  const int t = threads > 0 ? threads : all;
  omp_set_num_threads(t);
  openblas_set_num_threads(t);
  cholmod_run r(which, CHOLMOD_SUPERNODAL);
  for (auto _ : state) cholmod_factorize(r.A, r.L, &r.c);
  state.counters["fill"] = r.c.lnz - r.A->nrow;
  state.counters["threads"] = t;
  state.counters["residual"] = cholmod_residual(r, which);
  omp_set_num_threads(all);
  openblas_set_num_threads(all);
}
void BM_cholmod_supernodal_1(benchmark::State& state, int which) { cholmod_supernodal(state, which, 1); }
void BM_cholmod_supernodal_n(benchmark::State& state, int which) { cholmod_supernodal(state, which, 0); }

void BM_cholmod_solve(benchmark::State& state, int which) {
  cholmod_run r(which);
  cholmod_factorize(r.A, r.L, &r.c);
  cholmod_dense* b = cholmod_ones(r.A->nrow, 1, CHOLMOD_REAL, &r.c);
  for (auto _ : state) {
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, r.L, b, &r.c);
    cholmod_free_dense(&x, &r.c);
  }
  cholmod_free_dense(&b, &r.c);
}
#endif

} // namespace

BENCHMARK_CAPTURE(BM_genmmd, pedigree_1e6, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_genmmd, grid_1e6, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef VARNEX_BENCH_SUITESPARSE
BENCHMARK_CAPTURE(BM_amd, pedigree_1e6, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_amd, grid_1e6, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#define VARNEX_NUMERIC(f)                                                                        \
  BENCHMARK_CAPTURE(f, pedigree_1e6, 0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(f, grid_1e6, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
VARNEX_NUMERIC(BM_varnex_factorize)
// The solves repeat: each round is short, and the two are compared with each other.
#define VARNEX_SOLVE(f)                                                                          \
  BENCHMARK_CAPTURE(f, pedigree_1e6, 0)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(f, grid_1e6, 1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
VARNEX_SOLVE(BM_varnex_solve)
VARNEX_SOLVE(BM_varnex90_solve)
VARNEX_NUMERIC(BM_varnex_sparse_inverse)
#ifdef VARNEX_BENCH_SUITESPARSE
VARNEX_NUMERIC(BM_cholmod_factorize)
VARNEX_NUMERIC(BM_cholmod_supernodal_1)
VARNEX_NUMERIC(BM_cholmod_supernodal_n)
VARNEX_NUMERIC(BM_cholmod_solve)
#endif

BENCHMARK_MAIN();
