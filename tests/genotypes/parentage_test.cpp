// Parent-progeny Mendelian conflicts: the pair count and decision, the trio table and its counts,
// the check's layouts, modes and SNP decision on a hand-made pedigree, its per-SNP and per-pair
// counts against a brute-force count, the parent search, and the per-SNP counts of duos against
// plink1.9 when it is installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "genotypes/mendelian.hpp"
#include "helpers.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/modules.hpp"

namespace {

using namespace gtest_genotypes;
using testsupport::capture_stdout;
using testsupport::InDir;
using testsupport::lines_of;
using testsupport::TempDir;
using testsupport::token_line;
using testsupport::tokens_of;

// Lets the tests write genotype codes as plain int literals, including values outside the coding
// such as -1, and casts each one to the 8-bit type the functions take.
std::vector<std::int8_t> v8(std::initializer_list<int> l) {
  std::vector<std::int8_t> v;
  for (int x : l) v.push_back(static_cast<std::int8_t>(x));
  return v;
}

TEST(PairTest, OpposingHomozygotesAndTheDecision) {
  // Only (0, 2) and (2, 0) count; 1, 5 and any other code never do.
  EXPECT_EQ(genotypes::count_opposing_homozygotes(v8({0, 2, 0, 2, 1, 5, 3, 4, -1, 0, 2}), v8({2, 0, 0, 2, 1, 5, 1, 0, 2, 5, 4})), 2);
  // The first list is empty while the second holds a code, so there is no position to compare and
  // the result must be 0.
  EXPECT_EQ(genotypes::count_opposing_homozygotes({}, v8({0})), 0);
  // Flags over their own length, skipped positions untested.
  std::vector<std::int32_t> flags(6, 7);
  // Starting at -1 here, and at 7 in the flags, makes a result the function failed to write show
  // up as a failure.
  std::int32_t count = -1;
  // Positions 0 and 2 oppose and count. Position 1 opposes too, but its skip entry is 1, so it
  // neither counts nor gets a flag. The sixth flag has no code behind it and must still be cleared
  // to 0.
  genotypes::mark_opposing_homozygotes(v8({0, 2, 2, 0, 1}), v8({2, 0, 0, 0, 1}), count, flags, v8({0, 1, 0, 0, 0}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(flags, (std::vector<std::int32_t>{1, 0, 1, 0, 0, 0}));

  struct Case {
    std::int32_t count, n;
    // The fields are, in order, the fraction limit, the count limit and a switch: true applies the
    // count limit, false compares count / n with the fraction.
    genotypes::pair_rule rule;
    bool conflict;
  } cases[] = {
      {1, 100, {0.01, 1, true}, false},   // count rule, default 1: one SNP is not a conflict
      {2, 100, {0.01, 1, true}, true},    // two are
      {1, 0, {0.01, 1, true}, false},     // the count rule does not look at n
      {1, 100, {0.01, 1, false}, false},  // 1/100 in single precision is just below 0.01
      {2, 100, {0.01, 1, false}, true},
      {1, 2, {0.5, 1, false}, false},     // a fraction equal to the threshold is not above it
      {0, 0, {0.01, 1, false}, false},    // n = 0: 0 is not a conflict
      {1, 0, {0.01, 1, false}, true},     // any count above 0 is
  };
  for (const auto& c : cases)
    EXPECT_EQ(genotypes::is_parent_conflict(c.count, c.n, c.rule), c.conflict) << c.count << "/" << c.n;
}

TEST(TrioTable, EntriesCountsAndAnnouncement) {
  // The twelve (first parent, second parent, offspring) combinations of the table.
  const std::set<std::array<int, 3>> ones{{0, 2, 0}, {2, 0, 0}, {1, 2, 0}, {2, 1, 0}, {2, 2, 0}, {0, 0, 1},
                                          {2, 2, 1}, {0, 0, 2}, {0, 1, 2}, {1, 0, 2}, {0, 2, 2}, {2, 0, 2}};
  // The loop covers all 216 combinations of codes 0 to 5, so the entries that must stay 0 are
  // tested too. An offspring 0 conflicts once a parent is 2, an offspring 2 once a parent is 0,
  // and an offspring 1 when both parents are the same homozygote. A code of 3 to 5 anywhere turns
  // the test off: (5, 2, 0) is 0 although the second parent alone opposes the offspring.
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      for (int o = 0; o < 6; ++o) {
        const auto e = genotypes::trio_conflict_table[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)][static_cast<std::size_t>(o)];
        EXPECT_EQ(e, ones.count({a, b, o}) ? 1 : 0) << a << b << o;
      }
  // The three calls below must print the announcement once between them, which takes remembered
  // state. The reset keeps an earlier test in the same process from having used it up.
  rt::reset_modules();
  std::int32_t n = -1;
  auto out = capture_stdout([&] {
    // Offspring 1 of (0, 2) and (2, 0) is fine, of (0, 0) and (2, 2) not; missing codes never count.
    n = genotypes::count_trio_conflicts(v8({0, 2, 0, 2, 5, 1}), v8({2, 0, 0, 2, 0, 1}), v8({1, 1, 1, 1, 2, 0}));
    std::vector<std::int32_t> flags(3, 9);
    std::int32_t c = -1;
    // Parents swapped: the same count; every position skipped: 0 and zero flags.
    genotypes::mark_trio_conflicts(v8({2, 0, 0}), v8({0, 2, 0}), v8({1, 1, 1}), c, flags, v8({1, 1, 1}));
    EXPECT_EQ(c, 0);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 0, 0}));
    // Without the skip list the same trios are tested: 1 from (2, 0) and 1 from (0, 2) are
    // possible, 1 from (0, 0) is not, so only the last flag is set.
    genotypes::mark_trio_conflicts(v8({2, 0, 0}), v8({0, 2, 0}), v8({1, 1, 1}), c, flags);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 0, 1}));
  });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out.out, " Set trio conflict table\n");
}

