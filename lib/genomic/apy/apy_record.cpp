// APY record: the process-wide instance.
#include "genomic/apy/apy_record.hpp"

namespace genomic {

apy& apy_data() {
  static apy a;
  return a;
}

} // namespace genomic
