// Internal to the genotype exports: the texts of the genotype codes as a table of the 256 byte
// values, the walk over the animals that hands out each one's codes at a list of SNPs in row order,
// and the SNP lists and map checks the writers share.
//
// M is column-major, an export line is a row: blocks of 64 or more animals are gathered from the
// columns in tiles (tiles::gather_rows), so that every cache line of M is read once, and each
// animal's line is built in the file's writer (rt::text_writer) by copying the text of each code
// from the table.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genotypes/exports.hpp"
#include "genotypes/tiles.hpp"
#include "runtime/text_writer.hpp"

namespace genotypes::exports {

using idx = std::int64_t;

// The text of one genotype in an export line: up to 8 characters, n of them used.
struct code_text {
  char c[8] = {};
  std::uint32_t n = 0;
};
// text as a code_text; stops when it is longer than 8 characters.
code_text make_text(std::string_view text);

// The texts of the byte codes -128..127, built from the writer's text of a value. width() is the
// length that every text has (0 when they differ): fixed-width layouts take a faster path.
class code_table {
public:
  template <class F>
  explicit code_table(F text_of) {
    for (int c = -128; c <= 127; ++c) t_[static_cast<std::uint8_t>(c)] = text_of(static_cast<double>(c));
    width_ = t_[0].n;
    for (const code_text& e : t_)
      if (e.n != width_) width_ = 0;
  }
  const code_text& operator[](std::int8_t c) const { return t_[static_cast<std::uint8_t>(c)]; }
  std::uint32_t width() const { return width_; }

private:
  std::array<code_text, 256> t_;
  std::uint32_t width_ = 0;
};

namespace detail {
// The texts of n codes at p, each W characters: the stores do not depend on each other. With
// missing, a code equal to miss at place k takes missing[k] (W characters too).
template <std::size_t W>
void put_fixed(char* p, const std::int8_t* row, idx n, const code_table& t, const code_text* missing, std::int8_t miss) {
  if (missing) {
    for (idx k = 0; k < n; ++k) std::memcpy(p + k * W, (row[k] == miss ? missing[k] : t[row[k]]).c, W);
  } else {
    for (idx k = 0; k < n; ++k) std::memcpy(p + k * W, t[row[k]].c, W);
  }
}
} // namespace detail

// Appends the texts of the n codes of row. With missing, a code equal to miss at place k takes
// missing[k] instead (a text that depends on the SNP).
inline void append_codes(rt::text_writer& out, const std::int8_t* row, idx n, const code_table& t,
                         const code_text* missing = nullptr, std::int8_t miss = 5) {
  char* const start = out.room(static_cast<std::size_t>(n) * 8);
  const std::uint32_t w = t.width();
  bool fixed = w == 2 || w == 4;
  if (fixed && missing)
    for (idx k = 0; k < n && fixed; ++k) fixed = missing[k].n == w;
  if (fixed) {
    if (w == 2) detail::put_fixed<2>(start, row, n, t, missing, miss);
    else detail::put_fixed<4>(start, row, n, t, missing, miss);
    out.advance(static_cast<std::size_t>(n) * w);
    return;
  }
  char* p = start;
  if (missing) {
    for (idx k = 0; k < n; ++k) {
      const code_text& e = row[k] == miss ? missing[k] : t[row[k]];
      std::memcpy(p, e.c, 8);
      p += e.n;
    }
  } else {
    for (idx k = 0; k < n; ++k) {
      const code_text& e = t[row[k]];
      std::memcpy(p, e.c, 8);
      p += e.n;
    }
  }
  out.advance(static_cast<std::size_t>(p - start));
}

// The same for real values: text(value, k) gives the text of the value at place k.
template <class F>
void append_values(rt::text_writer& out, const double* row, idx n, F&& text) {
  char* const start = out.room(static_cast<std::size_t>(n) * 8);
  char* p = start;
  for (idx k = 0; k < n; ++k) {
    const code_text e = text(row[k], k);
    std::memcpy(p, e.c, 8);
    p += e.n;
  }
  out.advance(static_cast<std::size_t>(p - start));
}

// The texts of one animal's values at the n places of row: the table's for codes, text(value) for
// real values.
template <class F>
void append_row(rt::text_writer& out, const std::int8_t* row, idx n, const code_table& t, F&&) {
  append_codes(out, row, n, t);
}
template <class F>
void append_row(rt::text_writer& out, const double* row, idx n, const code_table&, F&& text) {
  append_values(out, row, n, [&](double v, idx) { return text(v); });
}

// The integer part (toward zero) of g, held within 32 bits.
std::int64_t int_part(double g);

// Rows of a block of the walk below: at least 64 (each cache line of a column read once), fewer
// than 1024, about 32 MB of values.
idx block_rows(idx ncols, idx bytes_per_value);

// Calls f(i, row) for every animal i = 1..ngen of M in order, row pointing at its values in the
// columns cols (1-based) one after the other: const std::int8_t* for codes, const double* for real
// values (nullptr when cols is empty). Allocates one block of rows of those columns.
template <class F>
void for_each_animal(const genotype_matrix& M, std::span<const idx> cols, F&& f) {
  const idx ngen = M.ngen(), nc = static_cast<idx>(cols.size());
  if (M.kind == genotype_matrix::holds::codes) {
    const idx nb = block_rows(nc, 1);
    std::vector<std::int8_t> block(static_cast<std::size_t>(nb * nc));
    for (idx r0 = 0; r0 < ngen; r0 += nb) {
      const idx m = std::min(nb, ngen - r0);
      if (nc > 0) tiles::gather_rows(M.codes, r0, m, cols, block.data(), nc);
      for (idx b = 0; b < m; ++b) f(r0 + b + 1, nc > 0 ? block.data() + b * nc : static_cast<const std::int8_t*>(nullptr));
    }
  } else {
    const idx nb = block_rows(nc, 8);
    std::vector<double> block(static_cast<std::size_t>(nb * nc));
    for (idx r0 = 0; r0 < ngen; r0 += nb) {
      const idx m = std::min(nb, ngen - r0);
      for (idx k = 0; k < nc; ++k) {
        const double* col = M.values.col(cols[static_cast<std::size_t>(k)]) + r0;
        for (idx b = 0; b < m; ++b) block[static_cast<std::size_t>(b * nc + k)] = col[b];
      }
      for (idx b = 0; b < m; ++b) f(r0 + b + 1, nc > 0 ? block.data() + b * nc : static_cast<const double*>(nullptr));
    }
  }
}

// The SNPs (1-based) whose status is 0, in SNP order.
std::vector<idx> kept_snps(std::span<const std::int8_t> snp_status);

// Stops unless snp_status has one entry per SNP of g and genId and gen_removed one per animal.
void check_sizes(std::span<const std::int8_t> snp_status, const genotype_state& g, std::string_view who);

// Stops unless the map has one row per SNP of g (after who and the message).
void check_map_rows(const genotype_state& g, std::string_view who);

// The kept index of every SNP j at entry j (0 for SNPs not kept, entry 0 unused): its place among
// the kept SNPs ordered by map column 1. Stops unless column 1 holds 1..nsnp once each.
std::vector<std::int32_t> kept_index(std::span<const std::int8_t> snp_status, const genotype_state& g,
                                     const qc_settings& opt, std::string_view who);

// The label of the kept SNP j whose number among the kept SNPs is number: its name from the map
// when names were read, else X and the number.
void put_label(rt::text_writer& out, const genotype_state& g, const qc_settings& opt, idx j, idx number);

// The identifier of pedigree animal id: the number, or under opt.readOrigId its original
// identifier without trailing blanks.
void put_id(rt::text_writer& out, std::int32_t id, const qc_settings& opt, const qc_inputs& in);

} // namespace genotypes::exports
