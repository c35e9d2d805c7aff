// Canonical transformation of a multiple-trait model by multiple diagonalization: R is turned into the
// identity, then the transformed covariance matrices of the random effects are diagonalised jointly,
// with equal weights or with searched weights; and the row printer of the module.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/multdiag.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

using idx = std::int64_t;

constexpr double initial_measure = 100.0;  // the weight search's "nothing found yet"
constexpr int max_weight = 1000;

// The caller's arrays with their leading dimension.
struct inputs {
  int ld, n, k;
  const double* G;
  const double* R;
  double g(int j, int r, int s) const { return G[(r - 1) + idx(s - 1) * ld + idx(j - 1) * ld * ld]; }
  double r(int a, int b) const { return R[(a - 1) + idx(b - 1) * ld]; }
};

// The decomposition of R and the transformed matrices Y_j = T' G_j T, T = VR diag(dR)^(-1/2).
struct transformed {
  std::array<double, md_order> dR{};
  mat20 VR{};
  mats20 Y{};
};

// Jacobi decomposition of a followed by the repair of its negative eigenvalues. Returns the count of
// negative eigenvalues; stops, after a line naming the matrix, when the decomposition did not converge.
int decompose_and_repair(mat20& a, int n, double* d, mat20& v, const std::string& name) {
  int nrot = 0, nneg = 0;
  if (!jacobi_eigen20(a.data(), n, md_order, d, v.data(), nrot)) {
    rt::fail(name, " eigen-decomposition did not converge");
  }
  repair_negative_eigen(a.data(), n, md_order, d, v.data(), nneg);
  return nneg;
}

// Steps before the joint diagonalization: checks, the positive-definiteness reports, R to I.
transformed prepare(const inputs& in) {
  const int n = in.n, k = in.k;
  transformed t;
  std::array<double, md_order> d{};
  mat20 v{};
  for (int j = 1; j <= k; ++j) {
    mat20 gj{};
    for (int s = 1; s <= n; ++s)
      for (int r = 1; r <= n; ++r) at20(gj, r, s) = in.g(j, r, s);
    if (decompose_and_repair(gj, n, d.data(), v, "g(" + std::to_string(j) + ")") > 0)
      rt::print("g(", static_cast<std::int32_t>(j), ") not positive definite");
  }
  mat20 rw{};
  for (int s = 1; s <= n; ++s)
    for (int r = 1; r <= n; ++r) at20(rw, r, s) = in.r(r, s);
  if (decompose_and_repair(rw, n, t.dR.data(), t.VR, "r") > 0) rt::print("r not positive definite");
  std::array<double, md_order> root{};
  for (int a = 1; a <= n; ++a) root[a - 1] = std::sqrt(t.dR[a - 1]);
  for (int j = 1; j <= k; ++j) {
    mat20& y = t.Y[j - 1];
    for (int a = 1; a <= n; ++a)
      for (int b = a; b <= n; ++b) {
        double sum = 0.0;
        for (int r = 1; r <= n; ++r)
          for (int s = 1; s <= n; ++s) sum += at20(t.VR, r, a) * in.g(j, r, s) * at20(t.VR, s, b);
        at20(y, a, b) = at20(y, b, a) = sum / (root[a - 1] * root[b - 1]);
      }
    if (decompose_and_repair(y, n, d.data(), v, "y(" + std::to_string(j) + ")") > 0)
      rt::print("y(", static_cast<std::int32_t>(j), ") not positive definite");
  }
  return t;
}

// M = Q' D^(-1/2) VR', Minv = VR D^(1/2) Q, ratio(i, j) = 1 / Y_j(i, i).
void finish(const inputs& in, const transformed& t, const mat20& Q, double* M, double* Minv, double* ratio) {
  const int n = in.n, ld = in.ld;
  for (int c = 1; c <= n; ++c)
    for (int a = 1; a <= n; ++a) {
      double m = 0.0, mi = 0.0;
      for (int i = 1; i <= n; ++i) {
        const double root = std::sqrt(t.dR[i - 1]);
        m += at20(Q, i, a) * at20(t.VR, c, i) / root;
        mi += at20(t.VR, a, i) * root * at20(Q, i, c);
      }
      M[(a - 1) + idx(c - 1) * ld] = m;
      Minv[(a - 1) + idx(c - 1) * ld] = mi;
    }
  for (int j = 1; j <= in.k; ++j)
    for (int i = 1; i <= n; ++i) ratio[(i - 1) + idx(j - 1) * ld] = 1.0 / at20(t.Y[j - 1], i, i);
}

