// Dense products: the cross-product c + a a', the general product a b and four matrix-vector products,
// by BLAS with timing lines (vendor build) or by compiled loops with processor-time lines (loop build).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "dense/blocked_internal.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/units.hpp"

// Our BLAS error handler (xerbla.cpp): reports the routine and argument and ends the run.
extern "C" void xerbla_(const char* srname, const int* info, std::size_t len);

namespace dense {
namespace {

constexpr bool vendor = DENSE_VENDOR != 0;
using idx = std::int64_t;
using blocked::col_block;  // 125 inner and result columns per block
using blocked::row_block;  // 128 rows per block

// The argument checks of the reference DGEMM for the untransposed a and b (transb 't' when b is
// read transposed). OpenBLAS accepts a leading dimension of 0 when a size is 0 and would return
// quietly; the reference routine reports such a call through XERBLA, which ends the run.
void check_dgemm(bool trans_b, int m, int n, int k, int lda, int ldb, int ldc) {
  const int nrowb = trans_b ? n : k;
  int info = 0;
  if (m < 0) info = 3;
  else if (n < 0) info = 4;
  else if (k < 0) info = 5;
  else if (lda < std::max(1, m)) info = 8;
  else if (ldb < std::max(1, nrowb)) info = 10;
  else if (ldc < std::max(1, m)) info = 13;
  if (info != 0) xerbla_("DGEMM ", &info, 6);
}

// Verbose rule, before the work: thread counts on the first call only, the flag off for good once
// verbose is false.
void verbose_begin(print_rule& r, bool verbose, bool query) {
  if (r.calls == 1 && query) {
    r.team = omp_team_size();
    r.max_threads = vendor_max_threads();
  }
  if (!verbose) r.print = false;
}
// Verbose rule, after the work: printing ends after call 51. The counter saturates instead of wrapping
// in solvers that call a product billions of times.
void verbose_end(print_rule& r) {
  if (r.calls > 50) r.print = false;
  if (r.calls < INT_MAX) ++r.calls;
}

// Runs work and, under the verbose rule, writes the loop build's line of processor time.
template <class W>
void with_cpu_line(const print_rule& r, W work) {
  const float t0 = static_cast<float>(cpu_seconds());
  work();
  const float t1 = static_cast<float>(cpu_seconds());
  if (r.print) rt::write(6, "(a,f10.4)", " Matmul Elapsed time: ", t1 - t0);
}

// Runs work and, under the verbose rule, writes the vendor build's timing line with the thread
// counts the rule keeps; the clock is read before the work only when the line will be written.
template <class W>
void with_timing_line(const print_rule& r, std::string_view label, W work) {
  const double t0 = r.print ? wall_seconds() : 0.0;
  work();
  const double t1 = wall_seconds();
  if (r.print) timing_line(label, r.max_threads, r.team, t1 - t0);
}

void clear(double* v, idx count) {
  if (count > 0) std::fill(v, v + count, 0.0);
}

// The loop products' tiles and blocks (blocked_internal.hpp): each element takes the terms of a tile
// as one sum in increasing inner index, so the results equal the plain product summed in that order.
using blocked::tile_1x4;
using blocked::tile_4x4;

// c = a a' (full n x n) by blocks of 125 inner columns, 125 columns and 128 rows of c and 4 x 4 tiles.
void aat_blocked(double* __restrict c, const double* __restrict a, idx n, idx k) {
  blocked::weighted_cross(c, a, n, k, [](idx) { return 1.0; });
}

// c = a b for a (m x k), b (k x n): blocks of 125 columns of c outermost, then 125 inner indices, then
// 128 rows, then tiles of 4 columns of c by 4 inner indices.
void ab_blocked(idx m, idx n, idx k, const double* __restrict a, const double* __restrict b,
                double* __restrict c) {
  if (m <= 0 || n <= 0) return;
  clear(c, m * n);
  if (k <= 0) return;
  auto bv = [&](idx l, idx j) { return b[l + j * k]; };
  for (idx jb = 0; jb < n; jb += col_block) {
    const idx je = std::min(jb + col_block, n);
    for (idx lb = 0; lb < k; lb += col_block) {
      const idx le = std::min(lb + col_block, k);
      for (idx ib = 0; ib < m; ib += row_block) {
        const idx ie = std::min(ib + row_block, m);
        idx j = jb;
        for (; j + 4 <= je; j += 4) {
          double* c0 = c + j * m;
          idx l = lb;
          for (; l + 4 <= le; l += 4)
            tile_4x4(c0, m, a + l * m, m, [&](idx r, idx s) { return bv(l + s, j + r); }, ib, ie);
          double* c1 = c0 + m;
          double* c2 = c1 + m;
          double* c3 = c2 + m;
          for (; l < le; ++l) {
            const double* al = a + l * m;
            const double b0 = bv(l, j), b1 = bv(l, j + 1), b2 = bv(l, j + 2), b3 = bv(l, j + 3);
            for (idx i = ib; i < ie; ++i) {
              c0[i] = c0[i] + al[i] * b0;
              c1[i] = c1[i] + al[i] * b1;
              c2[i] = c2[i] + al[i] * b2;
              c3[i] = c3[i] + al[i] * b3;
            }
          }
        }
        for (; j < je; ++j) {
          double* c0 = c + j * m;
          idx l = lb;
          for (; l + 4 <= le; l += 4) tile_1x4(c0, a + l * m, m, [&](idx s) { return bv(l + s, j); }, ib, ie);
          for (; l < le; ++l) {
            const double* al = a + l * m;
            const double b0 = bv(l, j);
            for (idx i = ib; i < ie; ++i) c0[i] = c0[i] + al[i] * b0;
          }
        }
      }
    }
  }
}

// y = a x by columns in order (y cleared first).
void matvec_columns(const double* a, const double* x, idx n, double* y) {
  clear(y, n);
  for (idx c = 0; c < n; ++c) {
    const double* ac = a + c * n;
    const double xc = x[c];
    for (idx i = 0; i < n; ++i) y[i] += ac[i] * xc;
  }
}

// w2 = a w1 by columns taken two at a time (w2 cleared by the caller).
void matvec_pairs(const double* a, const double* w1, idx n, double* w2) {
  idx c = 0;
  for (; c + 2 <= n; c += 2) {
    const double* a0 = a + c * n;
    const double* a1 = a0 + n;
    const double x0 = w1[c], x1 = w1[c + 1];
    for (idx i = 0; i < n; ++i) w2[i] = w2[i] + a0[i] * x0 + a1[i] * x1;
  }
  for (; c < n; ++c) {
    const double* a0 = a + c * n;
    const double x0 = w1[c];
    for (idx i = 0; i < n; ++i) w2[i] += a0[i] * x0;
  }
}

// Loop build of dgemv_ax and dsymv_ax: the whole matrix by columns, processor time under the verbose
// rule.
void matvec_loops(print_rule& r, const double* a, const double* x, int n, double* y, bool verbose) {
  verbose_begin(r, verbose, false);
  clear(y, n);
  with_cpu_line(r, [&] { matvec_columns(a, x, n, y); });
  verbose_end(r);
}

// dgemm_ax and dsymm_ax: x is copied first so that y may be x. The vendor build makes the level-3 call
// with one right-hand-side column; the loop build multiplies by the whole matrix.
void matvec_copied(print_rule& r, std::string_view label, bool symmetric, const double* a, const double* x,
                   int n, double* y, bool verbose) {
  const idx len = std::max(n, 0);
  verbose_begin(r, verbose, vendor);
  std::vector<double> w1(x, x + len), w2(static_cast<std::size_t>(len), 0.0);
  if constexpr (vendor) {
    const int one_col = 1;
    const double one = 1.0;
    with_timing_line(r, label, [&] {
      if (symmetric) {
        dsymm_("L", "U", &n, &one_col, &one, a, &n, w1.data(), &n, &one, w2.data(), &n, 1, 1);
      } else {
        check_dgemm(false, n, one_col, n, n, n, n);
        dgemm_("n", "n", &n, &one_col, &n, &one, a, &n, w1.data(), &n, &one, w2.data(), &n, 1, 1);
      }
    });
  } else {
    (void)label;
    (void)symmetric;
    with_cpu_line(r, [&] { matvec_pairs(a, w1.data(), len, w2.data()); });
  }
  verbose_end(r);
  std::copy(w2.begin(), w2.end(), y);
}

// dgemv_ax and dsymv_ax of the vendor build: y cleared, then one level-2 call with beta 1.
void matvec_vendor(print_rule& r, std::string_view label, bool symmetric, const double* a, const double* x,
                   int n, double* y, bool verbose) {
  verbose_begin(r, verbose, true);
  clear(y, n);
  const int inc = 1;
  const double one = 1.0;
  with_timing_line(r, label, [&] {
    if (symmetric)
      dsymv_("U", &n, &one, a, &n, x, &inc, &one, y, &inc, 1);
    else
      dgemv_("n", &n, &n, &one, a, &n, x, &inc, &one, y, &inc, 1);
  });
  verbose_end(r);
}

} // namespace

void dgemm_aat(double* c, const double* a, int n, int k) {
  auto& s = wrappers();
  if constexpr (vendor) {
    const int team = omp_team_size();
    s.aat_max_threads = vendor_max_threads();
    const double one = 1.0;
    const double t0 = wall_seconds();
    check_dgemm(true, n, n, k, n, n, n);
    dgemm_("n", "t", &n, &n, &k, &one, a, &n, a, &n, &one, c, &n, 1, 1);
    const double t1 = wall_seconds();
    timing_line("    Dgemm MKL #threads= ", s.aat_max_threads, team, t1 - t0);
  } else {
    const float t0 = static_cast<float>(cpu_seconds());
    rt::print("MMP - OPTML");
    aat_blocked(c, a, n, k);
    const float t1 = static_cast<float>(cpu_seconds());
    rt::print("Elapsed time", (t1 - t0) / static_cast<float>(s.aat_max_threads));
  }
}

void dgemm_ab(int m, int n, int k, const double* a, const double* b, double* c) {
  if constexpr (vendor) {
    const double one = 1.0, zero = 0.0;
    check_dgemm(false, m, n, k, m, k, m);
    dgemm_("n", "n", &m, &n, &k, &one, a, &m, b, &k, &zero, c, &m, 1, 1);
  } else {
    ab_blocked(m, n, k, a, b, c);
  }
}

void dgemv_ab(char trans, int m, int n, const double* a, const double* x, double* y) {
  const bool t = trans == 't' || trans == 'T';
  if (m <= 0 || n <= 0) {
    std::fill(y, y + std::max(t ? n : m, 0), 0.0);
    return;
  }
  if constexpr (vendor) {
    const int one = 1;
    const double alpha = 1.0, zero = 0.0;
    dgemv_(t ? "T" : "N", &m, &n, &alpha, a, &m, x, &one, &zero, y, &one, 1);
  } else if (t) {
    ab_blocked(1, n, m, x, a, y);
  } else {
    ab_blocked(m, 1, n, a, x, y);
  }
}

void dgemv_ax(const double* a, const double* x, int n, double* y, bool verbose) {
  if constexpr (vendor)
    matvec_vendor(wrappers().dgemv, " Dgemv MKL #threads=", false, a, x, n, y, verbose);
  else
    matvec_loops(wrappers().dgemv, a, x, n, y, verbose);
}

void dsymv_ax(const double* a, const double* x, int n, double* y, bool verbose) {
  if constexpr (vendor)
    matvec_vendor(wrappers().dsymv, " Dsymv MKL #threads=", true, a, x, n, y, verbose);
  else
    matvec_loops(wrappers().dsymv, a, x, n, y, verbose);
}

void dgemm_ax(const double* a, const double* x, int n, double* y, bool verbose) {
  matvec_copied(wrappers().dgemm_ax, " Dgemm MKL #threads=", false, a, x, n, y, verbose);
}

void dsymm_ax(const double* a, const double* x, int n, double* y, bool verbose) {
  matvec_copied(wrappers().dsymm_ax, " Dsymm MKL #threads=", true, a, x, n, y, verbose);
}

void aat_loops(double* c, const double* a, int n, int k) {
  rt::print("MMP - OPTML");
  aat_blocked(c, a, n, k);
}

void aat_loops_p(double* c, const double* a, int n, int k) {
  rt::print("MMP - OPTMLP");
  aat_blocked(c, a, n, k);
}

} // namespace dense
