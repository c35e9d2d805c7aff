// The comparator of kept outputs (scripts/compare/compare_outputs.cpp): numbers within their printed
// precision agree, and a digit above it, a missing line, a changed identifier or integer and an
// extra number fail with the file, the line and the number; summaries of large files and binary
// records by their layout hold the same rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/run.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string tool = testsupport::program_path("compare_outputs");

// The tool runs inside the temporary folder, so the tests can pass relative paths such as "kept"
// and "new".
testsupport::RunResult cmp(const TempDir& d, const std::vector<std::string>& args) { return testsupport::run(tool, args, d.path()); }

// The name may hold subfolders, which are made first; create_directories accepts those that
// already exist.
void put(const TempDir& d, const std::string& name, const std::string& text) {
  fs::create_directories((d.path() / name).parent_path());
  d.write(name, text);
}

TEST(CompareOutputs, NumbersWithinTheirPrintedPrecisionAgree) {
  // kept line, written line
  const std::vector<std::pair<std::string, std::string>> rows = {
      {" sumG, sumG2, n2, varG   2604.9877047154905        130230",  // 17 digits: relative 1e-9
       " sumG, sumG2, n2, varG   2604.9877047154919        130230"},
      {"    1241    1911          0.038420133324692511", "    1241    1911          0.038420133324699999"},
      {"         1         3        2.0319018221", "         1         3        2.0319018222"},  // one unit
      {"   1  3     334     -5.707658", "   1  3     334     -5.707657"},
      // zero up to rounding, its sign and width changing
      {"  1655  1911         -0.000000000000000007", "  1655  1911          0.000000000000000007"},
      {" a  -1.0000000000000000E-003 b", " a  -9.9999999999999997E-004 b"},
      // list-directed: the form switches at 0.1, the blanks of G editing move
      {"   9.9999999999999992E-002  0.5", "  0.10000000000000001       0.5"},
      {"HOLUSA000037 HOLUSA000037 1.02195141", "HOLUSA000037 HOLUSA000037 1.02195142"},
      {"window        30         1 1_0 1_118501", "window        30         1 1_0 1_118501"},
  };
  // All rows go into one pair of files, so a single row that disagrees turns the status away from
  // 0. In the first row the reals differ by about 1.4e-12 in 2605, a relative 5e-16, far inside
  // 1e-9.
  TempDir d;
  std::string a, b;
  for (const auto& [x, y] : rows) {
    a += x + "\n";
    b += y + "\n";
  }
  put(d, "kept/road/out.txt", a);
  put(d, "new/road/out.txt", b);
  // With -v the largest relative difference is expected in the output even though the files agree.
  const auto r = cmp(d, {"compare", "-v", "kept", "new"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("road/out.txt: largest relative difference"), std::string::npos) << r.out;
}

TEST(CompareOutputs, DifferencesAreNamedByFileLineAndNumber) {
  struct row {
    std::string file, kept, written, message;
  };
  // Reals fail just outside their precision: 1032.7132365774708 moves by 1e-5, a relative 1e-8
  // against the allowed 1e-9, and -5.707658 moves by two units of its last digit where the test
  // above accepts one. Integers get no such allowance, so 130230 against 130231 fails, and so does
  // 3 against 3.0.
  const std::vector<row> rows = {
      {"digit.txt", " x\n sumG   2604.9877047154905        1032.7132365774708\n",
       " x\n sumG   2604.9877047154905        1032.7132465774708\n",
       "digit.txt:2: number 2 differs: kept 1032.7132365774708, written 1032.7132465774708"},
      {"short.txt", "   1  3     334     -5.707658\n", "   1  3     334     -5.707660\n",
       "short.txt:1: number 4 differs: kept -5.707658, written -5.707660"},
      {"sign.txt", "   0.5000\n", "  -0.5000\n", "sign.txt:1: number 1 differs"},
      {"ident.txt", "HOLUSA000037 HOLUSA000037 1.02195141\n", "HOLUSA000038 HOLUSA000037 1.02195141\n",
       "ident.txt:1: text differs"},
      {"word.txt", "window 30 1_118501\n", "window 30 1_118502\n", "word.txt:1: text differs"},
      {"count.txt", " direct count      130230\n", " direct count      130231\n", "count.txt:1: integer 1 differs"},
      {"kind.txt", " n 3\n", " n 3.0\n", "kind.txt:1: integer 1 differs"},
      {"extra.txt", " a 1.5 2.5\n", " a 1.5 2.5 3.5\n", "extra.txt:1: 2 numbers kept, 3 written"},
      {"blanks.txt", " 1.5  x\n", " 1.5 x\n", "blanks.txt:1: spacing differs"},
      {"lines.txt", "a 1\nb 2\nc 3\n", "a 1\nc 3\n", "lines.txt: 3 lines kept, 2 written"},
      {"lines.txt", "a 1\nb 2\nc 3\n", "a 1\nc 3\n", "lines.txt:2: text differs"},
      {"end.txt", "a 1\n", "a 1", "end.txt: the last line ends with a line break in the kept file"},
  };
  TempDir d;
  // The two lines.txt rows hold the same texts, so the second put rewrites the first and one
  // comparison must give both messages: the line count and the first line that differs.
  for (const row& x : rows) {
    put(d, "kept/" + x.file, x.kept);
    put(d, "new/" + x.file, x.written);
  }
  put(d, "kept/gone.txt", "1\n");
  put(d, "new/extra_file.txt", "1\n");
  // One run covers all the pairs, so the tool must go on after a difference. Status 1 says only
  // that something differed; the searches below check each case.
  const auto r = cmp(d, {"compare", "kept", "new"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (const row& x : rows) EXPECT_NE(r.out.find(x.message), std::string::npos) << x.message << "\n" << r.out;
  EXPECT_NE(r.out.find("gone.txt: kept, not written"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("extra_file.txt: written, not kept"), std::string::npos) << r.out;
}

// A large file of "row column value" lines, the values with 17 digits, the i-th changed by f(i).
std::string matrix_file(int n, double (*f)(int)) {
  std::string s;
  char b[96];
  for (int i = 1; i <= n; ++i) {
    const double v = std::sin(i * 0.37) * (i % 7 + 1) + f(i);
    // The two integers fill the first 16 characters and the value the next 30, so a line can be
    // cut at character 16 to part its integers from its value. With the line break that makes 47
    // characters, well within the buffer.
    std::snprintf(b, sizeof b, "%8d%8d%30.17f\n", i, (i * 7) % n + 1, v);
    s += b;
  }
  return s;
}

TEST(CompareOutputs, SummariesHoldTheRuleBlockByBlock) {
  TempDir d;
  // The full texts stay under text/, outside the folders being compared; only the summary is
  // stored as, for example, kept/m.txt.summary. The lambda returns nothing because ASSERT_EQ needs
  // a void function.
  auto summary_of = [&](const std::string& name, const std::string& text) {
    put(d, "text/" + name, text);
    const auto r = cmp(d, {"summary", "text/" + name});
    ASSERT_EQ(r.status, 0) << r.err;
    put(d, name + ".summary", r.out);
  };
  const int n = 1000;
  summary_of("kept/m.txt", matrix_file(n, [](int) { return 0.0; }));
  // every value off by rounding: agrees
  summary_of("near/m.txt", matrix_file(n, [](int i) { return (i % 3 - 1) * 1e-14; }));
  // one value off by 1e-5: its block fails
  summary_of("far/m.txt", matrix_file(n, [](int i) { return i == 400 ? 1e-5 : 0.0; }));
  auto r = cmp(d, {"compare", "kept", "near"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = cmp(d, {"compare", "kept", "far"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("m.txt.summary: lines 385-512: numbers differ"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("lines 257-384"), std::string::npos) << r.out;

  // two values swapped, an integer changed, a line lost
  std::string text = matrix_file(n, [](int) { return 0.0; });
  std::vector<std::string> lines;
  // Each piece keeps its line break, so join gives the text back exactly. The loop relies on the
  // last line ending with a break too, as matrix_file writes it.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x;
    return s;
  };
  auto swapped = lines;
  swapped[10] = lines[10].substr(0, 16) + lines[20].substr(16);
  swapped[20] = lines[20].substr(0, 16) + lines[10].substr(16);
  summary_of("swap/m.txt", join(swapped));
  auto integer = lines;
  integer[700].replace(0, 8, "     999");
  summary_of("int/m.txt", join(integer));
  auto lost = lines;
  lost.erase(lost.begin() + 900);
  summary_of("lost/m.txt", join(lost));
  r = cmp(d, {"compare", "kept", "swap"});
  EXPECT_NE(r.out.find("lines 1-128: numbers differ: weighted sum"), std::string::npos) << r.out;
  r = cmp(d, {"compare", "kept", "int"});
  EXPECT_NE(r.out.find("lines 641-768: text or integers differ"), std::string::npos) << r.out;
  r = cmp(d, {"compare", "kept", "lost"});
  EXPECT_NE(r.out.find("m.txt.summary: lines 1000 kept, lines 999 written"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
}

// Sequential binary records: the length as 4 bytes before and after each.
struct records {
  std::string bytes;
  template <class... T>
  records& add(const T&... v) {
    // The fold appends the raw bytes of each argument from left to right, so the argument's type
    // sets its width: three std::int32_t make 12 bytes, and with the two lengths the record takes
    // 20.
    std::string p;
    (p.append(reinterpret_cast<const char*>(&v), sizeof v), ...);
    const auto n = static_cast<std::int32_t>(p.size());
    bytes.append(reinterpret_cast<const char*>(&n), 4).append(p).append(reinterpret_cast<const char*>(&n), 4);
    return *this;
  }
  // A tag needs its own method because add would copy the bytes of the std::string object instead
  // of its characters.
  records& tag(const std::string& t) {
    const auto n = static_cast<std::int32_t>(t.size());
    bytes.append(reinterpret_cast<const char*>(&n), 4).append(t).append(reinterpret_cast<const char*>(&n), 4);
    return *this;
  }
};

TEST(CompareOutputs, BinaryRecordsAreReadByTheirLayout) {
  // Bars part the kinds of record, a star lets a kind repeat and the dots let a value repeat. Here
  // the starred kind takes records 2 and 3 of 20 bytes each, the 8-byte record moves on to the
  // next kind, and f8... takes the three reals of the last.
  const std::string layout = "i4 i4 i4 | i4 i4 i4 f8 * | i4 i4 | f8...";
  // The first parameter shifts one real up and another down, and the second sets the last integer
  // of record 3, so a variant can differ in reals alone or in one integer.
  auto chain = [](double eps, std::int32_t level2) {
    records r;
    r.add(std::int32_t{300}, std::int32_t{-12345}, std::int32_t{678});
    r.add(std::int32_t{1}, std::int32_t{1}, std::int32_t{1}, 0.25 + eps);
    r.add(std::int32_t{2}, std::int32_t{1}, level2, -1.5);
    r.add(std::int32_t{300}, std::int32_t{3});
    r.add(1.0, 2.0 - eps, 1e-3);
    return r.bytes;
  };
  TempDir d;
  auto dump = [&](const std::string& dir, const std::string& lay, const std::string& bytes) {
    put(d, "bin/" + dir, bytes);
    auto r = cmp(d, {"dump", lay, "bin/" + dir});
    // Output is kept for a later compare only if the dump succeeded; the result is returned either
    // way, so failing cases can check status and message.
    if (r.status == 0) put(d, dir + "/last_solutions.records", r.out);
    return r;
  };
  auto r = dump("kept", layout, chain(0, 2));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "record 300 -12345 678\n"
            "record 1 1 1 2.5000000000000000e-01\n"
            "record 2 1 2 -1.5000000000000000e+00\n"
            "record 300 3\n"
            "record 1.0000000000000000e+00 2.0000000000000000e+00 1.0000000000000000e-03\n");
  ASSERT_EQ(dump("near", layout, chain(1e-15, 2)).status, 0);
  ASSERT_EQ(dump("far", layout, chain(0, 3)).status, 0);
  r = cmp(d, {"compare", "kept", "near"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = cmp(d, {"compare", "kept", "far"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("last_solutions.records:3: integer 3 differs"), std::string::npos) << r.out;

  // Tagged sections, reals and an unsigned fingerprint.
  records t;
  // The tags are padded with blanks to six characters, while the layout and the expected output
  // give them without the padding. Both records after Gpy fit its one starred kind.
  t.tag("APYGI ").add(std::int32_t{2}, std::int32_t{1}, 1.0).tag("Gpy   ").add(0.5, 0.25).add(0.125, 1.5);
  // This is the largest 64-bit unsigned value; read as signed it would print as -1.
  t.tag("XrefID").add(std::uint64_t{18446744073709551615ull});
  r = dump("tags", "APYGI: i4 i4 f8; Gpy: f8... *; XrefID: u8", t.bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "tag APYGI\nrecord 2 1 1.0000000000000000e+00\ntag Gpy\nrecord 5.0000000000000000e-01 2.5000000000000000e-01\n"
            "record 1.2500000000000000e-01 1.5000000000000000e+00\ntag XrefID\nrecord 18446744073709551615\n");
  records f;
  f.add(1.5, 2.5, 0.75f, -0.125f);
  // The 4-byte reals are expected with seven significant digits, the 8-byte ones with seventeen.
  r = dump("reals", "f8 f8 f4 f4 *", f.bytes);
  EXPECT_EQ(r.out, "record 1.5000000000000000e+00 2.5000000000000000e+00 7.500000e-01 -1.250000e-01\n");

  // A record the layout does not hold, a file cut short, a record before the first tag.
  struct bad {
    std::string layout, bytes, message;
  };
  records wrong;
  // The second record holds two doubles, 16 bytes, so it neither fits the 8 bytes of "i4 i4" nor
  // has a place in a layout of one kind without a star.
  wrong.add(std::int32_t{1}, std::int32_t{2}, std::int32_t{3}).add(1.0, 2.0);
  // Record 1 takes 4 + 12 + 4 = 20 bytes, so a cut at 30 leaves record 2 its leading length and 6
  // of its 20 data bytes.
  const std::string cut = chain(0, 2).substr(0, 30);
  records untagged;
  untagged.add(1.0);
  for (const bad& b : std::vector<bad>{
           {"i4 i4 i4 | i4 i4", wrong.bytes, "record 2 (16 bytes) does not fit \"i4 i4\""},
           {"i4 i4 i4", wrong.bytes, "record 2 (16 bytes) is beyond the layout"},
           {layout, cut, "record 2 is cut short"},
           {"Gpy: f8...", untagged.bytes, "record 1 comes before the first tag"},
       }) {
    r = dump("bad", b.layout, b.bytes);
    // Status 2 marks input that cannot be read, apart from the 1 that compare gives for
    // differences, and the reason goes to the error stream.
    EXPECT_EQ(r.status, 2) << b.message;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

} // namespace
