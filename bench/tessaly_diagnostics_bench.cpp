// Tessaly factor diagnostics at full size, in one run:
// - export_factor_ija of the L L' factor of the pedigree inverse of 10^6 animals (AMD's order)
//   beside cholmod_factor_to_sparse of CHOLMOD's supernodal factor of the same matrix and
//   permutation (a fresh copy of the factor each time, the copy not timed; ours writes into arrays
//   allocated once, as its callers give them);
// - dump_sparse_inverse of the same factor on the input pattern (the five files "spinv.out3" ..
//   "spinv.pos", which it writes in one pass) beside a plain sequential write of the same bytes;
// - dfs_groups on chains of 10^5, 10^6 and 10^7 nodes: nanoseconds per node (flat means linear).
// The dumps are written in a temporary folder that is removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#ifdef TESSALY_DIAG_BENCH_SUITESPARSE
#define TESSALY_CASES_SUITESPARSE 1
#endif
#include "ratio_reporter.hpp"
#include "runtime/units.hpp"
#include "tessaly/diagnostics.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/ordering.hpp"
#include "tessaly/symbolic.hpp"
#include "tessaly_cases.hpp"
#include "varnex_data.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

const vxbench::upper& pedigree() { return tessbench::pedigree(6); }

// AMD's order (1-based), or the natural one without SuiteSparse.
const std::vector<i32>& order() {
  static const std::vector<i32> p = [] {
    const auto& u = pedigree();
#ifdef TESSALY_DIAG_BENCH_SUITESPARSE
    return tessbench::amd_order_of(u);
#else
    std::vector<i32> perm(static_cast<std::size_t>(u.n));
    std::iota(perm.begin(), perm.end(), 1);
    return perm;
#endif
  }();
  return p;
}

// The factor L L' of the pedigree in that order.
const tessaly::solver_state& factored() {
  static const tessaly::solver_state s = [] {
    const auto& u = pedigree();
    tessaly::solver_state st;
    st.reset();
    std::vector<i32> p = order();
    i32 rank = 0;
    st.ip(19) = 1;
    if (tessaly::find_ordering(st, u.n, u.ia, u.ja, 9, std::span<i32>(p), std::nullopt) != 0 ||
        tessaly::symfac(st, u.n, u.ia, u.ja) != 0 || tessaly::numfac(st, u.n, u.ia, u.ja, u.a, rank) != 0) {
      std::fprintf(stderr, "the factorization failed\n");
      std::exit(1);
    }
    return st;
  }();
  return s;
}

std::span<const double> sx2_of(const tessaly::solver_state& s) {
  return {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())};
}

