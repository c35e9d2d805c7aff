// Formula evaluation: the table of formulas against the same expressions in C++, the numeric rules
// of the rounding functions, the guards and their error value, and evaluations without a program.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formula/formula.hpp"
#include "formula_table.hpp"
#include "runtime/modules.hpp"

// Number of allocations the test binary has made (alloc_count.cpp).
long allocation_count();

namespace {

// Evaluates compiled formulas and compares the results with C++ arithmetic, through three routes:
// eval_formula on the module's program, eval_formula_guarded on the same program, and
// run_formula_code on a stored record. A formula has to be compiled into the shared module first,
// and the next compilation replaces it. The plain routes let infinities and NaN through and answer
// NaN when there is no valid program; the guarded one returns the fixed error value below, both
// then and when an operand or result breaks a limit. The number is written out here so that a
// change of the library's constant is noticed.
const double error_value = -7.093986725180096e-35;

class Eval : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { formula::release_formula(); }
  // Compiles text with the full preparation and the names x and y; the status must be "ok".
  void compile(const std::string& text) {
    formula::release_formula();
    // The preparation rewrites its argument, so it works on a copy.
    std::string t = text;
    std::string status;
    formula::compile_formula_stat(t, {"x", "y"}, status);
    ASSERT_EQ(status, "ok") << text << ": " << formula::formula_module().message;
  }
};

TEST_F(Eval, TableAgreesWithTheSameExpressionsInCpp) {
  for (const auto& c : formula_test::formula_table()) {
    std::string text = c.text;
    std::string status;
    formula::compiled_formula record;
    formula::release_formula();
    // One compilation serves the whole grid: the program stays in the module and in the record
    // while x and y change.
    formula::compile_formula_stat(text, {"x", "y"}, status, &record);
    ASSERT_EQ(status, "ok") << c.text << ": " << formula::formula_module().message;
    for (double x : formula_test::grid_x())
      for (double y : formula_test::grid_y()) {
        const std::vector<double> v = {x, y};
        const double want = c.expected(x, y);
        // A NaN or infinite reference value cannot be compared within a tolerance, so a new table
        // row or grid value has to keep the expression finite.
        ASSERT_TRUE(std::isfinite(want)) << c.text << " at " << x << ", " << y;
        // The tolerance is relative. Where the expected value is 0, as for aint(x*2) at x = 0.3,
        // it becomes 0 and the result must match exactly.
        const double tol = 1e-14 * std::fabs(want);
        EXPECT_NEAR(formula::eval_formula(v), want, tol) << c.text << " at " << x << ", " << y;
        EXPECT_NEAR(formula::eval_formula_guarded(v), want, tol) << c.text << " at " << x << ", " << y;
        EXPECT_NEAR(formula::run_formula_code(v, record), want, tol) << c.text;
      }
  }
}

