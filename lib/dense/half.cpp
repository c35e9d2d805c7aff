// Half-stored symmetric storage: the position rule, the order of a vector, conversions to and from
// full matrices, the identity, and the size checks of the dense core.
#include <cmath>

#include "dense/core_internal.hpp"
#include "dense/dense.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {

namespace core {

void size_fail(std::string_view routine, const std::string& what) {
  std::string line(routine);
  line += ": ";
  line += what;
  rt::fail(line);
}

std::int64_t exact_half_order(std::int64_t length, std::string_view routine) {
  const std::int64_t n = half_order(length);
  if (half_length(n) != length)
    size_fail(routine, "half-stored vector of length " + std::to_string(length) + " is not n(n+1)/2 for any order n");
  return n;
}

} // namespace core

std::int64_t half_index(std::int64_t i, std::int64_t j, std::int64_t n) {
  const std::int64_t r = i < j ? i : j, c = i < j ? j : i;
  return (r - 1) * n - r * (r - 1) / 2 + c;
}

// The floating-point root only seeds the search; the correction steps make the result exact for
// every length (a single-precision root goes wrong well before the sizes of genomic matrices).
std::int64_t half_order(std::int64_t length) {
  if (length < 1) return 0;
  using wide = unsigned __int128;
  auto tri = [](std::int64_t n) { return static_cast<wide>(n) * static_cast<wide>(n + 1) / 2; };
  auto n = static_cast<std::int64_t>((std::sqrt(8.0L * static_cast<long double>(length) + 1.0L) - 1.0L) / 2.0L);
  const wide len = static_cast<wide>(length);
  while (n > 0 && tri(n) > len) --n;
  while (tri(n + 1) <= len) ++n;
  return n;
}

void unpack_half_r8(std::span<const double> h, rt::Matrix<double>& f) { core::unpack(h, f, "unpack_half_r8"); }
void unpack_half_r4(std::span<const float> h, rt::Matrix<float>& f) { core::unpack(h, f, "unpack_half_r4"); }
void pack_half_r8(const rt::Matrix<double>& f, std::span<double> h) { core::pack(f, h, "pack_half_r8"); }
void pack_half_r4(const rt::Matrix<float>& f, std::span<float> h) { core::pack(f, h, "pack_half_r4"); }

namespace {
template <class T>
rt::Matrix<T> identity(const rt::Matrix<T>& a) {
  rt::Matrix<T> r(a.rows(), a.rows(), T(0));
  for (std::int64_t i = 1; i <= a.rows(); ++i) r(i, i) = T(1);
  return r;
}
} // namespace

rt::Matrix<double> identity_r8(const rt::Matrix<double>& a) { return identity(a); }
rt::Matrix<float> identity_r4(const rt::Matrix<float>& a) { return identity(a); }

} // namespace dense
