// The left-looking LDL driver against the pivoting engine bit for bit (factor, rank, flags) on
// both update paths, its two lines, the supernode forms at SM and SM+1 against LAPACK, its own
// diagonal positions; the step kernels against dense products and the engine's block routines;
// and the diagnostic twin's prints, unit-100 records and factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "runtime/units.hpp"
#include "storage_forms.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/ldl_driver.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/update_kernels.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using vxtest::dense;
using vxtest::upper;
using vec = std::vector<double>;

// A matrix analysed (ordering method, panel size) and loaded into its factor storage, with the
// engine's settings sized by the memory simulation.
struct loaded {
  tessaly::solver_state s;
  vec sx2;
  std::vector<i32> cflag;
  tessaly::engine_settings set;
};

loaded load(const upper& u, i32 method, i64 SM, bool level3, bool ldl) {
  loaded l{analysed(u, {method, SM}), {}, {}, {}};
  l.sx2.assign(std::size_t(l.s.ip(44)), 0.0);
  l.cflag.assign(std::size_t(u.n), 0);
  EXPECT_TRUE(tessaly::load_factor(u.n, u.ia, u.ja, u.a, l.s.ordering.iperm.vec(), l.s.symbolic, SM, l.cflag, false,
                                   l.sx2));
  l.set.SM = SM;
  l.set.max_rows = l.s.ip(47);
  l.set.level3 = level3;
  l.set.ldl = ldl;
  l.set.work_size = tessaly::work_store_size(tessaly::simulate_work_store(l.s.symbolic, SM), level3);
  return l;
}

struct result {
  vec sx2;
  std::vector<i32> cflag;
  i32 rank = -1, info = -1;
  std::string out;
};

using engine_fn = void (*)(const tessaly::symbolic_record&, std::span<double>, std::span<i32>,
                           const tessaly::engine_settings&, const tessaly::dense_kernels&, i32&, i32&);

result run(engine_fn f, loaded l) {
  result r;
  const tessaly::dense_kernels k = tessaly::standard_kernels(true);
  r.out = capture_stdout([&] { f(l.s.symbolic, l.sx2, l.cflag, l.set, k, r.rank, r.info); }).out;
  r.sx2 = l.sx2;
  r.cflag = l.cflag;
  return r;
}

