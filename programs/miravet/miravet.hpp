// Miravet: predictions of genotyped animals from the SNP effects of a single-step evaluation.
#pragma once

namespace miravet {

// The program: asks for the genotype file on standard input, reads "snp_pred", writes
// "SNP_predictions" with one record per animal. Stops on a missing or incomplete effects file, a
// SNP count that differs from the genotype file, a genotype code other than 0, 1, 2, 5 and a
// genotype line that does not read.
void miravet_main();

} // namespace miravet
