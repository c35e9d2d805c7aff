// Test matrices of the Tessaly benchmarks beside the Varnex ones (varnex_data.hpp): the Laplacian
// of a 3-D grid plus I, and a single-step matrix: the pedigree inverse with a dense block among
// the genotyped animals (the youngest ones), diagonally dominant. Upper triangles in compressed
// rows with the diagonal first in every row.
#pragma once
#include <cstdint>
#include <vector>

#include "varnex_data.hpp"

namespace tessbench {

using vxbench::upper;

// A value in [-0.5, 0.5) from two indices.
inline double hashed(std::int64_t i, std::int64_t j) {
  std::uint64_t h = std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 29;
  return double(h % 1000003) / 1000003.0 - 0.5;
}

// The 7-point Laplacian of a side^3 grid plus the identity.
inline upper grid3d_laplacian(std::int32_t side) {
  const std::int32_t n = side * side * side;
  upper u;
  u.n = n;
  u.ia.reserve(std::size_t(n) + 1);
  u.ja.reserve(std::size_t(n) * 4);
  u.a.reserve(std::size_t(n) * 4);
  u.ia.push_back(1);
  for (std::int32_t z = 0; z < side; ++z)
    for (std::int32_t y = 0; y < side; ++y)
      for (std::int32_t x = 0; x < side; ++x) {
        const std::int32_t v = (z * side + y) * side + x + 1;
        double d = 1.0 + (x > 0) + (y > 0) + (z > 0) + (x + 1 < side) + (y + 1 < side) + (z + 1 < side);
        u.ja.push_back(v);
        u.a.push_back(d);
        for (std::int32_t step : {1, side, side * side}) {
          const bool inside = step == 1 ? x + 1 < side : step == side ? y + 1 < side : z + 1 < side;
          if (!inside) continue;
          u.ja.push_back(v + step);
          u.a.push_back(-1.0);
        }
        u.ia.push_back(std::int32_t(u.ja.size()) + 1);
      }
  return u;
}

// The pedigree inverse of n animals with a dense block among the last g of them: entry (i, j) of
// the block gets 0.5/g times a value in [-0.5, 0.5), its diagonal 1 more, so that it stays
// positive definite whatever the pedigree part.
inline upper single_step(std::int32_t n, std::int32_t g) {
  const upper p = vxbench::pedigree_inverse(n);
  const std::int32_t first = n - g + 1;
  upper u;
  u.n = n;
  u.ia.reserve(std::size_t(n) + 1);
  const std::size_t extra = std::size_t(g) * std::size_t(g + 1) / 2;
  u.ja.reserve(p.ja.size() + extra);
  u.a.reserve(p.ja.size() + extra);
  u.ia.push_back(1);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t b = p.ia[std::size_t(i - 1)] - 1, e = p.ia[std::size_t(i)] - 1;
    if (i < first) {
      u.ja.insert(u.ja.end(), p.ja.begin() + b, p.ja.begin() + e);
      u.a.insert(u.a.end(), p.a.begin() + b, p.a.begin() + e);
    } else {
      // Row i of the block: every column from i on, the pedigree entries added in.
      std::int32_t k = b;
      for (std::int32_t j = i; j <= n; ++j) {
        double v = j == i ? 1.0 : 0.5 / g * hashed(i, j);
        while (k < e && p.ja[std::size_t(k)] < j) ++k;
        if (k < e && p.ja[std::size_t(k)] == j) v += p.a[std::size_t(k)];
        u.ja.push_back(j);
        u.a.push_back(v);
      }
    }
    u.ia.push_back(std::int32_t(u.ja.size()) + 1);
  }
  return u;
}

} // namespace tessbench
