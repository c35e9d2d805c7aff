// Benchmark of the screening steps of the quality control on compact codes: the SNP call rate, minor
// allele frequency, monomorphic, Hardy-Weinberg, excluded-sample and animal call-rate steps (12 to
// 17, and with the observed frequencies of step 3) next to `plink2 --freq --missing --hardy` on the
// same genotypes as a .bed file, with one thread and with its default; the parent-progeny step next
// to `plink1.9 --mendel --mendel-duos`; the clean SNP file in MB/s next to `cp` of the SNP file.
//
// Size: 100,000 animals x 50,000 SNPs (QC_BENCH_ANIMALS and QC_BENCH_SNPS override them), held as
// one byte a genotype (5 GB; doubles would not fit). The genotypes follow a pedigree (founders, then
// progeny of earlier animals, one allele from each parent) with 1 % missing and a few errors; the
// .bed, .bim and .fam files go to QC_BENCH_DIR (default: the system temporary folder) and are kept
// for later runs. The clean-file part uses the first 20,000 animals (a 1 GB SNP file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "genotypes/genotypes.hpp"
#include "genotype_data.hpp"
#include "genotypes/qc_steps.hpp"
#include "pedigree/arrays.hpp"
#include "ratio_reporter.hpp"
#include "runtime/spawn.hpp"
#include "runtime/units.hpp"

namespace {

using idx = std::int64_t;

using benchsupport::env_size;
using benchsupport::xorshift;

struct Data {
  idx animals = env_size("QC_BENCH_ANIMALS", 100000);
  idx snps = env_size("QC_BENCH_SNPS", 50000);
  std::filesystem::path dir;
  std::string bfile;
  std::vector<std::int32_t> sire, dam;  // 1..animals (0 unknown), entry 0 unused
  genotypes::genotype_state g;

  Data() {
    const char* d = std::getenv("QC_BENCH_DIR");
    dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
          ("qc-bench-" + std::to_string(animals) + "x" + std::to_string(snps));
    std::filesystem::create_directories(dir);
    bfile = (dir / "geno").string();
    rt::open(6, (dir / "bench.log").string(), {rt::Status::replace});
    make_pedigree();
    make_genotypes();
    if (!std::filesystem::exists(bfile + ".bed")) write_plink();
  }

