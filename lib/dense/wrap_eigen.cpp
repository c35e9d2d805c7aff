// Symmetric eigen-decompositions (DSYEV) and singular value decompositions (DGESVD) of large dense
// matrices, with their workspace queries and timing lines; the loop build stops in each of them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

constexpr bool vendor = DENSE_VENDOR != 0;

constexpr std::string_view eigen_label = " Eigenvalue Decomposition DSYEV LAPACK MKL #threads=";

[[noreturn]] void needs_vendor(std::string_view message) {
  rt::write(6, "(a)", message);
  rt::stop();
}

// Workspace length from the first element of a query, truncated towards zero; at least one element so
// that LAPACK always gets a valid array.
std::size_t workspace_length(double first) {
  const int lwork = static_cast<int>(first);
  return static_cast<std::size_t>(std::max(lwork, 1));
}

// DSYEV with its workspace query; returns its status.
int dsyev_queried(char jobz, char uplo, int n, double* a, int lda, double* w) {
  int info = 0;
  int lwork = -1;
  double query = 0.0;
  dsyev_(&jobz, &uplo, &n, a, &lda, w, &query, &lwork, &info, 1, 1);
  if (info != 0) return info;
  std::vector<double> work(workspace_length(query));
  lwork = static_cast<int>(work.size());
  const double nd = static_cast<double>(n);
  const blas_team threads((jobz == 'V' || jobz == 'v' ? 9.0 : 4.0 / 3.0) * nd * nd * nd, blas_team::factorization);
  dsyev_(&jobz, &uplo, &n, a, &lda, w, work.data(), &lwork, &info, 1, 1);
  return info;
}

bool all_finite(int m, int n, const double* a, int lda) {
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t i = 0; i < m; ++i)
      if (!std::isfinite(a[i + j * static_cast<std::int64_t>(lda)])) return false;
  return true;
}

// A failed decomposition leaves the caller's arrays in an undefined state: stop rather than go on
// with them. The error line and the timing line come first, as the caller would otherwise see them.
void stop_on(int info) {
  if (info != 0) rt::stop();
}

} // namespace

void eigen_dsyev(double* a, double* w, int n) {
  if constexpr (!vendor) needs_vendor(" MKL Eigenvalue specified but NOT linked with library; compile with _MYMKL = 1");
  const int team = omp_team_size();
  const int max_threads = vendor_max_threads();
  const double t0 = wall_seconds();
  const int info = dsyev_queried('V', 'U', n, a, n, w);
  if (info != 0) rt::print("   Eigenvalues were not calculated; DSYEV finished with an error=", info);
  const double t1 = wall_seconds();
  timing_line(eigen_label, max_threads, team, t1 - t0);
  stop_on(info);
}

void eigenvalues_dsyev(char jobz, char uplo, int n, double* a, int lda, double* w, int& info) {
  if constexpr (!vendor) needs_vendor(" MKL Eigenvalue specified but NOT linked with library; compile with _MYMKL = 1");
  const int team = omp_team_size();
  const int max_threads = vendor_max_threads();
  const double t0 = wall_seconds();
  info = dsyev_queried(jobz, uplo, n, a, lda, w);
  if (info != 0) rt::print("   Eigenvalues were not calculated; DSYEV finished with an error=", info);
  const double t1 = wall_seconds();
  timing_line(eigen_label, max_threads, team, t1 - t0);
  stop_on(info);
}

void svd_dgesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u, int ldu,
                double* vt, int ldvt, int& info) {
  if constexpr (!vendor) needs_vendor(" MKL SVD specified but NOT linked with library; compile with _MYMKL = 1");
  const int team = omp_team_size();
  const int max_threads = vendor_max_threads();
  const double t0 = wall_seconds();
  int lwork = -1;
  double query = 0.0;
  info = 0;
  dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  rt::print("   DGESVD: memory needed=", lwork);
  // LAPACK's DGESVD never returns on some matrices holding an infinity; a matrix with a non-finite
  // element is therefore not decomposed and reported as a bad fifth argument (a).
  if (info == 0 && !all_finite(m, n, a, lda)) info = -5;
  if (info == 0) {
    std::vector<double> work(workspace_length(query));
    lwork = static_cast<int>(work.size());
    const double mn = std::min(m, n), mx = std::max(m, n);
    const blas_team threads(12.0 * mx * mn * mn, blas_team::factorization);
    dgesvd_(&jobu, &jobvt, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work.data(), &lwork, &info, 1, 1);
  }
  if (info != 0) rt::print("   Singular values were not calculated; DGESV finished with an error=", info);
  const double t1 = wall_seconds();
  timing_line("    Singular Value Decomposition DGESV LAPACK MKL #threads=", max_threads, team, t1 - t0);
  stop_on(info);
}

} // namespace dense
