// Quensel end to end: fitted values against an independent computation on the example, weights,
// missing observations, included effects, the animal-solution files and the stops on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "../support/run.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("quensel");

std::vector<std::vector<double>> table_of(const std::string& s) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) {
    std::istringstream ls(l);
    std::vector<double> r;
    for (double v; ls >> v;) r.push_back(v);
    if (!r.empty()) rows.push_back(r);
  }
  return rows;
}

// One trait; effects: 1 herd (2 levels, column 2), 2 covariable (column 3), 3 animal (3 levels,
// column 1); observation in column 4, optional weight in column 5.
std::string parfile(bool weight, const std::string& options = "") {
  return std::string("DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n3\nOBSERVATION(S)\n4\nWEIGHT(S)\n") +
         (weight ? "5\n" : "\n") +
         "EFFECTS:\n2 2 cross\n3 1 cov\n1 3 cross\nRANDOM_RESIDUAL VALUES\n1.0\nRANDOM_GROUP\n3\n"
         "RANDOM_TYPE\nadd_animal\nFILE\nped\n(CO)VARIANCES\n0.5\n" + options;
}

const char* solutions = "trait effect level solution\n"
                        "1 1 1 10.0\n1 1 2 20.0\n1 2 1 0.5\n1 3 1 1.0\n1 3 2 -2.0\n1 3 3 3.0\n";

void fixture(const TempDir& d, bool weight, const std::string& options = "") {
  d.write("par", parfile(weight, options));
  d.write("ped", "1 0 0\n2 0 0\n3 1 2\n");
  d.write("solutions", solutions);
  d.write("data", "1 1 4.0 15.0 2.0\n2 2 2.0 0 1.0\n3 2 0.0 24.0 0.5\n");
}

} // namespace

TEST(Quensel, FittedValuesResidualsAndStatistics) {
  TempDir d;
  fixture(d, false);
  auto r = run(prog, {}, d.path(), "par\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Data record length = "), std::string::npos);
  EXPECT_NE(r.out.find(" # equations = "), std::string::npos);
  EXPECT_NE(r.out.find(" solutions read from file: solutions"), std::string::npos);
  // Record 1: 10 + 0.5*4 + 1 = 13; record 2 missing; record 3: 20 + 0 + 3 = 23.
  EXPECT_EQ(d.read("yhat_residual"),
            "         1     15.000000     13.000000      2.000000\n"
            "         2      0.000000      0.000000      0.000000\n"
            "         3     24.000000     23.000000      1.000000\n");
  // bvs.dat (I3,I3,I8,F14.6) and bvs2.dat per record.
  EXPECT_EQ(d.read("bvs.dat"),
            "  1  3       1      1.000000\n"
            "  1  3       2     -2.000000\n"
            "  1  3       3      3.000000\n");
  EXPECT_EQ(d.read("bvs2.dat"), "       1      1.000000\n       2     -2.000000\n       3      3.000000\n");
  EXPECT_NE(r.out.find(" wrote bvs for animals in data in file \"bvs.dat\""), std::string::npos);
}

