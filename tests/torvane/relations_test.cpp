// Torvane relationships of listed animals and planned matings, end to end: the pair files, the
// summaries, the matings table and its comma-separated copy, the list errors, and every
// coefficient against a dense tabular computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/run.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("torvane");

bool has_line(const std::string& text, const std::string& line) {
  const auto ls = lines_of(text);
  return std::find(ls.begin(), ls.end(), line) != ls.end();
}

// The lines of out that follow the line title, up to the next empty line.
std::vector<std::string> section(const std::string& out, const std::string& title) {
  const auto ls = lines_of(out);
  auto it = std::find(ls.begin(), ls.end(), title);
  std::vector<std::string> r;
  if (it == ls.end()) return r;
  for (++it; it != ls.end() && !it->empty(); ++it) r.push_back(*it);
  return r;
}

// Fields of a comma-separated record, quotes removed from texts.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> f(1);
  bool quoted = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '"' && quoted && k + 1 < line.size() && line[k + 1] == '"') {
      f.back() += '"';
      ++k;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      f.emplace_back();
    } else {
      f.back() += c;
    }
  }
  return f;
}

// The identifiers of a ".solinb" file (the table order).
std::vector<std::string> solinb_order(const std::string& text) {
  std::vector<std::string> ids;
  for (const auto& l : lines_of(text)) ids.push_back(tokens_of(l).at(0));
  return ids;
}

std::vector<std::string> in_order(const std::vector<std::string>& order, const std::set<std::string>& members) {
  std::vector<std::string> r;
  for (const auto& id : order)
    if (members.count(id)) r.push_back(id);
  return r;
}

// A pedigree whose lines come parents first; "0" an unknown parent.
struct animal {
  std::string id, sire, dam;
};

// The whole relationship matrix by the tabular rule: a(i, j) with i older than j is
// 0.5 (a(i, sire j) + a(i, dam j)), a(j, j) = 1 + 0.5 a(sire j, dam j).
struct dense_a {
  std::map<std::string, std::size_t> index;
  std::vector<double> a;
  std::size_t n = 0;
  double operator()(const std::string& x, const std::string& y) const { return a[index.at(x) * n + index.at(y)]; }
};

dense_a dense_relationships(const std::vector<animal>& ped) {
  dense_a d;
  d.n = ped.size();
  d.a.assign(d.n * d.n, 0.0);
  for (std::size_t k = 0; k < d.n; ++k) d.index[ped[k].id] = k;
  auto at = [&](std::size_t i, const std::string& p) { return p == "0" ? 0.0 : d.a[i * d.n + d.index.at(p)]; };
  for (std::size_t j = 0; j < d.n; ++j) {
    for (std::size_t i = 0; i < j; ++i) d.a[i * d.n + j] = d.a[j * d.n + i] = 0.5 * (at(i, ped[j].sire) + at(i, ped[j].dam));
    d.a[j * d.n + j] = 1.0 + (ped[j].sire == "0" || ped[j].dam == "0" ? 0.0 : 0.5 * at(d.index.at(ped[j].sire), ped[j].dam));
  }
  return d;
}

std::string ped_text(const std::vector<animal>& ped) {
  std::string t;
  for (const auto& a : ped) t += a.id + " " + a.sire + " " + a.dam + "\n";
  return t;
}

std::string lines(const std::vector<std::string>& ids) {
  std::string t;
  for (const auto& id : ids) t += id + "\n";
  return t;
}

// Founders, then animals mated among the latest ones: relationships of several depths.
std::vector<animal> mating_pedigree() {
  std::vector<animal> p;
  for (int k = 0; k < 6; ++k) p.push_back({"F" + std::to_string(k), "0", "0"});
  std::uint32_t seed = 2024;
  auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int k = 0; k < 60; ++k) {
    const std::size_t n = p.size(), span = std::min<std::size_t>(n, 14);
    const std::size_t s = n - 1 - next() % span, d = n - 1 - next() % span;
    if (s == d) continue;
    p.push_back({"N" + std::to_string(k), p[s].id, p[d].id});
  }
  return p;
}

