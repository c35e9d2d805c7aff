// In-place inverses of dense symmetric matrices: Cholesky by LAPACK (full and packed), LU by LAPACK,
// and the layer's own generalised inverse (ginv2) and Gauss-Jordan inverse (invrt).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dense/gkernels.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

// Replaces a matrix by its inverse, through LAPACK in the vendor build; in the loop build inv_chol
// goes to ginv2 and the other LAPACK entry points end the run. Full matrices are column-major
// without gaps between columns, except in invrt, which takes a leading dimension of its own. The
// Cholesky routines and ginv2 compute in the lower triangle, and those with full storage then
// complete the upper one. Counters, print flags and thread counts sit in wrappers() and so carry
// over from call to call.
constexpr bool vendor = DENSE_VENDOR != 0;
using idx = std::int64_t;

inline double& at(double* a, idx ld, idx i, idx j) { return a[i + j * ld]; }

[[noreturn]] void inverse_needs_vendor() {
  rt::fail("MKL inverse specified but Not linked with library compile with _MYMKL = .TRUE. ");
}

// inv_chol and inv_chol_nostat of the vendor build, under their shared first-three rule.
void chol_inverse(double* a, int n) {
  auto& r = wrappers().inv_chol;
  // The counts taken on the first call also serve the later timing lines, even if the thread
  // settings have changed since.
  if (r.calls == 1) {
    r.team = omp_team_size();
    r.max_threads = vendor_max_threads();
  }
  const double t0 = r.print ? wall_seconds() : 0.0;
  int info = 0;
  dpotrf_("L", &n, a, &n, &info, 1);
  if (info != 0) {
    rt::fail("Matrix not positive-definte - info", info);
  }
  dpotri_("L", &n, a, &n, &info, 1);
  if (info != 0) {
    rt::fail("Matrix not positive-definte - info", info);
  }
  mirror_lower(a, n);
  const double t1 = wall_seconds();
  if (r.print) timing_line("    Inverse LAPACK MKL dpotrf/i  #threads=", r.max_threads, r.team, t1 - t0);
  // In the third call calls is 3, so the flag goes off after that call's line is out. The counter
  // stops at INT32_MAX rather than overflow.
  if (r.calls > 2) r.print = false;
  if (r.calls < INT32_MAX) ++r.calls;
}

} // namespace

// rank depends on the build: ginv2 counts the pivots it keeps, while the vendor build ignores tol
// and sets 0, a singular matrix having ended the run.
void inv_chol(double* a, int n, double tol, int& rank) {
  if constexpr (vendor) {
    chol_inverse(a, n);
    rank = 0;
  } else {
    ginv2(a, n, tol, rank);
  }
}

// Shares its counter and print flag with inv_chol, so the three timing lines are spent by calls of
// either.
void inv_chol_nostat(double* a, int n) {
  if constexpr (!vendor) inverse_needs_vendor();
  chol_inverse(a, n);
}

void inv_lu(double* a, int n) {
  if constexpr (!vendor) inverse_needs_vendor();
  auto& s = wrappers();
  const float t0 = static_cast<float>(cpu_seconds());
  const int team = omp_team_size();
  s.inv_lu_max_threads = vendor_max_threads();
  rt::print("   Inverse LAPACK MKL #threads=", s.inv_lu_max_threads, team);
  const std::size_t len = static_cast<std::size_t>(std::max(n, 1));
  std::vector<int> ipiv(len);
  std::vector<double> work(len);
  int info = 0;
  dgetrf_(&n, &n, a, &n, ipiv.data(), &info);
  if (info != 0) {
    rt::fail("wrong inverse from blas");
  }
  // A length of -1 makes DGETRI only store its preferred workspace length in work[0]; the matrix
  // and the pivots stay as DGETRF left them for the real call.
  int lwork = -1;
  dgetri_(&n, a, &n, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) {
    rt::fail("wrong inverse from blas");
  }
  lwork = std::max(static_cast<int>(work[0]), 1);
  work.assign(static_cast<std::size_t>(lwork), 0.0);
  dgetri_(&n, a, &n, ipiv.data(), work.data(), &lwork, &info);
  // DGETRF already proved every pivot non-zero, so DGETRI cannot fail on its status here.
  std::vector<double>().swap(work);
  std::vector<int>().swap(ipiv);
  const float t1 = static_cast<float>(cpu_seconds());
  // Processor time adds up all threads, so it is divided by the thread count: 8 s on 4 threads
  // prints 2.
  rt::print("Elapsed time", (t1 - t0) / static_cast<float>(std::max(s.inv_lu_max_threads, 1)));
}

