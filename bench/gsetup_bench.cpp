// Benchmark of Lindrel's genomic set-up against the hardware: the whole process (no inverses) on
// 5,000 genotyped animals x 40,000 SNPs of a two-generation pedigree (GSETUP_ANIMALS, GSETUP_SNPS),
// beside plink2 --make-rel square on the same genotypes, an in-process DGEMM of the centred matrix
// (Z Z', the product the two others form) and numpy's Z @ Z.T on the same centred matrix
// (bench/gsetup_numpy.py, its product alone). Prints the ratios Lindrel / plink2 (aim 0.5),
// Lindrel / DGEMM and Lindrel / numpy (aim 1.0); the four run in turn, three rounds. GSETUP_THREADS,
// when set, is the thread count of every one of them (on a loaded machine a fixed count keeps them
// comparable). The data go to
// GSETUP_DIR (default: the system temporary folder); the programs' output to a log there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dense/lapack.hpp"
#include "genotype_data.hpp"
#include "ratio_reporter.hpp"
#include "runtime/spawn.hpp"

namespace {

using idx = std::int64_t;

struct Data {
  int animals = benchsupport::env_size("GSETUP_ANIMALS", 5000);
  int snps = benchsupport::env_size("GSETUP_SNPS", 40000);
  int threads = benchsupport::env_size("GSETUP_THREADS", 0);  // 0: each program's own count
  std::filesystem::path dir;
  rt::Matrix<double> z;  // centred genotypes, animals x SNPs

  Data() {
    const char* d = std::getenv("GSETUP_DIR");
    dir = (d ? std::filesystem::path(d) : std::filesystem::temp_directory_path()) /
          ("gsetup-" + std::to_string(animals) + "x" + std::to_string(snps));
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(dir / "g.bed")) make();
    read_centred();
  }

