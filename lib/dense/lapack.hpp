// Our declarations of the Fortran BLAS and LAPACK symbols (column-major, arguments by reference,
// hidden character lengths last) and of OpenBLAS's thread-count query.
#pragma once
#include <cstddef>

extern "C" {
// BLAS level 1
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
// With a negative increment, a vector is walked from its far end, while the pointer still names
// the lowest address.
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
void dscal_(const int* n, const double* a, double* x, const int* incx);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
// BLAS level 2
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t);
// Only the triangle named by uplo is read, so the other may hold anything.
void dsymv_(const char* uplo, const int* n, const double* alpha, const double* a, const int* lda, const double* x,
            const int* incx, const double* beta, double* y, const int* incy, std::size_t);
// No character arguments, hence no hidden lengths; elsewhere there is one trailing size_t for each
// character argument.
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda);
// ap is packed by columns. The row-wise upper order of half_index is the same sequence as the
// packed lower triangle, so such a vector goes with uplo 'L': for n = 3, element (2,3) is the
// fifth value either way.
void dspr_(const char* uplo, const int* n, const double* alpha, const double* x, const int* incx, double* ap,
           std::size_t);
void dtrmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx, std::size_t, std::size_t, std::size_t);
// The right-hand side in x is replaced by the solution. There is no test for singularity: a zero
// on the diagonal divides through.
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx, std::size_t, std::size_t, std::size_t);
// With beta zero, y is set without being read, so it need not be initialised.
void dspmv_(const char* uplo, const int* n, const double* alpha, const double* ap, const double* x, const int* incx,
            const double* beta, double* y, const int* incy, std::size_t);
// BLAS level 3
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t, std::size_t);
// side tells whether the symmetric a stands left (order m) or right (order n) of b, and lda must
// fit that order.
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc,
            std::size_t, std::size_t);
// Writes only the uplo triangle of c; a caller needing the full matrix has to mirror it
// afterwards, as mirror_lower does for a lower one.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, std::size_t, std::size_t);
// b is overwritten by the solution, so copy it first if the right-hand sides are needed again.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t,
            std::size_t, std::size_t, std::size_t);
// LAPACK
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
// Takes the factor left by dpotrf_, not the original matrix, with the same uplo, and returns one
// triangle of the inverse. Check info after the factorisation first: a positive value means the
// matrix was not positive definite.
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info, std::size_t);
// Packed counterpart of dpotrf_: no leading dimension, n(n+1)/2 values, factored in place.
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, std::size_t);
void dpptri_(const char* uplo, const int* n, double* ap, int* info, std::size_t);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info, std::size_t,
             std::size_t);
// Forms U U' or L' L in place; applied to the result of dtrtri_ on a Cholesky factor, it gives the
// inverse that dpotri_ gives.
void dlauum_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t);
// Overwrites a with its LU factors and b with the solution. A positive info reports an exactly
// zero pivot, and then b holds no solution.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
// ipiv holds row numbers counted from 1 and needs min(m, n) entries; dgetri_ and dgetrs_ need it
// unchanged together with the factors.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// An lwork of -1 only returns the best workspace size in work[0], as it does for dsyev_ and
// dgesvd_.
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, std::size_t);
// Eigenvalues come out in ascending order; a is destroyed, or holds the eigenvectors in its
// columns when jobz is 'V'.
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info, std::size_t, std::size_t);
// Needs an integer workspace as well, so a size query must read both work[0] and iwork[0].
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t, std::size_t);
// Returns V transposed, so right singular vectors are rows of vt; singular values descend.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t, std::size_t);
// OpenBLAS
int openblas_get_num_threads(void);
}

// OpenBLAS thread control (tests and benchmarks set the count OpenBLAS uses inside a call).
extern "C" void openblas_set_num_threads(int num_threads);
