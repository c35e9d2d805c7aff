// Tests of the command-line options: validation, lookup of values and the echo line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/cmdline.hpp"
#include "common/options.hpp"
#include "runtime/modules.hpp"
#include "runtime/process.hpp"

namespace {

using testsupport::capture_stdout;

// The registered options and the program arguments are process-wide state, so each test starts
// from reset modules, and the teardown also clears the arguments that reset_modules is not relied
// on to drop.
class CmdLine : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override {
    rt::reset_modules();
    rt::set_args({});
  }
};

// The count n has three outcomes: the number of values, 0 for an option given without values, and
// -1 for an option that is absent.
TEST_F(CmdLine, ValuesRunToTheNextDoubleMinusArgument) {
  rt::set_args({"--a", "1", "2", "--b", "--f", "file.txt", "-3", "2.5e1", "--a", "7"});
  std::vector<float> x(4, 9.0f);
  std::vector<std::string> w(4, "old");
  int n = 0;
  common::get_cmd_option("--a", n, x, w);
  EXPECT_EQ(n, 2); // the first occurrence
  // The lookup fills the whole arrays: places past the count become 0 and empty, so the 9 and
  // "old" set above do not survive.
  EXPECT_EQ(x, (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f}));
  EXPECT_EQ(w, (std::vector<std::string>{"1", "2", "", ""}));
  common::get_cmd_option("--b", n, x, w);
  EXPECT_EQ(n, 0);
  common::get_cmd_option("--c", n, x, w);
  EXPECT_EQ(n, -1);
  common::get_cmd_option("--f", n, x, w);
  EXPECT_EQ(n, 3); // a single minus sign is a value
  EXPECT_EQ(w[0], "file.txt");
  // A word that is no number leaves 0 in its place, which keeps both arrays aligned: "file.txt"
  // gives 0, "-3" gives -3 and "2.5e1" gives 25.
  EXPECT_EQ(x, (std::vector<float>{0.0f, -3.0f, 25.0f, 0.0f}));
  common::get_cmd_option("--f", n); // no arrays: only the count
  EXPECT_EQ(n, 3);
}

TEST_F(CmdLine, LeadingBlanksAndWordLength) {
  rt::set_args({"  --a", "  12345", " --b", "x"});
  std::vector<float> x(2);
  std::vector<std::string> w(2);
  int n = 0;
  common::get_cmd_option("--a", n, x, w, 3);
  EXPECT_EQ(n, 1); // " --b" still begins an option once its blank is removed
  // Blanks go before the cut to three characters: "  12345" becomes "12345" and then "123".
  EXPECT_EQ(w[0], "123");
  EXPECT_EQ(x[0], 123.0f); // the number is read from the stored word
}

TEST_F(CmdLine, MoreValuesThanRoomStop) {
  rt::set_args({"--a", "1", "2", "3"});
  // The smaller array sets the limit: three values would fit the five words but not the two
  // numbers.
  std::vector<float> x(2);
  std::vector<std::string> w(5);
  auto c = capture_stdout([&] {
    int n = 0;
    common::get_cmd_option("--a", n, x, w);
  });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("Too many values for command option --a"), std::string::npos);
}

TEST_F(CmdLine, CheckRejectsUnregisteredMinusArguments) {
  for (const char* k : {"--a", "--b"}) common::add_valid_option(k);
  struct check_case {
    std::vector<std::string> args;
    std::string out; // empty: accepted
  };
  // The check is stricter than the lookup: "-3" counts as a value there, but here an argument with
  // a leading minus must be registered exactly, case included.
  const std::vector<check_case> cases = {
      {{"--a", "1", "2", "--b", "name"}, ""},
      {{"plain", "--a"}, ""},
      {{"--a", "-3"}, " Command argument NOT valid: -3\n"},
      {{"--a", "1", "--c"}, " Command argument NOT valid: --c\n"},
      {{"-a"}, " Command argument NOT valid: -a\n"},
      {{"--A"}, " Command argument NOT valid: --A\n"},
      {{"   --x  "}, " Command argument NOT valid: --x\n"},
  };
  for (const auto& c : cases) {
    rt::set_args(c.args);
    auto r = capture_stdout([] { common::check_cmd_options(); });
    EXPECT_EQ(r.stopped, !c.out.empty()) << c.args.back();
    EXPECT_EQ(r.out, c.out);
  }
  common::add_valid_option("-3");
  rt::set_args({"--a", "-3"});
  EXPECT_FALSE(capture_stdout([] { common::check_cmd_options(); }).stopped);
  // Resetting the modules empties the list of valid options, so even "--a" is unknown again.
  rt::reset_modules();
  EXPECT_TRUE(capture_stdout([] { common::check_cmd_options(); }).stopped);
}

TEST_F(CmdLine, PrintEchoesNameAndValues) {
  std::vector<std::string> w = {" 1 ", "2", "3"};
  auto c = capture_stdout([&] {
    common::print_cmd_option(" --a ", 2, w);
    common::print_cmd_option("--a", 0, w);
    common::print_cmd_option("--a", 9, w); // never past the words given
  });
  EXPECT_EQ(c.out, "    --a 1 2\n    --a\n    --a 1 2 3\n");
}

} // namespace
