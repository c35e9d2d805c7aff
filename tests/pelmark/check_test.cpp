// Pelmark check runs end to end: the pair, trio and log lines and the decision, the call-rate rules,
// the summary and the conflict tallies, the check and assignment reports, the opposing-homozygote
// matrix, the pair and trio counts of a larger pedigree against a brute-force count, and the counts
// of the example's trios and duos against plink1.9 when it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// s right-justified in w columns (its first w characters when longer).
std::string rj(const std::string& s, std::size_t w) { return s.size() >= w ? s.substr(0, w) : std::string(w - s.size(), ' ') + s; }
std::string rj(long v, std::size_t w) { return rj(std::to_string(v), w); }
std::string fixed4(double v) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(4);
  s << v;
  return s.str();
}

struct run_dir {
  TempDir d;
  RunResult run(std::vector<std::string> args) { return testsupport::run(prog, args, d.path()); }
  RunResult run_files(std::vector<std::string> extra) {
    std::vector<std::string> a = {"--pedfile", "ped", "--snpfile", "snp"};
    a.insert(a.end(), extra.begin(), extra.end());
    return run(a);
  }
};

// A genotype string of n heterozygotes with code c at the positions given.
std::string het_with(int n, std::initializer_list<int> at, char c) {
  std::string s(static_cast<std::size_t>(n), '1');
  for (int j : at) s[static_cast<std::size_t>(j)] = c;
  return s;
}
std::string het_with(int n, int count, char c) {
  std::string s(static_cast<std::size_t>(n), '1');
  for (int j = 0; j < count; ++j) s[static_cast<std::size_t>(j)] = c;
  return s;
}

TEST(PelmarkCheck, PairLinesAndTheDecision) {
  // A1 carries 0 where S1 and D1 carry 2 at the first k positions.
  struct decision {
    std::vector<std::string> args;
    int snps, sire_oh, dam_oh;
    std::string sire_outcome, dam_outcome;
  } cases[] = {
      {{}, 100, 3, 1, "No-Match  ", "Match     "},                          // count rule, 1 conflict allowed
      {{"--excl_thr_nb", "2"}, 100, 2, 3, "Match     ", "No-Match  "},       // exactly the count matches
      {{"--excl_thr_prob", "2"}, 100, 2, 3, "Match     ", "No-Match  "},     // the fraction must exceed 0.02
      {{}, 200, 2, 3, "Match     ", "No-Match  "},                           // more than 130 SNPs: 1 %
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snps);
    run_dir r;
    r.d.write("ped", "A1 S1 D1\nS1 0 0\nD1 0 0\n");
    const int k = std::max(c.sire_oh, c.dam_oh);
    r.d.write("snp", snp_line("A1", het_with(c.snps, k, '0')) + snp_line("S1", het_with(c.snps, c.sire_oh, '2')) +
                         snp_line("D1", het_with(c.snps, c.dam_oh, '2')));
    auto res = r.run_files(c.args);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const auto lines = lines_of(r.d.read("Check_Parent_Pedigree.txt"));
    ASSERT_EQ(lines.size(), 2u);
    auto ratio = [&](int oh) { return rj(fixed4(static_cast<float>(oh) / static_cast<float>(c.snps)), 10); };
    const std::string counts = rj(c.snps, 10);
    EXPECT_EQ(lines[0], "Animal-Sire " + rj("A1", 20) + " " + rj("S1", 20) + " " + rj(c.sire_oh, 10) + counts +
                            ratio(c.sire_oh) + rj(0, 6) + rj(0, 6) + rj(0, 6) + " 1.0000 1.0000 1.0000 " + c.sire_outcome);
    EXPECT_EQ(lines[1], "Animal-Dam  " + rj("A1", 20) + " " + rj("D1", 20) + " " + rj(c.dam_oh, 10) + counts +
                            ratio(c.dam_oh) + rj(0, 6) + rj(0, 6) + rj(0, 6) + " " + rj("1.0000", 10) + " " +
                            rj("1.0000", 10) + " " + rj("1.0000", 10) + " " + c.dam_outcome);
  }
  // The line of the issue, character for character.
  run_dir r;
  r.d.write("ped", "A1 S1 0\nS1 0 0\n");
  r.d.write("snp", snp_line("A1", het_with(100, 3, '0')) + snp_line("S1", het_with(100, 3, '2')));
  ASSERT_EQ(r.run_files({}).status, 0);
  EXPECT_EQ(r.d.read("Check_Parent_Pedigree.txt"),
            "Animal-Sire                   A1                   S1          3       100    0.0300     0     0     0 "
            "1.0000 1.0000 1.0000 No-Match  \n");
}

