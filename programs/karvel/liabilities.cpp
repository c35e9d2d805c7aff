// Karvel's liabilities and thresholds (not built yet: the routines do nothing).
#include "liabilities.hpp"

namespace karvel {

void cond_residual(std::int32_t) {}
void sample_liabilities() {}
void start_category_liabilities() {}
void gather_category_liabilities() {}
void sample_thresholds() {}

} // namespace karvel