  // Lindrel's inputs from the example generator, the same genotypes as a PLINK file set.
  void make() {
    const std::string gen = std::string(SUITE_BIN_DIR) + "/gen_example";
    if (rt::spawn({gen, "--out", dir.string(), "--animals", std::to_string(2 * animals), "--genotyped", std::to_string(animals),
                   "--generations", "2", "--snps", std::to_string(snps), "--report", "0"}) != 0)
      throw std::runtime_error("gen_example did not run");
    std::filesystem::copy_file(dir / "snps2lindrel_XrefID", dir / "true_genotypes.txt_XrefID",
                               std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(dir / "parameters.txt");
    std::ofstream par(dir / "g.par");
    for (std::string l; std::getline(in, l);)
      par << (l == "OPTION SNP_file snps2lindrel" ? "OPTION SNP_file true_genotypes.txt" : l) << '\n';
    par << "OPTION verify_parentage 0\nOPTION CreateGInverse 0\nOPTION CreateA22Inverse 0\nOPTION CreateGimA22i 0\n";
    par.close();
    std::ofstream(dir / "g.name") << "g.par\n";
    rt::Matrix<std::int8_t> codes(animals, snps);
    std::ifstream g(dir / "true_genotypes.txt");
    std::ofstream fam(dir / "g.fam");
    std::string line;
    for (idx i = 1; i <= animals && std::getline(g, line); ++i) {
      const auto b = line.find(' '), c = line.find_first_not_of(' ', b);
      fam << "F " << line.substr(0, b) << " 0 0 1 -9\n";
      for (idx j = 1; j <= snps; ++j) codes(i, j) = static_cast<std::int8_t>(line[c + j - 1] - '0');
    }
    std::ofstream bim(dir / "g.bim");
    for (idx j = 1; j <= snps; ++j) bim << "1 s" << j << " 0 " << 1000 * j << " A C\n";
    bim.close();
    benchsupport::write_bed((dir / "g.bed").string(), codes);
  }

  // Z: code minus twice the allele frequency, 0 where missing.
  void read_centred() {
    rt::Matrix<std::int8_t> codes(animals, snps);
    std::ifstream g(dir / "true_genotypes.txt");
    std::string line;
    for (idx i = 1; i <= animals && std::getline(g, line); ++i) {
      const auto c = line.find_first_not_of(' ', line.find(' '));
      for (idx j = 1; j <= snps; ++j) codes(i, j) = static_cast<std::int8_t>(line[c + j - 1] - '0');
    }
    z.allocate(animals, snps, 0.0);
    for (idx j = 1; j <= snps; ++j) {
      double s = 0, n = 0;
      for (idx i = 1; i <= animals; ++i)
        if (codes(i, j) != 5) s += codes(i, j), n += 1;
      const double twop = n > 0 ? s / n : 0;
      for (idx i = 1; i <= animals; ++i) z(i, j) = codes(i, j) == 5 ? 0.0 : codes(i, j) - twop;
    }
  }
};

Data& data() {
  static Data d;
  return d;
}

// Runs argv in the data folder with standard input from the file in_name and both outputs to log.
int run_in(const Data& d, const std::vector<std::string>& argv, const std::string& in_name) {
  std::fflush(stdout);  // what this process printed stays on its own output
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.dir);
  const int saved_in = ::dup(0), saved_out = ::dup(1), saved_err = ::dup(2);
  const int in = ::open(in_name.c_str(), O_RDONLY), out = ::open("bench.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  ::dup2(in, 0), ::dup2(out, 1), ::dup2(out, 2);
  std::vector<std::string> cmd = argv;
  if (d.threads > 0) {
    const std::string t = std::to_string(d.threads);
    cmd.insert(cmd.begin(), {"env", "OMP_NUM_THREADS=" + t, "OPENBLAS_NUM_THREADS=" + t});
  }
  const int rc = rt::spawn(cmd);
  ::dup2(saved_in, 0), ::dup2(saved_out, 1), ::dup2(saved_err, 2);
  for (int f : {in, out, saved_in, saved_out, saved_err}) ::close(f);
  std::filesystem::current_path(cwd);
  return rc;
}

void BM_lindrel_setup(benchmark::State& st) {
  Data& d = data();
  for (auto _ : st)
    if (run_in(d, {std::string(SUITE_BIN_DIR) + "/lindrel"}, "g.name") != 0) st.SkipWithError("lindrel did not run");
}

void BM_plink2_make_rel(benchmark::State& st) {
  Data& d = data();
  std::vector<std::string> argv{"plink2", "--bfile", "g", "--make-rel", "square", "--memory", "8000", "--out", "p2"};
  if (d.threads > 0) argv.insert(argv.end(), {"--threads", std::to_string(d.threads)});
  for (auto _ : st)
    if (run_in(d, argv, "/dev/null") != 0) st.SkipWithError("plink2 did not run");
}

// numpy's Z @ Z.T: the script's best seconds of its product as the time of the run.
void BM_numpy_zzt(benchmark::State& st) {
  Data& d = data();
  const std::string out = (d.dir / "numpy_seconds").string(), script = std::string(SUITE_SOURCE_DIR) + "/bench/gsetup_numpy.py";
  for (auto _ : st) {
    std::filesystem::remove(out);
    double s = 0;
    if (run_in(d, {"/usr/bin/python3", script, "true_genotypes.txt", std::to_string(d.animals), std::to_string(d.snps), out},
               "/dev/null") == 0)
      std::ifstream(out) >> s;
    if (!(s > 0)) {
      st.SkipWithError("numpy did not run (python3-numpy: scripts/install-deps --bench)");
      return;
    }
    st.SetIterationTime(s);
  }
}

// Z Z' by one DGEMM of the same OpenBLAS on the OpenMP threads.
void BM_dgemm_centred(benchmark::State& st) {
  Data& d = data();
  std::vector<double> g(static_cast<std::size_t>(d.animals) * d.animals);
  const double one = 1.0, zero = 0.0;
  if (d.threads > 0) openblas_set_num_threads(d.threads);
  for (auto _ : st)
    dgemm_("N", "T", &d.animals, &d.animals, &d.snps, &one, d.z.data(), &d.animals, d.z.data(), &d.animals, &zero,
           g.data(), &d.animals, 1, 1);
  benchmark::DoNotOptimize(g.data());
}

// The four in turn, three rounds, so that a drift of a loaded machine's speed falls on each.
#define GSETUP(f) BENCHMARK(f)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()
#define GSETUP_ROUND()                                                                                   \
  GSETUP(BM_lindrel_setup);                                                                            \
  BENCHMARK(BM_numpy_zzt)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();                    \
  GSETUP(BM_plink2_make_rel);                                                                          \
  GSETUP(BM_dgemm_centred)
GSETUP_ROUND();
GSETUP_ROUND();
GSETUP_ROUND();

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    const std::string shape = std::to_string(data().animals) + " x " + std::to_string(data().snps);
    r.print_time_ratio("BM_lindrel_setup", "BM_plink2_make_rel", "whole processes, " + shape + ", aim 0.5");
    r.print_time_ratio("BM_lindrel_setup", "BM_dgemm_centred", "whole process against the product alone");
    r.print_time_ratio("BM_lindrel_setup", "BM_numpy_zzt", "whole process against numpy's product alone, aim 1.0");
  });
}
