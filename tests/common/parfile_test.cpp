// Tests of the parameter file reader (the model description, the files it opens, every message of
// the model part) and of the input-file checks it starts with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/filecheck.hpp"
#include "common/parfile.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::captured;
using testsupport::lines_of;
using testsupport::tokens_of;

const std::string prompt = " name of parameter file?\npar.txt\n";

// Two traits, four effects, a group of effects 3 and 4 with a 4 x 4 covariance matrix.
std::string base_par() {
  return "# a test model\n"
         "DATAFILE\n"
         "data.txt\n"
         "NUMBER_OF_TRAITS\n"
         "# between keyword and value\n"
         "2\n"
         "NUMBER_OF_EFFECTS\n"
         "4   # effects\n"
         "OBSERVATION(S)\n"
         "3 4\n"
         "WEIGHT(S)\n"
         "\n"
         "EFFECTS:\n"
         "2 0 150 cross\n"
         "5 5 1 cov 3 3\n"
         "5 5 1 cross 3 3\n"
         "6 6 100 cross\n"
         "RANDOM_RESIDUAL\n"
         "1 0.5\n"
         "0.5, 2 9 9\n"
         "RANDOM_GROUP\n"
         "3 4\n"
         "RANDOM_TYPE\n"
         "add_an_upginb\n"
         "FILE\n"
         "ped.txt\n"
         "(CO)VARIANCES\n"
         "11 21 31 41\n"
         "12 22 32 42 13 23 33 43\n"
         "14 24 34 44\n"
         "OPTION abc 1\n"
         "OPTION def 2\n";
}

// Replaces the first occurrence of from in text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  auto p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

class ParFile : public ::testing::Test {
protected:
  ParFile() : in_(dir_.path()) {}
  void SetUp() override {
    rt::reset_units();
    rt::reset_modules();
    dir_.write("data.txt", "1 2 3 4 5 6\n");
    dir_.write("ped.txt", "1 0 0\n");
  }
  void TearDown() override { rt::reset_units(); }
  // Runs read_parfile on the parameter text with answer typed at the prompt.
  captured run(const std::string& par, const std::string& answer = "par.txt") {
    dir_.write("par.txt", par);
    dir_.write("answer.txt", answer + "\n");
    rt::open(5, "answer.txt", {rt::Status::old});
    return capture_stdout([] { common::read_parfile(); });
  }
  // The output after the prompt and the echoed name.
  static std::string after_prompt(const captured& c) {
    EXPECT_EQ(c.out.substr(0, prompt.size()), prompt);
    return c.out.substr(std::min(c.out.size(), prompt.size()));
  }
  testsupport::TempDir dir_;
  testsupport::InDir in_;
};

