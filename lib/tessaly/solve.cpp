// Tessaly solves: dense kernels per supernode (the diagonal block's triangle in column loops, the
// rows below in one product and one scatter or gather), for one vector and for blocks of them.
#include "tessaly/solve.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/timers.hpp"
#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "tessaly/columns.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// Supernode s (0-based) of the factor: first column f0 (0-based), width w, nb rows below at
// rows[0 ..] (1-based values), values from sx2[vp] (0-based).
struct snode_view {
  i64 f0 = 0, w = 0, nb = 0, vp = 0;
  bool packed = false;
  const i32* rows = nullptr;
};

snode_view supernode(const factor_view& f, i32 s) {
  const symbolic_record& y = *f.sym;
  snode_view v;
  v.f0 = y.snode.data()[s] - 1;
  v.w = y.snode.data()[s + 1] - y.snode.data()[s];
  v.nb = y.rowptr.data()[s + 1] - y.rowptr.data()[s];
  v.vp = y.valptr.data()[s] - 1;
  v.packed = panel_packed(v.w, v.nb, f.SM);
  if (v.packed) v.nb = 0;  // a panel-packed supernode has no rows below
  v.rows = y.rowind.data() + (y.rowptr.data()[s] - 1);
  return v;
}

// The place in sx2 of the diagonal entry of local column c; the entries of the rows below it in
// the diagonal block follow it directly in both storage forms.
i64 diagonal_at(const factor_view& f, const snode_view& v, i64 c) { return v.vp + f.sym->dpos.data()[v.f0 + c] - 1; }

// The rows below of local column c (full form).
const double* below_of(const factor_view& f, const snode_view& v, i64 c) {
  return f.sx2.data() + v.vp + v.w * v.w + v.nb * c;
}

// Sum of a(i)·b(i), i < m, in eight running sums (a fixed order, so that the compiler may keep
// them in vector registers).
double dot(const double* a, const double* b, i64 m) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  i64 i = 0;
  for (; i + 8 <= m; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
  double t = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
  for (; i < m; ++i) t += a[i] * b[i];
  return t;
}

// Whether the pivot of local column c is skipped: constrained, or not greater than 0 (NaN
// included).
bool skipped(const factor_view& f, const snode_view& v, i64 c) {
  return constrained(f, v.f0 + c) || !(f.sx2[std::size_t(diagonal_at(f, v, c))] > 0.0);
}

bool any_skipped(const factor_view& f, const snode_view& v) {
  for (i64 c = 0; c < v.w; ++c)
    if (skipped(f, v, c)) return true;
  return false;
}

// The BLAS's matrix-vector routines on the calling thread's thread count (one: the solves set it).
void gemv(const char* trans, i64 m, i64 n, double alpha, const double* a, i64 lda, const double* x, double beta,
          double* y) {
  const int M = int(m), N = int(n), la = int(lda), one = 1;
  dgemv_(trans, &M, &N, &alpha, a, &la, x, &one, &beta, y, &one, 1);
}
void trsv(const char* trans, bool unit, i64 n, const double* a, i64 lda, double* x) {
  const int N = int(n), la = int(lda), one = 1;
  dtrsv_("L", trans, unit ? "U" : "N", &N, a, &la, x, &one, 1, 1, 1);
}

// The panels of a panel-packed supernode: panel q holds local columns q·SM .. q·SM+width-1 and its
// rows from q·SM at the leading dimension ld.
struct panel {
  i64 c0, width, below, ld;
  const double* p;
};
panel panel_of(const factor_view& f, const snode_view& v, i64 q) {
  const i64 SM = f.SM, np = ceil_div(v.w, SM);
  panel pl;
  pl.c0 = q * SM;
  pl.width = std::min(SM, v.w - pl.c0);
  pl.below = v.w - pl.c0 - pl.width;
  pl.ld = SM * (np - q);
  pl.p = f.sx2.data() + v.vp + SM * SM * (q * (2 * np - q + 1) / 2);
  return pl;
}

// Supernodes at least this wide, without a column that the tests set to 0, take the BLAS's
// triangular solve for their diagonal block; rows below of more values than gemv_entries its
// matrix-vector product.
constexpr i64 trsv_width = 32;
constexpr i64 gemv_entries = 4096;

// ---------------------------------------------------------------------------------------------
// One vector x (n values, pivot order).

