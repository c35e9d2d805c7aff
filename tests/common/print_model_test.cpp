// Tests of the model print: the log block of a model description and the rejection of covariance
// matrices that are not symmetric or not positive definite. Expected texts were produced with the
// same layouts written as a small Fortran program.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "common/parfile.hpp"
#include "common/print_model.hpp"
#include "runtime/modules.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;

namespace {

// One effect of a hand-built model.
struct effect {
  // One column position per trait, with trait t at index t - 1. set_model reads nt entries without
  // a bounds check, so the list must hold at least one entry for every trait of the model.
  std::vector<std::int32_t> pos;
  std::int32_t nlev;
  std::int32_t type;
  std::vector<std::int32_t> nest;  // empty: all 0
  // A fixed effect keeps 1 here together with group size 0. The same code on an effect that does
  // start a group is rejected, as RejectedMatricesStop checks.
  std::int32_t rnd_type = 1;
  // The group size stands at the first effect of the group and later members keep 0. In the
  // correlated test, effect 2 carries 2 and effect 3 carries 0.
  std::int32_t rnd_group = 0;
  std::string file;
};

effect fixed(std::vector<std::int32_t> pos, std::int32_t nlev, std::int32_t type, std::vector<std::int32_t> nest = {}) {
  effect x;
  x.pos = std::move(pos);
  x.nlev = nlev;
  x.type = type;
  x.nest = std::move(nest);
  return x;
}

// The first effect of a random group of k effects (cross-classified).
effect random_first(std::vector<std::int32_t> pos, std::int32_t nlev, std::int32_t code, std::int32_t k,
                    std::string file) {
  effect x = fixed(std::move(pos), nlev, 0);
  x.rnd_type = code;
  x.rnd_group = k;
  x.file = std::move(file);
  return x;
}

// Fills parfile() with ntrait traits, the effects, R (by columns) and no random blocks yet.
void set_model(std::int32_t nt, const std::vector<effect>& effs, const std::vector<double>& r_by_columns) {
  // The model is shared state that print_model reads by itself, so the reset comes first: several
  // tests build models of different sizes one after the other.
  auto& pm = common::parfile();
  pm.reset();
  pm.parfile_name = "par.txt";
  pm.datafile = "data.txt";
  pm.ntrait = nt;
  pm.neff = static_cast<std::int32_t>(effs.size());
  const std::int32_t ne = pm.neff;
  pm.obs_pos.allocate(nt, 1, 0);
  // Observations start at column 5, which gives the "5  6" of the two-trait block.
  for (std::int32_t t = 1; t <= nt; ++t) pm.obs_pos(t) = 4 + t;
  pm.eff_pos.allocate(ne, nt, 0);
  pm.nest_pos.allocate(ne, nt, 0);
  pm.nlev.allocate(ne, 1, 0);
  pm.eff_type.allocate(ne, 1, 0);
  pm.rnd_type.allocate(ne, 1, 1);
  pm.rnd_group.allocate(ne, 1, 0);
  pm.rnd_file.allocate(ne);
  pm.G.allocate(ne);
  // Every slice gets the full maxcorr size and zeros, so set_block can write just the leading
  // block and leave the rest.
  for (auto& g : pm.G) g.allocate(common::maxcorr, common::maxcorr, 0.0);
  // Effects and traits count from 1 in the model tables but from 0 in the vectors, hence the
  // shifts by one.
  for (std::int32_t e = 1; e <= ne; ++e) {
    const effect& x = effs[static_cast<std::size_t>(e - 1)];
    for (std::int32_t t = 1; t <= nt; ++t) {
      pm.eff_pos(e, t) = x.pos[static_cast<std::size_t>(t - 1)];
      if (!x.nest.empty()) pm.nest_pos(e, t) = x.nest[static_cast<std::size_t>(t - 1)];
    }
    pm.nlev(e) = x.nlev;
    pm.eff_type(e) = x.type;
    pm.rnd_type(e) = x.rnd_type;
    pm.rnd_group(e) = x.rnd_group;
    pm.rnd_file(e) = x.file;
  }
  pm.R.allocate(nt, nt, 0.0);
  // Storage order is by columns: {1, 0.5, 0.4, 1} with two traits puts 0.5 at R(2,1) and 0.4 at
  // R(1,2). The list may be shorter than nt * nt, and what it leaves out stays 0, but it must not
  // be longer.
  for (std::size_t k = 0; k < r_by_columns.size(); ++k) pm.R.data()[k] = r_by_columns[k];
}

// Sets the leading block of effect e's slice of G from its rows.
void set_block(std::int32_t e, const std::vector<std::vector<double>>& rows) {
  // Needs a preceding set_model, which resets the model and allocates G anew; a block written
  // earlier would be lost. For a correlated group, e is the group's first effect.
  auto& g = common::parfile().G(e);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      g(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(j + 1)) = rows[i][j];
}

// Resets the modules on both sides of a test, because the model and the skip switch of the print
// outlive a single call.
class PrintModel : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override {
    rt::reset_modules();
  }

