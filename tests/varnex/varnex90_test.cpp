// The Varnex90 entry on the package's own back end: when the factorization steps run, the copies
// of right-hand sides and results, the messages and stops of missing arguments, the growth of the
// work vector and its bound, the products with the factor, the determinant and the inverse, the
// permutation and the exported factor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "entry.hpp"
#include "runtime/modules.hpp"
#include "sparse/solve.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;
using varnex::Varnex90;
using vxtest::dense;
using vxtest::i32;
using vxtest::labels_of;
using vxtest::ramp;
using vxtest::to_ija;

using Varnex90Entry = vxtest::Entry;

i32 stored(const sparse::IJA& A) { return A.ia(A.n + 1) - 1; }

TEST_F(Varnex90Entry, SolvesFactorizeOnceAndANewMatrixIsOrderedAgain) {
  const dense d = vxtest::pedigree_inverse(30, 3);
  sparse::IJA A = to_ija(d);
  const auto b = ramp(30);

  // The first solve orders (twice: the fresh work vector is short), and factorizes symbolically
  // and numerically, each growing the work vector once; the second one only solves.
  std::vector<double> x;
  const auto first = capture_stdout([&] { x = vxtest::solve(A, b, 2); });
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);
  const auto labels = labels_of(first.out);
  const std::vector<std::string> expected = {"ordering time =",
                                             "memory increased from: 100 to:",
                                             "ordering time =",
                                             "symbolic factorization time=",
                                             "memory increased from: " + std::to_string(7 * 30 + 2 + 2 * stored(A)) + " to:",
                                             "symbolic factorization time=",
                                             "numerical factorization time="};
  ASSERT_GE(labels.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 7), expected);
  EXPECT_EQ(testsupport::tokens_of(lines_of(first.out)[1]).back(), std::to_string(7 * 30 + 2 + 2 * stored(A)));
  const auto b2 = ramp(30, 1.0);
  const auto second = capture_stdout([&] { x = vxtest::solve(A, b2, 2); });
  EXPECT_EQ(second.out, "");
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b2)), 1e-12);

  // The same pattern with other values and no "reset" or "fac": the old factor still serves.
  for (auto& v : A.a) v *= 2;
  const auto same = capture_stdout([&] { x = vxtest::solve(A, b, 2); });
  EXPECT_EQ(same.out, "");
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);
  // "fac" brings the values in with a numeric factorization alone.
  const auto fac = capture_stdout([&] { Varnex90("factorization", A, {}, {}, nullptr, 2); });
  EXPECT_EQ(labels_of(fac.out), std::vector<std::string>{"numerical factorization time="});
  x = vxtest::solve(A, b);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] *= 2;
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);

  // Another order: everything again.
  const dense d31 = vxtest::pedigree_inverse(31, 4);
  sparse::IJA B = to_ija(d31);
  const auto b31 = ramp(31);
  const auto other = capture_stdout([&] { x = vxtest::solve(B, b31, 2); });
  EXPECT_EQ(labels_of(other.out).at(0), "ordering time =");
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d31, b31)), 1e-12);

  // The same order but another pattern (a pedigree of other parents): a fresh ordering, not the
  // old factor on the new values.
  const dense e = vxtest::pedigree_inverse(31, 9);
  sparse::IJA C = to_ija(e);
  ASSERT_NE(vxtest::to_upper(e).ja, vxtest::to_upper(d31).ja);
  const auto changed = capture_stdout([&] { x = vxtest::solve(C, b31, 2); });
  ASSERT_FALSE(changed.out.empty());
  EXPECT_EQ(labels_of(changed.out).at(0), "ordering time =");
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(e, b31)), 1e-12);
}

TEST_F(Varnex90Entry, SinglePrecisionPairAndOneArrayForBoth) {
  const dense d = vxtest::random_spd(20, 0.2, 7);
  sparse::IJA A = to_ija(d);
  const auto b = ramp(20);
  const auto exact = vxtest::dense_solve(d, b);

  // RS8 without SOL8: the single-precision pair is used.
  std::vector<float> rs(b.begin(), b.end()), sol(20, 0.0f);
  Varnex90("solve", A, rs, sol, nullptr, {}, {}, nullptr, b);
  for (i32 i = 0; i < 20; ++i) EXPECT_NEAR(sol[i], exact[i], 1e-5 * std::abs(exact[i]) + 1e-6);

  // One array as right-hand side and result gives what two arrays give.
  std::vector<double> two(20), one = b;
  Varnex90("mninverse", A, {}, {}, nullptr, {}, {}, nullptr, b, two);
  Varnex90("mninverse", A, {}, {}, nullptr, {}, {}, nullptr, one, one);
  EXPECT_EQ(one, two);
}

