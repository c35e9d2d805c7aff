// What the spectral routines share inside the library: writing a report file at once.
#pragma once
#include <string>

#include "runtime/units.hpp"

namespace genomic::detail {

// Creates or replaces the text file name with text (lines ended by '\n').
inline void write_report_file(const char* name, const std::string& text) {
  const int unit = rt::free_unit();
  rt::open(unit, name, {rt::Status::replace});
  rt::write_text(unit, text);
  rt::close(unit);
}

} // namespace genomic::detail
