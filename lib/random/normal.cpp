// Normal distribution functions in double precision: density, Cody's rational approximations of
// the distribution function, its inverse by Newton steps, the solver for one of p, x, mean or sd,
// and the remembered parameters of NORMALCDF and NORMAL_INVCDF.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "random/internal.hpp"
#include "random/random.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rng {

namespace {

// Computes both tails of the normal distribution in cum_normal and builds the solvers on them. A
// rough quantile from normal_start_value is refined by Newton steps on cum_normal in inv_normal,
// or by Halley steps on erfc in quantile_normal, which serves the stream draws. cdf_normal checks
// its arguments, solves for the quantity asked for and reports faults through status and bound.
// NORMALCDF and NORMAL_INVCDF reach it through with_pair, which turns such a fault into a stop;
// each keeps its own mean and sd in the module state.
constexpr std::int32_t int_table[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};

// Coefficients of the three ranges of the distribution function (1-based, as written).
constexpr double ca[6] = {0, 2.2352520354606837, 161.02823106855587, 1067.6894854603709, 18154.98125334356,
                          0.06568233791820745};
constexpr double cb[5] = {0, 47.202581904688245, 976.0985517377767, 10260.932208618979, 45507.78933502673};
// cc over cd serves the middle range, thrsh < |x| <= root32, as polynomials in |x|; ca over cb
// serves the centre in x^2.
constexpr double cc[10] = {0,
                           0.39894151208813466,
                           8.883149794388377,
                           93.50665613217785,
                           597.2702763948002,
                           2494.5375852903726,
                           6848.190450536283,
                           11602.65143764735,
                           9842.714838383978,
                           1.0765576773720192e-08};
constexpr double cd[9] = {0,
                          22.266688044328117,
                          235.387901782625,
                          1519.3775994075547,
                          6485.558298266761,
                          18615.571640885097,
                          34900.95272114598,
                          38912.00328609327,
                          19685.429676859992};
// cp over cq serves |x| > root32, as polynomials in 1/x^2.
constexpr double cp[7] = {0,
                          0.215898534057957,
                          0.12740116116024736,
                          0.022235277870649807,
                          0.0014216191932278934,
                          2.9112874951168793e-05,
                          0.023073441764940174};
constexpr double cq[6] = {0,
                          1.284260096144911,
                          0.4682382124808651,
                          0.06598813786892856,
                          0.0037823963320275824,
                          7.297515550839662e-05};
constexpr double sqrpi = 0.3989422804014327;
constexpr double thrsh = 0.66291, root32 = 5.656854248, split = 1.6;

// Start value of the inverse: numerator and denominator, ascending.
constexpr double start_num[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245, -4.53642210148e-05};
constexpr double start_den[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285, 0.0038560700634};

// Probabilities are clamped into this range before the inverse: 1e-10 is a single-precision value.
constexpr double p_high = 0.9999999999;
const double p_low = static_cast<double>(1e-10f);

} // namespace

double normal_density(double x) { return 0.3989422748506426 * std::exp(-0.5 * x * x); }

double machine_real_constant(std::int32_t i) {
  switch (i) {
  case 1:
    return std::ldexp(1.0, 1 - int_table[7]);
  case 2:
    return std::ldexp(1.0, int_table[8] + 2) * 0.125;
  // The largest finite double. m is 2^53 - 1, the quotient 1 - 2^-53, and the scale 2^1022 * 2 *
  // 2; the last two factors are applied separately because 2^1024 itself would overflow.
  case 3: {
    const double b = int_table[0];
    const double m = (std::ldexp(1.0, int_table[7] - 1) - 1) * b + 1;
    return m / (b * std::ldexp(1.0, int_table[7] - 1)) * std::ldexp(1.0, int_table[9] - 2) * b * b;
  }
  default:
    rt::fail(" machine_real_constant: i =", i, " not in 1..3");
  }
}

std::int32_t machine_int_constant(std::int32_t i) {
  if (i < 1 || i > 10) {
    rt::fail(" machine_int_constant: i =", i, " not in 1..10");
  }
  return int_table[i - 1];
}

// Horner's scheme on the first n coefficients, lowest power first: {1, 2, 3} at x = 2 runs 3, 8,
// 17. An n of 0 or less gives 0.
double eval_poly(std::span<const double> coef, std::int32_t n, double x) {
  if (n <= 0) return 0;
  if (static_cast<std::int64_t>(coef.size()) < n) detail::size_fail("eval_poly", "fewer coefficients than n");
  double term = coef[static_cast<std::size_t>(n - 1)];
  for (std::int32_t i = n - 2; i >= 0; --i) term = term * x + coef[static_cast<std::size_t>(i)];
  return term;
}

