// Strict input: numbers that read whole, finite values, lengths, ranges and non-empty inputs.
#include "strict.hpp"

#include <cmath>

#include "common/lines.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {
// Blanks, TABs and carriage returns around a word are no part of it.
std::string_view bare(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  // A word of nothing but blanks has to leave here, since substr with npos as its start would
  // throw.
  if (b == std::string_view::npos) return {};
  // For " 12\r" the first kept index is 1 and the last is 2, so the length is 2-1+1 = 2.
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string quoted(std::string_view s) {
  std::string q = "\"";
  q += s;
  q += '"';
  return q;
}

// Common exit of the input checks below; an empty where leaves out the colon and the place.
[[noreturn]] void fail(std::string text, std::string_view where) {
  if (!where.empty()) {
    text += ": ";
    text += where;
  }
  rt::io_fail(text);
}
} // namespace

std::string where_in(std::string_view file, std::int64_t line) {
  std::string w = "file ";
  w += trim(file);
  if (line > 0) {
    w += ", line ";
    w += std::to_string(line);
  }
  return w;
}

// Call it before reading further on the unit, or the message names a later line.
std::string where_on(int unit) { return where_in(rt::name_of(unit), rt::lines_read(unit)); }

double read_real(std::string_view word, std::string_view where) {
  const std::string_view w = bare(word);
  double v = 0;
  // v is tested for finiteness only once the parse has succeeded.
  if (!rt::parse_real(w, v) || !std::isfinite(v)) fail("Value " + quoted(w) + " does not read as a real number", where);
  return v;
}

float read_real4(std::string_view word, std::string_view where) {
  const std::string_view w = bare(word);
  float v = 0;
  // Parsing straight into a float applies single-precision limits: 1e39 would pass as a double but
  // stops here.
  if (!rt::parse_real(w, v) || !std::isfinite(v)) fail("Value " + quoted(w) + " does not read as a real number", where);
  return v;
}

std::int64_t read_int(std::string_view word, std::string_view where, std::int64_t lo, std::int64_t hi) {
  const std::string_view w = bare(word);
  std::int64_t v = 0;
  // The value is held in 64 bits while it is compared, so 4294967298 is refused by the default
  // range instead of wrapping to 2 in a 32-bit count.
  if (!rt::parse_int(w, v) || v < lo || v > hi) {
    std::string text = "Value " + quoted(w) + " does not read as an integer from ";
    text += std::to_string(lo);
    text += " to ";
    text += std::to_string(hi);
    fail(std::move(text), where);
  }
  return v;
}

void require_finite(double v, std::string_view what, std::string_view where) {
  if (std::isfinite(v)) return;
  std::string text(what);
  text += " is not a finite number (";
  // Finite values have already returned, so whatever is not NaN is an infinity and its sign picks
  // the word.
  text += std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
  text += ")";
  fail(std::move(text), where);
}

void non_finite_output(double v, std::string_view output, std::int64_t line, int field) {
  std::string text = "Output " + quoted(trim(output)) + ": line " + std::to_string(line);
  if (field > 0) text += ", field " + std::to_string(field);
  text += " holds ";
  text += std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
  text += ", not a finite number";
  // Goes to rt::fail and not to the local fail, because a computed value is no input failure and
  // ends with a different exit status.
  rt::fail(text);
}

void require_id_length(std::string_view id, std::int64_t max, std::string_view where) {
  // The length counts bytes, with blanks included. The cast keeps the comparison signed, so a
  // negative max is not taken for a huge one.
  if (static_cast<std::int64_t>(id.size()) <= max) return;
  std::string text = "ID too long: " + quoted(id) + " has ";
  text += std::to_string(id.size());
  text += " characters, more than ";
  text += std::to_string(max);
  fail(std::move(text), where);
}

void require_name_length(std::string_view name, std::string_view what) {
  // A name of exactly name_len characters passes. The message gives the limit without repeating
  // the long name.
  if (static_cast<std::int64_t>(trim_right(name).size()) <= name_len) return;
  std::string text(what);
  text += " name too long (more than ";
  text += std::to_string(name_len);
  text += " characters)";
  fail(std::move(text), "");
}

void require_records(std::int64_t count, std::string_view what, std::string_view file) {
  if (count > 0) return;
  std::string text = "No ";
  text += what;
  text += " in file ";
  text += trim(file);
  // The file is already part of the text, so where stays empty.
  fail(std::move(text), "");
}

void require_range(std::int64_t v, std::int64_t lo, std::int64_t hi, std::string_view what, std::string_view where) {
  // Both bounds are allowed values; when lo is above hi, every v stops.
  if (v >= lo && v <= hi) return;
  std::string text(what);
  text += " ";
  text += std::to_string(v);
  text += " is outside ";
  text += std::to_string(lo);
  text += "..";
  text += std::to_string(hi);
  fail(std::move(text), where);
}

} // namespace common
