// Tessaly permutations: gather, scatter and inverse.
#include "tessaly/permute.hpp"

#include "runtime/view.hpp"

namespace tessaly {

using rt::View;

// Moves vectors and blocks through a 1-based permutation and inverts one, each by a single pass of
// direct assignments. Gathering reads through perm and scattering writes through it, so one undoes
// the other. Source and target must not overlap, as an early write could replace a value still to
// be read.
void gather_vector(std::int32_t n, std::span<const std::int32_t> perm, std::span<const double> x, std::span<double> y) {
  View<const std::int32_t> p(perm);
  View<const double> from(x);
  View<double> to(y);
  for (std::int32_t i = 1; i <= n; ++i) to(i) = from(p(i));
}

void scatter_vector(std::int32_t n, std::span<const std::int32_t> perm, std::span<const double> x,
                    std::span<double> y) {
  View<const std::int32_t> p(perm);
  View<const double> from(x);
  View<double> to(y);
  // If perm repeated a value, the last i would win and some target element would keep its old
  // content.
  for (std::int32_t i = 1; i <= n; ++i) to(p(i)) = from(i);
}

// m counts the rows or columns being permuted, n is the length moved of each.
void scatter_rows_or_columns(bool columns, std::int32_t m, std::int32_t n, std::span<const std::int32_t> perm,
                             sparse::mat_ref<const double> x, sparse::mat_ref<double> y) {
  View<const std::int32_t> p(perm);
  for (std::int32_t i = 1; i <= m; ++i)
    for (std::int32_t r = 1; r <= n; ++r) {
      if (columns)
        y(r, p(i)) = x(r, i);
      else
        y(p(i), r) = x(i, r);
    }
}

void scatter_rows_or_columns_ld(bool columns, std::int32_t m, std::int32_t ld, std::int32_t n,
                                std::span<const std::int32_t> perm, sparse::mat_ref<const double> x,
                                sparse::mat_ref<double> y) {
  // Only moved columns take ld as their length; for rows, n is the number of columns crossed.
  if (columns)
    scatter_rows_or_columns(true, m, ld, perm, x, y);
  else
    scatter_rows_or_columns(false, m, n, perm, x, y);
}

void invert_permutation(std::int32_t n, std::span<const std::int32_t> perm, std::span<std::int32_t> iperm) {
  View<const std::int32_t> p(perm);
  View<std::int32_t> q(iperm);
  // For perm = 3 1 2 this gives iperm = 2 3 1.
  for (std::int32_t i = 1; i <= n; ++i) q(p(i)) = i;
}

} // namespace tessaly
