// Bounded arrays: Array<T> with an explicit lower bound, Matrix<T> column-major from (1,1).
// Indexes are checked when RT_BOUNDS_CHECK is set (debug and test builds) and cost nothing otherwise.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rt {

[[noreturn]] void bounds_fail(const char* what, std::int64_t index, std::int64_t lo, std::int64_t hi);

#if defined(RT_BOUNDS_CHECK) && RT_BOUNDS_CHECK
#define RT_CHECK_INDEX(what, i, lo, hi) \
  do { if ((i) < (lo) || (i) > (hi)) ::rt::bounds_fail(what, (i), (lo), (hi)); } while (0)
#else
#define RT_CHECK_INDEX(what, i, lo, hi) do { } while (0)
#endif

// The allocator of arrays of numbers that are large and written later (a factor's values): the
// memory comes from calloc, whose large blocks are fresh pages that the system gives as zeros, and
// a new element is not written, so that allocating n zeros costs nothing until the pages are used.
template <class T>
struct zero_pages_allocator {
  static_assert(std::is_arithmetic_v<T>, "zero bytes must be the zero of the type");
  using value_type = T;
  static constexpr bool zero_filled = true;
  zero_pages_allocator() = default;
  template <class U>
  zero_pages_allocator(const zero_pages_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // A new element keeps the zero bytes it has: default-initialised, not value-initialised.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const zero_pages_allocator<U>&) const noexcept {
    return true;
  }
};

template <class A>
concept zero_filling = requires { A::zero_filled; };

// Values compare equal whatever the allocator that holds them.
template <class T>
bool operator==(const std::vector<T, zero_pages_allocator<T>>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// One-dimensional array of n elements indexed lb .. lb+n-1 (lb defaults to 1). With
// zero_pages_allocator, an allocation of zeros is a fresh block that nothing writes.
template <class T, class Alloc = std::allocator<T>>
class Array {
public:
  Array() = default;
  explicit Array(std::int64_t n, std::int64_t lb = 1, const T& value = T()) { allocate(n, lb, value); }

  void allocate(std::int64_t n, std::int64_t lb = 1, const T& value = T()) {
    lb_ = lb;
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    if constexpr (zero_filling<Alloc>) {
      if (value == T()) {
        std::vector<T, Alloc>().swap(v_);
        v_.resize(count);
        return;
      }
    }
    v_.assign(count, value);
  }
  // Allocates the bounds lo .. hi.
  void allocate_bounds(std::int64_t lo, std::int64_t hi, const T& value = T()) { allocate(hi - lo + 1, lo, value); }
  void clear() { v_.clear(); v_.shrink_to_fit(); }
  void fill(const T& value) { std::fill(v_.begin(), v_.end(), value); }
  // Keeps the first elements, new ones take value.
  void resize(std::int64_t n, const T& value = T()) { v_.resize(static_cast<std::size_t>(n), value); }

  T& operator()(std::int64_t i) {
    RT_CHECK_INDEX("Array", i, lb_, ub());
    return v_[static_cast<std::size_t>(i - lb_)];
  }
  const T& operator()(std::int64_t i) const {
    RT_CHECK_INDEX("Array", i, lb_, ub());
    return v_[static_cast<std::size_t>(i - lb_)];
  }
  T& operator[](std::int64_t i) { return (*this)(i); }
  const T& operator[](std::int64_t i) const { return (*this)(i); }

  std::int64_t size() const { return static_cast<std::int64_t>(v_.size()); }
  bool empty() const { return v_.empty(); }
  std::int64_t lb() const { return lb_; }
  std::int64_t ub() const { return lb_ + size() - 1; }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  std::vector<T, Alloc>& vec() { return v_; }
  const std::vector<T, Alloc>& vec() const { return v_; }

private:
  std::vector<T, Alloc> v_;
  std::int64_t lb_ = 1;
};

// Column-major matrix with element (i, j) from (1, 1) (other lower bounds on request).
template <class T>
class Matrix {
public:
  Matrix() = default;
  Matrix(std::int64_t rows, std::int64_t cols, const T& value = T()) { allocate(rows, cols, value); }

  void allocate(std::int64_t rows, std::int64_t cols, const T& value = T(), std::int64_t lb1 = 1,
                std::int64_t lb2 = 1) {
    rows_ = rows > 0 ? rows : 0;
    cols_ = cols > 0 ? cols : 0;
    lb1_ = lb1;
    lb2_ = lb2;
    v_.assign(static_cast<std::size_t>(rows_ * cols_), value);
  }
  void clear() { v_.clear(); v_.shrink_to_fit(); rows_ = cols_ = 0; }
  void fill(const T& value) { std::fill(v_.begin(), v_.end(), value); }

  T& operator()(std::int64_t i, std::int64_t j) {
    RT_CHECK_INDEX("Matrix row", i, lb1_, lb1_ + rows_ - 1);
    RT_CHECK_INDEX("Matrix column", j, lb2_, lb2_ + cols_ - 1);
    return v_[static_cast<std::size_t>((i - lb1_) + (j - lb2_) * rows_)];
  }
  const T& operator()(std::int64_t i, std::int64_t j) const {
    RT_CHECK_INDEX("Matrix row", i, lb1_, lb1_ + rows_ - 1);
    RT_CHECK_INDEX("Matrix column", j, lb2_, lb2_ + cols_ - 1);
    return v_[static_cast<std::size_t>((i - lb1_) + (j - lb2_) * rows_)];
  }

  std::int64_t rows() const { return rows_; }
  std::int64_t cols() const { return cols_; }
  std::int64_t size() const { return rows_ * cols_; }
  bool empty() const { return v_.empty(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  // Start of column j (contiguous rows).
  T* col(std::int64_t j) { return v_.data() + (j - lb2_) * rows_; }
  const T* col(std::int64_t j) const { return v_.data() + (j - lb2_) * rows_; }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  std::vector<T>& vec() { return v_; }
  const std::vector<T>& vec() const { return v_; }

private:
  std::vector<T> v_;
  std::int64_t rows_ = 0, cols_ = 0, lb1_ = 1, lb2_ = 1;
};

} // namespace rt
