// Formula compiler: opcodes and constants of prepared texts, statuses and their messages, the entry
// routines, the stored record and the module's lifecycle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formula/formula.hpp"
#include "runtime/modules.hpp"

namespace {

using formula::formula_module;

// Compiles short formula texts and compares what the formula module then holds: postfix opcodes,
// constants, status and message. The module is one shared state reached through formula_module(),
// so the fixture resets it before a test and releases it afterwards. Tests of the parser hand
// their text straight to compile_formula_raw; tests of the entry routines use compile_formula_stat
// or compile_formula, which prepare the text first. The two helpers copy the module's arrays only
// up to ncode and nconstants, because the arrays can be longer than the program in them.
std::vector<std::int32_t> program() {
  const auto& s = formula_module();
  return {s.code.begin(), s.code.begin() + s.ncode};
}
// Constants stand in the order in which the opcodes 1 of the program take them, so 2d+3-.5 gives
// 2000 and then 0.5.
std::vector<double> constants() {
  const auto& s = formula_module();
  return {s.constants.begin(), s.constants.begin() + s.nconstants};
}

// Each test starts from the module as at load and ends with an empty module.
class Compile : public ::testing::Test {
protected:
  // A release would not be enough here: formula_status survives release_formula, so a test that
  // expects it empty would depend on the tests run before it.
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { formula::release_formula(); }
  // Compiles without the preparation, so the text must already be in lower case, without blanks
  // and with ^ for powers. The position of a name in the list sets its opcode: the first is 29,
  // the second 30.
  void raw(const std::string& text, const std::vector<std::string>& names = {"x", "y"}) {
    formula::release_formula();
    formula::compile_formula_raw(text, names);
  }
};

// Operands come before their operator in the code. In x-y*2+x/y the opcodes load x, y and the
// constant 2, multiply (5), subtract (4), load x and y, divide (6) and add (3). The subtraction is
// written before the second term is read, which makes operators of equal rank group from the left.
TEST_F(Compile, PostfixCodeOfPreparedTexts) {
  struct row {
    const char* text;
    std::vector<std::int32_t> code;
    std::vector<double> constants;
  };
  // Negation (2) binds more loosely than the power (7), so -x^2 negates last, while x^(-2) negates
  // the constant before the power. A leading plus and redundant parentheses leave no opcode. In
  // 2d+3 the sign belongs to the exponent, so the whole is one number.
  const row rows[] = {
      {"x+y*2", {29, 30, 1, 5, 3}, {2}},
      {"x-y-2", {29, 30, 4, 1, 4}, {2}},
      {"x/y/2", {29, 30, 6, 1, 6}, {2}},
      {"x-y*2+x/y", {29, 30, 1, 5, 4, 29, 30, 6, 3}, {2}},
      {"-x^2", {29, 1, 7, 2}, {2}},
      {"x^(-2)", {29, 1, 2, 7}, {2}},
      {"x*-y", {29, 30, 2, 5}, {}},
      {"+x", {29}, {}},
      {"((x))", {29}, {}},
      {"sin(x)^2", {29, 8, 1, 7}, {2}},
      {"sqrt(x+1)", {29, 1, 3, 26}, {1}},
      {"1.5e-3*x", {1, 29, 5}, {0.0015}},
      {"2d+3-.5", {1, 1, 4}, {2000, 0.5}},
      // more pending operators of one kind than two at once
      {"x*(y*(x*y))", {29, 30, 29, 30, 5, 5, 5}, {}},
      {"x-(y-(x-(y-1)))", {29, 30, 29, 30, 1, 4, 4, 4, 4}, {1}},
      {"x/(y*(x/(y*(x/y))))", {29, 30, 29, 30, 29, 30, 6, 5, 6, 5, 6}, {}},
  };
  for (const auto& r : rows) {
    raw(r.text);
    EXPECT_EQ(formula_module().compile_status, "ok") << r.text << ": " << formula_module().message;
    EXPECT_EQ(program(), r.code) << r.text;
    EXPECT_EQ(constants(), r.constants) << r.text;
  }
}

// A function is a unary opcode placed after its argument, so a call on x gives two opcodes: 29 and
// the function's own number.
TEST_F(Compile, EveryFunctionNameHasItsOpcode) {
  const std::pair<const char*, std::int32_t> functions[] = {
      {"sin", 8},   {"cos", 9},    {"tan", 10},   {"asin", 11},  {"acos", 12}, {"atan", 13},
      {"sinh", 14}, {"cosh", 15},  {"tanh", 16},  {"sind", 17},  {"cosd", 18}, {"tand", 19},
      {"log", 20},  {"log10", 21}, {"nint", 22},  {"anint", 23}, {"aint", 24}, {"exp", 25},
      {"sqrt", 26}, {"abs", 27},   {"floor", 28}};
  for (const auto& [name, op] : functions) {
    raw(std::string(name) + "(x)");
    EXPECT_EQ(formula_module().compile_status, "ok") << name;
    EXPECT_EQ(program(), (std::vector<std::int32_t>{29, op})) << name;
  }
  // A variable named like a function is never reached; names come before numbers.
  raw("sin(sin)", {"sin"});
  EXPECT_EQ(formula_module().compile_status, "error4");
  raw("2+1", {"2"});
  EXPECT_EQ(program(), (std::vector<std::int32_t>{29, 1, 3}));
}

// The statuses sort faults by kind: error1 for unbalanced parentheses, error2 for something other
// than a closing parenthesis where one is due, error3 for an opening one straight after a closed
// group, error4 for a missing operand and error5 for text left over. Tokens and positions count
// from 1, and a function name is one token: in sin+1 the plus is token 2 at position 4.
TEST_F(Compile, StatusesNameTheFaultAndItsPlace) {
  struct row {
    const char* text;
    const char* status;
    const char* place;  // part of the message
  };
  const std::string long_token = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  // A second power in a row is not parsed, but the status depends on where it stands. Inside
  // parentheses it turns up where the closing one is expected, giving error2; at the top level the
  // parse simply ends before it, giving error5.
  const row rows[] = {
      {"(a+b", "error1", "position 1"},
      {"x)+(y))", "error1", "position 2"},
      {"(x^y^2)", "error2", "token 5 (position 5)"},
      {"sin(x", "error1", "position 4"},
      {"(x)(y)", "error3", "token 4 (position 4)"},
      {"x^-2", "error4", "token 3 (position 3)"},
      {"sin+1", "error4", "token 2 (position 4)"},
      {"x^", "error4", "end of the formula"},
      {"x+", "error4", "end of the formula"},
      {"sin", "error4", "end of the formula"},
      {"x*()", "error4", "token 4"},
      {"", "error4", "no token"},
      {"   ", "error4", "no token"},
      // input the parse does not reach
      {"2(x)", "error5", "token 2 (position 2)"},
      {"2^3^2", "error5", "token 4 (position 4)"},
      {"x y", "error5", "token 2"},
      {"1,5*x", "error5", "token 1 (position 1)"},
      {"x\t+y", "Variable not found: x\t", "token 1"},  // a TAB is part of a name
      // neither a variable nor a number
      {"z", "Variable not found: z", "token 1"},
      {"x,y", "Variable not found: x,y", "token 1"},
      {"2x", "Variable not found: 2x", "token 1"},
      {"x+nan", "Variable not found: nan", "token 3 (position 3)"},
      {"inf", "Variable not found: inf", "token 1"},
      {"infinity*x", "Variable not found: infinity", "token 1"},
      {"1e400", "Variable not found: 1e400", "token 1"},
      {"1.2.3", "Variable not found: 1.2.3", "token 1"},
      {"1e", "Variable not found: 1e", "token 1"},
      {",5", "Variable not found: ,", "token 1"},
      {"X", "Variable not found: X", "token 1"},
      // the last error found is the status; unread input does not hide an earlier error
      {"x^-2+z", "Variable not found: z", "token 6"},
      {"z*(x)(y)", "Variable not found: z", "token 1"},  // the parse stays at z
      {"z(x)", "Variable not found: z", "token 1"},
      {"1,5+z", "Variable not found: z", "token 3"},
  };
  for (const auto& r : rows) {
    raw(r.text);
    const auto& s = formula_module();
    EXPECT_EQ(s.compile_status, r.status) << r.text;
    EXPECT_NE(s.message.find(r.place), std::string::npos) << r.text << ": " << s.message;
  }
  raw("1+" + long_token);
  // The status keeps at most 16 characters of the unknown name: the fixed part "Variable not
  // found: " has 20, which makes 36 in total.
  EXPECT_EQ(formula_module().compile_status, "Variable not found: " + long_token.substr(0, 16));
  EXPECT_EQ(formula_module().compile_status.size(), 36u);
  // a token of more than 20 characters never matches a name
  raw(long_token, {long_token});
  EXPECT_EQ(formula_module().compile_status, "Variable not found: " + long_token.substr(0, 16));
}

TEST_F(Compile, NestingIsLimited) {
  // Builds x wrapped in depth copies of open and close; depth 2 with plain parentheses gives
  // ((x)).
  const auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += open;
    t += "x";
    for (int i = 0; i < depth; ++i) t += close;
    return t;
  };
  // The limit itself is still accepted, and the parentheses add no code, so only the load of x
  // remains.
  raw(nested(formula::max_nesting, "(", ")"));
  EXPECT_EQ(formula_module().compile_status, "ok");
  EXPECT_EQ(program(), std::vector<std::int32_t>{29});
  // One level more fails at the parenthesis that crosses the limit. With nothing but parentheses
  // before x, token number and depth are the same, so token 257 means that 256 levels are allowed.
  raw(nested(formula::max_nesting + 1, "(", ")"));
  EXPECT_EQ(formula_module().compile_status, "error6");
  EXPECT_NE(formula_module().message.find("token 257"), std::string::npos);
  // deep enough to break the parser's stack without the limit
  raw(nested(50000, "sin(-", ")"));
  EXPECT_EQ(formula_module().compile_status, "error6");
}

