// Relationship-matrix files: writing and reading the upper triangle of a dense G as new-layout text
// and binary records, against plain large writes and reads of the same number of bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "genomic/matrix_files.hpp"
#include "runtime/units.hpp"

namespace {

// Order of the matrix: 8000 animals give 32 million elements, about 0.8 GB of text or binary.
constexpr int order = 8000;

const std::filesystem::path& work_dir() {
  static const std::filesystem::path d = [] {
    auto p = std::filesystem::temp_directory_path() / ("matrix_files_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

std::string path(const char* name) { return (work_dir() / name).string(); }

// A symmetric matrix with values of the size of genomic relationships.
const sparse::densem& matrix() {
  static const sparse::densem m = [] {
    sparse::densem g;
    sparse::init_densem(g, order);
    std::mt19937_64 r(7);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    for (int j = 1; j <= order; ++j) {
      for (int i = 1; i < j; ++i) g.x(i, j) = g.x(j, i) = u(r);
      g.x(j, j) = 1.0 + u(r);
    }
    return g;
  }();
  return m;
}

std::int64_t file_bytes(const std::string& p) { return static_cast<std::int64_t>(std::filesystem::file_size(p)); }

void BM_write(benchmark::State& state) {
  const bool lbin = state.range(0) != 0;
  const std::string f = path(lbin ? "G.bin" : "G.txt");
  for (auto _ : state) genomic::printGmA22_densem(matrix(), f, "internal", {.lbin = lbin});
  state.SetBytesProcessed(state.iterations() * file_bytes(f));
  state.SetLabel(lbin ? "binary" : "text");
}

void BM_read(benchmark::State& state) {
  const bool lbin = state.range(0) != 0;
  const std::string f = path(lbin ? "G.bin" : "G.txt");
  if (!std::filesystem::exists(f)) genomic::printGmA22_densem(matrix(), f, "internal", {.lbin = lbin});
  sparse::densem r;
  for (auto _ : state) {
    genomic::read_matrix_ijv(r, f, lbin, order);
    benchmark::DoNotOptimize(r.x.data());
  }
  rt::flush_all();
  state.SetBytesProcessed(state.iterations() * file_bytes(f));
  state.SetLabel(lbin ? "binary" : "text");
}

// The reference: the bytes of the binary file through write(2) (argument 0) or read(2) (1) in
// 4 MB blocks, the unit layer's own path to the disk without any formatting or framing.
void BM_raw(benchmark::State& state) {
  const bool reading = state.range(0) != 0;
  const std::string f = path("raw.bin");
  const std::int64_t bytes = std::int64_t(order) * (order + 1) / 2 * 24;
  std::vector<char> block(std::size_t(4) << 20, 'x');
  auto write_all = [&] {
    int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::int64_t left = bytes; left > 0;) {
      auto k = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(block.size())));
      if (::write(fd, block.data(), k) != static_cast<ssize_t>(k)) state.SkipWithError("write");
      left -= static_cast<std::int64_t>(k);
    }
    ::close(fd);
  };
  if (reading && !std::filesystem::exists(f)) write_all();
  for (auto _ : state) {
    if (!reading) {
      write_all();
      continue;
    }
    int fd = ::open(f.c_str(), O_RDONLY);
    while (::read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetLabel(reading ? "read(2)" : "write(2)");
}

BENCHMARK(BM_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(work_dir());
  return 0;
}
