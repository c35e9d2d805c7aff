// Pelmark parent seek, candidate lists and kinship end to end: the seek lines, the assignments and
// the totals of random families against a count of the codes in the test, the filters and the
// tie rules on hand-made cases, the list refusals, and the kinship lines against the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/run.hpp"
#include "fixtures.hpp"

using namespace testsupport;
using namespace pelmarktest;

namespace {

const std::string prog = program_path("pelmark");

std::string rj(const std::string& s, std::size_t w) { return s.size() >= w ? s.substr(0, w) : std::string(w - s.size(), ' ') + s; }
std::string rj(long v, std::size_t w) { return rj(std::to_string(v), w); }
std::string fixed(double v, int d, std::size_t w) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(d);
  s << v;
  return rj(s.str(), w);
}

struct run_dir {
  TempDir d;
  RunResult run(std::vector<std::string> extra) {
    std::vector<std::string> a = {"--pedfile", "ped", "--snpfile", "snp"};
    a.insert(a.end(), extra.begin(), extra.end());
    return testsupport::run(prog, a, d.path());
  }
};

// The first words of the lines of a report: the table's record order.
std::vector<std::string> table_order(const std::string& report) {
  std::vector<std::string> ids;
  for (const auto& l : lines_of(report)) ids.push_back(l.substr(0, l.find(' ')));
  return ids;
}

using codes = std::string;

int opposing(const codes& a, const codes& b) {
  int k = 0;
  for (std::size_t j = 0; j < a.size(); ++j) k += (a[j] == '0' && b[j] == '2') || (a[j] == '2' && b[j] == '0');
  return k;
}
int missing_either(const codes& a, const codes& b) {
  int k = 0;
  for (std::size_t j = 0; j < a.size(); ++j) k += a[j] == '5' || b[j] == '5';
  return k;
}
int missing_in(const codes& a) { return static_cast<int>(std::count(a.begin(), a.end(), '5')); }
float rate_of(int miss, int m) { return 1.0f - static_cast<float>(miss) / static_cast<float>(m); }

