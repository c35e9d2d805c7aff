// Test support of the numeric factorization tests: dense references of a factor (LAPACK's
// Cholesky of P A P', the factor in the state as a dense triangle) and the fixtures they share.
#pragma once
#include <cmath>
#include <span>
#include <vector>

#include "analysis_support.hpp"
#include "dense/lapack.hpp"
#include "tessaly/layout.hpp"

namespace numtest {

using tesstest::i32;
using tesstest::i64;
using vxtest::dense;
using vxtest::upper;

// The symmetric matrix of an upper-stored one (the later of an entry and its mirror wins).
inline dense full_of(const upper& u) {
  dense d(u.n);
  for (i32 i = 1; i <= u.n; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) {
      const i32 j = u.ja[k - 1];
      d(i, j) = d(j, i) = u.a[k - 1];
    }
  return d;
}

// P A P' in the state's order.
inline dense permuted(const dense& a, const tessaly::solver_state& s) {
  dense b(a.n);
  for (i32 p = 1; p <= a.n; ++p)
    for (i32 q = 1; q <= a.n; ++q) b(p, q) = a(s.ordering.perm(p), s.ordering.perm(q));
  return b;
}

// The factor of the state's layout held in sx2 as a dense lower triangle (0 outside the pattern).
inline dense factor_of(const tessaly::solver_state& s, std::span<const double> sx2) {
  const i32 n = s.symbolic.n();
  dense l(n);
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = j; i <= n; ++i) {
      i64 pos = 0;
      l(i, j) = tessaly::get_sx2_factor_element(s.symbolic, sx2, s.ip(10), i, j, pos);
    }
  return l;
}

// The factor in the state as a dense lower triangle.
inline dense factor_of(const tessaly::solver_state& s) {
  return factor_of(s, {s.factor.sx2.data(), std::size_t(s.factor.sx2.size())});
}

// LAPACK's Cholesky factor (lower) of a dense positive definite matrix.
inline dense lapack_factor(const dense& b) {
  dense l = b;
  int n = b.n, info = 0;
  dpotrf_("L", &n, l.x.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = 1; i < j; ++i) l(i, j) = 0.0;
  return l;
}

// The Cholesky factor from an L D L' one (diagonal d, unit lower triangle).
inline dense cholesky_of_ldl(const dense& ldl) {
  dense l = ldl;
  for (i32 j = 1; j <= l.n; ++j) {
    const double s = std::sqrt(ldl(j, j));
    l(j, j) = s;
    for (i32 i = j + 1; i <= l.n; ++i) l(i, j) = ldl(i, j) * s;
  }
  return l;
}

inline std::vector<upper> spd_fixtures() {
  std::vector<upper> v;
  for (unsigned seed : {1u, 2u}) {
    v.push_back(vxtest::to_upper(vxtest::random_spd(34, 0.12, seed)));
    v.push_back(vxtest::to_upper(vxtest::pedigree_inverse(40, seed)));
  }
  v.push_back(vxtest::to_upper(vxtest::grid_laplacian(6, 6)));
  // A dense block of 12 joined to a chain: a wide supernode with rows below.
  dense d = vxtest::random_spd(20, 0.0, 9);
  for (i32 i = 1; i <= 12; ++i)
    for (i32 j = i + 1; j <= 13; ++j) d.add_sym(i, j, 0.01 * (i + j));
  for (i32 i = 13; i < 20; ++i) d.add_sym(i, i + 1, 0.3);
  v.push_back(vxtest::to_upper(d));
  return v;
}


inline upper singular_mme() { return vxtest::to_upper(vxtest::singular_mme()); }

} // namespace numtest
