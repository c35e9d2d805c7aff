// The sparse inverse: the panel-packed inversion kernels against LAPACK's DPOTRI, the three forms
// of the product with the gathered C against a dense product, the constrained-equation masks, the
// engine's elements on the pattern of L against the dense inverse of P A P' (DPOTRI; the
// generalised inverse of lib/dense for singular systems) in every storage form of C, failures of
// the dense kernels, the timed twin, the sizing and the step's statuses and lines, and task 61.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/run.hpp"
#include "analysis_support.hpp"
#include "inverse_support.hpp"
#include "dense/dense.hpp"
#include "runtime/modules.hpp"
#include "tessaly/inverse.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/tessaly.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;
using vxtest::dense;
using vxtest::upper;

// ---------------------------------------------------------------------------------------------
// Panel-packed inversion kernels
// ---------------------------------------------------------------------------------------------

TEST(PanelInverse, PotriAndTrtriLauumEqualDpotri) {
  // Two routes to the same inverse are compared: panel_potri in one call, and panel_trtri (inverse
  // of L) followed by panel_lauum (product of the inverse factor with its transpose). The second
  // route needs that order, because lauum works on what trtri leaves in A.
  const tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
  struct shape {
    i32 n, b;
  };
  // One panel; n a multiple of b; a narrower last panel; width 1.
  for (const shape& sh : std::vector<shape>{{7, 8}, {12, 4}, {13, 4}, {11, 3}, {5, 1}}) {
    SCOPED_TRACE("n=" + std::to_string(sh.n) + " b=" + std::to_string(sh.b));
    packed_case one = packed_factor(sh.n, sh.b, 21);
    // Starting at -1 shows a kernel that returns without setting info; a start at 0 would pass
    // unnoticed.
    i32 info = -1;
    tessaly::panel_potri(one.n, one.K, one.b, one.A.data(), k, info);
    EXPECT_EQ(info, 0);
    expect_packed_inverse(one);

    // A new factor from the same seed, since panel_potri has overwritten the first one with the
    // inverse.
    packed_case two = packed_factor(sh.n, sh.b, 21);
    // Work space of one block of width b, so 16 values for b = 4 and a single value for b = 1.
    std::vector<double> W(std::size_t(sh.b) * sh.b);
    tessaly::panel_trtri(two.n, two.A.data(), two.K, two.b, W.data(), k, info);
    EXPECT_EQ(info, 0);
    tessaly::panel_lauum(two.n, two.A.data(), two.K, two.b, k, info);
    EXPECT_EQ(info, 0);
    expect_packed_inverse(two);
  }
}

