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

namespace {

#if defined(__SSE2__)
// The 16 x 16 transpose in registers: a[i] holds source i; afterwards a[k] holds byte column[k]
// of every source.
inline void transpose_registers(__m128i a[16]) {
  __m128i b[16];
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
}
constexpr int column[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
#endif

// Sources src[i] + soff (i = 0..15), destinations dst + k * dstride (k = 0..15).
inline void transpose_gather(const std::int8_t* const src[16], idx soff, std::int8_t* dst, idx dstride) {
#if defined(__SSE2__)
  __m128i a[16];
  for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + soff));
  transpose_registers(a);
  for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + column[k] * dstride), a[k]);
#else
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 16; ++i) dst[k * dstride + i] = src[i][soff + k];
#endif
}

// Sources src + i * sstride (i = 0..15), destinations dst[k] + doff (k = 0..15).
inline void transpose_scatter(const std::int8_t* src, idx sstride, std::int8_t* const dst[16], idx doff) {
#if defined(__SSE2__)
  __m128i a[16];
  for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * sstride));
  transpose_registers(a);
  for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[column[k]] + doff), a[k]);
#else
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 16; ++i) dst[k][doff + i] = src[i * sstride + k];
#endif
}

} // namespace

void transpose16(const std::int8_t* const src[16], std::int8_t* const dst[16]) {
  std::int8_t t[16 * 16];
  transpose_gather(src, 0, t, 16);
  for (int k = 0; k < 16; ++k) std::copy_n(t + 16 * k, 16, dst[k]);
}

// Both moves go in strips of 16 columns, each column walked down the block's rows in tiles of 16 x
// 16; the column pointers of a strip are taken once. Edges element by element.
void gather_rows(const rt::Matrix<std::int8_t>& M, idx r0, idx nb, std::span<const idx> cols, std::int8_t* out,
                 idx ld) {
  const idx nc = static_cast<idx>(cols.size());
  const idx tiled = nb / 16 * 16;
  const std::int8_t* src[16];
  idx k = 0;
  for (; k + 16 <= nc; k += 16) {
    for (int t = 0; t < 16; ++t) src[t] = M.col(cols[static_cast<std::size_t>(k + t)]) + r0;
    for (idx b = 0; b < tiled; b += 16) transpose_gather(src, b, out + b * ld + k, ld);
    for (int t = 0; t < 16; ++t)
      for (idx b = tiled; b < nb; ++b) out[b * ld + k + t] = src[t][b];
  }
  for (; k < nc; ++k) {
    const std::int8_t* c = M.col(cols[static_cast<std::size_t>(k)]) + r0;
    for (idx b = 0; b < nb; ++b) out[b * ld + k] = c[b];
  }
}

void scatter_rows(rt::Matrix<std::int8_t>& M, idx r0, idx nb, const std::int8_t* block, idx ld) {
  const idx nc = M.cols();
  const idx tiled = nb / 16 * 16;
  std::int8_t* dst[16];
  idx k = 0;
  for (; k + 16 <= nc; k += 16) {
    for (int t = 0; t < 16; ++t) dst[t] = M.col(k + t + 1) + r0;
    for (idx b = 0; b < tiled; b += 16) transpose_scatter(block + b * ld + k, ld, dst, b);
    for (int t = 0; t < 16; ++t)
      for (idx b = tiled; b < nb; ++b) dst[t][b] = block[b * ld + k + t];
  }
  for (; k < nc; ++k) {
    std::int8_t* c = M.col(k + 1) + r0;
    for (idx b = 0; b < nb; ++b) c[b] = block[b * ld + k];
  }
}

} // namespace genotypes::tiles
