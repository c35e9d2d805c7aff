// The module record of the genomic library: its reset and the one instance.
#include "genomic/module.hpp"

#include "runtime/modules.hpp"

namespace genomic {

void genomic_module::reset() {
  options.reset();
  setup.reset();
  apy_record.reset();
  gmatrix.reset();
  conditional.reset();
  threads.reset();
}

genomic_module& module() { return rt::module_instance<genomic_module>(); }

} // namespace genomic