  // Founders (the first 2 %), then progeny of earlier animals: odd numbers sires, even dams.
  void make_pedigree() {
    sire.assign(static_cast<std::size_t>(animals) + 1, 0);
    dam.assign(static_cast<std::size_t>(animals) + 1, 0);
    xorshift r{88172645463325252ull};
    const idx founders = std::max<idx>(animals / 50, 4);
    for (idx i = founders + 1; i <= animals; ++i) {
      const idx half = (i - 1) / 2;
      sire[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(2 * (r.next() % ((i) / 2)) + 1);
      dam[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(2 * (r.next() % half + 1));
    }
  }

  // Column by column: founders in Hardy-Weinberg proportions of the SNP's frequency, progeny one
  // allele from each parent's true genotype; then 1 % missing and 1 in 20,000 codes wrong.
  void make_genotypes() {
    g.M.set_codes(animals, snps);
    g.ngen = static_cast<std::int32_t>(animals);
    g.nsnp = static_cast<std::int32_t>(snps);
    g.genId.allocate(animals);
    for (idx i = 1; i <= animals; ++i) g.genId(i) = static_cast<std::int32_t>(i);
    g.gen_removed.allocate(animals, 1, 0);
    std::vector<std::int8_t> truth(static_cast<std::size_t>(animals) + 1);
    xorshift r{0x9E3779B97F4A7C15ull};
    for (idx j = 1; j <= snps; ++j) {
      const std::uint32_t p = 6554 + static_cast<std::uint32_t>(r.next() % 52428);  // 0.1 .. 0.9 of 65536
      std::int8_t* col = g.M.codes.col(j);
      for (idx i = 1; i <= animals; ++i) {
        const std::uint64_t x = r.next();
        const auto bit = [&](std::int8_t c, int k) -> int {
          if (c == 0 || c == 2) return c / 2;
          return ((x >> (16 * k)) & 0xFFFF) < 32768;
        };
        std::int8_t c;
        const std::int32_t s = sire[static_cast<std::size_t>(i)], d = dam[static_cast<std::size_t>(i)];
        if (s == 0) c = static_cast<std::int8_t>(((x & 0xFFFF) < p) + (((x >> 16) & 0xFFFF) < p));
        else c = static_cast<std::int8_t>(bit(truth[static_cast<std::size_t>(s)], 0) + bit(truth[static_cast<std::size_t>(d)], 1));
        truth[static_cast<std::size_t>(i)] = c;
        const std::uint32_t u = static_cast<std::uint32_t>(x >> 32);
        if (u < 42949673u) c = 5;                               // 1 %
        else if (u > 4294967295u - 214748u) c = static_cast<std::int8_t>(u % 3);  // 1 in 20,000
        col[i - 1] = c;
      }
    }
  }

  void write_plink() const {
    std::vector<std::int32_t> id(static_cast<std::size_t>(animals) + 1), sex(id.size());
    for (idx i = 1; i <= animals; ++i) {
      id[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
      sex[static_cast<std::size_t>(i)] = i % 2 ? 1 : 2;
    }
    benchsupport::write_bfile(bfile, g.M.codes, id, sire, dam, sex);
  }
};

Data& data() {
  static Data d;
  return d;
}

genotypes::qc_settings screening_options() {
  genotypes::qc_settings o;
  o.callrate = 0.9;
  o.callrateAnim = 0.9;
  o.hwe_on = true;
  o.verify_parentage = 0;
  return o;
}

// Steps 12 to 17 (with step 3 first when with_frequencies) on the codes. The generated genotypes
// pass every test, so each iteration sees the same matrix.
void run_steps(benchmark::State& st, bool with_frequencies) {
  Data& d = data();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.dir);
  const genotypes::qc_settings opt = screening_options();
  genotypes::qc_inputs in;
  genotypes::qc_results out;
  genotypes::qc::run r{d.g, d.g.M, opt, in, out, 1, 2, d.animals, d.snps, 5, {}, {}, {}, {}, {}, false};
  genotypes::qc::observed_frequencies(r);
  r.qc_freq = r.freq;
  for (auto _ : st) {
    if (with_frequencies) {
      genotypes::qc::observed_frequencies(r);
      r.qc_freq = r.freq;
    }
    genotypes::qc::reset_status(r);
    d.g.gen_removed.fill(0);
    genotypes::qc::snp_call_rate(r);
    genotypes::qc::minor_allele_frequency(r);
    genotypes::qc::monomorphic_snps(r);
    genotypes::qc::hardy_weinberg(r);
    genotypes::qc::animal_call_rate(r);
    benchmark::DoNotOptimize(r.snp_status.data());
  }
  idx kept = 0;
  for (std::int8_t s : r.snp_status) kept += s == 0;
  st.counters["SNPs kept"] = static_cast<double>(kept);
  std::filesystem::current_path(cwd);
}

void BM_qc_steps_12_17(benchmark::State& st) { run_steps(st, false); }
void BM_qc_steps_3_12_17(benchmark::State& st) { run_steps(st, true); }

void plink2(benchmark::State& st, bool one_thread) {
  Data& d = data();
  std::vector<std::string> argv{"plink2", "--bfile", d.bfile, "--freq", "--missing", "--hardy", "--nonfounders", "--memory", "4000",
                                "--silent", "--out", (d.dir / "p2").string()};
  if (one_thread) argv.insert(argv.end(), {"--threads", "1"});
  for (auto _ : st)
    if (rt::spawn(argv) != 0) st.SkipWithError("plink2 did not run");
}
void BM_plink2_1_thread(benchmark::State& st) { plink2(st, true); }
void BM_plink2_default_threads(benchmark::State& st) { plink2(st, false); }

// The parent-progeny step (removal mode, as by default) on every animal with genotyped parents.
void BM_parent_progeny(benchmark::State& st) {
  Data& d = data();
  pedigree::pedigree_arrays pa;
  pa.n = static_cast<std::int32_t>(d.animals);
  pa.ped.allocate(d.animals, 4, 0);
  for (idx i = 1; i <= d.animals; ++i) {
    pa.ped(i, 1) = static_cast<std::int32_t>(i);
    pa.ped(i, 2) = d.sire[static_cast<std::size_t>(i)];
    pa.ped(i, 3) = d.dam[static_cast<std::size_t>(i)];
    pa.ped(i, 4) = static_cast<std::int32_t>(i);
  }
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.dir);
  genotypes::qc_settings opt;
  genotypes::qc_inputs in;
  in.ped = &pa;
  std::vector<std::int8_t> status(static_cast<std::size_t>(d.snps), 0);
  for (auto _ : st) {
    d.g.gen_removed.fill(0);
    std::fill(status.begin(), status.end(), std::int8_t{0});
    genotypes::check_parent_progeny(3, status, d.g, opt, in);
  }
  idx out = 0;
  for (std::int8_t s : status) out += s != 0;
  st.counters["SNPs out"] = static_cast<double>(out);
  std::filesystem::current_path(cwd);
}

void BM_plink1_mendel_duos(benchmark::State& st) {
  Data& d = data();
  const std::vector<std::string> argv{"plink1.9", "--bfile", d.bfile, "--mendel", "--mendel-duos", "--memory", "4000",
                                      "--silent", "--out", (d.dir / "p1").string()};
  for (auto _ : st)
    if (rt::spawn(argv) != 0) st.SkipWithError("plink1.9 did not run");
}

// The clean SNP file of the first 20,000 animals, every 10th SNP and every 50th animal removed.
struct CleanData {
  idx animals = std::min<idx>(data().animals, 20000);
  std::filesystem::path dir = data().dir / "clean";
  std::string snp = (dir / "snp.txt").string();
  genotypes::genotype_state g;
  double clean_bytes = 0;

