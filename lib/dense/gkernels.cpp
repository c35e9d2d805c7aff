// Kernels of the genomic relationship matrix: scaling by a diagonal, the weighted cross-product Z D Z',
// the UAR diagonal, and the Euclidean-distance kernels (through Z Z' and by direct loops).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dense/blocked_internal.hpp"
#include "dense/gkernels.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

constexpr bool vendor = DENSE_VENDOR != 0;
using idx = std::int64_t;

// SNP columns per DSYRK call of zdz_blocked: large enough for the BLAS to run at full speed, small
// enough that the scaled copy stays a small fraction of z.
constexpr idx syrk_columns = 512;

// g = Z diag(w) Z' by DSYRK on column blocks of Z diag(sqrt(w)); every w(l) >= 0.
void zdz_syrk(double* g, const double* z, const double* w, int n, int m) {
  const idx nn = n;
  if (m <= 0) {
    std::fill(g, g + nn * nn, 0.0);
    return;
  }
  const idx kb = std::min<idx>(m, syrk_columns);
  std::vector<double> zs(static_cast<std::size_t>(nn * kb));
  const double one = 1.0;
  double beta = 0.0;  // the first block overwrites the lower triangle
  for (idx lb = 0; lb < m; lb += kb) {
    const int k = static_cast<int>(std::min(kb, m - lb));
    for (idx l = 0; l < k; ++l) {
      const double s = std::sqrt(w[lb + l]);
      const double* zl = z + (lb + l) * nn;
      double* out = zs.data() + l * nn;
      for (idx i = 0; i < nn; ++i) out[i] = zl[i] * s;
    }
    const blas_team threads(static_cast<double>(n) * n * k);
    dsyrk_("L", "N", &n, &k, &one, zs.data(), &n, &beta, g, &n, 1, 1);
    beta = 1.0;
  }
  mirror_lower(g, nn);
}

// g(i,j) = s(i) + s(j) - 2 g(i,j), s(i) the sum of squares of row i of z taken two SNPs at a time.
void distances_from_gram(double* g, const double* z, idx n, idx m) {
  std::vector<double> s(static_cast<std::size_t>(std::max<idx>(n, 0)), 0.0);
  idx l = 0;
  for (; l + 2 <= m; l += 2) {
    const double* z0 = z + l * n;
    const double* z1 = z0 + n;
    for (idx i = 0; i < n; ++i) s[i] = s[i] + z0[i] * z0[i] + z1[i] * z1[i];
  }
  if (l < m) {
    const double* z0 = z + l * n;
    for (idx i = 0; i < n; ++i) s[i] += z0[i] * z0[i];
  }
  for (idx j = 0; j < n; ++j) {
    double* gj = g + j * n;
    for (idx i = 0; i < n; ++i) gj[i] = (-2.0 * gj[i] + s[j]) + s[i];
  }
}

} // namespace

void mirror_lower(double* g, std::int64_t n) {
  // Square tiles keep the transposed writes in cache; the tiles of a column of tiles write the rows
  // of that column alone, so the columns of tiles go to the threads.
  constexpr idx tile = 64;
  const idx nt = (std::max<idx>(n, 0) + tile - 1) / tile;
  rt::parallel_for(
      0, nt,
      [&](idx t0, idx t1, int) {
        for (idx jb = t0 * tile; jb < std::min(t1 * tile, n); jb += tile) {
          const idx je = std::min(jb + tile, n);
          for (idx ib = jb; ib < n; ib += tile) {
            const idx ie = std::min(ib + tile, n);
            for (idx j = jb; j < je; ++j)
              for (idx i = std::max(ib, j + 1); i < ie; ++i) g[j + i * n] = g[i + j * n];
          }
        }
      },
      rt::grain_for(static_cast<double>(tile) * static_cast<double>(n) / 2));
}

void zzt_lower(double* g, const double* z, int n, int m, int tile) {
  const idx nn = std::max(n, 0), t = std::max(tile, 1), nb = (nn + t - 1) / t;
  // Tile c of the lower triangle, column of tiles by column of tiles.
  serial_blas_each(nb * (nb + 1) / 2, 2.0 * static_cast<double>(t) * static_cast<double>(t) * m, [&](idx c) {
    idx bj = 0;
    while (c >= nb - bj) {
      c -= nb - bj;
      ++bj;
    }
    const idx i0 = (bj + c) * t, j0 = bj * t;
    const int rows = static_cast<int>(std::min(t, nn - i0)), cols = static_cast<int>(std::min(t, nn - j0));
    if (i0 == j0) dsyrk_wrap('L', 'N', cols, m, 1.0, z + j0, n, 0.0, g + j0 + j0 * nn, n);
    else dgemm_wrap('N', 'T', rows, cols, m, 1.0, z + i0, n, z + j0, n, 0.0, g + i0 + j0 * nn, n);
  });
}

