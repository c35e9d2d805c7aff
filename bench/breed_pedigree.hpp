// Benchmark support: the pedigrees of the pedigree benchmarks, 15 generations of equal size with
// the first generation founders, written into the pedigree arrays (f = 0, genotype numbers 0).
//   Breed: the sires of a generation are few males of the one before (25, then 2 % of the males),
//          the dams any female of the one before (3 % unknown).
//   Deep:  both parents any animal of the generation before.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pedigree/arrays.hpp"

namespace benchsupport {

inline constexpr int pedigree_generations = 15;

// Fills the pedigree arrays with n animals of the chosen shape, drawing from g.
inline void breed_pedigree(std::mt19937_64& g, int n, bool deep) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  constexpr int gens = pedigree_generations;
  const int per_gen = n / gens;
  auto& pa = pedigree::ped_arrays();
  pa.reset();
  pa.n = n;
  pa.maxID = n;
  pa.ped.allocate(n, 4, 0);
  std::vector<std::int32_t> sires, dams, next_sires, next_dams;
  int cur = 0;
  for (int i = 1; i <= n; ++i) {
    const int gen = std::min((i - 1) / per_gen, gens - 1);
    if (gen != cur) { // parents come from the generation just finished
      cur = gen;
      sires.swap(next_sires);
      dams.swap(next_dams);
      next_sires.clear();
      next_dams.clear();
    }
    pa.ped(i, 1) = i;
    if (gen > 0 && deep) {
      pa.ped(i, 2) = dams[g() % dams.size()];
      pa.ped(i, 3) = dams[g() % dams.size()];
    } else if (gen > 0) {
      pa.ped(i, 2) = sires[g() % sires.size()];
      if (u(g) > 0.03) pa.ped(i, 3) = dams[g() % dams.size()];
    }
    const bool male = g() % 2 == 0;
    if (deep) next_dams.push_back(i); // every animal of the generation
    else if (male && (next_sires.size() < 25 || u(g) < 0.02)) next_sires.push_back(i);
    else if (!male) next_dams.push_back(i);
  }
  pa.f.allocate_bounds(0, n, 0.0);
}

} // namespace benchsupport
