// Ferrow's conversion of the FinalReport: one pass over the report lines, one SNP-file line per
// sample with the genotype digits in "snp_map" order. The data lines come in large blocks; the
// threads split and code the lines of a block, and one thread then takes them in line order, so
// that messages, stops and the SNP file are those of a plain line-by-line pass.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/lines.hpp"
#include "ferrow.hpp"
#include "runtime/blocks.hpp"
#include "runtime/fields.hpp"
#include "runtime/rt.hpp"

namespace ferrow {

namespace {
constexpr std::size_t max_line = 500;
constexpr int max_fields = 50;

// Field k (1-based) of a split report line; empty past the first 50 fields of the line.
std::string_view field(const rt::fields& fs, int k) { return k >= 1 && k <= max_fields ? fs[k - 1] : std::string_view(); }

// First character of a field, as the blank-padded word of the field holds it.
char first_char(const rt::fields& fs, int k) {
  auto v = field(fs, k);
  return v.empty() ? ' ' : v[0];
}

// Stops with nums2's message for a line of more than 50 fields.
void stop_too_many_fields(std::string_view line) {
  std::string copy(line.substr(0, max_line));
  tabs_to_blanks(copy);
  int n = 0;
  float x[max_fields];
  common::nums2(copy, n, x);
}

// One data line, split and coded. The views point into the block of report text that holds the
// line.
struct DataLine {
  std::string_view line;     // the whole line (for the stop on too many fields)
  std::string_view snp, id;  // fields 1 and 2, as 50-character words hold them
  float gc = 0;              // the GC score, when the GC column is above 0
  char al1 = ' ', al2 = ' '; // first characters of the allele fields
  signed char code = -1;     // standard-mode code before the GC filter; -1: not an accepted pair
  bool too_many = false;     // more than 50 fields: the line stops the run when its turn comes
};

// Splits and codes one report line into d, with fs as the field table. Only the first 500
// characters of a line are read, and its TABs count as blanks. Returns false for a line without
// fields, which the conversion skips without counting it. Never stops: whatever stops the run is
// left to the pass in line order, which knows whether the run gets that far.
bool parse_line(std::string_view line, const ferrow_options& o, int need, DataLine& d, rt::fields& fs) {
  fs.split(line.substr(0, max_line), rt::separators::blanks_tabs, std::min(need, max_fields));
  if (fs.count() == 0) return false;
  d.line = line;
  d.too_many = fs.count() > max_fields;
  d.snp = field(fs, 1).substr(0, 50);
  d.id = field(fs, 2).substr(0, 50);
  d.gc = o.gc_column > 0 ? common::field_to_real(field(fs, o.gc_column)) : 0.0f;
  d.al1 = first_char(fs, o.allele_column);
  d.al2 = first_char(fs, o.allele_column + 1);
  switch (static_cast<unsigned char>(d.al1) + static_cast<unsigned char>(d.al2)) {
    case 130: d.code = 0; break;
    case 131: d.code = 1; break;
    case 132: d.code = 2; break;
    case 90: d.code = 5; break;
    default: d.code = -1;
  }
  return true;
}

// What the pass in line order needs of a line that takes the quick way (8 bytes, so that the
// pass reads little memory): the line is the next of its sample at position k, and k's SNP name in
// the map is the line's. Any line that is not quick is split again and taken the full way.
struct QuickLine {
  std::int32_t k = 0;        // position checked against the map's name; 0: not checked
  signed char code = -1;     // standard mode: the code after the GC filter
  char al1 = ' ', al2 = ' '; // forward mode: the bases for forward_code
  bool quick : 1 = false;    // same_id, and nothing on the line can stop the run
  bool gc_low : 1 = false;   // the GC score is below the threshold
  bool same_id : 1 = false;  // same ID as the line before in its stretch
};

// The lines of one thread's stretch of a block, in order.
struct Part {
  std::vector<QuickLine> quick;
  std::vector<std::string_view> lines, snps; // each line, and its SNP name
};

// The sample state where the pass in line order stands before a block.
struct Position {
  bool started = false;      // a sample has started
  std::string_view id;       // its ID
  std::int64_t k = 0;        // lines taken of it
};

// Parses the lines of a block of whole lines (the last one may lack its '\n' at the end of the
// file) into parts, one per splitting thread: thread w takes the lines that start in the w-th
// stretch of the block, so the parts read one after the other hold the block's lines in order.
// at: the sample state before the block. Meanwhile the main thread reads the next block
// (blocks.read_ahead); a team of one thread reads first and splits after.
// A line is made quick when the plain pass, reaching it without a stop, would find it the next
// line of the sample before it and the map's SNP name at its position the same: the threads first
// split their lines, then one thread follows the sample IDs across the stretches to give each
// stretch its starting position, then the threads compare the SNP names.
void parse_block(std::string_view block, const ferrow_options& o, int need, std::size_t L,
                 const std::vector<std::string_view>& names, const Position& at, std::vector<Part>& parts,
                 rt::block_reader& blocks) {
  // What the following of IDs across stretches needs of each.
  struct Stretch {
    std::size_t lines = 0;            // lines with fields
    std::size_t first_run = 0;        // lines of its first run of one ID
    std::size_t last_run = 0;         // lines of its last run of one ID
    std::string_view first_id, last_id;
    std::int64_t k_before = 0;        // position before its first line
  };
  std::vector<Stretch> stretch(parts.size());
  for (Part& p : parts) {
    p.quick.clear();
    p.lines.clear();
    p.snps.clear();
  }
  const std::int64_t nsnp = static_cast<std::int64_t>(names.size()) - 1;
  const bool forward = state().forward;
  const int team = rt::parallel_threads() > 1 ? static_cast<int>(parts.size()) + 1 : 1;
  std::size_t splitters = 1; // threads that split lines: the team but its first thread
  rt::parallel_team(team, [&](int thread, int got_threads) {
    const std::size_t t = static_cast<std::size_t>(thread);
    const std::size_t got = static_cast<std::size_t>(got_threads);
    const std::size_t nt = std::min(got > 1 ? got - 1 : 1, parts.size()); // splitting threads
    const bool splits = got == 1 || (t >= 1 && t <= nt);
    const std::size_t w = got == 1 ? 0 : t - 1; // the stretch of a splitting thread
    if (t == 0) {
      splitters = nt;
      blocks.read_ahead(); // thread 0 is the calling thread, which owns the units
    }
    const char* b = block.data();
    const std::size_t n = block.size();
    // A stretch starts at the first line start at or after its share of the bytes.
    auto line_start = [&](std::size_t from) {
      if (from == 0 || from >= n) return std::min(from, n);
      const void* nl = std::memchr(b + from - 1, '\n', n - from + 1);
      return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1 : n;
    };
    if (!splits) return;
    std::size_t pos = line_start(n / nt * w);
    const std::size_t stop = w + 1 == nt ? n : line_start(n / nt * (w + 1));
    // The part is filled as a local (the parts share cache lines) and keeps its capacity.
    Part part;
    std::swap(part, parts[w]);
    Stretch st; // a local too: the stretches share cache lines
    DataLine d;
    rt::fields fs;
    while (pos < stop) {
      const void* nl = std::memchr(b + pos, '\n', stop - pos);
      const std::size_t e = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - b) : stop;
      const std::string_view line(b + pos, e - pos);
      pos = e + 1;
      if (!parse_line(line, o, need, d, fs)) continue;
      QuickLine q;
      q.al1 = d.al1;
      q.al2 = d.al2;
      q.gc_low = o.gc_column > 0 && d.gc < o.gc_threshold;
      q.code = q.gc_low && d.code >= 0 ? 5 : d.code;
      const bool same_id = st.lines > 0 && d.id == st.last_id;
      q.same_id = same_id;
      q.quick = same_id && !d.too_many && d.id.size() <= L && (forward || d.code >= 0);
      if (st.lines == 0) st.first_id = d.id;
      st.last_run = same_id ? st.last_run + 1 : 1;
      if (st.last_run == st.lines + 1) st.first_run = st.last_run;
      st.last_id = d.id;
      ++st.lines;
      part.quick.push_back(q);
      part.lines.push_back(line);
      part.snps.push_back(d.snp);
    }
    stretch[w] = st;
    std::swap(part, parts[w]);
  });