// The diagonal block of the forward solve: the multipliers x(f0 ..) in place, an exact zero, a
// constrained column or one without a positive pivot giving 0 and updating nothing (a wide
// supernode without such a pivot through the BLAS's triangular solve, panel by panel when it is
// panel-packed). True when a multiplier is not zero.
bool lower_block_vec(const factor_view& f, const snode_view& v, double* x, bool unit) {
  const double* L = f.sx2.data();
  double* xs = x + v.f0;
  if (v.w >= trsv_width && !any_skipped(f, v)) {
    if (std::all_of(xs, xs + v.w, [](double e) { return e == 0.0; })) return false;
    if (!v.packed) {
      trsv("N", unit, v.w, L + v.vp, v.w, xs);
      return true;
    }
    for (i64 q = 0, np = ceil_div(v.w, f.SM); q < np; ++q) {
      const panel pl = panel_of(f, v, q);
      trsv("N", unit, pl.width, pl.p, pl.ld, xs + pl.c0);
      if (pl.below > 0)
        gemv("N", pl.below, pl.width, -1.0, pl.p + pl.width, pl.ld, xs + pl.c0, 1.0, xs + pl.c0 + pl.width);
    }
    return true;
  }
  bool any = false;
  for (i64 c = 0; c < v.w; ++c) {
    double xc = xs[c];
    if (xc == 0.0 || constrained(f, v.f0 + c)) {
      xs[c] = 0.0;
      continue;
    }
    const i64 d = diagonal_at(f, v, c);
    const double p = L[d];
    if (!(p > 0.0)) {
      xs[c] = 0.0;
      continue;
    }
    if (!unit) xc /= p;
    xs[c] = xc;
    any = true;
    const double* l = L + d;
    for (i64 i = 1, m = v.w - 1 - c; i <= m; ++i) xs[c + i] -= l[i] * xc;
  }
  return any;
}

// x(rows below) -= B·x(f0 ..): the product into t (nb values), four columns a pass, then one
// scatter.
void lower_below_vec(const factor_view& f, const snode_view& v, double* x, double* t) {
  const double* xs = x + v.f0;
  const i64 nb = v.nb;
  if (nb * v.w >= gemv_entries) {
    gemv("N", nb, v.w, 1.0, below_of(f, v, 0), nb, xs, 0.0, t);
    for (i64 r = 0; r < nb; ++r) x[v.rows[r] - 1] -= t[r];
    return;
  }
  std::fill(t, t + nb, 0.0);
  i64 c = 0;
  for (; c + 4 <= v.w; c += 4) {
    const double x0 = xs[c], x1 = xs[c + 1], x2 = xs[c + 2], x3 = xs[c + 3];
    if (x0 == 0.0 && x1 == 0.0 && x2 == 0.0 && x3 == 0.0) continue;
    const double *b0 = below_of(f, v, c), *b1 = b0 + nb, *b2 = b1 + nb, *b3 = b2 + nb;
    for (i64 r = 0; r < nb; ++r) t[r] += ((b0[r] * x0 + b1[r] * x1) + (b2[r] * x2 + b3[r] * x3));
  }
  for (; c < v.w; ++c) {
    const double xc = xs[c];
    if (xc == 0.0) continue;
    const double* b = below_of(f, v, c);
    for (i64 r = 0; r < nb; ++r) t[r] += b[r] * xc;
  }
  for (i64 r = 0; r < nb; ++r) x[v.rows[r] - 1] -= t[r];
}

// The backward solve of one supernode: x(f0 ..) less B'·x(rows below) (gathered into g), then the
// diagonal block's transposed triangle, columns descending.
void upper_supernode_vec(const factor_view& f, const snode_view& v, double* x, bool unit, double* g) {
  const double* L = f.sx2.data();
  double* xs = x + v.f0;
  if (v.nb > 0) {
    for (i64 r = 0; r < v.nb; ++r) g[r] = x[v.rows[r] - 1];
    if (v.nb * v.w >= gemv_entries)
      gemv("T", v.nb, v.w, -1.0, below_of(f, v, 0), v.nb, g, 1.0, xs);
    else
      for (i64 c = 0; c < v.w; ++c) xs[c] -= dot(below_of(f, v, c), g, v.nb);
  }
  if (v.w >= trsv_width && !any_skipped(f, v)) {
    if (!v.packed) return trsv("T", unit, v.w, L + v.vp, v.w, xs);
    for (i64 q = ceil_div(v.w, f.SM) - 1; q >= 0; --q) {
      const panel pl = panel_of(f, v, q);
      if (pl.below > 0)
        gemv("T", pl.below, pl.width, -1.0, pl.p + pl.width, pl.ld, xs + pl.c0 + pl.width, 1.0, xs + pl.c0);
      trsv("T", unit, pl.width, pl.p, pl.ld, xs + pl.c0);
    }
    return;
  }
  for (i64 c = v.w - 1; c >= 0; --c) {
    const i64 d = diagonal_at(f, v, c);
    const double p = L[d];
    if (constrained(f, v.f0 + c) || !(p > 0.0)) {
      xs[c] = 0.0;
      continue;
    }
    const double t = xs[c] - dot(L + d + 1, xs + c + 1, v.w - 1 - c);
    xs[c] = unit ? t : t / p;
  }
}