TEST(Quensel, WeightsAndIncludedEffects) {
  TempDir d;
  fixture(d, true, "OPTION include_effects 1 3\n");
  auto r = run(prog, {}, d.path(), "par\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("*** include effets to predict Yhat n, effects "), std::string::npos);
  EXPECT_NE(r.out.find("*** effets to include in Yhat (T/F): "), std::string::npos);
  // Weight 2 on record 1: herd 20, animal 2, covariable 4 (excluded, taken off ya).
  // ya = 15 - 2*0.5*4 = 11; yhat = 2*10 + 2*1 = 22; e = 15 - 22 = -7.
  // Record 3, weight 0.5: ya = 24 - 0; yhat = 0.5*20 + 0.5*3 = 11.5; e = 12.5.
  EXPECT_EQ(d.read("yhat_residual"),
            "         1     11.000000     22.000000     -7.000000\n"
            "         2      0.000000      0.000000      0.000000\n"
            "         3     24.000000     11.500000     12.500000\n");
}

TEST(Quensel, ExampleMatchesTheModelsDesign) {
  TempDir d;
  auto g = run(program_path("gen_example"), {"--out", d.path().string(), "--animals", "400", "--snps", "0"}, d.path());
  ASSERT_EQ(g.status, 0) << g.err;
  auto r = run(prog, {}, d.path(), "parameters.txt\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // Solutions by (trait, effect, level); data: animal, herd-year, age, y1, y2.
  std::map<std::tuple<int, int, int>, double> sol;
  auto s = table_of(d.read("solutions").substr(d.read("solutions").find('\n') + 1));
  for (const auto& x : s) sol[{int(x[0]), int(x[1]), int(x[2])}] = x[3];
  auto data = table_of(d.read("data.txt"));
  auto yh = table_of(d.read("yhat_residual"));
  ASSERT_EQ(yh.size(), data.size());
  for (std::size_t k = 0; k < data.size(); ++k) {
    const auto& x = data[k];
    ASSERT_EQ(yh[k][0], x[0]);
    for (int t = 1; t <= 2; ++t) {
      const double fitted = sol[{t, 1, int(x[1])}] + x[2] * sol[{t, 2, 1}] + sol[{t, 3, int(x[0])}];
      EXPECT_NEAR(yh[k][t], x[2 + t], 1e-4);                       // ya = y with every effect in
      EXPECT_NEAR(yh[k][2 + t], fitted, 2e-4 * std::max(1.0, std::abs(fitted)));
      EXPECT_NEAR(yh[k][2 + t] + yh[k][4 + t], x[2 + t], 1e-4 * std::max(1.0, x[2 + t]));
    }
  }
}

TEST(Quensel, StopsOnInputOutsideTheModel) {
  struct Case { const char* name; std::string options, sols, data, message; int status; };
  const Case cases[] = {
      {"solution level", "", "h\n1 3 4 1.0\n", "1 1 4.0 15.0\n", "solution outside the model", 1},
      {"solution trait", "", "h\n2 1 1 1.0\n", "1 1 4.0 15.0\n", "solution outside the model", 1},
      {"unreadable solution", "", "h\n1 1 x 1.0\n", "1 1 4.0 15.0\n", "solutions line does not read", 2},
      {"include value", "OPTION include_effects 4\n", solutions, "1 1 4.0 15.0\n", "is not an effect of the model", 1},
      {"record level", "", solutions, "1 3 4.0 15.0\n", "outside 1-2", 1},
      {"record level beyond any integer", "", solutions, "1 1e30 4.0 15.0\n",
       "level 1.00000002E+30 of effect 1 outside 1-2 in file data, line 1", 1},
      {"unreadable record", "", solutions, "1 1 4.0 15.0\n2 x 1 1\n", "Data record does not read", 2},
      {"short record at the end", "", solutions, "1 1 4.0 15.0\n2 2\n", "Data record incomplete", 2},
      {"empty solutions", "", "", "1 1 4.0 15.0\n", "solutions", 2},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("par", parfile(false, c.options));
    d.write("ped", "1 0 0\n2 0 0\n3 1 2\n");
    d.write("solutions", c.sols);
    d.write("data", c.data);
    auto r = run(prog, {}, d.path(), "par\n");
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

// A run that stops on record 60 does not put the 59 lines it wrote over the file of the good run
// before: every output of that run stays byte for byte, and a line names the file left.
TEST(Quensel, StopLeavesTheOutputsOfTheRunBefore) {
  TempDir d;
  fixture(d, false);
  std::string data;
  for (int k = 1; k <= 190; ++k)
    data += std::to_string(1 + k % 3) + " " + std::to_string(1 + k % 2) + " " + std::to_string(k % 5) + ".0 " +
            std::to_string(10 + k % 7) + ".0\n";
  d.write("data", data);
  ASSERT_EQ(run(prog, {}, d.path(), "par\n").status, 0);
  const auto good = files_of(d.path());
  ASSERT_EQ(std::count(good.at("yhat_residual").begin(), good.at("yhat_residual").end(), '\n'), 190);
  std::string bad = data;
  std::size_t at = 0;
  for (int k = 1; k < 60; ++k) at = bad.find('\n', at) + 1;
  bad.replace(at, bad.find('\n', at) - at, "2 x 1 1");
  d.write("data", bad);
  auto r = run(prog, {}, d.path(), "par\n");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("Data record does not read"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("Output file \"yhat_residual\" not written"), std::string::npos) << r.err;
  auto now = files_of(d.path());
  now["data"] = data;
  EXPECT_EQ(now, good);
}

TEST(Quensel, NoAnimalEffect) {
  TempDir d;
  d.write("par", "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n2\nWEIGHT(S)\n\n"
                 "EFFECTS:\n1 2 cross\nRANDOM_RESIDUAL VALUES\n1.0\n");
  d.write("solutions", "h\n1 1 1 2.0\n");
  d.write("data", "1 5.0\n2 6.0\n");
  auto r = run(prog, {}, d.path(), "par\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" animal effect not found"), std::string::npos);
  // Without an identifier effect the record count identifies the line.
  EXPECT_EQ(d.read("yhat_residual"), "         1      5.000000      2.000000      3.000000\n"
                                     "         2      6.000000      0.000000      6.000000\n");
}

// Models that read no value from a record, or whose effect has no levels, still end each pass and
// never reach past the solutions: a missing level points to equation 1 with coefficient 0.
TEST(Quensel, DegenerateModelsEndAndStayInBounds) {
  struct Case { const char* name; const char* effects; int obs; const char* data, *yhat; };
  const Case cases[] = {
      {"no value read", "0 0 cross", 0, "1 2\n\n3\n",
       "         1      0.000000      0.000000      0.000000\n"
       "         2      0.000000      0.000000      0.000000\n"
       "         3      0.000000      0.000000      0.000000\n"},
      {"effect without levels", "1 0 cross", 2, "0 2\n0 3.5\n",
       "         1      2.000000      0.000000      2.000000\n"
       "         2      3.500000      0.000000      3.500000\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("par", std::string("DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n") +
                       std::to_string(c.obs) + "\nWEIGHT(S)\n\nEFFECTS:\n" + c.effects +
                       "\nRANDOM_RESIDUAL VALUES\n1.0\n");
    d.write("solutions", "h\n");
    d.write("data", c.data);
    auto r = run(prog, {}, d.path(), "par\n");
    EXPECT_EQ(d.read("yhat_residual"), c.yhat) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(" animal effect not found"), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

// A level is a record value truncated: one that single precision does not hold (16777217 reads
// as 16777216) stops the run naming the file and line rather than taking another level's solution;
// a covariable nested at a negative position stops with the decoder's own message. Neither leaves
// a "yhat_residual" cut at the stop.
TEST(Quensel, LevelsSinglePrecisionDoesNotHoldAndWrongNesting) {
  struct Case { const char* name, *effects, *sols, *data, *message; std::string yhat; };
  const Case cases[] = {
      {"level past single precision", "1 16777217 cross", "h\n1 1 16777216 100.0\n1 1 16777217 200.0\n",
       "16777216 1.0\n16777217 1.0\n",
       "level of effect 1 not held exactly in single precision (read as 16777216) in file data, line 2", ""},
      {"nested at a negative position", "3 1 cov -1", "h\n1 1 1 0.5\n", "1 1.0 2.0\n", "wrong description of nested covariable", ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("par", std::string("DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n1\nOBSERVATION(S)\n2\nWEIGHT(S)\n\n"
                               "EFFECTS:\n") + c.effects + "\nRANDOM_RESIDUAL VALUES\n1.0\n");
    d.write("solutions", c.sols);
    d.write("data", c.data);
    auto r = run(prog, {}, d.path(), "par\n");
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(" ") + c.message + "\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(d.read("yhat_residual"), c.yhat) << c.name;
  }
}

// No output of a run is one of its inputs (data, solutions, parameter or pedigree file), by name,
// symbolic or hard link; each is refused before anything is written and the input stays whole.
TEST(Quensel, OutputsNeverDestroyInputs) {
  namespace fs = std::filesystem;
  struct Case { const char* name; const char* output; const char* input; const char* link; };
  const Case cases[] = {
      {"data named like the output", "yhat_residual", "yhat_residual", ""},
      {"yhat_residual linked to the pedigree", "yhat_residual", "ped", "hard"},
      {"bvs.dat linked to the solutions", "bvs.dat", "solutions", "sym"},
      {"bvs2.dat linked to the parameter file", "bvs2.dat", "par", "hard"},
  };
  for (const auto& c : cases) {
    TempDir d;
    fixture(d, false);
    if (std::string(c.link).empty()) {
      std::string p = parfile(false);
      p.replace(p.find("\ndata\n"), 6, "\nyhat_residual\n");
      d.write("par", p);
      d.write("yhat_residual", d.read("data"));
    } else if (std::string(c.link) == "sym") {
      fs::create_symlink(c.input, d.path() / c.output);
    } else {
      fs::create_hard_link(d.path() / c.input, d.path() / c.output);
    }
    const std::string before = d.read(c.input);
    auto r = run(prog, {}, d.path(), "par\n");
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(d.read(c.input), before) << c.name;
  }
}

// Inputs read strictly: values that are not finite, inputs without records, a directory as the
// data file, positions past any record.
TEST(Quensel, StrictInputs) {
  struct Case { const char* name; std::string sols, data, par_from, par_to; const char* message; };
  const Case cases[] = {
      {"NaN observation", solutions, "1 1 4.0 nan\n", "", "", "Data record does not read in file data, line 1: \"nan\""},
      {"infinite solution", "h\n1 1 1 inf\n", "1 1 4.0 15.0\n", "", "",
       "Solution is not a finite number (Infinity): file solutions, line 2"},
      {"solutions with their header only", "h\n", "1 1 4.0 15.0\n", "", "",
       "No solutions after the header line in file solutions"},
      {"empty data", solutions, "", "", "", "No data records in file data"},
      {"data a directory", solutions, "", "\ndata\n", "\nfolder\n", "folder is a directory"},
      {"observation position not an integer", solutions, "1 1 4.0 15.0\n", "OBSERVATION(S)\n4\n",
       "OBSERVATION(S)\n4abc\n", "\"4abc\" does not read as an integer"},
      {"position past any record", solutions, "1 1 4.0 15.0\n", "OBSERVATION(S)\n4\n",
       "OBSERVATION(S)\n2147483647\n", "Data record incomplete at the end of file data"},
  };
  for (const auto& c : cases) {
    TempDir d;
    fixture(d, false);
    std::string par = parfile(false);
    if (!c.par_from.empty()) par.replace(par.find(c.par_from), c.par_from.size(), c.par_to);
    d.write("par", par);
    std::filesystem::create_directory(d.path() / "folder");
    d.write("solutions", c.sols);
    d.write("data", c.data);
    auto r = run(prog, {}, d.path(), "par\n");
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}
