// Benchmark of the genomic set-up on the APY block road (type 2): a generated pedigree, cross-
// reference and SNP file, then the phases in the set-up's order, each timed: the SNP file into the
// packed store with the minimal preparation, the blocks of G with the partial A22 and the tuning,
// and the block inverse. Beside it DSYRK and DGEMM of the shapes of the blocks (Zp'Zp and Zp'Zy by
// chunks of 1024 non-core animals) on decoded arrays; the set-up's peak memory is shown next to the
// packed store plus the blocks.
//
// Sizes: APYS_CORE core (default 1,000) and APYS_NONCORE non-core animals (9,000), APYS_SNPS SNPs
// (10,000); the size is 3,000 / 47,000 / 40,000. The pedigree holds 1.2 times the genotyped
// animals, the genotyped ones the youngest. Files go to a folder under APYS_DIR (default the
// working directory) and are removed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "breed_pedigree.hpp"
#include "dense/lapack.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotype_data.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/units.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

int n_core() { return benchsupport::env_size("APYS_CORE", 1000); }
int n_noncore() { return benchsupport::env_size("APYS_NONCORE", 9000); }
int n_snp() { return benchsupport::env_size("APYS_SNPS", 10000); }

double peak_gb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0 / 1e9;
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::filesystem::path work_dir() {
  const char* d = std::getenv("APYS_DIR");
  return std::filesystem::absolute(std::filesystem::path(d ? d : ".") / "apy_setup_bench.tmp");
}

// Pedigree, cross-reference (third column: 1 core) and SNP file of ngen = np + ny animals.
void write_data(const std::filesystem::path& dir, int np, int ny, int nsnp) {
  const int ngen = np + ny, nped = ngen + ngen / 5;
  std::mt19937_64 g(7);
  benchsupport::breed_pedigree(g, nped, false);
  const auto& pa = pedigree::ped_arrays();
  {
    std::ofstream ped(dir / "ped.txt");
    for (int i = 1; i <= nped; ++i) ped << i << ' ' << pa.ped(i, 2) << ' ' << pa.ped(i, 3) << '\n';
  }
  std::vector<double> p(static_cast<std::size_t>(nsnp));
  std::uniform_real_distribution<double> u(0.05, 0.95);
  for (double& x : p) x = u(g);
  std::vector<int> core(static_cast<std::size_t>(ngen), 0);
  for (int k = 0; k < np; ++k) core[static_cast<std::size_t>(g() % static_cast<std::uint64_t>(ngen))] = 1;
  std::ofstream xref(dir / "snp.txt_XrefID"), snp(dir / "snp.txt");
  std::string line;
  std::uniform_real_distribution<double> r(0.0, 1.0);
  for (int i = 0; i < ngen; ++i) {
    const int animal = nped - ngen + 1 + i;
    xref << animal << " ID" << animal << ' ' << core[static_cast<std::size_t>(i)] << '\n';
    char id[16];
    std::snprintf(id, sizeof id, "%-10d ", animal);
    line = id;
    for (int j = 0; j < nsnp; ++j) {
      const double q = p[static_cast<std::size_t>(j)];
      const int code = r(g) < 0.01 ? 5 : (r(g) < q) + (r(g) < q);
      line.push_back(static_cast<char>('0' + code));
    }
    line.push_back('\n');
    snp << line;
  }
}

void apy_options(genomic::genomic_options& o, genomic::apy& a) {
  o.genomic = true;
  o.qc.SNP_file = "snp.txt";
  o.xref_file = "snp.txt_XrefID";
  o.read_snp_file = true;
  o.qc.verify_parentage = 0;
  o.thrWarnCorAG = o.thrStopCorAG = -1.0;
  o.no_quality_control = true;
  a.type = 2;
  a.pos = 3;
  a.threshold = 1;
  a.group.assign(1, 'p');
  a.op.assign("ge", 2);
  o.apy_on = o.ApyGi.make = o.apy_blocks = true;
  for (auto* m : {&o.G, &o.A22, &o.Gi, &o.A22i, &o.GimA22i}) m->make = m->read = false;
}

