// Tests of the package and scalar samplers: chosen first uniforms, the draws each call consumes,
// the gamma cache, the packed multivariate normal, and the failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "random/random.hpp"
#include "streams.hpp"

using namespace rngtest;

namespace {

TEST_F(Random, NormalFromAFirstUniformOfOneHalf) {
  next_int_will_be(1073741824);  // uniform01 = 0.5: sign +, 32 u = 32, interval 31
  mark m;
  const float z = rng::gen_std_normal();
  EXPECT_EQ(m.draws(), 1);
  // The top of interval 31 is a(32) = Phi^-1(63/64).
  EXPECT_NEAR(z, 2.1538746940614555, 2e-6);

  // The smallest uniform goes to the tail beyond a(32), positive.
  next_int_will_be(1);
  const float t = rng::gen_std_normal();
  EXPECT_GT(t, 2.153f);
}

TEST_F(Random, ExponentialFromAPowerOfTwo) {
  // A first uniform of exactly 1/2 doubles to u = 1 after the shift, above every table entry; the
  // search ends at the table's last entry: the first, umin and seven more uniforms.
  next_int_will_be(1073741824);
  mark m;
  const float e = rng::gen_std_exponential();
  EXPECT_EQ(m.draws(), 9);
  EXPECT_GT(e, 0.6931472f);
  EXPECT_LT(e, 2 * 0.6931472f);
}

TEST_F(Random, GammaBranchesAndCache) {
  rng::set_all_seeds(424242, 171717);
  rng::gen_std_gamma(1.0f);  // shape 1 is method GD's
  EXPECT_EQ(rng::state().gamma.aa, 1.0f);
  rng::gen_std_gamma(0.999f);
  EXPECT_EQ(rng::state().gamma.aa, 0.0f);

  // Runs of one shape, and shapes alternating, give the draws of a cleared cache.
  const std::vector<std::vector<float>> runs = {{2.5f}, {7.0f}, {40.0f}, {1.0f}, {2.5f, 40.0f, 0.3f, 7.0f}};
  for (const auto& shapes : runs) {
    mark m;
    std::vector<float> cached;
    for (int k = 0; k < 400; ++k) cached.push_back(rng::gen_std_gamma(shapes[k % shapes.size()]));
    m.restore();
    for (int k = 0; k < 400; ++k) {
      rng::state().gamma = rng::gamma_cache{};
      ASSERT_EQ(rng::gen_std_gamma(shapes[k % shapes.size()]), cached[k]) << "shape " << shapes[k % shapes.size()];
    }
  }
}

TEST_F(Random, IgnuinDraws) {
  (void)rng::gen_next_int();
  mark m;
  EXPECT_EQ(rng::IGNUIN(5, 5), 5);
  EXPECT_EQ(m.draws(), 0);
  // n = 2: only the largest integer is rejected.
  next_int_will_be(2147483562);
  mark m2;
  const auto v = rng::IGNUIN(0, 1);
  EXPECT_EQ(m2.draws(), 2);
  EXPECT_TRUE(v == 0 || v == 1);
  // The widest range passes the check and takes every integer as it comes: one draw.
  next_int_will_be(2147483562);
  mark m3;
  EXPECT_EQ(rng::IGNUIN(0, 2147483561), 2147483561);
  EXPECT_EQ(m3.draws(), 1);
  next_int_will_be(1);
  EXPECT_EQ(rng::IGNUIN(-5, 2147483556), -5);
  // Values stay inside ranges near the integer limits.
  for (int k = 0; k < 1000; ++k) {
    const auto x = rng::IGNUIN(INT_MIN, INT_MIN + 2147483561);
    ASSERT_LE(x, INT_MIN + 2147483561);
    const auto y = rng::IGNUIN(INT_MAX - 9, INT_MAX);
    ASSERT_GE(y, INT_MAX - 9);
  }
}

TEST_F(Random, PackageFailures) {
  rt::Matrix<float> singular(2, 2, 1.0f);
  std::vector<float> mean2(2, 0.0f), parm(6), x(2);
  const stop_case cases[] = {
      {"GENCHI 0", [] { rng::GENCHI(0.0f); }, "DF <= 0 in GENCHI - ABORT Value of DF: 0.00000000",
       "DF <= 0 in GENCHI - ABORT\n"},
      {"GENUNF", [] { rng::GENUNF(2.0f, 1.0f); }, "LOW > HIGH in GENUNF: LOW 2.00000000 HIGH: 1.00000000 Abort",
       "LOW > High in GENUNF - Abort\n"},
      {"IGNUIN order", [] { rng::IGNUIN(3, 2); },
       "LOW > HIGH in IGNUIN LOW: 3 HIGH: 2 Abort on Fatal ERROR LOW > HIGH in IGNUIN", ""},
      {"IGNUIN range", [] { rng::IGNUIN(0, 2147483562); },
       "( HIGH - LOW ) > 2,147,483,561 in IGNUIN LOW: 0 HIGH: 2147483562 Abort on Fatal ERROR "
       "( HIGH - LOW ) > 2,147,483,561 in IGNUIN",
       ""},
      {"SETGMN p", [&] { rng::SETGMN(mean2, singular, 0, parm); }, "P nonpositive in SETGMN Value of P: 0",
       "P nonpositive in SETGMN\n"},
      {"SETGMN covm", [&] { rng::SETGMN(mean2, singular, 2, parm); }, "COVM not positive definite in SETGMN",
       " COVM not positive definite in SETGMN\n"},
      {"gen_mvnormal_r4", [&] { rng::gen_mvnormal_r4(mean2, singular, 2, x); },
       "COVM not positive definite in SETGMN", " COVM not positive definite in SETGMN\n"},
  };
  for (const auto& c : cases) expect_stop(c);
}

TEST_F(Random, UpperCholeskyAndDot) {
  // Upper factor of a 3 x 3 positive-definite matrix against R from L L' worked by hand:
  // A = R'R with R = [[2, 1, -1], [0, 3, 2], [0, 0, 1]].
  const double R[3][3] = {{2, 1, -1}, {0, 3, 2}, {0, 0, 1}};
  rt::Matrix<float> a(4, 3, -99.0f);  // lda 4; the lower triangle and row 4 are not read
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += R[k][i - 1] * R[k][j - 1];
      a(i, j) = static_cast<float>(s);
    }
  std::int32_t info = -1;
  rng::chol_upper_r4(a.data(), 4, 3, info);
  EXPECT_EQ(info, 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) EXPECT_NEAR(a(i, j), R[i - 1][j - 1], 1e-6) << i << "," << j;
  EXPECT_EQ(a(2, 1), -99.0f);

