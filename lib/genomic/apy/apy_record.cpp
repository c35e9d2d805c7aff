// APY record: the process-wide instance.
#include "genomic/apy/apy_record.hpp"

#include "genomic/module.hpp"

namespace genomic {

apy& apy_data() { return module().apy_record; }

} // namespace genomic
