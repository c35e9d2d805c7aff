// Austrel's routines called directly: the equation numbering, the solutions reader, the divisor
// reader, "xx_ija", the window table and "windows_segments", and the SNP-effect kernels against
// dense computations (products, quadratic forms, Phi from erfc) to 1e-10; the scripts of a trait
// without genetic variance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "../../programs/austrel/austrel.hpp"
#include "../support/capture.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "common/parfile.hpp"
#include "fixture.hpp"
#include "genomic/gmatrix.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/genotypes.hpp"

using namespace testsupport;
using namespace austreltest;

namespace {

// A model of traits and effects with the given levels, for the numbering and the solutions.
void model(std::int32_t ntrait, const std::vector<std::int32_t>& nlev) {
  // The parameter file model and the run state are shared by the whole program, so both are reset
  // here before the new sizes are used. Levels are stored from 1, hence the shift by one from the
  // vector's index 0.
  common::parfile_model& m = common::parfile();
  m.reset();
  m.ntrait = ntrait;
  m.neff = static_cast<std::int32_t>(nlev.size());
  m.nlev.allocate(m.neff, 1, 0);
  for (std::int32_t e = 1; e <= m.neff; ++e) m.nlev(e) = nlev[static_cast<std::size_t>(e - 1)];
  // The run state keeps an equation numbering once it has been built, so without this reset
  // equation_number could go on answering for the model of an earlier test.
  austrel::state().reset();
}

// Builds the offsets from the parameter file model as it stands, so model() has to be called
// first.
common::effect_equations numbering() { return common::effect_equations(common::parfile()); }

// The tolerance is relative to the larger value but never below rel itself: with rel 1e-10, values
// near 1000 may differ by about 1e-7, values below 1 by 1e-10. A NaN on either side compares false
// and fails the check.
bool near(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::max({1.0, std::fabs(a), std::fabs(b)}); }

} // namespace

// Arguments are effect, level and trait. Traits run fastest within a level and levels within an
// effect: effect 1 fills 3 x 2 = 6 equations, so effect 2, level 1, trait 2 is 6 + 0 + 2 = 8, and
// level 4 of it is 6 + 3 x 2 + 2 = 14.
TEST(AustrelNumbering, EquationsOfLevelsAndTraits) {
  model(2, {3, 4});
  EXPECT_EQ(austrel::equation_number(2, 1, 2), 8);
  EXPECT_EQ(austrel::equation_number(1, 3, 1), 5);
  EXPECT_EQ(austrel::equation_number(2, 4, 2), 14);  // the last of neq = 14
}

// A record is trait, effect, level, value. The two effects have 10 + 3 levels for 2 traits, which
// gives the 26 equations of the arrays below.
TEST(AustrelSolutions, RecordsIntoEquations) {
  model(2, {10, 3});
  const auto off = numbering();
  struct Case {
    std::string text;
    std::vector<std::pair<int, double>> set;  // equation, value; every other equation 0
  };
  // The third text spreads one record over several lines, with a comma, a blank line and a D
  // exponent: trait 2, effect 1, level 10 is equation 9 x 2 + 2 = 20. What follows the value on
  // its line is dropped, so the 7 7 does not begin a new record.
  const std::vector<Case> cases = {
      {"header\n1 2 3 4.5 0.1\n", {{25, 4.5}}},          // 1 + 2 x 10 + 2 x 2, the fifth value ignored
      {"header\n", {}},                                   // the first line only: all 0
      {"t e l s\n2\n1,10\n\n -1.5D0 7 7\n1 1 1 2\n1 1 1 3\n", {{20, -1.5}, {1, 3}}},  // across lines; later wins
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("sol", c.text);
    // The array starts at 99, so an equation without a record passes only if the reader itself
    // sets it to 0.
    rt::Array<double> sol(26, 1, 99.0);
    const auto r = capture_stdout([&] { austrel::read_solutions_file((d / "sol").string(), common::parfile(), off, sol); });
    ASSERT_FALSE(r.stopped) << c.text << r.out;
    std::vector<double> want(26, 0.0);
    for (const auto& [k, v] : c.set) want[static_cast<std::size_t>(k - 1)] = v;
    EXPECT_EQ(sol.vec(), want) << c.text;
    EXPECT_EQ(r.out, "Solutions read from file: \"" + (d / "sol").string() + "\"\n");
  }
}

