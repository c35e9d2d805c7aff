// Karvel's liabilities and thresholds: conditional normal draws of the categorical and missing
// traits of a record, the category bounds gathered over a round's records, the free thresholds.
#include "liabilities.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/parfile.hpp"
#include "dense/dense.hpp"
#include "karvel.hpp"
#include "random/random.hpp"
#include "runtime/rt.hpp"

namespace karvel {

namespace {

// Work arrays of cond_residual, of order at most nt - 1; they keep their capacity between calls.
struct cond_work {
  std::vector<std::int32_t> others;
  std::vector<double> rps;
  rt::Matrix<double> rss;
};
cond_work& work() {
  static cond_work w;
  return w;
}

} // namespace

bool residual_held(const karvel_state& s, std::int32_t t) {
  const std::int32_t nc = s.ncat(t);
  return nc == 2 || (s.opt_residual == 1 && nc > 2);
}

void cond_residual(std::int32_t p) {
  karvel_state& s = state();
  const rt::Matrix<double>& R = common::parfile().R;
  s.cond_mean = 0;
  // Nothing to condition on (one trait): the trait's own residual variance.
  s.cond_var = R(p, p);
  if (s.nt <= 1) return;
  cond_work& w = work();
  w.others.clear();
  for (std::int32_t t = 1; t <= s.nt; ++t)
    if (t != p && s.rec_res(t) != 0) w.others.push_back(t);
  const auto k = static_cast<std::int32_t>(w.others.size());
  if (k == 0) return;
  w.rss.allocate(k, k);
  w.rps.assign(static_cast<std::size_t>(k), 0.0);
  for (std::int32_t i = 1; i <= k; ++i) {
    const std::int32_t ti = w.others[static_cast<std::size_t>(i - 1)];
    w.rps[static_cast<std::size_t>(i - 1)] = R(p, ti);
    for (std::int32_t j = 1; j <= k; ++j) w.rss(i, j) = R(ti, w.others[static_cast<std::size_t>(j - 1)]);
  }
  repair_pos_def(w.rss, "v22 matrix not pos def, fixed");
  dense::ginv_inplace_r8(w.rss);
  double var = R(p, p), mean = 0;
  for (std::int32_t i = 1; i <= k; ++i) {
    double bi = 0;
    for (std::int32_t j = 1; j <= k; ++j) bi += w.rss(j, i) * w.rps[static_cast<std::size_t>(j - 1)];
    const std::int32_t ti = w.others[static_cast<std::size_t>(i - 1)];
    var -= bi * R(ti, p);
    mean += bi * s.rec_res(ti);
  }
  s.cond_var = var;
  s.cond_mean = mean;
}

void sample_liabilities() {
  karvel_state& s = state();
  const std::int32_t nt = s.nt;
  const float miss = static_cast<float>(s.miss_code);
  // Fitted values, kept in rec_res's place until the residuals are formed.
  std::array<double, slab> mu{};
  for (std::int32_t t = 1; t <= nt; ++t) {
    double v = 0;
    for (std::int32_t e = 1; e <= s.neff; ++e) v += s.rec_x(e, t) * s.sol(s.rec_addr(e, t));
    mu[static_cast<std::size_t>(t - 1)] = v;
  }
  for (std::int32_t t = 1; t <= nt; ++t)
    s.rec_res(t) = s.y_orig(t) != miss ? static_cast<double>(s.y(t)) - mu[static_cast<std::size_t>(t - 1)] : 0.0;
  std::int32_t k = 0;
  for (std::int32_t t = 1; t <= nt; ++t) {
    const double m_t = mu[static_cast<std::size_t>(t - 1)];
    const std::int32_t nc = s.ncat(t);
    if (nc == 0) {
      if (s.y_orig(t) == miss) {
        cond_residual(t);
        s.y(t) = static_cast<float>(rng::gen_normal(s.cond_mean + m_t, s.cond_var));
      }
    } else {
      ++k;
      const std::int32_t c = s.rec_cat(k);
      cond_residual(t);
      const double mean = s.cond_mean + m_t;
      if (c == 0) {
        // Missing (whatever the code): an unrestricted draw.
        s.y(t) = static_cast<float>(rng::gen_normal(mean, s.cond_var));
      } else {
        const std::int32_t lo = std::abs(c) - 1;
        const double lower = s.thresh(k, lo);
        const double upper = c < 0 || c == s.cat_ncat(k) ? std::abs(s.thresh(k, 0)) : s.thresh(k, c);
        s.y(t) = static_cast<float>(rng::gen_trunc_normal_mv(lower, upper, mean, s.cond_var));
      }
    }
    s.rec_res(t) = static_cast<double>(s.y(t)) - m_t;
  }
}

void start_category_liabilities() {
  karvel_state& s = state();
  for (std::int32_t k = 1; k <= s.ncattr; ++k)
    for (std::int32_t j = 1; j <= s.cat_ncat(k); ++j) {
      s.liab_max_cat(k, j) = -s.cat_infinity(k);
      s.liab_min_cat(k, j) = s.cat_infinity(k);
    }
}

void gather_category_liabilities() {
  karvel_state& s = state();
  for (std::int32_t k = 1; k <= s.ncattr; ++k) {
    const std::int32_t c = s.rec_cat(k);
    if (c == 0) continue;
    const double v = s.y(s.cat_trait(k));
    const std::int32_t j = std::abs(c);
    // A censored record lies above threshold c - 1 only: it bounds that threshold from above.
    if (c > 0) s.liab_max_cat(k, j) = std::max(s.liab_max_cat(k, j), v);
    s.liab_min_cat(k, j) = std::min(s.liab_min_cat(k, j), v);
  }
}

void sample_thresholds() {
  karvel_state& s = state();
  const bool stored = s.stored_round(s.round);
  for (std::int32_t k = 1; k <= s.ncattr; ++k) {
    const std::int32_t nc = s.cat_ncat(k);
    if (s.thresh_first_free(k) >= nc) continue;
    for (std::int32_t j = 0; j <= s.maxcat; ++j) s.thresh_work(j) = s.thresh(k, j);
    for (std::int32_t j = s.thresh_first_free(k); j < nc; ++j) {
      const double lower = std::max(s.liab_max_cat(k, j), s.thresh_work(j - 1));
      const double upper = std::min(s.liab_min_cat(k, j + 1), s.thresh_work(j + 1));
      if (upper > lower) s.thresh_work(j) = rng::gen_uniform_ab(lower, upper);
      else rt::print("Warning !!! lower bound > upper bound", lower, upper, j);
      s.thresh(k, j) = s.thresh_work(j);
      if (stored) {
        s.sum_thresh(k, j) += s.thresh(k, j);
        s.sum_thresh2(k, j) += s.thresh(k, j) * s.thresh(k, j);
      }
      rt::print(k, "-th trait", j, "-th threshold =", s.thresh(k, j));
    }
  }
}

} // namespace karvel
