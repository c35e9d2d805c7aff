// Factor diagnostics: the structure test, the factor printers, the export against P A P' multiplied
// out densely, row counts against symbolic elimination, the loaders, readers, dump and check on the
// input pattern (entries outside the pattern, both triangles, constraints, bad arguments, the dump
// files byte by byte and the refusal of a dump over an input), the per-supernode LDL' conversion,
// tree lists and levels (a chain of 10^6 nodes), the tree statistics and the key-value sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "analysis_support.hpp"
#include "runtime/units.hpp"
#include "tessaly/diagnostics.hpp"
#include "tessaly/engines.hpp"
#include "tessaly/numeric.hpp"

namespace {

using namespace tesstest;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::read_file;
using testsupport::TempDir;
using vxtest::dense;
using vxtest::upper;

// The span borrows sx2 and owns nothing, so it holds only while the state lives and sx2 is not
// reallocated. This overload serves the const states, which the tests only read.
std::span<const double> values_of(const tessaly::solver_state& s) {
  return {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())};
}
// Overload for a state that is not const. The loaders and the LDL' conversion write the factor
// through it, so a test that changes values declares its state as plain auto.
std::span<double> values_of(tessaly::solver_state& s) { return {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())}; }
// Maps an original equation number to its pivot position; ordering.perm, used in permuted, goes
// the other way.
std::span<const i32> iperm_of(const tessaly::solver_state& s) {
  return {s.ordering.iperm.data(), std::size_t(s.ordering.iperm.size())};
}

// An analysed state factorized with factor type 1 (L L') or 2 (L D L').
tessaly::solver_state factored(const upper& u, i32 type, i64 SM = 0, i32 method = 4, i64 split = 0) {
  // The braces hold the ordering method, SM and split in that order, while factored itself takes
  // type and SM before method. Check the order when adding a call.
  auto s = analysed(u, {method, SM, split});
  // The factor type must be set before numfac runs, since the values it leaves in sx2 depend on
  // it: L with its own diagonal for 1, unit L with D on the diagonal for 2.
  s.ip(19) = type;
  s.ip(15) = 0;
  i32 rank = 0;
  // A non-zero status marks the test as failed but does not leave the helper, so the caller still
  // receives the state and goes on. The rank is not looked at.
  EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  return s;
}

// Expands the upper-stored rows to a full symmetric matrix. Row i owns the 1-based entries ia[i-1]
// up to ia[i]-1, and positions without an entry keep the initial value of dense.
dense full_of(const upper& u) {
  dense d(u.n);
  // The chained assignment writes (i,j) and its mirror (j,i) from one stored value; on the
  // diagonal both are the same element, so nothing is counted twice.
  for (i32 i = 1; i <= u.n; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) d(i, u.ja[k - 1]) = d(u.ja[k - 1], i) = u.a[k - 1];
  return d;
}

// Builds P A P': element (p,q) is taken from the original equations perm(p) and perm(q). The
// factor lives in this order, so expected values must pass through here before they are compared
// with it.
dense permuted(const dense& a, const tessaly::solver_state& s) {
  dense b(a.n);
  for (i32 p = 1; p <= a.n; ++p)
    for (i32 q = 1; q <= a.n; ++q) b(p, q) = a(s.ordering.perm(p), s.ordering.perm(q));
  return b;
}

// The fixtures with wide supernodes, panel-packed roots and rows below.
std::vector<upper> fixtures() {
  return {vxtest::to_upper(vxtest::random_spd(30, 0.15, 3)), vxtest::to_upper(vxtest::pedigree_inverse(45, 4)),
          vxtest::to_upper(vxtest::random_spd(12, 1.0, 5))};
}

// Every factor entry equals the stored value (0 outside the pattern).
double factor_at(const tessaly::solver_state& s, i32 i, i32 j) {
  // pos is dropped here, so a stored zero and a position outside the pattern both come back as
  // 0.0. Tests that must tell them apart call get_sx2_factor_element themselves and look for pos >
  // 0. i and j are pivot positions with i >= j.
  i64 pos = 0;
  return tessaly::get_sx2_factor_element(s.symbolic, values_of(s), s.ip(10), i, j, pos);
}

// ---------------------------------------------------------------------------------------------

TEST(CheckMmeStructure, CountsAndTheStopForAColumnWithoutItsDiagonal) {
  // One matrix with the three counts expected for it: columns without entries, columns whose
  // single entry is a zero diagonal, and the remaining entries.
  struct mme_case {
    const char* what;
    i32 n;
    std::vector<i32> ia, ja;
    std::vector<double> a;
    i64 empty, zero, entries;
  };
  // NaN compares unequal to 0.0, so the first case expects it among the entries and not among the
  // zero diagonals: the values 0, 2, 0, NaN give zero = 2 and entries = 2.
  const double nan = std::nan("");
  const std::vector<mme_case> cases = {
      {"diagonals only, zeros apart", 4, {1, 2, 3, 4, 5}, {1, 2, 3, 4}, {0.0, 2.0, 0.0, nan}, 0, 2, 2},
      {"empty columns", 3, {1, 1, 2, 2}, {2}, {5.0}, 2, 0, 1},
      // Two entries are counted whatever they are: no diagonal is looked for.
      {"a longer column", 3, {1, 3, 3, 4}, {2, 3, 3}, {0.0, 0.0, 0.0}, 1, 1, 2},
  };
  for (const auto& c : cases) {
    tessaly::mme_counts r;
    const auto out = capture_stdout([&] { r = tessaly::check_mme_structure(c.n, c.ia, c.ja, c.a); });
    EXPECT_FALSE(out.stopped) << c.what;
    EXPECT_EQ(r.empty, c.empty) << c.what;
    EXPECT_EQ(r.zero_diagonal, c.zero) << c.what;
    EXPECT_EQ(r.entries, c.entries) << c.what;
  }
  // Column 2 holds a single entry and that entry is in row 1, which brings the stop. The diagonal
  // is demanded of one-entry columns: column 1 of "a longer column" holds rows 2 and 3 without its
  // diagonal and passes.
  const auto stop = capture_stdout([] {
    tessaly::check_mme_structure(2, std::vector<i32>{1, 2, 3}, std::vector<i32>{1, 1}, std::vector<double>{1, 1});
  });
  EXPECT_TRUE(stop.stopped);
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out, "There is no diagonal element within the column.\nThe matrix seems not to be a MME.\n");
}

