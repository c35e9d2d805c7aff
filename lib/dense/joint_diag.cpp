// Joint diagonalization of up to five symmetric matrices by plane rotations: the checks and restart
// rule, the sweep loop, the congruence, the joint rotation angle and the Gram-Schmidt QR.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "dense/core_internal.hpp"
#include "dense/multdiag.hpp"

namespace dense {
namespace {

constexpr int max_sweeps = 15;
constexpr double converged = 1e-10;   // largest change of Q in a sweep that ends the run
constexpr double angle_eps = 1e-14;
// Constants the module holds at single precision.
constexpr double pi = static_cast<double>(3.14159265358979f);
constexpr double turn_cos = static_cast<double>(0.8f), turn_sin = static_cast<double>(0.6f);

// The angle of the joint rotation from c = sum w a b and s = sum w (b^2 - a^2), a the off-diagonal entry
// and b half the difference of the diagonal entries of each matrix.
double joint_angle(const pair_blocks& x, std::span<const double> w, int k) {
  double c = 0.0, s = 0.0;
  for (int m = 0; m < k; ++m) {
    const double d1 = x[m][0], a = x[m][2], d2 = x[m][3];
    const double b = (d2 - d1) / 2.0;
    c += w[m] * a * b;
    s += w[m] * (b * b - a * a);
  }
  double theta;
  if (std::fabs(c) < angle_eps || std::fabs(s) < angle_eps) {
    // Whichever of c and s is below eps counts as zero; each later rule overrides the earlier.
    theta = 0.0;
    if (s <= -angle_eps) theta = -pi / 4.0;
    if (c >= angle_eps) theta = -pi / 8.0;
    if (c <= -angle_eps) theta = pi / 8.0;
  } else {
    theta = std::atan(-2.0 * c / s) / 4.0;
    if (c > 0.0 && s < 0.0) theta -= pi / 4.0;
    if (c < 0.0 && s < 0.0) theta += pi / 4.0;
  }
  return theta;
}

bool symmetric(const mat20& g, int n) {
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i)
      if (!(at20(g, j, i) == at20(g, i, j))) return false;
  return true;
}

} // namespace

void congruence20(mat20& A, const mat20& T, int m, int n) {
  mat20 W{};  // W = T' A, n x m
  for (int r = 1; r <= m; ++r)
    for (int i = 1; i <= n; ++i) {
      double t = 0.0;
      for (int s = 1; s <= m; ++s) t += at20(T, s, i) * at20(A, s, r);
      at20(W, i, r) = t;
    }
  for (int i = 1; i <= n; ++i)
    for (int l = 1; l <= i; ++l) {
      double t = 0.0;
      for (int r = 1; r <= m; ++r) t += at20(W, i, r) * at20(T, r, l);
      at20(A, i, l) = t;
      at20(A, l, i) = t;
    }
}

void joint_rotation_angle(const pair_blocks& x, block2& J, std::span<const double> w, int k) {
  const double theta = joint_angle(x, w, k);
  J[0] = J[3] = std::cos(theta);
  J[1] = std::sin(theta);
  J[2] = -J[1];
}

void gram_schmidt_qr(double* A, double* Q, double* R, int n, int ld) {
  auto at = [ld](double* p, int i, int j) -> double& { return p[(i - 1) + static_cast<std::int64_t>(j - 1) * ld]; };
  for (int j = 1; j <= n; ++j) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += at(A, i, j) * at(A, i, j);
    at(R, j, j) = std::sqrt(s);
    for (int i = 1; i <= n; ++i) at(Q, i, j) = at(A, i, j) / at(R, j, j);
    for (int l = j + 1; l <= n; ++l) {
      double t = 0.0;
      for (int i = 1; i <= n; ++i) t += at(Q, i, j) * at(A, i, l);
      at(R, j, l) = t;
      for (int i = 1; i <= n; ++i) at(A, i, l) -= t * at(Q, i, j);
    }
  }
}