TEST_F(ParFile, ReadsTheWholeModel) {
  auto c = run(base_par(), "   par.txt   ");
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(c.out, prompt);
  const auto& pm = common::parfile();
  EXPECT_EQ(pm.parfile_name, "par.txt");
  EXPECT_EQ(pm.datafile, "data.txt");
  EXPECT_EQ(pm.ntrait, 2);
  EXPECT_EQ(pm.neff, 4);
  EXPECT_EQ(pm.obs_pos.vec(), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(pm.weight_pos, 0);
  EXPECT_EQ(pm.missing_value, 0);
  // eff_pos and nest_pos column-major (effect, trait).
  EXPECT_EQ(pm.eff_pos.vec(), (std::vector<std::int32_t>{2, 5, 5, 6, 0, 5, 5, 6}));
  EXPECT_EQ(pm.nlev.vec(), (std::vector<std::int32_t>{150, 1, 1, 100}));
  EXPECT_EQ(pm.eff_type.vec(), (std::vector<std::int32_t>{0, 1, 0, 0}));
  EXPECT_EQ(pm.nest_pos.vec(), (std::vector<std::int32_t>{0, 3, 0, 0, 0, 3, 0, 0}));
  EXPECT_EQ(pm.rnd_type.vec(), (std::vector<std::int32_t>{1, 1, 5, 1}));
  EXPECT_EQ(pm.rnd_group.vec(), (std::vector<std::int32_t>{0, 0, 2, 0}));
  EXPECT_EQ(pm.rnd_file(3), "ped.txt");
  // R read column by column; the numbers left on its last line are skipped.
  EXPECT_EQ(pm.R.vec(), (std::vector<double>{1, 0.5, 0.5, 2}));
  EXPECT_EQ(pm.R_work.rows(), 2);
  // The group's matrix: element (i, j) was written as the number 10 i + j, column by column.
  ASSERT_EQ(pm.G.size(), 4);
  for (int e = 1; e <= 4; ++e) {
    ASSERT_EQ(pm.G(e).rows(), common::maxcorr);
    for (int j = 1; j <= common::maxcorr; ++j)
      for (int i = 1; i <= common::maxcorr; ++i) {
        double want = e == 3 && i <= 4 && j <= 4 ? 10 * i + j : 0;
        ASSERT_EQ(pm.G(e)(i, j), want) << e << " " << i << " " << j;
      }
  }
  // The group's file is open on unit 50 + 3 and the parameter file stays on unit 40, after the
  // line that ended the model part.
  EXPECT_EQ(rt::name_of(53), "ped.txt");
  EXPECT_EQ(rt::name_of(40), "par.txt");
  std::string line;
  ASSERT_EQ(rt::read_line(40, line), rt::ReadStatus::ok);
  EXPECT_EQ(line, "OPTION def 2");
  ASSERT_EQ(rt::read_line(53, line), rt::ReadStatus::ok);
  EXPECT_EQ(line, "1 0 0");
}

TEST_F(ParFile, ModelVariantsThatAreAccepted) {
  // A file that ends after the residual values, and a weight position.
  std::string par = base_par();
  par = with(par, "WEIGHT(S)\n\n", "WEIGHT(S)\n7\n");
  par = par.substr(0, par.find("RANDOM_GROUP"));
  auto c = run(par);
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(common::parfile().weight_pos, 7);
  EXPECT_EQ(common::parfile().rnd_group.vec(), std::vector<std::int32_t>(4, 0));

  // A blank line after the last group ends the model part; a diagonal group needs no file.
  par = with(base_par(), "add_an_upginb\nFILE\nped.txt", "diagonal\nFILE\nnot_there.txt");
  par = with(par, "OPTION abc 1\n", "\nRANDOM_GROUP\n");
  c = run(par);
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(common::parfile().rnd_type(3), common::rnd_diagonal);
  EXPECT_EQ(common::parfile().rnd_file(3), "not_there.txt");
  EXPECT_FALSE(rt::is_open(53));

  // Two groups of one effect each, the second covariance on one line.
  par = with(base_par(), "3 4\nRANDOM_TYPE", "3\nRANDOM_TYPE");
  par = with(par, "11 21 31 41\n12 22 32 42 13 23 33 43\n14 24 34 44\n",
             "1 2 2 5\nRANDOM_GROUP\n4\nRANDOM_TYPE\nuser_file\nFILE\ndata.txt\n(CO)VARIANCES\n3 1 1 4\n");
  c = run(par);
  ASSERT_FALSE(c.stopped) << c.out;
  const auto& pm = common::parfile();
  EXPECT_EQ(pm.rnd_group.vec(), (std::vector<std::int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(pm.rnd_type.vec(), (std::vector<std::int32_t>{1, 1, 5, 8}));
  EXPECT_EQ(pm.G(3)(2, 1), 2);
  EXPECT_EQ(pm.G(4)(2, 2), 4);
  EXPECT_EQ(pm.G(4)(3, 3), 0);
  EXPECT_EQ(rt::name_of(54), "data.txt");
}

TEST_F(ParFile, UnknownEffectTypeIsReportedAndReadingGoesOn) {
  auto c = run(with(base_par(), "6 6 100 cross", "6 6 100 Cross"));
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(after_prompt(c), " Unknown type of effect: Cross\n");
  EXPECT_NE(common::parfile().eff_type(4), 0);
  EXPECT_NE(common::parfile().eff_type(4), 1);
  EXPECT_EQ(common::parfile().rnd_group(3), 2); // the rest of the file was read
}

// A line that ends the model with a first word other than RANDOM_GROUP or OPTION (a misspelt
// keyword) is warned of, naming the line and the word; the model still ends there.
TEST_F(ParFile, LineThatEndsTheModelWithAnotherWordIsWarned) {
  struct Case {
    std::string par, out;
    std::int32_t group;  // rnd_group(3) read
  };
  const std::string warn = " Warning: line ";
  const Case cases[] = {
      {with(base_par(), "RANDOM_GROUP", "RANDOM_G"),
       warn + "21 of \"par.txt\" ends the model: \"RANDOM_G\" is neither RANDOM_GROUP nor OPTION\n", 0},
      {with(base_par(), "OPTION abc 1", "option abc 1"),
       warn + "31 of \"par.txt\" ends the model: \"option\" is neither RANDOM_GROUP nor OPTION\n", 2},
      {with(base_par(), "OPTION abc 1", "\nRANDOM_GRUOP\n3"), "", 2},  // a blank line ends it as meant
      {base_par(), "", 2},
  };
  for (const Case& c : cases) {
    SetUp();
    const auto r = run(c.par);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(after_prompt(r), c.out);
    EXPECT_EQ(common::parfile().rnd_group(3), c.group);
    rt::reset_units();
  }
}

TEST_F(ParFile, RandomTypeWords) {
  struct type_case {
    const char* word;
    std::int32_t code;
  };
  const std::vector<type_case> cases = {
      {"diagonal", 2},      {"add_animal", 3},       {"add_an_upg", 4},        {"add_an_upgi", 5},
      {"add_an_upginb", 5}, {"add_sire", 6},         {"par_domin", 7},         {"user_file", 8},
      {"user_file_i", 9},   {"user_file_inv", 9},    {"add_an_usym", 10},      {"add_an_bees", 11},
      {"add_an_beesXY", 11}, {"add_an_bees_in", 11}, {"add_an_bees_inb", 12},  {"add_an_bees_inbreed", 12},
      {"add_an_mf", 13},
  };
  for (const auto& t : cases) {
    auto c = run(with(base_par(), "add_an_upginb", t.word));
    ASSERT_FALSE(c.stopped) << t.word << c.out;
    EXPECT_EQ(common::parfile().rnd_type(3), t.code) << t.word;
    rt::reset_units();
  }
  for (const char* word : {"Add_animal", "diagonalx", "add_an_mfx", "add"}) {
    auto c = run(with(base_par(), "add_an_upginb", word));
    ASSERT_TRUE(c.stopped) << word;
    EXPECT_EQ(after_prompt(c), std::string(" unknown RANDOM-TYPE: ") + word +
                                   "\n  Should be diagonal, add_animal, add_sire add_an_upg, add_an_upginb, "
                                   "add_an_usym \n     user_file, user_file_inv, or par_domin\n");
    rt::reset_units();
  }
}

// Each failure of the model part, reached by a small change of the base file: the output after the
// prompt (exact for texts, tokens where the line holds numbers) and the exit status.
TEST_F(ParFile, EveryFailureOfTheModelPart) {
  struct fail_case {
    std::string name, par;
    std::string out;                  // exact output after the prompt, or
    std::vector<std::string> tokens;  // the tokens of its only line
    int status = 1;
  };
  const std::string p = base_par();
  std::string group26 = "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n26\nOBSERVATION(S)\n1 2\n"
                        "WEIGHT(S)\n\nEFFECTS:\n";
  std::string ids;
  for (int e = 1; e <= 26; ++e) {
    group26 += "1 1 5 cross\n";
    ids += std::to_string(e) + " ";
  }
  group26 += "RANDOM_RESIDUAL\n1 0 0 1\nRANDOM_GROUP\n" + ids + "\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n1\n";
  std::string fields41 = "DATAFILE";
  for (int i = 0; i < 40; ++i) fields41 += " x";
  const std::vector<fail_case> cases = {
      {"comments only", "# one\n  # two\n", " INPUT FILE EMPTY\n", {}},
      {"empty file", "", " INPUT FILE EMPTY\n", {}},
      {"keyword with colon", with(p, "DATAFILE\n", "DATAFILE:\n"), " DATAFILE not found\n", {}},
      {"blank line for keyword", with(p, "DATAFILE\n", "\n"), " DATAFILE not found\n", {}},
      {"data file missing", with(p, "data.txt", "nodata.txt"), " There is no such data file: nodata.txt\n", {}, 2},
      {"lower-case keyword", with(p, "NUMBER_OF_TRAITS", "number_of_traits"), " NUMBER_OF_TRAITS not found\n", {}},
      {"effects keyword", with(p, "NUMBER_OF_EFFECTS", "NUMBER_OF_EFFECT"), " NUMBER_OF_EFFECTS not found\n", {}},
      {"observation keyword", with(p, "OBSERVATION(S)", "OBSERVATIONS"), "  OBSERVATION(S) not found\n", {}},
      {"observation count", with(p, "3 4\nWEIGHT", "3\nWEIGHT"), "",
       {"2", "numbers", "expected", "after", "OBSERVATION(S)"}},
      {"weight keyword", with(p, "WEIGHT(S)", "WEIGHT"), "  WEIGHT(S) not found\n", {}},
      {"two weights", with(p, "WEIGHT(S)\n\n", "WEIGHT(S)\n1 2\n"), "  Only one number for WEIGHT\n", {}},
      {"effects keyword missing", with(p, "EFFECTS:", "EFFECTS"), "  EFFECTS: not found\n", {}},
      {"effect field count", with(p, "5 5 1 cov 3 3", "5 5 1 cov 3"), "",
       {"too", "few", "or", "too", "many", "numbers", "for", "effect", "2", ".", "Was", "5"}},
      {"effect lines run out", p.substr(0, p.find("6 6 100")), "",
       {"too", "few", "or", "too", "many", "numbers", "for", "effect", "4", ".", "Was", "-1"}},
      {"residual keyword", with(p, "RANDOM_RESIDUAL", "RANDOM_RESIDUALS"), "  RANDOM_RESIDUAL not found\n", {}},
      {"residual short at end", p.substr(0, p.find("0.5, 2")), " error reading RANDOM_RESIDUAL variances\n", {}},
      {"residual short before group", with(p, "0.5, 2 9 9\n", ""), " error reading RANDOM_RESIDUAL variances\n", {}},
      {"residual with a comment", with(p, "1 0.5\n", "1 0.5 # note\n"), " error reading RANDOM_RESIDUAL variances\n", {}},
      {"empty group line", with(p, "RANDOM_GROUP\n3 4\n", "RANDOM_GROUP\n\n"),
       " line after RANDOM_GROUP has too few or too many numbers\n", {}},
      {"group line too long", with(p, "RANDOM_GROUP\n3 4\n", "RANDOM_GROUP\n1 2 3 4 5\n"),
       " line after RANDOM_GROUP has too few or too many numbers\n", {}},
      {"group below range", with(p, "RANDOM_GROUP\n3 4\n", "RANDOM_GROUP\n0 1\n"), "",
       {"number", "0", "1", "after", "RANDOM_GROUP", "out", "of", "range"}},
      {"group above range", with(p, "RANDOM_GROUP\n3 4\n", "RANDOM_GROUP\n4 5\n"), "",
       {"number", "4", "5", "after", "RANDOM_GROUP", "out", "of", "range"}},
      {"group not consecutive", with(p, "RANDOM_GROUP\n3 4\n", "RANDOM_GROUP\n4 3\n"), "",
       {"correlated", "effects:", "4", "3", "should", "be", "consecutive"}},
      {"type keyword", with(p, "RANDOM_TYPE", "RANDOM-TYPE"), "  RANDOM_TYPE not found\n", {}},
      {"file keyword", with(p, "FILE\nped", "FILES\nped"), "", {"FILE", "for", "random", "effect", "3", "not", "found"}},
      {"group file missing", with(p, "ped.txt", "noped.txt"),
       "  Error in the FILE statement:\n\n  There is no such pedigree/user-supplied file: noped.txt\n", {}, 2},
      {"covariances keyword", with(p, "(CO)VARIANCES", "(CO)VARIANCE"), "  (CO)VARIANCES not found\n", {}},
      {"covariances short", with(p, "14 24 34 44\n", "14 24 34\n"), "",
       {"error", "reading", "variances", "for", "effect", "3"}},
      {"covariance not finite", with(p, "14 24 34 44\n", "14 inf 34 44\n"), "", {}, 2},
      {"residual not finite", with(p, "1 0.5\n", "nan 0.5\n"), "", {}, 2},
      {"covariance order above 50", group26, "",
       {"maxcorr", "should", "be", "increased", "to", "at", "least", "52"}},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    auto c = run(fc.par);
    ASSERT_TRUE(c.stopped) << c.out;
    EXPECT_EQ(c.status, fc.status);
    std::string out = after_prompt(c);
    if (fc.tokens.empty()) {
      EXPECT_EQ(out, fc.out);
    } else {
      auto l = lines_of(out);
      ASSERT_EQ(l.size(), 1u) << out;
      EXPECT_EQ(tokens_of(l[0]), fc.tokens);
    }
    rt::reset_units();
  }
  // 41 fields on a model line exceed the 40-entry arrays.
  auto c = run(fields41 + "\n");
  ASSERT_TRUE(c.stopped);
  auto l = lines_of(after_prompt(c));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], " Error in nums splitting string starting: ");
  EXPECT_EQ(tokens_of(l[2]), (std::vector<std::string>{"into", "m:", "40", "items"}));
}

TEST_F(ParFile, MissingParameterFile) {
  auto c = run(base_par(), "nothing.txt");
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, " name of parameter file?\nnothing.txt\n There is no such parameter file.\n");
}

