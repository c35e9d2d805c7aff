// SNP map: the map-file reader (a counting and checking pass, then a storing pass into a table of
// exactly nsnp rows), the ranking of the SNPs by chromosome, position and name, and its listing
// fort.444.
#include <algorithm>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/sortmat.hpp"
#include "genotypes/map.hpp"
#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

constexpr std::size_t name_len = 50;    // characters kept of a SNP name
constexpr std::size_t pos_text_len = 50;  // characters of the position as the first pass reads it
constexpr int name_keys = 13;           // 4-character sort keys of a name padded to 52

// "line k of map file "name"": where a message points.
std::string where(idx line, const std::string& name) {
  std::string s = "line ";
  s += std::to_string(line);
  s += " of map file \"";
  s += name;
  s += '"';
  return s;
}

// A rejected index: the message and the line it was read on, then a stop.
[[noreturn]] void reject(std::string_view text, idx line, const std::string& name) {
  std::string s(text);
  s += ": ";
  s += where(line, name);
  rt::write_line(6, s);
  rt::stop();
}

// Ranks the SNPs by chromosome, position and (with names) name: column 1 of each row becomes the
// SNP's place in that order; then the listing fort.444.
void rank_snps(chrinfo_map& m, idx nsnp) {
  const bool names = !m.snp_names.empty();
  const idx nrow = names ? 3 + name_keys : 3;
  rt::Matrix<std::int32_t> rec(nrow, nsnp);
  for (idx j = 1; j <= nsnp; ++j) {
    rec(1, j) = static_cast<std::int32_t>(j);
    rec(2, j) = m.map(j, 2);
    rec(3, j) = m.map(j, 3);
    if (names) {
      std::string padded = m.snp_names[static_cast<std::size_t>(j - 1)];
      padded.resize(name_len + 2, ' ');
      common::pack_text(padded, name_keys, &rec(4, j));
    }
  }
  std::vector<std::int32_t> keys{2, 3};
  std::string types = "ii";
  if (names)
    for (int k = 0; k < name_keys; ++k) {
      keys.push_back(4 + k);
      types += 'a';
    }
  common::sortmat(rec, keys, std::nullopt, "a", types);
  for (idx r = 1; r <= nsnp; ++r) m.map(rec(1, r), 1) = static_cast<std::int32_t>(r);

  const int u = 444;
  rt::open(u, "fort.444", {rt::Status::replace});
  rt::text_writer buf(u);
  for (idx j = 1; j <= nsnp; ++j) {
    for (int c = 1; c <= 3; ++c) rt::put_i(buf, m.map(j, c), 10);
    if (names) {
      buf += ' ';
      std::string n = m.snp_names[static_cast<std::size_t>(j - 1)];
      n.resize(name_len, ' ');
      buf += n;
    }
    buf.end_line();
  }
  buf.close();
  rt::close(u);
}

} // namespace