void mult_diag_sweeps(mats20& G, std::span<const double> w, mat20& Q, int n, int k, int& flag, int& nsweep) {
  flag = 0;
  nsweep = 0;
  for (int m = 0; m < k; ++m) congruence20(G[m], Q, n, n);
  for (;;) {
    ++nsweep;
    const mat20 saved = Q;
    for (int i = 1; i < n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        pair_blocks x{};
        for (int m = 0; m < k; ++m) x[m] = {at20(G[m], i, i), at20(G[m], j, i), at20(G[m], i, j), at20(G[m], j, j)};
        const double theta = joint_angle(x, w, k);
        const double cs = std::cos(theta), sn = std::sin(theta), tau = sn / (1.0 + cs), t = sn / cs;
        for (int r = 1; r <= n; ++r) {
          const double qi = at20(Q, r, i), qj = at20(Q, r, j);
          at20(Q, r, i) = qi + sn * (qj - tau * qi);
          at20(Q, r, j) = qj - sn * (qi + tau * qj);
        }
        for (int m = 0; m < k; ++m) {
          mat20& g = G[m];
          const double d1 = x[m][0], a = x[m][2], d2 = x[m][3];
          const double c2 = cs * cs;
          at20(g, i, i) = c2 * (d1 + 2.0 * t * a + t * t * d2);
          at20(g, j, j) = c2 * (t * t * d1 - 2.0 * t * a + d2);
          at20(g, i, j) = at20(g, j, i) = c2 * ((d2 - d1) * t + (1.0 - t * t) * a);
          for (int r = 1; r <= n; ++r) {
            if (r == i || r == j) continue;
            const double gx = at20(g, r, i), gy = at20(g, r, j);
            at20(g, r, i) = at20(g, i, r) = gx + sn * (gy - tau * gx);
            at20(g, r, j) = at20(g, j, r) = gy - sn * (gx + tau * gy);
          }
        }
      }
    mat20 A = Q, R{};
    gram_schmidt_qr(A.data(), Q.data(), R.data(), n, md_order);
    double delta = 0.0;
    for (int c = 1; c <= n; ++c)
      for (int r = 1; r <= n; ++r) delta = std::max(delta, std::fabs(at20(Q, r, c) - at20(saved, r, c)));
    if (delta < converged) return;
    if (nsweep >= max_sweeps) {
      flag = 4;
      return;
    }
  }
}

void mult_diag(mats20& G, std::span<const double> w, mat20& Q, int n, int k, int& flag, int& nsweep) {
  if (k < 1 || k > md_mats) {
    flag = 1;
    return;
  }
  if (n < 2 || n > md_order) {
    flag = 2;
    return;
  }
  if (static_cast<int>(w.size()) < k)
    core::size_fail("mult_diag", std::to_string(w.size()) + " weights for " + std::to_string(k) + " matrices");
  for (int m = 0; m < k; ++m)
    if (w[m] <= 0.0) {
      flag = 3;
      return;
    }
  for (int m = 0; m < k; ++m)
    if (!symmetric(G[m], n)) {
      flag = -(m + 1);
      return;
    }
  flag = 0;
  Q.fill(0.0);
  for (int i = 1; i <= n; ++i) at20(Q, i, i) = 1.0;
  mats20 saved;
  std::copy(G.begin(), G.begin() + k, saved.begin());
  mult_diag_sweeps(G, w, Q, n, k, flag, nsweep);
  if (flag != 0 || nsweep > 1) return;
  // The first sweep changed nothing (already diagonal, or a stationary point): start again from a turned
  // Q. The turn's factors are single precision, so it is orthogonal only to about 5e-8.
  std::copy(saved.begin(), saved.begin() + k, G.begin());
  for (int c = 1; c <= n; ++c)
    for (int p = 1; p < n; ++p) {
      const double x = at20(Q, p, c), y = at20(Q, p + 1, c);
      at20(Q, p, c) = turn_cos * x + turn_sin * y;
      at20(Q, p + 1, c) = turn_cos * y - turn_sin * x;
    }
  mult_diag_sweeps(G, w, Q, n, k, flag, nsweep);
}

} // namespace dense
