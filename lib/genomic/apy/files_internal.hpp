// APY files (files_internal.cpp): what the element list and the block file share (opening and
// closing a file, the extents of the blocks).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "genomic/apy/apy_record.hpp"
#include "runtime/array.hpp"
#include "runtime/units.hpp"

namespace genomic::apy_files {

using idx = std::int64_t;

// The file name without its trailing blanks.
std::string file_name(std::string_view file);

// Opens file (created or replaced) on a free unit for writing, unformatted when binary. A failure
// stops naming the file.
int open_for_write(const std::string& name, bool binary);

// Closes the unit, ignoring a failure (the run is already stopping).
void close_quietly(int unit);

// Runs body(), then closes the unit (a failed close stops naming the file). When body stops, the
// unit is closed quietly before the stop goes on, so that no unit is left open behind it.
template <class Body>
void with_unit(int unit, Body body) {
  try {
    body();
  } catch (...) {
    close_quietly(unit);
    throw;
  }
  rt::close(unit);
}

// True when Gpp, Gpy and Gyy have the extents np x np, np x ny and ny of the record (an empty block
// of a zero count has them).
bool blocks_have_extents(const apy& a);

// The same as a check of test builds, for the writers (their callers size the blocks).
inline void check_extents([[maybe_unused]] const apy& a) {
  RT_CHECK_INDEX("APY blocks with the extents of np and ny", blocks_have_extents(a) ? 1 : 0, 1, 1);
}

} // namespace genomic::apy_files
