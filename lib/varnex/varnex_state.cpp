// Varnex sparse factorization package: the settings that the genomic option reader writes.
#include "varnex/varnex.hpp"

namespace varnex {

bool tessaly_available() { return true; }

void set_tessaly_threads(std::int32_t n) { module().tessaly_threads = n > 0 ? n : 1; }

} // namespace varnex
