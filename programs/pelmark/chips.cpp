// Pelmark chips file: the chip columns of the SNP lines, the include and exclude lists, the SNPs
// selected for calculations and the position of each selected SNP on every chip.
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "common/numeric.hpp"
#include "common/strict.hpp"
#include "pelmark.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

constexpr int chips_words = 50;     // fields of a line of the chips file or a list
constexpr int chips_word_len = 50;  // characters of a field

// One line of the chips file or a list, split with the comment rule; n = -1 at the end of the file.
struct line_reader {
  std::vector<std::int32_t> ints = std::vector<std::int32_t>(chips_words);
  std::vector<std::string> words = std::vector<std::string>(chips_words);
  int n = 0;
  bool next(int unit) {
    common::getline_skip_comments(unit, ints, words, n, false, chips_word_len);
    return n >= 0;
  }
};

// A position field: its integer when the whole field is one, 0 otherwise (the chip does not carry
// the SNP). A value beyond the 32-bit range is kept as such, for the range check to refuse.
std::int64_t position_of(std::string_view w) {
  std::int64_t v = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  return r.ec == std::errc() && r.ptr == w.data() + w.size() ? v : 0;
}

// Reads an include or exclude list into a keyed list of SNP identifiers; prints its line count.
void read_snp_list(const std::string& file, std::string_view kind, common::db_hash& list) {
  common::check_file(file);
  rt::open(list_unit, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  common::init_db(list);
  common::add_fields(list, "snpid", "char", chips_word_len);
  common::set_index(list, "snpid");
  common::setup_db(list, 10000);
  line_reader l;
  std::int64_t lines = 0;
  while (l.next(list_unit)) {
    common::insert_el_char(list, "snpid", l.words[0]);
    ++lines;
  }
  rt::close(list_unit);
  rt::write_line(6, "");
  rt::write_line(6, " Read " + std::string(kind) + " file \"" + std::string(common::trim_right(file)) + "\" - " +
                        std::to_string(lines) + "  SNP to use in calculations");
}

[[noreturn]] void position_stop(std::string_view what, std::int64_t p, std::int32_t chip, std::string_view where) {
  rt::write_line(6, " Position " + std::to_string(p) + " of chip " + std::to_string(chip) + " " + std::string(what) +
                        " in " + std::string(where));
  rt::stop();
}

} // namespace