// A = L L' with L = [2 0 0; 1 3 0; 2 1 1]: one supernode of three columns, exact in floating point.
upper exact3() {
  dense d(3);
  const double l[3][3] = {{2, 0, 0}, {1, 3, 0}, {2, 1, 1}};
  for (i32 i = 0; i < 3; ++i)
    for (i32 j = 0; j < 3; ++j) {
      double v = 0;
      // The product is A = [4 2 4; 2 10 5; 4 5 6]. Its pivots are 4, 10 - 1 = 9 and 6 - 4 - 1 = 1,
      // whose roots 2, 3 and 1 are exact, so the printed text can be compared character by
      // character.
      for (i32 k = 0; k < 3; ++k) v += l[i][k] * l[j][k];
      d(i + 1, j + 1) = v;
    }
  return vxtest::to_upper(d);
}

TEST(FactorPrinters, PatternSupernodesValuesAndFormats) {
  // Type 1 stores L itself. The expected texts show L in the order of exact3, so they hold only
  // while method 8 leaves these equations in their given order.
  const auto s = factored(exact3(), 1, 0, 8);
  // With one supernode the whole lower triangle is stored, which is why the pattern shows no dot
  // below the diagonal and the supernode printer shows 1 in all of it.
  ASSERT_EQ(s.symbolic.ns(), 1);
  const auto& y = s.symbolic;
  const auto x = values_of(s);
  auto c = capture_stdout([&] { tessaly::print_factor_pattern(y, x, s.ip(10), "Pattern   "); });
  EXPECT_EQ(c.out, "Pattern\n o . .\n o o .\n o o o\n");
  c = capture_stdout([&] { tessaly::print_factor_supernodes(y, x, s.ip(10)); });
  EXPECT_EQ(c.out, "   1   0   0\n   1   1   0\n   1   1   1\n");
  // A format may come with its own parentheses. G13.5 prints 2.0 as a 9-character number followed
  // by four blanks, hence the trailing blanks in the expected lines.
  c = capture_stdout([&] { tessaly::print_factor_matrix(y, x, s.ip(10), std::nullopt, "(G13.5)"); });
  EXPECT_EQ(c.out,
            "   2.0000       0.0000       0.0000    \n"
            "   1.0000       3.0000       0.0000    \n"
            "   2.0000       1.0000       1.0000    \n");
  // Here the format is a bare item with blanks around it; they are trimmed, so the fields stay 4
  // wide. The next call gives no format and gets fields of 10 with 5 decimals.
  c = capture_stdout([&] { tessaly::print_factor_block(y, x, s.ip(10), std::nullopt, " F4.1 "); });
  EXPECT_EQ(c.out, " 2.0 0.0 0.0\n 1.0 3.0 0.0\n 2.0 1.0 1.0\n");
  c = capture_stdout([&] { tessaly::print_factor_block(y, x, s.ip(10)); });
  EXPECT_EQ(c.out, "   2.00000   0.00000   0.00000\n   1.00000   3.00000   0.00000\n   2.00000   1.00000   1.00000\n");
  // A format that does not read stops (its text, naming the format, goes to standard error).
  c = capture_stdout([&] { tessaly::print_factor_block(y, x, s.ip(10), std::nullopt, "Q5"); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.status, 1);
  // The item is trimmed and wrapped with the repeat count 100, and the fallback in the second
  // argument is not used. That count sets how many values go on a line of the block printer.
  EXPECT_EQ(tessaly::factor_print_format(" ES12.4 ", "(100F10.5)"), "(100ES12.4)");
  // The result is held to 32 characters in total, so a longer item loses its end.
  EXPECT_EQ(tessaly::factor_print_format(std::string(40, 'X'), "").size(), 32u);
}

TEST(FactorPrinters, RowsOfTheBlockPrinterContinueAfterOneHundredValues) {
  dense d(101);
  // A diagonal matrix of 4s has L = 2 I, so the places of the 2.00000 fields show which value each
  // output line starts with.
  for (i32 i = 1; i <= 101; ++i) d(i, i) = 4.0;
  const auto s = factored(vxtest::to_upper(d), 1, 0, 8);
  const auto c = capture_stdout([&] { tessaly::print_factor_block(s.symbolic, values_of(s), s.ip(10)); });
  const auto lines = lines_of(c.out);
  // Each of the 101 rows takes two lines, 100 values of width 10 and then the last one: 202 lines.
  // Line index 1 is element (1,101), a zero, and index 201 is element (101,101), the last pivot.
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_EQ(lines[0].substr(0, 10), "   2.00000");
  EXPECT_EQ(lines[1], "   0.00000");
  EXPECT_EQ(lines[201], "   2.00000");
}

// L (or L D L') from the exported columns, multiplied out.
dense multiply_out(i32 n, const std::vector<i64>& ia, const std::vector<i32>& ja, const std::vector<double>& a,
                   bool ldl) {
  // Exported columns are scattered into a dense lower triangle; ja holds the row and c the column.
  // With ldl the diagonal of this array is D and not the diagonal of L.
  dense l(n);
  for (i32 c = 1; c <= n; ++c)
    for (i64 k = ia[c - 1]; k < ia[c]; ++k) l(ja[k - 1], c) = a[k - 1];
  dense r(n);
  for (i32 i = 1; i <= n; ++i)
    for (i32 j = 1; j <= n; ++j) {
      double v = 0;
      // Both factors are lower triangular, so terms past min(i,j) are zero and are skipped.
      for (i32 k = 1; k <= std::min(i, j); ++k) {
        // In the L D L' form the stored diagonal is D, so the unit diagonal of L is put in by hand
        // and D enters once as l(k,k). With D = 4, 9 and L(2,1) = 0.5, element (2,2) is 0.5 * 0.5
        // * 4 + 1 * 1 * 9 = 10.
        const double li = (ldl && i == k) ? 1.0 : l(i, k), lj = (ldl && j == k) ? 1.0 : l(j, k);
        v += li * lj * (ldl ? l(k, k) : 1.0);
      }
      r(i, j) = v;
    }
  return r;
}

TEST(ExportFactorIja, MultipliedOutEqualsThePermutedMatrix) {
  for (const upper& u : fixtures())
    for (i64 SM : {0, 3})
      for (i32 type : {1, 2}) {
        const auto s = factored(u, type, SM);
        const i32 n = u.n;
        // ip(54) is the number of entries the export writes without drop_zeros. It must be read
        // after the factorization and sizes ja and a; ia needs one more than n.
        const i64 L0 = s.ip(54);
        std::vector<i64> ia(n + 1);
        std::vector<i32> ia4(n + 1), ja(L0), ja4(L0);
        std::vector<double> a(L0), a4(L0);
        // The explicit span type selects 64-bit or 32-bit column pointers, and the next call takes
        // the other one. Both must return the same count and the same columns.
        EXPECT_EQ(tessaly::export_factor_ija(s.symbolic, values_of(s), s.ip(10), std::span<i64>(ia), ja, a), L0);
        EXPECT_EQ(tessaly::export_factor_ija(s.symbolic, values_of(s), s.ip(10), std::span<i32>(ia4), ja4, a4), L0);
        EXPECT_TRUE(std::equal(ia.begin(), ia.end(), ia4.begin()));
        EXPECT_EQ(ja, ja4);
        // The comparison is made in pivot order, so the original matrix is permuted rather than
        // the factor permuted back. The product is rounded, hence a relative bound instead of
        // equality.
        const dense got = multiply_out(n, ia, ja, a, type == 2), want = permuted(full_of(u), s);
        EXPECT_LT(vxtest::max_rel_diff(got.x, want.x), 1e-12) << "n " << n << " SM " << SM << " type " << type;
        // Rows ascend within each column, the diagonal first.
        for (i32 c = 1; c <= n; ++c) {
          // Pointers and rows are 1-based inside 0-based vectors, so the first row of column c is
          // at ja[ia[c - 1] - 1].
          EXPECT_EQ(ja[ia[c - 1] - 1], c);
          // Starting one past the diagonal compares each entry with the one before it; a column
          // holding only its diagonal runs no step.
          for (i64 k = ia[c - 1] + 1; k < ia[c]; ++k) EXPECT_LT(ja[k - 2], ja[k - 1]);
        }
      }
}

TEST(ExportFactorIja, DropZerosAndConstrainedRows) {
  const upper u = vxtest::to_upper(vxtest::pedigree_inverse(40, 7));
  auto s = factored(u, 2, 3);
  const i32 n = u.n;
  const i64 L0 = s.ip(54);
  // Zero some stored entries below the diagonal; drop_zeros leaves exactly those out.
  std::map<std::pair<i32, i32>, double> kept;
  i32 zeroed = 0;
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = j; i <= n; ++i) {
      i64 pos = 0;
      const double v = tessaly::get_sx2_factor_element(s.symbolic, values_of(s), s.ip(10), i, j, pos);
      // A position that is not positive means the element is not stored. It must be skipped before
      // sx2(pos) is written.
      if (pos <= 0) continue;
      // The diagonal is left alone and about a third of the rest is picked, for example (2,1) and
      // (4,2). An entry that was already 0.0 goes into neither group, because drop_zeros leaves it
      // out as well.
      if (i > j && (i + j) % 3 == 0) {
        s.factor.sx2(pos) = 0.0;
        ++zeroed;
      } else if (v != 0.0) {
        kept[{i, j}] = v;
      }
    }
  // Without a zeroed entry the export below would have nothing to drop and the test would prove
  // nothing.
  ASSERT_GT(zeroed, 0);
  std::vector<i32> ia(n + 1), ja(L0);
  std::vector<double> a(L0);
  const i64 count = tessaly::export_factor_ija(s.symbolic, values_of(s), s.ip(10), std::span<i32>(ia), ja, a, true);
  EXPECT_EQ(count, i64(kept.size()));
  EXPECT_EQ(ia[n] - 1, count);
  // operator[] creates a missing key with 0.0, so a non-zero value at an unexpected place fails
  // here. A zero that slipped through would compare equal; the count checked above catches that
  // one.
  for (i32 c = 1; c <= n; ++c)
    for (i32 k = ia[c - 1]; k < ia[c]; ++k) EXPECT_EQ(a[k - 1], (kept[{ja[k - 1], c}])) << ja[k - 1] << "," << c;
  // The same factor exported without drop_zeros gives L0 entries again, the zeroed ones included.
  EXPECT_EQ(tessaly::export_factor_ija(s.symbolic, values_of(s), s.ip(10), std::span<i32>(ia), ja, a), L0);
  // Constrained rows keep their entries with the value 0.0.
  std::vector<i32> cflag(n, 0);
  // Flags are indexed by pivot position, not by original equation: vector indices 4 and n - 1 are
  // rows 5 and n of the factor.
  cflag[4] = cflag[n - 1] = -1;
  EXPECT_EQ(tessaly::export_factor_ija_constrained(s.symbolic, values_of(s), s.ip(10), cflag, std::span<i32>(ia), ja, a), L0);
  for (i32 c = 1; c <= n; ++c)
    for (i32 k = ia[c - 1]; k < ia[c]; ++k) {
      const i32 r = ja[k - 1];
      // Only the row decides. The diagonal of row 5 becomes 0.0, while entries of column 5 in
      // unflagged rows keep their factor values.
      EXPECT_EQ(a[k - 1], (r == 5 || r == n) ? 0.0 : factor_at(s, r, c)) << r << "," << c;
    }
  // Arrays too short for the factor stop instead of writing past them.
  std::vector<i32> short_ja(L0 - 1);
  const auto c = capture_stdout([&] {
    tessaly::export_factor_ija(s.symbolic, values_of(s), s.ip(10), std::span<i32>(ia), short_ja, a);
  });
  EXPECT_TRUE(c.stopped);
}

