// The APY road of the genomic set-up: packed reading of the SNP file, G as the blocks Gpp, Gpy,
// Gyy with their blend, additions and tuning, the full APY G-inverse from a dense G, the block
// inverse (made or read) and the diagonal report of the block inverse.
#pragma once

#include "genomic/options.hpp"
#include "genomic/setup.hpp"

namespace genomic::setup_detail {

// Reads the SNP file on s.snp_unit into the packed store of the APY record (the animal on line i
// into column perm(i)), then prepares it with make_g_apy_minimal. Allocates the per-SNP and
// per-animal vectors of s.qc and the module frequency vector. Stops on real-valued genotypes (the
// packed store holds codes only), on a line count that differs from s.ngen, and on invalid codes.
void read_snp_file_packed(setup_state& s, genomic_options& o);

// G as APY blocks: built from the packed genotypes (whichG 1), "sum2pq" written, then the blend with
// A22 (or the sums of A22 for the tuning), gamma, delta, the means of G, the tuning and the save of
// the element list. Stops on whichG outside 1..5 and on whichG 2..5.
void apy_g_blocks(const genomic_options& o);

// Gi (order ngen, zero first) = the APY inverse of s.G with the lines and prints of its creation.
void apy_full_ginv(setup_state& s, const genomic_options& o);

// The block inverse: made from the blocks of G (make of ApyGi) or read from the block file (read
// of ApyGi), times tau, its diagonal, saves, special scaling and diagonal report.
void apy_block_ginv(const genomic_options& o);

} // namespace genomic::setup_detail