void scale_by_diag(double* g, int n, const double* d) {
  const idx nn = std::max(n, 0);
  // Each element on its own: columns on the threads.
  rt::parallel_for(
      0, nn,
      [&](idx j0, idx j1, int) {
        for (idx j = j0; j < j1; ++j)
          for (idx i = 0; i < nn; ++i) g[i + j * nn] = g[i + j * nn] / std::sqrt(d[i] * d[j]);
      },
      rt::grain_for(4.0 * static_cast<double>(nn)));
}

void zdz_blocked(double* g, const double* z, const double* w, int n, int m) {
  if (n <= 0) return;
  // DSYRK needs sqrt(w): the vendor build takes it when no weight is negative (or NaN).
  if constexpr (vendor) {
    if (std::all_of(w, w + std::max(m, 0), [](double x) { return x >= 0.0; })) return zdz_syrk(g, z, w, n, m);
  }
  blocked::weighted_cross(g, z, n, m, [w](idx l) { return w[l]; });
}

void g_uar_diag(double* g, const double* z, int n, int m, const double* q, const double* p, const double* c) {
  rt::print("UAR");
  const idx nn = std::max(n, 0);
  // All animals at once, SNP by SNP: each animal still sums its terms in SNP order, and z is read
  // down its columns.
  std::vector<double> s(static_cast<std::size_t>(nn), 0.0);
  for (idx l = 0; l < m; ++l) {
    const double* zl = z + l * nn;
    const double tp = 2.0 * p[l];
    for (idx i = 0; i < nn; ++i) {
      if (zl[i] == 0.0) continue;
      const double x = zl[i] + tp;
      s[i] += ((x - (tp + 1.0)) * x + p[l] * tp) / q[l];
    }
  }
  for (idx i = 0; i < nn; ++i) g[i + i * nn] = s[i] / c[i] + 1.0;
}

void edm_distances(double* g, const double* z, int n, int m) {
  dgemm_aat(g, z, n, m);
  distances_from_gram(g, z, n, m);
}

void edm_kernel(double* g, const double* z, int n, int m, double theta, int whichEDM) {
  edm_distances(g, z, n, m);
  const idx count = static_cast<idx>(std::max(n, 0)) * std::max(n, 0);
  if (whichEDM == 1) {
    const double root_m = static_cast<double>(std::sqrt(static_cast<float>(m)));
    for (idx e = 0; e < count; ++e) {
      // A zero distance can come out a few units in the last place below zero.
      const double v = 0.5 * std::sqrt(std::max(g[e], 0.0)) / root_m / theta;
      g[e] = std::exp(-(v * v));
    }
  } else if (whichEDM == 2) {
    double sum = 0.0;
    for (idx e = 0; e < count; ++e) sum += g[e];
    const double mean = sum / static_cast<double>(count);  // n n in 64 bits: exact beyond n = 46,340
    for (idx e = 0; e < count; ++e) g[e] = std::exp(-(g[e] / mean) / theta);
  } else {
    rt::print("Error. EDM which not valid", whichEDM);
  }
}

double row_distance(const double* z, std::int64_t ld, std::int64_t k, std::int64_t i, std::int64_t j) {
  double s = 0.0;
  for (idx l = 0; l < k; ++l) {
    const double d = z[(i - 1) + l * ld] - z[(j - 1) + l * ld];
    s += d * d;
  }
  return std::sqrt(s);
}

void distance_matrix_loops(double* g, const double* z, int n, int m) {
  const idx nn = std::max(n, 0);
  for (idx j = 0; j < nn; ++j) std::fill(g + j * nn, g + j * nn + j + 1, 0.0);
  // SNP by SNP over the upper triangle: each element still sums its terms in SNP order.
  for (idx l = 0; l < m; ++l) {
    const double* zl = z + l * nn;
    for (idx j = 0; j < nn; ++j) {
      double* gj = g + j * nn;
      const double zj = zl[j];
      for (idx i = 0; i <= j; ++i) {
        const double d = zl[i] - zj;
        gj[i] += d * d;
      }
    }
  }
  for (idx j = 0; j < nn; ++j)
    for (idx i = 0; i <= j; ++i) g[i + j * nn] = std::sqrt(g[i + j * nn]);
  for (idx j = 0; j < nn; ++j)
    for (idx i = j + 1; i < nn; ++i) g[i + j * nn] = g[j + i * nn];
}

} // namespace dense