// Random families: near copies of one base row, some mostly missing; a sire list of the first
// eight; recorded sires for some. The seek file, the assignment report and the totals against a
// simulation of the check and the seek in the table's order.
TEST(PelmarkSeek, RandomFamiliesAgainstASimulation) {
  for (int divtype : {1, 2}) {
    SCOPED_TRACE(divtype);
    const int n = 30, m = 100, nb = 4;
    std::mt19937 gen(static_cast<unsigned>(7 + divtype));
    codes base(m, '1');
    for (auto& c : base) c = "012"[gen() % 3];
    std::map<std::string, codes> g;
    std::map<std::string, int> yob;
    std::map<std::string, std::string> sire;
    std::string ped, snp, list;
    for (int i = 1; i <= n; ++i) {
      const std::string id = "A" + std::to_string(i);
      codes c = base;
      const unsigned p = i == 5 || i == 20 ? 60 : 3 + gen() % 12;  // percent changed; A5, A20 below the call rate
      for (auto& x : c)
        if (gen() % 100 < p) x = i == 5 || i == 20 ? '5' : "01225"[gen() % 5];
      g[id] = c;
      yob[id] = i % 4 == 0 ? 0 : 2000 + static_cast<int>(gen() % 9);
      sire[id] = i > 8 && i % 3 == 0 ? "A" + std::to_string(1 + gen() % 8) : "0";
      ped += id + " " + sire[id] + " 0 " + std::to_string(yob[id]) + "\n";
      snp += snp_line(id, c);
      if (i <= 8) list += id + "\n";
    }
    // A sire of year 0 takes the year estimated from its progeny, stored negative: such an animal
    // accepts only candidates of year 0.
    for (int i = 1; i <= n; ++i) {
      const std::string id = "A" + std::to_string(i);
      if (sire[id] == "0" || yob[id] == 0 || yob[sire[id]] > 0) continue;
      const int est = yob[id] - 3;
      yob[sire[id]] = yob[sire[id]] == 0 ? -est : -std::min(-yob[sire[id]], est);
    }
    run_dir r;
    r.d.write("ped", ped);
    r.d.write("snp", snp);
    r.d.write("sires", list);
    auto res = r.run({"--yob", "--sfile", "sires", "--seektype", "2", "--excl_thr_nb", std::to_string(nb), "--divtype",
                      std::to_string(divtype), "--prnped", "2"});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const auto order = table_order(r.d.read("Check_ped"));
    ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
    auto passes = [&](const std::string& id) { return rate_of(missing_in(g[id]), m) >= 0.9f; };

    // The check: a recorded, tested sire that conflicts is removed (code 2); a low animal is code 4.
    std::map<std::string, int> flag;
    std::map<std::string, std::string> current = sire;
    for (const auto& id : order) {
      flag[id] = 0;
      if (!passes(id)) {
        flag[id] = 4;
        continue;
      }
      if (sire[id] == "0" || !passes(sire[id])) continue;
      flag[id] = opposing(g[id], g[sire[id]]) > nb ? 2 : 1;
      if (flag[id] == 2) current[id] = "0";
    }
    // The candidates in table order.
    std::vector<std::string> cands;
    for (const auto& id : order)
      if (id.size() <= 2 && id[1] <= '8') cands.push_back(id);
    ASSERT_EQ(cands.size(), 8u);

    std::string want;
    int totals[3] = {0, 0, 0}, examined = 0;
    for (const auto& id : order) {
      if (!passes(id)) continue;
      ++examined;
      want += "Seek for parent: " + pad(id, 20) + " " + pad("Sire", 10) + " " + pad(current[id] == "0" ? "" : current[id], 20) + " \n";
      int best = 2147483647, result = 0;
      for (const auto& c : cands) {
        if (yob[id] != 0 && yob[c] != 0 && yob[id] <= std::abs(yob[c])) continue;
        if (c == id || !passes(c)) continue;
        const int nc = opposing(g[id], g[c]), miss = missing_either(g[id], g[c]);
        const int tested = divtype == 2 ? m - miss : m;
        const bool match = nc <= nb;
        want += std::string(match ? "    Match:    " : "    No-Match: ") + pad(id, 20) + " " + pad(c, 20) + " " + rj(nc, 10) +
                rj(tested, 10) + fixed(static_cast<float>(nc) / static_cast<float>(tested), 4, 10) +
                rj(missing_in(g[id]), 6) + rj(missing_in(g[c]), 6) + rj(miss, 6) +
                fixed(rate_of(missing_in(g[id]), m), 4, 10) + fixed(rate_of(missing_in(g[c]), m), 4, 10) +
                fixed(rate_of(miss, m), 4, 10) + "\n";
        if (!match) continue;
        if (best > nc) {
          best = nc;
          current[id] = c;
          flag[id] = 3;
          result = 1;
        } else if (best == nc) {
          current[id] = "0";
          flag[id] = 2;
          result = 2;
        }
      }
      ++totals[result];
      if (result == 0 && flag[id] == 2) current[id] = "0";
      if (result == 2) flag[id] = 5;
    }
    EXPECT_EQ(r.d.read("Seek_Sire_all.txt"), want);
    EXPECT_GT(totals[1], 0);
    EXPECT_NE(res.out.find(" Seek parents for total number of animals: " + std::to_string(examined) + "\n Found: " +
                           std::to_string(totals[1]) + "\n Not Found: " + std::to_string(totals[0]) +
                           "\n Found but cannot assign: " + std::to_string(totals[2]) + "\n"),
              std::string::npos)
        << res.out;
    const char* words[] = {"par_nogeno", "Match", "Not-Found", "Assigned", "Not-Tested", "Can-Not-Assign"};
    std::string report;
    for (const auto& id : order) {
      const std::string shown = flag[id] == 5 ? sire[id] : current[id];
      report += pad(id, 20) + " " + pad(shown, 20) + " " + pad("0", 20) + " " + rj(yob[id], 10) + " " +
                pad(words[flag[id]], 15) + " " + pad("Not-Tested", 15) + "\n";
    }
    EXPECT_EQ(r.d.read("Assigned_all_ped"), report);
    EXPECT_NE(res.out.find("    \"Seek_Sire_all.txt\""), std::string::npos);
  }
}

// Hand-made cases of the filters and the rules, 100 heterozygous SNPs but where a row carries
// homozygotes. A1 (2010) against its list: itself, a candidate of its own year and a later one
// skipped, one of year 0 and one older compared, one below the call rate skipped.
std::string het_with(std::initializer_list<std::pair<int, char>> at) {
  std::string s(100, '1');
  for (auto [j, c] : at) s[static_cast<std::size_t>(j)] = c;
  return s;
}

