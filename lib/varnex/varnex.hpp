// Varnex sparse factorization package: the settings of the package that the genomic option reader
// writes (the switch to the Tessaly back end and Tessaly's thread count).
#pragma once
#include <cstdint>

namespace varnex {

// Module state of the package. Only the settings written from outside are here so far.
struct varnex90_state {
  bool use_tessaly = false;          // every step goes to the Tessaly solver (OPTION use_tessaly)
  std::int32_t tessaly_threads = 0;  // Tessaly's thread count (OPTION num_threads_tessaly); no step reads it
  // Back to the state of the process start (tests).
  void reset() { *this = varnex90_state{}; }
};

// The process-wide package state.
varnex90_state& varnex_state();

// True: the Tessaly solver is part of the library.
bool tessaly_available();

// Stores n, or 1 when n is 0 or negative, as Tessaly's thread count.
void set_tessaly_threads(std::int32_t n);

} // namespace varnex