// Missing codes: never opposing homozygotes; in the divisor with divtype 1, out of it with 2; the
// pair's missing count is that of either animal; the rates of both animals and the pair.
TEST(PelmarkCheck, MissingCodesRatesAndDivisor) {
  for (const char* divtype : {"1", "2"}) {
    run_dir r;
    r.d.write("ped", "A1 S1 0\nS1 0 0\n");
    // A1: 0 at 0..3, missing at 4..6; S1: 2 at 0..1, missing at 3, 5, 7 (and 2 at 4..6 under A1's missing).
    std::string a = het_with(40, {0, 1, 2, 3}, '0'), s = het_with(40, {0, 1, 4, 5, 6}, '2');
    for (int j : {4, 5, 6}) a[static_cast<std::size_t>(j)] = '5';
    for (int j : {3, 5, 7}) s[static_cast<std::size_t>(j)] = '5';
    r.d.write("snp", snp_line("A1", a) + snp_line("S1", s));
    auto res = r.run_files({"--divtype", divtype, "--thr_call_rate", "0.5"});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    // Opposing: 0 and 1 only; missing in either: 3, 4, 5, 6, 7.
    const int d = divtype[0] == '2' ? 35 : 40;
    EXPECT_EQ(r.d.read("Check_Parent_Pedigree.txt"),
              "Animal-Sire " + rj("A1", 20) + " " + rj("S1", 20) + " " + rj(2, 10) + rj(d, 10) +
                  rj(fixed4(2.0f / static_cast<float>(d)), 10) + rj(3, 6) + rj(3, 6) + rj(5, 6) + " " +
                  fixed4(1.0f - 3.0f / 40.0f) + " " + fixed4(1.0f - 3.0f / 40.0f) + " " + fixed4(1.0f - 5.0f / 40.0f) +
                  " No-Match  \n");
  }
  // Every SNP missing in the pair with divtype 2: no SNP to divide by, no conflict.
  run_dir r;
  r.d.write("ped", "A1 S1 0\nS1 0 0\n");
  r.d.write("snp", snp_line("A1", std::string(20, '5') + std::string(20, '0')) +
                       snp_line("S1", std::string(20, '2') + std::string(20, '5')));
  auto res = r.run_files({"--divtype", "2", "--thr_call_rate", "0"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const auto t = tokens_of(r.d.read("Check_Parent_Pedigree.txt"));
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(t[3], "0");
  EXPECT_EQ(t[4], "0");
  EXPECT_EQ(t[8], "40");
  EXPECT_EQ(t[12], "Match");
}

// Log lines: the identifier field, 100 codes, and on each further line the next code in the
// 20-column field; the string under the codes it describes.
TEST(PelmarkCheck, FullLogLines) {
  run_dir r;
  r.d.write("ped", "A1 S1 0\nS1 0 0\n");
  const int n = 230;
  std::string a(n, '1'), s(n, '1');
  a[0] = '0', s[0] = '2';      // X
  a[100] = '2', s[100] = '2';  // + (the first code of the second line)
  a[150] = '5';                // 5
  a[229] = '0', s[229] = '0';  // + (the last code, alone on the third line's code field... and after it)
  r.d.write("snp", snp_line("A1", a) + snp_line("S1", s));
  ASSERT_EQ(r.run_files({"--full_log_checks", "--excl_thr_nb", "5"}).status, 0);
  const auto lines = lines_of(r.d.read("Check_Parent_Pedigree.txt"));
  std::string str(n, '-');
  str[0] = 'X', str[100] = '+', str[150] = '5', str[229] = '+';
  auto log = [&](const std::string& head, const std::string& v) {
    // 100, then 1 + 100, then the rest: 230 = 100 + 101 + 29.
    return std::vector<std::string>{head + " " + v.substr(0, 100), rj(v.substr(100, 1), 20) + " " + v.substr(101, 100),
                                    rj(v.substr(201, 1), 20) + " " + v.substr(202)};
  };
  std::vector<std::string> want;
  for (const auto& part : {log(pad("A1", 20), a), log(pad("S1", 20), s), log(std::string(20, ' '), str)})
    want.insert(want.end(), part.begin(), part.end());
  ASSERT_EQ(lines.size(), 1 + want.size());
  EXPECT_EQ(lines[0].substr(0, 12), "Animal-Sire ");
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(lines[k + 1], want[k]) << k;
  // A shorter identifier field (--alpha_size 4) is right-justified in the 20 columns.
  run_dir q;
  q.d.write("ped", "A1 S1 0\nS1 0 0\n");
  const std::string ones(20, '1');
  q.d.write("snp", snp_line("A1", "0101" + ones) + snp_line("S1", "2121" + ones));
  ASSERT_EQ(q.run_files({"--full_log_checks", "--alpha_size", "4"}).status, 0);
  const auto l = lines_of(q.d.read("Check_Parent_Pedigree.txt"));
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], std::string(16, ' ') + "A1   0101" + ones);
  EXPECT_EQ(l[2], std::string(16, ' ') + "S1   2121" + ones);
  EXPECT_EQ(l[3], std::string(21, ' ') + "X-X-" + std::string(20, '-'));
}

