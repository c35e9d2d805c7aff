// Iterative solvers: Gauss-Seidel sweeps with relaxation over dense, packed, hash-stored and
// compressed-row matrices, with one round structure for all of them; the setter of their options.
#include <array>
#include <cmath>
#include <vector>

#include "convert.hpp"
#include "internal.hpp"
#include "runtime/units.hpp"
#include "solve.hpp"

namespace sparse {

namespace {

// The update of row i with diagonal d and row sum t (the diagonal term included): the new value
// (q - t) w / d + old, with its contributions to the two sums of the ratio.
struct round_sums {
  double fresh = 0.0, change = 0.0;
  double step(double q, double t, double w, double d, double& xi) {
    const double old = xi;
    const double now = (q - t) * w / d + old;
    xi = now;
    fresh += now * now;
    change += (old - now) * (old - now);
    return now;
  }
};

// Rounds until the ratio falls below the criterion or max_rounds is reached (at least one).
// sweep(sums, w) does one round. Counter is the width of the round counter (8 bytes in the
// hash-table solvers, which also write the round line).
template <class Counter, class Sweep>
void iterate(bool round_lines, Sweep&& sweep) {
  const auto& opt = settings().iter;
  const double w = opt.relaxation;
  const double c = opt.convergence;
  const Counter m = opt.max_rounds;
  Counter round = 0;
  double ratio = 0.0;
  for (;;) {
    ++round;
    round_sums sums;
    sweep(sums, w);
    ratio = sums.change / sums.fresh;
    if (ratio < c || round >= m) break;
    if (round_lines) rt::write(6, "(a,i6,a,g12.4)", " round ", round, "  convergence=", ratio);
  }
  if (opt.iter_print_level >= 2) {
    rt::print("solutions computed in ", round, " rounds of iteration");
    rt::print("reached convergence criterion ", ratio);
  }
}

void zero_start(vec_ref<double> x) {
  if (!settings().iter.zero_start) return;
  for (std::int64_t i = 1; i <= x.n; ++i) x(i) = 0.0;
}

// One sparse sweep: row i's entries (column, value) come from entries(i, f); r carries the lower
// triangle's contributions of the rows already updated.
template <class Entries>
void sparse_sweep(std::int32_t n, const std::vector<double>& d, vec_ref<const double> b, vec_ref<double> x,
                  std::vector<double>& r, round_sums& sums, double w, Entries&& entries) {
  for (std::int32_t i = 1; i <= n; ++i) r[static_cast<std::size_t>(i)] = b(i);
  for (std::int32_t i = 1; i <= n; ++i) {
    const double di = d[static_cast<std::size_t>(i)];
    if (di == 0.0) continue;
    double t = 0.0;
    entries(i, [&](std::int32_t j, double v) { t += v * x(j); });
    const double now = sums.step(r[static_cast<std::size_t>(i)], t, w, di, x(i));
    entries(i, [&](std::int32_t j, double v) { r[static_cast<std::size_t>(j)] -= v * now; });
  }
}

} // namespace

void set_iter_options(std::optional<float> convergence, std::optional<std::int32_t> max_rounds,
                      std::optional<float> relaxation, std::optional<bool> zero_start) {
  auto& opt = settings().iter;
  if (convergence) opt.convergence = *convergence;
  if (max_rounds) opt.max_rounds = *max_rounds;
  if (relaxation) opt.relaxation = *relaxation;
  if (zero_start) opt.zero_start = *zero_start;
}

// ---------------------------------------------------------------------------------------------

namespace {
// Rounds over a dense form whose element (i, j) is elem(i, j), both triangles read.
template <class Elem>
void dense_rounds(std::int32_t n, vec_ref<const double> b, vec_ref<double> x, Elem&& elem) {
  iterate<std::int32_t>(false, [&](round_sums& sums, double w) {
    for (std::int32_t i = 1; i <= n; ++i) {
      const double d = elem(i, i);
      if (d == 0.0) continue;
      double t = 0.0;
      for (std::int32_t j = 1; j <= n; ++j) t += elem(i, j) * x(j);
      sums.step(b(i), t, w, d, x(i));
    }
  });
}
} // namespace

void SOLVE_DENSEM_ARRAYS(std::int32_t n, std::span<const double> a, vec_ref<const double> b, vec_ref<double> x) {
  dense_rounds(n, b, x, [&](std::int64_t i, std::int64_t j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; });
}

void SOLVE_DENSEM(const densem& A, vec_ref<const double> b, vec_ref<double> x) {
  zero_start(x);
  SOLVE_DENSEM_ARRAYS(A.n, A.x.vec(), b, x);
}

// The row of the symmetric matrix: (j, i) from the packed upper triangle for j < i, (i, j) for j >= i.
void SOLVE_DENSE_SYMM_ARRAYS(std::int32_t n, std::span<const double> p, vec_ref<const double> b, vec_ref<double> x) {
  dense_rounds(n, b, x, [&](std::int64_t i, std::int64_t j) { return p[static_cast<std::size_t>(packed_index(i, j, n) - 1)]; });
}

void SOLVE_DENSE_SYMM(const dense_symm& A, vec_ref<const double> b, vec_ref<double> x) {
  zero_start(x);
  SOLVE_DENSE_SYMM_ARRAYS(A.n, A.x.vec(), b, x);
}

void SOLVE_IJA_ARRAYS(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                      std::span<const double> a, vec_ref<const double> b, vec_ref<double> x) {
  if (n < 0) n = 0;
  std::vector<double> d(static_cast<std::size_t>(n) + 1, 0.0), r(d.size());
  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t k = ia[static_cast<std::size_t>(i - 1)]; k < ia[static_cast<std::size_t>(i)]; ++k)
      if (ja[static_cast<std::size_t>(k - 1)] == i) d[static_cast<std::size_t>(i)] = a[static_cast<std::size_t>(k - 1)];
  auto entries = [&](std::int32_t i, auto&& f) {
    for (std::int32_t k = ia[static_cast<std::size_t>(i - 1)]; k < ia[static_cast<std::size_t>(i)]; ++k)
      f(ja[static_cast<std::size_t>(k - 1)], a[static_cast<std::size_t>(k - 1)]);
  };
  iterate<std::int32_t>(false, [&](round_sums& sums, double w) { sparse_sweep(n, d, b, x, r, sums, w, entries); });
}

