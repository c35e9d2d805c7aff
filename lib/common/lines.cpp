// Line reader and field splitting: nums (integers and words), nums2 (reals and words), the line
// readers over units, and the integer/text conversions of the family.
#include "lines.hpp"

#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"

#include <algorithm>
#include <charconv>

#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// The three lines that refuse a line with more fields than the caller has room for.
[[noreturn]] void too_many_fields(const char* who, std::string_view line, std::int64_t m) {
  rt::print(std::string("Error in ") + who + " splitting string starting: ");
  rt::print(line.substr(0, 80));
  rt::fail("into m:", static_cast<std::int32_t>(m), "items");
}

// A negative len means no limit, while 0 gives an empty view.
std::string_view cut(std::string_view s, int len) {
  return len >= 0 && s.size() > static_cast<std::size_t>(len) ? s.substr(0, static_cast<std::size_t>(len)) : s;
}

// Only the space character counts as blank here; a tab stays in the text.
std::string_view drop_leading_blanks(std::string_view s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// Reads the next line cut to line_len with its leading blanks removed; false at the end.
// With comments, lines whose first non-blank character is "#" are skipped and the rest is cut
// at the first "#".
bool read_model_line(int unit, std::string& buf, std::string_view& line, bool comments) {
  for (;;) {
    if (rt::read_line(unit, buf) != rt::ReadStatus::ok) return false;
    // The cut comes first, so leading blanks use up part of line_len.
    line = drop_leading_blanks(cut(buf, line_len));
    if (!comments) return true;
    // A blank line is not skipped: it is returned empty and ends up as zero fields.
    if (!line.empty() && line[0] == '#') continue;
    // "5 7 # note" keeps "5 7 ", which still splits into two fields.
    if (std::size_t h = line.find('#'); h != std::string_view::npos) line = line.substr(0, h);
    return true;
  }
}

} // namespace