TEST(CountFactorRowEntries, EqualsTheRowsOfSymbolicElimination) {
  for (const upper& u : fixtures()) {
    const auto s = factored(u, 2, 3);
    // cols[j] lists the rows below the diagonal of column j in pivot order. The diagonal is not
    // among them, so the row counters start at 1.
    const auto cols = vxtest::symbolic_by_elimination(u, iperm_of(s));
    std::vector<i32> want(u.n + 1, 1), got(u.n);  // the diagonal
    for (i32 j = 1; j <= u.n; ++j)
      for (i32 r : cols[j]) ++want[r];
    tessaly::count_factor_row_entries(s.symbolic, s.ip(10), got);
    // want is indexed from 1 and its element 0 is unused, whereas got starts at row 1; hence the
    // shift by one.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 1));
  }
}

// The upper matrix with every off-diagonal entry also given in the lower triangle.
upper both_triangles(const upper& u) {
  // Scans the dense form row by row, so columns ascend within a row and each off-diagonal pair
  // appears twice. An entry stored with the value 0.0 is lost on the way.
  upper b;
  b.n = u.n;
  const dense d = full_of(u);
  b.ia.push_back(1);
  for (i32 i = 1; i <= u.n; ++i) {
    for (i32 j = 1; j <= u.n; ++j)
      if (d(i, j) != 0.0) {
        b.ja.push_back(j);
        b.a.push_back(d(i, j));
      }
    b.ia.push_back(i32(b.ja.size()) + 1);
  }
  return b;
}