TEST(PelmarkSeek, FiltersTiesAndTheLastEvent) {
  run_dir r;
  r.d.write("ped", "A1 0 0 2010\nC1 0 0 2010\nC2 0 0 2012\nC3 0 0 0\nC4 0 0 2000\nC5 0 0 2000\n");
  std::string low(100, '5');
  r.d.write("snp", snp_line("A1", het_with({{0, '0'}, {1, '0'}, {2, '0'}})) + snp_line("C1", het_with({})) +
                       snp_line("C2", het_with({})) + snp_line("C3", het_with({{0, '2'}})) + snp_line("C4", low) +
                       snp_line("C5", het_with({{0, '2'}, {1, '2'}, {2, '2'}})));
  r.d.write("sires", "A1\nC1\nC2\nC3\nC4\nC5\n");
  auto res = r.run({"--yob", "--sfile", "sires", "--seektype", "2"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const std::string seek = r.d.read("Seek_Sire_all.txt");
  const std::string a1 = "Seek for parent: " + pad("A1", 20) + " " + pad("Sire", 10) + " " + pad("", 20) + " ";
  ASSERT_TRUE(has_line(seek, a1)) << seek;
  const auto block = block_of(seek, a1, "Seek for parent: ");
  ASSERT_EQ(block.size(), 2u) << seek;
  for (const auto& l : block) EXPECT_TRUE(l.find("C3") != std::string::npos || l.find("C5") != std::string::npos) << l;
  EXPECT_TRUE(has_line(seek, "    Match:    " + pad("A1", 20) + " " + pad("C3", 20) + " " + rj(1, 10) + rj(100, 10) +
                                 fixed(0.01, 4, 10) + rj(0, 6) + rj(0, 6) + rj(0, 6) + fixed(1, 4, 10) + fixed(1, 4, 10) +
                                 fixed(1, 4, 10)));
  EXPECT_TRUE(has_line(seek, "    No-Match: " + pad("A1", 20) + " " + pad("C5", 20) + " " + rj(3, 10) + rj(100, 10) +
                                 fixed(0.03, 4, 10) + rj(0, 6) + rj(0, 6) + rj(0, 6) + fixed(1, 4, 10) + fixed(1, 4, 10) +
                                 fixed(1, 4, 10)));
  const std::string assigned = r.d.read("Assigned_all_ped");
  EXPECT_TRUE(has_line(assigned, pad("A1", 20) + " " + pad("C3", 20) + " " + pad("0", 20) + " " + rj(2010, 10) + " " +
                                     pad("Assigned", 15) + " " + pad("Not-Tested", 15)));
  // C3 (year 0) sees C1, C2 (nc 0 each: a tie) and C5 (nc 1, not lower): found but cannot assign.
  EXPECT_TRUE(has_line(assigned, pad("C3", 20) + " " + pad("0", 20) + " " + pad("0", 20) + " " + rj(0, 10) + " " +
                                     pad("Can-Not-Assign", 15) + " " + pad("Not-Tested", 15)));
  // C4 is below the call rate: never examined.
  EXPECT_EQ(seek.find("Seek for parent: C4"), std::string::npos);
}

// Seek type 1 examines only animals whose sire conflicts; the sire found, the sire missing; a
// recorded sire that matches is re-assigned by seek type 2, and kept with code 1 when nothing
// matches; an empty dam list leaves every examined animal not found.
TEST(PelmarkSeek, SeekTypesAndAnEmptyList) {
  for (int seektype : {1, 2}) {
    SCOPED_TRACE(seektype);
    run_dir r;
    // K1's recorded sire S1 conflicts (3 opposing), S2 matches; K2's recorded sire S1 matches.
    r.d.write("ped", "K1 S1 0\nK2 S1 0\nS1 0 0\nS2 0 0\n");
    r.d.write("snp", snp_line("K1", het_with({{0, '0'}, {1, '0'}, {2, '0'}})) + snp_line("K2", het_with({})) +
                         snp_line("S1", het_with({{0, '2'}, {1, '2'}, {2, '2'}})) + snp_line("S2", het_with({})));
    r.d.write("sires", "S2\n");
    r.d.write("dams", "");
    auto res = r.run({"--sfile", "sires", "--dfile", "dams", "--seektype", std::to_string(seektype)});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const std::string file = seektype == 1 ? "Assigned_ped" : "Assigned_all_ped";
    const auto report = r.d.read(file);
    EXPECT_TRUE(has_line(report, pad("K1", 20) + " " + pad("S2", 20) + " " + pad("0", 20) + " " + rj(0, 10) + " " +
                                     pad("Assigned", 15) + " " + pad("par_nogeno", 15)))
        << report;
    // K2: not examined by seek type 1; by seek type 2 S2 matches with nc 0 and is assigned.
    EXPECT_TRUE(has_line(report, pad("K2", 20) + " " + pad(seektype == 1 ? "S1" : "S2", 20) + " " + pad("0", 20) + " " +
                                     rj(0, 10) + " " + pad(seektype == 1 ? "Match" : "Assigned", 15) + " " +
                                     pad("par_nogeno", 15)))
        << report;
    EXPECT_NE(res.out.find(" Number of Dams for seek: 0\n"), std::string::npos);
    const std::string suffix = seektype == 1 ? ".txt" : "_all.txt";
    EXPECT_TRUE(r.d.exists("Seek_Sire" + suffix));
    EXPECT_TRUE(r.d.exists("Seek_Dam" + suffix));
    EXPECT_NE(res.out.find("\n     \"" + file + "\"\n"), std::string::npos);
    EXPECT_NE(res.out.find("    \"Seek_Dam" + suffix + "\""), std::string::npos);
    // Seek type 1 examines no animal for the dam (no dam conflicts); seek type 2 all four.
    EXPECT_NE(res.out.find(" Seek parents for total number of animals: " + std::string(seektype == 1 ? "0" : "4") +
                           "\n Found: 0\n Not Found: " + (seektype == 1 ? "0" : "4")),
              std::string::npos)
        << res.out;
  }
  // Seek type 2 with a matching recorded sire and no matching candidate: the sire and code 1 stay.
  run_dir r;
  r.d.write("ped", "K2 S1 0\nS1 0 0\nS3 0 0\n");
  r.d.write("snp", snp_line("K2", het_with({{0, '0'}, {1, '0'}})) + snp_line("S1", het_with({})) +
                       snp_line("S3", het_with({{0, '2'}, {1, '2'}})));
  r.d.write("sires", "S3\n");
  ASSERT_EQ(r.run({"--sfile", "sires", "--seektype", "2"}).status, 0);
  EXPECT_TRUE(has_line(r.d.read("Assigned_all_ped"), pad("K2", 20) + " " + pad("S1", 20) + " " + pad("0", 20) + " " +
                                                          rj(0, 10) + " " + pad("Match", 15) + " " + pad("Not-Tested", 15)));
  // Seek type 3 is refused with the usage.
  auto bad = r.run({"--sfile", "sires", "--seektype", "3"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("--seektype seek type must be 1 or 2 !!"), std::string::npos) << bad.out;
}

// The candidates each examined animal of a seek file is compared with.
std::map<std::string, std::set<std::string>> compared_in(const std::string& seek) {
  std::map<std::string, std::set<std::string>> m;
  std::string at;
  for (const auto& l : lines_of(seek)) {
    const auto t = tokens_of(l);
    if (t.size() > 3 && t[0] == "Seek") m[at = t[3]];
    else if (t.size() > 2 && (t[0] == "Match:" || t[0] == "No-Match:")) m[at].insert(t[2]);
  }
  return m;
}

// A candidate recorded in the pedigree as a descendant of the animal (through sires and dams, over
// generations, in a loop of the records too) is skipped, with or without --yob; without it a line
// says that no age rule applies. K1 and G1 have S1's codes: S1 would be given its own progeny; the
// other candidates oppose it.
TEST(PelmarkSeek, RecordedDescendantsAreNotCandidates) {
  const std::string same = het_with({{0, '0'}, {1, '0'}}), opposed = het_with({{0, '2'}, {1, '2'}, {2, '2'}, {3, '0'}});
  const std::string no_rule = " No years of birth (no --yob): no age rule, the animal's recorded descendants are skipped";
  for (bool yob : {false, true}) {
    SCOPED_TRACE(yob);
    run_dir r;
    const std::string y = yob ? " 0\n" : "\n";
    r.d.write("ped", "S1 0 0" + y + "D1 0 0" + y + "K1 S1 D1" + y + "M1 0 D1" + y + "G1 K1 0" + y + "Z1 M1 0" + y +
                         "L1 L2 0" + y + "L2 L1 0" + y);
    r.d.write("snp", snp_line("S1", same) + snp_line("D1", het_with({})) + snp_line("K1", same) + snp_line("M1", opposed) +
                         snp_line("G1", same) + snp_line("Z1", het_with({})) + snp_line("L1", opposed) +
                         snp_line("L2", opposed));
    std::vector<std::string> args = {"--seeksire_in_ped", "--seektype", "2"};
    if (yob) args.push_back("--yob");
    auto res = r.run(args);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(has_line(res.out, no_rule), !yob) << res.out;
    auto m = compared_in(r.d.read("Seek_Sire_all.txt"));
    using set = std::set<std::string>;
    EXPECT_EQ(m["S1"], (set{"M1", "L1", "L2"}));       // not K1, its progeny
    EXPECT_EQ(m["D1"], (set{"S1", "L1", "L2"}));       // K1 and M1 its progeny by the dam
    EXPECT_EQ(m["K1"], (set{"S1", "M1", "L1", "L2"})); // a half sib is compared
    EXPECT_EQ(m["G1"], (set{"S1", "K1", "M1", "L1", "L2"}));
    EXPECT_EQ(m["L1"], (set{"S1", "K1", "M1"}));       // each of the loop is the other's descendant
    EXPECT_EQ(m["L2"], (set{"S1", "K1", "M1"}));
    // Nothing found for S1: no sire.
    const auto report = r.d.read("Assigned_all_ped");
    EXPECT_TRUE(has_line(report, pad("S1", 20) + " " + pad("0", 20) + " " + pad("0", 20) + " " + rj(0, 10) + " " +
                                     pad("par_nogeno", 15) + " " + pad("Not-Tested", 15)))
        << report;
  }
}

// With divtype 2 a pair without any SNP known in both is no match (ratio 0), never an assignment.
TEST(PelmarkSeek, NoSnpKnownInBothIsNoMatch) {
  run_dir r;
  std::string half(100, '1'), other(100, '1');
  for (int j = 0; j < 100; ++j) (j < 50 ? half : other)[static_cast<std::size_t>(j)] = '5';
  r.d.write("ped", "K1 0 0\nS1 0 0\n");
  r.d.write("snp", snp_line("K1", half) + snp_line("S1", other));
  r.d.write("sires", "S1\n");
  auto res = r.run({"--sfile", "sires", "--seektype", "2", "--divtype", "2", "--thr_call_rate", "0.4"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(has_line(r.d.read("Seek_Sire_all.txt"), "    No-Match: " + pad("K1", 20) + " " + pad("S1", 20) + " " +
                                                            rj(0, 10) + rj(0, 10) + fixed(0, 4, 10) + rj(50, 6) +
                                                            rj(50, 6) + rj(100, 6) + fixed(0.5, 4, 10) +
                                                            fixed(0.5, 4, 10) + fixed(0, 4, 10)));
  EXPECT_TRUE(has_line(r.d.read("Assigned_all_ped"), pad("K1", 20) + " " + pad("0", 20) + " " + pad("0", 20) + " " +
                                                          rj(0, 10) + " " + pad("par_nogeno", 15) + " " + pad("Not-Tested", 15)));
}

// The order of candidates decides the messages: the one with 1 opposing homozygote against the one
// with 3 (--excl_thr_nb 3, both match): "other parent assigned with lower nc" when 1 comes first.
TEST(PelmarkSeek, MessagesFollowTheListOrder) {
  run_dir r;
  r.d.write("ped", "K1 0 0\nP1 0 0\nP3 0 0\n");
  r.d.write("snp", snp_line("K1", het_with({{0, '0'}, {1, '0'}, {2, '0'}})) + snp_line("P1", het_with({{0, '2'}})) +
                       snp_line("P3", het_with({{0, '2'}, {1, '2'}, {2, '2'}})));
  r.d.write("sires", "P1\nP3\n");
  auto res = r.run({"--sfile", "sires", "--seektype", "2", "--excl_thr_nb", "3", "--msglev", "1"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const auto order = table_order(r.d.read("Check_ped"));
  const bool one_first = std::find(order.begin(), order.end(), "P1") < std::find(order.begin(), order.end(), "P3");
  EXPECT_EQ(res.out.find("other parent assigned with lower nc") != std::string::npos, one_first) << res.out;
  EXPECT_TRUE(has_line(r.d.read("Assigned_all_ped"), pad("K1", 20) + " " + pad("P1", 20) + " " + pad("0", 20) + " " +
                                                          rj(0, 10) + " " + pad("Assigned", 15) + " " + pad("Not-Tested", 15)));
}

TEST(PelmarkLists, RefusalsAndThePedigreeMethod) {
  struct refusal {
    std::string sires, dams, text;
  } cases[] = {
      {"S1\n\n", "", "Error Sire not found in pedigree or do not has a genotype!!!"},
      {"S1\nS1\n", "", "S1 Sire already added as sire (1) or dam (2): "},
      {"S1\n", "S1\n", "S1 Dam already added as sire (1) or dam (2): "},
      {"S9\n", "", "S9 Sire with no genotype information"},
      {"S1\n", "S9\n", "S9 Dam with no genotype information"},
      {"S1\n", "X1\n", "Error Dam not found in pedigree or do not has a genotype!!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    run_dir r;
    r.d.write("ped", "K1 S1 D1\nS1 0 0\nD1 0 0\nS9 0 0\n");
    r.d.write("snp", snp_line("K1", het_with({})) + snp_line("S1", het_with({})) + snp_line("D1", het_with({})));
    r.d.write("sires", c.sires);
    r.d.write("dams", c.dams);
    auto res = r.run({"--sfile", "sires", "--dfile", "dams"});
    EXPECT_NE(res.status, 0);
    EXPECT_NE(res.out.find(c.text), std::string::npos) << res.out;
  }
  {
    run_dir r;
    r.d.write("ped", "K1 0 0\n");
    r.d.write("snp", snp_line("K1", het_with({})));
    auto res = r.run({"--sfile", "nofile"});
    EXPECT_EQ(res.status, 2) << res.out;
  }
  // Method 2: genotyped parents once each, an animal named as sire and as dam in both lists, none
  // genotyped gives 0.
  run_dir r;
  r.d.write("ped", "K1 S1 D1\nK2 S1 B1\nK3 B1 D9\nS1 0 0\nD1 0 0\n");
  r.d.write("snp", snp_line("K1", het_with({})) + snp_line("K2", het_with({})) + snp_line("K3", het_with({})) +
                       snp_line("S1", het_with({})) + snp_line("B1", het_with({})));
  auto res = r.run({"--seeksire_in_ped", "--seekdam_in_ped"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(res.out.find(" Number of parent: 2 of sex: 1\n"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find(" Number of parent: 1 of sex: 2\n"), std::string::npos) << res.out;
  run_dir u;
  u.d.write("ped", "K1 S1 D1\n");
  u.d.write("snp", snp_line("K1", het_with({})));
  res = u.run({"--seeksire_in_ped"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(res.out.find(" Number of parent: 0 of sex: 1\n"), std::string::npos) << res.out;
}

// Kinship against the formulas on random rows, identical rows, one animal, the call rate and a
// first member without heterozygotes.
std::string kin_class(float k) {
  const double v = k;
  const char* c = v > std::pow(2.0, -1.5) ? "identical" : v > std::pow(2.0, -2.5) ? "1_degree"
                  : v > 1 / std::pow(2.0, 3.5) ? "2_degree" : v > 1 / std::pow(2.0, 4.5) ? "3_degree"
                  : v < 1 / std::pow(2.0, 4.5) ? "unrelated" : "";
  return pad(c, 10);
}

TEST(PelmarkKinship, PairsAgainstTheFormulas) {
  const int m = 80;
  std::mt19937 gen(3);
  std::map<std::string, codes> g;
  std::string ped, snp;
  codes base(m, '1');
  for (auto& c : base) c = "012"[gen() % 3];
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "K" + std::to_string(i);
    codes c = base;
    for (auto& x : c)
      if (gen() % 100 < static_cast<unsigned>(i == 6 ? 60 : 10 * i)) x = i == 6 ? '5' : "01225"[gen() % 5];
    g[id] = c;
    ped += id + " 0 0\n";
    snp += snp_line(id, c);
  }
  run_dir r;
  r.d.write("ped", ped);
  r.d.write("snp", snp);
  r.d.write("list", "K3\nK1\nK6\nK2\nK4\nK5\n");
  auto res = r.run({"--kinship", "list", "--prnped", "2", "--msglev", "1"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const auto order = table_order(r.d.read("Check_ped"));
  std::string want;
  auto het = [](const codes& a) { return static_cast<int>(std::count(a.begin(), a.end(), '1')); };
  for (std::size_t a = 0; a < order.size(); ++a) {
    if (order[a] == "K6") continue;  // below the call rate: silently
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      if (order[b] == "K6") continue;
      const codes &x = g[order[a]], &y = g[order[b]];
      int both = 0;
      for (int j = 0; j < m; ++j) both += x[static_cast<std::size_t>(j)] == '1' && y[static_cast<std::size_t>(j)] == '1';
      const float ha = static_cast<float>(het(x)), hb = static_cast<float>(het(y));
      const float gg = static_cast<float>(both) - 2.0f * static_cast<float>(opposing(x, y));
      const float k1 = gg / (ha + hb);
      const float k2 = static_cast<float>(static_cast<double>(gg / (2.0f * ha)) + 0.5 - 0.25 * static_cast<double>((ha + hb) / ha));
      const std::string v = fixed(k1, 3, 10) + " " + kin_class(k1) + fixed(k2, 3, 10) + " " + kin_class(k2);
      want += order[a] + " " + order[b] + " " + v + "\n" + order[b] + " " + order[a] + " " + v + "\n";
    }
  }
  EXPECT_EQ(r.d.read("kinship"), want);
  EXPECT_EQ(lines_of(want).size(), 20u);
  EXPECT_NE(res.out.find(" Number of individuals for kinship calculation: 6\n"), std::string::npos);
  EXPECT_NE(res.out.find("low call rate"), std::string::npos);

  // Two identical rows; one animal alone; a first member without heterozygotes.
  run_dir s;
  s.d.write("ped", "a 0 0\nb 0 0\nh 0 0\nh2 0 0\n");
  s.d.write("snp", snp_line("a", "0112" + std::string(36, '0')) + snp_line("b", "0112" + std::string(36, '0')) +
                       snp_line("h", std::string(40, '2')) + snp_line("h2", std::string(40, '2')));
  s.d.write("two", "a\nb\n");
  s.d.write("one", "a\n");
  s.d.write("nohet", "h\na\n");
  s.d.write("nan", "h\nh2\n");
  ASSERT_EQ(s.run({"--kinship", "two"}).status, 0);
  EXPECT_TRUE(has_line(s.d.read("kinship"), "a b      0.500 identical      0.500 identical "));
  EXPECT_TRUE(has_line(s.d.read("kinship"), "b a      0.500 identical      0.500 identical "));
  ASSERT_EQ(s.run({"--kinship", "one"}).status, 0);
  EXPECT_EQ(s.d.read("kinship"), "");
  ASSERT_EQ(s.run({"--kinship", "nohet"}).status, 0);
  // h and a: g = -37 over het_a + het_b = 2; k2 divides by het_a = 0. An infinite value takes its
  // class by the bounds; 0 / 0 (h2) is not a number and has no class.
  EXPECT_EQ(s.d.read("kinship"), "h a    -37.000 unrelated  -Infinity unrelated \na h    -37.000 unrelated  -Infinity unrelated \n");
  ASSERT_EQ(s.run({"--kinship", "nan"}).status, 0);
  const auto nan_lines = lines_of(s.d.read("kinship"));
  ASSERT_EQ(nan_lines.size(), 2u);
  EXPECT_EQ(nan_lines[0], "h h2        NaN " + pad("", 10) + "       NaN " + pad("", 10));

  struct refusal {
    std::string list, text;
  } cases[] = {{"a\nx\n", "Error individual for kinship not found in pedigree or do not has a genotype!!!"},
               {"a\na\n", "a Already added to list of kinship calculation: "},
               {"\n", "Error individual for kinship not found in pedigree or do not has a genotype!!!"}};
  for (const auto& c : cases) {
    s.d.write("bad", c.list);
    auto bad = s.run({"--kinship", "bad"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find(c.text), std::string::npos) << bad.out;
  }
  s.d.write("ped", "a 0 0\nb 0 0\nn 0 0\n");
  s.d.write("bad", "n\n");
  auto bad = s.run({"--kinship", "bad"});
  EXPECT_NE(bad.out.find("n Individual for kinship with no genotype information"), std::string::npos) << bad.out;
}

// Families of related animals without missing codes beside plink2 --make-king-table: per pair its
// IBS0 x NSNP is our opposing-homozygote count (--ohm) and, where the earlier member has no more
// heterozygotes than the later, its KINSHIP is our k2 to the three decimals written.
TEST(PelmarkKinship, AgainstPlink2KingTable) {
  const std::string plink2 = installed("plink2");
  if (plink2.empty()) GTEST_SKIP() << "plink2 is not installed (scripts/install-deps installs it): kinship not compared";
  const int m = 4000;
  std::mt19937 gen(17);
  std::vector<double> freq(m);
  for (auto& f : freq) f = 0.1 + 0.8 * std::uniform_real_distribution<double>()(gen);
  // Two alleles per SNP; founders drawn, offspring one allele from each parent.
  using haps = std::vector<std::array<int, 2>>;
  std::vector<haps> animal;
  std::vector<std::string> ids;
  auto founder = [&] {
    haps h(m);
    for (int j = 0; j < m; ++j)
      for (int& a : h[static_cast<std::size_t>(j)]) a = std::bernoulli_distribution(freq[static_cast<std::size_t>(j)])(gen);
    animal.push_back(h);
  };
  auto child = [&](std::size_t s, std::size_t d) {
    haps h(m);
    for (std::size_t j = 0; j < static_cast<std::size_t>(m); ++j)
      h[j] = {animal[s][j][gen() % 2], animal[d][j][gen() % 2]};
    animal.push_back(h);
  };
  for (int i = 0; i < 4; ++i) founder();          // 0-3 unrelated
  child(0, 1), child(0, 1), child(0, 2);           // 4, 5 full sibs; 6 their half sib
  child(4, 3), child(6, 3);                        // 7, 8 grand-offspring of 0
  animal.push_back(animal[5]);                     // 9 a copy of 5
  std::string ped, snp, list, fam;
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < animal.size(); ++i) {
    const std::string id = "Q" + std::to_string(i);
    codes.emplace_back();
    for (const auto& a : animal[i]) codes.back() += static_cast<char>('0' + a[0] + a[1]);
    ids.push_back(id);
    ped += id + " 0 0\n";
    snp += snp_line(id, codes.back());
    list += id + "\n";
    fam += id + " " + id + " 0 0 0 -9\n";
  }
  run_dir r;
  r.d.write("ped", ped);
  r.d.write("snp", snp);
  r.d.write("list", list);
  r.d.write("q.fam", fam);
  write_bed_bim(r.d / "q", codes);
  auto res = r.run({"--kinship", "list", "--ohm"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  auto king = run(plink2, {"--bfile", "q", "--make-king-table", "--out", "q", "--threads", "1", "--memory", "1024"}, r.d.path());
  ASSERT_EQ(king.status, 0) << king.out << king.err;

  std::map<std::pair<std::string, std::string>, int> oh;
  for (const auto& l : lines_of(r.d.read("fort.567"))) {
    const auto t = tokens_of(l);
    oh[{t[0], t[1]}] = std::stoi(t[2]);
  }
  // Our k2 of each pair in its first line (earlier member first).
  std::map<std::pair<std::string, std::string>, double> k2;
  const auto kin = lines_of(r.d.read("kinship"));
  ASSERT_EQ(kin.size(), animal.size() * (animal.size() - 1));
  for (std::size_t i = 0; i < kin.size(); i += 2) {
    const auto t = tokens_of(kin[i]);
    k2[{t[0], t[1]}] = std::stod(t[4]);
  }
  auto het = [&](const std::string& id) {
    const auto& c = codes[static_cast<std::size_t>(std::stoi(id.substr(1)))];
    return std::count(c.begin(), c.end(), '1');
  };
  // The table: a heading line of column names after '#', tab-separated fields.
  auto fields = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
  };
  const auto table = lines_of(r.d.read("q.kin0"));
  ASSERT_EQ(table.size(), 1 + animal.size() * (animal.size() - 1) / 2);
  auto head = fields(table[0].substr(1));
  auto col = [&](const std::string& name) { return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin()); };
  const std::size_t c1 = col("IID1"), c2 = col("IID2"), cn = col("NSNP"), c0 = col("IBS0"), ck = col("KINSHIP");
  ASSERT_LT(std::max({c1, c2, cn, c0, ck}), head.size()) << table[0];
  int compared = 0;
  std::set<std::string> classes;
  for (std::size_t i = 1; i < table.size(); ++i) {
    const auto t = fields(table[i]);
    const std::string &a = t[c1], &b = t[c2];
    EXPECT_EQ(std::stoi(t[cn]), m);
    EXPECT_EQ(std::lround(std::stod(t[c0]) * m), oh.at({a, b})) << a << " " << b;
    // The pair's earlier member in our file, then its k2 where that member has the fewer heterozygotes.
    const bool ab = k2.count({a, b}) > 0;
    const std::string &first = ab ? a : b, &second = ab ? b : a;
    ASSERT_TRUE(k2.count({first, second})) << a << " " << b;
    if (het(first) > het(second)) continue;
    ++compared;
    EXPECT_NEAR(k2.at({first, second}), std::stod(t[ck]), 0.0005 + 1e-6) << first << " " << second;
  }
  EXPECT_GE(compared, 10);
  // The relatives span the classes: a copy, full and half sibs, unrelated founders.
  for (const auto& l : kin) classes.insert(tokens_of(l)[5]);
  for (const char* c : {"identical", "1_degree", "2_degree", "unrelated"}) EXPECT_TRUE(classes.count(c)) << c;
}

} // namespace
