// Matrix files and conversions: the free-unit search, Harwell-Boeing write and read with their
// layout, formats, right-hand sides and hostile files, the plain text reader, dense to compressed
// rows and the forward solve with a compressed-row factor.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "runtime/format.hpp"
#include "runtime/units.hpp"
#include "tessaly/matrix_files.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::TempDir;
using i32 = std::int32_t;

// Upper triangle by rows of a matrix of order n (the lower triangle by columns of the file).
struct upper {
  std::vector<i32> ia, ja;
  std::vector<double> a;
};

// Order n, the diagonal and up to `band` entries to its right in each row; values with many digits.
upper banded(i32 n, i32 band) {
  upper u;
  u.ia.push_back(1);
  for (i32 i = 1; i <= n; ++i) {
    for (i32 j = i; j <= std::min(n, i + band); ++j) {
      u.ja.push_back(j);
      u.a.push_back(j == i ? 4.0 + 1.0 / (3.0 * i) : -std::sqrt(double(i + j)) * 1.0e-3 * ((i + j) % 2 ? 1 : -1));
    }
    u.ia.push_back(i32(u.ja.size()) + 1);
  }
  return u;
}

std::string path_of(const TempDir& d, const std::string& name) { return (d / name).string(); }

// prefix and k (built by appending: g++ 12 warns falsely on a literal + std::to_string).
std::string numbered(const char* prefix, std::size_t k) {
  std::string s(prefix);
  s += std::to_string(k);
  return s;
}

// Replaces line k (1-based) of a text.
std::string with_line(const std::string& text, std::size_t k, const std::string& line) {
  auto lines = lines_of(text);
  lines.at(k - 1) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The first k lines of a text.
std::string first_lines(const std::string& text, std::size_t k) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < k; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

// A Harwell-Boeing file as a Fortran writer makes it: the header lines through the run-time's
// formats, then the data as given.
std::string hb_text(std::vector<std::int64_t> lines, const char* type, std::vector<std::int64_t> counts,
                    const std::string& line4, const std::string& data) {
  return rt::fmt("(A72,A8)", std::string(72, ' ').replace(0, 5, "title"), std::string("key     ")) +
         rt::fmt("(5I14)", lines) + rt::fmt("(A3,11X,4I14)", std::string(type), counts) + line4 + "\n" + data;
}

// Each test starts with a fresh unit table: files of earlier tests are gone, and their inodes, which
// the table keeps for the input rule, may come back as files of this one.
class HarwellBoeing : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
};

// Each test starts with a fresh unit table: files of earlier tests are gone, and their inodes, which
// the table keeps for the input rule, may come back as files of this one.
class TextMatrix : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
};

TEST(FreeUnit, FirstFreeFromTenAndNoneWhenAllAreOpen) {
  rt::reset_units();
  TempDir d;
  EXPECT_EQ(tessaly::find_free_unit(), 10);
  rt::open(10, path_of(d, "ten"), {rt::Status::replace});
  EXPECT_EQ(tessaly::find_free_unit(), 11);
  EXPECT_EQ(tessaly::find_free_unit(500), 500);
  EXPECT_EQ(tessaly::find_free_unit(1001), -1);

  // Every unit from 10 to 1000 open: each file routine returns -1 at once.
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 1200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 1200);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 1200) GTEST_SKIP() << "too few file descriptors to open 991 units";
  d.write("in", "1 0 0\n1\n");
  for (int u = 11; u <= 1000; ++u) rt::open(u, path_of(d, "in"), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  EXPECT_EQ(tessaly::find_free_unit(), -1);
  tessaly::hb_counts c;
  i32 n = 0, nnz = 0;
  std::vector<i32> p(2), j(1);
  std::vector<double> v(1);
  EXPECT_EQ(tessaly::read_hb_info(path_of(d, "in"), c), -1);
  EXPECT_EQ(tessaly::read_hb_matrix(path_of(d, "in"), p, j, v), -1);
  EXPECT_EQ(tessaly::write_hb_matrix(path_of(d, "out"), "t", "k", std::vector<i32>{1}, {}, {}), -1);
  EXPECT_EQ(tessaly::write_hb_matrix("*", "t", "k", std::vector<i32>{1}, {}, {}), -1);
  EXPECT_EQ(tessaly::read_ija_text_info(path_of(d, "in"), n, nnz), -1);
  EXPECT_EQ(tessaly::read_ija_text(path_of(d, "in"), p, j, v, v), -1);
  EXPECT_FALSE(d.exists("out"));
  rt::reset_units();
}

