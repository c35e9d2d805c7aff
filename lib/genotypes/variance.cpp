// Sample variance, covariance and Pearson correlation of strided real vectors, read in place.
#include <algorithm>
#include <cmath>
#include <span>

#include "genotypes/variance.hpp"
#include "runtime/units.hpp"

namespace genotypes {

namespace {

// The sample variances of k vectors of n values (x[j] + i * stride, i = 0 .. n - 1) into var: for each
// vector the mean, then the sum of squared deviations divided by n - 1, every sum in vector order.
// The k vectors' sums run side by side (each its own), so that one vector's additions wait for one
// another but not for the other vectors'.
template <int k>
void variances_of(const double* const* x, std::int64_t stride, std::int64_t n, double* var) {
  if (n <= 0) {
    for (int j = 0; j < k; ++j) var[j] = 0.0;
    return;
  }
  double s[k], mean[k], q[k];
  for (int j = 0; j < k; ++j) s[j] = q[j] = 0;
  for (std::int64_t i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j) s[j] += x[j][i * stride];
  for (int j = 0; j < k; ++j) mean[j] = s[j] / static_cast<double>(n);
  for (std::int64_t i = 0; i < n; ++i)
    for (int j = 0; j < k; ++j) {
      const double d = x[j][i * stride] - mean[j];
      q[j] += d * d;
    }
  for (int j = 0; j < k; ++j) var[j] = q[j] / static_cast<double>(n - 1);
}

} // namespace

double vector_variance(vec_view x) {
  const double* p = x.first;
  double v = 0;
  variances_of<1>(&p, x.stride, x.size, &v);
  return v;
}

void vector_variances(std::span<const double* const> x, std::int64_t n, double* var) {
  std::size_t j = 0;
  for (; j + 4 <= x.size(); j += 4) variances_of<4>(x.data() + j, 1, n, var + j);
  for (; j < x.size(); ++j) variances_of<1>(x.data() + j, 1, n, var + j);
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