// What a run of the check leaves behind: the captured output with its stop flag, and the per-SNP
// status after the check, for comparison with the status passed in.
struct check_run {
  testsupport::captured out;
  std::vector<std::int8_t> status;
};

// Runs the check on one pedigree and genotype state. The status is taken by value, so the caller's
// vector stays as it was and the changed copy comes back in the result; the genotype state is
// taken by reference, so marks and masked codes are read from the caller's own object afterwards.
check_run run_check(const TempDir& d, genotypes::genotype_state& g, const pedigree::pedigree_arrays& pa,
                    const genotypes::qc_settings& opt, std::vector<std::int8_t> status,
                    std::span<const std::string> orig = {}) {
  // The check writes its reports under relative names, so the working directory has to be the
  // temporary one before it starts; the tests then read the files through the same TempDir.
  InDir here(d.path());
  genotypes::qc_inputs in;
  // Only the address is stored, so the pedigree must outlive the call.
  in.ped = &pa;
  in.OrigID = orig;
  check_run r{{}, std::move(status)};
  // The mode is passed on its own as well as inside the options; taking it from the options keeps
  // the two equal.
  r.out = capture_stdout([&] { genotypes::check_parent_progeny(opt.verify_parentage, r.status, g, opt, in); });
  return r;
}

// Animals 1 and 2 parents of 3, which conflicts with both; 4 a progeny of 1 without conflict; 5
// without genotyped parents; 6 not genotyped.
const pedigree::pedigree_arrays family = make_ped({{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 1, 2, 3}, {4, 1, 0, 4}, {5, 0, 0, 5}, {6, 1, 2, 0}});
// One string per genotyped animal, one character per SNP. Animals 1 and 3 oppose at SNPs 1, 2, 5
// and 6, which is 4 of 8 or 0.5; animals 2 and 3 at SNPs 3 and 4, which is 2 of 8 or 0.25. Animal
// 4 is heterozygous throughout and can oppose nobody. The expected reports below rest on these
// counts, so changing a character changes them.
const std::vector<std::string> family_rows{"00002211", "22220011", "22000011", "11111111", "01210121"};

// Builds a new state for each run, since the check may change the codes and the removal marks in
// place. Genotype row i belongs to pedigree animal i; animal 6 has no row, so the loop ends at 5.
genotypes::genotype_state family_state() {
  auto g = codes_state(family_rows);
  for (int i = 1; i <= 5; ++i) g.genId(i) = i;
  return g;
}

// The family gives three parent-progeny pairs (3-1, 3-2 and 4-1), so a minimum of 3 is just met.
// Each of SNPs 1 to 6 conflicts in one pair, a rate of 1/3, which stays below the 0.5 limit: with
// these defaults no SNP is excluded and the animal pass sees all 8.
genotypes::qc_settings family_options(std::int32_t mode) {
  genotypes::qc_settings o;
  o.verify_parentage = mode;
  o.number_parent_progeny_evaluations = 3;
  o.exclusion_threshold_snp = 0.5;
  return o;
}