TEST_F(HarwellBoeing, LayoutOfSeventeenColumnsAndFortyEntriesAndItsRoundTrip) {
  TempDir d;
  // 17 columns, 40 entries: rows 1-6 hold 3, row 7 4, rows 8-15 2, rows 16 and 17 their diagonal.
  upper u;
  u.ia.push_back(1);
  for (i32 i = 1; i <= 17; ++i) {
    const i32 count = i <= 6 ? 3 : i == 7 ? 4 : i <= 15 ? 2 : 1;
    for (i32 j = i; j < i + count; ++j) {
      u.ja.push_back(j);
      u.a.push_back(j == i ? 10.0 + 1.0 / 3.0 * i : -1.0 / (i + j));
    }
    u.ia.push_back(i32(u.ja.size()) + 1);
  }
  ASSERT_EQ(u.ja.size(), 40u);
  const std::string file = path_of(d, "m.hb");
  ASSERT_EQ(tessaly::write_hb_matrix(file, "A test matrix", "KEY17", u.ia, u.ja, u.a), 0);
  const auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 4u + 15u);
  EXPECT_EQ(lines[0], "A test matrix" + std::string(59, ' ') + "KEY17   ");
  EXPECT_EQ(lines[1], "            15             2             3            10             0");
  EXPECT_EQ(lines[2], "RSA" + std::string(11, ' ') + "            17            17            40             0");
  EXPECT_EQ(lines[3], "(16I5)          (16I5)          (4E20.12)           " + std::string(20, ' '));
  EXPECT_EQ(lines[4].substr(0, 20), "    1    4    7   10");  // no line 5: the pointers follow
  EXPECT_EQ(lines[5], "   40   41");
  EXPECT_EQ(lines[9].size(), 80u);

  tessaly::hb_counts c;
  ASSERT_EQ(tessaly::read_hb_info(file + "   ", c), 0);
  EXPECT_EQ(c.rows, 17);
  EXPECT_EQ(c.cols, 17);
  EXPECT_EQ(c.nnz, 40);
  EXPECT_EQ(c.nrhs, 0);
  std::vector<i32> p(18), r(40);
  std::vector<double> v(40);
  std::string title, key;
  ASSERT_EQ(tessaly::read_hb_matrix("  " + file + " ", p, r, v, std::nullopt, &title, &key), 0);
  EXPECT_EQ(p, u.ia);
  EXPECT_EQ(r, u.ja);
  // 12 decimals of E20.12: half a unit of the 12th significant digit.
  for (std::size_t k = 0; k < 40; ++k) EXPECT_NEAR(v[k], u.a[k], 5e-12 * std::abs(u.a[k])) << k;
  EXPECT_EQ(title, "A test matrix" + std::string(59, ' '));
  EXPECT_EQ(key, "KEY17   ");
}

