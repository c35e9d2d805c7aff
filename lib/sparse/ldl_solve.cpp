// Solves with an LDL' factor exported as compressed rows of L': full solves for one or several
// right-hand sides with the permutation between the caller's numbering and the factor's, and the
// forward and backward halves.
#include <cmath>
#include <vector>

#include "solve.hpp"

namespace sparse {

namespace {

// Moves whole positions of width values between the caller's numbering (x, positions ldx apart)
// and the factor's (w, contiguous): into the factor's, w(k) = x(perm(k)) or w(iperm(j)) = x(j);
// back, x(perm(k)) = w(k) or x(j) = w(iperm(j)).
void renumber(double* x, double* w, std::int32_t n, std::int64_t width, std::int64_t ldx,
              std::span<const std::int32_t> perm, std::span<const std::int32_t> iperm, bool into_factor) {
  // When both maps are given, perm decides and iperm is not read. The two maps describe the same
  // renumbering from opposite ends, so only the roles of caller and factor position swap.
  for (std::int32_t k = 1; k <= n; ++k) {
    const std::int64_t mapped = perm.empty() ? iperm[static_cast<std::size_t>(k - 1)] : perm[static_cast<std::size_t>(k - 1)];
    // With perm, factor position k is caller position perm(k); with iperm, caller k is factor iperm(k).
    const std::int64_t caller = perm.empty() ? k : mapped, factor = perm.empty() ? mapped : k;
    // Caller positions are ldx apart but only width values of each are moved, so the padding
    // between them is never touched.
    double* xp = x + (caller - 1) * ldx;
    double* wp = w + (factor - 1) * width;
    for (std::int64_t r = 0; r < width; ++r) {
      if (into_factor) wp[r] = xp[r];
      else xp[r] = wp[r];
    }
  }
}

} // namespace

// Solves L D L' x = b in place. Row k of F starts with the pivot d(k), followed by row k of L'
// right of the diagonal. With pivots 2 and 4, L'(1,2) = 0.5 and b = (3, 5.5), the forward pass
// gives (1.5, 1) and the backward pass gives (1, 1).
void solve_ldl_ija(const IJA& F, std::span<double> x, std::span<const std::int32_t> perm,
                   std::span<const std::int32_t> iperm) {
  const std::int32_t n = F.n;
  if (n < 1) return;
  const bool permuted = !perm.empty() || !iperm.empty();
  std::vector<double> work;
  // Without a permutation the solve runs directly in x; otherwise it runs in work and x is
  // rewritten only at the end.
  double* w = x.data() - 1;  // 1-based
  if (permuted) {
    work.resize(static_cast<std::size_t>(n));
    renumber(x.data(), work.data(), n, 1, 1, perm, iperm, true);
    w = work.data() - 1;
  }
  const std::int32_t* ia = F.ia.data() - 1;
  const std::int32_t* ja = F.ja.data() - 1;
  const double* a = F.a.data() - 1;
  for (std::int32_t k = 1; k <= n; ++k) {
    // The value before division by the pivot is kept, because the elimination below needs the
    // solution of L z = b, not z / d. This lets one pass do both the forward and the diagonal
    // solve.
    const double t = w[k];
    // A zero contributes nothing to later positions, so sparse right-hand sides skip whole rows.
    if (t == 0.0) continue;
    const double d = a[ia[k]];
    if (d != 0.0) w[k] = t / d;
    for (std::int32_t l = ia[k] + 1; l < ia[k + 1]; ++l) w[ja[l]] -= a[l] * t;
  }
  // Row k reads only positions after k, which are final because k runs downward.
  for (std::int32_t k = n; k >= 1; --k) {
    double s = w[k];
    for (std::int32_t l = ia[k] + 1; l < ia[k + 1]; ++l) s -= a[l] * w[ja[l]];
    w[k] = s;
  }
  if (permuted) renumber(x.data(), work.data(), n, 1, 1, perm, iperm, false);
}

// Same steps as solve_ldl_ija, with column k of X holding position k of all nrhs right-hand sides.
// The inner loops therefore run over contiguous memory.
void solve_ldl_ija_multi(const IJA& F, std::int32_t nrhs, mat_ref<double> X, std::span<const std::int32_t> perm,
                         std::span<const std::int32_t> iperm) {
  const std::int32_t n = F.n;
  if (n < 1 || nrhs < 1) return;
  const std::int64_t m = nrhs;
  const bool permuted = !perm.empty() || !iperm.empty();
  std::vector<double> work;
  double* base = X.p;
  std::int64_t ld = X.ld;
  if (permuted) {
    work.resize(static_cast<std::size_t>(m * n));
    renumber(X.p, work.data(), n, m, X.ld, perm, iperm, true);
    base = work.data();
    // The work copy is packed, so its columns are m apart instead of X.ld.
    ld = m;
  }
  auto col = [&](std::int64_t k) { return base + (k - 1) * ld; };
  std::vector<double> t(static_cast<std::size_t>(m));
  for (std::int32_t k = 1; k <= n; ++k) {
    double* xk = col(k);
    // Saves the undivided column for the elimination, like t in the single solve.
    std::copy(xk, xk + m, t.begin());
    const double d = F.a(F.ia(k));
    if (d != 0.0)
      for (std::int64_t r = 0; r < m; ++r) xk[r] /= d;
    for (std::int32_t l = F.ia(k) + 1; l < F.ia(k + 1); ++l) {
      double* xj = col(F.ja(l));
      const double v = F.a(l);
      for (std::int64_t r = 0; r < m; ++r) xj[r] -= v * t[static_cast<std::size_t>(r)];
    }
  }
  for (std::int32_t k = n; k >= 1; --k) {
    double* xk = col(k);
    // Here t is the accumulator: the column is gathered in it and stored once all later columns
    // are subtracted.
    std::copy(xk, xk + m, t.begin());
    for (std::int32_t l = F.ia(k) + 1; l < F.ia(k + 1); ++l) {
      const double* xj = col(F.ja(l));
      const double v = F.a(l);
      for (std::int64_t r = 0; r < m; ++r) t[static_cast<std::size_t>(r)] -= v * xj[r];
    }
    std::copy(t.begin(), t.end(), xk);
  }
  if (permuted) renumber(X.p, work.data(), n, m, X.ld, perm, iperm, false);
}

// Forward half: x becomes D^(-1/2) L^(-1) x, so the sum of squares of the result is b' A^(-1) b
// for positive pivots. With the pivots 2 and 4, L'(1,2) = 0.5 and b = (3, 5.5), it gives 3/sqrt(2)
// and 2, whose squares add to 8.5. Positions before first are neither changed nor eliminated, so
// they should hold zeros.
void solve_half_ldl_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                        std::span<const double> a, std::span<double> x, std::int32_t first) {
  for (std::int32_t k = std::max(first, 1); k <= n; ++k) {
    const double t = x[static_cast<std::size_t>(k - 1)];
    if (t == 0.0) continue;
    const std::int32_t p = ia[static_cast<std::size_t>(k - 1)], e = ia[static_cast<std::size_t>(k)];
    const double d = a[static_cast<std::size_t>(p - 1)];
    if (d != 0.0) x[static_cast<std::size_t>(k - 1)] = t / std::sqrt(d);
    // Eliminates with the unscaled t, since the off-diagonal entries belong to the unit factor L'
    // and not to sqrt(D) L'.
    for (std::int32_t l = p + 1; l < e; ++l)
      x[static_cast<std::size_t>(ja[static_cast<std::size_t>(l - 1)] - 1)] -= a[static_cast<std::size_t>(l - 1)] * t;
  }
}

