// The dense reference of the products with a sparse factor: the Cholesky factor C of the permuted
// matrix P·A·P' ((P·x)(i) = x(perm(i))) and the products with C, its inverse and the inverse of
// its transpose.
#pragma once
#include <cstdint>
#include <vector>

#include "sparse_fixtures.hpp"

namespace vxtest {

// The dense factor C of P·A·P' ((P·x)(i) = x(perm(i))), an equation constrained in the factor's
// order taking a unit row and column, and the products with it.
struct reference {
  i32 n;
  std::vector<i32> perm;
  std::vector<bool> held;  // constrained, factor's order
  std::vector<double> c;   // lower triangle by columns
  reference(const dense& d, const std::vector<i32>& p, const std::vector<i32>& flags = {})
      : n(d.n), perm(p), held(std::size_t(d.n), false) {
    for (i32 i = 0; i < n; ++i) held[std::size_t(i)] = !flags.empty() && (flags[std::size_t(perm[i] - 1)] & 1);
    dense b(n);
    for (i32 i = 1; i <= n; ++i)
      for (i32 j = 1; j <= n; ++j)
        b(i, j) = held[i - 1] || held[j - 1] ? (i == j ? 1.0 : 0.0) : d(perm[i - 1], perm[j - 1]);
    vxtest::dense_cholesky(b, c);
  }
  // C(i, j), 0-based.
  double C(i32 i, i32 j) const { return i < j ? 0.0 : c[std::size_t(i) + std::size_t(j) * n]; }
  std::vector<double> to_factor(const std::vector<double>& x) const {
    std::vector<double> z(static_cast<std::size_t>(n));
    for (i32 i = 0; i < n; ++i) z[std::size_t(i)] = x[std::size_t(perm[i] - 1)];
    return z;
  }
  std::vector<double> to_caller(const std::vector<double>& z) const {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (i32 i = 0; i < n; ++i) x[std::size_t(perm[i] - 1)] = z[std::size_t(i)];
    return x;
  }
  // y = op(C)·z in the factor's order; constrained entries of z are cleared first.
  std::vector<double> apply(std::vector<double> z, bool inverse, bool transposed) const {
    for (i32 i = 0; i < n; ++i)
      if (held[std::size_t(i)]) z[std::size_t(i)] = 0.0;
    std::vector<double> y(std::size_t(n), 0.0);
    if (!inverse) {
      for (i32 i = 0; i < n; ++i)
        for (i32 j = 0; j <= i; ++j) y[std::size_t(i)] += C(i, j) * z[std::size_t(j)];
    } else if (!transposed) {
      for (i32 i = 0; i < n; ++i) {
        double t = z[std::size_t(i)];
        for (i32 j = 0; j < i; ++j) t -= C(i, j) * y[std::size_t(j)];
        y[std::size_t(i)] = t / C(i, i);
      }
    } else {
      for (i32 i = n - 1; i >= 0; --i) {
        double t = z[std::size_t(i)];
        for (i32 j = i + 1; j < n; ++j) t -= C(j, i) * y[std::size_t(j)];
        y[std::size_t(i)] = t / C(i, i);
      }
    }
    for (i32 i = 0; i < n; ++i)
      if (held[std::size_t(i)]) y[std::size_t(i)] = 0.0;
    return y;
  }
  std::vector<double> product(const std::vector<double>& x, bool inverse, bool transposed, bool pre, bool post) const {
    const std::vector<double> y = apply(pre ? to_factor(x) : x, inverse, transposed);
    return post ? to_caller(y) : y;
  }
};

} // namespace vxtest
