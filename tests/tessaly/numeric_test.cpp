// The numeric factorization: both engines and both update paths against a dense LAPACK Cholesky
// of P A P', singular systems against the generalised dense Cholesky, the diagonal-block and
// update kernels, the LDL' conversion and the log-determinant, and the step's statuses, load
// rules, lines and what a failure leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "numeric_support.hpp"
#include "dense/dense.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/numeric.hpp"

namespace {

using namespace tesstest;
using namespace numtest;
using testsupport::capture_stdout;
using vxtest::dense;
using vxtest::upper;

// Settings of one run, filled by position in the tests, so the order of the members matters: {8,
// 0, 0, 0, 1, 2} means method 8, SM 0, split 0, pivot 0, level3 1, type 2. The first three shape
// the analysis and the others are written into the state before numfac. Type 1 gives a Cholesky
// factor and type 2 an L D L' one, which tests must convert before comparing with LAPACK. A block
// of 0 keeps the block size the state already has.
struct factor_options {
  i32 method = 4;
  i64 SM = 0, split = 0;
  i64 pivot = 1, level3 = 1, type = 2, block = 0, axpy = 1, logdet = 0;
};

// One finished run. It keeps the whole state, because the references need its ordering and the
// factor is read out of its sx2. Status and rank start at -1, which no passing test expects, so a
// value numfac did not write shows up.
struct factored {
  tessaly::solver_state s;
  i32 status = -1, rank = -1;
  double logdet = 0;
};

// Runs the analysis, then puts the numeric settings into the resulting state, then calls numfac.
// The status is returned unchecked, since some callers expect a failure; a test that needs the
// factor must assert status 0 first.
factored factorize(const upper& u, const factor_options& o) {
  factored f{analysed(u, {o.method, o.SM, o.split}), -1, -1, 0};
  auto& s = f.s;
  s.ip(15) = o.pivot;
  s.ip(23) = o.level3;
  s.ip(19) = o.type;
  s.ip(90) = o.axpy;
  s.ip(14) = o.logdet;
  if (o.block > 0) s.ip(11) = o.block;
  f.status = tessaly::numfac(s, u.n, u.ia, u.ja, u.a, f.rank, &f.logdet);
  return f;
}

// Each fixture is factorized under all 32 combinations of pivot, level3, SM, type and split, so
// 192 times in all. Agreement with one dense reference shows that these settings change how the
// factor is computed and stored, but not its values.
TEST(Numfac, EnginesAndPathsEqualDenseCholesky) {
  const auto fixtures = spd_fixtures();
  for (std::size_t c = 0; c < fixtures.size(); ++c) {
    const upper& u = fixtures[c];
    for (i64 pivot : {1, 0})
      for (i64 level3 : {1, 0})
        for (i64 SM : {256, 3})
          for (i64 type : {1, 2})
            for (i64 split : {0, 4}) {
              SCOPED_TRACE("fixture " + std::to_string(c) + " pivot " + std::to_string(pivot) + " level3 " +
                           std::to_string(level3) + " SM " + std::to_string(SM) + " type " + std::to_string(type) +
                           " split " + std::to_string(split));
              // The block size is forced to 2, so that even small supernodes can be cut into
              // several block columns. The axpy switch is turned off together with level3, and the
              // log-determinant is requested.
              factored f = factorize(u, {4, SM, split, pivot, level3, type, 2, level3 == 0 ? 0 : 1, 1});
              ASSERT_EQ(f.status, 0);
              EXPECT_EQ(f.rank, u.n);
              EXPECT_EQ(f.s.step(), 30);
              // A definite matrix loses no column: the state records full rank in ip(51) and zero
              // lost columns in ip(53).
              EXPECT_EQ(f.s.ip(51), u.n);
              EXPECT_EQ(f.s.ip(53), 0);
              // The ordering comes from the analysis of this very run, so the reference has to be
              // rebuilt in each combination; a factor of A in its natural order would not match.
              const dense ref = lapack_factor(permuted(full_of(u), f.s));
              const dense ours = type == 1 ? factor_of(f.s) : cholesky_of_ldl(factor_of(f.s));
              EXPECT_LT(vxtest::max_rel_diff(ours.x, ref.x), 1e-12);
              double logdet = 0;
              // det A is the square of the product of the diagonal of L, hence twice the sum of
              // the logs. The tolerance is scaled by the result because rounding grows with the
              // sum.
              for (i32 j = 1; j <= u.n; ++j) logdet += 2 * std::log(ref(j, j));
              EXPECT_NEAR(f.logdet, logdet, 1e-10 * std::abs(logdet));
              // Exact equality is meant here: the value handed back and the one kept in the state
              // are the same number, and summing again over the stored factor must reproduce it
              // bit for bit.
              EXPECT_EQ(f.s.rp(41), f.logdet);
              EXPECT_EQ(tessaly::sum_logdet(f.s.symbolic, {f.s.factor.sx2.data(), std::size_t(f.s.factor.sx2.size())},
                                            f.s.ip(10), f.s.ip(19) != 1),
                        f.logdet);
            }
  }
}

// A supernode K of k columns whose rows below are 300 of the 310 columns of a dense block, every
// 31st skipped: K's update block reaches the block through relative indices, in two blocks of
// columns (256 and 44), for a narrow and a wider K. The block is a root, panel-packed with SM
// 256 and full with SM 512, or has two rows below (a chain of 10 after it), which K reaches too.
TEST(Numfac, WideUpdateThroughRelativeIndices) {
  // The block is 310 columns wide in each case. Offsets 30, 61, ... up to 309 within it are
  // skipped, ten in all, which leaves the 300 rows. The last skipped offset is the block's own
  // last column.
  for (i32 k : {40, 10})
    for (bool rows_below : {false, true}) {
      const i32 last = k + 310, n = rows_below ? last + 10 : last;  // the block: k+1 .. last
      dense d = vxtest::random_spd(n, 0.0, 5);
      std::mt19937 gen(7);
      std::uniform_real_distribution<double> v(-0.5, 0.5);
      // Tells whether column j is coupled to the columns of K. The gaps keep K from merging with
      // the block, since K's columns lack rows that the block's columns have. Row last + 2 is left
      // out as well: column last + 1 gains it from the chain while the block does not have it, so
      // the block ends at last.
      auto joined = [&](i32 j) {
        return j <= k || (j <= last && (j - k - 1) % 31 != 30) || j == last + 1 || j == last + 3;
      };
      for (i32 i = 1; i <= k; ++i)
        for (i32 j = i + 1; j <= n; ++j)
          if (joined(j)) d.add_sym(i, j, v(gen));
      // Couplings inside the block are a hundredth of those of K, and 40 is added to its diagonal.
      // With the 4k added to K's diagonal further down, this keeps the matrix positive definite,
      // which the LAPACK reference needs.
      for (i32 i = k + 1; i <= last; ++i) {
        for (i32 j = i + 1; j <= last; ++j) d.add_sym(i, j, 0.01 * v(gen));
        if (rows_below) {
          d.add_sym(i, last + 1, 0.01 * v(gen));
          d.add_sym(i, last + 3, 0.01 * v(gen));
        }
        d(i, i) += 40.0;
      }
      for (i32 i = last + 1; i < n; ++i) d.add_sym(i, i + 1, 0.1);
      for (i32 i = 1; i <= k; ++i) d(i, i) += 4.0 * k;
      const upper u = vxtest::to_upper(d);
      for (i64 SM : {256, 512})
        for (i64 pivot : {1, 0})
          for (i64 level3 : {1, 0}) {
            SCOPED_TRACE("k " + std::to_string(k) + " rows below " + std::to_string(rows_below) + " SM " +
                         std::to_string(SM) + " pivot " + std::to_string(pivot) + " level3 " + std::to_string(level3));
            factored f = factorize(u, {8, SM, 0, pivot, level3, 1});
            ASSERT_EQ(f.status, 0);
            const auto& y = f.s.symbolic;
            ASSERT_GE(y.ns(), 2);
            // These assertions guard the setup. If the analysis placed the supernode boundaries
            // elsewhere, the comparison could still pass without the wide update ever taking
            // place. For k = 10 the second supernode starts at 11 and the next boundary is 321.
            ASSERT_EQ(y.snode(2), k + 1);
            ASSERT_EQ(y.snode(3), last + 1);
            EXPECT_EQ(y.rowptr(3) - y.rowptr(2), rows_below ? 2 : 0);
            // Packing needs both a width above SM and no rows below: 310 columns are packed with
            // SM 256 as a root, but not with SM 512, nor with two rows below.
            EXPECT_EQ(tessaly::panel_packed(310, y.rowptr(3) - y.rowptr(2), SM), SM == 256 && !rows_below);
            EXPECT_EQ(f.rank, n);
            // The reference is not permuted, so this relies on method 8 keeping the natural order,
            // as do the boundaries asserted above.
            EXPECT_LT(vxtest::max_rel_diff(factor_of(f.s).x, lapack_factor(full_of(u)).x), 1e-12);
          }
    }
}


// Checks a matrix with two dependent columns. The rank, the flagged columns and the values of the
// remaining ones must agree with a dense elimination that marks a dependent column by a zero
// diagonal.
TEST(Numfac, SingularSystemsRankAndUnitColumns) {
  const upper u = singular_mme();
  // Filled by the level3 = 1 pass and compared in the level3 = 0 pass, so level3 has to run
  // through 1 before 0.
  std::vector<i32> flags_default;
  for (i32 method : {8, 4})
    for (i64 level3 : {1, 0})
      for (i64 SM : {256, 2}) {
        SCOPED_TRACE("method " + std::to_string(method) + " level3 " + std::to_string(level3) + " SM " +
                     std::to_string(SM));
        factored f = factorize(u, {method, SM, 0, 1, level3, 1});
        ASSERT_EQ(f.status, 0);
        // The generalised dense Cholesky of P A P' in the factor's order.
        const dense b = permuted(full_of(u), f.s);
        rt::Matrix<double> m(u.n, u.n);
        for (i32 i = 1; i <= u.n; ++i)
          for (i32 j = 1; j <= u.n; ++j) m(i, j) = b(i, j);
        int rank = 0;
        ::dense::chol_inplace_r8(m, &rank);
        EXPECT_EQ(f.rank, rank);
        EXPECT_EQ(f.rank, u.n - 2);
        EXPECT_EQ(f.s.ip(53), 2);
        const dense ours = factor_of(f.s);
        // The tolerance for single entries is taken relative to the largest diagonal of the
        // reference factor, because entries that cancel to nearly zero have no useful relative
        // error.
        double scale = 0;
        for (i32 j = 1; j <= u.n; ++j) scale = std::max(scale, std::abs(m(j, j)));
        for (i32 j = 1; j <= u.n; ++j) {
          const bool zero = m(j, j) == 0.0;
          // The lowest bit carries the mark, and it is set in a flag of -1 too. The two factors
          // mark a dependent column differently: the dense one leaves a zero on the diagonal, ours
          // a one, so such columns are checked apart and not compared entry by entry.
          EXPECT_EQ((f.s.factor.cflag(j) & 1) != 0, zero) << j;
          if (zero) {
            EXPECT_EQ(ours(j, j), 1.0);
            continue;
          }
          // Rows that belong to a dependent column are passed over as well; only entries between
          // independent columns are compared.
          for (i32 i = j; i <= u.n; ++i)
            if (m(i, i) != 0.0) {
              EXPECT_NEAR(ours(i, j), m(i, j), 1e-9 * scale) << i << "," << j;
            }
        }
        if (method == 4 && SM == 256) {
          if (level3 == 1) {
            flags_default = f.s.factor.cflag.vec();
          } else {
            EXPECT_EQ(f.s.factor.cflag.vec(), flags_default);  // the two paths flag the same columns
          }
        }
      }
}

// Runs 2 by 2 systems through both pivot settings. With pivot 1 a bad pivot is set aside, lowers
// the rank and still gives status 0. With pivot 0 the same matrix ends in status 8 and the step
// stays at 20.
TEST(Numfac, PivotsOfSmallSystems) {
  struct pivot_case {
    std::vector<double> a;  // dense, column-major
    i32 rank;
    std::vector<i32> flagged;  // 1-based, pivot order (natural)
    bool potrf_fails;
  };
  // The second pivots, in order: 1 - 1 = 0, then 1 - 4 = -3, then 4 untouched, then 5 - 4/4 = 4.
  // In the third case it is the first pivot that is refused, and only by the tolerance, so the two
  // settings disagree on whether the column counts.
  const std::vector<pivot_case> cases = {
      {{1, 1, 1, 1}, 1, {2}, true},        // exactly dependent
      {{1, 2, 2, 1}, 1, {2}, true},        // negative second pivot
      {{1e-11, 0, 0, 4}, 1, {1}, false},   // below the absolute tolerance (DPOTRF takes it)
      {{4, 2, 2, 5}, 2, {}, false},
  };
  for (const auto& c : cases) {
    dense d(2);
    d.x = c.a;
    const upper u = vxtest::to_upper(d);
    factored f = factorize(u, {8, 0, 0, 1, 1, 2});
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.rank, c.rank);
    for (i32 j = 1; j <= 2; ++j) {
      const bool flagged = std::find(c.flagged.begin(), c.flagged.end(), j) != c.flagged.end();
      EXPECT_EQ(f.s.factor.cflag(j), flagged ? -1 : 0);
    }
    // Same matrix with pivot 0. The small positive pivot 1e-11 passes here with status 0, although
    // the run above flagged its column.
    factored p = factorize(u, {8, 0, 0, 0, 1, 2});
    EXPECT_EQ(p.status, c.potrf_fails ? 8 : 0);
    EXPECT_EQ(p.s.step(), c.potrf_fails ? 20 : 30);
  }
  // [[1,1],[1,1]] in L D L' form: d1 = 1, l21 = 1, the unit column's diagonal stays 1.
  dense d(2);
  // The second pivot is 1 - 1 * 1 * 1 = 0, so column 2 is flagged and its diagonal is set to 1 in
  // place of the zero.
  d.x = {1, 1, 1, 1};
  factored f = factorize(vxtest::to_upper(d), {8});
  const dense l = factor_of(f.s);
  EXPECT_EQ(l(1, 1), 1.0);
  EXPECT_EQ(l(2, 1), 1.0);
  EXPECT_EQ(l(2, 2), 1.0);
}

