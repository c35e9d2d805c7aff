// Formula evaluator: module state, tokeniser, recursive-descent compiler to postfix code, and the
// entry routines that prepare, compile, store and release a program.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formula.hpp"
#include "runtime/modules.hpp"
#include "text.hpp"
#include "runtime/numbers.hpp"

namespace formula {

void formula_state::reset() { *this = formula_state{}; }

formula_state& formula_module() { return rt::module_instance<formula_state>(); }

namespace {

constexpr std::string_view operator_characters = "+-*/^()";

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_number_character(char c) { return c == '.' || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_operator(char c) { return operator_characters.find(c) != std::string_view::npos; }

using textutil::quoted;
using textutil::trim_right;

std::string cut_status(std::string s) {
  if (s.size() > status_length) s.resize(status_length);
  return s;
}

// Cuts text (up to its last non-blank character) into name, number and single-character tokens,
// with the 1-based position of each. A name starts with a lower-case letter, a number with a digit
// or a point; both run to the next operator character or blank, except that in a number the
// character after an "e" or "d" is always taken (the sign of an exponent).
void tokenise(std::string_view text, std::vector<std::string>& tokens,
              std::vector<std::int64_t>& positions) {
  const std::string_view t = trim_right(text);
  tokens.clear();
  positions.clear();
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t start = i;
    const char c = t[i++];
    if (is_letter(c) || is_number_character(c)) {
      const bool number = is_number_character(c);
      while (i < t.size()) {
        const bool forced = number && (t[i - 1] == 'e' || t[i - 1] == 'd');
        if (!forced && (is_operator(t[i]) || t[i] == ' ')) break;
        ++i;
      }
    }
    tokens.emplace_back(t.substr(start, i - start));
    positions.push_back(static_cast<std::int64_t>(start) + 1);
  }
}

// Whether s is one real number: an optional sign, digits with an optional decimal point (at least
// one digit), an optional exponent introduced by e or d (either case) with an optional sign and at
// least one digit. The words inf and nan are not numbers here.
bool is_number_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E' && s[i] != 'd' && s[i] != 'D') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i == s.size();
}

// Nesting beyond max_nesting: ends the parse at once.
struct nesting_exceeded {};

// Recursive-descent parser over the module's tokens, writing the module's code and constants.
// Errors only set the status (a later error replaces an earlier one) and the parse goes on,
// except for a nesting beyond max_nesting, which ends it.
class parser {
public:
  explicit parser(formula_state& s) : s_(s) {}

  void run() {
    expression();
    if (at_ < s_.tokens.size() && s_.compile_status == status_ok)
      error(status_unread, "input after the complete expression is not read: " + place() + ", " +
                               quoted(current()) + " and what follows");
  }

private:
  formula_state& s_;
  std::size_t at_ = 0;  // index of the current token; tokens.size() past the last one
  int depth_ = 0;

  std::string_view current() const {
    return at_ < s_.tokens.size() ? std::string_view(s_.tokens[at_]) : std::string_view();
  }
  bool is(char c) const { return current().size() == 1 && current()[0] == c; }
  void advance() {
    if (at_ < s_.tokens.size()) ++at_;
  }

  std::string place() const {
    if (at_ >= s_.tokens.size()) return "the end of the formula";
    return "token " + std::to_string(at_ + 1) + " (position " +
           std::to_string(s_.token_positions[at_]) + ")";
  }
  std::string found() const {
    return at_ < s_.tokens.size() ? ", found " + quoted(current()) : std::string();
  }
  void error(std::string status, std::string message) {
    s_.compile_status = cut_status(std::move(status));
    s_.message = std::move(message);
  }

  void emit(std::int32_t op) {
    if (static_cast<std::size_t>(s_.ncode) < s_.code.size())
      s_.code[static_cast<std::size_t>(s_.ncode)] = op;
    else
      s_.code.push_back(op);
    ++s_.ncode;
  }
  static std::int32_t arithmetic_opcode(char c) {
    return c == '+' ? 3 : c == '-' ? 4 : c == '*' ? 5 : 6;
  }

