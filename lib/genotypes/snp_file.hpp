// SNP file (snp_check.cpp, snp_read.cpp): the layout check, the read formats and the reader of the
// genotype lines into the genotype matrix.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genotypes/qc_settings.hpp"
#include "genotypes/state.hpp"

namespace genotypes {

// What a check found: the SNP count of the last line (0 without lines, -1 when the genotypes run to
// the end of the line buffer), its first-marker column (0 without lines), the width of a real value
// (the last real-valued line's; 0 without one), whether a line holds real values and whether the
// first one does, and which check made it (strict: check_snp_file).
struct snp_layout {
  std::int32_t n_snp = 0;
  std::int32_t first_column = 0;
  std::int32_t width = 0;
  bool real_genotypes = false;
  bool real_first_line = false;
  bool strict = true;
};

// Reads the open SNP file on unit from its start (after skip lines) to its end and checks every
// line: an identifier, a blank, a genotype string of more than one character, and the same
// first-marker column and SNP count as the first line (unless no_compare). The line buffer is
// opt.maxsnp characters. A real-valued first line prints the caution banner. Changes no setting: the
// caller applies what it found (apply_snp_layout). Leaves the unit rewound. Stops after its message
// on a rejected line, a layout that differs from the first line's, and a real-valued line whose
// first value does not start in columns 1..50.
snp_layout check_snp_file(int unit, const qc_settings& opt, std::int32_t skip = 0, bool no_compare = false);

// The laxer check of the parentage program: no identifier, separator or genotype-string tests, the
// decimal point searched in the whole buffer, a three-line layout error.
snp_layout check_snp_format(int unit, const qc_settings& opt, std::int32_t skip = 0, bool no_compare = false);

// The settings that the findings of a check decide, for the caller of the check to apply:
// opt.real_genotypes as found (the lax check only switches it on), and after a real-valued first
// line no parent-progeny check (verify_parentage 0) and no Hardy-Weinberg removal (hwe_on off).
void apply_snp_layout(const snp_layout& lay, qc_settings& opt);

// Builds the read formats for first-marker column c and repeat count opt.maxsnp, each blank-padded
// (or cut) to length; the real formats only when width is given (else they stay blank). Prints the
// column, the format that opt.real_genotypes selects and n_snp. Stops with the maxsnp message when
// n_snp is -1. The lines are list-directed, or with fixed_lines (the set-up's reading) written with
// the formats (A,I0), (A,A) and (A,I0,A): numbers without leading blanks.
snp_formats snp_read_format(std::int32_t first_column, std::optional<std::int32_t> width, std::int32_t n_snp,
                            const qc_settings& opt, std::size_t length = 50, bool fixed_lines = false);

// ---------------------------------------------------------------------------------------------------
// SNP-file reader

// Reads the integer codes of one SNP-file line: row.size() fields of one character from
// first_column on, as the read format "(c-1 x, K i1)" reads them (a blank or a column past the end of
// the line reads as 0). False when a field does not read, a lone "+" or "-" included. format is that
// read format; it is parsed only for a line holding something other than digits and blanks.
bool read_integer_genotypes(std::string_view line, std::int32_t first_column, std::span<std::int8_t> row,
                            std::string_view format);
// Stops on line line_no of the SNP file on unit that read_integer_genotypes or read_real_genotypes
// refused (input/output failure): a lone sign in place of a code is named with its column (the
// format read would take it as 0), any other line "does not read".
[[noreturn]] void genotype_line_fails(int unit, std::int64_t line_no, std::string_view line, std::int32_t first_column,
                                      bool real);
// The same for real values: fields of width characters read as Fw.2.
bool read_real_genotypes(std::string_view line, std::int32_t first_column, std::int32_t width, std::span<double> row,
                         std::string_view format);

// Reads the SNP file on unit into g.M, ngen lines: prints " Reading SNP file", checks the file
// (check_snp_file; the reading follows opt with the findings applied, and returns them for the caller
// to apply), builds and prints the read formats (kept in g.formats), then reads every line,
// real values as they stand, integer codes recoded (QMSim, then missingAIPL) and checked; the line
// "    Format: ..." of the matrix kind comes before the lines are read. Sets g.ngen, g.nsnp,
// g.first_column, g.width. Stops on: more or fewer lines than ngen ("ERROR: lines mismatch:
// snp_file and XrefID"), an invalid code; an input failure naming the file on a field that does
// not read. Allocates a block of lines (a few MB) besides M.
snp_layout read_snp_file(int unit, std::int32_t ngen, const qc_settings& opt, genotype_state& g);

} // namespace genotypes
