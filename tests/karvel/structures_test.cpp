// Karvel's random-effect structures: the same-design check on a table of designs; the structure
// matrix of every random type against an independent computation (Henderson's rules and the
// tabular A of a random pedigree, the dominance coefficients, small inverses by hand) and their
// stops; the genomic block against the set-up's Gi - A22i placed at the genotyped animals (a small
// fixture and the example evaluation); the level-block positions and the inverses of the group
// covariance matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../programs/karvel/karvel.hpp"
#include "../../programs/karvel/structures.hpp"
#include "../genomic/setup_fixture.hpp"
#include "../pedigree/tabular.hpp"
#include "../support/capture.hpp"
#include "common/parfile.hpp"
#include "sparse/convert.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("karvel");

using Key = std::pair<int, int>;
using Elements = std::map<Key, double>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool has_tokens(const std::string& text, const std::string& tokens) {
  return has(" " + token_line(text) + " ", " " + tokens + " ");
}

// A parameter file of one trait observed in column 1: the herd in column 2 (2 levels), then the
// effects given, then the random groups.
struct Group {
  std::string effects, type, file, cov = "1.0";
};
struct Par {
  std::vector<std::string> effects;
  std::vector<Group> groups;
  std::string options;
  std::string text() const {
    std::string t = "DATAFILE\ndata\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n" + std::to_string(effects.size() + 1) +
                    "\nOBSERVATION(S)\n1\nWEIGHT(S)\n\nEFFECTS:\n2 2 cross\n";
    for (const auto& e : effects) t += e + "\n";
    t += "RANDOM_RESIDUAL VALUES\n1.0\n";
    for (const auto& g : groups)
      t += "RANDOM_GROUP\n" + g.effects + "\nRANDOM_TYPE\n" + g.type + "\nFILE\n" + g.file + "\n(CO)VARIANCES\n" + g.cov + "\n";
    return t + options;
  }
};

// One random effect 2 of the type with nlev levels in column 3, its file "f2" holding file.
Par one_random(const std::string& type, int nlev) {
  Par p;
  p.effects = {"3 " + std::to_string(nlev) + " cross"};
  p.groups = {{"2", type, "f2"}};
  return p;
}

// Two records: herd and every effect at level 1, then at level 2.
const std::string two_records = "10 1 1 1 1\n12 2 2 2 2\n";

void write_files(const TempDir& d, const Par& p, const std::map<std::string, std::string>& files,
                 const std::string& data) {
  d.write("par", p.text());
  d.write("data", data);
  for (const auto& [name, text] : files) d.write(name, text);
}

// The built program on the files.
RunResult run_karvel(const TempDir& d, const Par& p, const std::map<std::string, std::string>& files,
                     const std::string& data = two_records) {
  write_files(d, p, files, data);
  return run(prog, {}, d.path(), "par\n1 0\n1\n");
}

// The module states of the genomic set-up, reset as its own tests reset them.
struct genomic_modules : setupfix::Setup {
  using Setup::reset_all;
};

// Karvel's set-up in the test, in d with its files written ("par" answered), up to the structures
// and the level blocks; state() and the module states stay for the test to look at.
captured setup_in(const TempDir& d) {
  d.write("answers", "par\n1 0\n1\n");
  InDir in(d.path());
  genomic_modules::reset_all();
  rt::open(5, "answers", {rt::Status::old});
  captured c = capture_stdout([] {
    karvel::start_run();
    karvel::read_data();
    karvel::prepare_chain();
    karvel::build_equations();
  });
  rt::reset_units();
  return c;
}

captured setup_here(const TempDir& d, const Par& p, const std::map<std::string, std::string>& files,
                    const std::string& data = two_records) {
  write_files(d, p, files, data);
  return setup_in(d);
}

// The stored elements of a hash matrix.
Elements elements(const sparse::sparse_hashm& h) {
  Elements e;
  for (std::int64_t k = 1; k <= h.size; ++k)
    if (h.x(1, k) != 0) e[{static_cast<int>(h.x(1, k)), static_cast<int>(h.x(2, k))}] += h.x(3, k);
  return e;
}

const sparse::sparse_hashm& hash_of(int e) { return karvel::state().eff_hash[static_cast<std::size_t>(e - 1)]; }
const sparse::IJA& ija_of(int e) { return karvel::state().eff_ija[static_cast<std::size_t>(e - 1)]; }

// Both triangles of an upper-stored element set.
Elements mirrored(const Elements& upper) {
  Elements m;
  for (const auto& [k, v] : upper) {
    m[k] += v;
    if (k.first != k.second) m[{k.second, k.first}] += v;
  }
  return m;
}

