// Test matrices of the Varnex benchmarks: the inverse of the relationship matrix of a generated
// pedigree (Henderson's rules without inbreeding) and the Laplacian of a square grid plus I, as
// upper triangles in compressed rows with the diagonal first in every row.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vxbench {

struct upper {
  std::int32_t n = 0;
  std::vector<std::int32_t> ia, ja;  // 1-based compressed rows
  std::vector<double> a;
  std::int64_t nnz() const { return ia.empty() ? 0 : ia[n] - 1; }
};

struct triplet {
  std::int32_t i, j;
  double v;
};

// Sums the triplets (i <= j) into compressed rows; every row gets its diagonal, first.
inline upper assemble(std::int32_t n, std::vector<triplet>& t) {
  for (std::int32_t i = 1; i <= n; ++i) t.push_back({i, i, 0.0});
  std::sort(t.begin(), t.end(), [](const triplet& x, const triplet& y) { return x.i != y.i ? x.i < y.i : x.j < y.j; });
  upper u;
  u.n = n;
  u.ia.assign(n + 1, 0);
  u.ja.reserve(t.size());
  u.a.reserve(t.size());
  std::size_t k = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    u.ia[i - 1] = std::int32_t(u.ja.size()) + 1;
    for (; k < t.size() && t[k].i == i; ++k) {
      if (!u.ja.empty() && std::int32_t(u.ja.size()) >= u.ia[i - 1] && u.ja.back() == t[k].j)
        u.a.back() += t[k].v;
      else {
        u.ja.push_back(t[k].j);
        u.a.push_back(t[k].v);
      }
    }
  }
  u.ia[n] = std::int32_t(u.ja.size()) + 1;
  return u;
}

// A dairy-like pedigree of n animals in birth order, spread over herds of about 500 animals.
// The first 2 % of the animals of a herd are its founders. A later calf has a dam from its own
// herd, born among the herd's 1,000 animals before it (unknown with probability 0.1), and a sire
// that is an AI bull with probability 0.8 (one of the 400 bulls selected last, a bull being
// every 250th animal), else a herd bull, a male of its own herd (unknown with probability 0.3).
inline upper pedigree_inverse(std::int32_t n, unsigned seed = 20240611) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::int32_t herds = std::max(1, n / 500);
  constexpr std::int32_t herd_window = 1000, ai_every = 250, ai_active = 400;
  std::vector<std::vector<std::int32_t>> herd(herds);
  std::vector<std::int32_t> ai_bulls;
  std::vector<triplet> t;
  t.reserve(std::size_t(n) * 6);
  for (std::int32_t i = 1; i <= n; ++i) {
    auto& h = herd[std::uniform_int_distribution<std::int32_t>(0, herds - 1)(gen)];
    std::int32_t sire = 0, dam = 0;
    if (std::int32_t(h.size()) >= 10) {
      const std::int32_t lo = std::max<std::int32_t>(0, std::int32_t(h.size()) - herd_window);
      std::uniform_int_distribution<std::int32_t> pick(lo, std::int32_t(h.size()) - 1);
      if (u(gen) > 0.1) dam = h[pick(gen)];
      if (u(gen) < 0.8 && !ai_bulls.empty()) {
        const std::int32_t first = std::max<std::int32_t>(0, std::int32_t(ai_bulls.size()) - ai_active);
        sire = ai_bulls[std::uniform_int_distribution<std::int32_t>(first, std::int32_t(ai_bulls.size()) - 1)(gen)];
      } else if (u(gen) > 0.3) {
        sire = h[pick(gen)];
      }
      if (sire == dam) sire = 0;
    }
    h.push_back(i);
    if (i % ai_every == 0) ai_bulls.push_back(i);
    const std::int32_t who[3] = {i, sire, dam};
    const int known = (sire > 0) + (dam > 0);
    const double alpha = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
    const double w[3] = {1.0, -0.5, -0.5};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (who[r] > 0 && who[c] > 0 && who[r] <= who[c])
          t.push_back({who[r], who[c], alpha * w[r] * w[c]});
  }
  return assemble(n, t);
}

// The Laplacian of a side x side grid plus the identity.
inline upper grid_laplacian(std::int32_t side) {
  const std::int32_t n = side * side;
  std::vector<triplet> t;
  t.reserve(std::size_t(n) * 3);
  for (std::int32_t y = 0; y < side; ++y)
    for (std::int32_t x = 0; x < side; ++x) {
      const std::int32_t v = y * side + x + 1;
      double d = 1.0;
      if (x > 0) d += 1.0;
      if (y > 0) d += 1.0;
      if (x + 1 < side) {
        t.push_back({v, v + 1, -1.0});
        d += 1.0;
      }
      if (y + 1 < side) {
        t.push_back({v, v + side, -1.0});
        d += 1.0;
      }
      t.push_back({v, v, d});
    }
  return assemble(n, t);
}

} // namespace vxbench
