// Tessaly numeric factorization: the factor load and the step.
#include "tessaly/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/timers.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "tessaly/etree.hpp"
#include "tessaly/factor_walk_internal.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/pattern.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

} // namespace

bool load_factor(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
                 std::span<const i32> iperm, const symbolic_record& sym, i64 SM, std::span<const i32> cflag_in,
                 bool constraints, std::span<double> sx2, std::span<i64> positions) {
  // The shifts by one let the factor numbers p, q and the positions from the walk, all counted
  // from 1, index these pointers directly.
  const i32* cflag = constraints ? cflag_in.data() - 1 : nullptr;  // not read without constraints
  double* x = sx2.data() - 1;
  return detail::walk_factor_positions(n, ia, ja, iperm, sym, SM, [&](i64 k, i32, i32 p, i32 q, i64 pos) {
    // Both tests come before the store, so x is never indexed with a position of 0 or less. A
    // false from here ends the walk and is what load_factor returns; the entries already stored
    // stay in sx2.
    if (pos == 0) return false;
    if (pos < 0) element_not_allocated();
    RT_CHECK_INDEX("sx2", pos, 1, static_cast<i64>(sx2.size()));
    double value = a[std::size_t(k - 1)];
    // This cuts a flagged equation off from the others: with equation 3 flagged, the entry at (3,
    // 3) is loaded as 1.0 and the one at (5, 3) as 0.0, whatever a holds. The matrix a itself is
    // left as it is.
    if (constraints && ((cflag[p] & 1) != 0 || (cflag[q] & 1) != 0)) value = p == q ? 1.0 : 0.0;
    x[pos] = value;
    if (!positions.empty()) positions[std::size_t(k - 1)] = pos;
    return true;
  });
}

void zero_values(std::span<double> v) {
  rt::parallel_for(
      0, i64(v.size()), [&](i64 b, i64 e, int) { std::fill(v.begin() + b, v.begin() + e, 0.0); }, rt::grain_for(1.0));
}

entry_place first_non_finite(i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a) {
  entry_place e;
  if (n < 1) return e;
  // The count comes from the last row pointer, which is read only after n < 1 has returned, so ia
  // may be empty for an empty matrix.
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  for (i64 k = 0; k < nnz; ++k)
    if (!std::isfinite(a[std::size_t(k)])) {
      e.k = k + 1;
      e.value = a[std::size_t(k)];
      e.col = ja[std::size_t(k)];
      // The row: the last pointer not past k.
      const auto at = std::upper_bound(ia.begin(), ia.begin() + n + 1, i32(e.k));
      // The search finds the first pointer greater than k, whose index from 0 is the number from 1
      // of the row before it. With ia = 1, 3, 3, 5 and k = 3 it stops at the 5, index 3, so the
      // row is 3 and the empty row 2 is passed over.
      e.row = static_cast<i32>(at - ia.begin());
      return e;
    }
  return e;
}