// D z = y for the columns of one supernode.
void diagonal_supernode_vec(const factor_view& f, const snode_view& v, double* x) {
  for (i64 c = 0; c < v.w; ++c) {
    double& e = x[v.f0 + c];
    const double p = f.sx2[std::size_t(diagonal_at(f, v, c))];
    e = (e != 0.0 && !constrained(f, v.f0 + c) && p > 0.0) ? e / p : 0.0;
  }
}

// The largest number of rows below a supernode: the view's bound, or found.
i64 rows_below_bound(const factor_view& f) {
  if (f.max_rows > 0) return f.max_rows;
  const symbolic_record& y = *f.sym;
  i64 m = 0;
  for (i32 s = 1; s <= y.ns(); ++s) m = std::max(m, y.rowptr(s + 1) - y.rowptr(s));
  return m;
}

// The work of the rows below: the caller's when it is long enough, else held here.
double* below_work(const factor_view& f, std::span<double> work, std::vector<double>& own) {
  const i64 need = rows_below_bound(f);
  if (i64(work.size()) >= need) return work.data();
  own.assign(std::size_t(std::max<i64>(need, 1)), 0.0);
  return own.data();
}

// ---------------------------------------------------------------------------------------------
// A block of k right-hand sides by rows, X(k, n): the k values of equation j (pivot order) at
// X + j·k, so that every update of a column's loops runs over adjacent values and a supernode's
// rows of X are one k x w block.

// Supernodes whose values are fewer than this go column by column; larger ones through the BLAS.
constexpr i64 blas_entries = 2048;

const char* diag_of(bool unit) { return unit ? "U" : "N"; }

void gemm(const char* ta, const char* tb, i64 m, i64 n, i64 k, double alpha, const double* a, i64 lda,
          const double* b, i64 ldb, double beta, double* c, i64 ldc) {
  const int M = int(m), N = int(n), K = int(k), la = int(lda), lb = int(ldb), lc = int(ldc);
  dgemm_(ta, tb, &M, &N, &K, &alpha, a, &la, b, &lb, &beta, c, &lc, 1, 1);
}

// B := B·op(A)^-1 for the lower triangle A.
void trsm_right(const char* transa, const char* diag, i64 m, i64 n, const double* a, i64 lda, double* b, i64 ldb) {
  const int M = int(m), N = int(n), la = int(lda), lb = int(ldb);
  const double one = 1.0;
  dtrsm_("R", "L", transa, diag, &M, &N, &one, a, &la, b, &lb, 1, 1, 1, 1);
}

// x -= l·y over k values.
void subtract(double* x, double l, const double* y, i64 k) {
  for (i64 i = 0; i < k; ++i) x[i] -= l * y[i];
}

// The forward solve of one supernode column by column, with the tests of the vector kernel.
void lower_supernode_rows(const factor_view& f, const snode_view& v, double* X, i64 k, bool unit) {
  const double* L = f.sx2.data();
  for (i64 c = 0; c < v.w; ++c) {
    double* xj = X + (v.f0 + c) * k;
    const i64 d = diagonal_at(f, v, c);
    if (constrained(f, v.f0 + c) || !(L[d] > 0.0)) {
      std::fill(xj, xj + k, 0.0);
      continue;
    }
    if (!unit)
      for (i64 i = 0; i < k; ++i) xj[i] /= L[d];
    for (i64 i = 1, m = v.w - 1 - c; i <= m; ++i) subtract(xj + i * k, L[d + i], xj, k);
    const double* b = v.nb > 0 ? below_of(f, v, c) : nullptr;
    for (i64 r = 0; r < v.nb; ++r) subtract(X + i64(v.rows[r] - 1) * k, b[r], xj, k);
  }
}