bool same_bits(const vec& a, const vec& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<upper> fixtures() {
  return {vxtest::to_upper(vxtest::random_spd(34, 0.12, 1)), vxtest::to_upper(vxtest::pedigree_inverse(60, 2)),
          vxtest::to_upper(vxtest::grid_laplacian(6, 5)), vxtest::to_upper(vxtest::singular_mme())};
}

TEST(TessalyLdlDriver, EqualsThePivotingEngineBitForBit) {
  const auto fx = fixtures();
  for (std::size_t c = 0; c < fx.size(); ++c)
    for (bool level3 : {false, true})
      for (i64 SM : {256, 3})
        for (bool ldl : {true, false}) {
          SCOPED_TRACE("fixture " + std::to_string(c) + " level3 " + std::to_string(level3) + " SM " +
                       std::to_string(SM) + " ldl " + std::to_string(ldl));
          const loaded l = load(fx[c], 4, SM, level3, ldl);
          const result e = run(tessaly::supernodal_sx2_snll_kachman, l);
          const result d = run(tessaly::supernodal_sx2_snll_ldl, l);
          EXPECT_TRUE(same_bits(d.sx2, e.sx2));
          EXPECT_EQ(d.rank, e.rank);
          EXPECT_EQ(d.cflag, e.cflag);
          EXPECT_EQ(d.info, 0);
          EXPECT_EQ(d.rank, fx[c].n - (c == 3 ? 2 : 0));
          const auto lines = lines_of(d.out);
          ASSERT_EQ(lines.size(), ldl ? 1u : 2u);
          EXPECT_EQ(lines[0], ldl ? "SNLL LDL= T" : "SNLL LDL= F");
          if (!ldl) {
            EXPECT_EQ(lines[1], "* LDL conversion is not performed.");
          }
        }
}

// Two zero pivots in two supernodes lower the rank by two and flag their columns, as the engine's.
TEST(TessalyLdlDriver, ZeroPivotsInTwoSupernodes) {
  // A pedigree inverse beside two dependent pairs of equations, each its own supernode.
  const dense p = vxtest::pedigree_inverse(10, 4);
  dense a(14);
  for (i32 i = 1; i <= 10; ++i)
    for (i32 j = 1; j <= 10; ++j) a(i, j) = p(i, j);
  a(11, 11) = a(11, 12) = a(12, 11) = a(12, 12) = 1.0;
  a(13, 13) = 4.0;
  a(13, 14) = a(14, 13) = 2.0;
  a(14, 14) = 1.0;
  const upper u = vxtest::to_upper(a);
  for (i64 SM : {256, 2}) {
    const loaded l = load(u, 8, SM, false, false);
    const result d = run(tessaly::supernodal_sx2_snll_ldl, l);
    EXPECT_EQ(d.rank, u.n - 2);
    std::vector<i32> zero_supernodes;
    for (i32 j = 1; j <= u.n; ++j)
      if (d.cflag[std::size_t(j - 1)] & 1) {
        zero_supernodes.push_back(l.s.symbolic.snmap(j));
        i64 pos = 0;
        EXPECT_EQ(tessaly::get_sx2_factor_element(l.s.symbolic, d.sx2, SM, j, j, pos), 1.0) << "a unit column";
        const i32 last = l.s.symbolic.snode(l.s.symbolic.snmap(j) + 1) - 1;  // zero inside the diagonal block
        for (i32 i = j + 1; i <= last; ++i)
          EXPECT_EQ(tessaly::get_sx2_factor_element(l.s.symbolic, d.sx2, SM, i, j, pos), 0.0) << i << "," << j;
      }
    ASSERT_EQ(zero_supernodes.size(), 2u);
    EXPECT_NE(zero_supernodes[0], zero_supernodes[1]);
    EXPECT_EQ(d.cflag, run(tessaly::supernodal_sx2_snll_kachman, l).cflag);
  }
}

// One dense supernode of SM columns is held in full form, one of SM + 1 panel-packed in two panels
// (the second holding one column). The driver reads the diagonal positions it builds itself, so a
// record whose own positions are spoilt gives the same factor: LAPACK's, in L D L' form.
TEST(TessalyLdlDriver, FullAndPanelPackedSupernodesWithOwnPositions) {
  const i64 SM = 4;
  for (i32 n : {4, 5}) {
    const dense a = vxtest::random_spd(n, 1.0, 7);
    const upper u = vxtest::to_upper(a);
    loaded l = load(u, 8, SM, false, true);
    ASSERT_EQ(l.s.symbolic.ns(), 1);
    EXPECT_EQ(l.sx2.size(), std::size_t(n == 4 ? 16 : 4 * 4 * 3)) << "full form, or two panels of four";
    for (i32 j = 1; j <= n; ++j) l.s.symbolic.dpos(j) = 1;  // the record's own positions, spoilt
    const result d = run(tessaly::supernodal_sx2_snll_ldl, l);
    std::vector<double> c;
    vxtest::dense_cholesky(a, c);  // natural order: P = I
    for (i32 j = 1; j <= n; ++j) {
      const double cjj = c[std::size_t(j - 1) * (n + 1)];
      for (i32 i = j; i <= n; ++i) {
        i64 pos = 0;
        const double want = i == j ? cjj * cjj : c[std::size_t(i - 1) + std::size_t(j - 1) * n] / cjj;
        EXPECT_NEAR(tessaly::get_sx2_factor_element(l.s.symbolic, d.sx2, SM, i, j, pos), want, 1e-12 * n)
            << n << ": " << i << "," << j;
      }
    }
  }
}

TEST(TessalyLdlDriver, NoSupernodesWritesOnlyItsLines) {
  tessaly::symbolic_record sym;
  sym.snode.allocate(1, 1, 1);
  sym.rowptr.allocate(1, 1, 1);
  sym.valptr.allocate(1, 1, 1);
  for (bool ldl : {true, false}) {
    tessaly::engine_settings set;
    set.ldl = ldl;
    i32 rank = -1, info = -1;
    vec sx2;
    std::vector<i32> cflag;
    const auto c = capture_stdout([&] {
      tessaly::supernodal_sx2_snll_ldl(sym, sx2, cflag, set, tessaly::standard_kernels(false), rank, info);
    });
    EXPECT_EQ(c.out, ldl ? "SNLL LDL= T\n" : "SNLL LDL= F\n* LDL conversion is not performed.\n");
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(info, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// The step kernels
// ---------------------------------------------------------------------------------------------

// K's rows (integer entries: exact sums) on consecutive rows of J; case B by the panel formula
// and by positions against the dense products (J's positions counted in storage order), and
// case A into a store against the scatter of case C.
TEST(TessalyLdlKernels, UpdatesOfConsecutiveRows) {
  const i32 ncol = 3, mK = 7, t = 6, SM = 4, np = 2, lj = 20;
  const tesstest::storage_map J = tesstest::panel_map(t, SM);  // np panels
  vec LKall(std::size_t(mK) * ncol);
  for (std::size_t k = 0; k < LKall.size(); ++k) LKall[k] = double(1 + (k * 5) % 7);
  for (i32 r : {2, 4, 5})
    for (i32 c0 : {0, 1, t - r}) {
      if (c0 + r > t) continue;
      const i32 cnt = r;  // all rows inside J (panel-packed: W = 0)
      const double* LK = LKall.data() + (mK - r);
      std::vector<i32> rel(std::size_t(r) + 1);
      for (i32 i = 1; i <= r; ++i) rel[std::size_t(i)] = t - 1 - (c0 + i - 1);
      vec base(static_cast<std::size_t>(J.size));
      for (i64 k = 0; k < J.size; ++k) base[std::size_t(k)] = 50.0 + double(k % 11);
      vec want = base;
      for (i32 m = 1; m <= cnt; ++m)
        for (i32 i = m; i <= r; ++i) {
          double s = 0.0;
          for (i32 k = 0; k < ncol; ++k) s += LK[(i - 1) + k * mK] * LK[(m - 1) + k * mK];
          want[std::size_t(J.at(c0 + i, c0 + m) - 1)] -= s;
        }
      vec a = base, b = base;
      tessaly::snll_update_panel_formula(r, ncol, cnt, LK, t, mK, a.data(), np, SM, rel.data(), tessaly::daxpy_loop);
      std::vector<i64> dpos(std::size_t(lj), -1);
      for (i32 c = 0; c < t; ++c) dpos[std::size_t(lj - t + c)] = J.at(c + 1, c + 1);
      tessaly::snll_update_panel_positions(r, ncol, cnt, LK, lj, mK, dpos.data(), b.data(), rel.data(),
                                           tessaly::daxpy_loop);
      EXPECT_EQ(a, want) << "formula r " << r << " c0 " << c0;
      EXPECT_EQ(b, want) << "positions r " << r << " c0 " << c0;

      // Case A into the packed trapezoid of a full-form J with t columns and W rows below, the
      // same as the scatter of case C through the same (consecutive) relative indices.
      const i32 W = 2, R = t + W;
      std::vector<i32> relA(std::size_t(r) + 1);
      for (i32 i = 1; i <= r; ++i) relA[std::size_t(i)] = R - 1 - (c0 + i - 1);
      const i32 cntA = std::min(r, t - c0);
      vec storeA(std::size_t(W * t + t * (t + 1) / 2), 0.0), storeC = storeA, work(std::size_t(r), 0.0);
      i64 first_word = 0;  // column c0 of the store, its row c0: past columns 0 .. c0-1 of R - c words
      for (i32 c = 0; c < c0; ++c) first_word += R - c;
      tessaly::snll_update_store(r, ncol, cntA, LK, mK, 1.0, storeA.data() + first_word, R - c0, work.data(),
                                 tessaly::daxpy_loop);
      tessaly::snll_update_store_scatter(r, ncol, cntA, LK, t, W, mK, storeC.data(), relA.data(), work.data(),
                                         tessaly::daxpy_loop);
      EXPECT_EQ(storeA, storeC) << "r " << r << " c0 " << c0;
      for (double w : work) EXPECT_EQ(w, 0.0);
    }
}

// Column updates through a position and a length array against the dense product.
TEST(TessalyLdlKernels, ColumnUpdates) {
  // x holds two source columns (4 rows each from their offset) and three target columns.
  const i32 b = 3, ncol = 2, cnt = 3;
  vec x(40, 0.0);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = double(1 + k % 6);
  const std::vector<i64> pos = {1, 6, 13, 20, 26};   // columns 1..5: sources 1-2, targets 3-5
  const std::vector<i64> length = {1, 2, 0, 0, 0};   // the sources' rows start after their offsets
  vec want = x;
  for (i32 i = 1; i <= cnt; ++i)
    for (i32 s = 1; s <= ncol; ++s) {
      const i64 from = pos[std::size_t(s - 1)] + length[std::size_t(s - 1)] - 1 + (i - 1);
      for (i32 q = 0; q <= b - i; ++q)
        want[std::size_t(pos[std::size_t(3 + i - 2)] - 1 + q)] -= x[std::size_t(from)] * x[std::size_t(from + q)];
    }
  tessaly::snll_update_columns(3, 1, b, ncol, cnt, pos.data(), x.data(), length.data(), tessaly::daxpy_loop);
  EXPECT_EQ(x, want);
}

// The unblocked block routine is the engine's column loop; the panel routine without pivot test
// gives LAPACK's factor and stops at the first panel that is not positive definite.
TEST(TessalyLdlKernels, BlockAndPanelFactorizations) {
  const tessaly::dense_kernels k = tessaly::standard_kernels(false);
  dense a = vxtest::singular_mme();
  const i32 nb = a.n;
  for (i32 i = 1; i <= nb; ++i) a(i, i) += (i == 3 ? -a(3, 3) : 0.0);  // column 3 fails the test outright
  vec copy(static_cast<std::size_t>(nb));
  for (i32 i = 1; i <= nb; ++i) copy[std::size_t(i - 1)] = a(i, i);
  dense l1 = a, l2 = a;
  std::vector<i32> f1(std::size_t(nb), 0), f2 = f1;
  i32 z1 = -1, z2 = -1, info1 = -1, info2 = -1;
  tessaly::snll_factor_block_columns(nb, l1.x.data(), nb, 1e-10, 1e-10, z1, copy.data(), f1.data(), k, info1);
  tessaly::snll_factor_block_kachman(nb, l2.x.data(), nb, 1e-10, 1e-10, z2, copy.data(), f2.data(), 256, k, info2);
  EXPECT_TRUE(same_bits(l1.x, l2.x));
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(z1, z2);
  EXPECT_GE(z1, 1);
  EXPECT_NE(f1[2], 0);
  EXPECT_EQ(info1, 0);

  const i64 SM = 3;
  for (i32 n : {7, 9}) {
    const dense p = vxtest::random_spd(n, 1.0, 12);
    const i64 np = (n + SM - 1) / SM;
    const tesstest::storage_map panels = tesstest::panel_map(n, SM);
    vec block(std::size_t(panels.size), 0.0);
    for (i32 j = 1; j <= n; ++j)
      for (i32 i = j; i <= n; ++i) block[std::size_t(panels.at(i, j) - 1)] = p(i, j);
    i32 info = -1;
    tessaly::snll_factor_panels_potrf(n, block.data(), SM, np, info, k);
    EXPECT_EQ(info, 0);
    std::vector<double> c;
    vxtest::dense_cholesky(p, c);
    for (i32 j = 1; j <= n; ++j)
      for (i32 i = j; i <= n; ++i)
        EXPECT_NEAR(block[std::size_t(panels.at(i, j) - 1)], c[std::size_t(i - 1) + std::size_t(j - 1) * n], 1e-12)
            << i << "," << j;
    // The fifth column not positive: DPOTRF's info of the second panel (its second column).
    dense bad = p;
    bad(5, 5) = -1.0;
    for (i32 j = 1; j <= n; ++j)
      for (i32 i = j; i <= n; ++i) block[std::size_t(panels.at(i, j) - 1)] = bad(i, j);
    tessaly::snll_factor_panels_potrf(n, block.data(), SM, np, info, k);
    EXPECT_EQ(info, 2);
  }
}

// ---------------------------------------------------------------------------------------------
// The diagnostic twin
// ---------------------------------------------------------------------------------------------

TEST(TessalyLdlDriver, DiagnosticTwinPrintsTimesAndFactorizes) {
  testsupport::TempDir dir;
  const upper u = vxtest::to_upper(vxtest::singular_mme());
  const std::pair<i64, bool> runs[] = {{256, false}, {256, true}, {2, false}, {2, true}};  // SM, level3
  for (const auto& [SM, level3] : runs) {
    // Settings of the level-3 path (and its smaller work store) still give the column path.
    const loaded l = load(u, 4, SM, level3, true);
    const std::string records = (dir / ("fort.100." + std::to_string(SM) + std::to_string(level3))).string();
    rt::open(100, records, {rt::Status::replace});
    const result twin = run(tessaly::supernodal_sx2_snll_kachman_test, l);
    rt::close(100);
    const result e = run(tessaly::supernodal_sx2_snll_kachman, load(u, 4, SM, false, true));
    EXPECT_TRUE(same_bits(twin.sx2, e.sx2)) << "the engine's factor on the column path";
    EXPECT_EQ(twin.rank, e.rank);
    EXPECT_EQ(twin.cflag, e.cflag);

    const auto& sym = l.s.symbolic;
    const auto lines = lines_of(twin.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "OMP_TEST_VERSION");
    // The sequence of headers: for each J " Supernode" J, "before", for each member "gather SJ,SK=",
    // "intermediate", then "end", "final_in_SJ" and the list-directed "J 0".
    std::vector<std::string> heads;
    for (const auto& s : lines)
      if (s.rfind(" Supernode", 0) == 0 || s.rfind("gather", 0) == 0 || s == "before" || s == "intermediate" ||
          s == "end" || s == "final_in_SJ")
        heads.push_back(s);
    std::size_t h = 0;
    i32 members = 0;
    for (i32 J = 1; J <= sym.ns(); ++J) {
      ASSERT_LT(h + 1, heads.size());
      EXPECT_EQ(heads[h++], rt::fmt("(A,I8)", " Supernode", J).substr(0, 18));
      EXPECT_EQ(heads[h++], "before");
      while (h < heads.size() && heads[h].rfind("gather", 0) == 0) {
        EXPECT_EQ(heads[h].substr(0, 17), rt::fmt("(A,I4)", "gather SJ,SK=", J).substr(0, 17));
        ++h;
        ++members;
        ASSERT_LT(h, heads.size());
        EXPECT_EQ(heads[h++], "intermediate");
      }
      ASSERT_LT(h + 1, heads.size());
      EXPECT_EQ(heads[h++], "end");
      EXPECT_EQ(heads[h++], "final_in_SJ");
    }
    EXPECT_EQ(h, heads.size());
    EXPECT_GT(members, 0) << "the fixture has updates";
    // One record per supernode: J, t, W, 0 and four times.
    const auto recs = lines_of(testsupport::read_file(records));
    ASSERT_EQ(recs.size(), std::size_t(sym.ns()));
    for (i32 J = 1; J <= sym.ns(); ++J) {
      const std::string& r = recs[std::size_t(J - 1)];
      ASSERT_EQ(r.size(), 8u + 14 + 6 + 40);
      const i32 t = sym.snode(J + 1) - sym.snode(J);
      const i32 W = i32(sym.rowptr(J + 1) - sym.rowptr(J));
      EXPECT_EQ(r.substr(0, 28), rt::fmt("(I8,2I7,I6)", J, t, W, 0).substr(0, 28));
      for (int q = 0; q < 4; ++q) EXPECT_NO_THROW((void)std::stod(r.substr(std::size_t(28 + 10 * q), 10)));
    }
    // The list-directed "J 0" after each supernode's final print.
    std::vector<std::string> tokens = testsupport::tokens_of(lines.back());
    EXPECT_EQ(tokens, (std::vector<std::string>{std::to_string(sym.ns()), "0"}));
  }
}

} // namespace
