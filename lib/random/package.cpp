// Package samplers in single precision: standard normal, exponential and gamma deviates by the
// methods of Ahrens and Dieter, chi-square, uniform on an interval, uniform integers, and the
// multivariate normal sampler on a packed parameter vector.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "random/internal.hpp"
#include "random/random.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rng {

namespace {

using detail::uniform;

// Normal tables, 1-based as the method numbers them (entry 0 unused). a(i) = Phi^-1(1/2 + (i-1)/64)
// to 7 significant digits: the upper half cut into 32 intervals of equal probability.
constexpr float na[33] = {0,         0,         0.0391761f, 0.07841241f, 0.1177699f, 0.1573107f, 0.1970991f,
                          0.2372021f, 0.2776904f, 0.3186394f, 0.3601299f, 0.4022501f, 0.4450965f, 0.4887764f,
                          0.5334097f, 0.5791322f, 0.626099f, 0.6744898f, 0.7245144f, 0.7764218f, 0.8305109f,
                          0.8871466f, 0.9467818f, 1.00999f,   1.077516f,  1.150349f,  1.229859f,  1.318011f,
                          1.417797f,  1.534121f,  1.67594f,   1.862732f,  2.153875f};
// Strip widths for the tail beyond na[32]. std_normal starts at entry 6, so entries 1 to 5 are not
// read.
constexpr float nd[32] = {0,          0,          0,          0,          0,          0,          0.2636843f,
                          0.2425085f, 0.2255674f, 0.2116342f, 0.1999243f, 0.1899108f, 0.1812252f, 0.1736014f,
                          0.1668419f, 0.1607967f, 0.1553497f, 0.1504094f, 0.1459026f, 0.14177f,   0.1379632f,
                          0.1344418f, 0.1311722f, 0.128126f,  0.1252791f, 0.1226109f, 0.1201036f, 0.1177417f,
                          0.1155119f, 0.1134023f, 0.1114027f, 0.1095039f};
// Thresholds of the centre: a fraction above nt[i] is accepted at once, without further uniforms.
constexpr float nt[32] = {0,           0.0007673828f, 0.00230687f, 0.003860618f, 0.005438454f, 0.007050699f,
                          0.008708396f, 0.01042357f,  0.01220953f, 0.01408125f,  0.01605579f,  0.0181529f,
                          0.02039573f, 0.02281177f,   0.02543407f, 0.02830296f,  0.03146822f,  0.03499233f,
                          0.03895483f, 0.04345878f,   0.04864035f, 0.05468334f,  0.06184222f,  0.07047983f,
                          0.08113195f, 0.09462444f,   0.1123001f,  0.136498f,    0.1716886f,   0.2276241f,
                          0.330498f,   0.5847031f};
// Scales the fraction above nt[i] to the whole interval: for i = 31, (1 - 0.5847031) * 0.7010474 =
// 0.291143, which is na[32] - na[31].
constexpr float nh[32] = {0,          0.03920617f, 0.03932705f, 0.03950999f, 0.03975703f, 0.04007093f, 0.04045533f,
                          0.04091481f, 0.04145507f, 0.04208311f, 0.04280748f, 0.04363863f, 0.04458932f, 0.04567523f,
                          0.04691571f, 0.04833487f, 0.04996298f, 0.05183859f, 0.05401138f, 0.05654656f, 0.0595313f,
                          0.06308489f, 0.06737503f, 0.07264544f, 0.07926471f, 0.08781922f, 0.09930398f, 0.1155599f,
                          0.1404344f,  0.1836142f,  0.2790016f,  0.7010474f};

// Exponential table: q(k) = sum over j = 1..k of (ln 2)^j / j!.
constexpr float eq[9] = {0,         0.6931472f, 0.9333737f, 0.9888778f, 0.9984959f,
                         0.9998293f, 0.9999833f, 0.9999986f, 0.9999999f};

// Gamma constants of method GD.
constexpr float gq1 = 0.04166669f, gq2 = 0.02083148f, gq3 = 0.00801191f, gq4 = 0.00144121f, gq5 = -0.00007388f,
                gq6 = 0.00024511f, gq7 = 0.0002424f;
// Series for gd_q while |v| <= 0.25.
constexpr float ga1 = 0.3333333f, ga2 = -0.250003f, ga3 = 0.2000062f, ga4 = -0.1662921f, ga5 = 0.1423657f,
                ga6 = -0.1367177f, ga7 = 0.1233795f;
// Polynomial for exp(q) - 1 while q <= 0.5.
constexpr float ge1 = 1.0f, ge2 = 0.4999897f, ge3 = 0.166829f, ge4 = 0.0407753f, ge5 = 0.010293f;
constexpr float sqrt32 = 5.656854f;

// One uniform supplies the sign, the interval and a fraction within it. For 0.7, s is 1, u becomes
// 0.4 and then 12.8, so i = 12 and the fraction is 0.8; that is above nt[12], w is 0.03476 and the
// result -0.47986.
float std_normal(random_state& st) {
  float u = uniform(st);
  const float s = u > 0.5f ? 1.0f : 0.0f;
  u = u + u - s;
  u = 32.0f * u;
  int i = static_cast<int>(u);
  // A uniform of exactly 0.5 has s = 0 and reaches 32. It is moved into the last interval with
  // fraction 1, as na[33] does not exist.
  if (i == 32) i = 31;
  float aa, w, tt, ustar;
  if (i == 0) {
    // Tail beyond a(32): walk the geometric split of the remaining probability.
    i = 6;
    aa = na[32];
    u = u + u;
    // Each doubling moves one strip outward. The smallest uniform, 2^-31, arrives here as 2^-24
    // and takes 24 rounds, so i ends at 30, still inside the table.
    while (u < 1.0f) {
      aa = aa + nd[i];
      i = i + 1;
      u = u + u;
    }
    u = u - 1.0f;
    // Rejection within strip i: w is a uniform offset and exp(-tt) the density at aa + w relative
    // to that at aa. The inner loop accepts with just this probability by comparing uniforms: a
    // run falling from tt that ends on an odd draw accepts, on an even one rejects. No exponential
    // is needed.
    for (;;) {
      w = u * nd[i];
      tt = (0.5f * w + aa) * w;
      for (;;) {
        ustar = uniform(st);
        if (ustar > tt) goto done;
        u = uniform(st);
        if (ustar < u) break;
        tt = u;
      }
      u = uniform(st);
    }
  }
  // Centre: interval i, [a(i), a(i+1)).
  ustar = u - static_cast<float>(i);
  aa = na[i];
  for (;;) {
    if (ustar > nt[i]) {
      w = (ustar - nt[i]) * nh[i];
      goto done;
    }
    // The fraction is at or below nt[i], so a new offset is drawn and tested as in the tail, with
    // the old fraction serving as the first uniform of the run.
    u = uniform(st);
    w = u * (na[i + 1] - aa);
    tt = (0.5f * w + aa) * w;
    for (;;) {
      if (ustar > tt) goto done;
      u = uniform(st);
      if (ustar < u) break;
      tt = u;
      ustar = uniform(st);
    }
    ustar = uniform(st);
  }
done:
  const float y = aa + w;
  return s == 1.0f ? -y : y;
}

// Method SA. The search for k stops at the last entry of the table: a first uniform of exactly a
// power of two leaves u = 1 after the doubling, above q(8), where the search would run off the table.
float std_exponential(random_state& st) {
  float a = 0.0f;
  float u = uniform(st);
  u = u + u;
  // Each doubling that stays at or below 1 adds ln 2. A first uniform of 0.2 gives 0.4, 0.8, 1.6,
  // so a = 1.3863; the remainder 0.6 is below ln 2 and the result is 1.9863.
  while (u <= 1.0f) {
    a = a + eq[1];
    u = u + u;
  }
  u = u - 1.0f;
  if (u <= eq[1]) return a + u;
  // The result takes the minimum of k uniforms, k being the first index from 2 with u <= eq[k]: a
  // remainder of 0.95 lies between eq[2] and eq[3] and uses three.
  float umin = uniform(st);
  int k = 1;
  do {
    const float ustar = uniform(st);
    umin = std::min(umin, ustar);
    k = k + 1;
  } while (u > eq[k] && k < 8);
  return a + umin * eq[1];
}

// q of method GD for deviate t, from the cached q0, s and s2.
float gd_q(const gamma_cache& c, float t) {
  // c must already hold s, s2 and q0 of the present shape. The logarithm needs v > -1, that is t >
  // -2s; std_gamma ensures it by x > 0 in the quotient test and by the lower limit on t in its
  // loop.
  const float v = t / (c.s + c.s);
  if (std::fabs(v) <= 0.25f)
    return c.q0 + 0.5f * t * t * ((((((ga7 * v + ga6) * v + ga5) * v + ga4) * v + ga3) * v + ga2) * v + ga1) * v;
  return c.q0 - c.s * t + 0.25f * t * t + (c.s2 + c.s2) * std::log(1.0f + v);
}

float std_gamma(random_state& st, float a) {
  gamma_cache& c = st.gamma;
  if (a < 1.0f) {
    // Method GS.
    c.aa = 0.0f;
    // 0.3678794 is 1/e, so b = 1 + a/e weighs the two pieces x < 1 and x >= 1.
    const float b = 1.0f + 0.3678794f * a;
    for (;;) {
      const float p = b * uniform(st);
      if (p < 1.0f) {
        const float x = std::exp(std::log(p) / a);
        // An exponential deviate is at least x with probability exp(-x), so this comparison is the
        // acceptance test. The other branch accepts with probability x^(a-1) in the same way.
        if (std_exponential(st) >= x) return x;
      } else {
        const float x = -std::log((b - p) / a);
        if (std_exponential(st) >= (1.0f - a) * std::log(x)) return x;
      }
    }
  }
  // Method GD.
  if (a != c.aa) {
    c.aa = a;
    c.s2 = a - 0.5f;
    c.s = std::sqrt(c.s2);
    c.d = sqrt32 - 12.0f * c.s;
  }
  float t = std_normal(st);
  float x = c.s + 0.5f * t;
  if (t >= 0.0f) return x * x;
  float u = uniform(st);
  // Quick acceptance for negative t. As a >= 1 makes d negative, this asks that u be at least
  // |t|^3 / |d|: for a = 2.5 and t = -1, d is -11.31, u must reach 0.0884 and the result is 0.836.
  if (c.d * u <= t * t * t) return x * x;
  // A second key, aaa, guards these values, since the early returns above often make them
  // unnecessary. Both keys must match the shape before the cache is used below.
  if (a != c.aaa) {
    c.aaa = a;
    const float r = 1.0f / a;
    c.q0 = ((((((gq7 * r + gq6) * r + gq5) * r + gq4) * r + gq3) * r + gq2) * r + gq1) * r;
    if (a <= 3.686f) {
      c.b = (0.178f * c.s2 + 0.463f) + c.s;
      c.si = 1.235f;
      c.c = (0.195f / c.s - 0.079f) + 0.16f * c.s;
    } else if (a <= 13.022f) {
      c.b = 1.654f + 0.0076f * c.s2;
      c.si = 1.68f / c.s + 0.275f;
      c.c = 0.062f / c.s + 0.024f;
    } else {
      c.b = 1.77f;
      c.si = 0.75f;
      c.c = 0.1515f / c.s;
    }
  }
  // u is at most 1 - 2^-24, so the logarithm is finite.
  if (x > 0.0f && std::log(1.0f - u) <= gd_q(c, t)) return x * x;
  for (;;) {
    const float e = std_exponential(st);
    u = uniform(st);
    // u now lies between -1 and 1: its sign picks the side of b, and its absolute value is the
    // uniform of the acceptance test below.
    u = u + u - 1.0f;
    t = u >= 0.0f ? c.b + c.si * e : c.b - c.si * e;
    if (t < -0.7187449f) continue;
    const float q = gd_q(c, t);
    if (q <= 0.0f) continue;
    // For small q the polynomial avoids the cancellation in exp(q) - 1.
    const float w = q <= 0.5f ? ((((ge5 * q + ge4) * q + ge3) * q + ge2) * q + ge1) * q : std::exp(q) - 1.0f;
    if (c.c * std::fabs(u) > w * std::exp(e - 0.5f * t * t)) continue;
    x = c.s + 0.5f * t;
    return x * x;
  }
}

// Position (0-based) in a SETGMN vector of R(j, i), j <= i, for order p.
std::int64_t packed_pos(std::int64_t p, std::int64_t j, std::int64_t i) {
  // Entry 0 holds p, entries 1..p the mean, then the rows of R from the diagonal on. For p = 3,
  // R(1,1) is at 4, R(2,2) at 7 and R(3,3) at 9, the last of p(p+3)/2 + 1 = 10 entries.
  return p + 1 + (j - 1) * p - (j - 1) * (j - 2) / 2 + (i - j);
}

void need_length(std::size_t have, std::int64_t need, std::string_view routine, std::string_view what) {
  if (static_cast<std::int64_t>(have) < need)
    detail::size_fail(routine, std::string(what) + " has " + std::to_string(have) + " entries, " +
                                   std::to_string(need) + " needed");
}

} // namespace

