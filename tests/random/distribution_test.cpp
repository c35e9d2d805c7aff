// Distribution tests with fixed seeds (the same numbers on every run): 10^6 deviates of each sampler
// against distribution functions computed here, by mean, variance and the Kolmogorov-Smirnov
// distance; a chi-square test of uniform integer counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "random/random.hpp"
#include "streams.hpp"

using namespace rngtest;

namespace {

// The sample size sets every tolerance of the first test: ks_limit comes to about 0.00195, and the
// bounds on mean and variance also shrink as 1/sqrt(N).
constexpr int N = 1000000;
// Kolmogorov-Smirnov distance at the 0.1 % level.
const double ks_limit = 1.949 / std::sqrt(double(N));

// Using erfc keeps relative accuracy in the lower tail, where 1 + erf would cancel; expm1 below
// does the same for small x.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double exponential_cdf(double x) { return x <= 0 ? 0 : -std::expm1(-x); }

// Regularised lower incomplete gamma P(a, x) by its power series.
double gamma_cdf(double a, double x) {
  // Also keeps log(x) below away from zero and negative arguments.
  if (x <= 0) return 0;
  double term = 1, sum = 1;
  for (int n = 1; n < 100000; ++n) {
    // After n steps term is x^n / ((a+1)...(a+n)). The terms are positive, so nothing cancels;
    // they may grow at first, and the relative stop is met once they have shrunk.
    term *= x / (a + n);
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  // The prefactor is combined in logarithms so that large powers and gamma values do not overflow.
  // For a = 1 the whole result reduces to 1 - exp(-x).
  return std::exp(a * std::log(x) - x - std::lgamma(a + 1)) * sum;
}

struct summary {
  double mean, var, ks;
};

// Sorts the caller's vector in place, so the order of drawing is lost. At least two values are
// needed for the n - 1 divisor.
summary summarise(std::vector<double>& v, const std::function<double(double)>& cdf) {
  double s = 0, s2 = 0;
  for (double x : v) s += x;
  const double mean = s / v.size();
  for (double x : v) s2 += (x - mean) * (x - mean);
  std::sort(v.begin(), v.end());
  double d = 0;
  const double n = double(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double f = cdf(v[i]);
    // The empirical distribution jumps from i/n to (i+1)/n at v[i], so the distance is taken on
    // both sides of the step.
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return {mean, s2 / (n - 1), d};
}

struct dist_case {
  const char* what;
  std::function<double()> draw;
  std::function<double(double)> cdf;
  double mean, var;
  // Needed for the spread of the sample variance, which is about var * sqrt((2 + kurtosis_excess)
  // / N).
  double kurtosis_excess;
};

TEST_F(Random, DeviatesFollowTheirDistributions) {
  // A gamma of shape a has mean and variance a and excess 6/a. Chi-square with 5 degrees is twice
  // a gamma of shape 2.5, hence x / 2 in its function. The second argument of gen_normal is a
  // variance.
  const dist_case cases[] = {
      {"normal", [] { return double(rng::gen_std_normal()); }, normal_cdf, 0, 1, 0},
      {"exponential", [] { return double(rng::gen_std_exponential()); }, exponential_cdf, 1, 1, 6},
      {"gamma 0.3", [] { return double(rng::gen_std_gamma(0.3f)); }, [](double x) { return gamma_cdf(0.3, x); }, 0.3,
       0.3, 6 / 0.3},
      {"gamma 1", [] { return double(rng::gen_std_gamma(1.0f)); }, [](double x) { return gamma_cdf(1, x); }, 1, 1, 6},
      {"gamma 2.5", [] { return double(rng::gen_std_gamma(2.5f)); }, [](double x) { return gamma_cdf(2.5, x); }, 2.5,
       2.5, 6 / 2.5},
      {"gamma 7", [] { return double(rng::gen_std_gamma(7.0f)); }, [](double x) { return gamma_cdf(7, x); }, 7, 7,
       6 / 7.0},
      {"gamma 40", [] { return double(rng::gen_std_gamma(40.0f)); }, [](double x) { return gamma_cdf(40, x); }, 40,
       40, 6 / 40.0},
      {"chi-square 5", [] { return double(rng::GENCHI(5.0f)); }, [](double x) { return gamma_cdf(2.5, x / 2); }, 5,
       10, 12 / 5.0},
      {"normal 3, var 2", [] { return rng::gen_normal(3, 2); },
       [](double x) { return normal_cdf((x - 3) / std::sqrt(2.0)); }, 3, 2, 0},
  };
  // Seeded once for all cases, which draw on one stream in turn: adding or moving a case changes
  // the deviates of those after it.
  rng::set_all_seeds(20240601, 777001);
  std::vector<double> v(N);
  for (const auto& c : cases) {
    for (auto& x : v) x = c.draw();
    const auto s = summarise(v, c.cdf);
    EXPECT_NEAR(s.mean, c.mean, 5 * std::sqrt(c.var / N)) << c.what;
    // Five standard errors. For the normal this allows 5 * sqrt(2 / 10^6), about 0.0071.
    EXPECT_NEAR(s.var, c.var, 5 * c.var * std::sqrt((2 + c.kurtosis_excess) / N)) << c.what;
    EXPECT_LT(s.ks, ks_limit) << c.what;
  }
}

TEST_F(Random, UniformIntegerCounts) {
  rng::set_all_seeds(99, 98);
  // Chi-square at the 0.1 % level for 6 and 12 degrees of freedom.
  struct { std::int32_t low, high; double limit; } ranges[] = {{1, 7, 22.46}, {-3, 9, 32.91}};
  for (auto& r : ranges) {
    const int k = r.high - r.low + 1;
    std::vector<double> count(k, 0);
    // Gives an expected count of 70000 for each value; 1..7 has 7 values, so 490000 draws and 6
    // degrees of freedom.
    const int n = 70000 * k;
    for (int i = 0; i < n; ++i) {
      const auto x = rng::IGNUIN(r.low, r.high);
      // Must be fatal, since x - r.low indexes count on the next line.
      ASSERT_TRUE(x >= r.low && x <= r.high);
      count[x - r.low] += 1;
    }
    double chi2 = 0;
    const double e = double(n) / k;
    for (double c : count) chi2 += (c - e) * (c - e) / e;
    EXPECT_LT(chi2, r.limit) << r.low << ".." << r.high;
  }
}

} // namespace
