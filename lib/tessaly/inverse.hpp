// Tessaly sparse inverse: the block kernels (constrained equations, inverse of a panel-packed
// Cholesky block, the product of the gathered part C of the inverse with a block in three storage
// forms), the multifrontal engine that overwrites the L D L' factor in sx2 with the inverse on the
// pattern of L, its timed twin, the work-space sizing and the step of the driver's tasks 60/61.
//
// Panel-packed form of a dense lower triangle of order m with panel width b: K = ceil(m/b)
// panels; panel P (from 1) holds the columns (P-1)b+1 .. min(Pb, m) and the rows (P-1)b+1 .. Kb
// as a column-major rectangle of leading dimension ld(P) = (K-P+1)b from offset
// off(P) = b²(P-1)(2K-P+2)/2; block (Q, P), Q >= P, starts at off(P) + (Q-P)b. The true size of
// block P is nb(P) = min(m - (P-1)b, b); the rows and columns past m are filler.
//
// For supernode J with rows below (list = its row indices, R of them), C(k, t) = Z(list(k),
// list(t)) is read only in its lower triangle; it lies in supernodes after J, which hold the
// inverse when J is reached.
//
// Every dense operation goes through the table of BLAS and LAPACK routines that the caller
// passes; everything runs on the calling thread (the BLAS may run threads of its own inside a call).
#pragma once
#include <cstdint>
#include <span>

#include "dense/lapack.hpp"
#include "tessaly/layout.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

// The dense routines of the inverse, in the order the engine takes them.
struct inverse_kernels {
  decltype(&dcopy_) dcopy = nullptr;
  decltype(&dscal_) dscal = nullptr;
  decltype(&dsymm_) dsymm = nullptr;
  decltype(&dgemm_) dgemm = nullptr;
  decltype(&dtrmm_) dtrmm = nullptr;
  decltype(&dtrsm_) dtrsm = nullptr;
  decltype(&dsyrk_) dsyrk = nullptr;
  decltype(&dtrtri_) dtrtri = nullptr;
  decltype(&dlauum_) dlauum = nullptr;
  decltype(&dpotri_) dpotri = nullptr;
};

// The BLAS and LAPACK routines of those names.
inverse_kernels standard_inverse_kernels();

// ---------------------------------------------------------------------------------------------
// Constrained equations
// ---------------------------------------------------------------------------------------------

// Every constrained equation (cflag bit 0, pivot order) becomes a unit row and column of the
// factor with diagonal h: its column below the diagonal, and its row in the earlier columns of its
// supernode and in the rows below of others, become 0. Full and panel-packed blocks alike.
void set_constrained_unit(const symbolic_record& sym, std::span<double> sx2, std::int64_t SM,
                          std::span<const std::int32_t> cflag, double h);

// The diagonal entry of every constrained equation := a; nothing else is written.
void set_constrained_diagonal(const symbolic_record& sym, std::span<double> sx2, std::int64_t SM,
                              std::span<const std::int32_t> cflag, double a);

// ---------------------------------------------------------------------------------------------
// Inverse of a panel-packed lower Cholesky factor L of order n, K panels of width b (K >= 1)
// ---------------------------------------------------------------------------------------------

// Lower triangle of A := (L L')^-1 in one sweep on full b x b blocks: the filler of the last
// block row must be zero (it stays zero). A failing DTRTRI of a diagonal block prints
// "ERROR: TRTRI" and stops. Allocates one b x b block.
void panel_potri(std::int32_t n, std::int32_t K, std::int32_t b, double* A, const inverse_kernels& k,
                 std::int32_t& info);

// A := L^-1 by LAPACK's blocked lower triangular inverse with the panels as blocks, last block
// column first; W holds b² values. info: the code of the first diagonal block whose DTRTRI fails
// (returned at once: panels before it untouched).
void panel_trtri(std::int32_t n, double* A, std::int32_t K, std::int32_t b, double* W, const inverse_kernels& k,
                 std::int32_t& info);

// Lower triangle of A := X' X for the lower triangle X in A, by LAPACK's blocked DLAUUM with the
// panels as blocks. info: the code of the first failing DLAUUM (later panels untouched).
void panel_lauum(std::int32_t n, double* A, std::int32_t K, std::int32_t b, const inverse_kernels& k,
                 std::int32_t& info);

// ---------------------------------------------------------------------------------------------
// Z2 := C * T2 for a supernode with R rows below (list, ascending) and a block T2 of R x w
// ---------------------------------------------------------------------------------------------

// Lower triangle of C (R x R, leading dimension R) from sx2. A row that is not found leaves its
// entry as it was. The rows of one ancestor supernode are looked up once for all the columns of
// list in it; places (R entries) holds them, allocated by the gather when null.
void gather_sx2_full(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                     const std::int32_t* list, double* C, std::int64_t* places = nullptr);

// The same entries into a panel-packed C: C(k, t) at zdpos(t) + k - t (1-based positions).
void gather_sx2_panels(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t R,
                       const std::int32_t* list, double* C, const std::int64_t* zdpos,
                       std::int64_t* places = nullptr);

// The 1-based positions of the diagonal entries of a panel-packed C of order R, panel width b.
void panel_diagonal_positions(std::int32_t R, std::int32_t b, std::int64_t* zdpos);

