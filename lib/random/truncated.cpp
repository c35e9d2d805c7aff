// Truncated normal samplers by the inverse-distribution-function method: scalar draws restricted
// to an interval, and multivariate draws whose components may each be restricted (the first only,
// or every truncated one from its conditional distribution given the earlier ones).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dense/dense.hpp"
#include "random/internal.hpp"
#include "random/random.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rng {

namespace {

void check_order(double a, double b) {
  if (b < a) {
    rt::fail("GEN_TRUNC_NORMAL: bound b =", b, " < bound a =", a);
  }
}

// Phi^-1 of a probability drawn uniformly between those of a and b under N(m, sd^2): one uniform.
// The bounds' probabilities go through NORMALCDF (m and sd become its pair), the inverse through
// NORMAL_INVCDF with its own pair, which clamps p into (0, 1).
double inverse_draw(double a, double b, double m, double sd) {
  const double pa = NORMALCDF(a, m, sd), pb = NORMALCDF(b, m, sd);
  const double u = uniform01();
  double p = pa + (pb - pa) * u;
  return NORMAL_INVCDF(p);
}

double cut(double y, double a, double b) { return std::max(a, std::min(b, y)); }

bool truncated(std::span<const double> a, std::span<const double> b, std::int64_t i) { return b[i] > a[i]; }

// The bounds and mean must have the order of V (rows), and V at least as many columns.
std::int64_t order_of(std::string_view routine, std::span<const double> a, std::span<const double> b,
                      std::span<const double> mean, const rt::Matrix<double>& V) {
  const std::int64_t n = static_cast<std::int64_t>(mean.size());
  if (static_cast<std::int64_t>(a.size()) < n || static_cast<std::int64_t>(b.size()) < n)
    detail::size_fail(routine, "bounds shorter than the mean");
  if (V.rows() != n || V.cols() < n) detail::size_fail(routine, "covariance matrix not of the order of the mean");
  return n;
}

// Draws components k0..n (0-based) of x from their normal distributions given x(0..k-1), each
// truncated one restricted to [a(k), b(k)].
void draw_sequential(std::int64_t k0, std::span<const double> a, std::span<const double> b,
                     std::span<const double> mean, const rt::Matrix<double>& V, rt::Array<double>& x) {
  const std::int64_t n = static_cast<std::int64_t>(mean.size());
  for (std::int64_t k = k0; k < n; ++k) {
    double m = mean[k], v = V(k + 1, k + 1);
    if (k > 0) {
      rt::Matrix<double> lead(k, k);
      for (std::int64_t j = 1; j <= k; ++j)
        for (std::int64_t i = 1; i <= k; ++i) lead(i, j) = V(i, j);
      const rt::Matrix<double> g = dense::ginv_r8(lead);
      double dm = 0, dv = 0;
      for (std::int64_t j = 1; j <= k; ++j) {
        double w = 0;  // w = V(k, 1..k-1) G
        for (std::int64_t i = 1; i <= k; ++i) w += V(k + 1, i) * g(i, j);
        dm += w * (x(j) - mean[j - 1]);
        dv += w * V(j, k + 1);
      }
      m += dm;
      v -= dv;
    }
    if (truncated(a, b, k)) x(k + 1) = gen_trunc_normal_mv(a[k], b[k], m, v);
    else if (v > 0) x(k + 1) = m + std::sqrt(v) * static_cast<double>(gen_std_normal());
    else x(k + 1) = m;
  }
}

} // namespace

double gen_trunc_normal_mv(double a, double b, std::optional<double> mean, std::optional<double> var) {
  check_order(a, b);
  const double m = mean.value_or(0.0), v = var.value_or(1.0);
  if (v <= 0) {
    rt::fail("GEN_TRUNC_NORMAL: variance =", v, " <= 0");
  }
  const double sd = std::sqrt(v);
  return cut(m + sd * inverse_draw(a, b, m, sd), a, b);
}

