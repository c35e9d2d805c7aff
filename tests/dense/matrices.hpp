// Test support for the dense tests: small matrix builders, plain dense references (product,
// transpose, identity, a fixed pseudo-random matrix) and element-wise comparisons.
#pragma once
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/array.hpp"

namespace densetest {

// A matrix from its rows.
template <class T = double>
rt::Matrix<T> rows(std::initializer_list<std::initializer_list<double>> r) {
  const auto m = static_cast<std::int64_t>(r.size());
  const auto n = m ? static_cast<std::int64_t>(r.begin()->size()) : 0;
  rt::Matrix<T> a(m, n);
  std::int64_t i = 1;
  for (auto& row : r) {
    std::int64_t j = 1;
    for (double v : row) a(i, j++) = static_cast<T>(v);
    ++i;
  }
  return a;
}

template <class T = double>
rt::Array<T> vec(std::initializer_list<double> v) {
  rt::Array<T> a(static_cast<std::int64_t>(v.size()));
  std::int64_t i = 1;
  for (double x : v) a(i++) = static_cast<T>(x);
  return a;
}

// Same shape and every element within tol; what names the comparison in a failure.
template <class M1, class M2>
void expect_near_matrix(const M1& got, const M2& want, double tol, const std::string& what = "") {
  ASSERT_EQ(got.rows(), want.rows()) << what;
  ASSERT_EQ(got.cols(), want.cols()) << what;
  for (std::int64_t j = 1; j <= got.cols(); ++j)
    for (std::int64_t i = 1; i <= got.rows(); ++i)
      EXPECT_NEAR(double(got(i, j)), double(want(i, j)), tol) << what << (what.empty() ? "" : " ") << "element (" << i << "," << j << ")";
}

template <class V1, class V2>
void expect_near_vector(const V1& got, const V2& want, double tol) {
  ASSERT_EQ(std::size(got), std::size(want));
  auto g = std::begin(got);
  auto w = std::begin(want);
  for (std::size_t k = 0; g != std::end(got); ++g, ++w, ++k) EXPECT_NEAR(double(*g), double(*w), tol) << "element " << k + 1;
}

// Plain product of two matrices, each element summed in increasing inner index (reference for the tests).
inline rt::Matrix<double> matmul(const rt::Matrix<double>& a, const rt::Matrix<double>& b) {
  rt::Matrix<double> c(a.rows(), b.cols(), 0.0);
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= b.cols(); ++j) {
      double s = 0;
      for (std::int64_t k = 1; k <= a.cols(); ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

inline rt::Matrix<double> transpose(const rt::Matrix<double>& a) {
  rt::Matrix<double> t(a.cols(), a.rows());
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= a.cols(); ++j) t(j, i) = a(i, j);
  return t;
}

inline rt::Matrix<double> eye(std::int64_t n) {
  rt::Matrix<double> e(n, n, 0.0);
  for (std::int64_t i = 1; i <= n; ++i) e(i, i) = 1;
  return e;
}

// A fixed pseudo-random m x n matrix with entries in [-1, 1) (a small LCG: the same on every run).
inline rt::Matrix<double> fixed_random(std::int64_t m, std::int64_t n, unsigned seed) {
  rt::Matrix<double> a(m, n);
  std::uint64_t s = seed * 2654435761u + 1;
  for (auto& v : a) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<double>(s >> 11) / 9007199254740992.0 * 2 - 1;
  }
  return a;
}

} // namespace densetest
