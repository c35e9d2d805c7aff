// Random streams and samplers: the combined multiplicative congruential generator with 32 virtual
// generators, the single-precision package samplers built on it (normal, exponential, gamma,
// chi-square, uniform, packed multivariate normal), the scalar samplers of the Gibbs sampler, the
// normal distribution function and its inverse, truncated normal samplers, and the multivariate
// normal, Wishart and inverted-Wishart samplers.
//
// Every draw advances the current virtual generator (generator 1 unless SETCGN chose another), so
// the order of the calls fixes the stream: the module is used from one thread only. All state lives
// in one random_state reached through state(). Basic deviates are single precision; the samplers
// that take double-precision arguments widen a deviate before it meets them. Failures print their
// lines on standard output and stop the run (rt::stop), some with a stop text of their own.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/array.hpp"

namespace rng {

// ---------------------------------------------------------------------------------------------
// Generator constants: moduli, multipliers, and the multipliers raised to 2^30 (one block ahead)
// and 2^50 (one virtual generator ahead) modulo their moduli.

inline constexpr std::int32_t m1 = 2147483563, m2 = 2147483399;
inline constexpr std::int32_t a1 = 40014, a2 = 40692;
inline constexpr std::int32_t a1w = 1033780774, a2w = 1494757890;
inline constexpr std::int32_t a1vw = 2082007225, a2vw = 784306273;
inline constexpr int num_generators = 32;

// ---------------------------------------------------------------------------------------------
// Module state

// Cached shape-dependent values of gen_std_gamma's main branch (shape >= 1); shared with GENCHI.
struct gamma_cache {
  float aa = 0, s2 = 0, s = 0, d = 0;              // shape of the last main-branch call
  float aaa = 0, q0 = 0, b = 0, si = 0, c = 0;     // shape of the last call that reached the test
};

struct random_state {
  // Generator g is entry g-1: initial seeds, seeds at the start of the current block, current seeds.
  std::array<std::int32_t, num_generators> ig1{}, ig2{}, lg1{}, lg2{}, cg1{}, cg2{};
  std::array<bool, num_generators> antithetic{};
  std::int32_t current = 1;
  bool initialised = false;  // set_generator_constants has run
  bool seeded = false;       // set_all_seeds has run
  gamma_cache gamma;
  // Remembered mean and standard deviation of NORMALCDF (also set by the truncated samplers) and
  // of NORMAL_INVCDF.
  double cdf_mean = 0, cdf_sd = 1, inv_mean = 0, inv_sd = 1;
  // gen_mvnormal's work arrays (factor and deviates), kept between calls; mvn_order is the largest
  // order they were allocated for.
  rt::Matrix<double> mvn_factor;
  rt::Array<double> mvn_z;
  std::int64_t mvn_order = 0;

