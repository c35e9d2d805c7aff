// Pair and trio counts of Mendelian conflicts and the pair decision; the announcement of the trio
// table once a run.
#include "genotypes/mendelian.hpp"

#include <algorithm>

#include "genotypes/state.hpp"
#include "genotypes/qc_steps.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

inline bool opposing(std::int8_t a, std::int8_t b) { return (a | b) == 2 && a != b; }

// Counts test(i) over positions 0..n-1 not skipped, storing each result as its flag.
template <class Test>
std::int32_t count_marked(std::size_t n, Test test, std::span<std::int32_t> flags, std::span<const std::int8_t> skip) {
  std::fill(flags.begin(), flags.end(), 0);
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < skip.size() && skip[i] != 0) continue;
    const std::int32_t v = test(i);
    count += v;
    if (i < flags.size()) flags[i] = v;
  }
  return count;
}

} // namespace

void qc::announce_trio_table(bool& set) {
  if (set) return;
  rt::print("Set trio conflict table");
  set = true;
}

std::int32_t count_opposing_homozygotes(code_vector a, code_vector b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += opposing(a[i], b[i]);
  return count;
}

void mark_opposing_homozygotes(code_vector a, code_vector b, std::int32_t& count, std::span<std::int32_t> flags,
                               std::span<const std::int8_t> skip) {
  count = count_marked(std::min(a.size(), b.size()), [&](std::size_t i) { return std::int32_t(opposing(a[i], b[i])); },
                       flags, skip);
}

std::int32_t count_trio_conflicts(code_vector parent1, code_vector parent2, code_vector offspring) {
  std::int32_t count = 0;
  mark_trio_conflicts(parent1, parent2, offspring, count);
  return count;
}

void mark_trio_conflicts(code_vector parent1, code_vector parent2, code_vector offspring, std::int32_t& count,
                         std::span<std::int32_t> flags, std::span<const std::int8_t> skip) {
  qc::announce_trio_table(state().trio_table_set);  // the run's announcement, kept in the module state
  const std::size_t n = std::min({offspring.size(), parent1.size(), parent2.size()});
  count = count_marked(n, [&](std::size_t i) { return trio_conflict(parent1[i], parent2[i], offspring[i]); }, flags, skip);
}

bool is_parent_conflict(std::int32_t count, std::int32_t n, const pair_rule& rule) {
  if (rule.count_rule) return count > rule.exclusion_threshold_nb;
  const float fraction = static_cast<float>(count) / static_cast<float>(n);
  return static_cast<double>(fraction) > rule.exclusion_threshold;
}

} // namespace genotypes
