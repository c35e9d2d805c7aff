// Diagnostics of the genomic matrices: the histogram and its gnuplot files (rendered where gnuplot is
// installed), the diagonal and duplicate checks of G, the correlation of the inbreeding diagonals
// and the check of an inverse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/diagnostics.hpp"
#include "matrix_fixture.hpp"
#include "runtime/rt.hpp"

namespace {

using matfix::dense;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

class Diagnostics : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  testsupport::captured hist(const std::vector<double>& x, bool graphics, genomic::histogram_limits lim = {}) {
    return capture_stdout([&] { genomic::histogram(x, "Diagonal of G", graphics, lim, opt, st); });
  }
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
  genomic::genomic_options opt;
  genomic::gmatrix_state st;
};

// The table of 0, 1, ..., 20 in the default 20 classes, as gfortran writes it: 20 sits on the top
// limit and joins 19 in class 20; line 21 shows the limit 20 with nothing in it.
const std::vector<std::string> table_0_to_20 = {
    "",
    " Frequency - Diagonal of G",
    "    N:          21",
    "    Mean:       10.000",
    "    Min:         0.000",
    "    Max:        20.000",
    "    Range:       1.000",
    "    Class:     20",
    "",
    "  #Class       Class   Count",
    "       1   0.000           1",
    "       2   1.000           1",
    "       3   2.000           1",
    "       4   3.000           1",
    "       5   4.000           1",
    "       6   5.000           1",
    "       7   6.000           1",
    "       8   7.000           1",
    "       9   8.000           1",
    "      10   9.000           1",
    "      11   10.00           1",
    "      12   11.00           1",
    "      13   12.00           1",
    "      14   13.00           1",
    "      15   14.00           1",
    "      16   15.00           1",
    "      17   16.00           1",
    "      18   17.00           1",
    "      19   18.00           1",
    "      20   19.00           2",
    "      21   20.00           0",
    "",
};

std::vector<double> zero_to_20() {
  std::vector<double> x;
  for (int v = 0; v <= 20; ++v) x.push_back(v);
  return x;
}

TEST_F(Diagnostics, HistogramTableWithoutGraphics) {
  auto r = hist(zero_to_20(), false);
  EXPECT_EQ(lines_of(r.out), table_0_to_20);
  EXPECT_FALSE(dir.exists("histout"));
  EXPECT_FALSE(dir.exists("f1"));

  // An empty vector: count and mean 0.
  auto out = lines_of(hist({}, false).out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[2], "    N:           0");
  EXPECT_EQ(out[3], "    Mean:        0.000");
}

// Ten classes given once stay for the next call; values below a given lower limit count in the
// first class, values at or above the upper one in the last.
TEST_F(Diagnostics, HistogramLimitsAndKeptClassCount) {
  auto r = hist({-3, 0.5, 1, 2, 9.5, 10, 12}, false, {10, 0, 10, {}});
  auto out = lines_of(r.out);
  EXPECT_EQ(token_line(out[0]), "max given 10 max in vector 12.000000000000000");
  EXPECT_EQ(token_line(out[1]), "min given 0 min in vector -3.0000000000000000");
  EXPECT_EQ(out[8], "    Range:       1.000");
  EXPECT_EQ(out[9], "    Class:     10");
  EXPECT_EQ(out[12], "       1   0.000           2");   // -3 and 0.5
  EXPECT_EQ(out[13], "       2   1.000           1");
  EXPECT_EQ(out[21], "      10   9.000           3");   // 9.5, 10 and 12
  EXPECT_EQ(out[22], "      11   10.00           0");
  EXPECT_EQ(st.histogram_classes, 10);
  out = lines_of(hist(zero_to_20(), false).out);
  EXPECT_EQ(out[7], "    Class:     10");
  EXPECT_EQ(out.size(), 9u + 12u + 1u);

  EXPECT_TRUE(hist({1}, false, {0, {}, {}, {}}).stopped);
  EXPECT_TRUE(hist({1}, false, {{}, {}, 5, {}}).stopped);
}