TEST_F(Compile, EntryRoutinesAndTheirStatuses) {
  std::string status;
  std::string text = "x+1";
  // Names are compared as given: the text is in lower case after the preparation, so a name in
  // capitals cannot match it.
  formula::compile_formula_stat(text, {"X"}, status);
  EXPECT_EQ(status, "Variable not found: x");
  formula::release_formula();
  // After a release the status is "ok" again although the module holds no program, so "ok" alone
  // does not mean that there is something to evaluate.
  EXPECT_EQ(formula_module().compile_status, "ok");

  // The entry routines rewrite the caller's string, which is why the text is set again before each
  // call.
  text = "x+1";
  formula::compile_formula_stat(text, {"x"}, status);
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(program(), (std::vector<std::int32_t>{29, 1, 3}));
  EXPECT_EQ(constants(), std::vector<double>{1});
  // compile_formula_stat does not publish; compile_formula does, and a release keeps it
  EXPECT_EQ(formula_module().formula_status, "");
  formula::release_formula();
  text = "z";
  formula::compile_formula(text, {"x"});
  EXPECT_EQ(formula_module().formula_status, "Variable not found: z");
  formula::release_formula();
  EXPECT_EQ(formula_module().formula_status, "Variable not found: z");
  text = "x";
  formula::compile_formula_stat(text, {"x"}, status);
  EXPECT_EQ(formula_module().formula_status, "Variable not found: z");

  // input the parse does not reach, after the full preparation
  text = "2[x]";
  // The square bracket gets past the syntax check, which would stop 2(x), and is turned into a
  // parenthesis only afterwards. The fault therefore reaches the parser and ends as error5.
  formula::compile_formula_stat(text, {"x"}, status);
  EXPECT_EQ(status, "error5");
  formula::release_formula();

  // a compilation without a release in between starts afresh
  formula::compile_formula_raw("z", {"x"});
  formula::compile_formula_raw("x", {"x"});
  EXPECT_EQ(formula_module().compile_status, "ok");
  EXPECT_EQ(program(), std::vector<std::int32_t>{29});
}

