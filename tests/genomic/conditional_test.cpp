// Products with H = A + Delta: the ADelta kernels against plain loops and a hand-worked case, Delta x
// by Colleau and explicitly against Delta formed here from a tabular A of a small pedigree, the class
// marks across calls, the Genomic update against dense products, and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../pedigree/tabular.hpp"
#include "../support/capture.hpp"
#include "genomic/options.hpp"
#include "genomic/products/conditional.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/parallel.hpp"
#include "runtime/rt.hpp"
#include "sparse/convert.hpp"
#include "sparse/sparse.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using Vec = std::vector<double>;
using Mat = std::vector<std::vector<double>>;  // 1-based: row and column 0 unused

// Row and column 0 of the source are skipped, so m[i][j] and d.x(i, j) name the same element.
sparse::densem densem_of(const Mat& m, int n) {
  sparse::densem d;
  sparse::init_densem(d, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) d.x(i, j) = m[i][j];
  return d;
}

// Inverse by Gauss-Jordan (the matrices here are small and positive definite).
Mat inverse(Mat a, int n) {
  // The result starts as the identity and receives the same row operations as a; when a has become
  // the identity, r is the inverse. Rows are not exchanged, so each pivot must be non-zero, which
  // holds for a positive definite matrix.
  Mat r(n + 1, Vec(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) r[i][i] = 1.0;
  for (int c = 1; c <= n; ++c) {
    // The pivot is kept in p because the loop sets a[c][c] to 1 on the way; dividing by the
    // element itself would leave the later columns unscaled.
    const double p = a[c][c];
    for (int j = 1; j <= n; ++j) {
      a[c][j] /= p;
      r[c][j] /= p;
    }
    for (int i = 1; i <= n; ++i)
      if (i != c) {
        // Saved for the same reason: a[i][c] becomes 0 when j reaches c, and the columns after it
        // still need the old value.
        const double f = a[i][c];
        for (int j = 1; j <= n; ++j) {
          a[i][j] -= f * a[c][j];
          r[i][j] -= f * r[c][j];
        }
      }
  }
  return r;
}

// Message level, animal effect, class marks and pedigree arrays live outside the tests. The reset
// before and after each test lets one test expect the first-call heading and another an animal
// effect of 0, whatever ran earlier.
class Conditional : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_units();
    rt::reset_modules();
  }
  void TearDown() override { SetUp(); }
};

// ---------------------------------------------------------------------------------------------------
// ADelta kernels

// The kernels' loop as written: i, j, k, t, one term at a time.
void plain_adelta(const sparse::densem& D, Vec& y, const Vec& x, int first_eff, const std::vector<int>& off,
                  int ncorr, int ntrait, const std::vector<int>& genId, int T) {
  // The order of the additions is part of the reference: floating-point sums change in their last
  // bits when terms are grouped or ordered differently, and the densem kernel is compared with
  // this loop for equality.
  for (int i = 1; i <= D.n; ++i)
    for (int j = 1; j <= D.n; ++j)
      for (int k = 1; k <= ncorr; ++k)
        for (int t = 1; t <= T; ++t) {
          // first_eff and k count from 1 and the vector from 0, hence the 2: the second effect of
          // a group that starts at effect 1 reads off[1].
          const int o = off[first_eff + k - 2];
          // Equations run by level and then by trait. Level g + o and trait t have equation (g + o
          // - 1) * ntrait + t; for g = 2, o = 5, ntrait = 2, t = 1 that is 13, at index 12.
          y[(genId[i - 1] + o - 1) * ntrait + t - 1] += D.x(i, j) * x[(genId[j - 1] + o - 1) * ntrait + t - 1];
        }
}

