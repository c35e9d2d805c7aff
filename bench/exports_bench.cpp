// Benchmark of the genotype exports: the PLINK, CERVUS, blank-delimited, GENSEL and hsphase files of
// 10,000 animals x 50,000 SNPs, and the PLINK files of a 700,000-SNP panel, each in MB/s next to
// `plink2 --export ped` of the same genotypes (read from a .bed file) in the same run.
//
// Sizes: EXPORTS_BENCH_ANIMALS and EXPORTS_BENCH_SNPS (default 10,000 x 50,000); the wide panel
// EXPORTS_BENCH_WIDE_ANIMALS x EXPORTS_BENCH_WIDE_SNPS (default 1,000 x 700,000: at 10,000 animals
// its .ped file alone would take 28 GB of disk). Codes are one byte each, in Hardy-Weinberg
// proportions with 1 % missing; the genotyped animals have parents among 200 founders without
// genotypes. Files go to EXPORTS_BENCH_DIR (default: the system temporary folder) and are removed
// after each run, so that at most one export's files are on disk at a time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "genotype_data.hpp"
#include "genotypes/exports.hpp"
#include "pedigree/arrays.hpp"
#include "ratio_reporter.hpp"
#include "runtime/spawn.hpp"
#include "runtime/units.hpp"

namespace {

using idx = std::int64_t;
using benchsupport::env_size;

// The genotypes, the pedigree and the inputs live in one object because in.ped points at the
// member ped of the same object. A copy or a move would leave that pointer on the source object,
// so the two panels are handed out by reference.
struct Data {
  idx animals, snps;
  std::filesystem::path dir;
  std::string bfile;
  genotypes::genotype_state g;
  pedigree::pedigree_arrays ped;
  genotypes::qc_settings opt;
  std::vector<std::int8_t> status;
  genotypes::qc_inputs in;

  Data(idx n_animals, idx n_snps) : animals(n_animals), snps(n_snps) {
    const char* d = std::getenv("EXPORTS_BENCH_DIR");
    // The two sizes are part of the folder name, so the normal and the wide panel, or runs of
    // different sizes, do not mix their files.
    dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
          ("exports-bench-" + std::to_string(animals) + "x" + std::to_string(snps));
    std::filesystem::create_directories(dir);
    bfile = (dir / "geno").string();
    // make() comes first: write_reference() reads the codes, the genotyped list and the pedigree
    // it fills.
    make();
    write_reference();
  }

  // Pedigree: founders 1..200 without genotypes (odd sires, even dams), then the genotyped animals.
  void make() {
    const std::int32_t founders = 200;
    ped.n = founders + static_cast<std::int32_t>(animals);
    ped.ped.allocate(ped.n, 4, 0);
    // The seed is fixed, so a given pair of sizes gives the same parents and codes in each run.
    benchsupport::xorshift r{0x9E3779B97F4A7C15ull};
    for (std::int32_t i = 1; i <= ped.n; ++i) {
      ped.ped(i, 1) = i;
      if (i <= founders) continue;
      // With 200 founders the draw is 0 to 99, which gives sires 1, 3, ... 199 here and dams 2, 4,
      // ... 200 on the next line, so no founder is both.
      ped.ped(i, 2) = static_cast<std::int32_t>(2 * (r.next() % (founders / 2)) + 1);
      ped.ped(i, 3) = static_cast<std::int32_t>(2 * (r.next() % (founders / 2)) + 2);
      // Column 4 is the row of the animal in the codes, 1 for animal 201, and is the inverse of
      // genId below. Founders keep the 0 of the allocation.
      ped.ped(i, 4) = i - founders;
    }
    g.M.set_codes(animals, snps);
    g.ngen = static_cast<std::int32_t>(animals);
    g.nsnp = static_cast<std::int32_t>(snps);
    g.genId.allocate(animals);
    g.gen_removed.allocate(animals, 1, 0);
    for (idx k = 1; k <= animals; ++k) g.genId(k) = static_cast<std::int32_t>(k + founders);
    g.snp_freq.allocate(snps);
    g.chrinfo.map.allocate(snps, 3);
    for (idx j = 1; j <= snps; ++j) {
      const std::uint32_t p = 6554 + static_cast<std::uint32_t>(r.next() % 52428);  // 0.1 .. 0.9 of 65536
      g.snp_freq(j) = p / 65536.0;
      g.chrinfo.map(j, 1) = static_cast<std::int32_t>(j);
      // Integer division cuts the panel into 22 nearly equal blocks: with 50,000 SNPs, j = 2273
      // gives 1 + 49984 / 50000 = 1, j = 2274 gives 1 + 50006 / 50000 = 2, and the last SNP gives
      // 22.
      g.chrinfo.map(j, 2) = static_cast<std::int32_t>(1 + (j - 1) * 22 / snps);
      // The value runs on across the blocks; at 700,000 SNPs it reaches 7 10^8, and 32 bits hold
      // it up to 2,147,483 SNPs.
      g.chrinfo.map(j, 3) = static_cast<std::int32_t>(1000 * j);
      std::int8_t* col = g.M.codes.col(j);
      for (idx i = 0; i < animals; ++i) {
        const std::uint64_t x = r.next();
        // One draw serves the whole genotype. Its two lowest 16-bit parts are each compared with p
        // and the hits are added, so p = 32768 gives 0, 1 and 2 in proportions 1/4, 1/2, 1/4. The
        // upper 32 bits decide on the missing code 5, independently of the alleles; 42949673 is
        // 2^32 / 100.
        const auto c = static_cast<std::int8_t>(((x & 0xFFFF) < p) + (((x >> 16) & 0xFFFF) < p));
        col[i] = static_cast<std::uint32_t>(x >> 32) < 42949673u ? std::int8_t{5} : c;  // 1 % missing
      }
    }
    status.assign(static_cast<std::size_t>(snps), 0);
    opt.chrinfo_on = true;
    opt.chrinfo = "map";
    in.ped = &ped;
  }

