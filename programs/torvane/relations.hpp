// Torvane relationships of listed animals and of planned matings: the lists, the relationship
// coefficient by the run's method, the pair files and the matings reports.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/text_writer.hpp"

namespace torvane {

// ---- Relationship coefficient ----

// a(i, j) of two internal numbers (1..n, as current_ren gives them) by the recursion, with the
// coefficients kept in rel_memo when the method is 2; inbreeding coefficients met on the way are
// kept in inb. Unknown parents count with their group's value.
double rel_coef(std::int32_t i, std::int32_t j);

// ---- Relationships of a list (--nrmcoeff_list) ----

// Reads the list file, one identifier a line, and marks each animal in ped_table (field list).
// Stops on a missing file, an identifier not in the pedigree or listed twice, and one longer
// than nlen.
void read_rel_list();

// Relationships of every ordered pair of listed animals (table order), written to the list
// name + ".nrmcoeff"; prints per animal the average, smallest positive and largest relationship
// to the listed animals.
void list_relationships();

// ---- Planned matings (--sfile, --dfile) ----

// Reads the sire list, then the dam list, and marks each animal in ped_table (field mate: 1
// sire, 2 dam). Stops on a missing file, an identifier not in the pedigree or listed twice (in
// one list or in both), and one longer than nlen.
void read_mating_lists();

// Inbreeding of every sire-dam mating, half their relationship: per-sire average, minimum and
// maximum, the relationships among sires, and on request the pair file (--nrmcoeff), the matings
// table with the sire of lowest inbreeding for each dam and its comma-separated copy (--matings).
void compute_matings();

// Common base of the matings files: the sire file name, "_" and the dam file name without
// trailing blanks. Only the sire name keeps its folder, so that the files land beside the sire
// list wherever the dam list lies.
std::string matings_base(std::string_view sire_file, std::string_view dam_file);

// ---- Shared by the two steps ----

// The internal number of the current ped_table record; stops when it lies outside 1..n.
std::int32_t current_ren();

// Reads identifiers from the open list unit up to its end and sets field (an integer field of
// ped_table) to value in each one's record; returns the count. An identifier not in the table
// prints not_found and the identifier, one already marked prints the identifier (trimmed when
// trim_marked), marked and the field's value (each a free-format line), and stops.
std::int32_t mark_list(int unit, std::string_view field, std::int32_t value, std::string_view not_found,
                       std::string_view marked, bool trim_marked);

// Appends a pair-file line: both identifiers without trailing blanks, each followed by a blank,
// and the coefficient in 10 columns with 3 decimals.
void append_pair_line(rt::text_writer& out, std::string_view id1, std::string_view id2, double a);

// The first 20 characters of an identifier, blank-padded to 20.
std::string first20(std::string_view id);

} // namespace torvane