// File names are held whole: a long name is the file of that name, never one named by its prefix.
TEST_F(ParFile, LongDataFileNameIsHeldWhole) {
  const std::string prefix(40, 'd'), name = std::string(120, 'd') + "x";
  dir_.write(prefix, "1\n");
  auto c = run(with(base_par(), "data.txt", name));
  ASSERT_TRUE(c.stopped) << c.out;
  EXPECT_EQ(c.status, 2);
  EXPECT_NE(c.out.find("There is no such data file: " + name + "\n"), std::string::npos) << c.out;
  rt::reset_units();
  dir_.write(name, "1\n");
  c = run(with(base_par(), "data.txt", name));
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(common::parfile().datafile, name);
}

// Counts and positions must read whole as 4-byte integers: the file and line are named.
TEST_F(ParFile, CountsAndPositionsReadStrictly) {
  struct Case { const char* from; const char* to; const char* message; };
  const Case cases[] = {
      {"value\n2\n", "value\n4294967298\n", "\"4294967298\" does not read as an integer"},
      {"3 4\nWEIGHT", "2abc 4\nWEIGHT", "\"2abc\" does not read as an integer"},
      {"3 4\nWEIGHT", "3 2.9\nWEIGHT", "\"2.9\" does not read as an integer"},
  };
  for (const auto& t : cases) {
    const std::string par = with(base_par(), t.from, t.to);
    ASSERT_NE(par, base_par()) << t.from;
    testing::internal::CaptureStderr();
    auto c = run(par);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.stopped) << t.to;
    EXPECT_EQ(c.status, 2) << t.to;
    EXPECT_NE(err.find(t.message), std::string::npos) << err;
    EXPECT_NE(err.find("file par.txt, line "), std::string::npos) << err;
    rt::reset_units();
  }
}

