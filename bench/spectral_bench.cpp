// Benchmark of the spectral analyses (vendor build), each next to the direct LAPACK call on the same
// matrix, pairs run twice in alternate order with their ratio:
//   g_eigenvalues at n = 10,000 (SB_N)              vs a copy of G and DSYEV without vectors;
//   ztz_eigen at 5,000 x 10,000 (SB_ZM x SB_ZK)     vs DSYRK and DSYEV without vectors;
//   g_pca at n = 10,000 (SB_N)                      vs a copy of the correlation form of G and DSYEV
//                                                      with vectors; the peak resident memory of the
//                                                      first g_pca against 2 n^2 8 bytes;
//   z_svd mode 2 at 5,000 x 50,000 (SB_ZM x SB_SK)  vs a copy of Z and DGESVD without vectors;
//   the scratch file "svdZ.tmp" of that Z alone     written and read back once, in MB/s.
// The routines' report lines and files go to a temporary folder. Run one group at a time with
// --benchmark_filter (g_eigen, ztz, pca, svd) so that the peak memory of the PCA is its own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dense/lapack.hpp"
#include "genomic/spectral.hpp"
#include "genomic/spectral_internal.hpp"
#include "ratio_reporter.hpp"
#include "runtime/units.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Centred genotypes (-1, 0, 1 in a scrambled order) of m animals and k SNPs.
rt::Matrix<double> centred(int m, int k) {
  rt::Matrix<double> z(m, k);
  for (std::int64_t i = 0; i < z.size(); ++i) z.data()[i] = static_cast<double>((i * 2654435761u >> 7) % 3) - 1.0;
  return z;
}

// G = Z Z' / k + I of n animals from k = 2n SNPs: positive definite, with a positive diagonal. Z is
// made 500 SNPs at a time, so that G is the only large array the set-up leaves behind.
sparse::densem& gmatrix() {
  static sparse::densem g = [] {
    const int n = env_size("SB_N", 10000), k = 2 * n, block = 500;
    sparse::densem x;
    sparse::init_densem(x, n);
    const double alpha = 1.0 / k, one = 1.0;
    rt::Matrix<double> z(n, block);
    for (int b = 0; b < k; b += block) {
      const int c = std::min(block, k - b);
      for (std::int64_t j = 0; j < c; ++j)
        for (std::int64_t i = 0; i < n; ++i) {
          const std::int64_t e = i + (b + j) * static_cast<std::int64_t>(n);
          z.data()[i + j * n] = static_cast<double>((e * 2654435761u >> 7) % 3) - 1.0;
        }
      dsyrk_("L", "N", &n, &c, &alpha, z.data(), &n, &one, x.x.data(), &n, 1, 1);
    }
    for (int j = 1; j <= n; ++j) {
      x.x(j, j) += 1.0;
      for (int i = j + 1; i <= n; ++i) x.x(j, i) = x.x(i, j);
    }
    return x;
  }();
  return g;
}

rt::Matrix<double>& zmatrix(const char* cols, int fallback) {
  static rt::Matrix<double> z;
  const int m = env_size("SB_ZM", 5000), k = env_size(cols, fallback);
  if (z.rows() != m || z.cols() != k) {
    z.clear();
    z = centred(m, k);
  }
  return z;
}

// DSYEV with its workspace query, as the routines call it.
void dsyev_direct(char jobz, int n, double* a, double* w) {
  int info = 0, lwork = -1;
  double query = 0.0;
  dsyev_(&jobz, "U", &n, a, &n, w, &query, &lwork, &info, 1, 1);
  std::vector<double> work(static_cast<std::size_t>(query));
  lwork = static_cast<int>(work.size());
  dsyev_(&jobz, "U", &n, a, &n, w, work.data(), &lwork, &info, 1, 1);
}

void BM_g_eigenvalues(benchmark::State& st) {
  const auto& g = gmatrix();
  genomic::genomic_options opt;
  for (auto _ : st) genomic::g_eigenvalues(g, opt);
  rt::flush_all();
}

void BM_direct_dsyev_N(benchmark::State& st) {
  const auto& g = gmatrix();
  std::vector<double> w(static_cast<std::size_t>(g.n));
  for (auto _ : st) {
    rt::Matrix<double> a = g.x;
    dsyev_direct('N', g.n, a.data(), w.data());
    benchmark::DoNotOptimize(w.data());
  }
}

void BM_ztz_eigen(benchmark::State& st) {
  const auto& z = zmatrix("SB_ZK", 10000);
  for (auto _ : st) genomic::ztz_eigen(z);
  rt::flush_all();
}

void BM_direct_ztz_dsyrk_dsyev(benchmark::State& st) {
  const auto& z = zmatrix("SB_ZK", 10000);
  const int m = static_cast<int>(z.rows()), k = static_cast<int>(z.cols());
  const double one = 1.0, zero = 0.0;
  std::vector<double> w(static_cast<std::size_t>(k));
  for (auto _ : st) {
    rt::Matrix<double> c(k, k);
    dsyrk_("L", "T", &k, &m, &one, z.data(), &m, &zero, c.data(), &k, 1, 1);
    int info = 0, lwork = -1;
    double query = 0.0;
    dsyev_("N", "L", &k, c.data(), &k, w.data(), &query, &lwork, &info, 1, 1);
    std::vector<double> work(static_cast<std::size_t>(query));
    lwork = static_cast<int>(work.size());
    dsyev_("N", "L", &k, c.data(), &k, w.data(), work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(w.data());
  }
}

double peak_rss_gb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0 / (1024.0 * 1024.0 * 1024.0);
}

