// Benchmark support for the genotype benchmarks: sizes from the environment, a small generator, and
// genotype codes written as a PLINK .bed/.bim/.fam set for the outside reference.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/array.hpp"

namespace benchsupport {

// The positive integer in environment variable name, else fallback.
inline int env_size(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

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

// Writes the codes (ngen x nsnp, 0, 1, 2 and 5 missing) as the .bed file path: SNP-major, four
// genotypes a byte from the low bits: 00 code 0, 10 code 1, 11 code 2, 01 missing.
inline void write_bed(const std::string& path, const rt::Matrix<std::int8_t>& codes) {
  const std::int64_t ngen = codes.rows(), nsnp = codes.cols();
  std::ofstream bed(path, std::ios::binary);
  const char magic[3] = {0x6c, 0x1b, 0x01};
  bed.write(magic, 3);
  std::vector<char> buf(static_cast<std::size_t>((ngen + 3) / 4));
  static constexpr unsigned char two[6] = {0, 2, 3, 0, 0, 1};
  for (std::int64_t j = 1; j <= nsnp; ++j) {
    const std::int8_t* col = codes.col(j);
    std::fill(buf.begin(), buf.end(), 0);
    for (std::int64_t i = 0; i < ngen; ++i)
      buf[static_cast<std::size_t>(i / 4)] = static_cast<char>(buf[static_cast<std::size_t>(i / 4)] | (two[col[i]] << (2 * (i % 4))));
    bed.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
}

// Writes bfile.bed, .bim and .fam of the codes (ngen x nsnp, 0, 1, 2 and 5 missing): animal i has
// the identifier id[i], parents sire[i] and dam[i] (0 unknown) and sex sex[i] (vectors indexed
// from 1); SNP j is snp<j> on chromosome 1 + (j - 1) * 22 / nsnp at position 1000 j.
inline void write_bfile(const std::string& bfile, const rt::Matrix<std::int8_t>& codes, const std::vector<std::int32_t>& id,
                        const std::vector<std::int32_t>& sire, const std::vector<std::int32_t>& dam,
                        const std::vector<std::int32_t>& sex) {
  const std::int64_t ngen = codes.rows(), nsnp = codes.cols();
  {
    std::ofstream fam(bfile + ".fam");
    for (std::size_t i = 1; i <= static_cast<std::size_t>(ngen); ++i)
      fam << "1 " << id[i] << ' ' << sire[i] << ' ' << dam[i] << ' ' << sex[i] << " -9\n";
    std::ofstream bim(bfile + ".bim");
    for (std::int64_t j = 1; j <= nsnp; ++j) bim << 1 + (j - 1) * 22 / nsnp << " snp" << j << " 0 " << j * 1000 << " A C\n";
  }
  write_bed(bfile + ".bed", codes);
}

} // namespace benchsupport