void solve_half_ldl_ija_multi(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              std::span<const double> a, std::span<double> X, std::int32_t ld, std::int32_t nrhs,
                              std::int32_t first) {
  if (nrhs < 1) return;
  auto col = [&](std::int64_t k) { return X.data() + (k - 1) * std::int64_t{ld}; };
  std::vector<double> t(static_cast<std::size_t>(nrhs));
  for (std::int32_t k = std::max(first, 1); k <= n; ++k) {
    double* xk = col(k);
    const std::int32_t p = ia[static_cast<std::size_t>(k - 1)], e = ia[static_cast<std::size_t>(k)];
    const double d = a[static_cast<std::size_t>(p - 1)];
    // A zero pivot clears the position for all right-hand sides and passes nothing on, which also
    // keeps the reciprocal below finite.
    if (d == 0.0) {
      std::fill(xk, xk + nrhs, 0.0);
      continue;
    }
    std::copy(xk, xk + nrhs, t.begin());
    const double scale = 1.0 / std::sqrt(d);
    for (std::int32_t r = 0; r < nrhs; ++r) xk[r] *= scale;
    for (std::int32_t l = p + 1; l < e; ++l) {
      double* xj = col(ja[static_cast<std::size_t>(l - 1)]);
      const double v = a[static_cast<std::size_t>(l - 1)];
      for (std::int32_t r = 0; r < nrhs; ++r) xj[r] -= v * t[static_cast<std::size_t>(r)];
    }
  }
}

// Backward half: solves L' y = D^(-1/2) x in place. Applied after solve_half_ldl_ija it completes
// the full solve when all pivots are positive.
void solve_half_back_ldl_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                             std::span<const double> a, std::span<double> x) {
  for (std::int32_t k = n; k >= 1; --k) {
    const std::int32_t p = ia[static_cast<std::size_t>(k - 1)], e = ia[static_cast<std::size_t>(k)];
    const double d = a[static_cast<std::size_t>(p - 1)];
    auto& xk = x[static_cast<std::size_t>(k - 1)];
    if (d == 0.0) {
      xk = 0.0;
      continue;
    }
    const double h = std::sqrt(d);
    double s = 0.0;
    for (std::int32_t l = p + 1; l < e; ++l)
      s += a[static_cast<std::size_t>(l - 1)] * x[static_cast<std::size_t>(ja[static_cast<std::size_t>(l - 1)] - 1)];
    // Equals xk / h - s: only the incoming value is scaled, as s is built from finished solution
    // values.
    xk = (xk - h * s) / h;
  }
}

} // namespace sparse