// The backward solve of one supernode column by column.
void upper_supernode_rows(const factor_view& f, const snode_view& v, double* X, i64 k, bool unit) {
  const double* L = f.sx2.data();
  for (i64 c = v.w - 1; c >= 0; --c) {
    double* xj = X + (v.f0 + c) * k;
    const i64 d = diagonal_at(f, v, c);
    if (constrained(f, v.f0 + c) || !(L[d] > 0.0)) {
      std::fill(xj, xj + k, 0.0);
      continue;
    }
    for (i64 i = 1, m = v.w - 1 - c; i <= m; ++i) subtract(xj, L[d + i], xj + i * k, k);
    const double* b = v.nb > 0 ? below_of(f, v, c) : nullptr;
    for (i64 r = 0; r < v.nb; ++r) subtract(xj, b[r], X + i64(v.rows[r] - 1) * k, k);
    if (!unit)
      for (i64 i = 0; i < k; ++i) xj[i] /= L[d];
  }
}

// Forward solve of one supernode on the block; y: nb·k values of work.
void lower_supernode_block(const factor_view& f, const snode_view& v, double* X, i64 k, bool unit, double* y) {
  if (v.w * (v.w + v.nb) < blas_entries || any_skipped(f, v)) return lower_supernode_rows(f, v, X, k, unit);
  double* xs = X + v.f0 * k;  // k x w
  if (v.packed) {
    for (i64 q = 0, np = ceil_div(v.w, f.SM); q < np; ++q) {
      const panel pl = panel_of(f, v, q);
      double* xq = xs + pl.c0 * k;
      trsm_right("T", diag_of(unit), k, pl.width, pl.p, pl.ld, xq, k);
      if (pl.below > 0)
        gemm("N", "T", k, pl.below, pl.width, -1.0, xq, k, pl.p + pl.width, pl.ld, 1.0, xq + pl.width * k, k);
    }
    return;
  }
  trsm_right("T", diag_of(unit), k, v.w, f.sx2.data() + v.vp, v.w, xs, k);
  if (v.nb == 0) return;
  gemm("N", "T", k, v.nb, v.w, 1.0, xs, k, below_of(f, v, 0), v.nb, 0.0, y, k);
  for (i64 r = 0; r < v.nb; ++r) subtract(X + i64(v.rows[r] - 1) * k, 1.0, y + r * k, k);
}

// Backward solve of one supernode on the block; g: nb·k values of work.
void upper_supernode_block(const factor_view& f, const snode_view& v, double* X, i64 k, bool unit, double* g) {
  if (v.w * (v.w + v.nb) < blas_entries || any_skipped(f, v)) return upper_supernode_rows(f, v, X, k, unit);
  double* xs = X + v.f0 * k;
  if (v.packed) {
    for (i64 q = ceil_div(v.w, f.SM) - 1; q >= 0; --q) {
      const panel pl = panel_of(f, v, q);
      double* xq = xs + pl.c0 * k;
      if (pl.below > 0)
        gemm("N", "N", k, pl.width, pl.below, -1.0, xq + pl.width * k, k, pl.p + pl.width, pl.ld, 1.0, xq, k);
      trsm_right("N", diag_of(unit), k, pl.width, pl.p, pl.ld, xq, k);
    }
    return;
  }
  if (v.nb > 0) {
    for (i64 r = 0; r < v.nb; ++r) {
      const double* x = X + i64(v.rows[r] - 1) * k;
      std::copy(x, x + k, g + r * k);
    }
    gemm("N", "N", k, v.w, v.nb, -1.0, g, k, below_of(f, v, 0), v.nb, 1.0, xs, k);
  }
  trsm_right("N", diag_of(unit), k, v.w, f.sx2.data() + v.vp, v.w, xs, k);
}

// L (D) L' X = B in place on the block by rows, every BLAS call on the calling thread's one thread.
void solve_block(const factor_view& f, double* X, i64 k, bool unit, double* work) {
  const i32 ns = f.sym->ns();
  if (k == 1) {
    for (i32 s = 0; s < ns; ++s) {
      const snode_view v = supernode(f, s);
      if (lower_block_vec(f, v, X, unit) && v.nb > 0) lower_below_vec(f, v, X, work);
    }
    if (unit)
      for (i32 s = 0; s < ns; ++s) diagonal_supernode_vec(f, supernode(f, s), X);
    for (i32 s = ns - 1; s >= 0; --s) upper_supernode_vec(f, supernode(f, s), X, unit, work);
    return;
  }
  for (i32 s = 0; s < ns; ++s) lower_supernode_block(f, supernode(f, s), X, k, unit, work);
  if (unit)
    for (i32 s = 0; s < ns; ++s) {
      const snode_view v = supernode(f, s);
      for (i64 c = 0; c < v.w; ++c) {
        double* x = X + (v.f0 + c) * k;
        const double p = f.sx2[std::size_t(diagonal_at(f, v, c))];
        if (constrained(f, v.f0 + c) || !(p > 0.0))
          std::fill(x, x + k, 0.0);
        else
          for (i64 i = 0; i < k; ++i) x[i] /= p;
      }
    }
  for (i32 s = ns - 1; s >= 0; --s) upper_supernode_block(f, supernode(f, s), X, k, unit, work);
}

} // namespace

