// The update-stack kernels: relative indices against a plain search (and their stop line), every
// extend-add and pop form against a dense front built in the test, packing, diagonal copies and
// positions, the panel-packed rank-k update against DSYRK on the dense matrix, the full-form
// factorization step against LAPACK, and the store sizes on a hand-worked tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "dense/lapack.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/stack_kernels.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;

// The fixed seed makes each run of a build repeat the same inputs. The tests still derive every
// expected value from the returned vector, because the sequence of uniform_real_distribution
// differs between standard libraries.
std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v) x = u(gen);
  return v;
}

// A lower triangle of order m (column-major m x m, (i, j) 1-based) in the panel-packed form of np
// panels of b columns, and back.
std::vector<double> to_panels(const std::vector<double>& a, i32 m, i64 b) {
  const i64 np = tessaly::ceil_div(m, b);
  // Words of the panel store that belong to no element of the lower triangle stay 0, since the
  // loop below sets only elements with i >= j. The strict upper triangle of a is not read.
  std::vector<double> p(std::size_t(tessaly::panel_packed_size(m, b)), 0.0);
  for (i32 j = 1; j <= m; ++j)
    for (i32 i = j; i <= m; ++i) tessaly::set_panel_element(a[std::size_t(i - 1 + (j - 1) * m)], p, np, b, i, j);
  return p;
}
// Rebuilds the panel count from m and b, so both must be the values given to to_panels for the
// same store. Only elements with i >= j were set there.
double panel_at(const std::vector<double>& p, i32 m, i64 b, i32 i, i32 j) {
  return tessaly::get_panel_element(p, tessaly::ceil_div(m, b), b, i, j);
}
// Gives the 1-based word of each diagonal element, which the panel kernels take instead of a panel
// count and width. For m 0 the vector still has one word, so data() is usable, and the call leaves
// that word alone.
std::vector<i64> panel_positions(i32 m, i64 b) {
  std::vector<i64> pos(std::size_t(std::max(m, 1)));
  tessaly::set_panel_packed_positions(m, tessaly::ceil_div(m, b), b, pos.data());
  return pos;
}

// ---------------------------------------------------------------------------------------------
// Relative indices
// ---------------------------------------------------------------------------------------------

TEST(StackKernels, RelativeIndicesFirstForm) {
  // Parent: columns 10..12, rows below 15 18 20 31.
  const std::vector<i32> below = {15, 18, 20, 31};
  // A parent column maps to its offset from column 10 plus 1, so 12 gives 3. A row below maps to
  // the 3 columns plus its 1-based place in the list: 18 is second there and gives 5, and 31 is
  // fourth and gives 7.
  const std::vector<i32> rows = {10, 12, 18, 20, 31};
  std::vector<i32> rel(rows.size(), 0);
  tessaly::set_relative_indices2(i32(rows.size()), rows.data(), 10, 3, 4, below.data(), rel.data());
  EXPECT_EQ(rel, (std::vector<i32>{1, 3, 5, 6, 7}));
  // A parent without rows below: the bound is its last column + 1.
  const std::vector<i32> cols = {11, 12};
  // rel still has five words from the first call, but only two rows are passed here, so only the
  // first two words are checked: 11 - 10 + 1 = 2 and 12 - 10 + 1 = 3.
  tessaly::set_relative_indices2(2, cols.data(), 10, 3, 0, nullptr, rel.data());
  EXPECT_EQ(rel[0], 2);
  EXPECT_EQ(rel[1], 3);
}

TEST(StackKernels, RelativeIndicesOfEveryChildInAnAnalysis) {
  // Each child of the supernodal tree against a linear search of its rows in the parent's list.
  const vxtest::upper u = vxtest::to_upper(vxtest::pedigree_inverse(80, 4));
  const auto s = analysed(u, {4, 3});
  const auto& y = s.symbolic;
  i32 checked = 0;
  for (i32 c = 1; c <= y.ns(); ++c) {
    const i32 P = y.stree(c);
    // A root has no parent list to search, so it is skipped.
    if (P <= 0) continue;
    // The parent's own columns come first and its rows below follow. This is the order that
    // relative indices count in, so a place in this vector plus 1 is the expected index.
    std::vector<i32> parent;
    for (i32 j = y.snode(P); j < y.snode(P + 1); ++j) parent.push_back(j);
    for (i64 k = y.rowptr(P); k < y.rowptr(P + 1); ++k) parent.push_back(y.rowind(k));
    std::vector<i32> rel(std::size_t(y.rowptr(c + 1) - y.rowptr(c)));
    // This overload takes supernode numbers and looks up the rows, columns and counts in the
    // symbolic record itself, unlike the pointer form in the test above.
    tessaly::set_relative_indices2(y, P, c, rel.data());
    for (std::size_t i = 0; i < rel.size(); ++i) {
      const i32 row = y.rowind(y.rowptr(c) + i64(i));
      const auto at = std::find(parent.begin(), parent.end(), row);
      // This has to be an ASSERT: if the row were missing, at would be the end of the list and the
      // index computed from it below would mean nothing.
      ASSERT_NE(at, parent.end());
      EXPECT_EQ(rel[i], i32(at - parent.begin()) + 1) << "child " << c << " row " << row;
    }
    ++checked;
  }
  // Keeps the test from passing on a tree where hardly any supernode has a parent and the loop
  // compares almost nothing.
  EXPECT_GT(checked, 10);
}

