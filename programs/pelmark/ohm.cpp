// Pelmark opposing-homozygote matrix: absent step (see ohm.hpp).
#include "ohm.hpp"

namespace pelmark {

void compute_oh_matrix(pelmark_options&) {}

} // namespace pelmark
