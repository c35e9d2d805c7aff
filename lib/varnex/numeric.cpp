// Varnex numeric factorization and solves: loading A in elimination order, the left-looking
// Cholesky with dropped equations (and its single-precision form), the stored form with
// reciprocal pivots, solves and products with the factor, and sparse solves along paths of the
// elimination tree.
#include <algorithm>
#include <cmath>
#include <vector>

#include "factor.hpp"
#include "varnex_ordering/view.hpp"

namespace varnex {

using detail::v1;
using i32 = std::int32_t;

namespace {

// The factor arrays as 1-based views; column(j, f) calls f(row, value) for its entries.
struct factor_arrays {
  explicit factor_arrays(const factor_view& f)
      : n(f.n), colptr(f.fac_colptr), subptr(f.fac_subptr), sub(f.fac_sub), diag(f.fac_diag), val(f.fac_val) {}
  i32 n;
  v1<const i32> colptr, subptr, sub;
  v1<double> diag, val;

  template <class F>
  void column(i32 j, F&& f) const {
    const i32 k1 = colptr(j + 1);
    for (i32 k = colptr(j), s = subptr(j); k < k1; ++k, ++s) f(sub(s), val(k));
  }
};

// Left-looking column Cholesky over the compressed-subscript pattern, shared by the double
// factorization with dropped equations and the single-precision one. On entry diag(j) = b(j,j)
// and val holds B on the pattern; pivot(j, d, s) returns L(j,j) for the diagonal d less the sum
// of squares s, 0 to drop the equation, or a negative value to stop.
template <class T, class Pivot>
bool left_looking_cholesky(i32 n, const v1<const i32>& colptr, const v1<const i32>& subptr, const v1<const i32>& sub,
                           const v1<T>& diag, const v1<T>& val, const v1<i32>& link, const v1<i32>& first,
                           const v1<T>& temp, Pivot&& pivot) {
  for (i32 j = 1; j <= n; ++j) {
    link(j) = 0;
    temp(j) = 0;
  }
  for (i32 j = 1; j <= n; ++j) {
    // Columns k with an entry in row j, linked from link(j); first(k) is that entry.
    T s = 0;
    for (i32 k = link(j); k != 0;) {
      const i32 next = link(k);
      const i32 kf = first(k), kend = colptr(k + 1);
      const T v = val(kf);
      s += v * v;
      i32 isub = subptr(k) + (kf - colptr(k));
      for (i32 kk = kf + 1; kk < kend; ++kk) temp(sub(++isub)) += val(kk) * v;
      first(k) = kf + 1;
      if (kf + 1 < kend) {
        const i32 i = sub(subptr(k) + (kf + 1 - colptr(k)));
        link(k) = link(i);
        link(i) = k;
      }
      k = next;
    }
    const T lambda = pivot(j, diag(j), s);
    if (lambda < 0) return false;
    diag(j) = lambda;
    const T g = lambda > 0 ? T(1) / lambda : T(0);
    const i32 k1 = colptr(j + 1);
    for (i32 k = colptr(j), ss = subptr(j); k < k1; ++k, ++ss) {
      const i32 r = sub(ss);
      val(k) = (val(k) - temp(r)) * g;
      temp(r) = 0;
    }
    if (colptr(j) < k1) {
      first(j) = colptr(j);
      const i32 r = sub(subptr(j));
      link(j) = link(r);
      link(r) = j;
    }
  }
  return true;
}

} // namespace

void load_lower_triangle(i32 n, ci4span ia, ci4span ja, cr8span a, i4span low_ptr, i4span low_row, r8span low_val,
                         r8span fac_diag, ci4span iperm, i4span count) {
  v1 p(ia), col(ja), ip(iperm);
  v1 av(a);
  v1 lp(low_ptr), lr(low_row), cnt(count);
  v1 lv(low_val), diag(fac_diag);
  // The diagonal is cleared first: a row without its diagonal entry must not keep the pivot of
  // an earlier factorization.
  for (i32 j = 1; j <= n; ++j) {
    cnt(j) = 0;
    diag(j) = 0;
  }
  auto valid = [n](i32 j) { return j >= 1 && j <= n; };
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k) {
      if (!valid(col(k))) continue;
      const i32 pi = ip(i), qi = ip(col(k));
      if (pi == qi)
        diag(pi) = av(k);
      else
        ++cnt(std::min(pi, qi));
    }
  lp(1) = 1;
  for (i32 j = 1; j <= n; ++j) {
    lp(j + 1) = lp(j) + cnt(j);
    cnt(j) = 0;
  }
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k) {
      if (!valid(col(k))) continue;
      const i32 pi = ip(i), qi = ip(col(k));
      if (pi == qi) continue;
      const i32 c = std::min(pi, qi);
      const i32 at = lp(c) + cnt(c)++;
      lr(at) = std::max(pi, qi);
      lv(at) = av(k);
    }
}