// Zero pivots must be handled in both storage forms within one factorization, and a flagged column
// must pass nothing on to later supernodes.
TEST(Numfac, ZeroPivotsInTwoSupernodesOnePacked) {
  // {1,2} a root of width 2 (panel-packed with SM 1), {3,4} with row 5 below (full form),
  // {5,6} a packed root; columns 2 and 4 depend on the one before.
  dense d(6);
  d.x.assign(36, 0.0);
  // Columns 3 and 4 agree in rows 3 to 5. After column 3 is eliminated, the pivot of column 4 is 1
  // - 1 = 0 and its entry in row 5 is 0.5 - 0.5 = 0, so only column 3 updates column 5.
  for (auto [i, j, v] : std::vector<std::tuple<i32, i32, double>>{
           {1, 1, 1}, {1, 2, 1}, {2, 2, 1}, {3, 3, 1}, {3, 4, 1}, {4, 4, 1}, {3, 5, 0.5}, {4, 5, 0.5}, {5, 5, 3},
           {5, 6, 1}, {6, 6, 3}}) {
    d(i, j) = d(j, i) = v;
  }
  const upper u = vxtest::to_upper(d);
  for (i64 level3 : {1, 0}) {
    factored f = factorize(u, {8, 1, 0, 1, level3, 2});
    ASSERT_EQ(f.status, 0);
    // The last entry, 7, is n + 1 and closes the third supernode.
    EXPECT_EQ(f.s.symbolic.snode.vec(), (std::vector<i32>{1, 3, 5, 7}));
    EXPECT_TRUE(tessaly::panel_packed(2, 0, 1));
    EXPECT_EQ(f.rank, 4);
    EXPECT_EQ(f.s.factor.cflag.vec(), (std::vector<i32>{0, -1, 0, -1, 0, 0}));
    // The log-determinant skips the unit columns: pivots 1, 1, and those of the last block.
    const double d5 = 3 - 0.25, d6 = 3 - 1 / d5;
    // A second run, now with the log-determinant. Here d5 = 2.75 and d6 = 3 - 1/2.75, whose
    // product is 7.25, so the expected value is log 7.25; the two unit diagonals and the two
    // pivots of 1 add zero.
    factored g = factorize(u, {8, 1, 0, 1, level3, 2, 0, 1, 1});
    EXPECT_NEAR(g.logdet, std::log(d5) + std::log(d6), 1e-13);
  }
}

