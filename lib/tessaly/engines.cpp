// Tessaly numeric factorization engines: update schedule, memory simulation, the two left-looking
// engines with their update and diagonal-block kernels, conversion to L D L' and log-determinant.
#include "tessaly/engines.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/wrappers.hpp"
#include "runtime/array.hpp"
#include "runtime/parallel.hpp"
#include "tessaly/engines_internal.hpp"
#include "tessaly/left_looking_internal.hpp"
#include "tessaly/update_kernels.hpp"
#include "tessaly/sized_blas.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using detail::geometry;
using detail::target;
using detail::update_of;
using detail::walk_schedule;

// BLAS routines take scalars by address, so the increments and factors shared by the calls below
// have to be objects and not literals.
const int one = 1;
const double d_one = 1.0, d_minus_one = -1.0, d_zero = 0.0;

// Narrows to the 4-byte integers of the BLAS interface without a check, so counts and leading
// dimensions passed through here must fit in 31 bits.
int int4(i64 v) { return static_cast<int>(v); }


// The pivot test; a NaN fails it.
bool zero_pivot(double c, double d, double abs_tol, double rel_tol) { return !(c > abs_tol) || !(d > c * rel_tol); }

// The column loop of the diagonal blocks with the pivot test on an nb x nb block.
void column_loop(i64 nb, double* A, i64 lda, const double* copy, i32* flags, double abs_tol, double rel_tol,
                 i32& zeros, const dense_kernels& k) {
  // Left-looking: column j takes in columns 1..j-1 of the block when its turn comes. copy holds
  // the reference diagonal of the pivot test, so it must be taken before the elimination inside
  // the block starts. zeros is added to, not reset.
  const int ld = int4(lda);
  for (i64 j = 1; j <= nb; ++j) {
    double* ajj = A + (j - 1) + (j - 1) * lda;
    const int left = int4(j - 1), below = int4(nb - j);
    // Row j left of the diagonal already holds finished factor values, so the dot product of that
    // row with itself is the part of the pivot explained by the earlier columns.
    const double d = *ajj - k.ddot(&left, A + (j - 1), &ld, A + (j - 1), &ld);
    // With copy 4.0, abs_tol 0 and rel_tol 1e-8, a remainder d of 1e-9 is not above 4e-8, so the
    // column counts as dependent.
    if (zero_pivot(copy[j - 1], d, abs_tol, rel_tol)) {
      *ajj = 1.0;
      ++zeros;
      flags[j - 1] = -1;
      // The zeros under the unit pivot make later columns of this block take nothing from column
      // j. Flags of accepted columns are left as the caller set them.
      if (below > 0) k.dscal(&below, &d_zero, ajj + 1, &one);
    } else {
      const double s = std::sqrt(d);
      *ajj = s;
      if (below > 0) {
        const double inv = 1.0 / s;
        k.dgemv("N", &below, &left, &d_minus_one, A + j, &ld, A + (j - 1), &ld, &d_one, ajj + 1, &one, 1);
        k.dscal(&below, &inv, ajj + 1, &one);
      }
    }
  }
}

