// Tests of the line reader and splitters: fields, the integer and real rules, comment lines,
// capacity refusals, and the integer/text conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/lines.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;
using common::nums;
using common::nums2;

// One input line with its expected result. The size of words is also the expected field count, and
// ints runs parallel to words.
struct nums_case {
  std::string line;
  std::vector<std::string> words;
  std::vector<std::int32_t> ints;
};

// The integer of a field is read from its leading digits after an optional minus: "12abc" and
// "12.7" both give 12. A plus sign is not accepted, so "+3" gives 0, as does a field without
// digits. A field of more than 10 characters is not converted and its entry keeps the old value.
TEST(Nums, FieldsWordsAndTheIntegerRule) {
  const std::int32_t keep = 777; // an entry nums must leave alone
  const std::vector<nums_case> cases = {
      {"  12 abc", {"12", "abc"}, {12, 0}},
      {"12abc 12.7 -3 +3 - abc", {"12abc", "12.7", "-3", "+3", "-", "abc"}, {12, 12, -3, 0, 0, 0}},
      {"1\t2 3,4", {"1\t2", "3,4"}, {1, 3}},                   // TAB and comma inside a field
      {"1234567890 12345678901", {"1234567890", "12345678901"}, {1234567890, keep}},
      {"", {}, {}},
      {"      ", {}, {}},
  };
  for (const auto& c : cases) {
    // The arrays and the count start with values no case expects, so an entry left alone can be
    // told from one that was set to 0 or blanked.
    std::vector<std::int32_t> ints(8, keep);
    std::vector<std::string> words(8, "old");
    int n = -5;
    nums(c.line, ints, words, 8, n, 40);
    SCOPED_TRACE(c.line);
    // This must be an assertion that ends the test, since n bounds the indexing below.
    ASSERT_EQ(n, static_cast<int>(c.words.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(words[i], c.words[i]);
      EXPECT_EQ(ints[i], c.ints[i]);
    }
    for (int i = n; i < 8; ++i) {
      EXPECT_EQ(words[i], "");    // every word within the capacity is blanked
      EXPECT_EQ(ints[i], keep);   // the integer array is not cleared
    }
  }
}

// The last argument limits the stored word, here to 5 characters. It does not shift the fields
// after it: 42 is still the second one.
TEST(Nums, WordsAreCutToTheWordLengthAndLastColumnCounts) {
  std::vector<std::int32_t> ints(3);
  std::vector<std::string> words(3);
  int n = 0;
  nums("abcdefgh 42", ints, words, 3, n, 5);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(words[0], "abcde");
  EXPECT_EQ(ints[1], 42);
  // A field ending at the line's last character.
  std::string line(common::line_len - 2, ' ');
  // The two digits fill the last two columns of a full-length line, so no blank follows to end the
  // field; the end of the line has to do it.
  line += "17";
  nums(line, ints, words, 3, n, 40);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ints[0], 17);
}

// The line holds 41 numbers for 40 places. It is 114 characters long, of which the message repeats
// the first 80.
TEST(Nums, MoreFieldsThanCapacityStopsWithThreeLines) {
  std::string line;
  for (int i = 1; i <= 41; ++i) line += std::to_string(i) + " ";
  std::vector<std::int32_t> ints(40);
  std::vector<std::string> words(40);
  auto c = capture_stdout([&] {
    int n = 0;
    nums(line, ints, words, 40, n, 40);
  });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  auto l = lines_of(c.out);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], " Error in nums splitting string starting: ");
  EXPECT_EQ(l[1], " " + line.substr(0, 80));
  EXPECT_EQ(tokens_of(l[2]), (std::vector<std::string>{"into", "m:", "40", "items"}));
}

// The limit in force is the smaller of the capacity argument and the array size: 40 is asked for,
// the arrays hold 2, and the message names 2.
TEST(Nums, CapacityIsBoundedByTheArrays) {
  // A capacity larger than the arrays must not let a field be written past them.
  std::vector<std::int32_t> ints(2);
  std::vector<std::string> words(2);
  auto c = capture_stdout([&] {
    int n = 0;
    nums("1 2 3", ints, words, 40, n, 40);
  });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(tokens_of(lines_of(c.out).at(2)), (std::vector<std::string>{"into", "m:", "2", "items"}));
}

// Unlike the integer rule, a real must be valid as a whole field: "1.5x" and "1e" give 0, not the
// part that could be read. A leading plus and a D exponent are accepted. One line carries all the
// fields, so entry i of the results belongs to case i.
TEST(Nums2, RealsAndWords) {
  struct real_case {
    std::string field;
    float value;
  };
  // The 15-digit field shows that just the first 12 characters are converted, giving 123456789012,
  // while the word keeps all 15.
  const std::vector<real_case> cases = {
      {"1.5", 1.5f},  {"3", 3.0f},   {"1e-3", 0.001f},   {"-2.5E2", -250.0f}, {"1D2", 100.0f},
      {"+4.", 4.0f},  {".25", 0.25f}, {"abc", 0.0f},     {"#", 0.0f},         {"1.5x", 0.0f},
      {"1e", 0.0f},   {"-", 0.0f},   {"123456789012345", 123456789012.0f}, {"0.1", 0.1f},
  };
  std::string line;
  for (const auto& c : cases) line += c.field + " ";
  std::vector<float> reals(cases.size(), 9.0f);
  std::vector<std::string> words(cases.size());
  int n = 0;
  nums2(line, n, reals, words);
  ASSERT_EQ(n, static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(words[i], cases[i].field);
    EXPECT_EQ(reals[i], cases[i].value) << cases[i].field;
  }
}

