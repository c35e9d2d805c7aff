// Dense routines of the genotype code: sections of matrices, products of strided sections through
// dgemm_ab, pairwise opposing-homozygote counts by one product, and the correlation matrix.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/gkernels.hpp"
#include "dense/wrappers.hpp"

namespace dense {
namespace {

using idx = std::int64_t;

// Bounds are inclusive and count from 1. Starts and steps are checked even for an empty range,
// while an upper bound is checked only when the range holds something. M may be const or not, and
// the element type of the section follows from it.
template <class M>
auto section_body(M& a, idx i0, idx i1, idx j0, idx j1, idx di, idx dj) {
  if (di < 1 || dj < 1 || i0 < 1 || j0 < 1 || (i1 >= i0 && i1 > a.rows()) || (j1 >= j0 && j1 > a.cols()))
    core::size_fail("section", std::string("(") + std::to_string(i0) + ":" + std::to_string(i1) + ":" + std::to_string(di) + ", " +
                                   std::to_string(j0) + ":" + std::to_string(j1) + ":" + std::to_string(dj) +
                                   ") is outside a matrix of " + std::to_string(a.rows()) + " x " +
                                   std::to_string(a.cols()));
  // The last index need not be hit exactly: 2:7 with step 2 gives (7 - 2) / 2 + 1 = 3 rows, namely
  // 2, 4 and 6.
  const idx rows = i1 >= i0 ? (i1 - i0) / di + 1 : 0, cols = j1 >= j0 ? (j1 - j0) / dj + 1 : 0;
  using T = std::remove_reference_t<decltype(*a.data())>;
  // In a matrix of 10 rows, element (2, 3) lies at offset 1 + 2 * 10 = 21. An empty section keeps
  // the start of the matrix, because its start indices may lie beyond the end.
  T* first = rows > 0 && cols > 0 ? a.data() + (i0 - 1) + (j0 - 1) * a.rows() : a.data();
  return matrix_section<T>(first, rows, cols, di, dj * a.rows());
}

// A contiguous column-major copy of s, or s itself when it already is one.
struct contiguous_matrix {
  // p points either into this buffer or at the storage of the section, so both this object and the
  // section's matrix must outlive every use of p.
  std::vector<double> copy;
  const double* p;
  explicit contiguous_matrix(const matrix_section<const double>& s) : p(s.first) {
    if (s.contiguous()) return;
    copy.resize(static_cast<std::size_t>(s.rows * s.cols));
    for (idx j = 1; j <= s.cols; ++j)
      for (idx i = 1; i <= s.rows; ++i) copy[(i - 1) + (j - 1) * s.rows] = s(i, j);
    p = copy.data();
  }
};

// The vector counterpart: p gives elements one apart, as product passes no stride on to the BLAS
// wrappers.
struct contiguous_vector {
  std::vector<double> copy;
  const double* p;
  explicit contiguous_vector(const vector_section<const double>& s) : p(s.first) {
    if (s.contiguous()) return;
    copy.resize(static_cast<std::size_t>(s.size));
    for (idx i = 1; i <= s.size; ++i) copy[i - 1] = s(i);
    p = copy.data();
  }
};

// c (p x r) = a (p x q) b (q x r) through dgemm_ab; an empty product gives zeros without a BLAS call.
void product(idx p, idx r, idx q, idx inner_b, const double* a, const double* b, double* c) {
  // The dimension check comes before the exits for empty sizes, so mismatched operands stop the
  // run even when the result would be empty.
  if (q != inner_b)
    core::size_fail("product_of_sections", std::string("inner dimensions ") + std::to_string(q) + " and " +
                                               std::to_string(inner_b) + " differ");
  // The wrappers take int sizes; this guards the casts below.
  if (p > INT_MAX || r > INT_MAX || q > INT_MAX)
    core::size_fail("product_of_sections", "a size passes 2^31 - 1");
  if (p == 0 || r == 0) return;
  // A sum over no terms is zero, and c must be written explicitly because no wrapper is called.
  if (q == 0) {
    std::fill(c, c + p * r, 0.0);
    return;
  }
  // A row or a column: a matrix-vector product.
  if (p == 1) dgemv_ab('T', static_cast<int>(q), static_cast<int>(r), b, a, c);
  else if (r == 1) dgemv_ab('N', static_cast<int>(p), static_cast<int>(q), a, b, c);
  else dgemm_ab(static_cast<int>(p), static_cast<int>(r), static_cast<int>(q), a, b, c);
}

} // namespace

// Row stride 1 and column stride a.rows() describe the whole matrix, with no bounds to check.
matrix_section<double> section(rt::Matrix<double>& a) { return {a.data(), a.rows(), a.cols(), 1, a.rows()}; }
matrix_section<const double> section(const rt::Matrix<double>& a) {
  return {a.data(), a.rows(), a.cols(), 1, a.rows()};
}
matrix_section<double> section(rt::Matrix<double>& a, idx i0, idx i1, idx j0, idx j1, idx di, idx dj) {
  return section_body(a, i0, i1, j0, j1, di, dj);
}
matrix_section<const double> section(const rt::Matrix<double>& a, idx i0, idx i1, idx j0, idx j1, idx di, idx dj) {
  return section_body(a, i0, i1, j0, j1, di, dj);
}

vector_section<const double> row_section(const rt::Matrix<double>& a, idx i) {
  // section checks i. Neighbours in a row lie one column apart in memory, so the column stride of
  // s becomes the stride of the vector.
  const auto s = section(a, i, i, 1, a.cols());
  return {s.first, s.cols, s.col_stride};
}
vector_section<const double> column_section(const rt::Matrix<double>& a, idx j) {
  const auto s = section(a, 1, a.rows(), j, j);
  return {s.first, s.rows, 1};
}
vector_section<const double> section(const rt::Array<double>& v) { return {v.data(), v.size(), 1}; }

rt::Matrix<double> product_of_sections(matrix_section<const double> a, matrix_section<const double> b) {
  rt::Matrix<double> c(a.rows, b.cols);
  // Only strided operands are copied; the copies live until product has filled c.
  const contiguous_matrix ca(a), cb(b);
  product(a.rows, b.cols, a.cols, b.rows, ca.p, cb.p, c.data());
  return c;
}

rt::Array<double> product_of_sections(matrix_section<const double> a, vector_section<const double> b) {
  rt::Array<double> c(a.rows);
  const contiguous_matrix ca(a);
  const contiguous_vector cb(b);
  product(a.rows, 1, a.cols, b.size, ca.p, cb.p, c.data());
  return c;
}

rt::Array<double> product_of_sections(vector_section<const double> a, matrix_section<const double> b) {
  rt::Array<double> c(b.cols);
  const contiguous_vector ca(a);
  const contiguous_matrix cb(b);
  // With p = 1 product takes its transposed branch, b' times a, so a can stay a plain vector whose
  // size must match the rows of b.
  product(1, b.cols, a.size, b.rows, ca.p, cb.p, c.data());
  return c;
}

// The count for a pair is the number of loci where one row has code 2 and the other code 0.
// Marking the two codes in separate matrices y and z turns all the pairs into one product y z',
// which is then folded into a symmetric result.
void opposing_homozygote_matrix(matrix_section<const double> g, matrix_section<double> oh) {
  const idx n = g.rows, m = g.cols;
  if (oh.rows != n || oh.cols != n)
    core::size_fail("opposing_homozygote_matrix", std::string("result of ") + std::to_string(oh.rows) + " x " +
                                                      std::to_string(oh.cols) + " for " + std::to_string(n) +
                                                      " individuals");
  if (n == 0) return;
  if (n > INT_MAX || m > INT_MAX) core::size_fail("opposing_homozygote_matrix", "a size passes 2^31 - 1");
  // Missing (5) becomes heterozygous (1); then y marks code 2 and z marks code 0 (as -1), branch-free.
  std::vector<double> y(static_cast<std::size_t>(n * m)), z(static_cast<std::size_t>(n * m));
  for (idx l = 1; l <= m; ++l)
    for (idx i = 1; i <= n; ++i) {
      const double code = g(i, l);
      // Code 5 gives 5 - 4 * 1 = 1, while 0, 1 and 2 pass unchanged. For x = 0, 1, 2 the next two
      // lines then give y = 0, 0, 1 and z = -1, 0, 0.
      const double x = code - 4.0 * std::floor(code / 5.0);
      y[(i - 1) + (l - 1) * n] = std::floor(x / 2.0);
      z[(i - 1) + (l - 1) * n] = std::ceil((x - 2.0) / 2.0);
    }
  // The product needs contiguous output, so a strided oh is computed in temp and copied out at the
  // end.
  std::vector<double> temp;
  double* c = oh.first;
  if (!oh.contiguous()) {
    temp.resize(static_cast<std::size_t>(n * n));
    c = temp.data();
  }
  const int ni = static_cast<int>(n);
  // The zero factor on c means its old contents do not enter the result.
  dgemm_wrap('N', 'T', ni, ni, static_cast<int>(m), 1.0, y.data(), ni, z.data(), ni, 0.0, c, ni);
  // c(i,j) = -(loci with 2 in row i and 0 in row j); the count of a pair is -(c(i,j) + c(j,i)).
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i <= j; ++i) {
      // Both halves are read before either is written, and i <= j visits each pair once. With
      // c(i,j) = -3 and c(j,i) = -1 both become 4; the diagonal comes out zero, since no locus
      // holds 2 and 0 in the same row.
      const double t = -c[j + i * n] + -c[i + j * n];
      c[i + j * n] = t;
      c[j + i * n] = t;
    }
  if (!oh.contiguous())
    for (idx j = 1; j <= n; ++j)
      for (idx i = 1; i <= n; ++i) oh(i, j) = temp[(i - 1) + (j - 1) * n];
}

rt::Matrix<double> correlation_matrix(matrix_section<const double> a) {
  // The order is the number of rows; columns beyond it are ignored.
  const idx n = a.rows;
  if (a.cols < n)
    core::size_fail("correlation_matrix", std::string("section of ") + std::to_string(n) + " rows has only " +
                                              std::to_string(a.cols) + " columns");
  rt::Matrix<double> r(n, n);
  std::vector<double> d(static_cast<std::size_t>(n));
  for (idx j = 1; j <= n; ++j) {
    // The diagonal is saved separately because scale_by_diag works in place and overwrites the
    // diagonal of r while other elements still need it.
    d[j - 1] = a(j, j);
    for (idx i = 1; i <= n; ++i) r(i, j) = a(i, j);
  }
  if (n > INT_MAX) core::size_fail("correlation_matrix", "order passes 2^31 - 1");
  // Each element is divided by the square root of the product of its two diagonal elements: a
  // covariance of 3 with variances 4 and 9 becomes 3 / 6 = 0.5, and a positive diagonal element
  // becomes 1. A zero variance means a division by zero in its row and column.
  scale_by_diag(r.data(), static_cast<int>(n), d.data());
  return r;
}

} // namespace dense
