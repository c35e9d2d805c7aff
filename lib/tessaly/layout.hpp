// Tessaly factor storage: the supernodal structure (the symbolic record), the full and
// panel-packed forms of a supernode in sx2, element access by row and column, diagonal
// positions, value pointers, and the index arithmetic of panel-packed blocks.
//
// Supernode s holds the permuted columns snode(s) .. snode(s+1)-1 (ncol of them) and
// nrows = rowptr(s+1) - rowptr(s) rows below its diagonal block, rowind(rowptr(s) ..). With the
// panel size SM it is stored from valptr(s) in one of two forms:
// - full (nrows > 0, or ncol <= SM): the ncol x ncol diagonal block by columns, then the
//   nrows x ncol block of the rows below by columns;
// - panel-packed (nrows = 0 and ncol > SM): np = ceil(ncol / SM) panels of SM columns; panel q
//   (from 0) holds the local rows q·SM .. np·SM-1 of its columns by columns (leading dimension
//   SM·(np - q)) and starts SM²·q·(2·np - q + 1)/2 values after the supernode.
// Positions in sx2 are 1-based and 64-bit; position 0 means an entry outside the pattern of L.
// A supernode may hold more than 2^31 values (a dense root of tens of thousands of columns):
// every position, block size and diagonal position is 64-bit.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>

#include "runtime/array.hpp"

namespace tessaly {

// The supernodal structure of the factor, in pivot order (built by the symbolic factorization).
struct symbolic_record {
  rt::Array<std::int64_t> dpos;    // n: 1-based offset of L(j,j) from its supernode's value pointer
  rt::Array<std::int32_t> rowind;  // rows below the diagonal blocks, supernode after supernode
  rt::Array<std::int64_t> rowptr;  // ns+1: first entry of each supernode in rowind
  rt::Array<std::int64_t> valptr;  // ns+1: first value of each supernode in sx2 (valptr(ns+1)-1 = |sx2|)
  rt::Array<std::int32_t> stree;   // ns: parent supernode, 0 for a root
  rt::Array<std::int32_t> snmap;   // n: supernode of each column
  rt::Array<std::int32_t> snode;   // ns+1: first column of each supernode, snode(ns+1) = n+1