std::string pad20(const std::string& s) { return s + std::string(20 - std::min<std::size_t>(20, s.size()), ' '); }

} // namespace

// ---- Relationships of a list ----

TEST(TorvaneList, PairFileAndSummary) {
  TempDir d;
  // E is the offspring of full sibs (F 0.25); the 25-character identifier is cut to 20 in the
  // summary only.
  const std::string longid = "LONGIDENTIFIER_0123456789";
  d.write("ped", "A 0 0\nB 0 0\nC A B\nD A B\nE C D\n" + longid + " A 0\n");
  struct Case {
    std::string list;
    std::vector<std::string> pairs;   // the pair file, in table order
    std::vector<std::string> summary; // per animal, in table order
  };
  const std::vector<Case> cases = {
      // Unrelated founders: no positive relationship, so the smallest stays 0.
      {"A\nB\n", {"A A      1.000", "A B      0.000", "B A      0.000", "B B      1.000"},
       {"   1 A                         0.000     0.000     0.000", "   2 B                         0.000     0.000     0.000"}},
      // Parent and offspring: 0.5 over the two animals.
      {"C\nA\n", {"A A      1.000", "A C      0.500", "C A      0.500", "C C      1.000"},
       {"   1 A                         0.250     0.500     0.500", "   2 C                         0.250     0.500     0.500"}},
      // One inbred animal: its own coefficient 1 + F; nothing to average.
      {"E\n", {"E E      1.250"}, {"   1 E                         0.000     0.000     0.000"}},
      {longid + "\nA\n", {"A A      1.000", "A " + longid + "      0.500", longid + " A      0.500", longid + " " + longid + "      1.000"},
       {"   1 A                         0.250     0.500     0.500", "   2 LONGIDENTIFIER_01234      0.250     0.500     0.500"}},
  };
  for (const auto& c : cases) {
    d.write("list.txt", c.list);
    auto r = run(prog, {"--pedfile", "ped", "--nrmcoeff_list", "list.txt", "--alpha_size", "30"}, d.path());
    ASSERT_EQ(r.status, 0) << c.list << r.out;
    EXPECT_FALSE(d.exists("ped.solinb")); // the list turns the whole-pedigree run off
    EXPECT_NE(r.out.find(" NRM coefficients for list of animals \n stored in file: \"list.txt.nrmcoeff\"\n"), std::string::npos);
    // The table order is the same for either file order; the expected lines take A first in
    // the two-animal cases whatever the table holds.
    auto pairs = lines_of(d.read("list.txt.nrmcoeff"));
    auto summary = section(r.out, " Average, min and max relationship coefficients for list of animals");
    if (pairs.size() == 4 && tokens_of(pairs[0])[0] != "A") {
      std::swap(pairs[0], pairs[3]);
      std::swap(pairs[1], pairs[2]);
      std::swap(summary[0], summary[1]);
      summary[0][3] = '1';
      summary[1][3] = '2';
    }
    EXPECT_EQ(pairs, c.pairs) << c.list;
    EXPECT_EQ(summary, c.summary) << c.list << r.out;
  }
  // The file order does not set the output order.
  const std::vector<std::string> args = {"--pedfile", "ped", "--nrmcoeff_list", "list.txt", "--alpha_size", "30"};
  d.write("list.txt", "A\nB\nC\n");
  ASSERT_EQ(run(prog, args, d.path()).status, 0);
  const std::string first = d.read("list.txt.nrmcoeff");
  d.write("list.txt", "C\nB\nA\n");
  ASSERT_EQ(run(prog, args, d.path()).status, 0);
  EXPECT_EQ(d.read("list.txt.nrmcoeff"), first);
}

