// Line reader and field splitting: one line of a unit split into integers, reals and words.
//
// Word arrays are std::span<std::string>: a word holds its field cut to the caller's word length,
// with no padding stored (a blank word is the empty string), so comparing words with the trailing
// blanks of fixed-length text ignored is comparing the strings. Integer and real arrays are the
// caller's; their sizes (with the word array's) bound the number of fields a line may hold.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

// Length of a line read by the line readers; longer lines are cut.
inline constexpr int line_len = 800;

// Reads the next line of unit that is not a comment line (first non-blank character "#"), cuts it
// at its first "#", and splits it with nums into ints and words (capacity: the smaller of the two
// array sizes; words cut to word_len). n = number of fields; n = -1 at the end of the file (or on
// a read error), the arrays then left as they were. A blank line gives n = 0. Stops (through nums)
// on a line with more fields than the capacity.
void next_line(int unit, std::span<std::int32_t> ints, std::span<std::string> words, int& n,
               int word_len = 40);

// As next_line; with keep the comment rule is not applied and every line is split as it stands
// (leading blanks removed).
void getline_skip_comments(int unit, std::span<std::int32_t> ints, std::span<std::string> words,
                           int& n, bool keep = false, int word_len = 40);

// The next line without the comment rule, split by nums (getline_skip_comments with keep).
void getline_unit(int unit, std::span<std::int32_t> ints, std::span<std::string> words, int& n,
                  int word_len = 40);

// The next line without the comment rule, split by nums2 into single-precision reals and words;
// n = -1 at the end of the file. An empty reals or words span means "not given".
void getline_reals(int unit, std::span<float> reals, std::span<std::string> words, int& n,
                   int word_len = line_len);

// Splits line at blanks (only blanks: a TAB or comma belongs to its field). The first m words are
// blanked first; ints are not cleared. Field k goes to words[k-1] (cut to word_len) and, when it has
// at most 10 characters, its value by the integer rule to ints[k-1] (a longer field leaves that
// entry as it was). n = number of fields. The capacity is m, lowered to the sizes of ints and words
// when they are shorter. More fields than the capacity: writes "Error in nums splitting string
// starting: ", the line's first 80 characters and "into m:" with the capacity and "items", and stops.
void nums(std::string_view line, std::span<std::int32_t> ints, std::span<std::string> words, int m,
          int& n, int word_len = 40);

// Splits line at blanks into words (cut to word_len) and single-precision reals (each field's
// first 12 characters read as a decimal number: sign, digits with an optional point, exponent by
// E or D; anything else gives 0). Given arrays are cleared first (blanks, zeros); an empty span is
// "not given" and takes no values. n = number of fields. More fields than a given array holds:
// writes "Error in nums2 splitting string starting: ", the line's first 80 characters and
// "into m:" with that array's size and "items", and stops.
void nums2(std::string_view line, int& n, std::span<float> reals = {}, std::span<std::string> words = {},
           int word_len = line_len);

// The value of a field's first 12 characters read as a single-precision decimal number, 0 when
// they are not one (the reading of nums2).
float field_to_real(std::string_view field);

// The integer rule on the first length characters of text: an optional leading minus sign, then
// decimal digits up to the first non-digit; no digit gives 0 ("12abc" 12, "-3" -3, "+3" 0).
// Values past the 32-bit range wrap around.
std::int32_t text_to_int(std::string_view text, int length);
inline std::int32_t text_to_int(std::string_view text) { return text_to_int(text, static_cast<int>(text.size())); }

// Writes the first c values as decimal integers separated by one blank from the start of text
// (the rest of a longer text is kept; a shorter text grows); length = characters written, 0 when
// c <= 0. Stops when c exceeds the number of values.
void ints_to_text(std::string& text, int& length, std::span<const std::int32_t> values, int c);

// Text without its trailing blanks / without leading and trailing blanks (helpers of the family).
std::string_view trim_right(std::string_view s);
std::string_view trim(std::string_view s);

} // namespace common
