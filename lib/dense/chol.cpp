// Generalised Cholesky family: factorisation, generalised inverse, solve and determinant of
// symmetric positive semidefinite matrices that may be singular; full and half-stored, single and
// double precision, each operation one template body.
#include <cmath>
#include <cstdint>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/dense.hpp"
#include "dense/module.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {

core_state_t& core_state() { return module().core; }

namespace {

// A pivot is accepted when its magnitude, widened to double, reaches dense_tol; the single-precision
// members compare against the same double value.
template <class T>
bool above_tol(T v, double tol) {
  return static_cast<double>(std::abs(v)) > tol;
}

// The two storages the bodies below run on, seen as the columns of a lower triangle: col(j)[q] is
// element (q, j) for q >= j (0-based). A full matrix keeps its columns n apart; a half-stored one
// is the lower triangle packed by columns (the upper triangle by rows), column j starting at
// j n - j (j - 1) / 2. Only the full storage has an upper triangle, which the hooks look after.
template <class T>
struct full_cols {
  T* a;
  std::int64_t n, ncol;
  T* col(std::int64_t j) const { return a + j * n; }
  // A dependent row: all of row i (every column of the array) and all of column i.
  void drop(std::int64_t i) const {
    for (std::int64_t j = 0; j < ncol; ++j) a[i + j * n] = T(0);
    for (std::int64_t q = 0; q < n; ++q) a[q + i * n] = T(0);
  }
  // The factor leaves the strict upper triangle zero.
  void finish_factor() const {
    for (std::int64_t j = 1; j < n; ++j)
      for (std::int64_t i = 0; i < j; ++i) a[i + j * n] = T(0);
  }
  // The inverse is written to both triangles: element (f, q) above the diagonal.
  void mirror(std::int64_t f, std::int64_t q, T v) const { a[f + q * n] = v; }
};

template <class T>
struct packed_cols {
  T* a;
  std::int64_t n;
  T* col(std::int64_t j) const { return a + j * (n - 1) - j * (j - 1) / 2; }
  void drop(std::int64_t i) const {
    for (std::int64_t j = 0; j < i; ++j) col(j)[i] = T(0);
    T* ci = col(i);
    for (std::int64_t q = i; q < n; ++q) ci[q] = T(0);
  }
  void finish_factor() const {}
  void mirror(std::int64_t, std::int64_t, T) const {}
};

template <class T>
full_cols<T> full_of(rt::Matrix<T>& a, std::string_view routine) {
  core::need_square_block(a, routine);
  return {a.data(), a.rows(), a.cols()};
}

template <class T>
packed_cols<T> packed_of(std::span<T> h, std::string_view routine) {
  return {h.data(), core::exact_half_order(static_cast<std::int64_t>(h.size()), routine)};
}

// Left-looking factorisation: column i is updated by the finished columns 1..i-1 (contiguous
// column sweeps), then its pivot decides whether it is kept. The lower triangle is the only part read.
template <class T, class L>
void chol_body(const L& m, int* rank) {
  const std::int64_t n = m.n;
  const double tol = core_state().dense_tol;
  int r = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    T* ci = m.col(i);
    for (std::int64_t k = 0; k < i; ++k) {
      const T* ck = m.col(k);
      const T t = ck[i];
      if (t == T(0)) continue;
      for (std::int64_t q = i; q < n; ++q) ci[q] -= ck[q] * t;
    }
    const T d = ci[i];
    if (static_cast<double>(std::abs(d)) < tol) {
      m.drop(i); // a dependent row: its entries of earlier columns are discarded as well
      continue;
    }
    if (d < T(0)) {
      rt::fail(" Matrix not semipositive-definite, row ", static_cast<std::int32_t>(i + 1));
    }
    ++r;
    const T s = std::sqrt(d);
    ci[i] = s;
    for (std::int64_t q = i + 1; q < n; ++q) ci[q] /= s;
  }
  m.finish_factor();
  if (rank) *rank = r;
}

