// Command-line options: "--name" followed by its values, their validation, lookup and echo.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace common {

// Stops at the first command-line argument (leading blanks removed) that begins with a minus sign
// and is not in valid_options (exact, case included): writes "Command argument NOT valid: " and the
// argument. A negative number given as a value is rejected too unless it is registered.
void check_cmd_options();

// Finds the first argument equal to name and returns the arguments after it, up to the next one
// beginning with two minus signs, as words (cut to word_len) and as single-precision numbers (0 when
// not a number). Given arrays are cleared first; an empty span is "not given". n = number of values,
// 0 for an option without values, -1 when the option is absent. Writes a message and stops when the
// option has more values than a given array holds.
void get_cmd_option(std::string_view name, int& n, std::span<float> numbers = {},
                    std::span<std::string> words = {}, int word_len = 250);

// Writes one line: four blanks, the name, then a blank and each of the first n words (trimmed).
void print_cmd_option(std::string_view name, int n, std::span<const std::string> words);

// One option of a program's --help listing: its name, its argument as the user writes it (empty for
// an option without one) and one line on what it does.
struct option_help {
  std::string_view name;
  std::string_view argument;
  std::string_view text;
};

// Registers the name of every option of a listing with add_valid_option, so that the options the
// validator accepts are the ones the help lists.
void add_valid_options(std::span<const option_help> options);

// Writes a listing: an empty line and "  OPTIONS", then one line per option: four blanks, the name
// and its argument in a column as wide as the widest, two blanks and the text.
void print_option_help(std::span<const option_help> options);

// Writes the line that a usage stop ends with: " Try "<program> --help" for the list of options."
void print_help_hint(std::string_view program);

// The values of one option as a program looks them up: room for 10 values, each held as a word
// (whole up to common::name_len characters) and as a single-precision number.
struct cmd_values {
  std::string name;
  int n = -1;  // number of values, -1 when the option is absent
  std::array<float, 10> numbers{};
  std::array<std::string, 10> words;

  // Looks the option up with get_cmd_option; true when it is present.
  bool find(std::string_view option);
  // Echoes the option and its values with print_cmd_option.
  void echo() const;
  // find, and echo when the option is present.
  bool get(std::string_view option);
  // The first value without its leading and trailing blanks.
  std::string_view first() const;
};

} // namespace common
