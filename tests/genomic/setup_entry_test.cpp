// Genomic set-up, entry side: banner, genotyped animals from the cross-reference file, the A22
// phase and the SNP file into the genotype matrix.
#include <gtest/gtest.h>

#include "setup_fixture.hpp"

namespace {

using setupfix::Setup;
using testsupport::lines_of;

// Runs with only the entry phases: no G and no inverses.
void entry_only() {
  // A22.make is left as it is, so the A22 phase still runs after this call; the tests that compare
  // A22 with the tabular rule rely on that.
  auto& o = genomic::options();
  o.G.make = o.Gi.make = o.A22i.make = o.GimA22i.make = false;
}

TEST_F(Setup, BannerPedigreeCountAndClosingLines) {
  entry_only();
  // The 7 passed to run is the effect number that must show up in the last text line of the
  // banner.
  const auto c = run(7);
  ASSERT_FALSE(c.stopped) << c.out;
  const auto l = lines_of(c.out);
  const std::vector<std::string> banner = {
      "",
      " *--------------------------------------------------------------*",
      " *                 Genomic Library: Dist Version 1.211          *",
      " *                                                              *",
      " *                                                              *",
      " *  Modified relationship matrix (H) created for effect:   7    *",
      " *--------------------------------------------------------------*",
      ""};
  // Stops the test before the loop indexes l, which would run past its end if the output were
  // shorter than the banner.
  ASSERT_GE(l.size(), banner.size());
  for (std::size_t i = 0; i < banner.size(); ++i) {
    EXPECT_EQ(l[i], banner[i]);
    if (!banner[i].empty()) {
      // The width is fixed: a leading blank, a star, 62 characters and a closing star make 65.
      // Only the empty first and last lines are exempt.
      EXPECT_EQ(l[i].size(), 65u);
    }
  }
  EXPECT_TRUE(has(c, " Number of Genotyped Animals: 4\n"));
  EXPECT_FALSE(has(c, "Options")) << "no options table at msg 0";
  EXPECT_EQ(l[l.size() - 3], "* Setup Genomic Done !!! *");
  EXPECT_EQ(l.back(), "");

  // The genotyped animals: genId in file order, column 4 of the pedigree, the others listed.
  const auto& g = genotypes::state();
  const auto& pa = pedigree::ped_arrays();
  ASSERT_EQ(g.genId.size(), 4);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(g.genId(i), setupfix::genotyped[static_cast<std::size_t>(i - 1)]);
    // Column 4 of ped is the way back from genId: position i gives an animal, and that animal's
    // entry gives i again.
    EXPECT_EQ(pa.ped(g.genId(i), 4), i);
  }
  const auto& s = genomic::setup_data();
  ASSERT_EQ(s.n_nongen, 4);
  // The pedigree has eight animals; taking out the four genotyped ones leaves 1, 2, 4 and 7,
  // listed in ascending order.
  EXPECT_EQ((std::vector<int>{s.nongen(1), s.nongen(2), s.nongen(3), s.nongen(4)}), (std::vector<int>{1, 2, 4, 7}));
  EXPECT_EQ(g.gen_removed.size(), 4);
  // Both input files stay open; M is released at the end.
  EXPECT_TRUE(rt::is_open(s.snp_unit));
  EXPECT_TRUE(rt::is_open(s.xref_unit));
  EXPECT_EQ(g.M.kind, genotypes::genotype_matrix::holds::nothing);
}

