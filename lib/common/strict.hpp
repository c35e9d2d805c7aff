// Strict input: values from options and files that must read whole, fit their type and be finite;
// identifiers and names that must fit; counts that must stay in range; inputs that must hold
// records. Each failure is an input/output failure (exit status 2) whose message, on standard
// error, names where the value came from (an option, or a file and line). And the one check of
// the numbers a run computes for its outputs (a stop after an error, status 1).
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace common {

// Longest file name held whole (the system's path limit); a longer one stops.
inline constexpr int name_len = 4096;

// "file NAME, line N" ("file NAME" when line <= 0), for the where of the routines below.
std::string where_in(std::string_view file, std::int64_t line);
// where_in for the last line read on a formatted unit: its file and rt::lines_read.
std::string where_on(int unit);

// The word (blanks, TABs and carriage returns around it ignored) as a number. All of it must read as one, fit the type and,
// for reals, be finite ("abc", "2abc", "1e39" for single precision, "nan" stop); an integer must
// moreover lie in lo..hi ("2.9" and "4294967298" for a 4-byte count stop). Stops with
// Value "word" does not read as <a real number | an integer from lo to hi>: where
double read_real(std::string_view word, std::string_view where);
float read_real4(std::string_view word, std::string_view where);
std::int64_t read_int(std::string_view word, std::string_view where,
                      std::int64_t lo = std::numeric_limits<std::int32_t>::min(),
                      std::int64_t hi = std::numeric_limits<std::int32_t>::max());

// Stops when v is NaN or infinite: what " is not a finite number (" v "): " where.
void require_finite(double v, std::string_view what, std::string_view where);

// A value a run computed for an output must be a finite number: a run never ends as a success
// with NaN or an infinity in an output. Stops the run (status 1, before the value is written; the
// output still open then does not replace the file under its name) with
// Output "file": line L, field F holds NaN, not a finite number
// field 0 leaves the field out.
[[noreturn]] void non_finite_output(double v, std::string_view output, std::int64_t line, int field);
inline void require_finite_output(double v, std::string_view output, std::int64_t line, int field) {
  if (!std::isfinite(v)) non_finite_output(v, output, line, field);
}

// Stops when an identifier is longer than max characters:
// ID too long: "id" has n characters, more than max: where
void require_id_length(std::string_view id, std::int64_t max, std::string_view where);

// Stops when a file name (trailing blanks ignored) is longer than name_len: what " name too long".
void require_name_length(std::string_view name, std::string_view what);

// Stops when a required input yields no record: "No " what " in file " file.
void require_records(std::int64_t count, std::string_view what, std::string_view file);

// Stops when a count or size is outside lo..hi: what " " v " is outside " lo ".." hi ": " where.
void require_range(std::int64_t v, std::int64_t lo, std::int64_t hi, std::string_view what, std::string_view where);

} // namespace common
