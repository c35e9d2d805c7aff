// Tests of the equations of a model's effects: the numbering, the plans of a record and the
// coefficient they read, and the solutions reader in its two record forms with the caller's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/equations.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;

// Two traits; effect 1 cross-classified (3 levels, positions 4 and 5), effect 2 a covariable nested
// in position 2 for trait 1 and not nested for trait 2 (2 levels, value at position 3), effect 3 of an
// unknown type (4 levels).
common::parfile_model model() {
  common::parfile_model m;
  m.ntrait = 2;
  m.neff = 3;
  m.nlev.allocate(3, 1, 0);
  m.eff_type.allocate(3, 1, 0);
  m.eff_pos.allocate(3, 2, 0);
  m.nest_pos.allocate(3, 2, 0);
  m.nlev(1) = 3, m.nlev(2) = 2, m.nlev(3) = 4;
  m.eff_type(2) = 1, m.eff_type(3) = -1;
  m.eff_pos(1, 1) = 4, m.eff_pos(1, 2) = 5, m.eff_pos(2, 1) = 3, m.eff_pos(2, 2) = 3, m.eff_pos(3, 1) = 1;
  m.nest_pos(2, 1) = 2;
  return m;
}

TEST(Equations, NumberingAndPlans) {
  const common::parfile_model m = model();
  const common::effect_equations eq(m);
  EXPECT_EQ(eq.neq, 18);
  // Traits of a level adjacent, then levels, then effects.
  EXPECT_EQ(eq.equation(1, 1, 1), 1);
  EXPECT_EQ(eq.equation(1, 3, 2), 6);
  EXPECT_EQ(eq.equation(2, 1, 1), 7);
  EXPECT_EQ(eq.equation(3, 4, 2), 18);
  EXPECT_EQ(eq.first(3), 10);
  EXPECT_EQ(eq.levels_before(3), 5);

  // Positions 2..5 kept at indexes 0..3; position 1 not kept.
  const auto plans = common::effect_plans(m, eq, [](std::int32_t p) { return p >= 2 ? p - 2 : -1; });
  ASSERT_EQ(plans.size(), 6u);
  struct Want {
    std::int32_t effect, trait, type, value, level, nest;
  };
  const Want want[] = {{1, 1, 0, -1, 2, 0}, {1, 2, 0, -1, 3, 0}, {2, 1, 1, 1, 0, 2},
                       {2, 2, 1, 1, -1, 0}, {3, 1, -1, -1, -1, 0}, {3, 2, -1, -1, -1, 0}};
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const common::effect_plan& p = plans[k];
    EXPECT_EQ(p.effect, want[k].effect);
    EXPECT_EQ(p.trait, want[k].trait);
    EXPECT_EQ(p.type, want[k].type);
    EXPECT_EQ(p.value, want[k].value) << k;
    EXPECT_EQ(p.level, want[k].level) << k;
    EXPECT_EQ(p.nest, want[k].nest) << k;
    EXPECT_EQ(p.equation(2, m.ntrait), eq.equation(p.effect, 2, p.trait)) << k;
  }

  // What a record gives before its levels are read.
  const float values[] = {7.0f, 2.5f, 1.0f, 3.0f};
  const common::effect_coefficient cross = common::coefficient_of(plans[0], values);
  EXPECT_EQ(cross.coef, 1.0);
  EXPECT_EQ(cross.level, 0);
  const common::effect_coefficient cov = common::coefficient_of(plans[2], values);
  EXPECT_EQ(cov.coef, 2.5);
  EXPECT_EQ(cov.level, 1);
  EXPECT_EQ(cov.fault, common::plan_fault::none);
  common::effect_plan no_value = plans[3];
  no_value.value = -1;
  EXPECT_EQ(common::coefficient_of(no_value, values).coef, 0.0);
  common::effect_plan bad_nest = plans[2];
  bad_nest.nest = -1;
  EXPECT_EQ(common::coefficient_of(bad_nest, values).fault, common::plan_fault::nesting);
  EXPECT_EQ(common::plan_fault_text(bad_nest, common::plan_fault::nesting), "wrong description of nested covariable");
  EXPECT_EQ(common::coefficient_of(plans[4], values).fault, common::plan_fault::type);
  EXPECT_EQ(common::plan_fault_text(plans[4], common::plan_fault::type), "unimplemented effect            3");
}

// The caller's texts, with the outside hook recording the test that failed.
struct reading {
  common::solutions_reading how;
  std::string outside;
  explicit reading(bool one_line, bool own_unreadable) {
    how.one_line = one_line;
    how.no_header = "no header";
    how.cut_short = "cut short: ";
    if (own_unreadable) how.unreadable = "unreadable: ";
    how.outside = [this](const common::solution_record& r, std::string_view test, std::int64_t value, std::int64_t limit,
                         const std::string& where) {
      outside = std::to_string(r.trait) + " " + std::to_string(r.effect) + " " + std::to_string(r.level) + ": " +
                std::string(test) + " " + std::to_string(value) + " " + std::to_string(limit) + ", " + where;
      rt::stop();
    };
  }
};