// Two kinds of failure are kept apart: status 1 for a record that reads well but names a trait,
// effect or level outside the model, status 2 for text that cannot be read as a record at all.
TEST(AustrelSolutions, RecordsOutsideTheModelOrUnreadable) {
  model(2, {10, 3});
  const auto off = numbering();
  struct Case {
    std::string text;
    int status;
    std::string first;  // tokens of the first line printed (status 1)
  };
  // The two numbers ending each message are the value found and the bound it broke: level 4 of an
  // effect with 3 levels gives "4 3", trait 0 gives "0 1". In the third text a valid record comes
  // first, so checking cannot stop after one record.
  const std::vector<Case> cases = {
      {"h\n3 1 1 1.0\n", 1, "Wrong solutions file. Error t > ntrait 3 2"},
      {"h\n1 3 1 1.0\n", 1, "Wrong solutions file. Error e > neff 3 2"},
      {"h\n1 2 1 1.0\n1 2 4 1.0\n", 1, "Wrong solutions file. Error l > nlev(e) 4 3"},
      {"h\n0 1 1 1.0\n", 1, "Wrong solutions file. Error t < 1 0 1"},
      {"h\n1 -2 1 1.0\n", 1, "Wrong solutions file. Error e < 1 -2 1"},
      {"h\n1 1 0 1.0\n", 1, "Wrong solutions file. Error l < 1 0 1"},
      {"h\n1 1 x 1.0\n", 2, ""},
      {"h\n1 1 2.5 1.0\n", 2, ""},
      {"h\n1 1 1 abc\n", 2, ""},
      {"h\n1 1 1 nan\n", 2, ""},
      {"h\n1 1 1 1\n2 1\n", 2, ""},  // the file ends inside a record
      {"", 2, ""},                    // not even the first line
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("sol", c.text);
    rt::Array<double> sol(26, 1, 0.0);
    const auto r = capture_stdout([&] { austrel::read_solutions_file((d / "sol").string(), common::parfile(), off, sol); });
    EXPECT_TRUE(r.stopped) << c.text;
    EXPECT_EQ(r.status, c.status) << c.text;
    if (c.status == 1) {
      // The message takes two lines, the second giving the place in the file; the size is asserted
      // first because both lines are indexed below.
      const auto l = lines_of(r.out);
      ASSERT_EQ(l.size(), 2u) << r.out;
      EXPECT_EQ(token_line(l[0]), c.first);
      EXPECT_NE(l[1].find(", line "), std::string::npos) << "names the file and line";
    }
  }
  // A missing file: the check's message, input failure.
  rt::Array<double> sol(26, 1, 0.0);
  const auto r = capture_stdout([&] { austrel::read_solutions_file("no_such_solutions", common::parfile(), off, sol); });
  EXPECT_EQ(r.status, 2);
}

