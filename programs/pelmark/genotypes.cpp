// Pelmark genotype loading: the records of the SNP file tied to their animals, the codes of every
// record into the genotype rows (in the common SNP order with --chips), missing counts and call
// rates, and the identifiers of the rows.
//
// One pass over the file, after the layout check, in blocks of whole lines: the threads of a team
// find the lines of a block; the calling thread ties each record to the pedigree table (one
// look-up, only its first characters split); then the threads decode, check and pack the codes of
// the block's records, each into its own row, while the calling thread maps the next block. The outcome is that of reading the records
// first and the codes after: the first bad code or unreadable string is kept (with its line) and
// reported only once every record is linked, the counts printed and the duplicates refused.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "genotypes/genotypes.hpp"
#include "pelmark.hpp"
#include "runtime/blocks.hpp"
#include "runtime/format.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pelmark {

namespace {

using idx = std::int64_t;

constexpr std::size_t block_bytes = std::size_t(32) << 20;

// The lines of a block, found by the threads of a team in parts of the block, in file order.
struct block_lines {
  std::vector<std::string_view> parts;
  std::vector<std::vector<std::string_view>> found;
  std::vector<std::string_view> lines;

  void split(rt::batches& team, std::string_view block) {
    rt::cut_lines(block, static_cast<std::size_t>(team.threads()) * 4, parts);
    found.resize(parts.size());
    team.run(static_cast<idx>(parts.size()), [&](idx p) {
      std::vector<std::string_view>& l = found[static_cast<std::size_t>(p)];
      l.clear();
      std::string_view s = parts[static_cast<std::size_t>(p)];
      while (!s.empty()) {
        const std::size_t nl = s.find('\n');
        l.push_back(s.substr(0, nl));
        s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
      }
    });
    lines.clear();
    for (std::size_t p = 0; p < parts.size(); ++p) lines.insert(lines.end(), found[p].begin(), found[p].end());
  }
};

std::string snp_name(const pelmark_options& o) { return std::string(common::trim_right(o.geno.snp_file)); }

// Counts of the records.
struct record_counts {
  idx records = 0;
  idx own = 0;        // with their own pedigree record
  idx in_ped = 0;     // in the pedigree, as animal or parent
  idx duplicates = 0;
  idx bad_chip_line = 0;  // first record whose chip number is outside 1..n_chips
  std::string bad_chip;
};

// Ties record r (the next one) to its table record: its geno, a new animal for an identifier not in
// the table; with --chips its chip (0 when outside 1..n_chips, the first such record kept). words: the
// scratch of the split.
void link_record(const pelmark_options& o, pelmark_state& st, std::string_view line, record_counts& c,
                 std::vector<std::int32_t>& chips, std::vector<std::string>& words) {
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  const idx r = ++c.records;
  if (r > std::numeric_limits<std::int32_t>::max())
    common::require_range(r, 1, std::numeric_limits<std::int32_t>::max(), "SNP-file records", snp_name(o));
  const int n = common::split_id_record(line, words);
  // A record without an identifier would become an animal of blank name.
  if (n < 1) {
    rt::write_line(6, " Error: no animal ID found in " + common::where_in(snp_name(o), r));
    rt::stop();
  }
  if (static_cast<idx>(common::trim_right(words[0]).size()) > o.alpha_size)
    common::check_id_lengths(std::span<const std::string>(words).first(1), o.alpha_size, common::where_in(snp_name(o), r));
  const std::string id = common::pad_id(words[0], o.alpha_size);
  common::insert_el_char(t, f.animID, id);
  if (common::get_el_int(t, f.geno) > 0) {
    rt::print("duplicate sample: ", id);
    ++c.duplicates;
  }
  common::insert_el_int(t, f.geno, static_cast<std::int32_t>(r));
  if (common::get_el_int(t, f.stat) != 0) ++c.own;
  if (common::get_el_int(t, f.ren) != 0) {
    ++c.in_ped;
  } else {
    ++st.n_animals;
    common::insert_el_int(t, f.ren, st.n_animals);
  }
  if (o.chips_flag) {
    // The chip number indexes the chip tables: one outside 1..n_chips is refused after the counts.
    const float x = n >= 2 ? common::field_to_real(words[1]) : 0.0f;
    const bool ok = x >= 1.0f && x < static_cast<float>(st.n_chips) + 1.0f;
    if (!ok && c.bad_chip_line == 0) {
      c.bad_chip_line = r;
      c.bad_chip = n >= 2 ? words[1] : std::string();
    }
    chips.push_back(ok ? static_cast<std::int32_t>(x) : 0);
  }
}

// The first bad genotype string of a thread's records, or of the file.
struct line_fault {
  idx row = 0;      // 0: none
  int kind = 0;     // 1 the genotypes do not read, 2 a code other than 0, 1, 2 and 5, 3 a string
                    // whose length is not its chip's SNP count
  std::string_view line;
};

// Characters of a record's genotype string: from the first-marker column to the next blank.
idx string_length(std::string_view line, std::int32_t first_column) {
  const auto at = static_cast<std::size_t>(std::max(first_column, 1) - 1);
  if (at >= line.size()) return 0;
  const std::string_view s = line.substr(at);
  return static_cast<idx>(std::min(s.find(' '), s.size()));
}

// The selected codes of record r of chip chip (0 without --chips) into sel; false when they do not read.
bool read_codes(const pelmark_state& st, std::string_view line, std::int32_t chip, std::vector<std::int8_t>& raw,
                std::vector<std::int8_t>& sel) {
  const idx m = st.nsnp;
  if (chip == 0)
    return genotypes::read_integer_genotypes(line, st.first_column, std::span<std::int8_t>(sel.data(), static_cast<std::size_t>(m)),
                                             st.genotype_format);
  const std::int32_t len = st.chip_snps(chip);
  if (!genotypes::read_integer_genotypes(line, st.first_column, std::span<std::int8_t>(raw.data(), static_cast<std::size_t>(len)),
                                         st.genotype_format))
    return false;
  const std::int32_t* pos = &st.chip_positions(chip, 1);
  const idx stride = st.chip_positions.rows();
  for (idx j = 0; j < m; ++j) sel[static_cast<std::size_t>(j)] = raw[static_cast<std::size_t>(pos[j * stride] - 1)];
  return true;
}

// Decodes, checks and stores the codes of record r; false with the fault when the line is bad.
bool load_record(pelmark_state& st, std::string_view line, idx r, std::int32_t chip, std::vector<std::int8_t>& raw,
                 std::vector<std::int8_t>& sel, line_fault& f) {
  const idx m = st.nsnp;
  // A string of another chip's length would be read at the wrong positions (or padded with zeros).
  if (chip != 0 && string_length(line, st.first_column) != st.chip_snps(chip)) {
    f = {r, 3, line};
    return false;
  }
  if (!read_codes(st, line, chip, raw, sel)) {
    f = {r, 1, line};
    return false;
  }
  const std::span<const std::int8_t> codes(sel.data(), static_cast<std::size_t>(m));
  if (genotypes::count_valid_codes(codes) != m) {
    f = {r, 2, line};
    return false;
  }
  // Counted in byte lanes, 255 codes at a time.
  std::int32_t missing = 0;
  for (std::size_t j = 0; j < codes.size(); j += 255) {
    std::uint8_t part = 0;
    for (std::size_t k = j; k < std::min(codes.size(), j + 255); ++k) part += codes[k] == 5;
    missing += part;
  }
  st.n_missing(r) = missing;
  st.call_rate(r) = 1.0f - static_cast<float>(missing) / static_cast<float>(m);
  st.M.store(r, codes);
  return true;
}

// Stops on the fault of a line (kept as text), on the calling thread.
[[noreturn]] void report_fault(const pelmark_options& o, const pelmark_state& st, const std::string& line, idx row, int kind) {
  const std::string where = common::where_in(snp_name(o), row);
  if (kind == 1)
    rt::io_fail("Genotypes that do not read with the format " + std::string(common::trim_right(st.genotype_format)) +
                " in " + where);
  const std::int32_t chip = o.chips_flag ? st.record_chip(row) : 0;
  if (kind == 3) {
    rt::write_line(6, " Genotype string of " + std::to_string(string_length(line, st.first_column)) + " SNPs for chip " +
                          std::to_string(chip) + " of " + std::to_string(st.chip_snps(chip)) + " SNPs in " + where);
    rt::stop();
  }
  std::vector<std::int8_t> raw(static_cast<std::size_t>(chip > 0 ? st.chip_snps(chip) : 0)), sel(static_cast<std::size_t>(st.nsnp));
  read_codes(st, line, chip, raw, sel);
  rt::write_line(6, " Invalid genotype code in " + where);
  genotypes::check_codes_count_missing(std::span<const std::int8_t>(sel));
  rt::stop();  // not reached: the check stops on the code the threads found
}

void print_statistics(const pelmark_options& o, const pelmark_state& st) {
  const idx n = st.M.nrows;
  std::int32_t most = 0, fewest = std::numeric_limits<std::int32_t>::max();
  float lowest = 2.0f, highest = -1.0f, sum_rate = 0.0f;
  idx sum_missing = 0, low = 0;
  for (idx r = 1; r <= n; ++r) {
    most = std::max(most, st.n_missing(r));
    fewest = std::min(fewest, st.n_missing(r));
    lowest = std::min(lowest, st.call_rate(r));
    highest = std::max(highest, st.call_rate(r));
    sum_missing += st.n_missing(r);
    sum_rate += st.call_rate(r);
    low += st.call_rate(r) < o.thr_call_rate;
  }
  rt::write_line(6, "");
  rt::write_line(6, " Call Rate");
  rt::write(6, "(a,i6,1x,f0.2)", "   Min CR: ", most, lowest);
  rt::write(6, "(a,i6,1x,f0.2)", "   Max CR: ", fewest, highest);
  rt::write(6, "(a,i6,1x,f0.2)", "   AVG CR: ", sum_missing / n, sum_rate / static_cast<float>(n));
  rt::write(6, "(a,f5.2,a,i6)", "   Number of samples with low call rate ( ", o.thr_call_rate, " ): ", low);
}

} // namespace

