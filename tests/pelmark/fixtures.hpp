// Pelmark test fixtures: SNP-file records, genotype strings and the lines of a run's output.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/capture.hpp"

namespace pelmarktest {

// A record of the SNP file: the identifier (and with chips its chip number) in a field of 30
// columns, then the genotype string, which so starts in column 31 and reaches past column 50 (where
// the layout check looks for the start of the strings) from 20 codes on.
inline std::string snp_line(const std::string& head, const std::string& codes) {
  std::string s = head;
  s.resize(30, ' ');
  return s + codes + "\n";
}

// A genotype string of n codes 0, 1, 2 and 5 from a seed (every code appears).
inline std::string codes_of(int n, std::uint32_t seed) {
  static const char digits[] = "01225";
  std::string s;
  for (int j = 0; j < n; ++j) {
    seed = seed * 1664525u + 1013904223u;
    s += digits[(seed >> 24) % 5];
  }
  return s;
}

// The lines of text from the first one equal to from up to (not including) the first later one
// that begins with until.
inline std::vector<std::string> block_of(const std::string& text, const std::string& from, const std::string& until) {
  std::vector<std::string> r;
  bool on = false;
  for (const auto& l : testsupport::lines_of(text)) {
    if (on && l.rfind(until, 0) == 0) break;
    if (on) r.push_back(l);
    if (!on && l == from) on = true;
  }
  return r;
}

// A chips file of 30 SNP lines s1..s30: chip A carries every SNP at positions 1..30 in file order,
// chip B 24 of them (not s5, s10, ..., s30) at positions 24, 23, ..., 1.
inline int chip_a_position(int i) { return i; }
inline int chip_b_position(int i) { return i % 5 == 0 ? 0 : 24 - (i - 1 - (i - 1) / 5) ; }
inline std::string chips_file() {
  std::string t = "snp_id chr pos chip_A Chip_b\n";
  for (int i = 1; i <= 30; ++i)
    t += "s" + std::to_string(i) + " 1 " + std::to_string(100 * i) + " " + std::to_string(chip_a_position(i)) + " " +
         std::to_string(chip_b_position(i)) + "\n";
  return t;
}

// The .bim and the SNP-major .bed of a binary fileset of genotype strings (one per sample, in the
// order of its .fam): SNPs s1, s2, ... on chromosome 1, alleles A and C; codes 0, 1, 2 as the
// counts of C, 5 missing.
inline void write_bed_bim(const std::filesystem::path& base, const std::vector<std::string>& codes) {
  const std::size_t n = codes.size(), m = n ? codes[0].size() : 0;
  std::ofstream bim(base.string() + ".bim");
  for (std::size_t j = 1; j <= m; ++j) bim << "1 s" << j << " 0 " << j * 100 << " A C\n";
  std::ofstream bed(base.string() + ".bed", std::ios::binary);
  bed.put(0x6c).put(0x1b).put(0x01);
  const int two[6] = {0, 2, 3, 1, 1, 1};
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i0 = 0; i0 < n; i0 += 4) {
      int byte = 0;
      for (std::size_t i = i0; i < std::min(n, i0 + 4); ++i) byte |= two[codes[i][j] - '0'] << (2 * (i - i0));
      bed.put(static_cast<char>(byte));
    }
}

// The path of an outside program installed in /usr/bin or /usr/local/bin, empty when absent.
inline std::string installed(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
    if (std::filesystem::exists(dir + name)) return dir + name;
  return {};
}

inline bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : testsupport::lines_of(text))
    if (l == line) return true;
  return false;
}

inline std::string pad(const std::string& s, std::size_t n) {
  std::string r = s;
  r.resize(n, ' ');
  return r;
}

} // namespace pelmarktest
