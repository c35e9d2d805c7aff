// Tessaly factor diagnostics: the structure test of mixed-model equations, printers of the factor
// storage, its export to compressed columns and its row counts, loaders and readers of an input
// matrix on the factor's pattern, the dump of the sparse inverse on the input pattern, the check
// of the factor storage against the input, child lists, levels and statistics of a tree, and the
// key-value sorts.
//
// The factor is given as its layout (the symbolic record: snode, snmap, rowptr, rowind, valptr),
// its values sx2 and the panel size SM, in pivot order (layout.hpp); n is the record's order.
// Input matrices are 1-based compressed rows (ia: n+1 4-byte pointers; ja, a: ia(n+1)-1 columns
// and values) in the input numbering, holding one triangle or both; iperm(k) is the pivot
// position of input equation k. Entry k of the input is row i, column ja(k), in the order
// i = 1..n, k = ia(i)..ia(i+1)-1. Positions in sx2 are 1-based and 8-byte; 0 means outside the
// pattern of L. None of these routines touches the solver state.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessaly/layout.hpp"

namespace tessaly {

// ---------------------------------------------------------------------------------------------
// Structure test and printers
// ---------------------------------------------------------------------------------------------

// What check_mme_structure counts: columns without entries, columns holding only a zero diagonal,
// and every other stored entry.
struct mme_counts {
  std::int64_t empty = 0, zero_diagonal = 0, entries = 0;
};

// Structure test of a compressed-column pattern of mixed-model equations. A column with one entry
// counts as a zero diagonal when the entry is its diagonal and exactly 0.0 (a NaN is not zero),
// else as one entry; a column with more entries adds them all without looking for the diagonal.
// A column whose single entry is not its diagonal prints "There is no diagonal element within the
// column." and "The matrix seems not to be a MME." and stops (status 1).
mme_counts check_mme_structure(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                               std::span<const double> a);

// The line format of the factor printers: "(100" + the item format without leading and trailing
// blanks + ")", cut to 32 characters; the printer's default when no item format is given. A format
// that does not read stops (status 1) with a line naming it when it is first used.
std::string factor_print_format(std::optional<std::string_view> item_format, std::string_view default_format);

// Printers of the factor as a dense n x n table (pivot order, entries read with
// get_sx2_factor_element, nothing above the diagonal): the title first (trailing blanks cut).
// print_factor_matrix writes each value by its own non-advancing write ("(F10.5)" by default) and
// ends each row; print_factor_supernodes writes the supernode of the column of every position in
// the pattern and 0 elsewhere ("(I4)"); print_factor_pattern writes "o" in the pattern and "."
// elsewhere ("(A2)"); print_factor_block writes each row as one write of n values, so that the
// default "(100F10.5)" puts 100 values on a line and continues the row on the next. An item
// format f makes the line format (100f) (factor_print_format).
void print_factor_matrix(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                         std::optional<std::string_view> title = std::nullopt,
                         std::optional<std::string_view> item_format = std::nullopt);
void print_factor_supernodes(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                             std::optional<std::string_view> title = std::nullopt,
                             std::optional<std::string_view> item_format = std::nullopt);
void print_factor_pattern(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                          std::optional<std::string_view> title = std::nullopt,
                          std::optional<std::string_view> item_format = std::nullopt);
void print_factor_block(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                        std::optional<std::string_view> title = std::nullopt,
                        std::optional<std::string_view> item_format = std::nullopt);

// ---------------------------------------------------------------------------------------------
// Export and row counts
// ---------------------------------------------------------------------------------------------

// L in compressed columns (lower triangle with the diagonal, pivot order): ia(1) = 1, column c
// holds its rows c..l of its supernode's diagonal block ascending, then (full form) the rows below
// in row-index order, ia(c+1) = one past its last entry. With drop_zeros a stored 0.0 is left out.
// ia needs n+1 pointers, ja and a room for the exported entries (at most the entries of the
// layout, integer parameter 54); returns their count. The constrained form exports the entries in
// the rows of constrained equations (cflag bit 0, pivot order) with the value 0.0 (the drop test
// looks at the stored value). Stops (status 1) when ia, ja or a is too short, and with 4-byte
// pointers when the count passes 2^31-1.
std::int64_t export_factor_ija(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                               std::span<std::int32_t> ia, std::span<std::int32_t> ja, std::span<double> a,
                               bool drop_zeros = false);
std::int64_t export_factor_ija(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                               std::span<std::int64_t> ia, std::span<std::int32_t> ja, std::span<double> a,
                               bool drop_zeros = false);
std::int64_t export_factor_ija_constrained(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                                           std::span<const std::int32_t> cflag, std::span<std::int32_t> ia,
                                           std::span<std::int32_t> ja, std::span<double> a, bool drop_zeros = false);
std::int64_t export_factor_ija_constrained(const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                                           std::span<const std::int32_t> cflag, std::span<std::int64_t> ia,
                                           std::span<std::int32_t> ja, std::span<double> a, bool drop_zeros = false);

// counts(r) = the entries of L in row r, diagonal included (n counts; sx2 is not read).
void count_factor_row_entries(const symbolic_record& sym, std::int64_t SM, std::span<std::int32_t> counts);

// ---------------------------------------------------------------------------------------------
// The input matrix on the pattern of L
// ---------------------------------------------------------------------------------------------

// The statuses of the loaders, readers, dump and check: 0 every entry was found; 1
// (outside_pattern) an entry outside the pattern of L, reported at once: what was stored, read or
// written before it stays, positions are valid up to the entry before; 4 (st_arguments) an order
// other than the layout's, arrays too short for n, ia(n+1)-1 or the layout, or an iperm outside
// 1..n; 91 (st_input) a malformed pattern (check_ija). With 4 and 91 nothing is changed or written.
inline constexpr std::int32_t outside_pattern = 1;

// Zero-fills sx2(1..valptr(ns+1)-1), then stores a(k) at factor entry (max(p, q), min(p, q)),
// p = iperm(i), q = iperm(ja(k)); an entry given in both triangles is stored twice at one
// position (the later wins). positions(k) (when given, ia(n+1)-1 entries, zeroed first) gets the
// position of entry k. The constrained form stores 1.0 for a diagonal and 0.0 for any other entry
// in the row or column of a constrained equation (cflag bit 0, pivot order). A row past the last
// column of a panel-packed supernode prints "ERROR: set_sx2_factor_element() Element not
// allocated" and stops, as set_sx2_factor_element does.
std::int32_t load_matrix_into_factor(std::int32_t n, std::span<const std::int32_t> ia,
                                     std::span<const std::int32_t> ja, std::span<const double> a,
                                     std::span<const std::int32_t> iperm, const symbolic_record& sym,
                                     std::span<double> sx2, std::int64_t SM,
                                     std::optional<std::span<std::int64_t>> positions = std::nullopt);
std::int32_t load_matrix_into_factor_constrained(std::int32_t n, std::span<const std::int32_t> ia,
                                                 std::span<const std::int32_t> ja, std::span<const double> a,
                                                 std::span<const std::int32_t> iperm, const symbolic_record& sym,
                                                 std::span<double> sx2, std::int64_t SM,
                                                 std::span<const std::int32_t> cflag,
                                                 std::optional<std::span<std::int64_t>> positions = std::nullopt);

// values(k) = the factor entry of input entry k (ia(n+1)-1 values); positions as for the loader.
std::int32_t read_factor_on_matrix_pattern(std::int32_t n, std::span<const std::int32_t> ia,
                                           std::span<const std::int32_t> ja, std::span<double> values,
                                           std::span<const std::int32_t> iperm, const symbolic_record& sym,
                                           std::span<const double> sx2, std::int64_t SM,
                                           std::optional<std::span<std::int64_t>> positions = std::nullopt);

// read_factor_on_matrix_pattern, and the five dump files of the working directory, replaced:
// "spinv.out3" and "spinv.out4" (units 123, 124) one binary record per entry of position (8
// bytes), iperm(column) and iperm(row) (4 bytes each) and the value (8 bytes); "spinv.out5" and
// "spinv.out6" (125, 126) a header record (n, ia(n+1)-1, -1) of 4-byte integers, then the value
// of each entry as a record; "spinv.pos" (127) a line (4I8,2I10,ES12.4) per entry: column, row,
// the larger and the smaller pivot position, k, position and value. The records of an entry
// outside the pattern are written (position 0, value 0.0) before the status 1 return, which leaves
// the five units open; otherwise they are closed. The files are outputs of the run: one that is an
// input is refused (a stop, status 1) before anything is written.
std::int32_t dump_sparse_inverse(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                                 std::span<double> values, std::span<const std::int32_t> iperm,
                                 const symbolic_record& sym, std::span<const double> sx2, std::int64_t SM,
                                 std::optional<std::span<std::int64_t>> positions = std::nullopt);

// Compares every input value with the factor entry it lands on (exactly). At the first that
// differs prints "different values between L and A:" with the factor value and a(k) (A,2ES24.14)
// and "k=", k, "; ii,jj(IJA)=", ja(k), i, ";  i,j(FACT)=", jj, ii (A,I10,2(A,2I9)) with
// ii = iperm(i), jj = iperm(ja(k)), and stops (status 1); an entry outside the pattern reads 0.0,
// so a non-zero value there stops too. Otherwise prints "check: done." at the end.
std::int32_t check_factor_against_matrix(std::int32_t n, std::span<const std::int32_t> ia,
                                         std::span<const std::int32_t> ja, std::span<const double> a,
                                         std::span<const std::int32_t> iperm, const symbolic_record& sym,
                                         std::span<const double> sx2, std::int64_t SM,
                                         std::optional<std::span<std::int64_t>> positions = std::nullopt);

// Zeroes the rows i (or, transposed, the columns i), i = 1..count, whose flag has bit 0 set, of a
// block of count x length values (length x count transposed) with leading dimension lda.
void zero_flagged_lines(bool transposed, std::int32_t count, std::int32_t length, std::span<double> A,
                        std::int64_t lda, std::span<const std::int32_t> flags);

// ---------------------------------------------------------------------------------------------
// Trees by parent pointers (parent(i) <= 0: a root)
// ---------------------------------------------------------------------------------------------

// counts(i) = the children of node i (n counts); returns the number of roots. Stops (status 1)
// with "ERROR: parent pointer above n" for a parent(i) > n.
std::int32_t count_children(std::int32_t n, std::span<const std::int32_t> parent, std::span<std::int32_t> counts);
// start(1) = 1, start(i+1) = start(i) + counts(i) (n+1 starts).
void children_pointers(std::int32_t n, std::span<const std::int32_t> counts, std::span<std::int32_t> start);
// children(start(p) ..) = the children of p in increasing order (allocates n fill counts). Stops
// as count_children does.
void fill_children(std::int32_t n, std::span<const std::int32_t> parent, std::span<const std::int32_t> start,
                   std::span<std::int32_t> children);

// The child lists (counts, start, children as above) and the level of every node, by a depth-first
// walk from each root in increasing order; the walk keeps its own stack, so a chain as deep as n
// takes no call depth. Quiet (verbose != 1): the level is the depth below the root. Verbose: for
// every root "dfs group", and for every child c of a node v with m children "one child:" v c
// (A,2I8) when m = 1, then v c m start(v+1) start(v) (2I6,I8,3I6); a single child keeps its
// parent's level, so a level counts the branching nodes above a node. Nodes not reached from a
// root keep level -1.
struct tree_levels {
  std::int32_t roots = 0, max_level = 0;
};
tree_levels dfs_groups(std::int32_t n, std::span<const std::int32_t> parent, std::span<std::int32_t> counts,
                       std::span<std::int32_t> start, std::span<std::int32_t> children, std::span<std::int32_t> level,
                       std::int32_t verbose = 0);

// Prints "Tree Statistics:", " Levels:", a line "  level " L " :" count (A,I5,A,I10) for every
// level 0 .. the deepest, "  Total:" n and the sum (A,2I10), and for n >= 1 " Example node=" k
// (A,I10) for the first node k of the deepest level followed by the line of k, parent(k), ... (I6
// each); then writes the child count of every node, one list-directed record each, on unit 120
// (the file fort.120 unless the unit is connected; an output of the run). Allocates 4n+1 integers.
void print_tree_statistics(std::int32_t n, std::span<const std::int32_t> parent);

// ---------------------------------------------------------------------------------------------
// Key-value sorts
// ---------------------------------------------------------------------------------------------

// Sorts the n pairs (keys(i), values(i)) into ascending key order, each value moving with its key:
// the median-of-three quicksorts of the sparse module (ranges of at most 21 pairs by insertion, the
// smaller part of a split first, no allocation). Nothing for n < 2. Equal keys keep no particular
// order.
void sort_int_real(std::int32_t n, std::span<std::int32_t> keys, std::span<double> values);
void sort_int8_real(std::int32_t n, std::span<std::int64_t> keys, std::span<double> values);

} // namespace tessaly
