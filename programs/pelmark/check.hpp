// Pelmark pedigree-wide parent-progeny check: every genotyped animal with its own pedigree record
// tested against its recorded sire and dam (and, with --trio, against both at once), and the per-SNP
// conflict strings of a pair or trio test.
#pragma once
#include <optional>
#include <span>

#include "pelmark.hpp"

namespace pelmark {

// Units of the check's files.
inline constexpr int check_unit = 26, trio_unit = 27, stat_unit = 28;

// Reads the pedigree file again from its start and tests every animal with its own record, a
// genotype row and a call rate of at least thr_call_rate against its recorded sire and dam (each
// genotyped with such a call rate) by their opposing homozygotes, and with --trio against both by the
// trio conflict table. A conflicting parent is removed from the animal's record (sireID or damID
// blank); flgsire and flgdam take the outcome (1 match, 2 conflict, 4 the animal's call rate is
// low). Writes "Check_Parent_Pedigree.txt", with --trio "Check_Parent_Pedigree_Trio.txt", the summary
// on standard output and "Parent_Conflicts_Stat" (identifiers right-justified in 20 columns, or whole
// in alpha_size columns when that is more). Stops on an animal, sire or dam not in the table.
// The counts of a batch of records are computed on the threads of a team; the lines, messages, tallies
// and table changes are then made in record order on the calling thread. Holds the text of a batch.
void check_pedigree_conflicts();

// The conflict string of a pair, one character per code of a (b at least as long): "X" opposing
// homozygotes, "5" one of the two missing, "+" the same homozygote, else "-". s holds a.size().
void pair_conflict_string(std::span<char> s, genotypes::code_vector a, genotypes::code_vector b);

// With c, the conflict string of a trio: "5" where one of the three is missing, else "-". Without
// c, the pair string of a and b.
void trio_conflict_string(std::span<char> s, genotypes::code_vector a, genotypes::code_vector b,
                          std::optional<genotypes::code_vector> c = std::nullopt);

} // namespace pelmark