// The panels of a panel-packed block of t columns: each panel updated by the earlier ones
// (DGEMM, rows in blocks of row_block), its leading square factorized by square(panel, ld,
// columns), the rows below it solved (DTRSM, in the same blocks). Stops at a non-zero info of
// square.
template <class Square>
i32 factor_panels(i64 t, double* block, i64 SM, i64 np, const dense_kernels& k, Square square) {
  using detail::row_block;
  // Panel q stores SM*(np-q) rows, counted from its own first column. With t = 10, SM = 4 and np =
  // 3 the leading dimensions are 12, 8 and 4; the last panel has nbq = 2 real columns and m = 2
  // real rows, the rest being padding.
  for (i64 q = 0; q < np; ++q) {
    const i64 ldq = SM * (np - q), nbq = std::min(SM, t - q * SM), m = t - q * SM;
    double* P = block + panel_offset(np, SM, q);
    const int b = int4(SM), ld = int4(ldq);
    if (q > 0)
      detail::one_thread_calls(ceil_div(m, row_block), double(row_block) * double(SM) * double(SM) * double(q), [&](i64 c) {
        const i64 r = c * row_block;
        const int rows = int4(std::min(row_block, m - r));
        for (i64 p = 0; p < q; ++p) {
          // The rows of panel p level with the top of panel q start (q-p)*SM down. Their first SM
          // rows, transposed, are the right factor for each block, and the rows from r on are the
          // left one. Blocks write disjoint rows of P and read finished panels, so their order
          // does not matter.
          const double* A = block + panel_offset(np, SM, p) + (q - p) * SM;
          const int ldp = int4(SM * (np - p));
          k.dgemm("N", "T", &rows, &b, &b, &d_minus_one, A + r, &ldp, A, &ldp, &d_one, P + r, &ld, 1, 1);
        }
      });
    i32 info = 0;
    {
      const one_thread_blas one;  // the same bits whatever the threads
      info = square(P, ldq, nbq);
    }
    if (info != 0) return info;
    if (q < np - 1) {
      const i64 below = ldq - SM;
      // Each row below the square is solved on its own against the finished triangle, so the split
      // into row blocks needs no exchange between them.
      detail::one_thread_calls(ceil_div(below, row_block), double(row_block) * double(nbq) * double(nbq), [&](i64 c) {
        const i64 r = c * row_block;
        const int rows = int4(std::min(row_block, below - r)), cols = int4(nbq);
        k.dtrsm("R", "L", "T", "N", &rows, &cols, &d_one, P, &ld, P + SM + r, &ld, 1, 1, 1, 1);
      });
    }
  }
  return 0;
}

