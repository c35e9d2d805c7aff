// References to vectors and blocks of vectors held by the caller: a whole array or a section of
// one with a stride, read and written in place (the products, sorts and solvers take them).
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

#include "runtime/array.hpp"

namespace sparse {

// n values at p, p + inc, p + 2 inc, ...; element i (from 1) is p[(i-1) inc]. Binds to any
// contiguous array (rt::Array, std::vector, std::span) as a whole, or to a strided section.
template <class T>
struct vec_ref {
  T* p = nullptr;
  std::int64_t n = 0;
  std::int64_t inc = 1;

  vec_ref() = default;
  vec_ref(T* data, std::int64_t count, std::int64_t step = 1) : p(data), n(count), inc(step) {}
  template <class R>
    requires std::is_convertible_v<R&&, std::span<T>>
  vec_ref(R&& r) {  // NOLINT: implicit on purpose, so arrays pass as they are
    const std::span<T> s(r);
    p = s.data();
    n = static_cast<std::int64_t>(s.size());
  }
  // A reference to writable values also reads them.
  template <class U>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  vec_ref(const vec_ref<U>& v) : p(v.p), n(v.n), inc(v.inc) {}

  T& operator()(std::int64_t i) const {
    RT_CHECK_INDEX("vector", i, 1, n);
    return p[(i - 1) * inc];
  }
  std::int64_t size() const { return n; }
};

// A block of rows x cols values stored by columns with leading dimension ld >= rows: element
// (r, k) is p[(r-1) + (k-1) ld]. Binds to an rt::Matrix as a whole (ld = its rows), or to the
// leading rows of a larger array.
template <class T>
struct mat_ref {
  T* p = nullptr;
  std::int64_t rows = 0, cols = 0, ld = 0;

  mat_ref() = default;
  mat_ref(T* data, std::int64_t r, std::int64_t c, std::int64_t lead) : p(data), rows(r), cols(c), ld(lead) {}
  template <class U>
    requires std::is_same_v<std::remove_const_t<T>, U>
  mat_ref(rt::Matrix<U>& m) : p(m.data()), rows(m.rows()), cols(m.cols()), ld(m.rows()) {}  // NOLINT
  template <class U>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  mat_ref(const rt::Matrix<U>& m) : p(m.data()), rows(m.rows()), cols(m.cols()), ld(m.rows()) {}  // NOLINT
  template <class U>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  mat_ref(const mat_ref<U>& m) : p(m.p), rows(m.rows), cols(m.cols), ld(m.ld) {}

  T& operator()(std::int64_t r, std::int64_t k) const {
    RT_CHECK_INDEX("block row", r, 1, rows);
    RT_CHECK_INDEX("block column", k, 1, cols);
    return p[(r - 1) + (k - 1) * ld];
  }
  // Start of column k (its rows values are contiguous).
  T* col(std::int64_t k) const {
    RT_CHECK_INDEX("block column", k, 1, cols);
    return p + (k - 1) * ld;
  }
};

} // namespace sparse
