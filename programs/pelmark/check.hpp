// Pelmark pedigree-wide parent-progeny check: every genotyped animal with its own pedigree record
// tested against its recorded sire and dam (and, with --trio, against both at once).
//
// ABSENT STEP: not built yet (issue 70). The run calls it at its place; it does nothing until then.
// It is to read the pedigree file again from its start (ped_unit, left at its end), the genotype rows
// o.M (o.M.unpack gives a row as the byte codes of genotypes::count_opposing_homozygotes and
// count_trio_conflicts), o.call_rate and o.n_missing by row, the rule o.geno.rule and o.geno.trio;
// to write "Check_Parent_Pedigree.txt", "Check_Parent_Pedigree_Trio.txt" and "Parent_Conflicts_Stat";
// and to set sireID, damID, flgsire and flgdam in the table. The per-SNP conflict strings of the pair
// and trio tests (pair_conflict_string, trio_conflict_string) belong with it.
#pragma once
#include "pelmark.hpp"

namespace pelmark {

// Absent (issue 70): the pedigree-wide parent-progeny and trio check.
void check_pedigree_conflicts(pelmark_options& o);

} // namespace pelmark
