// APY inverse: the road from a full G against a dense LU inverse of the matrix APY inverts exactly,
// the blocked kernel against the unblocked one, traces, timing lines and stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/timers.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "genomic/apy/apy.hpp"
#include "apy_fixture.hpp"
#include "runtime/rt.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;

namespace {

using apytest::apy_matrix;
using apytest::blocks;
using apytest::blocks_of;
using apytest::lu_inverse;
using apytest::Mat;
using apytest::partition;

// A positive-definite G = I + W W' of order n, W n x 3 from a fixed seed.
Mat random_pd(std::int64_t n, unsigned seed) {
  // The engine yields the same sequence for a seed everywhere, but the distribution may differ
  // between standard libraries, so the tests compute their expected values from the returned
  // matrix rather than hold literals.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat w(n, 3), g(n, n);
  for (auto& x : w) x = u(gen);
  for (std::int64_t i = 1; i <= n; ++i)
    for (std::int64_t j = 1; j <= n; ++j) {
      // Starting the sum at the identity keeps the eigenvalues of G at 1 or more. Every principal
      // submatrix can then be factored, and for any partition gyy - Gpy' inv(Gpp) Gpy is at least
      // 1, far from the stop on non-positive variances.
      double s = i == j ? 1.0 : 0.0;
      for (int k = 1; k <= 3; ++k) s += w(i, k) * w(j, k);
      g(i, j) = s;
    }
  return g;
}

// Each line of out begins with the matching text of want (timing lines of the dense layer carry wall
// times, so their texts are only the labels), and there are no others.
void expect_line_heads(const std::string& out, const std::vector<std::string>& want) {
  auto lines = lines_of(out);
  // The count comes first because the loop indexes lines[k]. A line shorter than its label simply
  // compares unequal, since substr clips at the end. A failed ASSERT leaves this helper only, and
  // the calling test goes on.
  ASSERT_EQ(lines.size(), want.size()) << out;
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(lines[k].substr(0, want[k].size()), want[k]);
}

class ApyInverse : public testing::Test {
protected:
  // Every stopwatch read moves the clock by 0.1 s, so each phase takes 0.1 s.
  void SetUp() override {
    rt::reset_modules();
    // A step of 1000 is 0.1 s, so a phase with one extra clock read would print 0.2 and miss the
    // expected lines. The closure holds this fixture, so it must not be called once the test
    // object is gone.
    common::timers().clock = [this] { return now += 1000; };
  }
  void TearDown() override {
    rt::reset_modules();
  }
  std::int32_t now = 0;
};

// G = [[2, 1], [1, 2]] with animal 1 core, and a zero Gi.
struct two_animals {
  // The tests unpack this struct by position as [a, g, gi], so the order of the members matters.
  genomic::apy a = partition({1, 0});
  sparse::densem g, gi;
  two_animals() {
    sparse::init_densem(g, 2);
    sparse::init_densem(gi, 2);
    g.x(1, 1) = g.x(2, 2) = 2;
    g.x(2, 1) = g.x(1, 2) = 1;
  }
};

// With a single non-core animal there is no non-core off-diagonal to approximate, so the result is
// the ordinary inverse of G: the determinant is 4 - 1 = 3, which gives 2/3 on the diagonal and
// -1/3 beside it.
TEST_F(ApyInverse, TwoAnimalsExact) {
  auto [a, g, gi] = two_animals();
  auto o = capture_stdout([&] { genomic::apy_ginv_from_g(gi, g, a, 0); });
  ASSERT_FALSE(o.stopped) << o.out;
  EXPECT_NEAR(gi.x(1, 1), 2.0 / 3, 1e-15);
  EXPECT_NEAR(gi.x(1, 2), -1.0 / 3, 1e-15);
  EXPECT_NEAR(gi.x(2, 1), -1.0 / 3, 1e-15);
  EXPECT_NEAR(gi.x(2, 2), 2.0 / 3, 1e-15);

  // Level 0: "np", "ny" and the timing lines in their order.
  expect_line_heads(o.out, {
      " np           1",
      " ny           1",
      "    Inverse LAPACK MKL dpotrf/i  #threads=",
      " ... Inversion of Gpp elapsed time     0.1",
      " Multiplication DSYMM LAPACK MKL #threads=",
      " ... DSYMM elapsed time     0.1",
      " ... M/P/Gpy Update elapsed time     0.1",
      " Rank-k Update DSYRK LAPACK MKL #threads=",
      " ... DSYRK elapsed time     0.1",
  });
}

TEST_F(ApyInverse, TracesOfTheSmallCase) {
  auto [a, g, gi] = two_animals();
  auto o = capture_stdout([&] { genomic::apy_ginv_from_g(gi, g, a, 0, 1); });
  ASSERT_FALSE(o.stopped) << o.out;
  // Lines with the library label carry a thread count, which depends on the machine. Without them
  // the rest can be compared as whole lines, times included, because the clock is faked.
  std::vector<std::string> lines;
  for (auto& l : lines_of(o.out))
    if (l.find("LAPACK MKL") == std::string::npos) lines.push_back(l);
  // Worked by hand: inv(Gpp) = 0.5, P = 0.5 * 1 = 0.5, and the variance is 2 - 1 * 0.5 = 1.5. M is
  // printed as its reciprocal 0.66667, so Gpy = -0.33333, sqrt(M)*P = 0.81650 * 0.5 = 0.40825 and
  // Gpp = 0.5 + 0.40825^2 = 0.66667.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " np           1",
                       " ny           1",
                       "  G     1     1 -> Gpp     1     1  2.0000E+00",
                       "  G     2     1 -> Gpy     1     1  1.0000E+00",
                       "  G     2     2 -> gyy     1     1  2.0000E+00",
                       " - the original Gpp",
                       "  2.0000E+00",
                       " - the original Gpy",
                       "  1.0000E+00",
                       " - the original gyy",
                       "  2.0000E+00",
                       " ... Inversion of Gpp elapsed time     0.1",
                       " - inv(Gpp)",
                       "  5.0000E-01",
                       " ... DSYMM elapsed time     0.1",
                       " - P = inv(Gpp)*Gpy",
                       "  5.0000E-01",
                       " ... M/P/Gpy Update elapsed time     0.1",
                       " - Mendelian sampling variances M",
                       "  6.6667E-01",
                       " - Updated Gpy = -M*P",
                       " -3.3333E-01",
                       " - Updated P = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy",
                       "  4.0825E-01",
                       " ... DSYRK elapsed time     0.1",
                       " - Updated Gpp = Gpp + P*P'",
                       "  6.6667E-01",
                       " - Whole Gi_apy",
                       "  6.6667E-01 -3.3333E-01",
                       " -3.3333E-01  6.6667E-01",
                       "  Gpp     1     1 -> Gi     1     1  6.6667E-01",
                       "  Gpy     1     1 -> Gi     2     1 -3.3333E-01",
                       "  gyy     1     1 -> Gi     2     2  6.6667E-01",
                   }));
}

