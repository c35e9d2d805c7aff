// Dense wrappers: products, inverses, eigen-decompositions and singular values handed to BLAS and
// LAPACK, with their thread-count and timing lines, in the vendor build and the loop build.
//
// The layer is compiled twice behind these same entry points. The vendor build calls BLAS/LAPACK and
// prints timing lines; the loop build computes products with compiled loops and stops in every request
// that only the vendor library serves. All matrices are double precision, column-major, with the
// leading dimensions the routine states; sizes are 32-bit as BLAS takes them. Failures print their
// message on standard output and stop the run (rt::stop); an illegal BLAS/LAPACK argument ends the run
// through our xerbla_.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace dense {

// ---------------------------------------------------------------------------------------------------
// Build, threads, clocks and the timing line

// True in the vendor build, false in the loop build.
bool vendor_build();

// The vendor library's maximum thread count; here answered by OpenBLAS's thread count, which in its
// OpenMP build is OpenMP's count at the call (1 in the loop build's single-threaded BLAS).
int vendor_max_threads();

// The dense layer's thread setting: for its lifetime, a BLAS or LAPACK call of `flops` floating-point
// operations runs on the threads that its size pays for (rt::threads_for), and no more than the
// address space can hold with the BLAS's buffer of 128 MiB per thread; OpenMP's count is back when it
// ends. Every BLAS and LAPACK call of the layer runs under one. A factorization (LAPACK: many steps,
// each a team of its own) needs far more work per thread than a product to gain from threads.
// Inside a team (a call from a worker of rt::parallel_team) the BLAS runs on one thread and nothing
// is set. Throws std::bad_alloc (status 3, out of memory) when the address space cannot hold the
// buffer of even one thread's call. Does nothing in the loop build.
//
// The BLAS's threads split a product by their number and so move its last bits: a result that must
// not depend on the thread count is made of one-thread calls (serial_blas_each).
class blas_team {
public:
  // product: level-3 BLAS; pass: a level-2 pass over a matrix (flops counts its elements);
  // factorization: LAPACK; one_thread: one thread whatever the size.
  enum kind { product, pass, factorization, one_thread };
  explicit blas_team(double flops, kind k = product);
  ~blas_team();
  blas_team(const blas_team&) = delete;
  blas_team& operator=(const blas_team&) = delete;
  // Threads the call runs on.
  int threads() const { return threads_; }

private:
  int saved_ = 1, threads_ = 1;
};

// Runs body(c) for c = 0 .. count-1 on a team sized by the work (each c a level-3 product of about
// flops_each floating-point operations), every BLAS call of a body on one thread: what c computes
// is then the same whatever the thread count. The BLAS buffers of the concurrent calls are checked
// first (std::bad_alloc as blas_team; fewer threads when fewer fit). In the loop build, whose
// single-threaded BLAS must not be called from two threads at once, the bodies run in turn on the
// calling thread. Stops as rt::parallel_team.
void serial_blas_each(std::int64_t count, double flops_each, const std::function<void(std::int64_t c)>& body);

// Threads of the BLAS pool that the vendor build's start-up left (sized from the address-space limit
// before the BLAS started; 0 in the loop build).
int blas_pool_threads();
// Threads, at most `threads`, whose BLAS buffers fit in the address space for a call (a call on k
// threads holds k + 1 buffers; worker: one more, for the calling thread's call beside it). Records
// the buffers the call will map. Throws std::bad_alloc when one thread's do not fit.
int blas_buffers_fit(int threads, bool worker);

// Size of an OpenMP team of the default size, as its master thread sees it (1 when the region runs
// serialised, e.g. inside another parallel region). The region is run again only when the OpenMP
// thread settings changed since the last one (or inside a parallel region, or with dynamic teams).
int omp_team_size();

// Wall-clock seconds (omp_get_wtime).
double wall_seconds();

// Processor time of the process (user plus system) in seconds.
double cpu_seconds();

// Writes the timing line on standard output with the format (a,2i5,a,f10.4): the label as it
// stands, the maximum thread count, the team size, " Elapsed omp_get_time: ", the seconds. A value too
// wide for its field prints as asterisks.
void timing_line(std::string_view label, int max_threads, int team, double seconds);

// Call counter, print flag and stored thread counts of a wrapper under the verbose or the first-three
// print rule. The flag goes off for the rest of the run after the first call with verbose false and
// after the call whose counter passes the rule's threshold.
struct print_rule {
  int calls = 1;
  bool print = true;
  int max_threads = 0;
  int team = 0;
};

