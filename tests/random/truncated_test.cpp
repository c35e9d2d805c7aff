// Tests of the truncated normal samplers: degenerate and far intervals, the failures, the pair they
// leave in NORMALCDF, the distribution of draws on an interval, and the multivariate samplers'
// bounds, free components, conditional distributions and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "random/random.hpp"
#include "dense_ref.hpp"
#include "streams.hpp"

using namespace rngtest;

namespace {

double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST_F(Random, TruncatedScalarEdges) {
  rng::set_all_seeds(606, 707);
  {
    mark m;
    EXPECT_EQ(rng::gen_trunc_normal_mv(1.25, 1.25, 3, 2), 1.25);
    EXPECT_EQ(rng::GEN_TRUNC_NORMAL(-0.5, -0.5), -0.5);
    EXPECT_EQ(m.draws(), 2);
  }
  // Both bounds far out on one side: the clamped probability maps inside, the cut gives the
  // nearer bound.
  const double m = 2, sd = 3;
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(rng::gen_trunc_normal_mv(m + 7 * sd, m + 8 * sd, m, sd * sd), m + 7 * sd);
    EXPECT_EQ(rng::gen_trunc_normal_mv(m - 8 * sd, m - 7 * sd, m, sd * sd), m - 7 * sd);
  }
  // The mean and sd stay NORMALCDF's pair.
  rng::gen_trunc_normal_mv(0, 1, 5, 4);
  EXPECT_NEAR(rng::NORMALCDF(7), phi(1), 1e-15);
  rng::GEN_TRUNC_NORMAL(0, 1);
  EXPECT_NEAR(rng::NORMALCDF(1), phi(1), 1e-15);
  // Practically unrestricted: never beyond the clamp at about 6.36 sd.
  for (int k = 0; k < 200; ++k) {
    const double x = rng::gen_trunc_normal_mv(-1e10, 1e10, m, sd * sd);
    ASSERT_LT(std::fabs(x - m), 6.37 * sd);
  }

  const stop_case cases[] = {
      {"variance 0", [] { rng::gen_trunc_normal_mv(0, 1, 0, 0); },
       "GEN_TRUNC_NORMAL: variance = 0.0000000000000000 <= 0", ""},
      {"variance < 0", [] { rng::gen_trunc_normal_mv(0, 1, 0, -2); },
       "GEN_TRUNC_NORMAL: variance = -2.0000000000000000 <= 0", ""},
      {"bounds", [] { rng::gen_trunc_normal_mv(1, 0); },
       "GEN_TRUNC_NORMAL: bound b = 0.0000000000000000 < bound a = 1.0000000000000000", ""},
      {"bounds std", [] { rng::GEN_TRUNC_NORMAL(1, 0.5); },
       "GEN_TRUNC_NORMAL: bound b = 0.50000000000000000 < bound a = 1.0000000000000000", ""},
  };
  for (const auto& c : cases) expect_stop(c);
}

// Kolmogorov-Smirnov distance of the sorted draws from the normal truncated to [a, b].
double ks_truncated(std::vector<double>& v, double a, double b, double m, double sd) {
  std::sort(v.begin(), v.end());
  const double fa = phi((a - m) / sd), fb = phi((b - m) / sd), n = double(v.size());
  double d = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double f = (phi((v[i] - m) / sd) - fa) / (fb - fa);
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return d;
}

TEST_F(Random, TruncatedDrawsFollowTheTruncatedNormal) {
  rng::set_all_seeds(8080, 9090);
  const int n = 200000;
  const double limit = 1.949 / std::sqrt(double(n));
  std::vector<double> v(n);
  for (auto& x : v) {
    x = rng::GEN_TRUNC_NORMAL(-0.5, 1.2);
    ASSERT_TRUE(x >= -0.5 && x <= 1.2);
  }
  EXPECT_LT(ks_truncated(v, -0.5, 1.2, 0, 1), limit);
  for (auto& x : v) x = rng::gen_trunc_normal_mv(-0.5, 1.2, 0.4, 2.25);
  EXPECT_LT(ks_truncated(v, -0.5, 1.2, 0.4, 1.5), limit);
}

