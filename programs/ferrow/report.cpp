// Ferrow's conversion of the FinalReport: one pass over the report lines, one SNP-file line per
// sample with the genotype digits in "snp_map" order.
#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <string>

#include "common/lines.hpp"
#include "ferrow.hpp"
#include "runtime/rt.hpp"

namespace ferrow {

namespace {
constexpr std::size_t max_line = 500;
constexpr int max_fields = 50;

// The fields of one report line (blank-separated, TABs already blanks): the same fields nums2
// finds, as views, without filling 50 words for every one of millions of lines.
struct Fields {
  std::string_view f[max_fields + 1];
  int n = 0;
};

// Splits line at blanks and TABs (the TABs of a report line count as blanks) into its first `need`
// fields and the count of all its fields. The line is copied into a blank-padded block and
// classified 16 characters at a time into masks of field starts and ends; the k-th field runs from
// the k-th start to the k-th end. A line with more than 50 fields goes to nums2, which stops with
// its message.
void split(std::string_view line, int need, Fields& out) {
  constexpr int words = (max_line + 64) / 64;
  alignas(16) char buf[words * 64];
  const std::size_t len = std::min(line.size(), max_line);
  std::memcpy(buf, line.data(), len);
  const std::size_t nw = len / 64 + 1; // words that cover the line and the blank after it
  std::memset(buf + len, ' ', nw * 64 - len);
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  std::uint64_t starts[words], ends[words];
  std::uint64_t prev_sep = 1; // the line's start acts as a separator
  int count = 0;
  for (std::size_t w = 0; w < nw; ++w) {
    std::uint64_t sep = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(buf + w * 64 + 16 * q));
      const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab));
      sep |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(m))) << (16 * q);
    }
    const std::uint64_t shifted = (sep << 1) | prev_sep; // bit i: character i-1 is a separator
    starts[w] = ~sep & shifted;
    ends[w] = sep & ~shifted; // the separator right after a field
    prev_sep = sep >> 63;
    count += __builtin_popcountll(starts[w]);
  }
  if (count > max_fields) {
    std::string copy(line.substr(0, len));
    tabs_to_blanks(copy);
    int n = 0;
    float x[max_fields];
    common::nums2(copy, n, x);
  }
  out.n = count;
  const int take = std::min(need, count);
  std::size_t ws = 0, we = 0;
  for (int k = 0; k < take; ++k) {
    while (starts[ws] == 0) ++ws;
    while (ends[we] == 0) ++we;
    const std::size_t b = ws * 64 + static_cast<std::size_t>(__builtin_ctzll(starts[ws]));
    const std::size_t e = we * 64 + static_cast<std::size_t>(__builtin_ctzll(ends[we]));
    starts[ws] &= starts[ws] - 1;
    ends[we] &= ends[we] - 1;
    out.f[k] = std::string_view(line.data() + b, e - b);
  }
}

std::string_view field(const Fields& fs, int k) {
  return k >= 1 && k <= std::min(fs.n, max_fields) ? fs.f[k - 1] : std::string_view();
}

// First character of a field, as the blank-padded word of the field holds it.
char first_char(const Fields& fs, int k) {
  auto v = field(fs, k);
  return v.empty() ? ' ' : v[0];
}
} // namespace

