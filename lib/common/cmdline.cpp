// Command-line options: validation against valid_options, lookup of an option's values, echo.
#include "cmdline.hpp"

#include <algorithm>

#include "common/lines.hpp"
#include "common/options.hpp"
#include "common/strict.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Arguments are held as texts of this length; longer ones are cut.
constexpr std::size_t arg_len = 250;

// The argument as the routines see it: cut to 250 characters, leading blanks removed.
std::string_view arg_text(const std::string& a) {
  // The cut comes before the blanks are removed, so leading blanks use up part of the 250
  // characters.
  std::string_view s(a);
  if (s.size() > arg_len) s = s.substr(0, arg_len);
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

// Two dashes are required, so a value such as -5 doesn't end an option's list of values.
bool is_option(std::string_view a) { return a.size() >= 2 && a[0] == '-' && a[1] == '-'; }

} // namespace

// Names must be registered through add_valid_options or add_valid_option before this runs, since
// an argument starting with a dash that matches no key ends in rt::fail. Other arguments are
// passed over as values.
void check_cmd_options() {
  const auto& valid = valid_options().keys;
  for (const std::string& raw : rt::args()) {
    std::string_view a = arg_text(raw);
    if (a.empty() || a[0] != '-') continue;
    std::string_view key = trim_right(a);
    if (std::any_of(valid.begin(), valid.end(), [&](const std::string& e) { return trim_right(e) == key; })) continue;
    rt::fail("Command argument NOT valid: " + std::string(key));
  }
}

// On return n is -1 if the option is absent, 0 if it stands without values, else the count of
// values. Only the first occurrence is read. An empty span means that form isn't wanted, and with
// both empty the values are just counted.
void get_cmd_option(std::string_view name, int& n, std::span<float> numbers, std::span<std::string> words,
                    int word_len) {
  for (auto& w : words) w.clear();
  std::fill(numbers.begin(), numbers.end(), 0.0f);
  n = -1;
  const auto& args = rt::args();
  std::string_view key = trim(name);
  auto it = std::find_if(args.begin(), args.end(), [&](const std::string& a) { return trim_right(arg_text(a)) == key; });
  if (it == args.end()) return;
  std::size_t k = 0;
  for (++it; it != args.end(); ++it) {
    std::string_view a = arg_text(*it);
    if (is_option(a)) break;
    ++k;
    // Checked before storing, so k - 1 stays inside whichever spans are in use.
    if ((!words.empty() && k > words.size()) || (!numbers.empty() && k > numbers.size())) {
      std::size_t room = words.empty() ? numbers.size() : numbers.empty() ? words.size() : std::min(words.size(), numbers.size());
      rt::fail("Too many values for command option " + std::string(key) + "; room for ", static_cast<std::int64_t>(room));
    }
    std::string_view text = a;
    if (!words.empty()) {
      // The number is read from the shortened word: with word_len 3, "12345" gives "123" and 123.
      // A negative word_len turns the cut off.
      if (word_len >= 0 && text.size() > static_cast<std::size_t>(word_len)) text = text.substr(0, static_cast<std::size_t>(word_len));
      words[k - 1].assign(text);
      text = words[k - 1];
    }
    if (!numbers.empty()) {
      float v = 0.0f;
      // Unreadable text counts as a value of 0, so only the word tells it from a typed 0.
      if (rt::read_free_text(text, v) != rt::ReadStatus::ok) v = 0.0f;
      numbers[k - 1] = v;
    }
  }
  n = static_cast<int>(k);
}

void print_cmd_option(std::string_view name, int n, std::span<const std::string> words) {
  std::string line = "    ";
  line += trim(name);
  // An n of -1 must not reach the cast, where it would become a huge size.
  std::size_t shown = n > 0 ? std::min(words.size(), static_cast<std::size_t>(n)) : 0;
  for (std::size_t i = 0; i < shown; ++i) {
    line.push_back(' ');
    line += trim(words[i]);
  }
  rt::write_line(6, line);
}

// Each lookup overwrites the previous option's name, count and values, which echo and first then
// use.
bool cmd_values::find(std::string_view option) {
  name = std::string(option);
  get_cmd_option(name, n, numbers, words, name_len);
  return n >= 0;
}

void add_valid_options(std::span<const option_help> options) {
  for (const option_help& h : options) add_valid_option(h.name);
}

void print_option_help(std::span<const option_help> options) {
  std::size_t width = 0;
  // The extra 1 is the blank before the argument: "--out" with "dir" needs 9 columns.
  for (const option_help& h : options) width = std::max(width, h.name.size() + (h.argument.empty() ? 0 : 1 + h.argument.size()));
  rt::write_line(6, "");
  rt::write_line(6, "  OPTIONS");
  std::string line;
  for (const option_help& h : options) {
    line = "    ";
    line += h.name;
    if (!h.argument.empty()) {
      line += ' ';
      line += h.argument;
    }
    line.resize(4 + width, ' ');
    line += "  ";
    line += h.text;
    rt::write_line(6, line);
  }
}

void print_help_hint(std::string_view program) {
  rt::write_line(6, " Try \"" + std::string(program) + " --help\" for the list of options.");
}

void cmd_values::echo() const { print_cmd_option(name, n, words); }

bool cmd_values::get(std::string_view option) {
  if (!find(option)) return false;
  echo();
  return true;
}

// Blank after a lookup that found no value, because get_cmd_option clears the words first.
std::string_view cmd_values::first() const { return trim(words[0]); }

} // namespace common
