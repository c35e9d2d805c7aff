// Tests of the OPTION lookups on unit 40, the list of valid keys and the OPTION key check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/options.hpp"
#include "common/parfile.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;

// Two keys differ only in case and tunedG occurs twice. The order of lines matters as well:
// SNP_file must stay the first OPTION line, because a later test expects it to be the first key
// rejected.
const char* const par_text =
    "DATAFILE\n"
    "data.txt\n"
    "OPTION\n"
    "OPTION SNP_file genotypes.txt\n"
    "OPTION tunedG 2 0.1 1.5\n"
    "OPTION flag\n"
    "OPTION tunedG 9\n"
    "OPTION snp_file other.txt\n"
    "  OPTION   commented 3 # a note\n"
    "OPTION alt 4 5 6 7\n";

// The lookups take no file name and read whatever is open on parfile_unit, so each test starts
// with par_text open there and with module state, including the list of valid keys, reset.
class Options : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_units();
    rt::reset_modules();
    open_par(par_text);
  }
  // Runs before dir_ is destroyed, so the units are reset while the directory object still exists.
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
  // Also called from within a test to replace the text that SetUp opened on the same unit.
  void open_par(const std::string& text) {
    dir_.write("par.txt", text);
    rt::open(common::parfile_unit, (dir_ / "par.txt").string(), {rt::Status::old});
  }
  testsupport::TempDir dir_;
};

TEST_F(Options, LookupReturnsValuesAsRealsAndWords) {
  // The 9 and "old" fills show which elements a lookup overwrites: after three values the fourth
  // becomes 0 and blank.
  std::vector<float> x(4, 9.0f);
  std::vector<std::string> w(4, "old");
  int n = 0;
  common::getoption("tunedG", n, x, w);
  EXPECT_EQ(n, 3); // the first line with the key; the later "OPTION tunedG 9" is never seen
  EXPECT_EQ(x, (std::vector<float>{2.0f, 0.1f, 1.5f, 0.0f}));
  EXPECT_EQ(w, (std::vector<std::string>{"2", "0.1", "1.5", ""}));

  // This line stands above tunedG in the file, so a plain lookup has to start again from the top.
  common::getoption("SNP_file", n, x, w);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(w[0], "genotypes.txt");
  // A word that is not a number gives 0 in the real array.
  EXPECT_EQ(x[0], 0.0f);

  common::getoption("flag", n, x, w);
  // A key without values gives 0, which callers can tell from the -1 of an absent key.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(w[0], "");

  // A "#" is an ordinary field: the comment's words are values too.
  common::getoption("commented", n, x, w);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(w[1], "#");
  EXPECT_EQ(w[3], "note");
}

TEST_F(Options, AbsentKeysLeaveTheArraysAlone) {
  std::vector<float> x(2, 9.0f);
  std::vector<std::string> w(2, "old");
  int n = 0;
  // Wrong case, a prefix of a key and the keyword OPTION itself must all fail to match.
  for (const char* key : {"snp_File", "missing", "OPTION", "SNP_fil", ""}) {
    common::getoption(key, n, x, w);
    EXPECT_EQ(n, -1) << key;
  }
  EXPECT_EQ(x, (std::vector<float>{9.0f, 9.0f}));
  EXPECT_EQ(w, (std::vector<std::string>{"old", "old"}));
  common::getoption("snp_file", n, x, w); // the other case is a key of its own
  EXPECT_EQ(w[0], "other.txt");
  common::getoption("SNP_file   ", n, x, w); // trailing blanks of the key are ignored
  EXPECT_EQ(w[0], "genotypes.txt");
}

TEST_F(Options, ContinuedLookupsReturnSuccessiveLines) {
  std::vector<float> x(1);
  int n = 0;
  common::getoption("tunedG", n, x);
  EXPECT_EQ(x[0], 2.0f);
  // The final true goes on from the line after the previous match, so this call depends on the one
  // before it: 2 first, then 9, then -1.
  common::getoption("tunedG", n, x, {}, true);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(x[0], 9.0f);
  common::getoption("tunedG", n, x, {}, true);
  EXPECT_EQ(n, -1);
}

