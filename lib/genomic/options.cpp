// Genomic options: the process-wide instance and its reset.
#include "options.hpp"

namespace genomic {

genomic_options& options() {
  static genomic_options o;
  return o;
}

void reset_options() { options() = genomic_options{}; }

} // namespace genomic