TEST_F(Eval, RoundingFunctions) {
  struct row {
    const char* text;
    double x;
    double value;
  };
  // nint and floor deliver a 32-bit integer, and a result outside that range becomes -2147483648.
  // The range applies after rounding: 2147483647.4 rounds to 2147483647 and fits, 2147483647.5
  // rounds to 2147483648 and does not. Halves go away from zero. The value 0.49999999999999994
  // must give 0, which rounding by adding 0.5 and cutting would miss, because that sum is 1 in
  // double precision.
  const row rows[] = {
      {"nint(x)", 2.5, 3},
      {"nint(x)", -2.5, -3},
      {"nint(x)", 0.49999999999999994, 0},
      {"nint(x)", 2147483647.4, 2147483647},
      {"nint(x)", 3e9, -2147483648.0},
      {"nint(x)", -3e9, -2147483648.0},
      {"nint(x)", 2147483647.5, -2147483648.0},
      {"anint(x)", 2.5, 3},
      {"anint(x)", -2.5, -3},
      {"anint(x)", 3e9 + 0.5, 3e9 + 1},  // no integer range
      {"aint(x)", -2.7, -2},
      {"aint(x)", 2.7, 2},
      {"floor(x)", -2.5, -3},
      {"floor(x)", 2.5, 2},
      {"floor(x)", 3e9, -2147483648.0},
      {"floor(x)", -2147483648.5, -2147483648.0},
      {"sind(x)", 90, 1},
      {"cosd(x)", 180, -1},
      {"sind(x)", -30, -0.5},
      {"sin(pi)", 0, 1.2246467991473532e-16},
  };
  for (const auto& r : rows) {
    compile(r.text);
    const std::vector<double> v = {r.x, 0};
    EXPECT_NEAR(formula::eval_formula(v), r.value, 1e-15 * std::fabs(r.value)) << r.text << " " << r.x;
    EXPECT_NEAR(formula::eval_formula_guarded(v), r.value, 1e-15 * std::fabs(r.value)) << r.text;
  }
  compile("nint(x)+floor(x)");
  // NaN fits no integer either, so both functions give -2147483648 and the sum is twice that.
  EXPECT_EQ(formula::eval_formula(std::vector<double>{std::nan(""), 0}), -2.0 * 2147483648.0);
  compile("tand(x)");
  EXPECT_NEAR(formula::eval_formula(std::vector<double>{45, 0}), 1, 1e-15);

  // anint of zero: -0 when guarded, the sign of x otherwise
  compile("anint(x)");
  // Zero and minus zero compare equal, so only the sign bit can tell these results apart.
  EXPECT_FALSE(std::signbit(formula::eval_formula(std::vector<double>{0.0, 0})));
  EXPECT_TRUE(std::signbit(formula::eval_formula_guarded(std::vector<double>{0.0, 0})));
  EXPECT_TRUE(std::signbit(formula::eval_formula(std::vector<double>{-0.3, 0})));
  EXPECT_FALSE(std::signbit(formula::eval_formula_guarded(std::vector<double>{0.3, 0})));
}

TEST_F(Eval, GuardsGiveTheErrorValue) {
  EXPECT_EQ(formula::guard_error_value, error_value);
  struct row {
    const char* text;
    double x;
    bool fails;
    double value;  // when it passes
  };
  // Most limits are tested in pairs, just inside and just outside: exp(55) passes and exp(56)
  // fails. Intermediate values count as well: x-x at 1e61 would be 0, but loading x already breaks
  // the limit, while a magnitude of exactly 1e60 is accepted. NaN as an input trips no guard and
  // comes out as NaN.
  const row rows[] = {
      {"1/1e-31", 0, true, 0},       {"1/1e-29", 0, false, 1e29},
      {"10^29", 0, true, 0},         {"10^28", 0, false, 1e28},
      {"(-8)^0.5", 0, true, 0},      {"(-8)^3", 0, false, -512},
      {"(-8)^x", 3e9, true, 0},      {"log(0)", 0, true, 0},
      {"log(-1)", 0, true, 0},       {"log10(1e-16)", 0, true, 0},
      {"sqrt(-1)", 0, true, 0},      {"exp(56)", 0, true, 0},
      {"exp(55)", 0, false, std::exp(55.0)},
      {"cosh(61)", 0, true, 0},      {"sinh(-100)", 0, false, std::sinh(-100.0)},
      {"asin(1.5)", 0, true, 0},     {"acos(-1.5)", 0, true, 0},
      {"atan(2e10)", 0, true, 0},    {"tan(1.5707)", 0, true, 0},
      {"tan(-4.7124)", 0, true, 0},  {"tan(1.5)", 0, false, std::tan(1.5)},
      {"x", 1e61, true, 0},          {"x-x", 1e61, true, 0},
      {"1e30*1e31", 0, true, 0},     {"x*1", -1e60, false, -1e60},
      {"1/x", std::nan(""), false, std::nan("")},
  };
  for (const auto& r : rows) {
    compile(r.text);
    const std::vector<double> v = {r.x, 0};
    const double g = formula::eval_formula_guarded(v);
    if (r.fails) {
      // Compared exactly, because the error value is so close to zero that an ordinary tolerance
      // would also accept 0.
      EXPECT_EQ(g, error_value) << r.text;
    } else if (std::isnan(r.value)) {
      EXPECT_TRUE(std::isnan(g)) << r.text;
    } else {
      EXPECT_NEAR(g, r.value, 1e-15 * std::fabs(r.value)) << r.text;
    }
  }
  // without guards the arithmetic flows on
  compile("1/x");
  EXPECT_EQ(formula::eval_formula(std::vector<double>{0, 0}), std::numeric_limits<double>::infinity());
  compile("sqrt(x)");
  EXPECT_TRUE(std::isnan(formula::eval_formula(std::vector<double>{-1, 0})));
  compile("10^29");
  EXPECT_EQ(formula::eval_formula(std::vector<double>{0, 0}), std::pow(10.0, 29.0));
}

