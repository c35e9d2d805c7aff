// The public state procedures: parameters of either width, the load into the factor's pattern,
// constraints on a matrix, single factor entries, the ordering and supernode maps, the printers,
// the tree file, the version and the task names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "tessaly/procedures.hpp"
#include "tessaly/tessaly.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;
using vxtest::dense;
using i32 = std::int32_t;
using i64 = std::int64_t;
using vec = std::vector<double>;

// Drives the solver through TessalyPak task codes and then checks the free procedures against
// dense matrices, stored factor entries or expected text. The procedures take no handle: they work
// on the module-wide tessaly::state(), so a test must first run the task that brings this state to
// the needed step. The matrix helper owns the arrays that the calls refer to and remembers the
// last status. Because one state is shared, the fixture resets the modules around each test, and
// some tests reset them again before they factorize another matrix.
struct matrix {
  vxtest::upper u;
  // Status starts at -1, so a call that never writes it cannot pass for a success with 0.
  i32 n = 0, status = -1;
  explicit matrix(const dense& d) : u(vxtest::to_upper(d)), n(d.n) {}
  // The result only refers to this object's arrays, order and status, so the object must outlive
  // the call that receives it.
  tessaly::pak_args args() {
    tessaly::pak_args p;
    p.n = &n;
    p.ia = std::span<const i32>(u.ia);
    p.ja = std::span<const i32>(u.ja);
    p.a = std::span<double>(u.a);
    p.status = &status;
    return p;
  }
  i32 run(i32 task) {
    status = -1;
    tessaly::TessalyPak(task, args());
    return status;
  }
  // The by-value x serves as right-hand side and solution at once, so the solve runs in place and
  // the caller's vector stays intact.
  vec solve(vec x) {
    tessaly::pak_args p = args();
    p.rhs = std::span<const double>(x);
    p.sol = std::span<double>(x);
    status = -1;
    tessaly::TessalyPak(50, p);
    return x;
  }
  // Entry q (1-based) is the original equation that sits at position q of the factor.
  std::vector<i32> perm() {
    std::vector<i32> p(static_cast<std::size_t>(n));
    tessaly::get_ordering(std::span<i32>(p), std::nullopt);
    return p;
  }
};

// A smooth vector with differing entries, so that a wrong permutation shows in the solution: it
// starts 1.0, 1.24, 1.46.
vec rhs_of(i32 n) {
  vec b(static_cast<std::size_t>(n));
  for (i32 i = 0; i < n; ++i) b[std::size_t(i)] = 1.0 + 0.25 * i - 0.01 * i * i;
  return b;
}

class Procedures : public testing::Test {
protected:
  // Parameters and factor live in the module state, so without this reset the "no layout yet" and
  // "no factor" checks would depend on the test order.
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
};