  // The two-trait animal model: two fixed effects (one nested covariable with nesting for both
  // traits, one without), the animal effect as a one-effect random group.
  static void two_trait_animal() {
    // Effect 3 has nesting position 0 for the first trait and 5 for the second, and its line in
    // the expected block shows no nested positions.
    set_model(2,
              {fixed({2, 2}, 10, 0), fixed({3, 3}, 1, 1, {4, 4}), fixed({7, 7}, 1, 1, {0, 5}),
               random_first({1, 1}, 500, common::rnd_add_animal, 1, "ped.txt")},
              {2, 0.5, 0.5, 1});
    set_block(4, {{1, 0.3}, {0.3, 0.8}});
  }
};

// Compared byte for byte, so the trailing blanks count. Residual values carry five significant
// digits (0.50000) and the random blocks four (0.3000).
const char* const two_trait_block =
    "     KARVEL 1.0\n"
    "\n"
    " Parameter file:             par.txt\n"
    " Data file:                  data.txt\n"
    " Number of Traits             2\n"
    " Number of Effects            4\n"
    " Position of Observations      5  6\n"
    " Position of Weight (1)        0\n"
    " Value of Missing Trait/Observation           0\n"
    "\n"
    "EFFECTS\n"
    " #  type                position (2)        levels   [positions for nested]\n"
    "    1  cross-classified       2    2                                              10\n"
    "    2  covariable             3    3                                               1       4  4\n"
    "    3  covariable             7    7                                               1\n"
    "    4  cross-classified       1    1                                             500\n"
    "\n"
    " Residual (co)variance Matrix\n"
    "  2.0000     0.50000    \n"
    " 0.50000      1.0000    \n"
    "\n"
    " Random Effect(s)    4\n"
    " Type of Random Effect:      additive animal\n"
    " Pedigree File:              ped.txt\n"
    " trait   effect    (CO)VARIANCES\n"
    "  1       4     1.000      0.3000    \n"
    "  2       4    0.3000      0.8000    \n"
    "\n"
    " REMARKS\n"
    "  (1) Weight position 0 means no weights utilized\n"
    "  (2) Effect positions of 0 for some effects and traits means that such\n"
    "      effects are missing for specified traits\n"
    " \n";

TEST_F(PrintModel, TwoTraitAnimalModelBlock) {
  two_trait_animal();
  // A copy taken before the print, to show that testing the matrix for definiteness leaves R as it
  // was.
  const auto r_before = common::parfile().R.vec();
  auto c = capture_stdout([] { common::print_model("KARVEL 1.0"); });
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(c.out, two_trait_block);
  EXPECT_EQ(common::parfile().R.vec(), r_before);
}

