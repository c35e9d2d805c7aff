// Karvel end to end: the run order and its lines, the right-hand side of the first round against a
// hand computation, the chain settings, the OPTION keys, the residual intervals, the checks of
// the records, and the stops on input that does not read (files of an earlier run left as they
// were). Runs of the built program, and runs inside the test where the state or the clock is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../../programs/karvel/karvel.hpp"
#include "../support/capture.hpp"
#include "phases.hpp"
#include "random/random.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("karvel");

// A parameter file: traits observed in obs, the effect lines, R, random groups and OPTION lines.
struct Model {
  // Each effect line names one data column per trait, then the number of levels and the type. "1 1
  // 2 cross" reads column 1 for both traits with 2 levels, and "2 2 1 cov" takes column 2 as a
  // covariable, so the model has 3 levels in all and 6 equations for 2 traits.
  std::string obs = "3 4";
  std::string weight = "5";
  std::vector<std::string> effects = {"1 1 2 cross", "2 2 1 cov"};
  std::string R = "2.0 0.5\n0.5 1.0";
  std::string groups;
  std::string options;
  std::string text() const {
    // The trait count is the number of spaces plus one ("3 4" gives 2), so obs must hold its
    // columns parted by single spaces, with none before the first or after the last.
    std::string nt = std::to_string(std::count(obs.begin(), obs.end(), ' ') + 1);
    std::string t = "DATAFILE\ndata\nNUMBER_OF_TRAITS\n" + nt + "\nNUMBER_OF_EFFECTS\n" +
                    std::to_string(effects.size()) + "\nOBSERVATION(S)\n" + obs + "\nWEIGHT(S)\n" + weight +
                    "\nEFFECTS:\n";
    for (const auto& e : effects) t += e + "\n";
    // R gets its line end here, while groups and options are pasted as they are and must end with
    // a newline of their own. Without it the next keyword or the prior line would join their last
    // line.
    return t + "RANDOM_RESIDUAL VALUES\n" + R + "\n" + groups + options + prior();
  }
  // Unless the model sets its own: a degree of belief of 3 for every random group and the
  // residual, so that the rounds of a few records can draw their covariance matrices.
  std::string prior() const {
    // A model that writes its own prior line keeps it alone, so the cases with a wrong count or a
    // wrong effect reach the program unchanged.
    if (options.find("OPTION prior") != std::string::npos) return "";
    std::string p = "OPTION prior";
    // Collects the first number after each RANDOM_GROUP line, which names an effect of that group.
    // Groups that start with "RANDOM_GROUP\n2\n" give "OPTION prior 2 3 -1 3"; with no group the
    // loop adds nothing and the line is "OPTION prior -1 3".
    for (std::size_t at = 0; (at = groups.find("RANDOM_GROUP\n", at)) != std::string::npos;) {
      // 13 is the length of "RANDOM_GROUP\n". It puts at on the effect number and also moves the
      // next search past this match, without which the loop would find the same group again and
      // not end.
      at += 13;
      p += " " + groups.substr(at, groups.find_first_of(" \n", at) - at) + " 3";
    }
    return p + " -1 3\n";
  }
};

// Herd (column 1), covariable (column 2), traits in 3 and 4, weight in 5; the last record lacks
// trait 1.
const std::string two_trait_data = "1 2.0 10 4 1\n2 1.0 12 6 2\n1 0.5 8 2 0.5\n2 3.0 0 5 1\n";

// Three traits in 3, 4, 5; effects in 1 (2 levels) and 2 (3 levels); trait 2 takes 1..2.
Model three_traits(const std::string& options) {
  // Model's default weight and 2 x 2 matrix do not fit three traits, so obs, weight, effects and R
  // are replaced together; changing one of them alone leaves the trait counts at odds. Five levels
  // times three traits make 15 equations.
  Model m;
  m.obs = "3 4 5";
  m.weight = "";
  m.effects = {"1 1 1 2 cross", "2 2 2 3 cross"};
  m.R = "1 0 0\n0 1 0\n0 0 1";
  m.options = options;
  return m;
}
const std::string three_trait_data = "1 1 10 1 5\n2 2 11 2 6\n1 3 12 1 7\n2 1 13 2 8\n";

// The answers follow the name of the parameter file on standard input: the number of samples and
// the burn-in on one line, then the storing interval. The default runs three rounds and stores all
// three.
RunResult run_model(const TempDir& d, const Model& m, const std::string& data, const std::string& answers = "3 0\n1\n") {
  d.write("par", m.text());
  d.write("data", data);
  return run(prog, {}, d.path(), "par\n" + answers);
}

// An empty part counts as found in any text, because find returns 0 for it.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "MM-DD-YYYY  HHh MMm SSs mmm" at the start of t.
bool is_stamp(std::string_view t) {
  // Each '0' in the form stands for one digit and other characters must match as they are. Only
  // the shape is tested, not whether a month or an hour is in range, and text after the form's 27
  // characters is ignored.
  const std::string_view form = "00-00-0000  00h 00m 00s 000";
  if (t.size() < form.size()) return false;
  // The cast to unsigned char is needed because isdigit is undefined for a negative char.
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == '0' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i]) return false;
  return true;
}

