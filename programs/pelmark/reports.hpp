// Pelmark check and assignment reports: the pedigree table as it stands after the check (mode 1)
// or after the parent search (mode 2), one line per animal with its current parents and their status
// words. The list-line reader of the candidate and kinship lists is common::read_list_id (with
// alpha_size and a words vector of the list's reader).
#pragma once
#include <string>

#include "pelmark.hpp"

namespace pelmark {

// Unit of the reports.
inline constexpr int report_unit = 29;

// The file of the report of mode 1 ("Check_") or 2 ("Assigned_", with seektype 2 "Assigned_all_"):
// the prefix put before the pedigree file's own name, in the pedigree's folder (data/ped.txt gives
// data/Check_ped.txt), the whole name kept.
std::string report_file_name(const pelmark_options& o, int mode);

// Writes the report of mode 1 or 2 (report_file_name): for every animal with its own pedigree
// record (every table record with --prnped 2), in the table's record order, its identifier, its
// current sire and dam ("0" when unknown; for a status 5 the parent as read), its year of birth and
// the words of the two status codes. In mode 2 the words of a sex not searched are "Not-Tested".
void write_parent_report(int mode);

} // namespace pelmark