TEST(LoadAndRead, BothTrianglesLandOnOnePositionAndReadBack) {
  const upper u = vxtest::to_upper(vxtest::random_spd(25, 0.2, 8));
  // Only the analysis runs. The loader needs the layout and the storage, and a numeric
  // factorization would replace the loaded values by those of L.
  auto s = analysed(u, {4, 3, 0});
  const upper b = both_triangles(u);
  const i32 nnz = b.nnz();
  std::fill(s.factor.sx2.begin(), s.factor.sx2.end(), 7.0);  // the loader zero-fills first
  // The preset -5 cannot pass the test for positive positions, so an entry the loader forgot would
  // show.
  std::vector<i64> pos(nnz, -5);
  ASSERT_EQ(tessaly::load_matrix_into_factor(b.n, b.ia, b.ja, b.a, iperm_of(s), s.symbolic, values_of(s), s.ip(10), pos),
            0);
  const dense want = permuted(full_of(u), s);
  // Values are copied without arithmetic, so exact equality is right. It also shows that the
  // second image of a pair overwrites the first: adding them would give twice the value.
  for (i32 j = 1; j <= u.n; ++j)
    for (i32 i = j; i <= u.n; ++i) EXPECT_EQ(factor_at(s, i, j), want(i, j)) << i << "," << j;
  // Mirror images share their position.
  std::map<std::pair<i32, i32>, i64> at;
  for (i32 i = 1; i <= b.n; ++i)
    for (i32 k = b.ia[i - 1]; k < b.ia[i]; ++k) {
      const i32 j = b.ja[k - 1];
      // Both images (i,j) and (j,i) give the same key. minmax returns references to i and j, which
      // live as long as this pass of the loop.
      const auto key = std::minmax(i, j);
      ASSERT_GT(pos[k - 1], 0);
      if (at.count(key) != 0) {
        EXPECT_EQ(at[key], pos[k - 1]);
      } else {
        at[key] = pos[k - 1];
      }
    }
  std::vector<double> back(nnz);
  std::vector<i64> pos2(nnz);
  EXPECT_EQ(tessaly::read_factor_on_matrix_pattern(b.n, b.ia, b.ja, back, iperm_of(s), s.symbolic, values_of(s),
                                                   s.ip(10), pos2),
            0);
  EXPECT_EQ(back, b.a);
  EXPECT_EQ(pos2, pos);
  const auto c = capture_stdout([&] {
    EXPECT_EQ(tessaly::check_factor_against_matrix(b.n, b.ia, b.ja, b.a, iperm_of(s), s.symbolic, values_of(s), s.ip(10)),
              0);
  });
  EXPECT_EQ(c.out, "check: done.\n");
}

// A chain 1-2-...-n and the same values with one more entry (1, n) that its factor does not hold.
struct outside_case {
  upper chain, extra;
  i32 bad_k = 0;  // the entry outside the pattern
};
outside_case outside_fixture() {
  outside_case o;
  const i32 n = 6;
  // The diagonal is 5, 6, ..., 10 with -1 beside it. Eliminating a chain from its end makes no
  // fill, so the factor has no place for element (6,1).
  dense d(n);
  for (i32 i = 1; i <= n; ++i) d(i, i) = 4.0 + i;
  for (i32 i = 1; i < n; ++i) d.add_sym(i, i + 1, -1.0);
  o.chain = vxtest::to_upper(d);
  // Added after chain was taken, so only extra contains the entry. Keep this order, or the
  // analysed pattern would hold it too.
  d.add_sym(1, n, 0.5);
  o.extra = vxtest::to_upper(d);
  o.bad_k = 3;  // row 1: (1,1), (1,2), (1,6)
  return o;
}

TEST(LoadAndRead, AnEntryOutsideThePatternStopsAtOnce) {
  const outside_case o = outside_fixture();
  const upper& e = o.extra;
  // The layout comes from chain while the loads below use extra. Method 8 keeps the order, so
  // pivot positions equal equation numbers in the expected text.
  auto s = analysed(o.chain, {8, 0, 0});
  const i32 nnz = e.nnz();
  std::vector<i64> pos(nnz, -5);
  EXPECT_EQ(tessaly::load_matrix_into_factor(e.n, e.ia, e.ja, e.a, iperm_of(s), s.symbolic, values_of(s), s.ip(10), pos),
            1);
  // The two entries before it are stored, nothing after it; positions only up to them.
  EXPECT_EQ(factor_at(s, 1, 1), 5.0);
  EXPECT_EQ(factor_at(s, 2, 1), -1.0);
  // Element (2,2) would be 6.0 after a full load. It is 0.0 because the loader clears the factor
  // first and then stops at the third entry.
  EXPECT_EQ(factor_at(s, 2, 2), 0.0);
  EXPECT_GT(pos[0], 0);
  EXPECT_GT(pos[1], 0);
  // From the bad entry on the positions read 0 and no longer the preset -5, so a caller can find
  // the first failure as the first zero.
  for (i32 k = o.bad_k; k <= nnz; ++k) EXPECT_EQ(pos[k - 1], 0) << k;
  std::vector<double> back(nnz, -9.0);
  EXPECT_EQ(tessaly::read_factor_on_matrix_pattern(e.n, e.ia, e.ja, back, iperm_of(s), s.symbolic, values_of(s),
                                                   s.ip(10)),
            1);
  // The reader writes 0.0 at the entry it cannot find and stops; the next entry, at 0-based index
  // bad_k, still has its preset -9.0.
  EXPECT_EQ(back[o.bad_k - 1], 0.0);
  EXPECT_EQ(back[o.bad_k], -9.0);
  // The check: a value 0.0 outside the pattern ends with status 1 and no "check: done.", any other
  // value prints its two lines and stops.
  std::vector<double> zero_there = e.a;
  // The factor still holds only the two entries stored before the stop. The check goes through the
  // entries in order and agrees on 5.0 and -1.0, so it ends at the third one, before it reaches
  // (2,2), where 0.0 would differ from 6.0.
  zero_there[o.bad_k - 1] = 0.0;
  auto c = capture_stdout([&] {
    EXPECT_EQ(tessaly::check_factor_against_matrix(e.n, e.ia, e.ja, zero_there, iperm_of(s), s.symbolic,
                                                   values_of(s), s.ip(10)),
              1);
  });
  EXPECT_EQ(c.out, "");
  c = capture_stdout([&] {
    tessaly::check_factor_against_matrix(e.n, e.ia, e.ja, e.a, iperm_of(s), s.symbolic, values_of(s), s.ip(10));
  });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.out,
            "different values between L and A:    0.00000000000000E+00    5.00000000000000E-01\n"
            "k=         3; ii,jj(IJA)=        6        1;  i,j(FACT)=        6        1\n");
}

