// Varnex determinant and sparse inverse: the Takahashi recurrence on the factor's pattern, the
// in-place regrouping that maps it back onto the caller's matrix, and the two-triangle form.
#include <algorithm>
#include <cmath>
#include <utility>

#include "factor.hpp"
#include "varnex_ordering/view.hpp"

namespace varnex {

using detail::v1;
using i32 = std::int32_t;

double determinant(i32 n, cr8span fac_diag) {
  v1 d(fac_diag);
  double det = 1.0;
  for (i32 j = 1; j <= n; ++j)
    if (d(j) != 0) det /= d(j);
  return det;
}

double log_determinant(i32 n, cr8span fac_diag) {
  v1 d(fac_diag);
  double ldet = 0.0;
  for (i32 j = 1; j <= n; ++j)
    if (d(j) != 0) ldet -= std::log(d(j));
  return ldet;
}

void takahashi_inverse(const factor_view& f, r8span acc1, r8span acc2) {
  v1 colptr(f.fac_colptr), subptr(f.fac_subptr), sub(f.fac_sub);
  v1 diag(f.fac_diag), val(f.fac_val), a1(acc1), a2(acc2);
  // Column j of Z from the columns after it: with v = −L1(i,j),
  //   Z(i,j) = Σ_q v(q)·Z(i,q) over the rows q of column j, Z(j,j) = 1/D(j) + Σ_i v(i)·Z(i,j).
  // The rows of column j are ancestors of j whose own columns hold the pairs (q, i) needed.
  for (i32 j = f.n; j >= 1; --j) {
    const i32 k0 = colptr(j), k1 = colptr(j + 1), s0 = subptr(j);
    for (i32 k = k0, s = s0; k < k1; ++k, ++s) {
      const i32 i = sub(s);
      a1(i) = val(k);
      a2(i) = val(k) * diag(i);
    }
    for (i32 k = k0, s = s0; k < k1; ++k, ++s) {
      const i32 i = sub(s);
      const double vi = a1(i);
      double zi = a2(i);
      for (i32 kk = colptr(i), ss = subptr(i); kk < colptr(i + 1); ++kk, ++ss) {
        const i32 q = sub(ss);
        const double z = val(kk);
        zi += a1(q) * z;
        a2(q) += z * vi;
      }
      a2(i) = zi;
    }
    double zjj = diag(j);
    for (i32 k = k0, s = s0; k < k1; ++k, ++s) {
      const i32 i = sub(s);
      zjj += val(k) * a2(i);
    }
    for (i32 k = k0, s = s0; k < k1; ++k, ++s) {
      const i32 i = sub(s);
      val(k) = a2(i);
      a1(i) = 0;
      a2(i) = 0;
    }
    diag(j) = zjj;
  }
}

void regroup_ija(i32 n, ci4span order, i4span ia, i4span ja, r8span a, i4span counts, i4span targets) {
  v1 p(ia), col(ja), cnt(counts), tgt(targets);
  v1 av(a);
  v1 ord(order);
  const bool by_number = order.empty();
  auto rank = [&](i32 v) { return by_number ? v : ord(v); };
  // The row an entry (i, j) belongs to after the regrouping.
  auto row_of = [&](i32 i, i32 j) { return j >= 1 && j <= n && rank(j) < rank(i) ? j : i; };
  const i32 base = p(1);
  for (i32 r = 1; r <= n; ++r) cnt(r) = 0;
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k) ++cnt(row_of(i, col(k)));
  i32 end = base - 1;
  for (i32 r = 1; r <= n; ++r) {
    end += cnt(r);
    cnt(r) = end;
  }
  // Targets from the end of each row backwards, so that entries keep their relative order; a
  // moved entry takes its old row as its column.
  for (i32 i = n; i >= 1; --i)
    for (i32 k = p(i + 1) - 1; k >= p(i); --k) {
      const i32 r = row_of(i, col(k));
      tgt(k - base + 1) = cnt(r)--;
      if (r != i) col(k) = i;
    }
  for (i32 r = 1; r <= n; ++r) p(r) = cnt(r) + 1;
  // Move the entries to their targets by following cycles.
  for (i32 k = base; k < p(n + 1); ++k)
    while (tgt(k - base + 1) != k) {
      const i32 d = tgt(k - base + 1);
      std::swap(col(k), col(d));
      std::swap(av(k), av(d));
      std::swap(tgt(k - base + 1), tgt(d - base + 1));
    }
}

