// Formula compiler under random input: every text ends in a status, with a message unless "ok",
// and every "ok" program is well formed for the stack machine.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "formula/formula.hpp"
#include "formula_table.hpp"

namespace {

const std::vector<std::string> names = {"x", "y"};

// Stack effects of the module's program, worked out here from the opcode table: never below one
// value for a unary, two for a binary opcode, one value at the end; every opcode known, every
// constant present.
::testing::AssertionResult well_formed(const formula::formula_state& s) {
  long depth = 0, pushes = 0;
  for (int i = 0; i < s.ncode; ++i) {
    const int op = s.code[static_cast<std::size_t>(i)];
    if (op == 1 || (op > 28 && op <= 28 + static_cast<int>(names.size()))) {
      ++depth;
      if (op == 1) ++pushes;
    } else if (op >= 3 && op <= 7) {
      if (depth < 2) return ::testing::AssertionFailure() << "binary opcode " << i << " underflows";
      --depth;
    } else if (op == 2 || (op >= 8 && op <= 28)) {
      if (depth < 1) return ::testing::AssertionFailure() << "unary opcode " << i << " underflows";
    } else {
      return ::testing::AssertionFailure() << "unknown opcode " << op;
    }
    if (static_cast<std::size_t>(depth) > s.stack.size())
      return ::testing::AssertionFailure() << "stack overflow at opcode " << i;
  }
  if (depth != 1) return ::testing::AssertionFailure() << depth << " values left";
  if (pushes != s.nconstants) return ::testing::AssertionFailure() << "constants do not match";
  return ::testing::AssertionSuccess();
}

// Compiles text both ways (prepared and raw) and checks the outcome.
void compile_and_check(const std::string& input) {
  for (bool prepared : {true, false}) {
    formula::release_formula();
    std::string text = input;
    std::string status = "unset";
    if (prepared) formula::compile_formula_stat(text, names, status);
    else formula::compile_formula_raw(text, names);
    const auto& s = formula::formula_module();
    if (!prepared) status = s.compile_status;
    ASSERT_EQ(status, s.compile_status);
    ASSERT_FALSE(status.empty());
    ASSERT_LE(status.size(), formula::status_length);
    if (status == "ok") {
      ASSERT_TRUE(s.message.empty()) << input;
      ASSERT_TRUE(well_formed(s)) << (prepared ? "prepared: " : "raw: ") << input.substr(0, 200);
      const std::vector<double> v = {0.7, -1.3};
      formula::eval_formula(v);
      formula::eval_formula_guarded(v);
    } else {
      ASSERT_FALSE(s.message.empty()) << status << ": " << input.substr(0, 200);
      const std::vector<double> v = {0.7, -1.3};
      ASSERT_TRUE(std::isnan(formula::eval_formula(v)));
    }
  }
  formula::release_formula();
}

// Characters random texts are drawn from, formula characters weighted by repetition.
const std::string alphabet =
    "xxyy0123456789..++--**//^^(((())))[]{},,  eEdDsincotaqrlgfhbpXY\t#;=!";

const std::vector<std::string> fragments = {"sin(", "log10(", "floor(", "sqrt(", "pi", "ln", "**",
                                            "1e-", "2d+", "x", "y", "(", ")", "^-", "erro"};

std::string random_text(std::mt19937_64& rng, std::size_t length) {
  std::string t;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> frag(0, fragments.size() - 1);
  std::uniform_int_distribution<int> coin(0, 3);
  while (t.size() < length) {
    if (coin(rng) == 0) t += fragments[frag(rng)];
    else t += alphabet[pick(rng)];
  }
  t.resize(length);
  return t;
}

TEST(FormulaFuzz, RandomTextsEndInAStatus) {
  std::mt19937_64 rng(20240555);
  std::uniform_int_distribution<std::size_t> short_length(0, 40);
  for (int i = 0; i < 3000; ++i) compile_and_check(random_text(rng, short_length(rng)));
  std::uniform_int_distribution<std::size_t> long_length(400, 2000);
  for (int i = 0; i < 200; ++i) compile_and_check(random_text(rng, long_length(rng)));
  for (std::size_t length : {99999ul, 100000ul}) compile_and_check(random_text(rng, length));
  // long texts of one kind: deep nesting, long chains, one huge token
  compile_and_check(std::string(50000, '(') + "x" + std::string(50000, ')'));
  std::string chain = "x";
  while (chain.size() < 100000) chain += "*y-x/2";
  compile_and_check(chain);
  compile_and_check(std::string(100000, 'x'));
  compile_and_check(std::string(100000, '9'));
}

TEST(FormulaFuzz, MutationsOfTheTableEndInAStatus) {
  std::mt19937_64 rng(55);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (const auto& c : formula_test::formula_table()) {
    const std::string base = c.text;
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (int k = 0; k < 6; ++k) {
        std::string replaced = base;
        replaced[at] = alphabet[pick(rng)];
        compile_and_check(replaced);
      }
      compile_and_check(base.substr(0, at) + base.substr(at + 1));
      compile_and_check(base.substr(0, at) + alphabet[pick(rng)] + base.substr(at));
    }
  }
}

} // namespace
