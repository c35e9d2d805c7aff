// Benchmark of Austrel's SNP-effect products on ngen genotyped animals x nsnp SNPs: the SNP effects
// a = M'(Gi u)/k of one trait (without variance_ase: a DSYMV and one pass over M), the forms X_j =
// m_j' Gi m_j of the preparation and P_j = (Gi m_j)' C22 (Gi m_j) of one trait (variance_ase: DGEMM
// on blocks of SNP columns), each beside the direct BLAS calls of the same shapes in the same run
// (DSYMV + DGEMV; one DGEMM Gi M, with its ngen x nsnp result), and beside numpy's M.T @ (Gi @ u)
// and Gi @ M on the same arrays (bench/austrel_numpy.py builds them by the same formulas and is run
// after the arrays here are freed). Each phase reports the peak memory of the process after it.
// The window variances: sliding windows of 30 SNPs (one at every rank) and a window table of 30-SNP
// windows that end at the ends of 25 chromosomes, beside one plain pass over M (w = M y, DGEMV) in
// the same run, and beside numpy's window sums from cumulative sums of M diag(y) with their sample
// variances (bench/austrel_windows_numpy.py, same formulas).
//
// Sizes: AUSTREL_BENCH_NGEN (default 10,000) and AUSTREL_BENCH_NSNP (50,000): M then takes 4 GB,
// Gi and C22 0.8 GB each, the direct DGEMM's result another 4 GB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../programs/austrel/austrel.hpp"
#include "dense/lapack.hpp"
#include "ratio_reporter.hpp"
#include "runtime/spawn.hpp"
#include "runtime/units.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

const int ngen = env_size("AUSTREL_BENCH_NGEN", 10000);
const int nsnp = env_size("AUSTREL_BENCH_NSNP", 50000);

// The arrays, by formulas that bench/austrel_numpy.py repeats (0-based i, j).
struct Arrays {
  rt::Matrix<double> M;
  sparse::densem Gi, C;
  std::vector<double> u;
  Arrays() : M(ngen, nsnp) {
    for (std::int64_t j = 0; j < nsnp; ++j) {
      double* c = M.col(j + 1);
      for (std::int64_t i = 0; i < ngen; ++i) c[i] = static_cast<double>((i * 7919 + j * 104729) % 2003) / 1001.0 - 1.0;
    }
    sparse::init_densem(Gi, ngen);
    sparse::init_densem(C, ngen);
    for (std::int64_t j = 0; j < ngen; ++j)
      for (std::int64_t i = 0; i < ngen; ++i) {
        Gi.x(i + 1, j + 1) = i == j ? 1.0 + 0.001 * ngen : static_cast<double>((i + j) * 31 % 17 - 8) * 1e-4;
        C.x(i + 1, j + 1) = i == j ? 0.05 : static_cast<double>((i * j) % 11 - 5) * 1e-6;
      }
    for (std::int64_t i = 0; i < ngen; ++i) u.push_back(static_cast<double>(i * 13 % 101) / 50.0 - 1.0);
  }
};
std::unique_ptr<Arrays> arrays;
Arrays& data() {
  if (!arrays) arrays = std::make_unique<Arrays>();
  return *arrays;
}

void peak(benchmark::State& st) {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  st.counters["peak_MB"] = static_cast<double>(r.ru_maxrss) / 1024.0;
}

void BM_snp_solutions(benchmark::State& st) {
  Arrays& a = data();
  for (auto _ : st) benchmark::DoNotOptimize(austrel::snp_solutions(a.M, a.Gi, a.u, 2.5).data());
  peak(st);
}

void BM_direct_dsymv_dgemv(benchmark::State& st) {
  Arrays& a = data();
  std::vector<double> y(ngen), out(nsnp);
  const int one = 1;
  const double alpha = 1.0, beta = 0.0, inv_k = 1 / 2.5;
  for (auto _ : st) {
    dsymv_("U", &ngen, &alpha, a.Gi.x.data(), &ngen, a.u.data(), &one, &beta, y.data(), &one, 1);
    dgemv_("T", &ngen, &nsnp, &inv_k, a.M.data(), &ngen, y.data(), &one, &beta, out.data(), &one, 1);
    benchmark::DoNotOptimize(out.data());
  }
  peak(st);
}