  // The same genotypes, pedigree and sexes as a .bed set.
  void write_reference() const {
    // A set left by an earlier run is used again, which holds because make() is repeatable for the
    // same sizes. After a change to the draws in make(), the folder has to be emptied, or plink2
    // would export other genotypes than the exporters.
    if (std::filesystem::exists(bfile + ".bed")) return;
    // Entry 0 is unused, so that k counts from 1 as in genId. The sex stays 0 for each animal.
    std::vector<std::int32_t> id(static_cast<std::size_t>(animals) + 1), sire(id.size()), dam(id.size()), sex(id.size(), 0);
    for (idx k = 1; k <= animals; ++k) {
      const auto a = static_cast<std::size_t>(g.genId(k));
      id[static_cast<std::size_t>(k)] = g.genId(k);
      sire[static_cast<std::size_t>(k)] = ped.ped(static_cast<idx>(a), 2);
      dam[static_cast<std::size_t>(k)] = ped.ped(static_cast<idx>(a), 3);
    }
    benchsupport::write_bfile(bfile, g.M.codes, id, sire, dam, sex);
  }
};

// Built on the first call, which the benchmarks make before their timing loop, so the set-up is
// not timed.
Data& data() {
  static Data d(env_size("EXPORTS_BENCH_ANIMALS", 10000), env_size("EXPORTS_BENCH_SNPS", 50000));
  return d;
}
// A separate object, so that its 700 MB of codes are made only if a wide benchmark runs.
Data& wide() {
  static Data d(env_size("EXPORTS_BENCH_WIDE_ANIMALS", 1000), env_size("EXPORTS_BENCH_WIDE_SNPS", 700000));
  return d;
}

// Bytes written per call by each benchmark (for the MB/s lines after the run).
std::map<std::string, double>& bytes_of() {
  static std::map<std::string, double> b;
  return b;
}

// Times f in d's folder; after each call the files are measured and removed (not timed).
template <class F>
void timed(benchmark::State& st, const std::string& key, Data& d, const std::vector<std::string>& files, F f) {
  const auto cwd = std::filesystem::current_path();
  // The exporters and plink2 are given no folder and write under fixed names, so the working
  // folder decides where the files land; it is restored at the end.
  std::filesystem::current_path(d.dir);
  rt::open(6, (d.dir / "bench.log").string(), {rt::Status::replace});
  double bytes = 0;
  for (auto _ : st) {
    f();
    st.PauseTiming();
    // Output still in buffers has to reach the files before their sizes are read.
    rt::flush_all();
    // Reset in each iteration: the result is the size of one call's files, not a sum, and the rate
    // below multiplies it by the iterations.
    bytes = 0;
    for (const auto& name : files) {
      std::error_code ec;
      bytes += static_cast<double>(std::filesystem::file_size(d.dir / name, ec));
      std::filesystem::remove(d.dir / name, ec);
    }
    st.ResumeTiming();
  }
  rt::close(6);
  std::filesystem::current_path(cwd);
  bytes_of()[key] = bytes;
  st.counters["MB/s"] = benchmark::Counter(bytes * static_cast<double>(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void plink_export(benchmark::State& st, const std::string& key, Data& d) {
  timed(st, key, d, {"toPlink.ped", "toPlink.map"}, [&] { genotypes::write_plink(1, d.status, d.g, d.opt, d.in); });
}
void BM_write_plink(benchmark::State& st) { plink_export(st, "BM_write_plink", data()); }
void BM_write_plink_wide(benchmark::State& st) { plink_export(st, "BM_write_plink_wide", wide()); }
void BM_write_cervus(benchmark::State& st) {
  Data& d = data();
  timed(st, "BM_write_cervus", d, {"toCervus.csv"}, [&] { genotypes::write_cervus(d.status, d.g, d.opt, d.in); });
}
void BM_write_snps_space(benchmark::State& st) {
  Data& d = data();
  timed(st, "BM_write_snps_space", d, {"snps_sp"}, [&] { genotypes::write_snps_space(d.g); });
}
void BM_write_gensel(benchmark::State& st) {
  Data& d = data();
  timed(st, "BM_write_gensel", d, {"genotypes_2_gensel", "map_2_gensel"}, [&] { genotypes::write_gensel(d.status, d.g, d.opt, d.in); });
}
void BM_write_hsphase(benchmark::State& st) {
  Data& d = data();
  timed(st, "BM_write_hsphase", d, {"genotypes_2_hsphase", "map_2_hsphase"}, [&] { genotypes::write_hsphase(d.status, d.g, d.opt, d.in); });
}

void plink2_export(benchmark::State& st, const std::string& key, Data& d, bool one_thread) {
  std::vector<std::string> argv{"plink2", "--bfile", d.bfile, "--export", "ped", "--memory", "4000", "--silent", "--out", "p2"};
  if (one_thread) argv.insert(argv.end(), {"--threads", "1"});
  // The time covers the whole child process, with its start and the reading of the .bed file.
  timed(st, key, d, {"p2.ped", "p2.map"}, [&] {
    if (rt::spawn(argv) != 0) st.SkipWithError("plink2 did not run");
  });
}
void BM_plink2_export_ped(benchmark::State& st) { plink2_export(st, "BM_plink2_export_ped", data(), false); }
void BM_plink2_export_ped_1_thread(benchmark::State& st) { plink2_export(st, "BM_plink2_export_ped_1_thread", data(), true); }
void BM_plink2_export_ped_wide(benchmark::State& st) { plink2_export(st, "BM_plink2_export_ped_wide", wide(), false); }

// Wall time is needed for the comparison, since the work of plink2 is done in another process.
BENCHMARK(BM_write_plink)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_plink2_export_ped)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_plink2_export_ped_1_thread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_write_cervus)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_write_snps_space)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_write_gensel)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_write_hsphase)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_write_plink_wide)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_plink2_export_ped_wide)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    const double ref = r.per_call("BM_plink2_export_ped"), ref_wide = r.per_call("BM_plink2_export_ped_wide");
    const auto& b = bytes_of();
    auto line = [&](const char* name, double ref_seconds, const char* ref_name) {
      const double t = r.per_call(name);
      const auto it = b.find(name);
      // A benchmark left out by a filter has no time or size and gets no line.
      if (t <= 0 || it == b.end()) return;
      const double mbs = it->second / 1e6 / t;
      const auto rit = b.find(ref_name);
      if (ref_seconds > 0 && rit != b.end()) {
        const double ref_mbs = rit->second / 1e6 / ref_seconds;
        // The files differ in size, so the two ratios are not reciprocal: 1000 MB in 2 s against
        // 1500 MB in 6 s is 2.00 of the rate and 0.33 of the time. Adding 3 to a name drops its
        // "BM_".
        std::printf("%-22s %7.0f MB/s, %s %7.0f MB/s: %.2f of its rate, %.2f of its time\n", name + 3, mbs, ref_name + 3,
                    ref_mbs, mbs / ref_mbs, t / ref_seconds);
      } else {
        std::printf("%-22s %7.0f MB/s\n", name + 3, mbs);
      }
    };
    for (const char* name : {"BM_write_plink", "BM_write_cervus", "BM_write_snps_space", "BM_write_gensel", "BM_write_hsphase"})
      line(name, ref, "BM_plink2_export_ped");
    line("BM_write_plink_wide", ref_wide, "BM_plink2_export_ped_wide");
    r.print_time_ratio("BM_write_plink", "BM_plink2_export_ped_1_thread", "PLINK files vs plink2 --export ped, one thread");
  });
}
