// Benchmark support for genotype data: sizes from the environment, a small random generator, and
// genotype codes as a PLINK .bed file, so that plink1.9 and plink2 time their commands on the very
// genotypes our kernels see.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/array.hpp"

namespace benchsupport {

// The positive integer in the environment variable name, else fallback.
inline std::int64_t env_size(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && std::atoll(v) > 0 ? std::atoll(v) : fallback;
}

// Marsaglia's xorshift64* generator.
struct xorshift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
  // True with probability p16 / 65536.
  bool chance(std::uint32_t p16) { return (next() >> 48) < p16; }
};

// Writes the codes (animals x SNPs, 0, 1, 2 and 5 missing) SNP-major to path: the three magic bytes,
// then per SNP four genotypes a byte from the low bits: 00 code 0, 10 code 1, 11 code 2, 01 missing.
inline void write_bed(const std::string& path, const rt::Matrix<std::int8_t>& codes) {
  std::ofstream bed(path, std::ios::binary);
  const char magic[3] = {0x6c, 0x1b, 0x01};
  bed.write(magic, 3);
  const std::int64_t animals = codes.rows();
  std::vector<char> buf(static_cast<std::size_t>((animals + 3) / 4));
  static constexpr unsigned char two[6] = {0, 2, 3, 0, 0, 1};
  for (std::int64_t j = 1; j <= codes.cols(); ++j) {
    const std::int8_t* col = codes.col(j);
    std::fill(buf.begin(), buf.end(), 0);
    for (std::int64_t i = 0; i < animals; ++i)
      buf[static_cast<std::size_t>(i / 4)] = static_cast<char>(buf[static_cast<std::size_t>(i / 4)] | (two[col[i]] << (2 * (i % 4))));
    bed.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
}

} // namespace benchsupport
