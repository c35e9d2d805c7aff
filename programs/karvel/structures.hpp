// Karvel's random-effect structures: the same-design check of the effects across traits, the
// structure matrix of every random effect (identity, inverse additive and dominance relationship
// matrices, user matrices, the genomic block of the single-step model), the positions of the level
// blocks in the level-structure matrices, and the inverses of the group covariance matrices that
// every round starts with. Each routine works on state() and the model description.
#pragma once
#include <cstdint>
#include <string_view>

namespace karvel {

// Before the first pass: accepts an effect whose traits use one data column; makes one that some
// traits lack use that column for all of them, with a very large precision in G_add for the
// traits that lack it (a fixed effect becomes random, not sampled); stops on any other mixture.
void check_design();

// The structure matrix of effect e in eff_hash(e) (order nlev(e), upper storage, default table)
// with its order as counted in eff_struct_n(e); the driver converts it to eff_ija. The file of the
// effect is open on ped_unit, rewound. The members of the group that starts at e share it.

// Identity; eff_struct_n = nlev.
void setup_diagonal(std::int32_t e);
// Inverse additive relationship matrix by Henderson's rules (pedigree::henderson_ainv) from the
// pedigree file; eff_nped and eff_struct_n = the records read. Before a record's additions every
// member e+i of the group with levels checks the animal, first and second parent against its own
// nlev (the identifier, " > # animals", the column, " : effect=", e+i, and a stop). Stops as
// henderson_ainv (an empty file, a record that does not read or is cut by the end of the file).
void setup_additive(std::int32_t rnd_type, std::int32_t e);
// Inverse dominance relationship matrix from records of nine identifiers (the level, eight
// relatives, 0 unknown) and a code: coefficient(code) w_i w_j added at (p_i, p_j) for the known
// ones (w = 1, four -1/2, four 1/4); 1 on the diagonal of the levels after the largest first
// identifier; eff_nped = the records, eff_struct_n = nlev. Stops: an identifier above the levels of
// a member (" : dominance effect="), below 0 or above nlev(e), or a code outside 0..255 (naming the
// file and record); no record ("Dominance pedigree file empty"); a record that does not read or is
// cut by the end of the file (input failure naming the file and record).
void setup_dominance(std::int32_t e);
// The user's matrix from records of row, column and value (elements of one triangle; repeats add
// up), inverted when mode starts with "inv" (one Varnex solve per level, the package reset after
// the last) and taken as it is otherwise; printed when nlev < 10; eff_struct_n = nlev. Stops:
// elements of both triangles ("Mixed upper and lower diagonals in g_usr_inv:"); a row or column
// outside 1..nlev (naming the file and record); no element; a record that does not read or is cut
// by the end of the file (input failure). Allocates the matrix as read and two vectors of nlev.
void setup_user_matrix(std::int32_t e, std::string_view mode);
// The genomic set-up of effect e from its file on unit, then its genomic block added to eff_hash(e)
// (genomic::add_genomic_block). Stops when the set-up, with genotyped animals, left no dense
// matrix for the block (naming the option that keeps it in another form).
void add_genomic_block(std::int32_t e, int unit);

// int_blocks of interval k: for every group's first effect e (a fixed effect is a group of one),
// level l = 1..nlev(e) and pair (i, j), i <= j, of members numbered 1.. row by row through the
// upper triangle, the position in int_ija(k) of the element at (level_number(e+i, l),
// level_number(e+j, l)), 0 when the row holds no such element.
void level_block_positions(std::int32_t k);

// At the start of a round: the leading nt x rnd_group(e) block of each group's slab of the model's
// G replaced by its generalised inverse (sparse::chol_rank, pivots below 1e-18 dropped); the rest
// of the slab is left as it is.
void invert_group_covariances();

} // namespace karvel
