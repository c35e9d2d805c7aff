// Torvane run end to end: options and usage, the pedigree reader and its error reports, checks,
// parents-first numbering and loops, groups and rounds, and the inbreeding of every method against
// a dense tabular computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/run.hpp"

using namespace testsupport;

namespace {

const std::string prog = program_path("torvane");

std::vector<std::string> tokens(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string t; in >> t;) v.push_back(t);
  return v;
}

bool has_line(const std::string& out, const std::string& line) {
  for (const auto& l : lines_of(out))
    if (l == line) return true;
  return false;
}

// The coefficients of a ".solinb" file by identifier, and the identifiers in file order.
struct solinb {
  std::map<std::string, double> f;
  std::vector<std::string> order;
};

solinb read_solinb(const std::string& text) {
  solinb s;
  for (const auto& l : lines_of(text)) {
    auto t = tokens(l);
    if (t.size() != 2) continue;
    s.f[t[0]] = std::stod(t[1]);
    s.order.push_back(t[0]);
  }
  return s;
}

// One pedigree record of a test: identifiers in a parents-first order (each parent listed before
// its progeny), "0" an unknown parent.
struct animal {
  std::string id, sire, dam;
};

// Inbreeding of every animal by the tabular method, densely: a(i, j) with i older than j is
// p_bee a(i, sire j) + 0.5 a(i, dam j), a(j, j) = 1 + 0.5 a(sire j, dam j), F = 0.5 a(sire, dam).
std::map<std::string, double> dense_inbreeding(const std::vector<animal>& ped, double p_bee = 0.5) {
  const std::size_t n = ped.size();
  std::map<std::string, long> index;
  for (std::size_t k = 0; k < n; ++k) index[ped[k].id] = static_cast<long>(k);
  auto parent = [&](const std::string& id) { return id == "0" ? -1L : index.at(id); };
  std::vector<double> a(n * n, 0.0);
  auto at = [&](long i, long j) -> double { return i < 0 || j < 0 ? 0.0 : a[static_cast<std::size_t>(std::min(i, j) * static_cast<long>(n) + std::max(i, j))]; };
  std::map<std::string, double> f;
  for (std::size_t j = 0; j < n; ++j) {
    const long s = parent(ped[j].sire), d = parent(ped[j].dam);
    for (std::size_t i = 0; i < j; ++i)
      a[i * n + j] = p_bee * at(static_cast<long>(i), s) + 0.5 * at(static_cast<long>(i), d);
    a[j * n + j] = 1.0 + 0.5 * at(s, d);
    f[ped[j].id] = 0.5 * at(s, d);
  }
  return f;
}

std::string ped_text(const std::vector<animal>& ped) {
  std::string t;
  for (const auto& a : ped) t += a.id + " " + a.sire + " " + a.dam + "\n";
  return t;
}

// A pedigree with inbreeding of several depths: full-sib and half-sib matings, an animal mated
// to its parent, consecutive full sibs, repeated matings across generations.
std::vector<animal> test_pedigree() {
  std::vector<animal> p = {
      {"F1", "0", "0"},     {"F2", "0", "0"},     {"F3", "0", "0"},     {"F4", "0", "0"},
      {"S1", "F1", "F2"},   {"S2", "F1", "F2"},   {"H1", "F1", "F3"},   {"M1", "S1", "S2"},
      {"M2", "S1", "S2"},   {"M3", "S1", "H1"},   {"P1", "S1", "M1"},   {"X1", "M1", "M2"},
      {"X2", "M3", "M2"},   {"X3", "P1", "X1"},   {"X4", "P1", "X1"},   {"Y1", "X3", "X4"},
      {"Y2", "X2", "F4"},   {"Z1", "Y1", "Y2"},   {"Z2", "Y1", "X4"},   {"Z3", "Z1", "Z2"},
  };
  // A few generated animals on top, mated at random among the last ones.
  std::uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
  for (int k = 0; k < 40; ++k) {
    const std::size_t n = p.size();
    const std::size_t s = n - 1 - (next() >> 8) % 12, d = n - 1 - (next() >> 8) % 12;
    if (s == d) continue;
    p.push_back({"G" + std::to_string(k), p[s].id, p[d].id});
  }
  return p;
}

// The fields of a dumped table record: identifier (first nlen characters) and the six integers.
struct record {
  std::string id;
  std::vector<long> ints;
};

std::map<std::string, record> records_after(const std::string& out, const std::string& title, int nlen = 20) {
  std::map<std::string, record> r;
  auto ls = lines_of(out);
  std::size_t k = 0;
  while (k < ls.size() && ls[k] != " " + title && ls[k] != title) ++k;
  const std::size_t width = static_cast<std::size_t>((nlen + 3) / 4 * 4);
  for (++k; k < ls.size(); ++k) {
    const std::string& l = ls[k];
    if (l.size() != 3 * (width + 1) + 60) break;
    record x;
    x.id = tokens(l.substr(0, width)).empty() ? "" : tokens(l.substr(0, width))[0];
    for (auto& t : tokens(l.substr(3 * (width + 1)))) x.ints.push_back(std::stol(t));
    r[x.id] = x;
  }
  return r;
}

// The identifiers of a table dump in the order it lists them.
std::vector<std::string> dump_order(const std::string& out, const std::string& title) {
  std::vector<std::string> ids;
  auto ls = lines_of(out);
  std::size_t k = 0;
  while (k < ls.size() && ls[k] != " " + title && ls[k] != title) ++k;
  for (++k; k < ls.size() && ls[k].size() == 3 * 21 + 60; ++k) ids.push_back(tokens(ls[k].substr(0, 20))[0]);
  return ids;
}

// ".rnpf" lines by identifier: positions of animal, sire, dam and the year.
std::map<std::string, std::vector<long>> read_rnpf(const std::string& text) {
  std::map<std::string, std::vector<long>> r;
  for (const auto& l : lines_of(text)) {
    auto t = tokens(l);
    if (t.size() != 5) continue;
    r[t[4]] = {std::stol(t[0]), std::stol(t[1]), std::stol(t[2]), std::stol(t[3])};
  }
  return r;
}

} // namespace

