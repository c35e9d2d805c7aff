// Helpers shared by the sources of the sparse module; not part of its interface.
#pragma once
#include <cstdint>
#include <limits>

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

// Stops a conversion into 4-byte compressed rows whose element count exceeds 2147483647, with
// "<routine>: too many elements found in a hash matrix" and the upper-limit line.
[[noreturn]] void too_many_elements(const char* routine, std::int64_t count);

} // namespace sparse::internal