// The engines' column path: the schedule with one DAXPY per column of K for each update column,
// then diag(g, x) factorizes J's diagonal block (returning info and adding to the zero count).
// hooks (may be null) change the diagonal positions and the kernels of cases C and D and watch the
// steps.
template <class Diag>
void left_looking(const symbolic_record& sym, std::span<double> sx2, const engine_settings& set,
                  const dense_kernels& k, Diag diag, i32& rank, i32& info,
                  const detail::left_looking_hooks* hooks = nullptr) {
  rank = sym.n();
  info = 0;
  if (sym.ns() < 1) return;
  const i64 SM = set.SM;
  // The store begins at zero and every user puts zeros back after use, because the updates add
  // into it. For a dense target, words 1..LJ collect its updates and the column being built
  // follows from LJ+1; a packed target has LJ = 0 and builds at word 1.
  rt::Array<double> store_array(std::max<i64>(set.work_size, 1), 1, 0.0);
  double* store = store_array.data() - 1;  // words 1 .. work_size
  [[maybe_unused]] const i64 words = set.work_size;  // the bound the test build checks
  std::vector<i32> rel_array(std::size_t(std::max<i64>(set.max_rows, 1)) + 1), map;
  // rel counts from the end of J's R rows: the 0-based row p has rel = R-1-p. That is why column
  // and word numbers below are found by subtracting it.
  i32* rel = rel_array.data();  // rel[1 .. r]
  double* x = sx2.data() - 1;  // positions from 1
  bool held = false;
  i64 LJ = 0;
  const i64* own_dpos = hooks ? hooks->dpos : nullptr;
  const bool kernels = hooks && hooks->update_kernels;
  // Positions given by the hooks replace the record's own; both are 1-based within the values of
  // the supernode.
  auto dpos = [&](i32 j) { return own_dpos ? own_dpos[j - 1] : sym.dpos(j); };
  auto call = [](const auto& f, auto... a) {
    if (f) f(a...);
  };
  // Last word of packed column c (from 0), where column c keeps rows c..R-1. With t = 2 and W = 3
  // the columns end at words 5 and 9, and 9 is also LJ. Row p lies at e - rel: row 3 of column 1
  // has rel 1, hence word 8.
  auto e = [](const target& g, i64 c) { return (c + 1) * g.W + (c + 1) * (2 * g.t - c) / 2; };
  auto begin = [&](const target& g) {
    held = false;
    LJ = g.packed ? 0 : g.W * g.t + g.t * (g.t + 1) / 2;
    if (hooks) call(hooks->begin, g.J);
  };
  auto apply = [&](const target& g, const update_of& u) {
    const i64 f = sym.snode(u.K), ncol = sym.snode(u.K + 1) - f, mK = sym.rowptr(u.K + 1) - sym.rowptr(u.K);
    // K is read as a dense ncol x ncol block followed by its mK lower rows. Starting mK - r rows
    // down leaves the last r rows, of which the first cnt fall in J's columns.
    const double* LK = x + (sym.valptr(u.K) + ncol * ncol + mK - u.r);  // (i, c) at LK[(i-1) + (c-1)·mK]
    RT_CHECK_INDEX("relative index", u.r, 0, set.max_rows);
    for (i64 i = 1; i <= u.r; ++i) rel[i] = map[std::size_t(u.rows[i - 1])];
    const int kc = int4(ncol), ld = int4(mK);
    // The column path: one DAXPY per column of K for each update column.
    double* w = store + (g.packed ? 1 : LJ + 1);
    // Adds to w the products of row m of K with rows m..r. col[0] is the entry of row m, so col
    // serves both as the factor and as the vector; w has to be zero on entry.
    auto build = [&](i64 m) {
      const int len = int4(u.r - m + 1);
      RT_CHECK_INDEX("work store", (g.packed ? 0 : LJ) + len, 0, words);
      for (i64 c = 1; c <= ncol; ++c) {
        const double* col = LK + (c - 1) * mK + (m - 1);
        k.daxpy(&len, col, col, &one, w, &one);
      }
    };
    if (g.packed && !u.contiguous) {
      RT_CHECK_INDEX("work store", u.r, 0, words);
      if (kernels) {
        const i64* d = own_dpos ? own_dpos + (g.f - 1) : &sym.dpos(g.f);
        snll_update_panel_scatter_positions(int4(u.r), kc, int4(u.cnt), LK, int4(g.t), ld, d, x + g.v, rel, w,
                                            k.daxpy);
      } else {
        snll_update_panel_scatter(int4(u.r), kc, int4(u.cnt), LK, int4(g.t), ld, x + g.v, g.np, SM, rel, w, k);
      }
      return;
    }
    if (kernels && !g.packed && !u.contiguous) {  // case C
      RT_CHECK_INDEX("work store", LJ + u.r, 0, words);
      snll_update_store_scatter(int4(u.r), kc, int4(u.cnt), LK, int4(g.t), int4(g.W), ld, store + 1, rel, w,
                                k.daxpy);
      // held records that the store has something to subtract, so a target without updates skips
      // that pass in end.
      held = held || u.cnt > 0;
      return;
    }
    for (i64 m = 1; m <= u.cnt; ++m) {
      // Row m of K names the column of J to update, turned here from a distance to the end into a
      // 0-based column.
      const i64 cm = g.R - 1 - rel[m];
      const int len = int4(u.r - m + 1);
      if (g.packed) {  // case B: straight into the panel column
        // Consecutive rows of a panel column are adjacent in memory, so a contiguous update needs
        // neither the store nor a scatter. The sign is in alpha, since nothing is subtracted
        // later.
        double* y = x + (g.v + dpos(g.f + i32(cm)) - 1);
        for (i64 c = 1; c <= ncol; ++c) {
          const double* col = LK + (c - 1) * mK + (m - 1);
          const double alpha = -col[0];
          k.daxpy(&len, &alpha, col, &one, y, &one);
        }
        continue;
      }
      build(m);
      const i64 base = e(g, cm);
      if (u.contiguous) {  // case A
        // Consecutive rows occupy consecutive words, so the first row's word places the whole
        // vector.
        const i64 word = base - rel[m];
        RT_CHECK_INDEX("work store", word + len - 1, 1, words);
        k.daxpy(&len, &d_one, w, &one, store + word, &one);
      } else {  // case C
        for (i64 i = m; i <= u.r; ++i) {
          RT_CHECK_INDEX("work store", base - rel[i], 1, words);
          store[base - rel[i]] += w[i - m];
        }
      }
      // Without this the next build would add to the products of this column.
      std::fill(w, w + len, 0.0);
      held = true;
    }
  };
  auto update = [&](const target& g, const update_of& u) {
    if (hooks) call(hooks->member, g.J, u.K, false);
    apply(g, u);
    if (hooks) call(hooks->member, g.J, u.K, true);
  };
  auto end = [&](const target& g) {
    double* J = x + g.v;
    if (hooks) call(hooks->listed, g.J);
    if (kernels && !g.packed && held) {
      snll_subtract_store(int4(g.t), int4(g.W), J, store + 1);
    } else if (!g.packed && held) {
      // The held updates, packed column c holding J's rows c .. R-1, leave the store.
      for (i64 c = 0; c < g.t; ++c) {
        // First word of packed column c. Its first t-c words belong to the diagonal block and the
        // W after them to the rows below, which lie in a separate rectangle of J.
        double* s = store + (e(g, c) - (g.R - c) + 1);
        double* dcol = J + c * g.t;
        for (i64 i = c; i < g.t; ++i) dcol[i] -= s[i - c];
        double* bcol = J + g.t * g.t + c * g.W;
        for (i64 i = 0; i < g.W; ++i) bcol[i] -= s[g.t - c + i];
        // Leaves the words at zero for the next supernode, which may use them under a different
        // column layout.
        std::fill(s, s + (g.R - c), 0.0);
      }
    }
    RT_CHECK_INDEX("work store", g.t, 0, words);
    if (hooks) call(hooks->subtracted, g.J);
    i32 zeros = 0;
    // The start of the store is lent to diag as t words of scratch, which is possible because the
    // held updates have already been taken out. diag must hand them back as zeros.
    const i32 status = diag(g, J, store + 1, zeros);
    if (status != 0) {
      info = status;
      return false;
    }
    rank -= zeros;
    if (hooks) call(hooks->factored, g.J);
    return true;
  };
  walk_schedule(sym, SM, map, begin, update, end);
  // After a failure the values stay as they are, partly factorized and not converted.
  if (info == 0 && set.ldl) convert_ll_to_ldl(sym, sx2, SM, k);
}

} // namespace

