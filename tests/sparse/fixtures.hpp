// Small builders shared by the sparse tests: tables from element lists, dense references, the
// compressed-row arrays as plain vectors.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/array.hpp"
#include "runtime/modules.hpp"
#include "sparse/sparse.hpp"

namespace sparsetest {

// Tests that change the module settings start and end with the initial ones.
class settings_reset : public testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
};

struct element {
  int i, j;
  double v;
};

// A table of order n with the elements added in the order given.
inline sparse::sparse_hashm table(int n, std::initializer_list<element> elements, const char* storage = "u") {
  sparse::sparse_hashm x;
  sparse::init_hashm(x, n, storage);
  for (const auto& e : elements) sparse::add_hashm(e.v, e.i, e.j, x);
  return x;
}

// The full symmetric matrix (both triangles) of upper-triangle elements, or the general matrix.
inline rt::Matrix<double> dense_of(int n, std::initializer_list<element> elements, bool symmetric = true) {
  rt::Matrix<double> a(n, n, 0.0);
  for (const auto& e : elements) {
    a(e.i, e.j) += e.v;
    if (symmetric && e.i != e.j) a(e.j, e.i) += e.v;
  }
  return a;
}

// y = A x of a full matrix.
inline std::vector<double> times(const rt::Matrix<double>& a, const std::vector<double>& x) {
  std::vector<double> y(static_cast<std::size_t>(a.rows()), 0.0);
  for (std::int64_t i = 1; i <= a.rows(); ++i)
    for (std::int64_t j = 1; j <= a.cols(); ++j) y[static_cast<std::size_t>(i - 1)] += a(i, j) * x[static_cast<std::size_t>(j - 1)];
  return y;
}

// Compressed rows of order n from plain row pointers, columns and values.
inline sparse::IJA rows_matrix(int n, const std::vector<std::int32_t>& ia, const std::vector<std::int32_t>& ja,
                               const std::vector<double>& a) {
  sparse::IJA x;
  x.n = n;
  x.nnz = static_cast<std::int32_t>(ja.size());
  x.ia.allocate(static_cast<std::int64_t>(ia.size()));
  x.ja.allocate(static_cast<std::int64_t>(ja.size()));
  x.a.allocate(static_cast<std::int64_t>(a.size()));
  std::copy(ia.begin(), ia.end(), x.ia.begin());
  std::copy(ja.begin(), ja.end(), x.ja.begin());
  std::copy(a.begin(), a.end(), x.a.begin());
  return x;
}

template <class T>
std::vector<T> vec(const rt::Array<T>& a) {
  return std::vector<T>(a.begin(), a.end());
}

} // namespace sparsetest
