// Formula evaluator, internal: small text helpers shared by the preparation and the compiler.
#pragma once
#include <string>
#include <string_view>

namespace formula::textutil {

// The letter in lower case (A to Z only); any other character unchanged.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s without its trailing blanks.
inline std::string_view trim_right(std::string_view s) {
  const std::size_t last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// s in double quotes, for messages; a text longer than 40 characters shows its first 40 and "...".
inline std::string quoted(std::string_view s) {
  constexpr std::size_t shown = 40;
  std::string q;
  q.reserve(shown + 5);
  q += '"';
  q.append(s.substr(0, shown));
  if (s.size() > shown) q += "...";
  q += '"';
  return q;
}

} // namespace formula::textutil
