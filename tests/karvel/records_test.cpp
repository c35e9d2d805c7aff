// Karvel's records: the data file in memory (blank lines, separators, values past a record, the
// line that ends the records) in blocks of every size, the decoding of a record into levels,
// equations and coefficients with the checks of the first pass, and the level-structure matrices
// of two intervals against a dense sum over the records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../programs/karvel/karvel.hpp"
#include "../support/capture.hpp"
#include "common/parfile.hpp"
#include "runtime/units.hpp"
#include "sparse/convert.hpp"
#include "sparse/sparse.hpp"

using namespace testsupport;

namespace {

struct effect_def {
  std::vector<int> pos;  // data column per trait
  int nlev = 1;
  int type = 0;          // 0 cross-classified, 1 covariable
  std::vector<int> nest; // nesting column per trait (covariables)
};

// The model description and a state ready to decode records: nt traits observed in obs, the
// effects, an optional weight column and interval column with nint intervals.
karvel::karvel_state& make_model(int nt, const std::vector<effect_def>& effects, const std::vector<int>& obs,
                                 int weight = 0, int hetres_col = 0, int nint = 1) {
  common::parfile_model& m = common::parfile();
  m.reset();
  m.datafile = "data";
  m.ntrait = nt;
  m.neff = static_cast<int>(effects.size());
  m.obs_pos.allocate(nt, 1, 0);
  for (int t = 1; t <= nt; ++t) m.obs_pos(t) = obs[t - 1];
  m.weight_pos = weight;
  m.eff_pos.allocate(m.neff, nt, 0);
  m.nest_pos.allocate(m.neff, nt, 0);
  m.nlev.allocate(m.neff, 1, 0);
  m.eff_type.allocate(m.neff, 1, 0);
  for (int e = 1; e <= m.neff; ++e) {
    const effect_def& d = effects[e - 1];
    m.nlev(e) = d.nlev;
    m.eff_type(e) = d.type;
    for (int t = 1; t <= nt; ++t) {
      m.eff_pos(e, t) = d.pos[t - 1];
      if (!d.nest.empty()) m.nest_pos(e, t) = d.nest[t - 1];
    }
  }
  karvel::module().reset();
  karvel::karvel_state& s = karvel::state();
  karvel::karvel_settings& o = karvel::settings();
  s.datafile = "data";
  s.nt = nt;
  s.neff = m.neff;
  o.hetres_col = hetres_col;
  o.nint = nint;
  s.equations = common::effect_equations(m);
  for (int e = 1; e <= s.neff; ++e) s.nlev_total += m.nlev(e);
  s.rec_addr.allocate(s.neff, nt, 0);
  s.rec_x.allocate(s.neff, nt, 0.0);
  s.y.allocate(nt, 1, 0.0f);
  o.cat_censored.allocate(0);
  karvel::make_record_plan(s);
  return s;
}

// Reads the file text as the data of the state (reclen numbers a record) in blocks of the size.
void read_data(karvel::karvel_state& s, const std::string& text, int reclen, std::size_t block) {
  TempDir d;
  d.write("data", text);
  rt::reset_units();
  s.reclen = reclen;
  s.datafile = (d / "data").string();
  rt::open(karvel::data_unit, s.datafile, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  karvel::read_data_file(s, karvel::data_unit, block);
  rt::close(karvel::data_unit);
  s.datafile = "data";
}

} // namespace

TEST(KarvelData, RecordsOnePerLineInBlocksOfEverySize) {
  // Records of three numbers: blank lines (also of blanks and a carriage return) are skipped,
  // commas and TABs separate, numbers past the third are ignored, CR LF line ends.
  std::string text;
  std::vector<float> expect;
  std::vector<std::int64_t> lines;
  std::int64_t line = 0;
  for (int r = 1; r <= 300; ++r) {
    if (r % 17 == 0) {
      text += "\n   \r\n";
      line += 2;
    }
    const std::string a = std::to_string(r), b = std::to_string(r % 7) + ".25", c = std::to_string(-r);
    if (r % 5 == 0) text += a + "," + b + "\t" + c + " 99 abc\r\n";
    else text += "  " + a + " " + b + " " + c + "\n";
    ++line;
    expect.insert(expect.end(), {float(r), float(r % 7) + 0.25f, float(-r)});
    lines.push_back(line);
  }
  text += "\n\n"; // a blank line at the end is no record
  for (std::size_t block : {std::size_t(1), std::size_t(64), std::size_t(1000), std::size_t(8) << 20}) {
    karvel::karvel_state& s = make_model(1, {}, {1});
    read_data(s, text, 3, block);
    ASSERT_FALSE(s.fault.set) << block;
    ASSERT_EQ(s.nrec, 300) << block;
    EXPECT_EQ(s.data, expect) << block;
    for (int r = 1; r <= 300; ++r) ASSERT_EQ(s.line_of(r), lines[r - 1]) << "record " << r << ", block " << block;
  }
}

TEST(KarvelData, TheLineThatEndsTheRecordsIsKept) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t records;
    std::int64_t line, found;
    std::string word;
  };
  const Case cases[] = {
      {"short line", "1 2 3\n\n4 5\n6 7 8\n", 1, 3, 2, ""},
      {"word", "1 2 3\n4 abc 6\n", 1, 2, 0, "abc"},
      {"nan", "1 2 3\n4 5 6\n7 nan 9\n", 2, 3, 0, "nan"},
      {"too large for single precision", "1e39 2 3\n", 0, 1, 0, "1e39"},
      {"value past the record does not matter", "1 2 3 abc\n", 1, 0, 0, ""},
  };
  for (const Case& c : cases)
    for (std::size_t block : {std::size_t(1), std::size_t(8) << 20}) {
      karvel::karvel_state& s = make_model(1, {}, {1});
      read_data(s, c.text, 3, block);
      EXPECT_EQ(s.nrec, c.records) << c.name;
      EXPECT_EQ(s.fault.set, c.line > 0) << c.name;
      EXPECT_EQ(s.fault.line, c.line) << c.name;
      EXPECT_EQ(s.fault.found, c.found) << c.name;
      EXPECT_EQ(s.fault.word, c.word) << c.name;
    }
}