// Module state of the wrappers, one copy per process; nothing resets it during a run.
struct wrap_state {
  int aat_max_threads = 1;  // thread count shared by dgemm_aat and edm_kernel (1 in the loop build)
  print_rule dgemv;         // dgemv_ax
  print_rule dsymv;         // dsymv_ax
  print_rule dgemm_ax;      // dgemm_ax
  print_rule dsymm_ax;      // dsymm_ax
  print_rule inv_chol;      // shared by inv_chol and inv_chol_nostat (first-three rule)
  int inv_lu_max_threads = 0;
  int inv_chol_packed_team = 0;
  // Thread settings of the last team-size region run outside any parallel region, and its team size.
  struct {
    int max_threads = 0, thread_limit = 0, max_active_levels = 0, team = 0;
  } team_cache;
  // Back to the state at process start (tests).
  void reset() { *this = wrap_state(); }
};
wrap_state& wrappers();

// ---------------------------------------------------------------------------------------------------
// Products (each matrix's leading dimension is its number of rows)

// c = c + a a' for a (n x k) and c (n x n), BLAS DGEMM with a timing line on every call. The loop
// build clears c first, computes the full a a' by blocked loops and prints "MMP - OPTML" and a
// processor-time line instead. In the vendor build the sizes are checked as the reference DGEMM
// checks them: n = 0 (a leading dimension of 0) or a negative size reports the argument through
// xerbla_ and ends the run; k = 0 leaves c unchanged and still prints the timing line.
void dgemm_aat(double* c, const double* a, int n, int k);
// c = a b for a (m x k) and b (k x n); c (m x n) is overwritten. Silent in both builds. The vendor
// build ends the run through xerbla_ when m or k is 0 (a leading dimension of 0) or a size is negative.
void dgemm_ab(int m, int n, int k, const double* a, const double* b, double* c);
// y = a x (trans 'N', m values) or y = a' x (trans 'T', n values) for a (m x n); y overwritten, a
// size of 0 gives zeros. Silent. DGEMV in the vendor build (one pass over a, where DGEMM with one
// row or column packs a first); the loop build computes it as dgemm_ab does.
void dgemv_ab(char trans, int m, int n, const double* a, const double* x, double* y);
// y = a x, a (n x n), by DGEMV; y must not be x. Verbose print rule.
void dgemv_ax(const double* a, const double* x, int n, double* y, bool verbose);
// y = a x, a symmetric (n x n) with only its upper triangle read in the vendor build (the loop build
// reads the whole matrix); y must not be x. Verbose print rule.
void dsymv_ax(const double* a, const double* x, int n, double* y, bool verbose);
// y = a x, a (n x n), as a one-column DGEMM; y may be x. Verbose print rule. The vendor build ends
// the run through xerbla_ when n is 0 or negative, as the other matrix-vector wrappers do.
void dgemm_ax(const double* a, const double* x, int n, double* y, bool verbose);
// y = a x, a symmetric (upper triangle read), as a one-column DSYMM; y may be x. Verbose print rule.
void dsymm_ax(const double* a, const double* x, int n, double* y, bool verbose);
// The blocked loop product of dgemm_aat in both builds: prints "MMP - OPTML" ("MMP - OPTMLP"), clears
// c and sets c = a a' (full matrix); no processor-time line.
void aat_loops(double* c, const double* a, int n, int k);
void aat_loops_p(double* c, const double* a, int n, int k);

// ---------------------------------------------------------------------------------------------------
// Symmetric products of the APY kernels

// c = a b with a (m x m) symmetric, its lower triangle read; b, c (m x n); c overwritten. DSYMM with a
// timing line on every call; the loop build computes it with symm_ab_loops and prints nothing.
void dsymm_ab(const double* a, const double* b, double* c, int m, int n);
// As dsymm_ab in the vendor build; the loop build prints its message and stops.
void dsymm_ab_mkl(const double* a, const double* b, double* c, int m, int n);
// dsymm_ab by loops (the reference order of DSYMM, left side, lower triangle), both builds.
void symm_ab_loops(const double* a, const double* b, double* c, int m, int n);
// Lower triangle of c (n x n) = c + a a' for a (n x k); the strict upper triangle is not touched.
// DSYRK with a timing line on every call; the loop build uses syrk_aat_loops and prints nothing.
void dsyrk_aat(const double* a, double* c, int n, int k);
// As dsyrk_aat in the vendor build; the loop build prints its message and stops.
void dsyrk_aat_mkl(const double* a, double* c, int n, int k);
// dsyrk_aat by loops, both builds; skips a column update whose multiplier is exactly zero.
void syrk_aat_loops(const double* a, double* c, int n, int k);