// A failed check replaces the text by erro. The list of names includes erro on purpose: without
// special treatment the replaced text would compile as that variable and the fault would be lost.
TEST_F(Compile, FailedCheckIsReportedWhateverTheNames) {
  for (const char* bad : {"*x", "a**-b", "(a+b)c", "2(a)", "pi(x)", "sin x", "x*expo"}) {
    std::string text = bad;
    std::string status;
    formula::compile_formula_stat(text, {"erro", "x", "a", "b", "c", "expo"}, status);
    EXPECT_EQ(status, "Variable not found: erro") << bad;
    EXPECT_NE(formula_module().message.find("syntax check"), std::string::npos) << bad;
    EXPECT_NE(formula_module().message.find("position"), std::string::npos) << bad;
    // Six values match the six names, so the NaN comes from the failed compilation and not from a
    // shortage of values.
    EXPECT_TRUE(std::isnan(formula::eval_formula(std::vector<double>(6, 1.0)))) << bad;
    formula::release_formula();
  }
  // the name erro itself is an ordinary variable when no check failed
  std::string text = "ERRO+1";
  std::string status;
  formula::compile_formula_stat(text, {"erro"}, status);
  EXPECT_EQ(status, "ok");
}

TEST_F(Compile, ParenthesisFaultHoldsOnlyTokensAndNames) {
  raw("(a+b", {"a", "b"});
  // A reference to the live module, not a copy: after the release below it shows the emptied
  // state.
  const auto& s = formula_module();
  EXPECT_EQ(s.compile_status, "error1");
  EXPECT_EQ(s.tokens, (std::vector<std::string>{"(", "a", "+", "b"}));
  EXPECT_EQ(s.names, (std::vector<std::string>{"a", "b"}));
  // Unbalanced parentheses are found after the text is split into tokens but before any program is
  // built, so code, constants and stack stay empty.
  EXPECT_TRUE(s.code.empty());
  EXPECT_TRUE(s.constants.empty());
  EXPECT_TRUE(s.stack.empty());
  EXPECT_TRUE(std::isnan(formula::eval_formula(std::vector<double>{1, 2})));
  formula::release_formula();
  EXPECT_EQ(s.compile_status, "ok");
  EXPECT_TRUE(s.tokens.empty());
  EXPECT_TRUE(s.names.empty());
}

