// The APY road of the genomic set-up (setup_apy.cpp): packed reading of the SNP file, G as the
// blocks Gpp, Gpy, Gyy with their blend, additions and tuning, the full APY G-inverse from a dense
// G, the block inverse (made or read) and the diagonal report of the block inverse.
#pragma once

#include "genomic/options.hpp"
#include "genomic/setup.hpp"

namespace genomic::setup_detail {

// Reads the SNP file on c.snp_unit into the packed store of the APY record c.a (the animal on line
// i into column perm(i)); what the check of the file found goes into c.o.qc. Allocates the per-SNP
// and per-animal vectors of qc and the frequency vector of c.g. Stops on real-valued genotypes (the
// packed store holds codes only), on a line count that differs from c.ngen, and on invalid codes.
void read_snp_file_packed(const setup_context& c, genotypes::qc_results& qc);

// G as APY blocks of c.a: built from the packed genotypes (whichG 1), the divisor into c.values and
// "sum2pq", then the blend with A22 (or the sums of A22 for the tuning), gamma, delta, the means of
// G, the tuning and the save of the element list. Stops on whichG outside 1..5 and on whichG 2..5.
void apy_g_blocks(const setup_context& c);

// Gi (order ngen, zero first) = the APY inverse of G with the lines and prints of its creation.
void apy_full_ginv(const setup_context& c, const sparse::densem& G, sparse::densem& Gi);

// The block inverse of c.a: made from the blocks of G (make of ApyGi) or read from the block file
// (read of ApyGi), times tau, its diagonal, saves, special scaling and diagonal report.
void apy_block_ginv(const setup_context& c);

} // namespace genomic::setup_detail
