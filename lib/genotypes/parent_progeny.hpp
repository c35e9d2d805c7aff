// Parent-progeny Mendelian conflicts (parent_progeny.cpp, seek_parent.cpp): the check of the pairs
// of the pedigree over the genotypes and the search of a parent among the genotyped animals.
#pragma once
#include <cstdint>
#include <span>

#include "genotypes/qc_settings.hpp"
#include "genotypes/mendelian.hpp"
#include "genotypes/qc.hpp"
#include "genotypes/state.hpp"
#include "runtime/array.hpp"

namespace genotypes {

// The pair decision's settings as the genomic options hold them.
pair_rule pair_rule_of(const qc_settings& opt);

// The parent-progeny check in mode verify_parentage (1 detect, 2 detect and search, 3 remove, other
// positive values detect) over the SNPs whose status is 0, the sex chromosomes masked for its
// length. Pairs of every genotyped animal with its genotyped sire and dam (in.ped) are counted in
// one pass over the codes: per SNP the tests with opposing homozygotes (a trio test per progeny with
// opt.trio), per pair the opposing homozygotes; then, in pedigree order, SNPs whose conflict rate
// reaches opt.exclusion_threshold_snp (after opt.number_parent_progeny_evaluations tests) and pairs
// that is_parent_conflict judges are reported. Mode 3 gives such SNPs status 5 and missing
// genotypes and their progeny gen_removed 2; mode 2 searches a parent for each conflicting pair
// (seek_parent, log "Pelmark") and writes the new pedigree to fort.878 and fort.879. Writes
// "Gen_conflicts" (and "Gen_conflicts_all", "SNP_Mendelian_error_rate" on request). Stops on a
// genotype number of the pedigree outside 0..ngen. Allocates a tile of ngen x 64 codes (and a copy
// of the codes for real-valued genotypes).
void check_parent_progeny(std::int32_t verify_parentage, std::span<std::int8_t> snp_status, genotype_state& g,
                          const qc_settings& opt, const qc_inputs& in);

// Searches a parent of animal (pedigree number) in role (2 sire, 3 dam) among the genotyped animals
// in use: the candidate with the fewest opposing homozygotes over the SNPs of status 0 that passes
// the pair decision is written into seek_ped (rows of animal, sire, dam, genotype number, best
// sire count, best dam count); a tie of the best counts assigns none. Writes its lines to the log on
// log_unit and standard output (candidates with msg >= 1).
void seek_parent(std::int32_t animal, std::span<const std::int8_t> snp_status, std::int32_t role,
                 rt::Matrix<std::int32_t>& seek_ped, const genotype_state& g, const qc_settings& opt,
                 const qc_inputs& in, int log_unit = 567);

} // namespace genotypes
