// Each routine puts its call under a dense::blas_team of its floating-point operations.
#include "tessaly/sized_blas.hpp"

#include "dense/lapack.hpp"
#include "dense/wrappers.hpp"

namespace tessaly {

namespace {

using team = dense::blas_team;

// Each thread has its own flag, so a scope opened on one thread leaves the calls of other threads
// at their usual team kind.
thread_local bool one_thread_scope = false;

// The kind of a call's team: one thread under one_thread_blas.
team::kind kind_of(team::kind k) { return one_thread_scope ? team::one_thread : k; }

// Converting before multiplying keeps the counts out of int overflow: m = n = k = 2000 gives
// 1.6e10 in sized_dgemm, well above 2147483647.
double d(const int* v) { return static_cast<double>(*v); }
// Operations of a triangular product or solve with an m x n right-hand side: the triangle's order
// times the right-hand side.
double triangular(const char* side, const int* m, const int* n) { return d(m) * d(n) * (*side == 'L' ? d(m) : d(n)); }

} // namespace

// Keeps the previous flag rather than assuming false, so the end of an inner scope leaves an outer
// one in force.
one_thread_blas::one_thread_blas() : saved_(one_thread_scope) { one_thread_scope = true; }
// Restores this thread's flag, so a scope must end on the thread that began it, and nested scopes
// in reverse order.
one_thread_blas::~one_thread_blas() { one_thread_scope = saved_; }

void sized_dgemm(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
                 const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                 const int* ldc, std::size_t l1, std::size_t l2) {
  // The team is a named object so that it lives until the routine returns; an unnamed temporary
  // would be gone before the BLAS call. The same holds in every routine below.
  const team t(2.0 * d(m) * d(n) * d(k), kind_of(team::product));
  dgemm_(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, l1, l2);
}

// Counts half of what sized_dgemm would for the same shape, since only one triangle of c is
// updated: n = 100 and k = 50 give 500000.
void sized_dsyrk(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
                 const double* a, const int* lda, const double* beta, double* c, const int* ldc, std::size_t l1,
                 std::size_t l2) {
  const team t(d(n) * d(n) * d(k), kind_of(team::product));
  dsyrk_(uplo, trans, n, k, alpha, a, lda, beta, c, ldc, l1, l2);
}

// The cost depends on the side: with m = 200 and n = 10, a left solve counts 200 * 10 * 200 =
// 400000 and a right solve 200 * 10 * 10 = 20000.
void sized_dtrsm(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
                 const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb,
                 std::size_t l1, std::size_t l2, std::size_t l3, std::size_t l4) {
  const team t(triangular(side, m, n), kind_of(team::product));
  dtrsm_(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, l1, l2, l3, l4);
}

void sized_dtrmm(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
                 const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb,
                 std::size_t l1, std::size_t l2, std::size_t l3, std::size_t l4) {
  const team t(triangular(side, m, n), kind_of(team::product));
  dtrmm_(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, l1, l2, l3, l4);
}

// The symmetric matrix acts as a full one although one triangle is stored, hence twice the
// triangular count.
void sized_dsymm(const char* side, const char* uplo, const int* m, const int* n, const double* alpha,
                 const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                 const int* ldc, std::size_t l1, std::size_t l2) {
  const team t(2.0 * triangular(side, m, n), kind_of(team::product));
  dsymm_(side, uplo, m, n, alpha, a, lda, b, ldb, beta, c, ldc, l1, l2);
}

// Counts one operation per entry of a, under the pass kind instead of the product kind used for
// matrix-matrix work.
void sized_dgemv(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
                 const int* lda, const double* x, const int* incx, const double* beta, double* y, const int* incy,
                 std::size_t l1) {
  const team t(d(m) * d(n), kind_of(team::pass));
  dgemv_(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, l1);
}

void sized_dger(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
                const int* incy, double* a, const int* lda) {
  const team t(d(m) * d(n), kind_of(team::pass));
  dger_(m, n, alpha, x, incx, y, incy, a, lda);
}

// The packed triangle holds n(n + 1)/2 entries, taken as n * n / 2: 500000 for n = 1000, where the
// exact number is 500500.
void sized_dspr(const char* uplo, const int* n, const double* alpha, const double* x, const int* incx, double* ap,
                std::size_t l1) {
  const team t(d(n) * d(n) / 2.0, kind_of(team::pass));
  dspr_(uplo, n, alpha, x, incx, ap, l1);
}

// info goes back to the caller unexamined; a positive value means that a leading minor was not
// positive definite and the factorization was not completed.
void sized_dpotrf(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t l1) {
  const team t(d(n) * d(n) * d(n) / 3.0, kind_of(team::factorization));
  dpotrf_(uplo, n, a, lda, info, l1);
}

// Inverts from the Cholesky factor already in a. The count is the sum of those of sized_dtrtri and
// sized_dlauum, the two steps it consists of.
void sized_dpotri(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t l1) {
  const team t(2.0 * d(n) * d(n) * d(n) / 3.0, kind_of(team::factorization));
  dpotri_(uplo, n, a, lda, info, l1);
}

// A positive info reports a zero on the diagonal, in which case no inverse is formed; the caller
// has to check it.
void sized_dtrtri(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info,
                  std::size_t l1, std::size_t l2) {
  const team t(d(n) * d(n) * d(n) / 3.0, kind_of(team::factorization));
  dtrtri_(uplo, diag, n, a, lda, info, l1, l2);
}

// Overwrites the triangle in a with the product of the factor and its transpose, so the factor is
// lost.
void sized_dlauum(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t l1) {
  const team t(d(n) * d(n) * d(n) / 3.0, kind_of(team::factorization));
  dlauum_(uplo, n, a, lda, info, l1);
}

} // namespace tessaly