TEST(LoadAndRead, ConstrainedEquationsBecomeUnitRows) {
  const upper u = vxtest::to_upper(vxtest::random_spd(15, 0.3, 2));
  auto s = analysed(u, {4, 0, 0});
  std::vector<i32> cflag(u.n, 0);
  cflag[2] = cflag[9] = -1;  // pivot positions 3 and 10
  ASSERT_EQ(tessaly::load_matrix_into_factor_constrained(u.n, u.ia, u.ja, u.a, iperm_of(s), s.symbolic, values_of(s),
                                                         s.ip(10), cflag),
            0);
  const dense want = permuted(full_of(u), s);
  for (i32 j = 1; j <= u.n; ++j)
    for (i32 i = j; i <= u.n; ++i) {
      // A flagged equation loses its row and its column and keeps 1.0 on the diagonal. This
      // differs from export_factor_ija_constrained, which zeroes rows only, diagonal included.
      const bool flagged = i == 3 || i == 10 || j == 3 || j == 10;
      const double w = !flagged ? want(i, j) : (i == j ? 1.0 : 0.0);
      EXPECT_EQ(factor_at(s, i, j), w) << i << "," << j;
    }
}

TEST(LoadAndRead, BadArgumentsChangeNothing) {
  const upper u = vxtest::to_upper(vxtest::random_spd(8, 0.4, 6));
  auto s = analysed(u, {4, 0, 0});
  std::fill(s.factor.sx2.begin(), s.factor.sx2.end(), 7.0);
  std::vector<i32> bad_perm(iperm_of(s).begin(), iperm_of(s).end());
  // The order is 8, so 9 is the first value out of range.
  bad_perm[3] = 9;
  std::vector<i32> backwards = u.ia;
  // Row 2 now ends before it starts, a length of -1. The pointer array is rejected with its own
  // status, 91, apart from the 4 of the other two cases.
  backwards[2] = backwards[1] - 1;
  struct bad_case {
    const char* what;
    i32 n;
    std::vector<i32> ia, iperm;
    i32 status;
  };
  const std::vector<i32> ip(iperm_of(s).begin(), iperm_of(s).end());
  const std::vector<bad_case> cases = {
      {"an iperm outside 1..n", u.n, u.ia, bad_perm, 4},
      {"an order other than the factor's", u.n - 1, u.ia, ip, 4},
      {"a row running backwards", u.n, backwards, ip, 91},
  };
  for (const auto& c : cases) {
    std::vector<double> values(u.nnz(), -1.0);
    EXPECT_EQ(tessaly::load_matrix_into_factor(c.n, c.ia, u.ja, u.a, c.iperm, s.symbolic, values_of(s), s.ip(10)),
              c.status)
        << c.what;
    EXPECT_EQ(tessaly::read_factor_on_matrix_pattern(c.n, c.ia, u.ja, values, c.iperm, s.symbolic, values_of(s),
                                                     s.ip(10)),
              c.status)
        << c.what;
    // The reader must refuse before it writes, so the preset -1.0 has to survive.
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v == -1.0; })) << c.what;
  }
  // The loader normally clears the factor first. The 7.0s left over show that the arguments are
  // checked before that clearing.
  EXPECT_TRUE(std::all_of(s.factor.sx2.begin(), s.factor.sx2.end(), [](double v) { return v == 7.0; }));
}

// ---------------------------------------------------------------------------------------------
// The dump of the sparse inverse
// ---------------------------------------------------------------------------------------------

struct record_file {
  // The payloads without their length words. framed turns false when a length does not fit the
  // file, when the two lengths of a record differ, or when bytes are left over; an empty file is
  // well framed and has no records.
  std::vector<std::vector<unsigned char>> records;
  bool framed = true;
};
record_file records_of(const std::string& path) {
  record_file r;
  const std::string b = read_file(path);
  std::size_t p = 0;
  while (p + 4 <= b.size()) {
    std::int32_t len = 0, end = 0;
    std::memcpy(&len, b.data() + p, 4);
    // The length must be tested before the second length word is read, or the copy would run past
    // the buffer. A record of 24 bytes takes 32 in the file: 4 + 24 + 4.
    if (len < 0 || p + 8 + std::size_t(len) > b.size()) {
      r.framed = false;
      break;
    }
    std::memcpy(&end, b.data() + p + 4 + len, 4);
    r.framed = r.framed && end == len;
    r.records.emplace_back(b.begin() + p + 4, b.begin() + p + 4 + len);
    p += 8 + std::size_t(len);
  }
  r.framed = r.framed && p == b.size();
  return r;
}
// Copies the bytes instead of casting the pointer, since a field may sit at an offset that does
// not suit its type. The caller makes sure that sizeof(T) bytes follow at.
template <class T>
T take(const std::vector<unsigned char>& r, std::size_t at) {
  T v;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}

// A fresh unit table in a temporary working directory; the units are closed (their files renamed
// into place) before the directory is left.
struct work_dir {
  // Member order matters: in needs the path of dir. On destruction the body closes the units
  // first, then in and dir go in reverse order, so files are finished while their directory still
  // exists.
  TempDir dir;
  testsupport::InDir in{dir.path()};
  work_dir() { rt::reset_units(); }
  ~work_dir() { rt::reset_units(); }
};