void load_factor_values(i32 n, ci4span low_ptr, ci4span low_row, cr8span low_val, const factor_view& f,
                        r8span temp) {
  v1 lp(low_ptr), lr(low_row);
  v1 lv(low_val);
  v1 t(temp);
  factor_arrays fa(f);
  for (i32 j = 1; j <= n; ++j) t(j) = 0;
  for (i32 j = 1; j <= n; ++j) {
    for (i32 k = lp(j); k < lp(j + 1); ++k) t(lr(k)) = lv(k);
    fa.column(j, [&](i32 r, double& v) {
      v = t(r);
      t(r) = 0;
    });
    // An entry off the pattern (a pattern other than the symbolic factorization's) is dropped
    // here instead of leaking into a later column.
    for (i32 k = lp(j); k < lp(j + 1); ++k) t(lr(k)) = 0;
  }
}

i32 numeric_cholesky(const factor_view& f, i4span link, i4span first, r8span temp, double tol, i32& rank) {
  factor_arrays fa(f);
  rank = 0;
  i32 negative = 0;
  left_looking_cholesky<double>(f.n, fa.colptr, fa.subptr, fa.sub, fa.diag, fa.val, v1(link), v1(first), v1(temp),
                                [&](i32 j, double d, double s) {
                                  if (d >= smallest_diagonal && d - s >= tol * d) {
                                    ++rank;
                                    return std::sqrt(d - s);
                                  }
                                  // Rounding leaves a dependent equation within the tolerance of
                                  // its diagonal; a pivot clearly below zero is no dependence.
                                  if (d - s < -tol * std::max(d, 0.0)) {
                                    negative = j;
                                    return -1.0;
                                  }
                                  return 0.0;
                                });
  return negative;
}

void cholesky_to_ldl(const factor_view& f) {
  factor_arrays fa(f);
  for (i32 j = 1; j <= f.n; ++j) {
    const double lambda = fa.diag(j);
    // Every accepted pivot is converted (an accepted λ is never 0, a dropped one always is).
    if (lambda == 0) continue;
    fa.column(j, [&](i32, double& v) { v = -v / lambda; });
    fa.diag(j) = 1.0 / (lambda * lambda);
  }
}

void solve_ldl(const factor_view& f, r8span x) {
  factor_arrays fa(f);
  v1 xv(x);
  for (i32 j = 1; j <= f.n; ++j) {
    const double t = xv(j);
    if (t != 0) fa.column(j, [&](i32 i, double v) { xv(i) += v * t; });
    xv(j) = t * fa.diag(j);
  }
  for (i32 j = f.n; j >= 1; --j) {
    double s = xv(j);
    fa.column(j, [&](i32 i, double v) { s += v * xv(i); });
    xv(j) = s;
  }
}

void mult_inv_fact_t(const factor_view& f, r8span x) {
  factor_arrays fa(f);
  v1 xv(x);
  for (i32 j = f.n; j >= 1; --j) {
    double s = std::sqrt(fa.diag(j)) * xv(j);
    fa.column(j, [&](i32 i, double v) { s += v * xv(i); });
    xv(j) = s;
  }
}

void mult_inv_fact_n(const factor_view& f, r8span x) {
  factor_arrays fa(f);
  v1 xv(x);
  for (i32 j = 1; j <= f.n; ++j) {
    const double t = xv(j);
    if (t == 0) continue;
    // A dropped equation has fac_diag 0; a true pivot keeps its value whatever its size.
    if (fa.diag(j) == 0) {
      xv(j) = 0;
      continue;
    }
    xv(j) = std::sqrt(fa.diag(j)) * t;
    fa.column(j, [&](i32 i, double v) { xv(i) += v * t; });
  }
}