void read_chrinfo(const qc_settings& opt, std::int32_t nsnp, chrinfo_map& m) {
  const std::string& name = opt.chrinfo;
  common::check_file(name);
  const int u = rt::free_unit();
  rt::open(u, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::fields f;
  std::string_view line;

  // First pass: count the lines and check what later serves as an index.
  idx count = 0, lineno = 0;
  std::int32_t last_index = 0;
  while (rt::read_line_view(u, line) == rt::ReadStatus::ok) {
    ++lineno;
    f.split(line, rt::separators::free_format, 3);
    if (f.count() == 0) continue;
    std::int32_t index = 0, chr = 0;
    if (f.count() < 3 || !rt::parse_int(f[0], index) || !rt::parse_int(f[1], chr)) break;
    if (index == 0) {
      rt::write_line(6, " SNP index equal 0, and should be > 0");
      rt::stop();
    }
    if (index < 0) reject(" SNP index negative, and should be > 0", lineno, name);
    if (chr == 0) {
      rt::write_line(6, " CHR Number equal 0, and should be > 0");
      rt::stop();
    }
    if (chr < 0) reject(" CHR Number negative, and should be > 0", lineno, name);
    const std::string_view pos = f[2].substr(0, pos_text_len);
    if (pos.find('.') != std::string_view::npos) {
      rt::write_line(6, " POS sould be integer not real");
      rt::fail(index, chr, pos);
    }
    last_index = index;
    ++count;
  }
  std::string head = " Reading MAP file: \"";
  head += name;
  head += "\" - ";
  head += std::to_string(count);
  head += " SNPs out of ";
  head += std::to_string(nsnp);
  rt::write_line(6, "");
  rt::write_line(6, head);
  if (count != nsnp) {
    rt::close(u);
    rt::fail("Error in reading CHRINFO: different number of SNP ", last_index, nsnp);
  }

  // Second pass: the same lines into the table. A line the first pass took but that does not read
  // here (a position such as 1e6, a missing name) would leave rows without values: it stops.
  rt::rewind(u);
  const bool names = opt.chrinfo_names;
  m.reset();
  m.map.allocate(nsnp, 3, 0);
  if (names) m.snp_names.assign(static_cast<std::size_t>(nsnp), std::string());
  idx i = 0;
  lineno = 0;
  while (i < nsnp && rt::read_line_view(u, line) == rt::ReadStatus::ok) {
    ++lineno;
    f.split(line, rt::separators::free_format, names ? 4 : 3);
    if (f.count() == 0) continue;
    std::int32_t index = 0, chr = 0, pos = 0;
    if (f.count() < (names ? 4 : 3) || !rt::parse_int(f[0], index) || !rt::parse_int(f[1], chr) ||
        !rt::parse_int(f[2], pos)) {
      rt::close(u);
      std::string s = "Error in reading CHRINFO: ";
      s += where(lineno, name);
      s += names ? " does not read as SNP index, chromosome, position and name"
                 : " does not read as SNP index, chromosome and position";
      rt::io_fail(s);
    }
    ++i;
    if (opt.msg > 0 && i <= 20) rt::print(index, chr, pos);
    if (index > nsnp) {
      rt::close(u);
      rt::fail("Error in reading CHRINFO: SNP id > # SNP", index, nsnp);
    }
    m.map(i, 1) = index;
    m.map(i, 2) = chr;
    m.map(i, 3) = pos;
    if (names) m.snp_names[static_cast<std::size_t>(i - 1)] = std::string(f[3].substr(0, name_len));
  }
  rt::close(u);

  std::int32_t cmin = 0, cmax = 0, smin = 0, smax = 0;
  if (nsnp > 0) {
    cmin = cmax = m.map(1, 2);
    smin = smax = m.map(1, 1);
    for (idx j = 2; j <= nsnp; ++j) {
      cmin = std::min(cmin, m.map(j, 2));
      cmax = std::max(cmax, m.map(j, 2));
      smin = std::min(smin, m.map(j, 1));
      smax = std::max(smax, m.map(j, 1));
    }
  }
  auto extremes = [](const char* text, std::int32_t lo, std::int32_t hi) {
    std::string s = text;
    s += std::to_string(lo);
    s += ' ';
    s += std::to_string(hi);
    s += ' ';
    rt::write_line(6, "");
    rt::write_line(6, s);
  };
  extremes("    Min and max # of chromosome: ", cmin, cmax);
  extremes("    Min and max # of SNP: ", smin, smax);
  if (opt.sort_chrinfo) rank_snps(m, nsnp);
}

bool map_is_permutation(const chrinfo_map& m) {
  const idx n = m.map.rows();
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(n) + 1, 0);
  for (idx k = 1; k <= n; ++k) {
    const std::int32_t v = m.map(k, 1);
    if (v < 1 || v > n || seen[static_cast<std::size_t>(v)]) return false;
    seen[static_cast<std::size_t>(v)] = 1;
  }
  return true;
}

} // namespace genotypes
