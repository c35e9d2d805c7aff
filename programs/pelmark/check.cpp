// Pelmark pedigree-wide parent-progeny check: absent step (see check.hpp).
#include "check.hpp"

namespace pelmark {

void check_pedigree_conflicts(pelmark_options&) {}

} // namespace pelmark