float gen_std_normal() { return std_normal(state()); }

float gen_std_exponential() { return std_exponential(state()); }

float gen_std_gamma(float a) { return std_gamma(state(), a); }

// r is the shape; a divides the deviate and so acts as a rate.
float gen_gamma(float a, float r) { return gen_std_gamma(r) / a; }

float gen_normal_sd(float mean, float sd) { return sd * gen_std_normal() + mean; }

float GENCHI(float df) {
  // Written as a negation so that a NaN is refused too.
  if (!(df > 0.0f)) {
    rt::print("DF <= 0 in GENCHI - ABORT");
    rt::print("Value of DF: ", df);
    rt::stop("DF <= 0 in GENCHI - ABORT");
  }
  return 2.0f * gen_std_gamma(df * 0.5f);
}

float GENUNF(float low, float high) {
  if (low > high) {
    rt::print("LOW > HIGH in GENUNF: LOW ", low, " HIGH: ", high);
    rt::print("Abort");
    rt::stop("LOW > High in GENUNF - Abort");
  }
  return low + (high - low) * uniform01();
}

namespace {

// An integer uniform on low..high (low < high, high - low within the generator's range) from st.
std::int32_t uniform_int_in(random_state& st, std::int32_t low, std::int32_t high) {
  constexpr std::int32_t maxnum = 2147483561;
  const std::int32_t n = high - low + 1;
  // Accepting k <= maxnow keeps the stream of every range; the widest range (n = maxnum + 1, where
  // maxnow would be 0 and only k = 0 pass) needs no rejection at all.
  const std::int32_t maxnow = std::max((maxnum / n) * n, n - 1);
  std::int32_t k;
  do {
    // The draw is shifted to start at 0. For 1..6, n = 6 and maxnow = 2147483556: a larger k is
    // drawn again, and k = 13 gives 1 + 1 = 2.
    k = detail::next_int(st) - 1;
  } while (k > maxnow);
  return low + k % n;
}

} // namespace