TEST_F(Setup, GenomicOffStopsAfterTheCount) {
  // With genomic off the run ends normally after counting the animals, so neither A22 nor the
  // closing line appears. H method 5 still gets its matrix: an identity of order 4, one row per
  // genotyped animal.
  genomic::options().genomic = false;
  genomic::options().H_method = 5;
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Number of Genotyped Animals: 4\n"));
  EXPECT_TRUE(has(c, "Creation of I matrix for H Method 5"));
  EXPECT_TRUE(has(c, " setting G-A22 = 0 for compatibility with naive approach\n"));
  EXPECT_FALSE(has(c, "Creating A22"));
  EXPECT_FALSE(has(c, "Setup Genomic Done"));
  const auto& X = genomic::setup_data().Xeye;
  ASSERT_EQ(X.x.rows(), 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(X.x(i, j), i == j ? 1.0 : 0.0);
}

TEST_F(Setup, CrossReferenceRepeatsAndBadLines) {
  // Animal 5 on lines 2, 3 and 5: two repeat lines, each with the line and the first line.
  dir.write("snp.txt_XrefID", "8 a\n5 b\n5 c\n6 d\n5 e\n");
  auto c = run();
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(has(c, " Genotype repeated - level: 5 - # of genotypes: 3 2\n")) << c.out;
  EXPECT_TRUE(has(c, " Genotype repeated - level: 5 - # of genotypes: 5 2\n"));
  EXPECT_TRUE(has(c, " Number of Genotyped Animals: 5\n"));
  EXPECT_EQ(testsupport::tokens_of(lines_of(c.out).back()), (std::vector<std::string>{"duplicated", "genotypes", "2"}));

  // One faulty cross-reference file and the exit status it must give: 2 for a line that cannot be
  // read as an animal number, 1 for a number that is read but lies outside 1 to 8.
  struct bad {
    std::string xref;
    int status;
    std::string message;
  };
  const std::vector<bad> cases = {
      {"8\n3\nID5 x\n6\n", 2, "line 3"},          // not an integer: the count would stop short
      {"8\n3\n\n5\n6\n", 2, "line 3"},            // a gap: later readers would see five lines
      {"8\n3\n9\n6\n", 1, "line 3: animal 9"},    // outside the pedigree
      {"8\n0\n5\n6\n", 1, "line 2: animal 0"},
  };
  for (const auto& b : cases) {
    // gtest calls SetUp once per test, while the options and the set-up records are global. Each
    // further run therefore starts from reset_all and SetUp, and entry_only and the case's own
    // file come after them so that they hold for that run.
    reset_all();
    SetUp();
    entry_only();
    dir.write("snp.txt_XrefID", b.xref);
    c = run();
    EXPECT_TRUE(c.stopped) << b.xref;
    EXPECT_EQ(c.status, b.status) << b.xref;
    // The text is compared for status 1 only; for the unreadable lines the status alone is
    // checked.
    if (b.status == 1) {
      EXPECT_TRUE(has(c, b.message)) << c.out;
    }
  }

  // Blank lines after the last animal end the file.
  reset_all();
  SetUp();
  entry_only();
  // The two closing lines, one empty and one holding only spaces, are accepted because no animal
  // follows them. The same blank line between animals 3 and 5 stops the run in the cases above.
  dir.write("snp.txt_XrefID", "8\n3\n5\n6\n\n  \n");
  c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Number of Genotyped Animals: 4\n"));
}

TEST_F(Setup, A22MethodsAgreeWithTheTabularRule) {
  const auto ref = setupfix::reference_a22();
  // The four codes are different ways to the same matrix, so one reference serves them all, and
  // the tight tolerance leaves room for rounding only.
  for (int which : {1, 2, 3, 4}) {
    reset_all();
    SetUp();
    entry_only();
    genomic::options().A22.which = which;
    genomic::options().set_msg(1);
    const auto c = run();
    ASSERT_FALSE(c.stopped) << which << c.out;
    EXPECT_TRUE(has(c, "\n Creating A22 \n"));
    EXPECT_TRUE(has(c, " Statistic of ")) << "statistics at msg 1";
    const auto& A22 = genomic::setup_data().A22;
    ASSERT_EQ(A22.x.rows(), 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(A22.x(i + 1, j + 1), ref[i][j], 1e-12) << which << " " << i << j;
    // The inbreeding vector is left at 0.
    for (std::int64_t k = 0; k <= 8; ++k) EXPECT_EQ(pedigree::ped_arrays().f(k), 0.0);
  }
  // A code outside 1..4 builds nothing.
  reset_all();
  SetUp();
  entry_only();
  // An unknown code is not an error: the run goes through and A22 keeps zero rows, so code that
  // uses A22 has to allow for an empty matrix.
  genomic::options().A22.which = 7;
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(genomic::setup_data().A22.x.rows(), 0);
}

TEST_F(Setup, TheSetUpAppliesWhatThePedigreeAndSnpFileReadersFound) {
  // A pedigree whose animal 1 has parents numbered after it: the set-up takes the A22 method that
  // renumbers (4), and A22 still follows the tabular rule.
  std::string ped;
  for (const auto& r : setupfix::pedigree_rows) {
    // With eight animals, 9 - a turns 1 into 8 and 8 into 1, so parents end up numbered after
    // their progeny. 0 marks an unknown parent and must stay 0; reversed, it would become an
    // animal 9 that does not exist.
    const auto to = [](int a) { return a == 0 ? 0 : 9 - a; };  // numbers reversed
    ped += std::to_string(to(r[0])) + " " + std::to_string(to(r[1])) + " " + std::to_string(to(r[2])) + "\n";
  }
  dir.write("ped.txt", ped);
  std::string xref;
  for (const int a : setupfix::genotyped) xref += std::to_string(9 - a) + "\n";
  dir.write("snp.txt_XrefID", xref);
  entry_only();
  // Method 3 is asked for on purpose, so that finding 4 in the options afterwards shows that the
  // run itself made the change.
  genomic::options().A22.which = 3;
  auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_EQ(genomic::options().A22.which, 4);
  // Renumbering changes no relationship, and the cross-reference lines keep their order, so the
  // reference for the original numbers still fits position by position.
  const auto ref = setupfix::reference_a22();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(genomic::setup_data().A22.x(i + 1, j + 1), ref[i][j], 1e-12) << i << j;

  // A SNP file of real values: the set-up reads them as such and turns off the parent-progeny check
  // and the Hardy-Weinberg removal.
  reset_all();
  SetUp();
  entry_only();
  std::string snp;
  for (std::size_t i = 0; i < 4; ++i) {
    std::string reals;
    // Each one-digit code becomes a four-character real with no blank between them: codes 0, 1, 2
    // are written as 0.001.002.00.
    for (const char code : setupfix::genotype_rows[i]) reals += std::string(1, code) + ".00";
    snp += Setup::snp_line(i, reals);
  }
  dir.write("snp.txt", snp);
  auto& o = genomic::options();
  // Both checks are switched on before the run; otherwise finding them off afterwards would prove
  // nothing.
  o.qc.verify_parentage = 3;
  o.qc.hwe_on = true;
  c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "    Format: whole double-precision\n"));
  EXPECT_TRUE(o.qc.real_genotypes);
  EXPECT_EQ(o.qc.verify_parentage, 0);
  EXPECT_FALSE(o.qc.hwe_on);
}

