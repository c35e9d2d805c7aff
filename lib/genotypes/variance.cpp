// Correlation of two real vectors.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "genotypes/genotypes.hpp"
#include "runtime/units.hpp"

namespace genotypes {

namespace {

double variance(vec_view x, std::int64_t n) {
  if (n <= 0) return 0.0;
  double s = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) s += x(i);
  const double mean = s / static_cast<double>(n);
  double ss = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) ss += (x(i) - mean) * (x(i) - mean);
  return ss / static_cast<double>(n - 1);
}

} // namespace

double compute_corr(vec_view x, vec_view y) {
  const std::int64_t n = std::min(x.size, y.size);
  if (x.size != y.size) {
    rt::print("lengths of x and y differ, corr");
    rt::print("lengths of x and y differ, covar");
  }
  const double vx = variance(x, n), vy = variance(y, n);
  double s1 = 0.0, s2 = 0.0, s12 = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) {
    s1 += x(i);
    s2 += y(i);
    s12 += x(i) * y(i);
  }
  const double cov = (s12 - s1 * s2 / static_cast<double>(n)) / static_cast<double>(n - 1);
  if (vx == 0.0) {
    rt::print("    Variance of 1st is Zero !!");
    if (vy == 0.0) rt::print("    Variance of 2nd is Zero !!");
    return 0.0;
  }
  if (vy == 0.0) {
    rt::print("    Variance of 2nd is Zero !!");
    return 0.0;
  }
  return cov / std::sqrt(vx * vy);
}

} // namespace genotypes
