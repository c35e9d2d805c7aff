// Multi-key sort of the columns of a 32-bit integer matrix by integer, real and packed-text rows.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/array.hpp"

namespace common {

// Compares the key values of one column with those of the pivot: 1 less, 2 equal, 3 greater.
// column holds the whole column (row r at column[r - 1]); pivot holds the nk key values in key
// order. Key k is row keys[k] compared by type letter k: 'i' signed integer, 'r' single-precision
// real stored bit for bit (unordered counts as equal), 'a' four packed characters compared
// character by character by code, first character in the lowest-order byte. Letters missing from
// types count as 'i'. The first unequal key decides; descending exchanges 1 and 3.
int compare_keys(const std::int32_t* column, const std::int32_t* pivot, std::span<const std::int32_t> keys,
                 bool descending, std::string_view types);

// Sorts the first n columns (default all ncol) of the nrow-by-ncol column-major matrix a in place
// by the key rows (1-based, most significant first), all rows of a column moving together, with
// a non-recursive middle-pivot quicksort (not stable; equal keys end in the order this procedure
// gives). order: first character 'a' ascending (default) or 'd' descending. types: one letter of
// "air" per key row (default all 'i'). Stops with its message on another order, a types text
// shorter than the key list or with another letter, a key row outside 1..nrow, or n outside
// 0..ncol.
void sortmat(std::int32_t* a, std::int64_t nrow, std::int64_t ncol, std::span<const std::int32_t> keys,
             std::optional<std::int64_t> n = {}, std::optional<std::string_view> order = {},
             std::optional<std::string_view> types = {});

// The same on a matrix (its rows and columns give nrow and ncol).
void sortmat(rt::Matrix<std::int32_t>& a, std::span<const std::int32_t> keys, std::optional<std::int64_t> n = {},
             std::optional<std::string_view> order = {}, std::optional<std::string_view> types = {});

} // namespace common
