// Tessaly statistics report (task 80): the size of the matrix, the methods in force, the
// supernode partition, the factor, its memory and the times of the last run of each step, printed
// from the solver state.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "tessaly/state.hpp"

namespace tessaly {

// Names that the report prints for the ordering method used (integer parameter 48), the factor
// type (19), the factorization (20) and the inversion (21) algorithms; "Unknown" for a code
// without a name.
std::string_view ordering_method_name(std::int64_t code);
std::string_view factor_type_name(std::int64_t code);
std::string_view factorization_name(std::int64_t code);
std::string_view inversion_name(std::int64_t code);

// The most frequent supernode width of first columns snode (ns + 1 of them) and how many
// supernodes have it; the smallest width among equally frequent ones. Both 0 when ns < 1.
struct width_count {
  std::int32_t width = 0, count = 0;
};
width_count frequent_width(std::span<const std::int32_t> snode, std::int32_t ns);

// Prints the report on standard output whatever the message level: the banner, then "  No sparse
// matrix is given." at step code 1 or less, else every line of the report (the supernode-width
// lines only when the state holds the supernode first columns of at least one supernode).
// Initialises a state that was never initialised; changes nothing else.
void print_statistics(solver_state& s);

} // namespace tessaly
