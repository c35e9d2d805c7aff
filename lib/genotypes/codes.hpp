// Genotype codes (codes.cpp): the count and check of valid codes in a row, and the recodings of the
// codes 3 and 4.
#pragma once
#include <cstdint>
#include <span>

#include "dense/gkernels.hpp"

namespace genotypes {

// Rows of 4-byte or 1-byte codes, contiguous (spans) or with any stride (row views). A valid code is
// 0, 1, 2 or the missing code.

template <class T>
using row_view = dense::vector_section<T>;

// Number of valid codes in the row.
std::int64_t count_valid_codes(std::span<const std::int32_t> row, std::int32_t missing = 5);
std::int64_t count_valid_codes(std::span<const std::int8_t> row, std::int32_t missing = 5);
std::int64_t count_valid_codes(row_view<const std::int32_t> row, std::int32_t missing = 5);
std::int64_t count_valid_codes(row_view<const std::int8_t> row, std::int32_t missing = 5);

// Stops with " Genotypes should only contain 0, 1, 2 and 5" when a code is not valid; then, when
// n_missing is given, stores the number of missing codes in it.
void check_genotype_codes(std::span<const std::int32_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
void check_genotype_codes(std::span<const std::int8_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
void check_genotype_codes(row_view<const std::int32_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
void check_genotype_codes(row_view<const std::int8_t> row, std::int64_t* n_missing = nullptr, std::int32_t missing = 5);
// The parentage program's name of the counting form.
template <class Row>
void check_codes_count_missing(const Row& row, std::int64_t* n_missing = nullptr) {
  check_genotype_codes(row, n_missing);
}

// Every 3 and every 4 becomes 1 (QMSim codes).
void recode_qmsim(std::span<std::int32_t> row);
void recode_qmsim(std::span<std::int8_t> row);
void recode_qmsim(row_view<std::int32_t> row);
void recode_qmsim(row_view<std::int8_t> row);
// Every 3 and every 4 becomes 5, missing (missingAIPL).
void recode_missing_aipl(std::span<std::int32_t> row);
void recode_missing_aipl(std::span<std::int8_t> row);
void recode_missing_aipl(row_view<std::int32_t> row);
void recode_missing_aipl(row_view<std::int8_t> row);

} // namespace genotypes
