// Benchmark of the LD step (LD_by_pos 200000 on a sorted map, and LD_by_chr) next to plink1.9 --r2
// with the same window and threshold on the same genotypes, in pairs per second; and the
// high-correlation filter in seconds.
//
// Example data: the genotypes of the example generator (5,000 genotyped animals x 40,000 SNPs,
// LD_EXAMPLE_ANIMALS, LD_EXAMPLE_SNPS: the data of Lindrel's G benchmark) on its map (three
// chromosomes, about 7.5 kb between SNPs), LD_by_pos 200000 beside plink1.9 --r2 --ld-window-kb 200.
//
// LD data: 100,000 animals x 10,000 SNPs (LD_BENCH_ANIMALS, LD_BENCH_SNPS), all founders, no missing
// genotypes, two haplotypes per animal copied along the SNPs (so that neighbours are in LD); 10
// chromosomes, 20 kb between SNPs. High-correlation data: 100,000 x 50,000 (HC_BENCH_ANIMALS,
// HC_BENCH_SNPS; 5 GB of codes), frequencies 0.05 to 0.95, 1 % missing, every 100th SNP a copy of
// the one before. Files go to LD_BENCH_DIR (default: the system temporary folder). Run with
// OMP_NUM_THREADS=1 for the one-thread comparison (BLAS runs on the OpenMP threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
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

// Gives the folder for one data set, below LD_BENCH_DIR or the system's temporary folder, and
// creates it when needed. Callers put the data's dimensions into the name, so a run with other
// sizes gets its own folder and does not pick up files of the wrong shape.
std::filesystem::path bench_dir(const std::string& name) {
  const char* d = std::getenv("LD_BENCH_DIR");
  auto dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

constexpr idx chromosomes = 10;
// Base pairs between neighbours. A window of 200000 thus reaches 10 SNPs back (10 x 20000).
constexpr std::int32_t spacing = 20000;

// The members are initialised in the order they are declared, and each of the first four builds on
// those before it: the sizes name the folder and the folder gives the file prefix. Keep that order
// when adding members.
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
    // The current allele (0 or 1) of each animal's two haplotypes. They live outside the SNP loop
    // because the next SNP copies from them, which is what creates the LD.
    std::vector<std::uint8_t> h1(static_cast<std::size_t>(animals)), h2(h1.size());
    // The seed is fixed, so every run with the same sizes makes the same genotypes. The reuse of
    // the PLINK files below rests on this.
    xorshift r{0x2545F4914F6CDD1Dull};
    // Rounded up, so that the chromosome number stays within 10: 10,000 SNPs give 1,000 each,
    // while 25 SNPs give 3 each and fill only 9 chromosomes.
    const idx per_chr = (snps + chromosomes - 1) / chromosomes;
    for (idx j = 1; j <= snps; ++j) {
      const std::uint32_t p = 6554 + static_cast<std::uint32_t>(r.next() % 52428);  // 0.1 .. 0.9
      // Chance, in 65536ths, that a haplotype keeps its allele from the SNP before: about 0.61 to
      // 0.99. It is 0 at the first SNP of a chromosome, so that no LD runs across the boundary.
      const std::uint32_t copy = (j - 1) % per_chr == 0 ? 0 : 40000 + static_cast<std::uint32_t>(r.next() % 25000);
      std::int8_t* col = g.M.codes.col(j);
      idx sum = 0;
      for (idx i = 0; i < animals; ++i) {
        auto& a = h1[static_cast<std::size_t>(i)];
        auto& b = h2[static_cast<std::size_t>(i)];
        // An allele that is not kept is drawn anew with frequency p, so the SNP's real frequency
        // lies between its neighbour's and p. With a copy chance of 0.8, a neighbour at 0.3 and p
        // = 0.7 it is expected at 0.8 x 0.3 + 0.2 x 0.7 = 0.38.
        if (!r.chance(copy)) a = r.chance(p);
        if (!r.chance(copy)) b = r.chance(p);
        col[i] = static_cast<std::int8_t>(a + b);
        sum += a + b;
      }
      // Taken from the counted alleles, not from p, because of the copying. The division by 2 is
      // for the two alleles of an animal.
      g.snp_freq(j) = static_cast<double>(sum) / static_cast<double>(animals) / 2;
    }
    // Columns: SNP index, chromosome, position. Positions start again at 20000 on each chromosome
    // and rise within it, which pairs() relies on.
    g.chrinfo.map.allocate(snps, 3);
    for (idx j = 1; j <= snps; ++j) {
      g.chrinfo.map(j, 1) = static_cast<std::int32_t>(j);
      g.chrinfo.map(j, 2) = static_cast<std::int32_t>(1 + (j - 1) / per_chr);
      g.chrinfo.map(j, 3) = static_cast<std::int32_t>(((j - 1) % per_chr + 1) * spacing);
    }
    // The .bed is written last, after the other two are closed, so its presence stands for the
    // whole set. The folder name carries only the sizes: after a change to the generator above,
    // old files must be deleted, or plink1.9 would read other genotypes than those in memory.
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
        // Positions fall as l goes down, so the first SNP too far away ends the search. With 1,000
        // SNPs a chromosome and a distance of 200000, the first 10 SNPs have 0 to 9 partners (45
        // pairs) and the other 990 have 10 each: 9,945 a chromosome, 99,450 in all.
        if (g.chrinfo.map(k, 3) - g.chrinfo.map(l, 3) > distance) break;
        n += 1;
      }
    return n;
  }
};

