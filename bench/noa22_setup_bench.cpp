// Benchmark of the genomic set-up without a direct inverse of A22 in its benchmark mode
// (OPTION noA22directinv b: no SNP file, G or G inverse): pedigree read from its file, the
// cross-reference file, the A22-inverse components and their exact diagonal, for 2 x 10^4 genotyped
// animals in a pedigree of 10^6 (NOA22_BENCH_N and NOA22_BENCH_NGEN override them) on
// NOA22_BENCH_THREADS threads (4).
//
// The set-up runs once, with the options read from a parameter file under Lindrel's name, in a
// folder of the temporary directory. It prints its wall-clock seconds, its timing lines and the peak
// resident memory of the process against the bytes of one dense A22 of the genotyped animals (the
// reference the road avoids holding; 3.2 GB at 2 x 10^4).
//
// Pedigree: the "breed" shape of breed_pedigree.hpp; the genotyped animals a random sample of the
// younger half, in random order.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "breed_pedigree.hpp"
#include "genotype_data.hpp"
#include "common/parfile.hpp"
#include "genomic/option_reader.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "pedigree/a22i.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

namespace {

using benchsupport::env_size;

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

namespace fs = std::filesystem;

// Pedigree, cross-reference, an empty SNP file and the parameter file in dir.
void write_inputs(const fs::path& dir, int n, int ngen) {
  std::mt19937_64 g(2025);
  benchsupport::breed_pedigree(g, n, false);
  auto& pa = pedigree::ped_arrays();
  {
    std::string buf;
    buf.reserve(static_cast<std::size_t>(n) * 24);
    for (int i = 1; i <= n; ++i) {
      buf += std::to_string(pa.ped(i, 1));
      buf += ' ';
      buf += std::to_string(pa.ped(i, 2));
      buf += ' ';
      buf += std::to_string(pa.ped(i, 3));
      buf += '\n';
    }
    std::ofstream(dir / "ped.txt") << buf;
  }
  std::vector<std::int32_t> young(static_cast<std::size_t>(n - n / 2));
  std::iota(young.begin(), young.end(), n / 2 + 1);
  std::shuffle(young.begin(), young.end(), g);
  {
    std::string buf;
    for (int j = 0; j < ngen; ++j) {
      const std::string p = std::to_string(young[static_cast<std::size_t>(j)]);
      buf += p;
      buf += " ID";
      buf += p;
      buf += '\n';
    }
    std::ofstream(dir / "snp.txt_XrefID") << buf;
  }
  std::ofstream(dir / "snp.txt") << "";
  std::ofstream(dir / "par.txt") << "DATAFILE\ndata.txt\nOPTION SNP_file snp.txt\nOPTION noA22directinv b\n";
  pa.reset();
}

void BM_setup_benchmark_mode(benchmark::State& state) {
  const int n = env_size("NOA22_BENCH_N", 1000000);
  const int ngen = env_size("NOA22_BENCH_NGEN", 20000);
  const fs::path dir = fs::temp_directory_path() / ("noa22_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  write_inputs(dir, n, ngen);
  rt::threads().threads = env_size("NOA22_BENCH_THREADS", 4);
  const double before = peak_mib();

  double seconds = 0.0;
  for (auto _ : state) {
    rt::reset_units();
    genomic::options().reset();
    genomic::setup_data().reset();
    pedigree::a22i_state().reset();
    rt::open(6, (dir / "setup.log").string(), {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::open(common::parfile_unit, "par.txt", {rt::Status::old});
    genomic::read_genomic_options("Lindrel");
    constexpr int ped_unit = 51;
    rt::open(ped_unit, "ped.txt", {rt::Status::old, rt::Form::formatted, rt::Action::read});
    const auto t0 = std::chrono::steady_clock::now();
    genomic::setup_genomic(1, ped_unit);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rt::reset_units();
  }

  // The set-up's own timing lines.
  std::FILE* log = std::fopen((dir / "setup.log").c_str(), "r");
  char line[512];
  while (log && std::fgets(line, sizeof line, log)) {
    const std::string l(line);
    for (const char* p : {" Read ", " Number of Genotyped", "    Extracting", "    Creating full", "    Converting",
                          "    Sparse factorization", "    Exporting", "    Computing", "    Exact", "       elapsed time="})
      if (l.rfind(p, 0) == 0) std::fputs(line, stdout);
  }
  if (log) std::fclose(log);
  fs::current_path(back);
  fs::remove_all(dir);

  const auto& c = pedigree::a22i_state();
  const double dense_a22 = 8.0 * ngen * static_cast<double>(ngen);
  const double peak = peak_mib();
  std::printf("pedigree %d, genotyped %d: set-up %.2f s on %d threads; Ai11f %d entries, Ai21 %d, Ai22 %d\n", n, ngen,
              seconds, rt::threads().threads, c.Ai11f.nnz, c.Ai21.nnz, c.Ai22.nnz);
  std::printf("peak memory %.0f MiB (%.0f MiB before the set-up) against one dense A22 of %.2f GB (%.0f MiB): ratio %.3f\n",
              peak, before, dense_a22 / 1e9, dense_a22 / 1048576.0, peak * 1048576.0 / dense_a22);
}

BENCHMARK(BM_setup_benchmark_mode)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