// Counting entries of the dense kernel table.
std::map<std::string, int> calls;
// Like most entries of this table, it counts the call under the routine's name and forwards to the
// real one, so a counted run still computes a correct factor. The counts are global and have to be
// cleared before each measured run.
double c_ddot(const int* n, const double* x, const int* ix, const double* y, const int* iy) {
  ++calls["ddot"];
  return ddot_(n, x, ix, y, iy);
}
void c_daxpy(const int* n, const double* a, const double* x, const int* ix, double* y, const int* iy) {
  ++calls["daxpy"];
  daxpy_(n, a, x, ix, y, iy);
}
void c_dscal(const int* n, const double* a, double* x, const int* ix) {
  ++calls["dscal"];
  dscal_(n, a, x, ix);
}
void c_dgemm(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* al,
             const double* a, const int* lda, const double* b, const int* ldb, const double* be, double* c,
             const int* ldc, std::size_t l1, std::size_t l2) {
  ++calls["dgemm"];
  dgemm_(ta, tb, m, n, k, al, a, lda, b, ldb, be, c, ldc, l1, l2);
}
// Only counts and computes nothing. An engine that did call it would lose that update, and the
// test that expects zero calls would report it.
void c_dger(const int*, const int*, const double*, const double*, const int*, const double*, const int*, double*,
            const int*) {
  ++calls["dger"];
}
// Counts without computing, as c_dger does.
void c_dspr(const char*, const int*, const double*, const double*, const int*, double*, std::size_t) {
  ++calls["dspr"];
}
void c_dgemv(const char* t, const int* m, const int* n, const double* al, const double* a, const int* lda,
             const double* x, const int* ix, const double* be, double* y, const int* iy, std::size_t l) {
  ++calls["dgemv"];
  dgemv_(t, m, n, al, a, lda, x, ix, be, y, iy, l);
}
void c_dsyrk(const char* u, const char* t, const int* n, const int* k, const double* al, const double* a,
             const int* lda, const double* be, double* c, const int* ldc, std::size_t l1, std::size_t l2) {
  ++calls["dsyrk"];
  dsyrk_(u, t, n, k, al, a, lda, be, c, ldc, l1, l2);
}
void c_dtrsm(const char* s, const char* u, const char* t, const char* d, const int* m, const int* n, const double* al,
             const double* a, const int* lda, double* b, const int* ldb, std::size_t l1, std::size_t l2,
             std::size_t l3, std::size_t l4) {
  ++calls["dtrsm"];
  dtrsm_(s, u, t, d, m, n, al, a, lda, b, ldb, l1, l2, l3, l4);
}
void c_dpotrf(const char* u, const int* n, double* a, const int* lda, int* info, std::size_t l) {
  ++calls["dpotrf"];
  dpotrf_(u, n, a, lda, info, l);
}
// Filled by position, so the order here has to follow the members of dense_kernels.
const tessaly::dense_kernels counting{c_ddot, c_daxpy, c_dscal, c_dgemm, c_dger, c_dspr,
                                      c_dgemv, c_dsyrk, c_dtrsm, c_dpotrf};

