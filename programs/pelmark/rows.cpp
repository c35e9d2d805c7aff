// Pelmark genotype rows: the packed store of the codes, one contiguous row per SNP-file record, in
// chunks that the loading adds as it reads.
#include <algorithm>
#include <string>

#include "genotypes/packed.hpp"
#include "pelmark.hpp"
#include "runtime/process.hpp"

namespace pelmark {

namespace {
// Genotype codes are packed into 64-bit words and kept in chunks of whole rows, so growing the
// store adds chunks and leaves the filled ones in place. reset fixes the row and chunk sizes and
// has to precede add_rows; at then turns a row number into an address for every read and write.
constexpr std::int64_t chunk_bytes = std::int64_t(16) << 20;
} // namespace

void genotype_rows::reset(std::int64_t snps) {
  nrows = 0;
  nsnp = std::max<std::int64_t>(snps, 0);
  words = genotypes::packed_word_count_w8(nsnp);
  // With 50000 SNPs a row takes 1563 words or 12504 bytes, giving 1341 rows a chunk. The minimum
  // of 1 serves rows longer than a chunk.
  chunk_rows = std::max<std::int64_t>(1, chunk_bytes / (8 * words));
  chunks.clear();
}

void genotype_rows::add_rows(std::int64_t n) {
  nrows += std::max<std::int64_t>(n, 0);
  while (static_cast<std::int64_t>(chunks.size()) * chunk_rows < nrows) {
    chunks.emplace_back();
    chunks.back().allocate(words, chunk_rows, 0);
  }
}

void genotype_rows::allocate(std::int64_t rows, std::int64_t snps) {
  reset(snps);
  add_rows(rows);
}

std::int64_t* genotype_rows::at(std::int64_t r) const {
  // Tested against nrows, not the allocated space, since the last chunk may hold columns not yet
  // added as rows.
  if (r < 1 || r > nrows) rt::stop("Genotype row " + std::to_string(r) + " outside 1.." + std::to_string(nrows));
  // With 1341 rows a chunk, row 1341 is column 1341 of chunk 0 and row 1342 is column 1 of chunk
  // 1.
  const std::int64_t k = (r - 1) / chunk_rows;
  return const_cast<std::int64_t*>(chunks[static_cast<std::size_t>(k)].col(r - k * chunk_rows));
}

std::span<const std::int64_t> genotype_rows::row(std::int64_t r) const { return {at(r), static_cast<std::size_t>(words)}; }

void genotype_rows::store(std::int64_t r, std::span<const std::int8_t> codes) {
  genotypes::pack_genotypes_i1_w8(std::span<std::int64_t>(at(r), static_cast<std::size_t>(words)), codes, nsnp);
}

void genotype_rows::unpack(std::int64_t r, std::span<std::int8_t> codes) const {
  genotypes::unpack_genotypes_i1_w8(row(r), codes, nsnp);
}

std::int8_t genotype_rows::code(std::int64_t r, std::int64_t j) const { return genotypes::unpack_genotype_w8(row(r), j); }

} // namespace pelmark