// Four components: 1 and 3 truncated, 2 and 4 free (a = b far away, or b < a).
struct mv_case {
  std::vector<double> a = {0.0, 5.0, -1.0, 3.0}, b = {0.5, 5.0, -0.5, -3.0}, mean = {0.2, 1.0, -0.3, 0.0};
  mat V = rows({{1.0, 0.5, 0.3, 0.1}, {0.5, 2.0, 0.4, 0.2}, {0.3, 0.4, 1.5, -0.3}, {0.1, 0.2, -0.3, 1.0}});
};

TEST_F(Random, MultivariateTruncatedBoundsAndFreeComponents) {
  rng::set_all_seeds(1357, 2468);
  const mv_case c;
  using sampler = rt::Array<double> (*)(std::span<const double>, std::span<const double>, std::span<const double>,
                                        const rt::Matrix<double>&);
  const sampler samplers[] = {rng::gen_trunc_mvnormal_seq, rng::gen_trunc_mvnormal_block,
                              rng::gen_trunc_mvnormal_sorted};
  for (auto f : samplers) {
    double s2 = 0, s4 = 0;
    const int n = 2000;
    for (int k = 0; k < n; ++k) {
      const auto x = f(c.a, c.b, c.mean, c.V);
      ASSERT_TRUE(x(1) >= 0 && x(1) <= 0.5) << x(1);
      ASSERT_TRUE(x(3) >= -1 && x(3) <= -0.5) << x(3);
      ASSERT_NE(x(2), 5.0);
      s2 += (x(2) - 1) * (x(2) - 1);
      s4 += x(4) * x(4);
    }
    // Free components keep most of their spread (a restricted one would sit at 5, or in [-3, 3]).
    EXPECT_GT(s2 / n, 1.0);
    EXPECT_GT(s4 / n, 0.5);
  }
  for (int k = 0; k < 500; ++k) {
    const auto x = rng::gen_trunc_mvnormal_first(0.1, 0.2, c.mean, c.V);
    ASSERT_TRUE(x(1) >= 0.1 && x(1) <= 0.2) << x(1);
  }
}

TEST_F(Random, SequentialDrawsUseTheConditionalDistribution) {
  // Components 1 and 2 truncated, 3 free: x3 given x1, x2 is normal with mean
  // m3 + w (x12 - m12) and variance V33 - w V12,3, w = V3,12 inv(V12,12).
  rng::set_all_seeds(4711, 815);
  const mat V = rows({{2.0, 0.6, 0.8}, {0.6, 1.0, -0.4}, {0.8, -0.4, 1.5}});
  const std::vector<double> a = {-0.5, 0.0, 0.0}, b = {1.5, 2.0, 0.0}, mean = {0.5, -0.2, 1.0};
  const mat inv12 = inverse(rows({{2.0, 0.6}, {0.6, 1.0}}));
  const double w1 = 0.8 * inv12(1, 1) - 0.4 * inv12(2, 1), w2 = 0.8 * inv12(1, 2) - 0.4 * inv12(2, 2);
  const double cvar = 1.5 - (w1 * 0.8 + w2 * -0.4);
  for (auto f : {rng::gen_trunc_mvnormal_seq, rng::gen_trunc_mvnormal_block}) {
    const int n = 20000;
    double s = 0, ss = 0;
    for (int k = 0; k < n; ++k) {
      const auto x = f(a, b, mean, V);
      const double r = x(3) - (1.0 + w1 * (x(1) - 0.5) + w2 * (x(2) + 0.2));
      s += r;
      ss += r * r;
    }
    EXPECT_NEAR(s / n, 0, 5 * std::sqrt(cvar / n));
    EXPECT_NEAR(ss / n, cvar, 5 * cvar * std::sqrt(2.0 / n));
  }
}

