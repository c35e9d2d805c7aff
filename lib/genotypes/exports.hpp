// Genotype exports for outside tools, written from M after the screening and before centring: the
// PLINK and CERVUS allele files with sex and parents from the pedigree, the GENSEL and hsphase
// files, and the blank-delimited codes of every animal and SNP.
//
// Every file has one line per animal however many SNPs are kept (the peer programs read one line
// per animal). A SNP is kept when its status is 0; an animal is written when its removal code is 0
// or below. Identifiers are pedigree numbers, or original identifiers without trailing blanks under
// opt.readOrigId (in.OrigID). Each writer replaces its files in the working directory.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "genotypes/qc.hpp"
#include "genotypes/state.hpp"

namespace genotypes {

// Sex codes of the animals 0..n of the pedigree (n = 0 without one): 1 seen as sire, 2 seen as dam,
// 0 neither; in pedigree order the last role wins, and each change of role writes "error in sex",
// the animal and its earlier code. Stops on a parent outside 0..n.
std::vector<std::int32_t> parent_sex(const pedigree::pedigree_arrays* ped);

// Writes "toPlink.ped" (family 1, animal, sire, dam, sex, phenotype 1, then two alleles a kept SNP:
// 1 1, 1 2, 2 2 for codes 0, 1, 2 and 0 0 for a missing code) and "toPlink.map" (chromosome, map
// column 1, 0 and position of every kept SNP; without a map 1, j, 0, j). With plink_mode 2 each
// parent that is known, not genotyped and not written yet gets a line of missing alleles right
// after its first written offspring. Stops on a genotyped animal outside the pedigree and on a map
// that does not describe every SNP.
void write_plink(std::int32_t plink_mode, std::span<const std::int8_t> snp_status, const genotype_state& g,
                 const qc_settings& opt, const qc_inputs& in);

// Writes "toCervus.csv": the header "ID," and two locus names a kept SNP, then per written animal
// its identifier and its alleles, every field followed by a comma.
void write_cervus(std::span<const std::int8_t> snp_status, const genotype_state& g,
                  const qc_settings& opt, const qc_inputs& in);

// Writes "genotypes_2_gensel" (codes -10, 0, 10, a missing code replaced by the SNP's mean code from
// g.snp_freq) and "map_2_gensel" (label, kept index, chromosome, position). Labels are the SNP names
// of the map, or X and the number of the SNP among the kept ones; the kept index is the place of a
// SNP among the kept ones ordered by map column 1. Stops without a map, and when map column 1 does
// not hold 1..nsnp once each.
void write_gensel(std::span<const std::int8_t> snp_status, const genotype_state& g,
                  const qc_settings& opt, const qc_inputs& in);

// Writes "genotypes_2_hsphase" (a header of labels, then identifier and codes, missing as 9) and,
// with a map, "map_2_hsphase" (the four columns of map_2_gensel). Stops as write_gensel on a map
// whose column 1 does not hold 1..nsnp once each.
void write_hsphase(std::span<const std::int8_t> snp_status, const genotype_state& g,
                   const qc_settings& opt, const qc_inputs& in);

// Writes "snps_sp": every code of every genotyped animal, removed animals and SNPs included, two
// columns a code, no identifier.
void write_snps_space(const genotype_state& g);

} // namespace genotypes
