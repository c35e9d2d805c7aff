// Block operations of the Gibbs sampler: right-hand-side adjustment by one sparse row in Kronecker
// form, block Gauss-Seidel steps on compressed rows, and the rank-revealing generalised inverse of
// a small dense matrix.
#include <cmath>
#include <vector>

#include "dense/dense.hpp"
#include "runtime/units.hpp"
#include "solve.hpp"

namespace sparse {

namespace {

// Carries the dense-block arithmetic of a sweep over the unknowns, with all indices 1-based and
// turned into offsets at the point of access. The row adjusters share the same offset checks and
// take one level's couplings out of the right-hand side, either entry by entry or after summing
// the row. block_solve_ija works in two calls: "solve" reads current solution values and writes
// those of r1..r2, and "update" then carries these new values into later rows, so it belongs after
// the solve. chol_rank stands apart and turns a small symmetric matrix into its generalised
// inverse in place, without failing on dependent rows.
[[noreturn]] void offsets_too_large() {
  rt::fail("ADJUST_RHS_BLOCK: matrix with offsets too large");
}

// The checks shared by the members; returns the row r of A that level i is, or 0 when level i
// lies before the matrix's rows.
template <class M>
std::int32_t adjust_row(std::int32_t i, const M& A, std::int64_t w, std::span<double> rhs,
                        std::span<const double> sol, std::int32_t roff, std::int32_t coff) {
  // Past this test i - roff is at least 1, so 0 is free to mean "nothing to do": roff = 10 and i =
  // 13 give row 3, while i = 10 gives 0.
  if (roff >= i) return 0;
  const auto len = static_cast<std::int64_t>(sol.size());
  if (len < std::int64_t{roff} + A.n || len < std::int64_t{coff} + A.n) offsets_too_large();
  // The row must exist and level i's values must lie in the right-hand side.
  if (i - roff > A.n || std::int64_t{i} * w > static_cast<std::int64_t>(rhs.size())) offsets_too_large();
  return i - roff;
}

// First position (1-based) of level L's values, checked against the solution's length.
inline std::int64_t level_start(std::int64_t L, std::int64_t w, std::size_t len) {
  // Tests the level's last value, L * w, so the whole level fits. The result counts from zero: L =
  // 3 with w = 2 needs six values and starts at offset 4.
  if (L < 1 || L * w > static_cast<std::int64_t>(len)) offsets_too_large();
  return (L - 1) * w;
}

// The per-entry members; with_diag adds v M into D for the entry of level i itself.
template <class Mat>
void adjust_per_entry(std::int32_t i, const Mat& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, mat_ref<double>* D, std::int32_t roff, std::int32_t coff) {
  const std::int64_t w = M.rows;
  if (D && D->rows != M.rows) {
    rt::fail("ADJUST_RHS_BLOCK: v and diag have different dimensions");
  }
  // Runs before any write, so a failing offset leaves rhs and D untouched; a bad column level is
  // found only when its entry is reached, after earlier entries were subtracted.
  const std::int32_t r = adjust_row(i, A, w, rhs, sol, roff, coff);
  if (r == 0) return;
  double* out = rhs.data() + (std::int64_t{i} - 1) * w;
  std::vector<double> tmp(static_cast<std::size_t>(w));
  for (auto k = A.ia(r); k < A.ia(r + 1); ++k) {
    const double v = A.a(k);
    // With D present a zero entry still goes through, so its level is checked and a non-finite
    // solution value still reaches rhs.
    if (!D && v == 0.0) continue;
    const std::int64_t L = std::int64_t{A.ja(k)} + coff;
    const double* s = sol.data() + level_start(L, w, sol.size());
    for (std::int64_t t = 1; t <= w; ++t) {
      double sum = 0.0;
      for (std::int64_t q = 1; q <= w; ++q) sum += M(t, q) * s[q - 1];
      // The product is completed in tmp before out changes, so the rows of M all see the same
      // solution values even if rhs and sol share memory.
      tmp[static_cast<std::size_t>(t - 1)] = sum;
    }
    for (std::int64_t t = 0; t < w; ++t) out[t] -= v * tmp[static_cast<std::size_t>(t)];
    // Compares levels, not the row and column of A: with roff = 0 and coff = 5, the entry in
    // column 2 of row 7 is the one that counts as diagonal.
    if (D && L == i)
      for (std::int64_t q = 1; q <= D->cols; ++q)
        for (std::int64_t p = 1; p <= D->rows; ++p) (*D)(p, q) += v * M(p, q);
  }
}

} // namespace

void ADJUST_RHS_BLOCK(std::int32_t i, const IJA& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, std::int32_t roff, std::int32_t coff) {
  adjust_per_entry(i, A, M, rhs, sol, nullptr, roff, coff);
}

void ADJUST_RHS_BLOCK(std::int32_t i, const IJA& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, mat_ref<double> D, std::int32_t roff, std::int32_t coff) {
  adjust_per_entry(i, A, M, rhs, sol, &D, roff, coff);
}

void ADJUST_RHS_BLOCK(std::int32_t i, const IJA8& A, mat_ref<const double> M, std::span<double> rhs,
                      std::span<const double> sol, std::int32_t roff, std::int32_t coff) {
  adjust_per_entry(i, A, M, rhs, sol, nullptr, roff, coff);
}

void ADJUST_RHS_BLOCK_ROWFIRST(std::int32_t i, const IJA8& A, mat_ref<const double> M, std::span<double> rhs,
                               std::span<const double> sol, std::int32_t roff, std::int32_t coff) {
  const std::int64_t w = M.rows;
  const std::int32_t r = adjust_row(i, A, w, rhs, sol, roff, coff);
  if (r == 0) return;
  // M is the same for every entry, so it can be applied once to the weighted sum. For w = 3 and 10
  // entries that takes 30 + 9 multiply-adds, where the per-entry form needs 90 for the products
  // with M alone.
  std::vector<double> s(static_cast<std::size_t>(w), 0.0);
  for (auto k = A.ia(r); k < A.ia(r + 1); ++k) {
    const double v = A.a(k);
    const double* lv = sol.data() + level_start(std::int64_t{A.ja(k)} + coff, w, sol.size());
    for (std::int64_t t = 0; t < w; ++t) s[static_cast<std::size_t>(t)] += v * lv[t];
  }
  double* out = rhs.data() + (std::int64_t{i} - 1) * w;
  for (std::int64_t t = 1; t <= w; ++t) {
    double sum = 0.0;
    for (std::int64_t q = 1; q <= w; ++q) sum += M(t, q) * s[static_cast<std::size_t>(q - 1)];
    out[t - 1] -= sum;
  }
}

// ---------------------------------------------------------------------------------------------

void block_solve_ija(const IJA& A, std::span<double> rhs, std::span<double> sol, std::int32_t r1,
                     std::int32_t r2, rt::Matrix<double>& block, std::string_view word) {
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  if (word == "update") {
    for (std::int32_t i = r1; i <= r2; ++i)
      for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) {
        const std::int32_t j = A.ja(k);
        // Entries with j inside or before the block are passed over. When A stores the upper
        // triangle, this is how later rows receive the coupling that their own rows do not hold.
        if (j > r2) rhs[static_cast<std::size_t>(j - 1)] -= sol[static_cast<std::size_t>(i - 1)] * A.a(k);
      }
  } else if (word == "solve") {
    // The block is cleared but not resized, so the caller must pass it with r2 - r1 + 1 rows and
    // columns.
    block.fill(0.0);
    for (std::int32_t i = r1; i <= r2; ++i)
      for (std::int32_t k = A.ia(i); k < A.ia(i + 1); ++k) {
        const std::int32_t j = A.ja(k);
        const double v = A.a(k);
        if (j < r1 || j > r2) {
          // Changes rhs in place, so a second "solve" on the same rhs would subtract these
          // couplings again.
          rhs[static_cast<std::size_t>(i - 1)] -= v * sol[static_cast<std::size_t>(j - 1)];
        } else {
          // Values are assigned, not added: a pair stored in both triangles counts once, and of
          // duplicates the last one read stays.
          block(i - r1 + 1, j - r1 + 1) = v;
          block(j - r1 + 1, i - r1 + 1) = v;
        }
      }
    const auto nb = static_cast<std::size_t>(block.rows());
    const auto x = dense::solve_r8(block, rhs.subspan(static_cast<std::size_t>(r1 - 1), nb));
    for (std::size_t t = 0; t < nb; ++t) sol[static_cast<std::size_t>(r1 - 1) + t] = x.data()[t];
  }
}