TEST(DumpSparseInverse, RecordsAndLinesOfEveryEntry) {
  work_dir here;
  const upper u = vxtest::to_upper(vxtest::random_spd(9, 0.3, 4));
  const auto s = factored(u, 2, 2);
  const i32 nnz = u.nnz();
  std::vector<double> values(nnz);
  std::vector<i64> pos(nnz);
  // The dump reads whatever sx2 holds. An ordinary L D L' factor serves here, which lets the
  // expected values come from factor_at.
  EXPECT_EQ(tessaly::dump_sparse_inverse(u.n, u.ia, u.ja, values, iperm_of(s), s.symbolic, values_of(s), s.ip(10), pos),
            0);
  EXPECT_FALSE(rt::is_open(123));
  EXPECT_FALSE(rt::is_open(127));
  const auto out3 = records_of("spinv.out3"), out4 = records_of("spinv.out4");
  const auto out5 = records_of("spinv.out5"), out6 = records_of("spinv.out6");
  EXPECT_TRUE(out3.framed && out4.framed && out5.framed && out6.framed);
  ASSERT_EQ(out3.records.size(), std::size_t(nnz));
  EXPECT_EQ(out4.records, out3.records);
  EXPECT_EQ(out6.records, out5.records);
  // spinv.out5 and spinv.out6 begin with a header of three 4-byte integers, n, the number of
  // entries and -1; the value records follow, so entry k is record k + 1.
  ASSERT_EQ(out5.records.size(), std::size_t(nnz) + 1);
  ASSERT_EQ(out5.records[0].size(), 12u);
  EXPECT_EQ(take<i32>(out5.records[0], 0), u.n);
  EXPECT_EQ(take<i32>(out5.records[0], 4), nnz);
  EXPECT_EQ(take<i32>(out5.records[0], 8), -1);
  const auto lines = lines_of(read_file("spinv.pos"));
  ASSERT_EQ(lines.size(), std::size_t(nnz));
  i32 k = 0;
  for (i32 i = 1; i <= u.n; ++i)
    for (i32 e = u.ia[i - 1]; e < u.ia[i]; ++e, ++k) {
      // p and q are the pivot positions of row i and column j. Either may be the larger, so the
      // value is looked up at (max, min) to stay in the lower triangle, while the record keeps
      // them as q, p.
      const i32 j = u.ja[e - 1], p = s.ordering.iperm(i), q = s.ordering.iperm(j);
      const double v = factor_at(s, std::max(p, q), std::min(p, q));
      const auto& r = out3.records[k];
      ASSERT_EQ(r.size(), 24u);
      EXPECT_EQ(take<i64>(r, 0), pos[k]);
      EXPECT_EQ(take<i32>(r, 8), q);
      EXPECT_EQ(take<i32>(r, 12), p);
      EXPECT_EQ(take<double>(r, 16), v);
      EXPECT_EQ(values[k], v);
      ASSERT_EQ(out5.records[k + 1].size(), 8u);
      EXPECT_EQ(take<double>(out5.records[k + 1], 0), v);
      char ints[80];
      // Original column and row, then the larger and the smaller pivot position, the entry number
      // and the position in sx2: 4 * 8 + 2 * 10 = 52 characters, and the value fills the other 12
      // of the 64.
      std::snprintf(ints, sizeof ints, "%8d%8d%8d%8d%10d%10lld", j, i, std::max(p, q), std::min(p, q), k + 1,
                    static_cast<long long>(pos[k]));
      ASSERT_EQ(lines[k].size(), 64u);
      EXPECT_EQ(lines[k].substr(0, 52), ints);
      const std::string es = lines[k].substr(52);
      // The last four characters are the exponent, such as E-01. Zero prints with E+00, so it is
      // kept apart from the small values.
      EXPECT_EQ(es.substr(es.size() - 4, 2), v != 0.0 && std::abs(v) < 1 ? "E-" : "E+") << es;
      // The bound is relative to the value because the text is rounded; for v = 0 it is zero and
      // the text must read exactly 0.
      EXPECT_NEAR(std::stod(es), v, 1e-4 * std::abs(v)) << es;
    }
}

TEST(DumpSparseInverse, EmptyMatrixOutsideEntryAndAnInputNotOverwritten) {
  work_dir here;
  const outside_case o = outside_fixture();
  auto s = factored(o.chain, 2, 0, 8);
  // No entries: the two header records and nothing else.
  const std::vector<i32> empty_ia(o.chain.n + 1, 1);
  std::vector<double> none;
  EXPECT_EQ(tessaly::dump_sparse_inverse(o.chain.n, empty_ia, {}, none, iperm_of(s), s.symbolic, values_of(s),
                                         s.ip(10)),
            0);
  EXPECT_EQ(read_file("spinv.out3"), "");
  EXPECT_EQ(read_file("spinv.pos"), "");
  const auto h = records_of("spinv.out6");
  ASSERT_EQ(h.records.size(), 1u);
  EXPECT_EQ(take<i32>(h.records[0], 0), o.chain.n);
  EXPECT_EQ(take<i32>(h.records[0], 4), 0);
  EXPECT_EQ(take<i32>(h.records[0], 8), -1);
  // An entry outside the pattern: its records are written with position 0, then status 1; the
  // units stay open and keep what was written when the run closes them.
  const upper& e = o.extra;
  std::vector<double> values(e.nnz());
  EXPECT_EQ(tessaly::dump_sparse_inverse(e.n, e.ia, e.ja, values, iperm_of(s), s.symbolic, values_of(s), s.ip(10)), 1);
  EXPECT_TRUE(rt::is_open(123) && rt::is_open(127));
  // The units must be closed before the files are read, since the failed dump left them open.
  rt::close_all();
  const auto r3 = records_of("spinv.out3");
  // The two good entries and the failing third one, so bad_k records in all.
  ASSERT_EQ(r3.records.size(), std::size_t(o.bad_k));
  EXPECT_EQ(take<i64>(r3.records.back(), 0), 0);
  EXPECT_EQ(take<double>(r3.records.back(), 16), 0.0);
  EXPECT_EQ(lines_of(read_file("spinv.pos")).size(), std::size_t(o.bad_k));
  // A dump file that is an input of the run is refused before anything is written.
  rt::reset_units();
  { std::ofstream("spinv.out5") << "input"; }
  { std::ofstream("spinv.out3") << "old"; }
  rt::protect_input("spinv.out5");
  const auto c = capture_stdout([&] {
    tessaly::dump_sparse_inverse(o.chain.n, o.chain.ia, o.chain.ja, values, iperm_of(s), s.symbolic, values_of(s),
                                 s.ip(10));
  });
  EXPECT_TRUE(c.stopped);
  rt::abandon_all();  // what the run does after a stop
  EXPECT_EQ(read_file("spinv.out5"), "input");
  // spinv.out3 is not protected itself. That it still reads "old" shows the refusal comes before
  // any of the dump files is replaced.
  EXPECT_EQ(read_file("spinv.out3"), "old");
}

// ---------------------------------------------------------------------------------------------

