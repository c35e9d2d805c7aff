// Symmetric eigen-decomposition through the LA_SYEV layer over DSYEV, and the positive-definite
// repair of covariance matrices by raising their small eigenvalues.
#include <cfloat>
#include <climits>
#include <cstdint>
#include <vector>

#include "dense/core_internal.hpp"
#include "dense/dense.hpp"
#include "dense/lapack.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {

// A negative code marks a rejected argument and stops the run even when info is given; only a
// positive code, from dsyev_ itself, goes back through info. w is resized here, so the caller need
// not size it.
void LA_SYEV(rt::Matrix<double>& a, rt::Array<double>& w, char jobz, char uplo, int* info) {
  const std::int64_t n = a.rows();
  int code = 0;
  // The order must be checked before it is narrowed to int for dsyev_. Each later test runs only
  // if the earlier ones passed, so the code names the first bad argument.
  if (a.cols() != n || n > INT_MAX) code = -1;
  else if (jobz != 'N' && jobz != 'n' && jobz != 'V' && jobz != 'v') code = -3;
  else if (uplo != 'U' && uplo != 'u' && uplo != 'L' && uplo != 'l') code = -4;
  if (code == 0) {
    w.allocate(n);
    if (n > 0) {
      const int ni = static_cast<int>(n);
      // With lwork = -1 dsyev_ only writes the best workspace length into query and leaves the
      // matrix alone; the second call does the decomposition.
      int lwork = -1;
      double query = 0;
      dsyev_(&jobz, &uplo, &ni, a.data(), &ni, w.data(), &query, &lwork, &code, 1, 1);
      if (code == 0) {
        lwork = static_cast<int>(query);
        // DSYEV needs at least 3n - 1 elements of workspace, for example 11 for order 4.
        if (lwork < 3 * ni - 1) lwork = 3 * ni - 1;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        dsyev_(&jobz, &uplo, &ni, a.data(), &ni, w.data(), work.data(), &lwork, &code, 1, 1);
      }
    }
  }
  if (code > 0 && info) {
    *info = code;
    return;
  }
  if (code != 0) {
    rt::print("Program terminated in LAPACK_90 subroutine LA_SYEV");
    rt::fail("Error indicator, INFO = ", static_cast<std::int32_t>(code));
  }
  if (info) *info = 0;
}

void eigen_syev_r8(const rt::Matrix<double>& a, rt::Array<double>& w, rt::Matrix<double>& v) {
  // The decomposition overwrites its matrix with the eigenvectors, so it runs on v and a stays
  // intact.
  v = a;
  LA_SYEV(v, w, 'V', 'U');
}

void eigen_syev_r4(const rt::Matrix<float>& a, rt::Array<float>& w, rt::Matrix<float>& v) {
  rt::Matrix<double> vd(a.rows(), a.cols());
  for (std::int64_t k = 0; k < a.size(); ++k) vd.data()[k] = static_cast<double>(a.data()[k]);
  rt::Array<double> wd;
  LA_SYEV(vd, wd, 'V', 'U');
  w.allocate(wd.size());
  for (std::int64_t k = 0; k < wd.size(); ++k) w.data()[k] = static_cast<float>(wd.data()[k]);
  v.allocate(vd.rows(), vd.cols());
  for (std::int64_t k = 0; k < vd.size(); ++k) v.data()[k] = static_cast<float>(vd.data()[k]);
}

namespace {

void list_eigenvalues(const char* heading, const rt::Array<double>& w) {
  rt::write_line(6, heading);
  rt::write(6, "(100(9g13.5))", w.vec());
}

// a = V diag(w) V'; every element of a is overwritten.
void rebuild(rt::Matrix<double>& a, const rt::Matrix<double>& v, const rt::Array<double>& w) {
  const std::int64_t n = v.rows();
  // d is a full n x n matrix of which only the diagonal is read below.
  const auto d = diag_matrix_r8(w);
  rt::Matrix<double> vd(n, n, 0.0); // V diag(w): column k of V scaled by d(k, k)
  for (std::int64_t k = 1; k <= n; ++k)
    for (std::int64_t i = 1; i <= n; ++i) vd(i, k) = v(i, k) * d(k, k);
  // The loop below accumulates into a, so the old values must be cleared first.
  a.fill(0.0);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t k = 1; k <= n; ++k) {
      // Column j of a is the sum over k of column k of vd times v(j, k); both inner pointers run
      // down contiguous columns.
      const double t = v(j, k);
      const double* src = vd.col(k);
      double* dst = a.col(j);
      for (std::int64_t i = 0; i < n; ++i) dst[i] += src[i] * t;
    }
}

} // namespace

void fix_pos_def(rt::Matrix<double>& a, std::optional<std::string_view> message, std::optional<double> threshold,
                 int* flag, bool listing) {
  // Set before any return, so an unchanged or empty matrix reports 0.
  if (flag) *flag = 0;
  const std::int64_t n = a.rows();
  if (a.cols() != n)
    core::size_fail("fix_pos_def", "matrix of " + std::to_string(n) + " rows has " + std::to_string(a.cols()) +
                                       " columns");
  // Rows and columns that are exactly zero stay out of the decomposition (NaN counts as present).
  std::vector<std::int64_t> active;
  for (std::int64_t i = 1; i <= n; ++i) {
    double s = 0;
    for (std::int64_t j = 1; j <= n; ++j) s += a(i, j) * a(i, j);
    for (std::int64_t j = 1; j <= n; ++j) s += a(j, i) * a(j, i);
    if (s != 0) active.push_back(i);
  }
  const auto m = static_cast<std::int64_t>(active.size());
  // The compacted matrix has no zero row left, so the recursion goes one level deep. With row and
  // column 2 of an order 3 matrix zero, active is {1, 3} and sub(2, 1) is a(3, 1).
  if (m < n) {
    rt::Matrix<double> sub(m, m);
    for (std::int64_t j = 1; j <= m; ++j)
      for (std::int64_t i = 1; i <= m; ++i) sub(i, j) = a(active[i - 1], active[j - 1]);
    fix_pos_def(sub, message, threshold, flag, listing);
    for (std::int64_t j = 1; j <= m; ++j)
      for (std::int64_t i = 1; i <= m; ++i) a(active[i - 1], active[j - 1]) = sub(i, j);
    return;
  }
  rt::Array<double> w;
  rt::Matrix<double> v;
  eigen_syev_r8(a, w, v);
  const double thr = threshold ? *threshold : static_cast<double>(1e-5f);
  // An empty matrix has no w(1); DBL_MAX sends it down the unchanged path for ordinary thresholds.
  const double smallest = n == 0 ? DBL_MAX : w(1);
  // Written as a negation so that a NaN eigenvalue also leaves a unchanged.
  if (!(smallest < thr)) {
    if (listing) list_eigenvalues("  eigenvalues", w);
    return;
  }
  if (listing) list_eigenvalues("  eigenvalues", w);
  if (flag) *flag = -1;
  // Eigenvalues ascend, so w(n) is the largest. The entry test was absolute, but this one is
  // relative: with thr = 1e-5 and w = (-0.2, 0.5, 4), the ratio -0.05 raises w(1) to 4e-5 and the
  // others stay.
  const double largest = w(n);
  for (std::int64_t i = 1; i <= n; ++i)
    if (w(i) / largest < thr) w(i) = thr * largest;
  if (message) rt::print(*message);
  if (listing) list_eigenvalues("  eigenvalues after", w);
  rebuild(a, v, w);
}

} // namespace dense
