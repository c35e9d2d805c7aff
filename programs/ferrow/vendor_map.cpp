// Ferrow's vendor map: chromosome codes, the sort by chromosome, position and name, "snp_map", and
// the forward-strand allele table.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/lines.hpp"
#include "common/sortmat.hpp"
#include "ferrow.hpp"
#include "runtime/rt.hpp"

namespace ferrow {

namespace {
constexpr int nrow = 17;       // rows of the vendor map table per SNP
constexpr int name_words = 13; // the name as 13 packed 4-character words
constexpr std::size_t max_line = 500;
// nums2 fills arrays of this size, so the limit of 50 passed to it in both readers must not exceed
// this constant.
constexpr int max_fields = 50;

// Reads the next line cut to 500 characters with TABs as blanks; false at the end of the file.
bool next_text_line(int unit, std::string& line) {
  // Any status other than ok ends the reading, so a failed read looks to the callers like the end
  // of the file.
  if (rt::read_line(unit, line) != rt::ReadStatus::ok) return false;
  if (line.size() > max_line) line.resize(max_line);
  tabs_to_blanks(line);
  return true;
}

// The result is exactly n characters: longer text is cut and shorter text filled with blanks, so
// padded("X", 3) gives "X  ". The fixed-width comparisons and the packed name words rely on this.
std::string padded(std::string_view s, std::size_t n) {
  std::string t(s.substr(0, std::min(s.size(), n)));
  t.resize(n, ' ');
  return t;
}

// Base index of a forward-strand allele: A 1, C 2, G 3, T 4, Z and - 5; 0 for any other character.
int base_index(char b) {
  switch (b) {
    case 'A': return 1;
    case 'C': return 2;
    case 'G': return 3;
    case 'T': return 4;
    case 'Z': case '-': return 5;
    default: return 0;
  }
}

// The free-format integer reading of a text: true with its value when the text holds an integer.
bool reads_as_int(std::string_view text, std::int32_t& v) {
  // The value goes through a local, so v keeps its old content when the text does not read.
  std::int32_t x = 0;
  if (rt::read_free_text(text, x) != rt::ReadStatus::ok) return false;
  v = x;
  return true;
}
} // namespace

void tabs_to_blanks(std::string& line) { std::replace(line.begin(), line.end(), '\t', ' '); }

// Any genome whose first three characters are not "bov" gets the ovine codes. An integer name is
// its own code, except 0, which becomes 32 or 29. Other names are compared on three characters:
// "X" matches while "X1" falls to 100, and "CON" matches as a prefix, so a longer name starting
// with it also gives 30.
int chromosome_code(std::string_view name, std::string_view genome) {
  const std::string chr = padded(name, 10);
  const std::string first3 = chr.substr(0, 3);
  const std::string g = padded(genome, 3);
  std::int32_t v = 0;
  const bool integer = reads_as_int(chr, v);
  if (g == "bov") {
    if (integer) return v == 0 ? 32 : v;
    if (first3 == "X  ") return 30;
    if (first3 == "Y  ") return 31;
    if (first3 == "MT ") return 33;
    return 100;
  }
  // ovine
  if (integer) return v == 0 ? 29 : v;
  if (first3 == "X  ") return 27;
  if (first3 == "OAR") return 31;
  if (first3 == "CON") return 30;
  if (first3 == "Y  ") return 28;
  return 100;
}

void read_vendor_map(int umap, int uout) {
  ferrow_state& s = state();
  const ferrow_options& o = options();
  std::string line;
  // Count the SNPs: every line after the header, empty lines included.
  std::int64_t nsnp = 0;
  if (next_text_line(umap, line))
    while (next_text_line(umap, line)) ++nsnp;
  rt::print("Number of snps from Mapfile: \"" + std::string(common::trim_right(o.map)) + "\" ", nsnp);
  s.nsnp = nsnp;
  // One entry more than the SNPs, because names and output order are indexed from 1; entry 0 stays
  // empty.
  s.snp_names.assign(static_cast<std::size_t>(nsnp + 1), std::string());
  s.output_order.assign(static_cast<std::size_t>(nsnp + 1), 0);
  // Each SNP owns 17 consecutive integers: map index, chromosome code, position, 13 name words
  // and, after the sort, its rank.
  std::vector<std::int32_t> table(static_cast<std::size_t>(nsnp) * nrow, 0);
  if (o.verbose) rt::print("number of integer fields for snpname", name_words);

  struct ChrInfo {
    std::int64_t count = 0;
    std::string name;
  };
  std::vector<ChrInfo> chr_info(101);

  rt::rewind(umap);
  // Skips the header again after the rewind, so that SNP i comes from line i + 1, the number the
  // messages below give.
  next_text_line(umap, line);
  float x[max_fields];
  std::string w[max_fields];
  for (std::int64_t i = 1; i <= nsnp; ++i) {
    next_text_line(umap, line);
    int n = 0;
    common::nums2(line, n, x, w, 50);
    if (o.verbose) {
      rt::print(std::span<const float>(x, std::min(n, max_fields)));
      for (int k = 0; k < n; ++k) rt::print(w[k]);
    }
    const std::string chr = padded(w[2], 10), name = padded(w[1], 50);
    // Position: field 4 read as an integer from its first 20 characters (blank reads as 0).
    std::int32_t position = 0;
    const std::string posfield = padded(w[3], 20);
    if (posfield.find_first_not_of(' ') != std::string::npos && !reads_as_int(posfield, position))
      rt::io_fail("position does not read as an integer in file " + o.map + ", line " + std::to_string(i + 1) +
                  ": " + std::string(common::trim(posfield)));
    if (o.verbose) rt::print(chr, position, name, x[3]);
    // An unknown name gives 100 and passes the check below; an integer name such as 101 or -1
    // stops there, which also keeps the index into chr_info within its 101 entries.
    const int code = chromosome_code(chr, o.genome);
    if (code < 1 || code > 100) {
      rt::fail("chromosome code outside 1-100: " + std::to_string(code) + " for chromosome " +
               std::string(common::trim(chr)) + " in file " + o.map + ", line " + std::to_string(i + 1));
    }
    std::int32_t* col = table.data() + (i - 1) * nrow;
    col[0] = static_cast<std::int32_t>(i);
    col[1] = code;
    col[2] = position;
    // Widens the 50-character name to 52, the 13 words of 4 characters that the copy below needs.
    const std::string packed = padded(name, 4 * name_words);
    std::memcpy(col + 3, packed.data(), 4 * name_words); // first character in the lowest byte
    s.snp_names[i] = name;
    chr_info[code].count++;
    // The last SNP of a code sets the name, so code 100 shows just one of the unknown chromosomes
    // it may gather.
    chr_info[code].name = chr;
  }
  if (o.verbose) {
    rt::print("CHR info");
    for (int c = 1; c <= 100; ++c)
      if (chr_info[c].count > 0) rt::print(c, chr_info[c].name, chr_info[c].count);
    std::string out;
    for (std::int64_t i = 1; i <= nsnp; ++i) {
      const std::int32_t* col = table.data() + (i - 1) * nrow;
      out.clear();
      for (int r = 0; r < nrow; ++r) {
        rt::put_i(out, col[r], 12);
        out.push_back(' ');
      }
      out.push_back(' ');
      out += s.snp_names[i];
      rt::write_line(555, out);
    }
  }

  // By chromosome code, position and name (15 key rows), then ranks; back to map order without sort.
  std::int32_t keys[15];
  // Key rows count from 1: rows 2 and 3 are code and position, compared as integers, and rows 4 to
  // 16 are the name words, compared as text.
  for (int k = 0; k < 15; ++k) keys[k] = k + 2;
  const std::string types = "ii" + std::string(13, 'a');
  if (nsnp > 0) {
    common::sortmat(table.data(), nrow, nsnp, keys, nsnp, std::string_view("a"), std::string_view(types));
    // The ranks go in while the columns are still in sorted order. The second sort, on the map
    // index in row 1, then carries each rank along with its SNP.
    for (std::int64_t j = 1; j <= nsnp; ++j) table[(j - 1) * nrow + 16] = static_cast<std::int32_t>(j);
    if (o.sortmap == 0) {
      const std::int32_t key1[1] = {1};
      common::sortmat(table.data(), nrow, nsnp, key1, nsnp, std::string_view("a"), std::string_view("i"));
    }
  }
  std::string out;
  // A line takes 82 bytes: three numbers of 10, a blank, the name in 40, the index in 10 and the
  // line end.
  out.reserve(static_cast<std::size_t>(nsnp) * 82);
  for (std::int64_t j = 1; j <= nsnp; ++j) {
    const std::int32_t* col = table.data() + (j - 1) * nrow;
    // Output line j belongs to this map index. The names were never sorted, so the name is also
    // looked up by col[0] and not by j.
    s.output_order[j] = col[0];
    rt::put_i(out, col[16], 10);
    rt::put_i(out, col[1], 10);
    rt::put_i(out, col[2], 10);
    out.push_back(' ');
    out += padded(s.snp_names[col[0]], 40);
    rt::put_i(out, col[0], 10);
    out.push_back('\n');
  }
  rt::write_text(uout, out);
  rt::close(uout);
}

// Needs s.nsnp and s.snp_names from read_vendor_map, and a file with the same SNPs in the same
// order after one header line.
void read_forward_map() {
  ferrow_state& s = state();
  const std::int64_t nsnp = s.nsnp;
  std::vector<std::int32_t> counts(static_cast<std::size_t>(nsnp) * 5, 0);
  s.forward_codes.assign(static_cast<std::size_t>(nsnp) * 5, 0);
  // Slot 5 of a SNP belongs to Z and "-" and holds the missing code 5 whatever alleles the SNP
  // has.
  for (std::int64_t i = 0; i < nsnp; ++i) s.forward_codes[i * 5 + 4] = 5;
  const int unit = rt::free_unit();
  rt::open(unit, options().forward_map, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string line;
  next_text_line(unit, line);
  float x[max_fields];
  std::string w[max_fields];
  auto map_base = [&](const std::string& field, std::int64_t lineno) {
    // The first character alone decides the base; an empty field becomes a blank, which is no base
    // and stops the run.
    const char b = field.empty() ? ' ' : field[0];
    const int i = base_index(b);
    if (i == 0) {
      rt::fail("Unknown base \"" + std::string(1, b) + "\" in forward map " + options().forward_map + ", line " +
               std::to_string(lineno + 1));
    }
    return i;
  };
  for (std::int64_t n = 1; next_text_line(unit, line); ++n) {
    // Checked before the name comparison, which would otherwise read past the end of s.snp_names.
    if (n > nsnp) {
      rt::fail("Forward map " + options().forward_map + " has more SNPs than the map: " + std::to_string(nsnp));
    }
    int nf = 0;
    common::nums2(line, nf, x, w, 50);
    // The stored names are padded to 50 characters, so trailing blanks are taken off both sides
    // before comparing.
    if (common::trim_right(w[1]) != common::trim_right(s.snp_names[n])) {
      rt::fail("Reading forward snp map order not match", n, std::string(s.snp_names[n]) + " " + std::string(w[1]));
    }
    const int b1 = map_base(w[4], n), b2 = map_base(w[5], n);
    counts[(n - 1) * 5 + b1 - 1]++;
    counts[(n - 1) * 5 + b2 - 1]++;
    if (n <= 10) rt::print(std::span<const std::int32_t>(counts.data() + (n - 1) * 5, 4));
  }
  rt::close(unit);
  for (std::int64_t i = 0; i < nsnp; ++i) {
    int c = 0;
    // Bases that occur are numbered in the order A, C, G, T and the others keep 0: alleles G and A
    // give A code 1 and G code 2, whichever came first in the file.
    for (int b = 0; b < 4; ++b)
      if (counts[i * 5 + b] > 0) s.forward_codes[i * 5 + b] = ++c;
    if (c > 2) {
      rt::fail("error", std::span<const std::int32_t>(counts.data() + i * 5, 5));
    }
  }
  rt::print("End read forward map");
}

// For SNP k, counted from 1, gives 0, 1 or 2 as the number of alleles with code 2, or 5 for
// missing. With A as 1 and G as 2, AA gives 0, AG gives 1 + 2 - 2 = 1 and GG gives 2.
int forward_code(std::int64_t k, char al1, char al2) {
  const int i1 = base_index(al1), i2 = base_index(al2);
  // One missing allele makes the whole genotype missing. It is settled before the lookup, so the
  // code 5 never enters the sum.
  if (i1 == 5 || i2 == 5) return 5;
  const ferrow_state& s = state();
  const int a1 = i1 ? s.forward_codes[(k - 1) * 5 + i1 - 1] : 0;
  const int a2 = i2 ? s.forward_codes[(k - 1) * 5 + i2 - 1] : 0;
  // A zero means either a character that is no base or a base the forward map does not give for
  // this SNP; both stop the run.
  if (a1 == 0 || a2 == 0) {
    rt::print("Reading error: base  was not found !!!!");
    rt::fail(std::string(1, al1), std::string(1, al2), i1, i2, a1, a2);
  }
  return a1 + a2 - 2;
}

} // namespace ferrow