  // The plain pass's sample ID and position from stretch to stretch.
  {
    bool started = at.started;
    std::string_view id = at.id;
    std::int64_t k = at.k;
    for (std::size_t u = 0; u < splitters; ++u) {
      Stretch& x = stretch[u];
      if (x.lines == 0) continue;
      x.k_before = started && x.first_id == id ? k : 0;
      k = x.first_run == x.lines ? x.k_before + static_cast<std::int64_t>(x.lines)
                                 : static_cast<std::int64_t>(x.last_run);
      id = x.last_id;
      started = true;
    }
  }

  // Each line's position, and its SNP name against the map's.
  rt::parallel_for(0, static_cast<std::int64_t>(splitters), [&](std::int64_t lo, std::int64_t hi, int) {
    for (std::int64_t u = lo; u < hi; ++u) {
      Part part;
      std::swap(part, parts[static_cast<std::size_t>(u)]);
      std::int64_t k = stretch[static_cast<std::size_t>(u)].k_before;
      for (std::size_t i = 0; i < part.quick.size(); ++i) {
        QuickLine& q = part.quick[i];
        k = i > 0 && !q.same_id ? 1 : k + 1; // a change of ID within the stretch: a new sample
        q.k = k <= nsnp && names[static_cast<std::size_t>(k)] == part.snps[i] ? static_cast<std::int32_t>(k) : 0;
      }
      std::swap(part, parts[static_cast<std::size_t>(u)]);
    }
  });
}

} // namespace

