// The inverse drivers for either form of the factor: their elements against the engine's and the
// dense inverse of P A P' in every form of C, hand-worked supernodes, the refusals that leave sx2
// as it was and the failed root inversion; the panel-packed routines against dense DTRMM, DSYMM
// and DPOTRI; the further gathers against their originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis_support.hpp"
#include "inverse_support.hpp"
#include "tessaly/inverse.hpp"
#include "tessaly/inverse_drivers.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/panel_routines.hpp"

namespace {

using namespace tesstest;
using vxtest::dense;
using vxtest::upper;

// The spans alias the state's own arrays, so a driver writes the inverse over the factor in place.
// A test that wants another run has to factorize or fill sx2 again.
std::span<double> sx2_of(tessaly::solver_state& s) { return {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())}; }
std::span<const i32> cflag_of(const tessaly::solver_state& s) {
  return {s.factor.cflag.data(), std::size_t(s.factor.cflag.size())};
}

// The settings of the state's inverse parameters with the work spinv_workspace_size asks for.
tessaly::invmf_settings settings_of(const tessaly::solver_state& s, bool ldl) {
  // The sizes are taken from the symbolic record and the same parameters that go into the settings
  // below. They leave no slack: the refusal test takes one off maxTMP or maxnc and expects status
  // 4.
  tessaly::spinv_sizes z;
  EXPECT_EQ(tessaly::spinv_workspace_size(s.symbolic, s.ip(10), true, s.ip(16), s.ip(17), s.ip(18), z), 0);
  tessaly::invmf_settings o;
  o.SM = s.ip(10);
  // This flag has to agree with the driver that is called; a mismatch is refused with status 1.
  o.ldl = ldl;
  o.limC = s.ip(16);
  o.blksz = i32(s.ip(17));
  o.spdopt = s.ip(18);
  o.maxnd = z.maxnd;
  o.maxnc = z.maxnc;
  o.maxTMP = z.maxTMP;
  return o;
}

// A factorized state in Cholesky form (factor type 1) or L D L' form (type 2).
tessaly::solver_state factor_of_type(const upper& u, i64 type, const inverse_options& o, i32 constrained = 0) {
  // Analysis comes first because it fills the parameters and the ordering; the overrides below
  // must then be in place before numfac reads the state.
  tessaly::solver_state s = analysed(u, {o.method, o.SM});
  s.ip(19) = type;
  // For limC and blksz a value of 0 keeps what the analysis left. For spdopt 0 is a real setting,
  // so there -1 means keep.
  if (o.limC > 0) s.ip(16) = o.limC;
  if (o.blksz > 0) s.ip(17) = o.blksz;
  if (o.spdopt >= 0) s.ip(18) = o.spdopt;
  if (constrained > 0) {
    s.ip(2) = 1;
    // The caller gives an input equation number, while cflag is indexed by position in the
    // factor's order, hence the step through iperm. The flag is set before numfac so that the
    // factor and the inverse see the same constraint.
    s.factor.cflag(s.ordering.iperm(constrained)) = -1;
  }
  i32 rank = 0;
  EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  return s;
}

// The Cholesky-form driver on a type-1 factor, the L D L' driver on a type-2 factor whose
// record's diagonal positions are spoilt (the driver computes its own), the engine on another.
enum class which { chol, ldl, engine };
// Factorizes afresh and inverts in place with one of the three routines, so the returned state
// holds the inverse in sx2. The engine shares the type 2 factor and the ldl setting with the L D
// L' driver but takes the kernels of the Cholesky form.
tessaly::solver_state inverted(const upper& u, which w, const inverse_options& o, i32 constrained = 0) {
  tessaly::solver_state s = factor_of_type(u, w == which::chol ? 1 : 2, o, constrained);
  tessaly::invmf_settings set = settings_of(s, w != which::chol);
  i32 status = -1;
  if (w == which::chol) {
    status = tessaly::supernodal_sx2_invmf_chol(s.symbolic, sx2_of(s), cflag_of(s), set,
                                                tessaly::standard_inverse_kernels());
  } else if (w == which::ldl) {
    // The positions are saved before the fill and put back after the call, so the record that the
    // caller reads elements through is the one the analysis made.
    const rt::Array<i64> kept = s.symbolic.dpos;
    std::fill(s.symbolic.dpos.data(), s.symbolic.dpos.data() + s.symbolic.dpos.size(), i64(1));
    status = tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2_of(s), cflag_of(s), set,
                                               tessaly::standard_ldl_inverse_kernels());
    s.symbolic.dpos = kept;
  } else {
    status = tessaly::supernodal_sx2_invmf(s.symbolic, sx2_of(s), cflag_of(s), set, tessaly::standard_inverse_kernels());
  }
  EXPECT_EQ(status, 0);
  return s;
}