// Calls the two engines directly instead of through numfac, so that the counting table can be
// passed in. The steps numfac would otherwise take are done by hand: allocate, load, size the work
// store, then factorize.
TEST(Engines, KernelsEachEngineCalls) {
  const upper u = spd_fixtures()[1];
  for (bool potrf : {false, true})
    for (bool level3 : {false, true})
      for (i64 SM : {256, 3}) {
        // One SM has to serve the analysis, the load, the work store simulation and the engine
        // settings, because it decides which supernodes are packed and thus where each entry lies.
        auto s = analysed(u, {4, SM});
        std::vector<double> sx2(std::size_t(s.ip(44)), 0.0);
        std::vector<i32> cflag(std::size_t(u.n), 0);
        ASSERT_TRUE(tessaly::load_factor(u.n, u.ia, u.ja, u.a, s.ordering.iperm.vec(), s.symbolic, SM, cflag, false,
                                         sx2));
        tessaly::engine_settings set;
        set.SM = SM;
        set.max_rows = s.ip(47);
        set.level3 = level3;
        // The work size depends on level3 as well as on the simulation, so it is computed afresh
        // for each combination.
        set.work_size = tessaly::work_store_size(tessaly::simulate_work_store(s.symbolic, SM), level3);
        set.own_columns = set.own_work = 0;  // every update through the table
        calls.clear();
        i32 rank = 0, info = 0;
        if (potrf) {
          tessaly::supernodal_sx2_snll_potrf(s.symbolic, sx2, set, counting, rank, info);
        } else {
          tessaly::supernodal_sx2_snll_kachman(s.symbolic, sx2, cflag, set, counting, rank, info);
        }
        EXPECT_EQ(info, 0);
        EXPECT_EQ(rank, u.n);
        EXPECT_EQ(calls["dger"], 0);
        EXPECT_EQ(calls["dspr"], 0);
        // Equality of two truth values checks both directions: the potrf engine must call DPOTRF
        // and the other one must not.
        EXPECT_EQ(calls["dpotrf"] > 0, potrf);
        if (level3) {
          EXPECT_GT(calls["dsyrk"], 0);
        }
        // Column-by-column updates belong to the path without level3, so daxpy must appear there
        // and be absent from the level3 path.
        EXPECT_EQ(calls["daxpy"] > 0, !level3);
      }
}

