// Tessaly symbolic factorization: the lower pattern of the permuted matrix, the row structure of
// L, the supernode partition with its split and panel size, the storage totals and the factor
// layout (the symbolic record), and the analysis step of the solver on its state.
//
// Arrays are 1-based spans; counts of entries of L are 64-bit throughout (the row structure of
// 10^7 equations passes 2^31 row indices). The kernels allocate their work arrays themselves; a
// failed allocation throws std::bad_alloc, which the step turns into status 1.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tessaly/layout.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

// The span of a record array.
template <class T>
std::span<T> whole(rt::Array<T>& a) {
  return {a.data(), std::size_t(a.size())};
}
template <class T>
std::span<const T> whole(const rt::Array<T>& a) {
  return {a.data(), std::size_t(a.size())};
}

// Sorts v(1..m) ascending in place: a quicksort over an explicit stack of ranges, the pivot the
// median of the first, middle and last values, ranges of at most 21 entries finished by straight
// insertion, the smaller part taken next. Nothing for m <= 1. Equal values may change places.
void sort_int(std::int64_t m, std::span<std::int32_t> v);

// Sorts the rows of every column of a pattern by columns (colptr: n+1 pointers from 1) ascending.
void sort_column_rows(std::int32_t n, std::span<const std::int32_t> colptr, std::span<std::int32_t> lrows);

// The lower pattern of P A P' by columns for the upper-stored pattern (ia, ja) and iperm: entry
// (i, j) goes to column min(p, q) as row max(p, q) (p = iperm(i), q = iperm(j)); a row without
// entries gives its diagonal. colptr: n+1 pointers; lrows: room for ia(n+1)-1+n rows. The rows of
// a column come in input order and repeat when A stores an entry twice.
void find_permuted_structure(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                             std::span<const std::int32_t> iperm, std::span<std::int32_t> colptr,
                             std::span<std::int32_t> lrows);

// The row structure of L from a pattern: for each column j, the rows of A in column j at or below
// the diagonal, merged with the structures of j's children in the elimination tree.
//
// Column j continues the maximal supernode of the column before it when that column's parent is
// j and no row of A or of another child adds to the rows it inherits; that test looks each row
// up among the supernode's rows (a binary search), so only the first column of each maximal
// supernode merges lists (sorted arrays, two at a time, walked forward only) and keeps its rows.
// Every record gets its count and row sum; the rows are held by the record of the first column
// of each maximal supernode (column j of that supernode has the rows of its first column f from
// place j - f on), the other records hold none. colcount(j) = count of column j.
//
// a_rows(j, buffer) gives the rows of A in column j that are >= j, ascending (repeats allowed);
// it may fill and return part of the n-entry buffer. parent is read (the elimination tree) or,
// with derive_parent, written: the smallest row below each column, 0 for a root.
// Returns the total of the counts (|L0|).
using column_rows = std::function<std::span<const std::int32_t>(std::int32_t j, std::span<std::int32_t> buffer)>;
std::int64_t build_row_structure(std::int32_t n, const column_rows& a_rows, std::span<std::int32_t> parent,
                                 bool derive_parent, std::span<std::int64_t> colcount,
                                 std::span<column_row_list> lists, std::optional<std::int32_t> level = std::nullopt);

// The row structure from the sorted lower pattern (colptr, lrows) and the tree parent, into the n
// records of lists (emptied first) and colcount. With a level of |level| > 2 prints a line each
// time the running total passes another 2^31 rows ("find_row_indices:" ... "GB") and a closing
// line with the total ("find_row_indices: elements=" ... "GB").
void find_row_indices(std::int32_t n, std::span<const std::int32_t> colptr, std::span<const std::int32_t> lrows,
                      std::span<const std::int32_t> parent, std::span<std::int64_t> colcount,
                      std::span<column_row_list> lists, std::optional<std::int32_t> level = std::nullopt);

// Frees every record's rows and then the records.
void free_column_lists(std::vector<column_row_list>& lists);

// Storage of a supernode partition with panel size SM: lx the values of all supernodes (c·ncol,
// or the panel-packed size when a supernode has no rows below and is wider than SM; c the count
// of its first column), firsts the sum of the first columns' counts, below the sum of the rows
// below (c - ncol). All 0 when ns < 1.
struct storage_totals {
  std::int64_t lx = 0, firsts = 0, below = 0;
};
storage_totals supernode_storage_totals(std::int32_t n, std::span<const std::int64_t> colcount, std::int32_t ns,
                                        std::span<const std::int32_t> snode, std::int64_t SM);

// The first position s (1..ns) with snode(s+1) <= snode(s), 0 when snode increases strictly.
std::int32_t first_unsorted_supernode(std::int32_t ns, std::span<const std::int32_t> snode);

