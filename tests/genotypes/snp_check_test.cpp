// SNP-file checks: the rejected lines and their messages, the measurement of the first-marker column
// and the SNP count, real-valued files and their banner, the layout error, the lax check of the
// parentage program, and the read formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;

struct checked {
  genotypes::snp_layout lay;
  testsupport::captured out;
  genotypes::qc_settings opt;
};

checked run_check(const std::string& text, genotypes::qc_settings opt = {}, bool strict = true,
                  std::int32_t skip = 0, bool no_compare = false) {
  TempDir d;
  open_text(d, "snp.txt", text);
  checked c;
  c.out = capture_stdout([&] {
    c.lay = strict ? genotypes::check_snp_file(snp_unit, opt, skip, no_compare)
                   : genotypes::check_snp_format(snp_unit, opt, skip, no_compare);
    // The settings that the findings decide, as the caller of a check applies them.
    genotypes::apply_snp_layout(c.lay, opt);
  });
  rt::close(snp_unit);
  c.opt = opt;
  return c;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

const std::string digits60 = repeat("012120", 10);

TEST(SnpCheck, RejectedLinesStopWithTheirMessages) {
  const std::string good = "ID1      " + digits60 + "\n";
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {repeat(good, 6) + "\n" + good,
       {" Error: no animal ID found at line           7",
        " The file may contain an empty line. Chack the file and remove it."}},
      {"X\n", {" Error: no animal ID found at line           1",
               " The file may contain an empty line. Chack the file and remove it."}},
      {good + "ID2\t" + digits60 + "\n",
       {" Error: no delimiter spaces found at line           2",
        " The file must contain 2 fields and they are separated with at least one space.",
        " Tab character is not allowed as a separator. Replace it with a space."}},
      {"ID1\n", {" Error: no delimiter spaces found at line           1",
                 " The file must contain 2 fields and they are separated with at least one space.",
                 " Tab character is not allowed as a separator. Replace it with a space."}},
      {"X 1\n", {" Error: no genotypes found at line           1"}},
      {"ID 2.00\n", {" Error reading SNP file. \".\" was found but not real SNPs at line           1"}},
  };
  for (const auto& c : cases) {
    auto r = run_check(c.text);
    EXPECT_TRUE(r.out.stopped) << c.text;
    EXPECT_EQ(lines_of(r.out.out), c.lines) << c.text;
  }
  // Two genotype characters pass the three line tests.
  auto r = run_check("X 12\n");
  EXPECT_FALSE(r.out.stopped) << r.out.out;
}

TEST(SnpCheck, SkippedLinesAreNotCounted) {
  auto r = run_check("header\n\nID 0120\n\n", {}, true, 2);
  ASSERT_TRUE(r.out.stopped);
  EXPECT_EQ(lines_of(r.out.out)[0], " Error: no animal ID found at line           2");
}

TEST(SnpCheck, FirstMarkerColumnAndCount) {
  const std::string id49 = std::string(49, 'A');
  struct Case {
    std::string line;
    std::int32_t maxsnp, c, n;
  } cases[] = {
      {"ID1      " + digits60, 400000, 10, 60},
      {id49 + " " + repeat("1", 20), 400000, 51, 20},         // column 50 blank
      {"ID 0120", 400000, 51, 0},                              // string ends before column 50
      {id49 + "   " + repeat("2", 20), 400000, 51, 0},        // string starts after column 51
      {"ID " + repeat("1", 27), 30, 4, -1},                     // the string fills the buffer
      {"ID " + repeat("1", 40), 30, 4, -1},                     // and runs past it
      {"ID 0120", 20, 21, -1},                                  // a buffer shorter than the window
      {"ID " + repeat("1", 40), 20, 4, -1},
  };
  for (const auto& c : cases) {
    genotypes::qc_settings opt;
    opt.maxsnp = c.maxsnp;
    auto r = run_check(c.line + "\n" + c.line + "\n", opt);
    ASSERT_FALSE(r.out.stopped) << c.line << r.out.out;
    EXPECT_EQ(r.lay.first_column, c.c) << c.line;
    EXPECT_EQ(r.lay.n_snp, c.n) << c.line;
    EXPECT_FALSE(r.opt.real_genotypes);
  }
  // A file without lines stops at the check (input/output failure naming the file); the lax check
  // of the parentage program reports no SNP.
  testing::internal::CaptureStderr();
  auto r = run_check("");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.out.stopped);
  EXPECT_EQ(r.out.status, rt::exit_io);
  EXPECT_NE(err.find("No genotype line in file "), std::string::npos) << err;
  EXPECT_NE(err.find("snp.txt"), std::string::npos) << err;
  EXPECT_EQ(r.out.out, "");
  r = run_check("", {}, false);
  EXPECT_FALSE(r.out.stopped);
  EXPECT_EQ(r.lay.n_snp, 0);
  EXPECT_EQ(r.lay.first_column, 0);
}

