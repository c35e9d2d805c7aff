// Tests of the alphanumeric-identifier service: fixed-length identifiers, the missing-parent code
// and its print, the length report, the list-line reader, the parent checks and the banner box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/banner.hpp"
#include "common/identifiers.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;

// pad_id returns exactly the asked width: a short text is filled with blanks on the right, a long
// one is cut without a message, so "ABCDEFG" at 5 becomes "ABCDE". is_missing_id accepts text made
// of zeros and blanks alone, in whatever number and order, and the empty text too.
TEST(Identifiers, PaddingAndMissingCodes) {
  EXPECT_EQ(common::pad_id("AB", 5), "AB   ");
  EXPECT_EQ(common::pad_id("ABCDEFG", 5), "ABCDE");
  EXPECT_EQ(common::pad_id("", 3), "   ");
  for (const char* id : {"0", "00", "", "   ", "0 0", "0000000000"}) EXPECT_TRUE(common::is_missing_id(id)) << id;
  // One other character makes an identifier present, wherever it stands. "0O" ends in the letter
  // O, not a zero.
  for (const char* id : {"01", "A", "10", "0O"}) EXPECT_FALSE(common::is_missing_id(id)) << id;
}

// The returned code is blank at the given length. With the flag true, level 25 prints the length
// line and level 26 adds the codes; the call that leaves both arguments at their defaults prints
// nothing.
TEST(Identifiers, MissingParentCodesPrintTheLengthAndAboveLevel25TheCodes) {
  std::string code;
  auto quiet = capture_stdout([&] { code = common::missing_parent_codes(4, true, 25); });
  EXPECT_EQ(code, "    ");
  EXPECT_EQ(quiet.out, "\n Maximum length for alphanumeric fields: 4\n");
  auto loud = capture_stdout([&] { common::missing_parent_codes(4, true, 26); });
  // The four spellings at length 4: all blank, a zero at the left end, a zero at the right end,
  // all zeros. The quotes make the blanks countable.
  EXPECT_EQ(loud.out, "\n Maximum length for alphanumeric fields: 4\n Codes for missing parents:\n"
                      "    \"    \"\n    \"0   \"\n    \"   0\"\n    \"0000\"\n");
  EXPECT_EQ(capture_stdout([] { common::missing_parent_codes(4); }).out, "");
}

