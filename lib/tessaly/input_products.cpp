// Tessaly input-matrix products: A x, the quadratic and bilinear forms, their strided-block forms
// and the trace of A times a block of C.
#include "tessaly/input_products.hpp"

#include <algorithm>
#include <string>

#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"
#include "tessaly/pattern.hpp"

namespace tessaly {

namespace {

using rt::View;
using i64 = std::int64_t;

// Does not return, so the routines below go on after their checks without a status to pass back.
[[noreturn]] void size_mismatch(const char* routine) {
  rt::write_line(6, std::string("ERROR: ") + routine + "() size mismatch");
  rt::stop();
}

i64 length(std::span<const double> v) { return static_cast<i64>(v.size()); }

// A strided block of rows and columns.
struct block {
  i64 i1, j1, s, rows, cols;
  // A step below 2, zero and negative ones included, means every row and column.
  block(i64 first_row, i64 first_col, i64 last_row, i64 last_col, i64 step)
      : i1(first_row), j1(first_col), s(step < 2 ? 1 : step) {
    // Rows 2 to 7 with step 3 give (5 + 3) / 3 = 2 rows, 2 and 5. A last row before the first
    // gives zero or a negative count, which reads() treats as empty.
    rows = (last_row - first_row + s) / s;  // truncates toward zero
    cols = last_col >= first_col ? (last_col - first_col) / s + 1 : 0;
  }
  // With j1 = 2, step 3 and 2 columns, 2 and 5 are accepted and 8 is not. The test j >= j1 is
  // needed because a column a whole number of steps before j1 also has remainder 0.
  bool column(i64 j) const { return j >= j1 && (j - j1) % s == 0 && (j - j1) / s < cols; }
  // The equations the sums may read, lowest and highest (none when the block has no row or no
  // column: the sums then read nothing).
  bool reads() const { return rows > 0 && cols > 0; }
  i64 lowest() const { return std::min(i1, j1); }
  // Uses the last row and column the steps really reach, not the bounds given. It means something
  // only when reads() holds.
  i64 highest() const { return std::max(i1 + (rows - 1) * s, j1 + (cols - 1) * s); }
};

// The block must lie in the matrix and in the vectors that the sums read.
void check_block(const char* routine, const block& b, std::span<const std::int32_t> ia,
                 std::span<const double> x, std::span<const double> y) {
  // An empty block passes whatever its bounds are, as nothing will be read.
  if (!b.reads()) return;
  const i64 top = b.highest();
  // Row i needs the pointers ia(i) and ia(i + 1), so the last row must be smaller than the number
  // of pointers. Both vectors are held to the same range because the sums take each of them at row
  // and at column numbers.
  if (b.lowest() < 1 || top > length(x) || top > length(y) || b.i1 + (b.rows - 1) * b.s >= static_cast<i64>(ia.size()))
    size_mismatch(routine);
}

} // namespace

// A is symmetric with each off-diagonal entry stored once, in either triangle; an entry stored on
// both sides would count twice. With a11 = 2, a12 = 1, a22 = 3 and x = (1, 2), row 1 gives y(1) =
// 4 and leaves 1 in y(2), and row 2 raises that to 7.
void tessaly_matmul(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                    std::span<const double> a, std::span<const double> x, std::span<double> y) {
  if (length(x) != n || static_cast<i64>(y.size()) != n) size_mismatch("tessaly_matmul");
  // y is cleared before x is read and gathers terms for other rows as it goes, so the two must not
  // overlap.
  std::fill(y.begin(), y.end(), 0.0);
  View<const std::int32_t> p(ia), col(ja);
  View<const double> v(a), xv(x);
  View<double> yv(y);
  for (std::int32_t i = 1; i <= n; ++i) {
    const double xi = xv(i);
    // y(i) is written by no other term of row i, so its running sum can stay in a register.
    double yi = yv(i);
    for (i64 k = p(i); k < p(i + 1); ++k) {
      const std::int32_t j = col(k);
      if (j == i) {
        yi += v(k) * xi;
      } else {
        yi += v(k) * xv(j);
        yv(j) += v(k) * xi;
      }
    }
    yv(i) = yi;
  }
}

std::vector<double> tessaly_matmul(std::int32_t n, std::span<const std::int32_t> ia,
                                   std::span<const std::int32_t> ja, std::span<const double> a,
                                   std::span<const double> x) {
  if (length(x) != n) size_mismatch("tessaly_matmul");
  std::vector<double> y(static_cast<std::size_t>(std::max<std::int32_t>(n, 0)));
  tessaly_matmul(n, ia, ja, a, x, y);
  return y;
}

// Forms the sum straight from the entries, without a vector for A x. With a11 = 2, a12 = 1, a22 =
// 3 and x = (1, 2) it is 2 + 4 + 12 = 18.
double tessaly_quadform(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const double> a, std::span<const double> x) {
  if (length(x) != n) size_mismatch("tessaly_quadform");
  View<const std::int32_t> p(ia), col(ja);
  View<const double> v(a), xv(x);
  double sum = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double xi = xv(i);
    for (i64 k = p(i); k < p(i + 1); ++k) {
      const std::int32_t j = col(k);
      sum += j == i ? v(k) * (xi * xi) : v(k) * 2.0 * xi * xv(j);
    }
  }
  return sum;
}