// A call that misses what its operation needs prints one line; all but the unknown word stop.
TEST_F(Varnex90Entry, MissingArgumentsPrintTheirMessageAndStop) {
  const dense d = vxtest::pedigree_inverse(12, 2);
  sparse::IJA A = to_ija(d);
  std::vector<double> b = ramp(12), x(12);
  struct row {
    const char* what;
    std::function<void()> call;
    std::string line;
    bool stops;
  };
  const std::vector<row> rows = {
      {"no vectors", [&] { Varnex90("solve", A); }, "Varnex90: optional parameter SOL or RS missing", true},
      {"RS8 alone", [&] { Varnex90("solve", A, {}, {}, nullptr, {}, {}, nullptr, b); },
       "Varnex90: optional parameter SOL or RS missing", true},
      {"no nrhs", [&] { Varnex90("xninverse", A); }, "Varnex90: nrhs missing", true},
      {"no block", [&] { Varnex90("xninverse", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, nullptr, 2); },
       "Varnex90: optional parameter MSOL8 or MRS8 missing", true},
      {"det", [&] { Varnex90("det", A); }, "Varnex90: optional parameter DET missing", true},
      {"ldet", [&] { Varnex90("ldet", A); }, "Varnex90: optional parameter DET misiing", true},
      {"perm", [&] { Varnex90("perm", A); }, "Varnex90: optional parameter PERM misiing", true},
      {"export", [&] { Varnex90("export", A); }, "Varnex90: optional parameter PERM misiing", true},
      {"upper case", [&] { Varnex90("FAC", A); }, "Varnex90 operation FAC unknown", false},
      {"short word", [&] { Varnex90("so", A, {}, {}, nullptr, {}, {}, nullptr, b, x); }, "Varnex90 operation so unknown",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto c = capture_stdout(r.call);
    EXPECT_EQ(token_line(c.out), token_line(r.line));
    EXPECT_EQ(c.stopped, r.stops);
    if (c.stopped) {
      EXPECT_EQ(c.status, rt::exit_stop);
    }
  }
  // Nothing was factorized on the way.
  EXPECT_EQ(varnex::module().v90.state, -1);
}

// "perm" and "export" hand out what the work vector holds only when it belongs to this matrix.
TEST_F(Varnex90Entry, PermutationAndExportNeedTheirFactorization) {
  const dense d = vxtest::pedigree_inverse(15, 5);
  sparse::IJA A = to_ija(d), F;
  std::vector<i32> perm(15);
  auto stops = [&](const char* op) {
    const auto c = capture_stdout([&] {
      Varnex90(op, A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm, &F);
    });
    return c.stopped && !c.out.empty();
  };
  EXPECT_TRUE(stops("perm"));    // fresh: no work vector at all
  EXPECT_TRUE(stops("export"));
  Varnex90("fac", A);
  EXPECT_FALSE(stops("perm"));
  EXPECT_FALSE(stops("export"));
  // After the sparse inverse the ordering is still there, the factor is not.
  Varnex90("inverse", A);
  EXPECT_FALSE(stops("perm"));
  EXPECT_TRUE(stops("export"));
  // A matrix of another order: the old ordering is not its ordering. (The sparse inverse left its
  // elements in A, which is not positive semidefinite on that pattern: A is made again.)
  sparse::IJA B = to_ija(vxtest::pedigree_inverse(16, 5));
  A = to_ija(d);
  Varnex90("fac", A);
  const auto c = capture_stdout([&] { Varnex90("perm", B, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm); });
  EXPECT_TRUE(c.stopped);
  Varnex90("reset", A);
  EXPECT_TRUE(stops("perm"));
}

TEST_F(Varnex90Entry, WorkVectorGrowthAndItsBound) {
  const dense d = vxtest::grid_laplacian(6, 5);
  sparse::IJA A = to_ija(d);
  const i32 ordering_need = 7 * 30 + 2 + 2 * stored(A);
  // Print level 1: the growth lines alone, the first from 100 to the ordering's need.
  const auto grown = capture_stdout([&] { Varnex90("fac", A, {}, {}, nullptr, 1); });
  const auto lines = lines_of(grown.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(token_line(lines[0]), "memory increased from: 100 to: " + std::to_string(ordering_need));
  for (const auto& l : lines) EXPECT_EQ(l.substr(0, 23), " memory increased from:");
  EXPECT_EQ(varnex::module().v90.work_size, std::stoi(testsupport::tokens_of(lines.back()).back()));

  // A bound below the ordering's need: the two lines and a stop.
  Varnex90("reset", A);
  const auto stopped = capture_stdout([&] { Varnex90("fac", A, {}, {}, nullptr, 0, ordering_need - 1); });
  EXPECT_TRUE(stopped.stopped);
  const auto out = lines_of(stopped.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(token_line(out[0]), "Varnex90: memory needed: " + std::to_string(ordering_need));
  EXPECT_EQ(out[1].substr(0, 34), "          maxmimum memory allowed:");
  EXPECT_EQ(testsupport::tokens_of(out[1]).back(), std::to_string(ordering_need - 1));

  // "reset" on a fresh state sets the state and the work size alone.
  rt::reset_modules();
  Varnex90("reset", A);
  EXPECT_EQ(varnex::module().v90.state, -1);
  EXPECT_EQ(varnex::module().v90.work_size, 100);
  EXPECT_TRUE(varnex::module().v90.work.empty());
}

TEST_F(Varnex90Entry, PositionOverflowAndUnknownFlagStop) {
  sparse::IJA A = to_ija(vxtest::pedigree_inverse(10, 1));
  Varnex90("fac", A);
  // A factor whose positions pass the 4-byte range (maxu of 2^30 values of 8 bytes).
  varnex::module().stats.set_i4(2, 1 << 30);
  std::vector<double> b = ramp(10), x(10);
  const auto c = capture_stdout([&] { Varnex90("solve", A, {}, {}, nullptr, {}, {}, nullptr, b, x); });
  EXPECT_TRUE(c.stopped);
  const auto out = lines_of(c.out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(token_line(out[0]), "Varnex90 (varnex): Too many non-zero elements in the Cholesky factor.");
  EXPECT_EQ(token_line(out[1]), "The index for work vector exceeds the limit of 2**30 (not 2**31).");
  EXPECT_EQ(token_line(out[2]), "Non-zeros in the factor: 1073741824");
  EXPECT_EQ(token_line(out[3]), "Please use simpler models, or try \"OPTION use_tessaly\" .");
}

// The overflow reached in the symbolic factorization itself (a bound of entries lowered for the
// test): the count printed is the one the failed step reached, computed here by elimination on
// sets, not what the statistics record holds from the matrix factorized before.
TEST_F(Varnex90Entry, SymbolicOverflowPrintsTheCountItReached) {
  sparse::IJA A = to_ija(vxtest::pedigree_inverse(10, 1));
  Varnex90("fac", A);
  const std::int32_t previous = varnex::module().stats.i4(2);
  const dense d = vxtest::grid_laplacian(8, 8);
  sparse::IJA B = to_ija(d);
  const std::int64_t bound = 100;
  varnex::module().max_factor_entries = bound;
  const auto c = capture_stdout([&] { Varnex90("fac", B); });
  EXPECT_TRUE(c.stopped);
  // The ordering that the symbolic step worked on is in the work vector: perm, then iperm.
  const auto& work = varnex::module().v90.work;
  const auto* ints = reinterpret_cast<const i32*>(work.data());
  const std::vector<i32> iperm(ints + 64, ints + 128);
  const auto cols = vxtest::symbolic_by_elimination(vxtest::to_upper(d), iperm);
  std::int64_t reached = 0;
  for (std::size_t k = 1; k < cols.size() && reached <= bound; ++k) reached += std::int64_t(cols[k].size());
  ASSERT_GT(reached, bound);
  EXPECT_NE(reached, previous);
  const auto out = lines_of(c.out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(token_line(out[0]), "Varnex90 (varnex): Too many non-zero elements in the Cholesky factor.");
  EXPECT_EQ(token_line(out[2]), "Non-zeros in the factor: " + std::to_string(reached));
}

TEST_F(Varnex90Entry, ProductsWithTheFactorAndItsInverse) {
  const dense d = vxtest::pedigree_inverse(25, 11);
  sparse::IJA A = to_ija(d);
  const auto b = ramp(25);
  const auto exact = vxtest::dense_solve(d, b);
  auto op = [&](const char* word, std::vector<double> v, bool pre = true, bool post = true) {
    Varnex90(word, A, {}, {}, nullptr, {}, {}, nullptr, v, v, {}, pre, post);
    return v;
  };
  const auto y = op("mninverse", b);
  EXPECT_NEAR(std::inner_product(y.begin(), y.end(), y.begin(), 0.0),
              std::inner_product(b.begin(), b.end(), exact.begin(), 0.0), 1e-12);
  EXPECT_LT(vxtest::max_rel_diff(op("mtinverse", y), exact), 1e-12);
  EXPECT_LT(vxtest::max_rel_diff(op("m_inv_fact_t", y), exact), 1e-12);
  EXPECT_LT(vxtest::max_rel_diff(op("m_fact", y), b), 1e-12);
  // "m_fact" permutes both ways whatever the flags say.
  EXPECT_LT(vxtest::max_rel_diff(op("m_fact", y, false, false), b), 1e-12);

  // Without permutations the vector goes in and comes out in elimination order.
  std::vector<i32> perm(25);
  Varnex90("perm", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm);
  std::vector<i32> sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  std::vector<i32> one_to_n(25);
  std::iota(one_to_n.begin(), one_to_n.end(), 1);
  ASSERT_EQ(sorted, one_to_n);
  auto permute = [&](const std::vector<double>& v) {
    std::vector<double> w(25);
    for (i32 k = 0; k < 25; ++k) w[k] = v[perm[k] - 1];
    return w;
  };
  const auto w = op("mninverse", permute(b), false, false);
  EXPECT_LT(vxtest::max_rel_diff(w, permute(y)), 1e-14);
  EXPECT_LT(vxtest::max_rel_diff(op("mninverse", b, true, false), permute(y)), 1e-14);
  EXPECT_LT(vxtest::max_rel_diff(op("mninverse", permute(b), false, true), y), 1e-14);
  EXPECT_LT(vxtest::max_rel_diff(op("mtinverse", w, false, false), permute(exact)), 1e-12);

  // Three vectors at once equal one at a time, for every pair of flags; print level 2 shows the
  // code before the driver's own lines.
  for (const bool pre : {true, false})
    for (const bool post : {true, false}) {
      SCOPED_TRACE(std::to_string(pre) + std::to_string(post));
      rt::Matrix<double> in(3, 25), out(3, 25);
      std::vector<std::vector<double>> single;
      for (i32 r = 1; r <= 3; ++r) {
        auto v = ramp(25, r);
        for (i32 i = 1; i <= 25; ++i) in(r, i) = v[i - 1];
        single.push_back(op("mninverse", v, pre, post));
      }
      const auto c = capture_stdout([&] {
        Varnex90("xninverse", A, {}, {}, nullptr, 2, {}, nullptr, {}, {}, {}, pre, post, {}, nullptr, 3,
                 sparse::mat_ref<const double>(in), sparse::mat_ref<double>(out), 7);
      });
      const i32 code = 115 + (pre ? 0 : 2) + (post ? 0 : 1);
      EXPECT_EQ(token_line(lines_of(c.out)[0]), "Varnex90_Tessaly: varnex opcode= " + std::to_string(code));
      EXPECT_EQ(token_line(lines_of(c.out)[1]), "3 1");  // startj 7 reaches no back end
      for (i32 r = 1; r <= 3; ++r)
        for (i32 i = 1; i <= 25; ++i) EXPECT_NEAR(out(r, i), single[r - 1][i - 1], 1e-14) << r << " " << i;
    }
}

TEST_F(Varnex90Entry, DeterminantInverseAndStatistics) {
  const dense d = vxtest::random_spd(18, 0.25, 3);
  sparse::IJA A = to_ija(d);
  std::vector<double> chol = d.x;
  int n = 18, info = 0;
  dpotrf_("L", &n, chol.data(), &n, &info, 1);
  double ldet_ref = 0;
  for (i32 i = 0; i < 18; ++i) ldet_ref += 2 * std::log(chol[std::size_t(i) * 19]);
  double det = 0, ldet = 0;
  i32 rank = -1;
  Varnex90("ldet", A, {}, {}, &ldet, {}, {}, &rank);
  Varnex90("det", A, {}, {}, &det);
  EXPECT_NEAR(ldet, ldet_ref, 1e-12 * std::abs(ldet_ref));
  EXPECT_NEAR(det, std::exp(ldet_ref), 1e-10 * std::exp(ldet_ref));
  EXPECT_EQ(rank, 18);

  // The inverse on the pattern, its time line at print level 2; the next solve factorizes again
  // (numerically only) the values then in A: those of A put back give the solution of A.
  const dense inv = vxtest::dense_inverse(d);
  const sparse::IJA original = A;
  const auto c = capture_stdout([&] { Varnex90("inverse", A, {}, {}, nullptr, 2); });
  EXPECT_EQ(labels_of(c.out), std::vector<std::string>{"inversion time="});
  for (i32 i = 1; i <= 18; ++i)
    for (i32 k = A.ia(i); k < A.ia(i + 1); ++k) EXPECT_NEAR(A.a(k), inv(i, A.ja(k)), 1e-12);
  A = original;
  const auto b = ramp(18);
  std::vector<double> x;
  const auto again = capture_stdout([&] { x = vxtest::solve(A, b, 2); });
  EXPECT_EQ(labels_of(again.out), std::vector<std::string>{"numerical factorization time="});
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, b)), 1e-12);

  const auto report = lines_of(capture_stdout([&] { Varnex90("statistics", A); }).out);
  ASSERT_EQ(report.size(), 24u);
  EXPECT_EQ(token_line(report[6]), "DIMENSION OF MATRIX = 18");
  EXPECT_EQ(token_line(report[12]), "NO. OF CALLS NUM FACT = 2");
}

// The call sequence of the A22-inverse components: factorize, ordering, statistics, export, reset.
TEST_F(Varnex90Entry, ExportedFactorSolvesLikeTheMatrix) {
  const dense d = vxtest::pedigree_inverse(40, 21);
  sparse::IJA A = to_ija(d), F;
  std::vector<i32> perm(40);
  Varnex90("factorization", A);
  Varnex90("perm", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm);
  capture_stdout([&] { Varnex90("stat", A); });
  const auto c = capture_stdout([&] { Varnex90("export", A, {}, {}, nullptr, 2, {}, nullptr, {}, {}, {}, {}, {}, {}, &F); });
  const i32 maxju = varnex::module().stats.i4(1), maxu = varnex::module().stats.i4(2);
  char expected[64];
  std::snprintf(expected, sizeof expected, "maxju=%10d\nmaxu= %10d\n", maxju, maxu);
  EXPECT_EQ(c.out, expected);
  EXPECT_EQ(F.n, 40);
  EXPECT_EQ(F.nnz, 40 + maxu);
  EXPECT_EQ(F.ia(41) - 1, F.nnz);
  for (i32 k = 1; k <= 40; ++k) {
    EXPECT_EQ(F.ja(F.ia(k)), k);
    for (i32 p = F.ia(k) + 1; p < F.ia(k + 1); ++p) EXPECT_GT(F.ja(p), F.ja(p - 1));
  }
  auto x = ramp(40);
  sparse::solve_ldl_ija(F, x, perm);
  EXPECT_LT(vxtest::max_rel_diff(x, vxtest::dense_solve(d, ramp(40))), 1e-12);
  // A second export gives the same matrix.
  sparse::IJA G;
  Varnex90("export", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, &G);
  EXPECT_EQ(G.ia.vec(), F.ia.vec());
  EXPECT_EQ(G.ja.vec(), F.ja.vec());
  EXPECT_EQ(G.a.vec(), F.a.vec());
  Varnex90("reset", A);
  EXPECT_TRUE(varnex::module().v90.work.empty());
}

TEST_F(Varnex90Entry, ExportOfDiagonalAndOfSingularMatrices) {
  dense diag(6);
  for (i32 i = 1; i <= 6; ++i) diag(i, i) = 0.5 * i;
  sparse::IJA A = to_ija(diag), F;
  std::vector<i32> perm(6);
  Varnex90("fac", A);
  Varnex90("perm", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, perm);
  Varnex90("exp", A, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, &F);
  ASSERT_EQ(F.nnz, 6);
  for (i32 k = 1; k <= 6; ++k) EXPECT_NEAR(F.a(F.ia(k)), diag(perm[k - 1], perm[k - 1]), 1e-15);

  // Equation 3 is the sum of equations 1 and 2: the factorization drops the one it meets last of
  // the three; its row and column of the export hold zeros only.
  dense s(5);
  const double v[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
  for (i32 i = 0; i < 3; ++i)
    for (i32 j = 0; j < 3; ++j) s(i + 1, j + 1) = v[i][j];
  for (i32 j = 1; j <= 3; ++j) s(4, j) = s(j, 4) = s(1, j) + s(2, j);
  s(4, 4) = s(1, 1) + 2 * s(1, 2) + s(2, 2);
  s(5, 5) = 1;
  sparse::IJA S = to_ija(s), G;
  i32 rank = 0;
  Varnex90("fac", S, {}, {}, nullptr, {}, {}, &rank);
  EXPECT_EQ(rank, 4);
  Varnex90("exp", S, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, &G);
  i32 dropped = 0;
  for (i32 k = 1; k <= 5; ++k)
    if (G.a(G.ia(k)) == 0) dropped = k;
  ASSERT_NE(dropped, 0);
  for (i32 k = 1; k <= 5; ++k)
    for (i32 p = G.ia(k); p < G.ia(k + 1); ++p)
      if (k == dropped || G.ja(p) == dropped) {
        EXPECT_EQ(G.a(p), 0.0) << k << " " << G.ja(p);
      }
}

} // namespace