// Expects the compressed rows to hold exactly the elements, each row starting with its diagonal.
void expect_rows(const sparse::IJA& a, const Elements& full, int n, double tol) {
  ASSERT_EQ(a.n, n);
  Elements got;
  for (int r = 1; r <= n; ++r) {
    ASSERT_LT(a.ia(r), a.ia(r + 1)) << "row " << r;
    EXPECT_EQ(a.ja(a.ia(r)), r) << "row " << r << " starts with its diagonal";
    for (int p = a.ia(r); p < a.ia(r + 1); ++p) got[{r, a.ja(p)}] += a.a(p);
  }
  for (const auto& [k, v] : full) {
    auto it = got.find(k);
    ASSERT_NE(it, got.end()) << k.first << "," << k.second;
    EXPECT_NEAR(it->second, v, tol) << k.first << "," << k.second;
  }
  for (const auto& [k, v] : got)
    if (!full.count(k)) {
      EXPECT_TRUE(k.first == k.second && v == 0.0) << k.first << "," << k.second;
    }
}

void expect_elements(const Elements& got, const Elements& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    ASSERT_NE(it, got.end()) << k.first << "," << k.second;
    EXPECT_NEAR(it->second, v, tol) << k.first << "," << k.second;
  }
}

// Henderson's rules for the animal model (code 0) or with unknown-parent codes 1..4, upper
// triangle, in record order.
Elements henderson(const std::vector<std::array<int, 4>>& ped) {
  const double four_thirds = static_cast<double>(4.0f / 3.0f);
  const double by_code[5] = {0, 2.0, four_thirds, 1.0, 0.0};
  const double w[3] = {1.0, -0.5, -0.5};
  Elements a;
  for (const auto& r : ped) {
    const int known = (r[1] != 0) + (r[2] != 0);
    const double d = r[3] != 0 ? by_code[r[3]] : known == 2 ? 2.0 : known == 1 ? four_thirds : 1.0;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (r[x] && r[y] && r[x] <= r[y]) a[{r[x], r[y]}] += (d * w[x]) * w[y];
  }
  return a;
}

std::string ped_text(const std::vector<std::array<int, 4>>& ped, bool codes) {
  std::string t;
  for (const auto& r : ped) {
    t += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]);
    if (codes) t += " " + std::to_string(r[3]);
    t += "\n";
  }
  return t;
}

} // namespace

// ---- the same-design check

