// Benchmark of the genomic matrix-vector kernels and of one conjugate-gradient round.
//
// APY: the APY member on inverse blocks of MATVEC_BENCH_APY_N animals (default 5 10^4) with
// MATVEC_BENCH_APY_NP core ones (default 5 10^3), one effect and two traits, next to a plain read of
// Gpp and Gpy on the same threads in the same run: the member reads Gpp once and Gpy twice, so two
// reads are its floor. (10^5 animals with 10^4 core hold 8 GB of blocks; the defaults hold 2 GB.)
//
// Dense: the dense member (one effect and trait, whichMatVecMult 2) and one round of SOLVE_DENSEM_PCG
// on a matrix of order MATVEC_BENCH_NGEN (default 2 10^4, 3.2 GB), next to one DSYMV of the same
// matrix. The APY blocks are released before the dense matrix is made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "dense/wrappers.hpp"
#include "genomic/apy/apy_record.hpp"
#include "genomic/options.hpp"
#include "genomic/products/matvec.hpp"
#include "genomic/products/pcg.hpp"
#include "ratio_reporter.hpp"
#include "runtime/parallel.hpp"
#include "sparse/sparse.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A group of one effect (offset 0) and `traits` traits over the ngen animals 1..ngen in a shuffled
// order, with a full covariance matrix.
struct group_data {
  std::vector<std::int32_t> genId, offsets{0};
  std::vector<rt::Matrix<double>> cov;
  genomic::matvec_inputs in;
  std::vector<double> y, z;

  group_data(int ngen, int traits) {
    std::mt19937_64 g(5);
    for (int k = 1; k <= ngen; ++k) genId.push_back(k);
    std::shuffle(genId.begin(), genId.end(), g);
    cov.assign(1, rt::Matrix<double>(traits, traits, 0.3));
    for (int t = 1; t <= traits; ++t) cov[0](t, t) = 1.0;
    in.genId = genId;
    in.cov = cov;
    y.assign(static_cast<std::size_t>(ngen) * traits, 0.0);
    z.resize(y.size());
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& v : z) v = u(g);
  }
};

struct apy_data {
  genomic::apy a;
  group_data grp;
  apy_data(int n, int np) : grp(n, 2) {
    a.nGen = n, a.np = np, a.ny = n - np;
    a.perm.allocate(n);
    a.iperm.allocate(n);
    for (int k = 1; k <= n; ++k) a.perm(k) = a.iperm(k) = k;
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-1e-3, 1e-3);
    a.Gpp.allocate(np, np);
    for (auto& v : a.Gpp) v = u(g);
    a.Gpy.allocate(np, a.ny);
    for (auto& v : a.Gpy) v = u(g);
    a.Gyy.allocate(a.ny, 1, 1.0);
  }
};

struct dense_data {
  sparse::densem A;
  group_data grp;
  std::vector<double> b, x, w;
  explicit dense_data(int n) : grp(n, 1) {
    sparse::init_densem(A, n);
    for (std::int64_t j = 1; j <= n; ++j)
      for (std::int64_t i = 1; i <= n; ++i)
        A.x(i, j) = i == j ? 2.0 : 1e-5 * static_cast<double>((i * 7 + j * 7) % 11);
    b.assign(static_cast<std::size_t>(n), 1.0);
    x.assign(b.size(), 0.0);
    w.assign(b.size(), 0.0);
  }
};

std::unique_ptr<apy_data> apy_set;
std::unique_ptr<dense_data> dense_set;

apy_data& apy_blocks() {
  if (!apy_set)
    apy_set = std::make_unique<apy_data>(env_size("MATVEC_BENCH_APY_N", 50000), env_size("MATVEC_BENCH_APY_NP", 5000));
  return *apy_set;
}
dense_data& dense_matrix() {
  apy_set.reset();
  if (!dense_set) dense_set = std::make_unique<dense_data>(env_size("MATVEC_BENCH_NGEN", 20000));
  return *dense_set;
}

void BM_apy_member(benchmark::State& state) {
  apy_data& d = apy_blocks();
  for (auto _ : state) {
    genomic::Ax_g_usr_add_mt_apy_blocks(d.a, d.grp.y, d.grp.z, 1, d.grp.offsets, 1, 2, 1.0, d.grp.in);
    benchmark::DoNotOptimize(d.grp.y.data());
  }
  state.counters["nGen"] = d.a.nGen;
  state.counters["np"] = d.a.np;
}

// Sums of all of Gpp and Gpy, on the thread team, four accumulators a thread.
double read_sum(const double* p, std::int64_t n) {
  std::vector<double> part(static_cast<std::size_t>(rt::parallel_threads()), 0.0);
  rt::parallel_for(0, n, [&](std::int64_t b, std::int64_t e, int t) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::int64_t i = b;
    for (; i + 4 <= e; i += 4) s0 += p[i], s1 += p[i + 1], s2 += p[i + 2], s3 += p[i + 3];
    for (; i < e; ++i) s0 += p[i];
    part[static_cast<std::size_t>(t)] = s0 + s1 + s2 + s3;
  }, 1 << 16);
  double s = 0;
  for (double v : part) s += v;
  return s;
}

void BM_read_blocks(benchmark::State& state) {
  apy_data& d = apy_blocks();
  for (auto _ : state) {
    double s = read_sum(d.a.Gpp.data(), d.a.Gpp.size()) + read_sum(d.a.Gpy.data(), d.a.Gpy.size());
    benchmark::DoNotOptimize(s);
  }
}

void BM_dense_member(benchmark::State& state) {
  dense_data& d = dense_matrix();
  genomic::options().whichMatVecMult = 2;
  for (auto _ : state) {
    genomic::Ax_g_usr_add_densem_mt(d.A, d.grp.y, d.grp.z, 1, d.grp.offsets, 1, 1, 1.0, d.grp.in);
    benchmark::DoNotOptimize(d.grp.y.data());
  }
  state.counters["ngen"] = d.A.n;
}

void BM_pcg_round(benchmark::State& state) {
  dense_data& d = dense_matrix();
  sparse::settings().iter.max_rounds = 1;
  for (auto _ : state) {
    genomic::SOLVE_DENSEM_PCG(d.A, d.b, d.x, std::nullopt, 0);
    benchmark::DoNotOptimize(d.x.data());
  }
}

void BM_dsymv(benchmark::State& state) {
  dense_data& d = dense_matrix();
  for (auto _ : state) {
    dense::dsymv_ax(d.A.x.data(), d.b.data(), d.A.n, d.w.data(), false);
    benchmark::DoNotOptimize(d.w.data());
  }
}

} // namespace

BENCHMARK(BM_apy_member)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_blocks)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dense_member)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pcg_round)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dsymv)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    reporter.print_time_ratio("BM_apy_member", "BM_read_blocks",
                              "APY member, two traits, vs one plain read of Gpp and Gpy (aim: 2.4)");
    reporter.print_time_ratio("BM_dense_member", "BM_dsymv", "dense member vs one DSYMV of the same matrix");
    reporter.print_time_ratio("BM_pcg_round", "BM_dsymv", "one PCG round vs one DSYMV of the same matrix");
  });
}
