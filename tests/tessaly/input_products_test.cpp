// Products of the symmetric input matrix: A x, x'Ax, x'Ay, their strided-block forms and the trace
// of A times a block of C, each against a dense computation; the size stops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "tessaly/input_products.hpp"

namespace {

using testsupport::capture_stdout;
using i32 = std::int32_t;

// A symmetric matrix given by its dense form, stored once per pair in compressed rows.
struct sym {
  i32 n = 0;
  std::vector<double> dense;  // n x n by columns, both triangles
  std::vector<i32> ia, ja;
  std::vector<double> a;
  double operator()(i32 i, i32 j) const { return dense[std::size_t(i - 1) + std::size_t(j - 1) * std::size_t(n)]; }
};

// A pattern of order n with value(i, j) at each stored pair; upper: column >= row, else the same
// pairs stored in the row of the larger index.
sym make(i32 n, bool upper, double (*value)(i32, i32)) {
  sym m;
  m.n = n;
  m.dense.assign(std::size_t(n) * std::size_t(n), 0.0);
  m.ia.push_back(1);
  for (i32 i = 1; i <= n; ++i) {
    for (i32 j = 1; j <= n; ++j) {
      const i32 lo = std::min(i, j), hi = std::max(i, j);
      const double v = value(lo, hi);
      if (v == 0.0) continue;
      if (upper ? j < i : j > i) continue;
      m.ja.push_back(j);
      m.a.push_back(v);
      m.dense[std::size_t(i - 1) + std::size_t(j - 1) * std::size_t(n)] = v;
      m.dense[std::size_t(j - 1) + std::size_t(i - 1) * std::size_t(n)] = v;
    }
    m.ia.push_back(i32(m.ja.size()) + 1);
  }
  return m;
}

// Some pairs stored, some not, a missing diagonal at 4.
double sample(i32 i, i32 j) {
  if (i == j) return i == 4 ? 0.0 : 2.0 + i;
  if ((i * 7 + j * 3) % 4 == 0) return 0.0;
  return 0.25 * ((i * 5 + j * 11) % 9) - 1.0;
}

std::vector<double> vec(i32 n, double base) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (i32 i = 0; i < n; ++i) x[std::size_t(i)] = base + 0.5 * i - 0.125 * i * i;
  return x;
}

void expect_near(double got, double want) { EXPECT_NEAR(got, want, 1e-12 * (1.0 + std::abs(want))); }

TEST(InputProducts, FullFormsEqualDenseInEitherTriangle) {
  for (bool upper : {true, false}) {
    const sym A = make(9, upper, sample);
    const std::vector<double> x = vec(9, 1.0), y = vec(9, -2.0);
    const std::vector<double> Ax = tessaly::tessaly_matmul(A.n, A.ia, A.ja, A.a, x);
    double xAx = 0, xAy = 0;
    for (i32 i = 1; i <= A.n; ++i) {
      double r = 0, ry = 0;
      for (i32 j = 1; j <= A.n; ++j) {
        r += A(i, j) * x[std::size_t(j - 1)];
        ry += A(i, j) * y[std::size_t(j - 1)];
      }
      expect_near(Ax[std::size_t(i - 1)], r);
      xAx += x[std::size_t(i - 1)] * r;
      xAy += x[std::size_t(i - 1)] * ry;
    }
    expect_near(tessaly::tessaly_quadform(A.n, A.ia, A.ja, A.a, x), xAx);
    expect_near(tessaly::tessaly_bilinear(A.n, A.ia, A.ja, A.a, x, y), xAy);
  }
  // One off-diagonal entry: in y(1) and y(2), twice in the form.
  const std::vector<i32> ia = {1, 2, 2}, ja = {2};
  const std::vector<double> a = {3.0}, x = {2.0, 5.0};
  EXPECT_EQ(tessaly::tessaly_matmul(2, ia, ja, a, x), (std::vector<double>{15.0, 6.0}));
  EXPECT_EQ(tessaly::tessaly_quadform(2, ia, ja, a, x), 60.0);
  // Order 0.
  const std::vector<i32> ia0 = {1};
  EXPECT_TRUE(tessaly::tessaly_matmul(0, ia0, {}, {}, {}).empty());
  EXPECT_EQ(tessaly::tessaly_quadform(0, ia0, {}, {}, {}), 0.0);
  EXPECT_EQ(tessaly::tessaly_bilinear(0, ia0, {}, {}, {}, {}), 0.0);
}

// The block forms from their definition on the dense matrix: every pair (i, j), i a block row, j a
// block column, j >= i (the upper entry that the row holds).
double dense_block_bilinear(const sym& A, const std::vector<double>& x, const std::vector<double>& y, i32 i1,
                            i32 j1, i32 i2, i32 j2, i32 s) {
  double sum = 0;
  for (i32 i = i1; i <= i2; i += s)
    for (i32 j = std::max(i, j1); j <= j2; ++j) {
      if ((j - j1) % s != 0) continue;
      const double xi = x[std::size_t(i - 1)], yi = y[std::size_t(i - 1)];
      const double xj = x[std::size_t(j - 1)], yj = y[std::size_t(j - 1)];
      sum += j == i ? A(i, i) * xi * yi : A(i, j) * (xi * yj + yi * xj);
    }
  return sum;
}