void BM_x_forms(benchmark::State& st) {
  Arrays& a = data();
  for (auto _ : st) benchmark::DoNotOptimize(austrel::snp_quadratic_forms(a.M, a.Gi, nullptr, false).data());
  peak(st);
}

void BM_p_forms(benchmark::State& st) {
  Arrays& a = data();
  for (auto _ : st) benchmark::DoNotOptimize(austrel::snp_quadratic_forms(a.M, a.Gi, &a.C, false).data());
  peak(st);
}

// One DGEMM Gi M of the whole matrix (the shape of the X forms; the P forms do twice its work).
void BM_direct_dgemm(benchmark::State& st) {
  Arrays& a = data();
  std::vector<double> out(static_cast<std::size_t>(ngen) * nsnp);
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) {
    dgemm_("N", "N", &ngen, &nsnp, &ngen, &one, a.Gi.x.data(), &ngen, a.M.data(), &ngen, &zero, out.data(), &ngen, 1,
           1);
    benchmark::DoNotOptimize(out.data());
  }
  peak(st);
}

// The same DGEMM in the blocks of columns that the forms use (where the blocking costs, apart from
// the column sums).
void BM_direct_dgemm_blocks(benchmark::State& st) {
  Arrays& a = data();
  const int width = std::min(nsnp, std::clamp((1 << 24) / ngen, 64, 4096));
  std::vector<double> out(static_cast<std::size_t>(ngen) * width);
  const double one = 1.0, zero = 0.0;
  for (auto _ : st) {
    for (int j0 = 0; j0 < nsnp; j0 += width) {
      const int w = std::min(width, nsnp - j0);
      dgemm_("N", "N", &ngen, &w, &ngen, &one, a.Gi.x.data(), &ngen, a.M.col(j0 + 1), &ngen, &zero, out.data(), &ngen,
             1, 1);
    }
    benchmark::DoNotOptimize(out.data());
  }
  peak(st);
}

// Effects of the window benchmarks (by SNP, formulas that bench/austrel_windows_numpy.py repeats).
std::vector<double> window_effects() {
  std::vector<double> y(static_cast<std::size_t>(nsnp));
  for (std::int64_t j = 0; j < nsnp; ++j) y[static_cast<std::size_t>(j)] = static_cast<double>(j * 37 % 199) / 100.0 - 1.0;
  return y;
}
constexpr int window_snps = 30, chromosomes = 25;

std::vector<std::int32_t> identity_order() {
  std::vector<std::int32_t> o(static_cast<std::size_t>(nsnp));
  for (std::int32_t j = 0; j < nsnp; ++j) o[static_cast<std::size_t>(j)] = j + 1;
  return o;
}

// One window at every rank of n SNPs (fewer at the end of the map).
void BM_sliding_windows(benchmark::State& st) {
  Arrays& a = data();
  const auto y = window_effects();
  const auto order = identity_order();
  const auto w = austrel::fixed_windows(nsnp, window_snps, 1);
  for (auto _ : st) benchmark::DoNotOptimize(austrel::window_variances(a.M, y, order, w).data());
  peak(st);
}