TEST_F(Setup, GPhaseTunesWithTheOptionsItIsGiven) {
  // The records of a run without G (the genotypes kept), then the G phase on them twice with a
  // record of options of its own: untuned, and tuned by method 1 (mean diagonal 1, mean
  // off-diagonal 0), while the global record asks for method 3 over a selection of no animal (which
  // would stop the run).
  entry_only();
  // Without this the genotype matrix is released at the end of the run, and the phases called
  // directly below would have nothing to work on.
  genomic::setup_data().keep_genotypes = true;
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  genomic::genomic_options local = genomic::options();
  local.G.make = true;
  local.tunedG = 1;
  // The global record is now set differently from the local one, so a G phase that looked at the
  // global options instead of those in its context would stop or give another G.
  genomic::options().tunedG = 3;
  genomic::options().select_ind_tunedG = 7;
  const genomic::setup_context m = genomic::module_context();
  // Every record is shared with the module's own context except the options, which are the local
  // ones.
  const genomic::setup_context lc{local, m.ped, m.g, m.a, m.values, m.origid, m.snp_unit, m.xref_unit, m.ngen, m.nongen};
  sparse::densem raw, tuned;
  const auto r = testsupport::capture_stdout([&] {
    const genotypes::qc_results qc = genomic::snp_phase(lc).qc;
    sparse::densem A22 = genomic::setup_data().A22;
    local.tunedG_on = false;
    raw = genomic::g_phase({lc, qc, A22}).G;
    // The switch changes after lc was built, so the second call tunes only if lc refers to local
    // rather than holding a copy of it.
    local.tunedG_on = true;
    tuned = genomic::g_phase({lc, qc, A22}).G;
  });
  ASSERT_FALSE(r.stopped) << r.out;
  const std::int64_t n = raw.x.rows();
  ASSERT_EQ(n, 4);
  double dg = 0, og = 0;
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = 1; j <= n; ++j) (i == j ? dg : og) += raw.x(i, j);
  dg /= static_cast<double>(n), og /= static_cast<double>(n * n - n);
  // Solves b*dg + a = 1 and b*og + a = 0. With dg = 0.9 and og = -0.3, b = 1/1.2 = 0.8333 and a =
  // 0.25: the diagonal mean becomes 0.75 + 0.25 = 1 and the off-diagonal mean -0.25 + 0.25 = 0.
  const double b = 1.0 / (dg - og), a = -b * og;
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = 1; j <= n; ++j) EXPECT_NEAR(tuned.x(i, j), b * raw.x(i, j) + a, 1e-12) << i << j;
}