TEST(KarvelDesign, ColumnsAcrossTraits) {
  struct Case {
    const char* name;
    int nt;
    std::vector<std::vector<int>> pos;   // per effect, the column of each trait
    std::vector<int> type, group;        // rnd_type and rnd_group per effect
    std::vector<std::string> lines;      // the lines printed (tokens)
    std::vector<std::vector<int>> after; // the columns after the check
    std::vector<std::array<int, 2>> big; // (effect, position) of the large precisions in G_add
  };
  const std::string added = "Added 9.99999996E-13 to g( ";
  const Case cases[] = {
      {"one column", 2, {{3, 3}}, {1}, {0}, {}, {{3, 3}}, {}},
      {"absent from both traits", 2, {{0, 0}}, {1}, {0}, {}, {{0, 0}}, {}},
      {"fixed, absent from trait 2", 2, {{3, 0}}, {1}, {0}, {"Effect 1 made random", added + "1 2 2 )"}, {{3, 3}}, {{1, 2}}},
      {"fixed, three traits", 3, {{0, 4, 0}}, {1}, {0},
       {"Effect 1 made random", added + "1 1 1 )", added + "1 3 3 )"}, {{4, 4, 4}}, {{1, 1}, {1, 3}}},
      {"group of two, second absent from trait 2", 2, {{2, 2}, {5, 0}}, {3, 1}, {2, 0}, {added + "1 4 4 )"},
       {{2, 2}, {5, 5}}, {{1, 4}}},
  };
  for (const Case& c : cases) {
    common::parfile_model& m = common::parfile();
    m.reset();
    const int neff = static_cast<int>(c.pos.size());
    m.ntrait = c.nt;
    m.neff = neff;
    m.eff_pos.allocate(neff, c.nt, 0);
    m.rnd_type.allocate(neff, 1, 1);
    m.rnd_group.allocate(neff, 1, 0);
    for (int e = 1; e <= neff; ++e) {
      m.rnd_type(e) = c.type[e - 1];
      m.rnd_group(e) = c.group[e - 1];
      for (int t = 1; t <= c.nt; ++t) m.eff_pos(e, t) = c.pos[e - 1][t - 1];
    }
    karvel::karvel_state& s = karvel::state();
    s.reset();
    s.nt = c.nt;
    s.neff = neff;
    s.G_add.allocate(neff);
    for (auto& g : s.G_add) g.allocate(karvel::slab, karvel::slab, 5.0); // cleared by the check
    s.g_sampled.allocate(neff, 1, 0);
    const captured out = capture_stdout([] { karvel::check_design(); });
    ASSERT_FALSE(out.stopped) << c.name << out.out;
    const auto lines = lines_of(out.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name << out.out;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(token_line(lines[i]), c.lines[i]) << c.name;
    for (int e = 1; e <= neff; ++e)
      for (int t = 1; t <= c.nt; ++t) EXPECT_EQ(m.eff_pos(e, t), c.after[e - 1][t - 1]) << c.name;
    for (int e = 1; e <= neff; ++e)
      for (int i = 1; i <= karvel::slab; ++i)
        for (int j = 1; j <= karvel::slab; ++j) {
          bool big = false;
          for (const auto& b : c.big) big = big || (b[0] == e && b[1] == i && i == j);
          ASSERT_EQ(s.G_add(e)(i, j), big ? 999999995904.0 : 0.0) << c.name << " G_add(" << e << "," << i << "," << j << ")";
        }
    // A repaired fixed effect is a diagonal random group of one that is not sampled; a repaired
    // member leaves its group as it was.
    const bool made_random = !c.lines.empty() && c.lines[0].rfind("Effect", 0) == 0;
    EXPECT_EQ(m.rnd_type(1), made_random ? 2 : c.type[0]) << c.name;
    EXPECT_EQ(m.rnd_group(1), made_random ? 1 : c.group[0]) << c.name;
    EXPECT_EQ(s.g_sampled(1), made_random ? 0 : 1) << c.name;
    for (int e = 2; e <= neff; ++e) EXPECT_EQ(s.g_sampled(e), 1) << c.name;
  }
}

TEST(KarvelDesign, TwoColumnsStopTheRun) {
  // Fixed effect 1 with columns 1 2, random effect 2 with columns 2 3 (effect 1 one column).
  const std::vector<std::string> message = {" Different design matrices found in effect not permitted in this program",
                                            "", // the Effect line, by tokens
                                            "",
                                            "  If an effect is coded as",
                                            "         \" 1 1 2 2 1000 cross\"",
                                            " then it needs to be split as:",
                                            "         \" 1 1 0 0 1000 cross\"",
                                            "         \" 0 0 2 2 1000 cross\""};
  struct Case { const char* name; std::string effects, groups; int effect; };
  const Case cases[] = {
      {"fixed", "1 2 2 cross\n3 3 2 cross\n", "", 1},
      {"random", "1 1 2 cross\n2 3 2 cross\n", "RANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\nx\n(CO)VARIANCES\n1 0\n0 1\n", 2},
  };
  for (const Case& c : cases) {
    TempDir d;
    d.write("par", "DATAFILE\ndata\nNUMBER_OF_TRAITS\n2\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n4 5\nWEIGHT(S)\n\nEFFECTS:\n" +
                       c.effects + "RANDOM_RESIDUAL VALUES\n1 0\n0 1\n" + c.groups);
    d.write("data", "1 1 1 10 11\n");
    const RunResult r = run(prog, {}, d.path(), "par\n1 0\n1\n");
    EXPECT_EQ(r.status, 1) << c.name << r.out << r.err;
    const auto lines = lines_of(r.out);
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != message[0]) ++at;
    ASSERT_LE(at + message.size(), lines.size()) << c.name << r.out;
    for (std::size_t i = 0; i < message.size(); ++i) {
      if (i == 1) EXPECT_EQ(token_line(lines[at + i]), "Effect " + std::to_string(c.effect) + " needs to be split");
      else EXPECT_EQ(lines[at + i], message[i]) << c.name << " line " << i;
    }
    EXPECT_EQ(at + message.size(), lines.size()) << c.name << ": nothing after the message";
  }
}

// ---- structure matrices

TEST(KarvelStructures, DiagonalIsTheIdentity) {
  TempDir d;
  const captured c = setup_here(d, one_random("diagonal", 3), {});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(karvel::state().eff_struct_n(2), 3);
  EXPECT_EQ(karvel::state().eff_struct_n(1), 0) << "the fixed effect has none";
  expect_elements(elements(hash_of(2)), {{{1, 1}, 1.0}, {{2, 2}, 1.0}, {{3, 3}, 1.0}}, 0.0);
  expect_rows(ija_of(2), {{{1, 1}, 1.0}, {{2, 2}, 1.0}, {{3, 3}, 1.0}}, 3, 0.0);
}

