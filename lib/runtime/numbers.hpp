// Numbers as Fortran writes them: the integer and real texts of free- and fixed-format input.
#pragma once
#include <cstdint>
#include <string_view>

namespace rt {

// Integer text: optional sign ('+' too), digits, nothing else. False when it is not one or does not
// fit the type; the value is then left unchanged (as with parse_real).
bool parse_int(std::string_view s, std::int32_t& v);
bool parse_int(std::string_view s, std::int64_t& v);

// Real text in Fortran's forms: "1.5", "3.", ".5", "-2", "1.0D-3", "1.0d3", "1.0E+3", "1.0+3"
// (exponent without its letter), "+4.0", and the words inf, infinity and nan; correctly rounded to
// the type. A value too small reads as 0 or a denormal, one too large does not read. implied > 0
// puts the decimal point that many digits from the right of a mantissa written without one
// (Fw.d input).
bool parse_real(std::string_view s, float& v, int implied = 0);
bool parse_real(std::string_view s, double& v, int implied = 0);

} // namespace rt
