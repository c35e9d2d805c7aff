// Pelmark parent search: the candidate parent lists of a sex (from a list file, method 1, or the
// genotyped parents of the pedigree, method 2) and the seek of a sire or dam for genotyped animals.
//
// ABSENT STEPS: not built yet (issue 71). The run calls them at their places; they do nothing until
// then. They are to read o.seek_method, o.seektype, o.divtype, o.sire_file and o.dam_file, the table
// (mate, geno, ren, yob, stat, flgsire, flgdam), o.ped_links (columns 1 and 2 the sire's and dam's
// running numbers, 3 and 4 the best conflict counts), the genotype rows o.M with o.call_rate and
// o.n_missing, and write "Seek_Sire.txt", "Seek_Dam.txt" (seektype 1) or "Seek_Sire_all.txt",
// "Seek_Dam_all.txt" (seektype 2). A candidate comparison is an opposing-homozygote count of two rows:
// o.M.row gives the packed words (32 codes a word), o.M.unpack the byte codes.
#pragma once
#include "pelmark.hpp"

namespace pelmark {

// Absent (issue 71): the candidate sires (dams) of a list file, marked in the table (method 1).
void read_seek_sires(pelmark_options& o);
void read_seek_dams(pelmark_options& o);

// Absent (issue 71): the candidate list of sex (1 sire, 2 dam) by method (1 list, 2 pedigree).
void get_parent_list(pelmark_options& o, int method, int sex);

// Absent (issue 71): the seek of the parent of sex for the animals that seektype names.
void seek_parents(pelmark_options& o, int seektype, int sex);

} // namespace pelmark
