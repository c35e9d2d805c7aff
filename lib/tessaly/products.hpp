// Tessaly products with the factor of the permuted matrix and with its inverse: one vector (the
// driver's tasks 90 to 98 and 100), a block of vectors in place, and the factor's copy into
// compressed rows.
//
// The factor used is L~ = L in the Cholesky form and L~ = L·D^(1/2) in the LDL' form (integer
// parameter 19 other than 1), so that the permuted matrix is L~·L~' in both. A constrained
// equation, or one whose diagonal entry is not positive, gives 0 and contributes nothing.
#pragma once
#include <cstdint>
#include <span>

#include "sparse/views.hpp"
#include "tessaly/state.hpp"

namespace tessaly {

// The switches of a product with one vector.
struct product_switches {
  bool inverse = false;     // multiply by the inverse of the factor
  bool transposed = false;  // with inverse: by the inverse of the transposed factor
  bool preperm = true;      // move x into the factor's order first (resets startj to 1)
  bool postperm = true;     // move the result back into the caller's order
  std::int32_t startj = 1;  // forward solve: first position (factor's order) of x that may be non-zero
  std::int32_t level = 0;   // its absolute value chooses the report lines
};

// y = P'·op(L~)·P·x with op the factor, its inverse or the inverse of its transpose, the
// permutations by the switches ((P·x)(i) = x(perm(i))). x and y may be one array. Status 3 off
// step 30, 4 when x or y does not hold n values (y untouched), 13 for n = 0 (y untouched).
std::int32_t mult_sx2_vector(const solver_state& s, std::span<const double> x, std::span<double> y,
                             const product_switches& o);

// X(k, ·) := P'·L~^(-1)·P·X(k, ·) for the nrhs vectors in the rows of X (nrhs × n, the values of
// one equation adjacent), each permutation by its switch. Status 3 off step 30, 13 for n or nrhs
// below 1, 4 when X is not nrhs × n (X untouched in every case). The transposed inverse and the
// factor itself print "Not implemented yet." and stop, after the pre-permutation. The vectors are
// split into contiguous slices over the threads; each vector's result is the same for any count.
std::int32_t mult_sx2_inv_vectors(const solver_state& s, std::int32_t nrhs, sparse::mat_ref<double> X, bool inverse,
                                  bool transposed, bool preperm, bool postperm, std::int32_t level);

// The factor storage in compressed rows (row c = column c of L, from its diagonal), in the
// factor's order; with zero_constrained, values in the columns of constrained equations are 0.
// Nothing below step 20. Stops, before anything is written, when ia holds fewer than n+1 values,
// ja or a fewer than the factor's entries, or the row pointers would pass the 4-byte range.
void get_factor_ija(const solver_state& s, std::span<std::int32_t> ia, std::span<std::int32_t> ja,
                    std::span<double> a, bool with_constraints);

} // namespace tessaly