TEST_F(Conditional, DensemHandWorkedCase) {
  sparse::densem D;
  sparse::init_densem(D, 2);
  D.x(1, 1) = 1, D.x(1, 2) = 2, D.x(2, 1) = 3, D.x(2, 2) = 4;
  const std::vector<std::int32_t> genId{5, 2}, off{0};
  genomic::conditional_inputs in;
  in.genId = genId;
  Vec y(7, 0.0), x(7, 0.0);
  // Pedigree numbers 2 and 5 get a 1. Row 1 of D belongs to animal 5 and gives 1 + 2 = 3 at y[4];
  // row 2 belongs to animal 2 and gives 3 + 4 = 7 at y[1].
  x[1] = x[4] = 1.0;
  auto r = capture_stdout([&] { genomic::ADelta_times_y_densem(D, y, x, 1, off, 1, 1, in); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(y, (Vec{0, 7, 0, 0, 3, 0, 0}));
}

// Blocks of rows on one thread and on a team, with targets distinct or shared, give the plain loop's
// bits; order 1101 spans two row blocks and ends between two sweeps of four columns.
TEST_F(Conditional, DensemBlockedEqualsPlainLoopBitForBit) {
  constexpr int n = 1101, N = 1200;
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  sparse::densem D;
  sparse::init_densem(D, n);
  for (auto& v : D.x) v = u(g);
  std::vector<std::int32_t> genId(n);
  // 7 has no common factor with 1200, so the remainders do not repeat within 1101 steps. The
  // numbers start 1200, 1193, 1186 and stay within 1 .. 1200.
  for (int i = 0; i < n; ++i) genId[i] = N - i * 7 % N;  // distinct, not in order
  struct Case {
    int ncorr, ntrait, T, threads;
  };
  // The last case has T = 2 with ntrait = 1, so trait 2 of animal g falls on the equation of trait
  // 1 of animal g + 1. Rows then share targets, and a team that divided the work by rows alone
  // could write one entry from two threads.
  for (const Case c : {Case{1, 1, 1, 1}, Case{2, 2, 2, 1}, Case{2, 2, 2, 3}, Case{1, 1, 2, 3}}) {
    genomic::conditional_inputs in;
    in.genId = genId;
    in.T = c.T;
    // Effect 1 covers levels 6 to 1205 and effect 2 covers 1207 to 2406. The level between them
    // belongs to neither, and the comparison over the full length shows a stray write there.
    const std::vector<std::int32_t> off{5, 5 + N + 1};
    const int len = (5 + 2 * N + 3) * c.ntrait + c.T;
    Vec x(len), y0(len);
    for (auto& v : x) v = u(g);
    for (auto& v : y0) v = u(g);
    // Both start from the same random values, not zeros, so the result also depends on when each
    // term is added to y. Summing a row first and adding it once would round differently.
    Vec want = y0, got = y0;
    plain_adelta(D, want, x, 1, {5, 5 + N + 1}, c.ncorr, c.ntrait, std::vector<int>(genId.begin(), genId.end()), c.T);
    rt::threads().threads = c.threads;
    genomic::ADelta_times_y_densem(D, got, x, 1, off, c.ncorr, c.ntrait, in);
    // Exact comparison, with ASSERT so that the first different equation ends the test instead of
    // printing thousands of lines.
    for (int e = 0; e < len; ++e)
      ASSERT_EQ(got[e], want[e]) << "ncorr " << c.ncorr << " T " << c.T << " threads " << c.threads << " eq " << e + 1;
  }
}

TEST_F(Conditional, DenseSymmEqualsDensemOnSymmetricD) {
  constexpr int n = 5;
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  sparse::densem D;
  sparse::init_densem(D, n);
  sparse::dense_symm S;
  sparse::init_dense_symm(S, n);
  // The pairs with i <= j are enough for the packed matrix, while the full one needs both halves.
  // The same random number goes to the two.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      D.x(i, j) = D.x(j, i) = u(g);
      sparse::set_dense_symm(D.x(i, j), i, j, S);
    }
  const std::vector<std::int32_t> genId{4, 9, 1, 6, 2}, off{0, 10};
  genomic::conditional_inputs in;
  in.genId = genId;
  in.T = 2;
  // The highest equation used is (9 + 10 - 1) * 2 + 2 = 38, so the last six entries must come back
  // unchanged from both kernels.
  Vec x(44), y1(44), y2;
  for (auto& v : x) v = u(g);
  for (auto& v : y1) v = u(g);
  y2 = y1;
  genomic::ADelta_times_y_densem(D, y1, x, 1, off, 2, 2, in);
  genomic::ADelta_times_y_dense_symm(S, y2, x, 1, off, 2, 2, in);
  // A tolerance is used here because the two storages need not add their terms in the same order.
  for (int e = 0; e < 44; ++e) EXPECT_NEAR(y1[e], y2[e], 1e-14) << e + 1;
}

TEST_F(Conditional, HashSlotsCountTheUpperTriangleOnly) {
  sparse::sparse_hashm H;
  sparse::init_hashm(H, 3, "f");
  // If this slot counted, eq 7 would gain another 10 * 1 and the comparison would fail.
  sparse::add_hashm(10.0, 3, 1, H);   // below the diagonal: nothing
  sparse::add_hashm(2.0, 1, 3, H);    // both ways
  sparse::add_hashm(5.0, 2, 2, H);    // once
  const std::vector<std::int32_t> off{0, 1};
  // Effect 2 (offset 1), two traits: animal a, trait t at (a + 1 - 1) * 2 + t.
  Vec x(10, 0.0), y(10, 0.0);
  x[(1) * 2 + 0] = 1.0;   // animal 1, trait 1: eq 3
  x[(3) * 2 + 1] = 4.0;   // animal 3, trait 2: eq 8
  x[(2) * 2 + 0] = 3.0;   // animal 2, trait 1: eq 5
  // There is no genId for this kernel: rows and columns of the hash matrix are pedigree numbers
  // themselves, and the traits run to ntrait.
  genomic::ADelta_times_y_sparse_hashm(H, y, x, 2, off, 1, 2);
  Vec want(10, 0.0);
  want[(3) * 2 + 0] = 2.0 * 1.0;  // eq 7 (animal 3, trait 1) gains v x(eq 3)
  want[(1) * 2 + 1] = 2.0 * 4.0;  // eq 4 (animal 1, trait 2) gains v x(eq 8)
  // A diagonal slot stands for one element of the matrix, so the gain is 15 and not 30.
  want[(2) * 2 + 0] = 5.0 * 3.0;  // eq 5 once
  EXPECT_EQ(y, want);
}

TEST_F(Conditional, MessageLevelStaysAndNameLines) {
  sparse::densem D;
  sparse::init_densem(D, 1);
  D.x(1, 1) = 2.0;
  const std::vector<std::int32_t> genId{1}, off{0};
  genomic::conditional_inputs in;
  in.genId = genId;
  Vec y(1, 0.0), x(1, 1.0);
  auto r = capture_stdout([&] {
    // The last argument of this call sets the message level. The second call omits it and still
    // prints its name line, so the level must outlive the call.
    genomic::ADelta_times_y_densem(D, y, x, 1, off, 1, 1, in, 1);
    genomic::ADelta_times_y_densem(D, y, x, 1, off, 1, 1, in);
  });
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(genomic::options().msg, 1);
  // The number after the name is the order of D, 1 here; the Colleau dump test has the same line
  // with 4 for its four genotyped animals.
  EXPECT_EQ(token_line(r.out), "ADelta_times_y_densem 1 ADelta_times_y_densem 1");
  // Both calls add 2 * 1 to the same y.
  EXPECT_EQ(y[0], 4.0);
}

// Order 0 stops every member after its message (also with no effects); a negative order returns.
TEST_F(Conditional, OrderZeroStopsNegativeReturns) {
  const std::vector<std::int32_t> genId{}, off{0};
  genomic::conditional_inputs in;
  in.genId = genId;
  // Non-zero values, so that the check at the end can tell an untouched y from a cleared one.
  Vec y(3, 1.0), x(3, 1.0);
  sparse::densem D0;
  sparse::dense_symm S0;
  sparse::sparse_hashm H0;
  // The number of effects passed is 0, so a kernel that looked at the order only inside its loop
  // over effects would never reach the stop.
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"ADelta_times_y_densem: n=0", [&] { genomic::ADelta_times_y_densem(D0, y, x, 1, off, 0, 1, in); }},
      {"ADelta_times_y_dense_symm: n=0", [&] { genomic::ADelta_times_y_dense_symm(S0, y, x, 1, off, 0, 1, in); }},
      {"ADelta_times_y_sparse_hashm: n=0", [&] { genomic::ADelta_times_y_sparse_hashm(H0, y, x, 1, off, 0, 1); }},
  };
  for (const auto& [text, call] : cases) {
    auto r = capture_stdout(call);
    EXPECT_TRUE(r.stopped) << text;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.out), std::vector<std::string>{" " + text});
  }
  // Only the order is set and no elements are allocated, so the kernel has to return before it
  // reads D.
  sparse::densem Dneg;
  Dneg.n = -1;
  auto r = capture_stdout([&] { genomic::ADelta_times_y_densem(Dneg, y, x, 1, off, 1, 1, in); });
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(y, Vec(3, 1.0));
}