// Graphics on: the table also in "histout", the script "f1"; a gnuplot that cannot be started
// (none on the search path here) leaves the run going.
TEST_F(Diagnostics, HistogramFilesWithGraphics) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", dir.path().string().c_str(), 1);
  auto r = hist(zero_to_20(), true);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(r.stopped);
  auto expected = table_0_to_20;
  expected.push_back(" Plot not drawn: gnuplot could not be started for f1");
  EXPECT_EQ(lines_of(r.out), expected);
  const std::vector<std::string> rows(table_0_to_20.begin() + 10, table_0_to_20.end() - 1);
  EXPECT_EQ(lines_of(dir.read("histout")), rows);
  const std::vector<std::string> script = {
      "set title 'Diagonal of G - Histogram '",
      " set nokey",
      "          plot 'histout' using 2:3 w boxes",
      "pause 600",
      " exit",
  };
  EXPECT_EQ(lines_of(dir.read("f1")), script);
}

// gnuplot draws the script (on the text terminal, into a file) where it is installed.
TEST_F(Diagnostics, HistogramScriptRendersInGnuplot) {
  if (rt::spawn({"gnuplot", "-e", "exit"}, true) != 0) GTEST_SKIP() << "gnuplot is not installed (gnuplot-nox)";
  opt.graphics = 0;
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", dir.path().string().c_str(), 1);  // no detached start of our own during the test
  hist(zero_to_20(), true);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(lines_of(dir.read("f1"))[3], "pause 0");
  const int status = rt::spawn({"gnuplot", "-e", "set terminal dumb; set output 'plot.txt'", "f1"}, true);
  EXPECT_EQ(status, 0);
  const std::string plot = dir.read("plot.txt");
  EXPECT_NE(plot.find("Diagonal of G - Histogram"), std::string::npos) << plot;
}

// Without a display the histogram is drawn into "histout.png" beside its data file, announced by a line.
TEST_F(Diagnostics, HistogramWithoutADisplayGoesToAPngFile) {
  if (rt::spawn({"gnuplot", "-e", "exit"}, true) != 0) GTEST_SKIP() << "gnuplot is not installed (gnuplot-nox)";
  testsupport::EnvFor display("DISPLAY");
  testsupport::EnvFor wayland("WAYLAND_DISPLAY");
  opt.graphics = 0;
  auto r = hist(zero_to_20(), true);
  EXPECT_NE(r.out.find("Plot written to histout.png"), std::string::npos) << r.out;
  EXPECT_TRUE(testsupport::is_png(dir.path() / "histout.png")) << "there when the run goes on";
}

