// Jacobi eigen-decomposition of small symmetric matrices, the removal of negative eigenvalues that
// follows it, and the 2 x 2 eigenvector rotation of the multiple-diagonalization module.
#include <cmath>
#include <cstdint>
#include <vector>

#include "dense/multdiag.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

using idx = std::int64_t;

// jacobi_eigen20 returns false once this many sweeps have run without the off-diagonal sum being
// found zero at the start of one.
constexpr int max_sweeps = 50;
// Constants the module holds at single precision.
constexpr double threshold_factor = static_cast<double>(0.2f);
constexpr double repaired_eigenvalue = static_cast<double>(1e-10f);

// 1-based element (i, j) of a column-major array with leading dimension ld.
struct view {
  double* p;
  idx ld;
  double& operator()(idx i, idx j) const { return p[(i - 1) + (j - 1) * ld]; }
};

} // namespace

bool jacobi_eigen20(double* a_, int n, int np, double* d_, double* v_, int& nrot) {
  const view a{a_, np}, v{v_, np};
  auto d = [d_](idx i) -> double& { return d_[i - 1]; };
  nrot = 0;
  if (n <= 0) return true;
  // b: the diagonal accumulated since the start; z: the increments of the current sweep.
  std::vector<double> b(static_cast<std::size_t>(n) + 1), z(static_cast<std::size_t>(n) + 1, 0.0);
  for (idx p = 1; p <= n; ++p) {
    for (idx q = 1; q <= n; ++q) v(p, q) = 0.0;
    v(p, p) = 1.0;
    b[p] = d(p) = a(p, p);
  }
  // The pair (x, y) of a rotation by s and tau.
  auto rotate = [](double& x, double& y, double s, double tau) {
    // Equals x' = c x - s y and y' = s x + c y, because s tau = 1 - c; written as a correction to
    // the old values, it loses less to rounding when the angle is small.
    const double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  for (int sweep = 1; sweep <= max_sweeps; ++sweep) {
    double sm = 0.0;
    for (idx p = 1; p < n; ++p)
      for (idx q = p + 1; q <= n; ++q) sm += std::fabs(a(p, q));
    if (sm == 0.0) return true;
    // For three sweeps only the larger elements are rotated: with n = 3 and sm = 0.9 the limit is
    // 0.2 * 0.9 / 9 = 0.02. From the fourth sweep on, any non-zero element qualifies.
    const double tresh = sweep < 4 ? threshold_factor * sm / static_cast<double>(static_cast<float>(n) * n) : 0.0;
    for (idx p = 1; p < n; ++p)
      for (idx q = p + 1; q <= n; ++q) {
        const double g = 100.0 * std::fabs(a(p, q));
        // An element too small to change either diagonal entry even at 100 times its size is set
        // to zero without a rotation, which lets sm reach exactly zero.
        if (sweep > 4 && std::fabs(d(p)) + g == std::fabs(d(p)) && std::fabs(d(q)) + g == std::fabs(d(q))) {
          a(p, q) = 0.0;
          continue;
        }
        if (!(std::fabs(a(p, q)) > tresh)) continue;
        double h = d(q) - d(p);
        double t;
        // Here theta would be huge and its square could overflow; t = a/h is the limit of the
        // formula below.
        if (std::fabs(h) + g == std::fabs(h)) {
          t = a(p, q) / h;
        } else {
          const double theta = 0.5 * h / a(p, q);
          // The smaller root of t^2 + 2 theta t - 1 = 0, so the angle stays within 45 degrees. For
          // diagonal 1, 3 and off-diagonal 1, theta = 1 and t = 0.414, giving 0.586 and 3.414.
          t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
          if (theta < 0.0) t = -t;
        }
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c, tau = s / (1.0 + c);
        h = t * a(p, q);
        z[p] -= h;
        z[q] += h;
        d(p) -= h;
        d(q) += h;
        a(p, q) = 0.0;
        // The three ranges of j keep every access above the diagonal, so the diagonal and lower
        // triangle of a still hold the input, from which symm_from_lower can restore the matrix.
        for (idx j = 1; j < p; ++j) rotate(a(j, p), a(j, q), s, tau);
        for (idx j = p + 1; j < q; ++j) rotate(a(p, j), a(j, q), s, tau);
        for (idx j = q + 1; j <= n; ++j) rotate(a(p, j), a(q, j), s, tau);
        for (idx j = 1; j <= n; ++j) rotate(v(j, p), v(j, q), s, tau);
        ++nrot;
      }
    // Rebuilding d from b and the summed increments keeps the rounding of the single updates from
    // piling up.
    for (idx p = 1; p <= n; ++p) {
      b[p] += z[p];
      d(p) = b[p];
      z[p] = 0.0;
    }
  }
  rt::print("50 iterations should never happen");
  return false;
}

void symm_from_lower(double* a_, int n, int ld) {
  const view a{a_, ld};
  for (idx j = 2; j <= n; ++j)
    for (idx i = 1; i < j; ++i) a(i, j) = a(j, i);
}

// Expects a, d and v as jacobi_eigen20 leaves them. Subtracting d v v' for a negative d removes
// that component from a, so it must come before d(i) is overwritten.
void repair_negative_eigen(double* a_, int n, int np, double* d_, const double* v_, int& nneg) {
  symm_from_lower(a_, n, np);
  const view a{a_, np}, v{const_cast<double*>(v_), np};
  auto d = [d_](idx i) -> double& { return d_[i - 1]; };
  nneg = 0;
  for (idx i = 1; i <= n; ++i) {
    if (!(d(i) < 0.0)) continue;
    ++nneg;
    for (idx j = 1; j <= n; ++j)
      for (idx r = 1; r <= n; ++r) a(r, j) -= d(i) * v(r, i) * v(j, i);
    d(i) = repaired_eigenvalue;
  }
}

void rotation_2x2(const block2& a, block2& v) {
  const double a11 = a[0], a12 = a[2], a22 = a[3];
  const double h = 0.5 * (a11 - a22), m = 0.5 * (a11 + a22);
  // The larger eigenvalue; (a12, lambda - a11) is its eigenvector. For a11 = a22 = 2 and a12 = 1,
  // lambda = 3 and v starts with (0.707, 0.707).
  const double lambda = m + std::sqrt(h * h + a12 * a12);
  const double e = lambda - a11, r = std::sqrt(e * e + a12 * a12);
  // Both components vanish when a12 is about zero and a11 is the larger diagonal entry; the
  // identity then avoids dividing by zero.
  if (r < 1e-10) {
    v[0] = 1.0;
    v[1] = 0.0;
  } else {
    v[0] = a12 / r;
    v[1] = e / r;
  }
  v[2] = -v[1];
  v[3] = v[0];
}

} // namespace dense