void BM_g_pca(benchmark::State& st) {
  const auto& g = gmatrix();
  std::vector<std::int32_t> removed(static_cast<std::size_t>(g.n), 0);
  genomic::genomic_options opt;
  const double before = peak_rss_gb();
  for (auto _ : st) genomic::g_pca(g, false, removed, {}, opt, genomic::gmatrix_data().pca_groups);
  rt::flush_all();
  const double two = 2.0 * g.n * static_cast<double>(g.n) * 8.0 / (1024.0 * 1024.0 * 1024.0);
  st.counters["peak_GB"] = peak_rss_gb();
  st.counters["peak_before_GB"] = before;
  st.counters["2n2x8_GB"] = two;
}

// The correlation form of G, the matrix that g_pca decomposes.
const rt::Matrix<double>& correlation() {
  static const rt::Matrix<double> r = [] {
    const auto& g = gmatrix();
    rt::Matrix<double> x = g.x;
    for (int j = 1; j <= g.n; ++j)
      for (int i = 1; i <= g.n; ++i) x(i, j) = g.x(i, j) / std::sqrt(g.x(i, i) * g.x(j, j));
    return x;
  }();
  return r;
}

void BM_direct_dsyev_V(benchmark::State& st) {
  const auto& g = gmatrix();
  const auto& r = correlation();
  std::vector<double> w(static_cast<std::size_t>(g.n));
  for (auto _ : st) {
    rt::Matrix<double> a = r;
    dsyev_direct('V', g.n, a.data(), w.data());
    benchmark::DoNotOptimize(a.data());
  }
}

void BM_z_svd_file(benchmark::State& st) {
  auto& z = zmatrix("SB_SK", 50000);
  genomic::genomic_options opt;
  opt.snp_svd_mode = 2;
  for (auto _ : st) genomic::z_svd(z, opt);
  rt::flush_all();
  st.counters["Z_MB"] = static_cast<double>(z.size()) * 8.0 / 1e6;
}

// What mode 2 adds to the decomposition: Z written to "svdZ.tmp" and read back.
void BM_scratch_file(benchmark::State& st) {
  auto& z = zmatrix("SB_SK", 50000);
  for (auto _ : st) {
    genomic::detail::save_scratch(z);
    genomic::detail::load_scratch(z);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 2 * z.size() * 8);
}

void BM_direct_dgesvd(benchmark::State& st) {
  const auto& z = zmatrix("SB_SK", 50000);
  int m = static_cast<int>(z.rows()), k = static_cast<int>(z.cols());
  std::vector<double> s(static_cast<std::size_t>(std::max(m, k)));
  for (auto _ : st) {
    rt::Matrix<double> a = z;
    int info = 0, lwork = -1, one = 1;
    double query = 0.0, none = 0.0;
    dgesvd_("N", "N", &m, &k, a.data(), &m, s.data(), &none, &one, &none, &one, &query, &lwork, &info, 1, 1);
    std::vector<double> work(static_cast<std::size_t>(query));
    lwork = static_cast<int>(work.size());
    dgesvd_("N", "N", &m, &k, a.data(), &m, s.data(), &none, &one, &none, &one, work.data(), &lwork, &info, 1, 1);
    benchmark::DoNotOptimize(s.data());
  }
}

#define SB_BENCH(f) BENCHMARK(f)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond)
SB_BENCH(BM_g_pca);  // first, so that its peak memory is not another benchmark's
SB_BENCH(BM_direct_dsyev_V);
SB_BENCH(BM_direct_dsyev_V);
SB_BENCH(BM_g_pca);
SB_BENCH(BM_direct_dsyev_N);
SB_BENCH(BM_g_eigenvalues);
SB_BENCH(BM_g_eigenvalues);
SB_BENCH(BM_direct_dsyev_N);
SB_BENCH(BM_direct_ztz_dsyrk_dsyev);
SB_BENCH(BM_ztz_eigen);
SB_BENCH(BM_ztz_eigen);
SB_BENCH(BM_direct_ztz_dsyrk_dsyev);
SB_BENCH(BM_direct_dgesvd);
SB_BENCH(BM_z_svd_file);
SB_BENCH(BM_z_svd_file);
SB_BENCH(BM_direct_dgesvd);
BENCHMARK(BM_scratch_file)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  const auto old = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / ("spectral_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  rt::open(6, "report.txt", {rt::Status::replace});  // the routines' lines, away from the table
  const int rc = benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    const std::string n = "n=" + std::to_string(env_size("SB_N", 10000));
    const std::string zm = std::to_string(env_size("SB_ZM", 5000));
    r.print_time_ratio("BM_g_eigenvalues", "BM_direct_dsyev_N", n);
    r.print_time_ratio("BM_ztz_eigen", "BM_direct_ztz_dsyrk_dsyev", zm + " x " + std::to_string(env_size("SB_ZK", 10000)));
    r.print_time_ratio("BM_g_pca", "BM_direct_dsyev_V", n);
    const int sk = env_size("SB_SK", 50000);
    r.print_time_ratio("BM_z_svd_file", "BM_direct_dgesvd", zm + " x " + std::to_string(sk));
    const double file = r.per_call("BM_scratch_file");
    if (file > 0) {
      const double mb = 2.0 * env_size("SB_ZM", 5000) * static_cast<double>(sk) * 8.0 / 1e6;
      std::printf("svdZ.tmp written and read: %.0f MB in %.2f s: %.0f MB/s\n", mb, file, mb / file);
    }
  });
  rt::close(6);
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return rc;
}
