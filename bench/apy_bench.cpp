// Benchmark of the APY inverse: the blocked kernel next to direct DPOTRF+DPOTRI, DSYMM and DSYRK
// calls of the same shapes on the same blocks, with its peak memory beside that of a dense G; and
// the road from a full G next to a dense Cholesky inverse of that G.
//
// Kernel shapes: np core and ny non-core animals, default 10,000 x 90,000 (APY_BENCH_NP and
// APY_BENCH_NY override them). Full-G road: order APY_BENCH_N (20,000) with APY_BENCH_N_CORE
// (5,000) core animals. G is I plus a rank-20 product, so that every Mendelian term is positive.
// The reference multiplies in the kernel's blocks of 4096 columns into one np x 4096 buffer: one
// DSYMM over all columns would need a second np x ny array.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/units.hpp"
#include "sparse/sparse.hpp"
#include "ratio_reporter.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

constexpr int rank = 20;
constexpr std::int32_t block_size = 4096;

// n x rank factor of G = I + W W', entries uniform on (-1, 1) / sqrt(rank).
std::vector<double> factor(std::int64_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> w(static_cast<std::size_t>(n) * rank);
  const double s = 1.0 / std::sqrt(double(rank));
  for (auto& x : w) x = u(gen) * s;
  return w;
}

// The blocks of G for the kernel; refilled before every timed call.
struct Blocks {
  int np = env_size("APY_BENCH_NP", 10000);
  int ny = env_size("APY_BENCH_NY", 90000);
  std::vector<double> wp = factor(np, 1), wy = factor(ny, 2);
  rt::Matrix<double> Gpp, Gpy;
  rt::Array<double> Gyy;
  void fill() {
    Gpp.allocate(np, np);
    Gpy.allocate(np, ny);
    Gyy.allocate(ny);
    const int r = rank;
    const double one = 1.0, zero = 0.0;
    dsyrk_("L", "N", &np, &r, &one, wp.data(), &np, &zero, Gpp.data(), &np, 1, 1);
    for (int i = 1; i <= np; ++i) Gpp(i, i) += 1.0;
    dgemm_("N", "T", &np, &ny, &r, &one, wp.data(), &np, wy.data(), &ny, &zero, Gpy.data(), &np, 1, 1);
    for (int j = 1; j <= ny; ++j) {
      double s = 1.0;
      for (int k = 0; k < rank; ++k) {
        const double x = wy[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(k) * ny];
        s += x * x;
      }
      Gyy(j) = s;
    }
  }
  void release() {
    Gpp.clear();
    Gpy.clear();
    Gyy.clear();
  }
};

Blocks& blocks() {
  static Blocks b;
  return b;
}

double peak_gb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0 / 1e9;
}
double kernel_peak_gb = 0;

void BM_apy_kernel_v1(benchmark::State& st) {
  auto& b = blocks();
  for (auto _ : st) {
    st.PauseTiming();
    b.fill();
    st.ResumeTiming();
    genomic::apy_ginv_kernel_v1(b.np, b.ny, b.Gpp, b.Gpy, b.Gyy, block_size);
    benchmark::DoNotOptimize(b.Gpp.data());
  }
  rt::flush_all();
  kernel_peak_gb = std::max(kernel_peak_gb, peak_gb());
}

// DPOTRF+DPOTRI of Gpp, DSYMM of Gpp with every block of Gpy, DSYRK of Gpy into Gpp.
void BM_direct_lapack_blas(benchmark::State& st) {
  auto& b = blocks();
  int np = b.np, ny = b.ny, info = 0;
  std::vector<double> p(static_cast<std::size_t>(np) * block_size);
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    b.fill();
    st.ResumeTiming();
    const double t0 = dense::wall_seconds();
    dpotrf_("L", &np, b.Gpp.data(), &np, &info, 1);
    dpotri_("L", &np, b.Gpp.data(), &np, &info, 1);
    const double t1 = dense::wall_seconds();
    for (int off = 0; off < ny; off += block_size) {
      int w = std::min(block_size, ny - off);
      dsymm_("L", "L", &np, &w, &one, b.Gpp.data(), &np, b.Gpy.data() + static_cast<std::size_t>(off) * np, &np,
             &zero, p.data(), &np, 1, 1);
    }
    const double t2 = dense::wall_seconds();
    dsyrk_("L", "N", &np, &ny, &one, b.Gpy.data(), &np, &one, b.Gpp.data(), &np, 1, 1);
    const double t3 = dense::wall_seconds();
    benchmark::DoNotOptimize(b.Gpp.data());
    std::printf(" direct: DPOTRF+DPOTRI %.1f s, DSYMM %.1f s, DSYRK %.1f s\n", t1 - t0, t2 - t1, t3 - t2);
  }
}