// Column f of the inverse solves L L' w = e_f on rows f..n; the rows above f were already written
// as row entries by the earlier columns. Column f of L is last read in step f, so the result
// overwrites it there (and its mirror goes to the zero upper triangle of a full matrix).
// Allocates a work vector of n.
template <class T, class L>
void ginv_body(const L& m, int* rank) {
  chol_body<T>(m, rank);
  const std::int64_t n = m.n;
  const double tol = core_state().dense_tol;
  std::vector<T> w(static_cast<std::size_t>(n));
  for (std::int64_t f = 0; f < n; ++f) {
    T* cf = m.col(f);
    for (std::int64_t q = f; q < n; ++q) w[q] = T(0);
    if (above_tol(cf[f], tol)) w[f] = T(1) / cf[f];
    // Forward, by columns: w(q) accumulates the sum over c < q of L(q, c) w(c) until q is reached.
    for (std::int64_t c = f; c < n; ++c) {
      const T* cc = m.col(c);
      if (c > f) w[c] = above_tol(cc[c], tol) ? -w[c] / cc[c] : T(0);
      const T wc = w[c];
      if (wc == T(0)) continue;
      for (std::int64_t q = c + 1; q < n; ++q) w[q] += cc[q] * wc;
    }
    // Backward: the sum over c > q of L(c, q) w(c) runs down column q.
    for (std::int64_t q = n - 1; q >= f; --q) {
      const T* cq = m.col(q);
      T s = T(0);
      for (std::int64_t c = q + 1; c < n; ++c) s += cq[c] * w[c];
      if (above_tol(cq[q], tol)) w[q] = (w[q] - s) / cq[q];
    }
    for (std::int64_t q = f; q < n; ++q) {
      cf[q] = w[q];
      m.mirror(f, q, w[q]);
    }
  }
}

// The factor's diagonal is exactly zero for rejected pivots and positive for accepted ones, so the
// substitutions test it against zero. Allocates a work vector of n.
template <class T, class L>
void solve_body(const L& m, std::span<T> b, int* rank, std::string_view routine) {
  const std::int64_t n = m.n;
  if (static_cast<std::int64_t>(b.size()) < n)
    core::size_fail(routine, "right-hand side of " + std::to_string(b.size()) + " elements for order " +
                                 std::to_string(n));
  chol_body<T>(m, rank);
  std::vector<T> y(b.begin(), b.begin() + n);
  for (std::int64_t i = 0; i < n; ++i) {
    const T* ci = m.col(i);
    if (!(ci[i] > T(0))) {
      y[i] = T(0);
      continue;
    }
    y[i] /= ci[i];
    const T yi = y[i];
    for (std::int64_t q = i + 1; q < n; ++q) y[q] -= ci[q] * yi;
  }
  for (auto& v : b) v = T(0);
  for (std::int64_t i = n - 1; i >= 0; --i) {
    const T* ci = m.col(i);
    if (!(ci[i] > T(0))) continue;
    T s = T(0);
    for (std::int64_t k = i + 1; k < n; ++k) s += ci[k] * b[k];
    b[i] = (y[i] - s) / ci[i];
  }
}

// The full members by name: the factorisation and the inverse differ only in their body.
template <class T>
void chol_full(rt::Matrix<T>& a, int* rank, std::string_view routine) {
  chol_body<T>(full_of(a, routine), rank);
}
template <class T>
void ginv_full(rt::Matrix<T>& a, int* rank, std::string_view routine) {
  ginv_body<T>(full_of(a, routine), rank);
}
template <class T>
void chol_half(std::span<T> h, int* rank, std::string_view routine) {
  chol_body<T>(packed_of(h, routine), rank);
}
template <class T>
void ginv_half(std::span<T> h, int* rank, std::string_view routine) {
  ginv_body<T>(packed_of(h, routine), rank);
}

// Leading n x n block of a, n = rows.
template <class T>
rt::Matrix<T> leading_block(const rt::Matrix<T>& a, std::string_view routine) {
  core::need_square_block(a, routine);
  const std::int64_t n = a.rows();
  rt::Matrix<T> r(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) r(i, j) = a(i, j);
  return r;
}

// Product of the accepted pivots of a factor, squared.
template <class L>
double pivot_product_squared(const L& m) {
  double p = 1;
  for (std::int64_t i = 0; i < m.n; ++i)
    if (m.col(i)[i] != 0) p *= m.col(i)[i];
  return p * p;
}

// Determinant from a double-precision factorisation of the widened leading block (an n x n copy).
template <class T>
double det_body(const rt::Matrix<T>& a, std::string_view routine) {
  core::need_square_block(a, routine);
  const std::int64_t n = a.rows();
  rt::Matrix<double> w(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) w(i, j) = static_cast<double>(a(i, j));
  const auto m = full_of(w, routine);
  chol_body<double>(m, nullptr);
  return pivot_product_squared(m);
}