void convert_final_report(int urep, int usnp) {
  ferrow_state& s = state();
  ferrow_options& o = s.opt;
  const std::int64_t nsnp = s.nsnp;
  const std::size_t L = static_cast<std::size_t>(s.idlen);
  std::string line;
  std::string_view view;

  // The "[Data]" line, starting in the first column, trailing blanks ignored.
  for (;;) {
    if (rt::read_line(urep, line) != rt::ReadStatus::ok) {
      rt::print("FinalReport format not recognized, [Data] not found");
      rt::stop();
    }
    if (common::trim_right(line) == "[Data]") break;
  }
  rt::read_line(urep, line); // column headers

  std::vector<char> genotype_row(static_cast<std::size_t>(nsnp + 1), '9');
  std::vector<std::string_view> names(static_cast<std::size_t>(nsnp + 1));
  for (std::int64_t k = 1; k <= nsnp; ++k) names[k] = common::trim_right(s.snp_names[k]);
  std::string prev_id, out;
  out.reserve(L + 1 + static_cast<std::size_t>(nsnp) + 1);
  std::int64_t samples = 0, lines_read = 0, k = 0, mismatches = 0;
  Fields fs;
  bool end = false;
  // The fields a line needs: SNP name, sample ID, the two alleles and the GC score.
  const int need = std::max({2, o.allele_column + 1, o.gc_column});

  auto write_sample = [&]() {
    out.assign(prev_id);
    out.resize(L, ' ');
    out.push_back(' ');
    for (std::int64_t j = 1; j <= nsnp; ++j) out.push_back(genotype_row[s.output_order[j]]);
    out.push_back('\n');
    rt::write_text(usnp, out);
  };

  for (;;) {
    // Next line with at least one field; the end of the file ends the data.
    for (;;) {
      if (rt::read_line_view(urep, view) != rt::ReadStatus::ok) {
        end = true;
        break;
      }
      split(view, need, fs);
      if (fs.n > 0) break;
    }
    std::string_view snp, id;
    if (!end) {
      // Fields are held as words of 50 characters.
      snp = field(fs, 1).substr(0, 50);
      id = field(fs, 2).substr(0, 50);
      if (id.size() > L) {
        rt::print("Size of sample ID bigger than default length for IDs:", id);
        rt::print("Use --alphasize <n>");
        rt::stop();
      }
      if (o.gc_column > 0) o.gc_score = common::field_to_real(field(fs, o.gc_column));
    }
    if (end || id != prev_id || samples == 0) {
      if (samples > 0) write_sample();
      if (end) break;
      ++samples;
      prev_id.assign(id);
      std::fill(genotype_row.begin(), genotype_row.end(), '9');
      k = 0;
      mismatches = 0;
    }
    ++lines_read;
    ++k;
    if (k > nsnp) {
      rt::print("Sample " + std::string(id) + " has more lines in the FinalReport than the map has SNPs: " +
                std::to_string(nsnp));
      rt::stop();
    }
    if (names[k] != snp) {
      ++mismatches;
      std::string msg(id);
      msg.resize(L, ' ');
      msg += " order does not match: " + std::to_string(mismatches) + " " + std::to_string(k) + "  " +
             std::string(names[k]) + " - " + std::string(snp);
      rt::write_line(6, msg);
      // Storing the genotype at this position would put it under another SNP.
      rt::print("SNP " + std::string(snp) + " of sample " + std::string(id) +
                " is not the SNP of the map at this position: the report must follow the map's order");
      rt::stop();
    }
    const char al1 = first_char(fs, o.allele_column), al2 = first_char(fs, o.allele_column + 1);
    int code;
    if (s.forward) {
      code = forward_code(k, al1, al2);
    } else {
      const int sum = static_cast<unsigned char>(al1) + static_cast<unsigned char>(al2);
      switch (sum) {
        case 130: code = 0; break;
        case 131: code = 1; break;
        case 132: code = 2; break;
        case 90: code = 5; break;
        default:
          rt::print("Reading error: code A/B was not found !!!!");
          rt::print("default column for allele1 AB is 7");
          rt::print("use --codeab n  to speficy the allele1 column (n)");
          rt::print("k:", sum);
          rt::print("al1,al2", std::string(1, al1), std::string(1, al2));
          rt::stop();
      }
    }
    if (o.gc_column > 0 && o.gc_score < o.gc_threshold) code = 5;
    genotype_row[k] = static_cast<char>('0' + code);
  }

  rt::print(" Number of samples: ", samples);
  rt::print(" Number of lines read: ", lines_read);
  rt::print("");
  rt::print(" SNP order by chr,position");
  rt::print(" Map file: \"snp_map\"");
  rt::print(" SNP file: \"" + std::string(common::trim_right(o.snpfile_out)) + "\"");
  rt::print(" Codes 0,1,2 indicate number of copies of B allele, 5-missing");
}

} // namespace ferrow
