// Numbers as Fortran writes them: integer and real texts to values, with a fast exact path for
// plain decimals.
#include "numbers.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace rt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The common plain decimal ([-+]digits[.digits], no exponent) with few digits: the value is an exact
// integer divided by an exact power of ten, so one division gives the correctly rounded result,
// the same as the general conversion, without building a text.
template <class R>
bool plain_decimal(std::string_view s, R& v) {
  std::size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    i = 1;
  }
  std::uint64_t m = 0;
  int sig = 0, frac = 0;
  bool point = false, any = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      any = true;
      if (point) ++frac;
      if (m == 0 && c == '0') continue;
      m = m * 10 + static_cast<std::uint64_t>(c - '0');
      if (++sig > 17) return false;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!any) return false;
  if constexpr (std::is_same_v<R, float>) {
    static const float p10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    if (m > (1u << 24) || frac > 10) return false;
    const float x = static_cast<float>(m) / p10[frac];
    v = neg ? -x : x;
  } else {
    static const double p10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (m > (std::uint64_t(1) << 53) || frac > 22) return false;
    const double x = static_cast<double>(m) / p10[frac];
    v = neg ? -x : x;
  }
  return true;
}

// Integer text as Fortran writes it: optional sign ('+' too), digits, nothing else. v is written
// only when the whole text reads ("12abc" leaves it as it was).
template <class I>
bool parse_int_t(std::string_view s, I& v) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || !is_digit(s[0])) return false;
  }
  if (s.empty()) return false;
  I x{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), x);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  v = x;
  return true;
}

// Converts a normalised number text ("-12.5e3", no '+' in front). A value too small for the type
// reads as 0 or a denormal, as Fortran reads it; a value too large does not read. v is written only
// when the text reads.
template <class R>
bool convert_real(const std::string& s, R& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  R y{};
  auto r = std::from_chars(b, e, y, std::chars_format::general);
  if (r.ptr != e) return false;
  if (r.ec == std::errc()) {
    v = y;
    return true;
  }
  if (r.ec != std::errc::result_out_of_range) return false;
  errno = 0;
  char* end = nullptr;
  R x;
  if constexpr (std::is_same_v<R, float>) x = std::strtof(b, &end);
  else x = std::strtod(b, &end);
  if (end != e || std::abs(x) > std::numeric_limits<R>::max()) return false;
  v = x;
  return true;
}

// Real text in Fortran's forms: "1.5", "3.", ".5", "-2", "1.0D-3", "1.0d3", "1.0E+3", "1.0+3"
// (exponent without its letter), "+4.0", and the words inf, infinity and nan. implied > 0 puts the
// decimal point that many digits from the right of a mantissa written without one (Fw.d input).
template <class R>
bool parse_real_t(std::string_view s, R& v, int implied) {
  if (implied == 0 && plain_decimal(s, v)) return true;
  std::string t;
  t.reserve(s.size() + 8);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') t.push_back('-');
    ++i;
  }
  std::size_t m0 = i;
  bool point = false;
  std::size_t digits = 0;
  while (i < s.size() && (is_digit(s[i]) || (s[i] == '.' && !point))) {
    if (s[i] == '.') point = true;
    else ++digits;
    ++i;
  }
  std::string_view mant = s.substr(m0, i - m0);
  if (digits == 0) {
    // Not a plain number: the words inf, infinity and nan (from_chars knows them).
    if (point) return false;
    t.append(s.substr(m0));
    for (char& c : t) c = static_cast<char>(c | 0x20);
    if (t.find_first_not_of("-infatyn") != std::string::npos) return false;
    return convert_real(t, v);
  }
  if (!point && implied > 0) {
    std::string digs(mant);
    if (digs.size() <= static_cast<std::size_t>(implied)) digs.insert(0, implied + 1 - digs.size(), '0');
    digs.insert(digs.size() - implied, 1, '.');
    t.append(digs);
  } else {
    t.append(mant);
  }
  if (i < s.size()) {
    char c = s[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q') ++i;
    else if (c != '+' && c != '-') return false;
    t.push_back('e');
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      if (s[i] == '-') t.push_back('-');
      ++i;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return false;
      t.push_back(s[i]);
    }
  }
  return convert_real(t, v);
}

} // namespace

bool parse_int(std::string_view s, std::int32_t& v) { return parse_int_t(s, v); }
bool parse_int(std::string_view s, std::int64_t& v) { return parse_int_t(s, v); }
bool parse_real(std::string_view s, float& v, int implied) { return parse_real_t(s, v, implied); }
bool parse_real(std::string_view s, double& v, int implied) { return parse_real_t(s, v, implied); }

} // namespace rt
