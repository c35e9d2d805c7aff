// The extend-add of an update matrix into a front, on every storage form of source and target:
// one body that the multifrontal kernels and the update-stack kernels share.
#pragma once
#include <cstdint>
#include <limits>

#include "tessaly/layout.hpp"
#include "tessaly/update_kernels.hpp"

namespace tessaly::detail {

// Diagonals of the columns of the storage forms: a pointer to entry (j, j) of column j (from 1);
// the column runs down contiguously from there.
struct packed_form {
  double* a;
  std::int64_t m;
  double* operator()(std::int64_t j) const { return a + (packed_lower_position(j, j, m) - 1); }
};
struct full_form {
  double* a;
  std::int64_t m;
  double* operator()(std::int64_t j) const { return a + (j - 1) * (m + 1); }
};
struct starts_form {
  double* a;
  const std::int64_t* start;
  double* operator()(std::int64_t j) const { return a + (start[j - 1] - 1); }
};
struct panel_form {
  double* a;
  std::int64_t np, SM;
  double* operator()(std::int64_t j) const { return a + (packed_diagonal_position(j - 1, np, SM) - 1); }
};

// The extend-add: columns 1..s of the source (rel at most t) into F11 (diagonal(c) the diagonal of
// front column c) and F21 (below(c) its first row below the columns, row t+1), then the other
// columns into the trailing block (trailing(c') the diagonal of its column c' = c - t). Source
// entry (j, i) is column(i)[j - i]; each is zeroed as it is read.
template <class Source, class Diagonal, class Below, class Trailing>
inline void extend_add(std::int32_t t, std::int32_t m, const std::int32_t* rel, Source column, Diagonal diagonal,
                       Below below, Trailing trailing) {
  const std::int32_t s = leading_columns(m, rel, t);
  for (std::int32_t i = 1; i <= s; ++i) {
    double* x = column(i);
    const std::int64_t c = rel[i - 1];
    double* d = diagonal(c);  // d[r - c] = F11(r, c)
    for (std::int32_t j = i; j <= s; ++j) {
      d[rel[j - 1] - c] += x[j - i];
      x[j - i] = 0.0;
    }
    if (s == m) continue;
    double* b = below(c);  // b[r - t - 1] = F21(r - t, c)
    for (std::int32_t j = s + 1; j <= m; ++j) {
      b[rel[j - 1] - t - 1] += x[j - i];
      x[j - i] = 0.0;
    }
  }
  for (std::int32_t i = s + 1; i <= m; ++i) {
    double* x = column(i);
    const std::int64_t c = rel[i - 1] - t;
    double* d = trailing(c);
    for (std::int32_t j = i; j <= m; ++j) {
      d[rel[j - 1] - t - c] += x[j - i];
      x[j - i] = 0.0;
    }
  }
}

// The split front: F11 and F21 full, F22 in the given form.
template <class Source, class Trailing>
void extend_add_front(std::int32_t t, std::int32_t W, double* F11, double* F21, std::int32_t m, const std::int32_t* rel,
                      Source column, Trailing trailing) {
  extend_add(
      t, m, rel, column, full_form{F11, t}, [&](std::int64_t c) { return F21 + (c - 1) * std::int64_t(W); }, trailing);
}

// A single front: every relative index counts as a column.
template <class Source, class Front>
void extend_add_single(std::int32_t m, const std::int32_t* rel, Source column, Front front) {
  extend_add(
      std::numeric_limits<std::int32_t>::max(), m, rel, column, front,
      [](std::int64_t) { return static_cast<double*>(nullptr); }, front);
}

}  // namespace tessaly::detail