// The tokens of the first line that starts with start.
std::vector<std::string> line_tokens(const std::string& out, const std::string& start) {
  // Looking for start with rfind at position 0 tests the beginning of the line only. When no line
  // fits, the result is empty, so callers assert its size before they index it.
  for (const auto& l : lines_of(out))
    if (l.rfind(start, 0) == 0) return tokens_of(l);
  return {};
}
bool has_tokens(const std::string& text, const std::string& tokens) {
  // The spaces put round both texts make a match begin and end at whole tokens: "1 rounds" is not
  // found in "11 rounds". The expected text must itself be spaced as token_line spaces it, which
  // is why table entries with other spacing pass through token_line first.
  return has(" " + token_line(text) + " ", " " + tokens + " ");
}

// The values of the lines after the line " right hand side:".
std::vector<double> rhs_printed(const std::string& out) {
  // Returns an empty vector when the heading is missing, which the caller's check of the size then
  // reports.
  std::vector<double> v;
  const auto at = out.find(" right hand side:\n");
  if (at == std::string::npos) return v;
  // 18 is the length of the heading with its leading space and line end, so reading starts at the
  // first line of values.
  std::istringstream in(out.substr(at + 18));
  // The values are cut out by position, 8 characters each, so that neighbours without a space
  // between them are still told apart. The block ends at the first line that is shorter than one
  // field or holds a character no plain number has.
  for (std::string line; std::getline(in, line) && line.size() >= 8 && line.find_first_not_of(" .-0123456789") == std::string::npos;)
    for (std::size_t p = 0; p + 8 <= line.size(); p += 8) v.push_back(std::stod(line.substr(p, 8)));
  return v;
}

// A run inside the test, in the folder d, with the answers on standard input.
captured run_here(const TempDir& d, const Model& m, const std::string& data, const std::string& answers = "1 0\n1\n") {
  // Writes the same two files as run_model, and the answers as a third, but calls the program's
  // main function in this process. That leaves karvel::state() and karvel::settings() open to the
  // test afterwards. The default is a single round that is stored.
  d.write("par", m.text());
  d.write("data", data);
  d.write("answers", "par\n" + answers);
  return karveltest::in_folder(d.path(), [] { karvel::karvel_main(); });
}

// The set-up of a run inside the test, up to the rounds (the state as the rounds find it).
captured setup_here(const TempDir& d, const Model& m, const std::string& data, const std::string& answers = "1 0\n1\n") {
  d.write("par", m.text());
  d.write("data", data);
  d.write("answers", "par\n" + answers);
  // Takes the same files as run_here but stops before the first draw of a round, so the test sees
  // starting values, such as the R of an interval, before sampling changes them.
  return karveltest::in_folder(d.path(), karveltest::setup_phases);
}

} // namespace

TEST(KarvelRun, RunOrderAndTheFirstRoundsRightHandSide) {
  TempDir d;
  auto r = run_model(d, Model{}, two_trait_data);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The milestones in their order, each a line of its own with its date and time.
  std::size_t at = 0;
  // Each search starts where the previous milestone ended, so finding all four also proves their
  // order. The time stamp must follow the text directly, with no space between.
  for (const std::string m : {" * Start Karvel........", " * Start Gibbs iteration", " * End of iteration", " * End program"}) {
    at = r.out.find(m, at);
    ASSERT_NE(at, std::string::npos) << m << "\n" << r.out;
    EXPECT_TRUE(at == 0 || r.out[at - 1] == '\n') << m;
    EXPECT_TRUE(is_stamp(std::string_view(r.out).substr(at + m.size()))) << m;
    at += m.size();
  }
  EXPECT_EQ(r.out.rfind(" * Start Karvel", 0), 0u);
  EXPECT_TRUE(has_tokens(r.out, "Data record length = 5"));
  EXPECT_TRUE(has_tokens(r.out, "Missing traits found in 1 records"));
  // Interval 1 holds (1,1), (1,3), (2,2), (2,3), (3,3).
  auto read = line_tokens(r.out, " read ");
  ASSERT_EQ(read.size(), 8u) << r.out;
  EXPECT_EQ(read[0] + read[1] + read[2] + read[3] + read[5] + read[6] + read[7], "read4recordsins,5nonzeroes");
  auto peds = line_tokens(r.out, " finished peds in ");
  ASSERT_EQ(peds.size(), 7u) << r.out;
  // The model has no random group that could add elements, so the count stays at the 5 of the
  // data.
  EXPECT_EQ(peds[5] + peds[6], "5nonzeroes");
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(has_tokens(r.out, std::to_string(k) + " rounds")) << k;
  EXPECT_TRUE(has(r.out, " elapsed time per iteration ") && has(r.out, " : total"));
  EXPECT_TRUE(d.exists("gibbs_samples"));

  // Once, in round 1: X'W R^-1 y with R = [2 .5; .5 1], equations (level - 1) * 2 + trait.
  EXPECT_EQ(r.out.find(" right hand side:"), r.out.rfind(" right hand side:"));
  // The determinant of R is 2 x 1 - 0.5 x 0.5 = 1.75, and the inverse swaps the diagonal and
  // changes the sign of the off-diagonal before dividing by it.
  const double ri[2][2] = {{1 / 1.75, -0.5 / 1.75}, {-0.5 / 1.75, 2 / 1.75}};
  double recs[4][5] = {{1, 2.0, 10, 4, 1}, {2, 1.0, 12, 6, 2}, {1, 0.5, 8, 2, 0.5}, {2, 3.0, 0, 5, 1}};
  // Record 4 lacks trait 1: the equations take the value drawn for it, the same first draw in a run
  // of one round inside the test; with sol 0 it is normal given trait 2's residual 5, mean
  // 0.5 / 1 x 5 and variance 2 - 0.5^2.
  {
    TempDir d1;
    ASSERT_FALSE(run_here(d1, Model{}, two_trait_data).stopped);
    // The state outlives the run, so the value drawn for trait 1 of record 4 can be taken over.
    // This works only while both runs use the same parameter file and data and so start from the
    // same seeds, and it needs a run of one round, since a later round would draw the value anew.
    recs[3][2] = karvel::state().liab_of(4)[0];
    // 1.75 is the conditional variance, 2 - 0.25; the weight of record 4 is 1 and leaves it
    // unscaled. A draw more than 5 standard deviations from the mean 2.5 is taken as an error.
    EXPECT_LT(std::abs(recs[3][2] - 2.5) / std::sqrt(1.75), 5.0);
    // Zero is the code for a missing trait in the data, so a value of exactly 0 would mean that
    // nothing was drawn.
    EXPECT_NE(recs[3][2], 0.0);
  }
  std::vector<double> want(6, 0.0);
  for (const auto& x : recs) {
    for (int t = 0; t < 2; ++t) {
      // q is row t of the inverse times the record's two traits. Record 1 has 10 and 4: trait 1
      // gives (10 - 0.5 x 4) / 1.75 = 4.571, which adds 4.571 to want[0] for herd 1 and, times the
      // covariable 2.0, 9.143 to want[4].
      const double q = ri[t][0] * x[2] + ri[t][1] * x[3];
      want[static_cast<std::size_t>((x[0] - 1) * 2 + t)] += x[4] * q;        // herd
      want[static_cast<std::size_t>(4 + t)] += x[1] * x[4] * q;            // covariable (level 3)
    }
  }
  const std::vector<double> got = rhs_printed(r.out);
  ASSERT_EQ(got.size(), 6u) << r.out;
  // The tolerance is just above 0.005, the largest error of rounding to two decimals.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 0.0051) << i;
}