TEST_F(ApyInverse, FromFullGEqualsTheInverseOfTheApyMatrix) {
  // The first partition puts animals 2, 5, 6 in positions 1 to 3 and animals 1, 3, 4, 7 in
  // positions 4 to 7, so file order and APY order differ. In the other two the permutation is the
  // identity.
  const std::vector<std::vector<int>> partitions = {
      {0, 1, 0, 0, 1, 1, 0},  // core animals scattered through the file
      {1, 1, 1, 0},           // one non-core animal
      {1, 1, 1},              // none: Gpp inverse only
  };
  for (const auto& core : partitions) {
    genomic::apy a = partition(core);
    const std::int64_t n = a.nGen;
    Mat g = random_pd(n, 11);
    sparse::densem G, Gi;
    sparse::init_densem(G, static_cast<std::int32_t>(n));
    sparse::init_densem(Gi, static_cast<std::int32_t>(n));
    G.x = g;
    // Only G.x is spoiled; g keeps the symmetric values for the expected result. A read above the
    // diagonal would move Gi far beyond the 1e-12 tolerance.
    for (std::int64_t j = 2; j <= n; ++j)
      for (std::int64_t i = 1; i < j; ++i) G.x(i, j) = 1e3;  // upper triangle: never read
    Gi.x.fill(7.0);
    auto o = capture_stdout([&] { genomic::apy_ginv_from_g(Gi, G, a, 0); });
    ASSERT_FALSE(o.stopped) << o.out;

    // This inverse is in APY positions while Gi is in file order, so the check below maps both
    // indices through perm.
    const Mat want = lu_inverse(apy_matrix(blocks_of(g, a)));
    for (std::int64_t i = 1; i <= n; ++i)
      for (std::int64_t j = 1; j <= n; ++j) {
        const std::int64_t p = a.perm(i), q = a.perm(j);
        // The exact inverse is zero here up to rounding, since APY leaves the non-core block
        // diagonal, and Gi is not written at all. A caller who needs zeros must clear Gi first. In
        // the first partition animals 1 and 3, at positions 4 and 5, are such a pair.
        if (p > a.np && q > a.np && i != j)
          EXPECT_EQ(Gi.x(i, j), 7.0) << i << "," << j;  // two non-core animals: the caller's value
        else
          EXPECT_NEAR(Gi.x(i, j), want(p, q), 1e-12) << i << "," << j;
      }
  }
}