TEST(ZeroFlaggedLines, RowsOrColumnsOfFlaggedLines) {
  // A 3 x 2 block in a leading dimension of 4, flags of lines 1 and 3.
  const std::vector<i32> flags = {-1, 0, 1};
  // Stored by columns, so 4 and 8 lie in the unused fourth row and must survive. The flags -1 and
  // 1 both count as set; only 0 leaves a line alone.
  std::vector<double> A = {1, 2, 3, 4, 5, 6, 7, 8};
  tessaly::zero_flagged_lines(false, 3, 2, A, 4, flags);
  EXPECT_EQ(A, (std::vector<double>{0, 2, 0, 4, 0, 6, 0, 8}));
  // Transposed: a 2 x 3 block whose columns 1 and 3 are zeroed.
  A = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The sizes are passed as before, 3 lines of 2 elements, but a line is now a column. Only its
  // first 2 elements are cleared: 3, 4 and 11, 12 are outside the block.
  tessaly::zero_flagged_lines(true, 3, 2, A, 4, flags);
  EXPECT_EQ(A, (std::vector<double>{0, 0, 3, 4, 5, 6, 7, 8, 0, 0, 11, 12}));
}

TEST(LdlConvertSupernode, EveryColumnAgainstTheDenseFactor) {
  for (const upper& u : fixtures()) {
    auto s = factored(u, 1, 3);
    const auto k = tessaly::standard_kernels(false);
    // Each supernode is converted exactly once. The step squares the diagonal and divides the
    // column by the old one, so a second pass would turn a pivot 3, now 9, into 81.
    for (i32 J = 1; J <= s.symbolic.ns(); ++J)
      tessaly::ldl_convert_supernode(J, s.symbolic, values_of(s), s.ip(10), k.dscal);
    std::vector<double> f;
    vxtest::dense_cholesky(permuted(full_of(u), s), f);
    for (i32 j = 1; j <= u.n; ++j) {
      // f is stored by columns with leading dimension n, so the step from one diagonal element to
      // the next is n + 1.
      const double d = f[std::size_t(j - 1) * (u.n + 1)];
      for (i32 i = j; i <= u.n; ++i) {
        i64 pos = 0;
        const double got = tessaly::get_sx2_factor_element(s.symbolic, values_of(s), s.ip(10), i, j, pos);
        if (pos <= 0) continue;
        // From L L' to L D L': D is the square of the diagonal d, and the entries below are
        // divided by d. A column (2, 1, 2) becomes (4, 0.5, 1).
        const double want = i == j ? d * d : f[std::size_t(i - 1) + std::size_t(j - 1) * u.n] / d;
        EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::abs(want))) << i << "," << j;
      }
    }
  }
  // A pivot that is not positive leaves its column alone.
  tessaly::symbolic_record y;
  y.snode = rt::Array<i32>(2);
  // One supernode of columns 1 and 2. Value pointers 1 and 5 give it four values, a 2 x 2 block
  // without rows below.
  y.snode(1) = 1, y.snode(2) = 3;
  y.snmap = rt::Array<i32>(2, 1, 1);
  y.rowptr = rt::Array<i64>(2, 1, 1);
  y.valptr = rt::Array<i64>(2);
  y.valptr(1) = 1, y.valptr(2) = 5;
  std::vector<double> x = {-2.0, 4.0, 9.0, 3.0};  // (1,1) (2,1) | (1,2) (2,2)
  tessaly::ldl_convert_supernode(1, y, x, 256, tessaly::standard_kernels(false).dscal);
  // Column 1 keeps -2 and 4. Column 2 is still converted, its pivot going from 3 to 9; the other
  // 9.0 is the element above the diagonal, which is not touched.
  EXPECT_EQ(x, (std::vector<double>{-2.0, 4.0, 9.0, 9.0}));
}

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

struct tree_run {
  // The output arrays of one run. The children of node i stand in children from start[i-1] to
  // start[i]-1, counted from 1, so start has one element more than there are nodes.
  std::vector<i32> counts, start, children, level;
  tessaly::tree_levels r;
  std::string out;
};
tree_run run_dfs(const std::vector<i32>& parent, i32 verbose) {
  const i32 n = i32(parent.size());
  tree_run t{std::vector<i32>(n), std::vector<i32>(n + 1), std::vector<i32>(n), std::vector<i32>(n), {}, {}};
  t.out = capture_stdout([&] { t.r = tessaly::dfs_groups(n, parent, t.counts, t.start, t.children, t.level, verbose); }).out;
  return t;
}

TEST(DfsGroups, PathQuietAndVerbose) {
  const std::vector<i32> path = {2, 3, 0};
  const tree_run q = run_dfs(path, 0);
  EXPECT_EQ(q.level, (std::vector<i32>{2, 1, 0}));
  EXPECT_EQ(q.r.roots, 1);
  EXPECT_EQ(q.r.max_level, 2);
  EXPECT_EQ(q.out, "");
  const tree_run v = run_dfs(path, 1);
  // The verbose walk does not give depths here: an only child stays in the group of its parent, so
  // the whole path is level 0 where the quiet walk gives 2, 1, 0.
  EXPECT_EQ(v.level, (std::vector<i32>{0, 0, 0}));
  EXPECT_EQ(v.out,
            "dfs group\n"
            "one child:       3       2\n"
            "     3     2       1     3     2\n"
            "one child:       2       1\n"
            "     2     1       1     2     1\n");
}

TEST(DfsGroups, RandomForestsAgainstDepthsAndListsByParentWalks) {
  std::mt19937 rng(11);
  for (i32 n : {1, 7, 300}) {
    std::vector<i32> parent(n);
    for (i32 i = 1; i <= n; ++i) {
      // A parent above the node, or a root (0 or negative) now and then.
      const i32 r = i32(rng() % 10);
      // Parents have higher numbers than their children, which rules out cycles and ends the walks
      // below. For n = 7 and node 5 the parent is 6 or 7. Node n has nothing above it and is a
      // root, with pointer 0 or -1.
      parent[i - 1] = (i == n || r == 0) ? -i32(r % 2) : i + 1 + i32(rng() % std::max(1, std::min(5, n - i)));
    }
    const tree_run t = run_dfs(parent, 0);
    i32 roots = 0, deepest = 0;
    for (i32 i = 1; i <= n; ++i) {
      i32 depth = 0;
      // The depth is counted by climbing to the root, independently of the lists that dfs_groups
      // builds.
      for (i32 v = i; parent[v - 1] > 0; v = parent[v - 1]) ++depth;
      roots += parent[i - 1] <= 0;
      deepest = std::max(deepest, depth);
      EXPECT_EQ(t.level[i - 1], depth) << i;
      std::vector<i32> kids;
      for (i32 c = 1; c <= n; ++c)
        if (parent[c - 1] == i) kids.push_back(c);
      ASSERT_EQ(t.counts[i - 1], i32(kids.size()));
      EXPECT_TRUE(std::equal(kids.begin(), kids.end(), t.children.begin() + (t.start[i - 1] - 1))) << i;
    }
    EXPECT_EQ(t.r.roots, roots);
    EXPECT_EQ(t.r.max_level, deepest);
    EXPECT_EQ(t.start[0], 1);
    // Each node that is not a root is in exactly one child list, so the lists hold n - roots
    // entries and the last pointer is one past them.
    EXPECT_EQ(t.start[n], n - roots + 1);
  }
  // A parent above n stops instead of indexing past the lists.
  const std::vector<i32> above = {2, 5, 0};
  std::vector<i32> c3(3), s4(4), ch3(3), l3(3);
  const auto c = capture_stdout([&] { tessaly::dfs_groups(3, above, c3, s4, ch3, l3); });
  EXPECT_TRUE(c.stopped);
  EXPECT_EQ(c.out, " ERROR: parent pointer above n\n");
}