// Relative off-diagonal measure of each transformed matrix: sqrt(S + eps) / (n (n-1) / 2), S the sum of
// |y(i,l)^2 / (y(i,i) y(l,l))| over i < l.
std::vector<double> measures(const mats20& Y, int n, int k, double eps) {
  std::vector<double> o(static_cast<std::size_t>(k));
  const double pairs = static_cast<double>(n * (n - 1) / 2);
  for (int j = 0; j < k; ++j) {
    double s = 0.0;
    for (int i = 1; i < n; ++i)
      for (int l = i + 1; l <= n; ++l)
        s += std::fabs(at20(Y[j], i, l) * at20(Y[j], i, l) / (at20(Y[j], i, i) * at20(Y[j], l, l)));
    o[j] = std::sqrt(s + eps) / pairs;
  }
  return o;
}

// The whole transformation around the joint diagonalization step, which turns t.Y into Q' Y Q.
template <class Step>
void transform(const inputs& in, double* M, double* Minv, double* ratio, Step joint) {
  const int n = in.n, ld = in.ld;
  if (n == 1) {
    M[0] = 1.0 / std::sqrt(in.R[0]);
    Minv[0] = std::sqrt(in.R[0]);
    for (int j = 1; j <= in.k; ++j) ratio[idx(j - 1) * ld] = in.R[0] / in.g(j, 1, 1);
    return;
  }
  if (n > md_order || in.k > md_mats) {
    rt::fail("nscr too low or too many random effects");
  }
  if (ld < n) core::size_fail("canonical_transform", "leading dimension " + std::to_string(ld) + " below order " +
                                                        std::to_string(n));
  for (int c = 1; c <= n; ++c)
    for (int a = 1; a <= n; ++a) M[(a - 1) + idx(c - 1) * ld] = Minv[(a - 1) + idx(c - 1) * ld] = 0.0;
  transformed t = prepare(in);
  mat20 Q{};
  joint(t.Y, Q);
  finish(in, t, Q, M, Minv, ratio);
}

} // namespace

void canonical_transform(int ld, int n, int k, const double* G, const double* R, double* M, double* Minv,
                         double* ratio) {
  const inputs in{ld, n, k, G, R};
  transform(in, M, Minv, ratio, [&](mats20& Y, mat20& Q) {
    const std::vector<double> ones(md_mats, 1.0);
    int flag = 0, nsweep = 0;
    mult_diag(Y, ones, Q, n, k, flag, nsweep);
    if (flag != 0) {
      rt::print("flag=", flag, " in multiple diagonalization");
      if (flag <= 3) rt::stop();
    }
    const auto o = measures(Y, n, k, static_cast<double>(1e-20f));
    rt::print("relative off-diagonals in G after diagonalization:");
    rt::write(6, "(20f10.2)", o);
  });
}

void canonical_transform_weights(int ld, int n, int k, const double* G, const double* R, double* M, double* Minv,
                                 double* ratio, double* best_weights, double* best_measures) {
  const inputs in{ld, n, k, G, R};
  transform(in, M, Minv, ratio, [&](mats20& Y, mat20& Q) {
    const mats20 saved = Y;
    auto fault = [] {
      rt::fail("multiple diagonalization was fault");
    };
    if (k < 1) fault();
    double best = initial_measure;
    std::vector<double> w(static_cast<std::size_t>(k), 1.0), bw = w, bm(static_cast<std::size_t>(k), initial_measure);
    auto trial = [&] {
      Y = saved;
      int flag = 0, nsweep = 0;
      mult_diag(Y, w, Q, n, k, flag, nsweep);
      if (flag != 0) return;
      const auto o = measures(Y, n, k, 1e-20);
      double total = 0.0;
      for (double v : o) total += v;
      if (total < best) {
        best = total;
        bw = w;
        bm = o;
      }
    };
    if (k == 1) {
      trial();  // one matrix: the joint diagonalization is its exact eigen-decomposition
    } else {
      for (int i = 0; i < k; ++i) {
        std::fill(w.begin(), w.end(), 1.0);
        for (int t = 1; t <= max_weight; ++t)
          for (int j = 0; j < k; ++j) {
            if (j == i) continue;
            w[j] = t;
            trial();
          }
      }
    }
    if (best == initial_measure) fault();
    Y = saved;
    int flag = 0, nsweep = 0;
    mult_diag(Y, bw, Q, n, k, flag, nsweep);
    for (int j = 0; j < k; ++j) {
      if (best_weights) best_weights[j] = bw[j];
      if (best_measures) best_measures[j] = bm[j];
    }
  });
}

void print_rows_fmt(const double* a, int ld, int n, int unit, std::string_view fmt) {
  std::vector<double> row(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) row[j - 1] = a[(i - 1) + idx(j - 1) * ld];
    rt::write(unit, fmt, row);
  }
  rt::write_list(unit);
}

} // namespace dense
