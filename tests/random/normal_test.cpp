// Tests of the normal distribution functions against std::erfc, their status codes, clamps and
// remembered parameters.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "random/random.hpp"
#include "streams.hpp"

using namespace rngtest;

namespace {

// Reference for the tests below. Upper tails are taken as phi(-x), since 1 - phi(x) loses its
// digits when phi(x) is close to 1.
double phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST_F(Random, DensityAndDistributionFunction) {
  EXPECT_EQ(rng::normal_density(0), 0.3989422748506426);
  EXPECT_EQ(rng::normal_density(-2), 0.3989422748506426 * std::exp(-2.0));
  EXPECT_NEAR(rng::NORMALCDF(1.96), 0.9750021048517795, 2e-16);
  EXPECT_EQ(rng::NORMALCDF(0), 0.5);

  // A mean or sd given once is kept for later calls; NORMAL_INVCDF keeps its own pair.
  EXPECT_NEAR(rng::NORMALCDF(12, 10, 2), phi(1), 1e-15);
  // The order of these calls matters. Here the kept 10 and 2 give (12 - 10) / 2 = 1; next the mean
  // becomes 11 with sd still 2, giving 0.5; then {} keeps the mean while sd becomes 4.
  EXPECT_NEAR(rng::NORMALCDF(12), phi(1), 1e-15);
  EXPECT_NEAR(rng::NORMALCDF(12, 11), phi(0.5), 1e-15);
  EXPECT_NEAR(rng::NORMALCDF(11, {}, 4), phi(0), 1e-15);
  // A variable and not a literal, because NORMAL_INVCDF may write a clamped p back.
  double p = 0.975;
  // NORMALCDF holds 11 and 4 by now, yet this gives the standard quantile, so the two functions do
  // not share parameters.
  EXPECT_NEAR(rng::NORMAL_INVCDF(p), 1.959963984540054, 1e-12);
  EXPECT_NEAR(rng::NORMAL_INVCDF(p, 3, 2), 3 + 2 * 1.959963984540054, 1e-12);
  EXPECT_NEAR(rng::NORMAL_INVCDF(p), 3 + 2 * 1.959963984540054, 1e-12);
  EXPECT_NEAR(rng::NORMALCDF(11), phi(0), 1e-15);
}

TEST_F(Random, InverseClampsAndWritesBack) {
  // 1 and 0 have no finite quantile and are moved just inside the interval; 0.3 must come back
  // unchanged.
  double hi = 1, lo = 0, mid = 0.3;
  const double xhi = rng::NORMAL_INVCDF(hi), xlo = rng::NORMAL_INVCDF(lo);
  EXPECT_EQ(hi, 0.9999999999);
  EXPECT_EQ(lo, 1.000000013351432e-10);
  // Checked in the lower tail, where a probability near 1e-10 can be compared to 1e-20.
  EXPECT_NEAR(phi(-xhi), 1 - 0.9999999999, 1e-20);
  EXPECT_NEAR(phi(xlo), 1.000000013351432e-10, 1e-20);
  rng::NORMAL_INVCDF(mid);
  EXPECT_EQ(mid, 0.3);
}

TEST_F(Random, CdfNormalStatusCodes) {
  // which names the unknown: 1 for p and q, 2 for x, 3 for mean, 4 for sd. On failure bound is the
  // limit that was broken. Inputs that are to be solved for are not checked: p = -7 passes with
  // which = 1, and sd = -5 with which = 4.
  struct { int which; double p, q, sd; int status; double bound; } cases[] = {
      {0, 0.5, 0.5, 1, -1, 1},  {5, 0.5, 0.5, 1, -1, 4},   {2, 0.3, 0.6, 1, 3, 1},   {2, 0.5, 0.5, 0, -6, 0},
      {2, 0, 1, 1, -2, 0},      {3, 1.5, -0.5, 1, -2, 1},  {2, 0.5, 0, 1, -3, 0},    {2, 0.5, 1.2, 1, -3, 1},
      {1, -7, 9, -1, -6, 0},    {4, 0.3, 0.7, -5, 0, 0},   {1, -7, 9, 1, 0, 0}};
  for (auto& c : cases) {
    // The values -99 and 99 cannot be results, so an output left unwritten would show.
    double p = c.p, q = c.q, x = 1, mean = 0, sd = c.sd, bound = -99;
    std::int32_t status = 99;
    rng::cdf_normal(c.which, p, q, x, mean, sd, status, bound);
    EXPECT_EQ(status, c.status) << "which " << c.which << " p " << c.p << " q " << c.q;
    if (c.status != 0) {
      EXPECT_EQ(bound, c.bound) << "which " << c.which;
    }
  }
  // Each unknown solved from the others: x = 1.5 with mean 0.5 and sd 2 has p = Phi(0.5).
  const double p0 = phi(0.5), q0 = 1 - p0;
  double p = p0, q = q0, x = 0, mean = 0.5, sd = 2, bound;
  std::int32_t status;
  rng::cdf_normal(2, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(x, 1.5, 1e-12);
  // The unknown is spoiled before each call, so the right answer cannot be left over from the
  // previous step.
  x = 1.5, mean = 0;
  rng::cdf_normal(3, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(mean, 0.5, 1e-12);
  sd = 0;
  rng::cdf_normal(4, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(sd, 2, 1e-12);
  p = q = 0;
  rng::cdf_normal(1, p, q, x, mean, sd, status, bound);
  EXPECT_NEAR(p, p0, 1e-15);
  EXPECT_NEAR(q, q0, 1e-15);
}

TEST_F(Random, BadParametersStop) {
  // The order is part of the test: the second case passes no sd and stops just because the first
  // left sd = 0 behind.
  const stop_case cases[] = {
      {"cdf sd 0", [] { rng::NORMALCDF(1, 0, 0); }, "Parameters for NORMALCDF incorrect", ""},
      // The bad sd was remembered.
      {"cdf remembered", [] { rng::NORMALCDF(1); }, "Parameters for NORMALCDF incorrect", ""},
      {"invcdf sd -1", [] {
         double p = 0.4;
         rng::NORMAL_INVCDF(p, 0, -1);
       }, "Parameters for NORMAL_INVCDF incorrect", ""},
      {"machine constant", [] { rng::machine_real_constant(4); }, "machine_real_constant: i = 4 not in 1..3", ""},
  };
  for (const auto& c : cases) expect_stop(c);
}

TEST_F(Random, CumNormalAgainstErfc) {
  std::vector<double> xs;
  // The end is slightly past 12 because adding 0.01 repeatedly accumulates rounding error.
  for (double x = -12; x <= 12.0001; x += 0.01) xs.push_back(x);
  // Points just below, at and just above two magnitudes, with both signs, where a switch of
  // formula would show as a jump.
  for (double t : {0.66291, 5.656854248})
    for (double s : {-1.0, 1.0})
      for (double d : {-1e-12, 0.0, 1e-12}) xs.push_back(s * (t + d));
  for (double x : {0.0, 1e-300, -1e-17, 37.5, -37.5}) xs.push_back(x);
  for (double x : xs) {
    double r, c;
    rng::cum_normal(x, r, c);
    // Each tail has its own reference, so the relative tolerance stays meaningful even at x =
    // 37.5, where the smaller tail is near the least normal double.
    const double er = phi(x), ec = phi(-x);
    EXPECT_LE(std::fabs(r - er), 1e-12 * er) << "x " << x;
    EXPECT_LE(std::fabs(c - ec), 1e-12 * ec) << "x " << x;
  }
  // Beyond the range of double the tails must be exactly 0 and 1, and the 7s show that both
  // outputs are written.
  double r = 7, c = 7;
  rng::cum_normal(-40, r, c);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(c, 1.0);
  rng::cum_normal(40, r, c);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(c, 0.0);
}

TEST_F(Random, InverseNormal) {
  std::vector<double> ps;
  // Quarter steps in the exponent, ending at 10^-0.5 = 0.316. The values stay below one half,
  // which is why x must be negative.
  for (double e = -12; e < -0.31; e += 0.25) ps.push_back(std::pow(10.0, e));
  for (double p = 0.05; p < 0.5; p += 0.05) ps.push_back(p);
  for (double p : ps) {
    const double x = rng::inv_normal(p, 1 - p);
    double r, c;
    rng::cum_normal(x, r, c);
    EXPECT_LE(std::fabs(r - p), 1e-10 * p) << "p " << p;
    // Swapping the two tails must flip the sign exactly, not just to within rounding.
    EXPECT_EQ(rng::inv_normal(1 - p, p), -x) << "p " << p;
    EXPECT_LT(x, 0);
  }
  EXPECT_LT(std::fabs(rng::inv_normal(0.5, 0.5)), 1e-15);
  // The start value is already close; the polynomial is evaluated by Horner's rule.
  EXPECT_NEAR(rng::normal_start_value(0.025), -1.959963984540054, 5e-3);
  // The 99 lies past the count of 3 and must not be read: 1 + 2*2 + 3*4 = 17.
  const double coef[] = {1, 2, 3, 99};
  EXPECT_EQ(rng::eval_poly(coef, 3, 2), 17);
}

TEST_F(Random, MachineConstants) {
  EXPECT_EQ(rng::machine_real_constant(1), DBL_EPSILON);
  EXPECT_EQ(rng::machine_real_constant(2), DBL_MIN);
  EXPECT_EQ(rng::machine_real_constant(3), DBL_MAX);
  // Base, digits and largest value of the 32-bit integer, then the base, and digits and exponent
  // limits for float and for double. The index i starts at 1.
  const std::int32_t table[] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(rng::machine_int_constant(i), table[i - 1]);
}


TEST_F(Random, QuantileOfOneHalleyStep) {
  // Phi(x) = p to about the double precision over the whole range, from either tail; the same x
  // as the Newton iteration of inv_normal.
  for (const double p : {1e-300, 1e-100, 1e-20, 1e-9, 0.001, 0.1, 0.3, 0.5}) {
    const double x = rng::quantile_normal(p, 1 - p);
    // Taken as a ratio to p, so that 1e-300 is tested as strictly as 0.3; an absolute tolerance
    // would accept anything there.
    EXPECT_NEAR(0.5 * std::erfc(-x / std::sqrt(2.0)) / p, 1.0, 1e-12) << p;
    // For tiny p, 1 - p rounds to 1, so the second argument alone carries the information.
    if (p < 0.5) EXPECT_EQ(rng::quantile_normal(1 - p, p), -x) << p;
    else EXPECT_LT(std::abs(x), 1e-15);
    if (p >= 1e-20) {
      EXPECT_NEAR(x, rng::inv_normal(p, 1 - p), 1e-12 * (1 + std::abs(x))) << p;
    }
  }
}

} // namespace
