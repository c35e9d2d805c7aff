// Benchmark of the SNP file and the centring: the layout check, the whole reading of the set-up
// (check, formats, fixed-column decoding into the code matrix) and reading followed by the
// quality-control driver up to Z, each in MB/s of the SNP file, next to a plain pass over the lines
// of the same file through the run-time's reader (the floor any reader pays) and the parser alone
// (lines decoded and checked, no matrix) in the same run; the driver's own time next to the floor of
// any centring into a fresh double matrix (allocation and one conversion pass).
//
// Size: 20,000 animals x 50,000 SNPs (GENOTYPES_BENCH_ANIMALS and GENOTYPES_BENCH_SNPS override them),
// a file of about 1 GB written once into GENOTYPES_BENCH_DIR (default: the system temporary folder)
// from a pool of 64 random lines of codes 0, 1, 2 and 5 (5 % missing). Centring needs the codes and Z
// at once: 9 bytes a genotype (about 9 GB at the default size).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "genotypes/genotypes.hpp"
#include "ratio_reporter.hpp"
#include "runtime/units.hpp"

namespace {

int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

constexpr int snp_unit = 71;
double centre_seconds = 0;  // the driver's seconds in BM_read_and_centre

struct Data {
  int animals = env_size("GENOTYPES_BENCH_ANIMALS", 20000);
  int snps = env_size("GENOTYPES_BENCH_SNPS", 50000);
  std::filesystem::path dir;
  std::string file;
  double bytes = 0;

  Data() {
    const char* d = std::getenv("GENOTYPES_BENCH_DIR");
    dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
          ("genotypes-bench-" + std::to_string(animals) + "x" + std::to_string(snps));
    std::filesystem::create_directories(dir);
    file = (dir / "snp.txt").string();
    if (!std::filesystem::exists(file)) write_file();
    bytes = static_cast<double>(std::filesystem::file_size(file));
    // Library reports go to a log, not to the benchmark table.
    rt::open(6, (dir / "bench.log").string(), {rt::Status::replace});
  }
  void write_file() const {
    std::mt19937 gen(11);
    std::discrete_distribution<int> value({30, 40, 25, 0, 0, 5});
    std::vector<std::string> pool(64, std::string(static_cast<std::size_t>(snps), '0'));
    for (auto& l : pool)
      for (auto& c : l) c = static_cast<char>('0' + value(gen));
    const std::string tmp = file + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    for (int i = 0; i < animals; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "A%08d  ", i + 1);
      std::fputs(id, f);
      const std::string& l = pool[static_cast<std::size_t>((i * 7) % 64)];
      std::fwrite(l.data(), 1, l.size(), f);
      std::fputc('\n', f);
    }
    std::fclose(f);
    std::filesystem::rename(tmp, file);
  }
};

Data& data() {
  static Data d;
  return d;
}

void open_file() { rt::open(snp_unit, data().file, {rt::Status::old, rt::Form::formatted, rt::Action::read}); }

void mb_per_s(benchmark::State& st) {
  st.counters["MB/s"] = benchmark::Counter(data().bytes * static_cast<double>(st.iterations()) / 1e6,
                                           benchmark::Counter::kIsRate);
}

void BM_read_lines(benchmark::State& st) {
  open_file();
  for (auto _ : st) {
    rt::rewind(snp_unit);
    std::string_view line;
    std::size_t n = 0;
    while (rt::read_line_view(snp_unit, line) == rt::ReadStatus::ok) n += line.size();
    benchmark::DoNotOptimize(n);
  }
  rt::close(snp_unit);
  mb_per_s(st);
}

// The fixed-column parser alone: every line decoded into a row of codes and checked.
void BM_parse_lines(benchmark::State& st) {
  open_file();
  const std::string fmt = "(11x," + std::to_string(data().snps) + "i1)";
  std::vector<std::int8_t> row(static_cast<std::size_t>(data().snps));
  for (auto _ : st) {
    rt::rewind(snp_unit);
    std::string_view line;
    while (rt::read_line_view(snp_unit, line) == rt::ReadStatus::ok) {
      if (!genotypes::read_integer_genotypes(line, 12, row, fmt)) std::abort();
      genotypes::check_genotype_codes(std::span<const std::int8_t>(row));
    }
    benchmark::DoNotOptimize(row.data());
  }
  rt::close(snp_unit);
  mb_per_s(st);
}