// Equations, animals and effects are checked once per call before anything changes.
TEST_F(Conditional, KernelInputsOutsideTheVectorsStop) {
  sparse::densem D;
  sparse::init_densem(D, 2);
  // Each list breaks one rule: big has an animal beyond the vectors, zero a number below 1, and
  // three one animal more than the order of D.
  const std::vector<std::int32_t> ok{1, 2}, big{1, 9}, zero{0, 2}, three{1, 2, 3}, off{0, 2};
  sparse::sparse_hashm H;
  sparse::init_hashm(H, 9);
  // The range of the hash kernel comes from its stored slots: with offset 2, animals 2 and 9 give
  // equations 4 and 11. Taken from the order 9, it would start at equation 3.
  sparse::add_hashm(1.0, 2, 9, H);
  Vec y(8, 0.0), x(8, 0.0);
  struct Case {
    std::string want;
    std::function<void()> call;
  };
  // The record keeps a view of the list and not its own copy, so the list passed in must live
  // until the kernel has run. The named vectors above do.
  auto with = [](std::span<const std::int32_t> g, int T = 1) {
    genomic::conditional_inputs in;
    in.genId = g;
    in.T = T;
    return in;
  };
  // In the second case the last equation is animal 2 of effect 2, trait 2: (2 + 2 - 1) * 3 + 2 =
  // 11. T sets the last trait used, and ntrait the distance between levels.
  const std::vector<Case> cases{
      {"ADelta_times_y_densem: equations 1 to 9 outside the vectors of 8 entries",
       [&] { genomic::ADelta_times_y_densem(D, y, x, 1, off, 1, 1, with(big)); }},
      {"ADelta_times_y_densem: equations 1 to 11 outside the vectors of 8 entries",
       [&] { genomic::ADelta_times_y_densem(D, y, x, 1, off, 2, 3, with(ok, 2)); }},
      {"ADelta_times_y_densem: genotyped animal 1 has pedigree number 0",
       [&] { genomic::ADelta_times_y_densem(D, y, x, 1, off, 1, 1, with(zero)); }},
      {"ADelta_times_y_densem: order 2 of D and 3 genotyped animals",
       [&] { genomic::ADelta_times_y_densem(D, y, x, 1, off, 1, 1, with(three)); }},
      {"ADelta_times_y_densem: effects 2 to 3 outside the 2 effect offsets",
       [&] { genomic::ADelta_times_y_densem(D, y, x, 2, off, 2, 1, with(ok)); }},
      {"ADelta_times_y_sparse_hashm: equations 4 to 11 outside the vectors of 8 entries",
       [&] { genomic::ADelta_times_y_sparse_hashm(H, y, x, 2, off, 1, 1); }},
  };
  for (const auto& c : cases) {
    auto r = capture_stdout(c.call);
    EXPECT_TRUE(r.stopped) << c.want;
    EXPECT_EQ(token_line(r.out), token_line(c.want));
  }
  // Checked once after the six stops: none of the calls may have added anything before it stopped.
  EXPECT_EQ(y, Vec(8, 0.0));
}

// ---------------------------------------------------------------------------------------------------
// Delta x by Colleau and explicitly

// Pedigree of 8 animals (parents first, with inbreeding) loaded into the pedigree arrays, its
// tabular A, and G = A22 + E for a symmetric E over the genotyped animals, with everything Delta
// needs.
struct Ped {
  // Animals 3 and 4 are full sibs with relationship 0.5, so their offspring 5 and 6 have
  // inbreeding 0.25. Animal 7, from 5 and 4, has 0.75 / 2 = 0.375.
  std::vector<int> sire{0, 0, 1, 1, 3, 3, 5, 6}, dam{0, 0, 2, 2, 4, 4, 4, 7};
  int N = 8;
  std::vector<std::int32_t> genId, ungenId;
  Mat A;
  sparse::densem A22i, GmA22, Adense;
  Mat Delta;  // by pedigree number
  // Holds views of genId and ungenId and pointers to the matrices of this object. A copy of a Ped
  // would still refer to the members of the source, so the tests build it in place and keep it
  // alive during the calls.
  genomic::conditional_inputs in;

