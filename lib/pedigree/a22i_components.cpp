// A22-inverse components: the module record and its reset.
#include "pedigree/a22i_components.hpp"

namespace pedigree {

void a22i_components::reset() { *this = a22i_components{}; }

a22i_components& a22i_state() {
  static a22i_components c;
  return c;
}

} // namespace pedigree
