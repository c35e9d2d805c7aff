// Benchmark of Lindrel without a direct inverse of A22 on its two sparse packages: whole processes
// (OPTION noA22directinv 1 with saveDiagA22iRen) on the Varnex package and with OPTION use_tessaly,
// for every method of the diagonal of the A22 inverse that the factor of Ai11 serves (whichA22iDiag
// 1, 2, 4 and 5), on 10^6 animals with 10^4 genotyped at 2,000 SNPs (A22I_PACKAGE_ANIMALS,
// A22I_PACKAGE_GENOTYPED) and 4 threads (A22I_PACKAGE_THREADS). Each pair runs in turn, Tessaly
// first. Prints, for each method, the whole runs and the steps (the factorization of Ai11 and the
// diagonal, from the run's own elapsed lines) on Tessaly against Varnex: the aim is at most 1 for
// the whole run of every method and at most 0.5 for the diagonal of method 1. The data go to
// A22I_PACKAGE_DIR (default: the system temporary folder); each run's output to a log there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "genotype_data.hpp"
#include "runtime/spawn.hpp"

namespace {

namespace fs = std::filesystem;

struct Data {
  int animals = benchsupport::env_size("A22I_PACKAGE_ANIMALS", 1000000);
  int genotyped = benchsupport::env_size("A22I_PACKAGE_GENOTYPED", 10000);
  int threads = benchsupport::env_size("A22I_PACKAGE_THREADS", 4);
  fs::path dir;

  Data() {
    const char* d = std::getenv("A22I_PACKAGE_DIR");
    dir = (d ? fs::path(d) : fs::temp_directory_path()) /
          ("a22i-package-" + std::to_string(animals) + "-" + std::to_string(genotyped));
    fs::create_directories(dir);
    if (!fs::exists(dir / "true_genotypes.txt_XrefID")) make();
  }

  void make() {
    const std::string gen = std::string(SUITE_BIN_DIR) + "/gen_example";
    if (rt::spawn({gen, "--out", dir.string(), "--animals", std::to_string(animals), "--genotyped",
                   std::to_string(genotyped), "--snps", "2000", "--report", "0"}) != 0)
      throw std::runtime_error("gen_example did not run");
    fs::copy_file(dir / "snps2lindrel_XrefID", dir / "true_genotypes.txt_XrefID", fs::copy_options::overwrite_existing);
  }

  // The parameter file of one run; its name.
  std::string parfile(int method, bool tessaly) const {
    const std::string name = std::string(tessaly ? "tessaly" : "varnex") + std::to_string(method) + ".par";
    std::ifstream in(dir / "parameters.txt");
    std::ofstream par(dir / name);
    for (std::string l; std::getline(in, l);)
      par << (l == "OPTION SNP_file snps2lindrel" ? "OPTION SNP_file true_genotypes.txt" : l) << '\n';
    par << "OPTION verify_parentage 0\nOPTION noA22directinv 1\nOPTION saveDiagA22iRen\nOPTION whichA22iDiag " << method
        << '\n';
    if (tessaly) par << "OPTION use_tessaly\n";
    return name;
  }
};

Data& data() {
  static Data d;
  return d;
}

// Runs Lindrel on the parameter file in the data folder, its output to log; wall seconds.
double run_lindrel(const Data& d, const std::string& par, const std::string& log) {
  std::ofstream(d.dir / (par + ".name")) << par << '\n';
  const auto cwd = fs::current_path();
  fs::current_path(d.dir);
  const int saved_in = ::dup(0), saved_out = ::dup(1), saved_err = ::dup(2);
  const int in = ::open((par + ".name").c_str(), O_RDONLY), out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in, 0), ::dup2(out, 1), ::dup2(out, 2);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = rt::spawn({"env", "OMP_NUM_THREADS=" + std::to_string(d.threads), std::string(SUITE_BIN_DIR) + "/lindrel"});
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::dup2(saved_in, 0), ::dup2(saved_out, 1), ::dup2(saved_err, 2);
  for (int f : {in, out, saved_in, saved_out, saved_err}) ::close(f);
  fs::current_path(cwd);
  return rc == 0 ? s : -1.0;
}

// The elapsed seconds of the line after the first line of the log that begins with head.
double step_seconds(const fs::path& log, const std::string& head) {
  std::ifstream in(log);
  bool seen = false;
  for (std::string l; std::getline(in, l);) {
    if (!seen) {
      seen = l.rfind(head, 0) == 0;
      continue;
    }
    const auto p = l.find("elapsed time=");
    if (p != std::string::npos) return std::stod(l.substr(p + 13));
  }
  return -1.0;
}

struct times {
  double whole = 0, factor = 0, diagonal = 0;
};
std::map<std::pair<int, bool>, times> results;

void BM_lindrel_noa22(benchmark::State& st, int method) {
  Data& d = data();
  for (auto _ : st) {
    for (const bool tessaly : {true, false}) {
      const std::string par = d.parfile(method, tessaly), log = par + ".log";
      times t;
      t.whole = run_lindrel(d, par, log);
      if (t.whole < 0) {
        st.SkipWithError("lindrel did not run: see the log in the data folder");
        return;
      }
      t.factor = step_seconds(d.dir / log, "    Sparse package:");
      t.diagonal = step_seconds(d.dir / log, "    Computing exact/approximated diagonals of A22i");
      results[{method, tessaly}] = t;
    }
  }
}

} // namespace

BENCHMARK_CAPTURE(BM_lindrel_noa22, exact, 1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_lindrel_noa22, exact_multi, 2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_lindrel_noa22, monte_carlo, 4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_lindrel_noa22, monte_carlo_multi, 5)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const Data& d = data();
  std::printf("%d animals, %d genotyped, %d threads; seconds Tessaly / Varnex\n", d.animals, d.genotyped, d.threads);
  for (const int method : {1, 2, 4, 5}) {
    const auto t = results.find({method, true}), v = results.find({method, false});
    if (t == results.end() || v == results.end()) continue;
    std::printf("whichA22iDiag %d: whole run %.1f / %.1f = %.3f (aim <= 1); factorization %.1f / %.1f; "
                "diagonal %.1f / %.1f = %.3f%s\n",
                method, t->second.whole, v->second.whole, t->second.whole / v->second.whole, t->second.factor,
                v->second.factor, t->second.diagonal, v->second.diagonal, t->second.diagonal / v->second.diagonal,
                method == 1 ? " (aim <= 0.5)" : "");
  }
  benchmark::Shutdown();
}