TEST(AustrelInputs, DivisorOfG) {
  struct Case {
    std::string text;  // absent: no file
    int status;
    double k;
    std::string out;
  };
  // The first number of the file is the divisor, past blank lines and with the rest of the line
  // ignored. Text without a number is an input failure (2), while a number that is zero or
  // negative is read but refused (1), since G is divided by it.
  const std::vector<Case> cases = {
      {"\n  123.5 9\n", 0, 123.5, ""},
      {"abc\n", 2, 0, " Error sum2pq not found, run Lindrel\n"},
      {"\n\n", 2, 0, " Error sum2pq not found, run Lindrel\n"},
      {"0\n", 1, 0, ""},
      {"-3.5\n", 1, 0, ""},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write("sum2pq", c.text);
    double k = 0;
    const auto r = capture_stdout([&] { k = austrel::read_divisor((d / "sum2pq").string()); });
    // A run that was not stopped counts as status 0, which lets one comparison serve both the
    // accepted and the refused texts.
    EXPECT_EQ(r.stopped ? r.status : 0, c.status) << c.text;
    if (c.status == 0) {
      EXPECT_EQ(k, c.k);
    }
    // An empty expected text means that the output is not compared, not that nothing may be
    // printed.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // The directory is empty and entered, so the bare name is missing there; the message about
  // opening comes before the general one, which the unreadable texts above give alone.
  TempDir d;
  InDir in(d.path());
  const auto r = capture_stdout([&] { austrel::read_divisor("sum2pq"); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, " Error in open \"sum2pq\" file not exist\n\n Error sum2pq not found, run Lindrel\n");
}

TEST(AustrelInputs, MatrixFileChecked) {
  // Order 3, upper triangle with 4 elements.
  const Ija good{{1, 3, 4, 5}, {1, 3, 2, 3}, {2.0, 0.5, 1.0, 4.0}};
  // The row pointers 1, 3, 4, 5 say that row 1 holds elements 1 and 2 (columns 1 and 3), row 2
  // element 3 and row 3 element 4. The last pointer is the number of elements plus one.
  TempDir d;
  d.write("xx", xx_file(good, 3));
  sparse::IJA x;
  ASSERT_FALSE(capture_stdout([&] { austrel::read_xx_ija((d / "xx").string(), x); }).stopped);
  EXPECT_EQ(x.n, 3);
  EXPECT_EQ(x.nnz, 4);
  EXPECT_EQ(x.ia.vec(), good.ia);
  EXPECT_EQ(x.ja.vec(), good.ja);
  EXPECT_EQ(x.a.vec(), good.a);

  struct Case {
    std::string bytes;
    int status;
  };
  // This first record promises order 3 and 4 elements; the cases that use it then leave out the
  // second record or give it too few values.
  const std::vector<std::int32_t> head{3, 4};
  // Status 2 covers records that are missing or too short and values that are not finite; status 1
  // covers records of the right length whose order, pointers or columns contradict each other.
  const std::vector<Case> cases = {
      {Records().add(head).bytes(), 2},                                                      // no second record
      {Records().add(head).add3(good.ia, good.ja, std::vector<double>{1, 2}).bytes(), 2},    // short
      {Records().add(std::vector<std::int32_t>{3}).bytes(), 2},                              // short first record
      {xx_file({{1, 3, 2, 5}, good.ja, good.a}, 3), 1},                                      // pointers fall
      {xx_file({{2, 3, 4, 5}, good.ja, good.a}, 3), 1},                                      // do not start at 1
      {xx_file({{1, 3, 4, 4}, good.ja, good.a}, 3), 1},                                      // end before nel + 1
      {xx_file({good.ia, {1, 4, 2, 3}, good.a}, 3), 1},                                      // column beyond n
      {xx_file({good.ia, {1, 0, 2, 3}, good.a}, 3), 1},                                      // column 0
      {Records().add(std::vector<std::int32_t>{-1, 0}).add(std::vector<std::int32_t>{}).bytes(), 1},
      {xx_file({good.ia, good.ja, {2.0, 0.5, std::nan(""), 4.0}}, 3), 2},                  // NaN on the diagonal
      {xx_file({good.ia, good.ja, {2.0, -HUGE_VAL, 1.0, 4.0}}, 3), 2},                     // an infinity
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TempDir e;
    e.write("xx", cases[i].bytes);
    const auto r = capture_stdout([&] { austrel::read_xx_ija((e / "xx").string(), x); });
    EXPECT_TRUE(r.stopped) << i;
    EXPECT_EQ(r.status, cases[i].status) << i << r.out;
    if (cases[i].status == 1) {
      EXPECT_NE(r.out.find("xx"), std::string::npos) << "names the file";
    }
  }
  EXPECT_EQ(capture_stdout([&] { austrel::read_xx_ija((d / "missing").string(), x); }).status, 2);
  // A value that is not finite is named with its place.
  TempDir e;
  e.write("xx", xx_file({good.ia, good.ja, {2.0, 0.5, std::nan(""), 4.0}}, 3));
  // The place of the bad value goes to standard error, which capture_stdout does not return, so it
  // is captured separately around the call.
  testing::internal::CaptureStderr();
  capture_stdout([&] { austrel::read_xx_ija((e / "xx").string(), x); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Value of element 3 (row 2, column 2) is not a finite number (NaN): file " + (e / "xx").string()),
            std::string::npos)
      << err;
}

// Windows over a map given as (chromosome, position) per rank, the map order a permutation so
// that ranks and SNP numbers differ.
struct Windows {
  // One row per SNP: its rank in map order, its chromosome and its position. The order array is
  // the inverse of the first column, giving the SNP of a rank.
  rt::Matrix<std::int32_t> map;
  rt::Array<std::int32_t> order;
  Windows(const std::vector<std::pair<int, int>>& by_rank) {
    const std::int64_t n = static_cast<std::int64_t>(by_rank.size());
    map.allocate(n, 3, 0);
    order.allocate(n, 1, 0);
    for (std::int64_t k = 1; k <= n; ++k) {
      // With 4 SNPs rank 1 is SNP 4 and rank 4 is SNP 1. Code that used a rank where a SNP number
      // is needed would read the wrong row and give another table.
      const std::int32_t s = static_cast<std::int32_t>(n + 1 - k);  // rank k is SNP n + 1 - k
      order(k) = s;
      map(s, 1) = static_cast<std::int32_t>(k);
      map(s, 2) = by_rank[static_cast<std::size_t>(k - 1)].first;
      map(s, 3) = by_rank[static_cast<std::size_t>(k - 1)].second;
    }
  }
  // mbp with span asks for windows by distance in base pairs, n_on with n for windows by number of
  // SNPs. Type 1 lets a window start at each rank so that windows overlap, type 2 starts the next
  // one after the last has ended. The result holds window sizes by rank, 0 where none starts.
  std::vector<std::int32_t> table(bool mbp, std::int32_t span, bool n_on, std::int32_t n, std::int32_t type) const {
    return austrel::window_table(map, order, mbp, span, n_on, n, type).vec();
  }
};

std::vector<std::pair<int, int>> one_chromosome(int n) {
  std::vector<std::pair<int, int>> r;
  for (int i = 1; i <= n; ++i) r.push_back({1, i * 1000});
  return r;
}

TEST(AustrelWindows, TableByNumberOfSnpsAndBySpan) {
  using V = std::vector<std::int32_t>;
  // Windows start at ranks 1 and 4; rank 7 is left alone at the end of the map and starts none.
  // With 8 SNPs the two left over do form a shorter window, at rank 7.
  EXPECT_EQ(Windows(one_chromosome(7)).table(false, 0, true, 3, 2), (V{3, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Windows(one_chromosome(8)).table(false, 0, true, 3, 2), (V{3, 0, 0, 3, 0, 0, 2, 0}));
  EXPECT_EQ(Windows(one_chromosome(5)).table(false, 0, true, 3, 1), (V{3, 3, 3, 2, 1}));
  // Windows stop at the end of a chromosome.
  const Windows two({{1, 10}, {1, 20}, {1, 30}, {2, 5}, {2, 6}});
  EXPECT_EQ(two.table(false, 0, true, 2, 1), (V{2, 2, 1, 2, 1}));
  // Rank 3 is alone at the end of chromosome 1 and still gets a window of 1, unlike a lone last
  // rank of the map, because another chromosome follows.
  EXPECT_EQ(two.table(false, 0, true, 2, 2), (V{2, 0, 1, 2, 0}));
  // By span: the window before the last SNP of a chromosome (200,000 bp apart) gets 0 when another
  // chromosome follows, 2 at the end of the map.
  const Windows end_follows({{1, 100}, {1, 1000000}, {1, 1200000}, {2, 50}});
  // Rank 1 reaches position 1000000, 999,900 bp away, but not 1200000, so its window holds 2 SNPs.
  EXPECT_EQ(end_follows.table(true, 1000000, false, 0, 1), (V{2, 0, 0, 1}));
  const Windows end_of_map({{2, 50}, {1, 100}, {1, 1000000}, {1, 1200000}});
  EXPECT_EQ(end_of_map.table(true, 1000000, false, 0, 1), (V{0, 2, 2, 1}));
  EXPECT_EQ(end_follows.table(true, 1000000, false, 0, 2), (V{2, 0, 0, 0}));  // rank 4 is the last: no window
  EXPECT_EQ(Windows({{1, 1}, {1, 2}, {1, 3000000}, {1, 3000001}}).table(true, 1000000, false, 0, 2), (V{2, 0, 2, 0}));
  // Another type: the message and no windows.
  V got;
  // The table keeps its full length, one 0 per rank, so callers can still index it by rank.
  const auto r = capture_stdout([&] { got = two.table(false, 0, true, 2, 3); });
  EXPECT_EQ(got, V(5, 0));
  EXPECT_EQ(token_line(r.out), "wrong windows variance type 3");
}

TEST(AustrelWindows, SegmentsFile) {
  TempDir d;
  InDir in(d.path());
  rt::reset_modules();
  genomic::options().windows_variance_on = true;
  auto& map = genotypes::state().chrinfo.map;
  map.allocate(4, 3, 0);
  // Rows are SNPs 1 to 4 with rank, chromosome and position; SNP 1 has rank 3, so the file's order
  // by rank differs from the order of SNP numbers.
  const int rows[4][3] = {{3, 3, 2600000}, {1, 3, 2500000}, {2, 3, 2550000}, {4, 4, 10}};
  for (int s = 1; s <= 4; ++s)
    for (int c = 1; c <= 3; ++c) map(s, c) = rows[s - 1][c - 1];
  auto& st = austrel::state();
  st.reset();
  st.map_order.allocate(4, 1, 0);
  // Inverts the rank column, as build_windows needs the SNP at each rank: here 2, 3, 1, 4.
  for (int s = 1; s <= 4; ++s) st.map_order(map(s, 1)) = s;
  austrel::build_windows(3, 1);
  EXPECT_EQ(st.nwin.vec(), (std::vector<std::int32_t>{3, 2, 1, 1}));
  // A line gives the window's size, its first and last rank, a label, and the two end positions
  // with their chromosome. The label cuts the position to whole millions: 2600000 gives 3_2, not
  // 3_3, and 10 gives 4_0.
  EXPECT_EQ(d.read("windows_segments"),
            "window         3         1         3 3_2 3_2500000 3_2600000\n"
            "window         2         2         3 3_2 3_2550000 3_2600000\n"
            "window         1         3         3 3_2 3_2600000 3_2600000\n"
            "window         1         4         4 4_0 4_10 4_10\n");
  rt::reset_modules();
}

// The kernels on a small genotype matrix, G inverse, A22 inverse and solutions.
struct Kernels : ::testing::Test {
  static constexpr int ngen = 6, nsnp = 11;
  // gi and a22i serve directly as the inverses, so nothing is inverted here and the references
  // carry no error from an inversion.
  Mat gi = spd(ngen, 2.0, 0.2, 1), a22i = spd(ngen, 1.5, 0.15, 2), z = Mat(ngen, std::vector<double>(nsnp));
  std::vector<double> u;
  sparse::densem Gi, A22i;
  rt::Matrix<double> M{ngen, nsnp};
  void SetUp() override {
    for (int i = 0; i < ngen; ++i) {
      u.push_back(wobble(i, 3));
      // The rounded part lies between -0.4 and 2.4 before rounding, so it is 0, 1 or 2 like a
      // genotype count; the shift, different per column, mimics centring. z counts from 0 and M
      // from 1, with the same values.
      for (int j = 0; j < nsnp; ++j) z[i][j] = M(i + 1, j + 1) = std::round(1 + wobble(i, j, 5) * 1.4) - 0.9 - 0.01 * j;
    }
    Gi = dense_of(gi);
    A22i = dense_of(a22i);
  }
  static sparse::densem dense_of(const Mat& a) {
    sparse::densem d;
    sparse::init_densem(d, static_cast<std::int32_t>(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < a.size(); ++j) d.x(i + 1, j + 1) = a[i][j];
    return d;
  }
  // The product of the transposed z with y, one sum per SNP over the animals.
  std::vector<double> zt(const std::vector<double>& y) const {
    std::vector<double> a(nsnp, 0.0);
    for (int j = 0; j < nsnp; ++j)
      for (int i = 0; i < ngen; ++i) a[j] += z[i][j] * y[i];
    return a;
  }
};

TEST_F(Kernels, GenomicPredictionsAndSnpSolutions) {
  rt::Array<double> dG, dA;
  austrel::genomic_predictions(Gi, A22i, u, dG, dA);
  const auto y = times(gi, u), w = times(a22i, u);
  for (int i = 0; i < ngen; ++i) {
    // A prediction leaves out the animal's own value: the full product less the diagonal term is
    // the sum over the other animals, and minus that sum over the diagonal is the prediction.
    EXPECT_TRUE(near(dG(i + 1), -(y[i] - u[i] * gi[i][i]) / gi[i][i], 1e-10));
    EXPECT_TRUE(near(dA(i + 1), -(w[i] - u[i] * a22i[i][i]) / a22i[i][i], 1e-10));
  }
  const double k = 3.25;
  // The effects are the transposed M times G inverse times u, divided by k, so want reuses the
  // product y formed above.
  const rt::Array<double> a = austrel::snp_solutions(M, Gi, u, k);
  const auto want = zt(y);
  ASSERT_EQ(a.size(), nsnp);
  for (int j = 0; j < nsnp; ++j) EXPECT_TRUE(near(a(j + 1), want[j] / k, 1e-10)) << j;
}

TEST_F(Kernels, QuadraticFormsAndTests) {
  const Mat c = spd(ngen, 0.05, 0.004, 3);
  const sparse::densem C = dense_of(c);
  rt::Array<double> X, P;
  const auto r = capture_stdout([&] {
    // Without a C matrix the form is m' Gi m for column m of M; with it, m' Gi C Gi m. The
    // reference takes g = Gi m once and uses g' C g, which is the same because Gi is symmetric.
    X = austrel::snp_quadratic_forms(M, Gi, nullptr, true);
    P = austrel::snp_quadratic_forms(M, Gi, &C, true);
  });
  EXPECT_EQ(r.out, "");  // fewer than 5000 SNPs: no "at" line
  const double k = 2.5, sigma2 = 0.7;
  for (int j = 0; j < nsnp; ++j) {
    const auto m = column(z, j), g = times(gi, m);
    const double x = dot(m, g), p = dot(g, times(c, g));
    EXPECT_TRUE(near(X(j + 1), x, 1e-10)) << j;
    EXPECT_TRUE(near(P(j + 1), p, 1e-10)) << j;
    const double a = 0.3 * wobble(j, 1);
    const auto t = austrel::snp_tests(a, X(j + 1), P(j + 1), sigma2, k);
    const double pev = p / (k * k), var = sigma2 * x / (k * k) - pev;
    // The reference takes the root of var next, so a value that is not positive has to end the
    // test here.
    ASSERT_GT(var, 0);
    EXPECT_TRUE(near(t.pev, pev, 1e-10));
    EXPECT_TRUE(near(t.var, var, 1e-10));
    EXPECT_TRUE(near(t.t1, a / std::sqrt(var), 1e-10));
    EXPECT_TRUE(near(t.t2, a / std::sqrt(pev), 1e-10));
    EXPECT_NEAR(t.p1, two_sided_p(a / std::sqrt(var)), 1e-10);
    EXPECT_NEAR(t.p2, two_sided_p(a / std::sqrt(pev)), 1e-10);
  }
  // A SNP without variation (its column of M 0): no evidence, instead of 0 / 0.
  const auto none = austrel::snp_tests(0, 0, 0, sigma2, k);
  EXPECT_EQ(std::vector<double>({none.var, none.t1, none.p1, none.pev, none.t2, none.p2}),
            std::vector<double>({0, 0, 1, 0, 0, 1}));
}

// Blocks of columns and the "at" lines: more SNPs than one block holds.
TEST(AustrelKernels, QuadraticFormsOverBlocks) {
  const int ngen = 3, nsnp = 10007;
  const Mat gi = spd(ngen, 1.0, 0.3, 4);
  sparse::densem Gi;
  sparse::init_densem(Gi, ngen);
  rt::Matrix<double> M(ngen, nsnp);
  for (int i = 1; i <= ngen; ++i) {
    for (int j = 1; j <= ngen; ++j) Gi.x(i, j) = gi[i - 1][j - 1];
    for (int j = 1; j <= nsnp; ++j) M(i, j) = wobble(i, j);
  }
  rt::Array<double> X;
  const auto r = capture_stdout([&] { X = austrel::snp_quadratic_forms(M, Gi, nullptr, true); });
  // Progress is reported at multiples of 5000; the last 7 SNPs of the 10007 add no line.
  EXPECT_EQ(token_line(r.out), "at 5000 at 10000");
  for (int j = 1; j <= nsnp; j += 997) {
    std::vector<double> m{M(1, j), M(2, j), M(3, j)};
    EXPECT_TRUE(near(X(j), dot(m, times(gi, m)), 1e-10)) << j;
  }
}

TEST(AustrelKernels, AnimalBlockOfTheMatrixFile) {
  // Two traits, effects of 2 and 4 levels: the animal effect 2 of trait 2 is equations 6, 8, 10, 12.
  const int neq = 12;
  // Off-diagonals are nonzero only where the sum of the indices divides by 3. upper_rows leaves
  // the zeros out, so c22_block has to return 0 for pairs the file does not store.
  Mat c(neq, std::vector<double>(neq, 0.0));
  for (int i = 0; i < neq; ++i)
    for (int j = i; j < neq; ++j)
      if (i == j || (i + j) % 3 == 0) c[i][j] = c[j][i] = i == j ? 1 + i : 0.1 * (i + 1) + 0.01 * (j + 1);
  const Ija x = upper_rows(c);
  sparse::IJA xx;
  xx.n = neq;
  xx.nnz = static_cast<std::int32_t>(x.ja.size());
  xx.ia.vec() = x.ia;
  xx.ja.vec() = x.ja;
  xx.a.vec() = x.a;
  // The levels are not in rising order: element (1, 2) pairs animals 4 and 1, equations 12 and 6,
  // which the upper triangle stores only in row 6. The lookup must therefore swap the pair.
  const std::vector<std::int32_t> genId{4, 1, 3};  // levels of the animal effect
  const sparse::densem c22 = austrel::c22_block(xx, 6, 12, 2, genId);
  ASSERT_EQ(c22.n, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(c22.x(i + 1, j + 1), c[5 + 2 * (genId[i] - 1)][5 + 2 * (genId[j] - 1)]) << i << "," << j;
  // Equation 14 lies beyond the 12 of the matrix. In the next call the range ends at 10, which is
  // level 3, while animal 4 needs equation 12.
  EXPECT_TRUE(capture_stdout([&] { austrel::c22_block(xx, 6, 14, 2, genId); }).stopped);
  EXPECT_TRUE(capture_stdout([&] { austrel::c22_block(xx, 6, 10, 2, genId); }).stopped);  // animal 4 beyond
}

TEST(AustrelKernels, SnpWeightsAverageOne) {
  const int n = 9;
  std::vector<double> a, p;
  for (int j = 0; j < n; ++j) {
    a.push_back(wobble(j, 2));
    p.push_back(0.1 + 0.08 * j);
  }
  // s2 is 2.5 x 0.6 / 2 = 0.75, so the third weight adds nu x s2 = 3.375 to the squared effect
  // before dividing by nu + 1.
  const double nu = 4.5, sigma2 = 0.6, k = 2.0, s2 = (nu - 2) * sigma2 / k;
  std::vector<double> t1, t2, t3;
  for (int j = 0; j < n; ++j) {
    t1.push_back(2 * a[j] * a[j] * p[j] * (1 - p[j]));
    t2.push_back(a[j] * a[j]);
    t3.push_back((a[j] * a[j] + nu * s2) / (nu + 1));
  }
  for (int which = 1; which <= 4; ++which) {
    const auto r = austrel::snp_weights(a, p, which, nu, sigma2, k);
    // Choices 1 to 3 are scaled by n over their sum, which makes their mean 1. Choice 4 expects
    // zeros, so the t picked for it does not matter and the mean is not checked.
    const std::vector<double>& t = which == 1 ? t1 : which == 2 ? t2 : t3;
    const double sum = std::accumulate(t.begin(), t.end(), 0.0);
    double mean = 0;
    for (int j = 0; j < n; ++j) {
      const double want = which == 4 ? 0.0 : n * t[j] / sum;
      EXPECT_TRUE(near(r(j + 1), want, 1e-12)) << which << " " << j;
      mean += r(j + 1) / n;
    }
    if (which < 4) {
      EXPECT_NEAR(mean, 1.0, 1e-12) << which;
    }
  }
}

// The choice picks the sum of v (1 + 2 + 3.5 = 6.5), the sample variance of u, or one of the last
// two arguments unchanged.
TEST(AustrelKernels, DivisorOfTheWindowVariances) {
  const std::vector<double> v{1, 2, 3.5}, u{1, 2, 4};
  EXPECT_EQ(austrel::qtl_divisor(1, v, u, 0.3, 7), 6.5);
  EXPECT_NEAR(austrel::qtl_divisor(2, v, u, 0.3, 7), sample_variance(u), 1e-14);
  EXPECT_EQ(austrel::qtl_divisor(3, v, u, 0.3, 7), 0.3);
  EXPECT_EQ(austrel::qtl_divisor(4, v, u, 0.3, 7), 7);
}

// snp_effects on module state set here: two traits, the second without genetic variance; three
// genotyped animals at four SNPs.
struct EffectsRun : ::testing::Test {
  TempDir d;
  void SetUp() override {
    common::parfile_model& m = common::parfile();
    m.reset();
    m.ntrait = 2;
    m.neff = 2;
    m.nlev.allocate(2, 1, 0);
    m.nlev(1) = 2;
    m.nlev(2) = 5;
    m.rnd_type.allocate(2, 1, 1);
    m.rnd_type(2) = common::rnd_add_animal;
    m.rnd_group.allocate(2, 1, 0);
    m.rnd_group(2) = 1;
    // Only the variance of trait 1 for effect 2 is set; the other elements keep the 0.0 of the
    // allocation, and that is what makes trait 2 one without genetic variance.
    m.G.allocate(2);
    m.G(2).allocate(common::maxcorr, common::maxcorr, 0.0);
    m.G(2)(1, 1) = 0.4;  // trait 2: 0

    genotypes::genotype_state& g = genotypes::state();
    g.reset();
    g.ngen = 3;
    g.nsnp = 4;
    g.M.kind = genotypes::genotype_matrix::holds::centred;
    g.M.values.allocate(3, 4);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 4; ++j) g.M.values(i, j) = wobble(i, j, 4);
    g.genId.allocate(3);
    // These are levels of effect 2, so they must not exceed its 5 levels.
    g.genId.vec() = {2, 5, 3};
    g.snp_freq.allocate(4);
    g.snp_freq.vec() = {0.2, 0.4, 0.5, 0.7};
    g.chrinfo.map.allocate(4, 3, 1);
    for (int j = 1; j <= 4; ++j) g.chrinfo.map(j, 1) = j;

    genomic::setup_state& s = genomic::setup_data();
    s.reset();
    s.Gi = Kernels::dense_of(spd(3, 1.5, 0.2, 8));
    s.A22i = Kernels::dense_of(spd(3, 1.2, 0.1, 9));
    genomic::gmatrix_data().sum2pq = 2.0;
    genomic::options().reset();

    austrel::state().reset();
    // Levels 2 + 5 for two traits make 14 equations.
    austrel::state().solution_vector.allocate(14, 1, 0.0);
    for (int q = 1; q <= 14; ++q) austrel::state().solution_vector(q) = wobble(q, 6);
  }
  // Runs also after a failed assertion, so the units and module data set here do not reach the
  // next test.
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
  // The output files have fixed names in the current directory, so the run takes place inside the
  // temporary one, where the tests read them back.
  captured run_effects() {
    InDir in(d.path());
    return capture_stdout([] { austrel::snp_effects(); });
  }
};

TEST_F(EffectsRun, TraitWithoutVarianceHasGenomicPredictionsOnly) {
  const auto r = run_effects();
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(lines_of(d.read("dgv")).size(), 6u);  // both traits
  const auto sol = lines_of(d.read("snp_sol"));
  ASSERT_EQ(sol.size(), 4u);
  for (const auto& l : sol) EXPECT_EQ(l.substr(0, 20), "         1         2");
  EXPECT_EQ(lines_of(d.read("chrsnp")).size(), 4u);
  const auto pred = lines_of(d.read("snp_pred"));
  ASSERT_EQ(pred.size(), 1u + 1 + 2 * 4);
  EXPECT_EQ(token_line(pred[0]), "4 2 1 5");
  EXPECT_EQ(pred[1], " 0.200 0.400 0.500 0.700");
  for (int j = 6; j < 10; ++j) EXPECT_EQ(pred[j], "        0.0000000000");
  EXPECT_NE(r.out.find(" SNP effects of 0 in snp_pred for (trait,effect): (2,2)\n"), std::string::npos) << r.out;
}

TEST_F(EffectsRun, Stops) {
  {
    genomic::setup_data().A22i = {};
    const auto r = run_effects();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " A22i not available\n");
  }
  {
    // The A22 inverse emptied in the first block is still empty, so reaching the message about
    // levels also shows that this setting does without it.
    genomic::options().snp_effect_dgv = false;  // no A22 inverse needed
    genotypes::state().genId(2) = 6;            // above the 5 levels
    const auto r = run_effects();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " Genotyped animal 6 is above the 5 levels of effect 2\n");
  }
}

// The scripts of each writer only for the trait with a genetic variance.
TEST_F(EffectsRun, ScriptsOnlyForATraitWithVariance) {
  // The scripts are named by trait and effect, so Sft1e2 is trait 1 with effect 2, and the range
  // 1:4 spans the four SNPs of the fixture.
  InDir in(d.path());
  const auto r = capture_stdout([] {
    austrel::write_gnuplot_solutions_script();
    austrel::write_r_manhattan_script("Solution");
  });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(lines_of(d.read("Sft1e2.gnuplot")).at(0), "set xrange [1:4]");
  EXPECT_TRUE(d.exists("Sft1e2.R"));
  EXPECT_FALSE(d.exists("Sft2e2.gnuplot"));
  EXPECT_FALSE(d.exists("Sft2e2.R"));
}

// The run record is a module instance: rt::reset_modules() puts the settings and the data back, and
// the equation numbering of the next model is built anew.
TEST(AustrelModule, ResetModulesPutsTheRunBack) {
  model(1, {2, 3});
  // This call makes the state build its numbering, so that the reset has something to drop.
  EXPECT_EQ(austrel::equation_number(2, 1, 1), 3);
  // The values here and below differ from the defaults, otherwise the checks after the reset would
  // pass without one.
  austrel::settings().solutions_file = "other_solutions";
  austrel::settings().check_arg = false;
  austrel::state().map_order.allocate(3, 1, 7);
  austrel::state().moving_average_buffer = {1.0};
  austrel::state().segment_lines = 5;
  rt::reset_modules();
  EXPECT_EQ(austrel::settings().solutions_file, "solutions");
  EXPECT_TRUE(austrel::settings().check_arg);
  EXPECT_TRUE(austrel::state().map_order.empty());
  EXPECT_TRUE(austrel::state().equations.empty());
  EXPECT_TRUE(austrel::state().moving_average_buffer.empty());
  EXPECT_EQ(austrel::state().segment_lines, 0);
  common::parfile_model& m = common::parfile();
  m.ntrait = 2;
  m.neff = 2;
  m.nlev.allocate(2, 1, 0);
  m.nlev(1) = 4;
  m.nlev(2) = 1;
  // Effect 1 now fills 4 x 2 = 8 equations, so the answer is 9; a numbering left from the first
  // model would give 3.
  EXPECT_EQ(austrel::equation_number(2, 1, 1), 9);
  rt::reset_modules();
}