TEST(ParentProgeny, LayoutsInRemovalMode) {
  TempDir d;
  auto g = family_state();
  auto opt = family_options(3);
  opt.outparent_progeny = true;
  auto r = run_check(d, g, family, opt, std::vector<std::int8_t>(8, 0));
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  // Compared character by character, so any change of width or spacing fails here. Animal 6 has
  // parents but no genotypes and adds no pair. In the closing table animal 1 is sire in two pairs
  // and conflicts in one, animal 2 is dam in one and conflicts in it, and animal 3 conflicts as
  // progeny in both of its pairs. Animals 4 and 5 have no conflict and get no row.
  EXPECT_EQ(d.read("Gen_conflicts"),
            " Quality Control - Check Parent-Progeny Mendelian  conflicts\n"
            "\n    Total animals: 6 - Genotyped animals: 5 - Effective: 5\n"
            "\n    Number of pairs Individual - Sire: 2\n"
            "    Number of pairs Individual - Dam: 1\n"
            "    Number of trios Individual - Sire - Dam: 1\n"
            "    Total number of effective SNP: 8\n"
            "    Number of SNPs with Mendelian conflicts: 0\n"
            "    Total number of effective SNP for checks on Animals: 8\n\n"
            "   Animal - Sire Conflict         3         1         4    0.5000\n"
            "   Animal - Dam Conflict         3         2         2    0.2500\n"
            "\n   Number of Parent-Progeny Mendelian Conflicts: 2\n"
            " \n"
            "       #_Gen   Sarnow_Id      #_sire  tot_#_sire       #_dam   tot_#_dam       #_ind   tot_#_ind\n"
            "           1           1           1           2           0           0           0           0\n"
            "           2           2           0           0           1           1           0           0\n"
            "           3           3           0           0           0           0           2           2\n");
  // Unlike the report above, this list also holds pairs that agree: 4-1 appears with 0 conflicts
  // as a match.
  EXPECT_EQ(d.read("Gen_conflicts_all"),
            "Animal - Sire          3         1         4    0.5000 No_Match  \n"
            "Animal - Dam           3         2         2    0.2500 No_Match  \n"
            "Animal - Sire          4         1         0    0.0000 Match     \n");
  const std::string screen = r.out.out;
  EXPECT_NE(screen.find("\n Checking SNPs for Mendelian conflicts\n\n    Total number of effective SNP: 8\n"
                        "    Total number of parent-progeny evaluations: 3\n"
                        "    Number of SNPs with Mendelian conflicts: 0\n"
                        "\n Checking Animals for Mendelian conflicts\n"
                        "\n    Total number of effective SNP for checks on Animals: 8\n"
                        "\n    Number of Parent-Progeny Mendelian Conflicts: 2\n"),
            std::string::npos)
      << screen;
  const auto lines = lines_of(screen);
  // The assertion has to come first, because stepping back 8 lines from the end of a shorter list
  // would be undefined.
  ASSERT_GE(lines.size(), 8u);
  const std::vector<std::string> tail(lines.end() - 8, lines.end());
  EXPECT_EQ(token_line(tail[0]), "Output stored in \"Gen_conflicts\"");
  EXPECT_EQ(token_line(tail[1]), "Output stored in \"Gen_conflicts_all\"");
  EXPECT_EQ(tail[2], " ");
  EXPECT_EQ(tail[3], "    " + std::string(64, '*'));
  EXPECT_EQ(tail[4], "    **      ALL PROGENY with conflicts will be removed !!!!       **");
  // The progeny is marked once although it conflicts with both parents; nothing else changes.
  EXPECT_EQ(g.gen_removed.vec(), (std::vector<std::int32_t>{0, 0, 2, 0, 0}));
  // No SNP reached the 0.5 limit, so even in removal mode the status stays at zero.
  EXPECT_EQ(r.status, std::vector<std::int8_t>(8, 0));
}

TEST(ParentProgeny, ModesOtherThanRemovalChangeNothing) {
  for (std::int32_t mode : {1, 2, 4}) {
    TempDir d;
    auto g = family_state();
    auto opt = family_options(mode);
    opt.exclusion_threshold_snp = 0.0;  // every SNP with a conflict would go in mode 3
    auto r = run_check(d, g, family, opt, std::vector<std::int8_t>(8, 0));
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_EQ(r.status, std::vector<std::int8_t>(8, 0)) << mode;
    EXPECT_EQ(g.gen_removed.vec(), std::vector<std::int32_t>(5, 0)) << mode;
    // The state is changed in place, so the codes are compared with those of a newly built one.
    EXPECT_EQ(g.M.codes.vec(), family_state().M.codes.vec()) << mode;
    EXPECT_NE(r.out.out.find("    Number of SNPs with Mendelian conflicts: 0\n"), std::string::npos);
    const bool banner1 = r.out.out.find("   ** OPTION 1 - Conflicts were only detected - No changes !!!! **") != std::string::npos;
    EXPECT_EQ(banner1, mode == 1);
    EXPECT_EQ(r.out.out.find("ALL PROGENY"), std::string::npos);
    // Only mode 2 goes on to the parent search; the files read below belong to it.
    if (mode != 2) continue;
    // The search finds animal 4 (no opposing homozygote with 3) for both roles; the new pedigree
    // names the animals by their numbers, there being no original identifiers.
    const auto p878 = lines_of(d.read("fort.878"));
    // One line per pedigree animal, the ungenotyped animal 6 included.
    ASSERT_EQ(p878.size(), 6u);
    // Animal 1 had no conflict, so no parent was sought and both of its count cells keep the start
    // value 2147483647, the largest 32-bit integer. Animal 3 below shows 0 in both instead. Animal
    // 5 is no rival there, as it opposes animal 3 at SNPs 1 and 3.
    EXPECT_EQ(p878[0], "1 0 0 1 2147483647 2147483647 1 0 0 ");
    EXPECT_EQ(p878[2], "3 4 4 3 0 0 3 4 4 ");
    EXPECT_EQ(lines_of(d.read("fort.879"))[2], "3 4 4 ");
    EXPECT_NE(token_line(d.read("Pelmark")).find("Seek for parent: 1 3 1 2 Match: 4 1 0 0 0.00000000"), std::string::npos)
        << d.read("Pelmark");
  }
}