i32 first_negative_pivot(const solver_state& s, std::span<const i32> ia, std::span<const i32> ja,
                         std::span<const double> a, double tol) {
  const i32 n = static_cast<i32>(s.ip(ip_n));
  const symbolic_record& sym = s.symbolic;
  const i32* cflag = s.factor.cflag.data();
  // Without a finished factor, or with flags that do not match n, the answer is 0, the same as
  // when no pivot is negative; a caller that must tell these apart checks the step itself.
  if (s.step() != step_numeric || n < 1 || s.factor.cflag.size() != n) return 0;
  auto flagged = [&](i64 j) { return (cflag[j - 1] & 1) != 0; };
  bool any = false;
  for (i32 j = 1; j <= n && !any; ++j) any = flagged(j);
  if (!any) return 0;
  // The pivot of a flagged equation p: a(p, p) less the squares of row p left of the diagonal.
  std::vector<double> pivot(std::size_t(n) + 1, 0.0);
  const i32* iperm = s.ordering.iperm.data();
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = ia[std::size_t(i - 1)]; k < ia[std::size_t(i)]; ++k)
      if (ja[std::size_t(k - 1)] == i && flagged(iperm[i - 1]))
        pivot[std::size_t(iperm[i - 1])] = a[std::size_t(k - 1)];
  // The copy keeps the original diagonals as the scale of the tolerance, while pivot is reduced
  // supernode by supernode below. A flagged equation with no stored diagonal starts from 0 in
  // both.
  const std::vector<double> diag(pivot);
  const bool ldl = s.ip(ip_factor_type) == 2;
  const i64 SM = s.ip(ip_panel);
  const double* x = s.factor.sx2.data() - 1;
  std::vector<i64> rows;  // the flagged rows of a supernode: inner (local row >= 1) or below (-1 - place)
  for (i32 t = 1; t <= sym.ns(); ++t) {
    const i64 f = sym.snode(t), w = sym.snode(t + 1) - f, r0 = sym.rowptr(t), nb = sym.rowptr(t + 1) - r0;
    const i64 v = sym.valptr(t);
    const bool packed = panel_packed(w, nb, SM);
    rows.clear();
    // Local column 0 is left out because it has no column of its own supernode to its left.
    for (i64 c = 1; c < w; ++c)
      if (flagged(f + c)) rows.push_back(c);
    // The sign tells the two kinds of row apart: place 2 below the block is kept as -3, and -1 -
    // (-3) gives the 2 back. Place 0 becomes -1, so it cannot be confused with an inner row.
    if (!packed)
      for (i64 l = 0; l < nb; ++l)
        if (flagged(sym.rowind(r0 + l))) rows.push_back(-1 - l);
    if (rows.empty()) continue;
    for (i64 c = 0; c < w; ++c) {
      const i64 d = v + sym.dpos(f + c) - 1;  // the column's diagonal; its inner rows follow it
      const double scale = ldl ? x[d] : 1.0;
      for (i64 r : rows) {
        // An inner row at or above the diagonal of column c has nothing to the left of its own
        // diagonal in this column.
        if (r >= 0 && r <= c) continue;
        const i64 row = r >= 0 ? f + r : sym.rowind(r0 - 1 - r);
        // An unpacked supernode holds its w x w square first and then nb values per column for the
        // rows below. With w = 3, nb = 2, column c = 1 and r = -2 (place 1), the value is at v + 9
        // + 2 + 1 = v + 12.
        const double e = r >= 0 ? x[d + (r - c)] : x[v + w * w + nb * c + (-1 - r)];
        pivot[std::size_t(row)] -= e * e * scale;
      }
    }
  }
  for (i32 j = 1; j <= n; ++j)
    if (flagged(j) && pivot[std::size_t(j)] < -tol * std::max(diag[std::size_t(j)], 0.0)) return j;
  return 0;
}

engine_settings engine_settings_of(const solver_state& s, bool level3, i64 work_size) {
  engine_settings set;
  set.SM = s.ip(ip_panel);
  set.max_rows = std::max<i64>(s.ip(ip_max_count), 1);
  set.ldl = s.ip(ip_factor_type) == 2;
  set.abs_tol = s.rp(rp_abs_tol);
  set.rel_tol = s.rp(rp_rel_tol);
  // Clamping before the cast keeps a parameter beyond the 4-byte range from wrapping to another
  // block size.
  set.block = static_cast<i32>(std::clamp<i64>(s.ip(ip_diag_block), 0, 2147483647));
  set.work_size = work_size;
  set.level3 = level3;
  return set;
}

