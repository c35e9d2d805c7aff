// Traces of products: sums of elementwise products of two matrices of one storage form, and of a
// small matrix against a square block (with a step) of a large one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "algebra.hpp"
#include "internal.hpp"
#include "runtime/units.hpp"

namespace sparse {

namespace {

using internal::fail;
using internal::for_each_slot;

// Walks the rows in order and hands f the row, column and value of each stored entry. Row i covers
// positions ia(i) to ia(i+1)-1, so a row whose two pointers are equal is passed over and an order
// of 0 visits nothing.
template <class F>
void for_each_entry(const IJA& A, F&& f) {
  for (std::int32_t i = 1; i <= A.n; ++i)
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) f(i, A.ja(k), A.a(k));
}

// The symmetric block rule over A's stored elements (visit) against B's element reads (get).
template <class Visit, class Get>
double block_sum(Visit&& visit, Get&& get, std::int32_t r1, std::int32_t c1, std::int32_t s) {
  // Entry (i, j) of A is paired with B's element (r1+(i-1)s, c1+(j-1)s). An off-diagonal entry
  // also counts for its mirror (j, i), so A is expected to hold one triangle only; with both
  // stored, these products would be counted twice.
  double sum = 0.0;
  visit([&](std::int32_t i, std::int32_t j, double a) {
    const std::int32_t R = r1 + (i - 1) * s, C = c1 + (j - 1) * s;
    if (i == j) {
      sum += a * get(R, C);
    } else {
      // The mirror's position may fall below B's diagonal, where upper storage reads as 0, so its
      // indices are swapped into the upper triangle. With r1=1, c1=5, s=2, entry (1,2) reads
      // B(1,7) and, for the mirror, B(3,5). The first read is not swapped, so an upper-stored B
      // needs R <= C there.
      const std::int32_t P = r1 + (j - 1) * s, Q = c1 + (i - 1) * s;
      sum += a * (get(R, C) + get(std::min(P, Q), std::max(P, Q)));
    }
  });
  return sum;
}

void check_ranges(const char* routine, std::int32_t r1, std::int32_t r2, std::int32_t c1, std::int32_t c2,
                  std::int32_t s) {
  if (r2 - r1 != c2 - c1) fail(routine, "ranges not equal");
  if (s < 1) fail(routine, "step must be positive");
}

} // namespace

// Sums A(i,j)*B(i,j) over the whole storage, which is the trace of the product when at least one
// of the matrices is symmetric. Equal orders make offset t the same element in both arrays.
double TRACE_DENSEM(const densem& A, const densem& B) {
  if (A.n != B.n) fail("TRACE_DENSEM", "Matrices of different size");
  double sum = 0.0;
  for (std::int64_t t = 0; t < A.x.size(); ++t) sum += A.x.data()[t] * B.x.data()[t];
  return sum;
}

double TRACE_IJA(const IJA& A, const IJA& B) {
  if (A.n != B.n) fail("TRACE_IJA", "Matrices of different size");
  // Dense copy of one row of A, indexed directly by column; element 0 is unused. It lets each
  // entry of B's row find its partner without a search, and a column absent from A contributes 0.
  std::vector<double> w(static_cast<std::size_t>(std::max(A.n, 0)) + 1, 0.0);
  double total = 0.0, lower = 0.0, diag = 0.0, upper = 0.0;
  for (std::int32_t i = 1; i <= A.n; ++i) {
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) w[static_cast<std::size_t>(A.ja(k))] = A.a(k);
    for (std::int32_t k = B.ia(i); k < B.ia(i + 1); ++k) {
      const std::int32_t j = B.ja(k);
      const double p = B.a(k) * w[static_cast<std::size_t>(j)];
      total += p;
      (j < i ? lower : j == i ? diag : upper) += p;
    }
    // Clears just the columns this row filled, so the next row starts from zeros without a sweep
    // over all n elements.
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) w[static_cast<std::size_t>(A.ja(k))] = 0.0;
  }
  // No lower contribution means that at least one matrix holds just its upper triangle, so the
  // upper sum stands for both halves. For diag 5 and upper 3 the result is 11.
  if (lower == 0.0) return diag + 2.0 * upper;
  // Both triangles contributed and agree, so they are added as they are; doubling the upper part
  // here would count the lower one again.
  if (rel_diff(lower, upper) < 1e-6) return lower + diag + upper;
  rt::print("TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= ", lower, diag, upper);
  return total;
}

double TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B) {
  if (A.storage == 'f' || B.storage == 'f') fail("TRACE_HASHM", "not yet implemented for full-stored matrix");
  if (A.n != B.n) fail("TRACE_HASHM", "Matrices of different size");
  // An element missing from either table contributes 0, so walking either one gives the same sum.
  // Taking the table with fewer filled slots means fewer searches in the other, which must have
  // status 1 because get_hashm stops otherwise.
  const bool walk_a = A.filled < B.filled;
  const sparse_hashm& walked = walk_a ? A : B;
  const sparse_hashm& read = walk_a ? B : A;
  double diag = 0.0, upper = 0.0;
  for_each_slot(walked, [&](std::int32_t i, std::int32_t j, double v) {
    if (i == j) diag += v * get_hashm(i, j, read);
    else if (i < j) upper += v * get_hashm(i, j, read);
  });
  return diag + 2.0 * upper;
}

double BLOCKTRACE_DENSEM(const densem& A, const densem& B, std::int32_t r1, std::int32_t r2, std::int32_t c1,
                         std::int32_t c2, std::int32_t s) {
  // Has to come before the size test below, which divides by s.
  check_ranges("BLOCKTRACE_DENSEM", r1, r2, c1, c2, s);
  // Counts the rows the step reaches: r1=3, r2=8, s=2 gives 5/2+1 = 3, that is rows 3, 5 and 7.
  if ((r2 - r1) / s + 1 != A.n) fail("BLOCKTRACE_DENSEM", "Matrices of different size");
  double sum = 0.0;
  // Every element of A is visited, both triangles included, so nothing is doubled here, unlike in
  // block_sum.
  for (std::int32_t j = 1; j <= A.n; ++j)
    for (std::int32_t i = 1; i <= A.n; ++i) sum += A.x(i, j) * B.x(r1 + (i - 1) * s, c1 + (j - 1) * s);
  return sum;
}

double BLOCKTRACE_IJA(const IJA& A, const IJA& B, std::int32_t r1, std::int32_t r2, std::int32_t c1,
                      std::int32_t c2, std::int32_t s) {
  check_ranges("BLOCKTRACE_IJA", r1, r2, c1, c2, s);
  // The block's extent follows from A's entries; r2 and c2 serve the range check alone.
  return block_sum([&](auto&& f) { for_each_entry(A, f); },
                   [&](std::int32_t i, std::int32_t j) { return get_ija(i, j, B); }, r1, c1, s);
}

double BLOCKTRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B, std::int32_t r1, std::int32_t r2,
                        std::int32_t c1, std::int32_t c2, std::int32_t s) {
  if (A.storage == 'f' || B.storage == 'f') fail("BLOCKTRACE_HASHM", "not yet implemented for full-stored matrix");
  check_ranges("BLOCKTRACE_HASHM", r1, r2, c1, c2, s);
  return block_sum([&](auto&& f) { for_each_slot(A, f); },
                   [&](std::int32_t i, std::int32_t j) { return get_hashm(i, j, B); }, r1, c1, s);
}

double BLOCKTRACE_IJA_HASHM(const IJA& A, const sparse_hashm& B, std::int32_t r1, std::int32_t r2,
                            std::int32_t c1, std::int32_t c2, std::int32_t s) {
  if (B.storage == 'f') fail("BLOCKTRACE_IJA_HASHM", "not yet implemented for full-stored matrix");
  check_ranges("BLOCKTRACE_IJA_HASHM", r1, r2, c1, c2, s);
  // A's compressed rows drive the sum and each partner is searched in the hash table, so B must be
  // ready (status 1).
  return block_sum([&](auto&& f) { for_each_entry(A, f); },
                   [&](std::int32_t i, std::int32_t j) { return get_hashm(i, j, B); }, r1, c1, s);
}

} // namespace sparse