// A random pedigree of 300 animals, parents drawn among the earlier animals that are not inbred:
// the structure is Henderson's rules applied here and, as no parent is inbred, the inverse of A.
TEST(KarvelStructures, AdditiveOfARandomPedigree) {
  const int n = 300;
  std::mt19937 g(2024);
  std::vector<int> sire(n, 0), dam(n, 0);
  std::vector<std::array<int, 4>> ped;
  std::vector<int> outbred;
  std::vector<std::vector<double>> a;
  for (int i = 1; i <= n; ++i) {
    if (i > 40) {
      if (g() % 10 != 0) sire[i - 1] = outbred[g() % outbred.size()];
      if (g() % 10 != 0) dam[i - 1] = outbred[g() % outbred.size()];
      if (dam[i - 1] == sire[i - 1]) dam[i - 1] = 0;
    }
    a = pedtest::tabular(std::vector<int>(sire.begin(), sire.begin() + i), std::vector<int>(dam.begin(), dam.begin() + i));
    if (a[i][i] == 1.0) outbred.push_back(i);
    ped.push_back({i, sire[i - 1], dam[i - 1], 0});
  }
  ASSERT_LT(outbred.size(), static_cast<std::size_t>(n)) << "some animals are inbred";
  std::shuffle(ped.begin(), ped.end(), g); // Henderson's rules take the records in any order

  TempDir d;
  const captured c = setup_here(d, one_random("add_animal", n), {{"f2", ped_text(ped, false)}});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has_tokens(c.out, "read 300 additive pedigrees"));
  EXPECT_EQ(karvel::state().eff_struct_n(2), n);
  EXPECT_EQ(karvel::state().eff_nped(2), n);
  const Elements want = henderson(ped);
  expect_elements(elements(hash_of(2)), want, 1e-12);
  expect_rows(ija_of(2), mirrored(want), n, 1e-12);

  std::vector<std::vector<double>> a0(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a0[i][j] = a[i + 1][j + 1];
  const auto ai = pedtest::inverse(a0);
  const Elements got = mirrored(elements(hash_of(2)));
  double worst = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      auto it = got.find({i, j});
      worst = std::max(worst, std::abs((it == got.end() ? 0.0 : it->second) - ai[i - 1][j - 1]));
    }
  EXPECT_LT(worst, 1e-6);
}

TEST(KarvelStructures, PedigreeIdentifiersAgainstTheLevelsOfEveryMember) {
  struct Case { const char* name; int nlev2, nlev3; bool group; std::string ped; int status; std::string out; };
  const Case cases[] = {
      {"dam equal to the levels", 5, 0, false, "1 0 0\n2 0 0\n3 1 5\n", 0, "read 3 additive pedigrees"},
      {"dam above the levels", 5, 0, false, "1 0 0\n3 1 6\n", 1, "6 > # animals 3 : effect= 2"},
      {"animal above the levels", 5, 0, false, "6 0 0\n", 1, "6 > # animals 1 : effect= 2"},
      {"second member with fewer levels", 5, 4, true, "3 1 5\n", 1, "5 > # animals 3 : effect= 3"},
      {"first member with fewer levels", 4, 6, true, "3 5 1\n", 1, "5 > # animals 2 : effect= 2"},
      {"empty file", 5, 0, false, "", 1, "read 0 additive pedigrees Additive pedigree file for effect 2 empty"},
  };
  for (const Case& c : cases) {
    Par p;
    p.effects = {"3 " + std::to_string(c.nlev2) + " cross"};
    p.groups = {{"2", "add_animal", "f2"}};
    if (c.group) {
      p.effects.push_back("4 " + std::to_string(c.nlev3) + " cross");
      p.groups = {{"2 3", "add_animal", "f2", "1 0.1\n0.1 1"}};
    }
    // Priors, so that the rounds of the two records can draw the covariance matrices.
    p.options = "OPTION prior 2 3 -1 3\n";
    TempDir d;
    const RunResult r = run_karvel(d, p, {{"f2", c.ped}});
    EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
    EXPECT_TRUE(has_tokens(r.out, c.out)) << c.name << r.out;
  }
}

// Codes 0, 255 and 15 have the coefficients 1, 4 and 0; the last records are the largest first
// identifier, 7, of 10 levels.
TEST(KarvelStructures, DominanceFromItsRecords) {
  const std::vector<std::array<int, 10>> recs = {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                 {3, 1, 2, 0, 0, 0, 0, 0, 0, 255},
                                                 {7, 3, 4, 5, 6, 1, 2, 0, 0, 0},
                                                 {5, 9, 0, 0, 0, 0, 0, 0, 10, 15}};
  auto coef = [](int code) { return code == 0 ? 1.0 : code == 255 ? 4.0 : 0.0; };
  const double w[9] = {1.0, -0.5, -0.5, -0.5, -0.5, 0.25, 0.25, 0.25, 0.25};
  Elements want;
  std::string text;
  for (const auto& r : recs) {
    for (int x : r) text += std::to_string(x) + " ";
    text += "\n";
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j)
        if (r[i] && r[j] && r[i] <= r[j]) want[{r[i], r[j]}] += coef(r[9]) * w[i] * w[j];
  }
  for (int l = 8; l <= 10; ++l) want[{l, l}] += 1.0;
  TempDir d;
  const captured c = setup_here(d, one_random("par_domin", 10), {{"f2", text}});
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has_tokens(c.out, "read 4 dominance pedigrees"));
  EXPECT_EQ(karvel::state().eff_struct_n(2), 10);
  EXPECT_EQ(karvel::state().eff_nped(2), 4);
  const Elements got = elements(hash_of(2));
  expect_elements(got, want, 1e-15);
  // Code 15 adds only zeros, and still makes its elements: (9,10) comes from no other record.
  ASSERT_TRUE(got.count({9, 10}));
  EXPECT_EQ(got.at({9, 10}), 0.0);
  expect_rows(ija_of(2), mirrored(want), 10, 1e-15);
}