TEST(KarvelRecords, LevelsEquationsAndCoefficients) {
  // Three traits; effects of 10 and 4 levels before a third of 8; a covariable nested in column 5,
  // one not nested, one whose value column is 0.
  karvel::karvel_state& s =
      make_model(3,
                 {{{1, 1, 1}, 10, 0, {}}, {{2, 2, 2}, 4, 0, {}}, {{3, 3, 3}, 8, 0, {}}, {{4, 4, 4}, 3, 1, {5, 5, 5}},
                  {{4, 4, 4}, 1, 1, {}}, {{0, 0, 0}, 1, 1, {}}},
                 {6, 7, 8}, 9);
  const float rec[] = {2.9f, -0.5f, 5.0f, 1.5f, 2.0f, 10.0f, 20.0f, 30.0f, 4.0f};
  karvel::record_obs_weight(karvel::settings(), s, rec);
  EXPECT_EQ(s.y(1), 10.0f);
  EXPECT_EQ(s.y(3), 30.0f);
  EXPECT_EQ(s.rec_weight, 4.0);
  karvel::record_addresses(s, rec);
  for (int t = 1; t <= 3; ++t) {
    EXPECT_EQ(s.rec_addr(1, t), (2 - 1) * 3 + t) << t;     // 2.9: level 2
    EXPECT_EQ(s.rec_x(1, t), 1.0);
    EXPECT_EQ(s.rec_addr(2, t), 1) << t;                   // -0.5: level 0, nothing
    EXPECT_EQ(s.rec_x(2, t), 0.0);
    EXPECT_EQ(s.rec_addr(3, t), 54 + t) << t;              // level number 19: equations 55, 56, 57
    EXPECT_EQ(s.rec_addr(4, t), (22 + 2 - 1) * 3 + t) << t; // nested in level 2 of its 3
    EXPECT_EQ(s.rec_x(4, t), 1.5);
    EXPECT_EQ(s.rec_addr(5, t), (25 + 1 - 1) * 3 + t) << t;
    EXPECT_EQ(s.rec_x(5, t), 1.5);
    EXPECT_EQ(s.rec_addr(6, t), (26 + 1 - 1) * 3 + t) << t; // keeps its level, coefficient 0
    EXPECT_EQ(s.rec_x(6, t), 0.0);
  }
  // The first pass numbers levels of trait 1.
  karvel::record_level_addresses(s, rec, 1);
  EXPECT_EQ(s.rec_addr(1, 1), 2);
  EXPECT_EQ(s.rec_addr(3, 1), 19);
  EXPECT_EQ(s.rec_addr(4, 1), 24);
  // Without a weight column the weight is 1; without an interval column cur_int stays.
  karvel::karvel_state& u = make_model(1, {{{1}, 2, 0, {}}}, {2});
  u.cur_int = 7;
  const float r2[] = {1, 3};
  karvel::record_obs_weight(karvel::settings(), u, r2);
  EXPECT_EQ(u.rec_weight, 1.0);
  EXPECT_EQ(u.cur_int, 7);
}

