// OPTION lookup on the parameter file (unit 40) and the list of accepted keys and option names.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Length of a valid_options entry; longer keys are cut.
inline constexpr int valid_option_len = 250;

// Finds the first OPTION line of unit 40 (rewound first unless cont) whose key (second field)
// equals key exactly (case included, trailing blanks ignored). n = number of values (fields after
// the key), 0 without values, -1 when no such line remains (the arrays then untouched). Lines are
// read as 400-character texts with no comment rule ("#" is an ordinary field). Each caller entry i
// receives value i as a single-precision real (0 when not a number) and as a word cut to word_len;
// entries past n come back 0 and blank. At most 998 entries are filled, the rest of a longer array
// left 0 and blank; values past the caller's arrays are counted in n but not stored. With cont the
// search goes on after the line the last lookup matched.
void getoption(std::string_view key, int& n, std::span<float> values = {},
               std::span<std::string> words = {}, bool cont = false, int word_len = 400);

// getoption with the values widened to double precision; always rewinds.
void getoption_r8(std::string_view key, int& n, std::span<double> values,
                  std::span<std::string> words = {}, int word_len = 400);

// A setting with two key names: the values of whichever of a and b is given (at most 3 values and
// words of 100 characters; the rest of the caller's arrays 0 and blank). n = -1 when neither is.
// Writes "Both options were set " a " and " b and stops when both are given.
void getoption2(std::string_view a, std::string_view b, int& n, std::span<float> values,
                std::span<std::string> words, int word_len = 100);

// Reads unit 40 from its start and stops at the first OPTION line (at least 2 fields) whose key,
// cut to 50 characters, is not in list: writes an empty line, then as list-directed lines
// " ***** OPTION NOT valid for this program !!!! ", seven blanks and the key in double quotes, and
// a hint line. Returns otherwise, leaving unit 40 at its end.
void check_options(std::span<const std::string> list);

// Appends key (cut to 250 characters, trailing blanks dropped) to valid_options. No duplicate check.
void add_valid_option(std::string_view key);

// The accepted OPTION keys and command-line option names of this run, in registration order.
struct valid_option_list {
  std::vector<std::string> keys;
  // Empties the list (tests).
  void reset() { keys.clear(); }
};
valid_option_list& valid_options();

} // namespace common