TEST(KarvelRun, RecordLengthIsTheLastColumnRead) {
  struct Case { const char* name; Model m; const char* data; const char* out; };
  // The three models each put the highest column in a different place: the weight (7, above the
  // effects' 6), the nesting of a covariable (8) and the residual interval (9). A record length
  // taken from effects and traits alone would miss all of them.
  Model wide;
  wide.effects = {"1 1 2 cross", "6 6 1 cov"};
  wide.weight = "7";
  Model nested;
  nested.effects = {"1 1 2 cross", "2 2 2 cov 8 8"};
  Model het;
  het.options = "OPTION hetres_int 9 1\n";
  const Case cases[] = {
      {"effects up to 6, weight in 7", wide, "1 0 10 4 0 2.0 1\n", "Data record length = 7"},
      {"nesting column 8", nested, "1 2 10 4 1 0 0 1\n", "Data record length = 8"},
      {"interval column 9", het, "1 2 10 4 1 0 0 0 1\n", "Data record length = 9"},
  };
  for (const Case& c : cases) {
    TempDir d;
    // The record twice: the rounds' residual draw needs two.
    auto r = run_model(d, c.m, std::string(c.data) + c.data);
    EXPECT_EQ(r.status, 0) << c.name << r.out << r.err;
    EXPECT_TRUE(has_tokens(r.out, c.out)) << c.name << r.out;
  }
  // Every line must then hold that many numbers.
  TempDir d;
  // Six numbers leave out the weight in column 7, so the line is refused although the effects and
  // traits are all there.
  auto r = run_model(d, wide, "1 0 10 4 0 2.0\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "Data record with 6 numbers, fewer than the 7 of a record: file data, line 1")) << r.err;
  // A column that no line of the data file can hold (two bytes a number) is the field's fault.
  Model far;
  // The data holds 52 bytes, so the limit in the message is 52 / 2 + 1 = 27 numbers. The stop has
  // status 1, the status of a wrong setting, and not the 2 of a data line that does not read.
  far.effects = {"1 1 2 cross", "2147483647 2 1 cov"};
  r = run_model(d, far, two_trait_data);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.out, "Data column 2147483647 of effect 2, trait 1 is beyond the " +
                             std::to_string(two_trait_data.size() / 2 + 1) +
                             " numbers that a line of the data file data can hold")) << r.out;
}

TEST(KarvelRun, SummariesOfFewerThanTwoStoredRounds) {
  struct Case { const char* answers; bool mean, sd; const char* note; std::size_t stored; };
  // The stored rounds are the samples after burn-in divided by the storing interval: 2 rounds at
  // interval 5 store none, 2 rounds with burn-in 1 store (2 - 1) / 1 = 1, and 3 rounds without
  // burn-in store 3. A mean needs one stored round and an SD needs two.
  const Case cases[] = {
      {"2 0\n5\n", false, false, "No round stored: no posterior means and SD", 0},
      {"2 1\n1\n", true, false, "One round stored: no posterior SD", 1},
      {"3 0\n1\n", true, true, nullptr, 3},
  };
  for (const Case& c : cases) {
    TempDir d;
    // The log-likelihoods of an earlier chain are replaced, also by none.
    d.write("fort.99", "  -12.5\n  -13.5\n");
    auto r = run_model(d, Model{}, two_trait_data, c.answers);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(has(r.out, " ave R\n"), c.mean) << c.answers;
    EXPECT_EQ(has(r.out, " SD R\n"), c.sd) << c.answers;
    EXPECT_EQ(lines_of(d.read("fort.99")).size(), c.stored) << c.answers;
    if (c.note) {
      EXPECT_TRUE(has(r.out, std::string(" ") + c.note + "\n")) << r.out;
    }
  }
}