  // The first pivot that is not positive is reported.
  rt::Matrix<float> b(3, 3, 0.0f);
  b(1, 1) = 4; b(1, 2) = 2; b(2, 2) = 1; b(3, 3) = 5;  // second pivot 1 - 1 = 0
  rng::chol_upper_r4(b.data(), 3, 3, info);
  EXPECT_EQ(info, 2);

  const float x[] = {1, 2, 3, 4, 5, 6};
  const float y[] = {1, 10, 100, 1000, 10000, 100000};
  struct { int n, incx, incy; float want; } dots[] = {
      {3, 1, 1, 321}, {3, -1, 1, 123}, {3, 2, 1, 531}, {3, 1, -2, 10203}, {0, 1, 1, 0}, {-1, 1, 1, 0}};
  for (auto& d : dots)
    EXPECT_EQ(rng::dot_r4(d.n, x, d.incx, y, d.incy), d.want) << d.n << " " << d.incx << " " << d.incy;
}

TEST_F(Random, PackedMultivariateNormal) {
  rng::set_all_seeds(1111, 2222);
  // Covariance R'R, R as in the Cholesky test; the lower triangle holds junk that must not be read.
  const double R[3][3] = {{2, 1, -1}, {0, 3, 2}, {0, 0, 1}};
  rt::Matrix<float> cov(3, 3, std::nanf(""));
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += R[k][i - 1] * R[k][j - 1];
      cov(i, j) = static_cast<float>(s);
    }
  const std::vector<float> mean = {1, -2, 3};
  std::vector<float> parm(3 * 6 / 2 + 1), x(3), work(3);
  rng::SETGMN(mean, cov, 3, parm);
  const std::vector<float> want = {3, 1, -2, 3, 2, 1, -1, 3, 2, 1};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(parm[k], want[k], 1e-6) << "parm " << k + 1;

  mark m;
  rng::gen_mvn_packed(parm, x, work);
  mark after;
  m.restore();
  float z[3];
  for (auto& v : z) v = rng::gen_std_normal();
  mark direct;
  EXPECT_EQ(after.s1, direct.s1);  // exactly three normal deviates
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(work[i], z[i]);
    double e = mean[i];
    for (int j = 0; j <= i; ++j) e += R[j][i] * z[j];
    EXPECT_NEAR(x[i], e, 1e-5) << i;
  }
}

