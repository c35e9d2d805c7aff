// Varnex internals: 1-based views of caller-owned arrays (the run-time's), checked in test builds.
#pragma once
#include "runtime/view.hpp"

namespace varnex::detail {

template <class T>
using v1 = rt::View<T>;

} // namespace varnex::detail