factor_view factor_view_of(const solver_state& s) {
  factor_view f;
  f.n = static_cast<i32>(s.ip(ip_n));
  f.sym = &s.symbolic;
  f.sx2 = {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())};
  f.SM = s.ip(ip_panel);
  f.max_rows = std::max<i64>(s.ip(ip_max_count), 0);
  if (s.factor.cflag.size() == f.n) f.cflag = {s.factor.cflag.data(), std::size_t(f.n)};
  return f;
}

i32 solve_lower(const factor_view& f, std::span<double> x, bool unit, std::span<double> work) {
  if (f.n < 1) return 1;
  const dense::blas_team one(0.0, dense::blas_team::one_thread);
  std::vector<double> own;
  double* t = below_work(f, work, own);
  for (i32 s = 0; s < f.sym->ns(); ++s) {
    const snode_view v = supernode(f, s);
    if (lower_block_vec(f, v, x.data(), unit) && v.nb > 0) lower_below_vec(f, v, x.data(), t);
  }
  return 0;
}

i32 solve_upper(const factor_view& f, std::span<double> x, bool unit, std::span<double> work) {
  if (f.n < 1) return 1;
  const dense::blas_team one(0.0, dense::blas_team::one_thread);
  std::vector<double> own;
  double* g = below_work(f, work, own);
  for (i32 s = f.sym->ns() - 1; s >= 0; --s) upper_supernode_vec(f, supernode(f, s), x.data(), unit, g);
  return 0;
}

void solve_diagonal(const factor_view& f, std::span<double> x) {
  for (i32 s = 0; s < f.sym->ns(); ++s) diagonal_supernode_vec(f, supernode(f, s), x.data());
}

namespace {

bool all_finite(const double* v, i64 m) {
  bool ok = true;
  for (i64 i = 0; i < m; ++i) ok = ok && std::isfinite(v[i]);
  return ok;
}

} // namespace

bool solve_columns(const factor_view& f, bool unit, std::int32_t nrhs, const block_copy& gather,
                   const block_copy& scatter) {
  const i64 n = f.n;
  if (n < 1 || nrhs < 1) return true;
  // Blocks of at most solve_chunk right-hand sides, as even as they go.
  const i64 chunks = (i64(nrhs) + solve_chunk - 1) / solve_chunk;
  const i64 rows = rows_below_bound(f);
  const double flops = 4.0 * double(f.sx2.size()) * double(nrhs) / double(chunks);
  std::vector<char> finite(std::size_t(chunks), 1);
  dense::serial_blas_each(chunks, flops, [&](i64 c) {
    const i64 k0 = nrhs * c / chunks, k = nrhs * (c + 1) / chunks - k0;
    std::vector<double> W(std::size_t(n * k)), work(std::size_t(std::max<i64>(rows * k, 1)));
    gather(k0, k, W.data());
    solve_block(f, W.data(), k, unit, work.data());
    finite[std::size_t(c)] = all_finite(W.data(), n * k);
    scatter(k0, k, W.data());
  });
  return std::all_of(finite.begin(), finite.end(), [](char ok) { return ok != 0; });
}