void mult_fact(const factor_view& f, cr8span x, r8span y) {
  factor_arrays fa(f);
  v1 xv(x);
  v1 yv(y);
  for (i32 j = 1; j <= f.n; ++j) yv(j) = 0;
  for (i32 j = 1; j <= f.n; ++j) {
    const double h = fa.diag(j);
    if (h == 0) continue;
    const double sh = std::sqrt(h), t = xv(j);
    fa.column(j, [&](i32 i, double v) { yv(i) += (-v / sh) * t; });
    yv(j) += t / sh;
  }
}

void mult_inv_fact_n_block(i32 m, i32 startj, const factor_view& f, r8span X) {
  if (m <= 0) return;
  factor_arrays fa(f);
  v1 xv(X);
  std::vector<double> t(static_cast<std::size_t>(m));
  auto at = [m](i32 j, i32 r) { return static_cast<std::int64_t>(j - 1) * m + r; };
  for (i32 j = std::max(startj, 1); j <= f.n; ++j) {
    if (fa.diag(j) == 0) {
      for (i32 r = 1; r <= m; ++r) xv(at(j, r)) = 0;
      continue;
    }
    const double sd = std::sqrt(fa.diag(j));
    for (i32 r = 1; r <= m; ++r) {
      t[r - 1] = xv(at(j, r));
      xv(at(j, r)) = t[r - 1] * sd;
    }
    fa.column(j, [&](i32 i, double v) {
      for (i32 r = 1; r <= m; ++r) xv(at(i, r)) += v * t[r - 1];
    });
  }
}

void scatter_perm_r8(i32 n, cr8span x, r8span y, ci4span p) {
  v1 xv(x);
  v1 yv(y);
  v1 pv(p);
  for (i32 i = 1; i <= n; ++i) yv(pv(i)) = xv(i);
}

void scatter_perm_groups(i32 m, i32 n, cr8span X, r8span Y, ci4span p) {
  v1 xv(X);
  v1 yv(Y);
  v1 pv(p);
  for (i32 i = 1; i <= n; ++i) {
    const std::int64_t from = static_cast<std::int64_t>(i - 1) * m, to = static_cast<std::int64_t>(pv(i) - 1) * m;
    for (i32 r = 1; r <= m; ++r) yv(to + r) = xv(from + r);
  }
}

void copy_i4(std::int64_t k, ci4span x, i4span y) { copy_i4_at(k, x, 1, y, 1); }

void copy_r8(std::int64_t k, cr8span x, r8span y) {
  v1 xv(x);
  v1 yv(y);
  for (std::int64_t i = 1; i <= k; ++i) yv(i) = xv(i);
}

void copy_i4_at(std::int64_t k, ci4span x, std::int64_t p, i4span y, std::int64_t q) {
  v1 xv(x);
  v1 yv(y);
  for (std::int64_t i = 0; i < k; ++i) yv(q + i) = xv(p + i);
}

void etree_parents(i32 n, i4span parent, ci4span fac_colptr, ci4span fac_sub, ci4span fac_subptr) {
  v1 pa(parent);
  v1 colptr(fac_colptr), sub(fac_sub), subptr(fac_subptr);
  for (i32 j = 1; j <= n; ++j) pa(j) = colptr(j + 1) > colptr(j) ? sub(subptr(j)) : 0;
}

std::int32_t etree_path_length(ci4span start, i32 s, ci4span parent, i4span marks) {
  v1 st(start), pa(parent);
  v1 mk(marks);
  i32 len = 0;
  for (i32 k = 1; k <= s; ++k)
    for (i32 v = st(k); v != 0 && mk(v) == 0; v = pa(v)) {
      mk(v) = 1;
      ++len;
    }
  // Clearing walk by walk stops where the earlier walks were already cleared.
  for (i32 k = 1; k <= s; ++k)
    for (i32 v = st(k); v != 0 && mk(v) != 0; v = pa(v)) mk(v) = 0;
  return len;
}