// ---- Options and usage ----

TEST(TorvaneOptions, UsageMessagesAndStops) {
  TempDir d;
  d.write("ped", "A 0 0\n");
  struct Case {
    std::vector<std::string> args;
    std::string line; // a line the run prints
    int status;
  };
  const std::vector<Case> cases = {
      {{}, "       ", 1},
      {{"--pedfile"}, "       ", 1},
      {{"--help", "--pedfile", "ped"}, "     Torvane --pedfile PEDFILE [ ... ]", 0},
      {{}, " Try \"torvane --help\" for the list of options.", 1},
      {{"--pedfile", "ped", "--method", "4"}, "      --method WRONG option <1,2,3>", 1},
      {{"--pedfile", "ped", "--method"}, "      --method METHOD not given !!", 1},
      {{"--pedfile", "ped", "--niter"}, "      --niter NITER not given !!", 1},
      {{"--pedfile", "ped", "--ngen"}, "      --ngen NGEN not given !!", 1},
      {{"--pedfile", "ped", "--mngen"}, "      --mngen MNGEN not given !!", 1},
      {{"--pedfile", "ped", "--p_bee"}, "      --p_bee \"p\" not given !!", 1},
      {{"--pedfile", "ped", "--alpha_size"}, "      --alpha_size n not given !!", 1},
      {{"--pedfile", "ped", "--fmt"}, "      --fmt FORMAT not given !!", 1},
      {{"--pedfile", "ped", "--sfile"}, "      --sirefile SIRE FILENAME not given !!", 1},
      {{"--pedfile", "ped", "--dfile"}, "      --sirefile DAM FILENAME not given !!", 1},
      {{"--pedfile", "ped", "--nrmcoeff_list"}, "      --nrmcoeff_list LIST FILENAME not given !!", 1},
      {{"--pedfile", "ped", "--niter", "5", "--upg"}, "      If --niter >1 --yob YOB need to be given", 1},
      {{"--pedfile", "ped", "--p_bee", "0.25", "--method", "3"}, "      p_bee and Method 3 options not supported", 1},
      {{"--pedfile", "ped", "--sfile", "sires"}, "      Error both sirefile and damfile need to be included", 1},
      {{"--pedfile", "ped", "--alpha_size", "51"}, "      nlen could not be > maxnlen", 1},
      {{"--pedfile", "ped", "--alpha_size", "0"}, "      nlen could not be < 1", 1},
      {{"--pedfile", "ped", "--fmt", "fixed"}, "      --fmt FORMAT, wrong input <\"free\", \"(...)\">  !!", 1},
      // Formats go to the fixed-format reader only: one that does not parse, or that reads a
      // column into anything but text, or has too few fields, is refused before any line is read.
      {{"--pedfile", "ped", "--fmt", "(a5,a5"}, "      --fmt FORMAT, wrong input <\"free\", \"(...)\">  !!", 1},
      {{"--pedfile", "ped", "--fmt", "(3i5)"}, "      --fmt FORMAT, wrong input <\"free\", \"(...)\">  !!", 1},
      {{"--pedfile", "ped", "--fmt", "(%s%s%s)"}, "      --fmt FORMAT, wrong input <\"free\", \"(...)\">  !!", 1},
      {{"--pedfile", "ped", "--yob", "--fmt", "(3a5)"}, "      --fmt FORMAT, wrong input <\"free\", \"(...)\">  !!", 1},
      {{"--pedfile", "ped", "--mngen", "-1"}, "Command argument NOT valid: -1", 1},
      {{"--pedfile", "ped", "--bogus"}, "Command argument NOT valid: --bogus", 1},
      {{"--pedfile", "nothere"}, "Error in open \"nothere\" file not exist", 2},
  };
  for (const auto& c : cases) {
    auto r = run(prog, c.args, d.path());
    std::string what;
    for (auto& a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
    // Usage lines are whole lines; the argument and file checks of the library are matched as
    // parts of their lines.
    if (c.line.rfind("      ", 0) == 0) {
      EXPECT_TRUE(has_line(r.out, c.line)) << what << "\n" << r.out;
    } else {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << what << "\n" << r.out;
    }
    if (c.line.rfind("      ", 0) == 0) {
      EXPECT_TRUE(has_line(r.out, "  USAGE")) << what;
    }
  }
}

// --help lists every option with its argument and a line on it, ends normally, and is not echoed
// as an option of a run.
TEST(TorvaneOptions, HelpListsEveryOption) {
  TempDir d;
  auto r = run(prog, {"--help"}, d.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(has_line(r.out, "    --help")) << r.out;
  const auto out = lines_of(r.out);
  const auto first = std::find(out.begin(), out.end(), "  OPTIONS");
  ASSERT_NE(first, out.end()) << r.out;
  for (const std::string o :
       {"--pedfile PEDFILE", "--method 1|2|3", "--yob", "--upg", "--niter N", "--ngen N", "--mngen N", "--p_bee p",
        "--fmt free|(format)", "--alpha_size L", "--prnrenped", "--onlyped", "--msglev n", "--nrmcoeff_list LIST",
        "--sfile SIRES", "--dfile DAMS", "--matings", "--nrmcoeff", "--allped", "--noallped", "--help"}) {
    const auto line = std::find_if(first, out.end(), [&](const std::string& l) { return l.rfind("    " + o + " ", 0) == 0; });
    ASSERT_NE(line, out.end()) << o << "\n" << r.out;
    EXPECT_GT(line->find_first_not_of(' ', 4 + o.size()), 4 + o.size() + 1) << *line;
  }
}

TEST(TorvaneOptions, EchoInFixedOrderAndValueChecks) {
  TempDir d;
  d.write("ped", "A 0 0\n");
  auto r = run(prog, {"--alpha_size", "8", "--msglev", "--noallped", "--method", "2", "--pedfile", "ped"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string echo = "\n Options\n    --pedfile ped\n    --method 2\n    --noallped\n    --msglev\n    --alpha_size 8\n";
  EXPECT_NE(r.out.find(echo), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Maximum length for alphanumeric fields: 8\n"), std::string::npos);
  EXPECT_FALSE(d.exists("ped.solinb")); // --noallped: nothing computed

  auto nlen = run(prog, {"--pedfile", "ped", "--alpha_size", "51"}, d.path());
  EXPECT_NE(nlen.out.find("     nlen: 51\n     maxnlen: 50\n"), std::string::npos) << nlen.out;

  // An integer option whose value is not an integer is an input-conversion failure.
  auto bad = run(prog, {"--pedfile", "ped", "--niter", "abc"}, d.path());
  EXPECT_EQ(bad.status, 2) << bad.out;

  // "freeform": only the first four characters are compared.
  auto ff = run(prog, {"--pedfile", "ped", "--fmt", "freeform"}, d.path());
  EXPECT_EQ(ff.status, 0) << ff.out;
}

// ---- Pedigree reader ----

TEST(TorvaneReader, NumbersByFirstAppearanceAndOrdersParentsFirst) {
  TempDir d;
  d.write("ped", "C A B\nA 0 0\nB 00 000\n");
  auto r = run(prog, {"--pedfile", "ped", "--msglev", "21", "--prnrenped"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto rec = records_after(r.out, "Full pedigree");
  ASSERT_EQ(rec.size(), 3u) << r.out;
  // Fields ren, stat, yob, upg, mate, list: C first met, then its sire A, then its dam B.
  EXPECT_EQ(rec["C"].ints, (std::vector<long>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(rec["A"].ints, (std::vector<long>{2, 1, 0, 0, 0, 0}));
  EXPECT_EQ(rec["B"].ints, (std::vector<long>{3, 1, 0, 0, 0, 0}));
  EXPECT_NE(r.out.find(" Ordering will be performed by: Parents with relationships first\n"), std::string::npos);
  EXPECT_NE(r.out.find(" Pedigree file \"ped\": 3 records\n"), std::string::npos);
  EXPECT_NE(r.out.find(" Total number of animals in pedigre: 3\n"), std::string::npos);
  auto rn = read_rnpf(d.read("ped.rnpf"));
  EXPECT_EQ(rn["A"], (std::vector<long>{1, 0, 0, 0}));
  EXPECT_EQ(rn["B"], (std::vector<long>{2, 0, 0, 0}));
  EXPECT_EQ(rn["C"], (std::vector<long>{3, 1, 2, 0}));
  // The whole record layout: each identifier as words of 4 characters and a blank, 6 x i10.
  std::string c_line = "C" + std::string(19, ' ') + " A" + std::string(19, ' ') + " B" + std::string(19, ' ') + " ";
  c_line += "         1         1         0         0         0         0";
  EXPECT_TRUE(has_line(r.out, c_line)) << r.out;
}

TEST(TorvaneReader, SameIdentifierErrorsAndParentCodes) {
  TempDir d;
  // A0 is an identifier; 0, 00 and 000 are unknown parents.
  d.write("ped", "A A B\nC D D\nE 0 0\n0 0 0\n0 S 0\nK A0 00\nC 0 E\n");
  auto r = run(prog, {"--pedfile", "ped", "--msglev", "21"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto pad = [](const std::string& s) { return s + std::string(20 - s.size(), ' '); };
  const std::string blank(20, ' ');
  const std::vector<std::string> expected = {
      "ID_equal_sireID " + pad("A") + " " + pad("A") + " " + pad("B"),
      "sireID_equal_damID " + pad("C") + " " + pad("D") + " " + pad("D"),
      "ID_equal_sireID " + blank + " " + blank + " " + blank,
      "ID_equal_damID " + blank + " " + blank + " " + blank,
      "ID_equal_damID " + blank + " " + pad("S") + " " + blank,
  };
  EXPECT_EQ(lines_of(d.read("ped.errors")), expected);
  EXPECT_NE(r.out.find(" Animals with pedigree errors: 5\n Check file: \"ped.errors\"\n"), std::string::npos) << r.out;
  // The second line of C replaces its parents; the duplicate is reported and the run goes on.
  EXPECT_NE(r.out.find(" duplicated animal C"), std::string::npos);
  // A failing line loses both parents before they are entered: B, D and S never are.
  auto sol = read_solinb(d.read("ped.solinb"));
  std::set<std::string> ids;
  for (const auto& [id, f] : sol.f) ids.insert(id);
  EXPECT_EQ(ids, (std::set<std::string>{"A", "A0", "C", "E", "K"}));
  auto rec = records_after(r.out, "Full pedigree");
  EXPECT_EQ(rec["A0"].ints[1], 0); // a parent without its own line
  EXPECT_EQ(rec["C"].ints[1], 1);
}

TEST(TorvaneReader, StopsOnBadLines) {
  TempDir d;
  struct Case {
    std::string ped;
    std::vector<std::string> extra;
    std::string line;
    int status;
  };
  const std::vector<Case> cases = {
      {"A 0 0\n\nB 0 0\n", {}, " Error in reading pedigree information, less than 3 columns!!", 1},
      {"A 0 0\n", {"--yob"}, " Error in reading pedigree information, less than 4 columns!!", 1},
      {"A 0 0 2000\n", {"--yob", "--upg"}, " Error in reading pedigree information, less than 5 columns!!", 1},
      {"A 0 0\n", {"--upg"}, " Error in reading pedigree information, less than 4 columns!!", 1},
      {"A 0 0 0\n", {"--upg"}, " if UPG option all individuals must have a upg code", 1},
      {"0 S D\n", {}, "db_hash: insertion of non-index field before any index entry", 1},
      {"A\t0 0\n", {}, "TAB was found, Use spaces to separeate columns in file: \"ped\"", 1},
      {"A 0 0\r\n", {}, "Mac old newline format detected in file: \"ped\"", 1},
      {"A 0 0 20x0\n", {"--yob"}, "", 2},
      {"A 0 0 20000000\n", {"--yob"}, " Error: year of birth 20000000 out of range (0 to 1000000) in line 1 of file \"ped\"", 1},
      {"A 0 0 -5\n", {"--yob", "--prnrenped"}, " Error: year of birth -5 out of range (0 to 1000000) in line 1 of file \"ped\"", 1},
      {"A B C 2000 -2147483648\n", {"--yob", "--upg"}, " Error: group code -2147483648 out of range (-1000000 to 1000000) in line 1 of file \"ped\"", 1},
      // An estimated year bounds the group tables like a year read from the file.
      {"B 0 0 1990\nA S 0 2000\n", {"--yob", "--ngen", "2000000000"}, " Error: estimated year of birth -1999998000 out of range (-1000000 to 1000000) in line 2 of file \"ped\"", 1},
  };
  for (const auto& c : cases) {
    d.write("ped", c.ped);
    std::vector<std::string> args = {"--pedfile", "ped"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(prog, args, d.path());
    EXPECT_EQ(r.status, c.status) << c.ped << r.out;
    // Messages of the library checks are matched as parts of their lines.
    if (!c.line.empty()) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.ped << r.out;
    }
  }
}

// Identifiers of up to 50 characters that differ only past the 40th are different animals.
TEST(TorvaneReader, LongIdentifiers) {
  TempDir d;
  const std::string base(44, 'X');
  const std::string s1 = base + "S1", d1 = base + "D1", c1 = base + "C1", c2 = base + "C2";
  d.write("ped", s1 + " 0 0\n" + d1 + " 0 0\n" + c1 + " " + s1 + " " + d1 + "\n" + c2 + " " + c1 + " " + d1 + "\n");
  auto r = run(prog, {"--pedfile", "ped", "--alpha_size", "50", "--method", "3"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto sol = read_solinb(d.read("ped.solinb"));
  ASSERT_EQ(sol.f.size(), 4u);
  EXPECT_DOUBLE_EQ(sol.f[c2], 0.25); // offspring of a dam and her son
  EXPECT_DOUBLE_EQ(sol.f[c1], 0.0);
}

TEST(TorvaneReader, IdentifierLengthLimit) {
  TempDir d;
  d.write("ped", "ABCDE 0 0\nABCDEF ABCDE 0\n");
  auto ok = run(prog, {"--pedfile", "ped", "--alpha_size", "6"}, d.path());
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_TRUE(has_line(d.read("ped.solinb"), "ABCDEF  0.0000000"));
  auto bad = run(prog, {"--pedfile", "ped", "--alpha_size", "5"}, d.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("\n   Error!! Id with length > nlen was found\n   Use --alpha_size paramter !!!\n"
                         "     ABCDEF ABCDE  0      \n   Lengths: 6 5 1 \n   nlen: 5\n"),
            std::string::npos)
      << bad.out;
}

TEST(TorvaneReader, UserFormatReadsTextColumns) {
  TempDir d;
  // Fixed columns of 4 characters; identifiers may touch each other.
  d.write("ped", "S1  0   0   2000\nD1  0   0   2000\nX1  S1  D1  2003\nX2  S1  D1  2003\nY1  X1  X2  2006\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--fmt", "(4a4)", "--method", "3"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Fields to read:  animal, sire, dam ,yob\n"), std::string::npos);
  auto sol = read_solinb(d.read("ped.solinb"));
  EXPECT_DOUBLE_EQ(sol.f["Y1"], 0.25);
  EXPECT_EQ(sol.f.size(), 5u);
  // A line the format cannot read (a year of letters) is an input-conversion failure.
  d.write("ped", "S1  0   0   20x0\n");
  auto bad = run(prog, {"--pedfile", "ped", "--yob", "--fmt", "(4a4)"}, d.path());
  EXPECT_EQ(bad.status, 2) << bad.out;
}

// ---- Years, checks and loops ----

TEST(TorvaneChecks, EstimatedYearsOfParentsWithoutTheirOwnLine) {
  TempDir d;
  d.write("ped", "A S 0 2010\nB S 0 2005\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--msglev", "21"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto rec = records_after(r.out, "Full pedigree");
  EXPECT_EQ(rec["S"].ints[1], 0);     // stat: no line of its own
  EXPECT_EQ(rec["S"].ints[2], -2002); // yob: min(2010, 2005) - ngen 3, negative as estimated
  EXPECT_EQ(rec["A"].ints[2], 2010);
  EXPECT_NE(r.out.find(" Min YOB: 2002 - Max YOB: 2010\n"), std::string::npos) << r.out;
  // Ordering by year: a known year keeps a parent whose year is estimated.
  EXPECT_EQ(r.out.find(" Animal: "), std::string::npos);
  EXPECT_NE(r.out.find(" Ordering will be performed by: Year of Birth\n"), std::string::npos);
}

TEST(TorvaneChecks, ParentsBornTooLateAreRemoved) {
  TempDir d;
  d.write("ped", "S0 0 0 2000\nS2 0 0 1998\nS3 0 0 1997\nA S0 0 2000\nB S2 0 2000\nC S3 0 2000\n");
  auto r0 = run(prog, {"--pedfile", "ped", "--yob"}, d.path());
  ASSERT_EQ(r0.status, 0) << r0.out;
  const std::string a_line = " Animal: A" + std::string(19, ' ') + " Born       2000  before Sire: S0" +
                             std::string(18, ' ') + " YOB       2000";
  EXPECT_TRUE(has_line(r0.out, a_line)) << r0.out;
  EXPECT_EQ(r0.out.find(" Animal: B"), std::string::npos);

  auto r2 = run(prog, {"--pedfile", "ped", "--yob", "--mngen", "2", "--prnrenped"}, d.path());
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_NE(r2.out.find(" Animal: A"), std::string::npos);
  EXPECT_NE(r2.out.find(" Animal: B"), std::string::npos); // two years earlier: removed
  EXPECT_EQ(r2.out.find(" Animal: C"), std::string::npos); // three years earlier: kept
  auto rn = read_rnpf(d.read("ped.rnpf"));
  EXPECT_EQ(rn["A"][1], 0);
  EXPECT_EQ(rn["B"][1], 0);
  EXPECT_EQ(rn["C"][1], rn["S3"][0]);
  EXPECT_EQ(rn["C"][3], 2000);
}

TEST(TorvaneChecks, UnknownYearDoesNotRemoveParents) {
  TempDir d;
  // Parents-first ordering with --yob: neither a progeny without a year nor a parent without
  // one is compared, so the parents stay.
  d.write("ped", "S 0 0 0\nD 0 0 1990\nA S D 0\nB S D 2000\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--prnrenped", "--method", "3"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(" Animal: "), std::string::npos) << r.out;
  auto rn = read_rnpf(d.read("ped.rnpf"));
  EXPECT_EQ(rn["A"][1], rn["S"][0]);
  EXPECT_EQ(rn["A"][2], rn["D"][0]);
  EXPECT_EQ(rn["B"][1], rn["S"][0]);
}

TEST(TorvaneChecks, StopsOnMissingYearsAndCodes) {
  TempDir d;
  d.write("ped", "A 0 0 2000\nB A 0 0\n");
  auto y = run(prog, {"--pedfile", "ped", "--yob"}, d.path());
  EXPECT_EQ(y.status, 1);
  EXPECT_NE(y.out.find("Some animal does not have YOB and can not be estimated"), std::string::npos) << y.out;
  EXPECT_TRUE(has_line(y.out, " UPG method not suitable, run assuming no YOB"));

  d.write("ped", "A S 0 1\nS 0 0 2\nB P 0 1\n");
  auto u = run(prog, {"--pedfile", "ped", "--upg"}, d.path());
  EXPECT_EQ(u.status, 1);
  EXPECT_TRUE(has_line(u.out, "Animal ID: \"P\" does not have an upg code")) << u.out;

  // Parents first with groups by year: an animal without a year has no group, refused before
  // its unknown parents could be taken for animals.
  d.write("ped", "A 0 0 2000\nB 0 0 2004\nC 0 0 0\n");
  auto g = run(prog, {"--pedfile", "ped", "--yob", "--prnrenped"}, d.path());
  EXPECT_EQ(g.status, 1) << g.out;
  EXPECT_NE(g.out.find("error not upg code"), std::string::npos) << g.out;
}

TEST(TorvaneChecks, LoopsAreReportedAndTheirAnimalsKeepNoParents) {
  TempDir d;
  // A and B are each other's sire; C descends from A, E from C; F and its progeny G are sound.
  d.write("ped", "A B 0\nB A 0\nC A F\nE C G\nF 0 0\nG F 0\n");
  for (const std::string method : {"1", "2", "3"}) {
    auto r = run(prog, {"--pedfile", "ped", "--method", method, "--prnrenped"}, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Animals with \"loops\" in pedigree: 4\n Check file: \"ped.animals_in_loops\"\n"),
              std::string::npos)
        << r.out;
    std::set<std::string> in_loops;
    for (const auto& l : lines_of(d.read("ped.animals_in_loops"))) in_loops.insert(tokens(l)[0]);
    EXPECT_EQ(in_loops, (std::set<std::string>{"A", "B", "C", "E"}));
    // Every animal has a position 1..n, each parent before its progeny.
    auto rn = read_rnpf(d.read("ped.rnpf"));
    std::set<long> pos;
    for (const auto& [id, v] : rn) {
      pos.insert(v[0]);
      EXPECT_LT(v[1], v[0]) << id;
      EXPECT_LT(v[2], v[0]) << id;
    }
    EXPECT_EQ(pos, (std::set<long>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rn["A"][1], 0);
    EXPECT_EQ(rn["E"][1], 0);
    EXPECT_EQ(rn["G"][1], rn["F"][0]);
    auto sol = read_solinb(d.read("ped.solinb"));
    EXPECT_EQ(sol.f.size(), 6u);
    for (const auto& [id, f] : sol.f) EXPECT_EQ(f, 0.0) << id;
  }
}

// Every per-animal file follows the order of the table's slots, not the order of the file.
TEST(TorvaneChecks, FilesFollowTableOrder) {
  TempDir d;
  std::string text;
  for (int k = 0; k < 40; ++k) text += "N" + std::to_string(k) + " " + (k < 2 ? "0 0" : "N0 N1") + "\n";
  // A loop at the end: L1 and L2 are each other's sire.
  text += "L1 L2 0\nL2 L1 0\n";
  d.write("ped", text);
  auto r = run(prog, {"--pedfile", "ped", "--msglev", "21", "--prnrenped"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto table = dump_order(r.out, "Full pedigree");
  ASSERT_EQ(table.size(), 42u) << r.out;
  std::vector<std::string> in_file;
  for (const auto& l : lines_of(text)) in_file.push_back(tokens(l)[0]);
  ASSERT_NE(table, in_file); // the check below would prove nothing otherwise
  EXPECT_EQ(read_solinb(d.read("ped.solinb")).order, table);
  std::vector<std::string> rnpf, loops, loops_expected;
  for (const auto& l : lines_of(d.read("ped.rnpf"))) rnpf.push_back(tokens(l)[4]);
  EXPECT_EQ(rnpf, table);
  for (const auto& l : lines_of(d.read("ped.animals_in_loops"))) loops.push_back(tokens(l)[0]);
  for (const auto& id : table)
    if (id[0] == 'L') loops_expected.push_back(id);
  EXPECT_EQ(loops, loops_expected);
  // The two elapsed-time lines: the text and a field of 10 columns.
  for (const std::string text : {" Elapsed time after checks: ", " Elapsed time for renumber using Parent First: "}) {
    bool found = false;
    for (const auto& l : lines_of(r.out))
      if (l.rfind(text, 0) == 0) found = l.size() == text.size() + 10 && l[text.size() + 6] == '.';
    EXPECT_TRUE(found) << text << "\n" << r.out;
  }
}

// ---- Inbreeding ----

TEST(TorvaneInbreeding, FullSibAndHalfSibMatingsAndClasses) {
  TempDir d;
  // Y: full-sib mating of founders' progeny (F 0.25); H: half-sib mating (F exactly 0.125).
  d.write("ped", "S 0 0\nD 0 0\nE 0 0\nX1 S D\nX2 S D\nY X1 X2\nH1 S E\nH X1 H1\n");
  for (const std::string method : {"1", "2", "3"}) {
    auto r = run(prog, {"--pedfile", "ped", "--method", method}, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    auto sol = read_solinb(d.read("ped.solinb"));
    EXPECT_DOUBLE_EQ(sol.f["Y"], 0.25) << method;
    EXPECT_DOUBLE_EQ(sol.f["H"], 0.125) << method;
    const std::string table =
        " Inbreeding (%) class        N       %\n"
        " -------------------------------------\n"
        "              =  0.00        6   75.00\n"
        "         0.00 -  6.25        0    0.00\n"
        "         6.25 - 12.50        1   12.50\n"
        "        12.50 - 18.75        0    0.00\n"
        "        18.75 - 25.00        1   12.50\n"
        "              > 25.00        0    0.00\n";
    EXPECT_NE(r.out.find(table), std::string::npos) << r.out;
    // Table order: every animal, including parents without their own line; F10.7 after the
    // identifier at its full width.
    EXPECT_TRUE(has_line(d.read("ped.solinb"), "Y" + std::string(19, ' ') + "  0.2500000"));
    EXPECT_EQ(sol.order.size(), 8u);
  }
  auto r2 = run(prog, {"--pedfile", "ped", "--method", "2"}, d.path());
  auto ls = lines_of(r2.out);
  std::size_t k = 0;
  while (k < ls.size() && ls[k] != " Sparse Matrix Coefficients") ++k;
  ASSERT_LT(k + 3, ls.size()) << r2.out;
  EXPECT_EQ(tokens(ls[k + 1]), (std::vector<std::string>{"n", ":", "8"}));
  EXPECT_EQ(tokens(ls[k + 2])[0], "nel");
  EXPECT_GT(std::stol(tokens(ls[k + 3])[2]), 0);
  EXPECT_NE(r2.out.find(" Calculating Inbreeding coefficients with Recursive method (coeff in memory)\n"), std::string::npos);
}

TEST(TorvaneInbreeding, AllMethodsEqualDenseTabularComputation) {
  TempDir d;
  const auto ped = test_pedigree();
  d.write("ped", ped_text(ped));
  const auto ref = dense_inbreeding(ped);
  double largest = 0;
  for (const auto& [id, f] : ref) largest = std::max(largest, f);
  ASSERT_GT(largest, 0.3); // the fixture reaches deep inbreeding
  for (const std::string method : {"1", "2", "3"}) {
    auto r = run(prog, {"--pedfile", "ped", "--method", method}, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    auto sol = read_solinb(d.read("ped.solinb"));
    ASSERT_EQ(sol.f.size(), ref.size());
    for (const auto& [id, f] : ref) EXPECT_NEAR(sol.f[id], f, 1e-7) << method << " " << id;
  }
  // The weight of the sire term changes the relationships the recursion builds on.
  const auto ref25 = dense_inbreeding(ped, 0.25);
  auto r = run(prog, {"--pedfile", "ped", "--p_bee", "0.25"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto sol = read_solinb(d.read("ped.solinb"));
  for (const auto& [id, f] : ref25) EXPECT_NEAR(sol.f[id], f, 1e-7) << id;
  EXPECT_GT(std::abs(ref25.at("Z3") - ref.at("Z3")), 1e-3);
}

TEST(TorvaneInbreeding, PedigreeGivenYoungestFirst) {
  TempDir d;
  // The same pedigree with its lines reversed: numbering and positions change, the
  // coefficients do not.
  const auto ped = test_pedigree();
  const auto ref = dense_inbreeding(ped);
  std::string text;
  for (auto it = ped.rbegin(); it != ped.rend(); ++it) text += it->id + " " + it->sire + " " + it->dam + "\n";
  d.write("ped", text);
  for (const std::string method : {"1", "3"}) {
    auto r = run(prog, {"--pedfile", "ped", "--method", method}, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("loops"), std::string::npos);
    auto sol = read_solinb(d.read("ped.solinb"));
    for (const auto& [id, f] : ref) EXPECT_NEAR(sol.f[id], f, 1e-7) << method << " " << id;
  }
}

TEST(TorvaneInbreeding, GeneratedExamplePedigree) {
  TempDir d;
  auto g = run(program_path("gen_example"),
               {"--out", d.path().string(), "--animals", "600", "--generations", "6", "--snps", "0"}, d.path());
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  std::vector<animal> ped;
  for (const auto& l : lines_of(d.read("pedigree.txt"))) {
    auto t = tokens(l);
    ASSERT_GE(t.size(), 4u);
    ped.push_back({t[0], t[1], t[2]});
  }
  const auto ref = dense_inbreeding(ped);
  for (const std::string method : {"1", "2", "3"}) {
    auto r = run(prog, {"--pedfile", "pedigree.txt", "--yob", "--method", method}, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    auto sol = read_solinb(d.read("pedigree.txt.solinb"));
    ASSERT_EQ(sol.f.size(), ref.size());
    for (const auto& [id, f] : ref) EXPECT_NEAR(sol.f[id], f, 1e-7) << method << " " << id;
  }
}

TEST(TorvaneInbreeding, GroupRoundsCarryGroupMeans) {
  TempDir d;
  // E (2004) is a full-sib mating's offspring (F 0.25); X (2004) has unknown parents and takes
  // the mean of its year's animals with known parents from the second round on.
  d.write("ped", "A 0 0 2000\nB 0 0 2000\nC A B 2002\nD A B 2002\nE C D 2004\nX 0 0 2004\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--niter", "5"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto sol = read_solinb(d.read("ped.solinb"));
  EXPECT_DOUBLE_EQ(sol.f["E"], 0.25);
  EXPECT_DOUBLE_EQ(sol.f["X"], 0.25);
  EXPECT_DOUBLE_EQ(sol.f["C"], 0.0);
  // Round 1 mean 0.25/6, round 2 0.5/6, round 3 unchanged: three rounds.
  auto blocks = lines_of(d.read("ped.inbavgs"));
  int rounds = 0;
  for (const auto& l : blocks)
    if (l.rfind(" Round: ", 0) == 0) ++rounds;
  EXPECT_EQ(rounds, 3) << d.read("ped.inbavgs");
  EXPECT_NE(r.out.find(" Average inbreeding (%):    8.33333  # of  animals:          6\n"), std::string::npos) << r.out;
  // The last block's table equals the table printed at the end: 2004 holds E's 0.25 over its
  // 2 animals.
  const std::string table = " 2000          2      0.000\n 2002          2      0.000\n 2004          2     12.500\n";
  EXPECT_NE(r.out.find(" code   num_anim    avg_inb\n --------------------------\n" + table), std::string::npos) << r.out;
  const std::string text = d.read("ped.inbavgs");
  EXPECT_EQ(text.substr(text.size() - table.size()), table);
  EXPECT_NE(r.out.find(" Calculating Inbreeding coefficients with Recursive method based on: YOB\n"), std::string::npos);

  // Method 2 gives the same rounds.
  auto r2 = run(prog, {"--pedfile", "ped", "--yob", "--niter", "5", "--method", "2"}, d.path());
  ASSERT_EQ(r2.status, 0) << r2.out;
  auto sol2 = read_solinb(d.read("ped.solinb"));
  for (const auto& [id, f] : sol.f) EXPECT_DOUBLE_EQ(sol2.f[id], f) << id;

  // No round: every coefficient is still unset and falls in no class.
  auto r0 = run(prog, {"--pedfile", "ped", "--yob", "--niter", "0"}, d.path());
  EXPECT_EQ(r0.status, 1);
  EXPECT_NE(r0.out.find("Error class not assigned"), std::string::npos) << r0.out;
}

TEST(TorvaneInbreeding, GroupsWithoutInbreedingConvergeInOneRound) {
  TempDir d;
  d.write("ped", "A 0 0 2000 1\nB 0 0 2000 2\nC A B 2003 1\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--upg", "--niter", "4"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Min UPG: 1 - Max UPG: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" based on: UPG\n"), std::string::npos);
  EXPECT_NE(r.out.find("              =  0.00        3  100.00\n"), std::string::npos) << r.out;
  int rounds = 0;
  for (const auto& l : lines_of(r.out))
    if (l.rfind(" Round: ", 0) == 0) ++rounds;
  EXPECT_EQ(rounds, 1);
}

TEST(TorvaneInbreeding, MethodThreeWithYearsAndOnlyPed) {
  TempDir d;
  d.write("ped", "S 0 0 2000\nD 0 0 2000\nX1 S D 2003\nX2 S D 2003\nY X1 X2 2006\n");
  auto r = run(prog, {"--pedfile", "ped", "--yob", "--method", "3"}, d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Ordering will be performed by: Parents with relationships first\n"), std::string::npos);
  EXPECT_TRUE(has_line(r.out, " M&L method, no upg code assigned"));
  EXPECT_NE(r.out.find(" Calculating Inbreeding coefficients with Meuwissen & Luo method\n"), std::string::npos);
  EXPECT_TRUE(d.exists("ped.inbavgs"));
  EXPECT_EQ(d.read("ped.inbavgs"), "");
  EXPECT_DOUBLE_EQ(read_solinb(d.read("ped.solinb")).f["Y"], 0.25);

  TempDir e;
  e.write("ped", "S 0 0\nD 0 0\nX S D\n");
  auto o = run(prog, {"--pedfile", "ped", "--onlyped"}, e.path());
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(e.exists("ped.rnpf"));
  EXPECT_FALSE(e.exists("ped.solinb"));
  EXPECT_FALSE(e.exists("ped.inbavgs"));
  EXPECT_NE(o.out.find(" Print renumber pedigree file to \"ped.rnpf\"\n"), std::string::npos);
  EXPECT_EQ(o.out.find("Calculating"), std::string::npos);
}

// Generations of several thousand animals are shared out among threads: the coefficients must be
// those of the recursive method.
TEST(TorvaneInbreeding, LargeGenerationsAgreeWithTheRecursion) {
  TempDir d;
  auto g = run(program_path("gen_example"),
               {"--out", d.path().string(), "--animals", "16000", "--generations", "4", "--snps", "0"}, d.path());
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  std::map<std::string, double> by_method[2];
  int k = 0;
  for (const std::string method : {"1", "3"}) {
    auto r = run(prog, {"--pedfile", "pedigree.txt", "--method", method}, d.path());
    ASSERT_EQ(r.status, 0) << r.out;
    by_method[k++] = read_solinb(d.read("pedigree.txt.solinb")).f;
  }
  ASSERT_EQ(by_method[0].size(), 16000u);
  int inbred = 0;
  for (const auto& [id, f] : by_method[0]) {
    EXPECT_NEAR(by_method[1][id], f, 1e-7) << id;
    inbred += f > 0;
  }
  EXPECT_GT(inbred, 50); // the comparison means something
}

// Method 3 shares its generations out among threads: the files and the log are the same to the
// byte whatever the number of threads (the elapsed-time line aside).
TEST(TorvaneInbreeding, MethodThreeIsTheSameOnAnyNumberOfThreads) {
  TempDir d;
  auto g = run(program_path("gen_example"),
               {"--out", d.path().string(), "--animals", "12000", "--generations", "4", "--snps", "0"}, d.path());
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  std::string solinb[3], rnpf[3], log[3];
  const int threads[3] = {1, 2, 8};
  for (int k = 0; k < 3; ++k) {
    auto r = run(prog, {"--pedfile", "pedigree.txt", "--method", "3", "--prnrenped"}, d.path(), "",
                 {"OMP_NUM_THREADS=" + std::to_string(threads[k])});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    solinb[k] = d.read("pedigree.txt.solinb");
    rnpf[k] = d.read("pedigree.txt.rnpf");
    for (const auto& line : lines_of(r.out))
      if (line.find("Elapsed time") == std::string::npos) log[k] += line + "\n";
  }
  ASSERT_GT(solinb[0].size(), 12000u * 10);
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(solinb[k], solinb[0]) << threads[k] << " threads";
    EXPECT_EQ(rnpf[k], rnpf[0]) << threads[k] << " threads";
    EXPECT_EQ(log[k], log[0]) << threads[k] << " threads";
  }
}

// A sire line of 35 generations, each sire mated to an unrelated founder dam listed first: no
// animal is inbred, though the sum of Meuwissen & Luo leaves a rounding residue below 0 from the
// 29th generation on. Every method classes every animal at 0 and writes 0.
TEST(TorvaneInbreeding, DeepSireLineOfUnrelatedMatingsIsNotInbred) {
  TempDir d;
  std::string ped;
  for (int g = 1; g <= 35; ++g) ped += "D" + std::to_string(g) + " 0 0\n";
  ped += "S0 0 0\n";
  for (int g = 1; g <= 35; ++g) ped += "S" + std::to_string(g) + " S" + std::to_string(g - 1) + " D" + std::to_string(g) + "\n";
  d.write("ped", ped);
  for (const std::string method : {"1", "2", "3"}) {
    auto r = run(prog, {"--pedfile", "ped", "--method", method}, d.path());
    ASSERT_EQ(r.status, 0) << method << "\n" << r.out;
    EXPECT_TRUE(has_line(r.out, "              =  0.00       71  100.00")) << method << "\n" << r.out;
    const solinb s = read_solinb(d.read("ped.solinb"));
    ASSERT_EQ(s.f.size(), 71u);
    EXPECT_EQ(d.read("ped.solinb").find("-0.0000000"), std::string::npos) << method;
    for (const auto& [id, f] : s.f) EXPECT_EQ(f, 0.0) << method << " " << id;
  }
}

// No output of a run is the pedigree, by name, symbolic or hard link: each is refused before
// anything is written and the pedigree stays whole.
TEST(TorvaneFiles, OutputsLinkedToThePedigreeAreRefused) {
  namespace fs = std::filesystem;
  const std::string ped = "A 0 0 2000\nB 0 0 2000\nC A B 2003\n";
  struct Case { const char* output; const char* link; std::vector<std::string> more; };
  const Case cases[] = {
      {"ped.solinb", "sym", {}},         {"ped.errors", "hard", {}},
      {"ped.inbavgs", "sym", {"--yob"}}, {"ped.rnpf", "hard", {"--prnrenped"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("ped", ped);
    if (std::string(c.link) == "sym") fs::create_symlink("ped", d.path() / c.output);
    else fs::create_hard_link(d.path() / "ped", d.path() / c.output);
    std::vector<std::string> args = {"--pedfile", "ped"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto r = run(prog, args, d.path());
    EXPECT_EQ(r.status, 1) << c.output << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("is the input file \"ped\""), std::string::npos) << c.output << "\n" << r.err;
    EXPECT_EQ(d.read("ped"), ped) << c.output;
  }
}

// A run that stops does not put the outputs it had open (the averages file, empty until the
// rounds, and the error listing) over those of the good run before: each stays byte for byte, and
// a line names every file left.
TEST(TorvaneFiles, StopLeavesTheOutputsOfTheRunBefore) {
  TempDir d;
  std::string ped;
  const auto p = test_pedigree();
  for (std::size_t k = 0; k < p.size(); ++k) ped += p[k].id + " " + p[k].sire + " " + p[k].dam + " " + std::to_string(1990 + k) + "\n";
  d.write("ped", ped);
  ASSERT_EQ(run(prog, {"--pedfile", "ped", "--yob"}, d.path()).status, 0);
  const auto good = files_of(d.path());
  ASSERT_GT(good.at("ped.inbavgs").size(), 0u);
  std::string bad = ped;
  bad.replace(bad.rfind(" 20"), 5, " 20x0");
  d.write("ped", bad);
  auto r = run(prog, {"--pedfile", "ped", "--yob"}, d.path());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  for (const char* f : {"ped.inbavgs", "ped.errors"})
    EXPECT_NE(r.err.find("Output file \"" + std::string(f) + "\" not written"), std::string::npos) << r.err;
  auto now = files_of(d.path());
  now["ped"] = ped;
  EXPECT_EQ(now, good);
}

// Inputs read strictly: numbers that do not read, identifiers longer than --alpha_size, an empty
// pedigree; stops about a pedigree line name the file and line. A long file name is held whole.
TEST(TorvaneFiles, StrictInputs) {
  const std::string id60(60, 'x'), id60b = std::string(59, 'x') + "y";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string ped;
    int status;
    const char* message; // in standard output or error
  };
  const std::string good = "A 0 0\nB 0 0\nC A B\n";
  const Case cases[] = {
      {"p_bee not a number", {"--p_bee", "abc"}, good, 2, "Value \"abc\" does not read as a real number: option --p_bee"},
      {"p_bee past single precision", {"--p_bee", "1e39"}, good, 2, "Value \"1e39\" does not read"},
      {"ID past alpha_size", {"--alpha_size", "50"}, "A 0 0\n" + id60 + " 0 0\n" + id60b + " 0 0\n", 1,
       " ID too long in file ped, line 2\n"},
      {"empty pedigree", {}, "", 2, "No animals in file ped"},
      {"two columns", {}, "A 0 0\nB 0\n", 1, " columns!!\n in file ped, line 2\n"},
      {"unknown animal with parents", {}, "A 0 0\nB 0 0\n0 A B\n", 1, " with a known parent in file ped, line 3\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("ped", c.ped);
    std::vector<std::string> args = {"--pedfile", "ped"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(prog, args, d.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
  TempDir d;
  const std::string name = std::string(120, 'p'), prefix = std::string(100, 'p');
  d.write(prefix, good);
  auto r = run(prog, {"--pedfile", name}, d.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Error in open \"" + name + "\" file not exist"), std::string::npos) << r.out;
}
