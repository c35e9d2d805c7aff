// Tessaly left-looking LDL driver: the factorization of the pivoting engine announced by its LDL
// setting, with diagonal positions of its own; the kernels of its single steps; and the engine's
// diagnostic twin, which prints the factor around every step and times each supernode.
//
// Notation of engines.hpp: an updating supernode K with r remaining rows, ncol columns and leading
// dimension mK of its block below the diagonal; LK its entry in its first column and first
// remaining row (entry (i, c) at LK[(i-1) + (c-1)·mK]); cnt of its rows inside the target J;
// rel[1 .. r] their relative indices counted from J's bottom (J's last row 0). A work column is
// zero on entry and zero again on return.
#pragma once
#include <cstdint>
#include <span>

#include "tessaly/engines.hpp"

namespace tessaly {

// The factorization of supernodal_sx2_snll_kachman (the same operations in the same order: the
// same factor, rank and cflag), which first writes "SNLL LDL=" with the LDL setting (A,L2), finds
// the diagonals of panel-packed supernodes through diagonal positions it builds itself, and with
// ldl false writes "* LDL conversion is not performed." at the end. Both lines whatever the
// message level.
void supernodal_sx2_snll_ldl(const symbolic_record& sym, std::span<double> sx2, std::span<std::int32_t> cflag,
                             const engine_settings& settings, const dense_kernels& k, std::int32_t& rank,
                             std::int32_t& info);

// Case B into a panel-packed target of t columns (block from its first value, np panels of SM):
// for each target row m <= cnt and column c of K, DAXPY(r-m+1, -L_K(m,c), K's column c from row
// m, target column t-1-rel[m] from its diagonal (the panel formula)).
void snll_update_panel_formula(std::int32_t r, std::int32_t ncol, std::int32_t cnt, const double* LK,
                               std::int32_t t, std::int32_t mK, double* block, std::int64_t np, std::int64_t SM,
                               const std::int32_t* rel, decltype(&daxpy_) daxpy);
// The same with the target column's diagonal at block[dpos[lj - rel[m] - 1] - 1] (dpos by column).
void snll_update_panel_positions(std::int32_t r, std::int32_t ncol, std::int32_t cnt, const double* LK,
                                 std::int32_t lj, std::int32_t mK, const std::int64_t* dpos, double* block,
                                 const std::int32_t* rel, decltype(&daxpy_) daxpy);
// Case A: for m = 1..cnt the work column of target row m (one DAXPY per column of K) added with
// alpha to the store at store_pos, then zeroed; store_pos advances by the target column's length
// in the store, first_length for the first, one less for each next.
void snll_update_store(std::int32_t r, std::int32_t ncol, std::int32_t cnt, const double* LK, std::int32_t mK,
                       double alpha, double* store_pos, std::int64_t first_length, double* work,
                       decltype(&daxpy_) daxpy);
// Column updates of cnt target columns first..first+cnt-1 (their diagonals at x[pos[j-1] - 1], x
// the values from 1) by ncol source columns from source: source column s holds b rows from
// x[pos[s-1] + length[s-1] - 1]; target column i (from 1) gets its trailing b-i+1 entries minus
// that source column's entry i times its rows i..b.
void snll_update_columns(std::int32_t first, std::int32_t source, std::int32_t b, std::int32_t ncol,
                         std::int32_t cnt, const std::int64_t* pos, double* x, const std::int64_t* length,
                         decltype(&daxpy_) daxpy);
// The unblocked diagonal block with the pivot test of the engine (snll_factor_block_kachman's
// column loop); zeros counts this call's zero pivots; info 0.
void snll_factor_block_columns(std::int32_t nb, double* A, std::int32_t lda, double abs_tol, double rel_tol,
                               std::int32_t& zeros, const double* copy, std::int32_t* flags, const dense_kernels& k,
                               std::int32_t& info);
// A panel-packed block of t columns in np panels of SM without pivot test (DGEMM, DPOTRF, DTRSM per
// panel); info is DPOTRF's of the first panel that fails, the later panels left as they are.
void snll_factor_panels_potrf(std::int32_t t, double* block, std::int64_t SM, std::int64_t np, std::int32_t& info,
                              const dense_kernels& k);

// The diagnostic twin of supernodal_sx2_snll_kachman: the column path, cases C and D and the
// subtraction through update_kernels.hpp and its own diagonal positions. It writes
// "OMP_TEST_VERSION"; for each supernode J " Supernode" J (A,I8), the factor as a dense table
// (print_factor_block, item format (G13.5)) titled "before", "gather SJ,SK=" J K (A,2I4) and
// "intermediate" around each update, "end" after the list and "final_in_SJ" after the block
// factorization; then J and 0 (list-directed) and a record (I8,2I7,I6,4F10.2) on unit 100: J, t,
// W, 0 and the wall seconds of the preparation, the updates, the subtraction and the block
// factorization (the prints not counted).
void supernodal_sx2_snll_kachman_test(const symbolic_record& sym, std::span<double> sx2,
                                      std::span<std::int32_t> cflag, const engine_settings& settings,
                                      const dense_kernels& k, std::int32_t& rank, std::int32_t& info);

} // namespace tessaly
