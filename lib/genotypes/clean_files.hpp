// Clean copies of the inputs (clean_files.cpp): the excluded samples, the map and the extra
// information file without what quality control removed.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "genotypes/state.hpp"
#include "runtime/array.hpp"

namespace genotypes {

// Prints the count of listed animals and gives each listed position (SNP-file order) removal code 4.
// Stops on a position outside 1..(size of gen_removed), naming the option.
void mark_excluded_samples(std::span<const std::int32_t> list, rt::Array<std::int32_t>& gen_removed);

// Writes map_file + "_clean": the lines of the SNPs whose status is 0, in file order, each the SNP's
// new number (1.. over the kept SNPs in the order of column 1 of the map) and the further fields of
// its line, single blanks between them; comments and blank lines are left out. Stops unless the map
// has one row per status and column 1 holds 1..nsnp once each.
void write_map_clean(std::span<const std::int8_t> status, const chrinfo_map& m, const std::string& map_file);

// Writes file + "_clean": the lines k whose flags[k-1] is 0, without trailing blanks, whole. Stops
// when the file has more lines than flags.
void write_extra_info_clean(std::span<const std::int32_t> flags, const std::string& file);

} // namespace genotypes
