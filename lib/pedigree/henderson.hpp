// Pedigree inverse by Henderson's rules (henderson.cpp): no inbreeding, from a renumbered pedigree
// file, for the animal and sire random types; shared by the programs that build an A-inverse from an
// effect's file.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "sparse/sparse.hpp"

namespace pedigree {

// Called for every record before its additions: the three identifiers (animal, first parent,
// second parent) and the record number from 1. A caller's own range check stops from here.
using henderson_check = std::function<void(std::span<const std::int32_t, 3> ids, std::int64_t record)>;

// Reads the pedigree records on unit from its current position (the caller rewinds) and adds their
// Henderson contributions into ainv, which the caller made ready (order = the effect's levels).
// rnd_type (common::rnd_add_animal, rnd_add_an_upg, rnd_add_an_upginb, rnd_add_sire) gives the
// integers per record (3, or 4 with the code column of the unknown-parent types), the weights of
// animal, first and second parent (1, -1/2, -1/2; 1, -1/2, -1/4 for sires) and the factor d, whose
// single-precision constants are widened to double. Each record is one free-format read (a record
// may continue on the next lines; numbers after the needed ones are ignored). For every pair of
// non-zero identifiers, in the order animal, first, second parent by rows and columns, (d w_x) w_y
// is added at (x, y) through add_hashm (upper storage keeps one orientation; an addition of 0 still
// creates the element). Prints " read ", the count and " additive pedigrees" at the end and returns
// the count. Stops: no record ("Additive pedigree file for effect " e " empty"); a record that does
// not read or is cut by the end of the file (input failure naming the file and record); an
// identifier outside 0..ainv.n, or an unknown-parent code of rnd_add_an_upg outside 1..4 (naming
// the record); a random type that is not one of the four; and as check does.
std::int32_t henderson_ainv(int unit, std::int32_t rnd_type, std::int32_t effect, sparse::sparse_hashm& ainv,
                            const henderson_check& check = {});

} // namespace pedigree
