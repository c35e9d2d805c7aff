// Statistics of a packed genotype store (packed_stats.cpp): allele frequencies and per-animal scales.
// The store Mp of the APY record holds one row of the codec of genotypes/packed.hpp per column.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/array.hpp"

namespace genomic {

// Statistics over the first nAnimals columns of a packed store (the first nwords words of each,
// nSNP genotypes). Each allocates one nSNP-byte row buffer (and nSNP counts, or nSNP reals).

// p(i) = half the mean count of SNP i over the animals that have it genotyped; 0 when none has.
void packed_allele_freq(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                        const rt::Matrix<std::int32_t>& Mp, std::span<double> p);
void packed_allele_freq_w8(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                           const rt::Matrix<std::int64_t>& Mp, std::span<double> p);

// scale(a) = the sum of 2p(1 - p) over the SNPs animal a has genotyped, at least 1e-8; nmiss is set
// to the number of missing genotypes over all animals and SNPs.
void packed_scale_per_animal(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                             const rt::Matrix<std::int32_t>& Mp, std::span<const double> p, std::span<double> scale,
                             std::int64_t& nmiss);
void packed_scale_per_animal_w8(std::int32_t nAnimals, std::int32_t nSNP, std::int32_t nwords,
                                const rt::Matrix<std::int64_t>& Mp, std::span<const double> p,
                                std::span<double> scale, std::int64_t& nmiss);

} // namespace genomic