// Runs one kernel on the blocks of G and returns them with the output.
struct run_result {
  blocks b;
  std::string out;
  bool stopped;
};
// The blocks come by value because the kernels overwrite them with the inverse, so a caller can
// pass the same set to several runs. np and ny are read from the shapes, so Gpy must be np x ny
// even when ny is 0. block_size reaches kernel 1 only.
run_result run_kernel(blocks b, int kernel, std::int32_t block_size, int level = 0) {
  const auto np = static_cast<std::int32_t>(b.pp.rows()), ny = static_cast<std::int32_t>(b.py.cols());
  auto o = capture_stdout([&] {
    if (kernel == 0) genomic::apy_ginv_kernel_v0(np, ny, b.pp, b.py, b.yy, level);
    else genomic::apy_ginv_kernel_v1(np, ny, b.pp, b.py, b.yy, block_size, level);
  });
  return {std::move(b), o.out, o.stopped};
}

TEST_F(ApyInverse, BlockedKernelEqualsUnblocked) {
  genomic::apy a = partition({1, 0, 1, 0, 0, 1, 0, 0});  // np = 3, ny = 5
  const blocks g = blocks_of(random_pd(8, 5), a);
  const run_result v0 = run_kernel(g, 0, 0);
  // The sizes cover an uneven split of the 5 columns (2), an exact fit (5), a size above ny (4096)
  // and zero, which must give the same blocks too.
  for (std::int32_t bs : {2, 5, 4096, 0}) {
    const run_result v1 = run_kernel(g, 1, bs);
    ASSERT_FALSE(v1.stopped) << v1.out;
    // Gpp is compared in its lower triangle only, while Gpy is a full rectangle and is compared
    // over all its stored elements.
    for (std::int64_t j = 1; j <= 3; ++j)
      for (std::int64_t i = j; i <= 3; ++i) EXPECT_NEAR(v1.b.pp(i, j), v0.b.pp(i, j), 1e-12);
    for (std::int64_t k = 0; k < v0.b.py.size(); ++k) EXPECT_NEAR(v1.b.py.data()[k], v0.b.py.data()[k], 1e-12);
    for (std::int64_t j = 1; j <= 5; ++j) EXPECT_NEAR(v1.b.yy(j), v0.b.yy(j), 1e-12);
  }

  // Block size 2: blocks of 2, 2 and 1 columns, their headers only with the traces.
  const run_result traced = run_kernel(g, 1, 2, 1);
  std::vector<std::string> headers;
  for (auto& l : lines_of(traced.out))
    if (l.starts_with(" * block=")) headers.push_back(l);
  // abspos is the first non-core column of the block, counted from 1 over all of them: with size 2
  // the third block starts at 1 + 2 * 2 = 5 and has one column left.
  EXPECT_EQ(headers, (std::vector<std::string>{" * block=1; width=2; abspos=1---------------",
                                               " * block=2; width=2; abspos=3---------------",
                                               " * block=3; width=1; abspos=5---------------"}));
  EXPECT_NE(traced.out.find(" - Whole Gi_apy"), std::string::npos);

  // Level 0: the block-size line and the four timing lines; ny <= block size shows ny.
  dense::wrappers().reset();
  expect_line_heads(run_kernel(g, 1, 4096).out, {
      " Kernel of APY-inverse [v1] block size = 5",
      "    Inverse LAPACK MKL dpotrf/i  #threads=",
      " ... Inversion of Gpp elapsed time     0.1",
      " ... Built Gpp, Gpy, Gyy elapsed time     0.1",
      " ... DSYRK elapsed time     0.1",
      " ... Updated Gpy elapsed time     0.1",
  });
}