// Built on the first call and then shared by the benchmarks on this data. The callers fetch it
// before their timed loop, so that generating it is not measured.
LdData& ld_data() {
  static LdData d;
  return d;
}

// Times compute_ld with the data folder as the current directory, and puts the old directory back
// afterwards for the benchmarks that follow.
void run_ld(benchmark::State& st, bool by_pos) {
  LdData& d = ld_data();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.dir);
  genotypes::qc_settings opt;
  opt.chrinfo_on = true;
  opt.calculate_LD = opt.LD_by_chr = true;
  // LD_by_pos itself keeps its default. It has to equal the 200000 given to plink1.9 in
  // BM_plink1_r2_by_pos, or the two would be timed on different windows.
  opt.LD_by_pos_on = by_pos;
  std::vector<std::int8_t> status(static_cast<std::size_t>(d.snps), 0);
  for (auto _ : st) {
    std::fill(status.begin(), status.end(), std::int8_t{0});
    genotypes::compute_ld(status, d.g, opt);
  }
  // 2^40 is more than any difference of two 32-bit positions, so by chromosome only the change of
  // chromosome ends the search. The count comes after the loop and is not timed.
  const double pairs = d.pairs(by_pos ? opt.LD_by_pos : std::int64_t(1) << 40);
  st.counters["pairs"] = pairs;
  // The counter is multiplied by the number of iterations and divided by the elapsed time, so the
  // value given here is the pairs of a single iteration.
  st.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::current_path(cwd);
}
void BM_ld_by_pos(benchmark::State& st) { run_ld(st, true); }
void BM_ld_by_chr(benchmark::State& st) { run_ld(st, false); }

