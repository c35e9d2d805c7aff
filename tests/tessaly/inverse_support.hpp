// Test support of the sparse-inverse tests: the dense references (LAPACK's inverse of P A P', the
// generalised inverse of lib/dense), the check of sx2 on the pattern of L, the fixtures, a state
// factorized with the inverse's parameters and the settings of the three forms of C.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/sparse_fixtures.hpp"
#include "analysis_support.hpp"
#include "dense/dense.hpp"
#include "dense/lapack.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/numeric.hpp"
#include "tessaly/state.hpp"

namespace tesstest {

using vxtest::dense;
using vxtest::upper;

// ---------------------------------------------------------------------------------------------
// Dense references
// ---------------------------------------------------------------------------------------------

// P A P' in the state's order.
inline dense permuted(const dense& a, const tessaly::solver_state& s) {
  dense b(a.n);
  for (i32 p = 1; p <= a.n; ++p)
    for (i32 q = 1; q <= a.n; ++q) b(p, q) = a(s.ordering.perm(p), s.ordering.perm(q));
  return b;
}

// LAPACK's inverse of a positive definite matrix (DPOTRF, DPOTRI), both triangles.
inline dense lapack_inverse(const dense& a) {
  dense z = a;
  int n = a.n, info = 0;
  dpotrf_("L", &n, z.x.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  dpotri_("L", &n, z.x.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = 1; i < j; ++i) z(i, j) = z(j, i);
  return z;
}

// The generalised inverse of lib/dense.
inline dense generalised_inverse(const dense& a) {
  rt::Matrix<double> m(a.n, a.n);
  for (i32 i = 1; i <= a.n; ++i)
    for (i32 j = 1; j <= a.n; ++j) m(i, j) = a(i, j);
  const rt::Matrix<double> g = ::dense::ginv_r8(m);
  dense z(a.n);
  for (i32 i = 1; i <= a.n; ++i)
    for (i32 j = 1; j <= a.n; ++j) z(i, j) = g(i, j);
  return z;
}

inline double max_abs(const dense& z) {
  double m = 0;
  for (double v : z.x) m = std::max(m, std::abs(v));
  return m;
}

// Every element of sx2 on the pattern of L against z (pivot order), relative to z's largest.
inline void expect_inverse_on_pattern(const tessaly::solver_state& s, const dense& z, double tol = 1e-10) {
  const i32 n = s.symbolic.n();
  std::span<const double> sx2(s.factor.sx2.data(), std::size_t(s.factor.sx2.size()));
  const double scale = std::max(max_abs(z), 1e-300);
  i64 seen = 0;
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = j; i <= n; ++i) {
      i64 pos = 0;
      const double v = tessaly::get_sx2_factor_element(s.symbolic, sx2, s.ip(10), i, j, pos);
      if (pos == 0) continue;
      ++seen;
      ASSERT_NEAR(v, z(i, j), tol * scale) << "(" << i << ", " << j << ")";
    }
  EXPECT_EQ(seen, s.ip(54));
}

// The caller's values after the step against the dense inverse z of the input order.
inline void expect_values_of(const upper& u, const std::vector<double>& a, const dense& z, double tol = 1e-10) {
  const double scale = max_abs(z);
  for (i32 i = 1; i <= u.n; ++i)
    for (i32 k = u.ia[i - 1]; k < u.ia[i]; ++k) ASSERT_NEAR(a[k - 1], z(i, u.ja[k - 1]), tol * scale);
}

// The inverse of d without equation c (a constrained equation), zeros in its row and column.
inline dense inverse_without(const dense& d, i32 c) {
  dense kept(d.n - 1);
  auto at = [c](i32 i) { return i < c ? i : i + 1; };
  for (i32 i = 1; i < d.n; ++i)
    for (i32 j = 1; j < d.n; ++j) kept(i, j) = d(at(i), at(j));
  const dense kinv = lapack_inverse(kept);
  dense ref(d.n);
  for (i32 i = 1; i < d.n; ++i)
    for (i32 j = 1; j < d.n; ++j) ref(at(i), at(j)) = kinv(i, j);
  return ref;
}

// Kernels that fail: a DPOTRI and a DTRTRI that report info 1 and count their calls.
inline int failing_calls = 0;
inline void failing_dpotri(const char*, const int*, double*, const int*, int* info, std::size_t) {
  ++failing_calls;
  *info = 1;
}
inline void failing_dtrtri(const char*, const char*, const int*, double*, const int*, int* info, std::size_t,
                           std::size_t) {
  ++failing_calls;
  *info = 1;
}

// ---------------------------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------------------------

// Pedigree inverse with a dense block on its last animals: the genomic part of a single-step system.
inline dense single_step_like(i32 n, i32 genotyped, unsigned seed) {
  dense d = vxtest::pedigree_inverse(n, seed);
  const dense g = vxtest::random_spd(genotyped, 1.0, seed + 1);
  for (i32 i = 1; i <= genotyped; ++i)
    for (i32 j = 1; j <= genotyped; ++j) d(n - genotyped + i, n - genotyped + j) += 0.1 * g(i, j);
  return d;
}

// A dense block of 12 joined to a chain: a wide supernode with rows below.
inline dense block_and_chain() {
  dense d = vxtest::random_spd(20, 0.0, 9);
  for (i32 i = 1; i <= 12; ++i)
    for (i32 j = i + 1; j <= 13; ++j) d.add_sym(i, j, 0.01 * (i + j));
  for (i32 i = 13; i < 20; ++i) d.add_sym(i, i + 1, 0.3);
  return d;
}

struct named {
  const char* name;
  dense d;
};
inline std::vector<named> spd_fixtures() {
  return {{"random SPD", vxtest::random_spd(45, 0.1, 3)},
          {"pedigree MME", vxtest::pedigree_inverse(70, 6)},
          {"single-step-like", single_step_like(60, 16, 2)},
          {"grid", vxtest::grid_laplacian(7, 6)},
          {"block and chain", block_and_chain()},
          {"dense", vxtest::random_spd(14, 1.0, 5)}};
}

// A state factorized for u (minimum degree unless method says otherwise), inverse parameters set.
struct inverse_options {
  i64 SM = 0, limC = 0, blksz = 0, spdopt = -1;
  i32 method = 4;
};
inline tessaly::solver_state factorized(const upper& u, const inverse_options& o = {}) {
  tessaly::solver_state s = analysed(u, {o.method, o.SM});
  if (o.limC > 0) s.ip(16) = o.limC;
  if (o.blksz > 0) s.ip(17) = o.blksz;
  if (o.spdopt >= 0) s.ip(18) = o.spdopt;
  i32 rank = 0;
  EXPECT_EQ(tessaly::numfac(s, u.n, u.ia, u.ja, u.a, rank), 0);
  return s;
}

// The three forms of C, by the settings that select them.
struct c_mode {
  const char* name;
  i64 limC, blksz, spdopt;
};
inline const std::vector<c_mode> c_modes = {
    {"full", 8192, 256, 0}, {"panel-spd", 1, 3, 1}, {"panel-mem", 1, 2, 0}, {"panel-mem b=1", 1, 1, 0}};

// A random positive definite matrix of order n, its lower Cholesky factor panel-packed (width b,
// zero filler) and the dense inverse.
struct packed_case {
  i32 n, b, K;
  std::vector<double> A;
  dense inv;
};
inline packed_case packed_factor(i32 n, i32 b, unsigned seed) {
  const dense a = vxtest::random_spd(n, 1.0, seed);
  dense l = a;
  int nn = n, info = 0;
  dpotrf_("L", &nn, l.x.data(), &nn, &info, 1);
  packed_case c{n, b, i32(tessaly::ceil_div(n, b)), {}, lapack_inverse(a)};
  c.A.assign(std::size_t(tessaly::panel_packed_size(n, b)), 0.0);
  for (i32 j = 1; j <= n; ++j)
    for (i32 i = j; i <= n; ++i) tessaly::set_panel_element(l(i, j), c.A, c.K, b, i, j);
  return c;
}

inline void expect_packed_inverse(const packed_case& c) {
  for (i32 j = 1; j <= c.n; ++j)
    for (i32 i = j; i <= c.n; ++i)
      ASSERT_NEAR(tessaly::get_panel_element(c.A, c.K, c.b, i, j), c.inv(i, j), 1e-11 * max_abs(c.inv))
          << i << ", " << j;
}

} // namespace tesstest
