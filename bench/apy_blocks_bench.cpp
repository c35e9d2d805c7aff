// Benchmark of the APY road from packed genotypes: the block builder next to direct DSYRK + DGEMM
// calls on the decoded shapes (Zp decoded once, one decoded chunk of 1024 non-core columns used for
// every chunk), with the builder's peak memory beside that of a dense G; then the blocked inverse on
// the built blocks, and the block file written and read in MB/s; and the element list (binary and
// text) of a smaller record in MB/s and elements/s.
//
// Sizes: APYB_ANIMALS animals (default 20,000), APYB_CORE core animals (2,000), APYB_SNPS SNPs
// (10,000); the size is 100,000 / 10,000 / 50,000 (about 14 GB). Element list: APYB_LIST_NP
// core and APYB_LIST_NY non-core animals (1,000 and 9,000). Files go to APYB_DIR (the working
// directory) and are removed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/apy/apy_blocks.hpp"
#include "genotypes/packed.hpp"
#include "runtime/units.hpp"
#include "ratio_reporter.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::string bench_file(const std::string& name) {
  const char* d = std::getenv("APYB_DIR");
  return (std::filesystem::path(d ? d : ".") / name).string();
}

double peak_gb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0 / 1e9;
}

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The record as the set-up leaves it before the builder: every animal's own random codes (about
// 6 % missing) packed word by word, the frequencies and weights of the draw, zero blocks.
struct Road {
  genomic::apy a;
  Road() {
    const int n = env_size("APYB_ANIMALS", 20000), np = env_size("APYB_CORE", 2000), nsnp = env_size("APYB_SNPS", 10000);
    a.nGen = n;
    a.np = std::min(np, n);
    a.ny = n - a.np;
    a.nSNP = nsnp;
    a.nwords = static_cast<std::int32_t>(genotypes::packed_word_count(nsnp));
    a.Mp.allocate(a.nwords, n);
    // Codes from 5 random bits: 0 (10/32), 1 (11/32), 2 (9/32), missing (2/32).
    std::array<std::uint32_t, 32> code{};
    for (int b = 0; b < 32; ++b) code[b] = b < 10 ? 0 : b < 21 ? 1 : b < 30 ? 2 : 3;
    std::uint64_t seed = 12345;
    const int last = nsnp - 16 * (a.nwords - 1);
    for (int k = 1; k <= n; ++k) {
      std::int32_t* col = a.Mp.col(k);
      for (int w = 0; w < a.nwords; ++w) {
        const int codes = w + 1 < a.nwords ? 16 : last;
        std::uint64_t r = splitmix(seed), r2 = splitmix(seed);
        std::uint32_t word = 0;
        for (int t = 0; t < codes; ++t) {
          const std::uint64_t bits = t < 12 ? (r >> (5 * t)) & 31 : (r2 >> (5 * (t - 12))) & 31;
          word |= code[bits] << (2 * t);
        }
        col[w] = static_cast<std::int32_t>(word);
      }
    }
    // The statistics the codes are drawn with: p = (11 + 2 * 9) / 60 for every SNP, no animal
    // weighted (the builder reads them as they are).
    a.freq.allocate(nsnp, 1, 29.0 / 60);
    a.sum2pq = nsnp * 2 * (29.0 / 60) * (31.0 / 60);
    a.animal_scale.allocate(n, 1, a.sum2pq);
    a.animal_weight.allocate(n, 1, 1.0);
    a.weight = 1 / a.sum2pq;
  }
  void zero_blocks() {
    a.Gpp.allocate(a.np, a.np, 0.0);
    a.Gpy.allocate(a.np, a.ny, 0.0);
    a.Gyy.allocate(a.ny, 1, 0.0);
  }
};

Road& road() {
  static Road r;
  return r;
}
double builder_peak_gb = 0;
bool blocks_hold_g = false;  // the builder's blocks are in the record (the direct run replaces them)

void BM_apy_blocks_from_genotypes(benchmark::State& st) {
  auto& r = road();
  for (auto _ : st) {
    st.PauseTiming();
    r.zero_blocks();
    st.ResumeTiming();
    genomic::apy_blocks_from_genotypes(r.a);
    benchmark::DoNotOptimize(r.a.Gpy.data());
  }
  blocks_hold_g = true;
  rt::flush_all();
  builder_peak_gb = std::max(builder_peak_gb, peak_gb());
}

// DSYRK of Zp into Gpp and one DGEMM per chunk of 1024 into Gpy, on decoded arrays of the same
// shapes; Gyy from the decoded chunk's sums of squares is left out (it costs nothing).
void BM_direct_dsyrk_dgemm(benchmark::State& st) {
  auto& r = road();
  auto& a = r.a;
  const int nsnp = a.nSNP, np = a.np, ny = a.ny, chunk = std::min(1024, std::max(ny, 1));
  blocks_hold_g = false;
  for (auto _ : st) {
    st.PauseTiming();
    r.zero_blocks();
    rt::Matrix<double> zp(nsnp, np), zy(nsnp, chunk);
    std::vector<double> c(static_cast<std::size_t>(nsnp));
    for (int i = 1; i <= nsnp; ++i) c[static_cast<std::size_t>(i - 1)] = 2 * a.freq(i);
    auto decode = [&](int k, double* z) {
      const double w = a.animal_weight(k);
      const std::array<double, 4> v{w, w, w, 0.0};
      double q = 0;
      genotypes::decode_centred_z({a.Mp.col(k), static_cast<std::size_t>(a.nwords)}, nsnp, v, c,
                                {z, static_cast<std::size_t>(nsnp)}, q);
    };
    for (int k = 1; k <= np; ++k) decode(k, zp.col(k));
    for (int k = 1; k <= std::min(chunk, ny); ++k) decode(np + k, zy.col(k));
    st.ResumeTiming();
    const double one = 1.0, w = a.weight;
    dsyrk_("L", "T", &np, &nsnp, &w, zp.data(), &nsnp, &one, a.Gpp.data(), &np, 1, 1);
    for (int start = 0; start < ny; start += chunk) {
      int width = std::min(chunk, ny - start);
      dgemm_("T", "N", &np, &width, &nsnp, &w, zp.data(), &nsnp, zy.data(), &nsnp, &one,
             a.Gpy.data() + static_cast<std::size_t>(start) * np, &np, 1, 1);
    }
    benchmark::DoNotOptimize(a.Gpy.data());
    st.PauseTiming();
    zp.clear();
    zy.clear();
    st.ResumeTiming();
  }
}