  explicit Ped(std::vector<std::int32_t> gen, bool zero_gma22 = false) : genId(std::move(gen)) {
    // The ungenotyped animals come out in ascending order, while the genotyped ones keep the order
    // given by the test. Rows of the A22 matrices follow that given order.
    for (int a = 1; a <= N; ++a)
      if (std::find(genId.begin(), genId.end(), a) == genId.end()) ungenId.push_back(a);
    A = pedtest::tabular(sire, dam);
    auto& pa = pedigree::ped_arrays();
    pa.reset();
    pa.n = N;
    pa.maxID = N;
    pa.ped.allocate(N, 4, 0);
    // The bounds start at 0 so that an unknown parent, coded 0, has an entry too, with inbreeding
    // 0.
    pa.f.allocate_bounds(0, N, 0.0);
    for (int i = 1; i <= N; ++i) {
      pa.ped(i, 1) = i;
      pa.ped(i, 2) = sire[i - 1];
      pa.ped(i, 3) = dam[i - 1];
      // The diagonal of A is 1 plus the inbreeding, for example 1.25 for animal 5.
      pa.f(i) = A[i][i] - 1.0;
    }
    const int ng = static_cast<int>(genId.size()), nu = static_cast<int>(ungenId.size());
    Mat a22(ng + 1, Vec(ng + 1)), E(ng + 1, Vec(ng + 1));
    for (int i = 1; i <= ng; ++i)
      for (int j = 1; j <= ng; ++j) {
        a22[i][j] = A[genId[i - 1]][genId[j - 1]];
        // The expression does not change when i and j are swapped, so E is symmetric. For i = 1, j
        // = 2 the remainder is 11 % 7 = 4 and E = 0.2 - 0.1 = 0.1; diagonal elements get 0.2 more.
        E[i][j] = zero_gma22 ? 0.0 : 0.05 * ((i * 3 + j * 3 + i * j) % 7) - 0.1 + (i == j ? 0.2 : 0.0);
      }
    const Mat a22i = inverse(a22, ng);
    A22i = densem_of(a22i, ng);
    GmA22 = densem_of(E, ng);
    Adense = densem_of(A, N);
    // Delta by blocks: P = A12 A22^-1, Delta12 = P E, Delta11 = P E P'.
    Mat P(nu + 1, Vec(ng + 1, 0.0));
    for (int i = 1; i <= nu; ++i)
      for (int j = 1; j <= ng; ++j)
        for (int k = 1; k <= ng; ++k) P[i][j] += A[ungenId[i - 1]][genId[k - 1]] * a22i[k][j];
    // Stored by pedigree number, so it can be multiplied with x directly. When all animals are
    // genotyped, nu is 0, the loops over ungenotyped animals do nothing and Delta is E put in
    // pedigree order.
    Delta.assign(N + 1, Vec(N + 1, 0.0));
    for (int i = 1; i <= ng; ++i)
      for (int j = 1; j <= ng; ++j) Delta[genId[i - 1]][genId[j - 1]] = E[i][j];
    for (int i = 1; i <= nu; ++i)
      for (int j = 1; j <= ng; ++j) {
        double w = 0;
        for (int k = 1; k <= ng; ++k) w += P[i][k] * E[k][j];
        // Delta is symmetric, so the block between ungenotyped and genotyped animals is stored on
        // both sides of the diagonal from one product.
        Delta[ungenId[i - 1]][genId[j - 1]] = Delta[genId[j - 1]][ungenId[i - 1]] = w;
      }
    for (int i = 1; i <= nu; ++i)
      for (int j = 1; j <= nu; ++j) {
        double w = 0;
        for (int k = 1; k <= ng; ++k)
          for (int l = 1; l <= ng; ++l) w += P[i][k] * E[k][l] * P[j][l];
        Delta[ungenId[i - 1]][ungenId[j - 1]] = w;
      }
    in.genId = genId;
    in.ungenId = ungenId;
    in.A22i = &A22i;
    in.GmA22 = &GmA22;
    in.A = &Adense;
  }

  // y + Delta x on every (effect, trait) piece of the layout, other equations unchanged.
  Vec expected(const Vec& y, const Vec& x, const std::vector<std::int32_t>& off, int first_eff, int ncorr,
               int ntrait) const {
    // The products are added to a copy of y and read x, which does not change, so the order of
    // effects and traits has no influence on the input of later terms.
    Vec r = y;
    for (int k = 1; k <= ncorr; ++k)
      for (int t = 1; t <= ntrait; ++t) {
        // Index from 0 of the equation of animal a. With offsets {0, 3, 11}, first effect 2, k = 1
        // and one trait, animal 1 has index 3, right after the three fixed levels.
        const auto e = [&](int a) { return (a + off[first_eff + k - 2] - 1) * ntrait + t - 1; };
        for (int a = 1; a <= N; ++a)
          for (int b = 1; b <= N; ++b) r[e(a)] += Delta[a][b] * x[e(b)];
      }
    return r;
  }
};

// The seed fixes the values, so a failure can be repeated. The tests give x and y different seeds
// to keep them unrelated.
Vec random_vec(int n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (auto& e : v) e = u(g);
  return v;
}

// Compared character by character with the first line of a call, including the leading blank and
// the two blanks after the dash.
const std::string heading = " Computing H matrix operations -  Conditional Genomic Realtionships";

