// Tessaly pictures of a sparsity pattern: the upper-stored pattern of order n scaled down to at
// most S x S pixels, written as an X bitmap, as an XPM picture of how full each block is, or as an
// XPM picture of the group of entries that dominates each block.
//
// Geometry: m = min(S, n) pixels a side, scale b = ceil(n/m); position p falls into block
// ceil(p/b), and block k spans w(k) = min(b, n - (k-1) b) positions. Each stored entry (i, j) is
// drawn at the positions perm(i), perm(j) (or i, j) and counts in the upper block (C, R) of its
// two blocks; an entry outside the picture (a column outside 1..n, a position outside 1..n) is
// not counted. The picture is symmetric: pixel (r, c) shows block (min(r, c), max(r, c)).
//
// The writers write on a unit that the caller opened. Every check is made before the first line
// is written.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace tessaly {

// Position of block (r, c) in the packed upper triangle by rows of an m x m table of blocks:
// max + (min-1)(2m-min)/2 with min and max of r and c; 0 when r or c lies outside 1..m.
std::int64_t packed_index(std::int64_t m, std::int64_t r, std::int64_t c);

// The bitmap: "#define sparse_width" and "#define sparse_height" lines with m in 10 columns,
// "static unsigned sparse_bits[] = {", each picture row as bytes "0xHH" (bit t for column c0+t,
// the leftmost pixel the lowest bit) separated by commas, a line ended after the group of column
// c0 when c0-1 is a positive multiple of 80 and after the row's last group, then "};". Stops with
// "ERROR: write_pattern_xbm() n < 1" or "ERROR: write_pattern_xbm() S < 1". a is not read.
void write_pattern_xbm(std::int32_t unit, std::int32_t S, std::int32_t n, std::span<const std::int32_t> ia,
                       std::span<const std::int32_t> ja, std::span<const double> a,
                       std::optional<std::span<const std::int32_t>> perm = std::nullopt);

// The density picture "sparse_density": 13 colours (blank, "-", "0".."9", "*") from the colour
// option's table (1, 2, 3; absent or other: black); a pixel is "-" for an empty block, "*" for a
// block whose count reaches its capacity (w(c)(w(c)+1)/2 on the diagonal, w(c) w(r) off it), else
// the digit floor(10 count / capacity). With bit 0 of upper_blank set the pixels above the
// diagonal are blank. Nothing is written for S < 1; stops with "ERROR: write_density_xpm() n < 1".
void write_density_xpm(std::int32_t unit, std::int32_t S, std::int32_t n, std::span<const std::int32_t> ia,
                       std::span<const std::int32_t> ja, std::optional<std::span<const std::int32_t>> perm = std::nullopt,
                       std::optional<std::int32_t> colours = std::nullopt,
                       std::optional<std::int32_t> upper_blank = std::nullopt);

// The group picture "sparse_group": groups(k) in 1..G is the group of stored entry k; a pixel is
// "-" for an empty block, else the group with the most entries in it (the lowest among equals) as
// "1".."9", "*" for 10 and above. Colours from option 1, 2 or 3, absent or 4 its own table, other
// black. Nothing is written for S < 1 or G < 1; stops with "ERROR: write_group_xpm() n < 1", or
// "ERROR: write_group_xpm() group number outside 1..G" (also for entries without a group number).
// Allocates G tables of m(m+1)/2 counts.
void write_group_xpm(std::int32_t unit, std::int32_t S, std::int32_t n, std::span<const std::int32_t> ia,
                     std::span<const std::int32_t> ja, std::int32_t G, std::span<const std::int32_t> groups,
                     std::optional<std::span<const std::int32_t>> perm = std::nullopt,
                     std::optional<std::int32_t> colours = std::nullopt,
                     std::optional<std::int32_t> upper_blank = std::nullopt);

} // namespace tessaly
