// SNP-file reader: the fixed-column decoders of one line (integer codes, real values) and the
// set-up's reading of the whole file into the genotype matrix.
//
// Lines arrive in the order of the rows of M while M keeps SNP columns contiguous, so lines are
// decoded into a block of rows and each block is written out column by column: every column of M
// receives one contiguous run of bytes per block.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "genotypes/codes.hpp"
#include "genotypes/snp_file.hpp"
#include "genotypes/tiles.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

// The characters of the line from column first on, at most n (fewer when the line is shorter).
std::string_view from_column(std::string_view line, idx first, idx n) {
  const idx skip = std::max<idx>(first - 1, 0);
  if (skip >= static_cast<idx>(line.size())) return {};
  return line.substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(std::min<idx>(n, line.size() - skip)));
}

// Digits and blanks, the only characters of a regular line, decoded branch-free; false at any
// other character (the caller then reads the line with the format).
bool decode_digits(std::string_view s, std::int8_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const idx m = static_cast<idx>(s.size());
  unsigned bad = 0;
  for (idx j = 0; j < m; ++j) {
    const unsigned char ch = p[j];
    const unsigned char d = static_cast<unsigned char>(ch - '0');
    const bool digit = d < 10;
    bad |= static_cast<unsigned>(!digit & (ch != ' '));
    out[j] = static_cast<std::int8_t>(digit ? d : 0);
  }
  return bad == 0;
}

// Fields "[blanks]digits.dd" of exactly w characters as N / 100 (the correctly rounded value that
// the Fw.2 read gives); false at a field of another form.
bool decode_reals(std::string_view s, idx w, idx n, double* out) {
  for (idx j = 0; j < n; ++j) {
    const idx a = j * w;
    if (a >= static_cast<idx>(s.size())) {
      out[j] = 0.0;  // past the end of the line: a blank field
      continue;
    }
    if (a + w > static_cast<idx>(s.size()) || w < 3) return false;
    const char* f = s.data() + a;
    idx i = 0;
    while (i < w - 3 && f[i] == ' ') ++i;  // leading blanks of the integer part
    std::int64_t v = 0;
    for (; i < w - 3; ++i) {
      const unsigned d = static_cast<unsigned char>(f[i] - '0');
      if (d > 9 || v > (std::int64_t(1) << 40)) return false;
      v = v * 10 + d;
    }
    const unsigned d1 = static_cast<unsigned char>(f[w - 2] - '0'), d2 = static_cast<unsigned char>(f[w - 1] - '0');
    if (f[w - 3] != '.' || d1 > 9 || d2 > 9) return false;
    out[j] = static_cast<double>(v * 100 + d1 * 10 + d2) / 100.0;
  }
  return true;
}



// Writes rows r0..r0+nb-1 of M (0-based) from a block of nb rows of n values each: codes in tiles
// of 16 x 16 down strips of 16 columns, so that each column receives one run of bytes and the
// pieces of the block's rows stay in the first-level cache for the next strip; real values element
// by element.
void store_block(rt::Matrix<std::int8_t>& M, const std::vector<std::int8_t>& block, idx r0, idx nb, idx n) {
  tiles::scatter_rows(M, r0, nb, block.data(), n);
}
void store_block(rt::Matrix<double>& M, const std::vector<double>& block, idx r0, idx nb, idx n) {
  for (idx j = 0; j < n; ++j) {
    double* dst = M.col(j + 1) + r0;
    for (idx b = 0; b < nb; ++b) dst[b] = block[static_cast<std::size_t>(b * n + j)];
  }
}

// Rows per block: about 32 MB of block (long runs per column of M, few blocks per page of M), a multiple of 16 rows from 16 to 1024.
template <class T>
idx block_rows(idx n) {
  return std::clamp<idx>((idx(32) << 20) / std::max<idx>(n * static_cast<idx>(sizeof(T)), 1), 16, 1024) / 16 * 16;
}

} // namespace

bool read_integer_genotypes(std::string_view line, std::int32_t first_column, std::span<std::int8_t> row,
                            std::string_view format) {
  const idx n = static_cast<idx>(row.size());
  const std::string_view s = from_column(line, first_column, n);
  if (decode_digits(s, row.data())) {
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(s.size()), row.end(), std::int8_t{0});
    return true;
  }
  // Each code is one column: a sign there is a field of a sign alone, which the format read
  // would take as 0.
  if (s.find_first_of("+-") != std::string_view::npos) return false;
  // Other characters: what the format read makes of them.
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  if (rt::read_fixed(line, format, v) != rt::ReadStatus::ok) return false;
  for (idx j = 0; j < n; ++j) {
    const std::int32_t x = v[static_cast<std::size_t>(j)];
    row[static_cast<std::size_t>(j)] = static_cast<std::int8_t>(x);  // one digit: always fits
  }
  return true;
}