void BM_export_factor_ija(benchmark::State& state) {
  const auto& s = factored();
  const i64 L0 = s.ip(tessaly::ip_l0);
  std::vector<i32> ia(static_cast<std::size_t>(s.symbolic.n()) + 1), ja(static_cast<std::size_t>(L0));
  std::vector<double> a(static_cast<std::size_t>(L0));
  i64 count = 0;
  for (auto _ : state) {
    count = tessaly::export_factor_ija(s.symbolic, sx2_of(s), s.ip(10), std::span<i32>(ia), ja, a);
    benchmark::DoNotOptimize(a.data());
  }
  state.counters["nnz(L)"] = double(count);
  state.counters["entries/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef TESSALY_DIAG_BENCH_SUITESPARSE
void BM_cholmod_factor_to_sparse(benchmark::State& state) {
  tessbench::cholmod_given g(pedigree(), order(), true);
  cholmod_common& c = g.c;
  cholmod_factor* L = g.analyze();
  cholmod_factorize(g.A, L, &c);
  double nnz = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cholmod_factor* F = cholmod_copy_factor(L, &c);
    state.ResumeTiming();
    cholmod_sparse* S = cholmod_factor_to_sparse(F, &c);
    benchmark::DoNotOptimize(S);
    state.PauseTiming();
    nnz = double(cholmod_nnz(S, &c));
    cholmod_free_sparse(&S, &c);
    cholmod_free_factor(&F, &c);
    state.ResumeTiming();
  }
  state.counters["nnz(L)"] = nnz;
  cholmod_free_factor(&L, &c);
}
#endif

// The dumps go to a folder of their own, emptied between runs.
const std::filesystem::path& dump_folder() {
  static const std::filesystem::path p = [] {
    auto d = std::filesystem::temp_directory_path() / ("tessaly-dump-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return p;
}

const char* const dump_files[] = {"spinv.out3", "spinv.out4", "spinv.out5", "spinv.out6", "spinv.pos"};

void BM_dump_sparse_inverse(benchmark::State& state) {
  const auto& u = pedigree();
  const auto& s = factored();
  std::vector<double> values(static_cast<std::size_t>(u.nnz()));
  std::vector<i64> pos(static_cast<std::size_t>(u.nnz()));
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dump_folder());
  std::span<const i32> iperm(s.ordering.iperm.data(), std::size_t(u.n));
  for (auto _ : state) {
    if (tessaly::dump_sparse_inverse(u.n, u.ia, u.ja, values, iperm, s.symbolic, sx2_of(s), s.ip(10), pos) != 0) {
      std::fprintf(stderr, "dump: an entry outside the pattern\n");
      std::exit(1);
    }
  }
  double bytes = 0;
  for (const char* f : dump_files) bytes += double(std::filesystem::file_size(f));
  state.counters["MB"] = bytes / 1048576.0;
  state.counters["MB/s"] = benchmark::Counter(bytes / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::current_path(here);
}

// The same dump with the five names linked to /dev/null: the lookups, records and lines alone.
void BM_dump_sparse_inverse_null(benchmark::State& state) {
  const auto& u = pedigree();
  const auto& s = factored();
  std::vector<double> values(static_cast<std::size_t>(u.nnz()));
  const auto folder = dump_folder() / "null";
  std::filesystem::create_directories(folder);
  for (const char* f : dump_files) {
    std::error_code ec;
    std::filesystem::create_symlink("/dev/null", folder / f, ec);
  }
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  std::span<const i32> iperm(s.ordering.iperm.data(), std::size_t(u.n));
  for (auto _ : state)
    if (tessaly::dump_sparse_inverse(u.n, u.ia, u.ja, values, iperm, s.symbolic, sx2_of(s), s.ip(10)) != 0) std::exit(1);
  std::filesystem::current_path(here);
}

// The bytes of the five files the dump wrote, held in memory and written again with fwrite.
void BM_plain_write_dump(benchmark::State& state) {
  std::vector<std::string> bytes;
  for (const char* f : dump_files) {
    std::FILE* in = std::fopen((dump_folder() / f).c_str(), "rb");
    std::string b(std::filesystem::file_size(dump_folder() / f), '\0');
    if (in == nullptr || std::fread(b.data(), 1, b.size(), in) != b.size()) std::exit(1);
    std::fclose(in);
    bytes.push_back(std::move(b));
  }
  double total = 0;
  for (auto _ : state) {
    total = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      std::FILE* out = std::fopen((dump_folder() / ("plain" + std::to_string(k))).c_str(), "wb");
      for (std::size_t at = 0; at < bytes[k].size(); at += std::size_t(1) << 20)
        std::fwrite(bytes[k].data() + at, 1, std::min(bytes[k].size() - at, std::size_t(1) << 20), out);
      std::fclose(out);
      total += double(bytes[k].size());
    }
  }
  state.counters["MB/s"] = benchmark::Counter(total / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_dfs_groups_chain(benchmark::State& state) {
  const i32 n = i32(state.range(0));
  const auto m = static_cast<std::size_t>(n);
  std::vector<i32> parent(m), counts(m), start(m + 1), children(m), level(m);
  std::iota(parent.begin(), parent.end(), 2);
  parent.back() = 0;
  for (auto _ : state) {
    const auto r = tessaly::dfs_groups(n, parent, counts, start, children, level);
    benchmark::DoNotOptimize(r.max_level);
  }
  state.counters["ns/node"] =
      benchmark::Counter(double(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_export_factor_ija)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#ifdef TESSALY_DIAG_BENCH_SUITESPARSE
BENCHMARK(BM_cholmod_factor_to_sparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#endif
BENCHMARK(BM_dump_sparse_inverse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_dump_sparse_inverse_null)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_plain_write_dump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_dfs_groups_chain)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const int rc = benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    r.print_time_ratio("BM_export_factor_ija", "BM_cholmod_factor_to_sparse", "aim: within 1.5x of CHOLMOD's conversion");
    r.print_time_ratio("BM_dump_sparse_inverse", "BM_plain_write_dump", "the five files; aim: within 1.25x of a plain write");
    r.print_time_ratio("BM_dump_sparse_inverse_null", "BM_plain_write_dump", "the dump onto /dev/null: its own work");
  });
  std::error_code ec;
  std::filesystem::remove_all(dump_folder(), ec);
  return rc;
}
