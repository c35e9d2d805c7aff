// Wishart and inverted-Wishart samplers by Bartlett's decomposition, the inverted-Wishart draw
// rescaled to correlations on chosen positions, and the partitioned draw whose second block keeps
// unit variances.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "dense/dense.hpp"
#include "dense/wrappers.hpp"
#include "random/internal.hpp"
#include "random/random.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rng {

namespace {

// c = op(a) op(b) for full matrices (op: 'N' as is, 'T' transposed); c is sized here.
void product(char ta, char tb, const rt::Matrix<double>& a, const rt::Matrix<double>& b, rt::Matrix<double>& c) {
  const auto m = static_cast<int>(ta == 'N' ? a.rows() : a.cols());
  const auto k = static_cast<int>(ta == 'N' ? a.cols() : a.rows());
  const auto n = static_cast<int>(tb == 'N' ? b.cols() : b.rows());
  c.allocate(m, n);
  if (m == 0 || n == 0) return;
  dense::gemm_loops(ta, tb, m, n, k, 1.0, a.data(), static_cast<int>(a.rows()), b.data(), static_cast<int>(b.rows()),
                    0.0, c.data(), m);
}

// W = (L C) L' with C = A A', A the Bartlett factor (rows in order: the gamma deviate of the
// diagonal, then the normal deviates left of it) and L the generalised Cholesky factor of V.
rt::Matrix<double> wishart_draw(const rt::Matrix<double>& V, std::int32_t df, std::string_view routine) {
  const std::int64_t n = V.rows();
  // Row n of the factor needs a gamma shape (df - n + 1) / 2 above 0.
  if (df < n) {
    rt::fail(detail::join({routine, ": degrees of freedom ="}), df, " < order =", n);
  }
  rt::Matrix<double> A(n, n);
  for (std::int64_t i = 1; i <= n; ++i) {
    const float g = gen_std_gamma(static_cast<float>(df - i + 1) * 0.5f);
    A(i, i) = std::sqrt(g + g);
    for (std::int64_t j = 1; j < i; ++j) A(i, j) = gen_std_normal();
  }
  rt::Matrix<double> C, LC, W;
  product('N', 'T', A, A, C);
  const rt::Matrix<double> L = dense::chol_r8(V);
  product('N', 'N', L, C, LC);
  product('N', 'T', LC, L, W);
  return W;
}

// Positions are 1-based indexes into a matrix of order n.
void check_positions(std::span<const std::int32_t> pos, std::int64_t n, std::string_view routine) {
  for (auto k : pos)
    if (k < 1 || k > n) {
      rt::fail(detail::join({routine, ": position"}), k, " not in 1 ..", n);
    }
}

} // namespace

rt::Matrix<double> gen_wishart(const rt::Matrix<double>& V, std::int32_t df) {
  return wishart_draw(V, df, "gen_wishart");
}

rt::Matrix<double> gen_inv_wishart(const rt::Matrix<double>& S, std::int32_t df) {
  return dense::ginv_r8(wishart_draw(S, df, "gen_inv_wishart"));
}

void gen_inv_wishart_cor(std::span<const std::int32_t> positions, const rt::Matrix<double>& S, std::int32_t df,
                         rt::Matrix<double>& G, std::span<double> sd) {
  const std::int64_t n = S.rows();
  check_positions(positions, n, "gen_inv_wishart_cor");
  if (static_cast<std::int64_t>(sd.size()) < n) detail::size_fail("gen_inv_wishart_cor", "sd shorter than the order");
  G = gen_inv_wishart(S, df);
  for (std::int64_t i = 0; i < n; ++i) sd[i] = 1;
  for (auto k : positions) sd[k - 1] = std::sqrt(G(k, k));
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) G(i, j) = G(i, j) / sd[i - 1] / sd[j - 1];
}

void gen_inv_wishart_unitvar(std::span<const std::int32_t> i1, std::span<const std::int32_t> i2,
                             const rt::Matrix<double>& S, std::int32_t df, rt::Matrix<double>& P,
                             std::span<double> sd) {
  const std::int64_t n = S.rows();
  const auto p1 = static_cast<std::int64_t>(i1.size()), p2 = static_cast<std::int64_t>(i2.size());
  check_positions(i1, n, "gen_inv_wishart_unitvar");
  check_positions(i2, n, "gen_inv_wishart_unitvar");
  if (P.rows() != n || P.cols() < n) detail::size_fail("gen_inv_wishart_unitvar", "P not of the order of S");
  if (static_cast<std::int64_t>(sd.size()) < p2) detail::size_fail("gen_inv_wishart_unitvar", "sd shorter than i2");

  auto gather = [&](std::span<const std::int32_t> r, std::span<const std::int32_t> c) {
    rt::Matrix<double> m(static_cast<std::int64_t>(r.size()), static_cast<std::int64_t>(c.size()));
    for (std::size_t b = 0; b < c.size(); ++b)
      for (std::size_t a = 0; a < r.size(); ++a) m(a + 1, b + 1) = S(r[a], c[b]);
    return m;
  };
  const rt::Matrix<double> S11 = gather(i1, i1), S12 = gather(i1, i2), S22 = gather(i2, i2);

  const rt::Matrix<double> sigma11 = gen_inv_wishart(S11, df);
  const rt::Matrix<double> H = dense::ginv_r8(S11);
  rt::Matrix<double> B, S12tB;
  product('N', 'N', H, S12, B);
  product('T', 'N', S12, B, S12tB);
  rt::Matrix<double> S22_1(p2, p2);
  for (std::int64_t l = 1; l <= p2; ++l)
    for (std::int64_t k = 1; k <= p2; ++k) S22_1(k, l) = S22(k, l) - S12tB(k, l);

  // Coefficients linking the sets: vec(Gamma) ~ N(vec(B), S22.1 (x) Sigma11).
  const rt::Matrix<double> K = dense::kron_r8(sigma11, S22_1);
  const rt::Array<double> gamma = gen_mvnormal(B.vec(), K);
  rt::Matrix<double> Gam(p1, p2);
  for (std::int64_t k = 1; k <= p2; ++k)
    for (std::int64_t a = 1; a <= p1; ++a) Gam(a, k) = gamma((k - 1) * p1 + a);

  rt::Matrix<double> C = gen_inv_wishart(S22_1, df - static_cast<std::int32_t>(p1));
  for (std::int64_t k = 1; k <= p2; ++k) {
    sd[k - 1] = std::sqrt(C(k, k));
    for (std::int64_t l = 1; l <= p2; ++l) C(k, l) /= sd[k - 1];
    for (std::int64_t l = 1; l <= p2; ++l) C(l, k) /= sd[k - 1];
  }

  rt::Matrix<double> G, GGt;
  product('N', 'N', Gam, C, G);
  product('N', 'T', G, Gam, GGt);
  for (std::int64_t b = 1; b <= p1; ++b)
    for (std::int64_t a = 1; a <= p1; ++a) P(i1[a - 1], i1[b - 1]) = sigma11(a, b) + GGt(a, b);
  for (std::int64_t k = 1; k <= p2; ++k)
    for (std::int64_t a = 1; a <= p1; ++a) {
      P(i1[a - 1], i2[k - 1]) = -G(a, k);
      P(i2[k - 1], i1[a - 1]) = -G(a, k);
    }
  for (std::int64_t l = 1; l <= p2; ++l)
    for (std::int64_t k = 1; k <= p2; ++k) P(i2[k - 1], i2[l - 1]) = C(k, l);
}

} // namespace rng
