// G against A22: tuning (dense and APY blocks), the regression over all elements with its
// adjustment, and the off-diagonal statistics with their warning and stop boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/gmatrix.hpp"
#include "matrix_fixture.hpp"
#include "runtime/rt.hpp"

namespace {

using matfix::dense;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

// Means of the diagonal, off-diagonal and all elements of X over the listed animals.
struct Means {
  double d, o, a;
};
Means means(const sparse::densem& X, const std::vector<int>& list) {
  double D = 0, T = 0;
  for (int i : list)
    for (int j : list) (i == j ? D : T) += X.x(i, j);
  const double k = static_cast<double>(list.size());
  return {D / k, k > 1 ? T / (k * k - k) : 0.0, (D + T) / (k * k)};
}

class GonA22 : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  genomic::genomic_options opt;
};

TEST_F(GonA22, TuningMethodTwoByHand) {
  const sparse::densem A22 = dense({{1, 0}, {0, 1}});
  sparse::densem G = dense({{1.2, 0.2}, {0.2, 1}});
  opt.set_msg(1);
  auto r = capture_stdout([&] { genomic::tune_g(G, A22, 2, {}, opt); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_NEAR(G.x(1, 1), 10.0 / 9, 1e-15);
  EXPECT_NEAR(G.x(1, 2), 0.0, 1e-15);
  EXPECT_NEAR(G.x(2, 1), 0.0, 1e-15);
  EXPECT_NEAR(G.x(2, 2), 8.0 / 9, 1e-15);
  // Report lines as gfortran writes them (b = 1.1111, a = -0.2222; the blanks after the last value
  // of a line are positioning only and are not written).
  const std::vector<std::string> want = {
      " selectIndividualA22           1 #ind           2",
      "",
      " Scale G matrix according to A22 -  Method: 2",
      "    Diagonal A:    1.000    Offdiagonal A:    0.000    All A:    0.500    Difference:   1.000",
      "    Diagonal G:    1.100    Offdiagonal G:    0.200    All G:    0.650    Difference:   0.900",
      "    Diff G Diag - G OffDiag:    0.900    (da-oa)/(dg-og):    1.111",
      "    Diff A OffDiag - G OffDiag:   -0.200",
      "    Diff A all - G all:   -0.150",
      "    New Alpha:   1.056   New Beta:   0.056   :New Delta  -0.222",
      " Method to select individuals: 1",
      " Number of individual selected: 2",
  };
  EXPECT_EQ(lines_of(r.out), want);

  // msg 0 prints nothing.
  G = dense({{1.2, 0.2}, {0.2, 1}});
  opt.set_msg(0);
  EXPECT_EQ(capture_stdout([&] { genomic::tune_g(G, A22, 2, {}, opt); }).out, "");
}

// Each method over a selection: what it makes equal on the selected animals, and every element
// changed by the same map (animal 3 is outside the selections of methods 2 to 4).
TEST_F(GonA22, TuningMethodsOverSelections) {
  // Pedigree animals 1..6; genotyped animals 1, 2, 3 are pedigree 4, 5, 6: 4 has both parents, 5
  // only a dam, 6 none.
  const std::vector<std::int32_t> genId{4, 5, 6}, sire{0, 0, 0, 1, 0, 0}, dam{0, 0, 0, 2, 3, 0};
  genomic::genotyped_animals ids;
  ids.genId = genId;
  ids.sire = sire;
  ids.dam = dam;
  const sparse::densem A22 = dense({{1.25, 0.5, 0.125}, {0.5, 1.0, 0.25}, {0.125, 0.25, 1.0}});
  const sparse::densem G0 = dense({{1.4, 0.3, -0.1}, {0.3, 0.9, 0.05}, {-0.1, 0.05, 1.1}});
  struct Case {
    int method, select;
    std::vector<int> list;
  };
  for (const Case& c : {Case{1, 1, {1, 2, 3}}, Case{2, 2, {1, 2}}, Case{3, 2, {1, 2}}, Case{3, 3, {1}},
                        Case{4, 3, {1}}}) {
    opt.select_ind_tunedG = c.select;
    sparse::densem G = G0;
    auto r = capture_stdout([&] { genomic::tune_g(G, A22, c.method, ids, opt); });
    ASSERT_FALSE(r.stopped) << c.method << r.out;
    const Means g = means(G, c.list), a = means(A22, c.list), g0 = means(G0, c.list);
    if (c.method == 1) {
      EXPECT_NEAR(g.d, 1.0, 1e-14);
      EXPECT_NEAR(g.o, 0.0, 1e-14);
    } else if (c.method == 2) {
      EXPECT_NEAR(g.d, a.d, 1e-14);
      EXPECT_NEAR(g.o, a.o, 1e-14);
      EXPECT_GT(std::abs(means(G, {3}).d - means(A22, {3}).d), 0.01);  // not tuned to animal 3
    } else if (c.method == 3) {
      EXPECT_NEAR(g.a, a.a, 1e-14);
    }
    // Every element moves by the map the selected means define: b G + a, or a + (1 - a/2) G.
    const double b = c.method == 1 ? 1 / (g0.d - g0.o) : c.method == 2 ? (a.d - a.o) / (g0.d - g0.o) : 1.0;
    const double shift = c.method == 1 ? 1 - g0.d * b : c.method == 2 ? a.d - g0.d * b : a.a - g0.a;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        const double x = G0.x(i, j);
        const double want = c.method == 4 ? shift + (1 - shift / 2) * x : b * x + shift;
        EXPECT_NEAR(G.x(i, j), want, 1e-14) << c.method << " " << i << "," << j;
      }
  }

  // Equal means of all elements: methods 3 and 4 leave G as it is.
  opt.select_ind_tunedG = 1;
  for (int method : {3, 4}) {
    sparse::densem G = A22;
    genomic::tune_g(G, A22, method, ids, opt);
    EXPECT_EQ(G.x.vec(), A22.x.vec()) << method;
  }
}

// Stops leave G unchanged: an unknown method (after the selection line), an empty selection, a
// map that is not finite, a pedigree number outside the parent lists.
TEST_F(GonA22, TuningStops) {
  const std::vector<std::int32_t> genId{1, 2}, genId_bad{1, 9}, none{0, 0};
  genomic::genotyped_animals ids, bad;
  ids.genId = genId;
  ids.sire = none;
  ids.dam = none;
  bad = ids;
  bad.genId = genId_bad;
  const sparse::densem A22 = dense({{1, 0}, {0, 1}});
  const sparse::densem G0 = dense({{1.2, 0.2}, {0.2, 1}});
  const sparse::densem flat = dense({{0.5, 0.5}, {0.5, 0.5}});
  struct Case {
    const char* what;
    int method, select, msg;
    const sparse::densem* G;
    const genomic::genotyped_animals* ids;
    std::string out;
  };
  const Case cases[] = {
      {"method 5", 5, 1, 0, &G0, &ids, " wrong option\n"},
      {"method 0, msg", 0, 1, 1, &G0, &ids, " selectIndividualA22           1 #ind           2\n wrong option\n"},
      {"no parents", 2, 3, 0, &G0, &ids,
       " ERROR: tune_g() no genotyped animal selected to tune G; select_ind_tunedG:           3\n"},
      {"selection code 7", 1, 7, 0, &G0, &ids,
       " ERROR: tune_g() no genotyped animal selected to tune G; select_ind_tunedG:           7\n"},
      {"dG = oG", 1, 1, 0, &flat, &ids,
       " ERROR: tune_g() scale or shift of G not finite (mean diagonal of G equal to its mean off-diagonal?); b, a:"
       " Infinity -Infinity"},
      {"genId outside", 1, 2, 0, &G0, &bad,
       " ERROR: tune_g() pedigree number outside the pedigree; genotyped animal, number:           2           9\n"},
  };
  for (const auto& c : cases) {
    opt.select_ind_tunedG = c.select;
    opt.set_msg(c.msg);
    sparse::densem G = *c.G;
    auto r = capture_stdout([&] { genomic::tune_g(G, A22, c.method, *c.ids, opt); });
    EXPECT_TRUE(r.stopped) << c.what;
    EXPECT_EQ(token_line(r.out), token_line(c.out)) << c.what;
    EXPECT_EQ(G.x.vec(), c.G->x.vec()) << c.what;
  }
}

// The APY blocks follow the same map; the sum of G follows it, the stored means do not.
TEST_F(GonA22, TuningApyBlocks) {
  for (int method : {2, 4}) {
    genomic::apy a;
    a.nGen = 3;
    a.np = 2;
    a.ny = 1;
    a.avg_diag_A22 = 1.0;
    a.avg_offd_A22 = 0.1;
    a.sum_A22 = 3.6;
    a.avg_diag_G = 1.2;
    a.avg_offd_G = 0.0;
    a.sum_G = 3.6;
    a.Gpp.allocate(2, 2, 0.5);
    a.Gpy.allocate(2, 1, 0.25);
    a.Gyy.allocate(1, 1, 1.5);
    const double b = method == 2 ? 0.9 / 1.2 : 1.0;
    const double shift = method == 2 ? 1.0 - 1.2 * b : 0.0;  // method 4: equal sums, a = 0
    auto r = capture_stdout([&] { genomic::tune_apy_g(a, method, opt); });
    ASSERT_FALSE(r.stopped);
    EXPECT_NEAR(a.Gpp(1, 2), b * 0.5 + shift, 1e-15);
    EXPECT_NEAR(a.Gpy(2, 1), b * 0.25 + shift, 1e-15);
    EXPECT_NEAR(a.Gyy(1), b * 1.5 + shift, 1e-15);
    EXPECT_NEAR(a.sum_G, b * 3.6 + shift * 9, 1e-14);
    EXPECT_EQ(a.avg_diag_G, 1.2);
    EXPECT_EQ(a.avg_offd_A22, 0.1);
  }
  // Method 4 with a shift: sum_G + a (n^2 - sum_G/2).
  genomic::apy a;
  a.nGen = 2;
  a.sum_A22 = 4.0;
  a.sum_G = 2.0;
  a.Gyy.allocate(1, 1, 2.0);
  genomic::tune_apy_g(a, 4, opt);
  EXPECT_DOUBLE_EQ(a.Gyy(1), 0.5 + 0.75 * 2.0);  // a = (4 - 2)/4
  EXPECT_DOUBLE_EQ(a.sum_G, 2.0 + 0.5 * (4 - 1.0));
  auto r = capture_stdout([&] { genomic::tune_apy_g(a, 5, opt); });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.out, " wrong option\n");
}