// A word of exactly nlen characters passes, and so does an empty one; "ABCDE" at 4 stops the run
// with status 1. capture_stdout turns that stop into the stopped and status fields, so the test
// can go on and read the report.
TEST(Identifiers, LengthReportNamesTheWordsTheirLengthsAndWhere) {
  const std::vector<std::string> fit = {"ABCD", "0", ""};
  EXPECT_FALSE(capture_stdout([&] { common::check_id_lengths(fit, 4, "file p, line 1"); }).stopped);
  const std::vector<std::string> words = {"ABCDE", "X", "0"};
  auto c = capture_stdout([&] { common::check_id_lengths(words, 4, "file p, line 7"); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  // The report lists every word given, not just the long one. Each word here takes 5 characters
  // and a blank, after a margin of 5, and the lengths follow in the same order: 5 1 1.
  EXPECT_EQ(lines_of(c.out), (std::vector<std::string>{"", "   Error!! Id with length > nlen was found",
                                                       "   Use --alpha_size paramter !!!", "     ABCDE X     0     ",
                                                       "   Lengths: 5 1 1 ", "   nlen: 4",
                                                       " ID too long in file p, line 7"}));
}

// The three reads depend on the position unit 31 keeps in the file, so their order is that of the
// lines. "LONGER_ID" has 9 characters against a limit of 6 and stops the run.
TEST(Identifiers, ListReaderTakesTheFirstWordPaddedAndChecksItsLength) {
  testsupport::TempDir dir;
  dir.write("list", "A1 extra words\n\nLONGER_ID\n");
  rt::open(31, (dir / "list").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::vector<std::string> words(common::id_max_words);
  std::string id;
  ASSERT_TRUE(common::read_list_id(31, 6, id, words));
  EXPECT_EQ(id, "A1    ");
  ASSERT_TRUE(common::read_list_id(31, 6, id, words));
  EXPECT_EQ(id, "      ");  // an empty line: a blank identifier
  auto c = capture_stdout([&] { common::read_list_id(31, 6, id, words); });
  EXPECT_TRUE(c.stopped);
  EXPECT_NE(c.out.find("   nlen: 6\n ID too long in file " + (dir / "list").string() + ", line 3"), std::string::npos)
      << c.out;
  rt::close(31);
}

// The parent checks in their order, each fault clearing both parents before the next check: the
// faults counted, the identifiers left and the error lines with the caller's tag prefix.
TEST(Identifiers, ParentChecksClearTheParentsOfAFaultAndWriteItsLine) {
  struct Case {
    std::string animal, sire, dam;
    int faults;
    std::string sire_after, dam_after, lines;
  };
  const std::string b = "    ";  // the missing-parent code of length 4
  // The count shows the effect of clearing: with A1 in all three places the sire check blanks both
  // parents, the dam check then finds nothing equal, and the result is 1, not 3. In the last case
  // sire and dam are both blank at the end, yet no third fault is counted, because missing parents
  // are not compared with each other.
  const std::vector<Case> cases = {
      {"A1  ", "S1  ", "D1  ", 0, "S1  ", "D1  ", ""},
      {"A1  ", "0   ", "00  ", 0, b, b, ""},  // unknown parents: no sire equal to dam
      {"A1  ", "A1  ", "D1  ", 1, b, b, "  ID_equal_sireID A1   A1   D1  \n"},
      {"A1  ", "S1  ", "A1  ", 1, b, b, "  ID_equal_damID A1   S1   A1  \n"},
      {"A1  ", "S1  ", "S1  ", 1, b, b, "  sireID_equal_damID A1   S1   S1  \n"},
      {"A1  ", "A1  ", "A1  ", 1, b, b, "  ID_equal_sireID A1   A1   A1  \n"},
      // An unknown animal equals an unknown sire, then (the parents cleared) its dam.
      {"0   ", "    ", "D1  ", 2, b, b, "  ID_equal_sireID " + b + " " + b + " D1  \n  ID_equal_damID " + b + " " + b + " " + b + "\n"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    rt::open(31, (dir / "errors").string(), {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    std::string animal = c.animal, sire = c.sire, dam = c.dam;
    EXPECT_EQ(common::check_parents(animal, sire, dam, b, "  ", 31), c.faults) << c.animal << c.sire << c.dam;
    // The unit is closed before the file is read back, so that the lines are complete under the
    // final name.
    rt::close(31);
    EXPECT_EQ(sire, c.sire_after) << c.animal << c.sire << c.dam;
    EXPECT_EQ(dam, c.dam_after) << c.animal << c.sire << c.dam;
    EXPECT_EQ(dir.read("errors"), c.lines) << c.animal << c.sire << c.dam;
    // Without a unit the same faults, no line.
    animal = c.animal, sire = c.sire, dam = c.dam;
    // The identifiers are set again first because the call above may have blanked the parents.
    // Unit -1 turns the writing off but not the clearing.
    EXPECT_EQ(common::check_parents(animal, sire, dam, b, "", -1), c.faults);
    EXPECT_EQ(sire, c.sire_after);
  }
}

// 50 is the largest length accepted. At 51 the function returns false and prints both the length
// and the limit.
TEST(Identifiers, LengthLimitOfTheOptions) {
  EXPECT_TRUE(common::id_length_fits(50));
  auto c = capture_stdout([] { EXPECT_FALSE(common::id_length_fits(51)); });
  EXPECT_EQ(c.out, "     nlen: 51\n     maxnlen: 50\n");
}

// Between the bars there are 52 columns, and an odd blank goes to the right: "Pelmark" has 7
// characters, leaving 45 blanks, 22 before and 23 after. An empty entry still gives a framed line.
TEST(Banner, LinesAreCentredInA55CharacterBox) {
  auto c = capture_stdout([] { common::print_banner_box({"Pelmark", "", "odd"}); });
  const auto l = lines_of(c.out);
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "  " + std::string(52, '-') + " ");
  EXPECT_EQ(l[2], " |" + std::string(22, ' ') + "Pelmark" + std::string(23, ' ') + "|");
  EXPECT_EQ(l[3], " |" + std::string(52, ' ') + "|");
  EXPECT_EQ(l[4], " |" + std::string(24, ' ') + "odd" + std::string(25, ' ') + "|");
  EXPECT_EQ(l[5], l[1]);
  // Counting starts at 1 because the first output line is the empty one above the box.
  for (std::size_t k = 1; k < l.size(); ++k) EXPECT_EQ(l[k].size(), 55u);
}

} // namespace