// The span is tested in 64 bits because high - low may overflow 32. Equal limits return without a
// draw, so the stream does not advance.
std::int32_t IGNUIN(std::int32_t low, std::int32_t high) {
  constexpr std::int32_t maxnum = 2147483561;
  const char* fault = nullptr;
  if (high < low) fault = "LOW > HIGH in IGNUIN";
  else if (static_cast<std::int64_t>(high) - low > maxnum) fault = " ( HIGH - LOW ) > 2,147,483,561 in IGNUIN";
  if (fault) {
    rt::print(fault);
    rt::print(" LOW: ", low, " HIGH: ", high);
    rt::print(" Abort on Fatal ERROR");
    rt::fail(fault);
  }
  if (low == high) return low;
  return uniform_int_in(state(), low, high);
}

float dot_r4(std::int32_t n, const float* x, std::int32_t incx, const float* y, std::int32_t incy) {
  float s = 0.0f;
  if (n <= 0) return s;
  // A negative increment walks backwards from the far end: n = 3 with incx = -2 reads positions 4,
  // 2, 0.
  std::int64_t ix = incx < 0 ? static_cast<std::int64_t>(1 - n) * incx : 0;
  std::int64_t iy = incy < 0 ? static_cast<std::int64_t>(1 - n) * incy : 0;
  for (std::int32_t i = 0; i < n; ++i, ix += incx, iy += incy) s += x[ix] * y[iy];
  return s;
}

