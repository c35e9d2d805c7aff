// Tessaly status codes: the 60-character text of each code and the driver's status line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Statuses that the solver's steps return.
enum status_code : std::int32_t {
  st_ok = 0,
  st_no_memory = 1,         // a work array could not be obtained
  st_step = 3,              // the step code does not allow the operation
  st_arguments = 4,         // abnormal parameters or arguments
  st_size = 5,              // size mismatch, values outside the pattern
  st_ordering = 6,          // inconsistent perm and iperm, unknown ordering method
  st_symfac = 7,
  st_numfac = 8,
  st_inverse = 9,
  st_logdet = 10,
  st_factor_type = 11,
  st_solution = 13,
  st_save = 14,
  st_load = 15,
  st_missing_argument = 20,
  st_exclusive = 21,
  st_parameter = 22,
  st_task = 23,
  st_overflow = 90,
  st_input = 91,
  st_order_overflow = 92,
};

// Length of a status text.
inline constexpr std::size_t status_length = 60;

// The text of a status, blank-padded or cut to 60 characters; a code without a text reads
// "Unknown error --- please contact the author; code=" and the code.
std::string status_text(std::int32_t status);

// The driver's line after a step: for a non-zero status at |level| >= 1, or for status 0 at
// |level| >= 3, " TessalyPak: " and the tag (trailing blanks cut), a blank and the status text
// (trailing blanks cut); without a tag the text alone. A non-zero status at a negative level
// stops the run after the line.
void print_status(std::int32_t status, std::int32_t level, std::optional<std::string_view> tag = std::nullopt);

} // namespace tessaly
