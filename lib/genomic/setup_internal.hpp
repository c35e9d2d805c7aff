// Helpers that the phases of the genomic set-up share: quoted names, the matrix writer and reader
// of the chosen layout, original identifiers of genotyped animals.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "genomic/matrix_files.hpp"
#include "genomic/options.hpp"
#include "sparse/sparse.hpp"

namespace genomic::setup_detail {

// The text between double-quote characters.
std::string quoted(std::string_view s);

// Writes M to file with kind "internal" in the layout that opt.new_format selects.
void write_matrix(const sparse::densem& M, std::string_view file, matrix_file_flags flags,
                  const genomic_options& opt);

// Reads M of order ngen from file (positions) in the layout that opt.new_format selects, binary
// as opt.binaries_files says.
void read_matrix(sparse::densem& M, std::string_view file, const genomic_options& opt);

// The original identifier of pedigree animal p without trailing blanks. Stops when the pedigree
// was read without original identifiers or p lies outside them.
std::string orig_id(std::int32_t p);

// Writes file anew: per genotyped animal i (i = 1..order of M) its original identifier, one blank
// and M(i, i), format (A,1X,F8.3).
void write_diag_orig(const sparse::densem& M, const std::string& file);

} // namespace genomic::setup_detail
