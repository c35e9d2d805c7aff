// Tessaly products with the factor and its inverse: plain loops over the factor's columns in
// storage order (no BLAS), on the solves' kernels where the product is a triangular solve.
#include "tessaly/products.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "tessaly/columns.hpp"
#include "tessaly/solve.hpp"
#include "tessaly/status.hpp"

namespace tessaly {

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

void line(i64 m, i64 from, const char* text) {
  if (m >= from) rt::write(6, "(a)", text);
}

const char* operation_line(bool inverse, bool transposed) {
  if (!inverse) return "* mult_sx2_fact (TRMM_LN) non-transposed";
  return transposed ? "* mult_sx2_inv_LT (TRSM_LT) transposed" : "* mult_sx2_inv_LT (TRSM_LN) non-transposed";
}

// The diagonal entry of column j (0-based) through the diagonal positions.
double diagonal(const factor_view& f, i64 j) {
  const symbolic_record& sym = *f.sym;
  const i32 s = sym.snmap.data()[j];
  return f.sx2[std::size_t(sym.valptr.data()[s - 1] - 1 + sym.dpos.data()[j] - 1)];
}

// y = L~·w, column by column; a constrained column or one without a positive pivot sets its entry
// of y to 0, whatever earlier columns added to it.
void multiply_factor(const factor_view& f, bool ldl, std::span<const double> w, std::span<double> y) {
  const double* L = f.sx2.data();
  double* v = y.data();
  for_columns(f, true, [&](i64 j, const column& c) {
    const double d = L[c.d];
    if (constrained(f, j) || !(d > 0.0)) {
      v[j] = 0.0;
      return;
    }
    const double scale = ldl ? std::sqrt(d) : 1.0;
    v[j] += (ldl ? scale : d) * w[std::size_t(j)];
    const double t = scale * w[std::size_t(j)];
    for (i64 i = 1; i <= c.inner; ++i) v[j + i] += L[c.d + i] * t;
    for (i64 l = 0; l < c.nb; ++l) v[c.rows[l] - 1] += L[c.below + l] * t;
  });
}

// y := L~^(-1)·y from position start (0-based) on; the entries before it stay as they are and add
// nothing to the others.
void inverse_factor(const factor_view& f, bool ldl, i64 start, std::span<double> y) {
  const std::vector<double> head(y.begin(), y.begin() + start);
  std::fill(y.begin(), y.begin() + start, 0.0);
  solve_lower(f, y, ldl);
  if (ldl)
    for (i64 j = start; j < f.n; ++j)
      if (y[std::size_t(j)] != 0.0) y[std::size_t(j)] /= std::sqrt(diagonal(f, j));
  std::copy(head.begin(), head.end(), y.begin());
}

// y := (L~')^(-1)·y; in the LDL' form (D^(1/2)·L')^(-1) = L'^(-1)·D^(-1/2).
void inverse_transposed(const factor_view& f, bool ldl, std::span<double> y) {
  if (ldl)
    for (i64 j = 0; j < f.n; ++j) {
      const double d = diagonal(f, j);
      if (d > 0.0) y[std::size_t(j)] /= std::sqrt(d);
    }
  solve_upper(f, y, ldl);
}

// The forward solve of the rows r0 .. r1-1 of X in place (every column of the factor in order).
void forward_rows(const factor_view& f, bool ldl, sparse::mat_ref<double> X, i64 r0, i64 r1) {
  const double* L = f.sx2.data();
  const i64 m = r1 - r0;
  for_columns(f, true, [&](i64 j, const column& c) {
    double* xj = X.col(j + 1) + r0;
    const double d = L[c.d];
    if (constrained(f, j) || !(d > 0.0)) {
      std::fill(xj, xj + m, 0.0);
      return;
    }
    bool any = false;
    for (i64 r = 0; r < m; ++r) any = any || xj[r] != 0.0;
    if (!any) return;  // nothing to spread
    if (!ldl)
      for (i64 r = 0; r < m; ++r) xj[r] /= d;
    for (i64 i = 1; i <= c.inner; ++i) {
      double* xi = X.col(j + i + 1) + r0;
      const double l = L[c.d + i];
      for (i64 r = 0; r < m; ++r) xi[r] -= l * xj[r];
    }
    for (i64 k = 0; k < c.nb; ++k) {
      double* xi = X.col(c.rows[k]) + r0;
      const double l = L[c.below + k];
      for (i64 r = 0; r < m; ++r) xi[r] -= l * xj[r];
    }
    if (ldl) {
      const double s = 1.0 / std::sqrt(d);
      for (i64 r = 0; r < m; ++r) xj[r] = s * xj[r];
    }
  });
}

// Moves the columns of rows r0 .. r1-1 of X along the cycles of p: column i gets column p(i).
void permute_columns(std::span<const i32> p, std::span<const i64> cycles, sparse::mat_ref<double> X, i64 r0, i64 r1,
                     std::vector<double>& tmp) {
  const i64 m = r1 - r0;
  tmp.resize(std::size_t(m));
  for (const i64 start : cycles) {
    double* first = X.col(start + 1) + r0;
    std::copy(first, first + m, tmp.begin());
    i64 i = start;
    for (i64 next = p[std::size_t(i)] - 1; next != start; i = next, next = p[std::size_t(i)] - 1) {
      const double* from = X.col(next + 1) + r0;
      std::copy(from, from + m, X.col(i + 1) + r0);
    }
    std::copy(tmp.begin(), tmp.end(), X.col(i + 1) + r0);
  }
}

// The first position of every cycle of length 2 or more of the permutation p (1-based values).
std::vector<i64> cycle_starts(std::span<const i32> p) {
  std::vector<i64> starts;
  std::vector<bool> seen(p.size(), false);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (seen[i]) continue;
    seen[i] = true;
    if (std::size_t(p[i] - 1) == i) continue;
    starts.push_back(i64(i));
    for (std::size_t k = std::size_t(p[i] - 1); k != i; k = std::size_t(p[k] - 1)) seen[k] = true;
  }
  return starts;
}

} // namespace