TEST_F(ParFile, FirstLineChecksStopBeforeReading) {
  // An empty line, then two list-directed lines whose texts open with a blank of their own.
  const std::string cr_msg =
      "\n  Mac old newline format detected in file: \"par.txt\"\n"
      "  Convert it to Unix newline format, e.g. \"flip -u <file>\"\n";
  const std::string tab_msg =
      "\n  TAB was found, Use spaces to separeate columns in file: \"par.txt\"\n"
      "  Convert to TAB to spaces, e.g. \"expand file > newfile\"\n";
  struct case_t {
    std::string par, out;
  };
  const std::vector<case_t> cases = {
      {"DATAFILE\rdata.txt\rNUMBER_OF_TRAITS\r", cr_msg},
      {"DATAFILE\r\ndata.txt\r\n", cr_msg},
      {"DATAFILE\t\r\n", cr_msg},   // carriage return tested first
      {"DATAFILE\tx\ndata.txt\n", tab_msg},
  };
  for (const auto& t : cases) {
    auto c = run(t.par);
    ASSERT_TRUE(c.stopped);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(after_prompt(c), t.out);
    rt::reset_units();
  }
  // A TAB after the first line passes the check (and is part of a field).
  auto c = run(with(base_par(), "3 4\nWEIGHT", "3 4\t\nWEIGHT"));
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(common::parfile().obs_pos(2), 4); // "4\t" reads as 4 by the integer rule
}

