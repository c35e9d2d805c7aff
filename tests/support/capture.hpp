// Test support for library tests: the standard output of a call, taken through unit 6, whether the
// call stopped the run and with which status; the lines and blank-separated tokens of a text.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "run.hpp"

namespace testsupport {

struct captured {
  std::string out;
  bool stopped = false;
  int status = 0;
};

// Runs f with unit 6 on a temporary file and returns what it wrote there; a stop inside f is caught
// and recorded with its status. Any other exception gives unit 6 back to standard output and goes on.
inline captured capture_stdout(const std::function<void()>& f) {
  TempDir dir;
  auto path = (dir / "stdout.txt").string();
  rt::open(6, path, {rt::Status::replace});
  captured c;
  try {
    f();
  } catch (const rt::Stop& s) {
    c.stopped = true;
    c.status = s.status;
  } catch (...) {
    rt::close(6);
    throw;
  }
  rt::close(6);
  c.out = read_file(path);
  return c;
}

// The lines of a text, without their '\n' (a last line without one counts too).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while (p < text.size()) {
    auto e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    r.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return r;
}

// The tokens of a text separated by blanks and line ends (list-directed widths are free).
inline std::vector<std::string> tokens_of(const std::string& text) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while ((p = text.find_first_not_of(" \n", p)) != std::string::npos) {
    auto e = text.find_first_of(" \n", p);
    if (e == std::string::npos) e = text.size();
    r.push_back(text.substr(p, e - p));
    p = e;
  }
  return r;
}

// The tokens of a text joined by single blanks: one line to compare whole.
inline std::string token_line(const std::string& text) {
  std::string r;
  for (const auto& t : tokens_of(text)) {
    if (!r.empty()) r += ' ';
    r += t;
  }
  return r;
}

} // namespace testsupport