// A zero diagonal element makes the factor singular. With n = 11 and b = 4 the panels hold columns
// 1 to 4, 5 to 8 and 9 to 11, so the zero lies in the third panel.
TEST(PanelInverse, ASingularBlockInTheLastPanel) {
  const tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
  packed_case c = packed_factor(11, 4, 8);
  // Column 10 is the second column of the last panel.
  tessaly::set_panel_element(0.0, c.A, c.K, c.b, 10, 10);
  // Copied after the zero is planted, so that the comparison below sees only what panel_trtri
  // changes.
  const std::vector<double> before = c.A;
  std::vector<double> W(16);
  i32 info = 0;
  tessaly::panel_trtri(c.n, c.A.data(), c.K, c.b, W.data(), k, info);
  // info counts within the panel: column 10 is column 10 - 8 = 2 of the last one. A caller that
  // needs the matrix column has to add the columns of the panels before it.
  EXPECT_EQ(info, 2);
  // Panels 1 and 2 untouched.
  const i64 last = tessaly::panel_packed_size(11, 4) - 16;
  EXPECT_TRUE(std::equal(c.A.begin(), c.A.begin() + last, before.begin()));

  // The one-routine form stops with its line.
  packed_case d = packed_factor(11, 4, 8);
  tessaly::set_panel_element(0.0, d.A, d.K, d.b, 10, 10);
  // The same zero makes panel_potri stop the program instead of returning info, so the call runs
  // inside capture_stdout, which records the stop and the line printed before it.
  const auto out = capture_stdout([&] { tessaly::panel_potri(d.n, d.K, d.b, d.A.data(), k, info); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(lines_of(out.out), std::vector<std::string>{"ERROR: TRTRI"});
}

// ---------------------------------------------------------------------------------------------
// Z2 := C * T2 in its three forms
// ---------------------------------------------------------------------------------------------

TEST(GatheredProducts, ThreeFormsEqualTheDenseProductOfTheEntriesOnThePattern) {
  // For each supernode J with rows below, C is the symmetric matrix of the sx2 entries at those
  // rows and T2 a block with as many columns as J. A plain triple loop gives the reference
  // product, and each of the three forms must reproduce it.
  const tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
  // A small panel size makes the roots panel-packed: rows below that lie inside one.
  std::set<i64> sizes;
  // Set when the supernode holding the first row below some J is panel-packed, so the gathers must
  // also read entries from that storage form.
  bool packed_ancestor = false;
  for (const named& f : {named{"single-step-like", single_step_like(40, 14, 4)},
                         named{"grid", vxtest::grid_laplacian(6, 5)}}) {
    tessaly::solver_state s = analysed(vxtest::to_upper(f.d), {4, 3});
    const tessaly::symbolic_record& y = s.symbolic;
    // Arbitrary values in sx2: the kernels only move and multiply what is there.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (i64 p = 1; p <= s.factor.sx2.size(); ++p) s.factor.sx2(p) = u(gen);
    std::span<const double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
    for (i32 J = 1; J <= y.ns(); ++J) {
      // R is the number of rows below J and w its number of columns; C is R by R, T2 and Z2 are R
      // by w.
      const i32 R = i32(y.rowptr(J + 1) - y.rowptr(J)), w = y.snode(J + 1) - y.snode(J);
      // A supernode without rows below is a root: it has no C and no product to form.
      if (R == 0) continue;
      sizes.insert(R);
      // rowptr counts from 1 while data() starts at 0, hence the minus one; list[0] is then the
      // first row below J.
      const i32* list = y.rowind.data() + (y.rowptr(J) - 1);
      const i32 top = y.snmap(list[0]);
      packed_ancestor |= tessaly::panel_packed(y.snode(top + 1) - y.snode(top), y.rowptr(top + 1) - y.rowptr(top), 3);
      // The dense C of the entries on the pattern, and the product with a block T2.
      dense C(R);
      for (i32 t = 1; t <= R; ++t)
        for (i32 r = t; r <= R; ++r) {
          i64 pos = 0;
          // Only the lower triangle is looked up and mirrored, as the element lookup is used with
          // row not less than column; r >= t gives this because the row list ascends.
          C(r, t) = C(t, r) = tessaly::get_sx2_factor_element(y, sx2, 3, list[r - 1], list[t - 1], pos);
          // Any two rows below the same supernode are joined by fill in L, so their entry must be
          // stored. That is what allows C to be gathered from sx2 alone.
          ASSERT_GT(pos, 0);
        }
      // Both blocks are stored by columns with leading dimension R: element (r, c), with r from 1
      // and c from 0, is at c * R + r - 1.
      std::vector<double> T2(std::size_t(R) * w), ref(std::size_t(R) * w, 0.0);
      for (double& v : T2) v = u(gen);
      for (i32 c = 0; c < w; ++c)
        for (i32 r = 1; r <= R; ++r)
          for (i32 q = 1; q <= R; ++q) ref[std::size_t(c) * R + r - 1] += C(r, q) * T2[std::size_t(c) * R + q - 1];
      // The leading dimension is a parameter because one form writes into an array with more rows
      // than R; only the first R rows of each column are compared.
      auto expect_ref = [&](const std::vector<double>& Z, i32 ldz, const char* form) {
        for (i32 c = 0; c < w; ++c)
          for (i32 r = 0; r < R; ++r)
            ASSERT_NEAR(Z[std::size_t(c) * ldz + r], ref[std::size_t(c) * R + r], 1e-12 * R)
                << form << " J=" << J << " R=" << R;
      };
      // Z starts with junk 7.0 to prove that the product replaces it; with beta = 0, DSYMM does
      // not read the old contents.
      std::vector<double> full(std::size_t(R) * R, 0.0), Z(std::size_t(R) * w, 7.0);
      tessaly::gather_sx2_full(y, sx2.data(), 3, R, list, full.data());
      int RR = R, ww = w;
      const double one = 1.0, zero = 0.0;
      // DSYMM is told to use the lower triangle, so the upper part of the gathered block need not
      // be filled.
      dsymm_("L", "L", &RR, &ww, &one, full.data(), &RR, T2.data(), &RR, &zero, Z.data(), &RR, 1, 1);
      expect_ref(Z, R, "full");
      // Widths from one column per panel up to 5, which for a small R exceeds the order and leaves
      // a single, partly filled panel.
      for (i32 b : {1, 2, 3, 5}) {
        const i32 K = i32(tessaly::ceil_div(R, b));
        std::vector<i64> zdpos(static_cast<std::size_t>(R));
        // The diagonal positions must be computed before the gather and the product, as both find
        // their places in the packed array through them.
        tessaly::panel_diagonal_positions(R, b, zdpos.data());
        std::vector<double> packed(std::size_t(tessaly::panel_packed_size(R, b)), 0.0);
        tessaly::gather_sx2_panels(y, sx2.data(), 3, R, list, packed.data(), zdpos.data());
        // Z2 with a larger leading dimension, filled with junk: cleared first.
        std::vector<double> Zl(std::size_t(R + 2) * w, 9.0);
        tessaly::panel_symm(R, w, Zl.data(), R + 2, packed.data(), zdpos.data(), K, b, T2.data(), k);
        expect_ref(Zl, R + 2, "panel-spd");
        // This form never holds all of C: its work space is K blocks of b by b, for example 3 * 3
        // * 3 = 27 values for R = 7 and b = 3. The junk 5.0 shows whether leftovers of the work
        // space reach the result.
        std::vector<double> work(std::size_t(K) * b * b, 5.0), Zm(std::size_t(R) * w, 9.0);
        tessaly::gather_sx2_symm(y, sx2.data(), 3, w, R, list, work.data(), K, b, Zm.data(), T2.data(), k);
        expect_ref(Zm, R, "panel-mem");
      }
    }
  }
  // The fixtures reach R = 1 and rows inside a panel-packed root.
  EXPECT_TRUE(sizes.count(1));
  EXPECT_TRUE(packed_ancestor);
}

// ---------------------------------------------------------------------------------------------
// Constrained equations
// ---------------------------------------------------------------------------------------------

TEST(ConstrainedMasks, UnitRowAndColumnInFullAndPackedBlocks) {
  // The last supernode is a panel-packed root (SM 3); the flagged equations are one inside it
  // (not its first column) and one in a supernode with rows below.
  const upper u = vxtest::to_upper(single_step_like(30, 12, 7));
  // Only the analysis is needed: the masks act on the layout and the values, so no factorization
  // is run and sx2 is filled by hand below.
  tessaly::solver_state s = analysed(u, {4, 3});
  const tessaly::symbolic_record& y = s.symbolic;
  const i32 ns = y.ns(), n = u.n;
  ASSERT_TRUE(tessaly::panel_packed(y.snode(ns + 1) - y.snode(ns), 0, 3));
  // The flagged equation is the fifth column of the root, so the root must have at least five.
  ASSERT_GE(y.snode(ns + 1) - y.snode(ns), 5);
  const i32 in_packed = y.snode(ns) + 4;
  i32 with_rows = 0;
  // Takes the first supernode with rows below that does not start at column 1, so that the flagged
  // equation can also have entries to its left, in columns of earlier supernodes.
  for (i32 J = 1; J < ns && !with_rows; ++J)
    if (y.rowptr(J + 1) > y.rowptr(J) && y.snode(J) > 1) with_rows = y.snode(J);
  ASSERT_GT(with_rows, 0);
  // No stored value is zero and neighbours differ, so an entry that is not cleared, or is written
  // one place off, shows up.
  for (i64 p = 1; p <= s.factor.sx2.size(); ++p) s.factor.sx2(p) = 0.5 + 0.001 * double(p);
  const std::vector<double> before(s.factor.sx2.begin(), s.factor.sx2.end());
  // The flags are indexed by pivot position, not by input equation; a nonzero flag marks the
  // equation as constrained.
  std::vector<i32> cflag(std::size_t(n), 0);
  cflag[std::size_t(in_packed - 1)] = -1;
  cflag[std::size_t(with_rows - 1)] = -1;
  std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  tessaly::set_constrained_unit(y, sx2, 3, cflag, 2.5);
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = j; i <= n; ++i) {
      i64 pos = 0;
      const double v = tessaly::get_sx2_factor_element(y, sx2, 3, i, j, pos);
      // Position 0 means that the entry is not on the pattern of L, so there is nothing stored to
      // compare.
      if (pos == 0) continue;
      const bool hit = cflag[std::size_t(i - 1)] != 0 || cflag[std::size_t(j - 1)] != 0;
      // An entry is affected if either its row or its column is flagged: the diagonal becomes 2.5
      // and the rest 0. All other entries must keep their exact bits, which is why the comparison
      // is ASSERT_EQ without a tolerance.
      const double want = !hit ? before[std::size_t(pos - 1)] : i == j ? 2.5 : 0.0;
      ASSERT_EQ(v, want) << "(" << i << ", " << j << ")";
    }
  // The second routine changes just the diagonals of the flagged equations, here from 2.5 to -1.
  tessaly::set_constrained_diagonal(y, sx2, 3, cflag, -1.0);
  i64 pos = 0;
  EXPECT_EQ(tessaly::get_sx2_factor_element(y, sx2, 3, in_packed, in_packed, pos), -1.0);
  EXPECT_EQ(tessaly::get_sx2_factor_element(y, sx2, 3, with_rows, with_rows, pos), -1.0);
}

// ---------------------------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------------------------

TEST(Engine, ElementsEqualTheDenseInverseInEveryFormOfC) {
  for (const named& f : spd_fixtures()) {
    const upper u = vxtest::to_upper(f.d);
    // SM decides how wide supernodes are stored. 256 exceeds the order of every fixture, so they
    // stay full; 4 makes the wider ones panel-packed.
    for (i64 SM : {256, 4}) {
      for (const c_mode& m : c_modes) {
        SCOPED_TRACE(std::string(f.name) + ", " + m.name + ", SM " + std::to_string(SM));
        tessaly::solver_state s = factorized(u, {SM, m.limC, m.blksz, m.spdopt});
        // spinv overwrites the values with elements of the inverse, so each run gets its own copy
        // and u.a stays the input for the next factorization.
        std::vector<double> a = u.a;
        ASSERT_EQ(tessaly::spinv(s, u.n, u.ia, u.ja, a), 0);
        EXPECT_EQ(s.step(), 40);
        // The two results are in different orders: sx2 follows the pivot order and is compared
        // with the inverse of P A P', while the caller's values follow the input order and are
        // compared with the inverse of A itself.
        expect_inverse_on_pattern(s, lapack_inverse(permuted(f.d, s)));
        expect_values_of(u, a, lapack_inverse(f.d));
      }
    }
  }
}

TEST(Engine, TheLimitBetweenFullAndPanelledC) {
  const dense d = single_step_like(60, 16, 2);
  const upper u = vxtest::to_upper(d);
  // This state serves only to read the layout: the largest number of rows below any supernode sets
  // the limits tried below.
  const tessaly::solver_state probe = factorized(u);
  i64 most = 0;
  for (i32 J = 1; J <= probe.symbolic.ns(); ++J)
    most = std::max(most, probe.symbolic.rowptr(J + 1) - probe.symbolic.rowptr(J));
  ASSERT_GT(most, 2);
  const dense ref = lapack_inverse(d);
  // m = limC - 1: full; m = limC: panels in either form.
  for (const c_mode& m : std::vector<c_mode>{{"full", most + 1, 5, 0}, {"panel-spd", most, 5, 1}, {"panel-mem", most, 5, 0}}) {
    SCOPED_TRACE(m.name);
    // With limC = most + 1 no supernode reaches the limit, so C is full throughout; with limC =
    // most the largest one reaches it and goes to panels. Both sides must give the same elements.
    tessaly::solver_state s = factorized(u, {0, m.limC, m.blksz, m.spdopt});
    std::vector<double> a = u.a;
    ASSERT_EQ(tessaly::spinv(s, u.n, u.ia, u.ja, a), 0);
    expect_values_of(u, a, ref);
  }
}

// The pivots are written straight into sx2, without numfac, so that zero and negative ones can be
// placed at will.
TEST(Engine, DiagonalPivotsAreInvertedAndZeroStaysZero) {
  dense d(5);
  for (i32 i = 1; i <= 5; ++i) d(i, i) = 1.0;
  tessaly::solver_state s = analysed(vxtest::to_upper(d), {8});
  // A diagonal matrix has no supernode with rows below; five supernodes of one column each mean
  // that every pivot is inverted by itself.
  ASSERT_EQ(s.symbolic.ns(), 5);
  const double pivots[5] = {2.0, 0.0, -4.0, 0.5, 0.125};
  for (i32 j = 1; j <= 5; ++j) s.factor.sx2(s.symbolic.valptr(j)) = pivots[j - 1];
  std::vector<i32> cflag(5, 0);
  tessaly::invmf_settings o;
  EXPECT_EQ(tessaly::supernodal_sx2_invmf(s.symbolic, {s.factor.sx2.data(), 5}, cflag, o,
                                          tessaly::standard_inverse_kernels()),
            0);
  // The reciprocals are powers of two, so exact equality is justified: 2 gives 0.5, -4 gives
  // -0.25, 0.5 gives 2 and 0.125 gives 8. The zero pivot stays 0 rather than becoming infinite, as
  // a generalised inverse needs.
  EXPECT_EQ(s.factor.sx2.vec(), (std::vector<double>{0.5, 0.0, -0.25, 2.0, 8.0}));
  // The engine accepts only an LDL factor and reports any other through its own return code.
  o.ldl = false;
  EXPECT_EQ(tessaly::supernodal_sx2_invmf(s.symbolic, {s.factor.sx2.data(), 5}, cflag, o,
                                          tessaly::standard_inverse_kernels()),
            tessaly::invmf_not_ldl);
}

TEST(Engine, ConstrainedEquationHasZeroRowAndColumn) {
  const dense d = vxtest::pedigree_inverse(40, 12);
  const upper u = vxtest::to_upper(d);
  for (const c_mode& m : c_modes) {
    SCOPED_TRACE(m.name);
    tessaly::solver_state s = analysed(u, {4, 4});
    s.ip(16) = m.limC;
    s.ip(17) = m.blksz;
    s.ip(18) = m.spdopt;
    const i32 c = 17;  // input equation
    s.ip(2) = 1;
    // cflag is in pivot order, so the input equation goes through iperm first. The flag has to be
    // in place before numfac, because the factorization must already leave the equation out.
    s.factor.cflag(s.ordering.iperm(c)) = -1;
    i32 rank = 0;
    ASSERT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
    std::vector<double> a = u.a;
    ASSERT_EQ(tessaly::spinv(s, u.n, u.ia, u.ja, a), 0);
    // The reference inverts the matrix with equation 17 removed and puts zeros back in its row and
    // column, which is what both the caller's values and sx2 must show.
    const dense ref = inverse_without(d, c);
    expect_values_of(u, a, ref);
    expect_inverse_on_pattern(s, permuted(ref, s));
  }
}

TEST(Engine, DependentEquationsGiveTheGeneralisedInverse) {
  const dense d = vxtest::singular_mme();
  const upper u = vxtest::to_upper(d);
  for (const c_mode& m : c_modes) {
    SCOPED_TRACE(m.name);
    tessaly::solver_state s = factorized(u, {4, m.limC, m.blksz, m.spdopt});
    // ip(51) holds the rank found by the factorization; this fixture has two dependent equations.
    ASSERT_EQ(s.ip(51), d.n - 2);
    std::vector<double> a = u.a;
    ASSERT_EQ(tessaly::spinv(s, u.n, u.ia, u.ja, a), 0);
    // The reference is computed from P A P' rather than by permuting an inverse of A: a
    // generalised inverse is not unique and depends on which equations are dropped. For the same
    // reason the caller's values are not compared with one in input order.
    expect_inverse_on_pattern(s, generalised_inverse(permuted(d, s)));
    // The dependent equations have no inverse pivot.
    i32 zeros = 0;
    for (i32 j = 1; j <= d.n; ++j) {
      i64 pos = 0;
      // The comparison with exactly 0.0 yields 0 or 1 and is summed; a dropped pivot is stored as
      // a true zero, not as a small number.
      zeros += tessaly::get_sx2_factor_element(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())},
                                               s.ip(10), j, j, pos) == 0.0;
    }
    EXPECT_EQ(zeros, 2);
  }
}

