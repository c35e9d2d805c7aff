// Pelmark genotype loading: the records of the SNP file tied to their animals, the codes of every
// record into the genotype rows (in the common SNP order with --chips), missing counts and call
// rates, and the identifiers of the rows.
//
// The file is read in blocks of whole lines. The records pass runs on the calling thread (each record
// costs one look-up in the pedigree table, and only its first characters are split); the codes pass
// decodes, checks and packs the lines of a block on the threads of a parallel loop, each line into
// its own row, and reports the first bad line in file order on the calling thread.
#include <algorithm>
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

// The lines of a block, cut into parts for the threads of a parallel loop: part p holds the lines
// lines[p], the first of them line first[p] of the block (from 0).
struct block_lines {
  std::vector<std::string_view> parts;
  std::vector<std::vector<std::string_view>> lines;
  std::vector<idx> first;
  idx count = 0;

  void split(std::string_view block) {
    const int nt = rt::parallel_threads();
    rt::cut_lines(block, static_cast<std::size_t>(nt) * 4, parts);
    lines.resize(parts.size());
    first.assign(parts.size(), 0);
    rt::parallel_for(
        0, static_cast<idx>(parts.size()),
        [&](idx b, idx e, int) {
          for (idx p = b; p < e; ++p) {
            std::vector<std::string_view>& l = lines[static_cast<std::size_t>(p)];
            l.clear();
            std::string_view s = parts[static_cast<std::size_t>(p)];
            while (!s.empty()) {
              const std::size_t nl = s.find('\n');
              l.push_back(s.substr(0, nl));
              s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
            }
          }
        },
        1);
    count = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      first[p] = count;
      count += static_cast<idx>(lines[p].size());
    }
  }
};

std::string snp_name(const pelmark_options& o) { return std::string(common::trim_right(o.geno.snp_file)); }

// Counts of the records pass.
struct record_counts {
  idx records = 0;
  idx own = 0;        // with their own pedigree record
  idx in_ped = 0;     // in the pedigree, as animal or parent
  idx duplicates = 0;
  idx bad_chip_line = 0;  // first record whose chip number is outside 1..n_chips
  std::string bad_chip;
};

// One record of the first pass: its identifier's table record, its row, its chip.
void link_record(pelmark_options& o, std::string_view line, record_counts& c, std::vector<std::int32_t>& chips) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  const idx r = ++c.records;
  if (r > std::numeric_limits<std::int32_t>::max())
    common::require_range(r, 1, std::numeric_limits<std::int32_t>::max(), "SNP-file records", snp_name(o));
  const int n = common::split_id_record(line, o.words);
  // A record without an identifier would become an animal of blank name.
  if (n < 1) {
    rt::write_line(6, " Error: no animal ID found in " + common::where_in(snp_name(o), r));
    rt::stop();
  }
  if (static_cast<idx>(common::trim_right(o.words[0]).size()) > o.alpha_size)
    common::check_id_lengths(std::span<const std::string>(o.words).first(1), o.alpha_size, common::where_in(snp_name(o), r));
  const std::string id = common::pad_id(o.words[0], o.alpha_size);
  common::insert_el_char(t, "animID", id);
  if (common::get_el_int(t, "geno") > 0) {
    rt::print("duplicate sample: ", id);
    ++c.duplicates;
  }
  common::insert_el_int(t, "geno", static_cast<std::int32_t>(r));
  if (common::get_el_int(t, "stat") != 0) ++c.own;
  if (common::get_el_int(t, "ren") != 0) {
    ++c.in_ped;
  } else {
    ++o.n_animals;
    common::insert_el_int(t, "ren", o.n_animals);
  }
  if (o.chips_flag) {
    // The chip number indexes the chip tables: one outside 1..n_chips is refused after the counts.
    const float x = n >= 2 ? common::field_to_real(o.words[1]) : 0.0f;
    const bool ok = x >= 1.0f && x < static_cast<float>(o.n_chips) + 1.0f;
    if (!ok && c.bad_chip_line == 0) {
      c.bad_chip_line = r;
      c.bad_chip = n >= 2 ? o.words[1] : std::string();
    }
    chips.push_back(ok ? static_cast<std::int32_t>(x) : 0);
  }
}

// What a thread found wrong first in its lines.
struct line_fault {
  idx row = 0;      // 0: none
  int kind = 0;     // 1 the genotypes do not read, 2 a code other than 0, 1, 2 and 5, 3 a record more than counted
};