i32 mult_sx2_vector(const solver_state& s, std::span<const double> x, std::span<double> y, const product_switches& o) {
  if (s.step() != step_numeric) return st_step;
  const i64 n = s.ip(ip_n);
  if (i64(x.size()) != n || i64(y.size()) != n) return st_arguments;
  const i64 m = std::abs(i64(o.level));
  i64 startj = o.startj < 1 || o.startj > n ? 1 : o.startj;
  const factor_view f = factor_view_of(s);
  std::vector<double> work(static_cast<std::size_t>(n));
  const i32* perm = s.ordering.perm.data();
  if (o.preperm) {
    line(m, 2, "* pre-permutation of the right hand side");
    for (i64 i = 0; i < n; ++i) work[std::size_t(i)] = x[std::size_t(perm[i] - 1)];
    line(m, 3, "* reset starting position");
    startj = 1;
  } else {
    line(m, 2, "* NO pre-permutation");
    std::copy(x.begin(), x.end(), work.begin());
  }
  if (s.ip(ip_constraints) > 0)
    for (i64 i = 0; i < n; ++i)
      if (constrained(f, i)) work[std::size_t(i)] = 0.0;
  if (m >= 3) rt::write(6, "(a,i10)", "* startj=", startj);
  line(m, 2, operation_line(o.inverse, o.transposed));
  if (n < 1) return st_solution;
  const bool ldl = s.ip(ip_factor_type) != 1;
  if (!o.inverse) {
    std::fill(y.begin(), y.end(), 0.0);
    multiply_factor(f, ldl, work, y);
  } else {
    std::copy(work.begin(), work.end(), y.begin());
    if (o.transposed)
      inverse_transposed(f, ldl, y);
    else
      inverse_factor(f, ldl, startj - 1, y);
  }
  if (o.postperm) {
    line(m, 2, "* post-permutation of solutions");
    for (i64 i = 0; i < n; ++i) work[std::size_t(perm[i] - 1)] = y[std::size_t(i)];
    std::copy(work.begin(), work.end(), y.begin());
  } else {
    line(m, 2, "* NO post-permutation");
  }
  return st_ok;
}