// Two effects of a group after a fixed effect of 3 levels, two traits, two equations after them.
TEST_F(Conditional, ColleauAddsDeltaTimesX) {
  // The genotyped animals are deliberately not in pedigree order: a kernel that confused the
  // position in genId with the pedigree number would fail here.
  Ped s({6, 3, 8, 5});
  s.in.T = 2;
  const std::vector<std::int32_t> off{0, 3, 3 + s.N};
  // Three fixed levels and two times 8 animals, by two traits, give 38 equations, and two more
  // follow that belong to no effect of the group.
  const int len = (3 + 2 * s.N) * 2 + 2;
  const Vec x = random_vec(len, 1), y0 = random_vec(len, 2);
  Vec y = y0;
  auto r = capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y, x, 2, off, 2, 2, s.in, std::nullopt, genomic::conditional_data()); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{heading});
  const Vec want = s.expected(y0, x, off, 2, 2, 2);
  for (int e = 0; e < len; ++e) EXPECT_NEAR(y[e], want[e], 1e-12) << e + 1;
  // Equations outside the group are compared exactly, since nothing, not even a rounded zero, may
  // be added to them.
  for (int e : {0, 1, 2, 3, 4, 5, len - 2, len - 1}) EXPECT_EQ(y[e], y0[e]) << "class 0, eq " << e + 1;

  // A second call with the same layout: no first-call lines, the product again.
  auto r2 = capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y, x, 2, off, 2, 2, s.in, std::nullopt, genomic::conditional_data()); });
  // The class marks made by the first call are kept in conditional_data() and still fit this
  // layout, so the heading and the set-up are not repeated.
  EXPECT_EQ(r2.out, "");
  // Built on the first result because the member adds to y: after two calls it holds y0 plus two
  // times Delta x.
  const Vec want2 = s.expected(want, x, off, 2, 2, 2);
  for (int e = 0; e < len; ++e) EXPECT_NEAR(y[e], want2[e], 1e-12) << e + 1;
}

TEST_F(Conditional, ColleauWithGEqualToA22LeavesYUnchanged) {
  Ped s({6, 3, 8, 5}, true);
  const std::vector<std::int32_t> off{0};
  const Vec x = random_vec(s.N, 3), y0 = random_vec(s.N, 4);
  Vec y = y0;
  auto r = capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 1, s.in, std::nullopt, genomic::conditional_data()); });
  ASSERT_FALSE(r.stopped) << r.out;
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{heading});
  // With E = 0 each step after the product with GmA22 works on zeros. Adding them leaves the
  // values of y as they were, so no tolerance is needed.
  EXPECT_EQ(y, y0);
}

TEST_F(Conditional, ColleauAllGenotypedAddsGmA22TimesX2) {
  // No ungenotyped animals are left, so the steps for them have nothing to do. The neighbours are
  // swapped in pairs, which makes position and pedigree number differ for each animal.
  Ped s({2, 1, 4, 3, 6, 5, 8, 7});
  const std::vector<std::int32_t> off{0};
  const Vec x = random_vec(s.N, 5), y0 = random_vec(s.N, 6);
  Vec y = y0;
  capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 1, s.in, std::nullopt, genomic::conditional_data()); });
  for (int i = 1; i <= s.N; ++i) {
    // Row i of GmA22 belongs to animal genId[i - 1], so both the target in y and the entries of x
    // go through genId.
    double w = y0[s.genId[i - 1] - 1];
    for (int j = 1; j <= s.N; ++j) w += s.GmA22.x(i, j) * x[s.genId[j - 1] - 1];
    EXPECT_NEAR(y[s.genId[i - 1] - 1], w, 1e-13);
  }
}

// Marks made for a short vector are made again for a longer one (they would be read past).
TEST_F(Conditional, ColleauRebuildsMarksForAnotherLength) {
  // The first call leaves marks for 8 equations in conditional_data(). The second has two effects
  // at offsets 2 and 10 and 22 equations, so those marks no longer fit.
  Ped s({6, 3, 8, 5});
  const std::vector<std::int32_t> off1{0}, off2{2, 2 + 8};
  const Vec x1 = random_vec(s.N, 7);
  Vec y1(s.N, 0.0);
  capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y1, x1, 1, off1, 1, 1, s.in, std::nullopt, genomic::conditional_data()); });
  const int len = 2 + 2 * s.N + 4;
  const Vec x2 = random_vec(len, 8), y0 = random_vec(len, 9);
  Vec y2 = y0;
  auto r = capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y2, x2, 1, off2, 2, 1, s.in, std::nullopt, genomic::conditional_data()); });
  ASSERT_FALSE(r.stopped) << r.out;
  // The heading comes again because the set-up runs again for the new length.
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{heading});
  // One mark for each equation of the vectors, including those outside the group.
  EXPECT_EQ(genomic::conditional_data().eqGenClass.size(), static_cast<std::size_t>(len));
  const Vec want = s.expected(y0, x2, off2, 1, 2, 1);
  for (int e = 0; e < len; ++e) EXPECT_NEAR(y2[e], want[e], 1e-12) << e + 1;
}

