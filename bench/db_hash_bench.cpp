// Keyed record table on animal identifiers: 10 million 20-character identifiers inserted with
// their numbers and then all found again, next to std::unordered_map<std::string, int> on the
// same keys in the same run. Both start small and grow; the "sized" pair is given the final
// capacity up front.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/db_hash.hpp"
#include "runtime/units.hpp"

namespace {

constexpr std::int64_t key_count = 10'000'000;

// Identifiers as the pedigree files hold them: country, breed and sex, then a 13-digit number.
// Half the numbers run in sequence (herd-book blocks), half are scattered.
const std::vector<std::string>& identifiers() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(key_count);
    std::mt19937_64 gen(20240917);
    const char* countries[] = {"USA", "CAN", "DEU", "FRA", "NLD", "GBR", "ITA", "DNK"};
    const char* breeds[] = {"HOL", "JER", "BSW", "SIM"};
    char buf[32];
    for (std::int64_t i = 0; i < key_count; ++i) {
      const unsigned long long number = i % 2 == 0 ? 840003000000ull + static_cast<unsigned long long>(i)
                                                   : gen() % 10000000000000ull;
      std::snprintf(buf, sizeof buf, "%s%s%c%013llu", countries[gen() % 8], breeds[gen() % 4], "MF"[gen() % 2], number);
      k.emplace_back(buf, 20);
    }
    return k;
  }();
  return keys;
}

// The growth lines would fill the report: standard output goes elsewhere while the table runs.
struct QuietStdout {
  QuietStdout() { rt::open(6, "/dev/null", {rt::Status::replace}); }
  ~QuietStdout() { rt::close(6); }
};

void run_db_hash(benchmark::State& state, std::int32_t capacity) {
  const auto& keys = identifiers();
  for (auto _ : state) {
    QuietStdout quiet;
    common::db_hash t;
    common::add_fields(t, "OrigID", "char", 25);
    common::add_fields(t, "ren", "int");
    common::set_index(t, "OrigID");
    common::setup_db(t, capacity);
    std::int32_t n = 0;
    for (const auto& k : keys) {
      common::insert_el_char(t, "OrigID", k);
      common::insert_el_int(t, "ren", ++n);
    }
    std::int64_t sum = 0;
    for (const auto& k : keys) {
      if (common::find_rec(t, k)) sum += common::get_el_int(t, "ren");
    }
    benchmark::DoNotOptimize(sum);
    state.counters["slots"] = t.entries;
    if (sum != key_count * (key_count + 1) / 2) state.SkipWithError("a key was not found");
  }
  state.SetItemsProcessed(state.iterations() * key_count * 2);
}

void run_unordered_map(benchmark::State& state, bool sized) {
  const auto& keys = identifiers();
  for (auto _ : state) {
    std::unordered_map<std::string, int> m;
    if (sized) m.reserve(static_cast<std::size_t>(key_count));
    int n = 0;
    for (const auto& k : keys) m.emplace(k, ++n);
    std::int64_t sum = 0;
    for (const auto& k : keys) {
      auto it = m.find(k);
      if (it != m.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
    if (sum != key_count * (key_count + 1) / 2) state.SkipWithError("a key was not found");
  }
  state.SetItemsProcessed(state.iterations() * key_count * 2);
}

void BM_db_hash_grown(benchmark::State& state) { run_db_hash(state, 100); }
void BM_unordered_map_grown(benchmark::State& state) { run_unordered_map(state, false); }
// 10 million keys at 70 % need 14.3 million slots; the grown table ends at 100 * 2^18.
void BM_db_hash_sized(benchmark::State& state) { run_db_hash(state, 100 << 18); }
void BM_unordered_map_sized(benchmark::State& state) { run_unordered_map(state, true); }

} // namespace

BENCHMARK(BM_db_hash_grown)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_unordered_map_grown)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_db_hash_sized)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_unordered_map_sized)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
