// Field splitting of text lines: the separator sets of the suite's text layouts and one splitter
// that finds the fields of a line as views into it.
//
// A field is a run of characters that are not separators; runs of separators (and separators at
// the ends of the line) only part fields, so there are no empty fields. The splitter classifies
// long lines 64 characters at a time (short ones character by character, which is faster for
// them), so that files of millions of lines (vendor reports, genotype and data files) split at
// the speed of reading them; it allocates nothing once its field table holds the fields a line
// keeps, and it never stops, so worker threads may use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rt {

// The separator sets.
enum class separators : std::uint8_t {
  blanks,      // ' ' only: parameter and model lines, option lists (a TAB belongs to its field)
  blanks_tabs, // ' ' and TAB: vendor reports
  free_format, // ' ', ',', TAB and '\r': numeric records read field by field
};

// The fields of the line split last. Views point into that line and stay valid while it does.
class fields {
public:
  // Splits line at sep. Keeps the first `keep` fields (all with keep < 0) and counts all of them.
  void split(std::string_view line, separators sep, std::int64_t keep = -1);
  // Splits only the first keep fields of line: the scan ends after the keep-th field, and count()
  // is the number of fields found, at most keep (a reader that needs a line's first fields only).
  // readable: the bytes from the line's start that may be read (the line lies in a larger buffer);
  // with 64 or more a short line is read in place rather than copied.
  void split_prefix(std::string_view line, separators sep, std::int64_t keep, std::size_t readable = 0);
  // Number of fields of the line (also those not kept; after split_prefix, those found).
  std::int64_t count() const { return count_; }
  // Number of fields kept: min(keep, count()).
  std::int64_t kept() const { return kept_; }
  // Field k (0-based) when kept; empty otherwise.
  std::string_view operator[](std::int64_t k) const {
    return k >= 0 && k < kept_ ? f_[static_cast<std::size_t>(k)] : std::string_view();
  }
  auto begin() const { return f_.begin(); }
  auto end() const { return f_.begin() + kept_; }

private:
  // Lines shorter than one 64-character word are split from that word's masks alone, with no
  // branch per character; lines from there to scalar_below character by character, which for them
  // is faster than the masks of two words (bench/fields_bench).
  static constexpr std::size_t word = 64;
  static constexpr std::size_t scalar_below = 96;
  template <separators sep, bool prefix> void split_word(std::string_view line, std::int64_t keep, bool in_place);
  template <separators sep, bool prefix> void split_scalar(std::string_view line, std::int64_t keep);
  template <separators sep, bool prefix> void split_masks(std::string_view line, std::int64_t keep);
  template <bool prefix> void split_at(std::string_view line, separators sep, std::int64_t keep, bool in_place);
  std::vector<std::string_view> f_;
  std::int64_t count_ = 0, kept_ = 0;
};

// Calls f(field) for each field of line in order (no table; for one pass over the fields).
template <class F>
void for_each_field(std::string_view line, separators sep, F&& f);

// True when c separates fields in the set sep.
constexpr bool is_separator(char c, separators sep) {
  switch (sep) {
  case separators::blanks: return c == ' ';
  case separators::blanks_tabs: return c == ' ' || c == '\t';
  case separators::free_format: return c == ' ' || c == ',' || c == '\t' || c == '\r';
  }
  return false;
}

template <class F>
void for_each_field(std::string_view line, separators sep, F&& f) {
  std::size_t i = 0;
  const std::size_t e = line.size();
  while (i < e) {
    while (i < e && is_separator(line[i], sep)) ++i;
    if (i == e) break;
    std::size_t j = i;
    while (j < e && !is_separator(line[j], sep)) ++j;
    f(line.substr(i, j - i));
    i = j;
  }
}

} // namespace rt
