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

// Draws a liability for each categorical trait and a value for each missing trait from conditional
// normals, then moves the free thresholds between the liabilities of neighbouring categories. The
// missing mask and R determine the regression entries, which the draw applies to a record's
// residuals in trait order. The results feed per-category extremes held in the shared state, which
// the threshold draw reads. Those extremes must be reset before a round's first record and
// complete before thresholds are drawn.
bool residual_held(const karvel_settings& o, std::int32_t t) {
  const std::int32_t nc = o.ncat(t);
  return nc == 2 || (o.opt_residual == 1 && nc > 2);
}

// Must run before draw_liabilities on a fresh record, since that function allocates nothing.
// Address 1 with coefficient 0 is a valid equation that adds nothing to a fitted value.
void record_work::size(const karvel_settings& o, const karvel_state& s) {
  y.allocate(s.nt, 1, 0.0f);
  y_orig.allocate(s.nt, 1, 0.0f);
  res.allocate(s.nt, 1, 0.0);
  mu.allocate(s.nt, 1, 0.0);
  cat.allocate(o.ncattr, 1, 0);
  addr.allocate(s.neff, s.nt, 1);
  x.allocate(s.neff, s.nt, 0.0);
}

std::uint64_t missing_mask(const karvel_settings& o, const karvel_state& s, const rt::Array<float>& y) {
  const float miss = static_cast<float>(o.miss_code);
  // One bit per trait, so nt may not exceed 64.
  std::uint64_t m = 0;
  for (std::int32_t t = 1; t <= s.nt; ++t)
    if (y(t) == miss) m |= std::uint64_t(1) << (t - 1);
  return m;
}

namespace {
bool is_missing(std::uint64_t mask, std::int32_t t) { return (mask >> (t - 1)) & 1; }
} // namespace

std::int64_t record_draws(const karvel_settings& o, const karvel_state& s, std::uint64_t mask) {
  std::int64_t n = 0;
  // Must count exactly the traits draw_liabilities draws, because sample_liabilities advances the
  // generator by this number.
  for (std::int32_t t = 1; t <= s.nt; ++t) n += o.ncat(t) > 0 || is_missing(mask, t);
  return n;
}

void conditional_entries(const karvel_settings& o, const karvel_state& s, const rt::Matrix<double>& R,
                         std::uint64_t mask, std::int64_t records, cond_entry* out) {
  rt::Matrix<double> rss;
  std::vector<double> rps;
  for (std::int32_t p = 1; p <= s.nt; ++p) {
    // Entries of traits that are not drawn stay untouched; draw_liabilities skips them by the same
    // test.
    if (o.ncat(p) <= 0 && !is_missing(mask, p)) continue;
    cond_entry& e = out[p - 1];
    e.on.clear();
    e.b.clear();
    e.var = R(p, p);
    // The observed traits and the missing ones drawn before p.
    for (std::int32_t t = 1; t <= s.nt; ++t)
      if (t != p && (!is_missing(mask, t) || t < p)) e.on.push_back(t);
    // With three traits and 2 and 3 missing, trait 2 conditions on {1} and trait 3 on {1, 2}.
    const auto k = static_cast<std::int32_t>(e.on.size());
    // With nothing to condition on, the variance stays R(p, p) and the mean is the fitted value
    // alone.
    if (k == 0) continue;
    rss.allocate(k, k);
    rps.assign(static_cast<std::size_t>(k), 0.0);
    for (std::int32_t i = 1; i <= k; ++i) {
      const std::int32_t ti = e.on[static_cast<std::size_t>(i - 1)];
      rps[static_cast<std::size_t>(i - 1)] = R(p, ti);
      for (std::int32_t j = 1; j <= k; ++j) rss(i, j) = R(ti, e.on[static_cast<std::size_t>(j - 1)]);
    }
    if (repair_pos_def(rss, "v22 matrix not pos def, fixed"))
      for (std::int64_t r = 1; r < records; ++r) rt::print("v22 matrix not pos def, fixed");
    dense::ginv_inplace_r8(rss);
    e.b.assign(static_cast<std::size_t>(k), 0.0);
    for (std::int32_t i = 1; i <= k; ++i) {
      double bi = 0;
      // rss now holds the inverse, so b is the regression of p on the conditioning traits. With
      // unit variances and covariance 0.5, b is 0.5 and the variance falls to 0.75.
      for (std::int32_t j = 1; j <= k; ++j) bi += rss(j, i) * rps[static_cast<std::size_t>(j - 1)];
      e.b[static_cast<std::size_t>(i - 1)] = bi;
      e.var -= bi * R(e.on[static_cast<std::size_t>(i - 1)], p);
    }
  }
}

