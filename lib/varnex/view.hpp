// Varnex internals: 1-based views of caller-owned arrays, checked in test builds.
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

#include "runtime/array.hpp"

namespace varnex::detail {

// x(1) .. x(n) over the elements of a span; the index is checked against the span's length
// when RT_BOUNDS_CHECK is set and costs nothing otherwise.
template <class T>
class v1 {
public:
  v1() = default;
  v1(std::span<T> s) : p_(s.data()), n_(static_cast<std::int64_t>(s.size())) {}
  v1(T* p, std::int64_t n) : p_(p), n_(n) {}
  // A read-only view of a writable one.
  template <class U>
    requires std::is_same_v<const U, T>
  v1(const v1<U>& o) : p_(o.data()), n_(o.size()) {}
  T& operator()(std::int64_t i) const {
    RT_CHECK_INDEX("varnex array", i, 1, n_);
    return p_[i - 1];
  }
  std::int64_t size() const { return n_; }
  T* data() const { return p_; }

private:
  T* p_ = nullptr;
  std::int64_t n_ = 0;
};

template <class T> v1(std::span<T>) -> v1<T>;

} // namespace varnex::detail
