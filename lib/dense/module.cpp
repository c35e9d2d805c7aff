// The module record of the dense layer: its reset and the one instance.
#include "dense/module.hpp"

#include "runtime/modules.hpp"

namespace dense {

void dense_module::reset() {
  wrappers.reset();
  core.reset();
}

dense_module& module() { return rt::module_instance<dense_module>(); }

} // namespace dense
