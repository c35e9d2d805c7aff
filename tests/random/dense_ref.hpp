// Plain dense references for the random tests: matrices from rows, products, the lower Cholesky
// factor and the inverse by Gauss-Jordan elimination, written out here independently of the
// library's dense layer.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "runtime/array.hpp"

namespace rngtest {

using mat = rt::Matrix<double>;

// The column count comes from the first row, so the list needs at least one row and no row may be
// longer than the first. Indices start at 1, as everywhere in rt::Matrix here.
inline mat rows(std::initializer_list<std::initializer_list<double>> r) {
  const auto n = static_cast<std::int64_t>(r.size());
  mat a(n, static_cast<std::int64_t>(r.begin()->size()));
  std::int64_t i = 1;
  for (auto& row : r) {
    std::int64_t j = 1;
    for (double v : row) a(i, j++) = v;
    ++i;
  }
  return a;
}

inline mat mul(const mat& a, const mat& b) {
  mat c(a.rows(), b.cols());
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= b.cols(); ++j) {
      // The sum is kept in long double and rounded once on storing, so where that type is wider
      // the reference carries less rounding error than a plain double loop.
      long double s = 0;
      for (std::int64_t k = 1; k <= a.cols(); ++k) s += (long double)a(i, k) * b(k, j);
      c(i, j) = static_cast<double>(s);
    }
  return c;
}

inline mat transpose(const mat& a) {
  mat t(a.cols(), a.rows());
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= a.cols(); ++j) t(j, i) = a(i, j);
  return t;
}

// Lower factor of a positive-definite matrix.
inline mat chol_lower(const mat& a) {
  const std::int64_t n = a.rows();
  mat l(n, n);
  for (std::int64_t j = 1; j <= n; ++j) {
    // Column j needs columns 1 to j-1 finished, hence the outer loop over columns. Just the lower
    // triangle of a is read. For [[4, 2], [2, 5]]: l11 = 2, l21 = 2/2 = 1, l22 = sqrt(5 - 1) = 2.
    double d = a(j, j);
    for (std::int64_t k = 1; k < j; ++k) d -= l(j, k) * l(j, k);
    l(j, j) = std::sqrt(d);
    for (std::int64_t i = j + 1; i <= n; ++i) {
      double s = a(i, j);
      for (std::int64_t k = 1; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / l(j, j);
    }
  }
  return l;
}

// Inverse of a non-singular matrix, with partial pivoting.
inline mat inverse(mat a) {
  const std::int64_t n = a.rows();
  mat r(n, n);
  // Row operations that turn a, the function's own copy, into the identity turn r from the
  // identity into the inverse.
  for (std::int64_t i = 1; i <= n; ++i) r(i, i) = 1;
  for (std::int64_t c = 1; c <= n; ++c) {
    std::int64_t p = c;
    for (std::int64_t i = c + 1; i <= n; ++i)
      if (std::fabs(a(i, c)) > std::fabs(a(p, c))) p = i;
    for (std::int64_t j = 1; j <= n; ++j) {
      std::swap(a(c, j), a(p, j));
      std::swap(r(c, j), r(p, j));
    }
    // Copied before the loop, because a(c, c) itself becomes 1 at j = c; f below is saved for the
    // same reason.
    const double d = a(c, c);
    for (std::int64_t j = 1; j <= n; ++j) {
      a(c, j) /= d;
      r(c, j) /= d;
    }
    for (std::int64_t i = 1; i <= n; ++i) {
      if (i == c) continue;
      const double f = a(i, c);
      for (std::int64_t j = 1; j <= n; ++j) {
        a(i, j) -= f * a(c, j);
        r(i, j) -= f * r(c, j);
      }
    }
  }
  return r;
}

// The largest absolute difference is divided by the largest magnitude in b, not element by
// element, so b is the reference and must not be all zero. With b = {100, 1} and a = {100, 1.5}
// the result is 0.5 / 100 = 0.005.
inline double max_rel_diff(const mat& a, const mat& b) {
  double m = 0, scale = 0;
  for (std::int64_t j = 1; j <= a.cols(); ++j)
    for (std::int64_t i = 1; i <= a.rows(); ++i) scale = std::max(scale, std::fabs(b(i, j)));
  for (std::int64_t j = 1; j <= a.cols(); ++j)
    for (std::int64_t i = 1; i <= a.rows(); ++i) m = std::max(m, std::fabs(a(i, j) - b(i, j)));
  return m / scale;
}

} // namespace rngtest