TEST(StackKernels, RelativeIndicesMissingRowStops) {
  const std::vector<i32> below = {15, 18, 20, 31};
  // The last row of each list is the one that has no place: 9 lies before the first column, 16
  // between two rows below, 40 after the last one, 13 between the columns and row 15, and the
  // second 11 repeats a row already matched.
  for (const std::vector<i32>& rows : std::vector<std::vector<i32>>{{9}, {11, 16}, {12, 40}, {13}, {11, 11}}) {
    std::vector<i32> rel(rows.size(), 0);
    // The kernel ends the run instead of returning an error, so the call goes through the capture
    // helper, which reports the stop, the exit status and the printed text.
    const auto c = capture_stdout(
        [&] { tessaly::set_relative_indices2(i32(rows.size()), rows.data(), 10, 3, 4, below.data(), rel.data()); });
    EXPECT_TRUE(c.stopped) << rows.back();
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "ERROR: set_relative_indices2() ridx is not determined.\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Extend-add into a full-form supernode
// ---------------------------------------------------------------------------------------------

struct add_case {
  // t is the number of columns of J and W the number of rows below them. rel holds the child's
  // 1-based positions in the front of order t + W, strictly ascending; values up to t fall on J's
  // columns, larger ones on its rows below.
  i32 t, W;
  std::vector<i32> rel;
};
// In the first case, with t 3, child element (2, 1) goes to front (3, 1), which is D(3, 1).
// Element (3, 1) goes to front (5, 1), which is B(2, 1), and element (4, 3) goes to front (7, 5),
// which is O(4, 2).
const std::vector<add_case> add_cases = {
    {3, 4, {1, 3, 5, 7}},         // columns, rows below and own update
    {4, 3, {1, 2, 4}},            // all on J's columns: B and O untouched
    {2, 5, {3, 5, 6, 7}},         // all below: only O
    {3, 2, {}},                   // an empty update
    {7, 9, {2, 3, 6, 8, 9, 11, 12, 13, 16}},
};

// The receiving side: D, B, O as one dense front F of order t + W, and the child's dense U.
struct front_fixture {
  // The declaration order matters: members are initialised in this order, and U takes its size
  // from Wc.
  i32 t, W, Wc;
  std::vector<i32> rel;
  std::vector<double> F, U;  // F: (t+W)^2, U: Wc^2, both column-major lower triangles
  // The random values also fill the strict upper triangles. A kernel that wrongly wrote above the
  // diagonal of a dense child would therefore change nonzero values, which the test compares.
  explicit front_fixture(const add_case& c)
      : t(c.t), W(c.W), Wc(i32(c.rel.size())), rel(c.rel), F(random_values(std::size_t((c.t + c.W) * (c.t + c.W)), 3)),
        U(random_values(std::size_t(Wc * Wc), 5)) {}
  i32 R() const { return t + W; }
  double f(i32 i, i32 j) const { return F[std::size_t(i - 1 + (j - 1) * R())]; }
  double u(i32 i, i32 j) const { return U[std::size_t(i - 1 + (j - 1) * Wc)]; }
  // The front after the extend-add rule.
  std::vector<double> expected() const {
    // Only k >= j is added. As rel ascends, rel[k - 1] >= rel[j - 1], so every sum stays in the
    // lower triangle of the front. For t 3, W 4 and rel {1, 3, 5, 7}, u(4, 2) is added at front
    // (7, 3), offset 6 + 2 * 7 = 20.
    std::vector<double> e = F;
    for (i32 j = 1; j <= Wc; ++j)
      for (i32 k = j; k <= Wc; ++k) e[std::size_t(rel[k - 1] - 1 + (rel[j - 1] - 1) * R())] += u(k, j);
    return e;
  }
  std::vector<double> D() const { return block(1, 1, t, t); }
  std::vector<double> B() const { return block(t + 1, 1, W, t); }
  std::vector<double> O() const { return block(t + 1, t + 1, W, W); }
  // Copies m x n entries from the 1-based corner (i0, j0) into a block of its own with leading
  // dimension m. A diagonal block carries its upper triangle along.
  std::vector<double> block(i32 i0, i32 j0, i32 m, i32 n) const {
    std::vector<double> b(std::size_t(m * n));
    for (i32 j = 0; j < n; ++j)
      for (i32 i = 0; i < m; ++i) b[std::size_t(i + j * m)] = f(i0 + i, j0 + j);
    return b;
  }
};

// The storage of the child's update: a Wc x Wc square, the panel-packed form, or the lower
// triangle alone packed by columns in Wc (Wc + 1) / 2 words.
enum class child_form { dense, panel, packed };
enum class own_form { dense, panel };

// One way of running an extend-add: the kernel under test with D, B, O and the child's update in
// its form.
struct add_runner {
  std::string name;
  child_form child;
  own_form own;
  // When set, D, B and O lie one after another in the array passed as D, and the runner ignores
  // its B and O arguments.
  bool one_array = false;
  // One signature serves all kernels, and each lambda drops what its kernel does not take: Opos
  // matters only for a panel-packed O, pos_c only for a panel-packed child. Both hold 1-based
  // diagonal positions.
  std::function<void(i32 t, i32 W, double* D, double* B, double* O, const i64* Opos, i32 Wc, const i32* rel,
                     double* U, const i64* pos_c)>
      run;
};

// The two widths differ, so a kernel that mixed up the position lists of child and own update
// would address the wrong words.
const i64 SMc = 2, SMo = 3;  // panel widths of a panel-packed child and own update

// The list is built anew on every call. The lambdas capture nothing, so a runner depends only on
// the arguments of its run.
std::vector<add_runner> add_runners() {
  using namespace tessaly;
  return {
      {"add_pending_update", child_form::dense, own_form::dense, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64*, i32 Wc, const i32* rel, double* U, const i64*) {
         add_pending_update(t, W, D, B, O, Wc, rel, U);
       }},
      {"add_panel_pending_update", child_form::panel, own_form::dense, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64*, i32 Wc, const i32* rel, double* U,
          const i64* pc) { add_panel_pending_update(t, W, D, B, O, Wc, rel, U, pc); }},
      {"add_pending_update_to_panel_own", child_form::dense, own_form::panel, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64* op, i32 Wc, const i32* rel, double* U,
          const i64*) { add_pending_update_to_panel_own(t, W, D, B, O, op, Wc, rel, U); }},
      {"add_panel_pending_update_to_panel_own", child_form::panel, own_form::panel, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64* op, i32 Wc, const i32* rel, double* U,
          const i64* pc) { add_panel_pending_update_to_panel_own(t, W, D, B, O, op, Wc, rel, U, pc); }},
      {"add_packed_update_to_panel_own", child_form::packed, own_form::panel, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64* op, i32 Wc, const i32* rel, double* U,
          const i64*) { add_packed_update_to_panel_own(t, W, D, B, O, op, Wc, rel, U); }},
      {"extend_add_update dense own, dense child", child_form::dense, own_form::dense, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64*, i32 Wc, const i32* rel, double* U, const i64*) {
         // The first flag says that the target is one array, the second, together with the first,
         // that this array is panel-packed. The third stands for a panel-packed O in an array of
         // its own and the fourth for a panel-packed child. Position lists that a form does not
         // need are null.
         extend_add_update(false, false, false, false, t, W, D, B, O, nullptr, nullptr, Wc, U, rel, nullptr);
       }},
      {"extend_add_update dense own, panel child", child_form::panel, own_form::dense, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64*, i32 Wc, const i32* rel, double* U,
          const i64* pc) { extend_add_update(false, true, false, true, t, W, D, B, O, nullptr, nullptr, Wc, U, rel, pc); }},
      {"extend_add_update panel own, dense child", child_form::dense, own_form::panel, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64* op, i32 Wc, const i32* rel, double* U,
          const i64*) { extend_add_update(false, false, true, false, t, W, D, B, O, nullptr, op, Wc, U, rel, nullptr); }},
      {"extend_add_update panel own, panel child", child_form::panel, own_form::panel, false,
       [](i32 t, i32 W, double* D, double* B, double* O, const i64* op, i32 Wc, const i32* rel, double* U,
          const i64* pc) { extend_add_update(false, false, true, true, t, W, D, B, O, nullptr, op, Wc, U, rel, pc); }},
      {"extend_add_update one array, dense child", child_form::dense, own_form::dense, true,
       [](i32 t, i32 W, double* D, double*, double*, const i64*, i32 Wc, const i32* rel, double* U, const i64*) {
         // B and O are null here, so the kernel has to find them from D: B starts t * t words in,
         // and O a further t * W words on.
         extend_add_update(true, false, false, false, t, W, D, nullptr, nullptr, nullptr, nullptr, Wc, U, rel, nullptr);
       }},
      {"extend_add_update one array, panel child", child_form::panel, own_form::dense, true,
       [](i32 t, i32 W, double* D, double*, double*, const i64*, i32 Wc, const i32* rel, double* U, const i64* pc) {
         // The third flag is set although the target is one array. The test still reads O back as
         // a dense block, so the flag must not change the layout in this form.
         extend_add_update(true, false, true, true, t, W, D, nullptr, nullptr, nullptr, nullptr, Wc, U, rel, pc);
       }},
  };
}

