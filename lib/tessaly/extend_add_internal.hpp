// The extend-add of an update matrix into a front, on every storage form of source and target:
// one body that the multifrontal kernels and the update-stack kernels share.
#pragma once
#include <cstdint>
#include <limits>

#include "runtime/parallel.hpp"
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

// d[rel[j-1] - off] += x[j - lo], x[j - lo] zeroed, for j = lo .. hi: rows whose relative
// indices follow each other are taken as one run (a plain vector loop).
inline void add_and_clear(double* d, const std::int32_t* rel, std::int64_t off, double* x, std::int32_t lo,
                          std::int32_t hi) {
  for (std::int32_t j = lo; j <= hi;) {
    std::int32_t e = j;
    while (e < hi && rel[e] == rel[e - 1] + 1) ++e;
    double* __restrict to = d + (rel[j - 1] - off);
    double* __restrict from = x + (j - lo);
    const std::int32_t len = e - j + 1;
    for (std::int32_t k = 0; k < len; ++k) to[k] += from[k];
    for (std::int32_t k = 0; k < len; ++k) from[k] = 0.0;
    j = e + 1;
  }
}

// The extend-add: columns 1..s of the source (rel at most t) into F11 (diagonal(c) the diagonal of
// front column c) and F21 (below(c) its first row below the columns, row t+1), then the other
// columns into the trailing block (trailing(c') the diagonal of its column c' = c - t). Source
// entry (j, i) is column(i)[j - i]; each is zeroed as it is read.
// Source columns go to different front columns: a large source is shared out among the threads
// its entries pay for, columns in turn (each column's additions are the same whoever does them).
template <class Source, class Diagonal, class Below, class Trailing>
inline void extend_add(std::int32_t t, std::int32_t m, const std::int32_t* rel, Source column, Diagonal diagonal,
                       Below below, Trailing trailing) {
  const std::int32_t s = leading_columns(m, rel, t);
  auto one = [&](std::int32_t i) {
    double* x = column(i);
    if (i > s) {
      const std::int64_t c = rel[i - 1] - t;
      add_and_clear(trailing(c), rel, t + c, x, i, m);
      return;
    }
    const std::int64_t c = rel[i - 1];
    add_and_clear(diagonal(c), rel, c, x, i, s);  // diagonal(c)[r - c] = F11(r, c)
    if (s < m) add_and_clear(below(c), rel, t + 1, x + (s + 1 - i), s + 1, m);  // below(c)[r - t - 1] = F21(r - t, c)
  };
  const int threads = rt::threads_for(0.5 * double(m) * double(m));
  if (threads <= 1) {
    for (std::int32_t i = 1; i <= m; ++i) one(i);
    return;
  }
  const std::int64_t turns = 8 * std::int64_t(threads);
  rt::parallel_chunks(
      turns,
      [&](std::int64_t c) {
        for (std::int64_t i = 1 + c; i <= m; i += turns) one(static_cast<std::int32_t>(i));
      },
      {}, threads);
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
