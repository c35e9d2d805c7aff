// Karvel's random-effect structures: the same-design check of the effects across traits, the
// structure matrix of every random effect (identity, inverse additive and dominance relationship
// matrices, user matrices, the genomic block of the single-step model), the positions of the level
// blocks in the level-structure matrices, and the inverses of the group covariance matrices that
// every round starts with.
//
// Not built yet: each routine below returns without doing anything, so that a run goes through;
// until then no effect has a structure matrix (eff_struct_n stays 0), every effect keeps the
// design of the parameter file, G_add stays 0, every g_sampled stays set, int_blocks stays empty
// and the group covariance matrices are not inverted.
#pragma once
#include <cstdint>
#include <string_view>

namespace karvel {

// Before the first pass: accepts an effect whose traits use one data column; makes one that some
// traits lack use that column for all of them, with a very large precision in G_add for the
// traits that lack it (a fixed effect becomes random, not sampled); stops on any other mixture.
void check_design();

// The structure matrix of effect e in eff_hash(e) with its order in eff_struct_n(e) (the driver
// converts it to eff_ija). The file of the effect is open on ped_unit, rewound.
void setup_diagonal(std::int32_t e);
void setup_additive(std::int32_t rnd_type, std::int32_t e);
void setup_dominance(std::int32_t e);
// mode "inv": the user's matrix is inverted; empty: taken as it is.
void setup_user_matrix(std::int32_t e, std::string_view mode);
// The genomic set-up of effect e from its file on unit, and its weighted genomic inverse blocks
// added to eff_hash(e).
void add_genomic_block(std::int32_t e, int unit);

// int_blocks of interval k: for every group's first effect, level and pair of members, the
// position in int_ija of the element that couples them.
void level_block_positions(std::int32_t k);

// At the start of a round: each group's covariance matrix in the model's G replaced by its
// generalised inverse.
void invert_group_covariances();

} // namespace karvel
