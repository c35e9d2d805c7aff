// SNP-file layout checks (the set-up's strict one and the parentage program's lax one, one body)
// and the read formats built from the measured layout.
//
// A line is seen through a buffer of maxsnp characters: cut there when longer, blank beyond its end
// when shorter. Columns are 1-based as in the messages. Every search runs on the line's characters
// (memchr and friends) and treats the padding arithmetically, so that a line of 10^5 genotypes costs
// a few passes at memory speed and no copy.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/strict.hpp"
#include "genotypes/snp_file.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

// The first-marker window: columns 1..50 of the buffer (fewer when the buffer is shorter).
constexpr idx window = 50;

// A line as the buffer holds it.
struct buffer {
  std::string_view s;  // the line cut to the buffer
  idx len;             // buffer length

  buffer(std::string_view line, idx l) : s(line.substr(0, static_cast<std::size_t>(std::min<idx>(l, line.size())))), len(l) {}
  idx chars() const { return static_cast<idx>(s.size()); }
  char at(idx col) const { return col <= chars() ? s[static_cast<std::size_t>(col - 1)] : ' '; }

  // Column of the last non-blank character (0 when none).
  idx last_nonblank() const {
    for (idx c = chars(); c >= 1; --c)
      if (s[static_cast<std::size_t>(c - 1)] != ' ') return c;
    return 0;
  }
  // First column in a..b holding ch (0 when none); a, b within the buffer.
  idx find(char ch, idx a, idx b) const {
    if (ch == ' ' && b > chars() && a <= b) {
      idx r = find(ch, a, chars());
      return r ? r : std::max(a, chars() + 1);
    }
    b = std::min(b, chars());
    if (a > b) return 0;
    auto p = static_cast<const char*>(std::memchr(s.data() + (a - 1), ch, static_cast<std::size_t>(b - a + 1)));
    return p ? (p - s.data()) + 1 : 0;
  }
  // Last column in a..b holding ch (0 when none).
  idx rfind(char ch, idx a, idx b) const {
    if (a > b) return 0;
    if (ch == ' ' && b > chars()) return b;
    for (idx c = std::min(b, chars()); c >= a; --c)
      if (s[static_cast<std::size_t>(c - 1)] == ch) return c;
    return 0;
  }
  // First column in a..b not blank (0 when none).
  idx find_nonblank(idx a, idx b) const {
    b = std::min(b, chars());
    for (idx c = a; c <= b; ++c)
      if (s[static_cast<std::size_t>(c - 1)] != ' ') return c;
    return 0;
  }
};

[[noreturn]] void line_stop(std::string_view text, idx k) {
  rt::fail(text, static_cast<std::int32_t>(k));
}

void layout_error(idx ref_c, idx ref_n, idx k, idx c, idx n, bool full) {
  rt::write_line(6, "Genotype file with wrong format !!!");
  rt::write(6, "(a,i0,a,i0)", " First gentoype SNP pos is: ", ref_c, " numbers of SNP: ", ref_n);
  rt::write(6, "(a,i0,a,i0,a,i0)", " SNP pos at genotype: ", k, " is: ", c, " numbers of SNP: ", n);
  if (full) {
    static constexpr const char* rest[] = {
        "",
        "The format should be fixed-width. The second field (genotype sequence) must start",
        "at the same position in different lines. The fields must be separated with at least",
        "one space character. See the following examples.",
        "(Example for integer genotypes)",
        " HOL001   121112120001121122020112122010202121010100022002021",
        " 804B     121202011100121121200010200120202220111200011002010",
        "  WW9     212202021000022111111111201001110001111200020200211",
        "(Example for real genotypes)",
        " HOL001   2.001.000.002.002.001.000.000.000.002.001.001.00",
        " 804B     0.002.000.002.000.002.000.002.001.001.000.000.00",
        "  WW9     1.001.000.001.002.001.001.002.000.002.002.001.00",
        ""};
    for (const char* l : rest) rt::write_line(6, l);
  }
  rt::stop();
}

void real_banner(idx d, idx w) {
  rt::print();
  rt::print("*--------------------------------------------------------------------*");
  rt::print("* CAUTION Real values for SNP content were found - Under Testing !!! *");
  rt::print("*--------------------------------------------------------------------*");
  rt::print(" Default assumption len of decimal part: 2  (Fx.2)");
  rt::print(" First \"dot\" and total len", static_cast<std::int32_t>(d), static_cast<std::int32_t>(w));
  rt::print();
  rt::print("   QC turn off for Parent-Progeny conflicts and HWE !!!");
}

