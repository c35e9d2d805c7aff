// Formula preparation: the syntax check, the notation rewrites and the blank removal.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "formula/formula.hpp"

namespace {

// Tests the steps that turn a typed formula into text for the compiler, first one by one and then
// together through compile_formula_stat. check_formula lowers the case or replaces a faulty text
// by erro, normalise_formula unifies brackets, powers, names and decimal commas, and remove_blanks
// closes the gaps. The steps work in place on the caller's string and may leave blanks at its end,
// which is why results are often compared through this helper, which cuts trailing blanks and
// nothing else.
std::string trimmed(const std::string& s) {
  const auto last = s.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

struct check_case {
  const char* text;
  bool passes;
  int fault_position;  // for a failing text: the position the fault names
};

TEST(CheckFormula, PassesOrMarksTheText) {
  // Positions count from 1. For two operators in a row the first is named, so a--b fails at 2 and
  // a**-b at 3; a function name without its parenthesis is named at its start. The check does not
  // look at ^, so x^ and a^-b pass here and are left to the parser.
  const check_case cases[] = {
      {"2*X+Y", true, 0}, {"SIN (X)", true, 0}, {"-x", true, 0}, {"+x", true, 0},
      {"x^", true, 0}, {"^x", true, 0}, {" *x", true, 0}, {"a**b", true, 0}, {"a^-b", true, 0},
      {"(a+b)(c)", true, 0}, {"(a+b).5", true, 0}, {"(a+b)*c", true, 0}, {"x0(a)", true, 0},
      {"an(a)", true, 0}, {"sinh(x)", true, 0}, {"sind(x)", true, 0}, {"asin(x)", true, 0},
      {"log10(x)", true, 0}, {"log 10(x)", true, 0}, {"sin (x)", true, 0}, {"sin h(x)", true, 0},
      {"exp(x)", true, 0}, {"x", true, 0}, {"ln(x)", true, 0}, {"2[x]", true, 0},
      {"floor(anint(x))", true, 0},
      {"*x", false, 1}, {"/x", false, 1}, {"x-", false, 2}, {"x+", false, 2}, {"x/", false, 2},
      {"x*", false, 2}, {"a--b", false, 2}, {"a+-b", false, 2}, {"a/*b", false, 2},
      {"a**-b", false, 3}, {"(a+b)c", false, 6}, {"(a+b)2", false, 6}, {"2(a)", false, 2},
      {"x(a)", false, 2}, {"b(a)", false, 2}, {"pi(x)", false, 3}, {"sin x", false, 1},
      {"sin", false, 1}, {"sin(", false, 1}, {"log1(x)", false, 5}, {"x*expo", false, 3},
      {"cost", false, 1}, {"-", false, 1},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::string fault;
    const bool passed = formula::check_formula(text, &fault);
    EXPECT_EQ(passed, c.passes) << c.text;
    if (c.passes) {
      std::string lowered = c.text;
      for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A passing text changes in case only; its blanks are still there.
      EXPECT_EQ(text, lowered) << c.text;
    } else {
      // The mark is four characters long, so a shorter text such as *x grows to hold it.
      EXPECT_EQ(trimmed(text), "erro") << c.text;
      EXPECT_NE(fault.find("position " + std::to_string(c.fault_position)), std::string::npos)
          << c.text << ": " << fault;
    }
  }
}

TEST(CheckFormula, ReadsOnlyTheFirst500Characters) {
  std::string tail_fault = std::string(500, 'x').replace(0, 2, "y+") + "*/z";
  std::string copy = tail_fault;
  EXPECT_TRUE(formula::check_formula(copy));

  std::string text = "a*/b" + std::string(496, ' ') + "TAIL";
  EXPECT_FALSE(formula::check_formula(text));
  ASSERT_EQ(text.size(), 504u);
  // Only the 500 characters read are overwritten, with the mark and then blanks. What follows
  // keeps its place and even its capitals.
  EXPECT_EQ(text.substr(0, 500), "erro" + std::string(496, ' '));
  EXPECT_EQ(text.substr(500), "TAIL");

  std::string blank = "   ";
  EXPECT_TRUE(formula::check_formula(blank));
  EXPECT_EQ(blank, "   ");
}

TEST(NormaliseFormula, RewritesNotations) {
  // Powers are written as ** at this stage, and the compile routine turns them back into ^ later.
  // A ^ at the very end stays, as does a comma that is the first character, while one after blanks
  // becomes a point.
  const std::pair<const char*, const char*> cases[] = {
      {"[a+b]*{c}", "(a+b)*(c)"},
      {"2^3", "2**3"},
      {"a^b^c", "a**b**c"},
      {"2^", "2^"},
      {"^", "^"},
      {"LN(x)", "log(x)"},
      {"ln(x)+Ln (y)", "log(x)+log (y)"},
      {"2*PI", "2*3.141592653589793"},
      {"-pi/(Pi+1)", "-3.141592653589793/(3.141592653589793+1)"},
      // whole names only
      {"spin+kiln", "spin+kiln"},
      {"pi2*lnx", "pi2*lnx"},
      {"2pi", "2pi"},
      {"1,5*x", "1.5*x"},
      {"x,", "x."},
      {",", ","},
      {"  ,", "  ."},
      {"   ", "   "},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    formula::normalise_formula(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(NormaliseFormula, GrowsInsteadOfCutting) {
  // 499 characters with "pi" near the start: the rewrite needs 514, and the end survives.
  std::string text = "2*pi" + std::string(490, '+') + "x+end";
  ASSERT_EQ(text.size(), 499u);
  formula::normalise_formula(text);
  // The digits for pi take 17 characters in place of 2, hence 15 more.
  EXPECT_EQ(text.size(), 499u + 15);
  EXPECT_EQ(text.substr(0, 19), "2*3.141592653589793");
  EXPECT_EQ(text.substr(text.size() - 5), "x+end");

  // Rewrites beyond the 500th character are made too.
  std::string late = std::string(600, 'x') + "^[2]";
  formula::normalise_formula(late);
  EXPECT_EQ(late.substr(600), "**(2)");
}

TEST(RemoveBlanks, SqueezesBlanksKeepingTheLength) {
  // The five blanks move behind the text, so the length stays 8. A tab does not count as a blank
  // and remains where it is.
  std::string text = "  a + b ";
  formula::remove_blanks(text);
  EXPECT_EQ(text, "a+b     ");

  std::string tab = "a\t+ b";
  formula::remove_blanks(tab);
  EXPECT_EQ(tab, "a\t+b ");

  std::string blank = "    ";
  formula::remove_blanks(blank);
  EXPECT_EQ(blank, "    ");
}

TEST(CompileFormula, PreparesTheCallersText) {
  // Pairs of stars are taken from the left, so three give ^* and four give ^^. The status is not
  // compared, because such texts are here only to show the rewriting.
  const std::pair<const char*, const char*> cases[] = {
      {"  A ** B", "a^b"},
      {"A***B", "a^*b"},
      {"A****B", "a^^b"},
      {"[A + B] * {C}", "(a+b)*(c)"},
      {"2 * PI", "2*3.141592653589793"},
      {"LN (X)", "log(x)"},
      {"1,5 * X", "1.5*x"},
      {"A^B", "a^b"},
      {"sin h (x)", "sinh(x)"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    std::string status;
    formula::compile_formula_stat(text, {"a", "b", "c", "x"}, status);
    EXPECT_EQ(trimmed(text), out) << in;
    // These tests have no fixture, so the module is emptied by hand.
    formula::release_formula();
  }
}

} // namespace