TEST(KarvelRun, ChainSettingsAreChecked) {
  struct Case { const char* answers; int status; const char* out; const char* err; };
  // Answers that do not read as integers end with status 2 and a message on standard error;
  // integers out of range end with status 1 and a message on standard output. Values too long for
  // a 4-byte integer must still be quoted in full, and -99999999999 is reported as below 1, not as
  // too large. Burn-in equal to the samples (5 and 5) is refused too.
  const Case cases[] = {
      {"0 0\n1\n", 1, "Number of samples 0 is below 1 (answer on standard input)", ""},
      {"10 -1\n1\n", 1, "Length of burn-in -1 is below 0 (answer on standard input)", ""},
      {"10 0\n0\n", 1, "Storing interval 0 is below 1 (answer on standard input)", ""},
      {"2.9 0\n1\n", 2, "", "do not read as two integers: standard input"},
      {"10\n", 2, "", "do not read as two integers: standard input"},
      {"10 0\nx\n", 2, "", "The storing interval does not read as an integer: standard input"},
      {"100 200\n1\n", 1, "Length of burn-in 200 is not below the 100 samples of the chain: no sample would be kept", ""},
      {"5 5\n1\n", 1, "Length of burn-in 5 is not below the 5 samples of the chain", ""},
      {"99999999999 0\n1\n", 1, "Number of samples 99999999999 is too large: at most 2147483647 (answer on standard input)", ""},
      {"10 99999999999999999999\n1\n", 1, "Length of burn-in 99999999999999999999 is too large: at most 2147483647", ""},
      {"10 0\n99999999999\n", 1, "Storing interval 99999999999 is too large: at most 2147483647", ""},
      {"-99999999999 0\n1\n", 1, "Number of samples -99999999999 is below 1", ""},
  };
  for (const Case& c : cases) {
    TempDir d;
    d.write("gibbs_samples", "earlier chain\n");
    auto r = run_model(d, Model{}, two_trait_data, c.answers);
    EXPECT_EQ(r.status, c.status) << c.answers << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.out)) << c.answers << r.out;
    EXPECT_TRUE(has(r.err, c.err)) << c.answers << r.err;
    // No round may have run, and the old samples must still be there, so the answers have to be
    // checked before gibbs_samples is opened for writing.
    EXPECT_FALSE(has(r.out, "rounds")) << c.answers;
    EXPECT_EQ(d.read("gibbs_samples"), "earlier chain\n") << c.answers;
  }
}

TEST(KarvelRun, DataThatDoesNotReadStopsAndLeavesEarlierFiles) {
  struct Case { const char* name; std::string data; int status; const char* err; };
  const Case cases[] = {
      {"word", "1 2.0 10 4 1\n2 abc 12 6 2\n", 2, "Value \"abc\" does not read as a real number: file data, line 2"},
      {"nan", "1 2.0 10 4 1\n\n2 nan 12 6 2\n", 2, "Value \"nan\" does not read as a real number: file data, line 3"},
      {"beyond single precision", "1 1e39 10 4 1\n", 2, "Value \"1e39\" does not read as a real number: file data, line 1"},
      {"short line", "1 2.0 10 4 1\n2 1.0 12\n1 2.0 10 4 1\n", 2,
       "Data record with 3 numbers, fewer than the 5 of a record: file data, line 2"},
      {"no record", "\n\n", 2, "No data records in file data"},
      {"blank lines are no records", "\n1 2.0 10 4 1\n\n2 1.0 12 6 2\n\n", 0, ""},
  };
  for (const Case& c : cases) {
    TempDir d;
    d.write("gibbs_samples", "earlier chain\n");
    d.write("all_solutions", "earlier solutions\n");
    Model m;
    // Storing the solutions makes all_solutions a file that the run would write; without this
    // option its survival would prove nothing.
    m.options = "OPTION solution all\n";
    auto r = run_model(d, m, c.data);
    EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << c.name << r.err;
    if (c.status != 0) {
      EXPECT_EQ(d.read("gibbs_samples"), "earlier chain\n") << c.name;
      EXPECT_EQ(d.read("all_solutions"), "earlier solutions\n") << c.name;
    } else {
      EXPECT_TRUE(has_tokens(r.out, "read 2 records in")) << r.out;
    }
  }
}

TEST(KarvelRun, RecordChecksOfTheFirstPass) {
  struct Case { const char* name; Model m; std::string data; const char* out; };
  // Trait 1 is linear and trait 2 has categories 1 to 3. Under OPTION censored a negative value is
  // a censored category, so -4 is checked by its size, 4 against 3, whereas without the option any
  // negative value is refused.
  Model cat = three_traits("OPTION cat 0 3 0\n");
  Model censored = three_traits("OPTION cat 0 3 0\nOPTION censored 1\n");
  Model het = Model{};
  het.options = "OPTION hetres_int 6 2\n";
  const Case cases[] = {
      {"all traits missing", Model{}, "1 2.0 10 4 1\n2 1.0 0 0 2\n", "All traits are missing; eliminate such records!"},
      {"category above", cat, "1 1 10 1 5\n2 2 11 4 6\n", "!!!Out of range: check the categorical data!!! 2 2 4.00000000"},
      {"negative category", cat, "1 1 10 -1 5\n", "!!!Check the negative categorical data!!! 1 2 -1.00000000"},
      {"censored beyond the categories", censored, "1 1 10 2 5\n1 1 10 -4 5\n",
       "Censored category -4.00000000 of trait 2 beyond the 3 categories of the trait: record 2 (file data, line 2)"},
      {"interval above", het, "1 2.0 10 4 1 1\n\n2 1.0 12 6 2 3\n",
       "Residual interval 3.00000000 (data column 6) outside 1 to 2: record 2 (file data, line 3)"},
      {"interval 0", het, "1 2.0 10 4 1 0.5\n", "Residual interval 0.500000000 (data column 6) outside 1 to 2: record 1 (file data, line 1)"},
      {"level above", Model{}, "1 2.0 10 4 1\n3 1.0 12 6 2\n", "3 > # levels : effect= 1 trait= 1"},
  };
  for (const Case& c : cases) {
    TempDir d;
    auto r = run_model(d, c.m, c.data);
    EXPECT_EQ(r.status, 1) << c.name << r.out << r.err;
    EXPECT_TRUE(has_tokens(r.out, token_line(c.out))) << c.name << "\n" << r.out;
  }
  // The negative categories name the option that allows them.
  TempDir d;
  auto r = run_model(d, cat, "1 1 10 -1 5\n");
  EXPECT_TRUE(has(r.out, "OPTION censored")) << r.out;
}

