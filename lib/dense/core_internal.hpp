// Internal helpers of the dense core shared by its source files: size checks that stop with a
// message, and the half-stored conversions as templates over the element type.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/array.hpp"

namespace dense::core {

// Writes " <routine>: <what>" as a list-directed line and stops the run.
[[noreturn]] void size_fail(std::string_view routine, const std::string& what);

// Stops when the full matrix has fewer columns than rows (the routines treat it as n x n, n = rows).
template <class T>
void need_square_block(const rt::Matrix<T>& a, std::string_view routine) {
  if (a.cols() < a.rows())
    size_fail(routine, "matrix of " + std::to_string(a.rows()) + " rows has only " + std::to_string(a.cols()) +
                           " columns");
}

// Number of positions of a half-stored matrix of order n.
inline std::int64_t half_length(std::int64_t n) { return n * (n + 1) / 2; }

// Order of a half-stored vector that must hold a whole triangle; stops otherwise.
std::int64_t exact_half_order(std::int64_t length, std::string_view routine);

// Unpacks h into the leading n x n block of f (n = rows), zeroing f first.
template <class T>
void unpack(std::span<const T> h, rt::Matrix<T>& f, std::string_view routine) {
  const std::int64_t n = f.rows();
  need_square_block(f, routine);
  if (static_cast<std::int64_t>(h.size()) < half_length(n))
    size_fail(routine, "half-stored vector of length " + std::to_string(h.size()) + " is too short for order " +
                           std::to_string(n));
  f.fill(T(0));
  const std::int64_t ld = n;
  T* F = f.data();
  std::int64_t p = 0; // row i of the upper triangle starts at p and holds (i, i..n)
  for (std::int64_t i = 0; i < n; ++i)
    for (std::int64_t j = i; j < n; ++j, ++p) {
      F[i + j * ld] = h[p];
      F[j + i * ld] = h[p];
    }
}

// Packs the lower triangle of the leading n x n block of f into h: position p(j, i) gets f(i, j).
template <class T>
void pack(const rt::Matrix<T>& f, std::span<T> h, std::string_view routine) {
  const std::int64_t n = f.rows();
  need_square_block(f, routine);
  if (static_cast<std::int64_t>(h.size()) < half_length(n))
    size_fail(routine, "half-stored vector of length " + std::to_string(h.size()) + " is too short for order " +
                           std::to_string(n));
  const T* F = f.data();
  std::int64_t p = 0;
  for (std::int64_t j = 0; j < n; ++j) // row j of the upper triangle = column j of the lower
    for (std::int64_t i = j; i < n; ++i, ++p) h[p] = F[i + j * n];
}

} // namespace dense::core