TEST_F(Diagnostics, DiagonalOfGOutOfRange) {
  // Thresholds compared strictly with the single-precision values widened: 1.6000000238418579 and
  // 0.69999998807907104 themselves, and 1.6000000001, are inside.
  EXPECT_EQ(opt.threshold_diagonal_g, 1.6000000238418579);
  EXPECT_EQ(opt.low_threshold_diagonal_g, 0.69999998807907104);
  sparse::densem G;
  sparse::init_densem(G, 6);
  const double diag[] = {1.7, 0.5, 1.6000000238418579, 1.6000000001, 0.69999998807907104, 1.0};
  for (int k = 1; k <= 6; ++k) G.x(k, k) = diag[k - 1];
  const std::vector<std::int32_t> genId{5, 2, 4, 1, 3, 6};
  const std::vector<std::string> orig{"DAM_0001", "COW-2", "SIRE_3", "HEIFER_25_CHARACTERS_LONG", "BULL_0005 ", "CALF6"};
  genomic::genotyped_animals ids;
  ids.genId = genId;
  ids.OrigID = orig;

  struct Case {
    bool high_on, low_on, orig;
    std::vector<std::string> lines;
    std::vector<std::int32_t> removed;
  };
  const Case cases[] = {
      {false, false, false,
       {" ** High Diagonal of genotype 1  1.70 Not Removed", " ** Low Diagonal of genotype 2  0.50 Not Removed", "",
        " Check for diagonal of genomic relationship matrix, genotypes not removed: 2"},
       {0, 0, 0, 0, 0, 0}},
      {true, false, false,
       {" ** High Diagonal of genotype 1  1.70 Removed", " ** Low Diagonal of genotype 2  0.50 Not Removed", "",
        " Check for diagonal of genomic relationship matrix, genotypes removed: 1"},
       {3, 0, 0, 0, 0, 0}},
      {true, true, true,
       {" ** High Diagonal of genotype (#genotype, renumber ID, original ID) 1 5 BULL_0005  1.70 Removed",
        " ** Low Diagonal of genotype (#genotype, renumber ID, original ID) 2 2 COW-2  0.50 Removed", "",
        " Check for diagonal of genomic relationship matrix, genotypes removed: 2"},
       {3, 3, 0, 0, 0, 0}},
      {false, false, true,
       {" ** High Diagonal of genotype (#genotype, renumber ID, original ID) 1 5 BULL_0005  1.70 not Removed",
        " ** Low Diagonal of genotype (#genotype, renumber ID, original ID) 2 2 COW-2  0.50 not Removed", "",
        " Check for diagonal of genomic relationship matrix, genotypes not removed: 2"},
       {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    opt.threshold_diagonal_g_on = c.high_on;
    opt.low_threshold_diagonal_g_on = c.low_on;
    opt.set_readOrigId(c.orig);
    std::vector<std::int32_t> removed(6, 0);
    auto r = capture_stdout([&] { genomic::check_diag_g(G, removed, ids, opt); });
    ASSERT_FALSE(r.stopped) << r.out;
    std::vector<std::string> want = {"", " Check for diagonal of genomic relationship matrix", ""};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines_of(r.out), want);
    EXPECT_EQ(removed, c.removed);
  }

  // A high threshold below the low one lists an animal twice and, with both flags, removes it twice.
  opt.threshold_diagonal_g = 0.4;
  opt.low_threshold_diagonal_g = 0.6;
  opt.threshold_diagonal_g_on = opt.low_threshold_diagonal_g_on = true;
  opt.set_readOrigId(false);
  std::vector<std::int32_t> removed(6, 0);
  auto r = capture_stdout([&] { genomic::check_diag_g(G, removed, ids, opt); });
  EXPECT_NE(r.out.find(" ** High Diagonal of genotype 2  0.50 Removed\n ** Low Diagonal of genotype 2  0.50 Removed\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("genotypes removed: 7"), std::string::npos) << r.out;
}

TEST_F(Diagnostics, DuplicateSamplesPrintedOnce) {
  // Pairs (1,3) r = 0.95 and (2,4) r = 0.95 with animal 4 removed; (1,5) has a zero diagonal product
  // and a positive element (r infinite, printed); (2,6) a negative product (r undefined, not printed).
  sparse::densem G = dense({{1.0, 0.1, 0.95, 0.0, 0.2, 0.0},
                            {0.1, 1.0, 0.0, 0.95, 0.0, 0.5},
                            {0.95, 0.0, 1.0, 0.0, 0.0, 0.0},
                            {0.0, 0.95, 0.0, 1.0, 0.0, 0.0},
                            {0.2, 0.0, 0.0, 0.0, 0.0, 0.0},
                            {0.0, 0.5, 0.0, 0.0, 0.0, -1.0}});
  const std::vector<std::int32_t> genId{30, 10, 20, 40, 50, 60};
  std::vector<std::string> orig(60, "X");
  orig[29] = "HEIFER_25_CHARACTERS_LONG";
  orig[19] = "BULL_0005";
  genomic::genotyped_animals ids;
  ids.genId = genId;
  ids.OrigID = orig;
  std::vector<std::int32_t> removed{0, 0, 0, 2, 0, 0};
  auto r = capture_stdout([&] { genomic::check_duplicate_samples(G, removed, ids, opt); });
  const std::vector<std::string> want = {
      "",
      " *****************************************",
      " *  Possible genotype samples duplicates *",
      " *****************************************",
      "",
      "    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) ",
      "           3       1      20      30  0.9500  1.0000  1.0000  0.9500",
      "           5       1      50      30  0.2000  0.0000  1.0000Infinity",
  };
  EXPECT_EQ(lines_of(r.out), want);

  opt.set_readOrigId(true);
  G.x(1, 5) = G.x(5, 1) = 0.0;
  r = capture_stdout([&] { genomic::check_duplicate_samples(G, removed, ids, opt); });
  ASSERT_EQ(lines_of(r.out).size(), 7u);
  EXPECT_EQ(lines_of(r.out)[6],
            "       3       1      20      30 BULL_0005                 HEIFER_25_CHARACTERS_LONG   0.9500  1.0000  1.0000  0.9500");

  // Nothing above the threshold: not even the header. A removed animal is never printed.
  removed[2] = 1;
  EXPECT_EQ(capture_stdout([&] { genomic::check_duplicate_samples(G, removed, ids, opt); }).out, "");
}

// Pairs in three blocks of 64 rows, searched on a team: the lines in the order of the rows.
TEST_F(Diagnostics, DuplicatesOfSeveralBlocksInRowOrderOnATeam) {
  const int n = 200;
  sparse::densem G;
  sparse::init_densem(G, n);
  for (int i = 1; i <= n; ++i) G.x(i, i) = 1.0;
  for (const auto& [j, k] : std::vector<std::pair<int, int>>{{150, 190}, {10, 199}, {70, 71}, {10, 20}})
    G.x(j, k) = G.x(k, j) = 0.99;
  std::vector<std::int32_t> genId(n);
  for (int i = 0; i < n; ++i) genId[static_cast<std::size_t>(i)] = i + 1;
  genomic::genotyped_animals ids;
  ids.genId = genId;
  std::vector<std::int32_t> removed(n, 0);
  rt::threads().threads = 3;
  rt::threads().work_per_thread = 0;
  const auto r = capture_stdout([&] { genomic::check_duplicate_samples(G, removed, ids, opt); });
  rt::threads().reset();
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  std::vector<std::pair<int, int>> pairs;  // (j, k) of each line, j < k
  for (std::size_t l = 6; l < lines.size(); ++l) {
    std::istringstream f(lines[l]);
    int k = 0, j = 0;
    f >> k >> j;
    pairs.emplace_back(j, k);
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{10, 20}, {10, 199}, {70, 71}, {150, 190}})) << r.out;
}

TEST_F(Diagnostics, CorrelationOfInbreedingDiagonals) {
  const std::vector<double> x{1.02, 0.97, 1.10, 1.01}, linear{3.04, 2.94, 3.20, 3.02}, flat(4, 1.0);
  auto r = capture_stdout([&] { genomic::cor_inbreeding_g_a22(x, linear, genotypes::state().corr_warn); });
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"", " Correlation of Genomic Inbreeding and Pedigree Inbreeding",
                                                        "     Correlation:     1.0000"}));
  r = capture_stdout([&] { genomic::cor_inbreeding_g_a22(x, flat, genotypes::state().corr_warn); });
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"", " Correlation of Genomic Inbreeding and Pedigree Inbreeding",
                                                        "     Variance of 2nd is Zero !!", "     Correlation:     0.0000"}));
}

TEST_F(Diagnostics, CheckInverse) {
  const sparse::densem X = dense({{2, 1}, {1, 2}});
  genomic::matrix_option o = opt.A22i;
  // The identity in place of the inverse: R = X by hand.
  auto r = capture_stdout([&] { genomic::check_inverse(X, dense({{1, 0}, {0, 1}}), o); });
  const std::vector<std::string> want = {
      " Check Inverse as Xinv*X=I of Inv. Rel. Matrix A22",
      "              maxval:   2.000    ",
      "              minval:   1.000    ",
      "               trace:   4.000    ",
      "    sum off-diagonal:   2.000    ",
      "  max[abs(Xinv*X-I)]:   1.000    ",
  };
  EXPECT_EQ(lines_of(r.out), want);
  // The exact inverse.
  r = capture_stdout([&] { genomic::check_inverse(X, dense({{2.0 / 3, -1.0 / 3}, {-1.0 / 3, 2.0 / 3}}), o); });
  auto out = lines_of(r.out);
  EXPECT_EQ(out[1], "              maxval:   1.000    ");
  EXPECT_EQ(out[3], "               trace:   2.000    ");
  EXPECT_LT(std::abs(std::stod(out[5].substr(22))), 1e-15);
}

} // namespace