// Z2 (R x w, leading dimension ldz) := C * T2 (leading dimension R) for a panel-packed C of K
// panels of width b; only C's lower block triangle is read. Z2 is cleared first (also for K < 1).
void panel_symm(std::int32_t R, std::int32_t w, double* Z2, std::int32_t ldz, const double* C,
                const std::int64_t* zdpos, std::int32_t K, std::int32_t b, const double* T2,
                const inverse_kernels& k);

// Z2 := C * T2 (both leading dimension R) with C gathered one panel at a time into work (K·b²
// values), each panel's products run as soon as it is complete.
void gather_sx2_symm(const symbolic_record& sym, const double* sx2, std::int64_t SM, std::int32_t w,
                     std::int32_t R, const std::int32_t* list, double* work, std::int32_t K, std::int32_t b,
                     double* Z2, const double* T2, const inverse_kernels& k, std::int64_t* places = nullptr);

// ---------------------------------------------------------------------------------------------
// The engine and its sizing
// ---------------------------------------------------------------------------------------------

// The engine's settings, one list for every inverse driver. C of a supernode with m rows below is
// held full when m < limC, else panel-packed with panel width blksz (spdopt > 0, "panel-spd") or
// one panel at a time ("panel-mem").
struct invmf_settings {
  std::int64_t SM = 256;      // panel size of sx2 (integer parameter 10)
  bool ldl = true;            // the factor is in L D L' form
  std::int64_t limC = 8192;   // integer parameter 16
  std::int32_t blksz = 256;   // integer parameter 17
  std::int64_t spdopt = 0;    // integer parameter 18
  std::int32_t maxnd = 0;     // widest supernode (not used by the engine)
  std::int32_t maxnc = 0;     // most rows below a supernode
  std::int64_t maxTMP = 0;    // length of the work array TMP (8-byte reals)
};

// Engine statuses.
inline constexpr std::int32_t invmf_not_ldl = 1;     // the factor is not in L D L' form: nothing done
inline constexpr std::int32_t invmf_no_memory = 2;   // a work array could not be obtained: nothing done
inline constexpr std::int32_t invmf_lapack = 9;      // DPOTRI, DTRTRI or DLAUUM failed on a root

// Overwrites the L D L' factor in sx2 with the inverse of the permuted matrix on the pattern of L,
// from the last supernode to the first. Constrained equations (cflag) get zero rows, columns and
// diagonals; a pivot <= 0 of a supernode with rows below gets no inverse pivot. Returns 0, or an
// engine status; after invmf_lapack the walk has stopped at that root and sx2 is partly inverted.
// Allocates TMP (maxTMP), one SM² block when a root is panel-packed, and maxnc row places.
std::int32_t supernodal_sx2_invmf(const symbolic_record& sym, std::span<double> sx2, std::span<const std::int32_t> cflag,
                                  const invmf_settings& settings, const inverse_kernels& k);

// The same inverse with every step timed: prints "start supernodal_sx2_invmf_omp()" on entry,
// writes one record per supernode on unit 100 (its number, width, rows below and nine step
// times), the "FullC "/"PanelC" line of a supernode with more than 5000 rows below, and the nine
// sums at the end. Runs on the calling thread.
std::int32_t supernodal_sx2_invmf_omp(const symbolic_record& sym, std::span<double> sx2,
                                      std::span<const std::int32_t> cflag, const invmf_settings& settings,
                                      const inverse_kernels& k);

// The engine's work sizes: widest supernode, most rows below, TMP by the C-mode rule, and the
// largest need if C were always full, panel-packed or one panel (counts of 8-byte reals). All 0
// for ns < 1; status 1 (nothing computed) when ldl is false.
struct spinv_sizes {
  std::int32_t maxnd = 0, maxnc = 0;
  std::int64_t maxTMP = 0, full = 0, panel_spd = 0, panel_mem = 0;
};
std::int32_t spinv_workspace_size(const symbolic_record& sym, std::int64_t SM, bool ldl, std::int64_t limC,
                                  std::int64_t blksz, std::int64_t spdopt, spinv_sizes& sizes);

// The sparse-inversion step on the solver state (tasks 60 and 61): status 3 unless the step code
// is 30; 4 when n or ia(n+1)-1 differs from integer parameters 41 and 42 (or a is short); 11 when
// the factor type is not 2 (nothing touched so far). Then runs the engine (step code 40 whatever it
// reports): 8 when it cannot obtain its work, 9 when a root's inversion fails (a is not written).
// Then 91 for a malformed pattern, and 5 at the first entry outside the pattern of L (the entries
// before it hold their elements). On success a(k) holds the element of the inverse at entry k of
// the caller's upper-stored matrix, integer parameter 50 maxTMP, real parameters 59 and 60 the
// processor and wall-clock seconds. At |level| >= 3 prints the sizing lines.
std::int32_t spinv(solver_state& s, std::int32_t n, std::span<const std::int32_t> ia,
                   std::span<const std::int32_t> ja, std::span<double> a, std::int32_t level = 0,
                   const inverse_kernels* kernels = nullptr);

} // namespace tessaly