void load_genotypes() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  const std::string name = snp_name(o);
  std::vector<std::string> words(common::id_max_words);
  record_counts c;
  std::vector<std::int32_t> chips;
  st.M.reset(st.nsnp);
  st.call_rate.allocate(0, 1, 0.0f);
  st.n_missing.allocate(0, 1, 0);

  const std::int32_t longest = o.chips_flag ? *std::max_element(st.chip_snps.begin(), st.chip_snps.end()) : 0;
  idx fault_row = 0;
  int fault_kind = 0;
  std::string fault_line;

  // One team for the pass: a batch finds the lines of a block, the next decodes its records in
  // chunks of a few lines (a thread slowed by other work takes fewer), while the calling thread
  // maps the block after.
  constexpr idx chunk_lines = 8;
  std::vector<line_fault> faults;
  rt::rewind(snp_unit);
  rt::block_reader reader(snp_unit, block_bytes);
  // Threads as the file's size pays for: one a few MB of genotypes.
  std::error_code ec;
  const auto bytes = static_cast<idx>(std::filesystem::file_size(name, ec));
  const int threads = static_cast<int>(std::clamp<idx>(ec ? 1 : bytes / (idx(4) << 20), 1, rt::parallel_threads()));
  rt::parallel_batches([&](rt::batches& team) {
    block_lines bl;
    std::string_view block;
    while (reader.take(block)) {
      bl.split(team, block);
      const idx first = c.records;  // rows before the block
      for (std::string_view line : bl.lines) link_record(o, st, line, c, chips, words);
      const idx n = static_cast<idx>(bl.lines.size());
      st.M.add_rows(n);
      st.call_rate.resize(c.records, 0.0f);
      st.n_missing.resize(c.records, 0);
      // Past a fault or a bad chip number nothing more is decoded: the run stops after the records.
      if (fault_row != 0 || c.bad_chip_line != 0) {
        reader.read_ahead();
        continue;
      }
      const idx chunks = (n + chunk_lines - 1) / chunk_lines;
      faults.assign(static_cast<std::size_t>(chunks), line_fault{});
      team.run(
          chunks,
          [&](idx k) {
            std::vector<std::int8_t> raw(static_cast<std::size_t>(longest)), sel(static_cast<std::size_t>(st.nsnp));
            for (idx i = k * chunk_lines; i < std::min(n, (k + 1) * chunk_lines); ++i) {
              const idx r = first + i + 1;
              const std::int32_t chip = o.chips_flag ? chips[static_cast<std::size_t>(r - 1)] : 0;
              if (!load_record(st, bl.lines[static_cast<std::size_t>(i)], r, chip, raw, sel, faults[static_cast<std::size_t>(k)]))
                return;
            }
          },
          [&] { reader.read_ahead(); });
      // Chunks are in file order: the first with a fault holds the block's first bad line.
      for (const line_fault& f : faults) {
        if (f.row == 0) continue;
        fault_row = f.row;
        fault_kind = f.kind;
        fault_line = std::string(f.line);
        break;
      }
    }
  }, threads);
  reader.close();

  rt::write_line(6, "");
  rt::write(6, "(a,i0)", " Number of records in SNP file: ", c.records);
  rt::write_line(6, " Number of records present in pedigree: " + std::to_string(c.own) + " " + std::to_string(c.in_ped) + " ");
  if (c.duplicates > 0) {
    rt::fail("Duplicates samples !!!", c.duplicates);
  }
  common::require_records(c.records, "genotype records", name);
  if (o.chips_flag) {
    if (c.bad_chip_line > 0) {
      rt::write_line(6, " Chip number \"" + c.bad_chip + "\" outside 1.." + std::to_string(st.n_chips) + " in " +
                            common::where_in(name, c.bad_chip_line));
      rt::stop();
    }
    st.record_chip.allocate(c.records, 1, 0);
    std::vector<idx> per_chip(static_cast<std::size_t>(st.n_chips) + 1, 0);
    for (idx r = 1; r <= c.records; ++r) {
      st.record_chip(r) = chips[static_cast<std::size_t>(r - 1)];
      ++per_chip[static_cast<std::size_t>(st.record_chip(r))];
    }
    rt::write_line(6, "");
    rt::write_line(6, " Number of records by Chip");
    for (std::int32_t k = 1; k <= st.n_chips; ++k)
      rt::write(6, "(a,i0,a,i0)", "    Chip ", k, ": ", per_chip[static_cast<std::size_t>(k)]);
  }
  if (fault_row != 0) report_fault(o, st, fault_line, fault_row, fault_kind);

  if (o.msglev > 0) {
    std::vector<std::int8_t> codes(static_cast<std::size_t>(st.nsnp));
    for (idx r = 1; r <= std::min<idx>(10, st.M.nrows); ++r) {
      st.M.unpack(r, codes);
      std::string s;
      for (idx j = 0; j < std::min<idx>(96, st.nsnp); ++j) s += static_cast<char>('0' + codes[static_cast<std::size_t>(j)]);
      rt::write_line(6, s);
    }
  }
  print_statistics(o, st);
}

void extract_orig_ids() {
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  rt::print("extract original id from hash table");
  st.orig_ids.allocate(st.M.nrows, 1, std::string());
  std::string id;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t g = common::get_el_int(t, st.field.geno);
    if (g <= 0) continue;
    common::get_el_char(t, st.field.animID, id);
    st.orig_ids(g) = common::pad_id(id, row_id_len);
  }
}

} // namespace pelmark