// Plain loop with the DAXPY interface. A zero factor returns before x is read, so a NaN in x does
// not reach y in that case.
void daxpy_loop(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy) {
  const int m = *n, ix = *incx, iy = *incy;
  const double alpha = *a;
  if (m <= 0 || alpha == 0.0) return;
  if (ix == 1 && iy == 1) {
    for (int i = 0; i < m; ++i) y[i] += alpha * x[i];
    return;
  }
  // A negative increment starts at the far end: m = 3 with increment -1 starts at offset 2 and
  // walks down to 0.
  i64 px = ix >= 0 ? 0 : i64(1 - m) * ix, py = iy >= 0 ? 0 : i64(1 - m) * iy;
  for (int i = 0; i < m; ++i, px += ix, py += iy) y[py] += alpha * x[px];
}

// Runs body for blocks 0..count-1 with BLAS held to one thread until the return. Bodies must not
// depend on one another's results; the callers here write disjoint rows.
void detail::one_thread_calls(i64 count, double flops_each, const std::function<void(i64 c)>& body) {
  if (count <= 0) return;
  const one_thread_blas one;
  if (count > 1 && dense::vendor_build()) {
    dense::serial_blas_each(count, flops_each, body);
    return;
  }
  for (i64 c = 0; c < count; ++c) body(c);
}

// own_axpy exchanges DAXPY alone for the plain loop; the other kernels are the same either way.
dense_kernels standard_kernels(bool own_axpy) {
  dense_kernels k;
  k.ddot = ddot_;
  k.daxpy = own_axpy ? daxpy_loop : daxpy_;
  k.dscal = dscal_;
  k.dgemm = sized_dgemm;
  k.dger = sized_dger;
  k.dspr = sized_dspr;
  k.dgemv = sized_dgemv;
  k.dsyrk = sized_dsyrk;
  k.dtrsm = sized_dtrsm;
  k.dpotrf = sized_dpotrf;
  return k;
}

