// Ferrow's conversion of the FinalReport: one pass over the report lines, one SNP-file line per
// sample with the genotype digits in "snp_map" order. The data lines come in large blocks; each
// block is cut into chunks of whole lines, which the threads split and code as they come free;
// meanwhile the calling thread takes the lines of the block before in line order (so that
// messages, stops and the SNP file are those of a plain line-by-line pass) and reads the block
// after.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/lines.hpp"
#include "common/strict.hpp"
#include "runtime/numbers.hpp"
#include "ferrow.hpp"
#include "runtime/blocks.hpp"
#include "runtime/fields.hpp"
#include "runtime/parallel.hpp"
#include "runtime/rt.hpp"

namespace ferrow {

namespace {
constexpr std::size_t max_line = 500;
constexpr int max_fields = 50;
// Chunks of a block: enough that threads slowed by other work even out, few enough that the
// per-chunk work (a look-up of a SNP name, a comparison of sample IDs) stays small.
constexpr std::size_t chunks_per_block = 256;
// Blocks of the report: large, so that the team meets rarely.
constexpr std::size_t block_bytes = std::size_t(16) << 20;
// A line shorter than this cannot hold more than 50 fields.
constexpr std::size_t fields_51 = 2 * max_fields + 1;

// Field k (1-based) of a split report line; empty past the fields kept.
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
  std::string_view snp, id;  // fields 1 (as a 50-character word holds it) and 2 (whole)
  float gc = 0;              // the GC score, when the GC column is above 0
  char al1 = ' ', al2 = ' '; // first characters of the allele fields
  signed char code = -1;     // standard-mode code before the GC filter; -1: not an accepted pair
  bool too_many = false;     // more than 50 fields: the line stops the run when its turn comes
};

// Splits and codes one report line into d, with fs as the field table (readable: the bytes of the
// block from the line's start, which the splitter may read past the line). Only the first 500
// characters of a line are read, and its TABs count as blanks; of a line too short to hold 51
// fields only the fields the conversion uses are split. Returns false for a line without fields,
// which the conversion skips without counting it. Never stops: whatever stops the run is left to
// the pass in line order, which knows whether the run gets that far.
bool parse_line(std::string_view line, const ferrow_options& o, int need, DataLine& d, rt::fields& fs,
                std::size_t readable = 0) {
  line = line.substr(0, max_line);
  if (line.size() < fields_51) {
    fs.split_prefix(line, rt::separators::blanks_tabs, need, readable);
    d.too_many = false;
  } else {
    fs.split(line, rt::separators::blanks_tabs, std::min(need, max_fields));
    d.too_many = fs.count() > max_fields;
  }
  if (fs.count() == 0) return false;
  d.line = line;
  d.snp = field(fs, 1).substr(0, 50);
  d.id = field(fs, 2);  // whole: the length check of --alphasize sees all of it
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
// pass reads little memory): the line's SNP is the one of the map at position k, and nothing on
// the line can stop the run. The pass takes it quickly when it is the next line of the sample in
// course at that position; any other line is split again and taken the full way.
struct QuickLine {
  std::int32_t k = 0;        // map position whose SNP name is the line's; 0: none found
  signed char code = -1;     // standard mode: the code after the GC filter
  char al1 = ' ', al2 = ' '; // forward mode: the bases for forward_code
  bool quick : 1 = false;    // nothing on the line stops the run, and k was found
  bool gc_low : 1 = false;   // the GC score is below the threshold
  bool same_id : 1 = false;  // same ID as the line before it in its chunk
};

// The lines with fields of one chunk, in order.
struct Chunk {
  std::vector<QuickLine> quick;
  std::vector<std::string_view> lines; // each line with fields
  std::string_view first_id;           // the sample ID of the first of them
  std::int64_t newlines = 0;           // lines of the chunk, empty ones included
};

// The chunks of one block, with their texts.
struct ParsedBlock {
  std::vector<std::string_view> pieces;
  std::vector<Chunk> chunks = std::vector<Chunk>(chunks_per_block);
};

// The SNP names of the map by position (1..nsnp), packed one after the other: each line compares
// its name with the map's, and the threads walk the names in order, sample after sample.
struct name_table {
  std::string text;
  std::vector<std::uint32_t> start; // name k is text[start[k], start[k+1])
  std::int64_t size() const { return static_cast<std::int64_t>(start.size()) - 2; }
  std::string_view operator[](std::int64_t k) const {
    return std::string_view(text.data() + start[static_cast<std::size_t>(k)], start[static_cast<std::size_t>(k) + 1] - start[static_cast<std::size_t>(k)]);
  }
};

// Map positions by SNP name (the first of equal names), for the first line of a chunk, which does
// not know how many lines of its sample came before it.
using name_index = std::unordered_map<std::string_view, std::int32_t>;

// Splits and codes the lines of one chunk. A line's map position is the one after its
// predecessor's when the two have the same ID and the names agree there, 1 at a new ID, else
// the look-up of its name.
void parse_chunk(std::string_view text, const char* block_end, const ferrow_options& o, int need, std::size_t L,
                 const name_table& names, const name_index& index, Chunk& c) {
  c.quick.clear();
  c.lines.clear();
  c.first_id = {};
  c.newlines = 0;
  const std::int64_t nsnp = names.size();
  const bool forward = o.forward;
  DataLine d;
  rt::fields fs;
  std::string_view last_id;
  std::int64_t last_k = 0;
  std::size_t pos = 0;
  const char* b = text.data();
  while (pos < text.size()) {
    const void* nl = std::memchr(b + pos, '\n', text.size() - pos);
    const std::size_t e = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - b) : text.size();
    const std::string_view line(b + pos, e - pos);
    pos = e + 1;
    ++c.newlines;
    if (!parse_line(line, o, need, d, fs, static_cast<std::size_t>(block_end - line.data()))) continue;
    QuickLine q;
    q.al1 = d.al1;
    q.al2 = d.al2;
    q.gc_low = o.gc_column > 0 && d.gc < o.gc_threshold;
    q.code = q.gc_low && d.code >= 0 ? 5 : d.code;
    q.same_id = !c.lines.empty() && d.id == last_id;
    std::int64_t k = q.same_id && last_k > 0 ? last_k + 1 : !c.lines.empty() && !q.same_id ? 1 : 0;
    if (k < 1 || k > nsnp || names[k] != d.snp) {
      const auto it = index.find(d.snp);
      k = it == index.end() ? 0 : it->second;
    }
    q.k = static_cast<std::int32_t>(k);
    q.quick = k > 0 && !d.too_many && d.id.size() <= L && (forward || d.code >= 0);
    if (c.lines.empty()) c.first_id = d.id;
    last_id = d.id;
    last_k = k;
    c.quick.push_back(q);
    c.lines.push_back(line);
  }
}

} // namespace

