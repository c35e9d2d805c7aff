// Genomic options: the process-wide instance.
#include "genomic/options.hpp"

namespace genomic {

genomic_options& options() {
  static genomic_options o;
  return o;
}

} // namespace genomic
