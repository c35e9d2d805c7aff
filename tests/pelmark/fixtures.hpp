// Pelmark test fixtures: SNP-file records, genotype strings and the lines of a run's output.
#pragma once
#include <cstdint>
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
