// The module record of common: its reset and the one instance.
#include "common/module.hpp"

#include "runtime/modules.hpp"

namespace common {

void common_module::reset() {
  parfile.reset();
  options.reset();
  db.reset();
  timers.reset();
  memory.reset();
  print_model.reset();
  iobuf.reset();
}

common_module& module() { return rt::module_instance<common_module>(); }

} // namespace common