snp_layout check_body(int unit, const qc_settings& opt, std::int32_t skip, bool no_compare, bool strict) {
  const idx L = std::max<std::int32_t>(opt.maxsnp, 0);
  const idx win = std::min(window, L);
  rt::rewind(unit);
  std::string_view line;
  for (std::int32_t i = 0; i < skip; ++i)
    if (rt::read_line_view(unit, line) != rt::ReadStatus::ok) break;

  snp_layout out;
  out.strict = strict;
  bool first = true;
  idx k = 0, c = 0, n = 0, ref_c = 0, ref_n = 0;
  while (rt::read_line_view(unit, line) == rt::ReadStatus::ok) {
    ++k;
    const buffer b(line, L);
    const idx t = b.last_nonblank();
    idx from = 1;  // where the decimal point is searched
    if (strict) {
      const idx s = b.find_nonblank(1, t);
      if (s == 0 || s >= t) {
        rt::print("Error: no animal ID found at line", static_cast<std::int32_t>(k));
        rt::fail("The file may contain an empty line. Chack the file and remove it.");
      }
      const idx sep = b.find(' ', s, t);
      if (sep == 0) {
        rt::print("Error: no delimiter spaces found at line", static_cast<std::int32_t>(k));
        rt::print("The file must contain 2 fields and they are separated with at least one space.");
        rt::fail("Tab character is not allowed as a separator. Replace it with a space.");
      }
      const idx g = b.find_nonblank(sep, t);
      if (g == t) line_stop("Error: no genotypes found at line", k);
      from = g;
    }
    const idx to = strict ? t : L;
    const idx d = b.find('.', from, to);
    if (d == 0) {
      // Integer genotypes: the string starts after the last blank of the window and ends at the
      // next blank; none within the buffer means it did not fit.
      c = 1 + b.rfind(' ', 1, win);
      const idx e = c <= L ? b.find(' ', c, L) : 0;
      n = e ? e - c : -1;
    } else {
      const idx d2 = b.find('.', d + 1, to);
      if (d2 == 0) line_stop("Error reading SNP file. \".\" was found but not real SNPs at line", k);
      const idx w = d2 - d;
      out.real_genotypes = true;
      out.width = static_cast<std::int32_t>(w);
      // The first value starts w - 3 columns before the first point of the window (two decimals).
      const idx f = b.find('.', 1, win);
      c = f - w + 3;
      if (f == 0 || c < 1)
        line_stop("Error reading SNP file: the first real genotype does not start within columns 1 to 50 at line", k);
      const idx e = b.rfind('.', c, L);
      n = e ? (e - c + 1 + 2) / w : 2 / w;
      // A line cut by the buffer would lose genotypes without notice: report it as not fitting.
      if (static_cast<idx>(line.size()) > L && line.find_first_not_of(' ', static_cast<std::size_t>(L)) != std::string_view::npos)
        n = -1;
      if (first) {
        real_banner(d, w);
        out.real_first_line = true;
      }
    }
    out.n_snp = static_cast<std::int32_t>(n);
    if (first) {
      ref_c = c;
      ref_n = n;
      first = false;
    }
    if ((c != ref_c || n != ref_n) && !no_compare) layout_error(ref_c, ref_n, k, c, n, strict);
  }
  if (k == 0) out.n_snp = 0;
  // An empty file would end in a count mismatch with the map or in statistics of nothing.
  if (strict) common::require_records(k, "genotype line", rt::name_of(unit));
  out.first_column = static_cast<std::int32_t>(c);
  rt::rewind(unit);
  return out;
}

std::string padded(std::string s, std::size_t length) {
  s.resize(length, ' ');
  return s;
}

} // namespace

snp_layout check_snp_file(int unit, const qc_settings& opt, std::int32_t skip, bool no_compare) {
  return check_body(unit, opt, skip, no_compare, true);
}

snp_layout check_snp_format(int unit, const qc_settings& opt, std::int32_t skip, bool no_compare) {
  return check_body(unit, opt, skip, no_compare, false);
}

void apply_snp_layout(const snp_layout& lay, qc_settings& opt) {
  opt.real_genotypes = lay.real_genotypes || (!lay.strict && opt.real_genotypes);
  if (lay.real_first_line) {
    opt.verify_parentage = 0;
    opt.hwe_on = false;
  }
}

snp_formats snp_read_format(std::int32_t first_column, std::optional<std::int32_t> width, std::int32_t n_snp,
                            const qc_settings& opt, std::size_t length, bool fixed_lines) {
  const std::string skip = std::to_string(static_cast<idx>(first_column) - 1);
  const std::string K = std::to_string(opt.maxsnp);
  snp_formats f;
  f.integer = padded("(" + skip + "x," + K + "i1)", length);
  f.id_integer = padded("(a" + skip + "," + K + "i1)", length);
  f.id = padded("(a" + skip + ")", length);
  if (width) {
    const std::string w = std::to_string(*width);
    f.real = padded("(" + skip + "x," + K + "f" + w + ".2)", length);
    f.id_real = padded("(a" + skip + "," + K + "f" + w + ".2)", length);
    f.id_2 = padded("(a" + skip + ")", length);
  } else {
    f.real = f.id_real = f.id_2 = std::string(length, ' ');
  }
  const std::string& shown = opt.real_genotypes ? f.real : f.integer;
  if (fixed_lines) {
    if (n_snp == -1) {
      rt::write(6, "(a,i0,a)", "Number of SNPs greater than \"maxsnp\": ", opt.maxsnp, ", or error in reading SNP file");
      rt::stop();
    }
    rt::write(6, "(a,i0)", "    Column position in file for the first marker: ", first_column);
    rt::write(6, "(a,a)", "    Format to read SNP file: ", shown);
    rt::write(6, "(a,i0)", "    Number of SNPs: ", n_snp);
    return f;
  }
  if (n_snp == -1) {
    rt::fail("Number of SNPs greater than \"maxsnp\": ", opt.maxsnp, ", or error in reading SNP file");
  }
  rt::print("    Column position in file for the first marker: ", first_column);
  rt::print("    Format to read SNP file: ", shown);
  rt::print("    Number of SNPs: ", n_snp);
  return f;
}

} // namespace genotypes
