// Highly correlated SNPs and linkage disequilibrium (high_correlation.cpp, ld.cpp).
#pragma once
#include <cstdint>
#include <span>

#include "genotypes/qc_settings.hpp"
#include "genotypes/state.hpp"
#include "runtime/array.hpp"

namespace genotypes {

// Compares every SNP i with every later SNP j, both of status 0, whose frequencies freq differ by at
// most opt.high_correlation[0]: over the animals genotyped for both, same is the share of equal codes
// and mirror that of codes summing to 2; when either reaches opt.high_correlation[1], j gets status 7
// and a missing column. Prints the two summary lines; with opt.output_high_correlation or msg > 10
// writes "high_correlated_snps" (msg > 10: every compared pair and its 3 x 3 table). Returns the
// number removed. Allocates a prefix of up to 4096 rows of codes of every SNP (and a copy of the
// codes for real-valued genotypes).
std::int64_t filter_high_correlation(const rt::Array<double>& freq, std::span<std::int8_t> snp_status,
                                     genotype_matrix& M, const qc_settings& opt);

// r^2 of pairs of SNPs of status 0 and variance not 0 in map order (column 1 of the map; ties in SNP
// order), each later SNP with every earlier one (with opt.LD_by_chr on its chromosome, with
// opt.LD_by_pos_on also at most opt.LD_by_pos behind it). The covariance is over the animals
// genotyped for both, each variance over the SNP's own. A pair above opt.thr_output_LD is written to
// unit 7777 ("fort.7777"); with opt.filter_by_LD_on a pair above opt.filter_by_LD gives the earlier SNP
// status 9. Then "ld_results" is removed and, when a pair was computed, made a copy of "fort.7777".
// Without a map creates one in g.chrinfo (order = SNP number, chromosome 1, position 1). Reads
// g.snp_freq for the lines; clears g.corr_warn when a pair was computed. Integer codes go through
// blocked products of code and mask matrices (blocks of at most a few tens of MB); msg >= 1 and
// real-valued genotypes through compute_corr pair by pair.
void compute_ld(std::span<std::int8_t> snp_status, genotype_state& g, const qc_settings& opt);

} // namespace genotypes