TEST_F(GonA22, RegressionOverAllElements) {
  const sparse::densem A22 = dense({{1.0, 0.5, 0.25}, {0.5, 1.125, 0.125}, {0.25, 0.125, 1.0}});
  sparse::densem G = A22;
  for (double& v : G.x) v = 0.1 + 0.9 * v;
  auto r = capture_stdout([&] { genomic::RegGonA(G, A22, false); });
  const std::vector<std::string> want = {
      "",
      " All elements - Diagonal / Off-Diagonal",
      "    Estimating Regression Coefficients G = b0 11' + b1 A + e",
      "    Regression coefficients b0 b1 =      0.100     0.900",
      "",
      "    Correlation all elements G & A     1.000",
  };
  EXPECT_EQ(lines_of(r.out), want);
  capture_stdout([&] { genomic::RegGonA(G, A22, true); });
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(G.x(i, j), A22.x(i, j), 1e-14);

  // No regression when A22 is constant or there is a single element: the report, then a stop
  // before G changes.
  const sparse::densem flat = dense({{0.5, 0.5}, {0.5, 0.5}}), single = dense({{1.0}});
  for (const sparse::densem* A : {&flat, &single}) {
    sparse::densem G2 = A->n == 2 ? dense({{1.1, 0.2}, {0.2, 0.9}}) : dense({{1.3}});
    const sparse::densem before = G2;
    auto s = capture_stdout([&] { genomic::RegGonA(G2, *A, true); });
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(lines_of(s.out).back().rfind(" ERROR: RegGonA() G not adjusted", 0), 0u) << s.out;
    EXPECT_EQ(G2.x.vec(), before.x.vec());
  }
}