void BM_check_snp_file(benchmark::State& st) {
  open_file();
  for (auto _ : st) {
    genotypes::qc_settings opt;
    auto lay = genotypes::check_snp_file(snp_unit, opt);
    benchmark::DoNotOptimize(lay);
  }
  rt::close(snp_unit);
  mb_per_s(st);
}

void BM_read_snp_file(benchmark::State& st) {
  open_file();
  for (auto _ : st) {
    genotypes::genotype_state g;
    genotypes::qc_settings opt;
    genotypes::read_snp_file(snp_unit, data().animals, opt, g);
    benchmark::DoNotOptimize(g.M.codes.data());
    rt::rewind(snp_unit);
  }
  rt::close(snp_unit);
  mb_per_s(st);
}

// Reading, then the driver with every screening step off (frequencies, their file and statistics,
// expected variances, per-animal scale, centring). Its own seconds go into the "centre s" counter.
void BM_read_and_centre(benchmark::State& st) {
  open_file();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(data().dir);
  double centre = 0;
  for (auto _ : st) {
    genotypes::genotype_state g;
    genotypes::qc_settings opt;
    opt.monomorphic = opt.callrate_on = opt.callrateAnim_on = false;
    opt.minfreq = 0;
    opt.verify_parentage = 0;
    genotypes::read_snp_file(snp_unit, data().animals, opt, g);
    g.genId.allocate(g.ngen, 1, 0);
    genotypes::qc_results res;
    const auto t0 = std::chrono::steady_clock::now();
    genotypes::prepare_genotypes(g, 1, 2, opt, {}, res);
    centre += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(g.M.values.data());
    rt::rewind(snp_unit);
  }
  std::filesystem::current_path(cwd);
  rt::close(snp_unit);
  mb_per_s(st);
  st.counters["centre s"] = centre / static_cast<double>(st.iterations());
  centre_seconds = centre / static_cast<double>(st.iterations());
}

// What any centring into a fresh double matrix pays: Z allocated (zero-filled, as the run-time's
// matrices are) and every code converted, column by column. The reading is not timed.
void BM_centre_floor(benchmark::State& st) {
  genotypes::genotype_state g;
  {
    open_file();
    genotypes::qc_settings opt;
    genotypes::read_snp_file(snp_unit, data().animals, opt, g);
    rt::close(snp_unit);
  }
  const auto& c = g.M.codes;
  for (auto _ : st) {
    rt::Matrix<double> z(c.rows(), c.cols());
    const std::int8_t* s = c.data();
    double* d = z.data();
    for (std::int64_t k = 0; k < c.size(); ++k) d[k] = s[k];
    benchmark::DoNotOptimize(z.data());
  }
}

BENCHMARK(BM_read_lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_parse_lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_check_snp_file)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_read_snp_file)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_read_and_centre)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_centre_floor)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    const double mb = data().bytes / 1e6;
    for (const char* name : {"BM_read_lines", "BM_parse_lines", "BM_check_snp_file", "BM_read_snp_file", "BM_read_and_centre"}) {
      const double t = r.per_call(name);
      if (t > 0) std::printf("%s: %.0f MB/s, %.2f x the 500 MB/s target\n", name + 3, mb / t, mb / t / 500.0);
    }
    r.print_time_ratio("BM_read_snp_file", "BM_read_lines", "whole reading vs the plain line pass");
    const double floor = r.per_call("BM_centre_floor");
    if (floor > 0 && centre_seconds > 0)
      std::printf("driver / centring floor time: %.3f (%.3f s vs %.3f s)\n", centre_seconds / floor, centre_seconds, floor);
  });
}