// Four roots: one column, a full block of 3 and blocks of 6 and 9 (panel-packed from SM 4 on).
dense forest_of_roots() {
  // The order is 1 + 3 + 6 + 9 = 19, and the blocks start at 2, 2 + 3 = 5 and 5 + 6 = 11.
  dense d(19);
  d(1, 1) = 2.5;
  const i32 first[3] = {2, 5, 11}, size[3] = {3, 6, 9};
  for (int b = 0; b < 3; ++b) {
    const dense g = vxtest::random_spd(size[b], 1.0, 30 + b);
    // Only entries inside a block are set. With nothing coupling two blocks, no supernode has rows
    // below it and each block is a root of its own.
    for (i32 i = 1; i <= size[b]; ++i)
      for (i32 j = 1; j <= size[b]; ++j) d(first[b] + i - 1, first[b] + j - 1) = g(i, j);
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// Both drivers against the engine and the dense inverse
// ---------------------------------------------------------------------------------------------

TEST(InverseDrivers, ElementsEqualTheEnginesAndTheDenseInverse) {
  std::vector<named> fixtures = spd_fixtures();
  fixtures.push_back({"forest of roots", forest_of_roots()});
  for (const named& f : fixtures) {
    const upper u = vxtest::to_upper(f.d);
    // Method 8 keeps the natural order, as in the hand-worked tests, so the forest's blocks stay
    // where they were built.
    const i32 method = std::string(f.name) == "forest of roots" ? 8 : 4;
    // The two values of SM cover both storages of a root: a dense block of order 12 goes through
    // DPOTRI at 256 and through the panel-packed DTRTRI at 4.
    for (i64 SM : {256, 4}) {
      // The forms of C, and the limit between full and panelled C: R just below limC and at it.
      std::vector<c_mode> modes = c_modes;
      // Only the symbolic record of this state is used, to find the largest number of rows below
      // any supernode.
      const tessaly::solver_state probe = factor_of_type(u, 2, {SM, 0, 0, -1, method});
      i64 most = 0;
      for (i32 J = 1; J <= probe.symbolic.ns(); ++J)
        most = std::max(most, probe.symbolic.rowptr(J + 1) - probe.symbolic.rowptr(J));
      // The forest has no rows below, so most is 0 there and no limit could separate the two forms
      // of C. A limC of 0 would also be taken as "keep the default" by factor_of_type.
      if (most > 1) {
        // With most = 12, say, a limC of 13 keeps C full for every supernode, while 12 switches
        // the supernodes with 12 rows below to panels and leaves the smaller ones full.
        modes.push_back({"R below limC", most + 1, 5, 0});
        modes.push_back({"R at limC, panel-spd", most, 5, 1});
        modes.push_back({"R at limC, panel-mem", most, 5, 0});
      }
      for (const c_mode& m : modes) {
        SCOPED_TRACE(std::string(f.name) + ", " + m.name + ", SM " + std::to_string(SM));
        const inverse_options o{SM, m.limC, m.blksz, m.spdopt, method};
        // The engine runs again for each mode, so both drivers are compared with a result made
        // under the same settings.
        const tessaly::solver_state engine = inverted(u, which::engine, o);
        // The dense inverse is taken after permuting the matrix into the factor's order, so its
        // indices are those of the factor's elements.
        const dense z = lapack_inverse(permuted(f.d, engine));
        for (which w : {which::chol, which::ldl}) {
          SCOPED_TRACE(w == which::chol ? "Cholesky form" : "LDL' form");
          const tessaly::solver_state s = inverted(u, w, o);
          // Comparing by position in sx2 means something only if both states have the same
          // ordering, so the test stops here if they differ.
          ASSERT_EQ(s.ordering.perm.vec(), engine.ordering.perm.vec());
          expect_inverse_on_pattern(s, z);
          // The tolerance is relative to the largest element of the inverse, since small elements
          // come from sums of larger ones.
          const double scale = max_abs(z);
          for (i32 j = 1; j <= u.n; ++j)
            for (i32 i = j; i <= u.n; ++i) {
              // A position that stays 0 marks an element outside the factor's pattern. Those are
              // skipped, because the inverse is formed on the pattern alone.
              i64 pos = 0;
              const double v = tessaly::get_sx2_factor_element(s.symbolic, s.factor.sx2.vec(), SM, i, j, pos);
              if (pos > 0) {
                ASSERT_NEAR(v, engine.factor.sx2(pos), 1e-10 * scale) << "(" << i << ", " << j << ")";
              }
            }
        }
      }
    }
  }
}

TEST(InverseDrivers, AConstrainedEquationHasZeroRowColumnAndDiagonal) {
  const dense d = vxtest::pedigree_inverse(40, 12);
  const upper u = vxtest::to_upper(d);
  // The number is in input order on both sides: inverse_without takes it as it is, factor_of_type
  // maps it through iperm, and permuted brings the reference into the factor's order afterwards.
  const i32 c = 17;  // input equation
  const dense ref = inverse_without(d, c);
  for (which w : {which::chol, which::ldl})
    for (const c_mode& m : c_modes) {
      SCOPED_TRACE(std::string(w == which::chol ? "Cholesky form, " : "LDL' form, ") + m.name);
      const tessaly::solver_state s = inverted(u, w, {4, m.limC, m.blksz, m.spdopt}, c);
      expect_inverse_on_pattern(s, permuted(ref, s));
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-worked supernodes
// ---------------------------------------------------------------------------------------------

// Tridiagonal 4, 1 of order 3 in natural order: supernode 1 is column 1 with row 2 below, the
// root is {2, 3}. A^-1 = [15 -4 1; -4 16 -4; 1 -4 15] / 56.
upper tridiagonal() {
  // The determinant is 4 · (16 - 1) - 1 · 4 = 56, the common denominator of the inverse.
  dense d(3);
  for (i32 i = 1; i <= 3; ++i) d(i, i) = 4.0;
  d.add_sym(1, 2, 1.0);
  d.add_sym(2, 3, 1.0);
  return vxtest::to_upper(d);
}

TEST(InverseDrivers, OneColumnWithARowBelow) {
  const upper u = tridiagonal();
  // sx2: Z1, Z2 of supernode 1, then the root's lower triangle (the upper entry mirrored or not).
  for (which w : {which::chol, which::ldl}) {
    SCOPED_TRACE(w == which::chol ? "Cholesky form" : "LDL' form");
    // SM 8 is wider than the root of two columns, so the root is stored as a full 2 x 2 block in
    // sx2(3) to sx2(6).
    tessaly::solver_state s = inverted(u, w, {8, 0, 0, -1, 8});
    ASSERT_EQ(s.symbolic.ns(), 2);
    // Z2 = C T2 (T2 = -L(2,1) = -1/4 in unit form) = -16/56 / 4; Z1 = Z2 T2 + 1/d = 1/56 + 1/4.
    EXPECT_NEAR(s.factor.sx2(1), 15.0 / 56, 1e-14);
    EXPECT_NEAR(s.factor.sx2(2), -4.0 / 56, 1e-14);
    // The root inverts its Schur complement [3.75 1; 1 4] with determinant 14: 4/14 = 16/56, -1/14
    // = -4/56 and 3.75/14 = 15/56. Position 5 is the upper entry and is left out.
    EXPECT_NEAR(s.factor.sx2(3), 16.0 / 56, 1e-14);
    EXPECT_NEAR(s.factor.sx2(4), -4.0 / 56, 1e-14);
    EXPECT_NEAR(s.factor.sx2(6), 15.0 / 56, 1e-14);
  }
  // A diagonal <= 0 is not converted and adds no 1/d. The root's inverse is that of the Schur
  // complement [3.75 1; 1 4], C = 4/14; the column's entry below stays as given.
  struct nonpositive {
    which w;
    double diag, below, z2, z1;
  };
  // In the first row the entry below is used undivided, so T2 = -0.5, Z2 = -0.5 · 4/14 = -1/7 and
  // Z1 = Z2 · T2 = 1/14. In the second T2 = -0.25 gives Z2 = -1/14 and Z1 = 1/56. A diagonal of 0
  // takes the same path as a negative one.
  for (const nonpositive& c : std::vector<nonpositive>{{which::chol, -2.0, 0.5, -1.0 / 7, 1.0 / 14},
                                                       {which::ldl, -4.0, 0.25, -1.0 / 14, 1.0 / 56},
                                                       {which::chol, 0.0, 0.5, -1.0 / 7, 1.0 / 14}}) {
    tessaly::solver_state s = factor_of_type(u, c.w == which::chol ? 1 : 2, {8, 0, 0, -1, 8});
    // Only column 1 is replaced, after the factorization, so the root still holds the true factor
    // of its Schur complement and C keeps its known value.
    s.factor.sx2(1) = c.diag;
    s.factor.sx2(2) = c.below;
    const tessaly::invmf_settings o = settings_of(s, c.w != which::chol);
    const i32 status = c.w == which::chol
                           ? tessaly::supernodal_sx2_invmf_chol(s.symbolic, sx2_of(s), cflag_of(s), o,
                                                                tessaly::standard_inverse_kernels())
                           : tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2_of(s), cflag_of(s), o,
                                                               tessaly::standard_ldl_inverse_kernels());
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(s.factor.sx2(2), c.z2, 1e-14) << c.diag;
    EXPECT_NEAR(s.factor.sx2(1), c.z1, 1e-14) << c.diag;
  }
}

// A DPOTRI that keeps the block it is given and then inverts it.
std::vector<double> given_to_dpotri;
void recording_dpotri(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t l) {
  // The copy has to come first because DPOTRI overwrites its argument. It covers n columns of lda
  // values, so entry (i, j) counted from 0 is at i + j · lda.
  given_to_dpotri.assign(a, a + std::size_t(*n) * std::size_t(*lda));
  dpotri_(uplo, n, a, lda, info, l);
}

TEST(InverseDrivers, RootsByHand) {
  // One column roots: Cholesky form 1/(x·x), L D L' form 1/x; zero stays zero.
  dense d(4);
  // A diagonal pattern gives four supernodes of one column with no rows below. Its values do not
  // matter, since no factorization is run and the pivots are written into sx2 directly.
  for (i32 i = 1; i <= 4; ++i) d(i, i) = 1.0;
  // For -0.5 the Cholesky form gives 1/0.25 = 4 and so loses the sign, while the L D L' form gives
  // 1/(-0.5) = -2.
  const double values[4] = {2.0, 0.0, 4.0, -0.5};
  const std::vector<double> chol = {0.25, 0.0, 1.0 / 16, 4.0}, ldl = {0.5, 0.0, 0.25, -2.0};
  for (bool form_ldl : {false, true}) {
    tessaly::solver_state s = analysed(vxtest::to_upper(d), {8});
    ASSERT_EQ(s.symbolic.ns(), 4);
    for (i32 j = 1; j <= 4; ++j) s.factor.sx2(s.symbolic.valptr(j)) = values[j - 1];
    const tessaly::invmf_settings o = settings_of(s, form_ldl);
    const i32 status = form_ldl ? tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2_of(s), cflag_of(s), o,
                                                                    tessaly::standard_ldl_inverse_kernels())
                                : tessaly::supernodal_sx2_invmf_chol(s.symbolic, sx2_of(s), cflag_of(s), o,
                                                                     tessaly::standard_inverse_kernels());
    EXPECT_EQ(status, 0);
    // Exact comparison is possible because the nonzero pivots and their inverses are powers of
    // two.
    EXPECT_EQ(s.factor.sx2.vec(), form_ldl ? ldl : chol);
  }

  // A width-2 root with pivots 4 and 9 and L(1,0) = 0.5 reaches DPOTRI as the Cholesky factor
  // [2 0; 1 3]; the result is the inverse of [4 2; 2 10].
  dense e(2);
  // These values serve only to give a full 2 x 2 pattern; the factor is written by hand below.
  e(1, 1) = e(2, 2) = 1.0;
  e.add_sym(1, 2, 0.5);
  tessaly::solver_state s = analysed(vxtest::to_upper(e), {8});
  ASSERT_EQ(s.symbolic.ns(), 1);
  // The block is stored by columns, so positions 1, 2 and 4 are the first pivot, L(1,0) and the
  // second pivot. Position 3 is the upper entry and is not set.
  s.factor.sx2(1) = 4.0;
  s.factor.sx2(2) = 0.5;
  s.factor.sx2(4) = 9.0;
  tessaly::ldl_inverse_kernels k = tessaly::standard_ldl_inverse_kernels();
  k.dpotri = recording_dpotri;
  ASSERT_EQ(tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2_of(s), cflag_of(s), settings_of(s, true), k), 0);
  ASSERT_EQ(given_to_dpotri.size(), 4u);
  // The columns of L are scaled by the square roots of the pivots: sqrt(4) = 2, 0.5 · 2 = 1 and
  // sqrt(9) = 3. Index 2 is the upper entry, which DPOTRI does not use for the lower triangle.
  EXPECT_EQ(given_to_dpotri[0], 2.0);
  EXPECT_EQ(given_to_dpotri[1], 1.0);
  EXPECT_EQ(given_to_dpotri[3], 3.0);
  // The determinant of [4 2; 2 10] is 40 - 4 = 36, which gives 10/36, -2/36 and 4/36.
  EXPECT_NEAR(s.factor.sx2(1), 10.0 / 36, 1e-14);
  EXPECT_NEAR(s.factor.sx2(2), -2.0 / 36, 1e-14);
  EXPECT_NEAR(s.factor.sx2(4), 4.0 / 36, 1e-14);
}

// ---------------------------------------------------------------------------------------------
// Refusals and failures
// ---------------------------------------------------------------------------------------------

TEST(InverseDrivers, RefusalsLeaveSx2AsItWas) {
  const upper u = vxtest::to_upper(single_step_like(50, 12, 5));
  struct refusal {
    const char* name;
    i32 status;
    std::function<void(tessaly::invmf_settings&)> spoil;
  };
  // Each case starts from settings the driver would accept and changes one condition, so the
  // status can be traced to that change. Status 1 stands for the wrong form, 4 for work or panel
  // sizes that do not suffice.
  const std::vector<refusal> cases = {
      {"the other form", 1, [](auto& o) { o.ldl = !o.ldl; }},
      {"work one value short", 4, [](auto& o) { --o.maxTMP; }},
      {"row list one short", 4, [](auto& o) { --o.maxnc; }},
      {"panels of width 0", 4, [](auto& o) {
         // With limC at 1 any supernode with a row below takes the panelled C. Without this the
         // width of 0 might never come into play.
         o.limC = 1;
         o.blksz = 0;
       }}};
  for (which w : {which::chol, which::ldl})
    for (const refusal& c : cases) {
      SCOPED_TRACE(std::string(w == which::chol ? "Cholesky form, " : "LDL' form, ") + c.name);
      tessaly::solver_state s = factor_of_type(u, w == which::chol ? 1 : 2, {4});
      tessaly::invmf_settings o = settings_of(s, w == which::ldl);
      c.spoil(o);
      // The drivers work in place, so a refusal has to be decided before the first write; the
      // exact comparison at the end would show a single changed value.
      const std::vector<double> before(s.factor.sx2.begin(), s.factor.sx2.end());
      const i32 status = w == which::chol
                             ? tessaly::supernodal_sx2_invmf_chol(s.symbolic, sx2_of(s), cflag_of(s), o,
                                                                  tessaly::standard_inverse_kernels())
                             : tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2_of(s), cflag_of(s), o,
                                                                 tessaly::standard_ldl_inverse_kernels());
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(s.factor.sx2.vec(), before);
    }
}