// The supernodal layout of a partition (snode, ns) of the columns with counts colcount and panel
// size SM: valptr and rowptr (ns+1, from 1), snmap (n) and rowind (the rows below of each
// supernode: entries ncol+1 .. c of its first column's rows, which rows_of(s) points at). The
// supernodes go in order, so rowind may be the array that holds the rows where each supernode's
// rows lie at or after their place in rowind and after those of the supernodes before it.
using supernode_rows = std::function<const std::int32_t*(std::int32_t s)>;
void lay_out_supernodes(std::int32_t n, std::span<const std::int64_t> colcount, std::int32_t ns,
                        std::span<const std::int32_t> snode, std::int64_t SM, std::span<std::int64_t> valptr,
                        std::span<std::int64_t> rowptr, std::span<std::int32_t> rowind, std::span<std::int32_t> snmap,
                        const supernode_rows& rows_of);

// What the analysis reports besides the layout.
struct analysis_outcome {
  std::int64_t SM = 0;          // the panel size used (integer parameter 10)
  bool auto_panel = false;      // SM was chosen from the widest supernode
  storage_totals totals;        // |Lx|, firsts, below of the final partition
  std::int64_t max_count = 0;   // largest column count
  std::int64_t l0 = 0;          // |L0|
};

// Settings of an analysis, taken from the solver's parameters.
struct analysis_settings {
  std::int64_t SM = 256;        // integer parameter 10
  bool auto_panel = false;      // integer parameter 3 not 0
  std::int32_t split = 2147483647;  // integer parameter 12
  std::int64_t nnz = 0;         // |A|, integer parameter 42 (statistics)
};

// The statistics of a supernode partition (the first block of the analysis): the NOTE line of an
// automatic panel size, ns, maxcolcnt, |Lx|/|A|, the split width, |Lx|, the widest root and
// non-root supernodes and the largest numbers of children (of all and of the root supernodes).
void print_partition_statistics(std::int32_t ns, std::span<const std::int32_t> snode,
                                std::span<const std::int32_t> stree, const analysis_settings& set,
                                const analysis_outcome& out);
// The second block: supernodes split, ns after the split, |A|, |L0|, |Lx|, SM and the ratios.
void print_storage_statistics(std::int32_t ntarget, std::int32_t ns, const analysis_settings& set,
                              const analysis_outcome& out);

// Splits the supernodes with rows below that are wider than split into pieces (snode and stree
// replaced, ns updated) and rebuilds the supernodal tree from parent; returns the number of
// supernodes split (0: nothing changed).
std::int32_t split_supernodes(std::span<const std::int32_t> parent, std::int32_t split, std::int32_t& ns,
                              rt::Array<std::int32_t>& snode, rt::Array<std::int32_t>& stree);

// The symbolic factorization of the ordered pattern (ia, ja) of order n >= 1 (checked by the
// caller) with the ordering iperm: elimination tree, lower pattern, row structure, maximal
// supernodes, supernodal tree, panel size, split and layout, into sym (every array of the
// symbolic record). At |level| > 2 prints the step lines and both statistics blocks. Throws
// std::bad_alloc when a work array cannot be obtained; sym is written only at the end.
void analyse_pattern(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const std::int32_t> iperm, const analysis_settings& set, std::int32_t level,
                     symbolic_record& sym, analysis_outcome& out);

// The panel size of an analysis: SM of the settings, or with the automatic panel size the width of
// the widest supernode (at least 1).
std::int64_t choose_panel_size(const analysis_settings& set, std::int32_t ns, std::span<const std::int32_t> snode);

// The analysis settings of the solver's parameters 10, 3, 12 and 42.
analysis_settings analysis_settings_of(const solver_state& s);

// The entry checks of the analysis steps: 3 below step 10 (or without an ordering of n), 4 when n
// or ia(n+1)-1 differs from integer parameters 41 and 42 (or ia is shorter than n+1), 91 when
// check_ija rejects the pattern; 0 when the analysis may run.
std::int32_t check_analysis_entry(const solver_state& s, std::int32_t n, std::span<const std::int32_t> ia,
                                  std::span<const std::int32_t> ja);

// Stores a successful analysis in the state: the record, cflag and sx2, step 20, integer
// parameters 10 (automatic panel size), 43 to 47 and 54, and the seconds since cpu0 and clock0
// in real parameters 53 and 54.
void store_analysis(solver_state& s, symbolic_record&& sym, rt::Array<std::int32_t>&& cflag, factor_values&& sx2,
                    const analysis_outcome& out, float cpu0, std::int32_t clock0);

// The symbolic factorization step on the solver state: status 3 when the step code is below 10;
// 4 when n or ia(n+1)-1 differs from integer parameters 41 and 42 (or ia is shorter than n+1);
// 91 when check_ija rejects the pattern; 1 when a work array cannot be obtained or the state still
// holds a factor layout; 90 when |Lx| is negative or does not end the value pointers. On success
// (0) the state holds the symbolic record, cflag (n, false) and sx2 (|Lx| entries, zero), step
// code 20, integer parameters 10 (automatic panel size), 43 to 47 and 54, real 53 and 54. Any
// failure leaves the state as it was.
std::int32_t symfac(solver_state& s, std::int32_t n, std::span<const std::int32_t> ia,
                    std::span<const std::int32_t> ja, std::int32_t level = 0);

} // namespace tessaly
