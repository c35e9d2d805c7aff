// Pelmark opposing-homozygote matrix (--ohm): for every ordered pair of genotype rows the number of
// SNPs at which one carries code 0 and the other code 2, written to the numbered output 567
// (fort.567).
#pragma once
#include "pelmark.hpp"

namespace pelmark {

// Unit of the matrix file.
inline constexpr int ohm_unit = 567;

// Prints "calculation of OH matrix" and writes n^2 lines to unit 567, for i and then j = 1..n rows
// of state().M: the identifiers of rows i and j (orig_ids, without trailing blanks) and their count of
// opposing homozygotes; a missing code never counts. The counts of a block of rows against all rows
// are computed on the threads of a team from the homozygote planes of the rows, and written while
// the next block is counted. Allocates the planes (the size of M) and the counts and text of two
// blocks (a few tens of MB), never the n x n matrix.
void compute_oh_matrix();

} // namespace pelmark