void BM_release_blocks(benchmark::State& st) {
  for (auto _ : st) blocks().release();
}

// The full-G road and the dense inverse of the same G.
struct Full {
  int n = env_size("APY_BENCH_N", 20000);
  int np = env_size("APY_BENCH_N_CORE", 5000);
  sparse::densem G, Gi;
  genomic::apy a;
  Full() {
    std::vector<double> w = factor(n, 3);
    sparse::init_densem(G, n);
    const int r = rank;
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "T", &n, &n, &r, &one, w.data(), &n, w.data(), &n, &zero, G.x.data(), &n, 1, 1);
    for (int i = 1; i <= n; ++i) G.x(i, i) += 1.0;
    // Every fourth animal core, as far as np goes.
    a.nGen = n;
    a.is_proven.allocate(n);
    for (int i = 1; i <= n && a.np < np; i += std::max(1, n / np)) {
      a.is_proven(i) = 1;
      ++a.np;
    }
    a.ny = n - a.np;
    a.perm.allocate(n);
    a.iperm.allocate(n);
    genomic::apy_set_perm(a);
  }
};

Full& full() {
  static Full f;
  return f;
}

void BM_apy_ginv_from_g(benchmark::State& st) {
  auto& f = full();
  for (auto _ : st) {
    st.PauseTiming();
    sparse::init_densem(f.Gi, f.n);
    st.ResumeTiming();
    genomic::apy_ginv_from_g(f.Gi, f.G, f.a, 0);
    benchmark::DoNotOptimize(f.Gi.x.data());
  }
  rt::flush_all();
}

void BM_dense_inverse(benchmark::State& st) {
  auto& f = full();
  for (auto _ : st) {
    st.PauseTiming();
    f.Gi.x = f.G.x;
    st.ResumeTiming();
    int rank_out = 0;
    dense::inv_chol(f.Gi.x.data(), f.n, 0.0, rank_out);
    benchmark::DoNotOptimize(f.Gi.x.data());
  }
  rt::flush_all();
}

// Direct calls first, kernel second, then the pair in the other order.
BENCHMARK(BM_direct_lapack_blas)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_kernel_v1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_kernel_v1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_lapack_blas)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_release_blocks)->Iterations(1);
BENCHMARK(BM_dense_inverse)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_ginv_from_g)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_ginv_from_g)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dense_inverse)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    rt::flush_all();
    const auto& b = blocks();
    const double k = reporter.per_call("BM_apy_kernel_v1"), d = reporter.per_call("BM_direct_lapack_blas");
    if (k > 0 && d > 0)
      std::printf("apy_ginv_kernel_v1 / direct DPOTRF+DPOTRI+DSYMM+DSYRK: %.3f (%.2f s vs %.2f s, np=%d ny=%d)\n",
                  k / d, k, d, b.np, b.ny);
    if (kernel_peak_gb > 0) {
      const double n = double(b.np) + b.ny;
      std::printf("peak resident memory of the kernel run: %.2f GB; a dense G of order %.0f: %.1f GB\n", kernel_peak_gb,
                  n, n * n * 8 / 1e9);
    }
    const double a = reporter.per_call("BM_apy_ginv_from_g"), i = reporter.per_call("BM_dense_inverse");
    if (a > 0 && i > 0)
      std::printf("apy_ginv_from_g / dense Cholesky inverse: %.3f (%.2f s vs %.2f s, n=%d np=%d)\n", a / i, a, i,
                  full().n, full().a.np);
  });
}
