// Packed genotypes: packers, unpackers and the centred decoder of the 2-bit codec, one body for the
// 4-byte and the 8-byte words.
//
// Full words are handled whole: a packed word is built by shifts of table codes, and unpacked or
// decoded one byte (four codes) at a time through 256-entry tables, so no genotype takes a branch.
// The codes of the last word are taken one by one up to n.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "genotypes/packed.hpp"
#include "runtime/array.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

template <class W>
constexpr int codes_per_word = static_cast<int>(sizeof(W) * 4);

// Full words before the last one, and the codes in the last.
template <class W>
constexpr idx full_words(idx n) {
  return n > 0 ? (n - 1) / codes_per_word<W> : 0;
}

// Code of a value: code_of_value for 0..5, and missing for any other value. The table is the
// smaller of the value and 3 taken as unsigned, which is how it is computed (no look-up to wait for).
constexpr std::array<std::uint8_t, 6> code_of_value{0, 1, 2, 3, 3, 3};
template <class V>
constexpr std::uint32_t code_of(V v) {
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(v), 3u);
}
static_assert([] {
  for (int v = 0; v < 6; ++v)
    if (code_of(v) != code_of_value[static_cast<std::size_t>(v)]) return false;
  return true;
}());

constexpr std::array<std::int8_t, 4> value_of_code{0, 1, 2, 5};

// The four values of each byte of codes, code t of the byte in bits 2t, 2t+1.
template <class T>
constexpr std::array<std::array<T, 4>, 256> byte_values() {
  std::array<std::array<T, 4>, 256> t{};
  for (std::size_t b = 0; b < 256; ++b)
    for (std::size_t k = 0; k < 4; ++k) t[b][k] = static_cast<T>(value_of_code[(b >> (2 * k)) & 3]);
  return t;
}
constexpr auto byte_values_i1 = byte_values<std::int8_t>();
constexpr auto byte_values_i4 = byte_values<std::int32_t>();

// The codes of each byte as reals (the x of the centred decoder).
constexpr std::array<std::array<double, 4>, 256> byte_codes = [] {
  std::array<std::array<double, 4>, 256> t{};
  for (std::size_t b = 0; b < 256; ++b)
    for (std::size_t k = 0; k < 4; ++k) t[b][k] = static_cast<double>((b >> (2 * k)) & 3);
  return t;
}();

// Eight codes 0..3, one a byte of v (the first in the lowest byte), as 16 bits, two bits a code.
constexpr std::uint64_t squeeze8(std::uint64_t v) {
  v = (v | (v >> 6)) & 0x000F000F000F000Full;
  v = (v | (v >> 12)) & 0x000000FF000000FFull;
  return (v | (v >> 24)) & 0xFFFFull;
}
static_assert(squeeze8(0x0302010003020100ull) == 0xE4E4ull);

template <class W, class V>
void pack_body(std::span<W> row, std::span<const V> codes, idx n) {
  using U = std::make_unsigned_t<W>;
  constexpr int K = codes_per_word<W>;
  const idx F = full_words<W>(n);
  RT_CHECK_INDEX("packed row words", F + 1, 1, static_cast<idx>(row.size()));
  RT_CHECK_INDEX("genotype values", std::max<idx>(n, 0), 0, static_cast<idx>(codes.size()));
  const V* x = codes.data();
  W* out = row.data();
  for (idx w = 0; w < F; ++w, x += K) {
    U word = 0;
    if constexpr (sizeof(V) == 1 && std::endian::native == std::endian::little) {
      // Byte codes: clamped to 0..3 a word's worth at a time (a vector minimum), then squeezed
      // eight at a time.
      unsigned char c[K];
      for (int k = 0; k < K; ++k) c[k] = std::min<unsigned char>(static_cast<unsigned char>(x[k]), 3);
      for (int g = 0; g < K / 8; ++g) {
        std::uint64_t v;
        std::memcpy(&v, c + 8 * g, 8);
        word |= static_cast<U>(squeeze8(v)) << (16 * g);
      }
    } else {
      for (int k = 0; k < K; ++k) word |= static_cast<U>(code_of(x[k])) << (2 * k);
    }
    out[w] = static_cast<W>(word);
  }
  U last = 0;
  for (idx k = 0; k < n - F * K; ++k) last |= static_cast<U>(code_of(x[k])) << (2 * k);
  out[F] = static_cast<W>(last);
}

template <class W, class T, class Table>
void unpack_body(std::span<const W> row, std::span<T> values, idx n, const Table& table) {
  using U = std::make_unsigned_t<W>;
  constexpr int K = codes_per_word<W>;
  const idx F = full_words<W>(n);
  RT_CHECK_INDEX("packed row words", F + 1, 1, static_cast<idx>(row.size()));
  RT_CHECK_INDEX("genotype values", std::max<idx>(n, 0), 0, static_cast<idx>(values.size()));
  T* out = values.data();
  for (idx w = 0; w < F; ++w, out += K) {
    const U word = static_cast<U>(row[static_cast<std::size_t>(w)]);
    for (std::size_t b = 0; b < sizeof(W); ++b)
      std::memcpy(out + 4 * b, table[(word >> (8 * b)) & 255u].data(), 4 * sizeof(T));
  }
  if (n <= 0) return;
  const W last = row[static_cast<std::size_t>(F)];
  for (idx k = 0; k < n - F * K; ++k)
    out[k] = static_cast<T>(value_of_code[static_cast<std::size_t>(packed_code(last, k))]);
}