// ---------------------------------------------------------------------------------------------------
// BLAS pass-throughs (the arguments of DSYRK, DGEMM, DSYMM) and their loop replacements

// One triangle of c := alpha op(a) op(a)' + beta c. The vendor build calls DSYRK, silently; the loop
// build runs syrk_loops, which computes the lower triangle only and stops on uplo "U".
void dsyrk_wrap(char uplo, char trans, int n, int k, double alpha, const double* a, int lda, double beta,
                double* c, int ldc);
void syrk_loops(char uplo, char trans, int n, int k, double alpha, const double* a, int lda, double beta,
                double* c, int ldc);
// c := alpha op(a) op(b) + beta c, c (m x n); only "N"/"n" means no transposition in the loops.
void dgemm_wrap(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                const double* b, int ldb, double beta, double* c, int ldc);
void gemm_loops(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                const double* b, int ldb, double beta, double* c, int ldc);
// c := alpha a b + beta c (side "L") or alpha b a + beta c, a symmetric with one triangle read.
void dsymm_wrap(char side, char uplo, int m, int n, double alpha, const double* a, int lda, const double* b,
                int ldb, double beta, double* c, int ldc);
void symm_loops(char side, char uplo, int m, int n, double alpha, const double* a, int lda, const double* b,
                int ldb, double beta, double* c, int ldc);

// ---------------------------------------------------------------------------------------------------
// In-place inverses of symmetric matrices (n x n, leading dimension n, both triangles filled on return)

// Inverse of a positive-definite a by DPOTRF/DPOTRI, timing line in the first three calls of inv_chol
// and inv_chol_nostat together; rank is set to 0 and tol is not read. Stops with "Matrix not
// positive-definte - info" and the status when LAPACK fails. The loop build computes ginv2(a, n, tol,
// rank) instead.
void inv_chol(double* a, int n, double tol, int& rank);
// inv_chol without tolerance and rank; the loop build prints the inverse message and stops.
void inv_chol_nostat(double* a, int n);
// Inverse of any non-singular a by DGETRF/DGETRI, with thread and processor-time lines. Stops with
// "wrong inverse from blas" on a singular matrix; the loop build prints the inverse message and stops.
// Allocates n pivots and the workspace DGETRI asks for.
void inv_lu(double* a, int n);
// Inverse of a packed positive-definite matrix (lower triangle by columns, the half-stored layout) by
// DPPTRF/DPPTRI; stops with "error in inverse". The loop build prints the inverse message and stops.
// Works in the packed array itself: no n x n copy.
void inv_chol_packed(double* ap, int n);
// Generalised inverse of a positive semi-definite a by a Cholesky factorisation that drops pivots below
// tol (their rows and columns come out zero); rank receives the number of pivots kept. Prints its
// processor time. Stops with "ginv2: Negative pivot:" on a pivot of -tol or less. Allocates a work
// vector of n.
void ginv2(double* a, int n, double tol, int& rank);
// Gauss-Jordan inverse of a(1:n,1:n), leading dimension m, pivots on the diagonal in order; a pivot
// below 1e-12 in magnitude prints a line and becomes 1e-12. Stops when n > m.
void invrt(double* a, int m, int n);

// ---------------------------------------------------------------------------------------------------
// Eigen-decompositions and singular values (vendor build; the loop build prints its message and stops)

// Eigenvalues w (ascending) and orthonormal eigenvectors (the columns of a) of the symmetric a (n x n,
// upper triangle read) by DSYEV. Stops when DSYEV fails.
void eigen_dsyev(double* a, double* w, int n);
// DSYEV with the caller's job and triangle; info receives its status. Stops when DSYEV fails.
void eigenvalues_dsyev(char jobz, char uplo, int n, double* a, int lda, double* w, int& info);
// DGESVD with the caller's arguments; prints the workspace it needs; info receives its status. Stops
// when DGESVD fails. A matrix with a non-finite element is not decomposed (status -5, a stop): DGESVD
// may never return on it.
void svd_dgesvd(char jobu, char jobvt, int m, int n, double* a, int lda, double* s, double* u, int ldu,
                double* vt, int ldvt, int& info);

} // namespace dense
