// Pelmark kinship of listed animals (--kinship): two genomic kinship estimates and their degree
// classes for every pair of a list, written to "kinship".
//
// ABSENT STEPS: not built yet (issue 71). The run calls them at their places; they do nothing until
// then. They are to read o.kinship_file (with common::read_list_id), mark the table's kinship field,
// and compare the genotype rows o.M of the listed animals.
#pragma once
#include "pelmark.hpp"

namespace pelmark {

// Absent (issue 71): the list file, its animals marked in the table.
void read_kinship_list(pelmark_options& o);
// Absent (issue 71): the marked animals in table order.
void collect_kinship_list(pelmark_options& o);
// Absent (issue 71): the estimates of every pair and the file "kinship".
void compute_kinship(pelmark_options& o);

} // namespace pelmark