i32 numfac(solver_state& s, i32 n, std::span<const i32> ia, std::span<const i32> ja, std::span<const double> a,
           i32& rank, double* logdet, i32 level) {
  s.ensure_initialised();
  if (s.step() < step_symbolic) return st_step;
  const symbolic_record& sym = s.symbolic;
  // The order of the tests matters: n and the length of ia are checked before ia(n+1) is read.
  if (n < 0 || n != s.ip(ip_n) || ia.size() < std::size_t(n) + 1 || i64(ia[std::size_t(n)]) - 1 != s.ip(ip_nnz))
    return st_arguments;
  const i64 nnz = i64(ia[std::size_t(n)]) - 1;
  if (a.size() < std::size_t(std::max<i64>(nnz, 0))) return st_arguments;
  if (sym.n() != n || s.ordering.iperm.size() != n || s.factor.cflag.size() != n ||
      s.factor.sx2.size() < (sym.ns() >= 1 ? sym.valptr(sym.ns() + 1) - 1 : 0))
    return st_step;
  // The absolute value is taken in 8 bytes because the most negative 4-byte level has no positive
  // counterpart in 4 bytes.
  const i64 talk = std::abs(i64(level));
  const float cpu0 = common::cputime();
  const i32 clock0 = common::clock_count();
  const bool constraints = s.ip(ip_constraints) > 0, pivot_test = s.ip(ip_pivot_test) > 0 && !constraints;
  const bool skip_load = s.ip(ip_skip_load) > 0;
  const i64 SM = s.ip(ip_panel);
  // A malformed pattern, or a value that is not finite, is refused before anything is touched.
  if (!skip_load && n >= 1 && (check_ija(n, ia, ja) != 0 || first_non_finite(n, ia, ja, a).k != 0)) return st_input;
  std::span<double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  std::span<i32> cflag(s.factor.cflag.data(), std::size_t(n));
  // Flags left by an earlier factorization are cleared here; with constraints on they are the
  // caller's input and must survive.
  if (!constraints) std::fill(cflag.begin(), cflag.end(), 0);
  if (!skip_load) {
    const i64 lx = sym.ns() >= 1 ? sym.valptr(sym.ns() + 1) - 1 : 0;
    zero_values(sx2.first(std::size_t(lx)));
    s.ip(ip_step) = step_symbolic;  // sx2 no longer holds a factor
    if (n >= 1 &&
        !load_factor(n, ia, ja, a, {s.ordering.iperm.data(), std::size_t(n)}, sym, SM, cflag, constraints, sx2))
      return st_input;
  } else if (talk >= 2) {
    rt::write(6, "(A)", "NOTE: The sparse matrix is not loaded to the internal storage.");
  }
  if (talk >= 3) rt::write(6, "(A)", "TESSALY_FAC_SNLL");
  const bool level3 = s.ip(ip_level3) > 0;
  const work_counts w = simulate_work_store(sym, SM);
  const i64 max_mem = work_store_size(w, level3), tmp = level3 ? w.buffer : w.tmp, lj = level3 ? 0 : w.lj;
  if (talk >= 3) {
    // The factor is 8 / 2^20, from a count of 8-byte values to megabytes: 131072 values print as
    // 1.000.
    const float mb = 0x1p-17f;
    rt::write(6, "(A)", "simulation supernodal left-looking");
    rt::write(6, "(A,3I11)", "size: maxMEM, TMP, LJ", max_mem, tmp, lj);
    rt::write(6, "(A,3F11.3)", "MB  : maxMEM, TMP, LJ", float(max_mem) * mb, float(tmp) * mb, float(lj) * mb);
    rt::write(6, "(A,F11.3)", "maxMEM/|Lx|=", float(max_mem) / float(s.ip(ip_lx)));
  }
  const engine_settings set = engine_settings_of(s, level3, max_mem);
  const dense_kernels k = standard_kernels(s.ip(ip_axpy) > 0);
  rank = 0;
  i32 info = 0;
  // Set again for the skipped load, which does not pass the reset above: the engine works in sx2
  // in place, so a failure must not leave the state marked as factorized.
  s.ip(ip_step) = step_symbolic;
  if (pivot_test) {
    // Only this engine is given cflag. After the other one the flags are those of the constraints,
    // or all zero, and that is what the count of flagged equations below then reports.
    supernodal_sx2_snll_kachman(sym, sx2, cflag, set, k, rank, info);
  } else {
    supernodal_sx2_snll_potrf(sym, sx2, set, k, rank, info);
  }
  if (info != 0) return st_numfac;
  s.ip(ip_step) = step_numeric;
  if (talk >= 3) {
    rt::write(6, "(A,I11)", "   rank     =", rank);
    rt::write(6, "(A,I11)", "   lost     =", n - rank);
  }
  if (s.ip(ip_logdet) > 0) {
    const double v = sum_logdet(sym, sx2, SM, set.ldl);
    s.rp(rp_logdet) = v;
    if (logdet != nullptr) *logdet = v;
  }
  i64 flagged = 0;
  for (i32 f : cflag) flagged += (f & 1) != 0;
  s.ip(ip_fact_mem) = max_mem;
  s.ip(ip_rank) = rank;
  s.ip(ip_flagged) = flagged;
  s.rp(rp_numfac_cpu) = double(common::cputime()) - double(cpu0);
  s.rp(rp_numfac_wall) = elapsed_clock(clock0, common::clock_count());
  return st_ok;
}

} // namespace tessaly