// Tests the diagonal-block kernel alone, at the size where it changes from unblocked to blocked
// code. The call counts show which way was taken, and the comparison with LAPACK shows that the
// result is the same.
TEST(Engines, DiagonalBlockSizes) {
  // Block size 256: 256 columns unblocked, 257 in two block columns of 256 and 1.
  for (i32 nb : {256, 257}) {
    const dense a = vxtest::random_spd(nb, 0.05, 4);
    dense l = a;
    // The diagonal is saved before the factorization overwrites it in place, since the kernel
    // takes the original diagonal as a separate argument.
    std::vector<double> copy(static_cast<std::size_t>(nb));
    for (i32 j = 1; j <= nb; ++j) copy[std::size_t(j - 1)] = a(j, j);
    std::vector<i32> flags(std::size_t(nb), 0);
    // Both start at -1 so that the zeros expected afterwards prove the kernel wrote them.
    i32 zeros = -1, info = -1;
    calls.clear();
    tessaly::snll_factor_block_kachman(nb, l.x.data(), nb, 1e-10, 1e-10, zeros, copy.data(), flags.data(), 256,
                                       counting, info);
    EXPECT_EQ(zeros, 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(calls["dsyrk"], nb == 256 ? 0 : 2);
    EXPECT_EQ(calls["dgemm"], nb == 256 ? 0 : 1);
    EXPECT_EQ(calls["dtrsm"], nb == 256 ? 0 : 1);
    // The kernel was given the full symmetric matrix, while the reference has zeros above its
    // diagonal. Clearing that part makes the two arrays comparable as a whole.
    for (i32 j = 1; j <= nb; ++j)
      for (i32 i = 1; i < j; ++i) l(i, j) = 0.0;
    EXPECT_LT(vxtest::max_rel_diff(l.x, lapack_factor(a).x), 1e-12);
  }
  // Block size 1 is unblocked too.
  const dense a = vxtest::random_spd(5, 0.5, 2);
  dense l = a;
  std::vector<double> copy = {a(1, 1), a(2, 2), a(3, 3), a(4, 4), a(5, 5)};
  std::vector<i32> flags(5, 0);
  i32 zeros = 0, info = 0;
  calls.clear();
  tessaly::snll_factor_block_kachman(5, l.x.data(), 5, 1e-10, 1e-10, zeros, copy.data(), flags.data(), 1, counting,
                                     info);
  EXPECT_EQ(calls["dsyrk"], 0);
}

// Follows one state through rejected calls, a success, a failed refactorization and a recovery.
// The order matters, since each part starts from the step and the sx2 that the one before left.
TEST(Numfac, StatusesAndWhatAFailureLeaves) {
  const upper u = spd_fixtures()[0];
  {  // Below step 20.
    auto s = analysed(u, {4, 0, 0, false, false});
    i32 rank = 0;
    EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 3);
  }
  auto s = analysed(u, {4});
  // The factor is filled with a recognisable value, so any write made by a rejected call can be
  // detected.
  std::fill(s.factor.sx2.begin(), s.factor.sx2.end(), 7.0);
  auto untouched = [&](i64 step) {
    EXPECT_EQ(s.step(), step);
    EXPECT_TRUE(std::all_of(s.factor.sx2.begin(), s.factor.sx2.end(), [](double v) { return v == 7.0; }));
  };
  i32 rank = 0;
  EXPECT_EQ(tessaly::numfac(s, u.n - 1, u.ia, u.ja, u.a, rank), 4);
  std::vector<double> short_a(u.a.begin(), u.a.end() - 1);
  EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, short_a, rank), 4);
  // Each fault damages a fresh copy in one place: the start of the row pointers, a column index
  // below or above the range, decreasing row pointers, or a value that is NaN or infinite. All end
  // in 91.
  for (int fault = 0; fault < 7; ++fault) {
    upper bad = u;
    if (fault == 0) bad.ia[0] = 2;
    if (fault == 1) bad.ja[5] = 0;
    if (fault == 2) bad.ja[5] = u.n + 1;
    if (fault == 3) std::swap(bad.ia[3], bad.ia[4]);  // row pointers that decrease
    if (fault == 4) bad.a[5] = std::nan("");           // values that are not finite
    if (fault == 5) bad.a.back() = HUGE_VAL;
    if (fault == 6) bad.a[0] = -HUGE_VAL;
    EXPECT_EQ(tessaly::numfac(s, u.n, bad.ia, bad.ja, bad.a, rank), 91) << fault;
  }
  // Checked once after all nine rejected calls: bad input has to be found before anything is
  // written to sx2, and the step must not move.
  untouched(20);
  // Factorized, then refactorized with an entry outside the pattern of L: 91 and step 20.
  ASSERT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  EXPECT_EQ(s.step(), 30);
  // The row sets of L's columns in pivot order, found independently of the analysis under test.
  const auto col = vxtest::symbolic_by_elimination(u, s.ordering.iperm.vec());
  upper out = u;
  bool moved = false;
  // Searches for one off-diagonal entry that can be moved within its row to a place where L has no
  // room. The new column stays above i, so the matrix remains upper stored with valid indices, and
  // only the pattern check can refuse it. All three loops stop at the first hit.
  for (i32 i = 1; i <= u.n && !moved; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i] && !moved; ++k)
      for (i32 j = i + 1; j <= u.n && !moved; ++j) {
        const i32 p = s.ordering.iperm(i), q = s.ordering.iperm(j);
        if (u.ja[k - 1] != i && !col[std::size_t(std::min(p, q))].count(std::max(p, q))) {
          out.ja[k - 1] = j;
          moved = true;
        }
      }
  ASSERT_TRUE(moved);
  EXPECT_EQ(tessaly::numfac(s, u.n, out.ia, out.ja, out.a, rank), 91);
  // The step falls back from 30 to 20, so the state no longer claims a valid factor. The analysis
  // itself survives, and the good matrix can be factorized again without repeating it.
  EXPECT_EQ(s.step(), 20);
  EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  EXPECT_EQ(s.step(), 30);
  {  // n = 0 with ia = (1): nothing to load, rank 0, step 30.
    auto z = fresh();
    // Sets the step by hand to the one numfac requires, in place of an analysis of an empty
    // matrix.
    z.ip(1) = 20;
    std::vector<i32> ia = {1}, ja;
    std::vector<double> a;
    rank = -1;
    EXPECT_EQ(tessaly::numfac(z, 0, ia, ja, a, rank), 0);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(z.step(), 30);
  }
}