// nums2 sets the entries beyond the last field to 0, where nums leaves its integers alone. The
// words may be omitted.
TEST(Nums2, ClearsGivenArraysAndChecksEachCapacity) {
  std::vector<float> reals(4, 9.0f);
  int n = 0;
  nums2("7", n, reals); // words not given
  EXPECT_EQ(n, 1);
  EXPECT_EQ(reals, (std::vector<float>{7.0f, 0.0f, 0.0f, 0.0f}));

  std::vector<std::string> words(5);
  // The words have room for 5 fields but the reals for 2, so the third field is refused and the
  // message names the smaller capacity.
  auto c = capture_stdout([&] {
    std::vector<float> two(2);
    nums2("1 2 3", n, two, words);
  });
  ASSERT_TRUE(c.stopped);
  auto l = lines_of(c.out);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], " Error in nums2 splitting string starting: ");
  EXPECT_EQ(l[1], " 1 2 3");
  EXPECT_EQ(tokens_of(l[2]), (std::vector<std::string>{"into", "m:", "2", "items"}));
}

// Unit state is global to the program and these tests share unit 77, so the units are reset on
// both sides of each test. TearDown runs before dir_ is destroyed.
class LineReaders : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  // The file is written before it is opened, because Status::old expects it to exist. Call this
  // before the first read.
  void open_text(const std::string& text) {
    dir_.write("in.txt", text);
    rt::open(77, (dir_ / "in.txt").string(), {rt::Status::old});
  }
  testsupport::TempDir dir_;
};

// A count of 0 means a blank line and -1 the end of the file, so a reading loop must test for -1
// and not for 0. Lines holding just a comment are passed over, and a comment after fields is cut
// off: "12 abc # a note" yields two fields.
TEST_F(LineReaders, NextLineSkipsCommentsKeepsBlankLinesAndEndsWithMinusOne) {
  open_text("# heading\n   # indented comment\n  12 abc # a note\n\n7\n");
  std::vector<std::int32_t> ints(40, 0);
  std::vector<std::string> words(40);
  int n = 0;
  common::next_line(77, ints, words, n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ints[0], 12);
  EXPECT_EQ(ints[1], 0);
  EXPECT_EQ(words[0], "12");
  EXPECT_EQ(words[1], "abc");
  common::next_line(77, ints, words, n);
  EXPECT_EQ(n, 0);
  common::next_line(77, ints, words, n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ints[0], 7);
  common::next_line(77, ints, words, n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(ints[0], 7); // arrays left as they were at the end of the file
  EXPECT_EQ(words[0], "7");
}

// getline_unit, and getline_skip_comments with true as last argument, treat "#" as an ordinary
// field, so each of the two lines gives 3. Without that argument the first line is skipped and the
// second is cut to its "3".
TEST_F(LineReaders, KeepAndUnitReadersApplyNoCommentRule) {
  open_text("# 1 2\n3 # 4\n");
  std::vector<std::int32_t> ints(10);
  std::vector<std::string> words(10);
  int n = 0;
  common::getline_unit(77, ints, words, n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(words[0], "#");
  common::getline_skip_comments(77, ints, words, n, true);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(words[1], "#");
  // Both lines have been read by now; without the rewind the last call would find the end of the
  // file.
  rt::rewind(77);
  common::getline_skip_comments(77, ints, words, n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ints[0], 3);
}

// The text beyond column 800 is dropped and not handed to the next read: "99" never appears, and
// the following call gets "1.5 x".
TEST_F(LineReaders, LinesAreCutAt800Characters) {
  std::string line(common::line_len - 1, ' ');
  line += "5";     // column 800: still read
  line += " 99";   // beyond the line length: cut away
  open_text(line + "\n  1.5 x\n");
  std::vector<std::int32_t> ints(4);
  std::vector<std::string> words(4);
  int n = 0;
  common::next_line(77, ints, words, n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ints[0], 5);
  std::vector<float> reals(4);
  // getline_reals goes on from where next_line stopped on the same unit, and it reports the end
  // with -1 as well.
  common::getline_reals(77, reals, words, n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(reals[0], 1.5f);
  EXPECT_EQ(words[1], "x");
  common::getline_reals(77, reals, words, n);
  EXPECT_EQ(n, -1);
}

// The second argument is the number of characters to read, so "123" with 2 gives 12 and with 0
// gives 0. As in nums, a minus counts and reading ends at the first other character.
TEST(TextToInt, LengthAndRule) {
  EXPECT_EQ(common::text_to_int("123", 2), 12);
  EXPECT_EQ(common::text_to_int("123", 0), 0);
  EXPECT_EQ(common::text_to_int("-", 1), 0);
  EXPECT_EQ(common::text_to_int("-45x", 4), -45);
  EXPECT_EQ(common::text_to_int("123", 10), 123); // a length past the text reads the text
  EXPECT_EQ(common::text_to_int("000000000042"), 42); // no 10-character limit
}

// The length counts the written characters, 2 + 1 + 1 + 1 + 3 = 8 for "-5 0 123", and the rest of
// the buffer is not blanked, so a caller must use len to find the end. Asking for 4 values from an
// array of 3 stops the run.
TEST(IntsToText, WritesValuesSeparatedByOneBlank) {
  std::string text(20, '*');
  int len = -1;
  std::vector<std::int32_t> v = {-5, 0, 123};
  common::ints_to_text(text, len, v, 3);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(text.substr(0, 8), "-5 0 123");
  EXPECT_EQ(text.substr(8), std::string(12, '*'));
  common::ints_to_text(text, len, v, 0);
  EXPECT_EQ(len, 0);
  auto c = capture_stdout([&] { common::ints_to_text(text, len, v, 4); });
  EXPECT_TRUE(c.stopped);
}

} // namespace
