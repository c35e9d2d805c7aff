// Free-format and fixed-format input: values across lines, Fortran number forms, null values,
// slash and repeat counts, end and error; Iw/Fw.d/Aw/nX/Tc fields with implied decimals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "runtime/rt.hpp"
#include "../support/run.hpp"

using rt::ReadStatus;
using testsupport::InDir;
using testsupport::TempDir;

namespace {

class FreeInput : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  TempDir dir;
  InDir in{dir.path()};
};

TEST_F(FreeInput, ValuesAcrossLinesThenRestSkipped) {
  dir.write("in.txt", "1, 2\n\n   3 ,4.5\t\n6 7 these are skipped\r\nnext line\n  \n8\n");
  rt::open(10, "in.txt", {rt::Status::old});
  int a = 0, b = 0, c = 0, e = 0;
  double d = 0;
  ASSERT_EQ(rt::read_free(10, a, b, c, d, e), ReadStatus::ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(d, 4.5);
  EXPECT_EQ(e, 6);
  std::string line;
  ASSERT_EQ(rt::read_line(10, line), ReadStatus::ok);
  EXPECT_EQ(line, "next line");
  // Blank lines are passed over; the end of the file before the last value is end.
  int f = 0, g = -1;
  EXPECT_EQ(rt::read_free(10, f, g), ReadStatus::end);
  EXPECT_EQ(f, 8);
  EXPECT_EQ(g, -1);
  EXPECT_EQ(rt::read_free(10, f), ReadStatus::end);
}

TEST_F(FreeInput, BadValueIsErrorAndLineIsConsumed) {
  dir.write("in.txt", "1 x2 3\n4\n");
  rt::open(11, "in.txt", {rt::Status::old});
  int a = 0, b = 0;
  EXPECT_EQ(rt::read_free(11, a, b), ReadStatus::error);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(rt::read_free(11, a), ReadStatus::ok);
  EXPECT_EQ(a, 4);
  // An empty list skips one line.
  rt::rewind(11);
  ASSERT_EQ(rt::read_free(11), ReadStatus::ok);
  ASSERT_EQ(rt::read_free(11, b), ReadStatus::ok);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(rt::read_free(11), ReadStatus::end);
}

TEST(FreeText, RealForms) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"1.0D-3", 1.0e-3}, {"1.0d3", 1000.0}, {"+4", 4.0},  {"3.", 3.0},
      {".5", 0.5},        {"-2", -2.0},      {"1.5E+2", 150.0}, {"2.5e-1", 0.25},
      {"1.0+3", 1000.0},  {"-7.5-1", -0.75}, {"1e-400", 0.0}, {"12345678901234567890", 1.2345678901234567e19},
  };
  for (const auto& c : cases) {
    double x = -99;
    ASSERT_EQ(rt::read_free_text(c.text, x), ReadStatus::ok) << c.text;
    EXPECT_DOUBLE_EQ(x, c.value) << c.text;
  }
  // Single precision is rounded from the text, not from the double.
  float f = 0;
  ASSERT_EQ(rt::read_free_text("0.1", f), ReadStatus::ok);
  EXPECT_EQ(f, 0.1f);
  ASSERT_EQ(rt::read_free_text("16777217", f), ReadStatus::ok);
  EXPECT_EQ(f, 16777216.0f);

  // A value that does not read leaves its target as it was.
  for (const char* bad : {"1.0e", "--1", "1.2.3", "abc", ".", "1e5x", "1.0d+", "1e400", "inff", "nan1"}) {
    double x = -5;
    EXPECT_EQ(rt::read_free_text(bad, x), ReadStatus::error) << bad;
    EXPECT_EQ(x, -5) << bad;
  }
}

TEST(FreeText, IntegerForms) {
  std::int32_t i = 0;
  std::int64_t k = 0;
  ASSERT_EQ(rt::read_free_text("+12 5000000000", i, k), ReadStatus::ok);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(k, 5000000000LL);
  ASSERT_EQ(rt::read_free_text("-2147483648", i), ReadStatus::ok);
  EXPECT_EQ(i, -2147483648LL);
  // A failed read leaves the target as it was, not with the digits read before the fault.
  for (const char* bad : {"2.5", "2.", "1e3", "3000000000", "+", "+-1", "0x10", "12a", "12abc"}) {
    i = 77;
    k = 77;
    EXPECT_EQ(rt::read_free_text(bad, i), ReadStatus::error) << bad;
    EXPECT_EQ(i, 77) << bad;
    if (std::string_view(bad) == "3000000000") continue; // fits 8 bytes
    EXPECT_EQ(rt::read_free_text(bad, k), ReadStatus::error) << bad;
    EXPECT_EQ(k, 77) << bad;
  }
}

