// The varnex driver: one call per operation of the sparse factorization package on a work
// vector that the caller owns, with its layout, storage tests and statuses, the statistics
// record of the process, the statistics report and the accuracy check of a solution; the state of
// the Varnex90 entry (varnex90.hpp).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "factor.hpp"
#include "tessaly/tessaly.hpp"

namespace varnex {

// The statistics record: 50 words of 8 bytes, zero at program start. Words 1-4 hold a 4-byte
// integer in their low half (maxju, maxu, the largest need tested, the entry count of the latest
// call); the other words used are double-precision counters and processor seconds. Options 72-75
// save and restore it word by word, so the layout is part of the saved form.
struct varnex_stats {
  std::array<std::uint64_t, 50> word{};

  std::int32_t i4(int k) const { return static_cast<std::int32_t>(static_cast<std::uint32_t>(word[k - 1])); }
  void set_i4(int k, std::int32_t v) { word[k - 1] = static_cast<std::uint32_t>(v); }
  double r8(int k) const;
  void set_r8(int k, double v);
  void add_r8(int k, double v) { set_r8(k, r8(k) + v); }
  void reset() { word.fill(0); }
};

// What identifies a matrix to the Varnex90 entry: its order, its number of stored entries and a
// fingerprint of its pattern (the set of its (row, column) positions, whatever their order within
// a row). Values are no part of it: a matrix of the same pattern counts as the one factorized.
struct matrix_pattern {
  std::int32_t n = 0;
  std::int64_t nnz = 0;
  std::uint64_t fingerprint = 0;
  bool operator==(const matrix_pattern&) const = default;
};

// What the work vector holds, and for which matrix: nothing usable, an ordering with its symbolic
// factorization, or a numeric factor.
enum class work_contents { nothing, ordering, factor };

// The factorization state of the Varnex90 entry (one per process).
struct varnex90_state {
  // −1 fresh (no factorization; the work vector is to be replaced), 0 matrix changed (ordering
  // needed), 1 ordering and symbolic factorization done, 2 factorized.
  std::int32_t state = -1;
  matrix_pattern last;                 // the matrix of the previous call
  std::vector<double> work;            // the driver's work vector (empty: not allocated)
  std::int32_t work_size = 100;        // its capacity in 4-byte units, as passed to the driver
  std::int32_t saved_state = -1;       // the state at the last "sme"/"sfi"
  std::int32_t rank = 0;               // rank of the last numeric factorization
  work_contents held = work_contents::nothing;
  matrix_pattern held_pattern;         // the matrix whose ordering or factor the work vector holds
  // Executor scratch: the driver's real argument of the steps without a vector, its information
  // array (iaux), a second scratch array (iaux2) and the positions of the last factor export.
  double scratch = 0;
  std::array<std::int32_t, 11> info{};
  std::array<std::int32_t, 2> scratch2{};
  std::array<std::int32_t, 11> factor_pointers{};
  // Save areas: the memory copy of the ordering and factor areas (empty: none) with the 50 words
  // of the statistics record as 100 int4 and the order of its matrix, the work size of the last
  // save, and the Tessaly solver's memory copy.
  std::vector<double> saved_work;
  std::vector<std::int32_t> saved_record;
  std::int32_t saved_n = 0;
  std::int32_t saved_work_size = 0;
  tessaly::saved_state tessaly_snapshot;
};

// Process-wide state of the package: the driver's statistics record, the Varnex90 factorization
// state and the settings that the genomic option reader writes.
struct varnex_module {
  varnex_stats stats;
  varnex90_state v90;
  bool use_tessaly = false;          // every step goes to the Tessaly solver (OPTION use_tessaly)
  std::int32_t tessaly_threads = 0;  // Tessaly's thread count (OPTION num_threads_tessaly)
  // The most off-diagonal entries of a factor that the symbolic factorization (option 20)
  // accepts: the 4-byte range, lower in tests that reach the overflow with a small matrix.
  std::int64_t max_factor_entries = 2147483646;
  // The off-diagonal entries of L that the latest ordering or symbolic factorization (options 10,
  // 20, 70) counted, whole or up to where it failed; −1 when it did not come to count them.
  std::int64_t symbolic_entries = -1;
  void reset() { *this = varnex_module{}; }
};
varnex_module& module();

// True: the Tessaly solver is part of the library.
bool tessaly_available();

// Stores n, or 1 when n is 0 or negative, as Tessaly's thread count.
void set_tessaly_threads(std::int32_t n);

// Positions (1-based, in 4-byte units) of the areas of the work vector for order n and the
// counts maxju and maxu (words 1 and 2): perm, iperm, fac_colptr, fac_subptr, fac_sub, then the
// real areas fac_diag (P6) and fac_val (P7) on odd positions, and E, the first position after
// the factor. ok is false when an area would start before the one before it or a position
// passes the 4-byte range.
struct varnex_layout {
  std::int64_t perm = 1, iperm = 0, colptr = 0, subptr = 0, sub = 0, diag = 0, val = 0, end = 0;
  bool ok = false;
};
varnex_layout make_layout(std::int32_t n, std::int64_t maxju, std::int64_t maxu);

// The next odd position at or after x, where a real8 value is 8-byte aligned.
inline std::int64_t odd(std::int64_t x) { return x | 1; }

// The driver. One operation per call, chosen by option (10 ordering, 20 symbolic and 40 numeric
// factorization, 50 solve, 51/52 sparse solves, 54/55 determinant and log-determinant, 56
// accuracy check, 60/61 sparse inverse, 70 ordering read from IOOR, 72/73 save and restore in
// memory, 74/75 write and read on unit io, 80 statistics report, 81 positions, 90-93 inv(L'),
// 95-98 inv(L), 100 L, 115-118 inv(L) on m vectors), on the upper-stored matrix (ia, ja, a) of
// order n. All its storage is is (length free, 4-byte units; it must start on an 8-byte
// boundary): the ordering, the factor and the scratch of every option; the caller hands the
// same vector back between the options of one factorization. io is the unit of messages and
// of options 74/75, IOOR the unit of the ordering file. sol carries right-hand sides and
// results, iaux/iaux2 the lists and copies named by the options (72/73: iaux2 holds the 50
// words as 100 int4), nlist/nsol/rhs/same the sparse solves (52) and the check (56), rank the
// rank of option 40.
// flag: 0 done; option·100+1 the work vector is short, need the positions it needs (the caller
// may grow it and repeat); option·10+1 a position passes the 4-byte range (need 0); 1 the
// ordering's subscript bound was too small (20) or the solution is not accurate (56); −1/−2
// the ordering file holds another order / its unit cannot be inquired (70); −52 a sparse solve
// position outside 1..n; −60 ja and a too short for both triangles (60); −99 an unknown option
// ("option no. " code " not implemented" on io). The driver never stops the run, except on an
// unreadable ordering or saved factorization (the input/output failure naming the file).
void varnex(std::int32_t option, std::int32_t n, i4span ia, i4span ja, r8span a, r8span sol, std::int32_t& flag,
            std::int32_t io, std::int32_t IOOR, std::int32_t free, std::int32_t& need, i4span is, i4span iaux,
            i4span iaux2, std::int32_t nlist, std::int32_t nsol, cr8span rhs, std::int32_t same, std::int32_t& rank);

// What a caller does with a driver status: done; grow the work vector to need and repeat (a
// shortage whose need, with the slack of options 51/52, exceeds free); a position overflow (a
// flag of 100 or more that is no shortage: the factor is too large for 4-byte positions); or
// another failure.
enum class varnex_outcome { done, grow, overflow, failed };
varnex_outcome classify_flag(std::int32_t flag, std::int32_t need, std::int32_t free);
// The work size that passes the storage test behind a shortage flag: need, plus the slack of 200
// that options 51 and 52 test on top of the need they report (growing to need alone would fail
// again).
std::int64_t required_size(std::int32_t flag, std::int32_t need);

// The sparse statistics report on unit io (24 lines, 30 after a sparse solve).
void varnex_statistics(std::int32_t n, std::int32_t free, std::int32_t io, const varnex_stats& st,
                       std::int32_t rank);

// Checks A·x against b (A upper-stored in ia, ja, a): prints i, (A·x)(i), b(i) for every row on
// io, then dev = Σ |(A·x)(i) − b(i)| / n over the rows that store an entry; when dev > tol it
// prints the three lines of an inaccurate solution and sets flag to 1 (flag is left alone
// otherwise). w: n real8 scratch.
void CHECKB(std::int32_t n, ci4span ia, ci4span ja, cr8span a, cr8span x, cr8span b, double tol, r8span w,
            std::int32_t io, std::int32_t& flag);

// Number of stored entries whose column differs from their row; prints "WARNING! " count
// " empty rows" on io when some rows store nothing.
std::int64_t count_empty_rows(std::int32_t n, ci4span ia, ci4span ja, std::int32_t io);

} // namespace varnex