TEST_F(ApyInverse, NoNonCoreAnimalsLeaveTheCoreInverse) {
  genomic::apy a = partition({1, 1, 1});
  const Mat g = random_pd(3, 8);
  // With all animals core the permutation is the identity, so the plain inverse of g can be
  // compared index by index. Gpy has no columns and gyy no elements, which both kernels must
  // accept.
  const Mat want = lu_inverse(g);
  for (int kernel : {0, 1}) {
    const run_result r = run_kernel(blocks_of(g, a), kernel, 4096);
    ASSERT_FALSE(r.stopped) << r.out;
    for (std::int64_t j = 1; j <= 3; ++j)
      for (std::int64_t i = j; i <= 3; ++i) EXPECT_NEAR(r.b.pp(i, j), want(i, j), 1e-12);
    if (kernel == 1) {
      EXPECT_TRUE(r.out.starts_with(" Kernel of APY-inverse [v1] block size = 0\n"));
    }
  }
}

TEST_F(ApyInverse, NonPositiveMendelianVarianceStopsNamingTheAnimal) {
  // Gpp = 4 and Gpy(1, j) = 2: m_j = Gyy_j - 1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The amount subtracted is 2 * (1/4) * 2 = 1. The second case gives 0.5 - 1 = -0.5 for animal 3,
  // first in its block of size 2, so the number printed must count over all non-core animals. A
  // NaN fails every ordered comparison, so a plain test for m <= 0 would let it through. The last
  // case leaves about 1e-12, which is still positive and must pass.
  const struct {
    int kernel;
    std::vector<double> gyy;
    std::string line;  // empty: no stop
  } cases[] = {
      {0, {2, 1, 3}, "zero or negative Mendelian samplig=         2  0.0000E+00"},
      {1, {2, 3, 0.5}, "zero or negative Mendelian samplig=         3 -5.0000E-01"},  // second block
      {1, {2, nan, 3}, "zero or negative Mendelian samplig=         2         NaN"},
      {0, {nan, 2, 3}, "zero or negative Mendelian samplig=         1         NaN"},
      {0, {1 + 1e-12, 2, 3}, ""},
  };
  for (const auto& c : cases) {
    blocks b{Mat(1, 1, 4.0), Mat(1, 3, 2.0), rt::Array<double>(3)};
    std::copy(c.gyy.begin(), c.gyy.end(), b.yy.begin());
    const run_result r = run_kernel(b, c.kernel, 2);
    EXPECT_EQ(r.stopped, !c.line.empty()) << c.line;
    if (c.line.empty()) continue;
    // Only the end is compared, because a kernel may print its header and timing lines before it
    // stops.
    EXPECT_TRUE(r.out.ends_with(c.line + "\n")) << r.out;
  }
}

TEST_F(ApyInverse, GatherChecksTheBlocksAndThePartition) {
  genomic::apy a = partition({1, 0, 0});
  sparse::densem g;
  sparse::init_densem(g, 3);
  // The call asks for np = 1 and ny = 2, and each case spoils one block while the other two fit.
  // The 2 x 1 Gpy has as many elements as the right 1 x 2, so a check of the total size alone
  // would miss it.
  const struct {
    Mat pp, py;
    std::int64_t nyy;
    std::string line;
  } cases[] = {
      {Mat(2, 2), Mat(1, 2), 2, "ERROR: Gpp allocated size mismatch"},
      {Mat(1, 1), Mat(2, 1), 2, "ERROR: Gpy allocated size mismatch       2       1"},
      {Mat(1, 1), Mat(1, 2), 3, "ERROR: gyy allocated size mismatch"},
  };
  // The copy is needed because cases is const and the matrices are handed over as blocks to be
  // filled.
  for (auto c : cases) {
    rt::Array<double> yy(c.nyy);
    auto o = capture_stdout([&] { genomic::apy_blocks_from_g(g, 1, 2, a.is_proven, a.perm, c.pp, c.py, yy); });
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(lines_of(o.out), (std::vector<std::string>{" np           1", " ny           2", c.line}));
  }
  // Nothing is allocated in this record. The message is the whole output, so the stop comes before
  // np and ny are printed, and passing g as both result and input does no harm.
  genomic::apy none;
  auto o = capture_stdout([&] { genomic::apy_ginv_from_g(g, g, none, 0); });
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.out, " ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.\n");
}

} // namespace
