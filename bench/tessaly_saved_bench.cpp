// Tessaly saved states at full size: the state file of the factor of a single-step matrix (the
// pedigree inverse of 2·10^5 animals with a dense block among 10^4 genotyped ones, factorized
// through Varnex90 with use_tessaly in AMD's order), saved and loaded with the solver's own routines,
// beside a plain sequential write and read of the same bytes with POSIX write and read (into
// buffers allocated for the read, as the load allocates its arrays), and beside Varnex90's "savef"
// and "loadf" of the same factor on a caller's unit. MB/s of the state's bytes, and the ratios
// beside the aim (within 1.25x of the plain write and read). The files live in a folder of the
// system's temporary directory, removed at the end; the page cache serves both sides alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "runtime/units.hpp"
#include "tessaly/saved.hpp"
#include "tessaly/state.hpp"
#include "tessaly/tessaly.hpp"
#include "tessaly_data.hpp"
#include "varnex/varnex.hpp"
#include "varnex/varnex90.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

constexpr i32 animals = 200'000, genotyped = 10'000;
constexpr int state_unit = 10, varnex_unit = 33;

// The working folder of the run (the state file is fort.10 of the working directory).
void enter_bench_folder() {
  static const std::filesystem::path p = [] {
    auto d = std::filesystem::temp_directory_path() / ("tessaly-saved-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    });
    return d;
  }();
  std::filesystem::current_path(p);
}

// The byte ranges of the state's ten arrays and parameters.
std::vector<std::span<const std::byte>> state_bytes() {
  const tessaly::solver_state& s = tessaly::state();
  std::vector<std::span<const std::byte>> r;
  auto add = [&](const auto& a) {
    r.push_back({reinterpret_cast<const std::byte*>(a.data()), std::size_t(a.size()) * sizeof(*a.data())});
  };
  add(s.ordering.perm);
  add(s.ordering.iperm);
  add(s.symbolic.snode);
  add(s.symbolic.snmap);
  add(s.symbolic.stree);
  add(s.symbolic.valptr);
  add(s.symbolic.rowptr);
  add(s.symbolic.rowind);
  add(s.factor.sx2);
  add(s.factor.cflag);
  add(s.iparm);
  add(s.rparm);
  return r;
}

// The matrix, factorized once; the bytes of its state.
struct fixture {
  sparse::IJA A;
  i64 bytes = 0;
};
fixture& factored() {
  static fixture f = [] {
    enter_bench_folder();
    fixture g;
    {
      const vxbench::upper u = tessbench::single_step(animals, genotyped);
      g.A.n = u.n;
      g.A.nnz = i32(u.nnz());
      g.A.ia.vec() = u.ia;
      g.A.ja.vec() = u.ja;
      g.A.a.vec() = u.a;
    }
    varnex::module().use_tessaly = true;
    varnex::Varnex90("factorization", g.A);
    for (const auto& b : state_bytes()) g.bytes += i64(b.size());
    std::printf("state of %.3f GB: n = %d, %lld entries of sx2\n", double(g.bytes) / 1e9, g.A.n,
                static_cast<long long>(tessaly::state().ip(44)));
    return g;
  }();
  return f;
}

void rate(benchmark::State& state, i64 bytes) {
  state.counters["MB/s"] = benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_save_state(benchmark::State& state) {
  const fixture& f = factored();
  for (auto _ : state)
    if (tessaly::save_state_to_file(tessaly::state(), state_unit) != 0) state.SkipWithError("save failed");
  rate(state, f.bytes);
}

void BM_load_state(benchmark::State& state) {
  const fixture& f = factored();
  for (auto _ : state)
    if (tessaly::load_state_from_file(tessaly::state(), state_unit) != 0) state.SkipWithError("load failed");
  rate(state, f.bytes);
}

void BM_posix_write(benchmark::State& state) {
  const fixture& f = factored();
  const auto parts = state_bytes();
  for (auto _ : state) {
    const int fd = ::open("plain.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& b : parts)
      for (std::size_t at = 0; at < b.size();) {
        const ssize_t w = ::write(fd, b.data() + at, b.size() - at);
        if (w <= 0) std::abort();
        at += std::size_t(w);
      }
    ::close(fd);
  }
  rate(state, f.bytes);
}

void BM_posix_read(benchmark::State& state) {
  const fixture& f = factored();
  const auto parts = state_bytes();
  for (auto _ : state) {
    const int fd = ::open("plain.bin", O_RDONLY);
    std::vector<std::unique_ptr<std::byte[]>> held;
    for (const auto& b : parts) {
      held.emplace_back(new std::byte[b.size()]);
      for (std::size_t at = 0; at < b.size();) {
        const ssize_t r = ::read(fd, held.back().get() + at, b.size() - at);
        if (r <= 0) std::abort();
        at += std::size_t(r);
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(held.data());
  }
  rate(state, f.bytes);
}

void varnex_step(const char* word) {
  fixture& f = factored();
  if (!rt::is_open(varnex_unit)) rt::open(varnex_unit, "varnex.fac", {rt::Status::replace, rt::Form::unformatted});
  varnex::Varnex90(word, f.A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, varnex_unit);
}

void BM_varnex_savef(benchmark::State& state) {
  const fixture& f = factored();
  for (auto _ : state) varnex_step("sfi");
  rate(state, f.bytes);
}

void BM_varnex_loadf(benchmark::State& state) {
  const fixture& f = factored();
  for (auto _ : state) varnex_step("lfi");
  rate(state, f.bytes);
}

} // namespace

BENCHMARK(BM_posix_write)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_save_state)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_posix_read)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_load_state)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_varnex_savef)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_varnex_loadf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    r.print_time_ratio("BM_save_state", "BM_posix_write", "aim: within 1.25x of the plain write");
    r.print_time_ratio("BM_load_state", "BM_posix_read", "aim: within 1.25x of the plain read");
    r.print_time_ratio("BM_varnex_savef", "BM_save_state", "Varnex90's savef on a caller's unit");
    r.print_time_ratio("BM_varnex_loadf", "BM_load_state", "Varnex90's loadf on a caller's unit");
  });
}
