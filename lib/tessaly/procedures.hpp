// Tessaly's public state procedures besides the driver: constraints on a matrix, single factor
// entries, the load of values into the factor's pattern, the ordering and the column-to-supernode
// map, printers of the factor, the permutation and the supernodes, the supernodal tree as a graph
// file, the version and the task names. Each initialises a never-initialised state first, except
// write_tree_dot, which then does nothing. Matrices are upper-stored compressed rows, one-based.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessaly {

// For every stored entry (i, j) of the matrix (ia, ja, a) of order n with flags(i) or flags(j)
// set (bit 0): a = value on the diagonal, 0 elsewhere; rhs(i) = 0 for every flagged i. Then, when
// the solver holds constraint flags of order n, they become the flags (in the factor's order) and
// integer parameter 2 is 1. Status 0; 4, with nothing changed, for arrays shorter than n, ia and
// ja describe, or a column index outside 1..n.
void apply_constraints(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                       std::span<double> a, std::span<const std::int32_t> flags, double value, std::int32_t& status,
                       std::optional<std::span<double>> rhs = std::nullopt);

// flags(i) = the constraint flag of equation i (caller's order). Status 3 below step 30, 4 for
// an order other than the solver's or a short array.
void get_constraints(std::int32_t n, std::span<std::int32_t> flags, std::int32_t& status);

// Copies perm and iperm (as many entries as each array holds); nothing below step 20.
void get_ordering(std::optional<std::span<std::int32_t>> perm, std::optional<std::span<std::int32_t>> iperm);

// Copies the column-to-supernode map when it exists and map holds n entries; else zero-fills map.
void get_col_to_sn(std::span<std::int32_t> map);

// The value of factor entry (i, j), i >= j, of the permuted matrix (0 outside the pattern, for
// i < j and below step 30); position gets the low 4 bytes of its position in sx2 (0: none).
double get_factor_element(std::int32_t i, std::int32_t j, std::int32_t* position = nullptr);
// Stores value at factor entry (i, j); nothing below step 30 or outside the pattern (position 0).
void set_factor_element(std::int32_t i, std::int32_t j, double value, std::int32_t* position = nullptr);

// Loads the values of the matrix (ia, ja, a) of order n into the zero-filled factor storage at
// (iperm(i), iperm(j)); an entry in the row or column of a constrained equation becomes 1 on the
// diagonal and 0 elsewhere. Status 3 below step 20, 4 when n or ia(n+1)-1 is not the solver's
// (integer parameters 41, 42) or an array is short, 91 for a value that is not finite (nothing
// changed), 5 for an entry outside the factor's pattern (the load stops there), else 0. The step code is 20 afterwards: the storage holds matrix values,
// which a numeric factorization with integer parameter 22 on factorizes as they stand.
void load_matrix_into_factor(std::int32_t n, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                             std::span<const double> a, std::int32_t& status);

// The equation of the matrix (ia, ja, a) just factorized, in the caller's numbering, at whose
// pivot the factorization met a value clearly below zero (first_negative_pivot with tolerance
// tol): the matrix is not positive semi-definite. 0 when there is none or no factor (below step
// 30, or an order other than the solver's).
std::int32_t negative_pivot_equation(std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                                     std::span<const double> a, double tol);

// Integer parameter number: its low 4 bytes into value4 when given, else the whole into value8.
// Status 0, or 22 for a number outside 1..128 (nothing written).
void get_int_param_either(std::int32_t number, std::int32_t* value4, std::int64_t* value8 = nullptr,
                          std::int32_t* status = nullptr);

// Prints the title line (blank when absent), then row i = 1..n of the factor of the permuted matrix
// on one line each, zeros above the diagonal: the values (item format "F11.5" by default), or with
// show_positions their positions in sx2, or with show_supernodes the supernode of column j for the
// entries in the pattern and 0 for the others (both "I5" by default); line format "(100" + item
// format + ")". Nothing below step 30.
void print_factor(std::optional<std::string_view> title = std::nullopt,
                  std::optional<std::string_view> item_format = std::nullopt, bool show_positions = false,
                  bool show_supernodes = false);
// Prints perm, then iperm, with format (default "(30I3)"); nothing below step 20.
void print_perm(std::optional<std::string_view> format = std::nullopt);
// Prints "SuperNodes:", the numbers 1..nsuper and the widths of the supernodes, for at most 20
// supernodes; otherwise nothing.
void print_supernodes();

// Writes the supernodal tree as a graph file: "digraph tree {", "  graph [rankdir = BT]", a line
// s->p; for every supernode s with a parent p, and "}". Nothing below step 20, on a state never
// initialised, when no unit from 10 to 1000 is free or the file cannot be created.
void write_tree_dot(std::string_view name);

// The solver's version, "0.9.87".
std::string_view solver_version();
// The name of a driver task ("something" for a code that is no task).
std::string_view task_name(std::int32_t task);

} // namespace tessaly
