// A22icomponents file: saving and reading the components of a 10^6-animal pedigree with 5 * 10^4
// genotyped animals, binary and text, next to a plain copy of the same file (read(2) and write(2)
// in 4 MB blocks).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "pedigree/a22i_file.hpp"
#include "ratio_reporter.hpp"
#include "runtime/units.hpp"

namespace {

constexpr std::int32_t ngen = 50000;
constexpr std::int32_t nnon = 950000;

// The folder is made on the first call and its name holds the process id, so two runs at once keep
// separate files; main removes it at the end.
const std::filesystem::path& work_dir() {
  static const std::filesystem::path d = [] {
    auto p = std::filesystem::temp_directory_path() / ("a22i_file_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

std::string path(const char* name) { return (work_dir() / name).string(); }

// rows x cols compressed rows with about per_row entries a row (first the diagonal when square),
// columns within span of the row, values of the size of A-inverse entries and factor pivots.
sparse::IJA random_rows(std::int32_t rows, std::int32_t cols, int per_row, bool square, std::mt19937_64& r) {
  // Uniform on 0 to 2 * per_row, so per_row draws on average: with per_row 6, a row gets 0 to 12.
  // Repeated columns are dropped later, so the mean is slightly lower.
  std::uniform_int_distribution<int> count(0, 2 * per_row);
  std::uniform_real_distribution<double> value(-0.7, 0.0);
  sparse::IJA m;
  m.n = rows;
  m.m = cols;
  m.ia.vec().reserve(static_cast<std::size_t>(rows) + 1);
  // Row pointers count from 1: row i holds entries ia(i) to ia(i+1) - 1. If the first row has 3
  // entries, the pointers begin 1, 4.
  m.ia.vec().push_back(1);
  std::vector<std::int32_t> row;
  for (std::int32_t i = 1; i <= rows; ++i) {
    row.clear();
    // A square matrix gets only columns right of the diagonal, at most 5000 away and cut at the
    // last column: row 949,000 of 950,000 draws from 949,001 to 950,000. In the last row lo
    // exceeds hi, a range the distribution does not allow, so nothing is drawn.
    const std::int32_t lo = square ? i + 1 : 1;
    const std::int32_t hi = square ? std::min(cols, i + 5000) : cols;
    if (lo <= hi) {
      std::uniform_int_distribution<std::int32_t> col(lo, hi);
      for (int k = count(r); k > 0; --k) row.push_back(col(r));
      std::sort(row.begin(), row.end());
      // unique drops only adjacent repeats, hence the sort before it; columns end up strictly
      // increasing.
      row.erase(std::unique(row.begin(), row.end()), row.end());
    }
    // The diagonal is smaller than every column drawn for the row, so putting it first keeps the
    // row in order. Its value lies between 1 and 3.
    if (square) {
      m.ja.vec().push_back(i);
      m.a.vec().push_back(1.0 + 2.0 * std::uniform_real_distribution<double>(0, 1)(r));
    }
    for (const std::int32_t j : row) {
      m.ja.vec().push_back(j);
      m.a.vec().push_back(value(r));
    }
    m.ia.vec().push_back(static_cast<std::int32_t>(m.ja.size()) + 1);
  }
  m.nnz = static_cast<std::int32_t>(m.ja.size());
  return m;
}

const pedigree::a22i_components& components() {
  // Built once and shared by the benchmarks. The fixed seed repeats the data only while the draws
  // below keep their order, since all take from one generator.
  static const pedigree::a22i_components c = [] {
    std::mt19937_64 r(11);
    pedigree::a22i_components x;
    x.Ai11f = random_rows(nnon, nnon, 6, true, r);
    x.Ai21 = random_rows(ngen, nnon, 2, false, r);
    x.Ai22 = random_rows(ngen, ngen, 3, true, r);
    x.iperm.allocate(nnon);
    // A random permutation of 1 to nnon.
    std::iota(x.iperm.begin(), x.iperm.end(), 1);
    std::shuffle(x.iperm.begin(), x.iperm.end(), r);
    x.A22iD.allocate(ngen);
    for (double& v : x.A22iD) v = 1.0 + std::uniform_real_distribution<double>(0, 1)(r);
    return x;
  }();
  return c;
}

const char* file_of(bool binary) { return binary ? "c.bin" : "c.txt"; }

// Writes the file only if it is missing, so that reading or copying also works when a filter
// leaves out the save benchmark.
std::int64_t ensure_file(bool binary) {
  const std::string f = path(file_of(binary));
  if (!std::filesystem::exists(f)) pedigree::save_a22i_components(components(), f, binary, 1.0);
  return static_cast<std::int64_t>(std::filesystem::file_size(f));
}

void BM_save(benchmark::State& state, bool binary) {
  const std::string f = path(file_of(binary));
  // Builds the components before the timed loop; otherwise the first save would include their
  // construction.
  components();
  for (auto _ : state) pedigree::save_a22i_components(components(), f, binary, 1.0);
  state.SetBytesProcessed(state.iterations() * ensure_file(binary));
}

void BM_read(benchmark::State& state, bool binary) {
  const std::int64_t bytes = ensure_file(binary);
  pedigree::a22i_components c;
  for (auto _ : state) {
    // Allocation is inside the timed loop and counts as part of the read.
    c.A22iD.allocate(ngen);
    // A fresh copy for each pass, so that no change made by one call reaches the next.
    std::int32_t nnon_cur = nnon;
    pedigree::read_a22i_components(c, path(file_of(binary)), binary, 1.0, ngen, nnon_cur);
    benchmark::DoNotOptimize(c.Ai11f.a.data());
  }
  rt::flush_all();
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The reference: the file copied through read(2) and write(2) in 4 MB blocks.
void BM_copy(benchmark::State& state, bool binary) {
  const std::int64_t bytes = ensure_file(binary);
  const std::string from = path(file_of(binary)), to = path("copy");
  std::vector<char> block(std::size_t(4) << 20);
  for (auto _ : state) {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The last block is usually shorter than 4 MB, so the k bytes just read are written, not the
    // whole buffer.
    for (ssize_t k; (k = ::read(in, block.data(), block.size())) > 0;)
      if (::write(out, block.data(), static_cast<std::size_t>(k)) != k) state.SkipWithError("write");
    ::close(in);
    ::close(out);
  }
  // Counts the file size once per pass, as save and read do, although a copy both reads and writes
  // it.
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK_CAPTURE(BM_save, binary, true)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, binary, true)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_copy, binary, true)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_save, text, false)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_read, text, false)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(BM_copy, text, false)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  const int status = benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& r) {
    // BENCHMARK_CAPTURE joins function and case name with a slash, as in BM_save/binary; renaming
    // either there means changing these strings too.
    for (const char* form : {"binary", "text"})
      for (const char* step : {"BM_save/", "BM_read/"})
        r.print_time_ratio(std::string(step) + form, std::string("BM_copy/") + form, "plain copy of the same file");
  });
  // Runs after all benchmarks, since they share the files in this folder; the status is kept so
  // that it can be returned after the cleanup.
  std::filesystem::remove_all(work_dir());
  return status;
}