TEST_F(PrintModel, CorrelatedGroupUnknownTypeWordAndWideModels) {
  // One trait, an effect with an unrecognised type word, and a group of two correlated effects.
  set_model(1,
            {fixed({2}, 10, -1), random_first({3}, 20, common::rnd_add_an_upg, 2, "ped2.txt"), fixed({3}, 20, 0)},
            {1});
  // With one trait and two correlated effects, the rows of the block are effects 2 and 3, so the
  // covariance -0.25 links the effects and not two traits.
  set_block(2, {{1.5, -0.25}, {-0.25, 1}});
  auto c = capture_stdout([] { common::print_model("X"); });
  ASSERT_FALSE(c.stopped) << c.out;
  const std::string want =
      "\n"
      " correlated random effects     2  3\n"
      " Type of Random Effect:      additive animal with unknown parent groups\n"
      " Pedigree File:              ped2.txt\n"
      " trait   effect    (CO)VARIANCES\n"
      "  1       2     1.500     -0.2500    \n"
      "  1       3   -0.2500       1.000    \n";
  EXPECT_NE(c.out.find(want), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\n    1  ???                    2                                                   10\n"),
            std::string::npos)
      << c.out;

  // Ten traits: the level count at column 75 overwrites the tenth position; more than 20 traits
  // continue the observation positions on a second line at the same column.
  std::vector<std::int32_t> pos;
  for (int t = 11; t <= 20; ++t) pos.push_back(t);
  set_model(10, {fixed(pos, 123, 0)}, {});
  // The model was built without residual values, so R is made an identity matrix here.
  for (int t = 1; t <= 10; ++t) common::parfile().R(t, t) = 1;
  c = capture_stdout([] { common::print_model("X"); });
  // Position fields are five wide and the first ends at column 31, so the tenth ends at 76 and its
  // 20 would stand in columns 75 and 76. The level field starts at 75 and covers both, so 123
  // follows 19.
  EXPECT_NE(c.out.find("\n    1  cross-classified      11   12   13   14   15   16   17   18   19          123\n"),
            std::string::npos)
      << c.out;
  set_model(22, {fixed(std::vector<std::int32_t>(22, 1), 3, 0)}, {});
  for (int t = 1; t <= 22; ++t) {
    common::parfile().obs_pos(t) = t;
    common::parfile().R(t, t) = 1;
  }
  // The switch outlasts the call, so this print comes last in the test.
  c = capture_stdout([] { common::print_model("X", true); });
  EXPECT_NE(c.out.find(" Position of Observations      1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20\n"
                       "                              21 22\n"),
            std::string::npos)
      << c.out;
}

TEST_F(PrintModel, DiagonalGroupAndZeroRowResidual) {
  // R with a zero row and column passes: only the other rows are tested.
  set_model(2, {random_first({1, 1}, 5, common::rnd_diagonal, 1, "")}, {1, 0, 0, 0});
  set_block(1, {{2, 0}, {0, 3}});
  auto c = capture_stdout([] { common::print_model("X"); });
  ASSERT_FALSE(c.stopped) << c.out;
  // The table heading directly after the type line shows that a diagonal effect gets no file line.
  EXPECT_NE(c.out.find(" Random Effect(s)    1\n"
                       " Type of Random Effect:      diagonal\n"
                       " trait   effect    (CO)VARIANCES\n"),
            std::string::npos)
      << c.out;
}

TEST_F(PrintModel, TypeAndFileLinesOfEveryRandomType) {
  struct row { std::int32_t code; const char* type; const char* file; };
  const row rows[] = {
      {3, "additive animal", " Pedigree File:              f"},
      {5, "additive animal with unknown parent groups and inbreeding", " Pedigree File:              f"},
      {6, "additive sire", " Pedigree File:              f"},
      {7, "parental dominance", " Pedigree File:              f"},
      {8, "user defined from file", " User File:                  f"},
      {9, "user defined from file and inverted", " User File:                  f"},
      {10, "additive animal unsymmetric", " Pedigree File:              f"},
      {11, "additive animal for BEES", " Pedigree File:              f"},
      {12, "additive animal for BEES and inbreeding", " Pedigree File:              f"},
      {13, "additive animal with metafounders", " Pedigree File:              f"},
  };
  for (const auto& r : rows) {
    set_model(1, {random_first({1}, 5, r.code, 1, "f")}, {1});
    set_block(1, {{1}});
    auto c = capture_stdout([] { common::print_model("X"); });
    ASSERT_FALSE(c.stopped) << r.code;
    // The line break after the type word matters: without it "additive animal" would also match
    // the longer descriptions that begin the same way.
    const std::string want = std::string(" Type of Random Effect:      ") + r.type + "\n" + r.file + "\n";
    EXPECT_NE(c.out.find(want), std::string::npos) << r.code << "\n" << c.out;
  }
}