// Factors a = R'R column by column in place, reading and writing only the upper triangle; columns
// are lda apart. Column j needs the finished columns before it: for 4, 2, 5 (first diagonal,
// off-diagonal, second) R is 2, 1, sqrt(5 - 1) = 2.
void chol_upper_r4(float* a, std::int32_t lda, std::int32_t n, std::int32_t& info) {
  auto col = [&](std::int64_t j) { return a + (j - 1) * static_cast<std::int64_t>(lda); };
  for (std::int32_t j = 1; j <= n; ++j) {
    float* cj = col(j);
    float s = 0.0f;
    for (std::int32_t k = 1; k < j; ++k) {
      const float* ck = col(k);
      const float t = (cj[k - 1] - dot_r4(k - 1, ck, 1, cj, 1)) / ck[k - 1];
      cj[k - 1] = t;
      s = s + t * t;
    }
    s = cj[j - 1] - s;
    // No real root is left for the diagonal: info names the column, and a stays partly factored.
    if (s <= 0.0f) {
      info = j;
      return;
    }
    cj[j - 1] = std::sqrt(s);
  }
  info = 0;
}

// Packs p, the mean and the factor for gen_mvn_packed. The upper triangle of cov is overwritten
// with R, so a caller who needs the covariance again must keep a copy.
void SETGMN(std::span<const float> mean, rt::Matrix<float>& cov, std::int32_t p, std::span<float> parm) {
  if (p <= 0) {
    rt::print("P nonpositive in SETGMN");
    rt::print("Value of P: ", p);
    rt::stop("P nonpositive in SETGMN");
  }
  const std::int64_t np = p;
  need_length(mean.size(), np, "SETGMN", "mean");
  need_length(parm.size(), np * (np + 3) / 2 + 1, "SETGMN", "parameter vector");
  if (cov.rows() < np || cov.cols() < np) detail::size_fail("SETGMN", "covariance matrix smaller than P");
  parm[0] = static_cast<float>(p);
  for (std::int64_t i = 0; i < np; ++i) parm[static_cast<std::size_t>(i + 1)] = mean[static_cast<std::size_t>(i)];
  std::int32_t info = 0;
  chol_upper_r4(cov.data(), static_cast<std::int32_t>(cov.rows()), p, info);
  if (info != 0) {
    rt::print(" COVM not positive definite in SETGMN");
    rt::stop(" COVM not positive definite in SETGMN");
  }
  for (std::int64_t i = 1; i <= np; ++i)
    for (std::int64_t j = i; j <= np; ++j) parm[static_cast<std::size_t>(packed_pos(np, i, j))] = cov(i, j);
}

