// Alphanumeric animal identifiers: fixed-length identifiers, the missing-parent code, the length
// report, the list-line reader and the parent checks.
#include "identifiers.hpp"

#include <algorithm>

#include "common/lines.hpp"
#include "common/strict.hpp"
#include "common/timers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

// A negative nlen counts as 0 and gives an empty string. With nlen 6 "AB12" gets two blanks, with
// nlen 3 it becomes "AB1". The cut is silent, so a caller that must not shorten an identifier runs
// check_id_lengths first, as read_list_id does.
std::string pad_id(std::string_view id, int nlen) {
  const std::size_t len = static_cast<std::size_t>(std::max(nlen, 0));
  std::string s(id.substr(0, std::min(id.size(), len)));
  s.resize(len, ' ');
  return s;
}

// The search also finds nothing in an empty string, so that counts as missing. "000" and " 0 " are
// missing, "00A" is not.
bool is_missing_id(std::string_view id) { return id.find_first_not_of("0 ") == std::string_view::npos; }

std::string missing_parent_codes(int nlen, bool print, int msglev) {
  const std::size_t len = static_cast<std::size_t>(std::max(nlen, 0));
  std::string blank(len, ' ');
  if (print) {
    rt::write_line(6, "");
    rt::write(6, "(a,i0)", " Maximum length for alphanumeric fields: ", nlen);
    if (msglev > 25) {
      rt::write_line(6, " Codes for missing parents:");
      std::string zero_first = blank, zero_last = blank;
      // With nlen 0 there is no first or last character to set, and len - 1 would wrap around.
      if (len > 0) {
        zero_first[0] = '0';
        zero_last[len - 1] = '0';
      }
      // For nlen 3 these are "   ", "0  ", "  0" and "000". They are samples: is_missing_id
      // accepts other mixes, such as "0 0".
      for (const std::string& c : {blank, zero_first, zero_last, std::string(len, '0')})
        rt::write_line(6, "    \"" + c + "\"");
    }
  }
  return blank;
}

void check_id_lengths(std::span<const std::string> words, int nlen, int unit) {
  // The where text only when it is needed: the check runs on every record of a pedigree.
  for (const auto& w : words)
    if (static_cast<std::int64_t>(trim_right(w).size()) > nlen) check_id_lengths(words, nlen, where_on(unit));
}

void check_id_lengths(std::span<const std::string> words, int nlen, std::string_view where) {
  std::vector<std::size_t> len;
  std::size_t longest = 0;
  bool bad = false;
  // Every word is measured before the decision, because the report pads to the longest of them and
  // lists all the lengths.
  for (const auto& w : words) {
    len.push_back(trim_right(w).size());
    longest = std::max(longest, len.back());
    if (static_cast<std::int64_t>(len.back()) > nlen) bad = true;
  }
  if (!bad) return;
  rt::write_line(6, "");
  rt::write_line(6, "   Error!! Id with length > nlen was found");
  rt::write_line(6, "   Use --alpha_size paramter !!!");
  std::string line = "     ";
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::string w(trim_right(words[k]));
    w.resize(longest, ' ');
    line += w + ' ';
    // The second condition leaves the last group to the write after the loop. For 20 words the
    // line breaks after the 10th only; without it a line of blanks would follow the 20th.
    if ((k + 1) % 10 == 0 && k + 1 < words.size()) {
      rt::write_line(6, line);
      line = "     ";
    }
  }
  rt::write_line(6, line);
  std::string l = "   Lengths: ";
  for (std::size_t x : len) l += std::to_string(x) + ' ';
  rt::write_line(6, l);
  rt::write(6, "(a,i0)", "   nlen: ", nlen);
  rt::write_line(6, " ID too long in " + std::string(where));
  rt::stop();
}

int split_id_record(std::string_view record, std::span<std::string> words) {
  // A field that straddles the limit loses its tail here. No word is shortened again afterwards,
  // since id_word_len equals id_line_len.
  if (record.size() > static_cast<std::size_t>(id_line_len)) record = record.substr(0, id_line_len);
  int n = 0;
  nums2(record, n, {}, words, id_word_len);
  return n;
}

bool read_list_id(int unit, int nlen, std::string& id, std::span<std::string> words) {
  std::string_view rec;
  if (rt::read_line_view(unit, rec) != rt::ReadStatus::ok) return false;
  split_id_record(rec, words);  // clears the words first: an empty line leaves words[0] blank
  // Only the first field has to be an identifier, so the others may be longer than nlen. words
  // needs at least one entry for this line and the next.
  check_id_lengths(words.first(1), nlen, unit);
  // Longer identifiers have ended the run by now, so pad_id can only add blanks.
  id = pad_id(words[0], nlen);
  return true;
}

bool id_length_fits(int nlen) {
  if (nlen <= max_id_len) return true;
  rt::write(6, "(a,i0)", "     nlen: ", nlen);
  rt::write(6, "(a,i0)", "     maxnlen: ", max_id_len);
  return false;
}

// The comparisons are exact, so the three identifiers and code must be padded to the same length:
// "A1" and "A1  " would count as different animals.
int check_parents(std::string& animal, std::string& sire, std::string& dam, const std::string& code,
                  std::string_view tag_prefix, int unit) {
  // Codes come first so that different spellings of unknown, such as "0" and blanks, compare equal
  // below.
  for (std::string* id : {&animal, &sire, &dam})
    if (is_missing_id(*id)) *id = code;
  int faults = 0;
  auto fault = [&](std::string_view tag) {
    ++faults;
    if (unit >= 0) {
      std::string line(tag_prefix);
      line += tag;
      for (const std::string* id : {&animal, &sire, &dam}) {
        line += ' ';
        line += *id;
      }
      rt::write_line(unit, line);
    }
    // Resetting after the line is written keeps the offending identifiers in the report. It also
    // silences later checks: for animal, sire and dam all "A1", the first test counts a fault, and
    // the other two then see only code, so the result is 1.
    sire = code;
    dam = code;
  };
  if (animal == sire) fault("ID_equal_sireID");
  if (animal == dam) fault("ID_equal_damID");
  // Two unknown parents are both code and must not count as a fault.
  if (sire == dam && sire != code) fault("sireID_equal_damID");
  return faults;
}

void pedigree_read_summary(std::string_view ped_file, std::int64_t records, std::int32_t animals,
                           std::int32_t table_records, float t0, std::int32_t errors, std::string_view errors_file) {
  if (animals != table_records) {
    rt::fail("Error in Hashing");
  }
  // The difference is meaningful only when t0 was also taken from cputime.
  const float t1 = cputime();
  rt::write_line(6, "");
  rt::write(6, "(a,f0.3)", " Elapsed time for reading and hash: ", t1 - t0);
  rt::write_line(6, "");
  rt::write_line(6, " Pedigree file \"" + std::string(trim_right(ped_file)) + "\": " + std::to_string(records) + " records");
  rt::write_line(6, "");
  rt::write(6, "(a,i0)", " Total number of animals in pedigre: ", animals);
  if (errors > 0) {
    rt::write_line(6, "");
    rt::write(6, "(a,i0)", " Animals with pedigree errors: ", errors);
    rt::write_line(6, " Check file: \"" + std::string(errors_file) + "\"");
  }
}

} // namespace common