// window_kb goes to plink1.9 and distance only to the pair count. Both must describe the same
// window, or the rate is wrong.
void plink_r2(benchmark::State& st, const std::string& window_kb, std::int64_t distance) {
  LdData& d = ld_data();
  // The large --ld-window lifts the limit on the number of SNPs between two of a pair, leaving the
  // distance in kb to decide. The thread count is fixed at 1 here, whatever OMP_NUM_THREADS says.
  const std::vector<std::string> argv{"plink1.9", "--bfile", d.bfile, "--r2", "--ld-window", "999999", "--ld-window-kb",
                                      window_kb, "--ld-window-r2", "0.1", "--threads", "1", "--memory", "4000",
                                      "--silent", "--out", (d.dir / "p1").string()};
  // The time is that of the whole process, with its start, the reading of the file set and the
  // writing of the results.
  for (auto _ : st)
    if (rt::spawn(argv) != 0) st.SkipWithError("plink1.9 did not run");
  const double pairs = d.pairs(distance);
  st.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_plink1_r2_by_pos(benchmark::State& st) { plink_r2(st, "200", 200000); }

// The example generator's genotypes and map, in the genotype state and as a PLINK file set.
struct ExampleData {
  idx animals = env_size("LD_EXAMPLE_ANIMALS", 5000);
  idx snps = env_size("LD_EXAMPLE_SNPS", 40000);
  std::filesystem::path dir = bench_dir("ld-example-" + std::to_string(animals) + "x" + std::to_string(snps));
  std::string bfile = (dir / "ex").string();
  genotypes::genotype_state g;
  double pairs = 0;

  ExampleData() {
    // The generator runs only when its genotype file is not there yet. It makes twice as many
    // animals as are genotyped: 10,000 for the default 5,000.
    if (!std::filesystem::exists(dir / "true_genotypes.txt") &&
        rt::spawn({std::string(SUITE_BIN_DIR) + "/gen_example", "--out", dir.string(), "--animals",
                   std::to_string(2 * animals), "--genotyped", std::to_string(animals), "--generations", "2",
                   "--snps", std::to_string(snps), "--report", "0"}) != 0)
      throw std::runtime_error("gen_example did not run");
    // The map: index, name, chromosome, position (tab-separated, one header line). The SNPs go into
    // the state and the file set by chromosome and position, as PLINK takes them.
    std::ifstream mapf(dir / "SNP_Map.txt");
    std::string line;
    std::getline(mapf, line);
    std::vector<std::int32_t> chr(static_cast<std::size_t>(snps)), pos(chr.size());
    std::vector<std::string> names(chr.size());
    for (idx j = 0; j < snps && std::getline(mapf, line); ++j) {
      std::istringstream f(line);
      std::string index;
      f >> index >> names[static_cast<std::size_t>(j)] >> chr[static_cast<std::size_t>(j)] >> pos[static_cast<std::size_t>(j)];
    }
    // rank[k - 1] is the place in the map file, from 0, of the k-th SNP in map order. SNPs at (2,
    // 100), (1, 900) and (1, 300), as chromosome and position, give 2, 1, 0. The stable sort keeps
    // SNPs at the same position in file order.
    std::vector<idx> rank(chr.size());
    std::iota(rank.begin(), rank.end(), idx(0));
    std::stable_sort(rank.begin(), rank.end(), [&](idx a, idx b) {
      return std::pair(chr[static_cast<std::size_t>(a)], pos[static_cast<std::size_t>(a)]) <
             std::pair(chr[static_cast<std::size_t>(b)], pos[static_cast<std::size_t>(b)]);
    });
    // The k-th value, from 1, of a file-order vector once in map order.
    auto sorted = [&](const auto& v, idx k) { return v[static_cast<std::size_t>(rank[static_cast<std::size_t>(k - 1)])]; };
    g.M.set_codes(animals, snps);
    g.ngen = static_cast<std::int32_t>(animals);
    g.nsnp = static_cast<std::int32_t>(snps);
    std::ifstream in(dir / "true_genotypes.txt");
    for (idx i = 1; i <= animals && std::getline(in, line); ++i) {
      // c is the first genotype digit: the first non-blank after the blanks that follow the
      // animal's name. The digits stand side by side in map-file order, so rank picks the column.
      // In "12   0211" c is 5, and a rank of 2 reads line[7], a 1.
      const auto c = line.find_first_not_of(' ', line.find(' '));
      for (idx k = 1; k <= snps; ++k) g.M.codes(i, k) = static_cast<std::int8_t>(line[c + rank[static_cast<std::size_t>(k - 1)]] - '0');
    }
    g.snp_freq.allocate(snps, 1, 0.0);
    g.chrinfo.map.allocate(snps, 3);
    for (idx k = 1; k <= snps; ++k) {
      const std::int8_t* col = g.M.codes.col(k);
      idx s = 0, n = 0;
      // Code 5 is a missing genotype and counts in neither sum. A SNP with no genotype at all gets
      // frequency 0 instead of a division by zero.
      for (idx i = 0; i < animals; ++i)
        if (col[i] != 5) s += col[i], ++n;
      g.snp_freq(k) = n ? static_cast<double>(s) / static_cast<double>(n) / 2 : 0.0;
      g.chrinfo.map(k, 1) = static_cast<std::int32_t>(k);
      g.chrinfo.map(k, 2) = sorted(chr, k);
      g.chrinfo.map(k, 3) = sorted(pos, k);
    }
    if (!std::filesystem::exists(bfile + ".bed")) {
      std::ofstream fam(bfile + ".fam"), bim(bfile + ".bim");
      for (idx i = 1; i <= animals; ++i) fam << "F " << i << " 0 0 1 -9\n";
      for (idx k = 1; k <= snps; ++k) bim << sorted(chr, k) << ' ' << sorted(names, k) << " 0 " << sorted(pos, k) << " A C\n";
      fam.close();
      bim.close();
      benchsupport::write_bed(bfile + ".bed", g.M.codes);
    }
    // Pairs on one chromosome at most 200 kb apart.
    for (idx k = 2; k <= snps; ++k)
      for (idx l = k - 1; l >= 1 && g.chrinfo.map(l, 2) == g.chrinfo.map(k, 2); --l) {
        // The same 200 kb as in the plink1.9 call on this data. Change them together, along with
        // the default of LD_by_pos.
        if (g.chrinfo.map(k, 3) - g.chrinfo.map(l, 3) > 200000) break;
        pairs += 1;
      }
  }
};

ExampleData& example_data() {
  static ExampleData d;
  return d;
}

void BM_ld_by_pos_example(benchmark::State& st) {
  ExampleData& d = example_data();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.dir);
  genotypes::qc_settings opt;
  opt.chrinfo_on = true;
  opt.calculate_LD = opt.LD_by_chr = opt.LD_by_pos_on = true;
  std::vector<std::int8_t> status(static_cast<std::size_t>(d.snps), 0);
  for (auto _ : st) {
    std::fill(status.begin(), status.end(), std::int8_t{0});
    genotypes::compute_ld(status, d.g, opt);
  }
  st.counters["pairs"] = d.pairs;
  st.counters["pairs/s"] = benchmark::Counter(d.pairs, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::current_path(cwd);
}

void BM_plink1_r2_by_pos_example(benchmark::State& st) {
  ExampleData& d = example_data();
  const std::vector<std::string> argv{"plink1.9", "--bfile", d.bfile, "--r2", "--ld-window", "999999", "--ld-window-kb",
                                      "200", "--ld-window-r2", "0.1", "--threads", "1", "--memory", "4000",
                                      "--silent", "--out", (d.dir / "p1").string()};
  for (auto _ : st)
    if (rt::spawn(argv) != 0) st.SkipWithError("plink1.9 did not run");
  st.counters["pairs/s"] = benchmark::Counter(d.pairs, benchmark::Counter::kIsIterationInvariantRate);
}
// A window of 1,000,000 kb is far longer than the 20,000 kb of a chromosome at the default size,
// so every pair within a chromosome is taken.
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
      // The copy includes the missing codes, so the two columns are identical. The column before
      // is never a copy itself, and 50,000 SNPs hold 500 such pairs.
      if (j % 100 == 0) {
        std::copy_n(g.M.codes.col(j - 1), animals, col);
      } else {
        const std::uint32_t p = 3277 + static_cast<std::uint32_t>(r.next() % 58982);  // 0.05 .. 0.95
        // 655 of 65536 is the 1 % missing. Otherwise the code is the sum of two independent
        // alleles, without LD between SNPs.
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
  // The data stays changed after a pass, so a second one would not measure the same work. The
  // single iteration set at the registration matters here.
  static HcData d;
  genotypes::qc_settings opt;
  opt.high_correlation_on = true;
  std::vector<std::int8_t> status(static_cast<std::size_t>(d.snps), 0);
  std::int64_t removed = 0;
  for (auto _ : st) removed = genotypes::filter_high_correlation(d.freq, status, d.g.M, opt);
  st.counters["removed"] = static_cast<double>(removed);
}

} // namespace