  // Back to the state at program start (tests).
  void reset() { *this = random_state{}; }
};

// The process-wide random state.
random_state& state();

// ---------------------------------------------------------------------------------------------
// Combined generator with virtual generators

// Next integer of the current generator, in 1..2147483562. The first call sets the constants and,
// unless set_all_seeds ran, seeds every generator from 1234567890 and 123456789.
std::int32_t gen_next_int();
// Single-precision uniform in [2^-31, 1 - 2^-24]: one gen_next_int times 2^-31.
float uniform01();
// Marks the constants set and turns every antithetic flag off; seeds are not touched.
void set_generator_constants();
// Initial seeds of all 32 generators from the pair (generator g from g-1 by the 2^50 jump); each
// restarts at them. A seed outside its valid range stops in MLTMOD when generator 2 is derived.
void set_all_seeds(std::int32_t iseed1, std::int32_t iseed2);
// Restarts the current generator: -1 at its initial seeds, 0 at the start of its current block,
// 1 at the start of its next block. Stops before initialisation, and on any other isdtyp.
void INITGN(std::int32_t isdtyp);
// The pair becomes the initial seeds of the current generator, which restarts at them (not tested
// against their ranges). Stops before initialisation.
void SETSD(std::int32_t iseed1, std::int32_t iseed2);
// The current seeds of the current generator: SETSD with them continues the stream where it was
// read. Stops before initialisation.
void GETSD(std::int32_t& iseed1, std::int32_t& iseed2);
// Selects the current generator (1..32); stops outside that range.
void SETCGN(std::int32_t g);
void get_generator_number(std::int32_t& g);
// (a s) mod m exactly; stops unless 0 < a < m and 0 < s < m.
std::int32_t MLTMOD(std::int32_t a, std::int32_t s, std::int32_t m);
void seeds_were_set(bool& q);
// Sets the initialised flag to q; returns true.
bool set_initialised_flag(bool q);
bool is_initialised();
// A seed pair derived from the characters of the phrase (trailing blanks ignored); a blank phrase
// gives 1234567890 and 123456789.
void phrase_to_seeds(std::string_view phrase, std::int32_t& seed1, std::int32_t& seed2);
// Length of text without its trailing blanks.
std::int32_t trimmed_length(std::string_view text);

// A copy of the current generator at some position of its stream, which draws on its own (the
// module state is not touched): the threads of a pass each take the part of the stream that one
// thread would have drawn there.
struct stream {
  std::int32_t s1 = 0, s2 = 0;
  bool antithetic = false;
  // The next integer, in 1..2147483562, as gen_next_int would give it.
  std::int32_t next_int();
  // That integer times 2^-31 in double precision: a uniform deviate in (0, 1), 2^-31 to 1 - 2^-31.
  double next_uniform() { return static_cast<double>(next_int()) * 0x1p-31; }
  // A standard normal deviate from one integer: the normal quantile of next_uniform().
  double next_normal();
  // n standard normal deviates into out by Box and Muller's transform, deviates 2k and 2k + 1 from
  // the integers 2k and 2k + 1 (a last odd one takes two integers): 2 ceil(n / 2) integers, so that a
  // part of the deviates that starts at an even place is drawn from that place of the stream.
  void normals(double* out, std::int64_t n);
};
// The current generator after `ahead` (>= 0) further draws, as a stream; the generator itself does
// not move. Sets the constants and the default seeding when they are missing.
stream stream_ahead(std::int64_t ahead);
// The stream after `ahead` (>= 0) further draws of its own.
stream stream_ahead(const stream& from, std::int64_t ahead);
// Moves the current generator by `ahead` (>= 0) draws, as that many gen_next_int calls would.
void skip_ahead(std::int64_t ahead);

// ---------------------------------------------------------------------------------------------
// Package samplers (single precision)

// Standard normal deviate (Ahrens and Dieter's extension of Forsythe's method, 32 intervals).
float gen_std_normal();
// Standard exponential deviate (Ahrens and Dieter's method SA).
float gen_std_exponential();
// Gamma deviate of shape a and scale 1: method GS below 1, GD from 1 (with its cache). The shape
// is not tested; callers pass a positive one.
float gen_std_gamma(float a);
// gen_std_gamma(r) / a.
float gen_gamma(float a, float r);
// sd z + mean.
float gen_normal_sd(float mean, float sd);
// Chi-square deviate 2 gen_std_gamma(df/2); stops when df <= 0.
float GENCHI(float df);
// low + (high - low) uniform01(); stops when low > high.
float GENUNF(float low, float high);
// Uniform integer in low..high by rejection; low = high draws nothing. Stops when high < low or
// high - low > 2147483561.
std::int32_t IGNUIN(std::int32_t low, std::int32_t high);
// Packed parameter vector of a p-variate normal: parm(1) = p, parm(2..p+1) = mean, then the upper
// Cholesky factor of cov row by row (cov is overwritten by it; its lower triangle is not read).
// parm needs p(p+3)/2 + 1 entries. Stops when p <= 0 or a pivot is not positive.
void SETGMN(std::span<const float> mean, rt::Matrix<float>& cov, std::int32_t p, std::span<float> parm);
// One draw x = mean + R' work from a vector made by SETGMN; work (p entries) receives the p
// standard normal deviates, drawn first and in order.
void gen_mvn_packed(std::span<const float> parm, std::span<float> x, std::span<float> work);
// SETGMN and gen_mvn_packed in one call; allocates its two scratch vectors.
void gen_mvnormal_r4(std::span<const float> mean, rt::Matrix<float>& cov, std::int32_t p, std::span<float> x);
// Upper Cholesky factor in place of the upper triangle of a(lda, n); info = j at the first
// pivot j that is not positive (the factor is then incomplete), else 0. Never stops.
void chol_upper_r4(float* a, std::int32_t lda, std::int32_t n, std::int32_t& info);
// Strided dot product in single precision; a negative stride starts from the far end.
float dot_r4(std::int32_t n, const float* x, std::int32_t incx, const float* y, std::int32_t incy);

// ---------------------------------------------------------------------------------------------
// Scalar samplers (double-precision arguments)

// Restarts the current generator from seed pair (s, s), after one discarded draw that makes sure
// the default seeding cannot later overwrite it.
void set_seed(std::int32_t s);
float gen_uniform();
// a + u (b - a), u = uniform01() widened.
double gen_uniform_ab(double a = 0, double b = 1);
// a + floor(u (b - a + 1)); one draw. For b < a the value lies in b+1..a.
std::int32_t gen_uniform_int(std::int32_t a, std::int32_t b);
// mean + sqrt(var) z; var <= 0 returns the mean and draws nothing.
double gen_normal(double mean = 0, double var = 1);
// p times a chi-square deviate with df degrees of freedom, and its reciprocal. Stop when df <= 0.
double gen_scaled_chisq(double p, std::int32_t df);
double gen_inv_scaled_chisq(double p, std::int32_t df);

// ---------------------------------------------------------------------------------------------
// Normal distribution functions (double precision)

// 0.3989422748506426 exp(-x^2/2).
double normal_density(double x);
// P(X <= x) for X normal; a mean or sd given replaces the remembered one. Prints "Parameters for
// NORMALCDF incorrect" and stops when the standard deviation is not positive.
double NORMALCDF(double x, std::optional<double> mean = {}, std::optional<double> sd = {});
// x with P(X <= x) = p, with its own remembered mean and sd. p is clamped into
// [1e-10 (single precision, widened), 0.9999999999] and the clamped value written back. Prints
// "Parameters for NORMAL_INVCDF incorrect" and stops on a standard deviation that is not positive.
double NORMAL_INVCDF(double& p, std::optional<double> mean = {}, std::optional<double> sd = {});
// Solves for one of (p, q), x, mean or sd (which = 1..4) from the others. status 0 on success;
// otherwise status and bound tell which argument is wrong. Never stops.
void cdf_normal(std::int32_t which, double& p, double& q, double& x, double& mean, double& sd,
                std::int32_t& status, double& bound);
// result = Phi(x), ccum = 1 - Phi(x) (Cody's rational approximations); values below the smallest
// normalised double become 0.
void cum_normal(double x, double& result, double& ccum);
// Phi^-1(p) for p + q = 1, by Newton steps from normal_start_value.
double inv_normal(double p, double q);
// First approximation of Phi^-1(p), p in (0, 1).
double normal_start_value(double p);
// x with Phi(x) = p for p + q = 1 (both in (0, 1), the smaller one read for the tail): the first
// approximation refined by one Halley step on Phi from the complementary error function, which
// brings it to about the double precision. No state, no stop: callable from any thread.
double quantile_normal(double p, double q);
// coef(1) + coef(2) x + ... + coef(n) x^(n-1) by Horner's rule.
double eval_poly(std::span<const double> coef, std::int32_t n, double x);
// 1: 2^-52, 2: smallest normalised double, 3: largest double. Stops outside 1..3.
double machine_real_constant(std::int32_t i);
// Integer machine table (radix, digits and ranges of integers, single and double precision).
// Stops outside 1..10.
std::int32_t machine_int_constant(std::int32_t i);

// ---------------------------------------------------------------------------------------------
// Truncated normal samplers (inverse-distribution-function method; one uniform per truncated
// component). In the multivariate samplers component i is truncated when b(i) > a(i).

// Normal draw with the mean and variance (defaults 0 and 1) restricted to [a, b]; the mean and sd
// become NORMALCDF's remembered pair. Stops when b < a or var <= 0.
double gen_trunc_normal_mv(double a, double b, std::optional<double> mean = {}, std::optional<double> var = {});
// Standard normal draw restricted to [a, b]; stores 0 and 1 as NORMALCDF's pair. Stops when b < a.
double GEN_TRUNC_NORMAL(double a, double b);
// The normal draw (mean, var) restricted to [a, b] for the uniform u in (0, 1): the quantile at
// the probability u of the way from a's to b's, taken in the tail where the interval lies (the
// probabilities from the complementary error function, so that an interval far from the mean
// keeps its precision); cut into [a, b]; the bound nearest the mean when the interval's
// probability underflows. No state: callable from any thread. Stops when b < a or var <= 0.
double trunc_normal_at(double a, double b, double mean, double var, double u);
// Multivariate normal draw (mean, V) whose first component lies in [a, b]; one uniform and n - 1
// normal deviates.
rt::Array<double> gen_trunc_mvnormal_first(double a, double b, std::span<const double> mean,
                                           const rt::Matrix<double>& V);
// Components drawn in order from their conditional distributions given the earlier ones.
rt::Array<double> gen_trunc_mvnormal_seq(std::span<const double> a, std::span<const double> b,
                                         std::span<const double> mean, const rt::Matrix<double>& V);
// As _seq, with the leading untruncated components drawn together by gen_mvnormal.
rt::Array<double> gen_trunc_mvnormal_block(std::span<const double> a, std::span<const double> b,
                                           std::span<const double> mean, const rt::Matrix<double>& V);
// As _block after moving the untruncated components to the front (truncated ones follow in
// reverse order); the result is in input order.
rt::Array<double> gen_trunc_mvnormal_sorted(std::span<const double> a, std::span<const double> b,
                                            std::span<const double> mean, const rt::Matrix<double>& V);

// ---------------------------------------------------------------------------------------------
// Multivariate normal, Wishart and inverted-Wishart samplers

// x = mean + L z, L the generalised lower Cholesky factor of cov's leading n x n block (n = length of
// mean) with the rows of dropped pivots completed (L L' = cov for a singular covariance too: a
// variable that depends on others moves with them) and z n standard normal deviates drawn first. Uses the kept work arrays: the into-form
// allocates nothing once they are large enough. Stops on a clearly negative pivot (dense layer),
// or when cov or x is smaller than n.
void gen_mvnormal(std::span<const double> mean, const rt::Matrix<double>& cov, std::span<double> x);
// The same draw from the given standard normal deviates z (n of them) with the caller's work matrix
// L for the factor: no state, callable from any thread.
void mvnormal_from(std::span<const double> mean, const rt::Matrix<double>& cov, std::span<const double> z,
                   std::span<double> x, rt::Matrix<double>& L);
rt::Array<double> gen_mvnormal(std::span<const double> mean, const rt::Matrix<double>& cov);
// Wishart draw with scale V (n = rows) and df degrees of freedom by Bartlett's decomposition:
// n gamma and n(n-1)/2 normal deviates. Stops when df < n.
rt::Matrix<double> gen_wishart(const rt::Matrix<double>& V, std::int32_t df);
// Generalised inverse of the Wishart draw with scale S: an inverted-Wishart draw. Stops when df < n.
rt::Matrix<double> gen_inv_wishart(const rt::Matrix<double>& S, std::int32_t df);
// G = gen_inv_wishart(S, df) rescaled to unit variances on the listed positions (1-based):
// G(i, j) / sd(i) / sd(j), sd(k) = sqrt(G(k, k)) at the positions and 1 elsewhere (sd needs n
// entries). Stops on a position outside 1..n.
void gen_inv_wishart_cor(std::span<const std::int32_t> positions, const rt::Matrix<double>& S, std::int32_t df,
                         rt::Matrix<double>& G, std::span<double> sd);
// Covariance matrix over positions i1 and i2 of S (1-based, disjoint) whose i2 block is a
// correlation matrix: an inverted-Wishart draw for i1, a normal draw of the coefficients that link
// the sets, and an inverted-Wishart draw for i2 rescaled to unit variances (df - p1 degrees of
// freedom). Writes P (n x n, other entries kept) and sd(1..p2), the removed standard deviations.
// Allocates a (p1 p2) x (p1 p2) covariance. Stops on a position outside 1..n.
void gen_inv_wishart_unitvar(std::span<const std::int32_t> i1, std::span<const std::int32_t> i2,
                             const rt::Matrix<double>& S, std::int32_t df, rt::Matrix<double>& P,
                             std::span<double> sd);

} // namespace rng