namespace {

void gen_mvn_packed_in(random_state& st, std::span<const float> parm, std::span<float> x, std::span<float> work) {
  const auto p = static_cast<std::int64_t>(parm[0]);
  need_length(parm.size(), p * (p + 3) / 2 + 1, "gen_mvn_packed", "parameter vector");
  need_length(x.size(), p, "gen_mvn_packed", "x");
  need_length(work.size(), p, "gen_mvn_packed", "work");
  for (std::int64_t j = 0; j < p; ++j) work[static_cast<std::size_t>(j)] = std_normal(st);
  // x = mean + R'z, with z in work. For the factor 2, 1, 2 this is x1 = m1 + 2 z1 and x2 = m2 + z1
  // + 2 z2, with variances 4 and 5 and covariance 2.
  for (std::int64_t i = 1; i <= p; ++i) {
    float s = 0.0f;
    for (std::int64_t j = 1; j <= i; ++j)
      s += parm[static_cast<std::size_t>(packed_pos(p, j, i))] * work[static_cast<std::size_t>(j - 1)];
    x[static_cast<std::size_t>(i - 1)] = parm[static_cast<std::size_t>(i)] + s;
  }
}

} // namespace

void gen_mvn_packed(std::span<const float> parm, std::span<float> x, std::span<float> work) {
  gen_mvn_packed_in(state(), parm, x, work);
}

// Factors anew on each call and leaves R in the upper triangle of cov, so cov must be filled again
// before a second call.
void gen_mvnormal_r4(std::span<const float> mean, rt::Matrix<float>& cov, std::int32_t p, std::span<float> x) {
  // A p of 0 or less is taken as 0 for the sizes only, so that the vectors can be built and SETGMN
  // gets to report it.
  const std::int64_t np = p > 0 ? p : 0;
  std::vector<float> work(static_cast<std::size_t>(np)), parm(static_cast<std::size_t>(np * (np + 3) / 2 + 1), 0.0f);
  SETGMN(mean, cov, p, parm);
  gen_mvn_packed(parm, x, work);
}

} // namespace rng
