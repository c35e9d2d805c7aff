// Benchmark of the LD step (LD_by_pos 200000 on a sorted map, and LD_by_chr) next to plink1.9 --r2
// with the same window and threshold on the same genotypes, in pairs per second; and the
// high-correlation filter in seconds.
//
// LD data: 100,000 animals x 10,000 SNPs (LD_BENCH_ANIMALS, LD_BENCH_SNPS), all founders, no missing
// genotypes, two haplotypes per animal copied along the SNPs (so that neighbours are in LD); 10
// chromosomes, 20 kb between SNPs. High-correlation data: 100,000 x 50,000 (HC_BENCH_ANIMALS,
// HC_BENCH_SNPS; 5 GB of codes), frequencies 0.05 to 0.95, 1 % missing, every 100th SNP a copy of
// the one before. Files go to LD_BENCH_DIR (default: the system temporary folder). Run with
// OMP_NUM_THREADS=1 for the one-thread comparison (BLAS runs on the OpenMP threads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "genotypes/genotypes.hpp"
#include "genotype_data.hpp"
#include "ratio_reporter.hpp"
#include "runtime/spawn.hpp"
#include "runtime/units.hpp"

namespace {

using idx = std::int64_t;

using benchsupport::env_size;
using benchsupport::xorshift;

std::filesystem::path bench_dir(const std::string& name) {
  const char* d = std::getenv("LD_BENCH_DIR");
  auto dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

constexpr idx chromosomes = 10;
constexpr std::int32_t spacing = 20000;

struct LdData {
  idx animals = env_size("LD_BENCH_ANIMALS", 100000);
  idx snps = env_size("LD_BENCH_SNPS", 10000);
  std::filesystem::path dir = bench_dir("ld-bench-" + std::to_string(animals) + "x" + std::to_string(snps));
  std::string bfile = (dir / "ld").string();
  genotypes::genotype_state g;

  LdData() {
    rt::open(6, (dir / "bench.log").string(), {rt::Status::replace});
    g.M.set_codes(animals, snps);
    g.ngen = static_cast<std::int32_t>(animals);
    g.nsnp = static_cast<std::int32_t>(snps);
    g.snp_freq.allocate(snps, 1, 0.0);
    std::vector<std::uint8_t> h1(static_cast<std::size_t>(animals)), h2(h1.size());
    xorshift r{0x2545F4914F6CDD1Dull};
    const idx per_chr = (snps + chromosomes - 1) / chromosomes;
    for (idx j = 1; j <= snps; ++j) {
      const std::uint32_t p = 6554 + static_cast<std::uint32_t>(r.next() % 52428);  // 0.1 .. 0.9
      const std::uint32_t copy = (j - 1) % per_chr == 0 ? 0 : 40000 + static_cast<std::uint32_t>(r.next() % 25000);
      std::int8_t* col = g.M.codes.col(j);
      idx sum = 0;
      for (idx i = 0; i < animals; ++i) {
        auto& a = h1[static_cast<std::size_t>(i)];
        auto& b = h2[static_cast<std::size_t>(i)];
        if (!r.chance(copy)) a = r.chance(p);
        if (!r.chance(copy)) b = r.chance(p);
        col[i] = static_cast<std::int8_t>(a + b);
        sum += a + b;
      }
      g.snp_freq(j) = static_cast<double>(sum) / static_cast<double>(animals) / 2;
    }
    g.chrinfo.map.allocate(snps, 3);
    for (idx j = 1; j <= snps; ++j) {
      g.chrinfo.map(j, 1) = static_cast<std::int32_t>(j);
      g.chrinfo.map(j, 2) = static_cast<std::int32_t>(1 + (j - 1) / per_chr);
      g.chrinfo.map(j, 3) = static_cast<std::int32_t>(((j - 1) % per_chr + 1) * spacing);
    }
    if (!std::filesystem::exists(bfile + ".bed")) {
      std::ofstream fam(bfile + ".fam"), bim(bfile + ".bim");
      for (idx i = 1; i <= animals; ++i) fam << "F " << i << " 0 0 1 -9\n";
      for (idx j = 1; j <= snps; ++j)
        bim << g.chrinfo.map(j, 2) << " s" << j << " 0 " << g.chrinfo.map(j, 3) << " A C\n";
      fam.close();
      bim.close();
      benchsupport::write_bed(bfile + ".bed", g.M.codes);
    }
  }

  // Pairs on one chromosome at most distance apart (every SNP varies).
  double pairs(std::int64_t distance) const {
    double n = 0;
    for (idx k = 2; k <= snps; ++k)
      for (idx l = k - 1; l >= 1 && g.chrinfo.map(l, 2) == g.chrinfo.map(k, 2); --l) {
        if (g.chrinfo.map(k, 3) - g.chrinfo.map(l, 3) > distance) break;
        n += 1;
      }
    return n;
  }
};

LdData& ld_data() {
  static LdData d;
  return d;
}

void run_ld(benchmark::State& st, bool by_pos) {
  LdData& d = ld_data();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.dir);
  genotypes::qc_settings opt;
  opt.chrinfo_on = true;
  opt.calculate_LD = opt.LD_by_chr = true;
  opt.LD_by_pos_on = by_pos;
  std::vector<std::int8_t> status(static_cast<std::size_t>(d.snps), 0);
  for (auto _ : st) {
    std::fill(status.begin(), status.end(), std::int8_t{0});
    genotypes::compute_ld(status, d.g, opt);
  }
  const double pairs = d.pairs(by_pos ? opt.LD_by_pos : std::int64_t(1) << 40);
  st.counters["pairs"] = pairs;
  st.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::current_path(cwd);
}
void BM_ld_by_pos(benchmark::State& st) { run_ld(st, true); }
void BM_ld_by_chr(benchmark::State& st) { run_ld(st, false); }

void plink_r2(benchmark::State& st, const std::string& window_kb, std::int64_t distance) {
  LdData& d = ld_data();
  const std::vector<std::string> argv{"plink1.9", "--bfile", d.bfile, "--r2", "--ld-window", "999999", "--ld-window-kb",
                                      window_kb, "--ld-window-r2", "0.1", "--threads", "1", "--memory", "4000",
                                      "--silent", "--out", (d.dir / "p1").string()};
  for (auto _ : st)
    if (rt::spawn(argv) != 0) st.SkipWithError("plink1.9 did not run");
  const double pairs = d.pairs(distance);
  st.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_plink1_r2_by_pos(benchmark::State& st) { plink_r2(st, "200", 200000); }
void BM_plink1_r2_by_chr(benchmark::State& st) { plink_r2(st, "1000000", std::int64_t(1) << 40); }

struct HcData {
  idx animals = env_size("HC_BENCH_ANIMALS", 100000);
  idx snps = env_size("HC_BENCH_SNPS", 50000);
  genotypes::genotype_state g;
  rt::Array<double> freq;

  HcData() {
    g.M.set_codes(animals, snps);
    freq.allocate(snps, 1, 0.0);
    xorshift r{0x9E3779B97F4A7C15ull};
    for (idx j = 1; j <= snps; ++j) {
      std::int8_t* col = g.M.codes.col(j);
      if (j % 100 == 0) {
        std::copy_n(g.M.codes.col(j - 1), animals, col);
      } else {
        const std::uint32_t p = 3277 + static_cast<std::uint32_t>(r.next() % 58982);  // 0.05 .. 0.95
        for (idx i = 0; i < animals; ++i)
          col[i] = r.chance(655) ? std::int8_t{5} : static_cast<std::int8_t>(r.chance(p) + r.chance(p));
      }
      idx s = 0, n = 0;
      for (idx i = 0; i < animals; ++i)
        if (col[i] != 5) s += col[i], ++n;
      freq(j) = n ? static_cast<double>(s) / static_cast<double>(n) / 2 : 0.0;
    }
  }
};

// One pass (the filter writes missing codes into the columns it removes).
void BM_high_correlation(benchmark::State& st) {
  static HcData d;
  genotypes::qc_settings opt;
  opt.high_correlation_on = true;
  std::vector<std::int8_t> status(static_cast<std::size_t>(d.snps), 0);
  std::int64_t removed = 0;
  for (auto _ : st) removed = genotypes::filter_high_correlation(d.freq, status, d.g.M, opt);
  st.counters["removed"] = static_cast<double>(removed);
}

} // namespace

BENCHMARK(BM_ld_by_pos)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_plink1_r2_by_pos)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ld_by_chr)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_plink1_r2_by_chr)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_high_correlation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchsupport::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  rep.print_time_ratio("BM_ld_by_pos", "BM_plink1_r2_by_pos", "same window and threshold, one thread");
  rep.print_time_ratio("BM_ld_by_chr", "BM_plink1_r2_by_chr", "same window and threshold, one thread");
  benchmark::Shutdown();
}