TEST(KarvelRun, UnimplementedRandomTypeGoesOn) {
  TempDir d;
  Model m;
  // The group belongs to effect 1, so the model's text ends with "OPTION prior 1 3 -1 3". The type
  // is only reported, and the run must still reach its last milestone with status 0.
  m.groups = "RANDOM_GROUP\n1\nRANDOM_TYPE\nadd_an_mf\nFILE\nped\n(CO)VARIANCES\n1.0 0.1\n0.1 0.5\n";
  d.write("ped", "1 0 0\n2 0 0\n");
  auto r = run_model(d, m, two_trait_data);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has_tokens(r.out, "unimplemented random type 13")) << r.out;
  EXPECT_TRUE(has(r.out, " * End program"));
}

TEST(KarvelOptions, KeysTheirMessagesAndStops) {
  struct Case { const char* name; Model m; std::string hetres; int status; std::vector<std::string> out; const char* err; };
  Model random = three_traits("");
  // One random group, on effect 2. A prior line for it needs a pair for the group and a pair for
  // the residual, (1 + 1) x 2 = 4 values, and the degrees of belief are printed by effect with the
  // residual last: "2 5 -1 4" gives 0 5 4, with 0 for effect 1, which is not random.
  random.groups = "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\n\n(CO)VARIANCES\n1 0 0\n0 1 0\n0 0 1\n";
  auto with = [](Model m, const std::string& options) {
    m.options = options;
    return m;
  };
  // The third effect makes 3 a valid choice for fixed_var; the same option on the two-effect model
  // is one of the stops in the table.
  Model three_effects = three_traits("OPTION fixed_var x 3\n");
  three_effects.effects.push_back("1 1 1 2 cross");
  // Two limits can be checked by hand. A trait with k categories has k - 1 inner thresholds, so 90
  // fixed and 20 sampled allow 111 categories. The bound 2147483526 for infinity is 2147483647 -
  // 121, and 121 is 111 + 10, which agrees with outer thresholds of infinity + categories + 10.
  const Case cases[] = {
      {"categorical trait", three_traits("OPTION cat 0 2 0\n"), "", 0,
       {"2 -th trait: # categories for each trait (linear=0): 2", "number of categorical traits = 1"}, ""},
      {"categories of too few traits", three_traits("OPTION cat 2 2\n"), "", 1, {}, "!!! error on # categorical traits !!!"},
      {"negative categories", three_traits("OPTION cat 0 -2 0\n"), "", 1,
       {"OPTION cat: negative number of categories -2 for trait 2"}, ""},
      {"categories that do not read", three_traits("OPTION cat 0 2.9 0\n"), "", 2, {},
       "Value \"2.9\" does not read as an integer from -2147483648 to 2147483647: OPTION cat in file par"},
      {"categories a trait cannot have", three_traits("OPTION cat 0 2147483647 0\n"), "", 1,
       {"OPTION cat: 2147483647 categories for trait 2, more than the 111 a trait can have (90 thresholds fixed by "
        "OPTION thresholds and 20 sampled)"}, ""},
      {"outer threshold beyond a 4-byte integer", three_traits("OPTION cat 0 2 0\nOPTION infinity 2147483647\n"), "", 1,
       {"OPTION infinity: 2147483647 for categorical trait 1 is outside -2147483526 to 2147483526"}, ""},
      {"censored flag", three_traits("OPTION cat 0 2 0\nOPTION censored 2\n"), "", 1,
       {"1 -th categorical trait 2 must be 0 or 1"}, "*** wrong value(s) for censored records"},
      {"censored", three_traits("OPTION cat 0 2 0\nOPTION censored 1 0\n"), "", 0, {"1 -th categorical trait censored: 1"}, ""},
      {"prior", with(random, "OPTION prior 2 5 -1 4\n"), "", 0,
       {"*** use variances in parameter file as priors:", "*** degree of belief (default=0) = 0 5 4"}, ""},
      {"prior count", with(random, "OPTION prior 2 5\n"), "", 1,
       {"*** wrong number of parameters", "It should be equal to (# random effect +1 ) * 2 = 4",
        "OPTION prior rndeff1 db1 rndeff2 db2 ... rndeffn dbn -1 dbres"}, ""},
      {"prior effect", with(random, "OPTION prior 3 5 -1 4\n"), "", 1, {"*** wrong number of effect 3"}, ""},
      {"solution all", three_traits("OPTION solution all\n"), "", 0,
       {"*** store all solutions every round", "*** store posterior means and SD for solutions"}, ""},
      {"solution with cont", three_traits("OPTION solution all\nOPTION cont 1000\n"), "", 1,
       {"*** continuous sampling selected *** previous # samples = 1000",
        "??? cannot specify both cont and solutions or fixed_var at the same time"}, ""},
      {"fixed variances", three_effects, "1 0 0\n0 2 0\n0 0 3 9\n", 0,
       {"*** store solutions for effect 3", "*** fixed variances are used to estimate only solutions",
        "# residual (co)variances = 9", "Fixed residual variance, interval 1", "Fixed R"}, ""},
      {"solution list with 0", three_traits("OPTION solution x 0 2\n"), "", 1,
       {"OPTION solution: effect 0 is not an effect of the model (1 to 2, or a single 0 for all effects)"}, ""},
      {"solution list too long", three_traits("OPTION solution x 1 2 1\n"), "", 1,
       {"OPTION solution: 3 effects listed, more than the 2 effects of the model"}, ""},
      {"solution effect", three_traits("OPTION fixed_var x 3\n"), "", 1,
       {"OPTION fixed_var: effect 3 is not an effect of the model (1 to 2, or a single 0 for all effects)"}, ""},
      {"thresholds of too few categories", three_traits("OPTION cat 0 2 0\nOPTION thresholds 0 1.5\n"), "", 1,
       {"*** Check the option for thresholds: 1 -th category 2 > 1"}, ""},
      {"seeds", three_traits("OPTION seed 0 0\n"), "", 1,
       {"OPTION seed: seeds 0 0 given; two seeds are needed, the first from 1 to 2147483562, the second from 1 to 2147483398"}, ""},
      {"one seed", three_traits("OPTION seed 5\n"), "", 1, {"OPTION seed: 1 value(s) given; two seeds are needed, the first from 1 to 2147483562, the second from 1 to 2147483398"}, ""},
      {"seed", three_traits("OPTION seed 12345 67890\n"), "", 0, {"*** seed1 & seed2 : 12345 67890"}, ""},
      {"residual and missing", three_traits("OPTION residual 1\nOPTION missing -9\nOPTION end 3\n"), "", 0,
       {"*** residual variance : 1", "**** missing observation (default=0): -9", "**** but has not been tested ****"}, ""},
  };
  for (const Case& c : cases) {
    TempDir d;
    // The file is written only for the case that needs it. Its last row, "0 0 3 9", has one value
    // too many, which the run must ignore while it still counts 3 x 3 = 9 (co)variances.
    if (!c.hetres.empty()) d.write("hetres", c.hetres);
    auto r = run_model(d, c.m, three_trait_data);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    for (const auto& o : c.out) EXPECT_TRUE(has_tokens(r.out, token_line(o))) << c.name << ": " << o << "\n" << r.out;
    EXPECT_TRUE(has(r.err, c.err)) << c.name << r.err;
  }
}

