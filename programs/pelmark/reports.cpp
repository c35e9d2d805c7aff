// Pelmark check and assignment reports: absent step (see reports.hpp).
#include "reports.hpp"

namespace pelmark {

void write_parent_report(pelmark_options&, int) {}

} // namespace pelmark
