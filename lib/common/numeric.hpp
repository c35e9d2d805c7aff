// Small numeric routines: upper-case conversion, the parental-dominance coefficient table and
// a few library formulas, and the block-order swap of square matrices.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/array.hpp"

namespace common {

// Widened single-precision value: how a setting that the system keeps in single precision is stored.
constexpr double single(float v) { return static_cast<double>(v); }

// s with the letters a to z, up to its last non-blank character, turned into A to Z; every
// other character (non-ASCII bytes included) is kept. Same length as s.
std::string to_upper(std::string_view s);

// Fills table(0..255) with the parental-dominance coefficients: for the pattern code j, whose
// bit k-1 marks relative k of eight as present (weight 0.5 for relatives 1-4, -0.25 for 5-8),
// q = x'Dx over the fixed relationship table D of the eight relatives, and the entry is
// 1 / (1 - q), or 0 when q reaches 0.9999 (single-precision bound).
void pardom_coef(std::span<double, 256> table);

// 0.5 * sqrt(((2x + 9) y + 6x - 5) / (2 ((a + b) - 1 + 3 y x))) with x = a, y = b, numerator
// and denominator formed in single precision.
double sqrt_count_ratio(std::int32_t a, std::int32_t b);

// With c = 1 - (1 + f1) b^2 and d = (1 + f2) / 4: the reciprocals of
// (c - d + (1 - 2b) s, c, 1 - d, 1).
std::array<double, 4> recip_factors(double b, double f1, double f2, double s);

// Reorders the leading block of order n*m of the square matrix A between the index order in
// which the n-index varies fastest (i + n*l, 0-based) and the order in which the m-index varies
// fastest (l + m*i), rows and columns alike: flag false moves from the first to the second, flag
// true back. Everything outside the leading block becomes 0. Stops when A is not square or has
// an order below n*m, or when n or m is negative.
void swap_block_order_r8(std::int32_t n, std::int32_t m, rt::Matrix<double>& A, bool flag);
// The same on a single-precision matrix, reordered through a double-precision copy.
void swap_block_order_r4(std::int32_t n, std::int32_t m, rt::Matrix<float>& A, bool flag);

} // namespace common
