// Benchmark of the packed genotype store: packing every line, the centred decoder over every column
// and the two statistics, each as genotypes per second on one thread next to a plain read (memcpy of
// every column) of the same packed bytes in the same run.
//
// Size: 100,000 animals x 50,000 SNPs (PACKED_BENCH_ANIMALS and PACKED_BENCH_SNPS override them);
// the lines are drawn from a pool of 64 random lines of codes 0, 1, 2 and 5 (5 % missing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "genomic/apy/packed_stats.hpp"
#include "genotypes/packed.hpp"
#include "ratio_reporter.hpp"

namespace {

// An unset variable, text without a leading number, zero or a negative value gives the fallback.
// atoi stops at the first non-digit, so "5e4" is read as 5.
int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Members are initialised in declaration order: nwords needs snps, and mp needs nwords and
// animals, so these must stay above mp. The store has one column of nwords packed words per
// animal.
struct Data {
  std::int32_t animals = env_size("PACKED_BENCH_ANIMALS", 100000);
  std::int32_t snps = env_size("PACKED_BENCH_SNPS", 50000);
  std::int32_t nwords = static_cast<std::int32_t>(genotypes::packed_word_count(snps));
  std::vector<std::vector<std::int32_t>> pool;
  rt::Matrix<std::int32_t> mp;
  std::vector<double> p, c, z, scale;
  Data() : mp(nwords, animals), p(snps), c(snps), z(snps), scale(animals) {
    std::mt19937 gen(5);
    // A drawn value is the index of its weight. The weights sum to 100, so 0, 1 and 2 come up in
    // 30, 40 and 25 % of draws, 5 in 5 %, and 3 and 4 never.
    std::discrete_distribution<int> value({30, 40, 25, 0, 0, 5});
    // Unpacked codes take four bytes each: 64 lines of 50,000 SNPs need 12.8 MB, where a line for
    // each of 100,000 animals would need 20 GB.
    pool.assign(64, std::vector<std::int32_t>(static_cast<std::size_t>(snps)));
    for (auto& l : pool)
      for (auto& x : l) x = value(gen);
  }
  // A view into mp, not a copy, so packing through it fills the store. Animals count from 1.
  std::span<std::int32_t> column(std::int32_t a) { return {mp.col(a), static_cast<std::size_t>(nwords)}; }
  double genotypes() const { return double(animals) * snps; }
};

// Built on the first call and then shared, so the columns packed by one benchmark are what the
// later ones read.
Data& data() {
  static Data d;
  return d;
}

void rate(benchmark::State& st) {
  st.counters["genotypes/s"] =
      benchmark::Counter(data().genotypes() * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_pack_genotypes(benchmark::State& st) {
  auto& d = data();
  for (auto _ : st) {
    for (std::int32_t a = 1; a <= d.animals; ++a)
      genotypes::pack_genotypes(d.column(a), d.pool[static_cast<std::size_t>(a % 64)], d.snps);
    benchmark::DoNotOptimize(d.mp.data());
  }
  rate(st);
}

void BM_memcpy_columns(benchmark::State& st) {
  auto& d = data();
  std::vector<std::int32_t> buf(static_cast<std::size_t>(d.nwords));
  for (auto _ : st) {
    for (std::int32_t a = 1; a <= d.animals; ++a) {
      std::memcpy(buf.data(), d.mp.col(a), buf.size() * sizeof(std::int32_t));
      benchmark::DoNotOptimize(buf.data());
      // Makes the compiler treat each copy as observed; without it, copies overwritten by the next
      // column could be dropped.
      benchmark::ClobberMemory();
    }
  }
  rate(st);
}

void BM_decode_centred_z(benchmark::State& st) {
  auto& d = data();
  // The centres rise evenly from 0.2 at the first SNP to just under 1.8; SNP 25,000 of 50,000 gets
  // 1.0. The product 0.8 * i is a double, so no integer division occurs.
  for (std::int32_t i = 0; i < d.snps; ++i) d.c[static_cast<std::size_t>(i)] = 2 * (0.1 + 0.8 * i / d.snps);
  const double v[4] = {1.1, 1.1, 1.1, 0};
  double total = 0;
  for (auto _ : st) {
    for (std::int32_t a = 1; a <= d.animals; ++a) {
      double s = 0;
      genotypes::decode_centred_z(d.column(a), d.snps, v, d.c, d.z, s);
      total += s;
      benchmark::DoNotOptimize(d.z.data());
    }
  }
  benchmark::DoNotOptimize(total);
  rate(st);
}

void BM_packed_allele_freq(benchmark::State& st) {
  auto& d = data();
  for (auto _ : st) {
    genomic::packed_allele_freq(d.animals, d.snps, d.nwords, d.mp, d.p);
    benchmark::DoNotOptimize(d.p.data());
  }
  rate(st);
}

void BM_packed_scale_per_animal(benchmark::State& st) {
  auto& d = data();
  std::int64_t nmiss = 0;
  for (auto _ : st) {
    genomic::packed_scale_per_animal(d.animals, d.snps, d.nwords, d.mp, d.p, d.scale, nmiss);
    benchmark::DoNotOptimize(d.scale.data());
  }
  rate(st);
}

// Benchmarks run in the order registered: packing comes first because the others read mp.
BENCHMARK(BM_pack_genotypes)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_memcpy_columns)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_decode_centred_z)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_packed_allele_freq)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_packed_scale_per_animal)->Iterations(2)->UseRealTime()->Unit(benchmark::kSecond);
// Registered a second time under the same name, so the plain copy is timed both before and after
// the statistics.
BENCHMARK(BM_memcpy_columns)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  return benchsupport::run_with_ratios(argc, argv, [](const benchsupport::RatioReporter& reporter) {
    const double copy = reporter.per_call("BM_memcpy_columns"), g = data().genotypes();
    for (const char* name :
         {"BM_pack_genotypes", "BM_decode_centred_z", "BM_packed_allele_freq", "BM_packed_scale_per_animal"}) {
      const double t = reporter.per_call(name);
      // Both times are divisors, so a missing or zero one skips the line. With g = 5e9, t = 20 s
      // and copy = 2 s it reports 2.50e+08 genotypes/s and 10.0 x.
      if (t > 0 && copy > 0)
        std::printf("%s: %.2e genotypes/s per pass, %.1f x the time of a memcpy of the packed store"
                    " (%.2e genotypes/s)\n",
                    name + 3, g / t, t / copy, g / copy);
    }
  });
}