double trunc_normal_at(double a, double b, double mean, double var, double u) {
  check_order(a, b);
  if (var <= 0) {
    rt::fail("GEN_TRUNC_NORMAL: variance =", var, " <= 0");
  }
  const double sd = std::sqrt(var);
  const double lo = (a - mean) / sd, hi = (b - mean) / sd;
  constexpr double r2 = 0.7071067811865476;
  // The probabilities below lo and above hi, and the interval's, each from the tail it lies in:
  // then the quantile's probability p from a's side or q from b's (p + q = 1), the smaller one
  // with its precision.
  double p = 0, q = 0;
  if (lo > 0) {
    const double above_lo = 0.5 * std::erfc(lo * r2), above = 0.5 * std::erfc(hi * r2), mass = above_lo - above;
    if (!(mass > 0)) return a;
    q = above + (1 - u) * mass;
    p = 1 - q;
  } else if (hi < 0) {
    const double below = 0.5 * std::erfc(-lo * r2), below_hi = 0.5 * std::erfc(-hi * r2), mass = below_hi - below;
    if (!(mass > 0)) return b;
    p = below + u * mass;
    q = 1 - p;
  } else {
    const double below = 0.5 * std::erfc(-lo * r2), above = 0.5 * std::erfc(hi * r2), mass = 1 - below - above;
    p = below + u * mass;
    q = above + (1 - u) * mass;
  }
  return cut(mean + sd * quantile_normal(p, q), a, b);
}

double GEN_TRUNC_NORMAL(double a, double b) {
  check_order(a, b);
  return cut(inverse_draw(a, b, 0.0, 1.0), a, b);
}

rt::Array<double> gen_trunc_mvnormal_first(double a, double b, std::span<const double> mean,
                                           const rt::Matrix<double>& V) {
  const std::int64_t n = static_cast<std::int64_t>(mean.size());
  if (V.rows() != n || V.cols() < n || n < 1)
    detail::size_fail("gen_trunc_mvnormal_first", "covariance matrix not of the order of the mean");
  const rt::Matrix<double> L = dense::chol_r8(V);
  const double s1 = std::sqrt(V(1, 1));
  rt::Array<double> z(n);
  z(1) = GEN_TRUNC_NORMAL((a - mean[0]) / s1, (b - mean[0]) / s1);
  for (std::int64_t i = 2; i <= n; ++i) z(i) = gen_std_normal();
  rt::Array<double> x(n);
  for (std::int64_t i = 1; i <= n; ++i) {
    double s = 0;
    for (std::int64_t j = 1; j <= i; ++j) s += L(i, j) * z(j);
    x(i) = mean[i - 1] + s;
  }
  // L(1, 1) = s1, so only rounding can move the first component past a bound.
  x(1) = cut(x(1), a, b);
  return x;
}

rt::Array<double> gen_trunc_mvnormal_seq(std::span<const double> a, std::span<const double> b,
                                         std::span<const double> mean, const rt::Matrix<double>& V) {
  const std::int64_t n = order_of("gen_trunc_mvnormal_seq", a, b, mean, V);
  rt::Array<double> x(n);
  draw_sequential(0, a, b, mean, V, x);
  return x;
}

rt::Array<double> gen_trunc_mvnormal_block(std::span<const double> a, std::span<const double> b,
                                           std::span<const double> mean, const rt::Matrix<double>& V) {
  const std::int64_t n = order_of("gen_trunc_mvnormal_block", a, b, mean, V);
  rt::Array<double> x(n);
  std::int64_t t = 0;  // first truncated component (0-based), n when none
  while (t < n && !truncated(a, b, t)) ++t;
  if (t == 0 || t == n) {
    // A truncated first component is drawn as the sequential scheme draws it.
    draw_sequential(0, a, b, mean, V, x);
    return x;
  }
  gen_mvnormal(mean.first(static_cast<std::size_t>(t)), V, std::span<double>(x.data(), static_cast<std::size_t>(t)));
  draw_sequential(t, a, b, mean, V, x);
  return x;
}

rt::Array<double> gen_trunc_mvnormal_sorted(std::span<const double> a, std::span<const double> b,
                                            std::span<const double> mean, const rt::Matrix<double>& V) {
  const std::int64_t n = order_of("gen_trunc_mvnormal_sorted", a, b, mean, V);
  std::vector<std::int64_t> order;  // 0-based input positions in drawing order
  for (std::int64_t i = 0; i < n; ++i)
    if (!truncated(a, b, i)) order.push_back(i);
  for (std::int64_t i = n - 1; i >= 0; --i)
    if (truncated(a, b, i)) order.push_back(i);
  std::vector<double> pa(n), pb(n), pm(n);
  rt::Matrix<double> pv(n, n);
  for (std::int64_t k = 0; k < n; ++k) {
    pa[k] = a[order[k]];
    pb[k] = b[order[k]];
    pm[k] = mean[order[k]];
    for (std::int64_t l = 0; l < n; ++l) pv(k + 1, l + 1) = V(order[k] + 1, order[l] + 1);
  }
  const rt::Array<double> y = gen_trunc_mvnormal_block(pa, pb, pm, pv);
  rt::Array<double> x(n);
  for (std::int64_t k = 0; k < n; ++k) x(order[k] + 1) = y(k + 1);
  return x;
}

} // namespace rng