TEST(SnpCheck, BufferBelowTheWindowReportsMaxsnp) {
  // The count of -1 from a 20-character buffer stops in the read formats with the maxsnp message.
  genotypes::qc_settings opt;
  opt.maxsnp = 20;
  auto r = run_check("ID 0120\n", opt);
  ASSERT_EQ(r.lay.n_snp, -1);
  auto f = capture_stdout([&] { genotypes::snp_read_format(r.lay.first_column, std::nullopt, r.lay.n_snp, opt); });
  EXPECT_TRUE(f.stopped);
  EXPECT_EQ(token_line(f.out), "Number of SNPs greater than \"maxsnp\": 20 , or error in reading SNP file");
}

TEST(SnpCheck, RealValuedFile) {
  // The first example line of the layout error, without its leading blank, cut after its third value.
  const std::string line = "HOL001   2.001.000.00\n";
  genotypes::qc_settings opt;
  opt.hwe_on = true;
  auto r = run_check(line + line, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(r.lay.first_column, 10);
  EXPECT_EQ(r.lay.n_snp, 3);
  EXPECT_EQ(r.lay.width, 4);
  EXPECT_TRUE(r.opt.real_genotypes);
  EXPECT_EQ(r.opt.verify_parentage, 0);
  EXPECT_FALSE(r.opt.hwe_on);
  // The banner once, for the first line.
  const std::vector<std::string> banner{
      "",
      " *--------------------------------------------------------------------*",
      " * CAUTION Real values for SNP content were found - Under Testing !!! *",
      " *--------------------------------------------------------------------*",
      "  Default assumption len of decimal part: 2  (Fx.2)",
      "  First \"dot\" and total len          11           4",
      "",
      "    QC turn off for Parent-Progeny conflicts and HWE !!!"};
  EXPECT_EQ(lines_of(r.out.out), banner);

  // A value per line that does not fit the buffer is reported as not fitting.
  opt = {};
  opt.maxsnp = 20;
  r = run_check("ID " + repeat("2.00", 10) + "\n", opt);
  EXPECT_EQ(r.lay.n_snp, -1);
  // A first value beyond the window stops.
  r = run_check(std::string(50, 'A') + " 2.001.00\n");
  EXPECT_TRUE(r.out.stopped);
  EXPECT_NE(r.out.out.find("does not start within columns 1 to 50"), std::string::npos);
}

TEST(SnpCheck, IntegerThenRealLines) {
  const std::string ints = "HOL001   " + digits60 + "\n";
  const std::string reals = "HOL001   " + repeat("0.00", 60) + "\n";
  // Same column and count: passes, real without the banner, parentage and HWE settings kept.
  genotypes::qc_settings opt;
  opt.hwe_on = true;
  auto r = run_check(ints + reals, opt);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  EXPECT_EQ(r.out.out, "");
  EXPECT_TRUE(r.opt.real_genotypes);
  EXPECT_EQ(r.opt.verify_parentage, 3);
  EXPECT_TRUE(r.opt.hwe_on);
  EXPECT_EQ(r.lay.n_snp, 60);
  // Another count: the layout error in full.
  r = run_check(ints + "HOL001   " + repeat("0.00", 3) + "\n");
  ASSERT_TRUE(r.out.stopped);
  const std::vector<std::string> block{
      "Genotype file with wrong format !!!",
      " First gentoype SNP pos is: 10 numbers of SNP: 60",
      " SNP pos at genotype: 2 is: 10 numbers of SNP: 3",
      "",
      "The format should be fixed-width. The second field (genotype sequence) must start",
      "at the same position in different lines. The fields must be separated with at least",
      "one space character. See the following examples.",
      "(Example for integer genotypes)",
      " HOL001   121112120001121122020112122010202121010100022002021",
      " 804B     121202011100121121200010200120202220111200011002010",
      "  WW9     212202021000022111111111201001110001111200020200211",
      "(Example for real genotypes)",
      " HOL001   2.001.000.002.002.001.000.000.000.002.001.001.00",
      " 804B     0.002.000.002.000.002.000.002.001.001.000.000.00",
      "  WW9     1.001.000.001.002.001.001.002.000.002.002.001.00",
      ""};
  // The second line is real-valued at column 10 with 3 values, and not the first: no banner.
  EXPECT_EQ(lines_of(r.out.out), block);
  // Without the comparison the same file passes.
  r = run_check(ints + "HOL001   " + repeat("0.00", 3) + "\n", {}, true, 0, true);
  EXPECT_FALSE(r.out.stopped);
  EXPECT_EQ(r.lay.n_snp, 3);
}

TEST(SnpCheck, LaxCheckOfTheParentageProgram) {
  // A point in the identifier makes the line real-valued for the lax check only.
  const std::string line = "A.B.C 0120\n";
  auto strict = run_check(line);
  EXPECT_FALSE(strict.opt.real_genotypes);
  auto lax = run_check(line, {}, false);
  ASSERT_FALSE(lax.out.stopped) << lax.out.out;
  EXPECT_TRUE(lax.opt.real_genotypes);
  EXPECT_EQ(lax.lay.width, 2);
  EXPECT_EQ(lax.lay.first_column, 3);
  EXPECT_EQ(lax.lay.n_snp, 2);
  // No line tests (a blank line passes), real_genotypes not cleared, a three-line layout error.
  genotypes::qc_settings opt;
  opt.real_genotypes = true;
  auto r = run_check("\nID1      " + digits60 + "\n", opt, false);
  ASSERT_TRUE(r.out.stopped);
  EXPECT_TRUE(r.opt.real_genotypes);
  EXPECT_EQ(lines_of(r.out.out), (std::vector<std::string>{"Genotype file with wrong format !!!",
                                                            " First gentoype SNP pos is: 51 numbers of SNP: 0",
                                                            " SNP pos at genotype: 2 is: 10 numbers of SNP: 60"}));
}

TEST(SnpReadFormat, FormatsAndReport) {
  genotypes::qc_settings opt;
  genotypes::snp_formats f;
  auto out = capture_stdout([&] { f = genotypes::snp_read_format(10, 4, 1234, opt); });
  ASSERT_FALSE(out.stopped);
  const std::vector<std::pair<std::string, std::string>> expected{
      {f.integer, "(9x,400000i1)"}, {f.id_integer, "(a9,400000i1)"}, {f.id, "(a9)"},
      {f.real, "(9x,400000f4.2)"},  {f.id_real, "(a9,400000f4.2)"}, {f.id_2, "(a9)"}};
  for (const auto& [got, want] : expected) {
    EXPECT_EQ(got.size(), 50u);
    EXPECT_EQ(got.substr(0, want.size()), want);
    EXPECT_EQ(got.find_first_not_of(' ', want.size()), std::string::npos);
  }
  EXPECT_EQ(token_line(out.out), "Column position in file for the first marker: 10 Format to read SNP file: "
                                 "(9x,400000i1) Number of SNPs: 1234");
  // The real format is the one shown for a real-valued file; the parentage program's length 100.
  opt.real_genotypes = true;
  out = capture_stdout([&] { f = genotypes::snp_read_format(10, 4, 3, opt, 100); });
  EXPECT_NE(out.out.find("(9x,400000f4.2)"), std::string::npos);
  EXPECT_EQ(f.integer.size(), 100u);
  // A count of -1 stops with the maxsnp message.
  out = capture_stdout([&] { genotypes::snp_read_format(10, std::nullopt, -1, genotypes::qc_settings{}); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(token_line(out.out), "Number of SNPs greater than \"maxsnp\": 400000 , or error in reading SNP file");
}

} // namespace
