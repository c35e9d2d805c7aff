// Tests of the multivariate normal, Wishart and inverted-Wishart samplers: the deviates each call
// consumes and in which order (replayed here), results against dense references computed here,
// sample means and covariances, and the stop on too few degrees of freedom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "random/random.hpp"
#include "dense_ref.hpp"
#include "streams.hpp"

using namespace rngtest;

namespace {

// Symmetric, with unequal variances and covariances of both signs, so an entry read from the wrong
// place changes the expected values. Tests that pass a shorter mean use only its leading block.
const mat S4 = rows({{4.0, 1.2, -0.8, 0.5}, {1.2, 3.0, 0.6, -0.4}, {-0.8, 0.6, 2.0, 0.3}, {0.5, -0.4, 0.3, 1.0}});

TEST_F(Random, MultivariateNormalDeviates) {
  rng::set_all_seeds(123, 456);
  const std::vector<double> mean = {1.0, -2.0, 0.5};
  {  // zero covariance: the mean, and still three deviates
    mark m;
    const auto x = rng::gen_mvnormal(mean, mat(3, 3));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(x(i), mean[i - 1]);
    m.restore();
    for (int k = 0; k < 3; ++k) rng::gen_std_normal();
    // This mark holds the seeds reached after three gen_std_normal calls. Once m has rewound the
    // stream, a gen_mvnormal that took one deviate more or fewer would end on other seeds.
    mark after;
    m.restore();
    rng::gen_mvnormal(mean, mat(3, 3));
    EXPECT_TRUE(after.same_as_now());
  }
  {  // order 1: m + sqrt(v) z with the widened deviate
    mark m;
    const std::vector<double> m1 = {1.5};
    const double x = rng::gen_mvnormal(m1, rows({{2.25}}))(1);
    m.restore();
    // sqrt(2.25) is exactly 1.5, so the comparison can be exact. The deviate is drawn only after
    // m.restore(), hence from the same seeds as x.
    EXPECT_EQ(x, 1.5 + 1.5 * double(rng::gen_std_normal()));
  }
  {  // a null direction (second variable): its mean; the others from the factor of the rest
    const mat cov = rows({{2.0, 0.0, 0.5}, {0.0, 0.0, 0.0}, {0.5, 0.0, 1.0}});
    mark m;
    const auto x = rng::gen_mvnormal(mean, cov);
    m.restore();
    // z[1] belongs to the null variable: it is drawn but enters no expected value, so x(3) must
    // use z[2]. The factor of {{2, 0.5}, {0.5, 1}} has 0.5 / sqrt(2) below its diagonal and sqrt(1
    // - 0.125) as its last pivot.
    double z[3];
    for (auto& v : z) v = rng::gen_std_normal();
    EXPECT_EQ(x(2), mean[1]);
    EXPECT_NEAR(x(1), mean[0] + std::sqrt(2.0) * z[0], 1e-14);
    EXPECT_NEAR(x(3), mean[2] + 0.5 / std::sqrt(2.0) * z[0] + std::sqrt(1 - 0.125) * z[2], 1e-14);
  }
  // A dependent variable moves with the ones it depends on: x2 - m2 = x1 - m1 for [[1, 1, 0], ...],
  // x2 - m2 = (x1 - m1) / 2 with a third variable correlated with both.
  {
    // ratio is row 2 of cov divided by row 1. In the second case {2, 1, 0.5} is half of {4, 2, 1},
    // so the second deviation must be half the first in every draw, not just on average.
    struct Case { mat cov; double ratio; };
    const Case cases[] = {{rows({{1.0, 1.0, 0.0}, {1.0, 1.0, 0.0}, {0.0, 0.0, 2.0}}), 1.0},
                          {rows({{4.0, 2.0, 1.0}, {2.0, 1.0, 0.5}, {1.0, 0.5, 3.0}}), 0.5}};
    for (const auto& c : cases)
      for (int k = 0; k < 20; ++k) {
        const auto x = rng::gen_mvnormal(mean, c.cov);
        EXPECT_NEAR(x(2) - mean[1], c.ratio * (x(1) - mean[0]), 1e-12) << c.ratio;
      }
  }
  // The work arrays grow with the order and are reused below it.
  rng::gen_mvnormal(std::vector<double>(5), mat(5, 5));
  // Taken after the order 5 call, so an unchanged pointer and an mvn_order still at 5 show that
  // the order 3 call neither reallocated nor shrank the array.
  const double* work = rng::state().mvn_factor.data();
  rng::gen_mvnormal(mean, S4);  // order 3, leading block of a larger matrix
  EXPECT_EQ(rng::state().mvn_factor.data(), work);
  EXPECT_EQ(rng::state().mvn_order, 5);
  rng::gen_mvnormal(std::vector<double>(6), mat(6, 6));
  EXPECT_EQ(rng::state().mvn_order, 6);
}

TEST_F(Random, MultivariateNormalMoments) {
  rng::set_all_seeds(9876, 5432);
  const std::vector<double> mean = {1.0, -1.0, 2.0, 0.0};
  const int n = 100000;
  std::vector<double> s(4, 0), x(4);
  mat ss(4, 4);
  for (int k = 0; k < n; ++k) {
    // This form writes the draw into x, so one buffer serves the whole loop.
    rng::gen_mvnormal(mean, S4, x);
    for (int i = 0; i < 4; ++i) {
      s[i] += x[i];
      for (int j = 0; j < 4; ++j) ss(i + 1, j + 1) += (x[i] - mean[i]) * (x[j] - mean[j]);
    }
  }
  for (int i = 1; i <= 4; ++i) {
    // The sample mean has standard error sqrt(V(i,i) / n). For i = 1 the tolerance is 5 * sqrt(4 /
    // 100000), about 0.032.
    EXPECT_NEAR(s[i - 1] / n, mean[i - 1], 5 * std::sqrt(S4(i, i) / n)) << i;
    // A product of two centred normals has variance V(i,i) V(j,j) + V(i,j)^2. The deviations are
    // taken from the known mean, so the divisor is n and not n - 1. For (1, 1) the tolerance is 5
    // * sqrt(32 / 100000), about 0.089.
    for (int j = 1; j <= 4; ++j)
      EXPECT_NEAR(ss(i, j) / n, S4(i, j), 5 * std::sqrt((S4(i, i) * S4(j, j) + S4(i, j) * S4(i, j)) / n)) << i << j;
  }
}

// A singular covariance (rank 2 of 3, then rank 3 of 4 with the dependent variable in the middle):
// the sample covariance is the one given, the dependent variable included.
TEST_F(Random, MultivariateNormalMomentsOfASingularCovariance) {
  rng::set_all_seeds(2468, 1357);
  // In the first matrix row 2 equals row 1; in the second, row 3 is half of row 1. A sampler that
  // left the dependent variable at its mean would give 0 where V has 1.0 on the diagonal.
  const mat covs[] = {rows({{1.0, 1.0, 0.0}, {1.0, 1.0, 0.0}, {0.0, 0.0, 2.0}}),
                      rows({{4.0, 1.2, 2.0, 0.5}, {1.2, 3.0, 0.6, -0.4}, {2.0, 0.6, 1.0, 0.25}, {0.5, -0.4, 0.25, 1.0}})};
  for (const mat& V : covs) {
    const std::int64_t p = V.rows();
    const std::vector<double> mean(static_cast<std::size_t>(p), 0.5);
    const int n = 50000;
    std::vector<double> x(static_cast<std::size_t>(p));
    mat ss(p, p);
    for (int k = 0; k < n; ++k) {
      rng::gen_mvnormal(mean, V, x);
      for (std::int64_t i = 0; i < p; ++i)
        for (std::int64_t j = 0; j < p; ++j) ss(i + 1, j + 1) += (x[i] - 0.5) * (x[j] - 0.5);
    }
    for (std::int64_t i = 1; i <= p; ++i)
      for (std::int64_t j = 1; j <= p; ++j)
        EXPECT_NEAR(ss(i, j) / n, V(i, j), 5 * std::sqrt((V(i, i) * V(j, j) + V(i, j) * V(i, j)) / n))
            << "order " << p << ": " << i << "," << j;
  }
}

// Replays the Bartlett factor of order n: gamma of row i, then the normals left of the diagonal.
mat replay_bartlett(std::int64_t n, int df) {
  // Only the diagonal and the entries below it are filled. The rest must stay zero, because
  // callers multiply the whole matrix by its transpose.
  mat A(n, n);
  for (std::int64_t i = 1; i <= n; ++i) {
    // Twice a gamma of shape k / 2 is a chi-square with k degrees of freedom, here k = df - i + 1.
    // With df = 4 the shapes for rows 1 to 3 are 2, 1.5 and 1. The gamma has to come before the
    // row's normals, or the replay reads the stream out of step.
    const float g = rng::gen_std_gamma(float(df - i + 1) * 0.5f);
    A(i, i) = std::sqrt(double(2 * g));
    for (std::int64_t j = 1; j < i; ++j) A(i, j) = rng::gen_std_normal();
  }
  return A;
}

TEST_F(Random, WishartDrawsAgainstTheirFactors) {
  rng::set_all_seeds(31, 41);
  const mat S3 = rows({{2.0, 0.5, 0.3}, {0.5, 1.0, -0.2}, {0.3, -0.2, 1.5}});
  for (int df : {3, 4, 9}) {
    mark m;
    // Both samplers start from the same seeds, so iw must be the inverse of w itself and not
    // merely have a matching distribution.
    const mat iw = rng::gen_inv_wishart(S3, df);
    mark after;
    m.restore();
    const mat w = rng::gen_wishart(S3, df);
    EXPECT_TRUE(after.same_as_now());  // the same draws in both
    m.restore();
    const mat A = replay_bartlett(3, df);
    EXPECT_TRUE(after.same_as_now()) << "3 gammas and 3 normals, row by row";
    const mat L = chol_lower(S3);
    // The draw is L A A' L', with L the lower Cholesky factor of the scale matrix.
    const mat want = mul(mul(L, mul(A, transpose(A))), transpose(L));
    EXPECT_LT(max_rel_diff(w, want), 1e-6) << df;  // A(i, i) is rounded to single precision
    EXPECT_LT(max_rel_diff(iw, inverse(w)), 1e-10) << df;
  }
  // Order 1: s 2g and its inverse.
  for (int df : {1, 2, 7}) {
    // Three calls start from this mark: the two samplers and the bare gamma of shape df / 2 that
    // both results are computed from.
    mark m;
    const double w = rng::gen_wishart(rows({{2.5}}), df)(1, 1);
    m.restore();
    const double iw = rng::gen_inv_wishart(rows({{2.5}}), df)(1, 1);
    m.restore();
    const float g = rng::gen_std_gamma(float(df) * 0.5f);
    EXPECT_NEAR(w, 2.5 * 2 * g, 1e-6 * w);
    EXPECT_NEAR(iw, 1 / (2.5 * 2 * g), 1e-6 * iw);
  }
}

TEST_F(Random, WishartMeans) {
  rng::set_all_seeds(2023, 1105);
  const mat S3 = rows({{2.0, 0.5, 0.3}, {0.5, 1.0, -0.2}, {0.3, -0.2, 1.5}});
  const int n = 20000, df = 12;
  // Sums and sums of squares for each entry; the squares give the sample variance from which the
  // tolerances below are built.
  mat sw(3, 3), sw2(3, 3), si(3, 3), si2(3, 3);
  for (int k = 0; k < n; ++k) {
    const mat w = rng::gen_wishart(S3, df), iw = rng::gen_inv_wishart(S3, df);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        sw(i, j) += w(i, j), sw2(i, j) += w(i, j) * w(i, j);
        si(i, j) += iw(i, j), si2(i, j) += iw(i, j) * iw(i, j);
      }
  }
  // Means df S and inv(S) / (df - n - 1), within five standard errors of the sample.
  const mat invS = inverse(S3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      // In the formula above, the n of df - n - 1 is the order 3, while the n dividing here is the
      // sample size. So the divisor of invS is 12 - 3 - 1 = 8, written df - 4, and the expected
      // mean of w(1, 1) is 12 * 2 = 24.
      const double mw = sw(i, j) / n, mi = si(i, j) / n;
      EXPECT_NEAR(mw, df * S3(i, j), 5 * std::sqrt((sw2(i, j) / n - mw * mw) / n)) << i << j;
      EXPECT_NEAR(mi, invS(i, j) / (df - 4), 5 * std::sqrt((si2(i, j) / n - mi * mi) / n)) << i << j;
    }
}