// Identifiers longer than 20 characters (--alpha_size 30) are written whole, right-justified in 30
// columns, in the pair, log, trio and tally files: cut to 20 these three would be one name.
TEST(PelmarkCheck, LongIdentifiersWrittenWhole) {
  const std::string a = "ANIMAL_WITH_A_LONG_NAME_01", s = "ANIMAL_WITH_A_LONG_NAME_02", d = "ANIMAL_WITH_A_LONG_NAME_03";
  run_dir r;
  r.d.write("ped", s + " 0 0\n" + d + " 0 0\n" + a + " " + s + " " + d + "\n");
  r.d.write("snp", snp_line(a, het_with(40, 5, '0')) + snp_line(s, het_with(40, 0, '1')) + snp_line(d, het_with(40, 5, '2')));
  auto res = r.run_files({"--alpha_size", "30", "--trio", "--full_log_checks"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const std::string ones = rj("1.0000", 10);
  const std::string sire_line = "Animal-Sire " + rj(a, 30) + " " + rj(s, 30) + " " + rj(0, 10) + rj(40, 10) + rj("0.0000", 10) +
                                rj(0, 6) + rj(0, 6) + rj(0, 6);
  const std::string dam_line = "Animal-Dam  " + rj(a, 30) + " " + rj(d, 30) + " " + rj(5, 10) + rj(40, 10) + rj("0.1250", 10) +
                               rj(0, 6) + rj(0, 6) + rj(0, 6) + " " + ones + " " + ones + " " + ones + " No-Match  ";
  const auto pairs = lines_of(r.d.read("Check_Parent_Pedigree.txt"));
  ASSERT_EQ(pairs.size(), 8u);
  EXPECT_EQ(pairs[0], sire_line + " 1.0000 1.0000 1.0000 Match     ");
  // Each log line's head takes the identifiers' 30 columns.
  EXPECT_EQ(pairs[1], pad(a, 30) + " " + het_with(40, 5, '0'));
  EXPECT_EQ(pairs[2], pad(s, 30) + " " + het_with(40, 0, '1'));
  EXPECT_EQ(pairs[3], std::string(30, ' ') + " " + std::string(40, '-'));
  EXPECT_EQ(pairs[4], dam_line);
  EXPECT_EQ(pairs[6], pad(d, 30) + " " + het_with(40, 5, '2'));
  const auto trio = lines_of(r.d.read("Check_Parent_Pedigree_Trio.txt"));
  ASSERT_GE(trio.size(), 1u);
  EXPECT_EQ(trio[0].substr(0, 16 + 3 * 31), "Animal-Sire-Dam " + rj(a, 30) + " " + rj(s, 30) + " " + rj(d, 30) + " ");
  EXPECT_NE(std::find(trio.begin(), trio.end(), sire_line + ones + ones + ones + " Match     "), trio.end());
  EXPECT_NE(std::find(trio.begin(), trio.end(), dam_line), trio.end());
  const auto stat = lines_of(r.d.read("Parent_Conflicts_Stat"));
  ASSERT_EQ(stat.size(), 6u);
  EXPECT_EQ(stat[3], rj("OrigId", 30) + "      #_sire  tot_#_sire       #_dam   tot_#_dam       #_ind   tot_#_ind");
  const std::set<std::string> rows(stat.begin() + 4, stat.end());
  EXPECT_EQ(rows, (std::set<std::string>{rj(d, 30) + rj(0, 12) + rj(0, 12) + rj(1, 12) + rj(1, 12) + rj(0, 12) + rj(0, 12),
                                         rj(a, 30) + rj(0, 12) + rj(0, 12) + rj(0, 12) + rj(0, 12) + rj(1, 12) + rj(2, 12)}));
}

// The family of the summary, the tallies and the reports (40 SNPs: count rule, 1 conflict allowed):
// A1 matches S1 and conflicts with D1 (5 opposing homozygotes, 5 trio conflicts); A2 has S1 (one
// opposing homozygote) and D2, which is genotyped with a low call rate and so not tested; A3 has a
// low call rate; A4 is not genotyped; X9 is genotyped only; "0 0 0" is a record without animal.
struct family : run_dir {
  family() {
    d.write("ped", "S1 0 0 2000\nD1 0 0 2001\nA1 S1 D1 2005\nA2 S1 D2 2006\nA3 S2 D1 2007\nA4 S1 0 2008\n0 0 0 0\n");
    d.write("snp", snp_line("S1", het_with(40, 10, '0')) + snp_line("D1", het_with(40, 10, '2')) +
                       snp_line("A1", het_with(40, 5, '0')) + snp_line("A2", het_with(40, 1, '2')) +
                       snp_line("D2", het_with(40, 10, '5')) + snp_line("A3", het_with(40, 8, '5')) +
                       snp_line("X9", het_with(40, 0, '1')));
  }
};

TEST(PelmarkCheck, SummaryTriosAndConflictTallies) {
  family f;
  auto res = f.run_files({"--yob", "--trio", "--msglev", "1"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_NE(res.out.find("\n Check all pedigree for parent-progeny conflicts\n"), std::string::npos) << res.out;
  std::vector<std::string> l = lines_of(res.out);
  auto at = std::find(l.begin(), l.end(), " Check all pedigree for parent-progeny conflicts");
  ASSERT_NE(at, l.end());
  const std::vector<std::string> got(at + 1, std::min(l.end(), at + 12));
  ASSERT_GE(got.size(), 11u);
  // In record order: the trio table at A1's trio, A3's low call rate, then the record without animal
  // after four records tested (S1 and D1 without parents, A1, A2).
  EXPECT_EQ(token_line(got[0]), "Set trio conflict table");
  EXPECT_EQ(token_line(got[1]), "Animal with low callrate : A3 8 0.800000012");
  EXPECT_EQ(token_line(got[2]), "missing id 4");
  const std::vector<std::string> summary = {"",
                                            " Records not tested (low call rate <  0.90 ): 1",
                                            "",
                                            " Records tested: 4",
                                            " Pair parent/progeny tested: 3",
                                            " Pair with conflicts: 1"};
  EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.begin() + 9), summary);
  EXPECT_EQ(token_line(got[9]), "Trio tested: 1");

  const auto pairs = lines_of(f.d.read("Check_Parent_Pedigree.txt"));
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(token_line(pairs[0]), "Animal-Sire A1 S1 0 40 0.0000 0 0 0 1.0000 1.0000 1.0000 Match");
  EXPECT_EQ(token_line(pairs[1]), "Animal-Dam A1 D1 5 40 0.1250 0 0 0 1.0000 1.0000 1.0000 No-Match");
  EXPECT_EQ(token_line(pairs[2]), "Animal-Sire A2 S1 1 40 0.0250 0 0 0 1.0000 1.0000 1.0000 Match");

  // Trio line, then the sire line with its rates side by side, then the dam line.
  const std::string ones = rj("1.0000", 10);
  EXPECT_EQ(f.d.read("Check_Parent_Pedigree_Trio.txt"),
            "Animal-Sire-Dam " + rj("A1", 20) + " " + rj("S1", 20) + " " + rj("D1", 20) + " " + rj(5, 10) + rj(40, 10) +
                rj("0.1250", 10) + rj(0, 6) + rj(0, 6) + rj(0, 6) + rj(0, 6) + " " + ones + " " + ones + " " + ones + " " +
                ones + " No-Match  \n" + "Animal-Sire " + rj("A1", 20) + " " + rj("S1", 20) + " " + rj(0, 10) + rj(40, 10) +
                rj("0.0000", 10) + rj(0, 6) + rj(0, 6) + rj(0, 6) + ones + ones + ones + " Match     \n" + "Animal-Dam  " +
                rj("A1", 20) + " " + rj("D1", 20) + " " + rj(5, 10) + rj(40, 10) + rj("0.1250", 10) + rj(0, 6) + rj(0, 6) +
                rj(0, 6) + " " + ones + " " + ones + " " + ones + " No-Match  \n");

  // Rows only for animals with a conflict: D1 as a dam, A1 with its own parents.
  const auto stat = lines_of(f.d.read("Parent_Conflicts_Stat"));
  ASSERT_EQ(stat.size(), 6u);
  EXPECT_EQ(stat[0], "");
  EXPECT_EQ(stat[1], "   Parent-Progeny Mendelian Conflicts present for 1 pair animals of 4");
  EXPECT_EQ(stat[2], " ");
  EXPECT_EQ(stat[3], "              OrigId      #_sire  tot_#_sire       #_dam   tot_#_dam       #_ind   tot_#_ind");
  const std::set<std::string> rows(stat.begin() + 4, stat.end());
  EXPECT_EQ(rows, (std::set<std::string>{rj("D1", 20) + rj(0, 12) + rj(0, 12) + rj(1, 12) + rj(1, 12) + rj(0, 12) + rj(0, 12),
                                         rj("A1", 20) + rj(0, 12) + rj(0, 12) + rj(0, 12) + rj(0, 12) + rj(1, 12) + rj(2, 12)}));

  // Without --trio: no trio file, no trio count.
  family g;
  auto plain = g.run_files({"--yob"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_FALSE(g.d.exists("Check_Parent_Pedigree_Trio.txt"));
  EXPECT_EQ(plain.out.find("Trio tested"), std::string::npos);
  EXPECT_EQ(plain.out.find("Set trio conflict table"), std::string::npos);
}

// Report lines of a family run, by animal (the report follows the table's order).
std::map<std::string, std::string> report_lines(const std::string& text) {
  std::map<std::string, std::string> m;
  for (const auto& l : lines_of(text)) m[l.substr(0, l.find(' '))] = l;
  return m;
}
std::string report_line(const std::string& a, const std::string& s, const std::string& d, int yob, const std::string& ws,
                        const std::string& wd) {
  return pad(a, 20) + " " + pad(s, 20) + " " + pad(d, 20) + " " + rj(yob, 10) + " " + pad(ws, 15) + " " + pad(wd, 15);
}

TEST(PelmarkCheck, CheckAndAssignmentReports) {
  family f;
  auto res = f.run_files({"--yob"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const auto check = report_lines(f.d.read("Check_ped"));
  const std::map<std::string, std::string> want = {
      {"S1", report_line("S1", "0", "0", 2000, "par_nogeno", "par_nogeno")},
      {"D1", report_line("D1", "0", "0", 2001, "par_nogeno", "par_nogeno")},
      {"A1", report_line("A1", "S1", "0", 2005, "Match", "No-Match")},         // the removed dam shows "0"
      {"A2", report_line("A2", "S1", "D2", 2006, "Match", "par_nogeno")},      // D2 not tested, code 0 kept
      {"A3", report_line("A3", "S2", "D1", 2007, "Not-Tested", "Not-Tested")}, // low call rate: code 4 twice
      {"A4", report_line("A4", "S1", "0", 2008, "par_nogeno", "par_nogeno")}};
  EXPECT_EQ(check, want);

  // --prnped 2: every table record, the parents never written shown "0"; a sire search writes the
  // assignment report, where a dam not searched is "Not-Tested" and a conflict "Not-Found".
  family g;
  res = g.run_files({"--yob", "--prnped", "2", "--seeksire_in_ped"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  const auto all = report_lines(g.d.read("Check_ped"));
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(all.at("D2"), report_line("D2", "0", "0", -2003, "par_nogeno", "par_nogeno"));
  EXPECT_EQ(all.at("X9"), report_line("X9", "0", "0", 0, "par_nogeno", "par_nogeno"));
  const auto assigned = report_lines(g.d.read("Assigned_ped"));
  EXPECT_EQ(assigned.size(), 9u);
  EXPECT_EQ(assigned.at("A1"), report_line("A1", "S1", "0", 2005, "Match", "Not-Tested"));
  EXPECT_NE(res.out.find("\n Output files\n     \"Check_ped\"\n     \"Assigned_ped\"\n"), std::string::npos) << res.out;

  // A dam conflict in the assignment report of a dam search is "Not-Found"; seektype 2 names it
  // "Assigned_all_".
  family h;
  res = h.run_files({"--yob", "--seekdam_in_ped", "--seektype", "2"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_EQ(report_lines(h.d.read("Assigned_all_ped")).at("A1"), report_line("A1", "S1", "0", 2005, "Not-Tested", "Not-Found"));
}

// A call rate equal to the threshold passes, for the animal and for its parent (10 of 40 codes
// missing: 0.75 exactly); one just below it is not tested: code 4 for the animal, the parent's code
// kept.
TEST(PelmarkCheck, CallRateEqualToTheThresholdPasses) {
  struct rate_case {
    const char* threshold;
    std::size_t pair_lines;
    std::string report;
  } cases[] = {{"0.75", 2, "Match"}, {"0.76", 0, "Not-Tested"}};
  for (const auto& c : cases) {
    run_dir r;
    r.d.write("ped", "A1 S1 D1\nS1 0 0\nD1 0 0\n");
    r.d.write("snp", snp_line("A1", het_with(40, 10, '5')) + snp_line("S1", het_with(40, 10, '5')) +
                         snp_line("D1", het_with(40, 0, '5')));
    auto res = r.run_files({"--thr_call_rate", c.threshold});
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ(lines_of(r.d.read("Check_Parent_Pedigree.txt")).size(), c.pair_lines) << c.threshold;
    const auto line = tokens_of(report_lines(r.d.read("Check_ped")).at("A1"));
    ASSERT_EQ(line.size(), 6u);
    EXPECT_EQ(line[4], c.report) << c.threshold;
    EXPECT_EQ(line[5], c.report) << c.threshold;
  }
  // The sire just below the threshold: not tested, its code (0) kept; the dam tested.
  run_dir r;
  r.d.write("ped", "A1 S1 D1\nS1 0 0\nD1 0 0\n");
  r.d.write("snp", snp_line("A1", het_with(40, 0, '5')) + snp_line("S1", het_with(40, 11, '5')) +
                       snp_line("D1", het_with(40, 10, '5')));
  ASSERT_EQ(r.run_files({"--thr_call_rate", "0.75"}).status, 0);
  const auto pairs = lines_of(r.d.read("Check_Parent_Pedigree.txt"));
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].substr(0, 12), "Animal-Dam  ");
  const auto line = tokens_of(report_lines(r.d.read("Check_ped")).at("A1"));
  EXPECT_EQ(line[1], "S1");
  EXPECT_EQ(line[4], "par_nogeno");
  EXPECT_EQ(line[5], "Match");
}

// A pedigree in another folder: the reports beside it, named so in the output list.
TEST(PelmarkCheck, ReportsBesideAPedigreeInAnotherFolder) {
  family f;
  std::filesystem::create_directories(f.d / "data");
  std::filesystem::rename(f.d / "ped", f.d / "data" / "ped.txt");
  auto res = f.run({"--pedfile", "data/ped.txt", "--snpfile", "snp", "--yob", "--seeksire_in_ped"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(f.d.exists("data/Check_ped.txt"));
  EXPECT_TRUE(f.d.exists("data/Assigned_ped.txt"));
  EXPECT_NE(res.out.find("\n Output files\n     \"data/Check_ped.txt\"\n     \"data/Assigned_ped.txt\"\n"), std::string::npos)
      << res.out;
  EXPECT_EQ(report_lines(f.d.read("data/Check_ped.txt")).size(), 6u);
}

// Brute-force counts of the codes of two or three animals.
struct brute {
  int oh = 0, miss = 0, trio = 0, trio_miss = 0;
};
brute count_pair(const std::string& a, const std::string& p) {
  brute b;
  for (std::size_t j = 0; j < a.size(); ++j) {
    b.oh += (a[j] == '0' && p[j] == '2') || (a[j] == '2' && p[j] == '0');
    b.miss += a[j] == '5' || p[j] == '5';
  }
  return b;
}
brute count_trio(const std::string& a, const std::string& s, const std::string& d) {
  brute b;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (a[j] == '5' || s[j] == '5' || d[j] == '5') {
      ++b.trio_miss;
      continue;
    }
    // The offspring's alleles, one from each parent: can the parents give this code?
    auto gives = [](char p, int allele) { return allele == 0 ? p != '2' : p != '0'; };
    const int o = a[j] - '0';
    const bool ok = o == 0   ? gives(s[j], 0) && gives(d[j], 0)
                    : o == 2 ? gives(s[j], 1) && gives(d[j], 1)
                             : (gives(s[j], 0) && gives(d[j], 1)) || (gives(s[j], 1) && gives(d[j], 0));
    b.trio += !ok;
  }
  return b;
}

// A pedigree of 1500 animals over 3000 SNPs (two batches of the check with its logs): every pair and
// trio line, every conflict string and every tally against a brute-force count of the codes.
TEST(PelmarkCheck, CountsAgainstABruteForceCount) {
  run_dir r;
  std::mt19937 gen(3);
  const int founders = 300, n = 1500, m = 3000;
  std::vector<std::string> codes(n + 1);
  std::vector<std::array<int, 2>> par(n + 1, {0, 0});
  auto id = [](int k) { return k == 0 ? std::string("0") : "N" + std::to_string(k); };
  std::string ped, snp;
  for (int i = 1; i <= n; ++i) {
    std::array<int, 2>& p = par[static_cast<std::size_t>(i)];
    std::array<int, 2> truth = {0, 0};
    if (i > founders) {
      p = {i % 17 ? 1 + static_cast<int>(gen() % 199) : 0, 200 + static_cast<int>(gen() % 100)};
      truth = {p[0] ? p[0] : 1, p[1]};
      if (i % 13 == 0) truth[0] = 1 + (truth[0] + 7) % 199;  // a recorded sire that is not the sire
    }
    ped += id(i) + " " + id(p[0]) + " " + id(p[1]) + "\n";
    // Gene dropping from the true parents, then errors at a rate of 0 to 4 % that puts the pair
    // counts on both sides of the 1 % rule, and missing codes (some animals below a call rate of 0.9).
    std::string& c = codes[static_cast<std::size_t>(i)];
    c.resize(m);
    const int errors = (i % 5) * 12, missing = i % 7 == 0 ? 400 : 30;
    for (int j = 0; j < m; ++j) {
      int x = static_cast<int>(gen() % 3);
      if (i > founders) {
        auto allele = [&](int q) {
          const char g = codes[static_cast<std::size_t>(q)][static_cast<std::size_t>(j)];
          return g == '0' ? 0 : g == '2' ? 1 : static_cast<int>(gen() % 2);
        };
        if (static_cast<int>(gen() % 1000) >= errors) x = allele(truth[0]) + allele(truth[1]);
      }
      c[static_cast<std::size_t>(j)] = static_cast<char>('0' + x);
      if (static_cast<int>(gen() % m) < missing) c[static_cast<std::size_t>(j)] = '5';
    }
    if (i % 11 != 0) snp += snp_line(id(i), c);  // some animals not genotyped
  }
  r.d.write("ped", ped);
  r.d.write("snp", snp);
  auto res = r.run_files({"--trio", "--divtype", "2", "--full_log_checks"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  auto genotyped = [&](int k) { return k > 0 && k % 11 != 0; };
  auto rate = [&](int k) {
    return 1.0f - static_cast<float>(std::count(codes[static_cast<std::size_t>(k)].begin(), codes[static_cast<std::size_t>(k)].end(), '5')) /
                      static_cast<float>(m);
  };
  auto testable = [&](int k) { return genotyped(k) && rate(k) >= 0.9f; };
  const auto lines = lines_of(r.d.read("Check_Parent_Pedigree.txt"));
  std::size_t at = 0;
  std::map<std::string, std::array<int, 6>> tally;  // #_sire tot_#_sire #_dam tot_#_dam #_ind tot_#_ind
  int pairs = 0, conflicts = 0;
  auto conflict = [&](int count, int d) { return static_cast<double>(static_cast<float>(count) / static_cast<float>(d)) > static_cast<double>(0.01f); };
  for (int i = founders + 1; i <= n; ++i) {
    if (!testable(i)) continue;
    for (int p = 0; p < 2; ++p) {
      const int q = par[static_cast<std::size_t>(i)][p];
      if (!testable(q)) continue;
      const brute b = count_pair(codes[static_cast<std::size_t>(i)], codes[static_cast<std::size_t>(q)]);
      ASSERT_LT(at + 3, lines.size());
      const auto t = tokens_of(lines[at]);
      ASSERT_EQ(t.size(), 13u) << lines[at];
      EXPECT_EQ(t[1], "N" + std::to_string(i));
      EXPECT_EQ(t[2], "N" + std::to_string(q));
      EXPECT_EQ(std::stoi(t[3]), b.oh) << lines[at];
      EXPECT_EQ(std::stoi(t[4]), m - b.miss) << lines[at];
      EXPECT_EQ(std::stoi(t[8]), b.miss) << lines[at];
      const bool c = conflict(b.oh, m - b.miss);
      EXPECT_EQ(t[12], c ? "No-Match" : "Match") << lines[at];
      // The string line: "X" opposing, "5" missing, "+" the same homozygote.
      const std::string& a = codes[static_cast<std::size_t>(i)];
      const std::string& s = codes[static_cast<std::size_t>(q)];
      std::string str;
      for (int j = 0; j < m; ++j) {
        const char x = a[static_cast<std::size_t>(j)], y = s[static_cast<std::size_t>(j)];
        str += x == '5' || y == '5' ? '5' : (x != '1' && y != '1') ? (x == y ? '+' : 'X') : '-';
      }
      std::string joined;
      // Each log takes ceil((m - 100) / 101) + 1 lines; the third log holds the string.
      const std::size_t per = 1 + (m - 100 + 100) / 101;
      for (std::size_t k = 0; k < per; ++k) {
        const std::string& l = lines[at + 1 + 2 * per + k];
        if (k == 0) {
          EXPECT_EQ(l.substr(0, 21), std::string(21, ' '));
        }
        joined += k == 0 ? l.substr(21) : l.substr(19, 1) + (l.size() > 21 ? l.substr(21) : "");
      }
      EXPECT_EQ(joined, str) << i << " " << q;
      at += 1 + 3 * per;
      ++pairs;
      conflicts += c;
      auto& tp = tally["N" + std::to_string(q)];
      auto& ti = tally["N" + std::to_string(i)];
      tp[2 * p + 1] += 1;
      ti[5] += 1;
      if (c) {
        tp[2 * p] += 1;
        ti[4] += 1;
      }
    }
  }
  EXPECT_EQ(at, lines.size());
  EXPECT_GT(conflicts, 10);
  EXPECT_LT(conflicts, pairs - 10);
  EXPECT_NE(res.out.find("\n Pair parent/progeny tested: " + std::to_string(pairs) + "\n Pair with conflicts: " +
                         std::to_string(conflicts) + "\n"),
            std::string::npos);

  // Trio lines (each with its four logs, then the sire and dam lines with theirs).
  const auto trio = lines_of(r.d.read("Check_Parent_Pedigree_Trio.txt"));
  std::vector<std::vector<std::string>> trio_lines;
  for (const auto& l : trio)
    if (l.rfind("Animal-Sire-Dam ", 0) == 0) trio_lines.push_back(tokens_of(l));
  std::size_t k = 0;
  for (int i = founders + 1; i <= n; ++i) {
    const int s = par[static_cast<std::size_t>(i)][0], d = par[static_cast<std::size_t>(i)][1];
    if (!testable(i) || !testable(s) || !testable(d)) continue;
    ASSERT_LT(k, trio_lines.size());
    const auto& t = trio_lines[k++];
    const brute b = count_trio(codes[static_cast<std::size_t>(i)], codes[static_cast<std::size_t>(s)], codes[static_cast<std::size_t>(d)]);
    EXPECT_EQ(t[1], "N" + std::to_string(i));
    EXPECT_EQ(std::stoi(t[4]), b.trio) << i;
    EXPECT_EQ(std::stoi(t[5]), m - b.trio_miss) << i;
    EXPECT_EQ(std::stoi(t[10]), b.trio_miss) << i;
    EXPECT_EQ(t[15], conflict(b.trio, m - b.trio_miss) ? "No-Match" : "Match");
  }
  EXPECT_EQ(k, trio_lines.size());
  EXPECT_GT(k, 100u);

  // The tallies of every animal with a conflict.
  std::map<std::string, std::array<int, 6>> listed;
  const auto stat = lines_of(r.d.read("Parent_Conflicts_Stat"));
  for (std::size_t j = 4; j < stat.size(); ++j) {
    const auto t = tokens_of(stat[j]);
    ASSERT_EQ(t.size(), 7u);
    listed[t[0]] = {std::stoi(t[1]), std::stoi(t[2]), std::stoi(t[3]), std::stoi(t[4]), std::stoi(t[5]), std::stoi(t[6])};
  }
  std::map<std::string, std::array<int, 6>> want;
  for (const auto& [id, v] : tally)
    if (v[0] + v[2] + v[4] > 0) want[id] = v;
  EXPECT_EQ(listed, want);
}

// The opposing-homozygote matrix: n^2 lines in row order, a zero diagonal, (i, j) = (j, i), missing
// codes never counted, every count that of a brute-force count.
TEST(PelmarkCheck, OpposingHomozygoteMatrix) {
  run_dir r;
  std::mt19937 gen(9);
  const int n = 37, m = 333;
  std::vector<std::string> codes;
  std::string ped, snp;
  for (int i = 0; i < n; ++i) {
    std::string c(m, '1');
    for (auto& x : c) x = "012225"[gen() % 6];
    if (i == 5) c = codes[2];  // the same genotypes twice
    codes.push_back(c);
    ped += "G" + std::to_string(i) + " 0 0\n";
    snp += snp_line("G" + std::to_string(i), c);
  }
  r.d.write("ped", ped);
  r.d.write("snp", snp);
  auto res = r.run_files({"--ohm"});
  ASSERT_EQ(res.status, 0) << res.out << res.err;
  EXPECT_TRUE(has_line(res.out, " calculation of OH matrix")) << res.out;
  const auto lines = lines_of(r.d.read("fort.567"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const std::string& l = lines[static_cast<std::size_t>(i * n + j)];
      EXPECT_EQ(l, "G" + std::to_string(i) + " G" + std::to_string(j) + " " +
                       std::to_string(count_pair(codes[static_cast<std::size_t>(i)], codes[static_cast<std::size_t>(j)]).oh));
    }
  EXPECT_EQ(lines[2 * n + 5], "G2 G5 0");
  EXPECT_EQ(lines[0], "G0 G0 0");
}

// plink1.9 on the example's genotypes: per trio the Mendel errors of --mendel at SNPs where none of
// the three is missing; per pair (each parent alone, --mendel-duos) those where neither is missing.
TEST(PelmarkCheck, ExampleTriosAndDuosAgainstPlink) {
  const std::string plink = installed("plink1.9");
  if (plink.empty()) GTEST_SKIP() << "plink1.9 is not installed (scripts/install-deps installs it): counts not compared";
  TempDir d;
  auto g = run(program_path("gen_example"), {"--out", d.path().string(), "--report", "0"}, d.path());
  ASSERT_EQ(g.status, 0) << g.err;
  std::vector<std::string> ids, codes;
  std::map<std::string, std::size_t> row;
  {
    std::istringstream in(d.read("true_genotypes.txt"));
    std::string id, c;
    while (in >> id >> c) {
      row[id] = ids.size();
      ids.push_back(id);
      codes.push_back(c);
    }
  }

  // The example's identifier pedigree, with the sires of every third animal of a genotyped sire
  // passed on to the next such animal: conflicts of every kind, missing codes among them.
  std::map<std::string, std::array<std::string, 2>> parents;
  {
    std::istringstream in(d.read("pedigree.txt"));
    std::vector<std::array<std::string, 4>> recs;
    std::string a, s, dm, y;
    while (in >> a >> s >> dm >> y) recs.push_back({a, s, dm, y});
    std::vector<std::size_t> moved;
    for (std::size_t k = 0; k < recs.size(); ++k)
      if (row.count(recs[k][1]) && row.count(recs[k][0]) && k % 3 == 0) moved.push_back(k);
    ASSERT_GT(moved.size(), 10u);
    const std::string first = recs[moved[0]][1];
    for (std::size_t k = 0; k + 1 < moved.size(); ++k) recs[moved[k]][1] = recs[moved[k + 1]][1];
    recs[moved.back()][1] = first;
    std::string text;
    for (const auto& r : recs) {
      if (r[0] == r[1]) continue;  // not a sire of itself
      parents[r[0]] = {r[1], r[2]};
      text += r[0] + " " + r[1] + " " + r[2] + " " + r[3] + "\n";
    }
    d.write("mixed.txt", text);
  }
  auto res = run(prog, {"--pedfile", "mixed.txt", "--snpfile", "true_genotypes.txt", "--trio", "--thr_call_rate", "0"}, d.path());
  ASSERT_EQ(res.status, 0) << res.out << res.err;

  // Ours: per (animal, parent) and per animal of a trio the count and the missing count.
  std::map<std::pair<std::string, std::string>, int> ours_pair;
  std::map<std::string, int> ours_trio;
  for (const auto& l : lines_of(d.read("Check_Parent_Pedigree.txt"))) {
    const auto t = tokens_of(l);
    ours_pair[{t[1], t[2]}] = std::stoi(t[3]);
  }
  for (const auto& l : lines_of(d.read("Check_Parent_Pedigree_Trio.txt")))
    if (l.rfind("Animal-Sire-Dam ", 0) == 0) ours_trio[tokens_of(l)[1]] = std::stoi(tokens_of(l)[4]);
  ASSERT_GT(ours_trio.size(), 20u);

  // A binary fileset of the genotypes with a .fam of the given parents (0 where left out).
  auto write_fileset = [&](const std::string& base, int keep) {  // keep: 0 both parents, 1 sire, 2 dam
    std::ofstream fam(d / (base + ".fam"));
    for (const auto& id : ids) {
      std::string s = "0", dm = "0";
      if (auto it = parents.find(id); it != parents.end()) {
        if (keep != 2 && row.count(it->second[0])) s = it->second[0];
        if (keep != 1 && row.count(it->second[1])) dm = it->second[1];
      }
      // Sexes: parents as sires or dams; others unknown.
      int sex = 0;
      for (const auto& [a, p] : parents) {
        if (p[0] == id) sex = 1;
        if (p[1] == id) sex = 2;
      }
      fam << "F " << id << ' ' << s << ' ' << dm << ' ' << sex << " -9\n";
    }
    write_bed_bim(d / base, codes);
  };
  // plink's Mendel errors of each child at SNPs where the members counted by us are all called.
  auto plink_errors = [&](const std::string& base, std::vector<std::string> extra, int keep) {
    write_fileset(base, keep);
    std::vector<std::string> a = {"--bfile", base, "--mendel", "--out", base, "--allow-no-sex"};
    a.insert(a.end(), extra.begin(), extra.end());
    auto p = run(plink, a, d.path());
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    std::map<std::string, int> errors;
    std::istringstream in(d.read(base + ".mendel"));
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      const auto t = tokens_of(line);
      if (t.size() < 4) continue;
      const std::string& kid = t[1];
      const std::size_t j = static_cast<std::size_t>(std::stoi(t[3].substr(1)) - 1);
      const auto& p2 = parents.at(kid);
      bool called = codes[row.at(kid)][j] != '5';
      if (keep != 2) called = called && codes[row.at(p2[0])][j] != '5';
      if (keep != 1) called = called && codes[row.at(p2[1])][j] != '5';
      if (called) ++errors[kid];
    }
    return errors;
  };
  const auto trios = plink_errors("trio", {}, 0);
  int conflicts = 0;
  for (const auto& [kid, n] : ours_trio) {
    EXPECT_EQ(trios.count(kid) ? trios.at(kid) : 0, n) << kid;
    conflicts += n;
  }
  EXPECT_GT(conflicts, 100);
  for (int keep : {1, 2}) {
    const auto duos = plink_errors(keep == 1 ? "sires" : "dams", {"--mendel-duos"}, keep);
    int compared = 0;
    for (const auto& [pair, n] : ours_pair) {
      const auto& p2 = parents.at(pair.first);
      if (p2[keep - 1] != pair.second) continue;
      ++compared;
      EXPECT_EQ(duos.count(pair.first) ? duos.at(pair.first) : 0, n) << pair.first << " " << pair.second;
    }
    EXPECT_GT(compared, 20);
  }
}

} // namespace
