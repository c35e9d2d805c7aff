// Pelmark opposing-homozygote matrix (--ohm): the count of SNPs with opposing homozygotes for every
// pair of genotype rows, written to the numbered output 567 (fort.567).
//
// ABSENT STEP: not built yet (issue 70). The run calls it at its place; it does nothing until then.
// Its inputs are the genotype rows o.M (nrows x nsnp codes, packed 32 to a 64-bit word; o.M.unpack
// gives a row as byte codes) and o.orig_ids, the identifier of each row.
#pragma once
#include "pelmark.hpp"

namespace pelmark {

// Absent (issue 70): the opposing-homozygote matrix and its file.
void compute_oh_matrix(pelmark_options& o);

} // namespace pelmark
