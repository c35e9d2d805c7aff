// The module record of the pedigree code: its reset and the one instance.
#include "pedigree/module.hpp"

#include "runtime/modules.hpp"

namespace pedigree {

void pedigree_module::reset() {
  arrays.reset();
  a22i.reset();
  metafounders.reset();
}

pedigree_module& module() { return rt::module_instance<pedigree_module>(); }

} // namespace pedigree