TEST_F(Random, SetSeedRepeatsItsStream) {
  auto draws = [] {
    std::vector<double> v;
    for (int k = 0; k < 20; ++k) v.push_back(k % 2 ? rng::gen_normal(1, 4) : rng::gen_uniform_ab(-1, 1));
    return v;
  };
  rng::set_seed(777);  // first use of the module
  const auto first = draws();
  for (int k = 0; k < 123; ++k) (void)rng::gen_std_gamma(3.3f);
  rng::set_seed(777);
  EXPECT_EQ(draws(), first);
  rng::set_seed(777);
  std::int32_t s1, s2;
  rng::GETSD(s1, s2);
  EXPECT_EQ(s1, 777);
  EXPECT_EQ(s2, 777);
}

TEST_F(Random, ScalarSamplers) {
  rng::set_all_seeds(31337, 4242);
  {  // var <= 0: the mean, nothing drawn
    mark m;
    EXPECT_EQ(rng::gen_normal(2.5, 0), 2.5);
    EXPECT_EQ(rng::gen_normal(-1, -3), -1.0);
    EXPECT_EQ(m.draws(), 0);
  }
  {  // defaults: the widened standard deviate
    mark m;
    const double z = rng::gen_normal();
    m.restore();
    EXPECT_EQ(z, static_cast<double>(rng::gen_std_normal()));
  }
  for (int df : {1, 4, 30}) {  // the reciprocal from the same state
    mark m;
    const double x = rng::gen_scaled_chisq(0.7, df);
    m.restore();
    EXPECT_EQ(rng::gen_inv_scaled_chisq(0.7, df), 1 / x) << df;
  }
  {  // a = b: a, one draw
    mark m;
    EXPECT_EQ(rng::gen_uniform_int(4, 4), 4);
    EXPECT_EQ(rng::gen_uniform_ab(3, 3), 3.0);
    EXPECT_EQ(m.draws(), 2);
  }
  // The extreme uniforms stay inside 1..6.
  next_int_will_be(1);
  EXPECT_EQ(rng::gen_uniform_int(1, 6), 1);
  rng::SETSD(0, 0);
  EXPECT_EQ(rng::gen_uniform_int(1, 6), 6);
  EXPECT_EQ(rng::gen_uniform_int(-6, -1), -1);
  rng::set_all_seeds(5, 6);
  for (int k = 0; k < 200; ++k) {
    const double u = rng::gen_uniform_ab(2, -1);  // reversed bounds: between them
    ASSERT_TRUE(u > -1 && u < 2) << u;
    const auto b = rng::gen_uniform_int(9, 5);  // reversed: 6..9
    ASSERT_TRUE(b >= 6 && b <= 9) << b;
    const auto w = rng::gen_uniform_int(INT_MIN, INT_MAX);  // a count past 32 bits
    (void)w;
    const float g = rng::gen_uniform();
    ASSERT_TRUE(g > 0 && g < 1);
  }
  const stop_case cases[] = {
      {"chisq 0", [] { rng::gen_scaled_chisq(1, 0); }, "gen_scaled_chisq: degrees of freedom = 0 <= 0", ""},
      {"inv chisq -2", [] { rng::gen_inv_scaled_chisq(1, -2); }, "gen_inv_scaled_chisq: degrees of freedom = -2 <= 0",
       ""},
  };
  for (const auto& c : cases) expect_stop(c);
}

} // namespace