TEST_F(ParFile, CheckTabNewlineNamesTheFileAfterItsLastSlash) {
  std::filesystem::create_directories("sub/dir");
  dir_.write("sub/dir/ped.txt", "1\t0 0\n");
  rt::open(61, "sub/dir/ped.txt", {rt::Status::old});
  auto c = capture_stdout([] { common::check_tab_newline(61); });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(lines_of(c.out).at(1), "  TAB was found, Use spaces to separeate columns in file: \"ped.txt\"");
  // A good file passes and is rewound; so does an empty one.
  dir_.write("good.txt", "1 0 0\n2\t1 0\n");
  dir_.write("empty.txt", "");
  rt::open(62, "good.txt", {rt::Status::old});
  rt::open(63, "empty.txt", {rt::Status::old});
  c = capture_stdout([] {
    common::check_tab_newline(62);
    common::check_tab_newline(63);
  });
  EXPECT_FALSE(c.stopped);
  std::string line;
  ASSERT_EQ(rt::read_line(62, line), rt::ReadStatus::ok);
  EXPECT_EQ(line, "1 0 0");
}

TEST_F(ParFile, CheckFile) {
  auto c = capture_stdout([] { common::check_file("data.txt   "); });
  EXPECT_FALSE(c.stopped);
  c = capture_stdout([] { common::check_file("nofile.txt  "); });
  ASSERT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "Error in open \"nofile.txt\" file not exist\n");
}

} // namespace