// Walks the same schedule as left_looking without touching values and keeps the largest needs met.
// The LJ formula and the temporary sizes have to stay in step with begin and apply there, or the
// store sized from them would be too short.
work_counts simulate_work_store(const symbolic_record& sym, i64 SM) {
  work_counts w;
  std::vector<i32> map;
  i64 LJ = 0;
  walk_schedule(
      sym, SM, map, [&](const target& g) { LJ = g.packed ? 0 : g.W * g.t + g.t * (g.t + 1) / 2; },
      [&](const target& g, const update_of& u) {
        // A contiguous update of a packed target goes straight to the panel and needs no
        // temporary. Otherwise r words follow the LJ held ones: LJ = 9 and r = 4 need 13.
        const i64 tmp = u.contiguous && g.packed ? 0 : u.r;
        w.tmp = std::max(w.tmp, tmp);
        w.lj = std::max(w.lj, LJ);
        w.max_mem = std::max(w.max_mem, tmp + LJ);
        w.buffer = std::max(w.buffer, u.r * std::min(u.cnt, update_chunk));
      },
      [&](const target& g) {
        // Even a supernode without updates needs t words, for the diagonal copy made before its
        // factorization.
        w.tmp = std::max(w.tmp, g.t);
        w.max_mem = std::max(w.max_mem, g.t);
        w.max_width = std::max(w.max_width, g.t);
        return true;
      });
  return w;
}

// Hands each panel's leading square to DPOTRF; its first non-zero status ends the loop over the
// panels.
i32 detail::factor_panels_potrf(i32 t, double* block, i64 SM, i64 np, const dense_kernels& k) {
  return factor_panels(t, block, SM, np, k, [&](double* P, i64 ld, i64 nb) {
    const int m = int4(nb), l = int4(ld);
    int s = 0;
    k.dpotrf("L", &m, P, &l, &s, 1);
    return s;
  });
}

// Factorization without a pivot tolerance: a block DPOTRF rejects stops the run through info. On
// the column path rank is n even then, so callers have to look at info.
void supernodal_sx2_snll_potrf(const symbolic_record& sym, std::span<double> sx2, const engine_settings& set,
                               const dense_kernels& k, i32& rank, i32& info) {
  auto diag = [&](const target& g, double* J, double*, i32&) -> i32 {
    int status = 0;
    if (g.packed) return detail::factor_panels_potrf(int4(g.t), J, set.SM, g.np, k);
    const int t = int4(g.t), W = int4(g.W);
    k.dpotrf("L", &t, J, &t, &status, 1);
    if (status != 0) return status;
    // The rows below follow from X L' = B with the fresh triangle, solved in place; a supernode
    // without such rows skips it.
    if (W > 0) k.dtrsm("R", "L", "T", "N", &W, &t, &d_one, J, &t, J + g.t * g.t, &W, 1, 1, 1, 1);
    return 0;
  };
  if (set.level3) {
    detail::level3_factorization(sym, sx2, {}, set, k, false, rank, info);
    return;
  }
  left_looking(sym, sx2, set, k, diag, rank, info);
  rank = sym.n();
}

// The plain form passes empty hooks, so the record's diagonal positions and the built-in column
// path are used and no step is watched.
void supernodal_sx2_snll_kachman(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                                 const engine_settings& set, const dense_kernels& k, i32& rank, i32& info) {
  detail::kachman_left_looking(sym, sx2, cflag, set, k, {}, rank, info);
}

void detail::kachman_left_looking(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                                  const engine_settings& set, const dense_kernels& k, const left_looking_hooks& hooks,
                                  i32& rank, i32& info) {
  if (set.level3) {
    // The level-3 path (on a team) reads the record's diagonal positions, which are the hooks'
    // (built from the same layout), and watches no step.
    detail::level3_factorization(sym, sx2, cflag, set, k, true, rank, info);
    return;
  }
  auto diag = [&](const target& g, double* J, double* copy, i32& zeros) -> i32 {
    // The diagonal as the updates left it: the reference of the pivot test.
    for (i64 c = 0; c < g.t; ++c) copy[c] = J[diagonal_position(c, g.t, g.packed, set.SM) - 1];
    // cflag is indexed by pivot position, so the supernode's flags start at its first column.
    i32* flags = cflag.data() + (g.f - 1);
    i32 status = 0;
    if (g.packed) {
      snll_factor_panels_kachman(int4(g.t), J, set.SM, g.np, status, set.abs_tol, set.rel_tol, zeros, copy, flags, k);
    } else {
      const int t = int4(g.t), W = int4(g.W);
      snll_factor_block_kachman(t, J, t, set.abs_tol, set.rel_tol, zeros, copy, flags, set.block, k, status);
      if (W > 0) k.dtrsm("R", "L", "T", "N", &W, &t, &d_one, J, &t, J + g.t * g.t, &W, 1, 1, 1, 1);
    }
    // copy is the start of the shared work store, which the next supernode's updates expect to be
    // zero.
    std::fill(copy, copy + g.t, 0.0);
    return 0;
  };
  left_looking(sym, sx2, set, k, diag, rank, info, &hooks);
  // A rejected pivot is replaced and counted in rank, so this path has no failure to report.
  info = 0;
}

