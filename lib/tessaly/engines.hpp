// Tessaly numeric factorization engines: the dense kernels handed to them, the update schedule of
// the supernodal left-looking factorization and its memory simulation, the two engines (LAPACK
// diagonal blocks; own diagonal blocks with the zero-pivot modification), their diagonal-block
// and update kernels, the conversion to LDL' form and the log-determinant.
//
// Supernode J has t columns f .. l, W rows below and R = t + W rows; its row map gives the local
// row R-1-c to column f+c and W-1-k to its k-th row below (J's last row 0). An earlier supernode K
// whose remaining rows reach J updates it: the column path builds each update column with one
// DAXPY per column of K and holds the updates of a full-form J in a packed trapezoid of the work
// store; the level-3 path forms K's update block with one DSYRK and one DGEMM per 256 columns
// into a buffer and subtracts it through the relative indices. Both apply the updates in the same
// order, with the same pivot test, rank and constraint flags.
//
// The column path runs on the calling thread (the BLAS it is given may run threads of its own).
// The level-3 path runs on a team sized by the factorization's operations: independent subtrees
// of the supernodal tree go to different threads, and a large supernode is cut into tiles whose
// updates, diagonal factorizations, triangular solves and products are tasks of their own, each
// made of one-thread BLAS calls; every task computes the same whatever thread runs it and
// whenever, so that the factor has the same bits at every thread count.
// BLAS dimensions are 4-byte (a supernode's width and rows are); positions in sx2 are 64-bit.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>

#include "dense/lapack.hpp"
#include "tessaly/layout.hpp"

