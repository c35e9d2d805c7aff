// The G routines and the diagnostics read the options and the values they are given, not the
// process-wide records: each case sets the global records to values that would change the result
// (or stop the run) and checks the result against a hand computation with the local ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "genomic/diagnostics.hpp"
#include "genomic/gmatrix.hpp"
#include "runtime/rt.hpp"

namespace {

using testsupport::capture_stdout;

class LocalOptions : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    rt::reset_modules();
  }
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
};

sparse::densem matrix(const std::vector<std::vector<double>>& v) {
  sparse::densem M;
  sparse::init_densem(M, static_cast<std::int32_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = 0; j < v.size(); ++j) M.x(i + 1, j + 1) = v[i][j];
  return M;
}

TEST_F(LocalOptions, MakeGTuneGAndTheDiagonalCheckHonourTheRecordsGiven) {
  // make_g: G = Z Z' divided by its mean diagonal (whichScale 2); the global record asks for no
  // scaling, the global values must keep their divisor.
  rt::Matrix<double> Z(3, 2);
  const double z[3][2] = {{1.0, -0.5}, {0.0, 1.0}, {-1.0, 0.5}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) Z(i + 1, j + 1) = z[i][j];
  const std::vector<double> p{0.5, 0.25}, w{2.0, 1.0 / 0.375}, s{1.0, 1.0, 1.0};
  genomic::genomic_options local;
  local.whichScale = 2;
  genomic::options().whichScale = 4;
  genomic::gmatrix_state values;
  sparse::densem G;
  sparse::init_densem(G, 3);
  auto r = capture_stdout([&] { genomic::make_g({p, w, s, p}, G, Z, 1, local, values); });
  ASSERT_FALSE(r.stopped) << r.out;
  double zz[3][3], trace = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) zz[i][k] = z[i][0] * z[k][0] + z[i][1] * z[k][1];
  for (int i = 0; i < 3; ++i) trace += zz[i][i];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(G.x(i + 1, k + 1), zz[i][k] / (trace / 3), 1e-14) << i << k;
  EXPECT_NEAR(values.sum2pq, trace / 3, 1e-14);
  EXPECT_EQ(genomic::gmatrix_data().sum2pq, 0.0);

  // tune_g, method 2 over every animal (select_ind_tunedG 1): b G + a with the mean diagonal and
  // off-diagonal of A22. The global record selects the animals with both parents, none here, which
  // would stop the run.
  const std::vector<std::vector<double>> g{{1.2, 0.1, 0.0}, {0.1, 0.9, 0.2}, {0.0, 0.2, 1.0}},
                                         a{{1.0, 0.5, 0.0}, {0.5, 1.0, 0.25}, {0.0, 0.25, 1.1}};
  genomic::options().select_ind_tunedG = 3;
  genomic::options().set_msg(1);
  sparse::densem T = matrix(g);
  const sparse::densem A22 = matrix(a);
  r = capture_stdout([&] { genomic::tune_g(T, A22, 2, {}, local); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(r.out, "") << "the local record's message level is 0";
  double dg = 0, og = 0, da = 0, oa = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) (i == k ? dg : og) += g[i][k], (i == k ? da : oa) += a[i][k];
  dg /= 3, da /= 3, og /= 6, oa /= 6;
  const double b = (da - oa) / (dg - og), shift = oa - b * og;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(T.x(i + 1, k + 1), b * g[i][k] + shift, 1e-14) << i << k;

  // check_diag_g: the local record removes diagonals above 1.1; the global one removes nothing.
  local.threshold_diagonal_g = 1.1;
  local.threshold_diagonal_g_on = true;
  genomic::options().threshold_diagonal_g_on = false;
  const sparse::densem D = matrix(g);
  std::vector<std::int32_t> removed(3, 0);
  r = capture_stdout([&] { genomic::check_diag_g(D, removed, {}, local); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(removed, (std::vector<std::int32_t>{3, 0, 0}));

  // histogram: the class count of the values given (3 classes), not of the global ones (20).
  values.histogram_classes = 3;
  r = capture_stdout([&] { genomic::histogram(std::vector<double>{1.0, 2.0, 3.0}, "x", false, {}, local, values); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_NE(r.out.find("    Class:      3\n"), std::string::npos) << r.out;
}

} // namespace