// Decodes, checks and stores the codes of record r; false with the fault when the line is bad.
bool load_record(pelmark_options& o, std::string_view line, idx r, std::vector<std::int8_t>& raw,
                 std::vector<std::int8_t>& sel, line_fault& f) {
  const idx m = o.nsnp;
  auto fault = [&](int kind) {
    f = {r, kind};
    return false;
  };
  if (r > o.M.nrows) return fault(3);
  if (!o.chips_flag) {
    if (!genotypes::read_integer_genotypes(line, o.first_column, std::span<std::int8_t>(sel.data(), static_cast<std::size_t>(m)),
                                           o.genotype_format))
      return fault(1);
  } else {
    const std::int32_t k = o.record_chip(r);
    const std::int32_t len = o.chip_snps(k);
    if (!genotypes::read_integer_genotypes(line, o.first_column, std::span<std::int8_t>(raw.data(), static_cast<std::size_t>(len)),
                                           o.genotype_format))
      return fault(1);
    const std::int32_t* pos = &o.chip_positions(k, 1);
    const idx stride = o.chip_positions.rows();
    for (idx j = 0; j < m; ++j) sel[static_cast<std::size_t>(j)] = raw[static_cast<std::size_t>(pos[j * stride] - 1)];
  }
  const std::span<const std::int8_t> codes(sel.data(), static_cast<std::size_t>(m));
  if (genotypes::count_valid_codes(codes) != m) return fault(2);
  idx missing = 0;
  for (std::int8_t c : codes) missing += c == 5;
  o.n_missing(r) = static_cast<std::int32_t>(missing);
  o.call_rate(r) = 1.0f - static_cast<float>(missing) / static_cast<float>(m);
  o.M.store(r, codes);
  return true;
}

// Stops on the fault of a line, on the calling thread.
[[noreturn]] void report_fault(pelmark_options& o, std::string_view line, const line_fault& f) {
  const std::string where = common::where_in(snp_name(o), f.row);
  if (f.kind == 3) rt::io_fail("SNP file changed while it was read: more records than " + std::to_string(o.M.nrows) + " in " + where);
  if (f.kind == 1)
    rt::io_fail("Genotypes that do not read with the format " + std::string(common::trim_right(o.genotype_format)) +
                " in " + where);
  std::vector<std::int8_t> raw(static_cast<std::size_t>(o.chips_flag ? o.chip_snps(o.record_chip(f.row)) : 0)),
      sel(static_cast<std::size_t>(o.nsnp));
  if (o.chips_flag) {
    const std::int32_t k = o.record_chip(f.row);
    genotypes::read_integer_genotypes(line, o.first_column, raw, o.genotype_format);
    for (idx j = 1; j <= o.nsnp; ++j) sel[static_cast<std::size_t>(j - 1)] = raw[static_cast<std::size_t>(o.chip_positions(k, j) - 1)];
  } else {
    genotypes::read_integer_genotypes(line, o.first_column, sel, o.genotype_format);
  }
  rt::write_line(6, " Invalid genotype code in " + where);
  genotypes::check_codes_count_missing(std::span<const std::int8_t>(sel));
  rt::stop();  // not reached: the check stops on the code the threads found
}

void print_statistics(const pelmark_options& o) {
  const idx n = o.M.nrows;
  std::int32_t most = 0, fewest = std::numeric_limits<std::int32_t>::max();
  float lowest = 2.0f, highest = -1.0f, sum_rate = 0.0f;
  idx sum_missing = 0, low = 0;
  for (idx r = 1; r <= n; ++r) {
    most = std::max(most, o.n_missing(r));
    fewest = std::min(fewest, o.n_missing(r));
    lowest = std::min(lowest, o.call_rate(r));
    highest = std::max(highest, o.call_rate(r));
    sum_missing += o.n_missing(r);
    sum_rate += o.call_rate(r);
    low += o.call_rate(r) < o.thr_call_rate;
  }
  rt::write_line(6, "");
  rt::write_line(6, " Call Rate");
  rt::write(6, "(a,i6,1x,f0.2)", "   Min CR: ", most, lowest);
  rt::write(6, "(a,i6,1x,f0.2)", "   Max CR: ", fewest, highest);
  rt::write(6, "(a,i6,1x,f0.2)", "   AVG CR: ", sum_missing / n, sum_rate / static_cast<float>(n));
  rt::write(6, "(a,f5.2,a,i6)", "   Number of samples with low call rate ( ", o.thr_call_rate, " ): ", low);
}

} // namespace