void inv_chol_packed(double* ap, int n) {
  if constexpr (!vendor) inverse_needs_vendor();
  auto& s = wrappers();
  const float t0 = static_cast<float>(cpu_seconds());
  s.inv_chol_packed_team = omp_team_size();
  rt::print("Inverse LAPACK MKL #threads=", s.inv_chol_packed_team, vendor_max_threads());
  int info = 0;
  // ap holds the lower triangle column by column in n(n+1)/2 elements, 10 for n = 4, and the
  // inverse takes the same places.
  dpptrf_("L", &n, ap, &info, 1);
  if (info != 0) {
    rt::fail("error in inverse");
  }
  dpptri_("L", &n, ap, &info, 1);
  if (info != 0) {
    rt::fail("error in inverse");
  }
  const float t1 = static_cast<float>(cpu_seconds());
  rt::print("Elapsed time", (t1 - t0) / static_cast<float>(std::max(s.inv_chol_packed_team, 1)));
}

// Reads only the lower triangle. For rows (4 2), (2 5) the factor is 2, 1, 2, its inverse 0.5,
// -0.25, 0.5, and the result 0.3125, -0.125, 0.25. A dropped column leaves a zero row and column
// in the result.
void ginv2(double* a, int n_, double tol, int& rank) {
  const double t0 = cpu_seconds();
  const idx n = std::max(n_, 0);
  rank = n_ > 0 ? n_ : 0;
  // Left-looking factorisation of the lower triangle; a column whose pivot is below tol is zeroed and
  // so drops out of every later column.
  for (idx j = 0; j < n; ++j) {
    for (idx k = 0; k < j; ++k) {
      const double f = at(a, n, j, k);
      for (idx i = j; i < n; ++i) at(a, n, i, j) -= at(a, n, i, k) * f;
    }
    const double p = at(a, n, j, j);
    // tol must be above zero, or an exact zero pivot would pass and divide its column by 0. With
    // tol 1e-8 a pivot of -1e-12 counts as zero, one of -1e-3 ends the run.
    if (std::abs(p) >= tol && p >= 0) {
      const double d = std::sqrt(p);
      at(a, n, j, j) = d;
      for (idx i = j + 1; i < n; ++i) at(a, n, i, j) /= d;
    } else if (std::abs(p) >= tol) {
      rt::fail("ginv2: Negative pivot:", static_cast<int>(j + 1), p);
    } else {
      for (idx i = j; i < n; ++i) at(a, n, i, j) = 0.0;
      --rank;
    }
  }
  // Inverse of the factor in place, column by column; later diagonals still hold the factor.
  std::vector<double> w(static_cast<std::size_t>(n));
  for (idx j = 0; j < n; ++j) {
    if (at(a, n, j, j) == 0.0) {
      for (idx i = j + 1; i < n; ++i) at(a, n, i, j) = 0.0;
      continue;
    }
    at(a, n, j, j) = 1.0 / at(a, n, j, j);
    std::fill(w.begin() + j + 1, w.end(), 0.0);
    // Forward substitution with w as the running right-hand side. The first pass, c = j, reads all
    // of the factor's column j before its elements are overwritten.
    for (idx c = j; c < n - 1; ++c) {
      const double x = at(a, n, c, j);
      for (idx i = c + 1; i < n; ++i) w[i] -= at(a, n, i, c) * x;
      const double d = at(a, n, c + 1, c + 1);
      at(a, n, c + 1, j) = d == 0.0 ? 0.0 : w[c + 1] / d;
    }
  }
  // L^-T L^-1 into the lower triangle; entry (r, i) is overwritten only after the sums that read it.
  for (idx i = 0; i < n; ++i) {
    for (idx r = i; r < n; ++r) {
      double s = 0.0;
      for (idx k = r; k < n; ++k) s += at(a, n, k, i) * at(a, n, k, r);
      at(a, n, r, i) = s;
    }
  }
  for (idx j = 0; j < n; ++j)
    for (idx i = j + 1; i < n; ++i) at(a, n, j, i) = at(a, n, i, j);
  const double t1 = cpu_seconds();
  rt::write(6, "(a,f0.3)", "    Inverse by ginv2 elapsed time: ", t1 - t0);
}

// Gauss-Jordan without pivoting: step k exchanges unknown k with right-hand side k, and after n
// steps the array holds the inverse. Rows from n to m are untouched.
void invrt(double* a, int m, int n) {
  if (n > m) {
    rt::fail("MATRIX DIMENSION IN INVRT LARGER THAN DECLARED");
  }
  const idx ld = std::max(m, 1);
  for (idx k = 0; k < n; ++k) {
    double w = at(a, ld, k, k);
    // A vanishing pivot is reported and replaced, and the run goes on; a negative one is accepted.
    if (std::abs(w) < 1e-12) {
      rt::print("Matrix not positive definite (diagonal=0) in subr invrt");
      at(a, ld, k, k) = 1e-12;
      w = 1e-12;
    }
    const double r = 1.0 / w;
    for (idx i = 0; i < n; ++i) at(a, ld, i, k) *= r;
    at(a, ld, k, k) = r;
    for (idx j = 0; j < n; ++j) {
      if (j == k) continue;
      const double t = at(a, ld, k, j);
      if (t == 0.0) continue;
      for (idx i = 0; i < n; ++i) at(a, ld, i, j) -= t * at(a, ld, i, k);
      // The loop above has also changed row k, so its element is set afresh from t, saved before
      // the update.
      at(a, ld, k, j) = -r * t;
    }
  }
}

} // namespace dense