  // Sums and differences of terms, left to right.
  void expression() {
    term();
    while (is('+') || is('-')) {
      const char op = current()[0];
      advance();
      term();
      emit(arithmetic_opcode(op));
    }
  }

  // Products and quotients of signed factors, left to right.
  void term() {
    signed_factor();
    while (is('*') || is('/')) {
      const char op = current()[0];
      advance();
      signed_factor();
      emit(arithmetic_opcode(op));
    }
  }

  // An optional sign, a factor and at most one power of it; a minus negates the whole power.
  void signed_factor() {
    const bool minus = is('-');
    if (minus || is('+')) advance();
    factor();
    if (is('^')) {
      advance();
      factor();
      emit(7);
    }
    if (minus) emit(2);
  }

  // A function applied to its argument, or a primary.
  void factor() {
    static constexpr std::pair<std::string_view, std::int32_t> functions[] = {
        {"sin", 8},    {"cos", 9},    {"tan", 10},   {"asin", 11},  {"acos", 12},  {"atan", 13},
        {"sinh", 14},  {"cosh", 15},  {"tanh", 16},  {"sind", 17},  {"cosd", 18},  {"tand", 19},
        {"log", 20},   {"log10", 21}, {"nint", 22},  {"anint", 23}, {"aint", 24},  {"exp", 25},
        {"sqrt", 26},  {"abs", 27},   {"floor", 28}};
    for (const auto& [name, op] : functions)
      if (current() == name) {
        advance();
        primary();
        emit(op);  // also after an error in the argument
        return;
      }
    primary();
  }

  // A parenthesised expression or an operand.
  void primary() {
    if (!is('(')) {
      operand();
      return;
    }
    if (depth_ == max_nesting) {
      error(status_nesting,
            "nesting deeper than " + std::to_string(max_nesting) + " levels at " + place());
      throw nesting_exceeded{};
    }
    advance();
    ++depth_;
    expression();
    --depth_;
    closing();
  }

  // The ")" that ends an argument or group, not followed by "(".
  void closing() {
    if (!is(')')) {
      error(status_close, "\")\" expected at " + place() + found());
      return;
    }
    advance();
    if (is('('))
      error(status_open_after, "\"(\" right after \")\" at " + place());
  }

  // A variable or a number.
  void operand() {
    const std::string_view token = trim_right(current());
    if (token.empty() || (token.size() == 1 && is_operator(token[0]))) {
      error(status_operand, s_.tokens.empty() ? std::string("the formula has no token")
                                              : "operand expected at " + place() + found());
      return;
    }
    if (token.size() <= name_length)
      for (std::size_t k = 0; k < s_.names.size(); ++k)
        if (s_.names[k] == token) {
          emit(28 + static_cast<std::int32_t>(k) + 1);
          advance();
          return;
        }
    // A comma ends the number; what follows it is not read.
    const std::size_t comma = token.find(',');
    const std::string_view head = token.substr(0, comma);
    double v = 0;
    if (!is_number_text(head) || !rt::parse_real(head, v)) {
      error(std::string(status_not_found) + std::string(token),
            quoted(token) + " at " + place() + " is neither a variable nor a number");
      return;
    }
    if (comma != std::string_view::npos && s_.compile_status == status_ok)
      error(status_unread, quoted(token) + " at " + place() +
                               " reads as a number only up to its comma");
    const auto slot = static_cast<std::size_t>(s_.nconstants);
    if (slot < s_.constants.size()) s_.constants[slot] = v;
    else s_.constants.push_back(v);
    ++s_.nconstants;
    emit(1);
    advance();
  }
};

// Text up to its last non-blank character, lowered, with "**" made "^" from left to right; the
// text keeps its length.
void lower_and_carets(std::string& text) {
  const std::string_view t = trim_right(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '*' && i + 1 < t.size() && t[i + 1] == '*') {
      out += '^';
      ++i;
    } else {
      out += textutil::lower(c);
    }
  }
  out.resize(text.size(), ' ');
  text = std::move(out);
}

