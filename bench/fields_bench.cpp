// Field splitter of the run-time on vendor-report lines (about 60 characters, 11 fields, and 450
// characters, 41 fields): rt::fields against the plain character loop; and the inbreeding kernel
// of the pedigree folder on one and on all threads.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "runtime/fields.hpp"
#include "runtime/parallel.hpp"

namespace {

// Report lines; `extra` more columns of 12 characters make long lines (other report layouts,
// genotype lines).
std::vector<std::string> report_lines(int n, int extra) {
  std::vector<std::string> v;
  std::mt19937 g(1);
  for (int i = 0; i < n; ++i) {
    v.push_back("BovineHD" + std::to_string(100000 + g() % 900000) + "\tSAMPLE" + std::to_string(i / 500) +
                "\tA\tG\tT\tC\tA\tB\t0.8" + std::to_string(g() % 10) + "\t0.51\t-0.02");
    for (int k = 0; k < extra; ++k) v.back().append("\t").append(std::to_string(1000000 + g() % 9000000)).append("x.yz");
  }
  return v;
}

void BM_FieldsSplit(benchmark::State& st) {
  const auto lines = report_lines(100000, static_cast<int>(st.range(0)));
  rt::fields f;
  for (auto _ : st) {
    std::int64_t n = 0;
    for (const auto& l : lines) {
      f.split(l, rt::separators::blanks_tabs, 9);
      n += f.count() + static_cast<std::int64_t>(f[8].size());
    }
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_FieldsSplit)->Arg(0)->Arg(30);

// The first nine fields only, as the converter splits a report line, the lines lying in one block
// (read in place: the splitter may read past a short line).
void BM_FieldsSplitPrefix(benchmark::State& st) {
  const auto lines = report_lines(100000, static_cast<int>(st.range(0)));
  std::string block;
  std::vector<std::size_t> at;
  for (const auto& l : lines) {
    at.push_back(block.size());
    block += l + "\n";
  }
  rt::fields f;
  for (auto _ : st) {
    std::int64_t n = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      f.split_prefix(std::string_view(block).substr(at[k], lines[k].size()), rt::separators::blanks_tabs, 9,
                     block.size() - at[k]);
      n += f.count() + static_cast<std::int64_t>(f[8].size());
    }
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_FieldsSplitPrefix)->Arg(0)->Arg(30);

void BM_FieldsCharLoop(benchmark::State& st) {
  const auto lines = report_lines(100000, static_cast<int>(st.range(0)));
  std::vector<std::string_view> f(64);
  for (auto _ : st) {
    std::int64_t n = 0;
    for (const auto& l : lines) {
      std::int64_t k = 0;
      rt::for_each_field(l, rt::separators::blanks_tabs, [&](std::string_view v) {
        if (k < 9) f[static_cast<std::size_t>(k)] = v;
        ++k;
      });
      n += k + static_cast<std::int64_t>(f[8].size());
    }
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_FieldsCharLoop)->Arg(0)->Arg(30);

// 10^6 animals in 10 generations, parents from the two generations before.
void BM_InbreedingML(benchmark::State& st) {
  const int size = 100000, generations = 10;
  std::mt19937 g(3);
  std::vector<std::int32_t> sire, dam;
  for (int gen = 0; gen < generations; ++gen)
    for (int k = 0; k < size; ++k) {
      std::int32_t s = 0, d = 0;
      if (gen > 0) {
        std::uniform_int_distribution<int> pick(std::max(0, gen - 2) * size + 1, gen * size);
        s = pick(g);
        d = pick(g);
      }
      sire.push_back(s);
      dam.push_back(d);
    }
  rt::threads().threads = static_cast<int>(st.range(0));
  std::vector<double> f(sire.size() + 1);
  for (auto _ : st) {
    auto s = sire, d = dam;
    pedigree::inbreeding_ml(s, d, f);
    benchmark::DoNotOptimize(f.data());
  }
  rt::threads().reset();
}
BENCHMARK(BM_InbreedingML)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
