// Karvel's sampling steps of a round (not built yet: the routine does nothing).
#include "sampling.hpp"

namespace karvel {

void sample_effects_and_variances() {}

} // namespace karvel