void convert_final_report(int urep, int usnp) {
  ferrow_state& s = state();
  ferrow_options& o = s.opt;
  const std::int64_t nsnp = s.nsnp;
  const std::size_t L = static_cast<std::size_t>(s.idlen);
  std::string line;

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

  // One data line in line order: the checks that stop the run come in the order of a plain pass.
  auto take_line = [&](const DataLine& d) {
    if (d.too_many) stop_too_many_fields(d.line);
    const std::string_view snp = d.snp, id = d.id;
    if (id.size() > L) {
      rt::print("Size of sample ID bigger than default length for IDs:", id);
      rt::print("Use --alphasize <n>");
      rt::stop();
    }
    if (o.gc_column > 0) o.gc_score = d.gc;
    if (id != prev_id || samples == 0) {
      if (samples > 0) write_sample();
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
    int code = d.code;
    if (s.forward) {
      code = forward_code(k, d.al1, d.al2);
    } else if (code < 0) {
      rt::print("Reading error: code A/B was not found !!!!");
      rt::print("default column for allele1 AB is 7");
      rt::print("use --codeab n  to speficy the allele1 column (n)");
      rt::print("k:", static_cast<unsigned char>(d.al1) + static_cast<unsigned char>(d.al2));
      rt::print("al1,al2", std::string(1, d.al1), std::string(1, d.al2));
      rt::stop();
    }
    if (o.gc_column > 0 && o.gc_score < o.gc_threshold) code = 5;
    genotype_row[k] = static_cast<char>('0' + code);
  };

  // The data lines in large blocks of whole lines, one block read ahead of the one converted.
  rt::block_reader blocks(urep);
  // All threads but the main one split lines (all of one, when there is only one).
  std::vector<Part> parts(static_cast<std::size_t>(std::max(1, rt::parallel_threads() - 1)));
  std::string_view block;
  DataLine d;
  rt::fields fs;
  while (blocks.take(block)) {
    parse_block(block, o, need, L, names, Position{samples > 0, prev_id, k}, parts, blocks);
    for (const Part& part : parts) {
      for (std::size_t i = 0; i < part.quick.size(); ++i) {
        const QuickLine& q = part.quick[i];
        if (q.quick && q.k == k + 1) {
          ++lines_read;
          ++k;
          int code = q.code;
          if (s.forward) {
            code = forward_code(k, q.al1, q.al2); // stops on a base that is not an allele
            if (q.gc_low) code = 5;
          }
          genotype_row[k] = static_cast<char>('0' + code);
        } else {
          parse_line(part.lines[i], o, need, d, fs);
          take_line(d);
        }
      }
    }
    // The settings keep the GC score of the last line taken, as the plain pass leaves them.
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
      if (p->lines.empty()) continue;
      if (o.gc_column > 0 && parse_line(p->lines.back(), o, need, d, fs)) o.gc_score = d.gc;
      break;
    }
  }
  blocks.close();
  if (samples > 0) write_sample();

  rt::print(" Number of samples: ", samples);
  rt::print(" Number of lines read: ", lines_read);
  rt::print("");
  rt::print(" SNP order by chr,position");
  rt::print(" Map file: \"snp_map\"");
  rt::print(" SNP file: \"" + std::string(common::trim_right(o.snpfile_out)) + "\"");
  rt::print(" Codes 0,1,2 indicate number of copies of B allele, 5-missing");
}

} // namespace ferrow
