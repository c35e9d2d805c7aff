// The left-looking LDL driver, its step kernels and the pivoting engine's diagnostic twin.
#include "tessaly/ldl_driver.hpp"

#include <algorithm>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "tessaly/diagnostics.hpp"
#include "tessaly/left_looking_internal.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// BLAS takes its arguments by address, so the unit stride has to be an object that can be pointed
// at.
const int one = 1;

// The diagonal positions of every column, built from the record's layout.
std::vector<i64> own_diagonal_positions(const symbolic_record& sym, i64 SM) {
  // A negative n is raised to 0 before the cast, since as an unsigned size it would become a huge
  // allocation.
  std::vector<i64> dpos(std::size_t(std::max(sym.n(), 0)));
  const i32 ns = sym.ns();
  // Both spans hold ns + 1 entries because supernode J ends where J + 1 begins. Without supernodes
  // nothing is read and the positions stay 0.
  if (ns >= 1)
    set_diagonal_positions({sym.rowptr.data(), std::size_t(ns + 1)}, SM, ns, {sym.snode.data(), std::size_t(ns + 1)},
                           dpos);
  return dpos;
}

// Case B with the diagonal of target column m given by diagonal(m).
template <class Diagonal>
void panel_update(i32 r, i32 ncol, i32 cnt, const double* LK, i32 mK, Diagonal diagonal, decltype(&daxpy_) daxpy) {
  for (i64 m = 1; m <= cnt; ++m) {
    // Only the rows from m down are updated, the lower trapezoid: with r = 5 and m = 3 the length
    // is 3, for rows 3, 4 and 5.
    const int len = static_cast<int>(r - m + 1);
    double* y = diagonal(m);
    for (i64 c = 1; c <= ncol; ++c) {
      // Points at entry (m, c), which serves both as the multiplier and as the first value added:
      // for mK = 10, c = 2, m = 3 it is LK + 12.
      const double* col = LK + (c - 1) * i64(mK) + (m - 1);
      const double alpha = -col[0];
      daxpy(&len, &alpha, col, &one, y, &one);
    }
  }
}

} // namespace

void supernodal_sx2_snll_ldl(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                             const engine_settings& settings, const dense_kernels& k, i32& rank, i32& info) {
  rt::write_text(6, rt::fmt("(A,L2)", "SNLL LDL=", settings.ldl));
  const std::vector<i64> dpos = own_diagonal_positions(sym, settings.SM);
  detail::left_looking_hooks hooks;
  // The hooks keep a bare pointer, so dpos must stay alive and unresized until the factorization
  // returns.
  hooks.dpos = dpos.data();
  detail::kachman_left_looking(sym, sx2, cflag, settings, k, hooks, rank, info);
  if (!settings.ldl) rt::write_line(6, "* LDL conversion is not performed.");
}

void snll_update_panel_formula(i32 r, i32 ncol, i32 cnt, const double* LK, i32 t, i32 mK, double* block, i64 np,
                               i64 SM, const i32* rel, decltype(&daxpy_) daxpy) {
  // rel counts from the bottom, so t - 1 - rel[m] is the column counted from 0 at the left: t = 4
  // and rel[m] = 0 give 3, the last column.
  panel_update(r, ncol, cnt, LK, mK,
               [&](i64 m) { return block + (packed_diagonal_position(t - 1 - rel[m], np, SM) - 1); }, daxpy);
}

void snll_update_panel_positions(i32 r, i32 ncol, i32 cnt, const double* LK, i32 lj, i32 mK, const i64* dpos,
                                 double* block, const i32* rel, decltype(&daxpy_) daxpy) {
  // The target column is lj - rel[m], counted from 1: lj = 12 and rel[m] = 2 select column 10,
  // held in dpos[9].
  panel_update(r, ncol, cnt, LK, mK, [&](i64 m) { return block + (dpos[lj - rel[m] - 1] - 1); }, daxpy);
}

void snll_update_store(i32 r, i32 ncol, i32 cnt, const double* LK, i32 mK, double alpha, double* store_pos,
                       i64 first_length, double* work, decltype(&daxpy_) daxpy) {
  double* p = store_pos;
  for (i64 m = 1; m <= cnt; ++m) {
    const int len = static_cast<int>(r - m + 1);
    for (i64 c = 1; c <= ncol; ++c) {
      const double* col = LK + (c - 1) * i64(mK) + (m - 1);
      // The multiplier is col[0] with its sign kept, so work gathers the plain sum of products and
      // alpha alone decides the sign in the store.
      daxpy(&len, col, col, &one, work, &one);
    }
    daxpy(&len, &alpha, work, &one, p, &one);
    // Clearing len entries is enough, as nothing beyond them was written and the next column is
    // shorter.
    std::fill(work, work + len, 0.0);
    // With first_length = 6 the steps are 6, 5, 4, matching columns that each lose their top row.
    p += first_length - (m - 1);
  }
}

