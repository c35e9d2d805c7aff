// Scalar samplers of the Gibbs sampler: seed setter, uniforms on (0, 1), on an interval and on an
// integer range, normal with mean and variance, scaled chi-square and its reciprocal.
#include <cmath>
#include <cstdint>
#include <string>

#include "random/internal.hpp"
#include "random/random.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rng {

namespace {

// Twice a gamma deviate of shape df/2, in single precision.
float chisq(std::int32_t df, const char* routine) {
  if (df <= 0) {
    rt::fail(detail::join({routine, ": degrees of freedom ="}), df, " <= 0");
  }
  const float g = gen_std_gamma(static_cast<float>(df) * 0.5f);
  return g + g;
}

} // namespace

void set_seed(std::int32_t s) {
  set_generator_constants();
  (void)uniform01();  // seeds every generator on first use, so that SETSD is not overwritten later
  SETSD(s, s);
}

float gen_uniform() { return uniform01(); }

double gen_uniform_ab(double a, double b) {
  const double u = uniform01();
  return a + u * (b - a);
}

std::int32_t gen_uniform_int(std::int32_t a, std::int32_t b) {
  const double u = uniform01();
  // 64-bit count: the same as 32-bit arithmetic where that does not overflow.
  const std::int64_t n = static_cast<std::int64_t>(b) - a + 1;
  return static_cast<std::int32_t>(a + static_cast<std::int64_t>(std::floor(u * static_cast<double>(n))));
}

double gen_normal(double mean, double var) {
  if (var <= 0) return mean;
  const double z = gen_std_normal();
  return mean + std::sqrt(var) * z;
}

double gen_scaled_chisq(double p, std::int32_t df) {
  return p * static_cast<double>(chisq(df, "gen_scaled_chisq"));
}

double gen_inv_scaled_chisq(double p, std::int32_t df) {
  return 1.0 / (p * static_cast<double>(chisq(df, "gen_inv_scaled_chisq")));
}

} // namespace rng