TEST(FreeText, NullSlashAndRepeat) {
  int a = 0, b = 7, c = 0, d = 9;
  ASSERT_EQ(rt::read_free_text("1,,3", a, b, c), ReadStatus::ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 7); // a null value leaves the target as it was
  EXPECT_EQ(c, 3);
  ASSERT_EQ(rt::read_free_text(",5", a, b), ReadStatus::ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 5);
  // A slash ends the read: the rest keep their values.
  ASSERT_EQ(rt::read_free_text("4 2/ 8", a, b, c, d), ReadStatus::ok);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(d, 9);
  ASSERT_EQ(rt::read_free_text("/", a), ReadStatus::ok);
  EXPECT_EQ(a, 4);

  std::vector<double> v(6, -1);
  ASSERT_EQ(rt::read_free_text("3*0.5 2*\n1.0D1", v), ReadStatus::ok);
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.5, 0.5, -1, -1, 10.0}));
  std::vector<std::int32_t> w(4, 0);
  ASSERT_EQ(rt::read_free_text("2*3, 1 9", w), ReadStatus::ok);
  EXPECT_EQ(w, (std::vector<std::int32_t>{3, 3, 1, 9}));
  EXPECT_EQ(rt::read_free_text("0*3", a), ReadStatus::error);
  EXPECT_EQ(rt::read_free_text("2*x", a), ReadStatus::error);
}

// A line end and the comma that follows it are one separator; the expected values were read by
// gfortran from the same lines (targets start at -9, which a null value keeps).
TEST(FreeText, LineEndAndCommaAreOneSeparator) {
  struct Case { const char* text; ReadStatus status; std::vector<double> values; };
  const Case cases[] = {
      {"1.0 0.5\n, 2.0 3.0", ReadStatus::ok, {1, 0.5, 2, 3}},
      {"1.0 0.5 \n  ,2.0 3.0", ReadStatus::ok, {1, 0.5, 2, 3}},
      {"1.0 0.5\n\n, 2.0 3.0", ReadStatus::ok, {1, 0.5, 2, 3}},
      {"1.0 0.5\n,\n, 2.0 3.0", ReadStatus::ok, {1, 0.5, 2, 3}},
      {"1.0 0.5,\n, 2.0 3.0", ReadStatus::ok, {1, 0.5, -9, 2}},
      {"1.0,\n,\n2.0 3.0", ReadStatus::ok, {1, -9, 2, 3}},
      {"1.0 0.5\n,,2.0 3.0", ReadStatus::ok, {1, 0.5, -9, 2}},
      {"1.0 0.5\n, ,2.0 3.0", ReadStatus::ok, {1, 0.5, -9, 2}},
      {"1.0 2*\n, 2.0 3.0", ReadStatus::ok, {1, -9, -9, 2}},
      {", 2.0 3.0 4.0", ReadStatus::ok, {-9, 2, 3, 4}},
      {"\n, 2.0 3.0 4.0", ReadStatus::end, {2, 3, 4, -9}},
  };
  for (const auto& c : cases) {
    std::vector<double> v(4, -9);
    EXPECT_EQ(rt::read_free_text(c.text, v), c.status) << c.text;
    EXPECT_EQ(v, c.values) << c.text;
  }
}

TEST(FreeText, TextTargetsAndArrays) {
  std::string s, t, u;
  int n = 0;
  ASSERT_EQ(rt::read_free_text("data/file.txt 'two words' \"it\"\"s\" 3", s, t, u, n), ReadStatus::ok);
  EXPECT_EQ(s, "data/file.txt"); // a path is one word
  EXPECT_EQ(t, "two words");
  EXPECT_EQ(u, "it\"s");
  EXPECT_EQ(n, 3);
  ASSERT_EQ(rt::read_free_text("abc,def", s, t), ReadStatus::ok);
  EXPECT_EQ(s + "|" + t, "abc|def");

  std::vector<float> x(4);
  std::array<std::int64_t, 2> raw{};
  std::span<std::int64_t> y(raw);
  ASSERT_EQ(rt::read_free_text("1 2\n3 4 5 6", x, y), ReadStatus::ok);
  EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(raw[0], 5);
  EXPECT_EQ(raw[1], 6);
  // An internal read has only the lines of its text.
  EXPECT_EQ(rt::read_free_text("1 2 3", x), ReadStatus::end);
  EXPECT_EQ(rt::read_free_text("", n), ReadStatus::end);
}