void convert_final_report(int urep, int usnp) {
  ferrow_state& s = state();
  const ferrow_options& o = options();
  const std::int64_t nsnp = s.nsnp;
  const std::size_t L = static_cast<std::size_t>(o.idlen);
  std::string line;

  // The "[Data]" line, starting in the first column, trailing blanks ignored. The header's
  // "Num Samples" and "Num SNPs" are kept to tell a report cut short.
  std::int64_t head = 0, stated_samples = -1, stated_snps = -1;
  auto stated = [&](std::string_view key, std::int64_t& v) {
    if (line.compare(0, key.size(), key) != 0) return;
    const std::string_view rest = common::trim(std::string_view(line).substr(key.size()));
    const std::size_t b = rest.find_last_of(" \t");
    std::int64_t x = 0;
    if (rt::parse_int(b == std::string_view::npos ? rest : rest.substr(b + 1), x)) v = x;
  };
  for (;;) {
    if (rt::read_line(urep, line) != rt::ReadStatus::ok) {
      rt::fail("FinalReport format not recognized, [Data] not found");
    }
    ++head;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    stated("Num Samples", stated_samples);
    stated("Num SNPs", stated_snps);
    if (common::trim_right(line) == "[Data]") break;
  }
  if (rt::read_line(urep, line) == rt::ReadStatus::ok) ++head; // column headers
  // The file and line of the line being taken: the lines of the chunks before its chunk, and
  // those of its chunk before it (counted only for a message).
  std::int64_t lines_read = 0, lines_before = head;
  std::string_view piece;
  const char* taking = nullptr;
  auto at_line = [&] {
    const std::int64_t in_piece = taking ? std::count(piece.data(), taking, '\n') : 0;
    return common::where_in(o.report, lines_before + in_piece + 1);
  };

  std::vector<char> genotype_row(static_cast<std::size_t>(nsnp + 1), '9');
  name_table names;
  names.start.assign(2, 0);
  for (std::int64_t k = 1; k <= nsnp; ++k) {
    names.text += common::trim_right(s.snp_names[k]);
    names.start.push_back(static_cast<std::uint32_t>(names.text.size()));
  }
  name_index index;
  index.reserve(static_cast<std::size_t>(nsnp));
  for (std::int64_t k = nsnp; k >= 1; --k) index[names[k]] = static_cast<std::int32_t>(k);
  std::string prev_id, out;
  out.reserve(L + 1 + static_cast<std::size_t>(nsnp) + 1);
  std::int64_t samples = 0, k = 0, mismatches = 0, fewest = -1; // fewest: SNP lines of a sample, the least
  // The fields a line needs: SNP name, sample ID, the two alleles and the GC score.
  const int need = std::max({2, o.allele_column + 1, o.gc_column});

  auto write_sample = [&]() {
    fewest = fewest < 0 ? k : std::min(fewest, k);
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
      rt::fail("ID too long (" + std::to_string(id.size()) + " characters) in " + at_line());
    }
    if (o.gc_column > 0) s.gc_score = d.gc;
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
      rt::fail("Sample " + std::string(id) + " has more lines in the FinalReport than the map has SNPs: " +
               std::to_string(nsnp));
    }
    if (names[k] != snp) {
      ++mismatches;
      std::string msg(id);
      msg.resize(L, ' ');
      msg += " order does not match: " + std::to_string(mismatches) + " " + std::to_string(k) + "  " +
             std::string(names[k]) + " - " + std::string(snp);
      rt::write_line(6, msg);
      // Storing the genotype at this position would put it under another SNP.
      rt::fail("SNP " + std::string(snp) + " of sample " + std::string(id) +
               " is not the SNP of the map at this position: the report must follow the map's order");
    }
    int code = d.code;
    if (o.forward) {
      code = forward_code(k, d.al1, d.al2);
    } else if (code < 0) {
      rt::print("Reading error: code A/B was not found !!!!");
      rt::print("default column for allele1 AB is 7");
      rt::print("use --codeab n  to speficy the allele1 column (n)");
      rt::print("k:", static_cast<unsigned char>(d.al1) + static_cast<unsigned char>(d.al2));
      rt::print("al1,al2", std::string(1, d.al1), std::string(1, d.al2));
      rt::fail("in " + at_line());
    }
    if (o.gc_column > 0 && s.gc_score < o.gc_threshold) code = 5;
    genotype_row[k] = static_cast<char>('0' + code);
  };

  // The lines of a parsed block in line order: the quick way where it applies, else the full one.
  DataLine d;
  rt::fields fs;
  auto take_block = [&](const ParsedBlock& pb) {
    for (std::size_t c = 0; c < pb.pieces.size(); ++c) {
      const Chunk& chunk = pb.chunks[c];
      piece = pb.pieces[c];
      for (std::size_t i = 0; i < chunk.quick.size(); ++i) {
        const QuickLine& q = chunk.quick[i];
        // The first line of a chunk continues the sample in course when its ID is that sample's.
        if (q.quick && q.k == k + 1 && (i > 0 ? q.same_id : samples > 0 && chunk.first_id == prev_id)) {
          ++lines_read;
          ++k;
          int code = q.code;
          if (o.forward) {
            code = forward_code(k, q.al1, q.al2); // stops on a base that is not an allele
            if (q.gc_low) code = 5;
          }
          genotype_row[k] = static_cast<char>('0' + code);
        } else {
          taking = chunk.lines[i].data();
          parse_line(chunk.lines[i], o, need, d, fs);
          take_line(d);
        }
      }
      lines_before += chunk.newlines;
    }
    // The settings keep the GC score of the last line taken, as the plain pass leaves them.
    for (std::size_t c = pb.pieces.size(); c-- > 0;) {
      if (pb.chunks[c].lines.empty()) continue;
      if (o.gc_column > 0 && parse_line(pb.chunks[c].lines.back(), o, need, d, fs)) s.gc_score = d.gc;
      break;
    }
  };

  // The data lines in large blocks of whole lines. While the threads parse block b, the calling
  // thread takes the lines of block b-1 and then reads block b+1 in its place. One team serves
  // the whole pass: its threads sleep between blocks.
  rt::block_reader blocks(urep, block_bytes);
  ParsedBlock parsed[2];
  rt::parallel_batches([&](rt::batches& team) {
    std::string_view block;
    bool pending = false; // parsed[1 - cur] holds a block not taken yet
    int cur = 0;
    while (blocks.take(block)) {
      ParsedBlock& pb = parsed[cur];
      rt::cut_lines(block, chunks_per_block, pb.pieces);
      team.run(
          static_cast<std::int64_t>(pb.pieces.size()),
          [&](std::int64_t c) {
            // Filled as a local, which keeps the capacity of the chunk's vectors: the chunks lie
            // side by side and would share cache lines.
            Chunk local;
            std::swap(local, pb.chunks[static_cast<std::size_t>(c)]);
            parse_chunk(pb.pieces[static_cast<std::size_t>(c)], block.data() + block.size(), o, need, L, names, index,
                        local);
            std::swap(local, pb.chunks[static_cast<std::size_t>(c)]);
          },
          [&] { // on the calling thread, which owns the units
            if (pending) take_block(parsed[1 - cur]);
            blocks.read_ahead();
          });
      pending = true;
      cur = 1 - cur;
    }
    if (pending) take_block(parsed[1 - cur]);
  });
  blocks.close();
  if (samples > 0) write_sample();
  common::require_records(samples, "sample lines after [Data]", o.report);
  // A header whose counts the data do not reach: the report was cut or is not the one described.
  if (stated_samples > samples)
    rt::write_line(6, " Warning: the header states " + std::to_string(stated_samples) + " samples (Num Samples), the data hold " +
                          std::to_string(samples));
  if (stated_snps > fewest)
    rt::write_line(6, " Warning: the header states " + std::to_string(stated_snps) + " SNPs (Num SNPs), a sample of the data has " +
                          std::to_string(fewest));

  rt::write_line(6, " Number of samples: " + std::to_string(samples));
  rt::write_line(6, " Number of lines read: " + std::to_string(lines_read));
  rt::write_line(6, "");
  rt::write_line(6, " SNP order by chr,position");
  rt::write_line(6, " Map file: \"snp_map\"");
  rt::write_line(6, " SNP file: \"" + std::string(common::trim_right(o.snpfile_out)) + "\"");
  rt::write_line(6, " Codes 0,1,2 indicate number of copies of B allele, 5-missing");
}

} // namespace ferrow
