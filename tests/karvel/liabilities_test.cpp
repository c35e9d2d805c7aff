// Karvel's liabilities and thresholds: the draws of a record replayed on the test's own bounds and
// conditional normal distributions, the category bounds gathered over records, the threshold
// draws and their prints, the first pass's check of the categorical values, and a simulated
// four-category model whose liabilities stay inside their categories round after round.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../programs/karvel/karvel.hpp"
#include "../../programs/karvel/liabilities.hpp"
#include "../../programs/karvel/sampling.hpp"
#include "../../programs/karvel/structures.hpp"
#include "../support/capture.hpp"
#include "common/parfile.hpp"
#include "dense/dense.hpp"
#include "phases.hpp"
#include "random/random.hpp"

using namespace testsupport;

namespace {

using Dense = std::vector<std::vector<double>>;

// A record of nt traits with fitted values mu (one effect of nt equations, coefficient 1), the
// categories of the traits (0 linear), R of the record's interval.
karvel::karvel_state& record_state(const std::vector<int>& ncat, const Dense& R, const std::vector<double>& mu) {
  const int nt = static_cast<int>(ncat.size());
  common::parfile_model& m = common::parfile();
  m.reset();
  m.R.allocate(nt, nt, 0.0);
  for (int i = 1; i <= nt; ++i)
    for (int j = 1; j <= nt; ++j) m.R(i, j) = R[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  karvel::module().reset();
  karvel::karvel_state& s = karvel::state();
  karvel::karvel_settings& o = karvel::settings();
  s.nt = nt;
  s.neff = 1;
  o.ncat.allocate(nt, 1, 0);
  for (int t = 1; t <= nt; ++t) {
    o.ncat(t) = ncat[static_cast<std::size_t>(t - 1)];
    if (o.ncat(t) > 0) ++o.ncattr;
  }
  o.cat_infinity_add.allocate(o.ncattr, 1, 10);
  o.cat_censored.allocate(o.ncattr, 1, 0);
  karvel::setup_categories(o, s);
  s.sol.allocate(nt, 1, 0.0);
  s.rec_addr.allocate(1, nt, 1);
  s.rec_x.allocate(1, nt, 1.0);
  for (int t = 1; t <= nt; ++t) {
    s.sol(t) = mu[static_cast<std::size_t>(t - 1)];
    s.rec_addr(1, t) = t;
  }
  s.y.allocate(nt, 1, 0.0f);
  s.y_orig.allocate(nt, 1, 0.0f);
  s.rec_res.allocate(nt, 1, 0.0);
  return s;
}

// The uniform deviate of the next integer of the generator, as a draw of the liability step takes it.
double next_uniform() { return rng::gen_next_int() * 0x1p-31; }

} // namespace

TEST(KarvelLiabilities, SingleTraitBoundsOfTheCategory) {
  struct Case {
    const char* name;
    int ncat, cat;
    int opt_residual;
    double R, lower, upper;  // bounds drawn between (thresholds 0, 1, 2, .. inside, -/+ (10 + ncat) outside)
  };
  const Case cases[] = {
      {"category 1", 4, 1, 0, 1.0, -14, 0},
      {"inner category", 4, 2, 0, 1.0, 0, 1},
      {"last category", 4, 4, 0, 1.0, 2, 14},
      {"censored -3", 4, -3, 0, 1.0, 1, 14},
      {"two categories, R 4", 2, 2, 0, 4.0, 0, 12},
      {"three categories, R 4", 3, 1, 0, 4.0, -13, 0},
      {"three categories, R 4, OPTION residual 1", 3, 1, 1, 4.0, -13, 0},
  };
  for (const Case& c : cases) {
    karvel::karvel_state& s = record_state({c.ncat}, {{c.R}}, {0.7});
    karvel::settings().opt_residual = c.opt_residual;
    s.rec_cat(1) = c.cat;
    s.y_orig(1) = static_cast<float>(c.cat);
    s.y(1) = 0.25f;
    rng::state().reset();
    const rng::random_state saved = rng::state();
    karvel::sample_liabilities();
    rng::state() = saved;
    // One trait: mean mu and the trait's residual variance, the liability kept on that scale; one
    // uniform deviate a draw.
    const float want = static_cast<float>(rng::trunc_normal_at(c.lower, c.upper, 0.7, c.R, next_uniform()));
    EXPECT_EQ(s.y(1), want) << c.name;
    EXPECT_EQ(s.rec_res(1), static_cast<double>(want) - 0.7) << c.name;
    EXPECT_EQ(s.cond_var, c.R) << c.name;
  }
}

TEST(KarvelLiabilities, TwoTraitsDrawFromTheDenseConditionalNormal) {
  const Dense R = {{2.0, 0.6}, {0.6, 1.5}};
  const std::vector<double> mu = {0.4, -0.3};
  // Both traits categorical (3 categories, residual 0): trait 1 given trait 2's entry residual,
  // trait 2 given trait 1's new one.
  {
    karvel::karvel_state& s = record_state({3, 3}, R, mu);
    s.rec_cat(1) = 2;
    s.rec_cat(2) = 3;
    s.y_orig(1) = 2;
    s.y_orig(2) = 3;
    s.y(1) = 0.5f;
    s.y(2) = 1.7f;
    const rng::random_state saved = rng::state();
    karvel::sample_liabilities();
    rng::state() = saved;
    const double res2 = static_cast<double>(1.7f) - mu[1];
    const double m1 = mu[0] + R[0][1] / R[1][1] * res2, v1 = R[0][0] - R[0][1] * R[0][1] / R[1][1];
    const float y1 = static_cast<float>(rng::trunc_normal_at(0, 1, m1, v1, next_uniform()));
    const double res1 = static_cast<double>(y1) - mu[0];
    const double m2 = mu[1] + R[1][0] / R[0][0] * res1, v2 = R[1][1] - R[0][1] * R[0][1] / R[0][0];
    const float y2 = static_cast<float>(rng::trunc_normal_at(1, 13, m2, v2, next_uniform()));
    EXPECT_FLOAT_EQ(s.y(1), y1);
    EXPECT_FLOAT_EQ(s.y(2), y2);
    EXPECT_NEAR(s.cond_mean, R[1][0] / R[0][0] * (static_cast<double>(s.y(1)) - mu[0]), 1e-12);
    EXPECT_NEAR(s.cond_var, v2, 1e-12);
  }
  // Trait 1 categorical, trait 2 linear and missing: trait 1 conditions on nothing and uses R(1, 1)
  // (not the variance of an earlier computation); trait 2 is drawn given trait 1's new residual.
  {
    karvel::karvel_state& s = record_state({3, 0}, R, mu);
    s.cond_var = 0.123;  // left by an earlier record
    s.rec_cat(1) = 1;
    s.y_orig(1) = 1;
    s.y_orig(2) = 0;  // the missing code
    s.y(1) = -0.5f;
    const rng::random_state saved = rng::state();
    karvel::sample_liabilities();
    rng::state() = saved;
    const float y1 = static_cast<float>(rng::trunc_normal_at(-13, 0, mu[0], R[0][0], next_uniform()));
    const double res1 = static_cast<double>(y1) - mu[0];
    const double u2 = next_uniform();
    const float y2 = static_cast<float>(mu[1] + R[1][0] / R[0][0] * res1 +
                                        std::sqrt(R[1][1] - R[0][1] * R[0][1] / R[0][0]) * rng::quantile_normal(u2, 1 - u2));
    EXPECT_EQ(s.y(1), y1);
    EXPECT_EQ(s.y(2), y2);
  }
  // Three traits whose other two are perfectly correlated: the repair's line.
  {
    karvel::karvel_state& s = record_state({2, 0, 0}, {{1.0, 0.3, 0.3}, {0.3, 1.0, 1.0}, {0.3, 1.0, 1.0}}, {0, 0, 0});
    s.rec_cat(1) = 1;
    s.y_orig = s.y;
    s.y_orig(1) = 1;
    s.y(2) = 0.5f;
    s.y(3) = 0.5f;
    s.y_orig(2) = 0.5f;
    s.y_orig(3) = 0.5f;
    const captured c = capture_stdout([] { karvel::sample_liabilities(); });
    EXPECT_FALSE(c.stopped) << c.out;
    EXPECT_EQ(token_line(c.out), "v22 matrix not pos def, fixed");
  }
}

TEST(KarvelLiabilities, FirstRoundOnTheScaleOfTheResidualVariance) {
  // Solutions 0, threshold 0: a record of category 1 draws its liability from N(0, R(1, 1)) below
  // 0, whose mean square is R(1, 1). A binary trait's variance is held at 1 from the start (the
  // parameter file's 4 scaled away); a three-category trait keeps R 4.
  for (const int nc : {2, 3}) {
    std::string data;
    for (int r = 0; r < 4000; ++r) data += std::to_string(r % nc + 1) + " " + std::to_string(r % 5 + 1) + "\n";
    TempDir d;
    d.write("par", "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1\nWEIGHT(S)\n\n"
                   "EFFECTS:\n2 5 cross\nRANDOM_RESIDUAL VALUES\n4\nOPTION cat " + std::to_string(nc) + "\nOPTION seed 5 9\n");
    d.write("data", data);
    d.write("answers", "par\n1 0\n1\n");
    double sum2 = 0, held = 0;
    int n1 = 0;
    const captured c = karveltest::in_folder(d.path(), [&] {
      karveltest::setup_phases();
      karvel::hold_residual_scales();
      karvel::karvel_state& s = karvel::state();
      held = s.R_int(1)(1, 1);
      s.round = 1;
      s.Rinv_int(1) = dense::ginv_r8(s.R_int(1));
      s.rhs.fill(0.0);
      karvel::record_pass();
      for (std::int64_t r = 1; r <= s.nrec; ++r)
        if (s.record(r)[0] == 1.0f) {
          sum2 += static_cast<double>(s.liab_of(r)[0]) * s.liab_of(r)[0];
          ++n1;
        }
    });
    ASSERT_FALSE(c.stopped) << c.out;
    const double r11 = nc == 2 ? 1.0 : 4.0;
    EXPECT_EQ(held, r11) << nc;
    EXPECT_NEAR(sum2 / n1, r11, 0.1 * r11) << nc;
  }
}

TEST(KarvelThresholds, GatheredBoundsAndDraws) {
  // One trait of 4 categories, thresholds 0 and 1 fixed, threshold 3 drawn.
  karvel::karvel_state& s = record_state({4}, {{1.0}}, {0.0});
  s.thresh_first_free(1) = 3;
  karvel::settings().burnin = 0;
  karvel::settings().nstore = 1;
  // Records: category 3 at 1.2 and 1.6, category 4 at 2.5 and 2.1, a censored -4 at 1.9 (above
  // threshold 3 only), category 1 at -0.5.
  karvel::start_category_liabilities();
  const std::vector<std::pair<int, float>> recs = {{3, 1.2f}, {4, 2.5f}, {3, 1.6f}, {-4, 1.9f}, {4, 2.1f}, {1, -0.5f}};
  for (const auto& [c, v] : recs) {
    s.rec_cat(1) = c;
    s.y(1) = v;
    karvel::gather_category_liabilities();
  }
  EXPECT_EQ(s.liab_max_cat(1, 3), static_cast<double>(1.6f));
  EXPECT_EQ(s.liab_min_cat(1, 3), static_cast<double>(1.2f));
  EXPECT_EQ(s.liab_max_cat(1, 4), static_cast<double>(2.5f));
  EXPECT_EQ(s.liab_min_cat(1, 4), static_cast<double>(1.9f));
  EXPECT_EQ(s.liab_max_cat(1, 2), -14.0);  // no record: the outer thresholds
  EXPECT_EQ(s.liab_min_cat(1, 2), 14.0);

  s.round = 1;
  const rng::random_state saved = rng::state();
  captured c = capture_stdout([] { karvel::sample_thresholds(); });
  rng::state() = saved;
  const double want = rng::gen_uniform_ab(static_cast<double>(1.6f), static_cast<double>(1.9f));
  EXPECT_EQ(s.thresh(1, 3), want);
  EXPECT_EQ(s.thresh(1, 2), 1.0);
  EXPECT_EQ(s.sum_thresh(1, 3), want);
  EXPECT_EQ(s.sum_thresh2(1, 3), want * want);
  ASSERT_EQ(tokens_of(c.out).size(), 8u) << c.out;
  EXPECT_EQ(token_line(c.out).rfind("1 -th trait 3 -th threshold = ", 0), 0u) << c.out;
  EXPECT_NEAR(std::stod(tokens_of(c.out)[7]), want, 1e-12) << c.out;

  // Equal bounds: the warning with both and j, the value kept; not a stored round: no sums.
  s.liab_max_cat(1, 3) = 1.75;
  s.liab_min_cat(1, 4) = 1.75;
  karvel::settings().nstore = 2;
  s.round = 3;
  c = capture_stdout([] { karvel::sample_thresholds(); });
  EXPECT_EQ(s.thresh(1, 3), want);
  EXPECT_EQ(s.sum_thresh(1, 3), want);
  const auto lines = lines_of(c.out);
  ASSERT_EQ(lines.size(), 2u) << c.out;
  const auto w = tokens_of(lines[0]);
  ASSERT_EQ(w.size(), 10u) << c.out;
  EXPECT_EQ(token_line(lines[0]).rfind("Warning !!! lower bound > upper bound ", 0), 0u) << c.out;
  EXPECT_EQ(std::stod(w[7]), 1.75);
  EXPECT_EQ(std::stod(w[8]), 1.75);
  EXPECT_EQ(w[9], "3");
  // Every threshold fixed: nothing drawn or printed.
  s.thresh_first_free(1) = 4;
  c = capture_stdout([] { karvel::sample_thresholds(); });
  EXPECT_TRUE(c.out.empty()) << c.out;
}

namespace {

const std::string prog = program_path("karvel");

// One categorical trait (3 categories) in column 1 and a linear one in column 2, herd in column 3.
std::string cat_par(const std::string& options) {
  return "DATAFILE\ndata\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1 2\nWEIGHT(S)\n\nEFFECTS:\n"
         "3 3 2 cross\nRANDOM_RESIDUAL VALUES\n1 0.2\n0.2 2\nOPTION cat 3 0\n" + options;
}

} // namespace

TEST(KarvelLiabilities, MissingCodeOfACategoricalTrait) {
  std::string data;
  for (int r = 0; r < 12; ++r) data += std::to_string(r % 3 + 1) + " " + std::to_string(5 + r % 4) + " " + std::to_string(r % 2 + 1) + "\n";
  {
    // -9 is missing: the record's liability is drawn freely, the run goes on.
    TempDir d;
    d.write("par", cat_par("OPTION missing -9\n"));
    d.write("data", data + "-9 6 1\n");
    const RunResult r = run(prog, {}, d.path(), "par\n3 0\n1\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Missing traits found in "), std::string::npos);
  }
  {
    // 0 is then no category: the first pass stops naming the record, trait and value.
    TempDir d;
    d.write("par", cat_par("OPTION missing -9\n"));
    d.write("data", data + "0 6 1\n");
    const RunResult r = run(prog, {}, d.path(), "par\n3 0\n1\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Categorical value 0.00000000 of trait 1 is neither a category (1 to 3), a censored category nor the "
                         "missing code -9: record 13 (file data, line 13)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" 1  rounds"), std::string::npos);
  }
}

TEST(KarvelThresholds, SimulatedFourCategoryModel) {
  // Liability = herd (5 levels) + N(0, 1); thresholds 0, 1 fixed, 1.8 drawn; R fixed at 1. Few
  // records: a drawn threshold moves only between the nearest liabilities of its two categories.
  std::mt19937 gen(5);
  auto uniform = [&] { return (static_cast<double>(gen()) + 0.5) / 4294967296.0; };
  auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
  const double herd[5] = {-0.3, 0.2, 0.6, 1.0, 0.4};
  std::string data;
  for (int r = 0; r < 600; ++r) {
    const int h = r % 5;
    const double l = herd[h] + normal();
    const int c = l < 0 ? 1 : l < 1 ? 2 : l < 1.8 ? 3 : 4;
    data += std::to_string(c) + " " + std::to_string(h + 1) + "\n";
  }
  TempDir d;
  d.write("par", "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1\nWEIGHT(S)\n\nEFFECTS:\n"
                 "2 5 cross\nRANDOM_RESIDUAL VALUES\n1\nOPTION cat 4\nOPTION thresholds 0 1\nOPTION fixed_var mean\n"
                 "OPTION seed 17 29\n");
  d.write("hetres", "1\n");
  d.write("data", data);
  d.write("answers", "par\n1 0\n1\n");
  const int rounds = 5000, burnin = 1000;
  int outside = 0;
  std::vector<double> sum(6, 0.0), sum2(6, 0.0);
  const captured c = karveltest::in_folder(d.path(), [&] {
    karveltest::setup_phases();
    karvel::karvel_state& s = karvel::state();
    for (s.round = 1; s.round <= rounds; ++s.round) {
      s.Rinv_int(1) = dense::ginv_r8(s.R_int(1));
      karvel::invert_group_covariances();
      s.rhs.fill(0.0);
      karvel::record_pass();
      karvel::sample_thresholds();
      // Each record's liability inside its category's thresholds.
      for (std::int64_t r = 1; r <= s.nrec; ++r) {
        const int cat = static_cast<int>(s.record(r)[0]);
        const double l = s.liab_of(r)[0];
        const double lo = s.thresh(1, cat - 1), hi = cat == 4 ? std::abs(s.thresh(1, 0)) : s.thresh(1, cat);
        if (!(l >= lo && l <= hi)) ++outside;
      }
      karvel::sample_effects_and_variances();
      if (s.round > burnin) {
        for (int h = 1; h <= 5; ++h) {
          sum[static_cast<std::size_t>(h - 1)] += s.sol(h);
          sum2[static_cast<std::size_t>(h - 1)] += s.sol(h) * s.sol(h);
        }
        sum[5] += s.thresh(1, 3);
        sum2[5] += s.thresh(1, 3) * s.thresh(1, 3);
      }
    }
  });
  ASSERT_FALSE(c.stopped) << c.out.substr(0, 3000);
  EXPECT_EQ(outside, 0);
  const double n = rounds - burnin;
  const double truth[6] = {herd[0], herd[1], herd[2], herd[3], herd[4], 1.8};
  for (std::size_t i = 0; i < 6; ++i) {
    const double mean = sum[i] / n, sd = std::sqrt((sum2[i] - sum[i] * sum[i] / n) / (n - 1));
    EXPECT_LT(std::abs(mean - truth[i]), 3 * sd) << i << " mean " << mean << " sd " << sd;
  }
}

TEST(KarvelThresholds, EndOfRunMeansAndDeviationsOfThePrintedDraws) {
  // Five categories, thresholds 0 and 1 fixed: thresholds 3 and 4 drawn and printed every round.
  // The end of the run gives the mean and deviation of the draws of the stored rounds only (after
  // the burn-in, multiples of the storing interval), computed here from the printed draws.
  std::string data;
  for (int r = 0; r < 60; ++r) data += std::to_string(r * 7 % 5 + 1) + " " + std::to_string(r % 3 + 1) + "\n";
  const std::string par = "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n1\nWEIGHT(S)\n\n"
                          "EFFECTS:\n2 3 cross\nRANDOM_RESIDUAL VALUES\n1\nOPTION cat 5\nOPTION thresholds 0 1\n"
                          "OPTION seed 11 7\n";
  struct chain {
    int rounds, burnin, store;
    std::vector<int> stored;
  };
  for (const chain& ch : {chain{20, 5, 3, {6, 9, 12, 15, 18}}, chain{8, 4, 5, {5}}}) {
    SCOPED_TRACE(ch.rounds);
    TempDir d;
    d.write("par", par);
    d.write("data", data);
    const RunResult r = run(prog, {}, d.path(),
                            "par\n" + std::to_string(ch.rounds) + " " + std::to_string(ch.burnin) + "\n" +
                                std::to_string(ch.store) + "\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Draws by threshold and round, and the end-of-run lines.
    std::vector<std::vector<double>> draws(5, std::vector<double>(static_cast<std::size_t>(ch.rounds) + 1, NAN));
    std::vector<std::vector<std::string>> ends;
    int round = 0;
    for (const std::string& line : lines_of(r.out)) {
      const auto w = tokens_of(line);
      if (w.size() == 2 && w[1] == "rounds") round = std::stoi(w[0]);
      if (w.size() == 8 && token_line(line).rfind("1 -th trait ", 0) == 0 && w[6] == "=")
        draws.at(static_cast<std::size_t>(std::stoi(w[3])))[static_cast<std::size_t>(round)] = std::stod(w[7]);
      if (token_line(line).rfind("1 -th trait ", 0) == 0 && line.find("-th threshold (mean") != std::string::npos)
        ends.push_back(w);
    }
    ASSERT_EQ(ends.size(), 2u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
      const int j = static_cast<int>(i) + 3;
      const auto& w = ends[i];
      EXPECT_EQ(w[3], std::to_string(j));
      double sum = 0, sum2 = 0;
      for (int rnd = 1; rnd <= ch.rounds; ++rnd)
        ASSERT_FALSE(std::isnan(draws[static_cast<std::size_t>(j)][static_cast<std::size_t>(rnd)])) << rnd;
      for (int rnd : ch.stored) {
        const double v = draws[static_cast<std::size_t>(j)][static_cast<std::size_t>(rnd)];
        sum += v;
        sum2 += v * v;
      }
      const double n = static_cast<double>(ch.stored.size()), mean = sum / n;
      if (ch.stored.size() > 1) {
        ASSERT_EQ(w.size(), 11u) << token_line(w[0]);
        EXPECT_EQ(w[6] + " " + w[7] + " " + w[8], "(mean and SD)");
        EXPECT_NEAR(std::stod(w[9]), mean, 1e-6);
        EXPECT_NEAR(std::stod(w[10]), std::sqrt((sum2 - sum * mean) / (n - 1)), 1e-6);
      } else {
        ASSERT_EQ(w.size(), 8u);
        EXPECT_EQ(w[6], "(mean)");
        EXPECT_NEAR(std::stod(w[7]), mean, 1e-6);
      }
    }
    if (ch.stored.size() == 1) {
      EXPECT_NE(r.out.find("One round stored: no posterior SD"), std::string::npos);
    }
  }
}