void genotype_line_fails(int unit, std::int64_t line_no, std::string_view line, std::int32_t first_column, bool real) {
  std::string text = "SNP file " + rt::name_of(unit) + ": line " + std::to_string(line_no);
  if (!real) {
    const std::string_view s = from_column(line, first_column, static_cast<idx>(line.size()));
    const std::size_t at = s.find_first_of("+-");
    if (at != std::string_view::npos)
      rt::io_fail(text + ", column " + std::to_string(std::max<idx>(first_column, 1) + static_cast<idx>(at)) +
                  ": \"" + s[at] + "\" is not a genotype code");
  }
  rt::io_fail(text + " does not read");
}

bool read_real_genotypes(std::string_view line, std::int32_t first_column, std::int32_t width, std::span<double> row,
                         std::string_view format) {
  const idx n = static_cast<idx>(row.size());
  const std::string_view s = from_column(line, first_column, n * std::max<idx>(width, 0));
  if (decode_reals(s, width, n, row.data())) return true;
  return rt::read_fixed(line, format, row) == rt::ReadStatus::ok;
}

snp_layout read_snp_file(int unit, std::int32_t ngen, const qc_settings& settings, genotype_state& g) {
  rt::write_line(6, " Reading SNP file");
  const snp_layout lay = check_snp_file(unit, settings);
  qc_settings opt = settings;
  apply_snp_layout(lay, opt);
  g.formats = snp_read_format(lay.first_column, lay.width, lay.n_snp, opt, 50, true);
  g.first_column = lay.first_column;
  g.width = lay.width;
  g.nsnp = lay.n_snp;
  g.ngen = std::max<std::int32_t>(ngen, 0);
  const idx n = g.nsnp, rows = g.ngen;
  const bool real = opt.real_genotypes;
  if (real) g.M.set_reals(rows, n);
  else g.M.set_codes(rows, n);

  rt::write_line(6, real ? "    Format: whole double-precision"
                         : "    Format: integer genotypes (0 to 5) to double-precision array");

  // Fewer lines than genotyped animals would leave rows of M unfilled: the same stop as more lines.
  std::string_view line;
  auto next_line = [&](idx) {
    if (rt::read_line_view(unit, line) != rt::ReadStatus::ok) {
      rt::fail("ERROR: lines mismatch: snp_file and XrefID");
    }
  };
  if (real) {
    const idx nb = block_rows<double>(n);
    std::vector<double> block(static_cast<std::size_t>(nb * n));
    for (idx r0 = 0; r0 < rows; r0 += nb) {
      const idx m = std::min(nb, rows - r0);
      for (idx b = 0; b < m; ++b) {
        next_line(r0 + b + 1);
        std::span<double> row(block.data() + b * n, static_cast<std::size_t>(n));
        if (!read_real_genotypes(line, g.first_column, g.width, row, g.formats.real))
          genotype_line_fails(unit, r0 + b + 1, line, g.first_column, true);
      }
      store_block(g.M.values, block, r0, m, n);
    }
  } else {
    const idx nb = block_rows<std::int8_t>(n);
    std::vector<std::int8_t> block(static_cast<std::size_t>(nb * n));
    for (idx r0 = 0; r0 < rows; r0 += nb) {
      const idx m = std::min(nb, rows - r0);
      for (idx b = 0; b < m; ++b) {
        next_line(r0 + b + 1);
        std::span<std::int8_t> row(block.data() + b * n, static_cast<std::size_t>(n));
        if (!read_integer_genotypes(line, g.first_column, row, g.formats.integer))
          genotype_line_fails(unit, r0 + b + 1, line, g.first_column, false);
        if (opt.QMSim) recode_qmsim(row);
        if (opt.missingAIPL) recode_missing_aipl(row);
        check_genotype_codes(std::span<const std::int8_t>(row), nullptr, opt.missing_code);
      }
      store_block(g.M.codes, block, r0, m, n);
    }
  }
  if (rt::read_line_view(unit, line) == rt::ReadStatus::ok) {
    rt::fail("ERROR: lines mismatch: snp_file and XrefID");
  }
  return lay;
}

} // namespace genotypes