void draw_liabilities(const karvel_settings& o, const karvel_state& s, const cond_entry* entries, record_work& w,
                      rng::stream& g) {
  const std::int32_t nt = s.nt;
  const float miss = static_cast<float>(o.miss_code);
  for (std::int32_t t = 1; t <= nt; ++t) {
    double v = 0;
    for (std::int32_t e = 1; e <= s.neff; ++e) v += w.x(e, t) * s.sol(w.addr(e, t));
    w.mu(t) = v;
    // The zero for a missing trait is a placeholder: no entry conditions on a missing trait before
    // it is drawn.
    w.res(t) = w.y_orig(t) != miss ? static_cast<double>(w.y(t)) - v : 0.0;
  }
  std::int32_t k = 0;
  for (std::int32_t t = 1; t <= nt; ++t) {
    const std::int32_t nc = o.ncat(t);
    // Counted before the skip so that k stays aligned with the categorical tables.
    if (nc > 0) ++k;
    const bool missing = w.y_orig(t) == miss;
    if (nc <= 0 && !missing) continue;
    const cond_entry& e = entries[t - 1];
    double mean = w.mu(t);
    for (std::size_t i = 0; i < e.on.size(); ++i) mean += e.b[i] * w.res(e.on[i]);
    // Taken before the cases split, so each drawn trait uses one deviate even when the variance is
    // not positive.
    const double u = g.next_uniform();
    const std::int32_t c = nc > 0 ? w.cat(k) : 0;
    if (c == 0) {
      // Missing (whatever the code): an unrestricted draw.
      w.y(t) = static_cast<float>(e.var > 0 ? mean + std::sqrt(e.var) * rng::quantile_normal(u, 1 - u) : mean);
    } else {
      const double lower = s.thresh(k, std::abs(c) - 1);
      // Category 2 of 3 lies between thresholds 1 and 2; category 3, or censored -2, runs up to
      // the outer bound.
      const double upper = c < 0 || c == s.cat_ncat(k) ? std::abs(s.thresh(k, 0)) : s.thresh(k, c);
      w.y(t) = static_cast<float>(rng::trunc_normal_at(lower, upper, mean, e.var, u));
    }
    // Later traits condition on this new residual, taken from the value as rounded to float.
    w.res(t) = static_cast<double>(w.y(t)) - w.mu(t);
  }
}

void gather_bounds(const karvel_settings& o, const karvel_state& s, const rt::Array<std::int32_t>& cat,
                   const rt::Array<float>& y, rt::Matrix<double>& lmax, rt::Matrix<double>& lmin) {
  for (std::int32_t k = 1; k <= o.ncattr; ++k) {
    const std::int32_t c = cat(k);
    if (c == 0) continue;
    const double v = y(s.cat_trait(k));
    const std::int32_t j = std::abs(c);
    // A censored record lies above threshold c - 1 only: it bounds that threshold from above.
    if (c > 0) lmax(k, j) = std::max(lmax(k, j), v);
    lmin(k, j) = std::min(lmin(k, j), v);
  }
}

void sample_liabilities() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const rt::Matrix<double>& R = common::parfile().R;
  record_work w;
  w.y = s.y;
  w.y_orig = s.y_orig;
  w.cat = s.rec_cat;
  w.addr = s.rec_addr;
  w.x = s.rec_x;
  w.res.allocate(s.nt, 1, 0.0);
  w.mu.allocate(s.nt, 1, 0.0);
  // Uses y_orig because y already holds drawn values for missing traits.
  const std::uint64_t mask = missing_mask(o, s, s.y_orig);
  std::vector<cond_entry> entries(static_cast<std::size_t>(s.nt));
  conditional_entries(o, s, R, mask, 1, entries.data());
  rng::stream g = rng::stream_ahead(0);
  draw_liabilities(o, s, entries.data(), w, g);
  // The draws used a separate stream, so the module's generator is moved past them here.
  rng::skip_ahead(record_draws(o, s, mask));
  s.y = w.y;
  s.rec_res = w.res;
  // No residual changes after the last drawn trait, so this sum repeats the one used in its draw.
  // It excludes the fitted value.
  for (std::int32_t t = s.nt; t >= 1; --t) {
    if (o.ncat(t) <= 0 && !is_missing(mask, t)) continue;
    const cond_entry& e = entries[static_cast<std::size_t>(t - 1)];
    s.cond_mean = 0;
    for (std::size_t i = 0; i < e.on.size(); ++i) s.cond_mean += e.b[i] * w.res(e.on[i]);
    s.cond_var = e.var;
    break;
  }
}

void start_category_liabilities() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  for (std::int32_t k = 1; k <= o.ncattr; ++k)
    for (std::int32_t j = 1; j <= s.cat_ncat(k); ++j) {
      // Opposite extremes let the first liability within the range replace them.
      s.liab_max_cat(k, j) = -s.cat_infinity(k);
      s.liab_min_cat(k, j) = s.cat_infinity(k);
    }
}

void gather_category_liabilities() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  gather_bounds(o, s, s.rec_cat, s.y, s.liab_max_cat, s.liab_min_cat);
}

void sample_thresholds() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const bool stored = o.stored_round(s.round);
  for (std::int32_t k = 1; k <= o.ncattr; ++k) {
    const std::int32_t nc = s.cat_ncat(k);
    if (s.thresh_first_free(k) >= nc) continue;
    for (std::int32_t j = 0; j <= s.maxcat; ++j) s.thresh_work(j) = s.thresh(k, j);
    // Ascending order matters: the lower bound uses the threshold just drawn, the upper one its
    // neighbour's previous value.
    for (std::int32_t j = s.thresh_first_free(k); j < nc; ++j) {
      const double lower = std::max(s.liab_max_cat(k, j), s.thresh_work(j - 1));
      const double upper = std::min(s.liab_min_cat(k, j + 1), s.thresh_work(j + 1));
      // Without room between the bounds the old threshold is kept, and still enters the sums of a
      // stored round.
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