// Every case runs through every runner with freshly built inputs, because a kernel changes the
// target and also clears the child. The fixed seeds give all runners of a case the same numbers.
TEST(StackKernels, ExtendAddIntoFullFormEqualsDenseFront) {
  for (const add_case& c : add_cases)
    for (const add_runner& r : add_runners()) {
      SCOPED_TRACE(r.name + " t " + std::to_string(c.t) + " W " + std::to_string(c.W) + " Wc " +
                   std::to_string(c.rel.size()));
      const front_fixture fx(c);
      const i32 t = fx.t, W = fx.W, Wc = fx.Wc;
      // The receiving side in the runner's layout.
      std::vector<double> one, D = fx.D(), B = fx.B(), O;
      const std::vector<i64> Opos = panel_positions(W, SMo), pos_c = panel_positions(Wc, SMc);
      // The blocks are appended in the order D, B, O, with leading dimensions t, W and W. For t 3
      // and W 4, B begins at offset 9, O at offset 21, and the array has 37 words.
      if (r.one_array) {
        one = D;
        one.insert(one.end(), B.begin(), B.end());
        const auto o = fx.O();
        one.insert(one.end(), o.begin(), o.end());
      } else {
        O = r.own == own_form::panel ? to_panels(fx.O(), W, SMo) : fx.O();
      }
      std::vector<double> U;
      if (r.child == child_form::dense) {
        U = fx.U;
      } else if (r.child == child_form::panel) {
        U = to_panels(fx.U, Wc, SMc);
      } else {
        // Each packed column holds only the entries from the diagonal down. packed_lower_position
        // counts from 1, hence the - 1 when indexing the vector.
        U.assign(std::size_t(Wc * (Wc + 1) / 2), 0.0);
        for (i32 j = 1; j <= Wc; ++j)
          for (i32 k = j; k <= Wc; ++k) U[std::size_t(tessaly::packed_lower_position(k, j, Wc) - 1)] = fx.u(k, j);
      }
      // An empty update leaves U without storage, and data() of an empty vector may be null. One
      // spare word gives the kernel a real pointer even when Wc is 0.
      if (U.empty()) U.push_back(0.0);
      double* d = r.one_array ? one.data() : D.data();
      r.run(t, W, d, B.data(), O.data(), Opos.data(), Wc, fx.rel.data(), U.data(), pos_c.data());
      // D, B and O against the front after the rule (lower triangles of D and O).
      const std::vector<double> e = fx.expected();
      auto ex = [&](i32 i, i32 j) { return e[std::size_t(i - 1 + (j - 1) * fx.R())]; };
      // rel has no duplicates, so a front entry receives at most one child value. Kernel and
      // reference then do the same single addition, which is why this comparison can be so tight.
      for (i32 j = 1; j <= t; ++j)
        for (i32 i = j; i <= t; ++i) EXPECT_DOUBLE_EQ(d[(i - 1) + (j - 1) * t], ex(i, j)) << "D " << i << "," << j;
      const double* b = r.one_array ? one.data() + t * t : B.data();
      for (i32 j = 1; j <= t; ++j)
        for (i32 i = 1; i <= W; ++i) EXPECT_DOUBLE_EQ(b[(i - 1) + (j - 1) * W], ex(t + i, j)) << "B " << i << "," << j;
      for (i32 j = 1; j <= W; ++j)
        for (i32 i = j; i <= W; ++i) {
          // For t 3 and W 4 in one array, O(2, 1) is read at 9 + 12 + 1 = 22. The other two forms
          // keep O in its own vector, so no offset applies.
          const double got = r.one_array ? one[std::size_t(t * t + t * W + (i - 1) + (j - 1) * W)]
                             : r.own == own_form::panel ? panel_at(O, W, SMo, i, j)
                                                        : O[std::size_t((i - 1) + (j - 1) * W)];
          EXPECT_DOUBLE_EQ(got, ex(t + i, t + j)) << "O " << i << "," << j;
        }
      // The child's lower triangle is read out and zeroed; a dense child's upper triangle is left.
      for (i32 j = 1; j <= Wc; ++j)
        for (i32 k = 1; k <= Wc; ++k) {
          if (k < j) {
            // The panel-packed and packed children have no element above the diagonal to compare,
            // so only the dense one is checked here.
            if (r.child == child_form::dense) {
              EXPECT_EQ(U[std::size_t((k - 1) + (j - 1) * Wc)], fx.u(k, j));
            }
            continue;
          }
          const double left = r.child == child_form::dense   ? U[std::size_t((k - 1) + (j - 1) * Wc)]
                              : r.child == child_form::panel ? panel_at(U, Wc, SMc, k, j)
                                                             : U[std::size_t(tessaly::packed_lower_position(k, j, Wc) - 1)];
          // The comparison is exact because the words must be set to zero, not merely become
          // small.
          EXPECT_EQ(left, 0.0) << "U " << k << "," << j;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Extend-add into a panel-packed supernode, and the pops
// ---------------------------------------------------------------------------------------------

TEST(StackKernels, ExtendAddIntoPanelPackedTarget) {
  // The target here is J's whole block of order 8 in one panel-packed array. Its rows below count
  // as none, so the calls to extend_add_update pass W 0 with null B and O.
  const i32 t = 8;
  const i64 SM = 3, np = tessaly::ceil_div(t, SM);
  const std::vector<i32> rel = {1, 2, 4, 7, 8};
  const i32 Wc = i32(rel.size());
  const std::vector<double> A = random_values(std::size_t(t * t), 8), Ud = random_values(std::size_t(Wc * Wc), 9);
  std::vector<double> expected = A;
  for (i32 j = 1; j <= Wc; ++j)
    for (i32 k = j; k <= Wc; ++k) expected[std::size_t(rel[k - 1] - 1 + (rel[j - 1] - 1) * t)] += Ud[std::size_t(k - 1 + (j - 1) * Wc)];
  // In a panel, element (i, j) lies i - j words after the diagonal of column j. These position
  // lists are thus all a kernel needs to address the target and a panel-packed child.
  const std::vector<i64> dp = panel_positions(t, SM), pos_c = panel_positions(Wc, SMc);
  struct runner {
    std::string name;
    child_form child;
    // The lambdas capture the position lists and rel by reference, so they may run only while
    // these locals of the test exist.
    std::function<void(double*, double*)> run;
  };
  const std::vector<runner> runners = {
      {"add_pending_update_panel", child_form::dense,
       [&](double* blk, double* U) { tessaly::add_pending_update_panel(blk, dp.data(), Wc, rel.data(), U); }},
      {"add_panel_pending_update_panel", child_form::panel,
       [&](double* blk, double* U) {
         tessaly::add_panel_pending_update_panel(blk, dp.data(), Wc, rel.data(), U, pos_c.data());
       }},
      {"extend_add_update panel target, dense child", child_form::dense,
       [&](double* blk, double* U) {
         tessaly::extend_add_update(true, true, false, false, t, 0, blk, nullptr, nullptr, dp.data(), nullptr, Wc, U,
                                    rel.data(), nullptr);
       }},
      {"extend_add_update panel target, panel child", child_form::panel,
       [&](double* blk, double* U) {
         tessaly::extend_add_update(true, true, false, true, t, 0, blk, nullptr, nullptr, dp.data(), nullptr, Wc, U,
                                    rel.data(), pos_c.data());
       }},
      {"pop_panel_updates", child_form::packed,
       [&](double* blk, double* U) {
         // One entry for J = 4 on top of one for supernode 6.
         const tessaly::update_entry stack[3] = {{}, {6, 1, 1, 1, 1}, {4, 2, 1 + Wc, 2, 1 + Wc * (Wc + 1) / 2}};
         // With Wc 5, the entry of supernode 4 owns index words 2 to 6 and value words 2 to 16,
         // all 1-based and inclusive. Index 99 belongs to supernode 6 and lies outside the front,
         // so reading it for supernode 4 would be wrong.
         std::vector<i32> indices = {99};
         indices.insert(indices.end(), rel.begin(), rel.end());
         // top is the number of the top entry, and stack[0] is a blank that is not counted. The
         // call lowers top as it takes entries.
         i64 top = 2;
         // The runner receives the address of the second value word, so U - 1 is the start of the
         // store. Word 2 of the entry is then U[1] of the vector below.
         tessaly::pop_panel_updates(top, stack, indices.data(), U - 1, 4, blk, dp.data());
         EXPECT_EQ(top, 1);
       }},
  };
  for (const runner& r : runners) {
    SCOPED_TRACE(r.name);
    // Each runner gets its own copy of target and child, since both are changed by the call.
    std::vector<double> blk = to_panels(A, t, SM), U;
    if (r.child == child_form::dense) {
      U = Ud;
    } else if (r.child == child_form::panel) {
      U = to_panels(Ud, Wc, SMc);
    } else {
      U.assign(std::size_t(Wc * (Wc + 1) / 2) + 1, 0.0);  // word 1 belongs to the entry below
      for (i32 j = 1; j <= Wc; ++j)
        for (i32 k = j; k <= Wc; ++k)
          U[std::size_t(tessaly::packed_lower_position(k, j, Wc))] = Ud[std::size_t(k - 1 + (j - 1) * Wc)];
      // A nonzero mark in the word of the entry below: adding or clearing one word too many would
      // show in it.
      U[0] = 5.0;
    }
    // The packed child skips the mark word here, and its lambda steps back by one to reach the
    // start of the store again.
    r.run(blk.data(), r.child == child_form::packed ? U.data() + 1 : U.data());
    (void)np;
    for (i32 j = 1; j <= t; ++j)
      for (i32 i = j; i <= t; ++i)
        EXPECT_DOUBLE_EQ(panel_at(blk, t, SM, i, j), expected[std::size_t(i - 1 + (j - 1) * t)]) << i << "," << j;
    if (r.child == child_form::packed) {
      EXPECT_EQ(U[0], 5.0);  // the entry left on the stack keeps its value
      for (std::size_t w = 1; w < U.size(); ++w) EXPECT_EQ(U[w], 0.0);
    }
  }
}

// Three entries on the stack: the two on top for J, the one below for another supernode; both
// pops into a full-form J (dense own update through mf_extend_add_split, panel-packed own update)
// add the two and stop at the third.
TEST(StackKernels, PopsIntoFullFormTakeTheEntriesOfJ) {
  const i32 t = 3, W = 5, R = t + W, J = 7;
  // Positions up to 3 fall on J's columns, since t is 3. The two lists that belong to J share no
  // position, so no front entry receives values from both and the order of the pops cannot affect
  // the sums.
  const std::vector<std::vector<i32>> rels = {{2, 4}, {1, 3, 4, 6, 8}, {2, 5, 7}};  // bottom to top
  // Entry 0 is the empty base of the stack. Its last_index and last_value must be 0 for the first
  // real entry to start at word 1.
  std::vector<tessaly::update_entry> stack(4);
  std::vector<i32> indices;
  std::vector<double> values;
  for (std::size_t e = 0; e < rels.size(); ++e) {
    const i32 Wc = i32(rels[e].size());
    const auto& below = stack[e];
    // Each entry starts one word after the end of the one below. With 2, 5 and 3 rows, the index
    // ranges are 1 to 2, 3 to 7 and 8 to 10, and the value ranges are 1 to 3, 4 to 18 and 19 to
    // 24.
    stack[e + 1] = {e == 0 ? 9 : J, below.last_index + 1, below.last_index + Wc, below.last_value + 1,
                    below.last_value + Wc * (Wc + 1) / 2};
    indices.insert(indices.end(), rels[e].begin(), rels[e].end());
    const auto v = random_values(std::size_t(Wc * (Wc + 1) / 2), 20 + unsigned(e));
    values.insert(values.end(), v.begin(), v.end());
  }
  const std::vector<double> F = random_values(std::size_t(R * R), 30);
  std::vector<double> expected = F;
  // Starts at 1 to leave out the bottom entry, which belongs to supernode 9. Both first_value and
  // the packed position count from 1, so two is subtracted: element (1, 1) of the first entry of J
  // is values[4 - 1 + 1 - 1] = values[3].
  for (std::size_t e = 1; e < rels.size(); ++e) {
    const i32 Wc = i32(rels[e].size());
    for (i32 j = 1; j <= Wc; ++j)
      for (i32 k = j; k <= Wc; ++k)
        expected[std::size_t(rels[e][k - 1] - 1 + (rels[e][j - 1] - 1) * R)] +=
            values[std::size_t(stack[e + 1].first_value - 1 + tessaly::packed_lower_position(k, j, Wc) - 1)];
  }
  // The width 2 must be the same here, in to_panels and in panel_at below, or the three would
  // address O differently.
  const std::vector<i64> Opos = panel_positions(W, 2);
  for (bool panel_own : {false, true}) {
    SCOPED_TRACE(panel_own ? "pop_updates_to_panel_own" : "pop_normal_updates");
    // The front is split into its three stored blocks. Entries in rows up to t and columns beyond
    // t lie above the diagonal and have no place in them.
    std::vector<double> D(std::size_t(t * t)), B(std::size_t(W * t)), Od(std::size_t(W * W));
    for (i32 j = 1; j <= R; ++j)
      for (i32 i = 1; i <= R; ++i) {
        const double v = F[std::size_t(i - 1 + (j - 1) * R)];
        if (j <= t && i <= t) D[std::size_t(i - 1 + (j - 1) * t)] = v;
        if (j <= t && i > t) B[std::size_t(i - t - 1 + (j - 1) * W)] = v;
        if (j > t && i > t) Od[std::size_t(i - t - 1 + (j - t - 1) * W)] = v;
      }
    // The pops clear the values they take, so each round works on a copy and the original stays
    // available for the comparison.
    std::vector<double> O = panel_own ? to_panels(Od, W, 2) : Od, vals = values;
    i64 top = 3;
    if (panel_own)
      tessaly::pop_updates_to_panel_own(t, W, top, stack.data(), indices.data(), vals.data(), J, D.data(), B.data(),
                                        O.data(), Opos.data());
    else
      tessaly::pop_normal_updates(t, W, top, stack.data(), indices.data(), vals.data(), J, D.data(), B.data(),
                                  O.data());
    // Both entries of supernode 7 must go in one call, which then stops at the entry of supernode
    // 9.
    EXPECT_EQ(top, 1);
    auto ex = [&](i32 i, i32 j) { return expected[std::size_t(i - 1 + (j - 1) * R)]; };
    for (i32 j = 1; j <= t; ++j) {
      for (i32 i = j; i <= t; ++i) EXPECT_NEAR(D[std::size_t(i - 1 + (j - 1) * t)], ex(i, j), 1e-15);
      for (i32 i = 1; i <= W; ++i) EXPECT_NEAR(B[std::size_t(i - 1 + (j - 1) * W)], ex(t + i, j), 1e-15);
    }
    for (i32 j = 1; j <= W; ++j)
      for (i32 i = j; i <= W; ++i) {
        const double got = panel_own ? panel_at(O, W, 2, i, j) : O[std::size_t(i - 1 + (j - 1) * W)];
        EXPECT_NEAR(got, ex(t + i, t + j), 1e-15);
      }
    // stack[1].last_value is 3, so words 0 to 2 keep the values of the entry left on the stack,
    // and words 3 to 23 must be exactly zero.
    for (std::size_t w = 0; w < vals.size(); ++w)
      EXPECT_EQ(vals[w], i64(w) < stack[1].last_value ? values[w] : 0.0) << w;
    // Nothing more for J: the top entry belongs to another supernode.
    tessaly::pop_normal_updates(t, W, top, stack.data(), indices.data(), vals.data(), J, D.data(), B.data(), O.data());
    // The dense pop serves both rounds here, although O is panel-packed in the second, because a
    // top entry of another supernode leaves nothing to add.
    EXPECT_EQ(top, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Packing, diagonals, positions
// ---------------------------------------------------------------------------------------------

TEST(StackKernels, PackUpdateMatrixMovesTheLowerTriangle) {
  const i32 W = 7;
  const std::vector<double> A = random_values(std::size_t(W * W), 40);
  for (bool panel : {false, true}) {
    std::vector<double> O = panel ? to_panels(A, W, 3) : A;
    // The inputs lie between -1 and 1, so a destination word that was never written keeps -9 and
    // cannot be taken for a copied value.
    std::vector<double> dest(std::size_t(W * (W + 1) / 2), -9.0);
    const std::vector<i64> pos = panel_positions(W, 3);
    if (panel)
      tessaly::pack_panel_update_matrix(W, O.data(), pos.data(), dest.data());
    else
      tessaly::pack_update_matrix(W, O.data(), dest.data());
    for (i32 j = 1; j <= W; ++j)
      for (i32 i = 1; i <= W; ++i) {
        if (i >= j) {
          // The values are moved without arithmetic, so they are compared exactly. The source
          // element must read zero afterwards, which leaves the update area ready to collect sums
          // again.
          EXPECT_EQ(dest[std::size_t(tessaly::packed_lower_position(i, j, W) - 1)], A[std::size_t(i - 1 + (j - 1) * W)]);
          EXPECT_EQ(panel ? panel_at(O, W, 3, i, j) : O[std::size_t(i - 1 + (j - 1) * W)], 0.0);
        } else if (!panel) {
          EXPECT_EQ(O[std::size_t(i - 1 + (j - 1) * W)], A[std::size_t(i - 1 + (j - 1) * W)]);
        }
      }
  }
}

TEST(StackKernels, PanelPackedPositionsAndDiagonals) {
  struct pos_case {
    i32 m;
    i64 np, SM;
    std::vector<i64> expected;
  };
  // In a panel the diagonal step is the leading dimension plus 1. For m 5 and width 3, the first
  // panel has leading dimension 2 * 3 = 6 and gives 1, 8, 15. It takes 18 words, so the second
  // starts at 19 and, with leading dimension 3, continues at 23.
  const std::vector<pos_case> cases = {
      {1, 1, 4, {1}},
      {4, 2, 2, {1, 6, 9, 12}},  // panel 0 holds 4 rows, panel 1 holds 2
      {5, 2, 3, {1, 8, 15, 19, 23}},  // panel 1 from word 19, leading dimension 3
      {0, 2, 2, {}},  // nothing for m < 1
      {3, 0, 2, {}},  // nor for np < 1
  };
  for (const pos_case& c : cases) {
    // Six words exceed the largest m of the cases. Those after the first m must still be -7, which
    // shows that the kernel writes no further; for m or np below 1 this covers all six.
    std::vector<i64> got(6, -7);
    tessaly::set_panel_packed_positions(c.m, c.np, c.SM, got.data());
    std::vector<i64> want = c.expected;
    want.resize(6, -7);
    EXPECT_EQ(got, want) << "m " << c.m << " np " << c.np << " SM " << c.SM;
  }
  // The diagonal copies against the layout's element access.
  const i32 t = 7;
  const i64 SM = 3;
  const std::vector<double> A = random_values(std::size_t(t * t), 41);
  const std::vector<double> blk = to_panels(A, t, SM);
  std::vector<double> dp(t), dd(t);
  tessaly::copy_panel_diagonal(t, blk.data(), dp.data(), tessaly::ceil_div(t, SM), SM);
  tessaly::copy_block_diagonal(t, A.data(), dd.data());
  for (i32 i = 1; i <= t; ++i) {
    // Consecutive diagonal elements of a dense t x t block lie t + 1 words apart. With t 7, the
    // third is at offset 2 * 8 = 16.
    EXPECT_EQ(dp[std::size_t(i - 1)], A[std::size_t((i - 1) * (t + 1))]);
    EXPECT_EQ(dd[std::size_t(i - 1)], A[std::size_t((i - 1) * (t + 1))]);
  }
}

// ---------------------------------------------------------------------------------------------
// The panel-packed rank-k update and the factorization step
// ---------------------------------------------------------------------------------------------

int dscal_calls = 0;
// Takes the place of dscal in the kernel table and passes the call on. The count sits outside the
// function because the BLAS signature has no argument for it, so a test must reset it before each
// use.
void counting_dscal(const int* n, const double* a, double* x, const int* incx) {
  ++dscal_calls;
  dscal_(n, a, x, incx);
}

TEST(StackKernels, PanelPackedSyrkEqualsDsyrkOnTheDenseMatrix) {
  struct syrk_case {
    i32 n, k;
    i64 SM;
    double alpha, beta;
  };
  // The cases cover both a short last panel and full ones, k above and below n, and beta at 1, at
  // 0 and elsewhere, since beta decides whether a scaling takes place.
  const std::vector<syrk_case> cases = {
      {7, 5, 3, -1.0, 1.0},  // n and k not multiples of SM
      {6, 4, 3, 0.5, 2.0},
      {5, 9, 2, -1.0, 0.0},
      {4, 3, 8, 1.0, 1.0},  // one panel wider than n
      {1, 1, 1, -2.0, 0.5},
  };
  tessaly::dense_kernels kern = tessaly::standard_kernels(false);
  // Only dscal is replaced; the remaining entries of the table stay as standard_kernels set them.
  kern.dscal = counting_dscal;
  for (const syrk_case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " k " + std::to_string(c.k) + " SM " + std::to_string(c.SM));
    // The leading dimension is larger than n, so a kernel that stepped through A by n would read
    // the wrong columns.
    const i32 lda = c.n + 2;
    const std::vector<double> A = random_values(std::size_t(lda * c.k), 50);
    std::vector<double> C = random_values(std::size_t(c.n * c.n), 51);
    // The panel copy must be taken before dsyrk_ runs below, because that call overwrites C with
    // the reference result.
    std::vector<double> P = to_panels(C, c.n, c.SM);
    dscal_calls = 0;
    tessaly::panel_packed_syrk(c.n, c.k, c.alpha, A.data(), lda, c.beta, P.data(), c.SM, tessaly::ceil_div(c.n, c.SM),
                               kern);
    // One call has to scale the whole panel store, also when it has several panels, as for n 6 and
    // SM 3. Beta 0 goes the same way and counts one call too.
    EXPECT_EQ(dscal_calls, c.beta == 1.0 ? 0 : 1);  // beta 1 leaves C as it is before the products
    int n = c.n, k = c.k, l = lda;
    // The Fortran routine takes its integers by address, hence the local copies. The trailing ones
    // are the lengths of the two character arguments. Only the lower triangle of C is updated, so
    // only that is compared.
    dsyrk_("L", "N", &n, &k, &c.alpha, A.data(), &l, &c.beta, C.data(), &n, 1, 1);
    for (i32 j = 1; j <= c.n; ++j)
      for (i32 i = j; i <= c.n; ++i)
        EXPECT_NEAR(panel_at(P, c.n, c.SM, i, j), C[std::size_t(i - 1 + (j - 1) * c.n)], 1e-14) << i << "," << j;
  }
}

TEST(StackKernels, FactorSupernodeWithUpdateEqualsLapack) {
  const i32 t = 5, W = 7, R = t + W;
  // A positive definite front; O starts with the updates already absorbed.
  const vxtest::dense F = vxtest::random_spd(R, 0.8, 60);
  const std::vector<double> O0 = random_values(std::size_t(W * W), 61);
  // Reference: L11 = chol(F11), L21 = F21 L11^-T, O = O0 - L21 L21'.
  std::vector<double> L11(std::size_t(t * t)), L21(std::size_t(W * t)), Oref = O0;
  for (i32 j = 1; j <= t; ++j) {
    for (i32 i = 1; i <= t; ++i) L11[std::size_t(i - 1 + (j - 1) * t)] = F(i, j);
    for (i32 i = 1; i <= W; ++i) L21[std::size_t(i - 1 + (j - 1) * W)] = F(t + i, j);
  }
  int tt = t, ww = W, info = 0;
  const double one = 1.0, minus = -1.0;
  // The factor must exist before the solve: dtrsm_ then turns L21 from F21 into the solution X of
  // X L11' = F21, and dgemm_ needs that solution for the last step.
  dpotrf_("L", &tt, L11.data(), &tt, &info, 1);
  ASSERT_EQ(info, 0);
  dtrsm_("R", "L", "T", "N", &ww, &tt, &one, L11.data(), &tt, L21.data(), &ww, 1, 1, 1, 1);
  // dgemm_ fills the whole square, so the reference for O does not depend on any triangular update
  // routine. Oref above the diagonal is not compared.
  dgemm_("N", "T", &ww, &ww, &tt, &minus, L21.data(), &ww, L21.data(), &ww, &one, Oref.data(), &ww, 1, 1);
  const tessaly::dense_kernels kern = tessaly::standard_kernels(false);
  for (i64 SM : {0, 3}) {  // 0: dense O
    SCOPED_TRACE("SM " + std::to_string(SM));
    std::vector<double> D(std::size_t(t * t)), B(std::size_t(W * t));
    for (i32 j = 1; j <= t; ++j) {
      for (i32 i = 1; i <= t; ++i) D[std::size_t(i - 1 + (j - 1) * t)] = F(i, j);
      for (i32 i = 1; i <= W; ++i) B[std::size_t(i - 1 + (j - 1) * W)] = F(t + i, j);
    }
    // copy receives the diagonal as it was before the factorization. The size t matches the number
    // of columns factored.
    std::vector<double> O = SM > 0 ? to_panels(O0, W, SM) : O0, copy(t);
    std::vector<i32> flags(t, 0);
    // Both start at -1, so the zeros expected below must have been written by the call.
    i32 zeros = -1, status = -1;
    // With a dense O the kernel is told so by the flag and gets width and panel count 0; otherwise
    // the count comes from W and SM, here ceil(7/3) = 3.
    tessaly::factor_supernode_with_update(t, W, D.data(), B.data(), O.data(), copy.data(), SM > 0, SM,
                                          SM > 0 ? tessaly::ceil_div(W, SM) : 0, 1e-10, 1e-10, 256, flags.data(),
                                          zeros, kern, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(zeros, 0);
    // The front is positive definite, so no column may be flagged and the count of zeros must be
    // 0.
    EXPECT_EQ(flags, std::vector<i32>(t, 0));
    // An exact match requires that the kernel saves the diagonal before it overwrites D with the
    // factor.
    for (i32 i = 1; i <= t; ++i) EXPECT_EQ(copy[std::size_t(i - 1)], F(i, i));
    for (i32 j = 1; j <= t; ++j) {
      for (i32 i = j; i <= t; ++i) EXPECT_NEAR(D[std::size_t(i - 1 + (j - 1) * t)], L11[std::size_t(i - 1 + (j - 1) * t)], 1e-13);
      for (i32 i = 1; i <= W; ++i) EXPECT_NEAR(B[std::size_t(i - 1 + (j - 1) * W)], L21[std::size_t(i - 1 + (j - 1) * W)], 1e-13);
    }
    for (i32 j = 1; j <= W; ++j)
      for (i32 i = j; i <= W; ++i) {
        const double got = SM > 0 ? panel_at(O, W, SM, i, j) : O[std::size_t(i - 1 + (j - 1) * W)];
        EXPECT_NEAR(got, Oref[std::size_t(i - 1 + (j - 1) * W)], 1e-13) << i << "," << j;
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Sizes
// ---------------------------------------------------------------------------------------------

TEST(StackKernels, UpdateMatrixSize) {
  struct size_case {
    i64 W, SM, threshold, panels, size;
  };
  // A panel-packed update of p = ceil(W/SM) panels takes SM * SM * p (p + 1) / 2 words, which is
  // more than the triangle needs since the last panel is padded. Without rows the count of panels
  // is 0 whatever the threshold. The last case stays dense: 50000 * 50000 no longer fits in 32
  // bits.
  const std::vector<size_case> cases = {
      {3, 2, 4, 0, 9},    // dense below the threshold
      {4, 2, 4, 2, 12},   // panel-packed from the threshold on: 2 panels of 2, 4·3
      {5, 2, 1, 3, 24},   // ceil(5/2) = 3 panels: 4·6
      {1, 1, 1, 1, 1},
      {0, 2, 4, 0, 1},    // no rows: one word
      {-2, 2, 1, 0, 1},
      {50000, 256, 1000000, 0, 2500000000},  // past 2^31 words
  };
  for (const size_case& c : cases) {
    i64 panels = -1, size = -1;
    tessaly::update_matrix_size(c.W, c.SM, c.threshold, panels, size);
    EXPECT_EQ(panels, c.panels) << "W " << c.W;
    EXPECT_EQ(size, c.size) << "W " << c.W;
  }
}

TEST(StackKernels, SupernodeDimensions) {
  // Differences of neighbouring entries give the shapes: columns 2, 1 and 4 from snode, rows below
  // 2, 4 and 0 from rowptr. Both lists therefore have one entry more than there are supernodes.
  const std::vector<i32> snode = {1, 3, 4, 8};
  const std::vector<i64> rowptr = {1, 3, 7, 7};
  // One element more than the three supernodes, so that a write past the last one would show.
  std::vector<tessaly::supernode_shape> got(4, {-1, -1});
  tessaly::supernode_dimensions(0, snode, rowptr, got.data());
  for (const auto& g : got) EXPECT_EQ(g.t, -1);  // ns 0 writes nothing
  tessaly::supernode_dimensions(3, snode, rowptr, got.data());
  EXPECT_EQ(got[0].t, 2);
  EXPECT_EQ(got[0].W, 2);
  EXPECT_EQ(got[1].t, 1);
  EXPECT_EQ(got[1].W, 4);
  EXPECT_EQ(got[2].t, 4);
  EXPECT_EQ(got[2].W, 0);
  EXPECT_EQ(got[3].t, -1);
}

// Three children of one root (columns 7, 8): {1,2} and {3,4} with rows 7 and 8 below, not next to
// their parent, are pushed; {5,6} with row 7 below is the pending update.
vxtest::upper three_children() {
  vxtest::dense d = vxtest::random_spd(8, 0.0, 70);
  // Both columns of a pair are coupled to each other and to 7 and 8. They thus have the same rows
  // below, which lets them form one supernode with W 2.
  for (i32 p : {1, 3}) {
    d.add_sym(p, p + 1, 0.1);
    for (i32 j : {7, 8})
      for (i32 i : {p, p + 1}) d.add_sym(i, j, 0.2);
  }
  // Columns 5 and 6 are coupled to 7 but not to 8, which gives this supernode the single row 7
  // below and W 1.
  d.add_sym(5, 6, 0.1);
  d.add_sym(5, 7, 0.2);
  d.add_sym(6, 7, 0.2);
  d.add_sym(7, 8, 0.1);
  return vxtest::to_upper(d);
}

TEST(StackKernels, SizeUpdateStackOfAHandWorkedTree) {
  const auto s = analysed(three_children(), {8, 1});
  const auto& y = s.symbolic;
  // The sizes below are worked out for exactly these four supernodes with supernode 4 as the
  // parent of the other three, so the test stops here if the analysis gives another tree.
  ASSERT_EQ(y.ns(), 4);
  ASSERT_EQ(y.snode.vec(), (std::vector<i32>{1, 3, 5, 7, 9}));
  ASSERT_EQ(y.stree.vec(), (std::vector<i32>{4, 4, 4, 0}));
  struct sizes_case {
    i64 SM, threshold;
    tessaly::stack_sizes want;
  };
  // In dense form W 2 takes 2 * 2 = 4 words; at SM 1 it has two panels and takes 1 * 3 = 3. The
  // other four sizes are the same in both rows, because a pushed update is stored as a packed
  // triangle whatever SM is: 2 * 3 / 2 = 3 values, twice.
  const std::vector<sizes_case> cases = {
      // Dense: W 2, 2, 1, 0; two pushes of 2 indices and 3 values; the root's buffer need 0 + 1.
      {2, 1000, {4, 4, 2, 4, 6, 2}},
      // SM 1, all panel-packed: W 2 takes 3 words, W 1 one.
      {1, 1, {3, 3, 2, 4, 6, 2}},
  };
  for (const sizes_case& c : cases) {
    tessaly::stack_sizes z;
    i32 status = -1;
    tessaly::size_update_stack(y, c.SM, c.threshold, z, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(z.largest_update, c.want.largest_update);
    EXPECT_EQ(z.largest_buffer, c.want.largest_buffer);
    EXPECT_EQ(z.depth, c.want.depth);
    EXPECT_EQ(z.index_total, c.want.index_total);
    EXPECT_EQ(z.value_total, c.want.value_total);
    EXPECT_EQ(z.largest_width, c.want.largest_width);
  }
  // All six sizes start at 1, so a call that returned early on an empty record without clearing
  // them would leave a sum of 6.
  tessaly::stack_sizes z{1, 1, 1, 1, 1, 1};
  i32 status = -1;
  tessaly::size_update_stack(tessaly::symbolic_record{}, 2, 1, z, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(z.depth + z.largest_buffer + z.largest_update + z.index_total + z.value_total + z.largest_width, 0);
}

} // namespace