TEST(FixedInput, FieldsAndImpliedDecimals) {
  int i = -1;
  double x = -1;
  std::string s;
  ASSERT_EQ(rt::read_fixed("  7123451abcd", "(i3,f5.2,1x,a4)", i, x, s), ReadStatus::ok);
  EXPECT_EQ(i, 7);
  EXPECT_DOUBLE_EQ(x, 123.45);
  EXPECT_EQ(s, "abcd");

  // The expected values were read by gfortran from the same fields.
  struct Case { const char* field; const char* format; double value; };
  const Case cases[] = {
      {"12345", "(f5.2)", 123.45}, {"  -12", "(F5.2)", -0.12}, {" 1.5 ", "(f5.2)", 1.5},
      {"15E2 ", "(f5.1)", 150.0},  {"     ", "(f5.2)", 0.0},  {"5", "(f5.3)", 0.005},
      {"2.5D1", "(e5.2)", 25.0},   {"-1.5e-2", "(d7.1)", -0.015}, {"123", "(g3.0)", 123.0},
  };
  for (const auto& c : cases) {
    double v = -99;
    ASSERT_EQ(rt::read_fixed(c.field, c.format, v), ReadStatus::ok) << c.field << c.format;
    EXPECT_DOUBLE_EQ(v, c.value) << c.field << c.format;
  }
  // Blanks inside an integer field are ignored; a blank field and one past the line's end are 0.
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(rt::read_fixed("1 2", "(i3)", a), ReadStatus::ok);
  EXPECT_EQ(a, 12);
  ASSERT_EQ(rt::read_fixed("12", "(i2,i2,i2)", a, b, c), ReadStatus::ok);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  ASSERT_EQ(rt::read_fixed(" -5+7", "(i3,i2)", a, b), ReadStatus::ok);
  EXPECT_EQ(a, -5);
  EXPECT_EQ(b, 7);
}

// BZ reads the blanks of a number field after its first character as zeros, BN ignores them;
// blanks past the end of the line are not zeros. The values were read by gfortran.
TEST(FixedInput, BlankControl) {
  struct Case { const char* line; const char* format; std::vector<std::int32_t> values; };
  const Case ints[] = {
      {"1 2 3", "(bz,i3,bn,i2)", {102, 3}},   {"12", "(bz,i4)", {12}},
      {"1 2 3 4 ", "(i2,bz,i2,bn,i2,bz,i2)", {1, 20, 3, 40}},
      {" - 5", "(bz,i4)", {-5}},              {"-5  ", "(BZ,I4)", {-500}},
      {"  -5", "(bz,i4)", {-5}},              {"    ", "(bz,i4)", {0}},
  };
  for (const auto& c : ints) {
    std::vector<std::int32_t> v(c.values.size(), -1);
    ASSERT_EQ(rt::read_fixed(c.line, c.format, v), ReadStatus::ok) << c.line << c.format;
    EXPECT_EQ(v, c.values) << c.line << c.format;
  }
  struct RealCase { const char* line; const char* format; double value; };
  const RealCase reals[] = {
      {"1 .5", "(bz,f4.1)", 10.5}, {" 12 ", "(bz,f4.1)", 12.0}, {"1e 2", "(bz,f4.1)", 10.0},
      {"15E2 ", "(bz,f5.1)", 1.5e20}, {"15E2 ", "(bn,f5.1)", 150.0},
  };
  for (const auto& c : reals) {
    double x = -1;
    ASSERT_EQ(rt::read_fixed(c.line, c.format, x), ReadStatus::ok) << c.line << c.format;
    EXPECT_DOUBLE_EQ(x, c.value) << c.line << c.format;
  }
  int i = 0;
  for (const char* f : {"(b,i3)", "(2bz,i3)", "(bq,i3)"}) EXPECT_EQ(rt::read_fixed("123", f, i), ReadStatus::error) << f;
}

