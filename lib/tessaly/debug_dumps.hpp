// Tessaly debug printers and factor dumps: dense, packed, panel-packed and compressed-row matrices
// and vectors on standard output; the factor storage sx2 supernode by supernode, as blocks with a
// header line each or as one (supernode, row, column, value) entry per stored lower value, in text
// or binary records, from the solver state or from arrays; and the stop with a status text.
//
// Print format: "(100F10.5)", or "(100" f ")" for an item format f (an edit descriptor for one
// real value; blanks around it removed; cut to 32 characters): at most 100 values a record, a longer
// row continues on the next lines, a value too wide fills its field with asterisks. A format that
// does not read stops (status 1) with a line naming it. A title, when given, comes first on a line
// of its own without its trailing blanks.
//
// Block header lines (A,2I3,A,I5,A,2I4,A,2I3,A,I5), e.g. for supernode 1 of columns 1..3 with 2
// rows below at position 1:
//   T nt,nb=  3  2;  SN=    1;  jfst-jlst   1   3;  BI,BJ=  0  0;  posT=    1
// "T" the diagonal block at vp, "B" the rows below at vp + nt², "D" panel J of a panel-packed
// supernode (nt and the panel's height b·(np-J+1), block indices 0 J, position
// vp + b²·(J-1)·(2np-J+2)/2). Entry lines (I8,2I10,f): supernode, row, column, value; binary
// entries are records of a 4-byte supernode, row and column and an 8-byte value.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sparse/views.hpp"
#include "tessaly/layout.hpp"

namespace tessaly {

using dump_text = std::optional<std::string_view>;

// Rows 1..n of x, each with all columns of x, one row a write.
void print_matrix(std::int32_t n, sparse::mat_ref<const double> x, dump_text title = std::nullopt,
                  dump_text item_format = std::nullopt);
// The n x n matrix a (by columns), one row a write.
void print_square_matrix(std::int32_t n, std::span<const double> a, dump_text title = std::nullopt,
                         dump_text item_format = std::nullopt);
// The column-packed lower triangle of order n as the full square, zeros above the diagonal
// (allocates n² values).
void print_packed_lower(std::int32_t n, std::span<const double> a, dump_text title = std::nullopt,
                        dump_text item_format = std::nullopt);
// The panel-packed block of order n (np panels of width b): each value by its own write, a row on
// one line; a value in a block above the block diagonal prints as 0, values above the diagonal
// inside a diagonal block as stored.
void print_panel_packed(std::int32_t n, std::span<const double> a, std::int64_t np, std::int64_t b,
                        dump_text title = std::nullopt, dump_text item_format = std::nullopt);
// The upper-stored matrix (ia, ja, a) as the full symmetric square, one row a write; (i, j) is
// searched in row min(i, j), 0 when absent.
void print_ija_symmetric(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                         std::span<const double> a, dump_text title = std::nullopt,
                         dump_text item_format = std::nullopt);
// x(1..n) on one line, or one value a line with column.
void print_row_vector(std::int32_t n, std::span<const double> x, dump_text title = std::nullopt,
                      dump_text item_format = std::nullopt, bool column = false);
// a(i, 1..n) (leading dimension lda) for i = 1..m, one write each; transposed, a(1..m, j) for
// j = 1..n.
void print_matrix_lda(std::int32_t m, std::int32_t n, std::span<const double> a, std::int64_t lda,
                      dump_text title = std::nullopt, dump_text item_format = std::nullopt, bool transposed = false);

// Every block of sx2 from the arguments (n = sym.n(), ns = snmap(n)): the title on unit when
// given, the header lines and blocks on standard output through print_matrix_lda with "F6.2";
// a panel-packed supernode as its D panels (fill rows and columns included), any other as its T
// block (upper triangle included) and its B block (a B line without rows when nb = 0).
void dump_blocks_from_arrays(std::int32_t unit, const symbolic_record& sym, std::span<const double> sx2,
                             std::int64_t b, dump_text title = std::nullopt);
// Every stored lower entry of sx2 from the arguments on unit, supernode by supernode and column by
// column: rows j..jlst of the diagonal block, then (full form) the rows below in row-index order;
// pivot-order numbers. Text with (I8,2I10,f), f "ES12.4" unless given; binary: one record an
// entry (the title, when given, then goes to standard output).
void dump_entries_from_arrays(std::int32_t unit, const symbolic_record& sym, std::span<const double> sx2,
                              std::int64_t b, dump_text title = std::nullopt, dump_text item_format = std::nullopt,
                              bool binary = false);
// Supernode s alone: the title when given (unit in text form, standard output in binary form);
// a header, the entry (s, nt, nb, 0.0) with the 0.0 single precision in text form, a record of the
// 4-byte s, nt, nb in binary form; then its entries column by column (local column jl): in a
// panel-packed supernode (s, il, jl) with local rows il = jl..nt; in the full form the diagonal
// block with global rows and columns in text form, global rows and local columns in binary form,
// and the l-th row below as (s, nt + l, jl). Format (I8,2I10,f), f "ES12.4" unless given.
void dump_supernode_entries(std::int32_t unit, std::int32_t s, const symbolic_record& sym,
                            std::span<const double> sx2, std::int64_t b, dump_text title = std::nullopt,
                            dump_text item_format = std::nullopt, bool binary = false);

// The same from the solver state (initialised first when it never was): nothing at all before the
// numeric factorization (step code below 30); the title (blank when not given) always, on unit;
// dump_factor_entries uses "F11.5" unless an item format is given and writes the title on standard
// output in binary form.
void dump_factor_blocks(std::int32_t unit, dump_text title = std::nullopt);
void dump_factor_entries(std::int32_t unit, dump_text title = std::nullopt, dump_text item_format = std::nullopt,
                         bool binary = false);

// Writes the message without its trailing blanks and, when a status is given, "ERROR: " and the
// status text without its trailing blanks; then stops (status 1).
[[noreturn]] void stop_with_status(std::string_view message, std::optional<std::int32_t> status = std::nullopt);

} // namespace tessaly