TEST(KarvelRecords, FirstPassStopsOnLevelsAndModels) {
  struct Case {
    const char* name;
    std::vector<effect_def> effects;
    std::vector<float> rec;
    std::string out; // the tokens printed, "" for none
  };
  const Case cases[] = {
      {"the last level", {{{1}, 5, 0, {}}}, {5, 1}, ""},
      {"above the levels", {{{1}, 5, 0, {}}}, {6, 1}, "6 > # levels : effect= 1 trait= 1"},
      {"nesting level above", {{{1}, 2, 1, {2}}}, {1.5, 3, 1}, "3 > # nested levels : effect= 1 trait= 1"},
      {"negative nesting position", {{{1}, 2, 1, {-2}}}, {1.5, 3, 1}, "wrong description of nested covariable"},
      {"unknown effect type", {{{1}, 2, 0, {}}, {{1}, 2, 2, {}}}, {1, 1}, "unimplemented effect 2"},
      {"negative level", {{{1}, 2, 0, {}}}, {-1, 1}, "Negative level -1 of effect 1, trait 1: record 1 (file data, line 1)"},
      {"level of an effect without levels", {{{1}, 0, 0, {}}, {{1}, 3, 0, {}}}, {1, 1}, "1 > # levels : effect= 1 trait= 1"},
  };
  for (const Case& c : cases) {
    karvel::karvel_state& s = make_model(1, c.effects, {2});
    auto got = capture_stdout([&] { karvel::record_level_addresses(s, c.rec.data(), 1); });
    EXPECT_EQ(got.stopped, !c.out.empty()) << c.name;
    EXPECT_EQ(token_line(got.out), c.out) << c.name;
  }
  // A trait that reads an effect from another column has its own levels checked.
  karvel::karvel_state& s = make_model(2, {{{1, 2}, 3, 0, {}}}, {3, 4});
  const float rec[] = {1, 4, 9, 9};
  auto got = capture_stdout([&] { karvel::record_level_addresses(s, rec, 1); });
  EXPECT_TRUE(got.stopped);
  EXPECT_EQ(token_line(got.out), "4 > # levels : effect= 1 trait= 2");
}