TEST(InverseDrivers, AFailedRootInversionIsStatusNine) {
  // A full matrix of order 12 is one root supernode, so the inversion of that root is the only
  // LAPACK step that can fail.
  const upper u = vxtest::to_upper(vxtest::random_spd(12, 1.0, 4));
  struct failing {
    const char* name;
    which w;
    i64 SM;
  };
  for (const failing& f : std::vector<failing>{{"Cholesky form, DPOTRI", which::chol, 256},
                                               {"Cholesky form, panel-packed DTRTRI", which::chol, 4},
                                               {"LDL' form, DPOTRI", which::ldl, 256}}) {
    SCOPED_TRACE(f.name);
    tessaly::solver_state s = factor_of_type(u, f.w == which::chol ? 1 : 2, {f.SM});
    const tessaly::invmf_settings o = settings_of(s, f.w == which::ldl);
    // The counter is shared by the failing kernels and has to be cleared for each case. A final
    // count of 1 shows that the replaced kernel was reached and that the driver did not call it
    // again after the failure.
    failing_calls = 0;
    i32 status = -1;
    if (f.w == which::chol) {
      tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
      // The kernel to break follows the storage of the root: full at SM 256, panel-packed at SM 4.
      if (f.SM == 256) k.dpotri = failing_dpotri;
      else k.dtrtri = failing_dtrtri;
      status = tessaly::supernodal_sx2_invmf_chol(s.symbolic, sx2_of(s), cflag_of(s), o, k);
    } else {
      tessaly::ldl_inverse_kernels k = tessaly::standard_ldl_inverse_kernels();
      k.dpotri = failing_dpotri;
      status = tessaly::supernodal_sx2_invmf_ldl(s.symbolic, sx2_of(s), cflag_of(s), o, k);
    }
    EXPECT_EQ(status, tessaly::invmf_lapack);
    EXPECT_EQ(failing_calls, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Panel-packed routines
// ---------------------------------------------------------------------------------------------

TEST(PanelRoutines, BlockPositions) {
  struct pos {
    i64 i, j, pos, ld;
  };
  // With 3 panels of width 2 the leading dimensions are 6, 4 and 2. Block (3,1) starts after two
  // blocks of two rows, at 1 + 4 = 5; panel 2 starts at 1 + 6 · 2 = 13 and panel 3 at 13 + 4 · 2 =
  // 21. A block above the diagonal is not stored and gives 0 for both results.
  for (const pos& p : std::vector<pos>{{1, 1, 1, 6}, {3, 1, 5, 6}, {2, 2, 13, 4}, {3, 3, 21, 2}, {1, 2, 0, 0}}) {
    i64 at = -1, ld = -1;
    tessaly::panel_block_position(3, 2, p.i, p.j, at, ld);
    EXPECT_EQ(at, p.pos) << p.i << ", " << p.j;
    EXPECT_EQ(ld, p.ld) << p.i << ", " << p.j;
  }
}

// The counters are global because the kernels are plain function pointers with no room for state.
// Each counted call must be preceded by a reset.
int trmm_calls = 0, gemm_calls = 0, lauum_calls = 0;
void counting_dtrmm(const char* s, const char* u, const char* t, const char* d, const int* m, const int* n,
                    const double* al, const double* a, const int* lda, double* b, const int* ldb, std::size_t l1,
                    std::size_t l2, std::size_t l3, std::size_t l4) {
  ++trmm_calls;
  dtrmm_(s, u, t, d, m, n, al, a, lda, b, ldb, l1, l2, l3, l4);
}
void counting_dgemm(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* al,
                    const double* a, const int* lda, const double* b, const int* ldb, const double* be, double* c,
                    const int* ldc, std::size_t l1, std::size_t l2) {
  ++gemm_calls;
  dgemm_(ta, tb, m, n, k, al, a, lda, b, ldb, be, c, ldc, l1, l2);
}
void counting_dlauum(const char* u, const int* n, double* a, const int* lda, int* info, std::size_t l) {
  ++lauum_calls;
  dlauum_(u, n, a, lda, info, l);
}

TEST(PanelRoutines, ProductsEqualDenseDtrmmAndDsymm) {
  struct shape {
    i32 n, b, nrhs;
  };
  // One panel; a multiple of b; a narrower last panel; width 1; one right-hand side.
  for (const shape& sh : std::vector<shape>{{7, 8, 3}, {12, 4, 2}, {13, 4, 5}, {11, 3, 1}, {5, 1, 4}}) {
    SCOPED_TRACE("n=" + std::to_string(sh.n) + " b=" + std::to_string(sh.b) + " nrhs=" + std::to_string(sh.nrhs));
    // The leading dimension exceeds n by 3, so a routine that takes n for ld, or writes past row
    // n, shows up in the comparison.
    const i32 n = sh.n, b = sh.b, K = i32(tessaly::ceil_div(n, b)), r = sh.nrhs, ld = n + 3;
    std::mt19937 gen(unsigned(n * 31 + b));
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    // A random lower triangle (the symmetric matrix it stands for), dense and panel-packed.
    dense L(n);
    std::vector<double> A(std::size_t(tessaly::panel_packed_size(n, b)), 0.0);
    for (i32 j = 1; j <= n; ++j)
      for (i32 i = j; i <= n; ++i) {
        // The diagonal lies between 1 and 3, away from zero, while the other entries lie between
        // -1 and 1.
        L(i, j) = i == j ? 2.0 + val(gen) : val(gen);
        tessaly::set_panel_element(L(i, j), A, K, b, i, j);
      }
    std::vector<double> B(std::size_t(ld) * r);
    for (double& v : B) v = val(gen);
    const double alpha = -1.5, one = 1.0, zero = 0.0;
    int nn = n, rr = r, ldd = ld;
    // The two arrays may have different leading dimensions, so each is indexed with its own. The
    // tolerance grows with n, as the number of terms in each sum does.
    auto expect_equal = [&](const std::vector<double>& got, const std::vector<double>& want, i32 rows, i32 lg,
                            i32 lw, const char* what) {
      for (i32 c = 0; c < r; ++c)
        for (i32 i = 0; i < rows; ++i)
          ASSERT_NEAR(got[std::size_t(c * lg + i)], want[std::size_t(c * lw + i)], 1e-13 * n) << what << i << "," << c;
    };

    // B := alpha L B; one TRMM a panel and one GEMM for each panel with rows below.
    std::vector<double> want = B, got = B, W(std::size_t(b) * r);
    dtrmm_("L", "L", "N", "N", &nn, &rr, &alpha, L.x.data(), &nn, want.data(), &ldd, 1, 1, 1, 1);
    trmm_calls = gemm_calls = 0;
    tessaly::panel_trmm(n, r, alpha, A.data(), got.data(), ld, K, b, W.data(), counting_dtrmm, counting_dgemm);
    // All ld rows are compared, not just n: both arrays began as copies of B, so the three padding
    // rows must still agree.
    expect_equal(got, want, ld, ld, ld, "trmm ");
    // For n = 13 and b = 4 there are 4 panels, hence 4 TRMM calls and 3 GEMM calls, because the
    // last panel has no rows below it.
    EXPECT_EQ(trmm_calls, K);
    EXPECT_EQ(gemm_calls, K - 1);

    // C := alpha S B and C := S B (B with leading dimension n), C full of junk before.
    dense S(n);
    for (i32 j = 1; j <= n; ++j)
      for (i32 i = j; i <= n; ++i) S(i, j) = S(j, i) = L(i, j);
    // C starts at 7 so that a routine which adds to it instead of overwriting it fails. Only the
    // first n rows are compared, as the rest is padding.
    std::vector<double> ref(std::size_t(n) * r), C(std::size_t(ld) * r, 7.0);
    dsymm_("L", "L", &nn, &rr, &alpha, S.x.data(), &nn, B.data(), &ldd, &zero, ref.data(), &nn, 1, 1);
    tessaly::panel_symm_alpha(n, r, alpha, A.data(), B.data(), ld, C.data(), ld, K, b, dsymm_, dgemm_);
    expect_equal(C, ref, n, ld, n, "symm_alpha ");
    // panel_symm_one has no argument for the leading dimension of B, so B is first copied without
    // its padding rows.
    std::vector<double> Bn(std::size_t(n) * r);
    for (i32 c = 0; c < r; ++c) std::copy_n(B.data() + c * ld, n, Bn.data() + c * n);
    dsymm_("L", "L", &nn, &rr, &one, S.x.data(), &nn, Bn.data(), &nn, &zero, ref.data(), &nn, 1, 1);
    std::fill(C.begin(), C.end(), 7.0);
    tessaly::panel_symm_one(n, r, C.data(), ld, A.data(), K, b, Bn.data(), dsymm_, dgemm_);
    expect_equal(C, ref, n, ld, n, "symm_one ");
  }
}

TEST(PanelRoutines, TrtriLauumEqualsDpotriAndStopsAtASingularBlock) {
  tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
  k.dlauum = counting_dlauum;
  // The shapes cover a single panel wider than the matrix, an exact multiple of b, a last panel of
  // one column and panels of width 1.
  for (const auto& [n, b] : std::vector<std::pair<i32, i32>>{{7, 8}, {12, 4}, {13, 4}, {5, 1}}) {
    SCOPED_TRACE("n=" + std::to_string(n) + " b=" + std::to_string(b));
    packed_case c = packed_factor(n, b, 17);
    std::vector<double> W(std::size_t(b) * b);
    i32 info = -1;
    tessaly::panel_trtri_lauum(c.n, c.A.data(), c.K, c.b, W.data(), k, info);
    EXPECT_EQ(info, 0);
    expect_packed_inverse(c);
  }
  // A zero on the diagonal of the last panel: the code of the triangular inverse, no DLAUUM.
  packed_case c = packed_factor(11, 4, 8);
  // With n = 11 and b = 4 the last panel starts at column 9, so column 10 is the second of its
  // block. The expected code is therefore 2, counted within the block and not in the whole matrix.
  tessaly::set_panel_element(0.0, c.A, c.K, c.b, 10, 10);
  std::vector<double> W(16);
  i32 info = 0;
  lauum_calls = 0;
  tessaly::panel_trtri_lauum(c.n, c.A.data(), c.K, c.b, W.data(), k, info);
  EXPECT_EQ(info, 2);
  // The first two panels are regular, yet no DLAUUM has run, so the singular block is found before
  // any product is formed.
  EXPECT_EQ(lauum_calls, 0);
}

// ---------------------------------------------------------------------------------------------
// The further gathers
// ---------------------------------------------------------------------------------------------

TEST(GatherVariants, EqualTheirOriginals) {
  const tessaly::inverse_kernels k = tessaly::standard_inverse_kernels();
  // SM 3: panel-packed roots hold rows below of other supernodes.
  tessaly::solver_state s = analysed(vxtest::to_upper(single_step_like(40, 14, 4)), {4, 3});
  const tessaly::symbolic_record& y = s.symbolic;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  // Random values take the place of a factor: the gathers depend only on positions, and an element
  // taken from the wrong place will hardly match by chance.
  for (i64 p = 1; p <= s.factor.sx2.size(); ++p) s.factor.sx2(p) = val(gen);
  const double* sx2 = s.factor.sx2.data();
  i32 tried = 0;
  for (i32 J = 1; J <= y.ns(); ++J) {
    const i32 R = i32(y.rowptr(J + 1) - y.rowptr(J)), w = y.snode(J + 1) - y.snode(J);
    // A supernode without rows below has nothing to gather, and the arrays of size R would be
    // empty.
    if (R == 0) continue;
    ++tried;
    // rowptr counts from 1, so 1 is taken off to reach the first row number of J in the zero-based
    // storage.
    const i32* list = y.rowind.data() + (y.rowptr(J) - 1);
    // Both arrays start with the same filler, so entries that neither routine writes agree, and
    // one that only a single routine writes is noticed. The filler is restored before each further
    // variant.
    std::vector<double> full(std::size_t(R) * R, 3.0), other = full;
    tessaly::gather_sx2_full(y, sx2, 3, R, list, full.data());
    tessaly::gather_sx2_full_sm(y, sx2, 3, R, list, other.data());
    ASSERT_EQ(other, full) << J;
    std::fill(other.begin(), other.end(), 3.0);
    tessaly::gather_sx2_full2(y, sx2, 3, R, list, other.data());
    ASSERT_EQ(other, full) << J;
    for (i32 b : {1, 2, 5}) {
      const i32 K = i32(tessaly::ceil_div(R, b));
      // The original and the second variant find their columns through these diagonal positions,
      // while the _sm variant works from K and b.
      std::vector<i64> zdpos(static_cast<std::size_t>(R));
      tessaly::panel_diagonal_positions(R, b, zdpos.data());
      std::vector<double> packed(std::size_t(tessaly::panel_packed_size(R, b)), 3.0), again = packed;
      tessaly::gather_sx2_panels(y, sx2, 3, R, list, packed.data(), zdpos.data());
      tessaly::gather_sx2_panels_sm(y, sx2, 3, R, list, again.data(), K, b);
      ASSERT_EQ(again, packed) << J << " b " << b;
      std::fill(again.begin(), again.end(), 3.0);
      tessaly::gather_sx2_panels2(y, sx2, 3, R, list, again.data(), zdpos.data());
      ASSERT_EQ(again, packed) << J << " b " << b;
      // The work array has room for K full blocks of b x b, which also covers a narrower last
      // panel. T2, Z and Z2 have one row for each of the R rows below and one column for each of
      // the w columns of J.
      std::vector<double> T2(std::size_t(R) * w), work(std::size_t(K) * b * b), Z(std::size_t(R) * w),
          Z2(Z.size());
      for (double& v : T2) v = val(gen);
      tessaly::gather_sx2_symm(y, sx2, 3, w, R, list, work.data(), K, b, Z.data(), T2.data(), k);
      tessaly::gather_sx2_symm2(y, sx2, 3, w, R, list, work.data(), K, b, Z2.data(), T2.data(), k);
      // The products are compared exactly although they involve arithmetic, so the two variants
      // must agree to the last bit and not just within rounding.
      ASSERT_EQ(Z2, Z) << J << " b " << b;
    }
  }
  // This guards against a pattern in which nearly every supernode is skipped and the comparisons
  // above pass without having run.
  EXPECT_GT(tried, 5);
  EXPECT_EQ(tessaly::constant_one(), 1);
}

} // namespace