TEST_F(Random, BlockAndSortedOrders) {
  rng::set_all_seeds(2718, 2818);
  const mv_case c;
  // Leading free components are one gen_mvnormal draw of their block.
  {
    const std::vector<double> a = {1, 1, 0.0, 5}, b = {1, 0, 0.5, 5};
    mark m;
    const auto x = rng::gen_trunc_mvnormal_block(a, b, c.mean, c.V);
    m.restore();
    const auto y = rng::gen_mvnormal(std::span<const double>(c.mean).first(2), c.V);
    EXPECT_EQ(x(1), y(1));
    EXPECT_EQ(x(2), y(2));
  }
  // Sorted: free components first in input order (2, 4), truncated ones reversed (3, 1); the
  // result comes back in input order.
  const int order[] = {2, 4, 3, 1};
  std::vector<double> pa, pb, pm;
  mat pv(4, 4);
  for (int k = 0; k < 4; ++k) {
    pa.push_back(c.a[order[k] - 1]);
    pb.push_back(c.b[order[k] - 1]);
    pm.push_back(c.mean[order[k] - 1]);
    for (int l = 0; l < 4; ++l) pv(k + 1, l + 1) = c.V(order[k], order[l]);
  }
  mark m;
  const auto x = rng::gen_trunc_mvnormal_sorted(c.a, c.b, c.mean, c.V);
  m.restore();
  const auto y = rng::gen_trunc_mvnormal_block(pa, pb, pm, pv);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(x(order[k]), y(k + 1)) << "component " << order[k];
}


TEST_F(Random, TruncatedDrawAtAUniform) {
  // The draw at u is the point below which the share u of the interval's probability lies, each
  // probability taken in its own tail (intervals far from the mean keep their precision).
  struct Case {
    double a, b, mean, var;
  };
  const Case cases[] = {{-1, 2, 0.5, 1}, {0, 13, -1, 4}, {8, 30, 0, 1}, {-40, -9, 0, 1}, {-13, 0, 3, 2.25}, {0.2, 0.3, 0, 1}};
  for (const Case& c : cases)
    for (const double u : {1e-9, 0.25, 0.5, 0.999999}) {
      const double x = rng::trunc_normal_at(c.a, c.b, c.mean, c.var, u), sd = std::sqrt(c.var);
      ASSERT_TRUE(x >= c.a && x <= c.b) << c.a << " " << u;
      const double lo = (c.a - c.mean) / sd, hi = (c.b - c.mean) / sd, z = (x - c.mean) / sd;
      // Upper tail: Q(lo) - Q(z) of Q(lo) - Q(hi); otherwise Phi(z) - Phi(lo) of Phi(hi) - Phi(lo).
      const auto Q = [](double t) { return 0.5 * std::erfc(t / std::sqrt(2.0)); };
      const double share = lo > 0 ? (Q(lo) - Q(z)) / (Q(lo) - Q(hi)) : (phi(z) - phi(lo)) / (phi(hi) - phi(lo));
      EXPECT_NEAR(share, u, 1e-9) << c.a << " " << c.b << " " << u;
    }
  // Both bounds beyond the doubles' tail: the bound nearer the mean.
  EXPECT_EQ(rng::trunc_normal_at(50, 60, 0, 1, 0.5), 50.0);
  EXPECT_EQ(rng::trunc_normal_at(-60, -50, 0, 1, 0.5), -50.0);
  // The stops of the sampler.
  for (const auto& [a, b, var] : {std::tuple<double, double, double>{1, 0, 1}, {0, 1, 0}}) {
    const testsupport::captured r = testsupport::capture_stdout([&] { rng::trunc_normal_at(a, b, 0, var, 0.5); });
    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.out.find("GEN_TRUNC_NORMAL"), std::string::npos) << r.out;
  }
}

} // namespace