// The matrix is dense, so the root is the first block inverted and its failure is the first event
// of the inversion. Which kernel has to be replaced depends on how the root is stored.
TEST(Engine, AFailedRootInversionIsStatusNineAndTheValuesStay) {
  struct failing {
    const char* name;
    i64 SM;
    bool potri;
  };
  const dense d = vxtest::random_spd(12, 1.0, 4);
  const upper u = vxtest::to_upper(d);
  for (const failing& f : std::vector<failing>{{"full root, DPOTRI", 256, true}, {"panel-packed root, DTRTRI", 4, false}}) {
    SCOPED_TRACE(f.name);
    tessaly::solver_state s = factorized(u, {f.SM});
    tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
    if (f.potri) k.dpotri = failing_dpotri;
    else k.dtrtri = failing_dtrtri;
    // The counter is a global shared by both replacement kernels and has to be cleared for each
    // case.
    failing_calls = 0;
    std::vector<double> a = u.a;
    EXPECT_EQ(tessaly::spinv(s, u.n, u.ia, u.ja, a, 0, &k), 9);
    // One call proves both that the replacement was reached and that the engine stops at the first
    // failure.
    EXPECT_EQ(failing_calls, 1);
    // The caller's values are replaced only after a successful inversion, yet the step moves to 40
    // even on failure, so the state can no longer be taken for a freshly factorized one.
    EXPECT_EQ(a, u.a);
    EXPECT_EQ(s.step(), 40);
  }
  EXPECT_EQ(tessaly::status_message(9).substr(0, 54), "Trouble in sparse inversion (maybe BLAS/LAPACK error).");
}

