// Test support of the pedigree tests: small pedigrees put into the pedigree arrays, and random
// pedigrees numbered parents first with a sample of genotyped animals.
#pragma once
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "pedigree/arrays.hpp"

namespace pedtest {

// sire[i-1] and dam[i-1] of animal i (0 unknown).
struct Ped {
  std::vector<int> sire, dam;
};

// Puts the pedigree into the pedigree arrays as GET_PED leaves it (f = 0), with genotype numbers in
// column 4 as the set-up fills them.
inline void load(const Ped& p, const std::vector<std::int32_t>& genId) {
  auto& pa = pedigree::ped_arrays();
  pa.reset();
  const int n = static_cast<int>(p.sire.size());
  pa.n = n;
  pa.maxID = n;
  pa.ped.allocate(n, 4, 0);
  for (int i = 1; i <= n; ++i) {
    pa.ped(i, 1) = i;
    pa.ped(i, 2) = p.sire[i - 1];
    pa.ped(i, 3) = p.dam[i - 1];
  }
  for (std::size_t j = 0; j < genId.size(); ++j) pa.ped(genId[j], 4) = static_cast<std::int32_t>(j) + 1;
  pa.f.allocate_bounds(0, n, 0.0);
}

// The shape of a random pedigree: founders animals without parents, then parents among the window
// animals before (each unknown one time in unknown_one_in), every sib_every-th animal a full sib of
// the one before.
struct shape {
  int founders = 20, window = 60, sib_every = 5, unknown_one_in = 8;
};

struct Random {
  Ped ped;
  std::vector<std::int32_t> genId;  // ngen genotyped animals in random order
};

inline Random random_pedigree(unsigned seed, int n, int ngen, const shape& s = {}) {
  std::mt19937 g(seed);
  Random r;
  for (int i = 1; i <= n; ++i) {
    int sire = 0, dam = 0;
    if (i > s.founders && i % s.sib_every == 0) {
      sire = r.ped.sire.back();
      dam = r.ped.dam.back();
    } else if (i > s.founders) {
      std::uniform_int_distribution<int> pick(std::max(1, i - s.window), i - 1);
      sire = g() % static_cast<unsigned>(s.unknown_one_in) == 0 ? 0 : pick(g);
      dam = g() % static_cast<unsigned>(s.unknown_one_in) == 0 ? 0 : pick(g);
      if (dam == sire) dam = 0;
    }
    r.ped.sire.push_back(sire);
    r.ped.dam.push_back(dam);
  }
  std::vector<std::int32_t> all(static_cast<std::size_t>(n));
  std::iota(all.begin(), all.end(), 1);
  std::shuffle(all.begin(), all.end(), g);
  r.genId.assign(all.begin(), all.begin() + ngen);
  return r;
}

} // namespace pedtest