TEST_F(Conditional, ColleauDumpsAndEquationListsFollowMsg) {
  Ped s({6, 3, 8, 5});
  const std::vector<std::int32_t> off{0};
  const Vec x = random_vec(s.N, 10);
  Vec y(s.N, 0.0);
  // Set directly in the options, so it also reaches the kernels that the member calls. The fixture
  // resets it after the test.
  genomic::options().set_msg(16);
  auto r = capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 1, s.in, std::nullopt, genomic::conditional_data()); });
  ASSERT_FALSE(r.stopped) << r.out;
  const auto lines = lines_of(r.out);
  // Heading, "Equations for UnGenotyped" and its 4 lines, the same for the genotyped ones.
  ASSERT_GT(lines.size(), 11u);
  EXPECT_EQ(lines[0], heading);
  EXPECT_EQ(token_line(lines[1]), "Equations for UnGenotyped");
  EXPECT_EQ(token_line(lines[2]), "1 1 1");   // ungenotyped animal 1 at equation 1
  EXPECT_EQ(token_line(lines[6]), "Equations for Genotyped");
  // The first genotyped animal in the order of genId is number 6, and with offset 0 and one trait
  // its equation is 6.
  EXPECT_EQ(token_line(lines[7]), "1 6 6");
  for (const char* dump : {"after colleau", "after A22invers*v", "after [ I  I ] * V", "@ R step GmA22 * s",
                           "@ Q step putting result for genotyped in final vector y", "@ N.1 step  Ainverse times Q",
                           "@ final step", "ADelta_times_y_densem 4"}) {
    // The dumps are searched for in the whole output, so the test needs their text but not their
    // order or the numbers printed between them.
    bool found = false;
    for (const auto& l : lines) found = found || token_line(l) == token_line(dump);
    EXPECT_TRUE(found) << dump;
  }
}

TEST_F(Conditional, ColleauStops) {
  Ped s({6, 3, 8, 5});
  const std::vector<std::int32_t> off{0}, bad{3, 9};
  Vec x(s.N, 1.0), y(s.N, 0.0), y_short(s.N - 1, 0.0);
  // Each copy shares the matrices and lists of s.in and differs just in the fields replaced below,
  // so a stop can be traced to that change.
  genomic::conditional_inputs none = s.in, out_of_range = s.in, no_gen = s.in;
  none.GmA22 = nullptr;
  out_of_range.genId = bad;
  // Eight ungenotyped and no genotyped animals still account for the whole pedigree, so the call
  // gets past the checks and reaches the product with an empty GmA22.
  const std::vector<std::int32_t> empty{}, all{1, 2, 3, 4, 5, 6, 7, 8};
  sparse::densem zero;
  no_gen.genId = empty;
  no_gen.ungenId = all;
  no_gen.A22i = &zero;
  no_gen.GmA22 = &zero;
  struct Case {
    std::string want;
    std::function<void()> call;
  };
  // In the last case two traits lie between levels but T is still 1: animal 8 is at (8 - 1) * 2 +
  // 1 = 15, beyond the 8 entries.
  const std::vector<Case> cases{
      {"DeltaConditional_times_x_colleau: y of 7 entries and x of 8",
       [&] { genomic::DeltaConditional_times_x_colleau(y_short, x, 1, off, 1, 1, s.in, std::nullopt, genomic::conditional_data()); }},
      {"DeltaConditional_times_x_colleau: A22i and GmA22 are not set",
       [&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 1, none, std::nullopt, genomic::conditional_data()); }},
      {"DeltaConditional_times_x_colleau: genotyped animal 2 is animal 9 outside 1 .. 8",
       [&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 1, out_of_range, std::nullopt, genomic::conditional_data()); }},
      {"DeltaConditional_times_x_colleau: equations 1 to 15 outside the vectors of 8 entries",
       [&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 2, s.in, std::nullopt, genomic::conditional_data()); }},
  };
  for (const auto& c : cases) {
    auto r = capture_stdout(c.call);
    EXPECT_TRUE(r.stopped) << c.want;
    EXPECT_EQ(token_line(r.out), token_line(c.want));
  }
  // No genotyped animals: the kernel's n=0 stop.
  auto r = capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(y, x, 1, off, 1, 1, no_gen, std::nullopt, genomic::conditional_data()); });
  EXPECT_TRUE(r.stopped);
  // The last line is compared because the member prints its own lines before it calls the kernel.
  EXPECT_EQ(lines_of(r.out).back(), " ADelta_times_y_densem: n=0");
  EXPECT_EQ(y, Vec(s.N, 0.0));
}

// The explicit member overwrites each block with Delta x; the Colleau product agrees on a zero y.
TEST_F(Conditional, ExplicitDeltaOverwritesItsBlocks) {
  Ped s({6, 3, 8, 5});
  // This member also needs the numbers of levels, as it works on blocks of equations: effect 2 has
  // 4 .. 11 and effect 3 has 12 .. 19.
  const std::vector<std::int32_t> nlev{3, 8, 8}, off{0, 3, 11};
  s.in.nlev = nlev;
  const int len = 3 + 16;
  const Vec x = random_vec(len, 11);
  // Starts with random values, so old contents left in a block would show in the comparison below.
  Vec y = random_vec(len, 12);
  const Vec y0 = y;
  auto r = capture_stdout([&] { genomic::DeltaConditional_times_x(y, x, 2, off, 2, 1, s.in); });
  ASSERT_FALSE(r.stopped) << r.out;
  const auto lines = lines_of(r.out);
  // Three lines at the start and three for each of the two blocks.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], " Setting up matrix using H conditioning on G-A22");
  EXPECT_EQ(token_line(lines[1]), "8 animals");
  EXPECT_EQ(token_line(lines[3]), "block of equations 4 11");
  EXPECT_EQ(token_line(lines[4]), "Calculating H*LHS ...");
  EXPECT_EQ(token_line(lines[5]), "End matrix multiplications DeltaConditional_times_x ...");
  EXPECT_EQ(token_line(lines[6]), "block of equations 12 19");
  // The member replaces the animal equations, so the expected product starts from 0 there. The
  // three fixed equations start from y0, which they must keep.
  Vec zero_y(len, 0.0);
  for (int e = 0; e < 3; ++e) zero_y[e] = y0[e];
  const Vec want = s.expected(zero_y, x, off, 2, 2, 1);
  for (int e = 0; e < len; ++e) EXPECT_NEAR(y[e], want[e], 1e-12) << e + 1;

  Vec yc(len, 0.0);
  capture_stdout([&] { genomic::DeltaConditional_times_x_colleau(yc, x, 2, off, 2, 1, s.in, std::nullopt, genomic::conditional_data()); });
  // Starts at index 3: the first three entries of y hold random values and those of yc are 0.
  for (int e = 3; e < len; ++e) EXPECT_NEAR(yc[e], y[e], 1e-12) << e + 1;
}