// Lists and their errors: listed twice, not in the pedigree, too long, an empty line, a missing
// file; for both the relationship list and the matings lists.
TEST(TorvaneList, ListErrorsStopTheRun) {
  TempDir d;
  d.write("ped", "A 0 0\nB 0 0\nC A B\n");
  d.write("ab", "A\nB\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::vector<std::string> tokens; // a line the run prints, as tokens
    int status;
  };
  const std::vector<Case> cases = {
      {{"--nrmcoeff_list", "l"}, {{"l", "A\nC\nA\n"}}, {"A", "Sire", "already", "added:", "1"}, 1},
      {{"--nrmcoeff_list", "l"}, {{"l", "A\nZ\n"}}, {"Error", "Individual", "from", "list", "not", "found", "in", "pedigree!!!", "Z"}, 1},
      {{"--nrmcoeff_list", "l"}, {{"l", "A\n\nB\n"}}, {"Error", "Individual", "from", "list", "not", "found", "in", "pedigree!!!"}, 1},
      {{"--nrmcoeff_list", "l", "--alpha_size", "2"}, {{"l", "ABC\n"}}, {"Lengths:", "3"}, 1},
      {{"--nrmcoeff_list", "nolist"}, {}, {"Error", "in", "open", "\"nolist\"", "file", "not", "exist"}, 2},
      // An animal in both lists is found at its line in the dam file, marked as a sire.
      {{"--sfile", "ab", "--dfile", "l"}, {{"l", "C\nB\n"}}, {"B", "Dam", "already", "added", "as", "sire", "(1)", "or", "dam", "(2):", "1"}, 1},
      {{"--sfile", "l", "--dfile", "ab"}, {{"l", "C\nC\n"}}, {"C", "Sire", "already", "added", "as", "sire", "(1)", "or", "dam", "(2):", "1"}, 1},
      {{"--sfile", "l", "--dfile", "ab"}, {{"l", "C\nQ\n"}}, {"Error", "Sire", "not", "found", "in", "pedigree!!!", "Q"}, 1},
      {{"--sfile", "ab", "--dfile", "l"}, {{"l", "C\nQ\n"}}, {"Error", "Dam", "not", "found", "in", "pedigree!!!", "Q"}, 1},
      {{"--sfile", "ab", "--dfile", "nodams"}, {}, {"Error", "in", "open", "\"nodams\"", "file", "not", "exist"}, 2},
  };
  for (const auto& c : cases) {
    for (const auto& [name, text] : c.files) d.write(name, text);
    std::vector<std::string> args = {"--pedfile", "ped"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(prog, args, d.path());
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << r.out;
    bool found = false;
    for (const auto& l : lines_of(r.out + r.err)) found = found || tokens_of(l) == c.tokens;
    EXPECT_TRUE(found) << what << "\n" << r.out << r.err;
    // A missing list stops before any identifier is read.
    if (c.status == 2) {
      EXPECT_EQ(r.out.find("Number of Sires"), std::string::npos) << what;
    }
  }
}

// ---- Matings ----

// Hand-worked matings: A and B founders with full-sib progeny C and D, E their offspring; X and
// Y founder sires unrelated to every dam. Every dam's lowest inbreeding (0) is shared by X and
// Y, so the first of them in table order takes every dam with a pedigree.
TEST(TorvaneMatings, FilesAndReportsOfAHandWorkedCase) {
  TempDir d;
  d.write("ped", "A 0 0\nB 0 0\nX 0 0\nY 0 0\nC A B\nD A B\nE C D\n");
  d.write("s.txt", "C\nY\nA\nX\n");
  d.write("d.txt", "E\nB\nD\n");
  auto r = run(prog, {"--pedfile", "ped", "--sfile", "s.txt", "--dfile", "d.txt", "--matings", "--nrmcoeff", "--allped"},
               d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto order = solinb_order(d.read("ped.solinb"));
  const auto sires = in_order(order, {"A", "C", "X", "Y"});
  const auto dams = in_order(order, {"B", "D", "E"});
  const std::string first_founder = in_order(order, {"X", "Y"})[0];
  // a(sire, dam) and the mating inbreeding in percent as the CSV writes it.
  const std::map<std::string, double> a = {{"AB", 0.0}, {"AD", 0.5}, {"AE", 0.5}, {"CB", 0.5}, {"CD", 0.5}, {"CE", 0.75}};
  const std::map<double, std::string> e_text = {{0.0, "0.000000000000E+00"}, {25.0, "0.250000000000E+02"}, {37.5, "0.375000000000E+02"}};
  auto rel = [&](const std::string& s, const std::string& dm) { return a.count(s + dm) ? a.at(s + dm) : 0.0; };
  auto a20 = [](const std::string& s) { return std::string(20 - s.size(), ' ') + s; };

  std::string nrm, mat = a20("DamID") + " " + a20("SireId_MinInb") + " ", csv = "\"DamID\",\"SireId_MinInb\",";
  for (const auto& s : sires) {
    mat += a20(s);
    csv += "\"" + s + "\",";
    for (const auto& dm : dams) nrm += s + " " + dm + "      " + (rel(s, dm) == 0.75 ? "0.750" : rel(s, dm) == 0.5 ? "0.500" : "0.000") + "\n";
  }
  mat += "\n";
  csv += "\n";
  for (const auto& dm : dams) {
    const std::string chosen = dm == "B" ? "No pedigree in dam" : first_founder;
    mat += a20(dm) + " " + a20(chosen) + " ";
    csv += "\"" + dm + "\",\"" + chosen + "\"";
    for (const auto& s : sires) {
      const double pct = rel(s, dm) / 2 * 100;
      mat += std::string(14, ' ') + (pct == 37.5 ? "37.500" : pct == 25.0 ? "25.000" : " 0.000");
      csv += "," + e_text.at(pct);
    }
    mat += "\n";
    csv += "\n";
  }
  EXPECT_EQ(d.read("s.txt_d.txt.nrmcoeff"), nrm);
  EXPECT_EQ(d.read("s.txt_d.txt.matings"), mat);
  EXPECT_EQ(d.read("s.txt_d.txt.matings.csv"), csv);

  // Averages over the three dams, minimum over the positive values (none for X and Y: the start
  // value), maximum, and the number of dams given to each sire.
  const std::map<std::string, std::string> stats = {
      {"A", "    16.667    25.000    25.000 0"}, {"C", "    29.167    25.000    37.500 0"},
      {"X", "     0.000999900.000     0.000 "}, {"Y", "     0.000999900.000     0.000 "}};
  std::vector<std::string> expected;
  for (std::size_t k = 0; k < sires.size(); ++k) {
    std::string line = "   " + std::to_string(k + 1) + " " + pad20(sires[k]) + " " + stats.at(sires[k]);
    if (sires[k] == "X" || sires[k] == "Y") line += sires[k] == first_founder ? "2" : "0";
    expected.push_back(line);
  }
  EXPECT_EQ(section(r.out, " Average, min and max inbreeding coefficients (%) for mates, number off assignments of sires "
                           "with all selected dams"),
            expected)
      << r.out;
  // Relationships among sires, each pair once, 1 + F on the diagonal.
  const auto pairs = section(r.out, " Coefficient of relationship between different sires, 1+F for the same sire");
  ASSERT_EQ(pairs.size(), 10u) << r.out;
  EXPECT_EQ(pairs[0], "   " + pad20(sires[0]) + " " + pad20(sires[0]) + "      1.000");
  EXPECT_TRUE(has_line(r.out, " Number of Sires: 4"));
  EXPECT_TRUE(has_line(r.out, " stored in file: \"s.txt_d.txt.matings\""));

  // Without --matings and --nrmcoeff only the report: no count, no files.
  TempDir e;
  for (const char* f : {"ped", "s.txt", "d.txt"}) e.write(f, d.read(f));
  auto plain = run(prog, {"--pedfile", "ped", "--sfile", "s.txt", "--dfile", "d.txt"}, e.path());
  ASSERT_EQ(plain.status, 0) << plain.out;
  const auto report = section(plain.out, " Average, min and max inbreeding coefficients (%) for mates of sires with all selected dams");
  ASSERT_EQ(report.size(), 4u) << plain.out;
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(report[k], expected[k].substr(0, expected[k].rfind(' '))) << k;
  EXPECT_FALSE(e.exists("s.txt_d.txt.matings"));
  EXPECT_FALSE(e.exists("s.txt_d.txt.nrmcoeff"));
  EXPECT_FALSE(e.exists("ped.solinb"));
}

// The inbreeding of every mating is half the relationship of its parents, for every method,
// after the whole-pedigree run or without it; the sire of lowest inbreeding is the first in table
// order among the lowest.
TEST(TorvaneMatings, AgreeWithDenseRelationships) {
  TempDir d;
  const auto ped = mating_pedigree();
  const auto a = dense_relationships(ped);
  d.write("ped", ped_text(ped));
  std::set<std::string> sire_set, dam_set = {"F5"}; // a founder dam: no pedigree
  for (std::size_t k = ped.size() - 12; k < ped.size(); ++k) (k % 3 == 0 ? sire_set : dam_set).insert(ped[k].id);
  for (std::size_t k = 10; k < 14; ++k) sire_set.insert(ped[k].id);
  d.write("s", lines(std::vector<std::string>(sire_set.begin(), sire_set.end())));
  d.write("d", lines(std::vector<std::string>(dam_set.begin(), dam_set.end())));
  double largest = 0.0;
  for (const auto& s : sire_set)
    for (const auto& dm : dam_set) largest = std::max(largest, a(s, dm));
  ASSERT_GT(largest, 0.6); // close matings among the candidates

  for (const std::string method : {"1", "2", "3"}) {
    for (const bool allped : {false, true}) {
      std::vector<std::string> args = {"--pedfile", "ped", "--sfile", "s", "--dfile", "d", "--matings", "--nrmcoeff", "--method", method};
      if (allped) args.push_back("--allped");
      auto r = run(prog, args, d.path());
      const std::string what = "method " + method + (allped ? " --allped" : "");
      ASSERT_EQ(r.status, 0) << what << r.out;

      for (const auto& l : lines_of(d.read("s_d.nrmcoeff"))) {
        const auto t = tokens_of(l);
        ASSERT_EQ(t.size(), 3u) << l;
        EXPECT_NEAR(std::stod(t[2]), a(t[0], t[1]), 5e-4) << what << " " << l;
      }
      const auto csv = lines_of(d.read("s_d.matings.csv"));
      ASSERT_EQ(csv.size(), dam_set.size() + 1) << what;
      auto header = csv_fields(csv[0]);
      ASSERT_EQ(header.size(), sire_set.size() + 3) << csv[0];
      EXPECT_EQ(header.back(), ""); // the header ends with a comma
      const std::vector<std::string> sires(header.begin() + 2, header.end() - 1);
      std::map<std::string, int> count;
      for (std::size_t k = 1; k < csv.size(); ++k) {
        const auto f = csv_fields(csv[k]);
        ASSERT_EQ(f.size(), sires.size() + 2) << csv[k];
        const std::string& dam = f[0];
        std::string best;
        for (std::size_t s = 0; s < sires.size(); ++s) {
          const double pct = a(sires[s], dam) / 2 * 100;
          EXPECT_NEAR(std::stod(f[s + 2]), pct, 1e-9) << what << " " << sires[s] << " x " << dam;
          if (best.empty() || pct < a(best, dam) / 2 * 100) best = sires[s];
        }
        EXPECT_EQ(f[1], dam == "F5" ? "No pedigree in dam" : best) << what << " " << dam;
        if (dam != "F5") ++count[best];
      }
      // The report: the sires in the same order, their average, positive minimum, maximum and
      // count; then every pair of sires.
      const auto report = section(r.out, " Average, min and max inbreeding coefficients (%) for mates, number off "
                                         "assignments of sires with all selected dams");
      ASSERT_EQ(report.size(), sires.size()) << r.out;
      for (std::size_t s = 0; s < sires.size(); ++s) {
        double sum = 0, mn = 9999, mx = 0;
        for (const auto& dm : dam_set) {
          const double fm = a(sires[s], dm) / 2;
          sum += fm;
          if (fm > 0) mn = std::min(mn, fm);
          mx = std::max(mx, fm);
        }
        const auto t = tokens_of(report[s]);
        ASSERT_EQ(t.size(), 6u) << report[s];
        EXPECT_EQ(t[1], sires[s]);
        EXPECT_NEAR(std::stod(t[2]), sum / dam_set.size() * 100, 5e-4) << report[s];
        EXPECT_NEAR(std::stod(t[3]), mn * 100, 5e-4) << report[s];
        EXPECT_NEAR(std::stod(t[4]), mx * 100, 5e-4) << report[s];
        EXPECT_EQ(std::stoi(t[5]), count[sires[s]]) << report[s];
      }
      const auto among = section(r.out, " Coefficient of relationship between different sires, 1+F for the same sire");
      ASSERT_EQ(among.size(), sires.size() * (sires.size() + 1) / 2);
      std::size_t k = 0;
      for (std::size_t s1 = 0; s1 < sires.size(); ++s1)
        for (std::size_t s2 = s1; s2 < sires.size(); ++s2, ++k) {
          const auto t = tokens_of(among[k]);
          EXPECT_EQ(t[0], sires[s1]);
          EXPECT_EQ(t[1], sires[s2]);
          EXPECT_NEAR(std::stod(t[2]), a(sires[s1], sires[s2]), 5e-4) << what << " " << among[k];
        }
      // The table order is the order of every report.
      if (allped) {
        EXPECT_EQ(sires, in_order(solinb_order(d.read("ped.solinb")), sire_set)) << what;
      }
    }
  }
}

// Outputs are named after their inputs and land beside them when the inputs are in other
// folders: the list's pair file beside the list, the matings files beside the sire list.
TEST(TorvaneMatings, InputsInOtherFolders) {
  TempDir d;
  for (const char* dir : {"peds", "sires", "dams", "lists"}) std::filesystem::create_directory(d / dir);
  d.write("peds/ped", "A 0 0\nB 0 0\nC A B\nD A B\n");
  d.write("sires/s.txt", "C\n");
  d.write("dams/d.txt", "D\n");
  d.write("lists/l.txt", "C\nD\n");
  auto r = run(prog, {"--pedfile", "peds/ped", "--sfile", "sires/s.txt", "--dfile", "dams/d.txt", "--matings", "--allped",
                      "--nrmcoeff_list", "lists/l.txt"},
               d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(d.read("sires/s.txt_d.txt.nrmcoeff"), "C D      0.500\n");
  EXPECT_TRUE(d.exists("sires/s.txt_d.txt.matings"));
  EXPECT_EQ(lines_of(d.read("sires/s.txt_d.txt.matings.csv")).at(1), "\"D\",\"C\",0.250000000000E+02");
  EXPECT_EQ(lines_of(d.read("lists/l.txt.nrmcoeff")).size(), 4u);
  EXPECT_TRUE(d.exists("peds/ped.errors"));
  EXPECT_TRUE(has_line(r.out, " stored in file: \"sires/s.txt_d.txt.matings\""));
}

// Dams whose unknown parents stand for groups have a pedigree; an empty sire list evaluates no
// mating and chooses nobody.
TEST(TorvaneMatings, GroupsAndEmptySireList) {
  TempDir d;
  d.write("ped", "A 0 0 2000\nB 0 0 2000\nC A B 2003\n");
  d.write("s", "A\n");
  d.write("d", "B\nC\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--sfile", "s", "--dfile", "d", "--matings"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto csv = lines_of(d.read("s_d.matings.csv"));
  EXPECT_NE(std::find(csv.begin(), csv.end(), "\"B\",\"A\",0.000000000000E+00"), csv.end()) << d.read("s_d.matings.csv");

  d.write("s", "");
  auto e = run(prog, {"--pedfile", "ped", "--sfile", "s", "--dfile", "d", "--matings"}, d.path());
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_TRUE(has_line(e.out, " Number of Sires: 0")) << e.out;
  EXPECT_EQ(lines_of(d.read("s_d.matings.csv")).at(0), "\"DamID\",\"SireId_MinInb\",");
  std::set<std::string> rows;
  for (const auto& l : lines_of(d.read("s_d.matings.csv"))) rows.insert(l);
  EXPECT_EQ(rows, (std::set<std::string>{"\"DamID\",\"SireId_MinInb\",", "\"B\",\"No pedigree in dam\",", "\"C\",\"\","}));
}
