// Tests of formatted and list-directed output: the edit descriptors, format control (groups,
// reversion, stopping, positioning), the format cache, the single-item editors and list-directed lines.
// Expected texts were produced with gfortran, except where noted (F0.d writes its leading zero).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/process.hpp"

namespace {

// NaN compares unequal even to itself, so the tables check only the text written for it:
// right-aligned "NaN" in a field of three or more characters and asterisks in F2.1, where it does
// not fit.
const double nan_ = std::numeric_limits<double>::quiet_NaN();
// The text for infinity depends on the width and the sign. F8.1 has room for "Infinity", but the
// negative value needs nine characters, so it becomes "    -Inf" there and "-Infinity" only in
// F9.1. In F3.1 negative infinity gives asterisks, while a plus sign asked for by SP is dropped
// and "Inf" is written.
const double inf_ = std::numeric_limits<double>::infinity();

// Both ends are included, so seq(1, 3) holds 1, 2 and 3, and b < a gives an empty vector. The
// element type matters: F and E write asterisks for an integer item, so the real-valued cases need
// doubles. rt::items spreads a vector into one item per element.
std::vector<double> seq(int a, int b) {
  std::vector<double> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}
std::vector<int> iseq(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

// One row of a table. The expected text is the complete output, including the newline that ends
// the last record, so an additional or absent line end fails the row as a wrong digit would.
struct FormatCase {
  const char* format;
  std::vector<rt::Item> items;
  const char* expected;
};

// Rows that share a format, such as the many "(g12.4)" ones, get the same parsed object from the
// cache. The table therefore also checks that applying a format leaves nothing behind, such as a
// position or a scale factor, that would change the next result.
void check_cases(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    // The trace lasts for one pass of the loop and names the format when a row fails. Rows with
    // the same format are told apart by their expected text.
    SCOPED_TRACE(c.format);
    // A failed row does not end the loop, so a single run reports all the rows that a change in
    // the formatter has broken.
    EXPECT_EQ(rt::Format::get(c.format).apply(c.items), c.expected);
  }
}

// Rounding works on the exact binary value, with ties going to the even digit: F5.0 writes 2.5 as
// "2." and 3.5 as "4.", while 9.995 is stored slightly below its decimal text and gives 9.99 in
// F6.2. G chooses its form after rounding. With four digits 9999.5 becomes 10000, which no longer
// fits, so the result is 0.1000E+05; 0.099996 rounds up to 0.1000 and keeps the F form, but
// 0.0999949 stays below 0.1 and is written as 0.9999E-01.
TEST(Format, MatchesGfortran) {
  // When items remain at the end of a format, a new record starts and control returns to the last
  // top-level group, with its repeat count. For (a,2(i3,"|"),i5) with "x" and 1 to 8, the first
  // record takes x, 1, 2 and 3, the second 4, 5 and 6, and the third 7 and 8. Output stops at the
  // first data descriptor that finds no item, so literals before it are still written:
  // (i3,"abc",i3) with one value gives "  1abc", while a colon before the literal stops it
  // earlier.
  const std::vector<FormatCase> cases = {
  // acceptance
  {"(a,3i12)", rt::items(" Animal Id equal to Sire/Dam Id - relationships removed !!", 5, 5, 0), " Animal Id equal to Sire/Dam Id - relationships removed !!           5           5           0\n"},
  {"(a,i0,a,a,a)", rt::items(" Read ", 5, " animals from pedigree file: \"", "ped", "\""), " Read 5 animals from pedigree file: \"ped\"\n"},
  {"(2i8,f30.18)", rt::items(2, 2, (double)(4.0f / 3.0f)), "       2       2          1.333333373069763184\n"},
  {"(10g12.4/)", rt::items(seq(1, 3)), "   1.000       2.000       3.000    \n"},
  {"(10g12.4/)", rt::items(seq(1, 10)), "   1.000       2.000       3.000       4.000       5.000       6.000       7.000       8.000       9.000       10.00    \n\n"},
  {"(10g12.4/)", rt::items(seq(1, 25)), "   1.000       2.000       3.000       4.000       5.000       6.000       7.000       8.000       9.000       10.00    \n\n   11.00       12.00       13.00       14.00       15.00       16.00       17.00       18.00       19.00       20.00    \n\n   21.00       22.00       23.00       24.00       25.00    \n"},
  {"(a,2i5,a,f10.4)", rt::items("    Dgemm MKL #threads= ", 4, 4, " Elapsed omp_get_time: ", 0.1234), "    Dgemm MKL #threads=     4    4 Elapsed omp_get_time:     0.1234\n"},
  {"(/,a)", rt::items(" x"), "\n x\n"},
  {"(a,f8.1,/)", rt::items(" x=", 2.5), " x=     2.5\n\n"},
  {"(a,t30,i5)", rt::items(" label", 42), " label                          42\n"},
  {"(6i10,1x,a)", rt::items(iseq(1, 6), "ID"), "         1         2         3         4         5         6 ID\n"},
  {"(3(a,1x),i0)", rt::items("a", "b", "c", 7), "a b c 7\n"},
  {"(2f8.3)", rt::items(0.95, 0.05), "   0.950   0.050\n"},
  {"(100f10.5)", rt::items(seq(1, 250)), "   1.00000   2.00000   3.00000   4.00000   5.00000   6.00000   7.00000   8.00000   9.00000  10.00000  11.00000  12.00000  13.00000  14.00000  15.00000  16.00000  17.00000  18.00000  19.00000  20.00000  21.00000  22.00000  23.00000  24.00000  25.00000  26.00000  27.00000  28.00000  29.00000  30.00000  31.00000  32.00000  33.00000  34.00000  35.00000  36.00000  37.00000  38.00000  39.00000  40.00000  41.00000  42.00000  43.00000  44.00000  45.00000  46.00000  47.00000  48.00000  49.00000  50.00000  51.00000  52.00000  53.00000  54.00000  55.00000  56.00000  57.00000  58.00000  59.00000  60.00000  61.00000  62.00000  63.00000  64.00000  65.00000  66.00000  67.00000  68.00000  69.00000  70.00000  71.00000  72.00000  73.00000  74.00000  75.00000  76.00000  77.00000  78.00000  79.00000  80.00000  81.00000  82.00000  83.00000  84.00000  85.00000  86.00000  87.00000  88.00000  89.00000  90.00000  91.00000  92.00000  93.00000  94.00000  95.00000  96.00000  97.00000  98.00000  99.00000 100.00000\n 101.00000 102.00000 103.00000 104.00000 105.00000 106.00000 107.00000 108.00000 109.00000 110.00000 111.00000 112.00000 113.00000 114.00000 115.00000 116.00000 117.00000 118.00000 119.00000 120.00000 121.00000 122.00000 123.00000 124.00000 125.00000 126.00000 127.00000 128.00000 129.00000 130.00000 131.00000 132.00000 133.00000 134.00000 135.00000 136.00000 137.00000 138.00000 139.00000 140.00000 141.00000 142.00000 143.00000 144.00000 145.00000 146.00000 147.00000 148.00000 149.00000 150.00000 151.00000 152.00000 153.00000 154.00000 155.00000 156.00000 157.00000 158.00000 159.00000 160.00000 161.00000 162.00000 163.00000 164.00000 165.00000 166.00000 167.00000 168.00000 169.00000 170.00000 171.00000 172.00000 173.00000 174.00000 175.00000 176.00000 177.00000 178.00000 179.00000 180.00000 181.00000 182.00000 183.00000 184.00000 185.00000 186.00000 187.00000 188.00000 189.00000 190.00000 191.00000 192.00000 193.00000 194.00000 195.00000 196.00000 197.00000 198.00000 199.00000 200.00000\n 201.00000 202.00000 203.00000 204.00000 205.00000 206.00000 207.00000 208.00000 209.00000 210.00000 211.00000 212.00000 213.00000 214.00000 215.00000 216.00000 217.00000 218.00000 219.00000 220.00000 221.00000 222.00000 223.00000 224.00000 225.00000 226.00000 227.00000 228.00000 229.00000 230.00000 231.00000 232.00000 233.00000 234.00000 235.00000 236.00000 237.00000 238.00000 239.00000 240.00000 241.00000 242.00000 243.00000 244.00000 245.00000 246.00000 247.00000 248.00000 249.00000 250.00000\n"},
  // single edit descriptors
  {"(g12.4)", rt::items(0.0), "   0.000    \n"},
  {"(g12.4)", rt::items(123456.0), "  0.1235E+06\n"},
  {"(g12.4)", rt::items(0.0123), "  0.1230E-01\n"},
  {"(g12.4)", rt::items(-0.5), " -0.5000    \n"},
  {"(g12.4)", rt::items(9999.5), "  0.1000E+05\n"},
  {"(g11.4)", rt::items(0.1), " 0.1000    \n"},
  {"(g10.3)", rt::items(1e-3), " 0.100E-02\n"},
  {"(g14.7)", rt::items(3.14159265358979), "  3.141593    \n"},
  {"(es12.4)", rt::items(12.345), "  1.2345E+01\n"},
  {"(es14.6)", rt::items(-0.000123456789), " -1.234568E-04\n"},
  {"(e12.4)", rt::items(0.0123), "  0.1230E-01\n"},
  {"(e20.12)", rt::items(6.25), "  0.625000000000E+01\n"},
  {"(es12.4)", rt::items(1e-100), "  1.0000-100\n"},
  {"(e10.3)", rt::items(1e-100), " 0.100E-99\n"},
  {"(f8.1)", rt::items(1234.56), "  1234.6\n"},
  {"(f10.4)", rt::items(-3.14159), "   -3.1416\n"},
  {"(f5.1)", rt::items(1e6), "*****\n"},
  {"(i1)", rt::items(10), "*\n"},
  {"(i5.3)", rt::items(5), "  005\n"},
  {"(l7)", rt::items(true), "      T\n"},
  {"(f10.4)", rt::items(nan_), "       NaN\n"},
  // rounding: ties to even on the exact binary value, carries
  {"(f5.0)", rt::items(2.5), "   2.\n"},
  {"(f5.0)", rt::items(3.5), "   4.\n"},
  {"(f5.0)", rt::items(-2.5), "  -2.\n"},
  {"(f5.0)", rt::items(0.5), "   0.\n"},
  {"(f5.1)", rt::items(0.25), "  0.2\n"},
  {"(f6.2)", rt::items(0.125), "  0.12\n"},
  {"(f6.2)", rt::items(0.375), "  0.38\n"},
  {"(f6.2)", rt::items(9.995), "  9.99\n"},
  {"(f6.2)", rt::items(9.996), " 10.00\n"},
  {"(f5.2)", rt::items(9.996), "10.00\n"},
  {"(f6.2)", rt::items(-9.996), "-10.00\n"},
  {"(e10.1)", rt::items(250.0), "   0.2E+03\n"},
  {"(e10.1)", rt::items(350.0), "   0.4E+03\n"},
  {"(es10.1)", rt::items(2.5), "   2.5E+00\n"},
  {"(g12.4)", rt::items(0.99996), "   1.000    \n"},
  {"(g12.4)", rt::items(0.099996), "  0.1000    \n"},
  {"(g12.4)", rt::items(0.0999949), "  0.9999E-01\n"},
  {"(g12.4)", rt::items(99.995), "   100.0    \n"},
  {"(g12.1)", rt::items(2.5), "      2.    \n"},
  {"(e12.4)", rt::items(0.99996), "  0.1000E+01\n"},
  {"(es12.4)", rt::items(9.99996), "  1.0000E+01\n"},
  {"(g12.4)", rt::items(1234.4), "   1234.    \n"},
  {"(f6.2)", rt::items(9.995f), "  9.99\n"},
  {"(f30.18)", rt::items(0.1f), "          0.100000001490116119\n"},
  {"(e40.30)", rt::items(0.1f), "    0.100000001490116119384765625000E+00\n"},
  // negative zero, small and large values
  {"(f5.0)", rt::items(-0.0), "  -0.\n"},
  {"(f5.1)", rt::items(-0.0), " -0.0\n"},
  {"(e12.4)", rt::items(-0.0), " -0.0000E+00\n"},
  {"(g12.4)", rt::items(-0.0), "  -0.000    \n"},
  {"(es12.4)", rt::items(-0.0), " -0.0000E+00\n"},
  {"(f5.1)", rt::items(-0.01), " -0.0\n"},
  {"(f3.0)", rt::items(0.25), " 0.\n"},
  {"(f2.0)", rt::items(0.25), "0.\n"},
  {"(f1.0)", rt::items(0.25), "*\n"},
  {"(f2.0)", rt::items(-0.25), "**\n"},
  {"(f3.2)", rt::items(0.25), ".25\n"},
  {"(f4.2)", rt::items(-0.25), "-.25\n"},
  {"(e9.3)", rt::items(0.25), "0.250E+00\n"},
  {"(e9.3)", rt::items(-0.25), "-.250E+00\n"},
  {"(e8.3)", rt::items(0.25), ".250E+00\n"},
  {"(e10.3)", rt::items(1e100), " 0.100+101\n"},
  {"(e10.3)", rt::items(1e-99), " 0.100E-98\n"},
  {"(e12.3e3)", rt::items(1e-99), "  0.100E-098\n"},
  {"(e12.3e1)", rt::items(1e-9), "    0.100E-8\n"},
  {"(e12.3e1)", rt::items(1e-10), "    0.100E-9\n"},
  {"(e12.4)", rt::items(1e300), "  0.1000+301\n"},
  {"(es12.4e3)", rt::items(1e-300), " 1.0000E-300\n"},
  {"(es12.4)", rt::items(5e-324), "  4.9407-324\n"},
  {"(g12.4)", rt::items(5e-324), "  0.4941-323\n"},
  {"(g12.4)", rt::items(1e20), "  0.1000E+21\n"},
  {"(g12.4)", rt::items(-1e-20), " -0.1000E-19\n"},
  {"(g12.4)", rt::items(1e300), "  0.1000+301\n"},
  {"(f8.3)", rt::items(1e300), "********\n"},
  {"(f0.3)", rt::items(1e20), "100000000000000000000.000\n"},
  {"(g12.4e3)", rt::items(1.5), "  1.500     \n"},
  {"(g12.4e3)", rt::items(1.5e10), " 0.1500E+011\n"},
  {"(g8.4)", rt::items(1.5e10), "********\n"},
  {"(g5.4)", rt::items(1.5), "*****\n"},
  {"(d12.4)", rt::items(9.99996), "  0.1000D+02\n"},
  {"(d12.4)", rt::items(1e200), "  0.1000+201\n"},
  {"(en12.3)", rt::items(12345.6), "  12.346E+03\n"},
  {"(en12.3)", rt::items(0.5), " 500.000E-03\n"},
  {"(en12.3)", rt::items(999.9999), "   1.000E+03\n"},
  {"(en12.3)", rt::items(0.0), "   0.000E+00\n"},
  // EN: rounding that carries into the next power of ten keeps the carried digits
  {"(en11.2)", rt::items(9.996), "  10.00E+00\n"},
  {"(en11.2)", rt::items(-9.996), " -10.00E+00\n"},
  {"(en11.2)", rt::items(99.996), " 100.00E+00\n"},
  {"(en12.3)", rt::items(99999.5), " 100.000E+03\n"},
  {"(en12.3)", rt::items(0.0999996), " 100.000E-03\n"},
  {"(en9.1)", rt::items(999.96), "  1.0E+03\n"},
  {"(en11.2)", rt::items(0.99996), " 999.96E-03\n"},
  {"(en12.3e3)", rt::items(9.9996e-100), "999.960E-102\n"},
  // NaN and infinities
  {"(f10.4)", rt::items(nan_), "       NaN\n"},
  {"(f10.4)", rt::items(inf_), "  Infinity\n"},
  {"(f10.4)", rt::items(-inf_), " -Infinity\n"},
  {"(f5.1)", rt::items(nan_), "  NaN\n"},
  {"(f5.1)", rt::items(inf_), "  Inf\n"},
  {"(f5.1)", rt::items(-inf_), " -Inf\n"},
  {"(f3.1)", rt::items(nan_), "NaN\n"},
  {"(f3.1)", rt::items(inf_), "Inf\n"},
  {"(f3.1)", rt::items(-inf_), "***\n"},
  {"(f2.1)", rt::items(nan_), "**\n"},
  {"(f2.1)", rt::items(inf_), "**\n"},
  {"(f2.1)", rt::items(-inf_), "**\n"},
  {"(e12.4)", rt::items(nan_), "         NaN\n"},
  {"(e12.4)", rt::items(inf_), "    Infinity\n"},
  {"(e12.4)", rt::items(-inf_), "   -Infinity\n"},
  {"(g12.4)", rt::items(nan_), "         NaN\n"},
  {"(g12.4)", rt::items(inf_), "    Infinity\n"},
  {"(g12.4)", rt::items(-inf_), "   -Infinity\n"},
  {"(es12.4)", rt::items(nan_), "         NaN\n"},
  {"(es12.4)", rt::items(inf_), "    Infinity\n"},
  {"(es12.4)", rt::items(-inf_), "   -Infinity\n"},
  {"(f8.1)", rt::items(nan_), "     NaN\n"},
  {"(f8.1)", rt::items(inf_), "Infinity\n"},
  {"(f8.1)", rt::items(-inf_), "    -Inf\n"},
  {"(f9.1)", rt::items(nan_), "      NaN\n"},
  {"(f9.1)", rt::items(inf_), " Infinity\n"},
  {"(f9.1)", rt::items(-inf_), "-Infinity\n"},
  {"(sp,f8.1,f9.1,f4.1,f3.1)", rt::items(inf_, inf_, inf_, inf_), "    +Inf+Infinity+InfInf\n"},
  // integers
  {"(i0)", rt::items(-42), "-42\n"},
  {"(i0)", rt::items(0), "0\n"},
  {"(i0)", rt::items(2147483647), "2147483647\n"},
  {"(i0)", rt::items(-2147483647), "-2147483647\n"},
  {"(i0)", rt::items(std::int64_t{-9223372036854775807}), "-9223372036854775807\n"},
  {"(i20)", rt::items(std::int64_t{-9223372036854775807}), "-9223372036854775807\n"},
  {"(i5.0)", rt::items(0), "     \n"},
  {"(i0.0)", rt::items(0), " \n"},
  {"(i5.3)", rt::items(-5), " -005\n"},
  {"(i3.3)", rt::items(-5), "***\n"},
  {"(i4.3)", rt::items(-5), "-005\n"},
  {"(i0.3)", rt::items(-5), "-005\n"},
  {"(i5)", rt::items(-1234), "-1234\n"},
  {"(i5)", rt::items(-12345), "*****\n"},
  {"(i3)", rt::items(-99), "-99\n"},
  {"(i2)", rt::items(-99), "**\n"},
  {"(sp,i4,ss,i4)", rt::items(3, 3), "  +3   3\n"},
  {"(sp,i5.0,a,i0.0,a,i5.0)", rt::items(0, "|", 0, "|", 3), "     | |   +3\n"},
  {"(z8,1x,b8,1x,o5)", rt::items(255, 5, 8), "      FF      101    10\n"},
  {"(z0,1x,b0,1x,o0)", rt::items(255, 5, 8), "FF 101 10\n"},
  {"(z10)", rt::items(-1), "  FFFFFFFF\n"},
  {"(z0)", rt::items(std::int64_t{-1}), "FFFFFFFFFFFFFFFF\n"},
  {"(z8.4)", rt::items(10), "    000A\n"},
  // texts, logicals, G with any type
  {"(a3)", rt::items("abcdef"), "abc\n"},
  {"(a8)", rt::items("abc"), "     abc\n"},
  {"(a,a)", rt::items("", "x"), "x\n"},
  {"(l1,l3)", rt::items(false, true), "F  T\n"},
  {"(g8.3)", rt::items(42), "      42\n"},
  {"(g8.3)", rt::items(true), "       T\n"},
  {"(g8.3)", rt::items("abc"), "     abc\n"},
  {"(g0,1x,g0,1x,g0)", rt::items(42, true, "txt"), "42 T txt\n"},
  {"(g0.4)", rt::items(3.14159), "3.142\n"},
  {"(g0.4)", rt::items(123456.0), "0.1235E+6\n"},
  {"(g0.4)", rt::items(0.0123), "0.1230E-1\n"},
  {"(g0.4)", rt::items(0.0), "0.000\n"},
  {"(g0.3)", rt::items(0.001), "0.100E-2\n"},
  {"(g0.3)", rt::items(-1.5), "-1.50\n"},
  {"(g0)", rt::items(3.14159), "3.1415899999999999\n"},
  {"(g0)", rt::items(3.14159f), "3.14159012\n"},
  {"(g0)", rt::items(1e20), "0.10000000000000000E+21\n"},
  {"(g0)", rt::items(1e20f), "0.100000002E+21\n"},
  {"(g0)", rt::items(0.5f), "0.500000000\n"},
  {"(g0)", rt::items(0.0f), "0.00000000\n"},
  {"(sp,6(g0,1x),g0)", rt::items(1.5f, 2.5, 0.0, 1e20, -2.5, inf_, 7),
   "+1.50000000 +2.5000000000000000 +0.0000000000000000 +0.10000000000000000E+21 -2.5000000000000000 +Inf +7\n"},
  // positioning
  {"(a,5x)", rt::items("ab"), "ab\n"},
  {"(a,5x,a)", rt::items("ab", "c"), "ab     c\n"},
  {"(a,t30)", rt::items("ab"), "ab\n"},
  {"(a,t3,a)", rt::items("abcdef", "XY"), "abXYef\n"},
  {"(a,t10,a,t3,a)", rt::items("abcdef", "XY", "q"), "abqdef   XY\n"},
  {"(a,tl2,a)", rt::items("abcdef", "XY"), "abcdXY\n"},
  {"(a,tr2,a)", rt::items("abcdef", "XY"), "abcdef  XY\n"},
  {"(a,t3,5x,a)", rt::items("abcdef", "Z"), "abcdef Z\n"},
  {"(i3,t2,i3)", rt::items(123, 456), "1456\n"},
  {"(t5,a,t1,\"xy\")", rt::items("abc"), "xy  abc\n"},
  {"(1x,a,x,a)", rt::items("p", "q"), " p q\n"},
  // reversion, stopping, slashes, colon
  {"(a,i3,(i4))", rt::items("x", iseq(1, 5)), "x  1   2\n   3\n   4\n   5\n"},
  {"(a,2(i3,\"|\"),i5)", rt::items("x", iseq(1, 8)), "x  1|  2|    3\n  4|  5|    6\n  7|  8|\n"},
  {"(a,2(i3,\"|\"),i5)", rt::items("x", iseq(1, 4)), "x  1|  2|    3\n  4|\n"},
  {"(a,(i2,(i3)),\"-\",i5)", rt::items("x", iseq(1, 8)), "x 1  2-    3\n 4  5-    6\n 7  8-\n"},
  {"(i3,:,\"abc\",i3)", rt::items(1), "  1\n"},
  {"(i3,\"abc\",i3)", rt::items(1), "  1abc\n"},
  {"(i3,\"abc\",i3)", rt::items(), "\n"},
  {"(\"hello\")", rt::items(), "hello\n"},
  {"(\"a\",\"b\"/\"c\")", rt::items(), "ab\nc\n"},
  {"(i3/)", rt::items(), "\n"},
  {"(/)", rt::items(), "\n\n"},
  {"()", rt::items(), "\n"},
  {"(a,3/,a)", rt::items("p", "q"), "p\n\n\nq\n"},
  {"(a)", rt::items("p", "q", "r"), "p\nq\nr\n"},
  {"(2(i2,1x))", rt::items(iseq(1, 5)), " 1  2\n 3  4\n 5\n"},
  {"(i2,2(1x,2(i1,\"+\")),\"!\")", rt::items(iseq(1, 12)), " 1 2+3+ 4+5+!\n 6+7+ 8+9+!\n *+*+ *+\n"},
  {"(2i3/)", rt::items(iseq(1, 4)), "  1  2\n\n  3  4\n\n"},
  {"(i3,5x,\"end\")", rt::items(1), "  1     end\n"},
  // descriptors: case, blanks, scale factor, sign, Hollerith, literals
  {"( A , 2 I 5 , F 8 . 2 )", rt::items("x", 1, 2, 3.25), "x    1    2    3.25\n"},
  {"(A,2I5,F8.2,ES10.2,G10.3)", rt::items("x", 1, 2, 3.25, 3.25, 3.25), "x    1    2    3.25  3.25E+00  3.25    \n"},
  {"(1pe12.4)", rt::items(12.345), "  1.2345E+01\n"},
  {"(1pe12.4)", rt::items(0.0), "  0.0000E+00\n"},
  {"(2pe12.4)", rt::items(12.345), "  12.345E+00\n"},
  {"(-1pe12.4)", rt::items(12.345), "  0.0123E+03\n"},
  {"(1pg12.4)", rt::items(12.345), "   12.35    \n"},
  {"(1pg12.4)", rt::items(1.2345e7), "  1.2345E+07\n"},
  {"(2pf12.4)", rt::items(12.345), "   1234.5000\n"},
  {"(1pf12.4,e12.4)", rt::items(12.345, 12.345), "    123.4500  1.2345E+01\n"},
  {"(sp,f8.2,i4,ss,f8.2,i4)", rt::items(1.5, 3, 1.5, 3), "   +1.50  +3    1.50   3\n"},
  {"(sp,e12.4,g12.4,s,f8.2)", rt::items(1.5, 1.5, 1.5), " +0.1500E+01  +1.500        1.50\n"},
  {"(5ha b c,i2)", rt::items(3), "a b c 3\n"},
  {"('it''s',\"say \"\"hi\"\"\")", rt::items(), "it'ssay \"hi\"\n"},
  {"(2(i0,x),f12.6)", rt::items(3, 4, 0.5), "3 4     0.500000\n"},
  // more corners: G0, tabs over text, EN, ES with no decimals, scale factors, exponent widths
  {"(g0)", rt::items(0.1), "0.10000000000000001\n"},
  {"(g0)", rt::items(1e-5), "0.10000000000000001E-4\n"},
  {"(g0)", rt::items(-2.5), "-2.5000000000000000\n"},
  {"(a,tl20,a)", rt::items("abc", "X"), "Xbc\n"},
  {"(a,t2,\"--\")", rt::items("abcdef"), "a--def\n"},
  {"(en12.3)", rt::items(-0.00012345), "-123.450E-06\n"},
  {"(en12.3)", rt::items(1e-300), "   1.000-300\n"},
  {"(es8.0)", rt::items(2.5), "  2.E+00\n"},
  {"(es8.0)", rt::items(3.5), "  4.E+00\n"},
  {"(g10.3)", rt::items(999.6), " 0.100E+04\n"},
  {"(g10.3)", rt::items(0.09996), " 0.100    \n"},
  {"(3pe14.4)", rt::items(12.345), "    123.45E-01\n"},
  {"(5pe14.4)", rt::items(12.345), "    12345.E-03\n"},
  {"(-3pe14.4)", rt::items(12.345), "    0.0001E+05\n"},
  {"(1pe12.4)", rt::items(9.99996), "  1.0000E+01\n"},
  {"(-1pf10.3)", rt::items(12.345), "     1.235\n"},
  {"(1pg12.4)", rt::items(0.05), "  5.0000E-02\n"},
  {"(e14.4e4)", rt::items(1e300), "  0.1000E+0301\n"},
  {"(e14.4e1)", rt::items(1e300), "**************\n"},
  {"(g12.4)", rt::items(0.1f), "  0.1000    \n"},
  {"(e15.8)", rt::items(1.0f / 3.0f), " 0.33333334E+00\n"},
  {"(i3,2x)", rt::items(1), "  1\n"},
  {"(a5,a2)", rt::items("ab", "cde"), "   abcd\n"},
  {"(sp,i0,1x,f0.1,1x,g0.3)", rt::items(5, 1.25, 2.5), "+5 +1.2 +2.50\n"},
  {"(sp,es10.2)", rt::items(0.0), " +0.00E+00\n"},
  {"(g12.4)", rt::items(1e-1), "  0.1000    \n"},
  {"(f4.0)", rt::items(-0.5), " -0.\n"},
  {"(f4.1)", rt::items(-0.04), "-0.0\n"},
  {"(1x,\"a\",t1,\"b\")", rt::items(), "ba\n"},
  {"(2x,a)", rt::items("z"), "  z\n"},
  // F under a scale factor shifts the decimal digits of the exact value (no binary product)
  {"(3p,f7.0)", rt::items(0.0125), "    13.\n"},
  {"(1p,f23.5)", rt::items(-14183477031.56566), "    -141834770315.65660\n"},
  {"(3p,f8.1)", rt::items(0.00125), "     1.3\n"},
  {"(3p,2f8.1)", rt::items(2.5e-3f, 3.5e-3f), "     2.5     3.5\n"},
  {"(4p,f30.20)", rt::items(0.1), "     1000.00000000000005551115\n"},
  {"(2p,f8.2)", rt::items(9.99999), " 1000.00\n"},
  {"(1p,f6.1)", rt::items(99.96), " 999.6\n"},
  {"(1p,f10.3)", rt::items(0.0), "     0.000\n"},
  {"(-1p,f8.2)", rt::items(-0.05), "   -0.01\n"},
  {"(-3p,f10.1)", rt::items(1250.0), "       1.2\n"},
  {"(-3p,f10.1)", rt::items(1350.0), "       1.4\n"},
  {"(-5p,f10.2)", rt::items(0.5), "      0.00\n"},
  {"(-2p,f10.0)", rt::items(49.9), "        0.\n"},
  {"(-2p,f10.0)", rt::items(50.1), "        1.\n"},
  {"(-2p,f10.0)", rt::items(150.0), "        2.\n"},
  };
  // In the positioning rows, X and T only move the column, and blanks appear once something is
  // written further right: (a,5x) gives "ab", but (a,5x,a) fills the gap. Moving left overwrites
  // single characters and keeps the rest, so T3 puts "XY" over "cd" in "abcdef" and leaves
  // "abXYef". TL20 after three characters stops at column 1. Each row writes to a string of its
  // own, so the order of the rows does not matter.
  check_cases(cases);
}

// Width 0 writes the fewest characters and leaves out an exponent of 0; unlike gfortran, F0.d
// keeps the zero before the point.
TEST(Format, WidthZero) {
  // The exponent is judged after rounding and scaling. E0.3 writes 0.25 as 0.250 because its
  // exponent is 0, while ES0.3 needs 2.500E-1. With 1P, 2.5 changes from 0.250E+1 to 2.500 with
  // exponent 0, which is then left out. An explicit exponent width does not bring it back: E0.3E2
  // writes 0.15 as 0.150. EN0.2 rounds 999.996 up to 1000 and so moves on to 1.00E+3.
  const std::vector<FormatCase> cases = {
      {"(i0,1x,f0.12)", rt::items(12, 0.75), "12 0.750000000000\n"},
      {"(f0.3)", rt::items(1.0), "1.000\n"},
      {"(f0.3)", rt::items(-0.25), "-0.250\n"},
      {"(f0.3)", rt::items(-0.0), "-0.000\n"},
      {"(f0.2)", rt::items(-0.001), "-0.00\n"},
      {"(f0.2)", rt::items(123.456), "123.46\n"},
      {"(f0.0)", rt::items(2.5), "2.\n"},
      {"(f0.0)", rt::items(0.25), "0.\n"},
      {"(f0.0)", rt::items(-0.25), "-0.\n"},
      {"(f0.3)", rt::items(1e20), "100000000000000000000.000\n"},
      {"(f0.3,1x,f0.3,1x,f0.3)", rt::items(nan_, inf_, -inf_), "NaN Inf -Inf\n"},
      {"(2(i0,x),f0.12)", rt::items(3, -4, 0.1), "3 -4 0.100000000000\n"},
      {"(es0.3)", rt::items(0.25), "2.500E-1\n"},
      {"(e0.3)", rt::items(0.25), "0.250\n"},
      {"(e0.2,1x,es0.2,1x,en0.2,1x,d0.2)", rt::items(0.0, 0.0, 0.0, 0.0), "0.00 0.00 0.00 0.00\n"},
      {"(e0.3,1x,sp,e0.2)", rt::items(-0.0, 0.0), "-0.000 +0.00\n"},
      {"(es0.3,1x,es0.3,1x,e0.3e2,1x,1pe0.3)", rt::items(2.5, 25.0, 0.15, 2.5), "2.500 2.500E+1 0.150 2.500\n"},
      {"(e0.2,1x,d0.2)", rt::items(1234.5, 0.00015), "0.12E+4 0.15D-3\n"},
      {"(en0.2,1x,en0.2,1x,en0.2)", rt::items(9.996, 999.996, 0.15), "10.00 1.00E+3 150.00E-3\n"},
  };
  // Large values cannot overflow a field of width 0, so 1e20 under F0.3 is expected with all its
  // 21 digits before the point and not as asterisks.
  check_cases(cases);
}

// A value the descriptor cannot take is written as asterisks over the field.
TEST(Format, ValueOfWrongTypeGivesAsterisks) {
  const std::vector<FormatCase> cases = {
      {"(f10.4)", rt::items(3), "**********\n"},
      {"(e12.4,1x,es9.2)", rt::items(3, std::int64_t{4}), "************ *********\n"},
      {"(i5)", rt::items(2.5), "*****\n"},
      {"(i0)", rt::items("x"), "*\n"},
      {"(i3,l2)", rt::items(true, 1), "*****\n"},
      {"(a,1x,a4)", rt::items(1.5, 7), "* ****\n"},
      {"(z4)", rt::items(1.5f), "****\n"},
      {"(f8.3,i4)", rt::items("text", "more"), "************\n"},
  };
  // A mismatch does not end the write. The item counts as used and the next one goes to the next
  // descriptor, so (a,1x,a4) with 1.5 and 7 writes "*", a blank and "****".
  check_cases(cases);
}

// Both calls use one Format object and one string. The second call starts again at the first
// descriptor and not at the place where the first call stopped.
TEST(Format, ApplyAppendsAndEveryWriteStartsARecord) {
  std::string out = "head\n";
  // This is a reference to the cached object, not a copy; both writes below go through it.
  const auto& f = rt::Format::get("(a,i3)");
  f.apply(rt::items("x", 1), out);
  // Four items meet two descriptors, so the format is run twice: "y" and 22 fill one record, then
  // reversion starts another for "z" and 3.
  f.apply(rt::items("y", 22, "z", 3), out);
  // The "head" line put there beforehand must survive, which shows that apply adds to the string
  // and does not replace its contents.
  EXPECT_EQ(out, "head\nx  1\ny 22\nz  3\n");
  // Without items, output stops at the A descriptor at once, but the record is still ended.
  EXPECT_EQ(rt::fmt("(a)"), "\n");
  // Vectors of different element types are spread into one list of items, so the repeated F4.1
  // sees 1, 2 and 3.5 and all three fit in a single record.
  EXPECT_EQ(rt::fmt("(3(f4.1))", std::vector<double>{1, 2}, std::vector<float>{3.5f}), " 1.0 2.0 3.5\n");
}

// "$" leaves the last record open, so that the next write continues it.
TEST(Format, DollarLeavesTheRecordOpen) {
  // The string starts empty, so the expected text holds nothing but the output of the two writes.
  std::string out;
  rt::Format::get("(a,$)").apply(rt::items("Enter: "), out);
  // The second write uses another format. The open record is nothing but a string without a
  // newline at its end, so appending is enough to continue it, and the single newline comes from
  // this call.
  rt::Format::get("(a)").apply(rt::items("x"), out);
  EXPECT_EQ(out, "Enter: x\n");
}

// The cache is keyed by the characters of the format, and its entries must keep their addresses as
// it grows, because callers hold on to the references that get returns.
TEST(Format, CacheParsesOnce) {
  const rt::Format& a = rt::Format::get("(i5,f8.2)");
  // The text is assembled at run time and so lies at another address than the literal above. A
  // lookup that compared pointers would parse it again and fail the first check below.
  const rt::Format& b = rt::Format::get(std::string("(i5,") + "f8.2)");
  // One digit differs, so this must be an entry of its own. Adding it also gives the cache a
  // chance to move the older entries, which the next lookup of the first format would show.
  const rt::Format& c = rt::Format::get("(i5,f8.3)");
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  // The first format is looked up once more after another was added and must still be the object
  // that a refers to.
  EXPECT_EQ(&rt::Format::get("(i5,f8.2)"), &a);
  // The shared object is also used for output, so the test covers its contents and not just its
  // address.
  EXPECT_EQ(b.apply(rt::items(1, 2.0)), "    1    2.00\n");
}

// Bad formats stop the run with a message that names the format; nothing broken is cached.
TEST(Format, BadFormatStops) {
  // The list covers unknown letters, unbalanced parentheses, an absent width or number of
  // decimals, an unclosed literal, a repeat count of zero, a negative count for X and column 0, as
  // columns count from 1. The empty string is an error, although "()" is a valid format that
  // writes an empty line.
  for (const char* bad : {"(a,q5)", "(a,i5", "a,i5)", "(i)", "(f10)", "(f10.)", "(e12)", "(l)", "(t)", "(a,'x)",
                          "(0i5)", "(-2x)", "(1x,w3)", "", "(t0)"}) {
    SCOPED_TRACE(bad);
    // GoogleTest allows one capture of stderr at a time, so each capture has to be ended by
    // GetCapturedStderr before the next begins. Here that happens within every pass of the loop.
    testing::internal::CaptureStderr();
    // A stop arrives as a C++ exception and does not end the process, which is what lets the test
    // go on to the next format.
    EXPECT_THROW(rt::Format::get(bad), rt::Stop);
    std::string err = testing::internal::GetCapturedStderr();
    // The quotes are part of the searched text. For the empty format this looks for two adjacent
    // quotes; a search for the bare empty string would succeed in any message.
    EXPECT_NE(err.find(std::string("\"") + bad + "\""), std::string::npos) << err;
  }
  // This case looks at the reason given in the message, which the loop above leaves unchecked.
  testing::internal::CaptureStderr();
  EXPECT_THROW(rt::Format::get("(1x,q5)"), rt::Stop);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown edit descriptor"), std::string::npos);
  // Values left over for a format without data descriptors would loop for ever.
  testing::internal::CaptureStderr();
  // I2 takes the 1, then reversion goes back to the group ('x'), which can never take the 2.
  EXPECT_THROW(rt::fmt("(i2,('x'))", 1, 2), rt::Stop);
  EXPECT_THROW(rt::fmt("('x')", 1), rt::Stop);
  // The captured messages are discarded, but the call is still needed to end the capture and
  // restore stderr.
  testing::internal::GetCapturedStderr();
  // The same literal-only format is valid when there are no values, so the stop depends on the
  // items and not on the format alone.
  EXPECT_EQ(rt::fmt("('x')"), "x\n");
}

// The put functions append one field to a string, without a newline and without a format. The
// arguments after the value are the width, then the decimals or, for put_i, the least number of
// digits, and for put_e and put_g an optional exponent width. Several fields are joined before
// each check, so a wrong width also shifts what follows.
TEST(Format, SingleItemEditors) {
  // The marker shows whether put_i keeps the text that is already in the string.
  std::string s = ">";
  rt::put_i(s, -42, 6);
  rt::put_i(s, 7, 0);
  // At least three digits in a field of four give " 007".
  rt::put_i(s, 7, 4, 3);
  // Three digits do not fit in two columns, so the field is filled with asterisks.
  rt::put_i(s, 123, 2);
  EXPECT_EQ(s, ">   -427 007**");
  s.clear();
  // The float quotient is widened to double exactly, so the 18 decimals show the float's own
  // binary value, 1.333333373069763184, and not more threes. It takes 20 characters, which leaves
  // ten blanks in front.
  rt::put_f(s, 4.0f / 3.0f, 30, 18);
  rt::put_f(s, 0.25, 0, 3);
  rt::put_f(s, 1e6, 5, 1);
  EXPECT_EQ(s, "          1.3333333730697631840.250*****");
  s.clear();
  rt::put_e(s, 0.0123, 12, 4);
  // E puts a zero before the point, so 1e-100 becomes 0.100 with exponent -99, which still fits in
  // two digits and keeps its letter.
  rt::put_e(s, 1e-100, 10, 3);
  // With an exponent width of 3 the same value is written with E-099; the letter stays and the
  // exponent is padded with a zero.
  rt::put_e(s, 1e-100, 12, 3, 3);
  rt::put_e(s, 1.5, 10, 2, 1);
  EXPECT_EQ(s, "  0.1230E-01 0.100E-99  0.100E-099   0.15E+1");
  s.clear();
  rt::put_es(s, 12.345, 12, 4);
  // ES has one nonzero digit before the point, so the exponent is -100 here. Three digits leave no
  // room for the letter in the default four-character exponent, which gives 1.0000-100.
  rt::put_es(s, 1e-100, 12, 4);
  EXPECT_EQ(s, "  1.2345E+01  1.0000-100");
  s.clear();
  // In the F form, G leaves blanks where the exponent would stand. Here " 0.1000" is followed by
  // four of them, which fills the width of 11.
  rt::put_g(s, 0.1, 11, 4);
  // The integer argument is edited as a real value, unlike an integer item under a G descriptor,
  // which is written as an integer.
  rt::put_g(s, 123456, 12, 4);
  // An exponent width of 3 means a five-character exponent, so five blanks follow 1.500 instead of
  // four.
  rt::put_g(s, 1.5, 12, 4, 3);
  // With width 0 there is no field to fill, and the trailing blanks disappear too.
  rt::put_g(s, 3.14159, 0, 4);
  EXPECT_EQ(s, " 0.1000      0.1235E+06  1.500     3.142");
}

// Exact decimal conversion with round-half-even, checked against the C library's conversion
// (an independent implementation) over values of all magnitudes: F0.d is "%.*f", ESw.d the
// digits of "%.*e", Gw.d the choice between them by the exponent of the rounded value.
TEST(Format, RoundingAgreesWithCLibrary) {
  // The fixed seed repeats the same values on every run, so a failure can be reproduced. The
  // distributions are not fixed by the C++ standard in the same way, so another standard library
  // may draw other values.
  std::mt19937_64 gen(12345);
  std::uniform_real_distribution<double> mant(-10, 10);
  std::uniform_int_distribution<int> ex(-40, 40), dec(0, 20);
  // The longest reference comes from %f: the magnitude stays below about 1e41, so a sign, 41
  // digits, the point and 20 decimals make 63 characters, well within the buffer.
  char ref[512];
  // Builds the exponent as Fortran writes it by default: 5 gives "E+05" and -100 gives "-100".
  // Both forms take four characters, so the width of the field does not depend on the size of the
  // exponent.
  auto exp_field = [](int p) {
    char b[16];
    int a = p < 0 ? -p : p;
    if (a <= 99) std::snprintf(b, sizeof b, "E%c%02d", p < 0 ? '-' : '+', a);
    else std::snprintf(b, sizeof b, "%c%03d", p < 0 ? '-' : '+', a);
    return std::string(b);
  };
  for (int t = 0; t < 20000; ++t) {
    double x = mant(gen) * std::pow(10.0, ex(gen));
    // Small values become zero here, and negative ones become -0.0 because std::round keeps the
    // sign, so both zeros are tested as well. An example of a tie is 2.125 with two decimals,
    // which must give 2.12.
    if (t % 7 == 0) x = std::round(x * 8) / 8; // exact binary fractions: ties at the rounding digit
    int d = dec(gen);
    // The hexadecimal form shows the exact double, so a failing value can be entered again without
    // loss; the default decimal output would round it.
    SCOPED_TRACE(testing::Message() << std::hexfloat << x << " d=" << d);
    std::string s;
    rt::put_f(s, x, 0, d);
    // The # flag keeps the point when d is 0, as F does: 2.5 gives "2." and not "2".
    std::snprintf(ref, sizeof ref, "%#.*f", d, x);
    std::string want = ref;
    // An assertion ends the test at the first mismatch, since one rounding error could otherwise
    // produce thousands of reports.
    ASSERT_EQ(s, want);

    // In a field of width w: right-aligned, the leading zero dropped when it does not fit, else
    // asterisks.
    const int w = 1 + t % 40;
    // With d equal to 0 the zero is the only digit and has to stay, so "0." in a field of one
    // character becomes an asterisk and not a lone point.
    if (d > 0 && want.size() > static_cast<std::size_t>(w)) {
      // Skips the minus sign, so that z is the index of the first digit.
      const std::size_t z = want[0] == '-' ? 1 : 0;
      // With w = 4, "-0.25" becomes "-.25" and fits. Only a zero directly before the point goes;
      // the zero in "10.5" is significant and stays.
      if (want[z] == '0' && want[z + 1] == '.') want.erase(z, 1);
    }
    // The length is compared again, as dropping the zero may not have been enough: "-0.25" with w
    // = 3 is still too long and gives "***".
    want = want.size() > static_cast<std::size_t>(w) ? std::string(static_cast<std::size_t>(w), '*')
                                                      : want.insert(0, static_cast<std::size_t>(w) - want.size(), ' ');
    // The put functions append, so the string has to be emptied before each new comparison.
    s.clear();
    rt::put_f(s, x, w, d);
    ASSERT_EQ(s, want) << " w=" << w;

    s.clear();
    // An ES field needs at most 27 characters here, for the sign, a digit, the point, 20 decimals
    // and the exponent. A width of 40 therefore rules out asterisks and leaves only digits and
    // exponent to compare.
    rt::put_es(s, x, 40, d);
    std::snprintf(ref, sizeof ref, "%#.*e", d, x);
    std::string r = ref;
    std::size_t epos = r.find('e');
    want = r.substr(0, epos);
    // The C exponent is read back as a number, since its form differs from Fortran's, and is then
    // written by exp_field. The mantissa is inserted before it: "1.25e+01" becomes "1.25E+01".
    want = exp_field(std::stoi(r.substr(epos + 1))).insert(0, want);
    want.insert(0, 40 - want.size(), ' ');
    ASSERT_EQ(s, want);

    // For G the count means significant digits and not decimals, so it has to be at least 1.
    // Together with d this gives 1 to 21 digits.
    int gd = d + 1;
    s.clear();
    rt::put_g(s, x, 40, gd);
    // One digit before the point and gd - 1 after it make gd significant digits, so this rounds at
    // the same place as G does.
    std::snprintf(ref, sizeof ref, "%.*e", gd - 1, x);
    r = ref;
    epos = r.find('e');
    // The exponent is taken from the rounded text and not from x, because rounding can carry into
    // the next power of ten: 9999.5 with four digits reads "1.000e+04", so p is 4.
    int p = std::stoi(r.substr(epos + 1));
    // The F form holds for rounded values from 0.1 up to, but not including, 10 to the power gd,
    // that is for p from -1 to gd - 1. Zero uses the F form as well.
    if (x != 0 && (p < -1 || p >= gd)) {
      std::string digits = r.substr(0, epos);
      // The sign is set aside so that the first character of digits is a digit and the point, if
      // there is one, stands at index 1.
      bool neg = digits[0] == '-';
      if (neg) digits.erase(0, 1);
      // With gd equal to 1 the C text has no point and holds a single digit. Erasing at the end of
      // a string is allowed and removes nothing, so that case needs no branch.
      digits.erase(1, 1); // the point
      // The point moves one place to the left, so the exponent grows by one: "1.235e+05" becomes
      // "0.1235E+06".
      want = std::string(neg ? "-" : "") + "0." + digits + exp_field(p + 1);
      want.insert(0, 40 - want.size(), ' ');
    } else {
      // The number takes 36 columns and the four blanks stand for the exponent, 40 in all. The
      // decimals are what remains of the gd digits: with gd = 4, p = 1 leaves two, as in 12.35,
      // and p = -1 leaves four, as in 0.1235. The limit on p above keeps this count from going
      // negative, and zero is treated as if p were 0.
      std::snprintf(ref, sizeof ref, "%#*.*f    ", 36, gd - 1 - (x == 0 ? 0 : p), x);
      want = ref;
    }
    ASSERT_EQ(s, want);
  }
}

// Like FormatCase but without a format, as in list-directed output the type of each item alone
// decides its field.
struct ListCase {
  std::vector<rt::Item> items;
  const char* expected;
};

// Each type has a fixed field: 12 columns for a 32-bit integer, 21 for a 64-bit one, 17 for a
// float and 26 for a double, with NaN and infinity right-aligned in the same width. Logicals and
// texts take a blank and their own length. So 5 and 6 give two fields of 12, and a text after a
// float follows the float's four trailing blanks and one more for itself.
TEST(ListDirected, MatchesGfortran) {
  // A float is written with nine significant digits and a double with 17, in the F form from 0.1
  // up to the value that no longer fits. So 1e16 is written in full while 1e17 becomes
  // 1.0000000000000000E+017. Unlike G, the exponent form has a nonzero digit before the point.
  // Digits show the stored value: 123456789.0f appears as 123456792.
  const std::vector<ListCase> cases = {
  // list
  {rt::items(5), "           5\n"},
  {rt::items(-5), "          -5\n"},
  {rt::items(2147483647), "  2147483647\n"},
  {rt::items(-2147483647), " -2147483647\n"},
  {rt::items(std::int64_t{5}), "                    5\n"},
  {rt::items(std::int64_t{-9223372036854775807}), " -9223372036854775807\n"},
  {rt::items(1.0f), "   1.00000000    \n"},
  {rt::items(1e-5f), "   9.99999975E-06\n"},
  {rt::items(0.1), "  0.10000000000000001     \n"},
  {rt::items("abc", "def", 5), " abc def           5\n"},
  {rt::items(true), " T\n"},
  {rt::items(""), " \n"},
  {rt::items(5, "abc"), "           5 abc\n"},
  {rt::items(5, 6), "           5           6\n"},
  {rt::items(1.0f, 2.0f), "   1.00000000       2.00000000    \n"},
  {rt::items(1.0f, "x", 2.0f), "   1.00000000     x   2.00000000    \n"},
  {rt::items("x", true, "y"), " x T y\n"},
  {rt::items(true, false), " T F\n"},
  {rt::items(5, true), "           5 T\n"},
  {rt::items(1.0, 5), "   1.0000000000000000                5\n"},
  {rt::items(" Read ", 5, " animals"), "  Read            5  animals\n"},
  {rt::items(-1.0f), "  -1.00000000    \n"},
  {rt::items(-1.0), "  -1.0000000000000000     \n"},
  {rt::items(0.0f), "   0.00000000    \n"},
  {rt::items(-0.0f), "  -0.00000000    \n"},
  {rt::items(0.0), "   0.0000000000000000     \n"},
  {rt::items(1e10f), "   1.00000000E+10\n"},
  {rt::items(123456789.0f), "   123456792.    \n"},
  {rt::items(1e9f), "   1.00000000E+09\n"},
  {rt::items(99999999.0f), "   100000000.    \n"},
  {rt::items(0.1f), "  0.100000001    \n"},
  {rt::items(0.09999f), "   9.99900028E-02\n"},
  {rt::items(1e16), "   10000000000000000.     \n"},
  {rt::items(1e17), "   1.0000000000000000E+017\n"},
  {rt::items(1e-300), "   1.0000000000000000E-300\n"},
  {rt::items(1e300), "   1.0000000000000001E+300\n"},
  {rt::items(3.14159265358979), "   3.1415926535897900     \n"},
  {rt::items(0.09999999999999999), "   9.9999999999999992E-002\n"},
  {rt::items(5e-324), "   4.9406564584124654E-324\n"},
  {rt::items(1.5e-38f), "   1.50000004E-38\n"},
  {rt::items(std::numeric_limits<float>::max()), "   3.40282347E+38\n"},
  {rt::items(std::numeric_limits<double>::max()), "   1.7976931348623157E+308\n"},
  {rt::items((float)nan_, (float)inf_, (float)-inf_), "              NaN         Infinity        -Infinity\n"},
  {rt::items(nan_, inf_, -inf_), "                       NaN                  Infinity                 -Infinity\n"},
  {rt::items(1.0, nan_), "   1.0000000000000000                            NaN\n"},
  {rt::items(2.5f, "abc"), "   2.50000000     abc\n"},
  {rt::items("abc", 2.5f), " abc   2.50000000    \n"},
  {rt::items("abc", true), " abc T\n"},
  {rt::items(false, 3), " F           3\n"},
  {rt::items("a", std::int64_t{7}, "b"), " a                    7 b\n"},
  {rt::items(std::int64_t{1}, 2.0, 3), "                    1   2.0000000000000000                3\n"},
  };
  // list_line takes a ready vector of items, while list, used below, takes the values themselves
  // as arguments.
  for (const auto& c : cases) EXPECT_EQ(rt::list_line(c.items), c.expected);
  // Adjacent texts are separated like any other items (gfortran joins them).
  EXPECT_EQ(rt::list("duplicated animal", "C"), " duplicated animal C\n");
  // The integer brings its own leading blanks as part of its 12 columns, so no separate blank is
  // added between "C" and the number.
  EXPECT_EQ(rt::list("inserting", "animal", "C", 7), " inserting animal C           7\n");
  // An empty text still gets its separating blank, which leaves two blanks between a and b.
  EXPECT_EQ(rt::list("a", "", "b"), " a  b\n");
  // ... but no blank is added where one of them already has one at that side.
  EXPECT_EQ(rt::list(" SETSD called before random number generator ", " initialized -- abort!"),
            "  SETSD called before random number generator  initialized -- abort!\n");
  // Neither "a " before b nor " c" after it needs another blank, but d gets one because neither
  // side supplies it. The blank at the start of the line is written in any case.
  EXPECT_EQ(rt::list("a ", "b", " c", "d"), " a b c d\n");
  // The exception holds only between two texts. The number keeps its full 12 columns after "a ",
  // and " b" gets a separating blank besides its own.
  EXPECT_EQ(rt::list("a ", 1, " b"), " a            1  b\n");
  // The blank that starts a line is added even though the text already begins with one, hence the
  // two blanks in front.
  EXPECT_EQ(rt::list(" Matrix not semipositive-definite, row ", 12),
            "  Matrix not semipositive-definite, row           12\n");
  // Vectors are spread into single items here as well. Both values lie between 0.1 and 1, so the
  // zero before the point comes on top of the nine significant digits and each field still fills
  // 17 columns.
  EXPECT_EQ(rt::list(std::vector<float>{0.5f, 0.25f}), "  0.500000000      0.250000000    \n");
}

// A line without items is empty, as gfortran writes it (an empty text item gives a single blank).
TEST(ListDirected, NoItems) { EXPECT_EQ(rt::list(), "\n"); }

} // namespace