template <class T>
rt::Array<T> copy_vector(std::span<const T> v) {
  rt::Array<T> r(static_cast<std::int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r.data()[i] = v[i];
  return r;
}

template <class T>
std::span<T> as_span(rt::Array<T>& v) {
  return std::span<T>(v.data(), static_cast<std::size_t>(v.size()));
}

// Determinant of a half-stored matrix from a double-precision factorisation of a widened copy of
// the half-stored vector (n(n+1)/2 doubles).
template <class T>
double det_half_body(std::span<const T> a, std::string_view routine) {
  const std::int64_t n = core::exact_half_order(static_cast<std::int64_t>(a.size()), routine);
  std::vector<double> w(a.begin(), a.end());
  const packed_cols<double> m{w.data(), n};
  chol_body<double>(m, nullptr);
  return pivot_product_squared(m);
}

// x receives the first x.size() elements of b and is solved against the factor of m (a copy).
template <class T, class L>
void solve_into_body(const L& m, std::span<const T> b, std::span<T> x, int* rank, std::string_view routine) {
  if (b.size() < x.size())
    core::size_fail(routine, "right-hand side of " + std::to_string(b.size()) + " elements for a solution of " +
                                 std::to_string(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = b[i];
  solve_body(m, x, rank, routine);
}

// The same against a copy of the half-stored matrix.
template <class T>
void solve_into_half_body(std::span<const T> a, std::span<const T> b, std::span<T> x, int* rank,
                          std::string_view routine) {
  const std::int64_t n = core::exact_half_order(static_cast<std::int64_t>(a.size()), routine);
  std::vector<T> w(a.begin(), a.end());
  solve_into_body(packed_cols<T>{w.data(), n}, b, x, rank, routine);
}

// The members of the factorisation and of the inverse differ only in their body and their name,
// which every message carries.
template <class T>
using full_body = void (*)(rt::Matrix<T>&, int*, std::string_view);
template <class T>
using half_body = void (*)(std::span<T>, int*, std::string_view);

// On a copy of the leading n x n block (n = rows).
template <class T>
rt::Matrix<T> on_copy(full_body<T> body, const rt::Matrix<T>& a, std::string_view routine) {
  auto r = leading_block(a, routine);
  body(r, nullptr, routine);
  return r;
}

// On a copy of a half-stored matrix; the messages name the in-place member it runs.
template <class T>
rt::Array<T> on_half_copy(half_body<T> body, std::span<const T> a, std::string_view inplace_routine) {
  auto r = copy_vector(a);
  body(as_span(r), nullptr, inplace_routine);
  return r;
}

// Solution of A x = b for the leading n x n block of a; b has at least n elements, the rest unread.
template <class T>
rt::Array<T> solve_copy(const rt::Matrix<T>& a, std::span<const T> b, std::string_view routine) {
  auto w = leading_block(a, routine);
  if (static_cast<std::int64_t>(b.size()) < w.rows())
    core::size_fail(routine, "right-hand side of " + std::to_string(b.size()) + " elements for order " +
                                 std::to_string(w.rows()));
  auto x = copy_vector(b.first(static_cast<std::size_t>(w.rows())));
  solve_body(full_of(w, routine), as_span(x), nullptr, routine);
  return x;
}

// Solution for a half-stored matrix; x has the length of b (solve_body checks it and zeroes the rest).
template <class T>
rt::Array<T> solve_half_copy(std::span<const T> a, std::span<const T> b, std::string_view routine) {
  const std::int64_t n = core::exact_half_order(static_cast<std::int64_t>(a.size()), routine);
  std::vector<T> w(a.begin(), a.end());
  auto x = copy_vector(b);
  solve_body(packed_cols<T>{w.data(), n}, as_span(x), nullptr, routine);
  return x;
}

} // namespace

// ---- factorisation ----
void chol_inplace_r8(rt::Matrix<double>& a, int* rank) { chol_full(a, rank, "chol_inplace_r8"); }
void chol_inplace_r4(rt::Matrix<float>& a, int* rank) { chol_full(a, rank, "chol_inplace_r4"); }
void chol_inplace_half_r8(std::span<double> a, int* rank) { chol_half(a, rank, "chol_inplace_half_r8"); }
void chol_inplace_half_r4(std::span<float> a, int* rank) { chol_half(a, rank, "chol_inplace_half_r4"); }
rt::Matrix<double> chol_r8(const rt::Matrix<double>& a) { return on_copy(chol_full<double>, a, "chol_r8"); }
rt::Matrix<float> chol_r4(const rt::Matrix<float>& a) { return on_copy(chol_full<float>, a, "chol_r4"); }
rt::Array<double> chol_half_r8(std::span<const double> a) {
  return on_half_copy(chol_half<double>, a, "chol_inplace_half_r8");
}
rt::Array<float> chol_half_r4(std::span<const float> a) {
  return on_half_copy(chol_half<float>, a, "chol_inplace_half_r4");
}

// ---- generalised inverse ----
void ginv_inplace_r8(rt::Matrix<double>& a, int* rank) { ginv_full(a, rank, "ginv_inplace_r8"); }
void ginv_inplace_r4(rt::Matrix<float>& a, int* rank) { ginv_full(a, rank, "ginv_inplace_r4"); }
void ginv_inplace_half_r8(std::span<double> a, int* rank) { ginv_half(a, rank, "ginv_inplace_half_r8"); }
void ginv_inplace_half_r4(std::span<float> a, int* rank) { ginv_half(a, rank, "ginv_inplace_half_r4"); }
rt::Matrix<double> ginv_r8(const rt::Matrix<double>& a) { return on_copy(ginv_full<double>, a, "ginv_r8"); }
rt::Matrix<float> ginv_r4(const rt::Matrix<float>& a) { return on_copy(ginv_full<float>, a, "ginv_r4"); }
rt::Array<double> ginv_half_r8(std::span<const double> a) {
  return on_half_copy(ginv_half<double>, a, "ginv_inplace_half_r8");
}
rt::Array<float> ginv_half_r4(std::span<const float> a) {
  return on_half_copy(ginv_half<float>, a, "ginv_inplace_half_r4");
}

// ---- solve ----
void solve_inplace_r8(rt::Matrix<double>& a, std::span<double> b, int* rank) {
  solve_body(full_of(a, "solve_inplace_r8"), b, rank, "solve_inplace_r8");
}
void solve_inplace_r4(rt::Matrix<float>& a, std::span<float> b, int* rank) {
  solve_body(full_of(a, "solve_inplace_r4"), b, rank, "solve_inplace_r4");
}
void solve_into_r8(const rt::Matrix<double>& a, std::span<const double> b, std::span<double> x, int* rank) {
  auto w = leading_block(a, "solve_into_r8");
  solve_into_body(full_of(w, "solve_into_r8"), b, x, rank, "solve_into_r8");
}
void solve_into_r4(const rt::Matrix<float>& a, std::span<const float> b, std::span<float> x, int* rank) {
  auto w = leading_block(a, "solve_into_r4");
  solve_into_body(full_of(w, "solve_into_r4"), b, x, rank, "solve_into_r4");
}
void solve_into_half_r8(std::span<const double> a, std::span<const double> b, std::span<double> x, int* rank) {
  solve_into_half_body(a, b, x, rank, "solve_into_half_r8");
}
void solve_into_half_r4(std::span<const float> a, std::span<const float> b, std::span<float> x, int* rank) {
  solve_into_half_body(a, b, x, rank, "solve_into_half_r4");
}
rt::Array<double> solve_r8(const rt::Matrix<double>& a, std::span<const double> b) {
  return solve_copy(a, b, "solve_r8");
}
rt::Array<float> solve_r4(const rt::Matrix<float>& a, std::span<const float> b) { return solve_copy(a, b, "solve_r4"); }
rt::Array<double> solve_half_r8(std::span<const double> a, std::span<const double> b) {
  return solve_half_copy(a, b, "solve_half_r8");
}
rt::Array<float> solve_half_r4(std::span<const float> a, std::span<const float> b) {
  return solve_half_copy(a, b, "solve_half_r4");
}

// ---- determinant ----
double det_r8(const rt::Matrix<double>& a) { return det_body(a, "det_r8"); }
float det_r4(const rt::Matrix<float>& a) { return static_cast<float>(det_body(a, "det_r4")); }
double det_half_r8(std::span<const double> a) { return det_half_body(a, "det_half_r8"); }
float det_half_r4(std::span<const float> a) { return static_cast<float>(det_half_body(a, "det_half_r4")); }

} // namespace dense
