// Karvel's OPTION keys: categorical traits, their outer thresholds and censoring, the seeds, the
// residual scaling, the continuation count, the priors, the fixed-variance and solution lists, the
// missing code, and the fixed thresholds.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/options.hpp"
#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "karvel.hpp"
#include "random/random.hpp"
#include "runtime/rt.hpp"

namespace karvel {

namespace {

// Largest seeds of the generator's two components.
constexpr std::int32_t seed1_max = 2147483562, seed2_max = 2147483398;

std::string where_option(std::string_view key) {
  return "OPTION " + std::string(key) + " in file " + common::parfile().parfile_name;
}

// Word i (from 1) of the last lookup as an integer; a word past the kept ones reads as blank.
std::int32_t int_word(const karvel_settings& o, int i, std::string_view key) {
  const std::string blank;
  const std::string& w = i >= 1 && i <= static_cast<int>(o.opt_words.size()) ? o.opt_words[i - 1] : blank;
  return static_cast<std::int32_t>(common::read_int(w, where_option(key)));
}

// OPTION fixed_var or solution: the mode word ("all": every stored round's solutions to
// "all_solutions", opened with the other outputs of the rounds) and the list of effects (a single
// 0: no list). False without a value.
bool read_solution_list(karvel_settings& o, std::int32_t neff, std::string_view key) {
  const int n = lookup_option(o, key);
  if (n < 1) return false;
  o.n_sol_eff = n - 1;
  o.sol_option_word = o.opt_words[0];
  if (o.sol_option_word == "all") {
    rt::print("*** store all solutions every round");
    o.allsol_mode = 1;
  }
  rt::print("*** store posterior means and SD for solutions");
  // The effects index the model's effects: more of them than effects, one outside 1..neff, or a
  // 0 that is not alone, would read past them.
  if (o.n_sol_eff > neff) {
    rt::fail("OPTION " + std::string(key) + ": " + std::to_string(o.n_sol_eff) + " effects listed, more than the " +
             std::to_string(neff) + " effects of the model");
  }
  for (std::int32_t i = 1; i <= o.n_sol_eff; ++i) {
    const std::int32_t e = int_word(o, i + 1, key);
    if (e < 0 || e > neff || (e == 0 && o.n_sol_eff > 1)) {
      rt::fail("OPTION " + std::string(key) + ": effect " + std::to_string(e) + " is not an effect of the model (1 to " +
               std::to_string(neff) + ", or a single 0 for all effects)");
    }
    o.sol_eff(i) = e;
    rt::print("*** store solutions for effect", e);
  }
  return true;
}

// The line of the degrees of belief: the text and the values in 5 columns, thirty to a line.
void print_prior_df(const karvel_settings& o) {
  std::string out = " *** degree of belief (default=0) =";
  for (std::int64_t i = 1; i <= o.prior_df.size(); ++i) {
    if (i > 1 && (i - 1) % 30 == 0) out += '\n';
    rt::put_i(out, o.prior_df(i), 5);
  }
  out += '\n';
  rt::write_text(6, out);
}

} // namespace

int lookup_option(karvel_settings& o, std::string_view key) {
  std::vector<float> values(max_opt_words);
  o.opt_words.assign(max_opt_words, std::string());
  int n = 0;
  common::getoption(key, n, values, o.opt_words, false, opt_word_len);
  return n;
}

void read_karvel_options() {
  const karvel_state& s = state();
  karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt, neff = s.neff;

  // cat: categories per trait, 0 for a linear trait.
  int n = lookup_option(o, "cat");
  if (n >= 1) {
    if (n != nt) rt::stop("!!! error on # categorical traits !!!");
    std::vector<std::int32_t> v(static_cast<std::size_t>(nt));
    for (std::int32_t t = 1; t <= nt; ++t) v[static_cast<std::size_t>(t - 1)] = int_word(o, t, "cat");
    // A negative count would count as categorical and shift every later trait's entries; a count
    // above what the chain can hold would size the threshold tables by it.
    for (std::int32_t t = 1; t <= nt; ++t) {
      const std::int32_t c = v[static_cast<std::size_t>(t - 1)];
      if (c < 0) rt::fail("OPTION cat: negative number of categories " + std::to_string(c) + " for trait " + std::to_string(t));
      if (c > max_categories)
        rt::fail("OPTION cat: " + std::to_string(c) + " categories for trait " + std::to_string(t) + ", more than the " +
                 std::to_string(max_categories) + " a trait can have (" + std::to_string(max_opt_words) +
                 " thresholds fixed by OPTION thresholds and " + std::to_string(max_sampled_thresholds) + " sampled)");
    }
    for (std::int32_t t = 1; t <= nt; ++t) {
      o.ncat(t) = v[static_cast<std::size_t>(t - 1)];
      rt::print(t, "-th trait: # categories for each trait (linear=0):", o.ncat(t));
    }
    o.ncattr = static_cast<std::int32_t>(std::count_if(v.begin(), v.end(), [](std::int32_t c) { return c != 0; }));
    rt::print("number of categorical traits =", o.ncattr);
    o.cat_infinity_add.allocate(o.ncattr, 1, 10);
    o.cat_censored.allocate(o.ncattr, 1, 0);
  }

  // infinity: added to the default 10 of each categorical trait in order; the outer threshold
  // (with the categories) must stay a 4-byte integer.
  n = lookup_option(o, "infinity");
  for (std::int32_t i = 1; i <= std::min(n, o.ncattr); ++i) {
    const std::int32_t lim = std::numeric_limits<std::int32_t>::max() - 10 - max_categories;
    const std::int32_t add = int_word(o, i, "infinity");
    if (add > lim || add < -lim)
      rt::fail("OPTION infinity: " + std::to_string(add) + " for categorical trait " + std::to_string(i) +
               " is outside -" + std::to_string(lim) + " to " + std::to_string(lim));
    o.cat_infinity_add(i) += add;
  }

  // censored: 1 flags the categorical trait in order.
  n = lookup_option(o, "censored");
  for (std::int32_t i = 1; i <= std::min(n, o.ncattr); ++i) {
    const std::int32_t f = int_word(o, i, "censored");
    if (f == 1) {
      rt::print(i, "-th categorical trait censored:", 1);
      o.cat_censored(i) = 1;
    } else if (f != 0) {
      rt::print(i, "-th categorical trait ", f, " must be 0 or 1");
      rt::stop("*** wrong value(s) for censored records");
    }
  }

  // seed: one draw brings the generator into use, then the current generator restarts at the pair.
  n = lookup_option(o, "seed");
  if (n >= 0) {
    // Seeds outside the generator's ranges (0 0 gives one number for ever) are refused.
    const std::string need = "two seeds are needed, the first from 1 to " + std::to_string(seed1_max) +
                             ", the second from 1 to " + std::to_string(seed2_max);
    if (n < 2) {
      rt::fail("OPTION seed: " + std::to_string(n) + " value(s) given; " + need);
    }
    o.seed1 = int_word(o, 1, "seed");
    o.seed2 = int_word(o, 2, "seed");
    if (o.seed1 < 1 || o.seed1 > seed1_max || o.seed2 < 1 || o.seed2 > seed2_max) {
      rt::fail("OPTION seed: seeds " + std::to_string(o.seed1) + " " + std::to_string(o.seed2) + " given; " + need);
    }
    rt::print("*** seed1 & seed2 :", o.seed1, o.seed2);
    rt::Matrix<double> var(1, 1, 1.0);
    const double mean[1] = {1.0};
    double x[1] = {0.0};
    rng::gen_mvnormal(mean, var, x);
    rng::SETSD(o.seed1, o.seed2);
  }

  n = lookup_option(o, "residual");
  if (n >= 0) {
    o.opt_residual = int_word(o, 1, "residual");
    rt::print("*** residual variance :", o.opt_residual);
  }

  n = lookup_option(o, "cont");
  if (n >= 0) {
    o.prev_nsamp = int_word(o, 1, "cont");
    o.cont_flag = true;
    rt::print("*** continuous sampling selected *** previous # samples =", o.prev_nsamp);
  }

  // prior: (effect, degree of belief) for every random group, then (-1, residual's).
  n = lookup_option(o, "prior");
  if (n >= 0) {
    std::int32_t groups = 0;
    for (std::int32_t e = 1; e <= neff; ++e) groups += m.rnd_group(e) > 0 ? 1 : 0;
    if (n != 2 * (groups + 1)) {
      rt::print("*** wrong number of parameters");
      rt::print("It should be equal to (# random effect +1 ) * 2 = ", 2 * (groups + 1));
      rt::fail("OPTION prior rndeff1 db1    rndeff2 db2 ...    rndeffn dbn    -1 dbres");
    }
    for (int i = 1; i <= groups + 1; ++i) {
      const std::int32_t e = int_word(o, 2 * i - 1, "prior"), d = int_word(o, 2 * i, "prior");
      if (e > neff) {
        rt::fail("*** wrong number of effect", e);
      }
      o.prior_df(e > 0 ? e : neff + 1) = d;
    }
    rt::print("*** use variances in parameter file as priors:");
    print_prior_df(o);
  }

  if (read_solution_list(o, neff, "fixed_var")) {
    rt::print("*** fixed variances are used to estimate only solutions");
    o.fixedvar_flag = true;
    read_hetres();
  }
  if (read_solution_list(o, neff, "solution")) o.solution_flag = true;

  n = lookup_option(o, "missing");
  if (n >= 0) {
    o.miss_code = int_word(o, 1, "missing");
    rt::print("**** missing observation (default=0):", o.miss_code);
    rt::print("**** but has not been tested ****");
  }

  lookup_option(o, "end");

  if (o.cont_flag && (o.solution_flag || o.fixedvar_flag)) {
    rt::fail("??? cannot specify both cont and solutions or fixed_var at the same time");
  }
}

void read_thresholds_option() {
  karvel_state& s = state();
  karvel_settings& o = settings();
  for (std::int32_t k = 1; k <= o.ncattr; ++k) {
    const int n = lookup_option(o, "thresholds");
    if (n < 1) continue;
    if (n >= s.cat_ncat(k)) {
      rt::fail("*** Check the option for thresholds:", k, "-th category", n, " >", s.cat_ncat(k) - 1);
    }
    s.thresh_first_free(k) = n + 1;
    rt::print(k, s.thresh_first_free(k));
    for (std::int32_t j = 1; j <= n; ++j) {
      const std::string blank;
      const std::string& w = j <= static_cast<int>(o.opt_words.size()) ? o.opt_words[static_cast<std::size_t>(j - 1)] : blank;
      const double t = common::read_real(w, where_option("thresholds"));
      s.thresh_fixed(k, j) = t;
      s.thresh(k, j) = t;
      rt::print(k, "-th category", j, "-th threshold :", t);
    }
  }
  lookup_option(o, "end");
}

} // namespace karvel
