// Sample variance, covariance and Pearson correlation of strided real vectors, read in place.
#include <algorithm>
#include <cmath>

#include "genotypes/variance.hpp"
#include "runtime/units.hpp"

namespace genotypes {

double vector_variance(vec_view x) {
  const std::int64_t n = x.size;
  if (n <= 0) return 0.0;
  double s = 0;
  for (std::int64_t i = 1; i <= n; ++i) s += x(i);
  const double mean = s / static_cast<double>(n);
  double q = 0;
  for (std::int64_t i = 1; i <= n; ++i) {
    const double d = x(i) - mean;
    q += d * d;
  }
  return q / static_cast<double>(n - 1);
}

double compute_cov(vec_view x, vec_view y, std::int32_t msg) {
  if (x.size != y.size) rt::print("lengths of x and y differ, covar");
  // Past the shorter vector there is nothing to read.
  const std::int64_t n = std::min(x.size, y.size);
  double s1 = 0, s2 = 0, s12 = 0;
  for (std::int64_t i = 1; i <= n; ++i) {
    s1 += x(i);
    s2 += y(i);
    s12 += x(i) * y(i);
  }
  const double dn = static_cast<double>(n);
  const double cov = (s12 - s1 * s2 / dn) / (dn - 1);
  if (msg >= 1) {
    rt::print("    compute_cov");
    rt::print("    Sum of 1st variable:", s1);
    rt::print("    Sum of 2nd variable:", s2);
    rt::print("    Sum  1st*2nd:", s12);
  }
  return cov;
}

double compute_corr(vec_view x, vec_view y, bool& warn, const corr_args& a) {
  if (a.warn) warn = *a.warn;
  if (x.size != y.size) rt::print("lengths of x and y differ, corr");
  const double var_x = a.var_x ? *a.var_x : vector_variance(x);
  const double var_y = a.var_y ? *a.var_y : vector_variance(y);
  const double cov = compute_cov(x, y, a.msg);
  if (var_x == 0.0) {
    if (warn) rt::print("    Variance of 1st is Zero !!");
    if (var_y == 0.0 && warn) rt::print("    Variance of 2nd is Zero !!");
    return 0.0;
  }
  if (var_y == 0.0) {
    if (warn) rt::print("    Variance of 2nd is Zero !!");
    return 0.0;
  }
  const double r = cov / std::sqrt(var_x * var_y);
  if (a.msg >= 1) {
    rt::print("    compute_corr");
    rt::print("    Variance of 1st variable:", var_x);
    rt::print("    Variance of 2nd variable:", var_y);
    rt::print("    CoVariance  1st 2nd:", cov);
  }
  return r;
}

} // namespace genotypes
