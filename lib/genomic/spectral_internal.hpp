// What the spectral routines share inside the library (spectral.cpp): writing a report file at
// once, and the scratch file that keeps Z while its singular values are computed.
#pragma once
#include <string>

#include "runtime/array.hpp"
#include "runtime/units.hpp"

namespace genomic::detail {

// Creates or replaces the text file name with text (lines ended by '\n').
inline void write_report_file(const char* name, const std::string& text) {
  const int unit = rt::free_unit();
  rt::open(unit, name, {rt::Status::replace});
  rt::write_text(unit, text);
  rt::close(unit);
}

// Writes Z to "svdZ.tmp" (created or replaced), raw doubles in column order; an input/output
// failure naming the file when it cannot be created or written.
void save_scratch(const rt::Matrix<double>& Z);
// Reads Z back from "svdZ.tmp" (same shape as written) and removes the file; an input/output
// failure naming the file when it cannot be opened or falls short.
void load_scratch(rt::Matrix<double>& Z);

} // namespace genomic::detail