void chol_rank(std::span<double> A, std::int32_t n, std::int32_t ld, double tol, std::int32_t& rank) {
  if (n < 1) {
    rank = n;
    return;
  }
  RT_CHECK_INDEX("leading dimension", ld, n, ld);
  // The last element touched is (n, n), so the final column need not be padded to ld: ld = 5 and n
  // = 3 need 13 values.
  RT_CHECK_INDEX("array", std::int64_t{ld} * (n - 1) + n, 1, static_cast<std::int64_t>(A.size()));
  auto a = [&](std::int64_t i, std::int64_t j) -> double& { return A[static_cast<std::size_t>(i - 1 + (j - 1) * ld)]; };

  // Factor column by column; a pivot below tol drops its column.
  std::int32_t dropped = 0;
  for (std::int32_t j = 1; j <= n; ++j) {
    for (std::int32_t k = 1; k < j; ++k) {
      // Columns dropped earlier hold zeros and so take nothing away here.
      const double ajk = a(j, k);
      for (std::int32_t r = j; r <= n; ++r) a(r, j) -= a(r, k) * ajk;
    }
    // The pivot is what remains after the earlier columns are taken out, and tol must be positive
    // to keep zero out of the division. For rows (4, 2) and (2, 1) the first column becomes 2, 1
    // and the second pivot 1 - 1 = 0 is dropped, giving rank 1 and an inverse with 0.25 at (1, 1)
    // and zeros elsewhere. A NaN pivot fails the test and is dropped too.
    if (a(j, j) >= tol) {
      const double d = std::sqrt(a(j, j));
      a(j, j) = d;
      for (std::int32_t r = j + 1; r <= n; ++r) a(r, j) /= d;
    } else {
      for (std::int32_t r = j; r <= n; ++r) a(r, j) = 0.0;
      ++dropped;
    }
  }
  rank = n - dropped;

  // Inverse of the factor, column by column by forward substitution (zero where a pivot was dropped).
  std::vector<double> x(static_cast<std::size_t>(ld));
  for (std::int32_t j = 1; j <= n; ++j) {
    // An exact comparison is enough, because dropping a column stored a literal zero on its
    // diagonal.
    if (a(j, j) == 0.0) continue;  // the column stays zero
    x[static_cast<std::size_t>(j - 1)] = 1.0 / a(j, j);
    for (std::int32_t i = j + 1; i <= n; ++i) {
      if (a(i, i) == 0.0) {
        x[static_cast<std::size_t>(i - 1)] = 0.0;
        continue;
      }
      double s = 0.0;
      // Needs the original factor in columns j to i - 1. Hence columns are replaced in ascending
      // order, and column j is held in x until it is finished.
      for (std::int32_t k = j; k < i; ++k) s += a(i, k) * x[static_cast<std::size_t>(k - 1)];
      x[static_cast<std::size_t>(i - 1)] = -s / a(i, i);
    }
    for (std::int32_t i = j; i <= n; ++i) a(i, j) = x[static_cast<std::size_t>(i - 1)];
  }

  // Linv' Linv into the lower triangle, then mirrored.
  for (std::int32_t q = 1; q <= n; ++q)
    for (std::int32_t p = q; p <= n; ++p) {
      double s = 0.0;
      // The sum starts at p because the inverse factor is zero above its diagonal. Overwriting (p,
      // q) does no harm, since later sums read only rows below p in column q, or columns to its
      // right.
      for (std::int32_t k = p; k <= n; ++k) s += a(k, q) * a(k, p);
      a(p, q) = s;
    }
  for (std::int32_t q = 1; q <= n; ++q)
    for (std::int32_t p = q + 1; p <= n; ++p) a(q, p) = a(p, q);
}

} // namespace sparse