// The window table: at every rank a window of 30 SNPs, shorter where its chromosome ends.
void BM_table_windows(benchmark::State& st) {
  Arrays& a = data();
  const auto y = window_effects();
  const auto order = identity_order();
  std::vector<std::int32_t> nwin(static_cast<std::size_t>(nsnp));
  for (std::int64_t k = 0; k < nsnp; ++k) {
    const std::int64_t end = ((k * chromosomes / nsnp) + 1) * nsnp / chromosomes;  // first rank of the next
    nwin[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(std::min<std::int64_t>(window_snps, end - k));
  }
  const auto w = austrel::table_windows(nwin);
  for (auto _ : st) benchmark::DoNotOptimize(austrel::window_variances(a.M, y, order, w).data());
  peak(st);
}

// One plain pass over M: w = M y.
void BM_plain_pass(benchmark::State& st) {
  Arrays& a = data();
  const auto y = window_effects();
  std::vector<double> w(static_cast<std::size_t>(ngen));
  const int one = 1;
  const double alpha = 1.0, beta = 0.0;
  for (auto _ : st) {
    dgemv_("N", &ngen, &nsnp, &alpha, a.M.data(), &ngen, y.data(), &one, &beta, w.data(), &one, 1);
    benchmark::DoNotOptimize(w.data());
  }
  peak(st);
}

// numpy's seconds for the two window computations (sliding, table), 0 when it did not run.
std::pair<double, double> numpy_window_seconds() {
  const auto out = std::filesystem::temp_directory_path() / "austrel_bench_windows_numpy.txt";
  std::filesystem::remove(out);
  const std::string script = std::string(SUITE_SOURCE_DIR) + "/bench/austrel_windows_numpy.py";
  if (rt::spawn({"/usr/bin/python3", script, std::to_string(ngen), std::to_string(nsnp), std::to_string(window_snps),
                 std::to_string(chromosomes), out.string()}) != 0)
    return {0, 0};
  std::ifstream f(out);
  double s = 0, t = 0;
  f >> s >> t;
  return {s, t};
}

// numpy's seconds for the two products, from the script's output file (0 when it did not run).
std::pair<double, double> numpy_seconds() {
  const auto out = std::filesystem::temp_directory_path() / "austrel_bench_numpy.txt";
  std::filesystem::remove(out);
  const std::string script = std::string(SUITE_SOURCE_DIR) + "/bench/austrel_numpy.py";
  if (rt::spawn({"/usr/bin/python3", script, std::to_string(ngen), std::to_string(nsnp), out.string()}) != 0) return {0, 0};
  std::ifstream f(out);
  double s = 0, g = 0;
  f >> s >> g;
  return {s, g};
}

} // namespace

BENCHMARK(BM_snp_solutions)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dsymv_dgemv)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_x_forms)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_p_forms)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dgemm_blocks)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dgemm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_plain_pass)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_sliding_windows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_table_windows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    std::printf("ngen %d, nsnp %d\n", ngen, nsnp);
    r.print_time_ratio("BM_snp_solutions", "BM_direct_dsymv_dgemv", "aim 1.1");
    r.print_time_ratio("BM_x_forms", "BM_direct_dgemm", "aim 1.1");
    r.print_time_ratio("BM_direct_dgemm_blocks", "BM_direct_dgemm", "the blocks alone");
    const double x = r.per_call("BM_x_forms"), p = r.per_call("BM_p_forms"), d = r.per_call("BM_direct_dgemm");
    if (p > 0 && d > 0) std::printf("p_forms / (2 x direct_dgemm) time: %.3f (two products of that shape)\n", p / (2 * d));
    r.print_time_ratio("BM_sliding_windows", "BM_plain_pass", "aim 3");
    r.print_time_ratio("BM_table_windows", "BM_plain_pass", "aim 3");
    arrays.reset();
    const double sw = r.per_call("BM_sliding_windows"), tw = r.per_call("BM_table_windows");
    if (sw > 0 || tw > 0) {
      const auto [nsw, ntw] = numpy_window_seconds();
      if (nsw > 0 && sw > 0) std::printf("sliding_windows / numpy time: %.3f (%.3f s vs %.3f s)\n", sw / nsw, sw, nsw);
      if (ntw > 0 && tw > 0) std::printf("table_windows / numpy time: %.3f (%.3f s vs %.3f s)\n", tw / ntw, tw, ntw);
      if (nsw <= 0 && ntw <= 0) std::printf("numpy window comparison not run (python3-numpy: scripts/install-deps --bench)\n");
    }
    if (r.per_call("BM_snp_solutions") <= 0 && x <= 0) return;
    const auto [ns, ng] = numpy_seconds();
    if (ns > 0 && ng > 0) {
      const double s = r.per_call("BM_snp_solutions");
      if (s > 0) std::printf("snp_solutions / numpy M.T @ (Gi @ u) time: %.3f (%.3f s vs %.3f s, aim 1.1)\n", s / ns, s, ns);
      if (x > 0) std::printf("x_forms / numpy Gi @ M time: %.3f (%.3f s vs %.3f s, aim 1.1)\n", x / ng, x, ng);
    } else {
      std::printf("numpy comparison not run (python3-numpy: scripts/install-deps --bench)\n");
    }
  });
}