TEST_F(Options, SmallCallerArraysGetWhatFitsAndNCountsAll) {
  std::vector<float> x(2);
  std::vector<std::string> w(1);
  int n = 0;
  common::getoption("alt", n, x, w, false, 0);
  // n is the count on the line, not the number stored, so it can exceed the size of x.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(x, (std::vector<float>{4.0f, 5.0f}));
  EXPECT_EQ(w[0], ""); // word length 0
  // An array longer than the work area's 998 values gets zeros and blanks past them.
  std::vector<float> big(1200, 9.0f);
  std::vector<std::string> bigw(1200, "old");
  common::getoption("alt", n, big, bigw);
  EXPECT_EQ(big[3], 7.0f);
  EXPECT_EQ(big[1100], 0.0f);
  EXPECT_EQ(bigw[1100], "");
}

TEST_F(Options, DoublePrecisionLookupWidensTheSinglePrecisionValue) {
  std::vector<double> x(3, 9.0);
  int n = 0;
  common::getoption_r8("tunedG", n, x);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(x[1], static_cast<double>(0.1f)); // single precision widened, not 0.1
  common::getoption_r8("missing", n, x);
  EXPECT_EQ(n, -1);
  // Still 2 from the first lookup, since a failed one writes nothing.
  EXPECT_EQ(x[0], 2.0);
}

TEST_F(Options, TwoKeyNames) {
  std::vector<float> x(5, 9.0f);
  std::vector<std::string> w(5, "old");
  int n = 0;
  common::getoption2("alt", "other_name", n, x, w);
  // n counts all four values although the fourth, 7, is not passed on.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(x, (std::vector<float>{4.0f, 5.0f, 6.0f, 0.0f, 0.0f})); // at most 3 values
  EXPECT_EQ(w[2], "6");
  EXPECT_EQ(w[3], "");
  common::getoption2("other_name", "flag", n, x, w);
  EXPECT_EQ(n, 0);
  common::getoption2("nope", "other_name", n, x, w);
  EXPECT_EQ(n, -1);
  // Unlike getoption, a lookup that finds neither name clears the array.
  EXPECT_EQ(x, std::vector<float>(5, 0.0f));
  auto c = capture_stdout([&] { common::getoption2("SNP_file", "snp_file", n, x, w); });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, " Both options were set SNP_file and snp_file\n");
}

TEST_F(Options, ValidOptionsGrowsByOneEntryPerCall) {
  EXPECT_TRUE(common::valid_options().keys.empty());
  common::add_valid_option("SNP_file");
  // Duplicates are kept as separate entries.
  common::add_valid_option("SNP_file");
  common::add_valid_option(std::string(300, 'k'));
  ASSERT_EQ(common::valid_options().keys.size(), 3u);
  EXPECT_EQ(common::valid_options().keys[0], "SNP_file");
  // Entries are cut to 250 characters.
  EXPECT_EQ(common::valid_options().keys[2].size(), 250u);
}

TEST_F(Options, CheckOptionsAcceptsRegisteredKeys) {
  for (const char* k : {"SNP_file", "tunedG", "flag", "snp_file", "commented", "alt"}) common::add_valid_option(k);
  auto c = capture_stdout([] { common::check_options(common::valid_options().keys); });
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(c.out, "");
}

TEST_F(Options, CheckOptionsRejectsTheFirstUnknownKey) {
  // Only snp_file is left out, so it is the key that must be reported.
  for (const char* k : {"SNP_file", "tunedG", "flag", "commented", "alt"}) common::add_valid_option(k);
  auto c = capture_stdout([] { common::check_options(common::valid_options().keys); });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  // An empty line, then list-directed lines: one blank before each text.
  EXPECT_EQ(c.out,
            "\n"
            "  ***** OPTION NOT valid for this program !!!! \n"
            "        \"snp_file\"\n"
            "        Check for typing errors (e.g. upper/lower cases) in the key\n");
  // An empty list rejects the first OPTION line with a key.
  c = capture_stdout([] { common::check_options({}); });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(lines_of(c.out).at(2), "        \"SNP_file\"");
}

TEST_F(Options, CheckOptionsComparesLongKeysOnFiftyCharacters) {
  std::string key(60, 'k');
  open_par("OPTION " + key + " 1\n");
  common::add_valid_option(key.substr(0, 50));
  auto c = capture_stdout([] { common::check_options(common::valid_options().keys); });
  EXPECT_FALSE(c.stopped);
  // Drops the 50-character entry but leaves the file open. The key from the file is cut to 50
  // characters, so the full 60-character entry no longer matches it.
  rt::reset_modules();
  common::add_valid_option(key);
  c = capture_stdout([] { common::check_options(common::valid_options().keys); });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(lines_of(c.out).at(2), "        \"" + key.substr(0, 50) + "\"");
}

} // namespace