i32 mult_sx2_inv_vectors(const solver_state& s, i32 nrhs, sparse::mat_ref<double> X, bool inverse, bool transposed,
                         bool preperm, bool postperm, i32 level) {
  if (s.step() != step_numeric) return st_step;
  const i64 n = s.ip(ip_n);
  const bool empty = n < 1 || nrhs < 1;
  if (!empty && (X.rows != nrhs || X.cols != n || X.ld < X.rows || X.p == nullptr)) return st_arguments;
  const i64 m = std::abs(i64(level));
  const factor_view f = factor_view_of(s);
  const std::span<const i32> perm(s.ordering.perm.data(), std::size_t(n));
  const std::span<const i32> iperm(s.ordering.iperm.data(), std::size_t(n));
  const bool clear = s.ip(ip_constraints) > 0 && !f.cflag.empty();
  const bool carried_out = inverse && !transposed;
  const std::vector<i64> cycles = preperm || postperm ? cycle_starts(perm) : std::vector<i64>{};
  // The permutations move whole columns of X (all vectors of an equation at once), on the calling
  // thread. Into the factor's order, constrained equations cleared:
  std::vector<double> tmp;
  auto prepare = [&] {
    if (preperm) permute_columns(perm, cycles, X, 0, nrhs, tmp);
    if (clear)
      for (i64 i = 0; i < n; ++i)
        if (constrained(f, i)) std::fill(X.col(i + 1), X.col(i + 1) + nrhs, 0.0);
  };
  line(m, 2, preperm ? "* pre-permutation of the right hand side" : "* NO pre-permutation");
  line(m, 2, operation_line(inverse, transposed));
  if (!carried_out) {
    if (!empty) prepare();
    rt::write(6, "(a)", "Not implemented yet.");
    rt::stop();
  }
  if (empty) return st_solution;
  const bool ldl = s.ip(ip_factor_type) != 1;
  const i64 entries = s.symbolic.valptr.empty() ? 0 : s.symbolic.valptr(s.symbolic.ns() + 1);
  prepare();
  // The solve on contiguous slices of the vectors, one per thread, each vector on its own.
  rt::parallel_for(
      0, nrhs, [&](i64 r0, i64 r1, int) { forward_rows(f, ldl, X, r0, r1); },
      rt::grain_for(2.0 * double(entries) + 4.0 * double(n)));
  // Back into the caller's order: column perm(i) gets column i, that is column k gets iperm(k).
  if (postperm) permute_columns(iperm, cycles, X, 0, nrhs, tmp);
  line(m, 2, postperm ? "* post-permutation of solutions" : "* NO post-permutation");
  return st_ok;
}

void get_factor_ija(const solver_state& s, std::span<i32> ia, std::span<i32> ja, std::span<double> a,
                    bool with_constraints) {
  if (s.step() < step_symbolic) return;
  const i64 n = s.ip(ip_n);
  const symbolic_record& sym = s.symbolic;
  i64 entries = 0;
  for (i32 t = 1; t <= sym.ns(); ++t) {
    const i64 w = sym.snode(t + 1) - sym.snode(t), nb = sym.rowptr(t + 1) - sym.rowptr(t);
    entries += w * (w + 1) / 2 + w * nb;
  }
  auto refuse = [](const std::string& what, std::size_t has, i64 needs) {
    rt::stop("get_factor_ija: " + what + " holds " + std::to_string(has) + " entries, the factor needs " +
             std::to_string(needs));
  };
  if (entries + 1 > 2147483647)
    rt::stop("get_factor_ija: the factor has " + std::to_string(entries) +
             " entries, more than its 4-byte row pointers can address");
  if (i64(ia.size()) < n + 1) refuse("ia", ia.size(), n + 1);
  if (i64(ja.size()) < entries) refuse("ja", ja.size(), entries);
  if (i64(a.size()) < entries) refuse("a", a.size(), entries);
  const factor_view f = factor_view_of(s);
  const double* L = f.sx2.data();
  ia[0] = 1;
  i64 p = 0;
  // Row c of the copy is column c of the factor: its diagonal block part (rows c .. the
  // supernode's last column, adjacent in sx2), then the rows below.
  for_columns(f, true, [&](i64 j, const column& c) {
    // Plain loops: most columns are short, where a call of memmove costs more than the copy.
    i32* cols = ja.data() + p;
    double* vals = a.data() + p;
    const double* diag = L + c.d;
    for (i64 i = 0; i <= c.inner; ++i) {
      cols[i] = i32(j + 1 + i);
      vals[i] = diag[i];
    }
    cols += c.inner + 1;
    vals += c.inner + 1;
    const double* below = L + c.below;
    for (i64 l = 0; l < c.nb; ++l) {
      cols[l] = c.rows[l];
      vals[l] = below[l];
    }
    p += c.inner + 1 + c.nb;
    ia[std::size_t(j + 1)] = i32(p + 1);
  });
  // Values in the columns of constrained equations are 0 once a factorization set the flags.
  const bool zero = s.step() >= step_numeric && with_constraints &&
                    std::any_of(f.cflag.begin(), f.cflag.end(), [](i32 v) { return (v & 1) != 0; });
  if (zero)
    for (i64 k = 0; k < p; ++k)
      if (constrained(f, ja[std::size_t(k)] - 1)) a[std::size_t(k)] = 0.0;
}

} // namespace tessaly
