// SNP map and chromosomes (map.cpp, chromosomes.cpp): the map file reader, the chromosome
// selection and the mask of the sex chromosomes.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "genotypes/qc_settings.hpp"
#include "genotypes/state.hpp"

namespace genotypes {

// Reads the map file opt.chrinfo into m: nsnp rows of SNP index, chromosome and position, and with
// opt.chrinfo_names the SNP names of the 4th column (first 50 characters). Fields are separated by
// blanks or commas; empty lines are passed over. A first pass counts and checks the lines (it ends
// at the first line whose first three fields are not two integers and a position); a second stores
// them. Prints the reading line and the extremes of the chromosomes and indices; with
// opt.sort_chrinfo ranks the SNPs by chromosome, position and name into column 1 and writes the
// listing "fort.444". Stops on: a missing file, a SNP index or chromosome of 0 or below, a position
// with a decimal point, a line count other than nsnp, a SNP index above nsnp (each after its
// message naming the line where it is new), and (input failure) a line that the first pass took and
// the second cannot read.
void read_chrinfo(const qc_settings& opt, std::int32_t nsnp, chrinfo_map& m);

// True when column 1 of the map holds 1..(rows) once each (the steps that order SNPs by it need that).
bool map_is_permutation(const chrinfo_map& m);

// The chromosomes 1..(largest of the map) that include does not name, in increasing order. With
// msg > 0 prints the include list first. Stops when there is no map.
std::vector<std::int32_t> include_chr(std::span<const std::int32_t> include, const chrinfo_map& m, std::int32_t msg);

// Every SNP whose chromosome is in exclude gets status 4 and missing genotypes in M; prints the
// count line (with msg > 0 also the list and each excluded chromosome once). Returns the number of
// SNPs excluded. Stops when there is no map.
std::int64_t exclude_chr(std::span<std::int8_t> snp_status, std::span<const std::int32_t> exclude,
                         const chrinfo_map& m, genotype_matrix& M, std::int32_t msg, std::int32_t missing = 5);

// Action 's' adds 100 to the status of every SNP of chromosome sex_chr or above, 'u' takes it off
// again (callers pair them); each prints its counts of masked SNPs. With sex_chr 0, 's' prints the
// three advice lines and nothing changes; other actions do nothing. Stops when sex_chr is positive
// and the map does not describe every SNP.
void mask_sex_chr(std::span<std::int8_t> snp_status, char action, const chrinfo_map& m, std::int32_t sex_chr);

} // namespace genotypes
