// Bilinear forms x'A y of the storage forms, square sub-blocks with a step, and the relative
// difference of two numbers.
#include <algorithm>
#include <cmath>
#include <string>

#include "algebra.hpp"
#include "internal.hpp"
#include "runtime/units.hpp"

namespace sparse {

namespace {

using internal::fail;
using internal::for_each_slot;

// Demands exact equality, not just enough elements; a negative order counts as 0.
void check_lengths(const char* routine, std::size_t nx, std::size_t ny, std::int32_t n) {
  const auto order = static_cast<std::size_t>(n > 0 ? n : 0);
  if (nx != order || ny != order) fail(routine, "incompatible dimensions");
}

// Order of the block r1..r2 by step s; stops on unequal widths or a step below 1.
std::int32_t block_order(const char* routine, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2,
                         std::int32_t s) {
  if (r2 - r1 != c2 - c1) fail(routine, "matrix not square");
  // Checked before the division below, which a zero step would make undefined.
  if (s < 1) fail(routine, "step must be positive");
  // The division truncates, so r2 need not be hit exactly: rows 2..7 by step 2 give order 3,
  // namely rows 2, 4 and 6.
  return (r2 - r1) / s + 1;
}

// Sums the part of x'A y that comes from stored rows r1..r2 of a symmetric matrix held by its
// upper triangle. Sums over ranges that split 1..n add up to the full form, apart from rounding.
template <class M>
double quadr_rows(std::span<const double> x, const M& A, std::span<const double> y, std::int32_t r1, std::int32_t r2) {
  check_lengths("QUADR_IJA", x.size(), y.size(), A.n);
  double sum = 0.0;
  // The range is clipped to the rows that exist, so an empty or outside range returns 0.
  for (std::int32_t i = std::max(r1, 1); i <= std::min(r2, A.n); ++i)
    for (auto k = A.ia(i); k < A.ia(i + 1); ++k) {
      const std::int32_t j = A.ja(k);
      const double xi = x[static_cast<std::size_t>(i - 1)], yi = y[static_cast<std::size_t>(i - 1)];
      if (j == i) {
        sum += xi * A.a(k) * yi;
      } else if (j > i) {
        // An upper entry also stands for its mirror image. With A(1,2) = 3, x = (1,2) and y =
        // (4,5) it adds (1*5 + 4*2) * 3 = 39.
        sum += (xi * y[static_cast<std::size_t>(j - 1)] + yi * x[static_cast<std::size_t>(j - 1)]) * A.a(k);
      }
    }
  return sum;
}

} // namespace

// Reads every element as stored and so needs no symmetry; rows run innermost to follow the
// column-wise storage.
double QUADR_DENSEM(std::span<const double> x, const densem& A, std::span<const double> y) {
  check_lengths("QUADR_DENSEM", x.size(), y.size(), A.n);
  double sum = 0.0;
  for (std::int32_t j = 1; j <= A.n; ++j)
    for (std::int32_t i = 1; i <= A.n; ++i)
      sum += x[static_cast<std::size_t>(i - 1)] * A.x(i, j) * y[static_cast<std::size_t>(j - 1)];
  return sum;
}

double QUADR_HASHM(std::span<const double> x, const sparse_hashm& A, std::span<const double> y) {
  // Slots are read below as a symmetric upper triangle, which would give wrong sums for a general
  // matrix.
  if (A.storage == 'f') fail("QUADR_HASHM", "not yet implemented for full-stored matrix");
  check_lengths("QUADR_HASHM", x.size(), y.size(), A.n);
  double sum = 0.0;
  for_each_slot(A, [&](std::int32_t r, std::int32_t c, double v) {
    const auto i = static_cast<std::size_t>(r - 1), j = static_cast<std::size_t>(c - 1);
    if (i == j) sum += v * x[i] * y[i];
    else if (i < j) sum += (x[i] * y[j] + x[j] * y[i]) * v;
  });
  return sum;
}

double QUADR_IJA(std::span<const double> x, const IJA& A, std::span<const double> y) { return quadr_rows(x, A, y, 1, A.n); }
double QUADR_IJA(std::span<const double> x, const IJA8& A, std::span<const double> y) { return quadr_rows(x, A, y, 1, A.n); }
double QUADR_IJA(std::span<const double> x, const IJA& A, std::span<const double> y, std::int32_t r1, std::int32_t r2) {
  return quadr_rows(x, A, y, r1, r2);
}

densem BLOCK_DENSEM(const densem& A, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2,
                    std::int32_t s) {
  const std::int32_t n = block_order("BLOCK_DENSEM", r1, r2, c1, c2, s);
  densem b;
  init_densem(b, n);
  for (std::int32_t q = 1; q <= n; ++q)
    for (std::int32_t p = 1; p <= n; ++p) b.x(p, q) = A.x(r1 + (p - 1) * s, c1 + (q - 1) * s);
  return b;
}

// Collects the block by scanning all slots once, whatever the block's size. Only stored elements
// are picked: an upper-stored matrix contributes nothing for positions below its diagonal.
sparse_hashm BLOCK_HASHM(const sparse_hashm& A, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2,
                         std::int32_t s) {
  const std::int32_t n = block_order("BLOCK_HASHM", r1, r2, c1, c2, s);
  sparse_hashm b;
  init_hashm(b, n);
  for_each_slot(A, [&](std::int32_t i, std::int32_t j, double v) {
    // The range tests come first, so the remainders are taken of nonnegative distances only. With
    // r1 = 2 and step 2, row 5 is dropped and row 6 becomes row 3.
    if (i < r1 || i > r2 || (i - r1) % s != 0 || j < c1 || j > c2 || (j - c1) % s != 0) return;
    add_hashm(v, (i - r1) / s + 1, (j - c1) / s + 1, b);
  });
  return b;
}

// Works in two passes over the chosen rows: the first counts the kept entries to set the row
// pointers and the array sizes, the second copies them. Both use takes_part, so the counts and the
// copied entries agree. Entries keep their order within a row, and nothing is mirrored from the
// other triangle.
IJA BLOCK_IJA(const IJA& A, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2, std::int32_t s) {
  const std::int32_t n = block_order("BLOCK_IJA", r1, r2, c1, c2, s);
  auto takes_part = [&](std::int32_t j) { return j >= c1 && j <= c2 && (j - c1) % s == 0; };
  IJA b;
  b.n = n;
  b.ia.allocate(std::int64_t{n} + 1);
  b.ia(1) = 1;
  for (std::int32_t p = 1; p <= n; ++p) {
    const std::int32_t i = r1 + (p - 1) * s;
    std::int32_t count = 0;
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) count += takes_part(A.ja(k));
    b.ia(p + 1) = b.ia(p) + count;
  }
  b.nnz = b.ia(n + 1) - 1;
  b.ja.allocate(b.nnz);
  b.a.allocate(b.nnz);
  // One position runs through all rows, which works because the second pass visits them in the
  // order the pointers were built.
  std::int32_t pos = 1;
  for (std::int32_t p = 1; p <= n; ++p) {
    const std::int32_t i = r1 + (p - 1) * s;
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k)
      if (takes_part(A.ja(k))) {
        b.ja(pos) = (A.ja(k) - c1) / s + 1;
        b.a(pos) = A.a(k);
        ++pos;
      }
  }
  return b;
}

// Symmetric in its arguments and between 0 and 2 for finite input without overflow: 8 and 10 give
// 0.2, 1 and -1 give 2. Two zeros give 0 instead of 0/0.
double rel_diff(double a, double b) {
  const double m = std::max(std::abs(a), std::abs(b));
  return m == 0.0 ? 0.0 : std::abs(a - b) / m;
}

} // namespace sparse