void SOLVE_IJA(const IJA& A, vec_ref<const double> b, vec_ref<double> x) {
  zero_start(x);
  SOLVE_IJA_ARRAYS(A.n, A.ia.vec(), A.ja.vec(), A.a.vec(), b, x);
}

void SOLVE_SPARSE_HASHM_ARRAYS(std::int32_t n, const slot_array& slots, vec_ref<const double> b, vec_ref<double> x,
                               std::int64_t filled) {
  if (n < 0) n = 0;
  using internal::slot_key4;
  const double* s = slots.data();
  // Diagonal and row starts from slots sorted by row: start[i] is row i's first slot (1-based);
  // rows without slots take the start of the row after them, so their range is empty.
  std::vector<double> d(static_cast<std::size_t>(n) + 1, 0.0), r(d.size());
  std::vector<std::int64_t> start(static_cast<std::size_t>(n) + 2, -1);
  std::int32_t prev = 1, last = 0;
  for (std::int64_t k = 1; k <= filled; ++k) {
    const double* e = s + 3 * (k - 1);
    const std::int32_t i = slot_key4(e[0]);
    if (slot_key4(e[1]) == i) d[static_cast<std::size_t>(i)] = e[2];
    if (i != prev) start[static_cast<std::size_t>(i)] = k;
    prev = last = i;
  }
  for (std::int32_t i = last + 1; i <= n + 1; ++i) start[static_cast<std::size_t>(i)] = filled + 1;
  start[1] = 1;
  for (std::int32_t i = last; i >= 1; --i)
    if (start[static_cast<std::size_t>(i)] < 0) start[static_cast<std::size_t>(i)] = start[static_cast<std::size_t>(i) + 1];
  auto entries = [&](std::int32_t i, auto&& f) {
    for (std::int64_t k = start[static_cast<std::size_t>(i)]; k < start[static_cast<std::size_t>(i) + 1]; ++k) {
      const double* e = s + 3 * (k - 1);
      f(slot_key4(e[1]), e[2]);
    }
  };
  iterate<std::int64_t>(true, [&](round_sums& sums, double w) { sparse_sweep(n, d, b, x, r, sums, w, entries); });
}

void SOLVE_SPARSE_HASHM(sparse_hashm& A, vec_ref<const double> b, vec_ref<double> x) {
  if (A.storage == 'f') {
    rt::fail("SOLVE_SPARSE_HASHM: not yet implemented for full-stored matrix");
  }
  zero_start(x);
  if (A.status == 1) {
    // Occupied slots to the front, sorted by row and column: each row becomes one run of slots.
    const std::span<double> slots(A.x.data(), static_cast<std::size_t>(A.x.size()));
    const std::array<std::int32_t, 2> keys = {1, 2};
    compact_columns8(slots, A.x.cols(), 3, A.filled);
    sort_columns_by_keys8(slots, A.x.cols(), 3, A.filled, 3, keys, 2);
    A.status = 2;
  } else if (A.status != 2) {
    rt::print("Unknown status of hash matrix");
  }
  SOLVE_SPARSE_HASHM_ARRAYS(A.n, A.x, b, x, std::min<std::int64_t>(A.filled, A.x.cols()));
}

} // namespace sparse
