// Internal to the dense layer: the blocked cross-product loops (blocks of 125 inner and result columns,
// 128 rows, 4 x 4 register tiles) as one template over a per-column weight, for every loop product of
// the form c = sum over l of w(l) a(:,l) a(:,l)'.
#pragma once
#include <algorithm>
#include <cstdint>

namespace dense::blocked {

using idx = std::int64_t;

constexpr idx col_block = 125;  // inner columns and result columns per block
constexpr idx row_block = 128;  // rows per block: a block column of 1 KB

// Four result columns c0 + r ldc (r = 0..3) gain, over rows ib..ie-1, sum over s = 0..3 of
// a(:, s) f(r, s), a(:, s) at a0 + s lda. Each element takes its four terms as one sum in the order
// s = 0..3, so every c(i,j) receives its terms in increasing inner index.
template <class F>
inline void tile_4x4(double* __restrict c0, idx ldc, const double* __restrict a0, idx lda, F f, idx ib, idx ie) {
  double* c1 = c0 + ldc;
  double* c2 = c1 + ldc;
  double* c3 = c2 + ldc;
  const double* a1 = a0 + lda;
  const double* a2 = a1 + lda;
  const double* a3 = a2 + lda;
  const double b00 = f(0, 0), b01 = f(0, 1), b02 = f(0, 2), b03 = f(0, 3);
  const double b10 = f(1, 0), b11 = f(1, 1), b12 = f(1, 2), b13 = f(1, 3);
  const double b20 = f(2, 0), b21 = f(2, 1), b22 = f(2, 2), b23 = f(2, 3);
  const double b30 = f(3, 0), b31 = f(3, 1), b32 = f(3, 2), b33 = f(3, 3);
  for (idx i = ib; i < ie; ++i) {
    const double x0 = a0[i], x1 = a1[i], x2 = a2[i], x3 = a3[i];
    c0[i] = c0[i] + x0 * b00 + x1 * b01 + x2 * b02 + x3 * b03;
    c1[i] = c1[i] + x0 * b10 + x1 * b11 + x2 * b12 + x3 * b13;
    c2[i] = c2[i] + x0 * b20 + x1 * b21 + x2 * b22 + x3 * b23;
    c3[i] = c3[i] + x0 * b30 + x1 * b31 + x2 * b32 + x3 * b33;
  }
}

// One result column c0 gains sum over s = 0..3 of a(:, s) f(s).
template <class F>
inline void tile_1x4(double* __restrict c0, const double* __restrict a0, idx lda, F f, idx ib, idx ie) {
  const double* a1 = a0 + lda;
  const double* a2 = a1 + lda;
  const double* a3 = a2 + lda;
  const double b0 = f(0), b1 = f(1), b2 = f(2), b3 = f(3);
  for (idx i = ib; i < ie; ++i) c0[i] = c0[i] + a0[i] * b0 + a1[i] * b1 + a2[i] * b2 + a3[i] * b3;
}

// c = sum over l of w(l) a(:,l) a(:,l)' (full n x n, cleared first) for a (n x k, leading dimension n):
// inner blocks outermost, then result columns, then rows; inner columns in groups of 4 by result
// columns in groups of 4, left-over columns one at a time, left-over inner columns one at a time.
template <class W>
void weighted_cross(double* __restrict c, const double* __restrict a, idx n, idx k, W w) {
  if (n <= 0) return;
  std::fill(c, c + n * n, 0.0);
  for (idx lb = 0; lb < k; lb += col_block) {
    const idx le = std::min(lb + col_block, k);
    for (idx jb = 0; jb < n; jb += col_block) {
      const idx je = std::min(jb + col_block, n);
      for (idx ib = 0; ib < n; ib += row_block) {
        const idx ie = std::min(ib + row_block, n);
        idx l = lb;
        for (; l + 4 <= le; l += 4) {
          const double* a0 = a + l * n;
          const double w0 = w(l), w1 = w(l + 1), w2 = w(l + 2), w3 = w(l + 3);
          auto wt = [&](idx s) { return s == 0 ? w0 : s == 1 ? w1 : s == 2 ? w2 : w3; };
          idx j = jb;
          for (; j + 4 <= je; j += 4)
            tile_4x4(c + j * n, n, a0, n, [&](idx r, idx s) { return a0[s * n + j + r] * wt(s); }, ib, ie);
          for (; j < je; ++j) tile_1x4(c + j * n, a0, n, [&](idx s) { return a0[s * n + j] * wt(s); }, ib, ie);
        }
        for (; l < le; ++l) {
          const double* al = a + l * n;
          const double wl = w(l);
          for (idx j = jb; j < je; ++j) {
            double* cj = c + j * n;
            const double b = al[j] * wl;
            for (idx i = ib; i < ie; ++i) cj[i] = cj[i] + al[i] * b;
          }
        }
      }
    }
  }
}

} // namespace dense::blocked
