// APY partition: the condition parser, the condition test, the cross-reference reader and its
// stops, the word splitter and the core-first permutation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/rt.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;

namespace {

struct condition {
  std::string group, op;
  std::int32_t threshold;
  bool operator==(const condition&) const = default;
};

// The starting values match no expected result, so a field the parser fails to set shows up as a
// mismatch.
condition parse(const std::string& text) {
  condition c{"?", "?", -99};
  genomic::parse_apy_condition(text, c.group, c.op, c.threshold);
  return c;
}

const std::vector<std::string> condition_error_lines = {
    "ERROR: invalid condition specified",
    " condition: (core|noncore|proven|young)(.ge.|.gt.|.eq.|.ne.|.lt.|.le.)number",
    " example 1: core.eq.1   = core animal has the number equals to 1.",
    " example 2: young.ge.20 = noncore animal has the number greater than or equal to 20.",
    " example 3: proven.ne.0 = core animal has the any number except 0.",
};

TEST(ApyCondition, AcceptedForms) {
  // Group names are reduced to "p" for core and "y" for non-core. A text starting with "def" gives
  // the default y.eq.0 whatever follows, so "defxyz.gt.4" loses its operator and number. Blanks
  // around the operator and at the end are accepted, and the threshold may be negative.
  const struct {
    std::string text;
    condition want;
  } cases[] = {
      {"def", {"y", "eq", 0}},           {"default", {"y", "eq", 0}},       {"defxyz.gt.4", {"y", "eq", 0}},
      {"nocore.eq.1", {"y", "eq", 1}},   {"noncore.eq.1", {"y", "eq", 1}},  {"non-core.eq.1", {"y", "eq", 1}},
      {"n.lt.7", {"y", "lt", 7}},        {"proven.eq.1", {"p", "eq", 1}},   {"p.eq.1", {"p", "eq", 1}},
      {"c.eq.1", {"p", "eq", 1}},        {"core.eq.1", {"p", "eq", 1}},     {"y.ge.-5", {"y", "ge", -5}},
      {"young.ge.20   ", {"y", "ge", 20}}, {"core .ne. 3", {"p", "ne", 3}}, {"proven.le.0", {"p", "le", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(ApyCondition, RejectedFormsPrintTheGrammarAndStop) {
  // Names and operators are case-sensitive, and "pro" is not taken as short for "proven" although
  // "p" is. A missing or non-numeric threshold, an unknown group and an empty text end in the same
  // message.
  for (std::string text : {"pro.eq.1", "Core.eq.1", "core.eq.", "core.EQ.1", "c.eq.x", "x.eq.1", "", "y.eq"}) {
    auto o = capture_stdout([&] { parse(text); });
    EXPECT_TRUE(o.stopped) << text;
    EXPECT_EQ(o.status, 1) << text;
    EXPECT_EQ(lines_of(o.out), condition_error_lines) << text;
  }
}

TEST(ApyCondition, HoldsForTheDescribedGroupOnly) {
  const struct {
    const char* op;
    std::int32_t value, threshold;
    bool holds;
  } cases[] = {
      {"ge", 20, 20, true}, {"ge", 19, 20, false}, {"gt", 20, 20, false}, {"gt", 21, 20, true},
      {"eq", 0, 0, true},   {"eq", 1, 0, false},   {"ne", 1, 0, true},    {"ne", 0, 0, false},
      {"lt", -6, -5, true}, {"lt", -5, -5, false}, {"le", -5, -5, true},  {"le", -4, -5, false},
  };
  for (const auto& c : cases) {
    // The result says whether the animal is core, not whether the comparison is true. For group
    // "y" a true comparison means non-core, so the answer is inverted: value 20 with ge 20 gives
    // true for "p" and false for "y".
    EXPECT_EQ(genomic::apy_condition_holds(c.value, "p", c.op, c.threshold), c.holds) << c.op << c.value;
    EXPECT_EQ(genomic::apy_condition_holds(c.value, "y", c.op, c.threshold), !c.holds) << c.op << c.value;
  }
  auto o = capture_stdout([] { genomic::apy_condition_holds(1, "p", "xx", 1); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, "ERROR: invalid operator in the condition\n");
}

TEST(ApySplitWords, BlanksOnlyCutAndBounded) {
  std::vector<std::string> words(3);
  int count = -1;
  // Only blanks separate words, so the tab stays inside "ab\tc". The limit of 4 cuts "12345678" to
  // "1234", and the three slots leave no room for "y". The count is therefore the number of words
  // stored, 3, and not the 4 in the text.
  genomic::apy_split_words("  ab\tc  12345678  x y", count, words, 4);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(words, (std::vector<std::string>{"ab\tc", "1234", "x"}));
  genomic::apy_split_words("     ", count, words);
  EXPECT_EQ(count, 0);
}

// A record ready for the reader as the set-up leaves it, with a cross-reference file on unit 31.
class ApyReader : public testing::Test {
protected:
  void TearDown() override { rt::close(unit); }

  // Puts the record in its state before reading. The flags start at 1, so every 0 a test finds was
  // written by the reader. Calling this again replaces the file and the arrays but keeps pos and
  // the condition in the record.
  void open_xref(const std::string& text, std::int32_t ngen) {
    dir.write("snp_XrefID", text);
    rt::open(unit, (dir / "snp_XrefID").string(), {rt::Status::old});
    a.nGen = ngen;
    a.is_proven.allocate(ngen, 1, 1);
    a.perm.allocate(ngen, 1, 0);
    a.iperm.allocate(ngen, 1, 0);
  }
  std::vector<int> flags() const { return {a.is_proven.begin(), a.is_proven.end()}; }
  testsupport::captured read(int verbosity = 0) {
    return capture_stdout([&] { genomic::apy_read_condition(unit, a, verbosity); });
  }

  static constexpr int unit = 31;
  testsupport::TempDir dir;
  genomic::apy a;
};

TEST_F(ApyReader, YoungFromTwentyOnAndRecountOnEveryCall) {
  open_xref("11 A101 20\n12 A102 19\n13 A103 25 x\n14 A104 -3\n", 4);
  genomic::parse_apy_condition("young.ge.20", a.group, a.op, a.threshold);
  for (int call = 0; call < 2; ++call) {
    auto o = read();
    ASSERT_FALSE(o.stopped) << o.out;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(flags(), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(a.np, 2);
    EXPECT_EQ(a.ny, 2);
  }
}

TEST_F(ApyReader, DebugLinesShowTheFirstTwoWordsAndTheRunningCount) {
  open_xref("7 ABCDEFGHIJKLMNOPQRSTUVWXYZ 0\n123456789012 B 5\n", 2);
  a.pos = 3;  // default condition young.eq.0: a value other than 0 makes a core animal
  auto o = read(1);
  ASSERT_FALSE(o.stopped) << o.out;
  // The first word is cut to 10 characters and the second to 16, both right-aligned, so
  // 123456789012 shows as 1234567890. The last number counts within the group of that line, which
  // is why it is 1 on both.
  EXPECT_EQ(lines_of(o.out), (std::vector<std::string>{
                                 "     1:         7ABCDEFGHIJKLMNOP; young      1",
                                 "     2:1234567890               B; proven     1",
                             }));
}

TEST_F(ApyReader, StopsNamingTheLine) {
  // After 1018 blanks the third word starts at character 1023, so a read limited to 1024
  // characters would see 34 instead of 3456. The reader must stop here rather than take the
  // shortened number.
  const std::string long_line = std::string(1018, ' ') + "1 2 3456";  // word 3 runs past character 1024
  // The 34 fills characters 1023 and 1024 and is complete. Only the unused fourth word lies beyond
  // the limit, so this line must be accepted.
  const std::string fits = std::string(1018, ' ') + "1 2 34 9";        // word 3 ends at character 1024
  const struct {
    std::string text;
    std::int32_t ngen, pos;
    std::vector<std::string> lines;
  } cases[] = {
      {"1 a 0\n\n3 c 0\n", 3, 3, {"ERROR: The XrefID has no enough columns.", "       At line         2"}},
      {"1 a 0\n2 b xy\n", 2, 3, {"ERROR: The column   3 is not an integer value.", "       At line         2"}},
      {"1 a 0\n2 b 1.5\n", 2, 3, {"ERROR: The column   3 is not an integer value.", "       At line         2"}},
      {"1 a 0\n", 1, 65, {"ERROR: The XrefID has no enough columns.", "       At line         1"}},
      {"1 a 0\n2 b 0\n3 c 0\n", 2, 3,
       {"ERROR: The XrefID has more lines than genotyped animals.", "       At line         3"}},
      {"1 a 0\n" + long_line + "\n", 2, 3,
       {"ERROR: The column   3 is cut at 1024 characters.", "       At line         2"}},
  };
  for (const auto& c : cases) {
    open_xref(c.text, c.ngen);
    a.pos = c.pos;
    auto o = read();
    EXPECT_TRUE(o.stopped) << c.lines[0];
    EXPECT_EQ(lines_of(o.out), c.lines);
  }
  // pos is still 3 from the last case, which this line relies on. Under the default condition 0
  // gives a non-core animal and 34 a core one.
  open_xref("1 a 0\n" + fits + "\n", 2);
  auto o = read();
  EXPECT_FALSE(o.stopped) << o.out;
  EXPECT_EQ(flags(), (std::vector<int>{0, 1}));
}

TEST_F(ApyReader, PreconditionsAndOneSidedPartition) {
  genomic::apy empty;
  // Unit 31 has not been opened yet, so the message also shows that the record is checked before
  // any line is read.
  auto o = capture_stdout([&] { genomic::apy_read_condition(unit, empty); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " ERROR: apy%nGen is 0 or apy%is_proven is not associated.\n");

  // Every animal core: the reader returns; the set-up decides.
  open_xref("1 a 5\n2 b 6\n", 2);
  // Both values differ from 0, so under the default condition no animal is non-core. The reader
  // reports ny = 0 without stopping.
  o = read();
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(a.np, 2);
  EXPECT_EQ(a.ny, 0);
}

TEST(ApyPerm, CoreFirstInFileOrder) {
  // perm maps an animal to its position and iperm maps a position back to its animal. In the
  // second case animals 2 and 3 take positions 1 and 2 and animal 1 takes 3, so perm is {3, 1, 2}
  // and iperm {2, 3, 1}. The first case is its own inverse, so only the other two would reveal the
  // arrays being swapped.
  const struct {
    std::vector<std::uint8_t> flags;
    std::int32_t np;
    std::vector<std::int32_t> perm, iperm;
  } cases[] = {
      {{1, 0, 1, 0}, 2, {1, 3, 2, 4}, {1, 3, 2, 4}},
      {{0, 1, 1}, 2, {3, 1, 2}, {2, 3, 1}},
      {{0, 0, 1, 0, 1}, 2, {3, 4, 1, 5, 2}, {3, 5, 1, 2, 4}},
  };
  for (const auto& c : cases) {
    genomic::apy a;
    a.nGen = static_cast<std::int32_t>(c.flags.size());
    // np has to be right before the call, since the non-core animals take the positions from np +
    // 1 on.
    a.np = c.np;
    a.is_proven.allocate(a.nGen);
    std::copy(c.flags.begin(), c.flags.end(), a.is_proven.begin());
    // The fill value 7 is larger than any position in these cases, so an entry left unwritten
    // would show.
    a.perm.allocate(a.nGen, 1, 7);
    a.iperm.allocate(a.nGen);
    genomic::apy_set_perm(a);
    EXPECT_EQ(a.perm.vec(), c.perm);
    EXPECT_EQ(a.iperm.vec(), c.iperm);
  }
}

TEST(ApyPerm, DebugTableAndLists) {
  genomic::apy a;
  a.nGen = 3;
  a.np = 2;
  a.is_proven.allocate(3);
  a.is_proven(2) = a.is_proven(3) = 1;
  a.perm.allocate(3);
  a.iperm.allocate(3);
  auto o = capture_stdout([&] { genomic::apy_set_perm(a, 1); });
  // The two columns of a row answer different questions: row 1 says that animal 1 goes to position
  // 3 and that position 1 holds animal 2.
  EXPECT_EQ(lines_of(o.out), (std::vector<std::string>{
                                 "  origstatus  perm iperm",
                                 "     1 young      3     2",
                                 "     2 proven     1     3",
                                 "     3 proven     2     1",
                                 "perm:    3   1   2",
                                 "iperm:   2   3   1",
                             }));

  // 100 values a line, the next lines without the label.
  genomic::apy b;
  b.nGen = b.np = 201;
  b.is_proven.allocate(201, 1, 1);
  b.perm.allocate(201);
  b.iperm.allocate(201);
  o = capture_stdout([&] { genomic::apy_set_perm(b, 1); });
  auto lines = lines_of(o.out);
  // One heading, 201 table rows, and three lines each for perm and iperm, holding 100, 100 and 1
  // values. A value takes 4 characters and the label 6, so the first perm line, at index 202, is
  // 406 long.
  ASSERT_EQ(lines.size(), 1u + 201u + 6u);
  EXPECT_EQ(lines[202].size(), 6u + 400u);
  EXPECT_EQ(lines[203].substr(0, 8), " 101 102");
  EXPECT_EQ(lines[204], " 201");
  EXPECT_EQ(lines[205].substr(0, 10), "iperm:   1");

  genomic::apy none;
  // A record without arrays must stop here with the same text as the inverse gives.
  o = capture_stdout([&] { genomic::apy_set_perm(none); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.\n");
}

} // namespace
