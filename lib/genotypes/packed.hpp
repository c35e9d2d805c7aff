// Packed genotypes (packed.cpp): the 2-bit codec of genotype codes, the one definition of its layout
// for every store that holds genotypes so (the APY store of the genomic library, the Mendelian word
// counts, Pelmark's rows): packers, unpackers, the code of one genotype, the lanes of a word, and the
// centred decoder.
//
// Layout. A row of n genotypes takes W = (n - 1)/16 + 1 words of 4 bytes (packed_word_count; W = 1
// also for n = 0), or W8 = (n - 1)/32 + 1 words of 8 bytes (packed_word_count_w8). Genotype j (from
// 1) lies in word (j - 1)/16 + 1 at bits 2k and 2k + 1, k = (j - 1) mod 16 (32 codes and mod 32 for
// 8-byte words), bit 0 the least significant; the bits above the last code are 0 (they read as code
// 0) and no reader goes past code n. The layout is a bit pattern: a word whose top code is 2 or 3 is
// negative as a signed integer.
//
// Codes. Values 0, 1, 2 are stored as codes 0, 1, 2 (bits 00, 01, 10); the missing values 3, 4 and 5
// as code 3 (bits 11), which unpacks as 5 (5.0). A value outside 0..5 packs as missing. Rows are
// views of at least W words, value arrays views of at least n elements (the caller sizes them; test
// builds check).
#pragma once
#include <cstdint>
#include <span>
#include <type_traits>

namespace genotypes {

// Number of 32-bit words holding n two-bit codes, (n - 1)/16 + 1.
constexpr std::int64_t packed_word_count(std::int64_t n) { return (n - 1) / 16 + 1; }
// Number of 64-bit words holding n two-bit codes, (n - 1)/32 + 1.
constexpr std::int64_t packed_word_count_w8(std::int64_t n) { return (n - 1) / 32 + 1; }

// A packed row of 64-bit words.
using packed_row = std::span<const std::int64_t>;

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

// Code 0..3 of genotype k (from 0) of a word, k below the word's codes.
template <class W>
constexpr int packed_code(W word, std::int64_t k) {
  using U = std::make_unsigned_t<W>;
  return static_cast<int>((static_cast<U>(word) >> (2 * k)) & 3u);
}

// Value 0, 1, 2 or 5 of genotype j (from 1) of a row of 8-byte words; j is not checked.
constexpr std::int8_t unpack_genotype_w8(packed_row row, std::int64_t j) {
  const int c = packed_code(row[static_cast<std::size_t>((j - 1) / 32)], (j - 1) % 32);
  return static_cast<std::int8_t>(c == 3 ? 5 : c);
}

// ---------------------------------------------------------------------------------------------------
// Lanes of an 8-byte word, for counts of codes by bit operations: bit 2k of zero (two, missing) is
// set when code k of the word is 0 (2, missing); the odd bits are 0. The tail above the last code
// reads as code 0.

struct code_lanes {
  std::uint64_t zero = 0, two = 0, missing = 0;
};
// The even bits: the low bit of each code.
inline constexpr std::uint64_t lane_bits = 0x5555555555555555ull;
constexpr code_lanes lanes_of(std::int64_t word) {
  const auto w = static_cast<std::uint64_t>(word);
  const std::uint64_t lo = w & lane_bits, hi = (w >> 1) & lane_bits;
  return {lane_bits & ~(lo | hi), hi & ~lo, hi & lo};
}

// ---------------------------------------------------------------------------------------------------
// Centred decoder: z(j) = (x - c(j)) v(x) for the code x of genotype j, v indexed by code 0..3;
// sumsq is set to the sum of the z(j)^2. With v = (w, w, w, 0) and c = 2p this is the centred,
// weighted genotype, exactly 0 for a missing one.

void decode_centred_z(std::span<const std::int32_t> row, std::int64_t n, std::span<const double, 4> v,
                      std::span<const double> c, std::span<double> z, double& sumsq);
void decode_centred_z_w8(std::span<const std::int64_t> row, std::int64_t n, std::span<const double, 4> v,
                         std::span<const double> c, std::span<double> z, double& sumsq);

} // namespace genotypes