TEST(ParentProgeny, SnpDecision) {
  // Three evaluations; SNPs 1-6 have one conflict each (rate 1/3), SNPs 7 and 8 none.
  struct Case {
    std::int32_t minimum;
    // The first case widens a single-precision 1/3, about 0.33333334, to hit the computed rate
    // exactly. A double 1.0 / 3.0 is slightly smaller and would no longer test equality.
    double threshold;
    std::vector<std::int8_t> status;
  } cases[] = {
      {3, static_cast<double>(1.0f / 3.0f), {5, 5, 5, 5, 5, 5, 0, 0}},  // a rate equal to the threshold
      {3, 0.0, {5, 5, 5, 5, 5, 5, 0, 0}},                              // 0 conflicts never
      {3, 0.34, {0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 0.0, {0, 0, 0, 0, 0, 0, 0, 0}},                              // one evaluation too few
  };
  for (const auto& c : cases) {
    TempDir d;
    auto g = family_state();
    auto opt = family_options(3);
    opt.number_parent_progeny_evaluations = c.minimum;
    opt.exclusion_threshold_snp = c.threshold;
    opt.out_snp_exclusion_error_rate = true;
    auto r = run_check(d, g, family, opt, std::vector<std::int8_t>(8, 0));
    ASSERT_FALSE(r.out.stopped) << r.out.out;
    EXPECT_EQ(r.status, c.status) << c.threshold;
    // An excluded SNP must read 5, the missing code, for every animal, while the other SNPs keep
    // the codes they started with.
    for (int j = 1; j <= 8; ++j)
      for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(g.M.codes(i, j), c.status[static_cast<std::size_t>(j - 1)] == 5 ? 5 : family_rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] - '0');
    // With three evaluations against a minimum of 4 no SNP is judged, so the rate file is not
    // written even though it was asked for.
    if (c.minimum == 4) {
      EXPECT_NE(r.out.out.find("\n    SNPs not masked, low # parent-progeny evaluations: 3\n"), std::string::npos);
      EXPECT_FALSE(d.exists("SNP_Mendelian_error_rate"));
      continue;
    }
    const auto rates = lines_of(d.read("SNP_Mendelian_error_rate"));
    ASSERT_EQ(rates.size(), 8u);
    EXPECT_EQ(rates[0], " Snp          1         1         3    0.3333");
    EXPECT_EQ(rates[7], " Snp          8         0         3    0.0000");
    if (c.status[0] == 5) {
      // The animal pass compares the two SNPs left: no conflict remains.
      EXPECT_NE(r.out.out.find("checks on Animals: 2\n\n    Number of Parent-Progeny Mendelian Conflicts: 0\n"), std::string::npos);
      // The SNP pass runs first and takes out SNPs 1 to 6, the only ones with conflicts, so animal
      // 3, which is marked in the layout test, stays unmarked here.
      EXPECT_EQ(g.gen_removed.vec(), std::vector<std::int32_t>(5, 0));
    }
  }
}

TEST(ParentProgeny, TriosAndOriginalIdentifiers) {
  TempDir d;
  auto g = family_state();
  auto opt = family_options(1);
  opt.trio = true;
  // Counting the trio once leaves two evaluations, which the family default of 3 would reject; 0
  // lets the SNPs be judged and the rate file be written.
  opt.number_parent_progeny_evaluations = 0;
  opt.out_snp_exclusion_error_rate = true;
  // Needed for the table announcement expected below, which an earlier trio test may already have
  // used up.
  rt::reset_modules();
  auto r = run_check(d, g, family, opt, std::vector<std::int8_t>(8, 0));
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  // One trio for animal 3 (conflicts at SNPs 1-6) and the pair of animal 4: two evaluations; the
  // animal pass leaves the trio's progeny out.
  std::vector<int> counts;
  // The tokens of a line are the label, the SNP number, the conflicts, the evaluations and the
  // rate, so index 2 is the conflict count.
  for (const auto& l : lines_of(d.read("SNP_Mendelian_error_rate"))) counts.push_back(std::stoi(tokens_of(l)[2]));
  // Each of SNPs 1 to 6 counts once for the trio: SNP 1 is (0, 2) with offspring 2, SNP 3 is (0,
  // 2) with offspring 0, SNP 5 is (2, 0) with offspring 0. SNPs 7 and 8 are heterozygous in all
  // three animals.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_NE(r.out.out.find("parent-progeny evaluations: 2\n"), std::string::npos);
  EXPECT_NE(r.out.out.find("Mendelian Conflicts: 0\n"), std::string::npos);
  EXPECT_NE(r.out.out.find(" Set trio conflict table\n"), std::string::npos);

  // With original identifiers: right-justified in 20 columns (cut when longer) and 12 in the table.
  TempDir e;
  auto h = family_state();
  auto o = family_options(1);
  o.readOrigId = true;
  // Indexed by pedigree animal, so the ungenotyped sixth needs a name too. The third is 26
  // characters long, to force the cut at both 20 and 12 columns.
  const std::vector<std::string> ids{"SIRE-1", "DAM-2", "PROGENY-NUMBER-3-LONG-NAME", "P4", "P5", "P6"};
  r = run_check(e, h, family, o, std::vector<std::int8_t>(8, 0), ids);
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  // The line positions are those of the layout test: 11 is the sire conflict, 16 the table header
  // and 19 the row of animal 3.
  const auto lines = lines_of(e.read("Gen_conflicts"));
  EXPECT_EQ(lines[11], "   Animal - Sire Conflict" + std::string("PROGENY-NUMBER-3-LON") + " " + std::string(14, ' ') + "SIRE-1" +
                           " " + std::string(9, ' ') + "4" + "    0.5000");
  EXPECT_EQ(lines[16], "       #_Gen   Sarnow_Id       OrigId      #_sire  tot_#_sire       #_dam   tot_#_dam       #_ind   tot_#_ind");
  EXPECT_EQ(lines[19], "           3           3 PROGENY-NUMB           0           0           0           0           2           2");
}

