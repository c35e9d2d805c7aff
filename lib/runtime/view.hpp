// One-based views of caller-owned arrays: x(1) .. x(n) over a span, checked in test builds.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

#include "array.hpp"

namespace rt {

// x(1) .. x(n) over the elements of a span; the index is checked against the span's length
// when RT_BOUNDS_CHECK is set and costs nothing otherwise. The kernels that follow index
// arithmetic from 1 take spans and view them through it.
template <class T>
class View {
public:
  View() = default;
  View(std::span<T> s) : p_(s.data()), n_(static_cast<std::int64_t>(s.size())) {}  // NOLINT: implicit
  View(T* p, std::int64_t n) : p_(p), n_(n) {}
  // A read-only view of a writable one.
  template <class U>
    requires std::is_same_v<const U, T>
  View(const View<U>& o) : p_(o.data()), n_(o.size()) {}  // NOLINT: implicit
  T& operator()(std::int64_t i) const {
    RT_CHECK_INDEX("array view", i, 1, n_);
    return p_[i - 1];
  }
  std::int64_t size() const { return n_; }
  T* data() const { return p_; }

private:
  T* p_ = nullptr;
  std::int64_t n_ = 0;
};

template <class T> View(std::span<T>) -> View<T>;

} // namespace rt