TEST(KarvelStructures, UserMatricesAsReadAndInverted) {
  struct Case { const char* name; std::string type, file; Elements want; std::vector<std::string> out; };
  const std::string three = "1 1 4\n1 2 2\n2 2 3\n";
  const Case cases[] = {
      {"inverted", "user_file_i", three, {{{1, 1}, 0.375}, {{1, 2}, -0.25}, {{2, 2}, 0.5}},
       {"g_usr_inv: read 3 elements", "largest row, column, diagonal: 2 2 2", "a_usr_ija", "user defined matrix"}},
      {"as read", "user_file", three, {{{1, 1}, 4.0}, {{1, 2}, 2.0}, {{2, 2}, 3.0}},
       {"g_usr_inv: read 3 elements", "user defined matrix"}},
      {"lower triangle, repeats add up", "user_file", "2 1 1.5\n1 1 4\n2 1 0.5\n2 2 3\n",
       {{{1, 1}, 4.0}, {{1, 2}, 2.0}, {{2, 2}, 3.0}}, {"g_usr_inv: read 4 elements", "largest row, column, diagonal: 2 2 2"}},
  };
  for (const Case& c : cases) {
    TempDir d;
    const captured r = setup_here(d, one_random(c.type, 2), {{"f2", c.file}});
    ASSERT_FALSE(r.stopped) << c.name << r.out;
    for (const auto& o : c.out) EXPECT_TRUE(has_tokens(r.out, o)) << c.name << ": " << o << "\n" << r.out;
    EXPECT_EQ(has(r.out, " a_usr_ija\n"), c.type == "user_file_i") << c.name;
    EXPECT_EQ(karvel::state().eff_struct_n(2), 2) << c.name;
    expect_elements(elements(hash_of(2)), c.want, 1e-14);
    // The dense print of both triangles, twenty F12.4 fields a line.
    char row1[64], row2[64];
    std::snprintf(row1, sizeof row1, "%12.4f%12.4f\n", c.want.at({1, 1}), c.want.at({1, 2}));
    std::snprintf(row2, sizeof row2, "%12.4f%12.4f\n", c.want.at({1, 2}), c.want.at({2, 2}));
    EXPECT_TRUE(has(r.out, " user defined matrix\n" + std::string(row1) + row2)) << c.name << r.out;
  }
}

// Two user effects of the same order and pattern: the second is factorized on its own.
TEST(KarvelStructures, EachUserMatrixGetsItsOwnFactor) {
  Par p;
  p.effects = {"3 2 cross", "4 2 cross"};
  p.groups = {{"2", "user_file_i", "u2"}, {"3", "user_file_i", "u3"}};
  TempDir d;
  const captured c = setup_here(d, p, {{"u2", "1 1 4\n1 2 2\n2 2 3\n"}, {"u3", "1 1 2\n1 2 1\n2 2 1\n"}});
  ASSERT_FALSE(c.stopped) << c.out;
  expect_elements(elements(hash_of(2)), {{{1, 1}, 0.375}, {{1, 2}, -0.25}, {{2, 2}, 0.5}}, 1e-14);
  expect_elements(elements(hash_of(3)), {{{1, 1}, 1.0}, {{1, 2}, -1.0}, {{2, 2}, 2.0}}, 1e-14);
}