TEST_F(PrintModel, RejectedMatricesStop) {
  struct rejection {
    const char* name;
    std::vector<double> r;                 // residual by columns (2 traits)
    std::vector<std::vector<double>> g;    // block of the animal effect
    std::int32_t rnd_type;
    const char* last_line;
  };
  // Each case breaks one thing. {1, 2, 2, 1} is symmetric, but its determinant is 1 - 4 = -3, so
  // it passes the symmetry test and fails the definiteness test.
  const rejection cases[] = {
      {"R read as 1 0.5 0.4 1", {1, 0.5, 0.4, 1}, {{1, 0}, {0, 1}}, 3, " R Matrix not symmetric"},
      {"R not positive definite", {1, 2, 2, 1}, {{1, 0}, {0, 1}}, 3, " R  Matrix not positive definite"},
      {"G not symmetric", {1, 0, 0, 1}, {{1, 0.2}, {0.3, 1}}, 3, " G Matrix not symmetric"},
      {"G not positive definite", {1, 0, 0, 1}, {{1, 2}, {2, 1}}, 3, " G  Matrix not positive definite"},
      {"unknown random type", {1, 0, 0, 1}, {{1, 0}, {0, 1}}, 14, " unknown RANDOM-TYPE"},
      {"fixed type at a group", {1, 0, 0, 1}, {{1, 0}, {0, 1}}, 1, " unknown RANDOM-TYPE"},
  };
  // Runs the cases with the listings on and off, since a matrix left out of the log must still be
  // checked.
  for (bool skip : {false, true}) {
    for (const auto& x : cases) {
      // Clears what the stopped print left behind, and must come before set_model, which fills the
      // model again.
      rt::reset_modules();
      set_model(2, {random_first({1, 1}, 500, x.rnd_type, 1, "ped.txt")}, x.r);
      set_block(1, x.g);
      auto c = capture_stdout([&] { common::print_model("KARVEL", skip); });
      EXPECT_TRUE(c.stopped) << x.name;
      EXPECT_EQ(c.status, 1) << x.name;
      auto lines = lines_of(c.out);
      ASSERT_FALSE(lines.empty()) << x.name;
      EXPECT_EQ(lines.back(), x.last_line) << x.name;
      EXPECT_EQ(lines.front(), "     KARVEL") << x.name; // what came before stays written
      // The remarks close a complete block, so their absence shows that the print stopped before
      // its end.
      EXPECT_EQ(c.out.find("REMARKS"), std::string::npos) << x.name;
    }
  }
}

TEST_F(PrintModel, SkipSwitchReplacesListingsForLaterCallsToo) {
  two_trait_animal();
  auto c = capture_stdout([] { common::print_model("KARVEL 1.0", true); });
  ASSERT_FALSE(c.stopped);
  EXPECT_NE(c.out.find(" Residual (co)variance Matrix\n Residual matrix skipped from log\n"), std::string::npos);
  EXPECT_NE(c.out.find(" trait   effect    (CO)VARIANCES\n G Matrix skipped from log\n"), std::string::npos);
  EXPECT_EQ(c.out.find("0.50000"), std::string::npos);
  // Without the second argument the earlier choice holds; it does not fall back to listing the
  // matrices.
  c = capture_stdout([] { common::print_model("KARVEL 1.0"); });
  EXPECT_NE(c.out.find("Residual matrix skipped from log"), std::string::npos);
  // Resetting the settings brings the listings back while the model stays in place, so the full
  // block must come out again.
  common::print_model_settings().reset();
  c = capture_stdout([] { common::print_model("KARVEL 1.0"); });
  EXPECT_EQ(c.out, two_trait_block);
}

} // namespace