TEST_F(Setup, A22ReadFromFile) {
  // The old layout, text: i j genId(i) genId(j) value.
  std::string text;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j)
      text += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(setupfix::genotyped[i - 1]) + " " +
              std::to_string(setupfix::genotyped[j - 1]) + " " + std::to_string(i == j ? 1.0 + i : 0.25) + "\n";
  dir.write("A22file", text);
  entry_only();
  auto& o = genomic::options();
  // Making is turned off and reading on, so the matrix comes from the file. Its values are
  // invented, 1 + i on the diagonal and 0.25 elsewhere, which gives 4 at (3, 3).
  o.A22.make = false;
  o.A22.read = true;
  o.A22.file_name = "A22file";
  o.new_format = false;
  o.binaries_files = false;
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Reading A22 from file: \"A22file\"\n"));
  const auto& A22 = genomic::setup_data().A22;
  EXPECT_EQ(A22.x(3, 3), 4.0);
  EXPECT_EQ(A22.x(1, 4), 0.25);
}

TEST_F(Setup, SnpFileLayoutLinesAndCodes) {
  entry_only();
  auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, "    Column position in file for the first marker: 10\n"));
  // The format follows from the column found above: the first marker is in column 10, so nine
  // columns are skipped.
  EXPECT_TRUE(has(c, "    Format to read SNP file: (9x,400000i1) "));
  EXPECT_TRUE(has(c, "    Number of SNPs: 60\n"));
  EXPECT_TRUE(has(c, "    Format: integer genotypes (0 to 5) to double-precision array\n"));
  EXPECT_TRUE(has(c, "    Number of Genotyped animals: 4\n"));
  EXPECT_TRUE(has(c, "    Reading SNP file elapsed time: "));

  struct snp_case {
    std::string name;
    std::string snp;  // the SNP file
    bool qmsim;
    int maxsnp;
    std::string message;  // empty: the run goes through
  };
  std::string four;
  for (std::size_t i = 0; i < 4; ++i) four += Setup::snp_line(i);
  const std::string code3 = std::string("3") + setupfix::genotype_rows[2].substr(1);
  const std::string with3 = Setup::snp_line(0) + Setup::snp_line(1) + Setup::snp_line(2, code3) + Setup::snp_line(3);
  // The line-count cases go one line over and one under the four animals. The last case has 60
  // SNPs against a limit of 59, one too many. The same file with a code 3 is refused or accepted
  // depending on qmsim alone.
  const std::vector<snp_case> cases = {
      {"one line more", four + Setup::snp_line(0), false, 400000, " ERROR: lines mismatch: snp_file and XrefID"},
      {"one line fewer", four.substr(0, four.rfind("ANIM")), false, 400000,
       " ERROR: lines mismatch: snp_file and XrefID"},
      {"code 3", with3, false, 400000, " Genotypes should only contain 0, 1, 2 and 5"},
      {"code 3 with QMSim", with3, true, 400000, ""},
      {"more SNPs than maxsnp", four, false, 59,
       "Number of SNPs greater than \"maxsnp\": 59, or error in reading SNP file"},
  };
  for (const auto& k : cases) {
    reset_all();
    SetUp();
    entry_only();
    genomic::options().qc.QMSim = k.qmsim;
    genomic::options().qc.maxsnp = k.maxsnp;
    genomic::setup_data().keep_genotypes = true;
    dir.write("snp.txt", k.snp);
    c = run();
    if (k.message.empty()) {
      ASSERT_FALSE(c.stopped) << k.name << c.out;
      continue;
    }
    EXPECT_TRUE(c.stopped) << k.name;
    EXPECT_EQ(c.status, 1) << k.name;
    EXPECT_TRUE(has(c, k.message)) << k.name << "\n" << c.out;
  }
}

