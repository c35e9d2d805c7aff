// Tessaly pictures of a sparsity pattern: block counts, the X bitmap and the two XPM pictures.
#include "tessaly/pictures.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "runtime/view.hpp"

namespace tessaly {

namespace {

using i64 = std::int64_t;
using rt::View;

// Draws a sparsity pattern as a small square picture in which one pixel stands for a block of rows
// and columns. The writers first reject bad sizes, since the geometry divides by them, then run
// once over the stored entries to count them per block, and only then write text, turning each
// count into a bit or a character. Entries are folded into one triangle and counted in a packed
// array, which is read back for both halves of the picture. Bad input ends the program with a
// message on unit 6.
[[noreturn]] void fail(const std::string& message) {
  rt::write_line(6, message);
  rt::stop();
}

// The picture's size and scale.
struct geometry {
  i64 n, m, b;
  // m is set before b because b divides by it, rounding up. Order 10 at size 4 gives b = 3 and
  // blocks of 3, 3, 3 and 1.
  geometry(i64 order, i64 size) : n(order), m(std::min(size, order)), b(order / m + (order % m != 0)) {}
  // Returns 0 for a position outside 1..n; packed_index passes that on as 0, and each_entry then
  // skips the entry.
  i64 block_of(i64 p) const { return p >= 1 && p <= n ? (p - 1) / b + 1 : 0; }
  // Rounding b up can leave trailing blocks with nothing in them: order 10 at size 7 gives b = 2,
  // and blocks 6 and 7 have span 0.
  i64 span(i64 k) const { return std::max<i64>(0, std::min(b, n - (k - 1) * b)); }
  i64 blocks() const { return m * (m + 1) / 2; }
};

// Calls f(block position, stored entry k) for every entry that falls into the picture.
template <class F>
void each_entry(const geometry& g, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                const std::optional<std::span<const std::int32_t>>& perm, F&& f) {
  View<const std::int32_t> p(ia), col(ja);
  std::optional<View<const std::int32_t>> at;
  if (perm.has_value()) at = View<const std::int32_t>(*perm);
  for (i64 i = 1; i <= g.n; ++i) {
    const i64 pi = at ? (*at)(i) : i;
    for (i64 k = p(i); k < p(i + 1); ++k) {
      const i64 j = col(k);
      // Tested before the permutation is read at j.
      if (j < 1 || j > g.n) continue;
      const i64 pj = at ? (*at)(j) : j;
      // Ordering the permuted positions folds both triangles together, so an entry stored in both
      // counts twice.
      const i64 lo = g.block_of(std::min(pi, pj)), hi = g.block_of(std::max(pi, pj));
      const i64 where = packed_index(g.m, lo, hi);
      if (where > 0) f(where, k);
    }
  }
}

std::vector<i64> block_counts(const geometry& g, std::span<const std::int32_t> ia, std::span<const std::int32_t> ja,
                              const std::optional<std::span<const std::int32_t>>& perm) {
  // Block positions start at 1, so slot 0 stays unused.
  std::vector<i64> counts(static_cast<std::size_t>(g.blocks()) + 1, 0);
  each_entry(g, ia, ja, perm, [&](i64 where, i64) { ++counts[static_cast<std::size_t>(where)]; });
  return counts;
}

using colour_table = std::array<const char*, 13>;  // blank, "-", "0" .. "9", "*"
// Character k is drawn in colour k of the chosen table, so the string and all the tables must keep
// the same order and length.
constexpr char pixel_chars[] = " -0123456789*";
constexpr colour_table grey = {"#ffffff", "#ffffff", "#777777", "#777777", "#777777", "#777777", "#777777",
                               "#777777", "#333333", "#333333", "#333333", "#333333", "#000000"};
constexpr colour_table shades = {"#ffffff", "#ffffff", "#eeeeee", "#bbbbbb", "#999999", "#777777", "#666666",
                                 "#555555", "#444444", "#333333", "#222222", "#111111", "#000000"};
constexpr colour_table blues = {"#ffffff", "#ffffff", "#eaeff9", "#d3def1", "#a3bce2", "#88abda", "#6c9bd2",
                                "#187fc4", "#0068b7", "#0062ac", "#004077", "#003567", "#000000"};
constexpr colour_table black = {"#ffffff", "#ffffff", "#000000", "#000000", "#000000", "#000000", "#000000",
                                "#000000", "#000000", "#000000", "#000000", "#000000", "#000000"};
constexpr colour_table groups_default = {"#ffffff", "#000000", "#999999", "#333333", "#0000ff", "#0000ff", "#0000ff",
                                         "#0000ff", "#0000ff", "#0000ff", "#0000ff", "#0000ff", "#ff0000"};

const colour_table& colours_for(std::optional<std::int32_t> option, bool group_picture) {
  // An absent option means the group colours for a group picture and black otherwise. Option 4 has
  // a meaning only for group pictures; in a density picture it falls through to black, like any
  // unknown number.
  const std::int32_t o = option.value_or(group_picture ? 4 : 0);
  if (o == 1) return grey;
  if (o == 2) return shades;
  if (o == 3) return blues;
  if (o == 4 && group_picture) return groups_default;
  return black;
}

// The XPM lines around the pixels: name line, size line, colour lines, then a row of pixel
// characters per picture row from pixel(r, c), and "};".
template <class Pixel>
void write_xpm(int unit, const char* name, const geometry& g, const colour_table& colours,
               std::optional<std::int32_t> upper_blank, Pixel&& pixel) {
  rt::text_writer out(unit);
  out += std::string("static char ") + name + "[] = {";
  out.end_line();
  out.push_back('"');
  // Width, height, number of colours and characters per pixel, in the order XPM expects; the 13
  // must match the colour lines written below.
  for (i64 v : {g.m, g.m, i64(13), i64(1)}) rt::put_i(out, v, 10);
  out += "\",";
  out.end_line();
  for (int k = 0; k < 13; ++k) {
    out.push_back('"');
    out.push_back(pixel_chars[k]);
    out += " c ";
    out += colours[static_cast<std::size_t>(k)];
    out += "\",";
    out.end_line();
  }
  // Only the lowest bit counts: 1 and 3 blank the upper triangle, 2 does not.
  const bool blank_upper = (upper_blank.value_or(0) & 1) != 0;
  for (i64 r = 1; r <= g.m; ++r) {
    out.push_back('"');
    for (i64 c = 1; c <= g.m; ++c) out.push_back(blank_upper && r < c ? ' ' : pixel(r, c));
    out += "\",";
    out.end_line();
  }
  out += "};";
  out.end_line();
  out.close();
}

} // namespace

std::int64_t packed_index(std::int64_t m, std::int64_t r, std::int64_t c) {
  if (r < 1 || c < 1 || r > m || c > m) return 0;
  const i64 lo = std::min(r, c), hi = std::max(r, c);
  // Numbers the upper triangle row by row from 1. For m = 4, block (2, 3) gives 3 + 1 * 6 / 2 = 6,
  // after the four blocks of row 1 and block (2, 2). One factor of the product is always even, so
  // the halving is exact, and (r, c) and (c, r) share a position.
  return hi + (lo - 1) * (2 * m - lo) / 2;
}

void write_pattern_xbm(std::int32_t unit, std::int32_t S, std::int32_t n, std::span<const std::int32_t> ia,
                       std::span<const std::int32_t> ja, std::span<const double>,
                       std::optional<std::span<const std::int32_t>> perm) {
  if (n < 1) fail("ERROR: write_pattern_xbm() n < 1");
  if (S < 1) fail("ERROR: write_pattern_xbm() S < 1");
  const geometry g(n, S);
  const std::vector<i64> counts = block_counts(g, ia, ja, perm);
  rt::text_writer out(unit);
  out += "#define sparse_width ";
  rt::put_i(out, g.m, 10);
  out.end_line();
  out += "#define sparse_height";
  rt::put_i(out, g.m, 10);
  out.end_line();
  out += "static unsigned sparse_bits[] = {";
  out.end_line();
  static constexpr char hex[] = "0123456789ABCDEF";
  for (i64 r = 1; r <= g.m; ++r) {
    // Each picture row starts a new byte, and unused bits of its last byte stay 0; with m = 10 the
    // second byte holds columns 9 and 10.
    for (i64 c0 = 1; c0 <= g.m; c0 += 8) {
      unsigned byte = 0;
      // XBM puts the leftmost pixel in the lowest bit, so entries in columns 1 and 3 give 0x05.
      for (int t = 0; t < 8 && c0 + t <= g.m; ++t)
        if (counts[static_cast<std::size_t>(packed_index(g.m, r, c0 + t))] > 0) byte |= 1u << t;
      out += "0x";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
      // Every byte but the very last of the picture is followed by a comma.
      if (r < g.m || c0 + 8 <= g.m) out.push_back(',');
      if (c0 > 1 && (c0 - 1) % 80 == 0) out.end_line();
    }
    out.end_line();
  }
  out += "};";
  out.end_line();
  out.close();
}

void write_density_xpm(std::int32_t unit, std::int32_t S, std::int32_t n, std::span<const std::int32_t> ia,
                       std::span<const std::int32_t> ja, std::optional<std::span<const std::int32_t>> perm,
                       std::optional<std::int32_t> colours, std::optional<std::int32_t> upper_blank) {
  // A size below 1 means no picture and returns quietly, even when n is bad too.
  if (S < 1) return;
  if (n < 1) fail("ERROR: write_density_xpm() n < 1");
  const geometry g(n, S);
  const std::vector<i64> counts = block_counts(g, ia, ja, perm);
  write_xpm(unit, "sparse_density", g, colours_for(colours, false), upper_blank, [&](i64 r, i64 c) {
    const i64 N = counts[static_cast<std::size_t>(packed_index(g.m, r, c))];
    // K is the number of entries a full block can hold: a triangle with its diagonal on the
    // diagonal, a rectangle elsewhere.
    const i64 K = r == c ? g.span(c) * (g.span(c) + 1) / 2 : g.span(c) * g.span(r);
    // The empty case comes first because a block of span 0 has K = 0 and would otherwise be drawn
    // as full.
    if (N == 0) return '-';
    // Repeated entries can push N above K; stopping here keeps the digit below at 9 or less. A
    // diagonal block of span 3 has K = 6, so 3 entries give '5'.
    if (N >= K) return '*';
    return static_cast<char>('0' + static_cast<int>(10.0 * static_cast<double>(N) / static_cast<double>(K)));
  });
}

void write_group_xpm(std::int32_t unit, std::int32_t S, std::int32_t n, std::span<const std::int32_t> ia,
                     std::span<const std::int32_t> ja, std::int32_t G, std::span<const std::int32_t> groups,
                     std::optional<std::span<const std::int32_t>> perm, std::optional<std::int32_t> colours,
                     std::optional<std::int32_t> upper_blank) {
  if (S < 1 || G < 1) return;
  if (n < 1) fail("ERROR: write_group_xpm() n < 1");
  const i64 nnz = View<const std::int32_t>(ia)(i64(n) + 1) - 1;
  // The length test must come first, since the scan reads nnz elements of groups. The range test
  // matters because the group number becomes an array index below.
  if (nnz > static_cast<i64>(groups.size()) ||
      std::any_of(groups.begin(), groups.begin() + std::max<i64>(nnz, 0), [G](std::int32_t x) { return x < 1 || x > G; }))
    fail("ERROR: write_group_xpm() group number outside 1..G");
  const geometry g(n, S);
  std::vector<i64> counts(static_cast<std::size_t>((g.blocks() + 1) * G), 0);  // G counts a block
  each_entry(g, ia, ja, perm, [&](i64 where, i64 k) {
    // Each block owns G neighbouring counters and the first G stay unused. With G = 3, block 2
    // uses indices 6 to 8, and its group 1 is counted at 6.
    ++counts[static_cast<std::size_t>(where * G + groups[static_cast<std::size_t>(k - 1)] - 1)];
  });
  write_xpm(unit, "sparse_group", g, colours_for(colours, true), upper_blank, [&](i64 r, i64 c) {
    const i64* block = counts.data() + packed_index(g.m, r, c) * G;
    const i64* top = std::max_element(block, block + G);  // the first of the largest: the lowest group
    if (*top == 0) return '-';
    const i64 group = top - block + 1;
    // There is one character per pixel, so groups from 10 up share '*'.
    return group >= 10 ? '*' : static_cast<char>('0' + group);
  });
}

} // namespace tessaly
