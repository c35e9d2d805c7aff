// Products of the storage forms with vectors and blocks of vectors, accumulating products of
// general compressed rows, and scalings.
#include <algorithm>

#include "algebra.hpp"
#include "internal.hpp"

namespace sparse {

namespace {

using internal::for_each_slot;

// The zero fill matters because most products here add into the result; a negative order gives an
// empty array.
rt::Array<double> zeros(std::int32_t n) { return rt::Array<double>(n > 0 ? n : 0, 1, 0.0); }

// y = A x (trans false) or x'A (trans true) of a hash-stored matrix.
rt::Array<double> hashm_product(const sparse_hashm& A, std::span<const double> x, bool trans) {
  auto y = zeros(A.n);
  if (A.n < 1) return y;
  double* yv = y.data() - 1;  // 1-based
  const double* xv = x.data() - 1;
  // Storage 'u' means a symmetric matrix held by its upper triangle, so trans makes no difference.
  // Slots below the diagonal are ignored.
  if (A.storage == 'u') {
    for_each_slot(A, [&](std::int32_t i, std::int32_t j, double v) {
      if (i == j) {
        yv[i] += v * xv[i];
      } else if (i < j) {
        // One off-diagonal slot stands for two elements: slot (1,2) with value 5 and x = (1,2)
        // adds 10 to y(1) and 5 to y(2).
        yv[i] += v * xv[j];
        yv[j] += v * xv[i];
      }
    });
  } else if (trans) {
    // General storage: each slot is used once, exactly where it stands, with row and column
    // swapped for x'A.
    for_each_slot(A, [&](std::int32_t i, std::int32_t j, double v) { yv[j] += v * xv[i]; });
  } else {
    for_each_slot(A, [&](std::int32_t i, std::int32_t j, double v) { yv[i] += v * xv[j]; });
  }
  return y;
}

// y = A x of the symmetric matrix held by the upper triangle of rows ia, ja, a (1-based
// pointers), adding in the order of the stored entries.
template <class P>
void symmetric_product(std::int32_t n, const P* ia, const std::int32_t* ja, const double* a, const double* x,
                       double* y) {
  // y is updated while x is still being read, so the two must not overlap. Entries left of the
  // diagonal are skipped, so rows holding both triangles are not counted twice.
  for (std::int32_t i = 1; i <= n; ++i) {
    const double xi = x[i];
    for (P k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int32_t j = ja[k];
      if (j > i) {
        y[i] += a[k] * x[j];
        y[j] += a[k] * xi;
      } else if (j == i) {
        y[i] += a[k] * xi;
      }
    }
  }
}

} // namespace

// Adds x(j) times column j, following the column-wise storage instead of forming a dot product per
// row.
rt::Array<double> mult_densem_vec(const densem& A, std::span<const double> x) {
  auto y = zeros(A.n);
  for (std::int32_t j = 1; j <= A.n; ++j) {
    const double xj = x[static_cast<std::size_t>(j - 1)];
    const double* col = A.x.col(j);
    for (std::int32_t i = 0; i < A.n; ++i) y.data()[i] += xj * col[i];
  }
  return y;
}

// Each result element is the dot product of x with one column, again walking contiguous memory.
rt::Array<double> mult_vec_densem(std::span<const double> x, const densem& A) {
  auto y = zeros(A.n);
  for (std::int32_t i = 1; i <= A.n; ++i) {
    const double* col = A.x.col(i);
    double s = 0.0;
    for (std::int32_t j = 0; j < A.n; ++j) s += x[static_cast<std::size_t>(j)] * col[j];
    y(i) = s;
  }
  return y;
}

rt::Array<double> mult_hashm_vec(const sparse_hashm& A, std::span<const double> x) {
  return hashm_product(A, x, false);
}

rt::Array<double> mult_vec_hashm(std::span<const double> x, const sparse_hashm& A) {
  return hashm_product(A, x, true);
}

rt::Array<double> mult_ija_vec(const IJA& A, std::span<const double> x) {
  auto y = zeros(A.n);
  if (A.n > 0)
    symmetric_product(A.n, A.ia.data() - 1, A.ja.data() - 1, A.a.data() - 1, x.data() - 1, y.data() - 1);
  return y;
}

// The rows are read as a symmetric matrix, for which x'A and A x have the same elements.
rt::Array<double> mult_vec_ija(std::span<const double> x, const IJA& A) { return mult_ija_vec(A, x); }

// Symmetric product for m vectors stored as the rows of X: column i of X holds element i of every
// vector, and the result is X A in the same layout.
rt::Matrix<double> mult_ija_mat(const IJA& A, mat_ref<const double> X) {
  const std::int64_t m = X.rows;
  const std::int32_t n = A.n > 0 ? A.n : 0;
  rt::Matrix<double> Y(m > 0 ? m : 0, n, 0.0);
  if (m < 1) return Y;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double* xi = X.col(i);
    double* yi = Y.col(i);
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) {
      const std::int32_t j = A.ja(k);
      const double v = A.a(k);
      if (j == i) {
        for (std::int64_t r = 0; r < m; ++r) yi[r] += v * xi[r];
      } else if (j > i) {
        const double* xj = X.col(j);
        double* yj = Y.col(j);
        for (std::int64_t r = 0; r < m; ++r) {
          yi[r] += v * xj[r];
          yj[r] += v * xi[r];
        }
      }
    }
  }
  return Y;
}

// Adds alpha A x, or alpha A' x with trans, to the existing y. Unlike mult_ija_vec, entries are
// taken as stored without mirroring, so a symmetric upper triangle gives only its own half. With
// alpha 0.5, entry (1,3) = 2 adds x(3) to y(1), or x(1) to y(3) with trans. x and y must not
// overlap.
void add_mult_ija_vec(bool trans, double alpha, const IJA& A, vec_ref<const double> x, vec_ref<double> y) {
  for (std::int32_t i = 1; i <= A.n; ++i)
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) {
      if (trans)
        y(A.ja(k)) += alpha * A.a(k) * x(i);
      else
        y(i) += alpha * A.a(k) * x(A.ja(k));
    }
}

// Block version of add_mult_ija_vec with the vectors in the rows of X and Y: adds alpha X A', or
// alpha X A with trans.
void add_mult_ija_mat(bool trans, double alpha, const IJA& A, mat_ref<const double> X, mat_ref<double> Y) {
  const std::int64_t m = X.rows;
  if (m < 1) return;
  for (std::int32_t i = 1; i <= A.n; ++i)
    for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) {
      const std::int32_t j = A.ja(k);
      const double v = alpha * A.a(k);
      const double* from = X.col(trans ? i : j);
      double* to = Y.col(trans ? j : i);
      for (std::int64_t r = 0; r < m; ++r) to[r] += v * from[r];
    }
}

void scale_densem(densem& A, double alpha) {
  for (double& v : A.x) v *= alpha;
}

void scale_hashm(sparse_hashm& A, double alpha) {
  double* s = A.x.data();
  const std::int64_t size = std::min<std::int64_t>(A.size, A.x.cols());
  // Only the third number of each slot is scaled; row and column stay, so the slot positions
  // remain valid and even alpha 0 leaves the elements occupied.
  for (std::int64_t k = 0; k < size; ++k) s[3 * k + 2] *= alpha;
}

// The sparsity pattern is kept, also for alpha 0, which leaves stored zeros.
void scale_ija(IJA& A, double alpha) {
  for (double& v : A.a) v *= alpha;
}

} // namespace sparse