TEST(KarvelOptions, ValuesTheySetInTheState) {
  {
    // infinity 5 on 3 categories: outer thresholds -/+ 18; thresholds 0 1.5 on 4 categories fix
    // two, the third is drawn.
    TempDir d;
    // Trait 1 is linear, so index 1 in the threshold calls is trait 2 with 3 categories and index
    // 2 is trait 3 with 4. The outer values are 5 + 3 + 10 = 18 and 1 + 4 + 10 = 15.
    Model m = three_traits("OPTION cat 0 3 4\nOPTION infinity 5 1\nOPTION thresholds 0 1.5\n");
    m.R = "1 0 0\n0 1 0\n0 0 1";
    auto c = setup_here(d, m, "1 1 10 1 1\n2 2 11 3 4\n");
    ASSERT_FALSE(c.stopped) << c.out;
    const karvel::karvel_state& s = karvel::state();
    ASSERT_EQ(karvel::settings().ncattr, 2);
    EXPECT_EQ(s.thresh(1, 0), -18.0);
    EXPECT_EQ(s.thresh(1, 3), 18.0);
    EXPECT_EQ(s.thresh(2, 0), -15.0);
    // With 3 categories the inner thresholds are 1 and 2, both fixed, so a first free index of 3
    // is already the outer threshold and nothing is drawn. With 4 categories, index 3 is an inner
    // threshold and is the one that is sampled.
    EXPECT_EQ(s.thresh_first_free(1), 3);
    EXPECT_EQ(s.thresh_first_free(2), 3);
    EXPECT_EQ(s.thresh(1, 2), 1.5);
    EXPECT_EQ(s.thresh(2, 3), 2.0);
    EXPECT_EQ(s.thresh_fixed(2, 2), 1.5);
    EXPECT_TRUE(has_tokens(c.out, "1 3")) << c.out;
    EXPECT_TRUE(has_tokens(c.out, "2 -th category 2 -th threshold : 1.5000000000000000"));
    EXPECT_TRUE(has_tokens(c.out, "* initial threshold for trait 2 category 3 2.0000000000000000"));
    EXPECT_TRUE(has_tokens(c.out, "* initial threshold for trait 1 category 2 1.5000000000000000"));
  }
  {
    TempDir d;
    auto c = run_here(d, three_traits("OPTION solution all\n"), three_trait_data, "1000 200\n10\n");
    ASSERT_FALSE(c.stopped) << c.out;
    // (1000 - 200) / 10 = 80 rounds are stored.
    EXPECT_EQ(karvel::state().nstored, 80);
    EXPECT_TRUE(has_tokens(c.out, "1000 rounds"));
    EXPECT_FALSE(has(c.out, " right hand side:")); // 15 equations
    // Zero effects in the list together with the flag set means that the solutions of all effects
    // are stored.
    EXPECT_EQ(karvel::settings().n_sol_eff, 0);
    EXPECT_TRUE(karvel::settings().solution_flag);
    EXPECT_TRUE(d.exists("all_solutions"));
  }
  {
    TempDir d;
    // fixed_var takes the residual matrix from this file, so the run stops without it; one
    // interval of three traits needs three rows of three values.
    d.write("hetres", "1 0 0\n0 1 0\n0 0 1\n");
    Model m = three_traits("OPTION fixed_var x 2\n");
    auto c = run_here(d, m, three_trait_data);
    ASSERT_FALSE(c.stopped) << c.out;
    EXPECT_EQ(karvel::settings().n_sol_eff, 1);
    EXPECT_EQ(karvel::settings().sol_eff(1), 2);
    EXPECT_TRUE(karvel::settings().fixedvar_flag);
  }
}