void snll_update_columns(i32 first, i32 source, i32 b, i32 ncol, i32 cnt, const i64* pos, double* x,
                         const i64* length, decltype(&daxpy_) daxpy) {
  for (i64 i = 1; i <= cnt; ++i) {
    double* y = x + (pos[first + i - 2] - 1);
    const int len = static_cast<int>(b - i + 1);
    for (i64 s = source; s < source + ncol; ++s) {
      // Skips the source column's first length[s-1] entries: position 11 and length 3 lead to
      // x[13] for i = 1, the diagonal being x[10].
      const double* col = x + (pos[s - 1] + length[s - 1] - 1) + (i - 1);
      const double alpha = -col[0];
      daxpy(&len, &alpha, col, &one, y, &one);
    }
  }
}

void snll_factor_block_columns(i32 nb, double* A, i32 lda, double abs_tol, double rel_tol, i32& zeros,
                               const double* copy, i32* flags, const dense_kernels& k, i32& info) {
  snll_factor_block_kachman(nb, A, lda, abs_tol, rel_tol, zeros, copy, flags, 1, k, info);
}

void snll_factor_panels_potrf(i32 t, double* block, i64 SM, i64 np, i32& info, const dense_kernels& k) {
  info = detail::factor_panels_potrf(t, block, SM, np, k);
}

void supernodal_sx2_snll_kachman_test(const symbolic_record& sym, std::span<double> sx2, std::span<i32> cflag,
                                      const engine_settings& settings, const dense_kernels& k, i32& rank, i32& info) {
  rt::write_line(6, "OMP_TEST_VERSION");
  const std::vector<i64> dpos = own_diagonal_positions(sym, settings.SM);
  // Works on a copy, so the caller's settings keep their path and store size. The level-3 path
  // reads no hooks, so on it nothing would be printed or timed.
  engine_settings set = settings;
  if (set.level3) {
    // The column path of cases A to D, with the work store that path needs (a store sized for the
    // level-3 path holds no trapezoid).
    set.level3 = false;
    set.work_size = std::max(set.work_size, work_store_size(simulate_work_store(sym, set.SM), false));
  }
  // A view of the live values, not a snapshot, so each print shows the factor as it stands at that
  // step.
  const std::span<const double> values(sx2.data(), sx2.size());
  auto print = [&](const char* title) { print_factor_block(sym, values, set.SM, title, "(G13.5)"); };
  // Phase times: the clock since the last mark, the prints between marks not counted.
  double last = rt::wall_seconds(), prep = 0, updates = 0, subtraction = 0;
  // Each call also moves the mark, so a call whose result is dropped after a print removes that
  // print from the next phase.
  auto lap = [&] {
    const double now = rt::wall_seconds(), d = now - last;
    last = now;
    return d;
  };
  detail::left_looking_hooks hooks;
  hooks.dpos = dpos.data();
  hooks.update_kernels = true;
  hooks.begin = [&](i32 J) {
    prep = lap();
    updates = 0;
    rt::write_text(6, rt::fmt("(A,I8)", " Supernode", J));
    print("before");
    lap();
  };
  hooks.member = [&](i32 J, i32 K, bool done) {
    // Adds the time on both calls for K: before the update the search since the last mark, after
    // it the update itself.
    updates += lap();
    if (!done) {
      rt::write_text(6, rt::fmt("(A,2I4)", "gather SJ,SK=", J, K));
    } else {
      print("intermediate");
    }
    lap();
  };
  hooks.listed = [&](i32) {
    updates += lap();
    print("end");
    lap();
  };
  hooks.subtracted = [&](i32) { subtraction = lap(); };
  hooks.factored = [&](i32 J) {
    const double factorization = lap();
    print("final_in_SJ");
    const i32 t = sym.snode(J + 1) - sym.snode(J);
    const i32 W = static_cast<i32>(sym.rowptr(J + 1) - sym.rowptr(J));
    rt::print(J, 0);
    rt::write(100, "(I8,2I7,I6,4F10.2)", J, t, W, 0, prep, updates, subtraction, factorization);
    lap();
  };
  detail::kachman_left_looking(sym, sx2, cflag, set, k, hooks, rank, info);
}

} // namespace tessaly