// Outside the centre r is the tail beyond |x|, computed directly, and its complement is 1 - r; the
// swap for x > 0 puts the tail in ccum. Callers should take the small tail from its own output, as
// 1 minus the other would lose its digits.
void cum_normal(double x, double& result, double& ccum) {
  constexpr double eps = 0x1p-52 * 0.5, tiny = 0x1p-1022;  // machine_real_constant(1) / 2 and (2)
  const double y = std::fabs(x);
  if (y <= thrsh) {
    const double xsq = y > eps ? x * x : 0.0;
    double xnum = ca[5] * xsq, xden = xsq;
    for (int i = 1; i <= 3; ++i) {
      xnum = (xnum + ca[i]) * xsq;
      xden = (xden + cb[i]) * xsq;
    }
    const double temp = x * (xnum + ca[4]) / (xden + cb[4]);
    result = 0.5 + temp;
    ccum = 0.5 - temp;
  } else {
    double r;
    if (y <= root32) {
      double xnum = cc[9] * y, xden = y;
      for (int i = 1; i <= 7; ++i) {
        xnum = (xnum + cc[i]) * y;
        xden = (xden + cd[i]) * y;
      }
      r = (xnum + cc[8]) / (xden + cd[8]);
      // exp(-y*y/2) is split into two factors so that the rounding of y*y is not magnified by the
      // exponential. For y = 2, xsq is 1.875 and del 0.125 * 3.875 = 0.484375; 1.875^2 + del is 4
      // again.
      const double xsq = std::trunc(y * split) / split;
      const double del = (y - xsq) * (y + xsq);
      r = std::exp(-xsq * xsq * 0.5) * std::exp(-del * 0.5) * r;
    } else {
      double xsq = 1.0 / (x * x);
      double xnum = cp[6] * xsq, xden = xsq;
      for (int i = 1; i <= 4; ++i) {
        xnum = (xnum + cp[i]) * xsq;
        xden = (xden + cq[i]) * xsq;
      }
      r = xsq * (xnum + cp[5]) / (xden + cq[5]);
      // Far out the tail is close to density / y; r before this line is the correction to that
      // leading term.
      r = (sqrpi - r) / y;
      xsq = std::trunc(x * split) / split;
      const double del = (x - xsq) * (x + xsq);
      r = std::exp(-xsq * xsq * 0.5) * std::exp(-del * 0.5) * r;
    }
    result = r;
    ccum = 1.0 - r;
    if (x > 0) std::swap(result, ccum);
  }
  // Values below the smallest normal double become exactly 0.
  if (result < tiny) result = 0;
  if (ccum < tiny) ccum = 0;
}

// Needs 0 < p < 1. The formula is for the lower half, and the upper half is mirrored by the sign:
// p = 0.025 gives y = 2.716 and a result of about -1.96.
double normal_start_value(double p) {
  const double sign = p <= 0.5 ? -1.0 : 1.0;
  const double z = p <= 0.5 ? p : 1.0 - p;
  const double y = std::sqrt(-2.0 * std::log(z));
  return sign * (y + eval_poly(start_num, 5, y) / eval_poly(start_den, 5, y));
}

// Solves for the smaller of p and q, where cum keeps its relative precision, and flips the sign if
// that was q. The result is taken over only on convergence: after 100 steps without it the start
// value is returned, not the last iterate.
double inv_normal(double p, double q) {
  const double pp = p <= q ? p : q;
  const double x0 = normal_start_value(pp);
  double x = x0, result = x0;
  for (int it = 0; it < 100; ++it) {
    double cum, ccum;
    cum_normal(x, cum, ccum);
    const double dx = (cum - pp) / (0.3989422804014326 * std::exp(-0.5 * x * x));
    x = x - dx;
    if (std::fabs(dx / x) < 1e-13) {
      result = x;
      break;
    }
  }
  return p > q ? -result : result;
}

double quantile_normal(double p, double q) {
  const double pp = p <= q ? p : q;
  // Halley on Phi(x) - pp: f / f' = r, f'' / f' = -x. The start is good to 1.5e-8 down to 1e-20;
  // further out a second step.
  auto halley = [pp](double x) {
    // Phi(x) is written as erfc(-x / sqrt(2)) / 2, which keeps its relative precision for the
    // negative x met here.
    const double r = (0.5 * std::erfc(-x * 0.7071067811865476) - pp) / (0.3989422804014327 * std::exp(-0.5 * x * x));
    return x - r / (1 + 0.5 * x * r);
  };
  double x = halley(normal_start_value(pp));
  if (pp < 1e-20) x = halley(x);
  return p > q ? -x : x;
}