// Brute force: the tests of both passes as the check defines them, counted SNP by SNP.
TEST(ParentProgeny, CountsAgainstABruteForceCount) {
  const int n = 90, ngen = 70, nsnp = 150;
  // The seed is fixed so that a failure can be repeated. The expected counts are computed from the
  // data drawn, so they hold for any seed that still gives some SNP to exclude.
  std::mt19937 gen(17);
  std::vector<std::array<std::int32_t, 4>> rows;
  int next_gen = 0;
  for (int i = 1; i <= n; ++i) {
    // The first 10 animals are founders. Later ones get a sire four times in five and a dam three
    // times in four, drawn from the animals before them, so parents precede progeny. Roles are not
    // kept apart: one animal may be sire here and dam there.
    const std::int32_t s = i > 10 && gen() % 5 ? 1 + static_cast<std::int32_t>(gen() % (i - 1)) : 0;
    const std::int32_t dm = i > 10 && gen() % 4 ? 1 + static_cast<std::int32_t>(gen() % (i - 1)) : 0;
    // About one animal in nine is left without genotypes. Once the animals still to come are fewer
    // than the rows still to fill, the row is given regardless of the draw, so all 70 rows are
    // used and the fixed rows 5 and 33 below exist.
    const std::int32_t gi = next_gen < ngen && (gen() % 9 != 0 || n - i < ngen - next_gen) ? ++next_gen : 0;
    rows.push_back({i, s, dm, gi});
  }
  const auto pa = make_ped(rows);
  std::vector<std::string> codes(static_cast<std::size_t>(next_gen), std::string(nsnp, '0'));
  // The weights add up to 100: codes 0, 1 and 2 are common, 5 (missing) comes up in 5 of 100, and
  // 3 and 4 are not drawn.
  std::discrete_distribution<int> code({35, 30, 30, 0, 0, 5});
  for (auto& r : codes)
    for (auto& c : r) c = static_cast<char>('0' + code(gen));
  // Chromosomes 1..5, 30 SNPs each; 5 is the sex chromosome. Some SNPs already out, two animals removed.
  std::string map;
  // Integer division makes blocks of 30: SNP 30 is on chromosome 1, SNP 31 on 2, and SNPs 121 to
  // 150 are on 5.
  for (int j = 1; j <= nsnp; ++j) map += std::to_string(j) + " " + std::to_string(1 + (j - 1) / 30) + " " + std::to_string(j) + "\n";
  std::vector<std::int8_t> status(nsnp, 0);
  for (int j = 0; j < nsnp; j += 11) status[static_cast<std::size_t>(j)] = 1;

  for (std::int32_t mode : {1, 3}) {
    TempDir d;
    d.write("map", map);
    auto g = codes_state(codes);
    for (int i = 1; i <= n; ++i)
      if (rows[static_cast<std::size_t>(i - 1)][3]) g.genId(rows[static_cast<std::size_t>(i - 1)][3]) = i;
    // These are genotype rows, not animal numbers. The two marks differ from each other and from
    // the 2 the check sets itself; either one must keep the animal out, both as progeny and as
    // parent.
    g.gen_removed(5) = 1;
    g.gen_removed(33) = 4;
    genotypes::qc_settings opt;
    opt.chrinfo = "map";
    opt.sex_chr = 5;
    {
      InDir here(d.path());
      // Fills the chromosome data of the state, which the check needs to leave out the sex
      // chromosome, so it must run before it. The capture only keeps its messages off the test
      // output.
      capture_stdout([&] { genotypes::read_chrinfo(opt, nsnp, g.chrinfo); });
    }
    opt.verify_parentage = mode;
    opt.number_parent_progeny_evaluations = 0;
    opt.out_snp_exclusion_error_rate = true;
    opt.outparent_progeny = true;
    opt.exclusion_threshold_snp = 0.25;
    // A separate copy of the codes, because in mode 3 the check overwrites excluded SNPs with 5
    // and the count below needs the original values.
    const auto before = codes_state(codes);
    auto r = run_check(d, g, pa, opt, status);
    ASSERT_FALSE(r.out.stopped) << r.out.out;

    auto c = [&](int row, int j) { return before.M.codes(row, j); };
    auto opposing = [&](int a, int b, int j) { return (c(a, j) == 0 && c(b, j) == 2) || (c(a, j) == 2 && c(b, j) == 0); };
    // Chromosome 5 starts at SNP 121, so the bound of 120 leaves out the sex chromosome; SNPs with
    // a nonzero starting status (1, 12, 23 and so on) are out as well.
    auto used = [&](int j) { return status[static_cast<std::size_t>(j - 1)] == 0 && j <= 120; };
    auto kept = [&](int gi) { return gi != 5 && gi != 33; };
    std::vector<int> per_snp(nsnp + 1, 0);
    std::vector<std::array<int, 2>> pairs;  // animal-pass pairs (progeny row, parent row)
    int evaluations = 0;
    // Pedigree order, with the sire before the dam, is also the line order of Gen_conflicts_all;
    // the comparison by position further down depends on it.
    for (const auto& row : rows) {
      const int gi = row[3];
      const int gs = row[1] ? rows[static_cast<std::size_t>(row[1] - 1)][3] : 0;
      const int gd = row[2] ? rows[static_cast<std::size_t>(row[2] - 1)][3] : 0;
      if (gi == 0 || !kept(gi)) continue;  // no animal of the pass carries the mark 2 yet
      for (int gp : {gs, gd}) {
        if (gp == 0 || !kept(gp)) continue;
        // A pair counts as one evaluation for every SNP, even where a code is missing or the SNP
        // is not used, so all rate lines carry the same total.
        ++evaluations;
        pairs.push_back({gi, gp});
        for (int j = 1; j <= nsnp; ++j) per_snp[static_cast<std::size_t>(j)] += used(j) && opposing(gi, gp, j);
      }
    }
    const auto rate_lines = lines_of(d.read("SNP_Mendelian_error_rate"));
    // Every SNP gets a line, the unused ones too, with 0 conflicts.
    ASSERT_EQ(rate_lines.size(), static_cast<std::size_t>(nsnp));
    std::set<int> out;
    for (int j = 1; j <= nsnp; ++j) {
      const auto t = tokens_of(rate_lines[static_cast<std::size_t>(j - 1)]);
      EXPECT_EQ(std::stoi(t[2]), per_snp[static_cast<std::size_t>(j)]) << j;
      EXPECT_EQ(std::stoi(t[3]), evaluations);
      // The rate is formed in single precision and then widened, as a double division could fall
      // on the other side of the limit.
      const float rate = static_cast<float>(per_snp[static_cast<std::size_t>(j)]) / static_cast<float>(evaluations);
      if (mode == 3 && per_snp[static_cast<std::size_t>(j)] > 0 && static_cast<double>(rate) >= 0.25) out.insert(j);
    }
    if (mode == 3) {
      // Makes sure the data really lead to an exclusion; otherwise the mode 3 comparisons would
      // prove nothing about masking.
      EXPECT_FALSE(out.empty());
    }
    const auto all = lines_of(d.read("Gen_conflicts_all"));
    ASSERT_EQ(all.size(), pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      int k = 0;
      // The animal pass comes after the SNP decision, so SNPs excluded in this run no longer count
      // for the pairs.
      for (int j = 1; j <= nsnp; ++j) k += used(j) && !out.count(j) && opposing(pairs[p][0], pairs[p][1], j);
      // The label, either Animal - Sire or Animal - Dam, fills the first 14 columns; after it come
      // progeny, parent and count, so index 2 is the count.
      EXPECT_EQ(std::stoi(tokens_of(all[p].substr(14))[2]), k) << p;
    }
    for (int j = 1; j <= nsnp; ++j) {
      const int want = out.count(j) ? 5 : status[static_cast<std::size_t>(j - 1)];
      EXPECT_EQ(r.status[static_cast<std::size_t>(j - 1)], want) << j;  // the mask is lifted again
    }
  }
}