void BM_setup_type2(benchmark::State& st) {
  const int np = n_core(), ny = n_noncore(), nsnp = n_snp();
  const auto dir = work_dir();
  std::filesystem::create_directories(dir);
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  write_data(dir, np, ny, nsnp);
  pedigree::ped_arrays().reset();
  for (auto _ : st) {
    auto& o = genomic::options();
    auto& a = genomic::apy_data();
    auto& s = genomic::setup_data();
    auto& gs = genotypes::state();
    o.reset();
    a.reset();
    s.reset();
    gs.reset();
    apy_options(o, a);

    // The entry of the set-up, then its phases one by one.
    const int ped_unit = 51;
    rt::open(ped_unit, "ped.txt", {rt::Status::old, rt::Form::formatted, rt::Action::read});
    pedigree::GET_PED(std::nullopt, ped_unit, o.ped);
    s.snp_unit = rt::free_unit();
    rt::open(s.snp_unit, "snp.txt", {rt::Status::old, rt::Form::formatted, rt::Action::read});
    s.xref_unit = rt::free_unit();
    rt::open(s.xref_unit, "snp.txt_XrefID", {rt::Status::old, rt::Form::formatted, rt::Action::read});
    s.ngen = genomic::read_xref(s.xref_unit, pedigree::ped_arrays());
    gs.genId.allocate(s.ngen, 1, 0);
    gs.gen_removed.allocate(s.ngen, 1, 0);
    auto& pa = pedigree::ped_arrays();
    for (std::int32_t p = 1; p <= pa.n; ++p)
      if (pa.ped(p, 4) != 0) gs.genId(pa.ped(p, 4)) = p;
    genomic::apy_split(s.xref_unit, s.ngen, o.apy_blocks, o.msg, a);
    const genomic::setup_context c = genomic::module_context();

    auto t0 = clock_type::now();
    s.qc = genomic::snp_phase(c).qc;
    const double read_s = seconds_since(t0);
    t0 = clock_type::now();
    genomic::g_phase({c, s.qc, s.A22});
    const double blocks_s = seconds_since(t0);
    t0 = clock_type::now();
    genomic::inverse_phase({c, s.A22, s.G});
    const double inverse_s = seconds_since(t0);

    const double packed_gb = (4.0 * static_cast<double>(a.Mp.rows()) * static_cast<double>(a.Mp.cols()) +
                              8.0 * (static_cast<double>(np) * np + static_cast<double>(np) * ny + ny)) / 1e9;
    st.counters["read_pack_s"] = read_s;
    st.counters["blocks_s"] = blocks_s;
    st.counters["inverse_s"] = inverse_s;
    st.counters["peak_GB"] = peak_gb();
    st.counters["Mp_blocks_GB"] = packed_gb;
    st.counters["peak_ratio"] = peak_gb() / packed_gb;
    rt::reset_units();
  }
  std::filesystem::current_path(here);
  std::filesystem::remove_all(dir);
}

// DSYRK of Zp (nsnp x np) and DGEMM of Zp' with one chunk of 1024 decoded non-core columns per
// chunk of the non-core animals: the arithmetic of the blocks of G.
void BM_dsyrk_dgemm_reference(benchmark::State& st) {
  int np = n_core(), ny = n_noncore(), nsnp = n_snp();
  int chunk = std::min(1024, ny);
  rt::Matrix<double> zp(nsnp, np), zy(nsnp, chunk), gpp(np, np), gpy(np, ny);
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : zp) x = u(g);
  for (double& x : zy) x = u(g);
  const double w = 1.0, one = 1.0;
  for (auto _ : st) {
    dsyrk_("L", "T", &np, &nsnp, &w, zp.data(), &nsnp, &one, gpp.data(), &np, 1, 1);
    for (int start = 0; start < ny; start += chunk) {
      int width = std::min(chunk, ny - start);
      dgemm_("T", "N", &np, &width, &nsnp, &w, zp.data(), &nsnp, zy.data(), &nsnp, &one,
             gpy.data() + static_cast<std::int64_t>(start) * np, &np, 1, 1);
    }
    benchmark::DoNotOptimize(gpy.data());
  }
}

BENCHMARK(BM_setup_type2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_dsyrk_dgemm_reference)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