TEST_F(Random, TooFewDegreesOfFreedomStop) {
  rng::set_all_seeds(1, 2);
  const mat S3 = rows({{2.0, 0.5, 0.3}, {0.5, 1.0, -0.2}, {0.3, -0.2, 1.5}});
  mark m;
  const stop_case cases[] = {
      {"inverse", [&] { rng::gen_inv_wishart(S3, 2); }, "gen_inv_wishart: degrees of freedom = 2 < order = 3", ""},
      {"wishart", [&] { rng::gen_wishart(S3, -1); }, "gen_wishart: degrees of freedom = -1 < order = 3", ""},
      {"unitvar", [&] {
         std::vector<double> sd(1);
         mat P(3, 3);
         // The first set has two members, so the stop comes from the order 2 draw for that block
         // and names gen_inv_wishart and order 2, not the full order 3.
         const std::int32_t i1[] = {1, 2}, i2[] = {3};
         rng::gen_inv_wishart_unitvar(i1, i2, S3, 1, P, sd);
       }, "gen_inv_wishart: degrees of freedom = 1 < order = 2", ""},
      {"position", [&] {
         std::vector<double> sd(3);
         mat G;
         const std::int32_t pos[] = {1, 4};
         rng::gen_inv_wishart_cor(pos, S3, 5, G, sd);
       }, "gen_inv_wishart_cor: position 4 not in 1 .. 3", ""},
  };
  // The lambdas hold S3 by reference and run here, while it is still in scope. One mark covers all
  // four calls, so a draw in any of them would move the seeds.
  for (const auto& c : cases) expect_stop(c);
  EXPECT_TRUE(m.same_as_now());  // nothing drawn before the checks
}

