// Pelmark kinship of listed animals (--kinship): two genomic kinship estimates and their degree
// classes for every pair of a list, written to "kinship". The threads count the heterozygotes and
// opposing homozygotes of the pairs of a block of animals from the packed rows (each later row read
// once for the block); the calling thread writes the lines in list order.
#pragma once
#include <string>

#include "pelmark.hpp"

namespace pelmark {

// Unit of the file "kinship".
inline constexpr int kinship_unit = 31;

// The list file, its animals marked 1 in the table's kinship field. Stops after its message on an
// animal not in the table, listed twice or without a genotype.
void read_kinship_list();
// The marked animals in table order.
void collect_kinship_list();
// The estimates of every pair and the file "kinship": for members a before b, k1 = g / (het_a +
// het_b) and k2 = g / (2 het_a) + 0.5 - 0.25 (het_a + het_b) / het_a with g = het_ab - 2 oh; the line
// of a and b, then that of b and a with the same values. A member below the call rate has no pairs.
void compute_kinship();

// The 10-character degree class of a kinship value ("identical", "1_degree", "2_degree",
// "3_degree", "unrelated"; blanks for a value that is not a number).
std::string kinship_class(float k);

} // namespace pelmark
