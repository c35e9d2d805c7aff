// Input-file checks: carriage returns and TABs in a text file's first line, a file's existence.
#include "filecheck.hpp"

#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/lines.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {
// Length of the first line examined.
constexpr std::size_t first_line_len = 50000;

// The two message lines of each stop are list-directed (so they open with two blanks, the texts
// having one of their own) after an empty line; only check_file writes a plain line. shown is the
// file as the messages name it.
void refuse_tab_newline(std::string_view line, const std::string& shown, bool tabs) {
  if (line.find('\r') != std::string_view::npos) {
    rt::print();
    rt::print(" Mac old newline format detected in file: " + shown);
    rt::fail(" Convert it to Unix newline format, e.g. \"flip -u <file>\"");
  }
  if (tabs && line.find('\t') != std::string_view::npos) {
    rt::print();
    rt::print(" TAB was found, Use spaces to separeate columns in file: " + shown);
    rt::fail(" Convert to TAB to spaces, e.g. \"expand file > newfile\"");
  }
}

std::string base_name(std::string_view name) {
  std::string full(trim_right(name));
  if (std::size_t s = full.rfind('/'); s != std::string::npos) full.erase(0, s + 1);
  return full;
}

// The file's base name between double quotes (built by appending: gcc 12 warns falsely on a
// literal plus a temporary string here).
std::string quoted_base_name(std::string_view name) {
  std::string q(1, '"');
  q += base_name(name);
  q += '"';
  return q;
}

void check_first_line(int unit, bool tabs) {
  std::string line;
  if (rt::read_line(unit, line) == rt::ReadStatus::ok) {
    if (line.size() > first_line_len) line.resize(first_line_len);
    refuse_tab_newline(line, quoted_base_name(rt::name_of(unit)), tabs);
  }
  rt::rewind(unit);
}
} // namespace

void check_tab_newline(int unit) { check_first_line(unit, true); }

void check_newline(int unit) { check_first_line(unit, false); }

void check_line_tab_newline(std::string_view line, std::string_view file, std::int64_t line_no) {
  if (line.find_first_of("\t\r") == std::string_view::npos) return;
  refuse_tab_newline(line, quoted_base_name(file) + ", line " + std::to_string(line_no), true);
}

void check_file(std::string_view name) {
  std::string n(trim_right(name));
  std::error_code ec;
  if (n.empty() || !std::filesystem::exists(n, ec)) {
    rt::write_line(6, "Error in open \"" + n + "\" file not exist");
    rt::io_fail("missing file: " + n);
  }
  if (std::filesystem::is_directory(n, ec)) rt::io_fail("cannot open file: " + n + " is a directory");
  if (::access(n.c_str(), R_OK) != 0) rt::io_fail("cannot read file: " + n);
  rt::protect_input(n);
}

} // namespace common