double stream::next_normal() {
  const double u = next_uniform();
  return quantile_normal(u, 1 - u);
}

// Box-Muller: two uniforms, radius first, give a cosine and a sine deviate. An odd n drops the
// last sine but still uses both uniforms, so 3 deviates and then 1 take six uniforms where 4 at
// once take four.
void stream::normals(double* out, std::int64_t n) {
  for (std::int64_t i = 0; i < n; i += 2) {
    const double r = std::sqrt(-2 * std::log(next_uniform())), a = 6.283185307179586 * next_uniform();
    out[i] = r * std::cos(a);
    if (i + 1 < n) out[i + 1] = r * std::sin(a);
  }
}

// which names the unknown: 1 for p and q, 2 for x, 3 for mean, 4 for sd. A negative status is
// minus the position of the bad argument, 3 means that p + q is not 1, and bound is the limit
// broken. On a fault the other arguments stay as they were; on success bound is not written.
void cdf_normal(std::int32_t which, double& p, double& q, double& x, double& mean, double& sd, std::int32_t& status,
                double& bound) {
  constexpr double eps = 0x1p-52;  // machine_real_constant(1)
  if (which < 1 || which > 4) {
    status = -1;
    bound = which < 1 ? 1 : 4;
    return;
  }
  if (which != 1) {
    if (p <= 0 || p > 1) {
      status = -2;
      bound = p <= 0 ? 0 : 1;
      return;
    }
    if (q <= 0 || q > 1) {
      status = -3;
      bound = q <= 0 ? 0 : 1;
      return;
    }
    if (std::fabs(p + q - 0.5 - 0.5) > 3 * eps) {
      status = 3;
      bound = p + q < 0 ? 0 : 1;
      return;
    }
  }
  // sd is not tested when it is the unknown, since its value on entry is not used.
  if (which != 4 && sd <= 0) {
    status = -6;
    bound = 0;
    return;
  }
  status = 0;
  switch (which) {
  case 1:
    cum_normal((x - mean) / sd, p, q);
    break;
  case 2:
    x = sd * inv_normal(p, q) + mean;
    break;
  case 3:
    mean = x - sd * inv_normal(p, q);
    break;
  default:
    sd = (x - mean) / inv_normal(p, q);
    break;
  }
}

namespace {

// cdf_normal with a remembered pair, which a given mean or sd replaces first; a status other than
// 0 prints "Parameters for <routine> incorrect" and stops.
void with_pair(std::int32_t which, double& p, double& x, double& pair_mean, double& pair_sd,
               std::optional<double> mean, std::optional<double> sd, std::string_view routine) {
  // A given value stays in the pair for later calls that leave it out.
  if (mean) pair_mean = *mean;
  if (sd) pair_sd = *sd;
  double q = 1 - p, bound = 0;
  std::int32_t status = 0;
  cdf_normal(which, p, q, x, pair_mean, pair_sd, status, bound);
  if (status != 0) {
    rt::fail(detail::join({"Parameters for ", routine, " incorrect"}));
  }
}

} // namespace

namespace {
double NORMALCDF_in(random_state& st, double x, std::optional<double> mean, std::optional<double> sd) {
  double p = 0;
  with_pair(1, p, x, st.cdf_mean, st.cdf_sd, mean, sd, "NORMALCDF");
  return p;
}
} // namespace

double NORMALCDF(double x, std::optional<double> mean, std::optional<double> sd) { return NORMALCDF_in(state(), x, mean, sd); }

namespace {
// p is clamped in the caller's variable too. Without the clamp p = 0 or p = 1 would fail the range
// tests of cdf_normal and stop the program.
double NORMAL_INVCDF_in(random_state& st, double& p, std::optional<double> mean, std::optional<double> sd) {
  if (p > p_high) p = p_high;
  if (p < p_low) p = p_low;
  double x = 0;
  with_pair(2, p, x, st.inv_mean, st.inv_sd, mean, sd, "NORMAL_INVCDF");
  return x;
}
} // namespace

double NORMAL_INVCDF(double& p, std::optional<double> mean, std::optional<double> sd) { return NORMAL_INVCDF_in(state(), p, mean, sd); }

} // namespace rng