TEST_F(Setup, QMSimCodeThreeIsHeterozygous) {
  // Kept genotypes are centred: the recoded code shows as 1 - 2p.
  entry_only();
  genomic::options().qc.QMSim = true;
  genomic::setup_data().keep_genotypes = true;
  std::string snp;
  const std::string code3 = std::string("3") + setupfix::genotype_rows[2].substr(1);
  for (std::size_t i = 0; i < 4; ++i) snp += Setup::snp_line(i, i == 2 ? code3 : std::string());
  dir.write("snp.txt", snp);
  const auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  const auto& g = genotypes::state();
  ASSERT_EQ(g.M.kind, genotypes::genotype_matrix::holds::centred);
  // SNP 1: codes 0, 1, 1 (was 3), 1: p = 3/8.
  const double p = 3.0 / 8.0;
  // Code 3 has to count as 1 in the frequency as well as in the matrix: p = (0 + 1 + 1 + 1) / 8.
  // Animal 3 then holds 1 - 0.75 = 0.25 and animal 1 holds -0.75.
  EXPECT_NEAR(g.M(3, 1), 1.0 - 2 * p, 1e-12);
  EXPECT_NEAR(g.M(1, 1), 0.0 - 2 * p, 1e-12);
}

TEST_F(Setup, ApySplitConditionAndEmptyGroup) {
  entry_only();
  auto& o = genomic::options();
  o.apy_on = true;
  auto& a = genomic::apy_data();
  a.group = "p", a.op = "ge", a.threshold = 1, a.pos = 3;
  dir.write("snp.txt_XrefID", "8 ID8 1\n3 ID3 0\n5 ID5 2\n6 ID6 0\n");
  auto c = run();
  ASSERT_FALSE(c.stopped) << c.out;
  EXPECT_TRUE(has(c, " Algorithm P&Y (APY) condition = core.ge.1; position=3\n"));
  EXPECT_TRUE(has(c, "   core/proven animals    =         2\n"));
  EXPECT_TRUE(has(c, "   non-core/young animals =         2\n"));
  // Core animals first, each group in file order.
  EXPECT_EQ((std::vector<int>{a.perm(1), a.perm(2), a.perm(3), a.perm(4)}), (std::vector<int>{1, 3, 2, 4}));

  reset_all();
  SetUp();
  entry_only();
  genomic::options().apy_on = true;
  // All of 1, 0, 2 and 0 are at least 0, so every animal would be core. The split needs both
  // groups to have members, and an empty non-core group stops the run just as an empty core group
  // does.
  genomic::apy_data().group = "p", genomic::apy_data().op = "ge", genomic::apy_data().threshold = 0;
  dir.write("snp.txt_XrefID", "8 ID8 1\n3 ID3 0\n5 ID5 2\n6 ID6 0\n");
  c = run();
  EXPECT_TRUE(c.stopped);
  EXPECT_TRUE(has(c, " ERROR: No core (or noncore) animals found.\n")) << c.out;
}

TEST_F(Setup, RemovedAnimalsStopTheRoadWithoutDirectInverse) {
  // The animal on line 2 is left out by excludeSample.
  entry_only();
  auto& o = genomic::options();
  // In this mode a single removed animal is enough to stop the run, even though three qualified
  // ones remain.
  o.noA22directinv = 1;
  o.qc.excludeSample = {2};
  o.qc.excludeSample_on = true;
  const auto c = run();
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(genotypes::state().gen_removed(2), 4);
  const std::string stars = " " + std::string(74, '*');
  const std::string block = stars + "\n ERROR: Animals with unqualified genotypes were found.\n" +
                            "   On noA22directinv mode, all genotyped animals must be qualified.\n" +
                            "   To generate \"clean\" data, add OPTION saveCleanSNPs to a parameter file.\n" +
                            "   Please run the program again after preparing the new data file,\n" +
                            "   or just turn off quality-control with \"no_quality_control\" option.\n" + stars + "\n";
  // The block must be the very end of the output, with nothing printed after it. The size is
  // tested first because the unsigned subtraction would wrap round on shorter output and compare
  // would throw.
  EXPECT_TRUE(c.out.size() >= block.size() && c.out.compare(c.out.size() - block.size(), block.size(), block) == 0) << c.out;
}

} // namespace
