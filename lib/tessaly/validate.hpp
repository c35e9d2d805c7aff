// Tessaly diagnostics of an input matrix: the validation of a compressed-row pattern, printers of
// a compressed-row matrix, a dense matrix and a vector, the elimination tree as a DOT graph file,
// two integer sorts and the most frequent gap of a pointer array.
//
// Matrices are 1-based compressed rows (ia, ja, a) with the upper triangle stored. An optional
// permutation perm puts equation i at position perm(i). The printers write on standard output with
// "(100F10.5)", or "(100" f ")" for an item format f (blanks around it removed): up to 100 items
// a line, continued on further lines; a title comes first on a line of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sparse/views.hpp"

namespace tessaly {

// Checks the pattern of a matrix of order neq row by row and stops at the first fault with its
// line on standard output: "ERROR: neq < 1"; "ERROR: ia(i) > ia(i+1)-1" for a row without entries
// or with decreasing pointers; "ERROR: zero or negative ia"; "ERROR: zero or negative j";
// "ERROR: j > neq"; "ERROR: j found twice or more" for a column met again in the row, or met in an
// earlier row i' <= column < i (only columns i..neq are cleared before row i, so a column below
// the diagonal that an earlier row holds, its diagonal for one, counts as found twice). ia must
// hold neq+1 pointers ("ERROR: ia has fewer than neq+1 entries") and ja the entries they point to
// ("ERROR: ia(i+1)-1 beyond the end of ja"). With bit 0 of listing set, each row is printed first:
// "ia=", its first and last position in 5 columns each, "; ja=", its columns in 4 columns each,
// 1000 to a line. Allocates neq counts. a is not read.
void validate_ija(std::int32_t neq, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                  std::span<const double> a, std::int32_t listing = 0);

// Prints the matrix as a full n x n table: row k holds A(perm(k), perm(l)), l = 1..n, each found
// by a scan of the row of the smaller position (0 when absent).
void print_ija_dense(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                     std::span<const double> a, std::optional<std::span<const std::int32_t>> perm = std::nullopt,
                     std::optional<std::string_view> title = std::nullopt,
                     std::optional<std::string_view> item_format = std::nullopt);

// Prints the n x n matrix row by row, row k as A(perm(k), perm(l)).
void print_dense_matrix(std::int32_t n, sparse::mat_ref<const double> A,
                        std::optional<std::span<const std::int32_t>> perm = std::nullopt,
                        std::optional<std::string_view> title = std::nullopt,
                        std::optional<std::string_view> item_format = std::nullopt);

// Prints x(perm(k)) for k = 1..n, one element a line.
void print_vector(std::int32_t n, std::span<const double> x,
                  std::optional<std::span<const std::int32_t>> perm = std::nullopt,
                  std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> item_format = std::nullopt);

// Writes the tree of the parent array (n nodes, parent 0 or below for a root) as the DOT graph
// file name: "digraph tree {", "  graph [rankdir = BT]", one line "j->parent(j);" per node with a
// parent (both numbers right-aligned in 10 columns), "}". Writes nothing when no unit from 10 to
// 1000 is free or the file cannot be created (a folder, a folder that does not exist).
void write_etree_dot(std::string_view name, std::int32_t n, std::span<const std::int32_t> parent);

// Sorts a(lo..hi) (1-based) ascending; nothing when lo >= hi. The insertion sort keeps equal
// entries in order; the quicksort is for long ranges.
void insertion_sort_int(std::int64_t lo, std::int64_t hi, std::span<std::int32_t> a);
void insertion_sort_int(std::int64_t lo, std::int64_t hi, std::span<std::int64_t> a);
void quick_sort_int(std::int64_t lo, std::int64_t hi, std::span<std::int32_t> a);
void quick_sort_int(std::int64_t lo, std::int64_t hi, std::span<std::int64_t> a);

// The most frequent difference p(i+1) - p(i), i = 1..n, and how often it occurs; among equally
// frequent differences the smallest. Both 0 for n <= 0. Allocates n differences.
struct gap_run {
  std::int64_t value = 0, count = 0;
};
gap_run most_frequent_gap(std::int32_t n, std::span<const std::int32_t> p);
gap_run most_frequent_gap(std::int32_t n, std::span<const std::int64_t> p);

} // namespace tessaly
