// A22-inverse components: the module record and its reset.
#include "pedigree/a22i_components.hpp"

#include "pedigree/module.hpp"

namespace pedigree {

void a22i_components::reset() { *this = a22i_components{}; }

a22i_components& a22i_state() { return module().a22i; }

} // namespace pedigree