void snll_factor_block_kachman(i32 nb, double* A, i32 lda, double abs_tol, double rel_tol, i32& zeros,
                               const double* copy, i32* flags, i32 block, const dense_kernels& k, i32& info) {
  // zeros is reset here, while snll_factor_panels_kachman adds to the value it is given.
  info = 0;
  zeros = 0;
  if (nb < 1) return;
  if (block < 2 || nb <= block) {
    const one_thread_blas one;  // the same bits whatever the threads
    column_loop(nb, A, lda, copy, flags, abs_tol, rel_tol, zeros, k);
    return;
  }
  const int ld = lda;
  // Left-looking over block columns: nb = 100 with block = 32 gives starts 1, 33, 65 and 97 and
  // widths 32, 32, 32 and 4. Before its own column loop, each diagonal block takes in all columns
  // to its left.
  for (i64 kc = 1; kc <= nb; kc += block) {
    const i64 w = std::min<i64>(block, nb - kc + 1);
    double* Akk = A + (kc - 1) + (kc - 1) * i64(lda);
    const int wi = int4(w), left = int4(kc - 1);
    i32 z = 0;
    {
      const one_thread_blas one;  // the same bits whatever the threads
      k.dsyrk("L", "N", &wi, &left, &d_minus_one, A + (kc - 1), &ld, &d_one, Akk, &ld, 1, 1);
      column_loop(w, Akk, lda, copy + (kc - 1), flags + (kc - 1), abs_tol, rel_tol, z, k);
    }
    if (kc + w - 1 < nb) {
      // The rows below, in blocks of row_block: each a product and a solve.
      const i64 below = nb - kc - w + 1;
      detail::one_thread_calls(
          ceil_div(below, detail::row_block), double(detail::row_block) * double(w) * double(kc - 1 + w), [&](i64 c) {
            const i64 r = c * detail::row_block;
            const int rows = int4(std::min(detail::row_block, below - r));
            k.dgemm("N", "T", &rows, &wi, &left, &d_minus_one, A + (kc - 1) + w + r, &ld, A + (kc - 1), &ld, &d_one,
                    Akk + w + r, &ld, 1, 1);
            k.dtrsm("R", "L", "T", "N", &rows, &wi, &d_one, Akk, &ld, Akk + w + r, &ld, 1, 1, 1, 1);
          });
    }
    zeros += z;
  }
}

void snll_factor_panels_kachman(i32 t, double* block, i64 SM, i64 np, i32& info, double abs_tol, double rel_tol,
                                i32& zeros, const double* copy, i32* flags, const dense_kernels& k) {
  // The panels are factorized one after another in order, so counting the calls gives the panel
  // number, and q*SM is its first column in copy and flags.
  i64 q = 0;
  info = factor_panels(t, block, SM, np, k, [&](double* P, i64 ld, i64 nb) {
    i32 z = 0;
    column_loop(nb, P, ld, copy + q * SM, flags + q * SM, abs_tol, rel_tol, z, k);
    zeros += z;
    ++q;
    return 0;
  });
}

// target is the first value of a packed supernode, rel is read from index 1, and work needs r zero
// words, which are zero again on return.
void snll_update_panel_scatter(i32 r, i32 ncol, i32 cnt, const double* s0, i32 t, i32 mK, double* target, i64 np,
                               i64 SM, const i32* rel, double* work, const dense_kernels& k) {
  for (i64 m = 1; m <= cnt; ++m) {
    const int len = int4(r - m + 1);
    for (i64 c = 1; c <= ncol; ++c) {
      const double* col = s0 + (c - 1) * i64(mK) + (m - 1);
      k.daxpy(&len, col, col, &one, work, &one);
    }
    const i64 cm = t - 1 - rel[m], q = cm / SM;
    // With t = 10, SM = 4, np = 3 and rel[m] = 4 the column is 5: panel 1, its second column,
    // leading dimension 8, so the diagonal is 9 values past the panel's start. A row with rel 2 is
    // row 7, two values further down.
    double* d = target + panel_offset(np, SM, q) + (cm - q * SM) * (SM * (np - q) + 1);  // the diagonal (cm, cm)
    for (i64 i = m; i <= r; ++i) d[rel[m] - rel[i]] -= work[i - m];
    std::fill(work, work + len, 0.0);
  }
}