std::int32_t etree_paths(ci4span start, i32 s, i4span walk_starts, i4span path, ci4span parent, i4span marks) {
  v1 st(start), pa(parent);
  v1 ws(walk_starts), ph(path), mk(marks);
  i32 len = 0;
  for (i32 k = 1; k <= s; ++k) {
    ws(k) = len + 1;
    for (i32 v = st(k); v != 0 && mk(v) == 0; v = pa(v)) {
      mk(v) = 1;
      ph(++len) = v;
    }
  }
  ws(s + 1) = len + 1;
  for (i32 t = 1; t <= len; ++t) mk(ph(t)) = 0;
  return len;
}

void sparse_path_solve(i32 nfwalks, ci4span fstarts, ci4span fpath, i32 nbwalks, ci4span bstarts, ci4span bpath,
                       const factor_view& f, r8span w) {
  factor_arrays fa(f);
  v1 fs(fstarts), fp(fpath), bs(bstarts), bp(bpath);
  v1 wv(w);
  // A later walk ends below a node of an earlier one, so walking them from the last gives every
  // node after its descendants; the backward sweep runs the other way.
  for (i32 k = nfwalks; k >= 1; --k) {
    for (i32 p = fs(k); p < fs(k + 1); ++p) {
      const i32 j = fp(p);
      const double t = wv(j);
      if (t != 0) fa.column(j, [&](i32 i, double v) { wv(i) += v * t; });
    }
    for (i32 p = fs(k); p < fs(k + 1); ++p) wv(fp(p)) *= fa.diag(fp(p));
  }
  for (i32 k = 1; k <= nbwalks; ++k)
    for (i32 p = bs(k + 1) - 1; p >= bs(k); --p) {
      const i32 j = bp(p);
      double s = wv(j);
      fa.column(j, [&](i32 i, double v) { s += v * wv(i); });
      wv(j) = s;
    }
}

void gsfct_r4(i32 n, ci4span fac_colptr, std::span<float> values, ci4span fac_subptr, ci4span fac_sub,
              std::span<float> diagonal, i4span link, i4span first, std::span<float> temp, i32& flag) {
  const bool done = left_looking_cholesky<float>(
      n, v1(fac_colptr), v1(fac_subptr), v1(fac_sub), v1(diagonal), v1(values), v1(link), v1(first), v1(temp),
      [](i32, float d, float s) { return d - s > 0 ? std::sqrt(d - s) : -1.0f; });
  flag = done ? 0 : 1;
}

void transpose_ija(ci4span ia, ci4span ja, cr8span a, i4span tia, i4span tja, r8span ta, i4span counts, i32 n) {
  v1 p(ia), col(ja);
  v1 av(a);
  v1 tp(tia), tc(tja), cnt(counts);
  v1 tv(ta);
  for (i32 j = 1; j <= n; ++j) cnt(j) = 0;
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k)
      if (col(k) >= 1 && col(k) <= n) ++cnt(col(k));
  tp(1) = 1;
  for (i32 j = 1; j <= n; ++j) {
    tp(j + 1) = tp(j) + cnt(j);
    cnt(j) = 0;
  }
  for (i32 i = 1; i <= n; ++i)
    for (i32 k = p(i); k < p(i + 1); ++k) {
      if (col(k) < 1 || col(k) > n) continue;
      const i32 j = col(k), at = tp(j) + cnt(j)++;
      tc(at) = i;
      tv(at) = av(k);
    }
}

void transpose_factor(const factor_view& f, i4span ria, i4span rja, r8span ra, i4span counts) {
  factor_arrays fa(f);
  v1 rp(ria), rc(rja), cnt(counts);
  v1 rv(ra);
  const i32 n = f.n;
  for (i32 i = 1; i <= n; ++i) cnt(i) = 0;
  for (i32 j = 1; j <= n; ++j) fa.column(j, [&](i32 i, double) { ++cnt(i); });
  rp(1) = 1;
  for (i32 i = 1; i <= n; ++i) {
    rp(i + 1) = rp(i) + cnt(i);
    cnt(i) = 0;
  }
  for (i32 j = 1; j <= n; ++j)
    fa.column(j, [&](i32 i, double v) {
      const i32 at = rp(i) + cnt(i)++;
      rc(at) = j;
      rv(at) = v;
    });
}

} // namespace varnex