// The first pivot below zero after the pivot test set it aside, against a dense Cholesky of
// P A P' in the same order that stops at its first pivot below zero: a negative diagonal entry,
// an indefinite matrix with a positive diagonal, both factor forms, full and panel-packed
// supernodes; none for a definite or a semi-definite matrix.
TEST(Numfac, FirstNegativePivotAgainstDenseElimination) {
  // Plain left-looking Cholesky that returns the 1-based position of the first negative pivot, or
  // 0 if there is none. The threshold is relative to a positive diagonal entry and becomes zero
  // for a negative one. A pivot too close to zero is reported as a test failure, because its sign
  // would be down to rounding.
  auto first_negative = [](const dense& b) {
    std::vector<double> l(std::size_t(b.n) * b.n, 0.0);
    auto L = [&](i32 i, i32 j) -> double& { return l[std::size_t(j - 1) * b.n + std::size_t(i - 1)]; };
    for (i32 j = 1; j <= b.n; ++j) {
      double d = b(j, j);
      for (i32 k = 1; k < j; ++k) d -= L(j, k) * L(j, k);
      if (d < -1e-8 * std::max(b(j, j), 0.0)) return j;
      EXPECT_GT(d, 1e-8 * b(j, j)) << "a pivot the reference cannot take, at " << j;
      L(j, j) = std::sqrt(d);
      for (i32 i = j + 1; i <= b.n; ++i) {
        double v = b(i, j);
        for (i32 k = 1; k < j; ++k) v -= L(i, k) * L(j, k);
        L(i, j) = v / L(j, j);
      }
    }
    return 0;
  };
  // The copy for the shifted matrix is taken before entry (9,9) is made negative, so the two
  // fixtures are independent.
  dense negative = vxtest::grid_laplacian(7, 6), shifted = negative;
  negative(9, 9) = -0.5;
  for (i32 i = 1; i <= shifted.n; ++i) shifted(i, i) -= 2.5;
  dense scaled = shifted;  // pivots far from 1: the L D L' form's pivots weigh its rows
  for (double& v : scaled.x) v *= 100.0;
  // Any order gives the same pivots, since all rows are alike. The leading determinants carry the
  // factor 1.23 - 0.23 m, which is 0.08 at m = 5 and -0.15 at m = 6, so the sixth pivot is the
  // first negative one.
  dense wide(24);  // dense and indefinite: one supernode, panel-packed with SM 4
  for (i32 i = 1; i <= wide.n; ++i)
    for (i32 j = 1; j <= wide.n; ++j) wide(i, j) = i == j ? 1.0 : -0.23;
  struct fixture {
    const char* name;
    dense d;
    bool some;
  };
  const std::vector<fixture> table = {{"negative diagonal", negative, true},
                                      {"shifted", shifted, true},
                                      {"shifted and scaled", scaled, true},
                                      {"dense, panel-packed", wide, true},
                                      {"definite", vxtest::grid_laplacian(7, 6), false},
                                      {"semi-definite", vxtest::singular_mme(), false}};
  for (const fixture& fx : table)
    for (i64 type : {1, 2})
      for (i64 SM : {256, 4}) {
        SCOPED_TRACE(std::string(fx.name) + " type " + std::to_string(type) + " SM " + std::to_string(SM));
        const upper u = vxtest::to_upper(fx.d);
        factor_options o;
        o.type = type;
        o.SM = SM;
        factored f = factorize(u, o);
        ASSERT_EQ(f.status, 0);
        const i32 got = tessaly::first_negative_pivot(f.s, u.ia, u.ja, u.a, 1e-8);
        // The dense reference cannot pass a zero pivot, so this matrix is checked without it:
        // there is no negative pivot, yet the rank is below n.
        if (std::string(fx.name) == "semi-definite") {
          EXPECT_EQ(got, 0);
          EXPECT_LT(f.rank, u.n);
          continue;
        }
        const i32 want = first_negative(permuted(fx.d, f.s));
        EXPECT_EQ(got, want);
        // Makes sure the reference itself found a negative pivot; otherwise two zeros would agree
        // and prove nothing.
        if (fx.some) {
          EXPECT_NE(want, 0);
        }
        // Holds in any order. Without equation 9 the matrix is still definite, so earlier pivots
        // are positive, and elimination can only lower the -0.5, so the first negative pivot is
        // the one of equation 9.
        if (std::string(fx.name) == "negative diagonal") {
          EXPECT_EQ(f.s.ordering.perm(got), 9);
        }
      }
}

