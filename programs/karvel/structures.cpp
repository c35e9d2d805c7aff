// Karvel's random-effect structures (not built yet: the routines do nothing).
#include "structures.hpp"

namespace karvel {

void check_design() {}
void setup_diagonal(std::int32_t) {}
void setup_additive(std::int32_t, std::int32_t) {}
void setup_dominance(std::int32_t) {}
void setup_user_matrix(std::int32_t, std::string_view) {}
void add_genomic_block(std::int32_t, int) {}
void level_block_positions(std::int32_t) {}
void invert_group_covariances() {}

} // namespace karvel
