// Formula evaluator: the syntax check and the text rewrites that prepare a formula for the compiler.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "formula.hpp"
#include "text.hpp"

namespace formula {

namespace {

// The check and the compiler's entry read at most this much of a text.
constexpr std::size_t check_window = 500;

constexpr std::string_view name_characters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view function_name_endings = "0nshdgtpr";
constexpr std::string_view failure_marker = "erro";
constexpr std::array<std::string_view, 15> forbidden_pairs = {
    "--", "-+", "-/", "-*", "+-", "++", "+/", "+*", "*-", "*+", "*/", "/-", "/+", "//", "/*"};
constexpr std::array<std::string_view, 3> five_letter_functions = {"log10", "anint", "floor"};
constexpr std::array<std::string_view, 12> four_letter_functions = {
    "asin", "acos", "atan", "sinh", "cosh", "tanh", "sind", "cosd", "tand", "nint", "aint", "sqrt"};
constexpr std::array<std::string_view, 6> three_letter_functions = {"sin", "cos", "tan",
                                                                    "log", "exp", "abs"};

bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

using textutil::lower;
using textutil::quoted;

std::size_t trimmed_length(std::string_view s) { return textutil::trim_right(s).size(); }

// A character that ends a name token: an operator, a parenthesis or bracket, or a blank.
bool ends_name(char c) { return contains("+-*/^()[]{} ", c); }

// Whether the two characters at i, in either case, spell word and stand as a whole name.
bool whole_name_at(std::string_view t, std::size_t i, std::string_view word) {
  if (i + 2 > t.size() || lower(t[i]) != word[0] || lower(t[i + 1]) != word[1]) return false;
  return (i == 0 || ends_name(t[i - 1])) && (i + 2 == t.size() || ends_name(t[i + 2]));
}

} // namespace

bool check_formula(std::string& text, std::string* fault) {
  const std::size_t window = std::min(text.size(), check_window);
  const std::string_view part(text.data(), window);
  const std::size_t n = trimmed_length(part);
  if (n == 0) return true;
  for (std::size_t i = 0; i < n; ++i) text[i] = lower(text[i]);
  const std::string_view t(text.data(), n);  // positions 0 .. n-1 below stand for 1 .. n

  std::string why;
  std::size_t where = 0;  // 0-based position of the fault
  auto fail = [&](std::string what, std::size_t at) {
    why = std::move(what);
    where = at;
  };

  // The argument test after a function name that ends before k: "(" must follow, blanks allowed
  // between, and may not be the last character. After the three-letter names sin, cos and tan a
  // "d" or "h" passes (sind, sinh, ...), after log the digits "10".
  auto argument_follows = [&](std::size_t k, std::string_view name) {
    while (k < n - 1 && t[k] == ' ') ++k;
    if (k >= n - 1) return false;
    if (t[k] == '(') return true;
    if (name.size() == 3) {
      if ((name == "sin" || name == "cos" || name == "tan") && (t[k] == 'd' || t[k] == 'h'))
        return true;
      if (name == "log" && k + 1 <= n - 2 && t.substr(k, 2) == "10") return true;
    }
    return false;
  };

  if (contains("-+/*", t[n - 1])) {
    fail("operator " + quoted(t.substr(n - 1, 1)) + " at the end of the formula", n - 1);
  } else if (t[0] == '*' || t[0] == '/') {
    fail("operator " + quoted(t.substr(0, 1)) + " at the start of the formula", 0);
  }
  for (std::size_t i = 0; why.empty() && i + 1 < n; ++i)
    for (std::string_view pair : forbidden_pairs)
      if (t.substr(i, 2) == pair) {
        fail("two operators in a row " + quoted(pair), i);
        break;
      }
  for (std::size_t i = 0; why.empty() && i + 1 < n; ++i)
    if (t[i] == ')' && contains(name_characters, t[i + 1]))
      fail("name or number right after \")\"", i + 1);
  for (std::size_t i = 0; why.empty() && i + 1 < n; ++i)
    if (!contains(function_name_endings, t[i]) && contains(name_characters, t[i]) && t[i + 1] == '(')
      fail("\"(\" right after a name or number", i + 1);
  auto names_have_arguments = [&](std::span<const std::string_view> names, std::size_t len) {
    for (std::size_t i = 0; why.empty() && n >= len && i + len <= n; ++i)
      for (std::string_view name : names)
        if (t.substr(i, len) == name && !argument_follows(i + len, name)) {
          fail("function " + quoted(name) + " without \"(\" and its argument", i);
          break;
        }
  };
  names_have_arguments(five_letter_functions, 5);
  names_have_arguments(four_letter_functions, 4);
  names_have_arguments(three_letter_functions, 3);

  if (why.empty()) return true;
  if (fault) *fault = "syntax check: " + why + " at position " + std::to_string(where + 1);
  // The marker takes the whole working part; a text shorter than the marker grows to hold it.
  if (window < failure_marker.size()) {
    text = failure_marker;
  } else {
    std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(window), ' ');
    std::copy(failure_marker.begin(), failure_marker.end(), text.begin());
  }
  return false;
}

void normalise_formula(std::string& text) {
  const std::size_t n = trimmed_length(text);
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '[' || text[i] == '{') text[i] = '(';
    else if (text[i] == ']' || text[i] == '}') text[i] = ')';
  }
  if (n <= 1) return;
  const std::string_view t(text.data(), n);
  std::string out;
  out.reserve(n + n / 2 + 16);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[i];
    if (c == '^') {
      out += i + 1 == n ? "^" : "**";
    } else if (c == ',') {
      out += '.';
    } else if (whole_name_at(t, i, "ln")) {
      out += "log";
      ++i;
    } else if (whole_name_at(t, i, "pi")) {
      out += "3.141592653589793";
      ++i;
    } else {
      out += c;
    }
  }
  if (out.size() < text.size()) out.append(text.size() - out.size(), ' ');
  text = std::move(out);
}

void remove_blanks(std::string& text) {
  const std::size_t size = text.size();
  std::erase(text, ' ');
  text.resize(size, ' ');
}

} // namespace formula
