// Packed genotypes (packed.cpp, packed_stats.cpp): the 2-bit codec of genotype codes, the centred
// decoder, and allele frequencies and per-animal scales computed from a packed store.
//
// Layout. A row of n genotypes takes W = (n - 1)/16 + 1 words of 4 bytes (packed_word_count; W = 1
// also for n = 0), or W8 = (n - 1)/32 + 1 words of 8 bytes. Genotype j (from 1) lies in word
// (j - 1)/16 + 1 at bits 2k and 2k + 1, k = (j - 1) mod 16 (32 codes and mod 32 for 8-byte words),
// bit 0 the least significant; the bits above the last code are 0 and no reader goes past code n.
// The layout is a bit pattern: a word whose top code is 2 or 3 is negative as a signed integer.
//
// Codes. Values 0, 1, 2 are stored as codes 0, 1, 2; the missing values 3, 4 and 5 as code 3, which
// unpacks as 5 (5.0). A value outside 0..5 packs as missing. Rows are views of at least W words,
// value arrays views of at least n elements (the caller sizes them; test builds check). The packed
// store Mp of the APY record holds one row per column.
#pragma once
#include <cstdint>
#include <span>

#include "genomic/apy/apy_record.hpp"
#include "runtime/array.hpp"

namespace genomic {

// Number of 64-bit words holding n two-bit codes, (n - 1)/32 + 1.
constexpr std::int64_t packed_word_count_w8(std::int64_t n) { return (n - 1) / 32 + 1; }

// ---------------------------------------------------------------------------------------------------
// Packers: write all W words of row (never reading them), so a column can be refilled in place.

void pack_genotypes(std::span<std::int32_t> row, std::span<const std::int32_t> codes, std::int64_t n);
void pack_genotypes_i1(std::span<std::int32_t> row, std::span<const std::int8_t> codes, std::int64_t n);
void pack_genotypes_w8(std::span<std::int64_t> row, std::span<const std::int32_t> codes, std::int64_t n);
void pack_genotypes_i1_w8(std::span<std::int64_t> row, std::span<const std::int8_t> codes, std::int64_t n);

// ---------------------------------------------------------------------------------------------------
// Unpackers: exactly n values 0, 1, 2 or 5.

void unpack_genotypes_i1(std::span<const std::int32_t> row, std::span<std::int8_t> values, std::int64_t n);
void unpack_genotypes_i4(std::span<const std::int32_t> row, std::span<std::int32_t> values, std::int64_t n);
void unpack_genotypes_i1_w8(std::span<const std::int64_t> row, std::span<std::int8_t> values, std::int64_t n);
void unpack_genotypes_i4_w8(std::span<const std::int64_t> row, std::span<std::int32_t> values, std::int64_t n);

// The first nw words of row as reals 0.0, 1.0, 2.0, 5.0: min(n, 16 nw) values.
void unpack_genotypes_r8(std::span<const std::int32_t> row, std::int64_t nw, std::span<double> values, std::int64_t n);

// ---------------------------------------------------------------------------------------------------
// Centred decoder: z(j) = (x - c(j)) v(x) for the code x of genotype j, v indexed by code 0..3;
// sumsq is set to the sum of the z(j)^2. With v = (w, w, w, 0) and c = 2p this is the centred,
// weighted genotype, exactly 0 for a missing one.

void decode_centred_z(std::span<const std::int32_t> row, std::int64_t n, std::span<const double, 4> v,
                      std::span<const double> c, std::span<double> z, double& sumsq);
void decode_centred_z_w8(std::span<const std::int64_t> row, std::int64_t n, std::span<const double, 4> v,
                         std::span<const double> c, std::span<double> z, double& sumsq);

// ---------------------------------------------------------------------------------------------------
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