void load_genotypes(pelmark_options& o) {
  const std::string name = snp_name(o);
  block_lines bl;
  std::string_view block;

  // Records and links.
  record_counts c;
  std::vector<std::int32_t> chips;
  {
    rt::rewind(snp_unit);
    rt::block_reader reader(snp_unit, block_bytes);
    while (reader.take(block)) {
      reader.read_ahead();
      bl.split(block);
      for (const auto& part : bl.lines)
        for (std::string_view line : part) link_record(o, line, c, chips);
    }
    reader.close();
  }
  rt::write_line(6, "");
  rt::write(6, "(a,i0)", " Number of records in SNP file: ", c.records);
  rt::write_line(6, " Number of records present in pedigree: " + std::to_string(c.own) + " " + std::to_string(c.in_ped) + " ");
  if (c.duplicates > 0) {
    rt::print("Duplicates samples !!!", c.duplicates);
    rt::stop();
  }
  common::require_records(c.records, "genotype records", name);
  if (o.chips_flag) {
    if (c.bad_chip_line > 0) {
      rt::write_line(6, " Chip number \"" + c.bad_chip + "\" outside 1.." + std::to_string(o.n_chips) + " in " +
                            common::where_in(name, c.bad_chip_line));
      rt::stop();
    }
    o.record_chip.allocate(c.records, 1, 0);
    std::vector<idx> per_chip(static_cast<std::size_t>(o.n_chips) + 1, 0);
    for (idx r = 1; r <= c.records; ++r) {
      o.record_chip(r) = chips[static_cast<std::size_t>(r - 1)];
      ++per_chip[static_cast<std::size_t>(o.record_chip(r))];
    }
    rt::write_line(6, "");
    rt::write_line(6, " Number of records by Chip");
    for (std::int32_t k = 1; k <= o.n_chips; ++k)
      rt::write(6, "(a,i0,a,i0)", "    Chip ", k, ": ", per_chip[static_cast<std::size_t>(k)]);
  }

  // Codes.
  o.M.allocate(c.records, o.nsnp);
  o.call_rate.allocate(c.records, 1, 0.0f);
  o.n_missing.allocate(c.records, 1, 0);
  const int nt = rt::parallel_threads();
  const std::int32_t longest = o.chips_flag ? *std::max_element(o.chip_snps.begin(), o.chip_snps.end()) : 0;
  std::vector<std::vector<std::int8_t>> raw(static_cast<std::size_t>(nt)), sel(static_cast<std::size_t>(nt));
  std::vector<line_fault> faults(static_cast<std::size_t>(nt));
  idx rows = 0;
  {
    rt::rewind(snp_unit);
    rt::block_reader reader(snp_unit, block_bytes);
    while (reader.take(block)) {
      reader.read_ahead();
      bl.split(block);
      std::fill(faults.begin(), faults.end(), line_fault{});
      rt::parallel_for(
          0, static_cast<idx>(bl.parts.size()),
          [&](idx b, idx e, int t) {
            std::vector<std::int8_t>& rw = raw[static_cast<std::size_t>(t)];
            std::vector<std::int8_t>& sl = sel[static_cast<std::size_t>(t)];
            rw.resize(static_cast<std::size_t>(longest));
            sl.resize(static_cast<std::size_t>(o.nsnp));
            for (idx p = b; p < e; ++p) {
              const auto& lines = bl.lines[static_cast<std::size_t>(p)];
              for (std::size_t i = 0; i < lines.size(); ++i) {
                const idx r = rows + bl.first[static_cast<std::size_t>(p)] + static_cast<idx>(i) + 1;
                if (!load_record(o, lines[i], r, rw, sl, faults[static_cast<std::size_t>(t)])) return;
              }
            }
          },
          1);
      // Slices are in file order: the first thread with a fault holds the first bad line.
      for (const line_fault& f : faults) {
        if (f.row == 0) continue;
        const idx k = f.row - rows - 1;
        std::size_t p = 0;
        while (p + 1 < bl.first.size() && bl.first[p + 1] <= k) ++p;
        report_fault(o, bl.lines[p][static_cast<std::size_t>(k - bl.first[p])], f);
      }
      rows += bl.count;
    }
    reader.close();
  }
  if (rows != o.M.nrows)
    rt::io_fail("SNP file changed while it was read: " + std::to_string(rows) + " records, " +
                std::to_string(o.M.nrows) + " before, in file " + name);

  if (o.msglev > 0) {
    std::vector<std::int8_t> codes(static_cast<std::size_t>(o.nsnp));
    for (idx r = 1; r <= std::min<idx>(10, o.M.nrows); ++r) {
      o.M.unpack(r, codes);
      std::string s;
      for (idx j = 0; j < std::min<idx>(96, o.nsnp); ++j) s += static_cast<char>('0' + codes[static_cast<std::size_t>(j)]);
      rt::write_line(6, s);
    }
  }
  print_statistics(o);
}

void extract_orig_ids(pelmark_options& o) {
  common::db_hash& t = o.pelmark_pedigree_hash;
  rt::print("extract original id from hash table");
  o.orig_ids.allocate(o.M.nrows, 1, std::string());
  std::string id;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t g = common::get_el_int(t, "geno");
    if (g <= 0) continue;
    common::get_el_char(t, "animID", id);
    o.orig_ids(g) = common::pad_id(id, row_id_len);
  }
}

} // namespace pelmark