TEST(Engine, TheTimedTwinGivesTheSameElementsAndItsRecords) {
  // Units are reset and the working directory changed before the timed run, so that its record
  // file fort.100 is created anew in the temporary directory.
  rt::reset_units();
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
  const dense d = single_step_like(50, 14, 9);
  const upper u = vxtest::to_upper(d);
  tessaly::solver_state s = factorized(u, {4});
  tessaly::solver_state t = factorized(u, {4});
  tessaly::invmf_settings o;
  tessaly::spinv_sizes z;
  // The engine is called directly here, so the sizes that spinv would work out have to be computed
  // and copied into the settings by hand.
  tessaly::spinv_workspace_size(s.symbolic, 4, true, 8192, 256, 0, z);
  o.SM = 4;
  o.maxnc = z.maxnc;
  o.maxTMP = z.maxTMP;
  const auto k = tessaly::standard_inverse_kernels();
  ASSERT_EQ(tessaly::supernodal_sx2_invmf(s.symbolic, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())},
                                          {s.factor.cflag.data(), std::size_t(d.n)}, o, k),
            0);
  const auto out = capture_stdout([&] {
    EXPECT_EQ(tessaly::supernodal_sx2_invmf_omp(t.symbolic, {t.factor.sx2.data(), std::size_t(t.factor.sx2.size())},
                                                {t.factor.cflag.data(), std::size_t(d.n)}, o, k),
              0);
  });
  // Equality is exact: timing must not alter the order of the arithmetic, so the two factors have
  // to agree to the last bit.
  EXPECT_EQ(s.factor.sx2.vec(), t.factor.sx2.vec());
  const auto lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "start supernodal_sx2_invmf_omp()");
  const char* labels[9] = {"tpanel  (root panel potri)   ", "troot   (root normal potri)  ",
                           "tstep0  (preparations)       ", "tstep1  (Z2 <- C * T2)       ",
                           "tstep1a (extract diag)       ", "tstep2  (adjust Z2)          ",
                           "tstep3  (Z1 <- (Z2)**T * T2) ", "tstep4  (Z1 <- Z1 + inv(D))  ",
                           "tstep5  (adjust Z1 )         "};
  for (int i = 0; i < 9; ++i) {
    // Each line is a label of 29 characters followed by a time field of 10, which gives the 39
    // checked next.
    EXPECT_EQ(lines[std::size_t(i + 1)].substr(0, 29), labels[i]);
    EXPECT_EQ(lines[std::size_t(i + 1)].size(), 39u);
  }
  // Resetting the units closes fort.100, so that its buffered records are on disk before the file
  // is read.
  rt::reset_units();
  std::ifstream records("fort.100");
  std::string line;
  // The inversion runs from the root down to the first supernode, so the records are expected from
  // J = ns to 1. J = 0 at the end proves one record per supernode and none missing.
  i32 J = s.symbolic.ns();
  while (std::getline(records, line)) {
    ASSERT_EQ(line.size(), 10u + 14u + 90u) << line;
    const auto tok = tokens_of(line);
    ASSERT_EQ(tok.size(), 12u);
    const tessaly::symbolic_record& y = s.symbolic;
    EXPECT_EQ(std::stoi(tok[0]), J);
    EXPECT_EQ(std::stoi(tok[1]), y.snode(J + 1) - y.snode(J));
    EXPECT_EQ(std::stoi(tok[2]), y.rowptr(J + 1) - y.rowptr(J));
    --J;
  }
  EXPECT_EQ(J, 0);
}

