// Genotype codes and the small statistics: valid-code counts, the check and its missing count, the
// recodings in the set-up's order, strided rows; variance, covariance and correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helpers.hpp"
#include "runtime/modules.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;

// Each table row goes through the 32-bit and the 8-bit overloads, which must agree. A row passes
// only when its valid count equals its length, so the empty row passes with 0, while {0, 1, 2, 3}
// counts 3 of 4 and stops.
TEST(GenotypeCodes, CheckAndCount) {
  struct Case {
    std::vector<std::int32_t> row;
    bool passes;
    std::int64_t valid;
  } cases[] = {
      {{}, true, 0},           {{0, 1, 2, 5}, true, 4}, {{5, 0, 5, 2}, true, 4}, {{0, 1, 2, 3}, false, 3},
      {{-1, 0}, false, 1},     {{6}, false, 0},         {{0, 3, 5, 9}, false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(genotypes::count_valid_codes(c.row), c.valid);
    std::vector<std::int8_t> r1(c.row.begin(), c.row.end());
    EXPECT_EQ(genotypes::count_valid_codes(r1), c.valid);
    // Starts at -1 so that a count that was never written cannot pass for zero missing codes; {5,
    // 0, 5, 2} must give 2. It is compared only for rows that pass.
    std::int64_t missing = -1;
    auto out = capture_stdout([&] { genotypes::check_codes_count_missing(c.row, &missing); });
    EXPECT_EQ(out.stopped, !c.passes);
    if (c.passes) {
      EXPECT_EQ(out.out, "");
      EXPECT_EQ(missing, std::count(c.row.begin(), c.row.end(), 5));
    } else {
      EXPECT_EQ(out.out, " Genotypes should only contain 0, 1, 2 and 5\n");
    }
    auto out1 = capture_stdout([&] { genotypes::check_genotype_codes(r1); });
    EXPECT_EQ(out1.stopped, !c.passes);
  }
}

// The QMSim recoding turns 3 and 4 into 1, the AIPL one turns them into 5. With both on, the first
// leaves no 3 or 4 for the second, so {3, 4, 5, 0, 2} ends as {1, 1, 5, 0, 2}; the reverse order
// would give {5, 5, 5, 0, 2}.
TEST(GenotypeCodes, RecodingsInTheSetUpOrder) {
  struct Case {
    bool qmsim, aipl;
    std::vector<std::int32_t> after;
  } cases[] = {{true, false, {1, 1, 5, 0, 2}}, {false, true, {5, 5, 5, 0, 2}}, {true, true, {1, 1, 5, 0, 2}}};
  for (const auto& c : cases) {
    std::vector<std::int32_t> row{3, 4, 5, 0, 2};
    std::vector<std::int8_t> r1(row.begin(), row.end());
    if (c.qmsim) {
      genotypes::recode_qmsim(row);
      genotypes::recode_qmsim(r1);
    }
    if (c.aipl) {
      genotypes::recode_missing_aipl(row);
      genotypes::recode_missing_aipl(r1);
    }
    EXPECT_EQ(row, c.after);
    EXPECT_EQ(std::vector<std::int32_t>(r1.begin(), r1.end()), c.after);
    EXPECT_FALSE(capture_stdout([&] { genotypes::check_genotype_codes(row); }).stopped);
  }
  // A row with a stride: every second element of the array.
  std::vector<std::int32_t> a{3, 9, 4, 9, 1, 9};
  // Three elements at stride 2 are 3, 4 and 1. The 9s between them must survive, which shows that
  // the recoding writes only through the stride.
  genotypes::recode_missing_aipl(genotypes::row_view<std::int32_t>(a.data(), 3, 2));
  EXPECT_EQ(a, (std::vector<std::int32_t>{5, 9, 5, 9, 1, 9}));
  EXPECT_EQ(genotypes::count_valid_codes(genotypes::row_view<const std::int32_t>(a.data(), 3, 2)), 3);
  // Starting one element later, the same stride meets only the 9s, hence no valid code.
  EXPECT_EQ(genotypes::count_valid_codes(genotypes::row_view<const std::int32_t>(a.data() + 1, 3, 2)), 0);
}

// Points into v without copying, so v must outlive the view; a braced temporary lasts to the end
// of the full expression, long enough for the calls here. The length is a whole division: 4 values
// at stride 2 give 2.
genotypes::vec_view view(const std::vector<double>& v, std::int64_t stride = 1) {
  return {v.data(), static_cast<std::int64_t>(v.size()) / stride, stride};
}

TEST(Variance, VarianceAndCorrelation) {
  EXPECT_EQ(genotypes::vector_variance(view({})), 0.0);
  // One value leaves n - 1 = 0 as the divisor, so the result is NaN, whereas an empty vector gives
  // 0.
  EXPECT_TRUE(std::isnan(genotypes::vector_variance(view({3.0}))));
  EXPECT_DOUBLE_EQ(genotypes::vector_variance(view({1, 2, 3, 4})), 5.0 / 3.0);
  // Every second element of (1, 9, 3, 9): 1 and 3.
  EXPECT_DOUBLE_EQ(genotypes::vector_variance(view({1, 9, 3, 9}, 2)), 2.0);

  // Several vectors at once (a group of four, then three one by one): each to the bit as the two
  // passes in vector order give it, and as vector_variance; n = 0 gives zeros.
  {
    std::vector<std::vector<double>> v(7, std::vector<double>(1001));
    for (std::size_t j = 0; j < v.size(); ++j)
      for (std::size_t i = 0; i < v[j].size(); ++i) v[j][i] = std::sin(0.37 * i + j) * 1e3 + 1.0 / (i + j + 1);
    std::vector<const double*> p;
    for (const auto& x : v) p.push_back(x.data());
    // The filler -1 cannot be a variance, so a slot left unwritten shows up.
    std::vector<double> got(v.size(), -1.0);
    genotypes::vector_variances(p, 1001, got.data());
    for (std::size_t j = 0; j < v.size(); ++j) {
      double s = 0, q = 0;
      for (double a : v[j]) s += a;
      const double mean = s / 1001;
      for (double a : v[j]) q += (a - mean) * (a - mean);
      // Exact equality holds only if the sums are added in element order, because floating-point
      // addition depends on order; 1000 is n - 1.
      EXPECT_EQ(got[j], q / 1000) << j;
      EXPECT_EQ(got[j], genotypes::vector_variance(view(v[j]))) << j;
    }
    genotypes::vector_variances(p, 0, got.data());
    EXPECT_EQ(got, std::vector<double>(v.size(), 0.0));
  }

  // The warning switch lives in shared module state, so it is reset before use.
  rt::reset_modules();
  const std::vector<double> x{1, 2, 4, 7, 11};
  std::vector<double> y, z;
  for (double v : x) {
    y.push_back(2 * v + 1);
    z.push_back(-v);
  }
  EXPECT_NEAR(genotypes::compute_corr(view(x), view(y), genotypes::state().corr_warn), 1.0, 1e-14);
  EXPECT_NEAR(genotypes::compute_corr(view(x), view(z), genotypes::state().corr_warn), -1.0, 1e-14);
  // Against a hand-worked case: x = (1, 2, 3), y = (1, 3, 2): cov 0.5, variances 1 and 1.
  EXPECT_DOUBLE_EQ(genotypes::compute_cov(view({1, 2, 3}), view({1, 3, 2})), 0.5);
  EXPECT_DOUBLE_EQ(genotypes::compute_corr(view({1, 2, 3}), view({1, 3, 2}), genotypes::state().corr_warn), 0.5);
  // Given variances are used as they stand.
  genotypes::corr_args a;
  // The covariance stays 0.5, so the result is 0.5 / sqrt(4 * 1) = 0.25.
  a.var_x = 4.0;
  a.var_y = 1.0;
  EXPECT_DOUBLE_EQ(genotypes::compute_corr(view({1, 2, 3}), view({1, 3, 2}), genotypes::state().corr_warn, a), 0.25);
}

// The order of calls matters: the switch is kept in the state between calls, so the cases that
// expect warnings must run before the quiet one.
TEST(Variance, ZeroVarianceWarningsAndTheirSwitch) {
  rt::reset_modules();
  const std::vector<double> c{2, 2, 2}, v{1, 2, 3};
  // Starts at 1 so that the 0 returned for a zero variance is seen to be assigned.
  double r = 1;
  auto out = capture_stdout([&] { r = genotypes::compute_corr(view(c), view(v), genotypes::state().corr_warn); });
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(lines_of(out.out), std::vector<std::string>{"     Variance of 1st is Zero !!"});
  out = capture_stdout([&] { r = genotypes::compute_corr(view(c), view(c), genotypes::state().corr_warn); });
  EXPECT_EQ(lines_of(out.out),
            (std::vector<std::string>{"     Variance of 1st is Zero !!", "     Variance of 2nd is Zero !!"}));
  out = capture_stdout([&] { r = genotypes::compute_corr(view(v), view(c), genotypes::state().corr_warn); });
  EXPECT_EQ(lines_of(out.out), std::vector<std::string>{"     Variance of 2nd is Zero !!"});
  // warn false silences every later call that omits it.
  genotypes::corr_args quiet;
  quiet.warn = false;
  out = capture_stdout([&] { genotypes::compute_corr(view(c), view(v), genotypes::state().corr_warn, quiet); });
  EXPECT_EQ(out.out, "");
  out = capture_stdout([&] { genotypes::compute_corr(view(c), view(v), genotypes::state().corr_warn); });
  EXPECT_EQ(out.out, "");
  EXPECT_FALSE(genotypes::state().corr_warn);
  // Different lengths: both lines, and only the common part is read.
  const std::vector<double> longer{1, 3, 2, 100};
  out = capture_stdout([&] { r = genotypes::compute_cov(view({1, 2, 3}), view(longer)); });
  EXPECT_EQ(r, 0.5);
  EXPECT_EQ(lines_of(out.out), std::vector<std::string>{" lengths of x and y differ, covar"});
  // The switch is still off here, yet both length messages appear: it governs only the
  // zero-variance lines.
  out = capture_stdout([&] { genotypes::compute_corr(view({1, 2, 3}), view(longer), genotypes::state().corr_warn); });
  EXPECT_EQ(lines_of(out.out),
            (std::vector<std::string>{" lengths of x and y differ, corr", " lengths of x and y differ, covar"}));
  // Turns the warnings back on for tests that run later in the same process.
  rt::reset_modules();
}

} // namespace