i32 solve_one(solver_state& s, std::span<const double> rhs, std::span<double> sol) {
  if (s.step() != step_numeric) return st_step;
  const i64 n = s.ip(ip_n);
  if (i64(rhs.size()) != n || i64(sol.size()) != n) return st_arguments;
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  const factor_view f = factor_view_of(s);
  // The work vector (n, then the rows below a supernode) is kept between calls; a worker thread,
  // which may solve beside the calling thread, has its own.
  std::vector<double> own;
  std::vector<double>& held = rt::on_worker() ? own : s.factor.solve_work;
  const std::size_t need = std::size_t(n + std::max<i64>(f.max_rows, 1));
  if (held.size() < need) held.assign(need, 0.0);
  const std::span<double> work(held.data(), std::size_t(n));
  const std::span<double> below(held.data() + n, held.size() - std::size_t(n));
  const i32* perm = s.ordering.perm.data();
  for (i64 i = 0; i < n; ++i) work[std::size_t(i)] = rhs[std::size_t(perm[i] - 1)];
  if (s.ip(ip_constraints) > 0 && !f.cflag.empty())
    for (i64 i = 0; i < n; ++i)
      if (constrained(f, i)) work[std::size_t(i)] = 0.0;
  std::fill(sol.begin(), sol.end(), 0.0);
  const bool unit = s.ip(ip_factor_type) != 1;
  if (solve_lower(f, work, unit, below) != 0) return st_solution;
  if (unit) solve_diagonal(f, work);
  if (solve_upper(f, work, unit, below) != 0) return st_solution;
  // A factor that overflowed (an indefinite matrix whose pivots the pivot test set aside) or a
  // right-hand side that is not finite gives no solution.
  if (!all_finite(work.data(), n)) return st_solution;
  for (i64 i = 0; i < n; ++i) sol[std::size_t(perm[i] - 1)] = work[std::size_t(i)];
  s.rp(rp_solve_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_solve_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

i32 msolve(solver_state& s, bool trans, i32 nrhs, sparse::mat_ref<double> X, bool preperm, bool postperm,
           i32 level) {
  if (s.step() != step_numeric) return st_step;
  const i64 n = s.ip(ip_n);
  const i64 rows = trans ? nrhs : n, cols = trans ? n : nrhs;
  const i64 m = std::abs(i64(level));
  if (m >= 3) {
    rt::write(6, "(a)", " multiple-solution -----");
    rt::write(6, "(a,i5)", "   nrhs       = ", nrhs);
    rt::write(6, "(a,l5)", "   trans      = ", trans);
    rt::write(6, "(a,i10)", "   rows order = ", rows);
    rt::write(6, "(a,i10)", "   cols order = ", cols);
  }
  if (nrhs < 0 || X.rows != rows || X.cols != cols || (X.p == nullptr && rows * cols > 0)) return st_size;
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  const factor_view f = factor_view_of(s);
  const bool flags = s.ip(ip_constraints) > 0 && !f.cflag.empty();
  const bool unit = s.ip(ip_factor_type) != 1;
  if (!trans) {
    for (i64 k = 1; k <= nrhs && m >= 3; ++k) {
      rt::write(6, "(a,i5)", " - lower solution;    rhs=", k);
      if (n < 1) return st_solution;
      rt::write(6, "(a,i5)", " - diagonal solution; rhs=", k);
      rt::write(6, "(a,i5)", " - upper solution;    rhs=", k);
    }
    if (n < 1 && nrhs > 0) return st_solution;
  } else {
    if (m >= 3) rt::write(6, "(a)", " - lower solution; multiple rhs");
    if (n < 1 || nrhs < 1) return st_solution;
    if (m >= 3) {
      rt::write(6, "(a)", " - diagonal solution; multiple rhs");
      rt::write(6, "(a)", " - upper solution; multiple rhs");
    }
  }
  // Blocks of right-hand sides are copied into the factor's order (or as they stand), solved and
  // copied back, side by side: right-hand side k of equation i is X(i, k) in the
  // column layout, X(k, i) in the transposed one.
  auto at = [&](i64 i, i64 k) -> double& { return trans ? X(k, i) : X(i, k); };
  // The copies walk the caller's equations in order (its columns read and written as they lie),
  // each to its place in the factor's order.
  const i32* iperm = s.ordering.iperm.data();
  auto gather = [&](i64 k0, i64 k, double* W) {
    for (i64 e = 1; e <= n; ++e) {
      const i64 i = preperm ? iperm[e - 1] - 1 : e - 1;
      const bool zero = preperm && flags && constrained(f, i);
      for (i64 j = 0; j < k; ++j) W[i * k + j] = zero ? 0.0 : at(e, k0 + j + 1);
    }
  };
  auto scatter = [&](i64 k0, i64 k, const double* W) {
    for (i64 e = 1; e <= n; ++e) {
      const i64 i = postperm ? iperm[e - 1] - 1 : e - 1;
      for (i64 j = 0; j < k; ++j) at(e, k0 + j + 1) = W[i * k + j];
    }
  };
  if (!solve_columns(f, unit, nrhs, gather, scatter)) return st_solution;
  s.rp(rp_solve_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_solve_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

} // namespace tessaly