  CleanData() {
    std::filesystem::create_directories(dir);
    const Data& d = data();
    g.M.set_codes(animals, d.snps);
    g.ngen = static_cast<std::int32_t>(animals);
    g.nsnp = static_cast<std::int32_t>(d.snps);
    for (idx j = 1; j <= d.snps; ++j) std::copy_n(d.g.M.codes.col(j), animals, g.M.codes.col(j));
    g.genId.allocate(animals);
    g.gen_removed.allocate(animals, 1, 0);
    for (idx i = 1; i <= animals; ++i) {
      g.genId(i) = static_cast<std::int32_t>(i);
      if (i % 50 == 0) g.gen_removed(i) = 1;
    }
    g.first_column = 12;
    if (!std::filesystem::exists(snp)) {
      std::ofstream f(snp, std::ios::binary), x(snp + "_XrefID");
      std::string line;
      for (idx i = 1; i <= animals; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "A%08d  ", static_cast<int>(i));
        line.assign(id);
        for (idx j = 1; j <= d.snps; ++j) line.push_back(static_cast<char>('0' + g.M.codes(i, j)));
        line.push_back('\n');
        f << line;
        x << i << " A" << i << '\n';
      }
    }
  }
};

CleanData& clean_data() {
  static CleanData c;
  return c;
}

void BM_clean_file(benchmark::State& st) {
  CleanData& c = clean_data();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(c.dir);
  genotypes::qc_settings opt;
  opt.SNP_file = "snp.txt";
  genotypes::qc_inputs in;
  in.snp_unit = 71;
  in.xref_unit = 72;
  rt::open(in.snp_unit, c.snp, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(in.xref_unit, c.snp + "_XrefID", {rt::Status::old, rt::Form::formatted, rt::Action::read});
  genotypes::qc_results out;
  genotypes::qc::run r{c.g, c.g.M, opt, in, out, 1, 2, c.animals, c.g.nsnp, 5, {}, {}, {}, {}, {}, false};
  genotypes::qc::reset_status(r);
  for (idx j = 10; j <= c.g.nsnp; j += 10) r.snp_status[static_cast<std::size_t>(j - 1)] = 1;
  for (auto _ : st) genotypes::qc::clean_files(r);
  rt::close(in.snp_unit);
  rt::close(in.xref_unit);
  c.clean_bytes = static_cast<double>(std::filesystem::file_size(c.dir / "snp.txt_clean"));
  st.counters["MB/s"] =
      benchmark::Counter(c.clean_bytes * static_cast<double>(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
  std::filesystem::current_path(cwd);
}

void BM_cp_snp_file(benchmark::State& st) {
  CleanData& c = clean_data();
  const std::string copy = (c.dir / "copy.txt").string();
  for (auto _ : st)
    if (rt::spawn({"cp", c.snp, copy}) != 0) st.SkipWithError("cp did not run");
  std::filesystem::remove(copy);
  const double bytes = static_cast<double>(std::filesystem::file_size(c.snp));
  st.counters["MB/s"] = benchmark::Counter(bytes * static_cast<double>(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_qc_steps_12_17)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_qc_steps_3_12_17)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_plink2_1_thread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_plink2_default_threads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_parent_progeny)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_plink1_mendel_duos)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_clean_file)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_cp_snp_file)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    r.print_time_ratio("BM_qc_steps_12_17", "BM_plink2_1_thread", "steps 12-17 vs plink2 --freq --missing --hardy, one thread");
    r.print_time_ratio("BM_qc_steps_3_12_17", "BM_plink2_1_thread", "with the frequencies, one thread");
    r.print_time_ratio("BM_qc_steps_3_12_17", "BM_plink2_default_threads", "with the frequencies, plink2's default threads");
    r.print_time_ratio("BM_parent_progeny", "BM_plink1_mendel_duos", "parent-progeny step vs plink1.9 --mendel --mendel-duos");
    const double tc = r.per_call("BM_clean_file"), tp = r.per_call("BM_cp_snp_file");
    if (tc > 0 && tp > 0) {
      const double mb = clean_data().clean_bytes / 1e6;
      const double cp_mb = static_cast<double>(std::filesystem::file_size(clean_data().snp)) / 1e6;
      std::printf("clean file: %.0f MB/s, cp: %.0f MB/s (%.2f of cp)\n", mb / tc, cp_mb / tp, (mb / tc) / (cp_mb / tp));
    }
  });
}
