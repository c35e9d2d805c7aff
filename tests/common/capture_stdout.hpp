// Test support for the common tests: the standard output of a call, taken through unit 6, and
// whether the call stopped the run.
#pragma once
#include <functional>
#include <string>

#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "../support/run.hpp"

namespace commontest {

struct captured {
  std::string out;
  bool stopped = false;
  int status = 0;
};

// Runs f with unit 6 on a temporary file; a stop inside f is caught and recorded.
inline captured capture_stdout(const std::function<void()>& f) {
  testsupport::TempDir dir;
  auto path = (dir / "stdout.txt").string();
  rt::open(6, path, {rt::Status::replace});
  captured c;
  try {
    f();
  } catch (const rt::Stop& s) {
    c.stopped = true;
    c.status = s.status;
  }
  rt::close(6);
  c.out = testsupport::read_file(path);
  return c;
}

// The lines of a text, without their '\n'.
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

// The blank-separated tokens of a line.
inline std::vector<std::string> tokens_of(const std::string& line) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while ((p = line.find_first_not_of(' ', p)) != std::string::npos) {
    auto e = line.find(' ', p);
    if (e == std::string::npos) e = line.size();
    r.push_back(line.substr(p, e - p));
    p = e;
  }
  return r;
}

} // namespace commontest
