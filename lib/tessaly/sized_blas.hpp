// The BLAS and LAPACK routines of the factorization and inverse tables under the dense layer's
// thread setting: each call runs on the threads its size pays for (dense::blas_team), so that the
// many small calls of thin supernodes take one thread and only the large ones a team, or on one
// thread under one_thread_blas. The same arguments as the routines of those names; the level-1
// routines are called as they are.
#pragma once
#include <cstddef>

namespace tessaly {

// For its lifetime every routine of this file called on this thread runs its BLAS on one thread:
// the steps whose bits must not depend on the thread count (the teams that share such steps out
// run one thread a call of their own accord). Scopes nest.
class one_thread_blas {
public:
  one_thread_blas();
  ~one_thread_blas();
  one_thread_blas(const one_thread_blas&) = delete;
  one_thread_blas& operator=(const one_thread_blas&) = delete;

private:
  bool saved_;
};

void sized_dgemm(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
                 const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                 const int* ldc, std::size_t, std::size_t);
void sized_dsyrk(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
                 const double* a, const int* lda, const double* beta, double* c, const int* ldc, std::size_t,
                 std::size_t);
void sized_dtrsm(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
                 const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb,
                 std::size_t, std::size_t, std::size_t, std::size_t);
void sized_dtrmm(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
                 const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb,
                 std::size_t, std::size_t, std::size_t, std::size_t);
void sized_dsymm(const char* side, const char* uplo, const int* m, const int* n, const double* alpha,
                 const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
                 const int* ldc, std::size_t, std::size_t);
void sized_dgemv(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
                 const int* lda, const double* x, const int* incx, const double* beta, double* y, const int* incy,
                 std::size_t);
void sized_dger(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
                const int* incy, double* a, const int* lda);
void sized_dspr(const char* uplo, const int* n, const double* alpha, const double* x, const int* incx, double* ap,
                std::size_t);
void sized_dpotrf(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void sized_dpotri(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void sized_dtrtri(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info,
                  std::size_t, std::size_t);
void sized_dlauum(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);

} // namespace tessaly