// Covers how the values get into sx2: repeated entries, constrained equations, and a factor the
// caller filled beforehand.
TEST(Numfac, LoadRules) {
  {  // (1,2) and (2,1) both stored: the later one in row order is loaded, not the sum.
    upper u;
    u.n = 2;
    u.ia = {1, 3, 5};
    u.ja = {1, 2, 1, 2};
    // The 2 stored at (2,1) replaces the 1 at (1,2). That gives l21 = 2/2 = 1 and l22 = sqrt(5 -
    // 1) = 2, while a sum of 3 would give l21 = 1.5.
    u.a = {4, 1, 2, 5};
    factored f = factorize(u, {8, 0, 0, 1, 1, 1});
    ASSERT_EQ(f.status, 0);
    const dense l = factor_of(f.s);
    EXPECT_DOUBLE_EQ(l(1, 1), 2.0);
    EXPECT_DOUBLE_EQ(l(2, 1), 1.0);
    EXPECT_DOUBLE_EQ(l(2, 2), 2.0);
  }
  {  // A constrained equation: zero row and column, diagonal 1.
    const upper u = vxtest::to_upper(vxtest::random_spd(6, 0.8, 3));
    auto s = analysed(u, {8});
    s.ip(2) = 1;
    s.ip(19) = 1;
    // The flag is set by the caller before numfac, which must take it as input and not clear it.
    // Method 8 keeps the natural order, so 3 names the same equation in the flags and in the
    // reference.
    s.factor.cflag(3) = -1;
    i32 rank = 0;
    ASSERT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
    EXPECT_EQ(s.factor.cflag(3), -1);  // kept
    dense b = full_of(u);
    for (i32 k = 1; k <= 6; ++k) b(3, k) = b(k, 3) = 0.0;
    b(3, 3) = 1.0;
    EXPECT_LT(vxtest::max_rel_diff(factor_of(s).x, lapack_factor(b).x), 1e-12);
  }
  {  // Skip-load: sx2 as it stands is factorized; the note at level 2, nothing at level 0.
    const upper u = spd_fixtures()[1];
    for (i32 level : {0, 2}) {
      auto s = analysed(u, {4});
      s.ip(19) = 1;
      std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
      // Writes A into the lower triangle in pivot order, taking the larger position as the row.
      // Fill positions are not written here, so they have to be zero already when the
      // factorization starts.
      for (i32 i = 1; i <= u.n; ++i)
        for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) {
          const i32 p = s.ordering.iperm(i), q = s.ordering.iperm(u.ja[k - 1]);
          tessaly::set_sx2_factor_element(s.symbolic, sx2, s.ip(10), std::max(p, q), std::min(p, q), u.a[k - 1]);
        }
      s.ip(22) = 1;
      i32 rank = 0;
      auto c = capture_stdout([&] { EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank, nullptr, level), 0); });
      EXPECT_EQ(c.out, level == 2 ? "NOTE: The sparse matrix is not loaded to the internal storage.\n" : "");
      EXPECT_LT(vxtest::max_rel_diff(factor_of(s).x, lapack_factor(permuted(full_of(u), s)).x), 1e-12);
    }
  }
}