// The blocked inverse on the blocks the builder left (built first when they are not there).
void BM_apy_ginv_kernel_v1(benchmark::State& st) {
  auto& r = road();
  for (auto _ : st) {
    st.PauseTiming();
    if (!blocks_hold_g) {
      r.zero_blocks();
      genomic::apy_blocks_from_genotypes(r.a);
    }
    blocks_hold_g = false;
    st.ResumeTiming();
    genomic::apy_ginv_kernel_v1(r.a.np, r.a.ny, r.a.Gpp, r.a.Gpy, r.a.Gyy, r.a.block_size);
    benchmark::DoNotOptimize(r.a.Gpp.data());
  }
  rt::flush_all();
}

void rate(benchmark::State& st, double bytes, double elements = 0) {
  st.counters["MB/s"] = benchmark::Counter(bytes * static_cast<double>(st.iterations()) / 1e6,
                                           benchmark::Counter::kIsRate);
  if (elements > 0)
    st.counters["elements/s"] =
        benchmark::Counter(elements * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_save_apy_gi_blocks(benchmark::State& st) {
  auto& r = road();
  const std::string f = bench_file("apyb_bench_ApyGi");
  for (auto _ : st) genomic::save_apy_gi_blocks(r.a, f, true, "(2(i0,x),f0.12)", 1.0);
  rate(st, static_cast<double>(std::filesystem::file_size(f)));
}

void BM_readApyGblocks(benchmark::State& st) {
  auto& r = road();
  const std::string f = bench_file("apyb_bench_ApyGi");
  for (auto _ : st) genomic::readApyGblocks(r.a, f, true, 1.0);
  rate(st, static_cast<double>(std::filesystem::file_size(f)));
  std::filesystem::remove(f);
  rt::flush_all();
}

// A record for the element list: the partition of every tenth animal core, blocks of random values.
struct List {
  genomic::apy a;
  List() {
    const int np = env_size("APYB_LIST_NP", 1000), ny = env_size("APYB_LIST_NY", 9000), n = np + ny;
    a.nGen = n;
    a.is_proven.allocate(n);
    a.perm.allocate(n);
    a.iperm.allocate(n);
    for (int i = 1; i <= n && a.np < np; i += std::max(1, n / np)) {
      a.is_proven(i) = 1;
      ++a.np;
    }
    a.ny = n - a.np;
    genomic::apy_set_perm(a);
    a.Gpp.allocate(a.np, a.np);
    a.Gpy.allocate(a.np, a.ny);
    a.Gyy.allocate(a.ny);
    std::uint64_t s = 7;
    for (auto* v : {&a.Gpp.vec(), &a.Gpy.vec(), &a.Gyy.vec()})
      for (double& x : *v) x = static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53 - 0.5;
  }
  double elements() const {
    const double p = a.np, y = a.ny;
    return p * (p + 1) / 2 + p * y + y;
  }
};

List& list() {
  static List l;
  return l;
}

void element_list(benchmark::State& st, bool binary) {
  auto& l = list();
  const std::string f = bench_file(binary ? "apyb_bench_Gi.bin" : "apyb_bench_Gi.txt");
  for (auto _ : st) genomic::save_apy_gi_dense(l.a, f, binary, "(2(i0,x),f0.12)");
  rate(st, static_cast<double>(std::filesystem::file_size(f)), l.elements());
  std::filesystem::remove(f);
}
void BM_save_apy_gi_dense_binary(benchmark::State& st) { element_list(st, true); }
void BM_save_apy_gi_dense_text(benchmark::State& st) { element_list(st, false); }

BENCHMARK(BM_apy_blocks_from_genotypes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dsyrk_dgemm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_direct_dsyrk_dgemm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_blocks_from_genotypes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_apy_ginv_kernel_v1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_save_apy_gi_blocks)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_readApyGblocks)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_save_apy_gi_dense_binary)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_save_apy_gi_dense_text)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    const auto& a = road().a;
    reporter.print_time_ratio("BM_apy_blocks_from_genotypes", "BM_direct_dsyrk_dgemm",
                              "n=" + std::to_string(a.nGen) + " np=" + std::to_string(a.np) +
                                  " nSNP=" + std::to_string(a.nSNP));
    if (builder_peak_gb > 0) {
      const double n = a.nGen;
      std::printf("peak resident memory of the builder run: %.2f GB; a dense G of order %.0f: %.1f GB\n",
                  builder_peak_gb, n, n * n * 8 / 1e9);
    }
  });
}
