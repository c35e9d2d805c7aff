// Tessaly dense routines on panel-packed matrices.
#include "tessaly/panel_routines.hpp"

#include <algorithm>

#include "tessaly/layout.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Works block by block on matrices cut into vertical panels, handing the dense arithmetic to
// kernels the caller supplies. The products derive each panel's place and size from its number,
// then treat its diagonal block and the rectangle beneath it as separate operations. Results build
// up by addition, so the symmetric products start from a zeroed C.
const double d_one = 1.0;

// Panel P (from 1) of a panel-packed matrix of order n: its offset, leading dimension, true
// width, first row and the rows below its diagonal block.
struct panel {
  i64 off, ld;
  int nb, below;
  i64 o;
};
// With n = 10, b = 4 and K = 3, panel 1 has nb = 4, below = 6 and ld = 12; panel 3 has nb = 2 and
// below = -2. So below is a row count only for P < K, which callers test first.
panel panel_of(i32 n, i32 K, i32 b, i64 P) {
  const i64 o = (P - 1) * b;
  return {panel_offset(K, b, P - 1), (K - P + 1) * i64(b), int(std::min<i64>(n - o, b)), int(n - P * i64(b)), o};
}

// C(1..n, 1..nrhs) := 0.
void clear(i32 n, i32 nrhs, double* C, i32 ldc) {
  if (n < 1) return;
  for (i64 j = 0; j < nrhs; ++j) std::fill_n(C + j * ldc, n, 0.0);
}

} // namespace

void panel_trtri_lauum(i32 n, double* A, i32 K, i32 b, double* W, const inverse_kernels& k, i32& info) {
  panel_trtri(n, A, K, b, W, k, info);
  if (info == 0) panel_lauum(n, A, K, b, k, info);
}

void panel_trmm(i32 n, i32 nrhs, double alpha, const double* A, double* B, i32 ldb, i32 K, i32 b, double* W,
                decltype(&dtrmm_) trmm, decltype(&dgemm_) gemm) {
  if (n < 1 || nrhs < 1) return;
  const int r = nrhs, lb = ldb;
  // A panel adds into the rows of B beneath it, so those rows must already have had their own
  // diagonal product; in ascending order the added part would be multiplied again.
  for (i64 P = K; P >= 1; --P) {
    const panel p = panel_of(n, K, b, P);
    const int ld = int(p.ld);
    // trmm overwrites these rows, while gemm still needs their old values.
    for (i64 j = 0; j < nrhs; ++j) std::copy_n(B + j * ldb + p.o, p.nb, W + j * p.nb);
    trmm("L", "L", "N", "N", &p.nb, &r, &alpha, A + p.off, &ld, B + p.o, &lb, 1, 1, 1, 1);
    if (P < K)
      gemm("N", "N", &p.below, &r, &p.nb, &alpha, A + p.off + b, &ld, W, &p.nb, &d_one, B + P * b, &lb, 1, 1);
  }
}

void panel_symm_alpha(i32 n, i32 nrhs, double alpha, const double* A, const double* B, i32 ldb, double* C, i32 ldc,
                      i32 K, i32 b, decltype(&dsymm_) symm, decltype(&dgemm_) gemm) {
  if (nrhs < 1) return;
  clear(n, nrhs, C, ldc);
  const int r = nrhs, lb = ldb, lc = ldc;
  for (i64 P = K; P >= 1; --P) {
    const panel p = panel_of(n, K, b, P);
    const int ld = int(p.ld);
    if (P < K) {
      // The rectangle is stored once but stands for both triangles: as stored it feeds the rows
      // below, transposed it feeds the panel's own rows.
      gemm("N", "N", &p.below, &r, &p.nb, &alpha, A + p.off + b, &ld, B + p.o, &lb, &d_one, C + P * b, &lc, 1, 1);
      gemm("T", "N", &p.nb, &r, &p.below, &alpha, A + p.off + b, &ld, B + P * b, &lb, &d_one, C + p.o, &lc, 1, 1);
    }
    symm("L", "L", &p.nb, &r, &alpha, A + p.off, &ld, B + p.o, &lb, &d_one, C + p.o, &lc, 1, 1);
  }
}

void panel_symm_one(i32 n, i32 nrhs, double* C, i32 ldc, const double* A, i32 K, i32 b, const double* B,
                    decltype(&dsymm_) symm, decltype(&dgemm_) gemm) {
  if (nrhs < 1) return;
  clear(n, nrhs, C, ldc);
  const int r = nrhs, lb = n, lc = ldc, bb = b;
  for (i64 P = 1; P <= K; ++P) {
    const panel p = panel_of(n, K, b, P);
    const int ld = int(p.ld);
    symm("L", "L", &p.nb, &r, &d_one, A + p.off, &ld, B + p.o, &lb, &d_one, C + p.o, &lc, 1, 1);
    if (P < K) {
      gemm("T", "N", &bb, &r, &p.below, &d_one, A + p.off + b, &ld, B + P * b, &lb, &d_one, C + p.o, &lc, 1, 1);
      gemm("N", "N", &p.below, &r, &bb, &d_one, A + p.off + b, &ld, B + p.o, &lb, &d_one, C + P * b, &lc, 1, 1);
    }
  }
}

} // namespace tessaly