TEST_F(Random, CorrelationRescaling) {
  rng::set_all_seeds(77, 88);
  // Starts at -1 so that an entry the call fails to set cannot pass for the expected 1.0.
  std::vector<double> sd(4, -1);
  mat G;
  mark m;
  // With no positions nothing is rescaled: G must equal the raw inverted-Wishart draw exactly and
  // every sd must be 1.
  rng::gen_inv_wishart_cor({}, S4, 8, G, sd);
  m.restore();
  const mat raw = rng::gen_inv_wishart(S4, 8);
  EXPECT_EQ(max_rel_diff(G, raw), 0.0);
  for (double v : sd) EXPECT_EQ(v, 1.0);

  m.restore();
  // Row and column i are both divided by sd[i - 1], which stays 1 for positions not listed. So
  // G(1, 3) becomes a correlation, G(2, 1) is divided by sd[0] alone and G(2, 2) is unchanged.
  const std::int32_t pos[] = {1, 3};
  rng::gen_inv_wishart_cor(pos, S4, 8, G, sd);
  EXPECT_NEAR(sd[0], std::sqrt(raw(1, 1)), 1e-15);
  EXPECT_EQ(sd[1], 1.0);
  EXPECT_NEAR(G(1, 1), 1, 1e-14);
  EXPECT_NEAR(G(3, 3), 1, 1e-14);
  EXPECT_NEAR(G(1, 3), raw(1, 3) / std::sqrt(raw(1, 1) * raw(3, 3)), 1e-14);
  EXPECT_NEAR(G(2, 2), raw(2, 2), 1e-14);
  EXPECT_NEAR(G(2, 1), raw(2, 1) / sd[0], 1e-14);
}