TEST(KarvelIntervals, OptionHetresInt) {
  struct Case { const char* name; const char* values; int status; const char* out; };
  // The two values are truncated, 5.9 to 5 and 3.7 to 3, unlike the chain's answers, where 2.9 is
  // refused. The limits are tested from outside here, with 101 intervals and column 0; the block
  // after the loop tests 100 from inside.
  const Case cases[] = {
      {"truncated values", " 5.9 3.7", 0, "read: 3 intervals, data column 5"},
      {"one value", " 5", 1, "option \"hetres_int\" should have 2 parameters: position and number of levels"},
      {"no value", "", 1, "option \"hetres_int\" should have 2 parameters: position and number of levels"},
      {"interval count above 100", " 5 101", 1, "Values too large or too small"},
      {"column 0", " 0 3", 1, "Values too large or too small"},
  };
  for (const Case& c : cases) {
    TempDir d;
    Model m;
    m.options = std::string("OPTION hetres_int") + c.values + "\n";
    // Column 5 serves as both weight and interval. It holds 1, 2, 1, 1, 2, 3, 3, so each of the
    // three intervals has at least the two records that the rounds' residual draw needs.
    auto r = run_model(d, m, "1 2.0 10 4 1 1\n2 1.0 12 6 2 3\n1 1 1 1 1 2\n2 2.0 11 5 1 1\n1 1.0 13 7 2 3\n2 1 2 1 3 2\n1 1 2 1 3 1\n");
    EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
    EXPECT_TRUE(has_tokens(r.out, token_line(c.out))) << c.name << r.out;
  }
  {
    // Column 100 and 100 intervals are accepted; every interval starts as R.
    TempDir d;
    Model m;
    m.options = "OPTION hetres_int 100 100\n";
    std::string line;
    for (int c = 1; c <= 99; ++c) line += "1 ";
    // Only the set-up is run, so no round has to draw a matrix for the 98 intervals without a
    // record. The two records fall in intervals 100 and 7.
    auto got = setup_here(d, m, line + "100\n" + line + "7\n");
    ASSERT_FALSE(got.stopped) << got.out;
    const karvel::karvel_state& s = karvel::state();
    ASSERT_EQ(karvel::settings().nint, 100);
    EXPECT_EQ(karvel::settings().hetres_col, 100);
    EXPECT_EQ(s.R_int(100)(1, 2), 0.5);
    EXPECT_EQ(s.R_int(1)(2, 2), 1.0);
    EXPECT_EQ(static_cast<int>(s.int_ija.size()), 100);
  }
  {
    // Three copies of R from 5.9 3.7.
    TempDir d;
    Model m;
    m.options = "OPTION hetres_int 5.9 3.7\n";
    auto got = setup_here(d, m, "1 2.0 10 4 1\n2 1.0 12 6 2\n1 1 1 1 3\n");
    ASSERT_FALSE(got.stopped) << got.out;
    const karvel::karvel_state& s = karvel::state();
    ASSERT_EQ(karvel::settings().nint, 3);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(s.R_int(k)(1, 1), 2.0) << k;
  }
}

