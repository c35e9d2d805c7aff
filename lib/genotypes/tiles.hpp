// Internal to the genotype code: byte kernels over columns of genotype codes (counts of a code in a
// column, per-row counters gathered column by column) and the 16 x 16 byte transposes that move
// codes between the columns of M and the rows of a row-major block.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/array.hpp"

namespace genotypes::tiles {

using idx = std::int64_t;

// Number of the n bytes at p equal to v.
idx count_equal(const std::int8_t* p, idx n, std::int8_t v);

// Per-row counts over a sequence of columns of n rows, gathered while the columns stream by:
// byte counters in the cache, added into the totals every 255 columns.
class row_counter {
public:
  explicit row_counter(idx n);
  // Adds 1 to the count of every row i with col[i] != v (add_not_equal) or col[i] == v (add_equal).
  void add_not_equal(const std::int8_t* col, std::int8_t v);
  void add_equal(const std::int8_t* col, std::int8_t v);
  // The counts of rows 0..n-1 so far.
  const std::vector<std::int64_t>& totals();

private:
  template <bool equal>
  void add(const std::int8_t* col, std::int8_t v);
  void after_column();
  std::vector<std::uint8_t> small_;
  std::vector<std::int64_t> total_;
  int pending_ = 0;
};

// Transposes 16 x 16 bytes: the 16 bytes at src[i] (i = 0..15) become byte i of the 16 bytes
// written at dst[k], k = 0..15 (dst[k] receives byte k of every source).
void transpose16(const std::int8_t* const src[16], std::int8_t* const dst[16]);

// Rows r0 .. r0+nb-1 (0-based) of the columns cols (1-based) of M into a row-major block: row b at
// out + b * ld, the code of cols[k] at offset k. The columns are read in strips of 16, each down its
// rows in order.
void gather_rows(const rt::Matrix<std::int8_t>& M, idx r0, idx nb, std::span<const idx> cols, std::int8_t* out,
                 idx ld);

// The inverse for every column of M: row b of the block (at block + b * ld, one code a column)
// into rows r0 + b of M.
void scatter_rows(rt::Matrix<std::int8_t>& M, idx r0, idx nb, const std::int8_t* block, idx ld);

} // namespace genotypes::tiles