// ---------------------------------------------------------------------------------------------
// Sizing and the step
// ---------------------------------------------------------------------------------------------

TEST(Spinv, WorkspaceSizesOfAHandWorkedLayout) {
  // Tridiagonal of order 3 in natural order: supernode 1 (one column, one row below) and the
  // root {2, 3}. Root: Q = 4, every need 4 + 2; supernode 1: Q = 2, full 2 + 1, panels 2 + 256².
  dense d(3);
  for (i32 i = 1; i <= 3; ++i) d(i, i) = 4.0;
  d.add_sym(1, 2, 1.0);
  d.add_sym(2, 3, 1.0);
  const tessaly::solver_state s = analysed(vxtest::to_upper(d), {8});
  ASSERT_EQ(s.symbolic.ns(), 2);
  tessaly::spinv_sizes z;
  ASSERT_EQ(tessaly::spinv_workspace_size(s.symbolic, 256, true, 8192, 256, 0, z), 0);
  EXPECT_EQ(z.maxnd, 2);
  EXPECT_EQ(z.maxnc, 1);
  // limC is 8192 and supernode 1 has a single row below, so its C is full and needs 3; the root's
  // 4 + 2 = 6 is the larger.
  EXPECT_EQ(z.maxTMP, 6);
  EXPECT_EQ(z.full, 6);
  EXPECT_EQ(z.panel_spd, 65538);
  EXPECT_EQ(z.panel_mem, 65538);
  // From one row below on in panels.
  ASSERT_EQ(tessaly::spinv_workspace_size(s.symbolic, 256, true, 1, 256, 1, z), 0);
  // With limC = 1 the one row below already reaches the limit, so the panel need of 2 + 256 * 256
  // = 65538 takes over.
  EXPECT_EQ(z.maxTMP, 65538);
  // Without an LDL factor no sizes are worked out and the routine returns 1.
  EXPECT_EQ(tessaly::spinv_workspace_size(s.symbolic, 256, false, 1, 256, 1, z), 1);
}