TEST(KarvelStructures, StopsOfDominanceAndUserFiles) {
  struct Case { const char* name; std::string type, file; int status; std::string out, err; };
  const Case cases[] = {
      {"dominance identifier above the levels", "par_domin", "1 0 0 0 0 0 0 0 0 0\n2 1 0 0 0 0 0 0 11 0\n", 1,
       "11 > # animals 9 : dominance effect= 2", ""},
      {"dominance identifier below 0", "par_domin", "2 -1 0 0 0 0 0 0 0 0\n", 1,
       "Dominance pedigree file for effect 2, record 1 of \"f2\": identifier -1 in column 2 outside 0..10", ""},
      {"dominance code 256", "par_domin", "1 0 0 0 0 0 0 0 0 0\n2 1 0 0 0 0 0 0 0 256\n", 1,
       "Dominance pedigree file for effect 2, record 2 of \"f2\": dominance code 256 outside 0..255", ""},
      {"dominance code -1", "par_domin", "2 1 0 0 0 0 0 0 0 -1\n", 1, "dominance code -1 outside 0..255", ""},
      {"empty dominance file", "par_domin", "", 1, "read 0 dominance pedigrees Dominance pedigree file empty", ""},
      {"dominance record that does not read", "par_domin", "1 0 0 0 0 0 0 0 0 0\n2 1 x 0 0 0 0 0 0 0\n", 2, "",
       "record 2 of \"f2\" does not read as 10 integers"},
      {"dominance record cut by the end of the file", "par_domin", "1 0 0 0 0 0 0 0 0 0\n2 1 0\n", 2, "",
       "end of file inside record 2 of \"f2\": 10 integers needed"},
      {"user file in both triangles", "user_file", "1 1 4\n1 2 2\n2 1 2\n", 1,
       "Mixed upper and lower diagonals in g_usr_inv: 2 1 2.0000000000000000", ""},
      {"empty user file", "user_file_i", "", 1, "g_usr_inv: read 0 elements User defined file for effect 2 empty", ""},
      {"user row 0", "user_file", "1 1 4\n0 2 1\n", 1,
       "User defined file for effect 2, record 2 of \"f2\": row 0 outside 1..10", ""},
      {"user column above the levels", "user_file", "1 11 4\n", 1,
       "User defined file for effect 2, record 1 of \"f2\": column 11 outside 1..10", ""},
      {"user record that does not read", "user_file", "1 1 4\n2 2 abc\n", 2, "",
       "record 2 of \"f2\" does not read as a row, a column and a value"},
      {"user record cut by the end of the file", "user_file", "1 1 4\n2 2", 2, "",
       "end of file inside record 2 of \"f2\": a row, a column and a value needed"},
  };
  for (const Case& c : cases) {
    TempDir d;
    const RunResult r = run_karvel(d, one_random(c.type, 10), {{"f2", c.file}});
    EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
    if (!c.out.empty()) {
      EXPECT_TRUE(has_tokens(r.out, c.out)) << c.name << r.out;
    }
    EXPECT_TRUE(has(r.err, c.err)) << c.name << r.err;
    EXPECT_FALSE(has(r.out, "finished peds")) << c.name;
  }
}

// ---- the genomic block

namespace {

// The genomic fixture's pedigree of eight animals, four of them genotyped.
std::vector<std::array<int, 4>> fixture_pedigree() {
  std::vector<std::array<int, 4>> p;
  for (const auto& r : setupfix::pedigree_rows) p.push_back({r[0], r[1], r[2], 0});
  return p;
}

std::map<std::string, std::string> genomic_files() {
  std::string xref, snp;
  for (std::size_t i = 0; i < setupfix::genotyped.size(); ++i) {
    xref += std::to_string(setupfix::genotyped[i]) + " ID" + std::to_string(setupfix::genotyped[i]) + "\n";
    snp += "ANIM000" + std::to_string(setupfix::genotyped[i]) + " " + setupfix::genotype_rows[i] + "\n";
  }
  const std::string ped = ped_text(fixture_pedigree(), false);
  return {{"ped", ped}, {"ped3", ped}, {"snp", snp}, {"snp_XrefID", xref}};
}

const std::string genomic_options = "OPTION SNP_file snp\nOPTION verify_parentage 0\nOPTION thrWarnCorAG -1\n"
                                    "OPTION thrStopCorAG -1\n";

// Henderson's elements plus the genomic block weights w1 M1 + w2 M2 (genotyped animal k at
// pedigree number genId[k-1]), upper triangle.
Elements with_block(Elements a, const std::vector<int>& genId, const sparse::densem& m1, double w1,
                    const sparse::densem* m2, double w2) {
  const int n = static_cast<int>(genId.size());
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const int pi = genId[i - 1], pj = genId[j - 1];
      if (pi > pj) continue;
      a[{pi, pj}] += w1 * m1.x(i, j) + (m2 ? w2 * m2->x(i, j) : 0.0);
    }
  return a;
}

} // namespace

// Two animal effects: only the first gets the block, with one weight or with the weights of Gi
// and A22i.
TEST(KarvelGenomic, BlockOnTheFirstAnimalEffect) {
  struct Case { const char* name; std::string options, line; bool same; };
  const Case cases[] = {
      {"same weights", "", "wGimA22i 1.0000000000000000", true},
      {"weights of Gi and A22i", "OPTION sameWeights 0\n", "wGi,wA22i 1.0000000000000000 -1.0000000000000000", false},
  };
  for (const Case& c : cases) {
    Par p;
    p.effects = {"3 8 cross", "3 8 cross"};
    p.groups = {{"2", "add_animal", "ped"}, {"3", "add_animal", "ped3"}};
    p.options = genomic_options + c.options;
    TempDir d;
    const captured r = setup_here(d, p, genomic_files(), "10 1 8\n12 2 5\n");
    ASSERT_FALSE(r.stopped) << c.name << r.out;
    EXPECT_TRUE(has_tokens(r.out, c.line)) << c.name << r.out;
    EXPECT_EQ(token_line(r.out).find("Setup Genomic Done"), token_line(r.out).rfind("Setup Genomic Done")) << "one set-up";
    const genomic::setup_state& g = genomic::setup_data();
    ASSERT_EQ(g.Gi.x.rows(), 4) << c.name;
    const Elements a = henderson(fixture_pedigree());
    const Elements want = c.same ? with_block(a, setupfix::genotyped, g.GimA22i, 1.0, nullptr, 0.0)
                                 : with_block(a, setupfix::genotyped, g.Gi, 1.0, &g.A22i, -1.0);
    expect_elements(elements(hash_of(2)), want, 1e-12);
    expect_rows(ija_of(2), mirrored(want), 8, 1e-12);
    expect_elements(elements(hash_of(3)), a, 1e-15);
  }
}