// The parent search of animal 1 (all codes 0 over 10 SNPs) among candidates whose count is set by
// the number of leading codes 2.
struct search_case {
  std::vector<int> counts;          // candidates 2, 3, ... in pedigree order
  std::int32_t assigned, best;      // seek_ped cells after the search (role sire)
  std::vector<std::string> lines;   // the decision lines on standard output, tokens
};

TEST(SeekParent, AssignmentsTiesAndNothingFound) {
  // In the first case candidates 2 and 3 tie at 2 conflicts, which clears the choice and its
  // count, so candidate 4 is assigned with 5. In the second a later candidate with more conflicts
  // does not displace the first. A tie with nobody after it ends with parent 0 and the start value
  // as count, the same cells as with no candidate at all, and only the printed line tells the two
  // apart.
  const search_case cases[] = {
      {{2, 2, 5}, 4, 5,
       {"assign parent 1 2 1 2 2 2 2147483647", "can not assign parent both same # conflicts 1 3 2 0 2 2",
        "assign parent 1 4 1 4 2 5 2147483647"}},
      {{1, 3}, 2, 1, {"assign parent 1 2 1 2 2 1 2147483647", "other parent assigned with lower nc 1 3 2 0 3 1"}},
      {{2, 2}, 0, 2147483647,
       {"assign parent 1 2 1 2 2 2 2147483647", "can not assign parent both same # conflicts 1 3 2 0 2 2",
        "1 1 2 Parent found but can not be assigned"}},
      {{}, 0, 2147483647, {"1 1 2 Parent NOT found"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rows{std::string(10, '0')};
    std::vector<std::array<std::int32_t, 4>> ped{{1, 0, 0, 1}};
    for (std::size_t k = 0; k < c.counts.size(); ++k) {
      // The searched animal is 0 at every SNP, so each leading 2 is one conflict and the 1s behind
      // add none: a count of 2 gives 2211111111.
      rows.push_back(std::string(static_cast<std::size_t>(c.counts[k]), '2') + std::string(10 - static_cast<std::size_t>(c.counts[k]), '1'));
      ped.push_back({static_cast<std::int32_t>(k + 2), 0, 0, static_cast<std::int32_t>(k + 2)});
    }
    auto g = codes_state(rows);
    const auto pa = make_ped(ped);
    genotypes::qc_settings opt;
    opt.exclusion_threshold_nb = 6;  // every count of these cases passes
    opt.exclusion_threshold_nb_on = true;
    // The start value 2147483647 stands for no count so far, so any real count is lower. The role
    // number is also the column of the assigned parent, 2 for the sire and 3 for the dam; the
    // sire's best count is in column 5.
    rt::Matrix<std::int32_t> seek(pa.n, 6, 2147483647);
    TempDir d;
    InDir here(d.path());
    genotypes::qc_inputs in;
    in.ped = &pa;
    const std::vector<std::int8_t> status(10, 0);
    // The search logs to unit 567 without opening it, so the unit has to be open before the call.
    // It is closed before the assertions, since a failed ASSERT leaves the test at once and the
    // file is read back further down.
    rt::open(567, "Pelmark", {rt::Status::replace});
    auto out = capture_stdout([&] { genotypes::seek_parent(1, status, 2, seek, g, opt, in); });
    rt::close(567);
    ASSERT_FALSE(out.stopped) << out.out;
    EXPECT_EQ(seek(1, 2), c.assigned);
    EXPECT_EQ(seek(1, 5), c.best);
    std::vector<std::string> got;
    for (const auto& l : lines_of(out.out)) got.push_back(token_line(l));
    EXPECT_EQ(got, c.lines);
    // The log holds the header and one match line per candidate.
    EXPECT_EQ(lines_of(d.read("Pelmark")).size(), 1 + c.counts.size());
  }
}

TEST(SeekParent, SexCodesAndBirthOrderWithOriginalIdentifiers) {
  // Candidates 2..5 with no opposing homozygote: sex codes 3 (never), 0 (either role), 1 (sire),
  // 2 (dam); animal 5 born in the same year as animal 1.
  auto g = codes_state({"0000", "0000", "0000", "0000", "0000"});
  auto pa = make_ped({{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {4, 0, 0, 4}, {5, 0, 0, 5}});
  pa.yob.allocate(5, 1, 0);
  pa.parent_role.allocate(5, 1, 0);
  // By index, animal 2 has the excluded sex code 3, animal 3 fits both roles, animal 4 is a sire
  // and animal 5 a dam. Animal 5 shares the year 2010 with animal 1, so it fails on age alone.
  const std::int32_t yob[5] = {2010, 2001, 2002, 2003, 2010}, sex[5] = {0, 3, 0, 1, 2};
  for (int i = 1; i <= 5; ++i) {
    pa.yob(i) = yob[i - 1];
    pa.parent_role(i) = sex[i - 1];
  }
  const std::vector<std::string> ids{"A1", "A2", "A3", "A4", "A5"};
  genotypes::qc_settings opt;
  opt.readOrigId = true;
  opt.msg = 1;
  genotypes::qc_inputs in;
  in.ped = &pa;
  in.OrigID = ids;
  const std::vector<std::int8_t> status(4, 0);
  for (std::int32_t role : {2, 3}) {
    // Each role starts from an empty table, so the sire search cannot influence the dam search.
    rt::Matrix<std::int32_t> seek(pa.n, 6, 2147483647);
    TempDir d;
    InDir here(d.path());
    rt::open(567, "Pelmark", {rt::Status::replace});
    auto out = capture_stdout([&] { genotypes::seek_parent(1, status, role, seek, g, opt, in); });
    rt::close(567);
    ASSERT_FALSE(out.stopped) << out.out;
    const auto lines = lines_of(out.out);
    ASSERT_GE(lines.size(), 2u);
    // The header prints the role less one: 1 for the sire search and 2 for the dam search.
    EXPECT_EQ(lines[0], "Seek for parent: " + std::to_string(role - 1) + " A1 0 0 2010");
    // Sires: 3 (assigned), then 4 ties with it. Dams: 3 only (5 is not born before 1).
    EXPECT_EQ(lines[1], "   Match: A3 0 0 0    0.0000 2002 0 ");
    // The last two numbers are the candidate's count, 0, and the best count before it, still the
    // start value.
    EXPECT_EQ(lines[2], "assign parent  A1 A3 1 3 " + std::to_string(role) + " 0 2147483647 ");
    if (role == 2) {
      // Animal 4 also has 0 conflicts, so the assignment of animal 3 just printed is taken back
      // and the cell ends at 0.
      EXPECT_EQ(seek(1, 2), 0);
      EXPECT_EQ(token_line(lines.back()), "1 A1 2 Parent found but can not be assigned");
    } else {
      EXPECT_EQ(seek(1, 3), 3);
      EXPECT_EQ(lines.size(), 3u);
    }
    // Skips the header line of the log and checks the start of the next one, which is indented by
    // four spaces where the screen line has three.
    EXPECT_EQ(d.read("Pelmark").substr(d.read("Pelmark").find('\n') + 1, 11), "    Match: ");
  }
}

// plink1.9's Mendel errors of duos (one genotyped parent each) per SNP: the N column of .lmendel.

TEST(ParentProgeny, DuoCountsAgainstPlink) {
  const std::string plink = find_program("plink1.9");
  if (plink.empty()) GTEST_SKIP() << "plink1.9 is not installed (scripts/install-deps installs it): duo counts not compared";
  const int parents = 40, progeny = 80, nsnp = 300;
  std::mt19937 gen(23);
  std::vector<std::array<std::int32_t, 4>> rows;
  for (int i = 1; i <= parents; ++i) rows.push_back({i, 0, 0, i});
  for (int i = parents + 1; i <= parents + progeny; ++i) {
    // Each progeny gets a single parent, as sire if its number is odd and as dam if even. The .fam
    // file below derives the sex from the same parity, so parent roles and sexes agree.
    const std::int32_t p = 1 + static_cast<std::int32_t>(gen() % parents);
    rows.push_back(p % 2 ? std::array<std::int32_t, 4>{i, p, 0, i} : std::array<std::int32_t, 4>{i, 0, p, i});
  }
  std::vector<std::string> codes(static_cast<std::size_t>(parents + progeny), std::string(nsnp, '0'));
  for (int i = 0; i < parents + progeny; ++i)
    for (int j = 0; j < nsnp; ++j) {
      // Draws 0 to 3 give the missing code, 4 in 100; the other 96 split evenly over codes 0, 1
      // and 2. Progeny are drawn without regard to their parent, so conflicts are frequent.
      const int r = static_cast<int>(gen() % 100);
      codes[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = static_cast<char>('0' + (r < 4 ? 5 : r % 3));
    }
  TempDir d;
  // .fam (sires male, dams female, one family), .bim, .bed (SNP-major, 00 code 0, 10 code 1, 11 code 2, 01 missing).
  {
    // The streams live in this inner block so that they are closed, and their data written out,
    // before plink reads the files.
    std::ofstream fam(d / "duo.fam"), bim(d / "duo.bim");
    for (const auto& r : rows) fam << "F " << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << (r[0] % 2 ? 1 : 2) << " -9\n";
    for (int j = 1; j <= nsnp; ++j) bim << "1 s" << j << " 0 " << j * 100 << " A C\n";
    std::ofstream bed(d / "duo.bed", std::ios::binary);
    bed.put(0x6c).put(0x1b).put(0x01);
    // Indexed by genotype code and giving the two bits of the .bed format. The entries for 3 and 4
    // only fill the gap, since those codes are not drawn.
    const int two[6] = {0, 2, 3, 0, 0, 1};
    for (int j = 0; j < nsnp; ++j)
      for (std::size_t i0 = 0; i0 < codes.size(); i0 += 4) {
        int byte = 0;
        // Four animals share a byte, the first in the lowest bits: codes 0, 1, 2, 5 give 0 + 8 +
        // 48 + 64 = 120. The bound keeps a last group of fewer than four from reading past the
        // end.
        for (std::size_t i = i0; i < std::min(codes.size(), i0 + 4); ++i) byte |= two[codes[i][static_cast<std::size_t>(j)] - '0'] << (2 * (i - i0));
        bed.put(static_cast<char>(byte));
      }
  }
  // Every progeny here has one known parent, and plink skips such families in its Mendel check
  // unless --mendel-duos is given.
  auto p = testsupport::run(plink, {"--bfile", "duo", "--mendel", "--mendel-duos", "--out", "duo"}, d.path());
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  auto g = codes_state(codes);
  for (int i = 1; i <= parents + progeny; ++i) g.genId(i) = i;
  const auto pa = make_ped(rows);
  genotypes::qc_settings opt;
  opt.verify_parentage = 1;
  opt.number_parent_progeny_evaluations = 0;
  opt.out_snp_exclusion_error_rate = true;
  auto r = run_check(d, g, pa, opt, std::vector<std::int8_t>(nsnp, 0));
  ASSERT_FALSE(r.out.stopped) << r.out.out;
  const auto ours = lines_of(d.read("SNP_Mendelian_error_rate"));
  auto theirs = lines_of(d.read("duo.lmendel"));
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(nsnp) + 1);  // a header line
  int conflicts = 0;
  for (int j = 1; j <= nsnp; ++j) {
    // The plink file has a header line, so SNP j is at index j there and at j - 1 in the check's
    // own file.
    const int n_ours = std::stoi(tokens_of(ours[static_cast<std::size_t>(j - 1)])[2]);
    const auto t = tokens_of(theirs[static_cast<std::size_t>(j)]);
    // Confirms that both files list the SNPs in the same order before the counts are compared.
    EXPECT_EQ(t[1], "s" + std::to_string(j));
    EXPECT_EQ(std::stoi(t[2]), n_ours) << j;
    conflicts += n_ours;
  }
  // Guards against an empty comparison, in which both sides agree only because they found nothing.
  EXPECT_GT(conflicts, 0);
}

} // namespace
