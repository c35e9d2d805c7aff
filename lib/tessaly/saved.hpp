// Tessaly saved states: the solver state copied into a caller's saved_state (memory) and written
// to or read from the state file on a numbered unit (disk), and the version tag the file carries.
//
// The state file is a file of sequential unformatted records: the version tag (16 bytes), then
// for each of the ten arrays in slot order (perm, iperm, supernode first columns, column-to-
// supernode map, supernodal tree, value pointers, row-index pointers, row indices, sx2, constraint
// flags) a record with its count as a 4-byte integer and, when the count is at least 1, a record
// with its elements; then the 128 integer parameters, the 128 real parameters and the
// not-initialised flag (a 4-byte logical, -1 true, 0 false). The diagonal positions are not kept:
// every load rebuilds them from the loaded layout.
#pragma once
#include <cstdint>
#include <string_view>

#include "tessaly/state.hpp"
#include "tessaly/tessaly.hpp"

namespace tessaly {

// The solver's version tag: "0.9.87" padded with blanks to 16 characters.
inline constexpr std::string_view version_tag = "0.9.87          ";

// Task 71: releases every slot of saved and gives it the cleared values: every parameter 0 but
// the solver's defaults (step code 1), and the not-initialised flag set.
void clear_saved_state(saved_state& saved);

// Task 72: saved becomes a copy of the solver state (the diagonal positions left out). Status 0.
std::int32_t save_state_to_memory(const solver_state& s, saved_state& saved);

// Task 73: the solver state becomes a copy of saved, whose absent slots leave their arrays
// unallocated; the diagonal positions are rebuilt when saved holds the value and row-index
// pointers, the supernode first columns and the column-to-supernode map. saved is not changed.
// Status 0.
std::int32_t load_state_from_memory(solver_state& s, const saved_state& saved);

// Task 74: writes the state file on unit from its first record. A unit that is not open is opened
// on "fort.N" (created or replaced; written under a temporary name, in place once closed) and
// closed again; an open unformatted unit is rewound, written and stays open. Status 14, with
// nothing written, for a unit below 1, a unit open for formatted transfer, or an array of more than
// 2147483647 elements (its count would not fit the file's 4-byte count). A file that the run
// reads as an input is refused by the run-time's stop (nothing written).
std::int32_t save_state_to_file(const solver_state& s, std::int32_t unit);

// Task 75: reads the state file on unit (rewound first; a unit that is not open is opened on an
// existing "fort.N" and closed again) into a fresh record, and replaces the solver state by it
// only when the whole file holds one consistent state: the version tag, every record of its exact
// length and within the bytes left in the file before anything is allocated for it, the array
// counts against integer parameters 41 (n), 43 (supernodes), 44 (entries of sx2) and 46 (row
// indices), every index in range, perm and iperm inverse to each other and the value pointers
// those of the layout. Status 15 otherwise (a unit below 1 or formatted, no file, a short,
// truncated, foreign or inconsistent file), with the solver state as it was.
std::int32_t load_state_from_file(solver_state& s, std::int32_t unit);

} // namespace tessaly