// A set-up that keeps no dense GimA22i stops the run instead of sampling without the block.
TEST(KarvelGenomic, NoDenseBlockStops) {
  Par p;
  p.effects = {"3 8 cross"};
  p.groups = {{"2", "add_animal", "ped"}};
  p.options = genomic_options + "OPTION CreateGimA22i 0\n";
  TempDir d;
  const RunResult r = run_karvel(d, p, genomic_files(), "10 1 8\n12 2 5\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "The genomic set-up of effect 2 left no dense GimA22i (OPTION CreateGimA22i): Karvel adds "
                         "the genomic block in dense form only"))
      << r.out;
  EXPECT_FALSE(has(r.out, "wGimA22i")) << r.out;
}

// The example evaluation (2,003 levels with unknown-parent groups, 500 genotyped animals): the
// animal effect's structure is Henderson's rules with the group codes plus Gi - A22i at the
// animals of the cross-reference file.
TEST(KarvelGenomic, ExampleEvaluation) {
  TempDir d;
  const auto gen = run(program_path("gen_example"), {"--out", d.path().string(), "--report", "0"}, d.path());
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::string par = d.read("parameters.txt");
  par.replace(par.find("OPTION SNP_file snps2lindrel"), 28, "OPTION SNP_file true_genotypes.txt");
  par += "OPTION verify_parentage 0\n";
  d.write("true_genotypes.txt_XrefID", d.read("snps2lindrel_XrefID"));
  d.write("par", par);
  const captured c = setup_in(d);
  ASSERT_FALSE(c.stopped) << c.out;
  std::vector<std::array<int, 4>> ped;
  std::istringstream in(d.read("pedigree.ren"));
  for (std::string l; std::getline(in, l);) {
    std::istringstream s(l);
    std::array<int, 4> r{};
    s >> r[0] >> r[1] >> r[2] >> r[3];
    ped.push_back(r);
  }
  std::vector<int> genId;
  std::istringstream xr(d.read("snps2lindrel_XrefID"));
  for (std::string l; std::getline(xr, l);) genId.push_back(std::stoi(l));
  ASSERT_EQ(genId.size(), 500u);
  const genomic::setup_state& g = genomic::setup_data();
  ASSERT_EQ(g.GimA22i.x.rows(), 500);
  const Elements want = with_block(henderson(ped), genId, g.GimA22i, 1.0, nullptr, 0.0);
  expect_elements(elements(hash_of(3)), want, 1e-9);
  EXPECT_EQ(karvel::state().eff_struct_n(3), 2000) << "the records of the pedigree file";
  EXPECT_EQ(ija_of(3).n, 2003);
}

// ---- level blocks and group inverses

namespace {

// A model of effects with nlev levels each, the groups given by rnd_group, and nint intervals
// whose level structures hold the elements given (value 10 r + c at (r, c), both triangles).
void level_model(const std::vector<int>& nlev, const std::vector<int>& group, const std::vector<std::vector<Key>>& held) {
  common::parfile_model& m = common::parfile();
  m.reset();
  const int neff = static_cast<int>(nlev.size());
  m.ntrait = 1;
  m.neff = neff;
  m.nlev.allocate(neff, 1, 0);
  m.rnd_group.allocate(neff, 1, 0);
  karvel::module().reset();
  karvel::karvel_state& s = karvel::state();
  s.nt = 1;
  s.neff = neff;
  karvel::settings().nint = static_cast<int>(held.size());
  for (int e = 1; e <= neff; ++e) {
    m.nlev(e) = nlev[e - 1];
    m.rnd_group(e) = group[e - 1];
    s.nlev_total += nlev[e - 1];
  }
  s.equations = common::effect_equations(m);
  s.int_ija.resize(held.size());
  s.int_blocks.assign(held.size(), {});
  for (std::size_t k = 0; k < held.size(); ++k) {
    sparse::sparse_hashm h;
    sparse::init_hashm(h, s.nlev_total);
    for (const auto& [r, c] : held[k]) sparse::add_hashm(10.0 * r + c, r, c, h);
    sparse::convert_hash_ija_full(s.int_ija[k], h);
  }
}

// The row and column of position p of a compressed-row matrix.
Key place_of(const sparse::IJA& a, int p) {
  for (int r = 1; r <= a.n; ++r)
    if (p >= a.ia(r) && p < a.ia(r + 1)) return {r, a.ja(p)};
  return {0, 0};
}

} // namespace

