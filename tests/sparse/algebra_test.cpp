// Bilinear forms, blocks with a step, relative difference, traces and block traces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "fixtures.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"

namespace {

using sparsetest::element;
using testsupport::capture_stdout;

class AlgebraTest : public sparsetest::settings_reset {};

// Runs op under stdout capture and requires both a stop and an output of exactly one line: a
// blank, the message, a newline. Anything op prints before stopping therefore fails the check too.
void expect_stop(const std::function<void()>& op, const std::string& message) {
  auto o = capture_stdout(op);
  EXPECT_TRUE(o.stopped) << message;
  EXPECT_EQ(o.out, " " + message + "\n");
}

// Upper-triangle elements {row, column, value} of a symmetric matrix of order 4. The values are
// small multiples of 0.5, so sums and products in these tests are exact in binary and EXPECT_EQ on
// doubles holds whatever order a routine adds in.
const std::initializer_list<element> sym = {{1, 1, 2}, {1, 3, -1}, {2, 2, 4}, {2, 4, 3}, {3, 3, 5}, {4, 4, 1}, {1, 4, 0.5}};

TEST_F(AlgebraTest, RelDiff) {
  // The expected values fit |a - b| / max(|a|, |b|): 3 and 4 give 1/4, 1 and -1 give 2/1. Two
  // zeros must give 0, not the NaN of 0/0.
  const double cases[][3] = {{0, 0, 0}, {1, -1, 2}, {3, 4, 0.25}, {-4, -3, 0.25}, {5, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(sparse::rel_diff(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST_F(AlgebraTest, BilinearFormsAgreeOverTheForms) {
  const int n = 4;
  const auto ref = sparsetest::dense_of(n, sym);
  sparse::densem d;
  sparse::init_densem(d, n);
  d.x = ref;
  const auto h = sparsetest::table(n, sym);
  sparse::IJA a;
  sparse::IJA8 a8;
  sparse::CONVERT_HASH_IJA(a, h);
  sparse::CONVERT_HASH_IJA8(a8, h);
  const std::vector<double> x = {1, -2, 0.5, 3}, y = {2, 1, -1, 0.25};
  // The reference is x'(Ay) from the dense matrix: Ay = (5.125, 4.75, -7, 4.25), so the form is
  // 5.125 - 9.5 - 3.5 + 12.75 = 4.875.
  double expected = 0;
  const auto ay = sparsetest::times(ref, y);
  for (int i = 0; i < n; ++i) expected += x[i] * ay[i];
  EXPECT_EQ(sparse::QUADR_DENSEM(x, d, y), expected);
  EXPECT_EQ(sparse::QUADR_HASHM(x, h, y), expected);
  EXPECT_EQ(sparse::QUADR_IJA(x, a, y), expected);
  EXPECT_EQ(sparse::QUADR_IJA(x, a8, y), expected);
  // Unit vectors reduce the form to one element, e_i'A e_j = A(i,j), so a wrong position cannot
  // hide in a sum. Pairs without a stored element, such as (1,2), must give 0.
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      std::vector<double> ei(n, 0.0), ej(n, 0.0);
      ei[i - 1] = 1;
      ej[j - 1] = 1;
      EXPECT_EQ(sparse::QUADR_IJA(ei, a, ej), ref(i, j)) << i << "," << j;
    }

  const std::vector<double> shorter = {1, 2, 3};
  const auto f = sparsetest::table(n, {{1, 1, 1}}, "f");
  expect_stop([&] { sparse::QUADR_DENSEM(shorter, d, y); }, "QUADR_DENSEM: incompatible dimensions");
  expect_stop([&] { sparse::QUADR_HASHM(x, h, shorter); }, "QUADR_HASHM: incompatible dimensions");
  expect_stop([&] { sparse::QUADR_IJA(shorter, a8, y); }, "QUADR_IJA: incompatible dimensions");
  // Both the vector length and the storage are unacceptable here; the expected message fixes that
  // storage is tested before dimensions.
  expect_stop([&] { sparse::QUADR_HASHM(shorter, f, y); }, "QUADR_HASHM: not yet implemented for full-stored matrix");
}

TEST_F(AlgebraTest, BlocksWithAStep) {
  // A general 7 x 7 matrix A(i,j) = 10 i + j, dense and as full compressed rows.
  sparse::densem d;
  sparse::init_densem(d, 7);
  sparse::sparse_hashm full;
  sparse::init_hashm(full, 7, "f");
  for (int i = 1; i <= 7; ++i)
    for (int j = 1; j <= 7; ++j) {
      d.x(i, j) = 10 * i + j;
      sparse::add_hashm(10 * i + j, i, j, full);
    }
  sparse::IJA rows;
  // Replaces the full table filled above: only elements with column >= row are kept, which the
  // block taken from it further down relies on.
  sparse::hashm_from_densem(full, d);  // upper storage now
  sparse::ija_from_densem(rows, d);

  // Rows 2, 4, 6 and columns 1, 3, 5: order 3.
  const auto b = sparse::BLOCK_DENSEM(d, 2, 7, 1, 6, 2);
  // The range ends 7 and 6 are not hit by the step. Block position (p,q) comes from (2p, 2q-1), so
  // (2,3) is A(4,5) = 45.
  ASSERT_EQ(b.n, 3);
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q) EXPECT_EQ(b.x(p, q), 10 * (2 * p) + (2 * q - 1));

  // The compressed rows hold the upper triangle only: entries of the block with column >= row.
  const auto bi = sparse::BLOCK_IJA(rows, 1, 5, 3, 7, 2);
  ASSERT_EQ(bi.n, 3);
  EXPECT_EQ(bi.m, 0);
  EXPECT_FALSE(bi.sorted);
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q) {
      // Block position (p,q) comes from row 2p-1 and column 2q+1. Position (2,1) is A(3,3) = 33,
      // present although it lies below the block's own diagonal; only (3,1), from A(5,3), is
      // missing and reads as 0.
      const int i = 2 * p - 1, j = 2 * q + 1;
      EXPECT_EQ(sparse::get_ija(p, q, bi), j >= i ? 10 * i + j : 0) << p << "," << q;
    }
  const auto empty_rows = sparse::BLOCK_IJA(rows, 7, 7, 1, 1);  // row 7 has nothing in column 1
  // Equal row pointers mean an empty row: unlike the conversion from a hash table, the block gets
  // no zero diagonal added.
  EXPECT_EQ(sparsetest::vec(empty_rows.ia), (std::vector<std::int32_t>{1, 1}));

  const auto bh = sparse::BLOCK_HASHM(full, 2, 6, 2, 6, 2);  // diagonal block of an upper table
  EXPECT_EQ(bh.n, 3);
  // Rows and columns 2, 4, 6 leave the six upper elements 22, 24, 26, 44, 46 and 66.
  EXPECT_EQ(bh.filled, 6);
  EXPECT_EQ(sparse::get_hashm(1, 3, bh), 26);
  EXPECT_EQ(sparse::get_hashm(2, 2, bh), 44);

  expect_stop([&] { sparse::BLOCK_DENSEM(d, 1, 5, 1, 4, 2); }, "BLOCK_DENSEM: matrix not square");
  // Step 2 picks 1, 3, 5 from both 1..5 and 1..6, yet this must stop: the lengths of the ranges
  // are compared, not the numbers of positions picked.
  expect_stop([&] { sparse::BLOCK_HASHM(full, 1, 5, 1, 6, 2); }, "BLOCK_HASHM: matrix not square");
  expect_stop([&] { sparse::BLOCK_IJA(rows, 1, 2, 1, 3); }, "BLOCK_IJA: matrix not square");
  expect_stop([&] { sparse::BLOCK_IJA(rows, 1, 2, 1, 2, 0); }, "BLOCK_IJA: step must be positive");
}

TEST_F(AlgebraTest, TracesOfProducts) {
  const int n = 4;
  const std::initializer_list<element> other = {{1, 1, 3}, {1, 3, 2}, {2, 4, -1}, {3, 3, 1}, {1, 2, 7}};
  const auto A = sparsetest::dense_of(n, sym), B = sparsetest::dense_of(n, other);
  // For symmetric matrices tr(AB) is the sum of the elementwise products. Here that is 6 + 5 from
  // the diagonal and 2(-2) + 2(-3) from the mirrored pairs (1,3) and (2,4), in total 1.
  double expected = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) expected += A(i, j) * B(i, j);
  sparse::densem da, db;
  sparse::init_densem(da, n);
  sparse::init_densem(db, n);
  da.x = A;
  db.x = B;
  EXPECT_EQ(sparse::TRACE_DENSEM(da, db), expected);

  const auto ha = sparsetest::table(n, sym), hb = sparsetest::table(n, other);
  sparse::IJA ua, ub, fa, fb;
  sparse::CONVERT_HASH_IJA(ua, ha);
  sparse::CONVERT_HASH_IJA(ub, hb);
  sparse::convert_hash_ija_full(fa, ha);
  sparse::convert_hash_ija_full(fb, hb);
  // Upper with upper, full with full, and the mixed pair must give the same trace, and print
  // nothing because the two triangles agree.
  for (auto [a, b] : {std::pair{&ua, &ub}, {&fa, &fb}, {&ua, &fb}}) {
    auto o = capture_stdout([&] { EXPECT_EQ(sparse::TRACE_IJA(*a, *b), expected); });
    EXPECT_EQ(o.out, "");
  }
  // The patterns differ, (1,2) being only in hb and (1,4) only in ha, so both argument orders are
  // tried.
  EXPECT_EQ(sparse::TRACE_HASHM(ha, hb), expected);
  EXPECT_EQ(sparse::TRACE_HASHM(hb, ha), expected);

  // An unsymmetric pair with both triangles: (2,1) differs from (1,2) in B.
  fb.a(fb.ia(2) + 1) = 100;  // row 2: diagonal, then its mirrored entries
  // The trace is split by triangle, with the column read from ja because entries after the
  // diagonal follow slot order. Before the change the parts were -5, 11 and -5.
  double lower = 0, diag = 0, upper = 0;
  for (int i = 1; i <= n; ++i)
    for (int k = fb.ia(i); k < fb.ia(i + 1); ++k) {
      const int j = fb.ja(k);
      const double p = fb.a(k) * sparse::get_ija(i, j, fa);
      (j < i ? lower : j == i ? diag : upper) += p;
    }
  double got = 0;
  auto o = capture_stdout([&] { got = sparse::TRACE_IJA(fa, fb); });
  // Disagreeing triangles bring a message but no stop, and the result is still the sum of the
  // three parts.
  EXPECT_EQ(got, lower + diag + upper);
  EXPECT_EQ(testsupport::token_line(o.out),
            testsupport::token_line(rt::list("TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= ", lower, diag, upper)));

  sparse::IJA small;
  sparse::CONVERT_HASH_IJA(small, sparsetest::table(2, {}));
  expect_stop([&] { sparse::TRACE_IJA(ua, small); }, "TRACE_IJA: Matrices of different size");
  expect_stop([&] { sparse::TRACE_HASHM(ha, sparsetest::table(2, {})); }, "TRACE_HASHM: Matrices of different size");
  // The order matches here, so only the storage can cause the stop.
  expect_stop([&] { sparse::TRACE_HASHM(ha, sparsetest::table(n, {}, "f")); }, "TRACE_HASHM: not yet implemented for full-stored matrix");
  sparse::densem d2;
  sparse::init_densem(d2, 2);
  expect_stop([&] { sparse::TRACE_DENSEM(da, d2); }, "TRACE_DENSEM: Matrices of different size");
}

TEST_F(AlgebraTest, BlockTraces) {
  // B of order 6 symmetric; A of order 3 against rows/columns 1, 3, 5 (step 2) and against the
  // off-diagonal block rows 1..3, columns 4..6.
  std::vector<element> be;
  // Fills the whole upper triangle with i*j + j, for example B(2,3) = 9. The hash table gets these
  // elements only, while the dense B is mirrored.
  for (int i = 1; i <= 6; ++i)
    for (int j = i; j <= 6; ++j) be.push_back({i, j, double(i * j + j)});
  sparse::sparse_hashm hb;
  sparse::init_hashm(hb, 6);
  rt::Matrix<double> B(6, 6, 0.0);
  for (auto e : be) {
    sparse::add_hashm(e.v, e.i, e.j, hb);
    B(e.i, e.j) = B(e.j, e.i) = e.v;
  }
  sparse::IJA ib;
  sparse::CONVERT_HASH_IJA(ib, hb);
  const std::initializer_list<element> ae = {{1, 1, 2}, {1, 2, -1}, {2, 3, 3}, {3, 3, 1}};
  const auto A = sparsetest::dense_of(3, ae);
  const auto ha = sparsetest::table(3, ae);
  sparse::IJA ia;
  sparse::CONVERT_HASH_IJA(ia, ha);
  sparse::densem da, db;
  sparse::init_densem(da, 3);
  da.x = A;
  sparse::init_densem(db, 6);
  db.x = B;

  struct Block { int r1, r2, c1, c2, s; };
  // The diagonal blocks need elements of B below its diagonal, found only by symmetry. The
  // off-diagonal block is itself unsymmetric: A(1,2) meets B(1,5) = 10 but A(2,1) meets B(2,4) =
  // 12. The first two traces are 142 and 132.
  for (const auto& k : {Block{1, 5, 1, 5, 2}, Block{1, 3, 4, 6, 1}, Block{2, 4, 2, 4, 1}}) {
    double expected = 0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) expected += A(i, j) * B(k.r1 + (i - 1) * k.s, k.c1 + (j - 1) * k.s);
    EXPECT_EQ(sparse::BLOCKTRACE_DENSEM(da, db, k.r1, k.r2, k.c1, k.c2, k.s), expected);
    EXPECT_EQ(sparse::BLOCKTRACE_IJA(ia, ib, k.r1, k.r2, k.c1, k.c2, k.s), expected) << k.r1 << k.c1;
    EXPECT_EQ(sparse::BLOCKTRACE_HASHM(ha, hb, k.r1, k.r2, k.c1, k.c2, k.s), expected) << k.r1 << k.c1;
    EXPECT_EQ(sparse::BLOCKTRACE_IJA_HASHM(ia, hb, k.r1, k.r2, k.c1, k.c2, k.s), expected) << k.r1 << k.c1;
  }

  // A matrix never filled is enough here, since the ranges are compared before its order matters.
  sparse::IJA none;
  expect_stop([&] { sparse::BLOCKTRACE_IJA(none, ib, 1, 2, 1, 3); }, "BLOCKTRACE_IJA: ranges not equal");
  expect_stop([&] { sparse::BLOCKTRACE_HASHM(ha, hb, 1, 2, 1, 3); }, "BLOCKTRACE_HASHM: ranges not equal");
  expect_stop([&] { sparse::BLOCKTRACE_IJA_HASHM(ia, hb, 1, 2, 1, 3); }, "BLOCKTRACE_IJA_HASHM: ranges not equal");
  expect_stop([&] { sparse::BLOCKTRACE_DENSEM(da, db, 1, 2, 1, 3); }, "BLOCKTRACE_DENSEM: ranges not equal");
  // The ranges agree with each other at length 4, but da has order 3.
  expect_stop([&] { sparse::BLOCKTRACE_DENSEM(da, db, 1, 4, 1, 4); }, "BLOCKTRACE_DENSEM: Matrices of different size");
  const auto f = sparsetest::table(6, {}, "f");
  // The ranges are unequal as well, so this fixes that storage is tested first; the next call has
  // equal ranges and stops on storage alone.
  expect_stop([&] { sparse::BLOCKTRACE_HASHM(ha, f, 1, 2, 1, 3); }, "BLOCKTRACE_HASHM: not yet implemented for full-stored matrix");
  expect_stop([&] { sparse::BLOCKTRACE_IJA_HASHM(ia, f, 1, 3, 1, 3); }, "BLOCKTRACE_IJA_HASHM: not yet implemented for full-stored matrix");
}

} // namespace
