// Tessaly permutations: gather and scatter of vectors and of the rows or columns of a block, and
// the inverse of a permutation. perm is 4-byte and 1-based; nothing checks that it is a
// permutation or that its values lie in range.
#pragma once
#include <cstdint>
#include <span>

#include "sparse/views.hpp"

namespace tessaly {

// y(i) = x(perm(i)), i = 1 .. n.
void gather_vector(std::int32_t n, std::span<const std::int32_t> perm, std::span<const double> x, std::span<double> y);
// y(perm(i)) = x(i), i = 1 .. n.
void scatter_vector(std::int32_t n, std::span<const std::int32_t> perm, std::span<const double> x,
                    std::span<double> y);
// columns: y(1..n, perm(i)) = x(1..n, i); otherwise y(perm(i), 1..n) = x(i, 1..n); i = 1 .. m.
void scatter_rows_or_columns(bool columns, std::int32_t m, std::int32_t n, std::span<const std::int32_t> perm,
                             sparse::mat_ref<const double> x, sparse::mat_ref<double> y);
// The same on blocks of leading dimension ld, whole columns (1..ld) being moved when columns is set.
void scatter_rows_or_columns_ld(bool columns, std::int32_t m, std::int32_t ld, std::int32_t n,
                                std::span<const std::int32_t> perm, sparse::mat_ref<const double> x,
                                sparse::mat_ref<double> y);
// iperm(perm(i)) = i, i = 1 .. n.
void invert_permutation(std::int32_t n, std::span<const std::int32_t> perm, std::span<std::int32_t> iperm);

} // namespace tessaly
