// Genomic options: the process-wide instance.
#include "genomic/options.hpp"

#include "genomic/module.hpp"

namespace genomic {

genomic_options& options() { return module().options; }

} // namespace genomic