TEST_F(GonA22, OrdersThatDifferStopBothRoutines) {
  const sparse::densem A22 = dense({{1, 0}, {0, 1}});
  sparse::densem G = dense({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const std::function<void()> calls[] = {[&] { genomic::RegGonA(G, A22, false); },
                                         [&] { genomic::stat_g_a22_offdiag(G, A22, opt); }};
  for (const auto& f : calls) {
    auto r = capture_stdout(f);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(token_line(r.out), "RegGonA: error matrix dimension not match 2 3");
  }
}

// Three animals related 0.5, 0.25 and 0.125 in A22; the off-diagonal pairs of G set the correlation.
sparse::densem three(double g12, double g13, double g23) {
  return dense({{1.0, g12, g13}, {g12, 1.1, g23}, {g13, g23, 0.9}});
}

TEST_F(GonA22, OffDiagonalCountsAndNoElements) {
  const sparse::densem A22 = three(0.5, 0.25, 0.125);
  const sparse::densem G = three(0.25, 0.375, 0.0);
  auto used = [&](double thr, int msg) {
    opt.thrCorAG = thr;
    opt.set_msg(msg);
    return capture_stdout([&] { genomic::stat_g_a22_offdiag(G, A22, opt); }).out;
  };
  // Each pair counts twice; 0.125 is below 0.2.
  EXPECT_NE(used(0.02, 0).find("\n Off-Diagonal\n    Using 6 elements from A22 >= 0.02000\n"), std::string::npos);
  EXPECT_NE(used(0.2, 0).find("    Using 4 elements from A22 >= 0.20000\n"), std::string::npos);
  const std::string counted = used(0.2, 1);
  EXPECT_NE(token_line(counted).find("direct count 4 do loop count 4"), std::string::npos) << counted;
  const std::string all = used(0.0, 1);
  EXPECT_EQ(all.find("direct count"), std::string::npos);
  EXPECT_NE(all.find("    Using 6 elements from A22 >= 0.00000\n"), std::string::npos);

  // Unrelated animals: no element, coefficients and correlation 0, no box, the run goes on.
  opt.thrCorAG = 0.02;
  opt.set_msg(0);
  const sparse::densem I = three(0, 0, 0);
  auto r = capture_stdout([&] { genomic::stat_g_a22_offdiag(G, I, opt); });
  EXPECT_FALSE(r.stopped);
  const std::vector<std::string> want = {
      "",
      " Off-Diagonal",
      "    Using 0 elements from A22 >= 0.02000",
      "",
      "    NO ELEMENTS to estimate statistics !!!",
      "",
      "    Estimating Regression Coefficients G = b0 11' + b1 A + e",
      "    Regression coefficients b0 b1 =      0.000     0.000",
      "",
      "    Correlation Off-Diagonal elements G & A     0.000",
      " ",
  };
  EXPECT_EQ(lines_of(r.out), want);
}

// Correlations of 0.5 exactly (no box), about 0.40 (warning box) and about 0.19 (both boxes and a
// stop), with the default thresholds 0.5 and 0.3.
TEST_F(GonA22, WarningAndStopBoxes) {
  const sparse::densem A22 = three(0.5, 0.25, 0.125);
  const std::string stars = " " + std::string(71, '*');
  const std::vector<std::string> warn = {
      stars, " * CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.50  !!!!!  *",
      " * MISIDENTIFIED GENOMIC SAMPLES OR POOR QUALITY GENOMIC DATA *", stars};
  std::vector<std::string> stop = warn;
  stop[1] = " * STOP CORRELATION FOR OFF-DIAGONALS G & A22 IS LOW THAN  0.30  !!!!!  *";
  struct Case {
    const char* what;
    sparse::densem G;
    const char* correlation;
    std::vector<std::vector<std::string>> boxes;
    bool stops;
  };
  const Case cases[] = {
      {"0.5", three(0.25, 0.375, 0.0), "    Correlation Off-Diagonal elements G & A     0.500", {}, false},
      {"0.4", three(0.25, 0.625, -0.25), "    Correlation Off-Diagonal elements G & A     0.404", {warn}, false},
      {"0.2", three(0.0, -0.125, 0.0), "    Correlation Off-Diagonal elements G & A     0.189", {warn, stop}, true},
  };
  for (const auto& c : cases) {
    auto r = capture_stdout([&] { genomic::stat_g_a22_offdiag(c.G, A22, opt); });
    EXPECT_EQ(r.stopped, c.stops) << c.what;
    auto out = lines_of(r.out);
    std::vector<std::string> tail;
    for (const auto& b : c.boxes) tail.insert(tail.end(), b.begin(), b.end());
    ASSERT_EQ(out.size(), 9 + tail.size()) << c.what << r.out;
    EXPECT_EQ(out[7], c.correlation) << c.what;
    EXPECT_EQ(out[8], " ") << c.what;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 9, out.end()), tail) << c.what;
  }
}

} // namespace