  std::int32_t n() const { return static_cast<std::int32_t>(snmap.size()); }
  std::int32_t ns() const { return snode.empty() ? 0 : static_cast<std::int32_t>(snode.size() - 1); }
  // Frees the arrays in reverse slot order.
  void clear() {
    snode.clear();
    snmap.clear();
    stree.clear();
    valptr.clear();
    rowptr.clear();
    rowind.clear();
    dpos.clear();
  }
};

// ---------------------------------------------------------------------------------------------
// Panel-packed blocks. A w x w lower triangle with panel width b is cut into np = ceil(w/b)
// panels; (i, j) are 1-based local indices, I and J their block row and column.
// ---------------------------------------------------------------------------------------------

// The exact ceiling of p / q; 0 when q is 0.
std::int64_t ceil_div(std::int64_t p, std::int64_t q);

// Offset of panel q (from 0) from the start of a panel-packed block of np panels of width b: b²
// times the number of b x b squares before it, q·(2np-q+1)/2 (an integer: one of the two factors
// is even).
inline std::int64_t panel_offset(std::int64_t np, std::int64_t b, std::int64_t q) {
  return b * b * (q * (2 * np - q + 1) / 2);
}

// Values of a panel-packed block of order n with panel width b: b²·np·(np+1)/2, 0 when
// np = ceil(n/b) <= 0 or b < 1.
std::int64_t panel_packed_size(std::int64_t n, std::int64_t b);

// Whether supernode of ncol columns and nrows rows below is panel-packed with panel size SM.
inline bool panel_packed(std::int64_t ncol, std::int64_t nrows, std::int64_t SM) { return nrows <= 0 && ncol > SM; }

// Values that a supernode takes in sx2.
std::int64_t supernode_entries(std::int64_t ncol, std::int64_t nrows, std::int64_t SM);

// Position (from 1, within the block) of entry (i, j) of a panel-packed block and the leading
// dimension (np - J + 1)·b of its panel; both 0 when I < J (above the block diagonal). i and j
// are not checked against the block's order.
void panel_element_position(std::int64_t np, std::int64_t b, std::int64_t i, std::int64_t j, std::int64_t& pos,
                            std::int64_t& ld);
// Position of the first entry of block (I, J) and the leading dimension of panel J; both 0 when
// I < J.
void panel_block_position(std::int64_t np, std::int64_t b, std::int64_t I, std::int64_t J, std::int64_t& pos,
                          std::int64_t& ld);
// Stores value at (i, j) of the panel-packed block; nothing when I < J.
void set_panel_element(double value, std::span<double> block, std::int64_t np, std::int64_t b, std::int64_t i,
                       std::int64_t j);
// The value at (i, j) of the panel-packed block; 0.0 when I < J.
double get_panel_element(std::span<const double> block, std::int64_t np, std::int64_t b, std::int64_t i,
                         std::int64_t j);

// Position of entry (i, j), i >= j, of a lower triangle of order n packed by columns:
// i + (j-1)·(2n-j)/2 (i >= j is not checked).
inline std::int64_t packed_lower_position(std::int64_t i, std::int64_t j, std::int64_t n) {
  return i + (j - 1) * (2 * n - j) / 2;
}

// Diagonal position (from 1) of local column k (from 0) of a panel-packed block of np panels of
// width b: 1 + b²·q·(2np-q+1)/2 + c·(b·(np-q)+1) with q = k div b, c = k mod b.
std::int64_t packed_diagonal_position(std::int64_t k, std::int64_t np, std::int64_t b);

// Diagonal position of the column at offset k of a supernode of ncol columns: 1 + k·(ncol+1) in
// the full form, the panel-packed position with np = ceil(ncol/SM) otherwise.
std::int64_t diagonal_position(std::int64_t k, std::int64_t ncol, bool packed, std::int64_t SM);

// The dense-matrix-in-panels set-up: counts = (m2, m1, n); flag = np >= 1; diag, w, y and z
// zero-filled; when np >= 1, diag(k+1) = the panel-packed diagonal position of local column k
// (k = 0 .. n-1). No failure.
struct dense_panel_counts {
  std::int32_t m2 = 0, m1 = 0, n = 0;
};
void dense_panel_setup(std::int32_t m1, std::int32_t n, std::int64_t np, std::int64_t b, std::int32_t m2,
                       bool& flag, dense_panel_counts& counts, std::span<std::int64_t> diag,
                       std::span<std::int32_t> w, std::span<double> y, std::span<double> z);

// ---------------------------------------------------------------------------------------------
// The factor's layout
// ---------------------------------------------------------------------------------------------

// valptr(1) = 1, valptr(s+1) = valptr(s) + supernode_entries(s) for the supernodes of snode with
// the rows below of rowptr; valptr has ns+1 entries.
void set_value_pointers(std::span<const std::int32_t> snode, std::span<const std::int64_t> rowptr,
                        std::int64_t SM, std::span<std::int64_t> valptr);

// dpos(snode(s) + c) = diagonal_position(c, ncol(s), packed) for every column of the ns
// supernodes; supernodes without columns are skipped, nothing is done for ns < 1.
void set_diagonal_positions(std::span<const std::int64_t> rowptr, std::int64_t SM, std::int32_t ns,
                            std::span<const std::int32_t> snode, std::span<std::int64_t> dpos);

// The entry (i, j) of the factor in its supernode: its position in sx2 (from 1), 0 when i < j,
// i or j lies outside 1..n, or i is not a row of column j's supernode. past_packed is set when
// i lies past the last column of a panel-packed supernode (the only miss that the loader treats
// as a fault of the layout). Inline: the loader calls it once per entry of the matrix.
struct factor_entry {
  std::int64_t pos = 0;
  bool past_packed = false;
};
inline factor_entry factor_position(const symbolic_record& sym, std::int64_t SM, std::int32_t i, std::int32_t j);

// The value of factor entry (i, j) and its position (0.0 and 0 outside the pattern). Reads only.
inline double get_sx2_factor_element(const symbolic_record& s, std::span<const double> sx2, std::int64_t SM,
                                     std::int32_t i, std::int32_t j, std::int64_t& pos);

// Stores value at factor entry (i, j) and returns its position; outside the pattern it stores
// nothing and returns 0, silently, except for a row past the last column of a panel-packed
// supernode: "ERROR: set_sx2_factor_element() Element not allocated" and a stop.
inline std::int64_t set_sx2_factor_element(const symbolic_record& s, std::span<double> sx2, std::int64_t SM,
                                           std::int32_t i, std::int32_t j, double value);

// The row list of one column of L during the analysis: its number of rows, their sum and the rows
// in ascending order, the column itself first.
struct column_row_list {
  std::int32_t count = 0;
  std::int64_t row_sum = 0;
  rt::Array<std::int32_t> rows;
};

// Empties the first count lists (nothing for count < 1) and returns 0.
std::int32_t clear_column_lists(std::int32_t count, std::span<column_row_list> lists);

// ---------------------------------------------------------------------------------------------
// Element access (inline bodies)
// ---------------------------------------------------------------------------------------------

// Prints the line of a store past a panel-packed block and stops.
[[noreturn]] void element_not_allocated();

// The place of row i in the ascending rows below a supernode (nrows of them from rows), or -1.
// Rows below often run without gaps: the place i - rows[0] is tried first; then a scan for short
// lists, a binary search for long ones.
inline std::int64_t row_below(const std::int32_t* rows, std::int64_t nrows, std::int32_t i) {
  std::int64_t l = static_cast<std::int64_t>(i) - rows[0];
  if (l >= 0 && l < nrows && rows[l] == i) return l;
  if (l < 0) return -1;
  l = 0;
  if (nrows <= 32) {
    while (l < nrows && rows[l] < i) ++l;
  } else {
    l = std::lower_bound(rows, rows + nrows, i) - rows;
  }
  return l < nrows && rows[l] == i ? l : -1;
}

inline factor_entry factor_position(const symbolic_record& sym, std::int64_t SM, std::int32_t i, std::int32_t j) {
  const std::int64_t n = sym.snmap.size();
  // The column's part comes before the tests of the row, so that a loop over the rows of one
  // column computes it once. The record's arrays are read from 1 through their data; test
  // builds check every index.
  if (j < 1 || j > n) return {};
  const std::int32_t s = sym.snmap.data()[j - 1];
  RT_CHECK_INDEX("supernode", s, 1, sym.snode.size() - 1);
  const std::int32_t* snode = sym.snode.data() - 1;
  const std::int64_t* rowptr = sym.rowptr.data() - 1;
  const std::int64_t f = snode[s], ncol = snode[s + 1] - f;
  const std::int64_t r0 = rowptr[s], nrows = rowptr[s + 1] - r0;
  const std::int64_t ii = i - f, jj = j - f, v = sym.valptr.data()[s - 1];
  if (i < j || i > n) return {};
  if (!panel_packed(ncol, nrows, SM)) {
    if (ii < ncol) return {v + ii + jj * ncol, false};
    if (nrows <= 0) return {};
    RT_CHECK_INDEX("row index", r0 + nrows - 1, 1, sym.rowind.size());
    const std::int64_t l = row_below(sym.rowind.data() + (r0 - 1), nrows, i);
    if (l < 0) return {};
    return {v + ncol * ncol + jj * nrows + l, false};
  }
  if (ii >= ncol) return {0, true};
  const std::int64_t np = (ncol + SM - 1) / SM, q = jj / SM;
  return {v + SM * SM * (q * (2 * np - q + 1) / 2) + (jj - q * SM) * SM * (np - q) + (ii - q * SM), false};
}

inline double get_sx2_factor_element(const symbolic_record& s, std::span<const double> sx2, std::int64_t SM,
                                     std::int32_t i, std::int32_t j, std::int64_t& pos) {
  pos = factor_position(s, SM, i, j).pos;
  if (pos < 1 || pos > static_cast<std::int64_t>(sx2.size())) {
    pos = 0;
    return 0.0;
  }
  return sx2[static_cast<std::size_t>(pos - 1)];
}

inline std::int64_t set_sx2_factor_element(const symbolic_record& s, std::span<double> sx2, std::int64_t SM,
                                           std::int32_t i, std::int32_t j, double value) {
  const factor_entry e = factor_position(s, SM, i, j);
  if (e.past_packed) element_not_allocated();
  if (e.pos < 1 || e.pos > static_cast<std::int64_t>(sx2.size())) return 0;
  sx2[static_cast<std::size_t>(e.pos - 1)] = value;
  return e.pos;
}

} // namespace tessaly