TEST_F(HarwellBoeing, IntegerFormatsAreChosenApartForPointersAndIndices) {
  TempDir d;
  struct format_case {
    i32 entries, largest_index;
    const char* line4;
  };
  for (const format_case fc : {format_case{99998, 5, "(16I5)          (16I5)"}, format_case{99999, 5, "(8I10)          (16I5)"},
                               format_case{3, 100000, "(16I5)          (8I10)"}}) {
    // One column holding every entry: pointers 1 and entries + 1.
    const std::vector<i32> p = {1, fc.entries + 1};
    std::vector<i32> r(std::size_t(fc.entries), 1);
    r.back() = fc.largest_index;
    const std::vector<double> v(std::size_t(fc.entries), 1.5);
    const std::string file = path_of(d, numbered("f", std::size_t(fc.entries)));
    ASSERT_EQ(tessaly::write_hb_matrix(file, "", "", p, r, v), 0);
    const auto lines = lines_of(read_file(file));
    EXPECT_EQ(lines[3].substr(0, 22), fc.line4) << fc.entries;
  }
}

TEST_F(HarwellBoeing, StandardOutputRightHandSidesAndDescriptors) {
  TempDir d;
  const upper u = banded(5, 1);
  // "*" and "-" write to standard output.
  for (const char* name : {"*", "-out"}) {
    const auto c = capture_stdout([&] { EXPECT_EQ(tessaly::write_hb_matrix(name, "std", "k", u.ia, u.ja, u.a), 0); });
    EXPECT_EQ(c.out.substr(0, 3), "std") << name;
    EXPECT_EQ(lines_of(c.out).size(), 4u + 1 + 1 + 3) << name;
  }

  // Two right-hand sides, full, in the value descriptor's form; read back.
  const std::vector<double> b = {1, -2, 3.25, 4, 5e-7, 6, 7, 8, 9, 1e10};
  const std::string file = path_of(d, "rhs.hb");
  ASSERT_EQ(tessaly::write_hb_matrix(file, "rhs", "k", u.ia, u.ja, u.a, 2, b, "E26.17"), 0);
  auto lines = lines_of(read_file(file));
  EXPECT_EQ(lines[1], "             8             1             1             3             3");
  EXPECT_EQ(lines[3], "(16I5)          (16I5)          (4E26.17)           (4E26.17)           ");
  EXPECT_EQ(lines[4], "F" + std::string(13, ' ') + "             2             0");
  tessaly::hb_counts c;
  ASSERT_EQ(tessaly::read_hb_info(file, c), 0);
  EXPECT_EQ(c.nrhs, 2);
  std::vector<i32> p(6), r(9);
  std::vector<double> v(9), x(10, 0.0);
  ASSERT_EQ(tessaly::read_hb_matrix(file, p, r, v, x), 0);
  EXPECT_EQ(x, b);
  EXPECT_EQ(v, u.a);  // 17 digits give every double back

  // A right-hand-side type other than "F" is skipped.
  d.write("m.hb", with_line(read_file(file), 5, "M             2             0"));
  std::vector<double> untouched(10, -1.0);
  EXPECT_EQ(tessaly::read_hb_matrix(path_of(d, "m.hb"), p, r, v, untouched), 0);
  EXPECT_EQ(untouched, std::vector<double>(10, -1.0));

  // D and F descriptors read back; a descriptor of another form is refused before any file.
  ASSERT_EQ(tessaly::write_hb_matrix(path_of(d, "d.hb"), "", "", u.ia, u.ja, u.a, 0, std::nullopt, "D25.17"), 0);
  EXPECT_NE(read_file(path_of(d, "d.hb")).find("D+01"), std::string::npos);
  ASSERT_EQ(tessaly::read_hb_matrix(path_of(d, "d.hb"), p, r, v), 0);
  EXPECT_EQ(v, u.a);
  ASSERT_EQ(tessaly::write_hb_matrix(path_of(d, "f.hb"), "", "", u.ia, u.ja, u.a, 0, std::nullopt, "F12.4"), 0);
  ASSERT_EQ(tessaly::read_hb_matrix(path_of(d, "f.hb"), p, r, v), 0);
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], u.a[k], 5e-5);
  for (const char* bad : {"ES12.3", "I5", "E20", "A20", "E20.12,1X", "E100000.5"})
    EXPECT_EQ(tessaly::write_hb_matrix(path_of(d, "bad.hb"), "", "", u.ia, u.ja, u.a, 0, std::nullopt, bad), -3) << bad;
  // Arrays shorter than the pointers claim, a folder, a missing folder: nothing is written.
  EXPECT_EQ(tessaly::write_hb_matrix(path_of(d, "bad.hb"), "", "", u.ia, std::span(u.ja).first(3), u.a), 2);
  EXPECT_EQ(tessaly::write_hb_matrix(path_of(d, "bad.hb"), "", "", u.ia, u.ja, std::span(u.a).first(3)), 3);
  EXPECT_EQ(tessaly::write_hb_matrix(path_of(d, "bad.hb"), "", "", u.ia, u.ja, u.a, 2, std::span(b).first(9)), 4);
  EXPECT_EQ(tessaly::write_hb_matrix(d.path().string(), "", "", u.ia, u.ja, u.a), -2);
  EXPECT_EQ(tessaly::write_hb_matrix(path_of(d, "no/such.hb"), "", "", u.ia, u.ja, u.a), -2);
  EXPECT_FALSE(d.exists("bad.hb"));
}

