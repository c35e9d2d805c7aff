// Varnex test helper: a factorization built from the kernels alone (ordering, symbolic and
// numeric factorization in separate arrays), for the kernel tests.
#pragma once
#include <algorithm>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "varnex/factor.hpp"
#include "varnex_ordering/ordering.hpp"

namespace vxtest {

struct factored {
  i32 n = 0, rank = 0;
  i32 negative = 0;  // the elimination position of a pivot below minus the tolerance, 0 if none
  std::vector<i32> perm, iperm, colptr, subptr, sub;
  std::vector<double> diag, val;
  varnex::factor_view view() { return {n, colptr, subptr, sub, diag, val}; }

  // P·x: x(perm(k)) at position k.
  std::vector<double> permute(const std::vector<double>& x) const {
    std::vector<double> w(n);
    for (i32 k = 0; k < n; ++k) w[k] = x[perm[k] - 1];
    return w;
  }
  std::vector<double> unpermute(const std::vector<double>& w) const {
    std::vector<double> x(n);
    for (i32 k = 0; k < n; ++k) x[perm[k] - 1] = w[k];
    return x;
  }
};

// Orders u with GENMMD (or takes the given perm), then the symbolic and numeric factorization.
inline factored factorize(const upper& u, std::vector<i32> perm = {}) {
  factored f;
  const i32 n = f.n = u.n;
  const std::size_t w = std::max(1, n);
  std::vector<i32> xadj(n + 1), adjncy(std::max(1, 2 * u.nnz())), work(w);
  f.perm.assign(w, 0);
  f.iperm.assign(w, 0);
  i32 nofsub = 0;
  varnex::build_adjacency(n, u.ia, u.ja, xadj, adjncy, work);
  if (perm.empty()) {
    std::vector<i32> dhead(w), qsize(w), llist(w), marker(w);
    varnex::GENMMD<i32>(n, xadj, adjncy, f.iperm, f.perm, 0, dhead, qsize, llist, marker, 9999999, nofsub);
    varnex::build_adjacency(n, u.ia, u.ja, xadj, adjncy, work);
  } else {
    f.perm = perm;
    for (i32 k = 1; k <= n; ++k) f.iperm[perm[k - 1] - 1] = k;
    nofsub = std::max(1, n * n);
  }
  f.colptr.assign(n + 1, 0);
  f.subptr.assign(n + 1, 0);
  f.sub.assign(std::max(1, nofsub), 0);
  std::vector<i32> rch(w), mrg(w), mark(w);
  i32 maxu = 0, maxju = nofsub, flag = 0;
  varnex::SMBFCT(n, xadj, adjncy, f.perm, f.iperm, f.colptr, maxu, f.subptr, f.sub, maxju, rch, mrg, mark, flag);
  f.diag.assign(w, 0.0);
  f.val.assign(std::max(1, maxu), 0.0);
  std::vector<i32> low_ptr(n + 1), low_row(std::max(1, u.nnz())), count(w);
  std::vector<double> low_val(std::max(1, u.nnz())), temp(w);
  varnex::load_lower_triangle(n, u.ia, u.ja, u.a, low_ptr, low_row, low_val, f.diag, f.iperm, count);
  varnex::load_factor_values(n, low_ptr, low_row, low_val, f.view(), temp);
  std::vector<i32> link(w), first(w);
  f.negative = varnex::numeric_cholesky(f.view(), link, first, temp, varnex::pivot_tolerance, f.rank);
  varnex::cholesky_to_ldl(f.view());
  return f;
}

// inv(A)·b with the factorization (both permutations applied).
inline std::vector<double> solve(factored& f, const std::vector<double>& b) {
  auto w = f.permute(b);
  varnex::solve_ldl(f.view(), w);
  return f.unpermute(w);
}

} // namespace vxtest