std::string_view trim_right(std::string_view s) {
  std::size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view trim(std::string_view s) { return trim_right(drop_leading_blanks(s)); }

// Conversion ends quietly at the first character that is not a digit: "12ab" gives 12, while "+5",
// "-" and an empty text give 0. "4294967297" wraps to 1.
std::int32_t text_to_int(std::string_view text, int length) {
  if (length <= 0) return 0;
  text = text.substr(0, std::min(text.size(), static_cast<std::size_t>(length)));
  std::size_t i = 0;
  bool neg = false;
  if (i < text.size() && text[i] == '-') {
    neg = true;
    ++i;
  }
  std::uint32_t v = 0; // unsigned: past the 32-bit range the value wraps instead of overflowing
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + static_cast<std::uint32_t>(text[i] - '0');
  // Negating the unsigned value also covers -2147483648, whose positive counterpart does not fit
  // in 32 bits.
  if (neg) v = 0u - v;
  return static_cast<std::int32_t>(v);
}

float field_to_real(std::string_view field) {
  // Characters beyond the 12th are ignored, even when they hold the exponent: "123456789012E3" is
  // read without its "E3". Each character read adds at most one to buf, so 16 places are enough.
  field = trim_right(field.substr(0, std::min<std::size_t>(field.size(), 12)));
  // Check the shape and build the text from_chars takes: no plus sign, E for a D exponent.
  char buf[16];
  std::size_t k = 0, i = 0, n = field.size();
  if (i < n && (field[i] == '+' || field[i] == '-')) {
    if (field[i] == '-') buf[k++] = '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < n && field[i] >= '0' && field[i] <= '9') buf[k++] = field[i++], ++digits;
  if (i < n && field[i] == '.') {
    buf[k++] = field[i++];
    while (i < n && field[i] >= '0' && field[i] <= '9') buf[k++] = field[i++], ++digits;
  }
  // A sign or a point alone is not a number.
  if (digits == 0) return 0.0f;
  if (i < n && (field[i] == 'E' || field[i] == 'e' || field[i] == 'D' || field[i] == 'd')) {
    // "1.5D+03" is passed on as "1.5e03" and gives 1500.
    buf[k++] = 'e';
    ++i;
    if (i < n && (field[i] == '+' || field[i] == '-')) {
      if (field[i] == '-') buf[k++] = '-';
      ++i;
    }
    std::size_t ed = 0;
    while (i < n && field[i] >= '0' && field[i] <= '9') buf[k++] = field[i++], ++ed;
    if (ed == 0) return 0.0f;
  }
  // Anything left over makes the whole field 0: "12ab" is 0 here, although text_to_int reads 12
  // from it.
  if (i != n) return 0.0f;
  float v = 0.0f;
  if (!rt::parse_real(std::string_view(buf, k), v)) return 0.0f; // out of range reads as no number
  return v;
}

void nums(std::string_view line, std::span<std::int32_t> ints, std::span<std::string> words, int m,
          int& n, int word_len) {
  // The smallest of m and the two sizes is the limit, so neither span is indexed past its end.
  // With a limit of 0 the first field already stops the run.
  std::int64_t cap = std::max(0, m);
  cap = std::min<std::int64_t>({cap, static_cast<std::int64_t>(ints.size()), static_cast<std::int64_t>(words.size())});
  for (std::int64_t i = 0; i < cap; ++i) words[static_cast<std::size_t>(i)].clear();
  std::int64_t count = 0;
  rt::for_each_field(line, rt::separators::blanks, [&](std::string_view f) {
    ++count;
    if (count > cap) too_many_fields("nums", line, cap);
    auto at = static_cast<std::size_t>(count - 1);
    words[at].assign(cut(f, word_len));
    // The length tested is that of the whole field, not of the word cut to word_len. A field of 11
    // or more characters, "-1234567890" included, leaves its entry of ints as the caller had it,
    // and entries past the last field are not reset either.
    if (f.size() <= 10) ints[at] = text_to_int(f);
  });
  n = static_cast<int>(count);
}

// Either span may be empty, and that form of the fields is then left out; split_id_record asks for
// words only in this way. With both empty the fields are merely counted, without a limit. Unlike
// nums, this clears every entry of both spans first.
void nums2(std::string_view line, int& n, std::span<float> reals, std::span<std::string> words, int word_len) {
  for (auto& w : words) w.clear();
  std::fill(reals.begin(), reals.end(), 0.0f);
  std::size_t count = 0;
  rt::for_each_field(line, rt::separators::blanks, [&](std::string_view f) {
    ++count;
    if (!words.empty()) {
      // The check must precede the assignment, which would otherwise write past the end of words.
      if (count > words.size()) too_many_fields("nums2", line, static_cast<std::int64_t>(words.size()));
      words[count - 1].assign(cut(f, word_len));
    }
    if (!reals.empty()) {
      if (count > reals.size()) too_many_fields("nums2", line, static_cast<std::int64_t>(reals.size()));
      reals[count - 1] = field_to_real(f);
    }
  });
  n = static_cast<int>(count);
}

void getline_skip_comments(int unit, std::span<std::int32_t> ints, std::span<std::string> words,
                           int& n, bool keep, int word_len) {
  std::string buf;
  std::string_view line;
  if (!read_model_line(unit, buf, line, !keep)) {
    // -1 marks that no line could be read, as distinct from 0 for a blank line; ints and words
    // keep their earlier contents.
    n = -1;
    return;
  }
  nums(line, ints, words, static_cast<int>(std::min(ints.size(), words.size())), n, word_len);
}

void next_line(int unit, std::span<std::int32_t> ints, std::span<std::string> words, int& n, int word_len) {
  getline_skip_comments(unit, ints, words, n, false, word_len);
}

void getline_unit(int unit, std::span<std::int32_t> ints, std::span<std::string> words, int& n, int word_len) {
  // With keep set, "#" has no special meaning and its text is split into fields like any other.
  getline_skip_comments(unit, ints, words, n, true, word_len);
}

void getline_reals(int unit, std::span<float> reals, std::span<std::string> words, int& n, int word_len) {
  std::string buf;
  std::string_view line;
  // Comments are not removed here, so a "#" field counts as a field and its real value is 0.
  if (!read_model_line(unit, buf, line, false)) {
    n = -1;
    return;
  }
  nums2(line, n, reals, words, word_len);
}

// For the values 3 and -12 the text starts with "3 -12" and length is 5. With c at 0 or below,
// text is left alone and length is 0.
void ints_to_text(std::string& text, int& length, std::span<const std::int32_t> values, int c) {
  length = 0;
  if (c <= 0) return;
  if (static_cast<std::size_t>(c) > values.size()) {
    rt::fail("ints_to_text: ", c, " integers asked for, ", static_cast<std::int64_t>(values.size()), " given");
  }
  std::string s;
  for (int i = 0; i < c; ++i) {
    if (i > 0) s.push_back(' ');
    s += std::to_string(values[static_cast<std::size_t>(i)]);
  }
  // text grows when needed but never shrinks: "abcdefgh" would become "3 -12fgh". Only the first
  // length characters belong to the result.
  if (text.size() < s.size()) text.resize(s.size(), ' ');
  text.replace(0, s.size(), s);
  length = static_cast<int>(s.size());
}

} // namespace common
