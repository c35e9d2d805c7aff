// Pelmark genotype rows: the packed store of the codes, one contiguous row per SNP-file record.
#include <algorithm>

#include "genomic/apy/packed.hpp"
#include "pelmark.hpp"

namespace pelmark {

void genotype_rows::allocate(std::int64_t rows, std::int64_t snps) {
  nrows = std::max<std::int64_t>(rows, 0);
  nsnp = std::max<std::int64_t>(snps, 0);
  words = genomic::packed_word_count_w8(nsnp);
  packed.allocate(words, nrows, 0);
}

std::span<const std::int64_t> genotype_rows::row(std::int64_t r) const {
  return {packed.col(r), static_cast<std::size_t>(words)};
}

void genotype_rows::store(std::int64_t r, std::span<const std::int8_t> codes) {
  genomic::pack_genotypes_i1_w8(std::span<std::int64_t>(packed.col(r), static_cast<std::size_t>(words)), codes, nsnp);
}

void genotype_rows::unpack(std::int64_t r, std::span<std::int8_t> codes) const {
  genomic::unpack_genotypes_i1_w8(row(r), codes, nsnp);
}

std::int8_t genotype_rows::code(std::int64_t r, std::int64_t j) const {
  const std::uint64_t w = static_cast<std::uint64_t>(packed(1 + (j - 1) / 32, r));
  const unsigned c = static_cast<unsigned>(w >> (2 * ((j - 1) % 32))) & 3u;
  return static_cast<std::int8_t>(c == 3 ? 5 : c);
}

} // namespace pelmark
