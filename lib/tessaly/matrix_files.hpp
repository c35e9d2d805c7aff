// Tessaly matrix files and conversions: the Harwell-Boeing exchange file (header, reader, writer),
// the plain text compressed-row file (reader), a dense matrix to the compressed rows of its upper
// triangle, the forward solve with a factor held in compressed rows, and the free-unit search of
// the routines that open files by name.
//
// A symmetric matrix is its upper triangle by rows (ia, ja, a; 1-based, 4-byte pointers); read the
// other way these are the lower triangle by columns, which is how they go into a Harwell-Boeing
// file: the row pointers are its column pointers, the column numbers its row indices.
//
// The file routines print nothing and do not stop on a bad file: they return a status that says
// how far they got (-1 no free unit from 10 to 1000; -2 the file could not be opened; then the
// header and the data blocks, as each routine says; 0 success). Each takes the first free unit
// from 10 to 1000 for the length of the call. Every count, pointer and index read from a file is
// checked before it is used: a header that the caller's arrays cannot hold, a pointer outside
// 1..nnz+1, an index outside 1..order or a value that does not read give the status of the block
// being read, with nothing written past the caller's arrays (which then hold what was read).
// Outputs go through the run-time's units: an output that would land on an input of the run is
// refused there with a stop naming the file, before anything is written.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sparse/views.hpp"

namespace tessaly {

// The first unit from first to 1000 (both included) with no file open on it, or -1.
std::int32_t find_free_unit(std::int32_t first = 10);

// The counts of a Harwell-Boeing header: rows, columns, stored entries, right-hand sides.
struct hb_counts {
  std::int32_t rows = 0, cols = 0, nnz = 0, nrhs = 0;
};

// Reads the header of the Harwell-Boeing file name (trailing blanks do not count): the counts are
// set to 0 first; rows, columns and entries come back on success, the number of right-hand sides
// as soon as its line is read. Status -3 .. -7: line 1 .. 5 did not read (line 5 is read only when
// line 2 gives right-hand-side lines). Line 4 must hold formats of repeat counts, Iw (pointers and
// indices), Fw.d, Ew.d, Dw.d, Gw.d (values and full right-hand sides) and a scale factor kP, else
// -6. Counts that are negative, that 4-byte pointers cannot hold, or that the file is too short to
// hold give -5 (the pointers, indices, values and full right-hand sides more than their lines or
// the file's bytes can hold, more right-hand sides than the file has bytes, a row count other
// than the column count in a matrix whose type is not rectangular), so that a caller never sizes
// arrays from a count that the file cannot back.
std::int32_t read_hb_info(std::string_view name, hb_counts& counts);

// Reads the whole Harwell-Boeing file name (leading and trailing blanks removed) into the caller's
// arrays: cols+1 column pointers, nnz row indices and, when the file has value lines, nnz values;
// with rhs given and a right-hand-side type starting "F", rows x nrhs values of right-hand sides,
// one vector after the other (another type is skipped). The data blocks are read with the formats
// of line 4, a new line after every format's worth of items. title (72 characters) and key (8)
// are copied out on success. Status -3: a header line did not read, or its counts or formats are
// refused as by read_hb_info; 1, 2, 3, 4: the pointers, row indices, values or right-hand sides
// did not read, do not fit their array, (pointers, indices) lie outside 1..nnz+1, 1..rows, or
// (values, right-hand sides) are not finite.
std::int32_t read_hb_matrix(std::string_view name, std::span<std::int32_t> colptr, std::span<std::int32_t> rowind,
                            std::span<double> values, std::optional<std::span<double>> rhs = std::nullopt,
                            std::string* title = nullptr, std::string* key = nullptr);

// Writes a symmetric matrix as a Harwell-Boeing file ("RSA": ncol = colptr.size()-1 rows and
// columns, nnz = colptr(ncol+1)-1 entries): pointers and indices as "(16I5)", or "(8I10)" when the
// largest of them is 100000 or more (chosen apart); values as "(4E20.12)", or "(4" descriptor ")"
// for a caller's Ew.d[Ee], Dw.d, Fw.d or Gw.d[Ee]; with nrhs > 0 and rhs given, the first
// nrhs x ncol values of rhs as full right-hand sides in the value descriptor's form. A name whose
// first character is "*" or "-" writes to standard output; any other name (leading and trailing
// blanks removed) is created or replaced, written under a temporary name and renamed when done.
// Before anything is opened: status -3 for a descriptor of another form, 1, 2, 3 or 4 when the
// pointers are empty or their last is below 1, or rowind, values or rhs hold fewer than the file
// needs; -2 when the name is a folder or lies in no folder.
std::int32_t write_hb_matrix(std::string_view name, std::string_view title, std::string_view key,
                             std::span<const std::int32_t> colptr, std::span<const std::int32_t> rowind,
                             std::span<const double> values, std::int32_t nrhs = 0,
                             std::optional<std::span<const double>> rhs = std::nullopt,
                             std::optional<std::string_view> descriptor = std::nullopt);

// Reads the first line of the plain text matrix file name (blanks around the name removed): its
// order n and entry count nnz (a third integer is read and ignored). Status 0, or -2 with both
// counts 0 when the file does not open, its first line does not read as three integers, or the
// counts are negative, too large for 4-byte pointers or more than the file's size can hold.
std::int32_t read_ija_text_info(std::string_view name, std::int32_t& n, std::int32_t& nnz);

// Reads the whole plain text matrix file: the header, n+1 row pointers (one a line), nnz lines of
// a column number and a value, n lines of a right-hand-side value; each group may continue on the
// next line, and what follows it on its last line is skipped. Every word must read whole as its
// type ("1.5" is no integer), values must be finite, pointers lie in 1..nnz+1 and columns in
// 1..n. ia needs n+1 entries, ja and a nnz, rhs n. loaded (when given) is 0 until success, then 1.
// Status -3: the header did not read (or gives a negative count); -4: the data did not read, break
// a rule above, or do not fit the arrays.
std::int32_t read_ija_text(std::string_view name, std::span<std::int32_t> ia, std::span<std::int32_t> ja,
                           std::span<double> a, std::span<double> rhs, std::int32_t* loaded = nullptr);

// The compressed rows of the upper triangle of the square dense matrix A: row i holds the columns
// j >= i with A(j, i) != 0 (NaN counts as non-zero), and the diagonal when keep_diagonal is set.
// Status -1 when A is not square, -2 when ia has n entries or fewer or ja or a fewer than
// count_dense_upper gives (or that count does not fit 4-byte pointers); 0 after filling them.
std::int32_t dense_to_ija(sparse::mat_ref<const double> A, std::span<std::int32_t> ia, std::span<std::int32_t> ja,
                          std::span<double> a, bool keep_diagonal = false);

// The number of entries dense_to_ija stores: A(j, i) for j >= i, column by column from the diagonal
// down (A need not be square).
std::int64_t count_dense_upper(sparse::mat_ref<const double> A, bool keep_diagonal = false);

// Forward solve in place with a factor in compressed rows whose row i is column i of the lower
// triangular factor, the diagonal first. Rows with x(i) = 0 are skipped; a zero diagonal sets x(i)
// to 0 and propagates nothing. With bit 0 of mode set, x(i) = x(i)/sqrt(d) and the entries below
// are updated with the value before the division (the inverse of U'D^(1/2) for A = U'DU with a
// unit U); otherwise ordinary forward substitution, x(i) = x(i)/d.
void solve_lower_ija(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const double> a, std::span<double> x, std::int32_t mode = 0);

} // namespace tessaly