TEST_F(Compile, StoredRecordOutlivesTheModulesProgram) {
  formula::compiled_formula record;
  std::string text = "X*Y + SIN(X) - 2^Y";
  std::string status;
  formula::compile_formula_stat(text, {"x", "y"}, status, &record);
  ASSERT_EQ(status, "ok");
  // The record keeps the prepared text in lower case and without blanks, which differs from what
  // the caller typed.
  EXPECT_EQ(record.text, "x*y+sin(x)-2^y");
  EXPECT_EQ(record.names, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(record.status, "ok");
  EXPECT_EQ(record.ncode, formula_module().ncode);
  // The code array has one place per token, and ncode tells how many are used. This formula has 12
  // tokens but 10 opcodes, since the two parentheses produce none.
  EXPECT_EQ(record.code.size(), formula_module().tokens.size());
  const std::vector<double> v = {1.5, -0.5};
  const double before = formula::eval_formula(v);
  EXPECT_DOUBLE_EQ(before, 1.5 * -0.5 + std::sin(1.5) - std::pow(2.0, -0.5));

  formula::release_formula();
  text = "x-y";
  formula::compile_formula_stat(text, {"x", "y"}, status);
  // The module now holds x-y, so an exact match with the earlier value shows that the record runs
  // on its own copy of the first program.
  EXPECT_EQ(formula::run_formula_code(v, record), before);
  EXPECT_EQ(formula::eval_formula(v), 2.0);

  // a record of a faulty formula, and one stored from the empty module, give NaN
  formula::release_formula();
  formula::compile_formula_raw("(x", {"x"});
  formula::compiled_formula bad;
  // Storing takes over the module's state whether or not the compilation succeeded, so the fault
  // travels with the record and is noticed when it is run.
  formula::store_formula_code(bad, "(x");
  EXPECT_EQ(bad.status, "error1");
  EXPECT_TRUE(std::isnan(formula::run_formula_code(v, bad)));
  formula::release_formula();
  formula::compiled_formula empty;
  formula::store_formula_code(empty, "");
  EXPECT_TRUE(std::isnan(formula::run_formula_code(v, empty)));
}

} // namespace