TEST_F(Random, PartitionedDrawWithUnitVariances) {
  rng::set_all_seeds(5150, 6160);
  const mat S5 = rows({{4.0, 1.0, 0.5, -0.3, 0.2},
                       {1.0, 3.0, 0.4, 0.6, -0.5},
                       {0.5, 0.4, 2.0, 0.1, 0.3},
                       {-0.3, 0.6, 0.1, 1.5, 0.2},
                       {0.2, -0.5, 0.3, 0.2, 1.0}});
  const int df = 10;
  // The second case lists i2 as 4, 1, so results must follow the order of the list: sd[0] belongs
  // to variable 4. Each case leaves at least one variable in neither set.
  struct { std::vector<std::int32_t> i1, i2; } cases[] = {{{1, 3}, {5}}, {{2, 5}, {4, 1}}};
  for (const auto& c : cases) {
    const auto p1 = std::int64_t(c.i1.size()), p2 = std::int64_t(c.i2.size());
    // The fill values -7 and -9 mark what the call must leave alone; they are checked at the end
    // of the loop.
    mat P(5, 5, -7.0);
    std::vector<double> sd(3, -9.0);
    mark m;
    rng::gen_inv_wishart_unitvar(c.i1, c.i2, S5, df, P, sd);

    // Replay the three draws with references built here.
    m.restore();
    auto block = [&](const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& k) {
      mat b(std::int64_t(r.size()), std::int64_t(k.size()));
      for (std::size_t j = 0; j < k.size(); ++j)
        for (std::size_t i = 0; i < r.size(); ++i) b(i + 1, j + 1) = S5(r[i], k[j]);
      return b;
    };
    const mat S11 = block(c.i1, c.i1), S12 = block(c.i1, c.i2), S22 = block(c.i2, c.i2);
    // The replay must keep this order of draws: sigma11 with df, then the normal coefficients,
    // then W22 with df less the size of the first set, 10 - 2 = 8.
    const mat sigma11 = rng::gen_inv_wishart(S11, df);
    const mat B = mul(inverse(S11), S12);
    const mat S12tB = mul(transpose(S12), B);
    // S22_1 is S22 - S12' inv(S11) S12, and K is the Kronecker product of S22_1 and sigma11. K
    // treats the p1 by p2 coefficients as stacked by column: with p1 = 2, row 1 of column 2 is
    // element 3.
    mat S22_1(p2, p2), K(p1 * p2, p1 * p2);
    for (std::int64_t l = 1; l <= p2; ++l)
      for (std::int64_t k = 1; k <= p2; ++k) S22_1(k, l) = S22(k, l) - S12tB(k, l);
    for (std::int64_t l = 1; l <= p2; ++l)
      for (std::int64_t k = 1; k <= p2; ++k)
        for (std::int64_t b2 = 1; b2 <= p1; ++b2)
          for (std::int64_t a2 = 1; a2 <= p1; ++a2)
            K((k - 1) * p1 + a2, (l - 1) * p1 + b2) = S22_1(k, l) * sigma11(a2, b2);
    const auto gamma = rng::gen_mvnormal(B.vec(), K);
    const mat W22 = rng::gen_inv_wishart(S22_1, df - int(p1));
    mat Gam(p1, p2), C(p2, p2);
    for (std::int64_t k = 1; k <= p2; ++k)
      for (std::int64_t a2 = 1; a2 <= p1; ++a2) Gam(a2, k) = gamma((k - 1) * p1 + a2);
    for (std::int64_t l = 1; l <= p2; ++l)
      for (std::int64_t k = 1; k <= p2; ++k) C(k, l) = W22(k, l) / std::sqrt(W22(k, k) * W22(l, l));
    // C is W22 scaled to a unit diagonal. The expected result has C in the second block, -Gam C
    // between the sets, and sigma11 + Gam C Gam' in the first block.
    const mat G = mul(Gam, C), P11 = mul(G, transpose(Gam));

    for (std::int64_t k = 1; k <= p2; ++k) {
      EXPECT_NEAR(sd[k - 1], std::sqrt(W22(k, k)), 1e-12);
      EXPECT_NEAR(P(c.i2[k - 1], c.i2[k - 1]), 1.0, 1e-14);
      for (std::int64_t l = 1; l <= p2; ++l) EXPECT_NEAR(P(c.i2[k - 1], c.i2[l - 1]), C(k, l), 1e-12);
      for (std::int64_t a2 = 1; a2 <= p1; ++a2) {
        EXPECT_NEAR(P(c.i1[a2 - 1], c.i2[k - 1]), -G(a2, k), 1e-10);
        // The mirrored entry must be identical, not just close.
        EXPECT_EQ(P(c.i2[k - 1], c.i1[a2 - 1]), P(c.i1[a2 - 1], c.i2[k - 1]));
      }
    }
    for (std::int64_t b2 = 1; b2 <= p1; ++b2)
      for (std::int64_t a2 = 1; a2 <= p1; ++a2)
        EXPECT_NEAR(P(c.i1[a2 - 1], c.i1[b2 - 1]), sigma11(a2, b2) + P11(a2, b2), 1e-10);
    for (std::int64_t i = 1; i <= 5; ++i)
      for (std::int64_t j = 1; j <= 5; ++j) EXPECT_NEAR(P(i, j), P(j, i), 1e-12) << i << j;
    // Entries outside the two sets and sd beyond p2 keep their values.
    auto in = [](const std::vector<std::int32_t>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };
    for (int i = 1; i <= 5; ++i)
      if (!in(c.i1, i) && !in(c.i2, i)) {
        // Only rows are read here; the symmetry check above extends the result to the matching
        // columns.
        for (int j = 1; j <= 5; ++j) EXPECT_EQ(P(i, j), -7.0);
      }
    // p2 is at most 2, so the third entry lies beyond the second set in both cases.
    EXPECT_EQ(sd[2], -9.0);
  }
}

} // namespace