void read_chips_file() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::check_file(o.chips_file);
  rt::open(chips_unit, o.chips_file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  const std::string name(common::trim_right(o.chips_file));
  line_reader l;

  // Header: the SNP_ID, CHR and POS columns and the chip columns, left to right.
  std::int32_t snp_col = 0, chr_col = 0, pos_col = 0;
  std::vector<std::int32_t> chip_col;
  if (l.next(chips_unit)) {
    for (int k = 0; k < l.n; ++k) {
      const std::string w = common::to_upper(l.words[static_cast<std::size_t>(k)]);
      if (w == "SNP_ID") snp_col = k + 1;
      else if (w == "CHR") chr_col = k + 1;
      else if (w == "POS") pos_col = k + 1;
      else if (w.compare(0, 4, "CHIP") == 0) chip_col.push_back(k + 1);
    }
  }
  const std::int32_t nchips = static_cast<std::int32_t>(chip_col.size());
  if (nchips == 0) {
    rt::write_line(6, "CHIP column not found");
    rt::stop();
  }
  if (snp_col == 0 || chr_col == 0 || pos_col == 0) {
    rt::write_line(6, "SNP_ID, CHR or POS  column not found");
    rt::stop();
  }
  st.n_chips = nchips;
  if (o.msglev > 0) {
    rt::print("Columns");
    rt::print(" SNP_ID ", snp_col);
    rt::print(" CHR ", chr_col);
    rt::print(" POS ", pos_col);
    for (std::int32_t k = 1; k <= nchips; ++k) rt::print(" Chip ", k, chip_col[static_cast<std::size_t>(k - 1)]);
  }

  std::int64_t lines = 0;
  while (l.next(chips_unit)) ++lines;
  common::require_range(lines, 0, std::numeric_limits<std::int32_t>::max(), "SNP lines", "file " + name);
  const std::int32_t count = static_cast<std::int32_t>(lines);
  st.snp_info_count = count;
  rt::write_line(6, "");
  rt::write(6, "(a,i0)", " Number of SNP from snp_info file: ", count);

  common::db_hash include, exclude;
  if (o.include_flag) read_snp_list(o.include_file, "include_snp", include);
  if (o.exclude_flag) read_snp_list(o.exclude_file, "exclude_snp", exclude);

  // The SNP lines: marks, positions per chip and the line of each, for messages.
  rt::rewind(chips_unit);
  l.next(chips_unit);  // the header
  std::vector<char> in_include(static_cast<std::size_t>(count), 0), in_exclude(static_cast<std::size_t>(count), 0);
  rt::Matrix<std::int64_t> pos(count, nchips, 0);
  std::vector<std::int64_t> line_no(static_cast<std::size_t>(count), 0);
  for (std::int32_t i = 1; i <= count; ++i) {
    if (!l.next(chips_unit)) rt::io_fail("File " + name + " ended before its " + std::to_string(count) + " SNP lines");
    const std::size_t s = static_cast<std::size_t>(i - 1);
    line_no[s] = rt::lines_read(chips_unit);
    const std::string& id = l.words[static_cast<std::size_t>(snp_col - 1)];
    if (o.include_flag) in_include[s] = common::find_rec(include, id);
    if (o.exclude_flag) in_exclude[s] = common::find_rec(exclude, id);
    for (std::int32_t k = 1; k <= nchips; ++k)
      pos(i, k) = position_of(l.words[static_cast<std::size_t>(chip_col[static_cast<std::size_t>(k - 1)] - 1)]);
  }
  rt::close(chips_unit);

  // Every chip's positions run over 1..(its SNP count) once each: the genotype loading takes each
  // selected SNP's code at its position in a string of that length.
  st.chip_snps.allocate(nchips, 1, 0);
  for (std::int32_t k = 1; k <= nchips; ++k) {
    std::int32_t n = 0;
    for (std::int32_t i = 1; i <= count; ++i) n += pos(i, k) > 0;
    st.chip_snps(k) = n;
    std::vector<std::int32_t> seen(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t i = 1; i <= count; ++i) {
      const std::int64_t p = pos(i, k);
      const std::string where = common::where_in(name, line_no[static_cast<std::size_t>(i - 1)]);
      if (p == 0) continue;
      if (p < 0 || p > n) position_stop("outside 1.." + std::to_string(n) + " (the SNPs of the chip)", p, k, where);
      std::int32_t& first = seen[static_cast<std::size_t>(p)];
      if (first != 0) position_stop("repeated (first at line " + std::to_string(line_no[static_cast<std::size_t>(first - 1)]) + ")", p, k, where);
      first = i;
    }
  }

  if (o.msglev > 0) {
    for (std::int32_t i = 1; i <= std::min(count, 9); ++i) {
      std::vector<std::int32_t> p;
      for (std::int32_t k = 1; k <= nchips; ++k) p.push_back(static_cast<std::int32_t>(pos(i, k)));
      rt::print(p);
    }
  }

  if (o.include_flag && o.exclude_flag) {
    std::int64_t both = 0;
    for (std::int32_t i = 0; i < count; ++i) both += in_include[static_cast<std::size_t>(i)] && in_exclude[static_cast<std::size_t>(i)];
    if (both > 0) {
      rt::write_line(6, "");
      rt::write(6, "(a,i0)", " Include and Exclude files have SNP in common: ", both);
      rt::stop();
    }
  }

  std::vector<char> use(static_cast<std::size_t>(count)), all_chips(static_cast<std::size_t>(count));
  std::int64_t n_include = 0, n_exclude = 0, n_all = 0, n_use = 0;
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::size_t s = static_cast<std::size_t>(i - 1);
    bool all = true;
    for (std::int32_t k = 1; k <= nchips; ++k) all = all && pos(i, k) != 0;
    all_chips[s] = all;
    use[s] = (o.include_flag ? in_include[s] : true) && all && !(o.exclude_flag && in_exclude[s]);
    n_include += in_include[s];
    n_exclude += in_exclude[s];
    n_all += all;
    n_use += use[s];
  }

  rt::write_line(6, "");
  rt::write_line(6, " Number of SNP by Chip");
  for (std::int32_t k1 = 1; k1 <= nchips; ++k1) {
    std::string line = "   Chip " + std::to_string(k1) + ": ";
    for (std::int32_t k2 = 1; k2 <= nchips; ++k2) {
      std::int64_t c = 0;
      for (std::int32_t i = 1; i <= count; ++i) c += pos(i, k1) > 0 && pos(i, k2) > 0;
      rt::put_i(line, c, 8);
    }
    rt::write_line(6, line);
  }
  rt::write_line(6, " ");
  if (o.include_flag) rt::write(6, "(a,i0)", " Include SNP: ", n_include);
  if (o.exclude_flag) rt::write(6, "(a,i0)", " Exclude SNP: ", n_exclude);
  rt::write(6, "(a,i0)", " SNP in common: ", n_all);
  rt::write(6, "(a,i0)", " Available SNP for calculations: ", n_use);
  rt::write_line(6, " ");

  // Nothing would be left to compare: every pair would pass with 0 conflicts of 0 SNPs.
  if (n_use == 0) {
    rt::write_line(6, " No SNP available for calculations in file \"" + name + "\"");
    rt::stop();
  }
  st.nsnp = static_cast<std::int32_t>(n_use);
  st.chip_positions.allocate(nchips, st.nsnp, 0);
  std::int32_t j = 0;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (!use[static_cast<std::size_t>(i - 1)]) continue;
    ++j;
    for (std::int32_t k = 1; k <= nchips; ++k) st.chip_positions(k, j) = static_cast<std::int32_t>(pos(i, k));
  }
  if (o.msglev > 0) {
    for (std::int32_t k = 1; k <= nchips; ++k) {
      std::string line;
      for (std::int32_t c = 1; c <= std::min(10, st.nsnp); ++c) {
        rt::put_i(line, st.chip_positions(k, c), 6);
        line += ' ';
      }
      rt::write_line(6, line);
    }
  }
}

} // namespace pelmark
