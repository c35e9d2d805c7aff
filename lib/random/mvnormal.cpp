// Multivariate normal sampler: x = mean + L z with a lower factor of the covariance of its rank (the
// generalised Cholesky factor, dependent rows completed), on work arrays kept between calls.
#include <cstdint>
#include <span>

#include "dense/dense.hpp"
#include "random/internal.hpp"
#include "random/random.hpp"

namespace rng {

namespace {
// The generalised factor zeroes the row of a dropped pivot as well as its column; for a covariance
// matrix that row is a combination of the earlier ones and belongs in the factor, or the draws lose
// their covariance with the rest (the variable would sit at its mean). Fills the left part of each
// such row by forward substitution over the kept pivots, so that L L' = cov with as many non-zero
// columns as the rank: the draws have the covariance given, and the mean along its null space.
void complete_dependent_rows(const rt::Matrix<double>& cov, rt::Matrix<double>& L) {
  const std::int64_t n = L.rows();
  for (std::int64_t k = 2; k <= n; ++k) {
    if (L(k, k) != 0) continue;
    for (std::int64_t j = 1; j < k; ++j) {
      if (L(j, j) == 0) continue;
      double s = cov(k, j);
      for (std::int64_t m = 1; m < j; ++m) s -= L(k, m) * L(j, m);
      L(k, j) = s / L(j, j);
    }
  }
}

void check_sizes(std::span<const double> mean, const rt::Matrix<double>& cov, std::span<double> x) {
  const auto n = static_cast<std::int64_t>(mean.size());
  if (cov.rows() < n || cov.cols() < n) detail::size_fail("gen_mvnormal", "covariance matrix smaller than the mean");
  if (static_cast<std::int64_t>(x.size()) < n) detail::size_fail("gen_mvnormal", "result shorter than the mean");
}

// x = mean + L z; L (already of the capacity wanted) takes the order of the mean.
void draw_from(std::span<const double> mean, const rt::Matrix<double>& cov, const double* z, std::span<double> x,
               rt::Matrix<double>& L) {
  const auto n = static_cast<std::int64_t>(mean.size());
  L.allocate(n, n);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = j; i <= n; ++i) L(i, j) = cov(i, j);
  int rank = 0;
  dense::chol_inplace_r8(L, &rank);
  if (rank < n) complete_dependent_rows(cov, L);
  for (std::int64_t i = 1; i <= n; ++i) {
    double s = 0;
    for (std::int64_t j = 1; j <= i; ++j) s += L(i, j) * z[j - 1];
    x[static_cast<std::size_t>(i - 1)] = mean[static_cast<std::size_t>(i - 1)] + s;
  }
}

void gen_mvnormal_in(random_state& st, std::span<const double> mean, const rt::Matrix<double>& cov,
                     std::span<double> x) {
  check_sizes(mean, cov, x);
  const auto n = static_cast<std::int64_t>(mean.size());
  if (n > st.mvn_order) {
    st.mvn_factor = rt::Matrix<double>(n, n);
    st.mvn_z = rt::Array<double>(n);
    st.mvn_order = n;
  }
  double* z = st.mvn_z.data();
  for (std::int64_t j = 0; j < n; ++j) z[j] = gen_std_normal();
  // Within the kept capacity: the factor takes the order of this call without reallocating.
  draw_from(mean, cov, z, x, st.mvn_factor);
}

} // namespace

void mvnormal_from(std::span<const double> mean, const rt::Matrix<double>& cov, std::span<const double> z,
                   std::span<double> x, rt::Matrix<double>& L) {
  check_sizes(mean, cov, x);
  if (z.size() < mean.size()) detail::size_fail("gen_mvnormal", "fewer deviates than the mean");
  draw_from(mean, cov, z.data(), x, L);
}

void gen_mvnormal(std::span<const double> mean, const rt::Matrix<double>& cov, std::span<double> x) {
  gen_mvnormal_in(state(), mean, cov, x);
}

rt::Array<double> gen_mvnormal(std::span<const double> mean, const rt::Matrix<double>& cov) {
  rt::Array<double> x(static_cast<std::int64_t>(mean.size()));
  gen_mvnormal(mean, cov, std::span<double>(x.data(), mean.size()));
  return x;
}

} // namespace rng