TEST(InputProducts, BlockFormsEqualDense) {
  const sym A = make(12, true, sample);
  const std::vector<double> x = vec(12, 0.5), y = vec(12, 3.0);
  struct block { i32 i1, j1, i2, j2, s; };
  for (const block b : {block{1, 1, 12, 12, 1}, block{2, 4, 7, 12, 1}, block{1, 1, 6, 6, 2}, block{3, 2, 11, 10, 3},
                        block{5, 1, 10, 12, 2}}) {
    expect_near(tessaly::tessaly_bilinear_subset(A.n, A.ia, A.ja, A.a, x, y, b.i1, b.j1, b.i2, b.j2, b.s),
                dense_block_bilinear(A, x, y, b.i1, b.j1, b.i2, b.j2, b.s));
    expect_near(tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x, b.i1, b.j1, b.i2, b.j2, b.s),
                dense_block_bilinear(A, x, x, b.i1, b.j1, b.i2, b.j2, b.s));
  }
  // Same range for rows and columns: the form of the principal submatrix on rows 1, 3, 5.
  double sub = 0;
  for (i32 i : {1, 3, 5})
    for (i32 j : {1, 3, 5}) sub += x[std::size_t(i - 1)] * A(i, j) * x[std::size_t(j - 1)];
  expect_near(tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x, 1, 1, 6, 6, 2), sub);
  // A step absent, 0 or 1 selects every row.
  const double all = tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x, 2, 2, 9, 9);
  EXPECT_EQ(tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x, 2, 2, 9, 9, 0), all);
  EXPECT_EQ(tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x, 2, 2, 9, 9, 1), all);
  expect_near(all, dense_block_bilinear(A, x, x, 2, 2, 9, 9, 1));
  // No row: 0, whatever the vectors.
  EXPECT_EQ(tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, {}, 4, 4, 3, 3), 0.0);
  EXPECT_EQ(tessaly::tessaly_bilinear_subset(A.n, A.ia, A.ja, A.a, {}, {}, 4, 4, 3, 3), 0.0);
}

TEST(InputProducts, TraceOfABlockOfC) {
  const sym C = make(12, true, sample);
  const sym A = make(3, true, [](i32 i, i32 j) { return i == j ? 1.0 + i : (i + j == 4 ? 0.0 : 0.5 * (i + j)); });
  struct block { i32 i1, j1, s; };
  for (const block b : {block{1, 2, 2}, block{2, 2, 3}, block{1, 7, 1}, block{4, 5, 2}}) {
    const i32 i2 = b.i1 + b.s * A.n - 1, j2 = b.j1 + b.s * A.n - 1;
    double want = 0;  // sum of A(r, t) B(r, t) over the whole block
    for (i32 r = 1; r <= A.n; ++r)
      for (i32 t = 1; t <= A.n; ++t) want += A(r, t) * C(b.i1 + (r - 1) * b.s, b.j1 + (t - 1) * b.s);
    expect_near(tessaly::tessaly_trace_ac(A.n, A.ia, A.ja, A.a, C.n, C.ia, C.ja, C.a, b.i1, b.j1, i2, j2, b.s), want);
  }
  // Without A: the diagonal of C over rows 2, 4, 6 (row 4 has none).
  EXPECT_EQ(tessaly::tessaly_trace_ac(C.n, C.ia, C.ja, C.a, 2, 7, 2), C(2, 2) + C(6, 6));
  EXPECT_EQ(tessaly::tessaly_trace_ac(C.n, C.ia, C.ja, C.a, 4, 4), 0.0);
}

TEST(InputProducts, SizeMismatchesStopWithTheRoutinesLine) {
  const sym A = make(6, true, sample);
  const std::vector<double> x = vec(6, 1.0), x3 = vec(3, 1.0), x5 = vec(5, 1.0);
  struct stop_case {
    const char* routine;
    std::function<void()> call;
  };
  const std::vector<stop_case> cases = {
      {"tessaly_matmul", [&] { tessaly::tessaly_matmul(A.n, A.ia, A.ja, A.a, x5); }},
      {"tessaly_quadform", [&] { tessaly::tessaly_quadform(A.n, A.ia, A.ja, A.a, x5); }},
      {"tessaly_bilinear", [&] { tessaly::tessaly_bilinear(A.n, A.ia, A.ja, A.a, x, x5); }},
      // Rows 1, 3, 5 need i2 = 5 + 1: i2 = 5 leaves a remainder.
      {"tessaly_quadform_subset", [&] { tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x, 1, 1, 5, 6, 2); }},
      // x must reach the highest equation of the block.
      {"tessaly_quadform_subset", [&] { tessaly::tessaly_quadform_subset(A.n, A.ia, A.ja, A.a, x5, 1, 1, 6, 6); }},
      {"tessaly_bilinear_subset", [&] { tessaly::tessaly_bilinear_subset(A.n, A.ia, A.ja, A.a, x, x, 1, 1, 6, 5, 2); }},
      {"tessaly_bilinear_subset", [&] { tessaly::tessaly_bilinear_subset(A.n, A.ia, A.ja, A.a, x3, x, 3, 3, 5, 5); }},
      {"tessaly_bilinear_subset", [&] { tessaly::tessaly_bilinear_subset(A.n, A.ia, A.ja, A.a, x, x5, 1, 2, 3, 6); }},
      {"tessaly_trace_ac", [&] { tessaly::tessaly_trace_ac(2, A.ia, A.ja, A.a, 6, A.ia, A.ja, A.a, 1, 1, 4, 3, 2); }},
      {"tessaly_trace_ac", [&] { tessaly::tessaly_trace_ac(6, A.ia, A.ja, A.a, 1, 3, 2); }},
  };
  for (const auto& c : cases) {
    const auto r = capture_stdout(c.call);
    EXPECT_TRUE(r.stopped) << c.routine;
    EXPECT_EQ(r.out, std::string("ERROR: ") + c.routine + "() size mismatch\n");
  }
  // A range that does not start at 1 is read at its equation numbers: x of 5 entries serves 3..5.
  EXPECT_NO_THROW(tessaly::tessaly_bilinear_subset(A.n, A.ia, A.ja, A.a, x5, x5, 3, 3, 5, 5));
}

} // namespace