// Real time is needed for the comparison: plink1.9 works in a child process, which the CPU time of
// this one would not show.
BENCHMARK(BM_ld_by_pos)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_plink1_r2_by_pos)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// The example pair in turn, ABBA twice, so that a drift of the machine's speed falls on both.
#define LD_EXAMPLE(f) BENCHMARK(f)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()
// With a steady drift, the places 1, 4, 5, 8 of one and 2, 3, 6, 7 of the other both add up to 18,
// so neither gains.
LD_EXAMPLE(BM_ld_by_pos_example);
LD_EXAMPLE(BM_plink1_r2_by_pos_example);
LD_EXAMPLE(BM_plink1_r2_by_pos_example);
LD_EXAMPLE(BM_ld_by_pos_example);
LD_EXAMPLE(BM_ld_by_pos_example);
LD_EXAMPLE(BM_plink1_r2_by_pos_example);
LD_EXAMPLE(BM_plink1_r2_by_pos_example);
LD_EXAMPLE(BM_ld_by_pos_example);
BENCHMARK(BM_ld_by_chr)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_plink1_r2_by_chr)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_high_correlation)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Takes the place of the standard reporter so that the times can be set against each other after
  // the run. The ratios must therefore come after RunSpecifiedBenchmarks, and their names must
  // follow those of the registered functions.
  benchsupport::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  rep.print_time_ratio("BM_ld_by_pos", "BM_plink1_r2_by_pos", "same window and threshold, one thread");
  rep.print_time_ratio("BM_ld_by_pos_example", "BM_plink1_r2_by_pos_example",
                       "example data, same window and threshold, one thread, aim 1.0");
  rep.print_time_ratio("BM_ld_by_chr", "BM_plink1_r2_by_chr", "same window and threshold, one thread");
  benchmark::Shutdown();
}