TEST(DfsGroups, AChainOfAMillionNodesWithoutRecursion) {
  const i32 n = 1000000;
  std::vector<i32> parent(n);
  // The parent of node i is i + 1; the last pointer would be n + 1 and is set to 0 to make node n
  // the root.
  std::iota(parent.begin(), parent.end(), 2);
  parent[n - 1] = 0;
  const tree_run t = run_dfs(parent, 0);
  EXPECT_EQ(t.r.max_level, n - 1);
  EXPECT_EQ(t.level[0], n - 1);
  // Index n / 2 is node 500001, which is 499999 steps below the root.
  EXPECT_EQ(t.level[n / 2], n - 1 - n / 2);
  // The verbose walk of a shorter chain: one group at level 0, two lines a node.
  const i32 m = 2000;
  std::vector<i32> chain(parent.end() - m, parent.end());
  // Renumbers the tail of the chain to 1..m. Its first node was 998001 with parent 998002, which
  // becomes 2; the root's 0 must stay 0.
  for (i32& p : chain) p = p == 0 ? 0 : p - (n - m);
  const tree_run v = run_dfs(chain, 1);
  EXPECT_TRUE(std::all_of(v.level.begin(), v.level.end(), [](i32 l) { return l == 0; }));
  // One heading and two lines for each node that has a child: 1 + 2 * 1999 = 3999.
  EXPECT_EQ(lines_of(v.out).size(), std::size_t(1 + 2 * (m - 1)));
}

TEST(TreeStatistics, AForestListsEveryLevelAndTheChildCounts) {
  work_dir here;
  // Root 3 with children 1 and 2; the path 4 -> 5 -> 6.
  const std::vector<i32> parent = {3, 3, 0, 5, 6, 0};
  // Nodes 3 and 6 are at level 0, nodes 1, 2 and 5 at level 1, node 4 at level 2. Node 4, the
  // deepest, is the example, followed by its path to the root.
  const auto c = capture_stdout([&] { tessaly::print_tree_statistics(6, parent); });
  EXPECT_EQ(c.out,
            "Tree Statistics:\n"
            " Levels:\n"
            "  level     0 :         2\n"
            "  level     1 :         3\n"
            "  level     2 :         1\n"
            "  Total:         6         6\n"
            " Example node=         4\n"
            "     4     5     6\n");
  // The child counts go to unit 120, which must be closed before its file is read.
  rt::close(120);
  const std::string counts = read_file("fort.120");
  EXPECT_EQ(lines_of(counts).size(), 6u);
  // One count for each node in order: node 3 has two children, nodes 5 and 6 have one each.
  EXPECT_EQ(testsupport::token_line(counts), "0 0 2 0 1 1");
  EXPECT_EQ(lines_of(counts)[2], rt::list(i32(2)).substr(0, 12));  // the list-directed form of a 4-byte integer
  // A long chain: a level of one node for every node.
  rt::reset_units();
  const i32 n = 100000;
  std::vector<i32> chain(n);
  std::iota(chain.begin(), chain.end(), 2);
  chain[n - 1] = 0;
  const auto big = capture_stdout([&] { tessaly::print_tree_statistics(n, chain); });
  const auto lines = lines_of(big.out);
  // Two headings, n levels, the total, the example heading and the path make n + 5 lines. Level l
  // is therefore at index l + 2, and the total at n + 2.
  ASSERT_EQ(lines.size(), std::size_t(n) + 5);
  EXPECT_EQ(lines[n + 2], "  Total:    100000    100000");
  EXPECT_EQ(lines[n + 1], "  level 99999 :         1");
  EXPECT_EQ(lines[n + 3], " Example node=         1");
  // The path is one unbroken line with a field of 6 for each node; the largest number, 100000,
  // just fills it.
  EXPECT_EQ(lines[n + 4].size(), std::size_t(6) * n);
}

// ---------------------------------------------------------------------------------------------

TEST(KeyValueSorts, AgreeWithAStandardSortOnDistinctKeys) {
  std::mt19937_64 rng(5);
  for (i32 n : {0, 1, 2, 21, 22, 23, 1000}) {
    // Shuffling 1..3n and taking the first n gives distinct keys. With equal keys the order of
    // their values would be open and the comparison could fail.
    std::vector<i64> pool(std::size_t(n) * 3);
    std::iota(pool.begin(), pool.end(), 1);
    std::shuffle(pool.begin(), pool.end(), rng);
    std::vector<i32> k4(n);
    std::vector<i64> k8(n);
    std::vector<double> v4(n), v8(n);
    std::vector<std::pair<i64, double>> want4, want8;
    for (i32 i = 0; i < n; ++i) {
      // For n = 1000 the keys lie between -1499 and 1500, so negative and positive ones are mixed.
      k4[i] = i32(pool[i]) - 1500;
      k8[i] = pool[i] * 4000000000LL;  // past 2^32
      // The value encodes the original index, so a key that moved without its value is noticed.
      v4[i] = v8[i] = 0.5 * i;
      want4.push_back({k4[i], v4[i]});
      want8.push_back({k8[i], v8[i]});
    }
    std::sort(want4.begin(), want4.end());
    std::sort(want8.begin(), want8.end());
    tessaly::sort_int_real(n, k4, v4);
    tessaly::sort_int8_real(n, k8, v8);
    for (i32 i = 0; i < n; ++i) {
      EXPECT_EQ(k4[i], want4[i].first);
      EXPECT_EQ(v4[i], want4[i].second);
      EXPECT_EQ(k8[i], want8[i].first);
      EXPECT_EQ(v8[i], want8[i].second);
    }
  }
}

} // namespace
