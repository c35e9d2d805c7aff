// Pelmark kinship of listed animals: absent steps (see kinship.hpp).
#include "kinship.hpp"

namespace pelmark {

void read_kinship_list(pelmark_options&) {}
void collect_kinship_list(pelmark_options&) {}
void compute_kinship(pelmark_options&) {}

} // namespace pelmark