void take_names(formula_state& s, const std::vector<std::string>& names) {
  s.names.clear();
  s.names.reserve(names.size());
  for (const std::string& name : names) s.names.emplace_back(trim_right(name));
}

// The preparation and compilation shared by compile_formula_stat and compile_formula.
void prepare_and_compile(std::string& formula, const std::vector<std::string>& names,
                         compiled_formula* compiled) {
  std::string fault;
  const bool passed = check_formula(formula, &fault);
  normalise_formula(formula);
  lower_and_carets(formula);
  remove_blanks(formula);
  formula_state& s = formula_module();
  take_names(s, names);
  formula_to_code(formula);
  if (!passed) {
    // The check's own verdict, not the compilation of its marker (a variable may be named erro).
    s.compile_status = cut_status(std::string(status_not_found) + "erro");
    s.message = fault;
  }
  if (compiled) store_formula_code(*compiled, trim_right(formula));
}

} // namespace

void formula_to_code(std::string_view text) {
  formula_state& s = formula_module();
  std::vector<std::string> names = std::move(s.names);
  std::string published = std::move(s.formula_status);
  s.reset();
  s.names = std::move(names);
  s.formula_status = std::move(published);

  tokenise(text, s.tokens, s.token_positions);
  std::int64_t open = 0, close = 0, first_unmatched = 0;
  std::vector<std::int64_t> open_at;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    if (s.tokens[i] == "(") {
      ++open;
      open_at.push_back(s.token_positions[i]);
    } else if (s.tokens[i] == ")") {
      ++close;
      if (!open_at.empty()) open_at.pop_back();
      else if (first_unmatched == 0) first_unmatched = s.token_positions[i];
    }
  }
  if (open != close) {
    s.compile_status = status_parens;
    s.message = "unbalanced parentheses: " + std::to_string(open) + " \"(\" and " +
                std::to_string(close) + " \")\"; " +
                (first_unmatched != 0
                     ? "the \")\" at position " + std::to_string(first_unmatched) + " closes nothing"
                     : "the \"(\" at position " + std::to_string(open_at.front()) + " is not closed");
    return;
  }

  const std::size_t slots = s.tokens.size();
  s.code.assign(slots, 0);
  s.constants.assign(slots, 0.0);
  s.stack.assign(std::max<std::size_t>(slots, 1), 0.0);
  s.has_program = true;
  parser p(s);
  try {
    p.run();
  } catch (const nesting_exceeded&) {
    // status and message are set
  }
}

void compile_formula_stat(std::string& formula, const std::vector<std::string>& names,
                          std::string& status, compiled_formula* compiled) {
  prepare_and_compile(formula, names, compiled);
  status = formula_module().compile_status;
}

void compile_formula(std::string& formula, const std::vector<std::string>& names,
                     compiled_formula* compiled) {
  prepare_and_compile(formula, names, compiled);
  formula_state& s = formula_module();
  s.formula_status = s.compile_status;
}

void compile_formula_raw(std::string_view text, const std::vector<std::string>& names) {
  take_names(formula_module(), names);
  formula_to_code(text);
}

void store_formula_code(compiled_formula& compiled, std::string_view text) {
  const formula_state& s = formula_module();
  compiled.text = std::string(text);
  compiled.names = s.names;
  compiled.code = s.code;
  compiled.ncode = s.ncode;
  compiled.stack = s.stack;
  compiled.constants = s.constants;
  compiled.status = s.compile_status;
}

void release_formula() {
  formula_state& s = formula_module();
  std::string published = std::move(s.formula_status);
  s.reset();
  s.formula_status = std::move(published);
}

} // namespace formula