template <class W>
void decode_body(std::span<const W> row, idx n, std::span<const double, 4> v, std::span<const double> c,
                 std::span<double> z, double& sumsq) {
  using U = std::make_unsigned_t<W>;
  constexpr int K = codes_per_word<W>;
  const idx F = full_words<W>(n);
  RT_CHECK_INDEX("packed row words", F + 1, 1, static_cast<idx>(row.size()));
  RT_CHECK_INDEX("centres", std::max<idx>(n, 0), 0, static_cast<idx>(c.size()));
  RT_CHECK_INDEX("decoded values", std::max<idx>(n, 0), 0, static_cast<idx>(z.size()));
  double s[4] = {0, 0, 0, 0};
  const double* cj = c.data();
  double* zj = z.data();
  if (F > 0) {
    // The weights of each byte of codes, for this call's v.
    alignas(64) std::array<std::array<double, 4>, 256> weights;
    for (std::size_t b = 0; b < 256; ++b)
      for (std::size_t k = 0; k < 4; ++k) weights[b][k] = v[(b >> (2 * k)) & 3];
    for (idx w = 0; w < F; ++w) {
      const U word = static_cast<U>(row[static_cast<std::size_t>(w)]);
      for (std::size_t b = 0; b < sizeof(W); ++b, cj += 4, zj += 4) {
        const std::size_t byte = (word >> (8 * b)) & 255u;
        const double* x = byte_codes[byte].data();
        const double* f = weights[byte].data();
        for (int t = 0; t < 4; ++t) {
          const double e = (x[t] - cj[t]) * f[t];
          zj[t] = e;
          s[t] += e * e;
        }
      }
    }
  }
  if (n > 0) {
    const W last = row[static_cast<std::size_t>(F)];
    for (idx k = 0; k < n - F * K; ++k) {
      const int x = packed_code(last, k);
      const double e = (static_cast<double>(x) - cj[k]) * v[static_cast<std::size_t>(x)];
      zj[k] = e;
      s[k & 3] += e * e;
    }
  }
  sumsq = (s[0] + s[1]) + (s[2] + s[3]);
}

} // namespace

void pack_genotypes(std::span<std::int32_t> row, std::span<const std::int32_t> codes, std::int64_t n) {
  pack_body(row, codes, n);
}
void pack_genotypes_i1(std::span<std::int32_t> row, std::span<const std::int8_t> codes, std::int64_t n) {
  pack_body(row, codes, n);
}
void pack_genotypes_w8(std::span<std::int64_t> row, std::span<const std::int32_t> codes, std::int64_t n) {
  pack_body(row, codes, n);
}
void pack_genotypes_i1_w8(std::span<std::int64_t> row, std::span<const std::int8_t> codes, std::int64_t n) {
  pack_body(row, codes, n);
}

void unpack_genotypes_i1(std::span<const std::int32_t> row, std::span<std::int8_t> values, std::int64_t n) {
  unpack_body(row, values, n, byte_values_i1);
}
void unpack_genotypes_i4(std::span<const std::int32_t> row, std::span<std::int32_t> values, std::int64_t n) {
  unpack_body(row, values, n, byte_values_i4);
}
void unpack_genotypes_i1_w8(std::span<const std::int64_t> row, std::span<std::int8_t> values, std::int64_t n) {
  unpack_body(row, values, n, byte_values_i1);
}
void unpack_genotypes_i4_w8(std::span<const std::int64_t> row, std::span<std::int32_t> values, std::int64_t n) {
  unpack_body(row, values, n, byte_values_i4);
}

void unpack_genotypes_r8(std::span<const std::int32_t> row, std::int64_t nw, std::span<double> values, std::int64_t n) {
  const idx count = std::clamp<idx>(n, 0, 16 * std::max<idx>(nw, 0));
  RT_CHECK_INDEX("packed row words", (count + 15) / 16, 0, static_cast<idx>(row.size()));
  RT_CHECK_INDEX("genotype values", count, 0, static_cast<idx>(values.size()));
  for (idx j = 0; j < count; ++j) {
    const int x = packed_code(row[static_cast<std::size_t>(j / 16)], j % 16);
    // 0, 1, 2 as they are; code 3 (both bits set) is 5.
    values[static_cast<std::size_t>(j)] = static_cast<double>(x + 2 * ((x >> 1) & x & 1));
  }
}

void decode_centred_z(std::span<const std::int32_t> row, std::int64_t n, std::span<const double, 4> v,
                      std::span<const double> c, std::span<double> z, double& sumsq) {
  decode_body(row, n, v, c, z, sumsq);
}
void decode_centred_z_w8(std::span<const std::int64_t> row, std::int64_t n, std::span<const double, 4> v,
                         std::span<const double> c, std::span<double> z, double& sumsq) {
  decode_body(row, n, v, c, z, sumsq);
}

} // namespace genotypes