// With SM = 4 the ten columns form one panel-packed root. It has no rows below, so no C and no
// temporary block are needed, and every size but maxnd is zero.
TEST(Spinv, ALoneWideRootPrintsItsSizesAndIsInvertedInPlace) {
  const dense d = vxtest::random_spd(10, 1.0, 6);
  const upper u = vxtest::to_upper(d);
  tessaly::solver_state s = factorized(u, {4});
  ASSERT_EQ(s.symbolic.ns(), 1);
  std::vector<double> a = u.a;
  i32 status = -1;
  const auto out = capture_stdout([&] { status = tessaly::spinv(s, u.n, u.ia, u.ja, a, 3); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines_of(out.out), (std::vector<std::string>{
                                   "   maxnd    =         10",
                                   "   maxnc    =          0",
                                   "   maxTMP   =          0",
                                   "       MB   =      0.000",
                                   "maxTMP/|Lx|=      0.000",
                                   "size: full, panel-spd, panel-mem          0          0          0",
                                   "MB  : full, panel-spd, panel-mem      0.000      0.000      0.000",
                                   "   limC     =       8192",
                                   "   blksz    =        256",
                                   "   spdopt   =          0",
                                   "nthreads  =          0"}));
  expect_values_of(u, a, lapack_inverse(d));
  EXPECT_EQ(s.ip(50), 0);
  // Level 2 and below print nothing; -3 prints as 3.
  for (i32 level : {2, -2, -3}) {
    // A new factor for each level, because spinv replaces the factor by the inverse and leaves the
    // state at step 40.
    tessaly::solver_state r = factorized(u, {4});
    const auto o = capture_stdout([&] { tessaly::spinv(r, u.n, u.ia, u.ja, a, level); });
    EXPECT_EQ(lines_of(o.out).size(), level == -3 ? 11u : 0u) << level;
  }
}

TEST(Spinv, BadArgumentsAreRefusedBeforeAnyWork) {
  const dense d = vxtest::pedigree_inverse(20, 3);
  const upper u = vxtest::to_upper(d);
  struct bad {
    const char* name;
    i32 status;
    std::function<i32(tessaly::solver_state&, std::vector<double>&)> call;
  };
  std::vector<i32> short_ia = u.ia;
  // The last row pointer is lowered by one, so the number of entries no longer agrees with that of
  // the factorized matrix while the order still does.
  short_ia[std::size_t(u.n)] -= 1;
  const std::vector<bad> cases = {
      {"order", 4, [&](auto& s, auto& a) { return tessaly::spinv(s, u.n - 1, u.ia, u.ja, a); }},
      {"entries", 4, [&](auto& s, auto& a) { return tessaly::spinv(s, u.n, short_ia, u.ja, a); }},
      {"short values", 4, [&](auto& s, auto& a) { return tessaly::spinv(s, u.n, u.ia, u.ja, std::span(a).first(3)); }},
      {"step", 3, [&](auto& s, auto& a) {
         // ip(1) is the step itself; set back to 20 it says that no numeric factor exists yet,
         // although sx2 is filled.
         s.ip(1) = 20;
         return tessaly::spinv(s, u.n, u.ia, u.ja, a);
       }},
      {"factor type", 11, [&](auto& s, auto& a) {
         // The type must be set before the factorization, so numfac is run again to produce a
         // factor that the inversion does not accept.
         s.ip(19) = 1;
         i32 rank = 0;
         EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
         return tessaly::spinv(s, u.n, u.ia, u.ja, a);
       }}};
  for (const bad& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::solver_state s = factorized(u);
    const std::vector<double> sx2(s.factor.sx2.begin(), s.factor.sx2.end());
    std::vector<double> a = u.a;
    // A refusal leaves the step where it was: 20 in the case that sets it back, 30 after a
    // factorization in the others.
    const i64 step = c.status == 3 ? 20 : 30;
    EXPECT_EQ(c.call(s, a), c.status);
    EXPECT_EQ(s.step(), step);
    EXPECT_EQ(a, u.a);
    // The factor type case has factorized anew inside the call, so its sx2 may differ from the
    // copy; in the other cases the factor must be unchanged and still usable.
    if (c.status != 11) {
      EXPECT_EQ(s.factor.sx2.vec(), sx2);
    }
  }
  EXPECT_EQ(tessaly::status_message(11).substr(0, 38), "Invalid factor type - LDL or Cholesky.");
}

// The inverse is computed first and copied to the caller's pattern afterwards, so a bad pattern is
// reported with sx2 already inverted.
TEST(Spinv, AnEntryOutsideThePatternStopsTheCopy) {
  // Tridiagonal of order 4 in natural order; entry (1, 3) is outside the pattern of L.
  dense d(4);
  for (i32 i = 1; i <= 4; ++i) d(i, i) = 3.0;
  for (i32 i = 1; i < 4; ++i) d.add_sym(i, i + 1, -1.0);
  const upper u = vxtest::to_upper(d);
  tessaly::solver_state s = factorized(u, {0, 0, 0, -1, 8});
  upper other = u;
  // Row 1 holds (1, 1) and (1, 2), so ja[1] is the column of the second entry; changing it to 3
  // turns that entry into (1, 3).
  ASSERT_EQ(other.ja[1], 2);
  other.ja[1] = 3;
  // -7 marks the places that are not written; the values play no part in the result, as the matrix
  // is already in the factor.
  std::vector<double> a(u.a.size(), -7.0);
  EXPECT_EQ(tessaly::spinv(s, u.n, other.ia, other.ja, a), 5);
  EXPECT_EQ(s.step(), 40);
  const dense z = lapack_inverse(d);
  // The copy runs in entry order and stops at the first entry it can't find, so the first value is
  // written and the second still holds its mark.
  EXPECT_NEAR(a[0], z(1, 1), 1e-14);
  EXPECT_EQ(a[1], -7.0);
  // sx2 holds the whole inverse.
  expect_inverse_on_pattern(s, z);

  // A malformed pattern is found after the inverse: 91, the values as they were.
  tessaly::solver_state t = factorized(u, {0, 0, 0, -1, 8});
  other = u;
  // Column 9 exceeds the order 4. Unlike the missing entry above, this is detected before the
  // first value is copied, so even a[0] keeps its mark.
  other.ja[2] = 9;
  std::fill(a.begin(), a.end(), -7.0);
  EXPECT_EQ(tessaly::spinv(t, u.n, other.ia, other.ja, a), 91);
  EXPECT_EQ(a, std::vector<double>(u.a.size(), -7.0));
  EXPECT_EQ(t.step(), 40);
}

// ---------------------------------------------------------------------------------------------
// Task 61 through the driver
// ---------------------------------------------------------------------------------------------

class InverseTask : public testing::Test {
protected:
  // The driver works on one state shared by the whole program; without the reset a test would
  // start from the steps and parameters left by another.
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
};

TEST_F(InverseTask, RunsTheMissingStepsAndASecondTaskFactorizesAgain) {
  const dense d = single_step_like(50, 12, 5);
  const upper u = vxtest::to_upper(d);
  const dense z = lapack_inverse(d);
  // The argument record keeps pointers and spans to these variables, so they must outlive every
  // call, and changing level later changes the call without touching p.
  i32 n = u.n, status = -1, level = 2;
  std::vector<double> a = u.a;
  tessaly::pak_args p;
  p.n = &n;
  p.ia = std::span<const i32>(u.ia);
  p.ja = std::span<const i32>(u.ja);
  p.a = std::span<double>(a);
  p.msglvl = &level;
  p.status = &status;
  // No earlier task has run, so task 61 has to carry out the analysis and the factorization itself
  // before the inversion.
  auto out = capture_stdout([&] { tessaly::TessalyPak(61, p); });
  EXPECT_EQ(status, 0);
  expect_values_of(u, a, z);
  auto lines = lines_of(out.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " TessalyPak: [spinv ] Computing..."), lines.end());
  EXPECT_EQ(tessaly::state().step(), 40);
  EXPECT_GT(tessaly::state().ip(50), 0);

  // The second task: the message, a new factorization of the values given, the same elements.
  const std::vector<double> first = a;
  // The first task left the inverse in a, so the matrix must be put back, or the inverse would be
  // factorized. The sizes are equal, so the storage stays in place and p.a remains valid.
  a = u.a;
  out = capture_stdout([&] { tessaly::TessalyPak(61, p); });
  EXPECT_EQ(status, 0);
  lines = lines_of(out.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " TessalyPak: <spinv>  new matrix: previous factor is cleared (zero-filled)."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " TessalyPak: [numfac] Computing..."), lines.end());
  EXPECT_EQ(a, first);

  // A solve after the inverse works on a fresh factor.
  std::vector<double> x(std::size_t(n), 1.0);
  a = u.a;
  // Right-hand side and solution share the same array, so the ones are overwritten by the
  // solution.
  p.rhs = std::span<const double>(x);
  p.sol = std::span<double>(x);
  level = 0;
  tessaly::TessalyPak(50, p);
  EXPECT_EQ(status, 0);
  for (i32 i = 1; i <= n; ++i) {
    double want = 0;
    // With a right-hand side of ones, element i of the solution is the sum of row i of the
    // inverse. This holds only if the solve uses a new factor and not the inverse left in sx2.
    for (i32 j = 1; j <= n; ++j) want += z(i, j);
    EXPECT_NEAR(x[std::size_t(i - 1)], want, 1e-10 * max_abs(z) * n);
  }
}

TEST_F(InverseTask, TheFactorTypeStatusLine) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(10, 2));
  i32 n = u.n, status = -1, level = 1, code = 19, type = 1;
  std::vector<double> a = u.a;
  tessaly::pak_args set;
  set.param = &code;
  set.ivalue = &type;
  // Task 2 sets parameter 19 to 1 before the matrix is seen, so the factorization that task 60
  // starts is already of the type that the inversion refuses.
  tessaly::TessalyPak(2, set);
  tessaly::pak_args p;
  p.n = &n;
  p.ia = std::span<const i32>(u.ia);
  p.ja = std::span<const i32>(u.ja);
  p.a = std::span<double>(a);
  p.msglvl = &level;
  p.status = &status;
  const auto out = capture_stdout([&] { tessaly::TessalyPak(60, p); });
  EXPECT_EQ(status, 11);
  // At message level 1 only the error line is printed, without the progress lines of the steps
  // that did succeed.
  EXPECT_EQ(lines_of(out.out),
            std::vector<std::string>{" TessalyPak: [spinv ] Invalid factor type - LDL or Cholesky."});
  EXPECT_EQ(a, u.a);
}

} // namespace