double tessaly_bilinear(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const double> a, std::span<const double> x, std::span<const double> y) {
  if (length(x) != n || length(y) != n) size_mismatch("tessaly_bilinear");
  View<const std::int32_t> p(ia), col(ja);
  View<const double> v(a), xv(x), yv(y);
  double sum = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    for (i64 k = p(i); k < p(i + 1); ++k) {
      const std::int32_t j = col(k);
      // An off-diagonal entry stands for (i, j) and (j, i), hence the two products; with y equal
      // to x this is the doubled term of the quadratic form.
      sum += j == i ? v(k) * xv(i) * yv(i) : v(k) * (xv(i) * yv(j) + xv(j) * yv(i));
    }
  }
  return sum;
}

double tessaly_quadform_subset(std::int32_t, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                               std::span<const double> a, std::span<const double> x, std::int32_t i1,
                               std::int32_t j1, std::int32_t i2, std::int32_t j2, std::int32_t s) {
  const block b(i1, j1, i2, j2, s);
  // The row span must be a whole number of steps: rows 1 to 6 with step 3 pass and take rows 1 and
  // 4, rows 1 to 5 stop the run. The 64-bit difference cannot overflow.
  if ((i64(i2) - i1 + 1) % b.s > 0) size_mismatch("tessaly_quadform_subset");
  check_block("tessaly_quadform_subset", b, ia, x, x);
  if (!b.reads()) return 0.0;
  View<const std::int32_t> p(ia), col(ja);
  View<const double> v(a), xv(x);
  double sum = 0.0;
  for (i64 r = 0; r < b.rows; ++r) {
    const i64 i = b.i1 + r * b.s;
    const double xi = xv(i);
    for (i64 k = p(i); k < p(i + 1); ++k) {
      const std::int32_t j = col(k);
      // Entries are chosen by the row and column they are stored under. One stored as (i, j) is
      // found from row i only, and off the diagonal it then enters with its factor of two.
      if (!b.column(j)) continue;
      sum += j == i ? v(k) * (xi * xi) : v(k) * 2.0 * xi * xv(j);
    }
  }
  return sum;
}

