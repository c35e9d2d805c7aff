// Byte kernels over columns of genotype codes and the 16 x 16 byte transposes between the columns of
// M and row-major blocks (SSE2 where the instruction set has it, plain loops otherwise).
#include "genotypes/tiles.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace genotypes::tiles {

idx count_equal(const std::int8_t* p, idx n, std::int8_t v) {
  idx total = 0, i = 0;
#if defined(__SSE2__)
  // Byte lanes count up to 255 matches; their sums are taken before they can wrap.
  const __m128i vv = _mm_set1_epi8(v), zero = _mm_setzero_si128();
  const idx full = n / 16 * 16;
  while (i < full) {
    const idx stop = std::min(full, i + 255 * 16);
    __m128i acc = zero;
    for (; i < stop; i += 16)
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), vv));
    const __m128i s = _mm_sad_epu8(acc, zero);
    total += _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
  }
#endif
  for (; i < n; ++i) total += p[i] == v;
  return total;
}

row_counter::row_counter(idx n) : small_(static_cast<std::size_t>(n), 0), total_(static_cast<std::size_t>(n), 0) {}

void row_counter::add_not_equal(const std::int8_t* col, std::int8_t v) { add<false>(col, v); }
void row_counter::add_equal(const std::int8_t* col, std::int8_t v) { add<true>(col, v); }

template <bool equal>
void row_counter::add(const std::int8_t* col, std::int8_t v) {
  std::uint8_t* c = small_.data();
  const idx n = static_cast<idx>(small_.size());
  for (idx i = 0; i < n; ++i) c[i] = static_cast<std::uint8_t>(c[i] + ((col[i] == v) == equal));
  after_column();
}

void row_counter::after_column() {
  if (++pending_ < 255) return;
  for (std::size_t i = 0; i < small_.size(); ++i) total_[i] += small_[i];
  std::fill(small_.begin(), small_.end(), std::uint8_t{0});
  pending_ = 0;
}

const std::vector<std::int64_t>& row_counter::totals() {
  if (pending_ > 0) {
    for (std::size_t i = 0; i < small_.size(); ++i) total_[i] += small_[i];
    std::fill(small_.begin(), small_.end(), std::uint8_t{0});
    pending_ = 0;
  }
  return total_;
}

void transpose16(const std::int8_t* const src[16], std::int8_t* const dst[16]) {
#if defined(__SSE2__)
  // Four rounds of unpacking, after which vector k holds byte bitrev4(k) of every source.
  __m128i a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i]));
  for (int i = 0; i < 8; ++i) {
    b[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
    b[i + 8] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
    a[i + 8] = _mm_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    b[i] = _mm_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
    b[i + 8] = _mm_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
    a[i + 8] = _mm_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
  }
  static constexpr int column[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[column[k]]), a[k]);
#else
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 16; ++i) dst[k][i] = src[i][k];
#endif
}

namespace {

// Moves nb x nc codes between columns (col(k): the first of the block's rows in column k) and rows
// (row(b): the first code of row b), towards the rows when to_rows: tiles of 16 x 16 in strips of
// 16 columns, each column walked down its rows; the edges element by element.
template <bool to_rows, class Col, class Row>
void move_block(idx nb, idx nc, Col col, Row row) {
  const idx tiled = nb / 16 * 16;
  const std::int8_t* src[16];
  std::int8_t* dst[16];
  auto one = [&](idx b, idx k) {
    if constexpr (to_rows) row(b)[k] = col(k)[b];
    else col(k)[b] = row(b)[k];
  };
  idx k = 0;
  for (; k + 16 <= nc; k += 16) {
    for (idx b = 0; b < tiled; b += 16) {
      for (int t = 0; t < 16; ++t) {
        if constexpr (to_rows) {
          src[t] = col(k + t) + b;
          dst[t] = row(b + t) + k;
        } else {
          src[t] = row(b + t) + k;
          dst[t] = col(k + t) + b;
        }
      }
      transpose16(src, dst);
    }
    for (idx t = k; t < k + 16; ++t)
      for (idx b = tiled; b < nb; ++b) one(b, t);
  }
  for (; k < nc; ++k)
    for (idx b = 0; b < nb; ++b) one(b, k);
}

} // namespace

void gather_rows(const rt::Matrix<std::int8_t>& M, idx r0, idx nb, std::span<const idx> cols, std::int8_t* out,
                 idx ld) {
  move_block<true>(
      nb, static_cast<idx>(cols.size()),
      [&](idx k) { return M.col(cols[static_cast<std::size_t>(k)]) + r0; },
      [&](idx b) { return out + b * ld; });
}

void scatter_rows(rt::Matrix<std::int8_t>& M, idx r0, idx nb, const std::int8_t* block, idx ld) {
  move_block<false>(
      nb, M.cols(), [&](idx k) { return M.col(k + 1) + r0; },
      [&](idx b) { return block + b * ld; });
}

} // namespace genotypes::tiles
