// Pelmark check and assignment reports: the pedigree table as it stands after the check (mode 1,
// "Check_" + the pedigree file name) or after the parent search (mode 2, "Assigned_" or
// "Assigned_all_" + the pedigree file name).
//
// ABSENT STEP: not built yet (issue 70). The run calls it at its places; it does nothing until then.
// The list-line reader of the candidate and kinship lists is common::read_list_id (with o.alpha_size
// and o.words).
#pragma once
#include "pelmark.hpp"

namespace pelmark {

// Absent (issue 70): the report of the table in mode 1 (check) or 2 (assignment).
void write_parent_report(pelmark_options& o, int mode);

} // namespace pelmark