TEST_F(Eval, NoValidProgramGivesNaN) {
  const std::vector<double> v = {1, 2};
  EXPECT_TRUE(std::isnan(formula::eval_formula(v)));  // empty module
  // The two routes report a missing program differently, so a caller has to test for NaN with one
  // and for the error value with the other.
  EXPECT_EQ(formula::eval_formula_guarded(v), error_value);
  for (const char* bad : {"x^-2", "(x)(y)", "2(x)", "z+1", "", "x+"}) {
    formula::release_formula();
    formula::compile_formula_raw(bad, {"x", "y"});
    ASSERT_NE(formula::formula_module().compile_status, "ok") << bad;
    EXPECT_TRUE(std::isnan(formula::eval_formula(v))) << bad;
    EXPECT_EQ(formula::eval_formula_guarded(v), error_value) << bad;
  }
  // fewer values than names
  compile("x+1");
  // The number of values is checked against the names given at compilation, not against those the
  // formula uses: x+1 needs just x, yet one value for the two names is too few.
  EXPECT_TRUE(std::isnan(formula::eval_formula(std::vector<double>{1})));
  EXPECT_EQ(formula::eval_formula_guarded(std::vector<double>{}), error_value);
}

TEST_F(Eval, EvaluationsAreIndependentAndAllocateNothing) {
  formula::compiled_formula record;
  std::string text = "sqrt(x*x+y*y)*nint(y)-sind(x)^2/(1+exp(-y))";
  std::string status;
  formula::compile_formula_stat(text, {"x", "y"}, status, &record);
  ASSERT_EQ(status, "ok");
  // For a the formula gives about 19.997. For b the first term vanishes, since nint(0.25) is 0,
  // and about -0.000385 remains. Results this far apart would reveal a value left over from the
  // previous call.
  const std::vector<double> a = {3, 4}, b = {-1.5, 0.25};
  const auto expected = [](double x, double y) {
    return std::sqrt(x * x + y * y) * std::round(y) -
           std::pow(std::sin(x * formula_test::pi / 180), 2) / (1 + std::exp(-y));
  };
  // Read after the compilation and after the vectors are built, so that only the six evaluations
  // lie between the two counts.
  const long before = allocation_count();
  double r[6];
  r[0] = formula::eval_formula(a);
  r[1] = formula::eval_formula(b);
  r[2] = formula::eval_formula_guarded(a);
  r[3] = formula::eval_formula_guarded(b);
  r[4] = formula::run_formula_code(a, record);
  r[5] = formula::run_formula_code(b, record);
  EXPECT_EQ(allocation_count(), before);
  for (int i = 0; i < 6; ++i) {
    // Even places hold the results for a, odd ones those for b.
    const double want = i % 2 == 0 ? expected(3, 4) : expected(-1.5, 0.25);
    EXPECT_NEAR(r[i], want, 1e-14 * std::fabs(want)) << i;
  }
}

} // namespace