double tessaly_bilinear_subset(std::int32_t, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                               std::span<const double> a, std::span<const double> x, std::span<const double> y,
                               std::int32_t i1, std::int32_t j1, std::int32_t i2, std::int32_t j2,
                               std::int32_t s) {
  const block b(i1, j1, i2, j2, s);
  // Here the column span must be a whole number of steps as well, which the quadratic form does
  // not ask.
  if ((i64(i2) - i1 + 1) % b.s > 0 || (i64(j2) - j1 + 1) % b.s > 0) size_mismatch("tessaly_bilinear_subset");
  check_block("tessaly_bilinear_subset", b, ia, x, y);
  if (!b.reads()) return 0.0;
  View<const std::int32_t> p(ia), col(ja);
  View<const double> v(a), xv(x), yv(y);
  double sum = 0.0;
  for (i64 r = 0; r < b.rows; ++r) {
    const i64 i = b.i1 + r * b.s;
    for (i64 k = p(i); k < p(i + 1); ++k) {
      const std::int32_t j = col(k);
      if (!b.column(j)) continue;
      sum += j == i ? v(k) * xv(i) * yv(i) : v(k) * (xv(i) * yv(j) + yv(i) * xv(j));
    }
  }
  return sum;
}

double tessaly_trace_ac(std::int32_t nA, std::span<const std::int32_t> iaA, std::span<const std::int32_t> jaA,
                        std::span<const double> aA, std::int32_t, std::span<const std::int32_t> iaC,
                        std::span<const std::int32_t> jaC, std::span<const double> c, std::int32_t i1,
                        std::int32_t j1, std::int32_t i2, std::int32_t j2, std::int32_t s) {
  const i64 step = s < 2 ? 1 : s;
  // The strided block must match A exactly: for nA = 2 and step 3 both spans are 6, and row r of A
  // falls on row i1 + (r - 1) * 3 of C.
  if (i64(i2) - i1 + 1 != step * nA || i64(j2) - j1 + 1 != step * nA) size_mismatch("tessaly_trace_ac");
  View<const std::int32_t> p(iaA), col(jaA);
  View<const double> v(aA);
  // C's entry (row, column) when row <= column, found by the first match of a scan of its row;
  // positions outside C read as absent.
  auto entry = [&](i64 row, i64 column) {
    // The limits are tested on 64-bit numbers, before the casts to 4 bytes below could cut them.
    if (row < 1 || row > column || column > INT32_MAX) return 0.0;
    i64 k = 0;
    return get_ija_element(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column), iaC, jaC, c, k);
  };
  double sum = 0.0;
  for (std::int32_t r = 1; r <= nA; ++r) {
    for (i64 k = p(r); k < p(r + 1); ++k) {
      const std::int32_t t = col(k);
      const double value = v(k);
      const i64 pd = i1 + (r - 1) * step, qd = j1 + (t - 1) * step;
      if (qd >= pd) sum += value * entry(pd, qd);  // below C's diagonal the term is 0
      // The mirror of an off-diagonal entry of A is a second term, looked up with its indices
      // swapped into C's upper triangle. For i1 = j1 = 1 and step 3, entry (1, 2) of A meets C(1,
      // 4) both times; a diagonal entry has no mirror.
      if (t != r) {
        const i64 pt = i1 + (t - 1) * step, qt = j1 + (r - 1) * step;
        sum += value * entry(std::min(pt, qt), std::max(pt, qt));
      }
    }
  }
  return sum;
}

// Without a matrix A this sums diagonal entries of C, as if A were the identity: i1 = 2, i2 = 7
// and step 3 add C(2, 2) and C(5, 5). An empty range gives 0.
double tessaly_trace_ac(std::int32_t, std::span<const std::int32_t> iaC, std::span<const std::int32_t> jaC,
                        std::span<const double> c, std::int32_t i1, std::int32_t i2, std::int32_t s) {
  const i64 step = s < 2 ? 1 : s;
  if ((i64(i2) - i1 + 1) % step > 0) size_mismatch("tessaly_trace_ac");
  const i64 rows = (i64(i2) - i1 + step) / step;
  double sum = 0.0;
  for (i64 r = 0; r < rows; ++r) {
    const i64 i = i1 + r * step;
    if (i < 1 || i > INT32_MAX) continue;  // outside C: absent
    i64 k = 0;
    sum += get_ija_element(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i), iaC, jaC, c, k);
  }
  return sum;
}

} // namespace tessaly
