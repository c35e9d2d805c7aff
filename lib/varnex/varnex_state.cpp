// Varnex sparse factorization package: the process-wide state and its two small setters.
#include "varnex/varnex.hpp"

namespace varnex {

varnex90_state& varnex_state() {
  static varnex90_state s;
  return s;
}

bool tessaly_available() { return true; }

void set_tessaly_threads(std::int32_t n) { varnex_state().tessaly_threads = n > 0 ? n : 1; }

} // namespace varnex
