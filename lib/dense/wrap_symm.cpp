// Symmetric products of the APY kernels (DSYMM, DSYRK with timing lines) and the BLAS pass-throughs
// DSYRK, DGEMM, DSYMM with the loop replacements that stand in for them in the loop build.
#include <cstdint>

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace dense {
namespace {

// Computes symmetric and general matrix products, by BLAS in the vendor build and by plain loops
// in the loop build. The a b and a a' products fix their layout, with leading dimensions equal to
// the row counts, and write a timing line in the vendor build; the pass-throughs hand on the
// caller's full argument list and write none. Each BLAS call runs inside a lambda whose blas_team
// sets the threads for that call. A symmetric operand is read from one triangle only, and a rank-k
// update writes one triangle only.
constexpr bool vendor = DENSE_VENDOR != 0;
using idx = std::int64_t;

bool is_n(char t) { return t == 'N' || t == 'n'; }

// Element (i, j), 0-based, of a column-major matrix with leading dimension ld.
inline const double& at(const double* a, idx ld, idx i, idx j) { return a[i + j * ld]; }
inline double& at(double* a, idx ld, idx i, idx j) { return a[i + j * ld]; }

// The vendor build's symmetric products: team size and thread count, the timed call, the timing line.
template <class Call>
void timed_call(std::string_view label, Call call) {
  // Both counts are taken before call() builds its blas_team, which may change the thread
  // settings, and before the clock starts, so a parallel region run for the team size is not
  // timed.
  const int team = omp_team_size();
  const int max_threads = vendor_max_threads();
  const double t0 = wall_seconds();
  call();
  const double t1 = wall_seconds();
  timing_line(label, max_threads, team, t1 - t0);
}

// The pass-throughs of the vendor build do the same steps and drop what they measured.
template <class Call>
void silent_call(Call call) {
  // This is more than a read: when the cached team does not match the settings, it runs a parallel
  // region and stores the new team for later callers.
  [[maybe_unused]] const int team = omp_team_size();
  [[maybe_unused]] const int max_threads = vendor_max_threads();
  [[maybe_unused]] const double t0 = wall_seconds();
  call();
  [[maybe_unused]] const double t1 = wall_seconds();
}

[[noreturn]] void needs_vendor(std::string_view message) {
  rt::write(6, "(a)", message);
  rt::stop();
}

// c = a b, with a of order m read from its lower triangle. Beta is 0, so what c held before does
// not matter.
void vendor_dsymm_ab(const double* a, const double* b, double* c, int m, int n) {
  timed_call(" Multiplication DSYMM LAPACK MKL #threads=", [&] {
    const double one = 1.0, zero = 0.0;
    // The leading 2.0 makes the whole product double; in int, m = n = 2000 would already overflow
    // at 8e9. The object needs its name: a temporary would restore the thread count before the
    // call below.
    const blas_team threads(2.0 * m * m * n);
    dsymm_("L", "L", &m, &n, &one, a, &m, b, &m, &zero, c, &m, 1, 1);
  });
}

// Adds a a' to the lower triangle of c. Beta is 1, so the caller must have set c beforehand; the
// strict upper triangle is left alone.
void vendor_dsyrk_aat(const double* a, double* c, int n, int k) {
  timed_call(" Rank-k Update DSYRK LAPACK MKL #threads=", [&] {
    const double one = 1.0;
    const blas_team threads(static_cast<double>(n) * n * k);
    dsyrk_("L", "N", &n, &k, &one, a, &n, &one, c, &n, 1, 1);
  });
}

} // namespace

void dsymm_ab(const double* a, const double* b, double* c, int m, int n) {
  if constexpr (vendor)
    vendor_dsymm_ab(a, b, c, m, n);
  else
    symm_ab_loops(a, b, c, m, n);
}

// Unlike dsymm_ab, which falls back to the loops, this one ends the run in the loop build.
void dsymm_ab_mkl(const double* a, const double* b, double* c, int m, int n) {
  if constexpr (vendor)
    vendor_dsymm_ab(a, b, c, m, n);
  else
    needs_vendor(" MKL DSYMM specified but NOT linked with library; compile with _MYMKL = 1");
}

// c = a b from the lower triangle of a; c must not overlap b, which is still read after c has been
// written.
void symm_ab_loops(const double* a, const double* b, double* c, int m, int n) {
  if (m <= 0 || n <= 0) return;
  const idx ld = m;
  for (idx j = 0; j < n; ++j) {
    // Rows go from the bottom up because row i of c is assigned when reached and only added to
    // afterwards; top down, the assignment would wipe out earlier terms. With a = (2 3), (3 4) and
    // b = (1, 5), row 1 gets 20, then row 0 adds 3 to it, giving 23, and itself becomes 2 + 15 =
    // 17.
    for (idx i = m - 1; i >= 0; --i) {
      const double t1 = at(b, ld, i, j);
      double t2 = 0.0;
      for (idx l = i + 1; l < m; ++l) {
        at(c, ld, l, j) += t1 * at(a, ld, l, i);
        t2 += at(b, ld, l, j) * at(a, ld, l, i);
      }
      at(c, ld, i, j) = t1 * at(a, ld, i, i) + t2;
    }
  }
}

void dsyrk_aat(const double* a, double* c, int n, int k) {
  if constexpr (vendor)
    vendor_dsyrk_aat(a, c, n, k);
  else
    syrk_aat_loops(a, c, n, k);
}

void dsyrk_aat_mkl(const double* a, double* c, int n, int k) {
  if constexpr (vendor)
    vendor_dsyrk_aat(a, c, n, k);
  else
    needs_vendor(" MKL DSYRK specified but NOT linked with library; compile with _MYMKL = 1");
}

// Same update as vendor_dsyrk_aat: column j of c gains a(j, l) times column l of a, from the
// diagonal down.
void syrk_aat_loops(const double* a, double* c, int n, int k) {
  if (n <= 0 || k <= 0) return;
  const idx ld = n;
  for (idx j = 0; j < n; ++j) {
    for (idx l = 0; l < k; ++l) {
      const double f = at(a, ld, j, l);
      if (f == 0.0) continue;
      for (idx i = j; i < n; ++i) at(c, ld, i, j) += f * at(a, ld, i, l);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Pass-throughs

void dsyrk_wrap(char uplo, char trans, int n, int k, double alpha, const double* a, int lda, double beta,
                double* c, int ldc) {
  // The builds differ for uplo 'U': BLAS updates the upper triangle, while syrk_loops ends the
  // run. Code meant for both must pass 'L'.
  if constexpr (vendor)
    silent_call([&] {
      const blas_team threads(static_cast<double>(n) * n * k);
      dsyrk_(&uplo, &trans, &n, &k, &alpha, a, &lda, &beta, c, &ldc, 1, 1);
    });
  else
    syrk_loops(uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
}

void dgemm_wrap(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                const double* b, int ldb, double beta, double* c, int ldc) {
  if constexpr (vendor)
    silent_call([&] {
      const blas_team threads(2.0 * m * n * k);
      dgemm_(&transa, &transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
    });
  else
    gemm_loops(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dsymm_wrap(char side, char uplo, int m, int n, double alpha, const double* a, int lda, const double* b,
                int ldb, double beta, double* c, int ldc) {
  if constexpr (vendor)
    silent_call([&] {
      // The symmetric a has order m on the left and n on the right, which sets the work: m = 1000
      // and n = 10 give 2e7 operations on the left, 2e5 on the right.
      const blas_team threads(2.0 * m * n * (side == 'L' || side == 'l' ? m : n));
      dsymm_(&side, &uplo, &m, &n, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
    });
  else
    symm_loops(side, uplo, m, n, alpha, a, lda, b, ldb, beta, c, ldc);
}

// ---------------------------------------------------------------------------------------------------
// Loop replacements, in the order of operations of the reference BLAS, without its argument checks.

void gemm_loops(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                const double* b, int ldb, double beta, double* c, int ldc) {
  // With beta 1 and nothing to add, c is already the result. With k = 0 and another beta the loops
  // below still run, and only scale c.
  if (m <= 0 || n <= 0 || ((alpha == 0.0 || k == 0) && beta == 1.0)) return;
  if (alpha == 0.0) {
    // A beta of 0 stores zeros instead of multiplying, since 0 times a NaN or infinity left in c
    // would give NaN. The other branches and routines keep the same rule.
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) at(c, ldc, i, j) = beta == 0.0 ? 0.0 : beta * at(c, ldc, i, j);
    return;
  }
  const bool nota = is_n(transa), notb = is_n(transb);
  // Any letter but N or n means transposed, so 'C' acts as 'T', which is the same for real
  // matrices.
  auto opb = [&](idx l, idx j) { return notb ? at(b, ldb, l, j) : at(b, ldb, j, l); };
  if (nota) {
    for (idx j = 0; j < n; ++j) {
      if (beta == 0.0) {
        for (idx i = 0; i < m; ++i) at(c, ldc, i, j) = 0.0;
      } else if (beta != 1.0) {
        for (idx i = 0; i < m; ++i) at(c, ldc, i, j) = beta * at(c, ldc, i, j);
      }
      for (idx l = 0; l < k; ++l) {
        const double f = opb(l, j);
        if (f == 0.0) continue;  // a NaN in column l of a must not reach c through a zero factor
        const double t = alpha * f;
        for (idx i = 0; i < m; ++i) at(c, ldc, i, j) += t * at(a, lda, i, l);
      }
    }
  } else {
    // With a transposed, each element of c is a dot product down column i of a. No zero factor is
    // skipped here, so a NaN in a reaches c even against a zero in b.
    for (idx j = 0; j < n; ++j) {
      for (idx i = 0; i < m; ++i) {
        double t = 0.0;
        for (idx l = 0; l < k; ++l) t += at(a, lda, l, i) * opb(l, j);
        at(c, ldc, i, j) = beta == 0.0 ? alpha * t : alpha * t + beta * at(c, ldc, i, j);
      }
    }
  }
}

void syrk_loops(char uplo, char trans, int n, int k, double alpha, const double* a, int lda, double beta,
                double* c, int ldc) {
  // Tested before the early return, so 'U' ends the run even when n is 0.
  if (uplo == 'U' || uplo == 'u') {
    rt::write(6, "(a)", "This routine does not support \"U\" operations.");
    rt::stop();
  }
  if (n <= 0 || ((alpha == 0.0 || k == 0) && beta == 1.0)) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j)
      for (idx i = j; i < n; ++i) at(c, ldc, i, j) = beta == 0.0 ? 0.0 : beta * at(c, ldc, i, j);
    return;
  }
  // Untransposed, a is n by k and the update is a a'; otherwise a is k by n and the update is a'
  // a. Both start each column at its diagonal.
  if (is_n(trans)) {
    for (idx j = 0; j < n; ++j) {
      if (beta == 0.0) {
        for (idx i = j; i < n; ++i) at(c, ldc, i, j) = 0.0;
      } else if (beta != 1.0) {
        for (idx i = j; i < n; ++i) at(c, ldc, i, j) = beta * at(c, ldc, i, j);
      }
      for (idx l = 0; l < k; ++l) {
        const double f = at(a, lda, j, l);
        if (f == 0.0) continue;
        const double t = alpha * f;
        for (idx i = j; i < n; ++i) at(c, ldc, i, j) += t * at(a, lda, i, l);
      }
    }
  } else {
    for (idx j = 0; j < n; ++j) {
      for (idx i = j; i < n; ++i) {
        double t = 0.0;
        for (idx l = 0; l < k; ++l) t += at(a, lda, l, i) * at(a, lda, l, j);
        at(c, ldc, i, j) = beta == 0.0 ? alpha * t : alpha * t + beta * at(c, ldc, i, j);
      }
    }
  }
}

void symm_loops(char side, char uplo, int m, int n, double alpha, const double* a, int lda, const double* b,
                int ldb, double beta, double* c, int ldc) {
  if (m <= 0 || n <= 0 || (alpha == 0.0 && beta == 1.0)) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) at(c, ldc, i, j) = beta == 0.0 ? 0.0 : beta * at(c, ldc, i, j);
    return;
  }
  const bool upper = uplo == 'U' || uplo == 'u';
  if (side == 'L' || side == 'l') {
    // Row i of c takes its own term last; the rows visited before it in this column get theirs from
    // row i of b, so only the stored triangle of a is read.
    auto row = [&](idx i, idx j, idx from, idx to) {
      // t1 spreads b(i, j) over the rows already visited, while t2 gathers their b values for row
      // i: one stored element of a serves both itself and its mirror image.
      const double t1 = alpha * at(b, ldb, i, j);
      double t2 = 0.0;
      for (idx l = from; l < to; ++l) {
        at(c, ldc, l, j) += t1 * at(a, lda, l, i);
        t2 += at(b, ldb, l, j) * at(a, lda, l, i);
      }
      at(c, ldc, i, j) = beta == 0.0 ? t1 * at(a, lda, i, i) + alpha * t2
                                     : beta * at(c, ldc, i, j) + t1 * at(a, lda, i, i) + alpha * t2;
    };
    for (idx j = 0; j < n; ++j) {
      // The upper triangle is walked top down and the lower bottom up, so that the rows from..to
      // have already been scaled by beta. In the opposite order beta would also scale, or with 0
      // erase, terms added earlier.
      if (upper)
        for (idx i = 0; i < m; ++i) row(i, j, 0, i);
      else
        for (idx i = m - 1; i >= 0; --i) row(i, j, i + 1, m);
    }
  } else {
    // Element (p, q) of the symmetric a from its stored triangle.
    auto sym = [&](idx p, idx q) { return (upper ? p <= q : p >= q) ? at(a, lda, p, q) : at(a, lda, q, p); };
    for (idx j = 0; j < n; ++j) {
      // The diagonal term comes first because its loop also applies beta, once per element; the
      // other columns of b are then only added, and kk == j is skipped as already done.
      const double t1 = alpha * at(a, lda, j, j);
      for (idx i = 0; i < m; ++i)
        at(c, ldc, i, j) = beta == 0.0 ? t1 * at(b, ldb, i, j) : beta * at(c, ldc, i, j) + t1 * at(b, ldb, i, j);
      for (idx kk = 0; kk < n; ++kk) {
        if (kk == j) continue;
        const double t = alpha * sym(kk, j);
        for (idx i = 0; i < m; ++i) at(c, ldc, i, j) += t * at(b, ldb, i, kk);
      }
    }
  }
}

} // namespace dense
