// Pelmark parent search: the candidate parent lists of a sex (from a list file, method 1, or the
// genotyped parents of the pedigree, method 2) and the seek of a sire or dam for genotyped animals.
//
// The seek compares each examined animal with every candidate that passes its filters (age, identity,
// call rate, and not recorded in the pedigree as the animal's descendant). The animals are sought side
// by side: the threads take the animals of a block in chunks of a few, count the opposing
// homozygotes and missing codes of each pair from the packed rows (each candidate's row read once for
// a chunk), take the animal's decisions and write its lines into its own text, while the calling
// thread writes the block before and applies its outcomes, in record order; so the files and the
// table do not depend on the threads.
#pragma once
#include <string>

#include "pelmark.hpp"

namespace pelmark {

// Unit of the seek files.
inline constexpr int seek_unit = 30;

// The texts of a list file's reader: its heading, the messages of its stops and its count line.
struct list_texts {
  const char* heading;
  const char* not_found;
  const char* already;
  const char* no_genotype;
  const char* count;
};

// Reads the list file file (open on list_unit, after the file check) with common::read_list_id and
// marks each listed animal's field with mark; returns the number marked. Stops after its message on
// an animal not in the table, one already marked, one without a genotype.
std::int32_t read_marked_list(const std::string& file, std::int32_t field, std::int32_t mark, const list_texts& texts);

// The candidate sires (dams) of a list file, marked 1 (2) in the table's mate field (method 1).
void read_seek_sires();
void read_seek_dams();

// The candidate list of sex (1 sire, 2 dam) by method (1 the marked animals, 2 the genotyped
// animals named as parents of that sex in the pedigree), in the table's record order.
void get_parent_list(int method, int sex);

// The seek of the parent of sex for the animals that seektype names (1 those whose parent conflicts,
// 2 all genotyped animals with their own pedigree record): the best matching candidate becomes the
// parent (code 3), equal best counts remove it (code 5); writes "Seek_Sire.txt", "Seek_Dam.txt" or,
// with seektype 2, "Seek_Sire_all.txt", "Seek_Dam_all.txt", and prints the totals. A candidate
// recorded in the pedigree (parent_ren) as a descendant of the animal is skipped; without --yob a
// line says that no age rule applies. Holds the lines of a block of animals (a few tens of MB).
void seek_parents(int seektype, int sex);

} // namespace pelmark