TEST(KarvelIntervals, FixedResidualMatricesFromHetres) {
  {
    // Two intervals of two traits: four rows, a row across two lines, values past a row ignored.
    TempDir d;
    // Row 2 of interval 1 takes 0.25 from one line and 3 from the next, and the two 9s after it
    // are dropped because a new row starts on a new line. Two intervals of 2 x 2 values make the 8
    // (co)variances in the output.
    d.write("hetres", "1.5 0.25\n0.25\n3 9 9\n100 -2\n-2 3\n");
    Model m;
    m.options = "OPTION hetres_int 6 2\nOPTION fixed_var x 1\n";
    auto r = run_model(d, m, "1 2.0 10 4 1 1\n2 1.0 12 6 2 2\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_tokens(r.out, "# residual (co)variances = 8"));
    // Each interval's level structure: herd 1 or 2 with the covariable, three elements each.
    auto read = line_tokens(r.out, " read ");
    // There is one count of nonzeroes per interval, so two intervals give 9 tokens where a run
    // with one interval has 8.
    ASSERT_EQ(read.size(), 9u) << r.out;
    EXPECT_EQ(read[6] + " " + read[7] + " " + read[8], "3 3 nonzeroes");
    EXPECT_TRUE(has(r.out, " Fixed residual variance, interval            1\n Fixed R\n  1.5000     0.25000    \n"
                           " 0.25000      3.0000    \n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " Fixed residual variance, interval            2\n Fixed R\n  100.00     -2.0000    \n"
                           " -2.0000      3.0000    \n"))
        << r.out;
  }
  struct Case { const char* name; const char* file; const char* err; };
  const Case cases[] = {
      {"no file", nullptr, "!!! No hetres file !!!"},
      {"too few rows", "1 0\n", "File hetres ends before row 2 of interval 1 (2 values a row): file hetres, line 1"},
      {"a value that does not read", "1 0\n0 x\n", "Value \"x\" does not read as a real number: file hetres, line 2"},
  };
  for (const Case& c : cases) {
    TempDir d;
    // A null file leaves hetres out altogether, which has to be told apart from a file that ends
    // too early.
    if (c.file) d.write("hetres", c.file);
    Model m;
    m.options = "OPTION fixed_var x 1\n";
    auto r = run_model(d, m, two_trait_data);
    EXPECT_EQ(r.status, 2) << c.name << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << c.name << r.err;
  }
}

TEST(KarvelMilestones, LinesAtTheClocksTime) {
  // The fields of the time run from the year down to the millisecond, while the text puts month
  // and day before the year and fills up with zeros: 2026, 2, 1 becomes 02-01-2026 and 7 ms
  // becomes 007.
  EXPECT_EQ(karvel::milestone_text("* Start Karvel........", {2026, 2, 1, 9, 5, 3, 7}),
            "* Start Karvel........02-01-2026  09h 05m 03s 007");
  TempDir d;
  d.write("par", Model{}.text());
  d.write("data", two_trait_data);
  d.write("answers", "par\n1 0\n1\n");
  // Set inside the folder's run: the modules start there at their load values.
  auto c = karveltest::in_folder(d.path(), [] {
    karvel::module().clock = [] { return karvel::local_time{2026, 2, 1, 9, 5, 3, 7}; };
    karvel::karvel_main();
  });
  ASSERT_FALSE(c.stopped) << c.out;
  const auto lines = lines_of(c.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " * Start Karvel........02-01-2026  09h 05m 03s 007");
  for (const char* m : {" * Start Gibbs iteration", " * End of iteration", " * End program"})
    EXPECT_TRUE(has(c.out, std::string(m) + "02-01-2026  09h 05m 03s 007\n")) << m;
}

// The run record is a module record: rt::reset_modules() puts its settings, the data of the run
// with the passes' work arrays, and the clock back to their load values.
TEST(KarvelModule, ResetModulesPutsTheRunBack) {
  TempDir d;
  Model m;
  // The options move settings away from their load values. Column 5 holds 1, 2, 1, 2, which gives
  // both intervals two records, and trait 2 stays within its categories 1 to 3.
  m.options = "OPTION seed 12345 67890\nOPTION hetres_int 5 2\nOPTION cat 0 3\n";
  d.write("par", m.text());
  d.write("data", "1 2.0 10 2 1\n2 1.0 12 3 2\n1 0.5 8 1 1\n2 3.0 0 2 2\n");
  d.write("answers", "par\n3 1\n1\n");
  auto c = karveltest::in_folder(d.path(), [] {
    karvel::module().clock = [] { return karvel::local_time{2026, 2, 1, 9, 5, 3, 7}; };
    karvel::karvel_main();
  });
  ASSERT_FALSE(c.stopped) << c.out;
  // k is a reference to the module record and not a copy, so the same name shows the values before
  // and after the reset.
  const karvel::karvel_module& k = karvel::module();
  // These checks come first to show that the run did change the settings, data and clock;
  // otherwise finding load values after the reset would say nothing. They are assertions, so a run
  // that left them unchanged ends the test here.
  ASSERT_EQ(k.settings.seed1, 12345);
  ASSERT_EQ(k.settings.nint, 2);
  ASSERT_EQ(k.settings.ncattr, 1);
  ASSERT_EQ(k.settings.nsamp, 3);
  ASSERT_EQ(k.run.nrec, 4);
  ASSERT_FALSE(k.run.data.empty());
  ASSERT_FALSE(k.run.cond.empty());
  ASSERT_FALSE(k.run.rec_pattern.empty());
  ASSERT_FALSE(k.run.sweep_z.empty());
  ASSERT_FALSE(k.run.equations.empty());
  ASSERT_TRUE(static_cast<bool>(k.clock));

  rt::reset_modules();
  EXPECT_EQ(k.settings.seed1, 0);
  // The load values are not all zero: one residual interval and an allsol_mode of 2 have to come
  // back, so a reset that only cleared the record would fail.
  EXPECT_EQ(k.settings.nint, 1);
  EXPECT_EQ(k.settings.hetres_col, 0);
  EXPECT_EQ(k.settings.ncattr, 0);
  EXPECT_EQ(k.settings.ncat.size(), 0);
  EXPECT_EQ(k.settings.nsamp, 0);
  EXPECT_EQ(k.settings.allsol_mode, 2);
  EXPECT_EQ(k.run.nrec, 0);
  EXPECT_EQ(k.run.neq, 0);
  EXPECT_TRUE(k.run.data.empty());
  EXPECT_TRUE(k.run.liab.empty());
  EXPECT_EQ(k.run.sol.size(), 0);
  EXPECT_TRUE(k.run.cond.empty());
  EXPECT_TRUE(k.run.rec_pattern.empty());
  EXPECT_TRUE(k.run.chunk_draws.empty());
  EXPECT_TRUE(k.run.sweep_z.empty());
  EXPECT_TRUE(k.run.sweeps.empty());
  EXPECT_TRUE(k.run.equations.empty());
  EXPECT_FALSE(static_cast<bool>(k.clock));
}