// Turns L L' into unit-lower L and D in place, with D on the diagonal. A pivot of 3 over an entry
// 6 becomes 9 and 2, and 2 * 9 is still 3 * 6.
void ldl_convert_supernode(i32 s, const symbolic_record& sym, std::span<double> sx2, i64 SM,
                           decltype(&dscal_) dscal) {
  double* x = sx2.data() - 1;
  const target g = geometry(sym, s, SM);
  double* J = x + g.v;
  for (i64 c = 0; c < g.t; ++c) {
    double* dd = J + (diagonal_position(c, g.t, g.packed, SM) - 1);
    const double d = *dd;
    // A pivot that is zero, negative or NaN leaves its column unconverted and avoids the division.
    if (!(d > 0)) continue;
    *dd = d * d;
    const double inv = 1.0 / d;
    const int below = int4(g.t - 1 - c), W = int4(g.W);
    if (below > 0) dscal(&below, &inv, dd + 1, &one);
    if (!g.packed && W > 0) dscal(&W, &inv, J + g.t * g.t + c * g.W, &one);
  }
}

void convert_ll_to_ldl(const symbolic_record& sym, std::span<double> sx2, i64 SM, const dense_kernels& k) {
  const i32 ns = sym.ns();
  if (ns < 1) return;
  // Supernodes in chunks of about equal values, each converted by one thread (the vendor build's
  // BLAS; the loop build's is not safe to call from several threads at once).
  const double values = double(sym.valptr(ns + 1) - 1);
  const int threads = dense::vendor_build() ? rt::threads_for(values) : 1;
  const i64 chunks = std::clamp<i64>(threads, 1, ns) * 8;
  // first[c] is the first supernode of chunk c, and ns+1 marks the end. With one thread there are
  // 8 chunks; if three supernodes start after 0, 10 and 70 of 100 values, chunk 0 gets the first
  // two, chunk 5 the third, and the others are empty.
  std::vector<i32> first(std::size_t(chunks) + 1, ns + 1);
  first[0] = 1;
  for (i32 s = 1, c = 1; s <= ns && c < chunks; ++s)
    while (c < chunks && double(sym.valptr(s) - 1) >= values * double(c) / double(chunks)) first[std::size_t(c++)] = s;
  for (i64 c = chunks - 1; c >= 1; --c) first[std::size_t(c)] = std::min(first[std::size_t(c)], first[std::size_t(c) + 1]);
  // A conversion touches just its own supernode's values, so the chunks can run in any order with
  // the same result.
  rt::parallel_chunks(chunks, [&](i64 c) {
    for (i32 s = first[std::size_t(c)]; s < first[std::size_t(c) + 1]; ++s) ldl_convert_supernode(s, sym, sx2, SM, k.dscal);
  }, {}, threads);
}

// SM and ldl must match how the factor was stored: SM decides where the diagonals lie, and ldl
// whether they hold pivots of L or their squares.
double sum_logdet(const symbolic_record& sym, std::span<const double> sx2, i64 SM, bool ldl) {
  double sum = 0.0;
  if (sym.ns() < 1) return sum;
  const double* x = sx2.data() - 1;
  for (i32 s = sym.ns(); s >= 1; --s) {
    const i64 t = sym.snode(s + 1) - sym.snode(s), W = sym.rowptr(s + 1) - sym.rowptr(s);
    const bool packed = panel_packed(t, W, SM);
    for (i64 c = t - 1; c >= 0; --c) {
      const double d = x[sym.valptr(s) + diagonal_position(c, t, packed, SM) - 1];
      // A pivot 3 of L gives 2 log 3, and its converted form 9 gives the same log 9. Pivots
      // replaced by 1.0 add nothing, and values not above zero are passed over.
      if (d > 0) sum += ldl ? std::log(d) : 2.0 * std::log(d);
    }
  }
  return sum;
}

} // namespace tessaly
