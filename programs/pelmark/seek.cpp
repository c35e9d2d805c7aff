// Pelmark parent search: absent steps (see seek.hpp).
#include "seek.hpp"

namespace pelmark {

void read_seek_sires(pelmark_options&) {}
void read_seek_dams(pelmark_options&) {}
void get_parent_list(pelmark_options&, int, int) {}
void seek_parents(pelmark_options&, int, int) {}

} // namespace pelmark