TEST_F(HarwellBoeing, AnOutputOntoAnInputIsRefusedBeforeAnythingIsWritten) {
  TempDir d;
  const upper u = banded(4, 1);
  d.write("input.hb", "old contents\n");
  rt::protect_input(path_of(d, "input.hb"));
  const auto c = capture_stdout([&] { tessaly::write_hb_matrix(path_of(d, "input.hb"), "", "", u.ia, u.ja, u.a); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(read_file(path_of(d, "input.hb")), "old contents\n");
}

// Hostile or broken files, each an edit of a sound file: the status of the header or block, with
// the caller's arrays (exactly as large as the sound file needs) never written past.
TEST_F(HarwellBoeing, HostileFilesGiveTheStatusOfTheBlockRead) {
  TempDir d;
  const upper u = banded(6, 2);  // 15 entries: pointers 1 line, indices 1 line, values 4 lines
  const std::string sound_file = path_of(d, "sound.hb");
  ASSERT_EQ(tessaly::write_hb_matrix(sound_file, "t", "k", u.ia, u.ja, u.a), 0);
  const std::string sound = read_file(sound_file);
  const std::string line3 = lines_of(sound)[2], line5 = lines_of(sound)[4], line6 = lines_of(sound)[5];
  auto replace_field = [](std::string line, std::size_t at, std::size_t w, const std::string& text) {
    return line.replace(at, w, std::string(w - text.size(), ' ') + text);
  };
  struct hostile {
    const char* what;
    std::string text;
    std::int32_t info, matrix;
  };
  const std::vector<hostile> cases = {
      {"text edit descriptors", with_line(sound, 4, "(16A5)          (16I5)          (4E20.12)"), -6, -3},
      {"positions and a literal", with_line(sound, 4, "(16I5)          (3X,I5,'text')  (4E20.12)"), -6, -3},
      {"a slash", with_line(sound, 4, "(16I5)          (16I5)          (2E20.12/)"), -6, -3},
      {"10^12 entries", with_line(sound, 3, replace_field(line3, 42, 14, "1000000000000")), -5, -3},
      {"10^9 entries in a small file", with_line(sound, 3, replace_field(line3, 42, 14, "1000000000")), -5, -3},
      {"2^31-1 rows in a small file", with_line(sound, 3, replace_field(line3, 14, 14, "2147483647")), -5, -3},
      {"more rows than columns, not rectangular", with_line(sound, 3, replace_field(line3, 14, 14, "7")), -5, -3},
      {"fewer value lines than values", with_line(sound, 2, replace_field(lines_of(sound)[1], 42, 14, "3")), -5, -3},
      {"a negative count", with_line(sound, 3, replace_field(line3, 14, 14, "-6")), -5, -3},
      {"a pointer nnz + 2", with_line(sound, 5, line5.substr(0, 30) + "   17"), 0, 1},
      {"a pointer 0", with_line(sound, 5, "    0" + line5.substr(5)), 0, 1},
      {"an index 0", with_line(sound, 6, "    0" + line6.substr(5)), 0, 2},
      {"an index above the order", with_line(sound, 6, "    7" + line6.substr(5)), 0, 2},
      {"a value that does not read", with_line(sound, 8, "         abc" + lines_of(sound)[7].substr(12)), 0, 3},
      {"a NaN value", with_line(sound, 8, std::string(17, ' ') + "NaN" + lines_of(sound)[7].substr(20)), 0, 3},
      {"a -Infinity value", with_line(sound, 10, std::string(11, ' ') + "-Infinity" + lines_of(sound)[9].substr(20)), 0,
       3},
      {"cut in the values", first_lines(sound, 9), 0, 3},
      {"cut in the header", sound.substr(0, sound.find('\n', 100)), -5, -3},
      {"an empty file", "", -3, -3},
      {"a scale factor (accepted)", with_line(sound, 4, "(16I5)          (16I5)          (1P,4E20.12)"), 0, 0},
      {"a scale factor without comma and lower case", with_line(sound, 4, "(16i5)          (16i5)          (1p4e20.12)"), 0, 0},
  };
  for (std::size_t t = 0; t < cases.size(); ++t) {
    const hostile& h = cases[t];
    const std::string file = path_of(d, numbered("h", t));
    d.write(numbered("h", t), h.text);
    tessaly::hb_counts c;
    EXPECT_EQ(tessaly::read_hb_info(file, c), h.info) << h.what;
    if (h.info != 0) {
      EXPECT_EQ(c.rows, 0) << h.what;
      EXPECT_EQ(c.nnz, 0) << h.what;
    }
    // Arrays of the sound sizes inside larger ones whose tails must stay as they were.
    std::vector<i32> p(7 + 4, -9), r(15 + 4, -9);
    std::vector<double> v(15 + 4, -9.0);
    EXPECT_EQ(tessaly::read_hb_matrix(file, std::span(p).first(7), std::span(r).first(15), std::span(v).first(15)),
              h.matrix)
        << h.what;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(p[7 + k], -9) << h.what;
      EXPECT_EQ(r[15 + k], -9) << h.what;
      EXPECT_EQ(v[15 + k], -9.0) << h.what;
    }
    if (h.matrix == 0) {
      EXPECT_EQ(std::vector<i32>(p.begin(), p.begin() + 7), u.ia) << h.what;
      for (std::size_t k = 0; k < 15; ++k) EXPECT_NEAR(v[k], u.a[k], 1e-11 * std::abs(u.a[k])) << h.what;
    }
  }
  // Right-hand sides: a count the file cannot back, a value that is not finite.
  const std::vector<double> b = {1, 2, 3, 4, 5, 6};
  const std::string with_rhs = path_of(d, "rhs.hb");
  ASSERT_EQ(tessaly::write_hb_matrix(with_rhs, "t", "k", u.ia, u.ja, u.a, 1, b), 0);
  const std::string rhs_text = read_file(with_rhs);
  struct rhs_case {
    const char* what;
    std::string text;
    std::int32_t info, matrix;
  };
  const std::string rhs_line = lines_of(rhs_text)[4], last = lines_of(rhs_text).back();
  const std::size_t last_line = lines_of(rhs_text).size();
  const std::vector<rhs_case> rhs_cases = {
      {"2*10^9 right-hand sides", with_line(rhs_text, 5, replace_field(rhs_line, 14, 14, "2000000000")), -5, -3},
      {"a second right-hand side without its lines", with_line(rhs_text, 5, replace_field(rhs_line, 14, 14, "2")), -5,
       -3},
      {"a NaN right-hand side", with_line(rhs_text, last_line, std::string(17, ' ') + "nan" + last.substr(20)), 0, 4}};
  for (const rhs_case& h : rhs_cases) {
    d.write("h.hb", h.text);
    tessaly::hb_counts c;
    EXPECT_EQ(tessaly::read_hb_info(path_of(d, "h.hb"), c), h.info) << h.what;
    std::vector<i32> p(7), r(15);
    std::vector<double> v(15), x(6);
    EXPECT_EQ(tessaly::read_hb_matrix(path_of(d, "h.hb"), p, r, v, x), h.matrix) << h.what;
  }
  // A missing file and a folder cannot be opened.
  tessaly::hb_counts c;
  EXPECT_EQ(tessaly::read_hb_info(path_of(d, "missing"), c), -2);
  std::vector<i32> p(7), r(15);
  std::vector<double> v(15);
  EXPECT_EQ(tessaly::read_hb_matrix(d.path().string(), p, r, v), -2);
}

TEST_F(HarwellBoeing, ReadsAFileWrittenWithOtherFormatsAndAPatternWithoutValues) {
  TempDir d;
  // Two columns: (1,1) (2,1) (2,2); values with F and implied decimals under a scale factor.
  d.write("other.hb", hb_text({5, 1, 2, 2, 0}, "RSA", {2, 2, 3, 0}, "(3I3)           (2I4)           (1P,2F10.3)",
                              "  1  3  4\n   1   2\n   2\n      1500  -2.5E+00\n     0.250\n"));
  std::vector<i32> p(3), r(3);
  std::vector<double> v(3);
  tessaly::hb_counts c;
  ASSERT_EQ(tessaly::read_hb_info(path_of(d, "other.hb"), c), 0);
  EXPECT_EQ(c.nnz, 3);
  ASSERT_EQ(tessaly::read_hb_matrix(path_of(d, "other.hb"), p, r, v), 0);
  EXPECT_EQ(p, (std::vector<i32>{1, 3, 4}));
  EXPECT_EQ(r, (std::vector<i32>{1, 2, 2}));
  EXPECT_EQ(v, (std::vector<double>{0.15, -2.5, 0.025}));
  // No value lines: the values are not read (the value format may be blank).
  d.write("pattern.hb", hb_text({2, 1, 1, 0, 0}, "PSA", {2, 2, 3, 0}, "(3I3)           (3I4)", "  1  3  4\n   1   2   2\n"));
  std::vector<double> untouched(3, 7.0);
  ASSERT_EQ(tessaly::read_hb_matrix(path_of(d, "pattern.hb"), p, r, untouched), 0);
  EXPECT_EQ(untouched, std::vector<double>(3, 7.0));
}

TEST_F(TextMatrix, ReadsRecordsAcrossLinesAndRefusesWordsThatDoNotRead) {
  TempDir d;
  // Order 3, 4 entries: (1,1) 2, (1,3) -0.5, (2,2) 3, (3,3) 1e-3; right-hand side 1, 2, 3.
  const std::string sound = "3 4 0 trailing words\n1\n3\n4\n5\n1 2.0\n3 -0.5 ignored\n2\n3.0\n3, 1d-3\n1\n2\n3.\n";
  d.write("sound.txt", sound);
  i32 n = -1, nnz = -1;
  ASSERT_EQ(tessaly::read_ija_text_info(path_of(d, "sound.txt"), n, nnz), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(nnz, 4);
  std::vector<i32> ia(4), ja(4);
  std::vector<double> a(4), b(3);
  i32 loaded = -1;
  ASSERT_EQ(tessaly::read_ija_text(" " + path_of(d, "sound.txt") + " ", ia, ja, a, b, &loaded), 0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(ia, (std::vector<i32>{1, 3, 4, 5}));
  EXPECT_EQ(ja, (std::vector<i32>{1, 3, 2, 3}));
  EXPECT_EQ(a, (std::vector<double>{2.0, -0.5, 3.0, 1e-3}));
  EXPECT_EQ(b, (std::vector<double>{1.0, 2.0, 3.0}));

  struct bad {
    const char* what;
    std::string text;
    std::int32_t info, read;
  };
  auto edit = [&](std::size_t line, const std::string& text) { return with_line(sound, line, text); };
  const std::vector<bad> cases = {
      {"1.5 as a row pointer", edit(3, "1.5"), 0, -4},
      {"1.5 as a column", edit(6, "1.5 2.0"), 0, -4},
      {"abc as a value", edit(6, "1 abc"), 0, -4},
      {"nan as a value", edit(6, "1 nan"), 0, -4},
      {"inf as a right-hand side", edit(12, "inf"), 0, -4},
      {"a column 0", edit(6, "0 2.0"), 0, -4},
      {"a column above n", edit(6, "4 2.0"), 0, -4},
      {"a pointer nnz + 2", edit(5, "6"), 0, -4},
      {"a short file", sound.substr(0, sound.size() - 3), 0, -4},
      {"a header that does not read", edit(1, "3 x 0"), -2, -3},
      {"a negative count", edit(1, "3 -4 0"), -2, -3},
      {"a header of 10^9 entries", edit(1, "3 1000000000 0"), -2, -4},
      {"a count past 4 bytes", edit(1, "3 4294967298 0"), -2, -3},
  };
  for (std::size_t t = 0; t < cases.size(); ++t) {
    const bad& c = cases[t];
    const std::string name = numbered("b", t);
    d.write(name, c.text);
    i32 cn = -1, cz = -1;
    EXPECT_EQ(tessaly::read_ija_text_info(path_of(d, name), cn, cz), c.info) << c.what;
    if (c.info != 0) {
      EXPECT_EQ(cn + cz, 0) << c.what;
    }
    std::vector<i32> p(4 + 2, -9), j(4 + 2, -9);
    std::vector<double> v(4 + 2, -9.0), r(3 + 2, -9.0);
    loaded = -1;
    EXPECT_EQ(tessaly::read_ija_text(path_of(d, name), std::span(p).first(4), std::span(j).first(4),
                                     std::span(v).first(4), std::span(r).first(3), &loaded),
              c.read)
        << c.what;
    EXPECT_EQ(loaded, 0) << c.what;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(p[4 + k], -9) << c.what;
      EXPECT_EQ(j[4 + k], -9) << c.what;
      EXPECT_EQ(v[4 + k], -9.0) << c.what;
      EXPECT_EQ(r[3 + k], -9.0) << c.what;
    }
  }
  // Arrays smaller than the header asks; a file that is not there.
  EXPECT_EQ(tessaly::read_ija_text(path_of(d, "sound.txt"), std::span(ia).first(3), ja, a, b), -4);
  EXPECT_EQ(tessaly::read_ija_text(path_of(d, "sound.txt"), ia, ja, a, std::span(b).first(2)), -4);
  EXPECT_EQ(tessaly::read_ija_text_info(path_of(d, "missing"), n, nnz), -2);
  EXPECT_EQ(tessaly::read_ija_text(path_of(d, "missing"), ia, ja, a, b), -2);
}

TEST(DenseToIja, UpperTriangleByRowsAndTheKeptDiagonal) {
  // Column-major 4 x 4, symmetric, A(2,2) = 0, A(3,1) = NaN counts as stored.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> A = {4, 1, nan, 0, 1, 0, 2, 0, nan, 2, 5, -1, 0, 0, -1, 6};
  const sparse::mat_ref<const double> m(A.data(), 4, 4, 4);
  EXPECT_EQ(tessaly::count_dense_upper(m), 7);
  EXPECT_EQ(tessaly::count_dense_upper(m, true), 8);
  std::vector<i32> ia(5, -1), ja(8, -1);
  std::vector<double> a(8, -1);
  ASSERT_EQ(tessaly::dense_to_ija(m, ia, ja, a), 0);
  EXPECT_EQ(ia, (std::vector<i32>{1, 4, 5, 7, 8}));
  EXPECT_EQ(std::vector<i32>(ja.begin(), ja.begin() + 7), (std::vector<i32>{1, 2, 3, 3, 3, 4, 4}));
  EXPECT_TRUE(std::isnan(a[2]));
  EXPECT_EQ(a[4], 5.0);
  ASSERT_EQ(tessaly::dense_to_ija(m, ia, ja, a, true), 0);
  EXPECT_EQ(ia, (std::vector<i32>{1, 4, 6, 8, 9}));
  EXPECT_EQ(ja[3], 2);
  EXPECT_EQ(a[3], 0.0);
  // Not square; arrays too short.
  const std::vector<double> r(6, 1.0);
  EXPECT_EQ(tessaly::dense_to_ija(sparse::mat_ref<const double>(r.data(), 2, 3, 2), ia, ja, a), -1);
  EXPECT_EQ(tessaly::count_dense_upper(sparse::mat_ref<const double>(r.data(), 3, 2, 3)), 5);
  EXPECT_EQ(tessaly::dense_to_ija(m, std::span(ia).first(4), ja, a), -2);
  EXPECT_EQ(tessaly::dense_to_ija(m, ia, std::span(ja).first(6), a), -2);
  EXPECT_EQ(tessaly::dense_to_ija(m, ia, ja, std::span(a).first(6), true), -2);
}

TEST(SolveLowerIja, ForwardSubstitutionAndTheScaledUnitForm) {
  // Row i lists column i of a lower triangular L: its diagonal, then L(j, i) for j > i.
  const std::vector<i32> ia = {1, 3, 5, 6, 7}, ja = {1, 3, 2, 4, 3, 4};
  const std::vector<double> a = {2.0, 0.5, 4.0, -1.0, 0.25, 9.0};
  // Dense L by rows: L(1,1) 2; L(2,2) 4; L(3,1) .5, L(3,3) .25; L(4,2) -1, L(4,4) 9.
  const double L[4][4] = {{2, 0, 0, 0}, {0, 4, 0, 0}, {0.5, 0, 0.25, 0}, {0, -1, 0, 9}};
  const std::vector<double> b = {1.0, -2.0, 3.0, 0.5};
  std::vector<double> x = b;
  tessaly::solve_lower_ija(4, ia, ja, a, x);
  for (int i = 0; i < 4; ++i) {
    double r = 0;
    for (int j = 0; j < 4; ++j) r += L[i][j] * x[std::size_t(j)];
    EXPECT_NEAR(r, b[std::size_t(i)], 1e-14) << i;
  }
  // Mode 1: unit off-diagonals U(i, j) = a and D on the diagonal: x solves (U' D^1/2) x = b.
  x = b;
  tessaly::solve_lower_ija(4, ia, ja, a, x, 1);
  const double d[4] = {2, 4, 0.25, 9};
  for (int i = 0; i < 4; ++i) {
    double r = 0;
    for (int j = 0; j < 4; ++j) {
      const double u = i == j ? 1.0 : L[i][j];  // U'(i, j) = U(j, i)
      r += u * std::sqrt(d[j]) * x[std::size_t(j)];
    }
    EXPECT_NEAR(r, b[std::size_t(i)], 1e-14) << i;
  }
  // A zero diagonal leaves 0 and propagates nothing; a zero right-hand side is skipped.
  const std::vector<double> z = {0.0, 0.5, 4.0, -1.0, 0.25, 9.0};
  x = {1.0, 0.0, 3.0, 0.5};
  tessaly::solve_lower_ija(4, ia, ja, z, x);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[2], 3.0 / 0.25);
  EXPECT_EQ(x[3], 0.5 / 9.0);
}

} // namespace
