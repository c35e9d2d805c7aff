// Helpers shared by the sources of the sparse module; not part of its interface.
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>

#include "sparse.hpp"

namespace sparse::internal {

// A slot's row or column as an integer: truncation toward zero, saturating beyond the 8-byte
// range, NaN read as 0 (an empty slot), so that no stored value makes the conversion undefined.
inline std::int64_t slot_key8(double v) {
  if (v < 9.2233720368547758e18 && v > -9.2233720368547758e18) return static_cast<std::int64_t>(v);
  if (v != v) return 0;
  return v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
// The same stored into a 4-byte integer (the low four bytes of the 8-byte value).
inline std::int32_t slot_key4(double v) { return static_cast<std::int32_t>(slot_key8(v)); }

// Calls f(row, column, value) for every occupied slot of a table, in slot order.
template <class F>
void for_each_slot(const sparse_hashm& A, F&& f) {
  const double* s = A.x.data();
  const std::int64_t size = std::min<std::int64_t>(A.size, A.x.cols());
  for (std::int64_t k = 0; k < size; ++k) {
    const double* e = s + 3 * k;
    if (slot_key8(e[0]) == 0) continue;
    f(slot_key4(e[0]), slot_key4(e[1]), e[2]);
  }
}

// Writes "<routine>: <what>" and stops the run.
[[noreturn]] void fail(const char* routine, const char* what);

// Stops a conversion into 4-byte compressed rows whose element count exceeds 2147483647, with
// "<routine>: too many elements found in a hash matrix" and the upper-limit line.
[[noreturn]] void too_many_elements(const char* routine, std::int64_t count);

} // namespace sparse::internal