TEST_F(Conditional, ExplicitDeltaStopsOnMoreTraitsOrShortBlocks) {
  Ped s({6, 3, 8, 5});
  // nlev_short gives the animal effect 7 levels, so its block would be 4 .. 10, one equation less
  // than the 8 animals need.
  const std::vector<std::int32_t> nlev{3, 8}, nlev_short{3, 7}, off{0, 3};
  s.in.nlev = nlev;
  genomic::conditional_inputs short_in = s.in;
  short_in.nlev = nlev_short;
  Vec x(22, 1.0), y(22, 0.0);
  struct Case {
    std::string want;
    std::function<void()> call;
  };
  const std::vector<Case> cases{
      {"DeltaConditional_times_x: one equation per animal is needed (ntrait 1), not 2",
       [&] { genomic::DeltaConditional_times_x(y, x, 2, off, 1, 2, s.in); }},
      {"DeltaConditional_times_x: block of equations 4 10 is not the 8 animals within vectors of 22",
       [&] { genomic::DeltaConditional_times_x(y, x, 2, off, 1, 1, short_in); }},
      {"DeltaConditional_times_x: effect 3 outside the 2 effects of the model",
       [&] { genomic::DeltaConditional_times_x(y, x, 2, off, 2, 1, s.in); }},
  };
  for (const auto& c : cases) {
    auto r = capture_stdout(c.call);
    EXPECT_TRUE(r.stopped) << c.want;
    EXPECT_EQ(token_line(r.out), token_line(c.want));
  }
  // The third case asks for two effects and the first of them is valid, so this also shows that
  // the check comes before the first block is written.
  EXPECT_EQ(y, Vec(22, 0.0));
}

// ---------------------------------------------------------------------------------------------------
// Genomic update

// Equations: a fixed effect of 3 levels, then the animal effect (8 levels); lhs random.
struct Mme {
  sparse::densem lhs;
  Vec rhs;
  // At the position of a group's first effect, group holds the number of effects in it: 1 for the
  // animal effect here. A 2 in that place makes the group end at effect 3.
  std::vector<std::int32_t> nlev{3, 8}, group{0, 1};
  Mme() {
    sparse::init_densem(lhs, 11);
    std::mt19937_64 g(13);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The matrix is not symmetric, so multiplying from the right, or by the wrong rows, gives a
    // different result.
    for (auto& v : lhs.x) v = u(g);
    rhs = random_vec(11, 14);
  }
  // lhs and rhs with the animal rows pre-multiplied by H.
  void expect_updated(const Mme& before, const Mat& H) const {
    for (int i = 1; i <= 11; ++i) {
      for (int j = 1; j <= 11; ++j) {
        double w = before.lhs.x(i, j);
        // Rows 1 to 3 must stay as they were. A later row i takes row i - 3 of H times the old
        // animal rows 4 .. 11, in each column, including those of the fixed effect.
        if (i > 3) {
          w = 0;
          for (int k = 1; k <= 8; ++k) w += H[i - 3][k] * before.lhs.x(k + 3, j);
        }
        EXPECT_NEAR(lhs.x(i, j), w, 1e-12) << i << "," << j;
      }
      double w = before.rhs[i - 1];
      if (i > 3) {
        w = 0;
        // Animal k has equation k + 3, which is index k + 2 in a vector that starts at 0.
        for (int k = 1; k <= 8; ++k) w += H[i - 3][k] * before.rhs[k + 2];
      }
      EXPECT_NEAR(rhs[i - 1], w, 1e-12) << i;
    }
  }
};

TEST_F(Conditional, GenomicUpdatePreMultipliesTheAnimalRowsByH) {
  Ped s({6, 3, 8, 5});
  genomic::conditional_data().animal_effect = 2;
  // AplusE changes A between genotyped animals alone, while AplusDelta also carries the change to
  // their ungenotyped relatives. The two differ, so a member that used the wrong H is found.
  Mat AplusE = s.A, AplusDelta = s.A;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) AplusE[s.genId[i - 1]][s.genId[j - 1]] += s.GmA22.x(i, j);
  for (int i = 1; i <= s.N; ++i)
    for (int j = 1; j <= s.N; ++j) AplusDelta[i][j] += s.Delta[i][j];
  sparse::dense_symm Gp;
  sparse::dense_symm_from_densem(Gp, s.GmA22);
  struct Case {
    std::string first_line;
    const Mat* H;
    std::function<void(Mme&)> call;
  };
  // Working copy of A for the first member, which takes the matrix as an argument of its own.
  // s.Adense has to stay intact for the later cases.
  sparse::densem M;
  const std::vector<Case> cases{
      {" Setting up matrix using  G-A22", &AplusE,
       [&](Mme& m) {
         sparse::copy_densem(M, s.Adense);
         genomic::modMMEGmA22_densem(m.lhs, m.rhs, M, s.GmA22, s.in, genomic::conditional_data());
       }},
      {" Setting up matrix using H conditioning on G-A22", &AplusDelta,
       [&](Mme& m) { genomic::modMME_C_GmA22_densem(m.lhs, m.rhs, s.Adense, s.GmA22, s.A22i, s.in, genomic::conditional_data()); }},
      {" Setting up matrix using H conditioning on G-A22 WITH NO GENOTYPES H=A", &s.A,
       [&](Mme& m) { genomic::modMME_C_GmA22_densem_nogen(m.lhs, m.rhs, s.Adense, s.in, genomic::conditional_data()); }},
      {" modMME_C_GmA22_modMME_C_GmA22_dense_symm: not yet implemented", &AplusDelta,
       [&](Mme& m) { genomic::modMME_C_GmA22_dense_symm(m.lhs, m.rhs, s.Adense, Gp, s.in, genomic::conditional_data()); }},
  };
  for (const auto& c : cases) {
    // The seeds in Mme are fixed, so each case starts from the same equations and does not see the
    // update of the case before.
    Mme m;
    // m lives for one pass of the loop and the inputs refer to its vectors, so they are set again
    // before each call.
    s.in.nlev = m.nlev;
    s.in.rnd_group = m.group;
    const Mme before = m;
    auto r = capture_stdout([&] { c.call(m); });
    ASSERT_FALSE(r.stopped) << r.out;
    const auto lines = lines_of(r.out);
    // Must hold before the first and last line are read.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(token_line(lines.back()), "End Genomic update ...");
    bool block = false;
    // The block line is looked for anywhere, as the lines around it differ between the members.
    for (const auto& l : lines) block = block || token_line(l) == "block of equations 4 11";
    EXPECT_TRUE(block) << r.out;
    SCOPED_TRACE(c.first_line);
    m.expect_updated(before, *c.H);
  }
}