// Effects 1-3 a group of three (levels 1-2, 3-4, 5-6), effect 4 fixed (levels 7-9). Interval 1
// never couples effects 1 and 3 at level 2 (levels 2 and 6); interval 2 does. Level 8 of the fixed
// effect is in no record.
TEST(KarvelLevelBlocks, PositionsOfThePairsOfEveryLevel) {
  std::vector<Key> one = {{1, 1}, {1, 3}, {1, 5}, {3, 3}, {3, 5}, {5, 5}, {2, 2}, {2, 4}, {4, 4}, {4, 6}, {6, 6},
                          {1, 7}, {7, 7}, {2, 9}, {9, 9}, {3, 4}};
  std::vector<Key> two = one;
  two.push_back({2, 6});
  level_model({2, 2, 2, 3}, {3, 0, 0, 0}, {one, two});
  for (int k = 1; k <= 2; ++k) karvel::level_block_positions(k);
  const karvel::karvel_state& s = karvel::state();
  // Pairs (0,0) 1, (0,1) 2, (0,2) 3, (1,1) 4, (1,2) 5, (2,2) 6.
  const int pair_i[6] = {0, 0, 0, 1, 1, 2}, pair_j[6] = {0, 1, 2, 1, 2, 2};
  for (int k = 1; k <= 2; ++k) {
    const sparse::IJA& a = s.int_ija[static_cast<std::size_t>(k - 1)];
    const auto& b = s.int_blocks[static_cast<std::size_t>(k - 1)];
    ASSERT_EQ(b.size(), 4u);
    ASSERT_EQ(b[0].rows(), 2);
    ASSERT_EQ(b[0].cols(), 6);
    EXPECT_EQ(b[1].size(), 0) << "members after the first have no table";
    EXPECT_EQ(b[2].size(), 0);
    for (int l = 1; l <= 2; ++l)
      for (int p = 1; p <= 6; ++p) {
        const int r = 2 * pair_i[p - 1] + l, c = 2 * pair_j[p - 1] + l;
        const int at = b[0](l, p);
        if (k == 1 && l == 2 && p == 3) {
          EXPECT_EQ(at, 0) << "coupling of levels 2 and 6 not in interval 1";
          continue;
        }
        ASSERT_GT(at, 0) << "k " << k << " l " << l << " p " << p;
        EXPECT_EQ(place_of(a, at), Key(r, c));
        EXPECT_EQ(a.a(at), 10.0 * r + c);
      }
    ASSERT_EQ(b[3].rows(), 3);
    ASSERT_EQ(b[3].cols(), 1);
    for (int l = 1; l <= 3; ++l) {
      ASSERT_GT(b[3](l, 1), 0) << l;
      EXPECT_EQ(place_of(a, b[3](l, 1)), Key(6 + l, 6 + l));
    }
    EXPECT_EQ(a.a(b[3](2, 1)), 0.0) << "the empty level's diagonal, stored as 0";
  }
}

TEST(KarvelLevelBlocks, GroupCovariancesInverted) {
  common::parfile_model& m = common::parfile();
  m.reset();
  m.ntrait = 2;
  m.neff = 3;
  m.rnd_group.allocate(3, 1, 0);
  m.rnd_group(1) = 1;
  m.rnd_group(3) = 1;
  m.G.allocate(3);
  for (auto& g : m.G) g.allocate(common::maxcorr, common::maxcorr, 7.0);
  const double a[2][2] = {{4, 2}, {2, 3}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      m.G(1)(i, j) = a[i - 1][j - 1];
      m.G(3)(i, j) = 1.0;
    }
  karvel::state().reset();
  karvel::state().nt = 2;
  karvel::state().neff = 3;
  karvel::invert_group_covariances();
  const double inv1[2][2] = {{0.375, -0.25}, {-0.25, 0.5}}, inv3[2][2] = {{1, 0}, {0, 0}};
  for (int i = 1; i <= common::maxcorr; ++i)
    for (int j = 1; j <= common::maxcorr; ++j) {
      const bool lead = i <= 2 && j <= 2;
      EXPECT_NEAR(m.G(1)(i, j), lead ? inv1[i - 1][j - 1] : 7.0, 1e-15) << i << "," << j;
      EXPECT_NEAR(m.G(3)(i, j), lead ? inv3[i - 1][j - 1] : 7.0, 1e-15) << i << "," << j;
      EXPECT_EQ(m.G(2)(i, j), 7.0) << "no group at effect 2";
    }
}