void sparse_inverse_inplace(const factor_view& f, ci4span perm, ci4span iperm, r8span acc1, r8span acc2,
                            i4span counts, i4span targets, i4span ia, i4span ja, r8span a) {
  const i32 n = f.n;
  v1 a1(acc1), a2(acc2);
  for (i32 j = 1; j <= n; ++j) a1(j) = a2(j) = 0;
  takahashi_inverse(f, acc1, acc2);

  // Each entry goes to the row of its equation that comes first in elimination order: all the
  // columns of row i then are i or rows of column iperm(i) of the factor, whose Z values are
  // scattered into acc1 by the caller's numbers.
  regroup_ija(n, iperm, ia, ja, a, counts, targets);
  v1 p(ia), col(ja);
  v1 av(a);
  v1 pm(perm), ip(iperm), colptr(f.fac_colptr), subptr(f.fac_subptr), sub(f.fac_sub);
  v1 diag(f.fac_diag), val(f.fac_val);
  for (i32 i = 1; i <= n; ++i) {
    const i32 c = ip(i);
    for (i32 k = colptr(c), s = subptr(c); k < colptr(c + 1); ++k, ++s) a1(pm(sub(s))) = val(k);
    a1(i) = diag(c);
    for (i32 k = p(i); k < p(i + 1); ++k) {
      const i32 j = col(k);
      av(k) = j >= 1 && j <= n ? a1(j) : 0.0;
    }
  }
  for (i32 j = 1; j <= n; ++j) a1(j) = 0;
  regroup_ija(n, {}, ia, ja, a, counts, targets);
}

std::int64_t sparse_inverse_full(const factor_view& f, ci4span perm, ci4span iperm, const inverse_full_scratch& s,
                                 i4span ia, i4span ja, r8span a) {
  (void)iperm;
  const i32 n = f.n;
  v1 colptr(f.fac_colptr), subptr(f.fac_subptr), sub(f.fac_sub);
  v1 pm(perm);
  v1 p(ia), col(ja);
  v1 av(a);
  v1 keep(s.keep), tp(s.tp_ptr), tx(s.tp_idx), mk(s.marks);
  v1 zdiag(s.zdiag), zval(s.zval), a1(s.acc1), a2(s.acc2);
  const i32 maxu = n > 0 ? colptr(n + 1) - 1 : 0;

  // Z on the factor's pattern, from copies so that the factor stays.
  for (i32 j = 1; j <= n; ++j) {
    zdiag(j) = f.fac_diag[j - 1];
    a1(j) = a2(j) = 0;
  }
  for (i32 k = 1; k <= maxu; ++k) zval(k) = f.fac_val[k - 1];
  takahashi_inverse(factor_view{n, f.fac_colptr, f.fac_subptr, f.fac_sub, s.zdiag, s.zval}, s.acc1, s.acc2);

  // A's pattern in both directions: its rows, and their transpose.
  auto valid = [n](i32 j) { return j >= 1 && j <= n; };
  for (i32 j = 1; j <= n; ++j) mk(j) = 0;
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k)
      if (valid(col(k)) && col(k) != i) ++mk(col(k));
  tp(1) = 1;
  for (i32 j = 1; j <= n; ++j) {
    tp(j + 1) = tp(j) + mk(j);
    mk(j) = 0;
  }
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k)
      if (valid(col(k)) && col(k) != i) tx(tp(col(k)) + mk(col(k))++) = i;

  // The elements of Z kept: those at a position of A in either triangle.
  for (i32 j = 1; j <= n; ++j) mk(j) = 0;
  std::int64_t kept = 0;
  for (i32 c = 1; c <= n; ++c) {
    const i32 v = pm(c);
    for (i32 k = p(v); k < p(v + 1); ++k)
      if (valid(col(k))) mk(col(k)) = c;
    for (i32 t = tp(v); t < tp(v + 1); ++t) mk(tx(t)) = c;
    for (i32 k = colptr(c), ss = subptr(c); k < colptr(c + 1); ++k, ++ss) {
      keep(k) = mk(pm(sub(ss))) == c ? 1 : 0;
      kept += keep(k);
    }
  }
  const std::int64_t total = n + 2 * kept;
  const std::int64_t last = std::int64_t(p(1)) - 1 + total;
  if (last > std::int64_t(ja.size()) || last > std::int64_t(a.size())) return -total;

  // Row counts, pointers, and the rows filled in elimination order.
  for (i32 j = 1; j <= n; ++j) mk(j) = 1;
  for (i32 c = 1; c <= n; ++c)
    for (i32 k = colptr(c), ss = subptr(c); k < colptr(c + 1); ++k, ++ss)
      if (keep(k) != 0) {
        ++mk(pm(c));
        ++mk(pm(sub(ss)));
      }
  for (i32 i = 1; i <= n; ++i) {
    p(i + 1) = p(i) + mk(i);
    mk(i) = p(i);
  }
  auto put = [&](i32 row, i32 column, double value) {
    const i32 at = mk(row)++;
    col(at) = column;
    av(at) = value;
  };
  for (i32 c = 1; c <= n; ++c) {
    const i32 pc = pm(c);
    put(pc, pc, zdiag(c));
    for (i32 k = colptr(c), ss = subptr(c); k < colptr(c + 1); ++k, ++ss)
      if (keep(k) != 0) {
        const i32 pr = pm(sub(ss));
        put(pc, pr, zval(k));
        put(pr, pc, zval(k));
      }
  }
  return total;
}

} // namespace varnex
