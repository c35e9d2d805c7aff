// Test fixtures of the sparse factorization packages (Varnex, Tessaly): small symmetric matrices
// (dense and upper-stored compressed rows), pedigree-like and random patterns, and the independent
// references the tests compare with: symbolic elimination on sets and dense LAPACK solves.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dense/lapack.hpp"

namespace vxtest {

using i32 = std::int32_t;

// Dense symmetric matrix of order n, column-major, element (i, j) 1-based.
struct dense {
  i32 n = 0;
  std::vector<double> x;
  explicit dense(i32 order = 0) : n(order), x(std::size_t(order) * order, 0.0) {}
  double& operator()(i32 i, i32 j) { return x[std::size_t(i - 1) + std::size_t(j - 1) * n]; }
  double operator()(i32 i, i32 j) const { return x[std::size_t(i - 1) + std::size_t(j - 1) * n]; }
  void add_sym(i32 i, i32 j, double v) {
    (*this)(i, j) += v;
    if (i != j) (*this)(j, i) += v;
  }
};

// Upper triangle in compressed rows, every row starting with its diagonal, other columns ascending.
struct upper {
  i32 n = 0;
  std::vector<i32> ia, ja;
  std::vector<double> a;
  i32 nnz() const { return ia.empty() ? 0 : ia[n] - 1; }
};

inline upper to_upper(const dense& d) {
  upper u;
  u.n = d.n;
  u.ia.push_back(1);
  for (i32 i = 1; i <= d.n; ++i) {
    u.ja.push_back(i);
    u.a.push_back(d(i, i));
    for (i32 j = i + 1; j <= d.n; ++j)
      if (d(i, j) != 0.0) {
        u.ja.push_back(j);
        u.a.push_back(d(i, j));
      }
    u.ia.push_back(i32(u.ja.size()) + 1);
  }
  return u;
}

// The pattern of order n with a unit diagonal and the off-diagonal edges {a, b} (value 1 each).
inline upper from_edges(i32 n, const std::vector<std::pair<i32, i32>>& edges) {
  dense d(n);
  for (i32 i = 1; i <= n; ++i) d(i, i) = 1.0;
  for (auto [a, b] : edges) d.add_sym(a, b, 1.0);
  return to_upper(d);
}

// Inverse of a pedigree relationship matrix by Henderson's rules (no inbreeding): animals in
// birth order, each parent drawn from the `window` animals before, unknown with probability 0.2.
inline dense pedigree_inverse(i32 n, unsigned seed, i32 window = 8) {
  dense d(n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (i32 i = 1; i <= n; ++i) {
    i32 par[2] = {0, 0};
    for (auto& p : par)
      if (i > 2 && u(gen) > 0.2) p = std::max<i32>(1, i - 1 - i32(u(gen) * std::min<i32>(window, i - 1)));
    if (par[0] == par[1]) par[1] = 0;
    const int known = (par[0] > 0) + (par[1] > 0);
    const double w = known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0;
    d(i, i) += w;
    for (i32 p : par)
      if (p > 0) d.add_sym(i, p, -w / 2);
    for (i32 p : par)
      for (i32 q : par)
        if (p > 0 && q > 0) d(p, q) += w / 4;
  }
  return d;
}

// A random symmetric positive-definite matrix: random off-diagonal entries with density p,
// diagonally dominant.
inline dense random_spd(i32 n, double p, unsigned seed) {
  dense d(n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (i32 i = 1; i <= n; ++i)
    for (i32 j = i + 1; j <= n; ++j)
      if (u(gen) < p) d.add_sym(i, j, u(gen) - 0.5);
  for (i32 i = 1; i <= n; ++i) {
    double s = 1.0;
    for (i32 j = 1; j <= n; ++j)
      if (j != i) s += std::abs(d(i, j));
    d(i, i) = s + u(gen);
  }
  return d;
}

// D·A·D with D(i) = 10^(6 (i − 1) / (n − 1) − 3): diagonals from about 1e-6 to 1e6 times A's, so
// that tolerances relative to each row's diagonal are exercised.
inline dense scaled(dense d) {
  const i32 n = d.n;
  std::vector<double> s(n);
  for (i32 i = 0; i < n; ++i) s[i] = std::pow(10.0, n > 1 ? 6.0 * i / (n - 1) - 3.0 : 0.0);
  for (i32 i = 1; i <= n; ++i)
    for (i32 j = 1; j <= n; ++j) d(i, j) *= s[i - 1] * s[j - 1];
  return d;
}

// A symmetric indefinite matrix: random_spd with every third diagonal made negative.
inline dense indefinite(i32 n, double p, unsigned seed) {
  dense d = random_spd(n, p, seed);
  for (i32 i = 3; i <= n; i += 3) d(i, i) = -d(i, i);
  return d;
}

// Mixed-model equations with two dependent fixed effects: mean, 3 herds, 4 seasons, 12 animals
// (pedigree inverse times 2 added to the animal block); rank n - 2.
inline dense singular_mme() {
  const i32 animals = 12, n = 1 + 3 + 4 + animals;
  dense d(n);
  std::mt19937 gen(11);
  for (i32 rec = 0; rec < 40; ++rec) {
    const i32 cols[4] = {1, 2 + i32(gen() % 3), 5 + i32(gen() % 4), 9 + i32(gen() % animals)};
    for (i32 a : cols)
      for (i32 b : cols) d(a, b) += 1.0;
  }
  const dense ai = pedigree_inverse(animals, 3);
  for (i32 i = 1; i <= animals; ++i)
    for (i32 j = 1; j <= animals; ++j) d(8 + i, 8 + j) += 2.0 * ai(i, j);
  return d;
}

// Laplacian of a w by h grid plus the identity.
inline dense grid_laplacian(i32 w, i32 h) {
  dense d(w * h);
  auto id = [w](i32 x, i32 y) { return y * w + x + 1; };
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      d(id(x, y), id(x, y)) += 1.0;
      if (x + 1 < w) {
        d.add_sym(id(x, y), id(x + 1, y), -1.0);
        d(id(x, y), id(x, y)) += 1.0;
        d(id(x + 1, y), id(x + 1, y)) += 1.0;
      }
      if (y + 1 < h) {
        d.add_sym(id(x, y), id(x, y + 1), -1.0);
        d(id(x, y), id(x, y)) += 1.0;
        d(id(x, y + 1), id(x, y + 1)) += 1.0;
      }
    }
  return d;
}

// Rows of each column of the factor of P·A·P' (elimination order, below the diagonal) by
// eliminating the graph of the upper matrix on sets: removing a vertex joins its remaining
// neighbours pairwise.
inline std::vector<std::set<i32>> symbolic_by_elimination(const upper& u, std::span<const i32> iperm) {
  const i32 n = u.n;
  std::vector<std::set<i32>> adj(n + 1), col(n + 1);
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) {
      const i32 j = u.ja[k - 1];
      if (j == i) continue;
      adj[iperm[i - 1]].insert(iperm[j - 1]);
      adj[iperm[j - 1]].insert(iperm[i - 1]);
    }
  for (i32 k = 1; k <= n; ++k) {
    for (i32 v : adj[k])
      if (v > k) col[k].insert(v);
    for (i32 a : col[k])
      for (i32 b : col[k])
        if (a != b) adj[a].insert(b);
  }
  return col;
}

// LAPACK's status of the Cholesky factorization of A (dpotrf: 0 when A is positive definite, else
// the order of the first leading minor that is not).
inline int dense_cholesky_status(const dense& d) {
  std::vector<double> f = d.x;
  int n = d.n, info = 0;
  dpotrf_("L", &n, f.data(), &n, &info, 1);
  return info;
}

// LAPACK's Cholesky factor of A in f; a matrix that is not positive definite has no dense
// reference here, and the test that asked for one fails.
inline void dense_cholesky(const dense& d, std::vector<double>& f) {
  f = d.x;
  int n = d.n, info = 0;
  dpotrf_("L", &n, f.data(), &n, &info, 1);
  if (info != 0) throw std::runtime_error("dpotrf: the reference matrix is not positive definite, minor " + std::to_string(info));
}

// x = A^-1 b by LAPACK's Cholesky (A positive definite).
inline std::vector<double> dense_solve(const dense& d, std::vector<double> b) {
  std::vector<double> f;
  dense_cholesky(d, f);
  int n = d.n, one = 1, info = 0;
  dpotrs_("L", &n, &one, f.data(), &n, b.data(), &n, &info, 1);
  return b;
}

// A^-1 by LAPACK's Cholesky (A positive definite).
inline dense dense_inverse(const dense& d) {
  dense inv(d.n);
  for (i32 j = 1; j <= d.n; ++j) inv(j, j) = 1.0;
  std::vector<double> f;
  dense_cholesky(d, f);
  int n = d.n, info = 0;
  dpotrs_("L", &n, &n, f.data(), &n, inv.x.data(), &n, &info, 1);
  return inv;
}

inline double max_rel_diff(std::span<const double> x, std::span<const double> y) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    num = std::max(num, std::abs(x[i] - y[i]));
    den = std::max(den, std::abs(y[i]));
  }
  return den > 0 ? num / den : num;
}

} // namespace vxtest