TEST_F(Conditional, GenomicUpdateStops) {
  Ped s({6, 3, 8, 5});
  Mme m;
  s.in.nlev = m.nlev;
  s.in.rnd_group = m.group;
  // big_group lets the group that starts at effect 2 run to effect 2 + 2 - 1 = 3, and nlev_other
  // ends the animal block at 3 + 7 = 10.
  const std::vector<std::int32_t> big_group{0, 2}, nlev_other{3, 7};
  const Mme before = m;
  struct Case {
    std::string want;
    std::function<void()> setup;
  };
  const std::vector<Case> cases{
      {"the animal effect 0 names no effect of the model (1 .. 2)", [] {}},
      {"the animal effect 3 names no effect of the model (1 .. 2)",
       [] { genomic::conditional_data().animal_effect = 3; }},
      {"the Genomic update needs one trait, the model has 2",
       [&] {
         genomic::conditional_data().animal_effect = 2;
         s.in.T = 2;
       }},
      {"the group of the animal effect 2 ends at effect 3 of 2",
       [&] {
         genomic::conditional_data().animal_effect = 2;
         s.in.rnd_group = big_group;
       }},
      {"block of equations 4 .. 10 of effect 2 is not one level for each of the 8 animals within equations of 11 "
       "and 11",
       [&] {
         genomic::conditional_data().animal_effect = 2;
         s.in.nlev = nlev_other;
       }},
  };
  for (const auto& c : cases) {
    // Clears the animal effect set by the previous case. The first case, whose set-up is empty,
    // depends on it being 0.
    rt::reset_modules();
    // The set-ups change s.in as well, which the reset above does not touch, so its fields are put
    // back by hand before the next case breaks one of them.
    s.in.T = 1;
    s.in.nlev = m.nlev;
    s.in.rnd_group = m.group;
    c.setup();
    sparse::densem M;
    sparse::copy_densem(M, s.Adense);
    auto r = capture_stdout([&] { genomic::modMMEGmA22_densem(m.lhs, m.rhs, M, s.GmA22, s.in, genomic::conditional_data()); });
    EXPECT_TRUE(r.stopped) << c.want;
    // The title line is printed before the checks, so it stands in front of the message.
    EXPECT_EQ(token_line(r.out), token_line("Setting up matrix using  G-A22 modMMEGmA22_densem: " + c.want));
    // All three matrices and vectors are compared: a stop halfway through would leave A already
    // changed or the equations partly multiplied.
    EXPECT_EQ(M.x.vec(), s.Adense.x.vec()) << c.want;
    EXPECT_EQ(m.lhs.x.vec(), before.lhs.x.vec()) << c.want;
    EXPECT_EQ(m.rhs, before.rhs) << c.want;
  }
}

TEST_F(Conditional, UnimplementedMembersStopWithTheirMessage) {
  // These members take no arguments, so plain function pointers are enough to hold them in one
  // table.
  const std::vector<std::pair<std::string, void (*)()>> cases{
      {"modMMEGmA22_sparse_hashm: not yet implemented", genomic::modMMEGmA22_sparse_hashm},
      {"modMMEGmA22_dense_symm: not yet implemented", genomic::modMMEGmA22_dense_symm},
      {"modMMEGmA22_dense_symm_hash: not yet implemented", genomic::modMMEGmA22_dense_symm_hash},
      {"modMMEGmA22_sparse_hashmB: not yet implemented", genomic::modMMEGmA22_sparse_hashmB},
      {"modMME_C_GmA22_sparse_hashm: not yet implemented", genomic::modMME_C_GmA22_sparse_hashm},
      {"modMME_C_GmA22_dense_symm_hashm: not yet implemented", genomic::modMME_C_GmA22_dense_symm_hashm},
      {"modMME_C_GmA22_sparse_hashmB: not yet implemented", genomic::modMME_C_GmA22_sparse_hashmB},
  };
  for (const auto& [text, call] : cases) {
    auto r = capture_stdout(call);
    EXPECT_TRUE(r.stopped) << text;
    EXPECT_EQ(r.status, 1);
    // The message must be the whole output, so nothing is printed before the stop.
    EXPECT_EQ(lines_of(r.out), std::vector<std::string>{" " + text});
  }
}

} // namespace