// A scale factor kP divides a real written without an exponent by 10^k and leaves one with an
// exponent as it is; it holds until the next one. The values were read by gfortran.
TEST(FixedInput, ScaleFactor) {
  struct Case { const char* line; const char* format; double value; };
  const Case cases[] = {
      {"    15", "(1P,F6.1)", 0.15},    {" 1.5E+01", "(1P,E8.1)", 15.0},
      {"  0.123456789012E+01", "(1P,E20.12)", 1.23456789012}, {"    12.5", "(-2P,F8.2)", 1250.0},
      {"   125", "(2PF6.1)", 0.125},     {" -3.25", "(1PD6.2)", -0.325}, {"1.5+02", "(3PG6.1)", 150.0},
      {"   nan", "(1P,F6.1)", std::nan("")},
  };
  for (const auto& c : cases) {
    double v = -99;
    ASSERT_EQ(rt::read_fixed(c.line, c.format, v), ReadStatus::ok) << c.line << c.format;
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(v)) << c.line << c.format;
    else EXPECT_DOUBLE_EQ(v, c.value) << c.line << c.format;
  }
  double x = 0, y = 0;
  ASSERT_EQ(rt::read_fixed("  7.5   2.5", "(1p,f6.1,0p,f5.1)", x, y), ReadStatus::ok);
  EXPECT_DOUBLE_EQ(x, 0.75);
  EXPECT_DOUBLE_EQ(y, 2.5);
  for (const char* f : {"(P,f6.1)", "(-f6.1)", "(+2i3)"}) EXPECT_EQ(rt::read_fixed("   1.5", f, x), ReadStatus::error) << f;
}

TEST(FixedInput, PositionsGroupsAndText) {
  std::string s;
  int i = 0, j = 0, k = 0;
  ASSERT_EQ(rt::read_fixed("abc 1 2345", "(a3,2(1x,i1),3i1)", s, i, j, k), ReadStatus::ok);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(i, 1);
  EXPECT_EQ(j, 2);
  EXPECT_EQ(k, 3);
  ASSERT_EQ(rt::read_fixed("abcd12xy9", "(t5,i2,tr2,i1,tl5,i1)", i, j, k), ReadStatus::ok);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(j, 9);
  EXPECT_EQ(k, 1);
  ASSERT_EQ(rt::read_fixed("ab", "(a5)", s), ReadStatus::ok);
  EXPECT_EQ(s, "ab   ");
  ASSERT_EQ(rt::read_fixed("id  rest of it", "(a2,2x,a)", s, s), ReadStatus::ok);
  EXPECT_EQ(s, "rest of it");

  // A genotype line: identifier, then one code a column.
  std::string id;
  std::vector<std::int32_t> g(12);
  ASSERT_EQ(rt::read_fixed("animal7 012250112000", "(a7,1x,12i1)", id, g), ReadStatus::ok);
  EXPECT_EQ(id, "animal7");
  EXPECT_EQ(g, (std::vector<std::int32_t>{0, 1, 2, 2, 5, 0, 1, 1, 2, 0, 0, 0}));
  std::int64_t big = 0;
  ASSERT_EQ(rt::read_fixed("x 5000000000", "(2x,i10)", big), ReadStatus::ok);
  EXPECT_EQ(big, 5000000000LL);
}

TEST(FixedInput, ErrorsAndEnd) {
  int i = 0;
  double x = 0;
  std::string s;
  for (const char* f : {"(i3,q4)", "(i3", "i3)", "(i0)", "(f5)", "(%s%n)", "('x',i2)", "(2p,f5.2)", "(a0)", "(0i3)"}) {
    EXPECT_EQ(rt::read_fixed("123", f, i), ReadStatus::error) << f;
  }
  EXPECT_EQ(rt::read_fixed("1a3", "(i3)", i), ReadStatus::error);
  EXPECT_EQ(rt::read_fixed("99999999999", "(i11)", i), ReadStatus::error);
  EXPECT_EQ(rt::read_fixed("1.5", "(i3)", i), ReadStatus::error);
  EXPECT_EQ(rt::read_fixed("abc", "(f3.0)", x), ReadStatus::error);
  EXPECT_EQ(rt::read_fixed("abc", "(a3)", i), ReadStatus::error);  // text into a number
  EXPECT_EQ(rt::read_fixed("123", "(i3)", s), ReadStatus::error);  // number into a text
  EXPECT_EQ(rt::read_fixed("123", "(f3.0)", i), ReadStatus::error);
  // Targets left when the format ends: a one-line read has no next line (gfortran: end of file).
  int j = 0;
  EXPECT_EQ(rt::read_fixed("12", "(i1)", i, j), ReadStatus::end);
  EXPECT_EQ(rt::read_fixed("12", "(i1/i1)", i, j), ReadStatus::end);
  EXPECT_EQ(rt::read_fixed("12", "(2x)", i), ReadStatus::end);
  // A format used again after an error is still read correctly (the parse is cached).
  ASSERT_EQ(rt::read_fixed(" 42", "(i3)", i), ReadStatus::ok);
  EXPECT_EQ(i, 42);
}

} // namespace