TEST(Equations, SolutionsReaderRecords) {
  const common::parfile_model m = model();
  const common::effect_equations eq(m);
  struct Case {
    bool one_line;
    std::string text;
    std::int64_t records;
    std::vector<std::pair<int, double>> set;  // equation, value; every other 0
  };
  const std::vector<Case> cases = {
      {true, "h\n1 1 2 0.5 9\n\n2,3,4,-1.5D0\n1 1 2 7\n", 3, {{3, 7.0}, {18, -1.5}}},
      {false, "h\n1 1\n2 0.5 9 9\n  \n2 3\n4 -1.5\n", 2, {{3, 0.5}, {18, -1.5}}},  // records over lines
      {false, "whatever\n", 0, {}},
  };
  for (const Case& c : cases) {
    testsupport::TempDir d;
    d.write("sol", c.text);
    std::vector<double> sol(18, 5.0);
    std::vector<bool> listed;
    reading r(c.one_line, true);
    std::int64_t n = -1;
    const auto out = capture_stdout([&] { n = common::read_solutions_file((d / "sol").string(), m, eq, sol, r.how, &listed); });
    ASSERT_FALSE(out.stopped) << c.text;
    EXPECT_EQ(n, c.records) << c.text;
    std::vector<double> want(18, 0.0);
    std::vector<bool> want_listed(19, false);
    for (const auto& [k, v] : c.set) {
      want[static_cast<std::size_t>(k - 1)] = v;
      want_listed[static_cast<std::size_t>(k)] = true;
    }
    EXPECT_EQ(sol, want) << c.text;
    EXPECT_EQ(listed, want_listed) << c.text;
  }
}

TEST(Equations, SolutionsReaderStops) {
  const common::parfile_model m = model();
  const common::effect_equations eq(m);
  struct Case {
    bool one_line, own_unreadable;
    std::string text;
    int status;
    std::string message;  // on standard error (status 2) or from the outside hook (status 1)
  };
  const std::vector<Case> cases = {
      {false, true, "", 2, "no header"},
      {true, true, "h\n1 1 1\n", 2, "cut short: file F, line 2"},    // one line a record
      {false, true, "h\n1 1 1 1\n1 1\n", 2, "cut short: file F, line 3"},  // the file ends inside a record
      {false, true, "h\n1 x 1 1\n", 2, "unreadable: file F, line 2"},
      {false, true, "h\n1 1 3000000000 1\n", 2, "unreadable: file F, line 2"},  // not a 4-byte integer
      {false, false, "h\n1 1 2.5 1\n", 2, "Value \"2.5\" does not read as an integer from -2147483648 to 2147483647: file F, line 2"},
      {false, false, "h\n1 1 1 abc\n", 2, "Value \"abc\" does not read as a real number: file F, line 2"},
      {true, true, "h\n1 1 1 nan\n", 2, "Solution is not a finite number (NaN): file F, line 2"},
      // The tests in their order: trait before effect before level, the upper limit first.
      {false, true, "h\n3 9 9 1\n", 1, "3 9 9: t > ntrait 3 2, file F, line 2"},
      {false, true, "h\n0 9 9 1\n", 1, "0 9 9: t < 1 0 1, file F, line 2"},
      {false, true, "h\n1 4 9 1\n", 1, "1 4 9: e > neff 4 3, file F, line 2"},
      {false, true, "h\n1 -1 9 1\n", 1, "1 -1 9: e < 1 -1 1, file F, line 2"},
      {true, true, "h\n2 2 1 1\n2 2 3 1\n", 1, "2 2 3: l > nlev(e) 3 2, file F, line 3"},
      {false, true, "h\n2 2 0 1\n", 1, "2 2 0: l < 1 0 1, file F, line 2"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir d;
    testsupport::InDir in(d.path());
    d.write("F", c.text);
    std::vector<double> sol(18, 0.0);
    reading r(c.one_line, c.own_unreadable);
    testing::internal::CaptureStderr();
    const auto out = capture_stdout([&] { common::read_solutions_file("F", m, eq, sol, r.how); });
    const std::string err = testing::internal::GetCapturedStderr();
    rt::reset_units();
    EXPECT_TRUE(out.stopped) << c.text;
    EXPECT_EQ(out.status, c.status) << c.text;
    const std::string& got = c.status == 1 ? r.outside : err;
    EXPECT_NE(got.find(c.message), std::string::npos) << c.text << "\n" << got;
  }
}

} // namespace