namespace tessaly {

// The dense kernels of the engines, in the order the engines take them.
struct dense_kernels {
  decltype(&ddot_) ddot = nullptr;
  decltype(&daxpy_) daxpy = nullptr;
  decltype(&dscal_) dscal = nullptr;
  decltype(&dgemm_) dgemm = nullptr;
  decltype(&dger_) dger = nullptr;
  decltype(&dspr_) dspr = nullptr;
  decltype(&dgemv_) dgemv = nullptr;
  decltype(&dsyrk_) dsyrk = nullptr;
  decltype(&dtrsm_) dtrsm = nullptr;
  decltype(&dpotrf_) dpotrf = nullptr;
};

// y := a·x + y by a plain loop, with DAXPY's arguments (the second DAXPY entry).
void daxpy_loop(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);

// The BLAS and LAPACK routines of those names; DAXPY is daxpy_loop when own_axpy is set.
dense_kernels standard_kernels(bool own_axpy);

// Columns of K's update block that the level-3 path forms at a time.
inline constexpr std::int64_t update_chunk = 256;

// The engines' settings.
struct engine_settings {
  std::int64_t SM = 256;          // panel size (integer parameter 10)
  std::int64_t max_rows = 0;      // length of the relative indices (integer parameter 47)
  bool ldl = true;                // convert to L D L' at the end
  double abs_tol = 1e-10;         // pivot test (real parameter 11)
  double rel_tol = 1e-10;         // (real parameter 10)
  std::int32_t block = 256;       // block size of the diagonal blocks (integer parameter 11)
  std::int64_t work_size = 0;     // words of the work store (maxMEM; the column path's)
  bool level3 = true;             // integer parameter 23
  // The level-3 path: a supernode of at least tiled_values values (t·R), or whose updates and
  // own factorization take tiled_work multiply-adds or more, is factorized in tiles of `tile`
  // columns and rows (SM when it is panel-packed) that the team shares out (when it has two rows
  // of tiles or more); an update of at most own_columns columns, or of at most own_work
  // multiply-adds, is formed by the engine's own loops instead of DSYRK and DGEMM. Fixed values,
  // not the thread count, decide every one of these, so that the factor does not depend on the
  // thread count.
  std::int64_t tile = 256;
  std::int64_t tiled_values = 262144;
  double tiled_work = 1e7;
  std::int64_t own_columns = 4;
  std::int64_t own_work = 4096;
};

// The memory simulation: the update schedule without arithmetic. max_mem covers, for every
// supernode, its held trapezoid (W·t + t(t+1)/2 unless panel-packed) plus the longest work column
// of an update applied to it, and its t diagonal copies; tmp and lj are the largest of each. buffer
// is the largest update block of the level-3 path (r rows by min(cnt, 256) columns), max_width
// the widest supernode. All 0 for ns <= 0.
struct work_counts {
  std::int64_t max_mem = 0, tmp = 0, lj = 0, buffer = 0, max_width = 0;
};
work_counts simulate_work_store(const symbolic_record& sym, std::int64_t SM);

// The work store that an engine takes: the column path's maxMEM, or for the level-3 path the larger of
// the buffer and the widest supernode (it holds no trapezoid).
inline std::int64_t work_store_size(const work_counts& w, bool level3) {
  return level3 ? std::max(w.buffer, w.max_width) : w.max_mem;
}

// Left-looking supernodal Cholesky of the matrix loaded in sx2 (layout sym, panel size SM) with
// DPOTRF on the diagonal blocks: rank = n; info 0, or DPOTRF's info of the first block that is not
// positive definite (the factorization stops there, no conversion: on the level-3 path the first
// in supernode order, the supernodes that do not depend on it factorized). Converts to L D L' when
// settings.ldl. Allocates the link lists, the row map, the relative indices and the work store
// (column path); the level-3 path allocates the update schedule (8 bytes an update), a row map,
// relative indices and a buffer of at most 4·tile² values a thread, and the tile tables of the
// large supernodes under way.
void supernodal_sx2_snll_potrf(const symbolic_record& sym, std::span<double> sx2, const engine_settings& settings,
                               const dense_kernels& k, std::int32_t& rank, std::int32_t& info);

// The same factorization with its own diagonal blocks: a pivot that fails the test (diagonal copy
// c <= abs_tol, or pivot d <= c·rel_tol, or a NaN) makes its column a unit column inside the
// block, sets its constraint flag (cflag, true = all bits) and lowers the rank. info is 0.
void supernodal_sx2_snll_kachman(const symbolic_record& sym, std::span<double> sx2, std::span<std::int32_t> cflag,
                                 const engine_settings& settings, const dense_kernels& k, std::int32_t& rank,
                                 std::int32_t& info);

// The diagonal block of order nb (leading dimension lda) with the pivot test, unblocked when
// block < 2 or nb <= block, else by block columns (DSYRK, column loop, then DGEMM and DTRSM on
// blocks of 256 rows below, one-thread calls shared out among the threads). copy and flags are
// indexed from the block's first column; zeros = the zero pivots of this call.
void snll_factor_block_kachman(std::int32_t nb, double* A, std::int32_t lda, double abs_tol, double rel_tol,
                               std::int32_t& zeros, const double* copy, std::int32_t* flags, std::int32_t block,
                               const dense_kernels& k, std::int32_t& info);

// A panel-packed diagonal block of t columns in np panels of SM with the pivot test (each panel's
// products and solves on blocks of 256 rows, one-thread calls shared out among the threads); adds
// its zero pivots to zeros.
void snll_factor_panels_kachman(std::int32_t t, double* block, std::int64_t SM, std::int64_t np, std::int32_t& info,
                                double abs_tol, double rel_tol, std::int32_t& zeros, const double* copy,
                                std::int32_t* flags, const dense_kernels& k);

// Case D of the column path: K's update (r remaining rows at s0 with leading dimension mK, ncol
// columns, cnt of them in the target) subtracted from a panel-packed target of t columns and np
// panels through the relative indices rel (1-based, r of them; rows counted from the target's
// bottom, R = t). work: a zero work column of at least r words, zero again on return.
void snll_update_panel_scatter(std::int32_t r, std::int32_t ncol, std::int32_t cnt, const double* s0, std::int32_t t,
                               std::int32_t mK, double* target, std::int64_t np, std::int64_t SM,
                               const std::int32_t* rel, double* work, const dense_kernels& k);

// Supernode s of the factor in L D L' form: each of its columns with a positive diagonal d gets
// d² on the diagonal and the rest of its column (inside the diagonal block, and the rows below in
// the full form) scaled by 1/d through dscal; a NaN or d <= 0 leaves the column as it is.
void ldl_convert_supernode(std::int32_t s, const symbolic_record& sym, std::span<double> sx2, std::int64_t SM,
                           decltype(&dscal_) dscal);

// The factor in L D L' form: each column with a positive diagonal d gets d² on the diagonal and the
// rest of its column divided by d; other columns are left.
void convert_ll_to_ldl(const symbolic_record& sym, std::span<double> sx2, std::int64_t SM, const dense_kernels& k);

// The logarithm of the determinant from the factor's diagonal: log d (ldl) or 2 log d for every
// diagonal entry d > 0, summed from the last supernode and column down; 0 for ns < 1.
double sum_logdet(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM, bool ldl);

} // namespace tessaly