TEST(KarvelRecords, LevelStructureOfTwoIntervalsIsTheSumOfTheirRecords) {
  // Two traits observed in 4 and 5; herd (3 levels, column 1), a covariable (column 3) nested in
  // the herd, an animal (5 levels, column 2); weight in 6, interval in 7.
  const std::vector<effect_def> effects = {{{1, 1}, 3, 0, {}}, {{3, 3}, 3, 1, {1, 1}}, {{2, 2}, 5, 0, {}}};
  std::string text;
  struct rec_t { int herd, animal; double cov, w; int k; };
  std::vector<rec_t> recs;
  for (int r = 1; r <= 40; ++r) {
    rec_t x{1 + r % 3, r % 6, 0.5 * (r % 4) - 0.25, 0.5 + (r % 3), 1 + (r * 7) % 2};
    recs.push_back(x);
    text += std::to_string(x.herd) + " " + std::to_string(x.animal) + " " + std::to_string(x.cov) + " 1.0 2.0 " +
            std::to_string(x.w) + " " + std::to_string(x.k) + "\n";
  }
  karvel::karvel_state& s = make_model(2, effects, {4, 5}, 6, 7, 2);
  read_data(s, text, 7, 50);
  ASSERT_EQ(s.nrec, 40);
  s.int_hash.resize(2);
  for (auto& h : s.int_hash) sparse::init_hashm(h, s.nlev_total);
  karvel::build_level_structure(karvel::settings(), s);
  const int n = s.nlev_total; // 11 levels: herd 1-3, covariable 4-6, animal 7-11
  for (int k = 1; k <= 2; ++k) {
    std::vector<double> dense(static_cast<std::size_t>(n * n), 0.0);
    for (const rec_t& x : recs) {
      if (x.k != k) continue;
      // Level numbers and coefficients of the record, 0 for an animal of level 0.
      std::vector<std::pair<int, double>> lv = {{x.herd, 1.0}, {3 + x.herd, x.cov}};
      if (x.animal > 0) lv.push_back({6 + x.animal, 1.0});
      for (auto [i, a] : lv)
        for (auto [j, b] : lv) dense[static_cast<std::size_t>((i - 1) * n + (j - 1))] += x.w * a * b;
    }
    sparse::IJA a;
    sparse::convert_hash_ija_full(a, s.int_hash[static_cast<std::size_t>(k - 1)]);
    std::vector<double> got(static_cast<std::size_t>(n * n), 0.0);
    ASSERT_EQ(a.n, n);
    for (int i = 1; i <= n; ++i) {
      ASSERT_LT(a.ia(i), a.ia(i + 1)) << "row " << i << " has no diagonal";
      EXPECT_EQ(a.ja(a.ia(i)), i) << "row " << i << " starts with its diagonal";
      for (int p = a.ia(i); p < a.ia(i + 1); ++p) got[static_cast<std::size_t>((i - 1) * n + (a.ja(p) - 1))] += a.a(p);
    }
    for (int i = 0; i < n * n; ++i) EXPECT_NEAR(got[i], dense[i], 1e-12) << "interval " << k << ", element " << i;
  }
  EXPECT_EQ(s.liab_of(3)[0], 1.0f);
  EXPECT_EQ(s.liab_of(3)[1], 2.0f);
}

TEST(KarvelRecords, StoredRounds) {
  karvel::karvel_settings s;
  s.burnin = 200;
  s.nstore = 10;
  EXPECT_FALSE(s.stored_round(200));
  EXPECT_FALSE(s.stored_round(205));
  EXPECT_TRUE(s.stored_round(210));
  EXPECT_TRUE(s.stored_round(1000));
  EXPECT_EQ(s.stored_rounds(1000), 80);
  EXPECT_EQ(s.stored_rounds(1500), 130);
  EXPECT_EQ(s.stored_rounds(150), 0);
  // A burn-in that is no multiple of the interval: rounds 210 .. 1000 are still 80.
  s.burnin = 205;
  EXPECT_EQ(s.stored_rounds(1000), 80);
  s.burnin = 0;
  s.nstore = 1;
  EXPECT_EQ(s.stored_rounds(37), 37);
}