// Pins the printed report to the character, including column widths, for a diagonal 2 by 2 matrix.
// The two paths differ only in the TMP size, 0 with level3 and 1 without.
TEST(Numfac, LinesAtLevelThree) {
  const upper u = vxtest::from_edges(2, {});
  for (i64 level3 : {1, 0}) {
    auto s = analysed(u, {8});
    s.ip(23) = level3;
    i32 rank = 0;
    auto c = capture_stdout([&] { EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank, nullptr, -3), 0); });
    const std::string tmp = level3 ? "          0" : "          1";
    EXPECT_EQ(c.out, "TESSALY_FAC_SNLL\n"
                     "simulation supernodal left-looking\n"
                     "size: maxMEM, TMP, LJ          1" + tmp + "          0\n"
                     "MB  : maxMEM, TMP, LJ      0.000      0.000      0.000\n"
                     "maxMEM/|Lx|=      0.500\n"
                     "   rank     =          2\n"
                     "   lost     =          0\n");
  }
}

// For the 1 by 1 matrix the Cholesky form stores 2 and the L D L' form stores 4; both have to give
// log 4, so the sum must know which form it reads.
TEST(Numfac, LogDeterminant) {
  dense d(1);
  d(1, 1) = 4.0;
  const upper u = vxtest::to_upper(d);
  for (i64 type : {1, 2}) {
    factored f = factorize(u, {8, 0, 0, 1, 1, type, 0, 1, 1});
    EXPECT_DOUBLE_EQ(f.logdet, std::log(4.0));
    EXPECT_DOUBLE_EQ(f.s.rp(41), std::log(4.0));
  }
  // A zero pivot adds nothing: [[4,2],[2,1]] has log 4 from its first column.
  dense s(2);
  // The second pivot is 1 - 2 * 2 / 4 = 0, so the rank is 1 and only the first pivot, 4, enters
  // the sum.
  s.x = {4, 2, 2, 1};
  factored f = factorize(vxtest::to_upper(s), {8, 0, 0, 1, 1, 2, 0, 1, 1});
  EXPECT_EQ(f.rank, 1);
  EXPECT_DOUBLE_EQ(f.logdet, std::log(4.0));
}

} // namespace