TEST_F(Procedures, IntegerParametersOfEitherWidth) {
  // Codes 0 and 129 are both refused with 22, and the -1 markers show that neither target is
  // written.
  i32 four = -1, status = -1;
  i64 eight = -1;
  tessaly::get_int_param_either(0, &four, &eight, &status);
  EXPECT_EQ(status, 22);
  EXPECT_EQ(four, -1);
  tessaly::get_int_param_either(129, nullptr, &eight, &status);
  EXPECT_EQ(status, 22);
  EXPECT_EQ(eight, -1);
  // A value past 4 bytes: the 4-byte target gets its low bytes and the 8-byte one is left alone.
  i32 code = 12;
  // 5000000000 is 4294967296 + 705032704, so the 4-byte target has to receive 705032704.
  i64 big = 5000000000;
  tessaly::pak_args p;
  p.param = &code;
  p.ivalue8 = &big;
  tessaly::TessalyPak(2, p);
  tessaly::get_int_param_either(12, &four, &eight, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(four, static_cast<i32>(big & 0xffffffff));
  EXPECT_EQ(eight, -1);
  // The 8-byte target is used only when the 4-byte pointer is null; with both given, the call
  // above left it at -1.
  tessaly::get_int_param_either(12, nullptr, &eight, &status);
  EXPECT_EQ(eight, big);
}

TEST_F(Procedures, LoadIntoThePatternLeavesNoFactorBehind) {
  const dense d = vxtest::pedigree_inverse(30, 3);
  matrix m(d);
  // A separate copy feeds the load calls and is edited into faulty variants below, while m keeps
  // the intact matrix for the driver.
  vxtest::upper u = m.u;
  i32 status = -1;
  tessaly::load_matrix_into_factor(m.n, u.ia, u.ja, u.a, status);
  EXPECT_EQ(status, 3);  // no layout yet
  ASSERT_EQ(m.run(40), 0);
  const vec b = rhs_of(m.n);
  const vec want = vxtest::dense_solve(d, b);

  // The same matrix: the storage holds P·A·P' on the factor's pattern, step 20; the numeric
  // factorization that skips the load factorizes it.
  tessaly::load_matrix_into_factor(m.n, u.ia, u.ja, u.a, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(tessaly::state().step(), 20);
  const std::vector<i32> perm = m.perm();
  const i32 count = static_cast<i32>(tessaly::state().ip(54));
  std::vector<i32> ia(static_cast<std::size_t>(m.n) + 1), ja(static_cast<std::size_t>(count));
  vec a(static_cast<std::size_t>(count));
  // Arrays are 1-based: column c occupies entries ia(c) to ia(c + 1) - 1, and ja holds factor
  // positions, which perm maps back to equations of d. The comparison is exact because the load
  // only places values; a position that d lacks has to hold zero.
  tessaly::get_factor_ija(ia, ja, a);
  for (i32 c = 1; c <= m.n; ++c)
    for (i32 q = ia[std::size_t(c - 1)]; q < ia[std::size_t(c)]; ++q)
      EXPECT_EQ(a[std::size_t(q - 1)], d(perm[std::size_t(ja[std::size_t(q - 1)] - 1)], perm[std::size_t(c - 1)]));
  // Parameter 22 makes the factorization use what the storage already holds. The solve below
  // starts from step 20, so it must factorize first, and a right answer shows that the loaded
  // values were complete.
  i32 skip = 22, on = 1;
  tessaly::pak_args p;
  p.param = &skip;
  p.ivalue = &on;
  tessaly::TessalyPak(2, p);
  EXPECT_LT(vxtest::max_rel_diff(m.solve(b), want), 1e-10);
  EXPECT_EQ(m.status, 0);
  // Switched off again, since the solve after the failed load further down has to take its values
  // from the arguments, not from the storage.
  on = 0;
  tessaly::TessalyPak(2, p);

  // An entry outside the pattern: 5, step 20, and the next solution factorizes again. Row i's
  // second entry moves to a column j that the factor does not hold for it.
  ASSERT_EQ(m.run(40), 0);
  // Inverse of perm: it gives the factor position of an original equation.
  std::vector<i32> iperm(static_cast<std::size_t>(m.n));
  for (i32 q = 0; q < m.n; ++q) iperm[std::size_t(perm[std::size_t(q)] - 1)] = q + 1;
  // The factor holds a lower triangle, so the larger position is the row and the smaller the
  // column. A returned pos of 0 means that the pattern has no such entry; the initial -1 cannot be
  // mistaken for it.
  auto outside = [&](i32 i, i32 j) {
    const i32 gi = iperm[std::size_t(i - 1)], gj = iperm[std::size_t(j - 1)];
    i32 pos = -1;
    tessaly::get_factor_element(std::max(gi, gj), std::min(gi, gj), &pos);
    return pos == 0;
  };
  i32 row = 0, col = 0;
  // Looks for a row with just its diagonal and one more entry, whose column is below n. Since ia
  // is 1-based and the vector 0-based, ja[ia(i)] is the second entry: with ia(i) = 5 the diagonal
  // is ja[4] and the second ja[5]. Taking only larger columns keeps the row ascending and in the
  // upper triangle.
  for (i32 i = 1; i <= m.n && col == 0; ++i)
    if (u.ia[std::size_t(i)] - u.ia[std::size_t(i - 1)] == 2 && u.ja[std::size_t(u.ia[std::size_t(i - 1)])] < m.n)
      for (i32 j = u.ja[std::size_t(u.ia[std::size_t(i - 1)])] + 1; j <= m.n && col == 0; ++j)
        if (outside(i, j)) {
          row = i;
          col = j;
        }
  // Without a hit, row would still be 0 and the index row - 1 below would run out of range.
  ASSERT_GT(col, 0);
  vxtest::upper wrong = u;
  const i32 k = wrong.ia[std::size_t(row - 1)];  // the entry after row's diagonal
  wrong.ja[std::size_t(k)] = col;
  tessaly::load_matrix_into_factor(m.n, wrong.ia, wrong.ja, wrong.a, status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(tessaly::state().step(), 20);
  EXPECT_LT(vxtest::max_rel_diff(m.solve(b), want), 1e-10);
  EXPECT_EQ(m.status, 0);
  // An order that differs from the one of the layout is refused with 4.
  tessaly::load_matrix_into_factor(m.n - 1, u.ia, u.ja, u.a, status);
  EXPECT_EQ(status, 4);
  // A value that is not finite: 91, the factor as it was (the solve needs no factorization).
  vxtest::upper nan = u;
  nan.a[3] = std::nan("");
  // Factorizes again to get back to step 30; only from there can the check below tell a refusal
  // that keeps the factor from one that drops to step 20.
  ASSERT_EQ(m.run(40), 0);
  tessaly::load_matrix_into_factor(m.n, nan.ia, nan.ja, nan.a, status);
  EXPECT_EQ(status, 91);
  EXPECT_EQ(tessaly::state().step(), 30);
}

TEST_F(Procedures, ConstraintsOnTheMatrixReachTheFactorization) {
  const dense d = vxtest::random_spd(20, 0.2, 4);
  matrix m(d);
  std::vector<i32> flags(20, 0);
  // Equations 3 and 12 in 1-based counting.
  flags[2] = flags[11] = 1;
  vec rhs = rhs_of(20);
  ASSERT_EQ(m.run(20), 0);
  i32 status = -1;
  tessaly::apply_constraints(m.n, m.u.ia, m.u.ja, m.u.a, flags, 2.0, status, std::span<double>(rhs));
  EXPECT_EQ(status, 0);
  for (i32 i = 1; i <= m.n; ++i)
    for (i32 q = m.u.ia[std::size_t(i - 1)]; q < m.u.ia[std::size_t(i)]; ++q) {
      const i32 j = m.u.ja[std::size_t(q - 1)];
      // One constrained end is enough: entry (3, 12) and entries that couple 3 or 12 to a free
      // equation become 0, the two diagonals become 2.0, and the rest must keep its exact value.
      if (flags[std::size_t(i - 1)] || flags[std::size_t(j - 1)]) {
        EXPECT_EQ(m.u.a[std::size_t(q - 1)], i == j ? 2.0 : 0.0);
      } else {
        EXPECT_EQ(m.u.a[std::size_t(q - 1)], d(i, j));
      }
    }
  EXPECT_EQ(rhs[2], 0.0);
  EXPECT_EQ(rhs[11], 0.0);
  EXPECT_EQ(tessaly::state().ip(2), 1);
  ASSERT_EQ(m.run(40), 0);
  // The filler 7 has its lowest bit set, so an entry left unwritten would fail the comparison at a
  // free equation.
  std::vector<i32> got(20, 7);
  tessaly::get_constraints(20, got, status);
  EXPECT_EQ(status, 0);
  for (i32 i = 0; i < 20; ++i) EXPECT_EQ(got[std::size_t(i)] & 1, flags[std::size_t(i)]);
  // The flags were never passed to the driver here; exact zeros show that the solve uses those
  // kept by apply_constraints.
  const vec x = m.solve(rhs);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(x[11], 0.0);
  // A column index past the order: 4, nothing changed.
  const vxtest::upper before = m.u;
  // One past the order of 20, placed in the very last entry, so that the whole index array has to
  // be checked.
  m.u.ja.back() = 21;
  tessaly::apply_constraints(m.n, m.u.ia, m.u.ja, m.u.a, flags, 2.0, status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(m.u.a, before.a);
}

TEST_F(Procedures, FactorEntriesOrderingAndSupernodeMap) {
  const dense d = vxtest::grid_laplacian(4, 3);
  matrix m(d);
  EXPECT_EQ(tessaly::get_factor_element(1, 1), 0.0);  // no factor
  ASSERT_EQ(m.run(40), 0);
  const i32 count = static_cast<i32>(tessaly::state().ip(54));
  std::vector<i32> ia(static_cast<std::size_t>(m.n) + 1), ja(static_cast<std::size_t>(count));
  vec a(static_cast<std::size_t>(count));
  // The last argument false asks for the stored values without zeroing constrained columns.
  tessaly::get_factor_ija(ia, ja, a, false);
  for (i32 c = 1; c <= m.n; ++c)
    for (i32 q = ia[std::size_t(c - 1)]; q < ia[std::size_t(c)]; ++q) {
      i32 pos = 0;
      EXPECT_EQ(tessaly::get_factor_element(ja[std::size_t(q - 1)], c, &pos), a[std::size_t(q - 1)]);
      EXPECT_GT(pos, 0);
    }
  i32 pos = -1;
  // Row 1, column 2 lies above the diagonal, outside the stored triangle: value 0 and position 0.
  EXPECT_EQ(tessaly::get_factor_element(1, 2, &pos), 0.0);
  EXPECT_EQ(pos, 0);
  // This overwrites the factor itself, so a solve after it would use 9.5; the rest of this test
  // reads only the ordering and the map.
  tessaly::set_factor_element(m.n, m.n, 9.5, &pos);
  EXPECT_GT(pos, 0);
  EXPECT_EQ(tessaly::get_factor_element(m.n, m.n), 9.5);

  std::vector<i32> perm(static_cast<std::size_t>(m.n)), iperm(static_cast<std::size_t>(m.n)), want(perm.size());
  tessaly::get_ordering(std::span<i32>(perm), std::span<i32>(iperm));
  tessaly::pak_args p;
  p.perm = std::span<i32>(want);
  tessaly::TessalyPak(12, p);
  EXPECT_EQ(perm, want);
  for (i32 i = 0; i < m.n; ++i) EXPECT_EQ(iperm[std::size_t(perm[std::size_t(i)] - 1)], i + 1);

  std::vector<i32> map(static_cast<std::size_t>(m.n), -1), short_map(static_cast<std::size_t>(m.n) - 1, -1);
  tessaly::get_col_to_sn(map);
  // Supernodes are runs of neighbouring columns numbered from 1, so the map can never decrease.
  for (i32 j = 1; j < m.n; ++j) EXPECT_GE(map[std::size_t(j)], map[std::size_t(j - 1)]);
  EXPECT_EQ(map.front(), 1);
  // One entry too few: the array is cleared to 0 instead of being filled in part.
  tessaly::get_col_to_sn(short_map);
  EXPECT_EQ(short_map, std::vector<i32>(short_map.size(), 0));
}

TEST_F(Procedures, PrintersTreeFileVersionAndNames) {
  testsupport::TempDir dir;
  const std::string file = (dir.path() / "tree.dot").string();
  tessaly::write_tree_dot(file);  // never initialised: nothing, not even the initialisation
  EXPECT_TRUE(tessaly::state().not_initialised);
  EXPECT_FALSE(std::filesystem::exists(file));

  const dense d = vxtest::pedigree_inverse(16, 2);
  matrix m(d);
  ASSERT_EQ(m.run(40), 0);
  const tessaly::symbolic_record& sym = tessaly::state().symbolic;
  tessaly::write_tree_dot(file);
  std::vector<std::string> want = {"digraph tree {", "  graph [rankdir = BT]"};
  // A supernode without a positive parent is a root and gets no edge line.
  for (i32 s = 1; s <= sym.ns(); ++s)
    if (sym.stree(s) > 0) want.push_back(std::to_string(s) + "->" + std::to_string(sym.stree(s)) + ";");
  want.push_back("}");
  const auto got = lines_of(testsupport::read_file(file));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
  EXPECT_EQ(got.back(), "}");
  // Edge lines are compared without blanks, so the padding of the numbers does not matter; the two
  // header lines must match exactly.
  for (std::size_t k = 2; k + 1 < got.size(); ++k) {
    std::string l = got[k];
    l.erase(std::remove(l.begin(), l.end(), ' '), l.end());
    EXPECT_EQ(l, want[k]);
  }

  // The supernodes: numbers and widths for at most 20 of them.
  const auto sn = lines_of(capture_stdout([] { tessaly::print_supernodes(); }).out);
  ASSERT_LE(sym.ns(), 20);
  ASSERT_EQ(sn.size(), 3u);
  EXPECT_EQ(sn[0], "SuperNodes:");
  // The widths have to add up to n, as a column belongs to exactly one supernode.
  i32 total = 0;
  for (const auto& t : tokens_of(sn[2])) total += std::stoi(t);
  EXPECT_EQ(total, m.n);
  EXPECT_EQ(tokens_of(sn[1]).size(), std::size_t(sym.ns()));
  // sym refers into the module state, so it is not read again after this reset; the check below
  // asks the state anew.
  rt::reset_modules();
  matrix big(vxtest::pedigree_inverse(200, 5, 2));
  ASSERT_EQ(big.run(40), 0);
  ASSERT_GT(tessaly::state().symbolic.ns(), 20);
  EXPECT_EQ(capture_stdout([] { tessaly::print_supernodes(); }).out, "");

  // The factor of a small matrix: the title, then one row per line.
  rt::reset_modules();
  matrix small(vxtest::grid_laplacian(2, 2));
  ASSERT_EQ(small.run(40), 0);
  const auto rows = lines_of(capture_stdout([] { tessaly::print_factor("factor"); }).out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "factor");
  for (i32 i = 1; i <= 4; ++i) {
    const auto t = tokens_of(rows[std::size_t(i)]);
    ASSERT_EQ(t.size(), 4u);
    // The full square is printed, so positions above the diagonal are compared with the 0 that
    // get_factor_element returns. The tolerance is half a unit in the fifth decimal.
    for (i32 j = 1; j <= 4; ++j) EXPECT_NEAR(std::stod(t[std::size_t(j - 1)]), tessaly::get_factor_element(i, j), 5e-6);
  }
  const auto perm = lines_of(capture_stdout([] { tessaly::print_perm(); }).out);
  ASSERT_EQ(perm.size(), 2u);
  EXPECT_EQ(perm[0].size(), 12u);  // 4 entries of I3

  EXPECT_EQ(tessaly::solver_version(), "0.9.87");
  EXPECT_EQ(tessaly::task_name(13), "something");
  EXPECT_EQ(tessaly::task_name(95), "multiply the inv(factor) with a vector [preperm,postperm]");
}

} // namespace
