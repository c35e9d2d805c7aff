// Quensel's data records: one pass over the data file in blocks (records read and computed on the
// threads, taken in record order on the calling thread), and the decoding of a record into
// equation numbers and coefficients.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/equations.hpp"
#include "common/parfile.hpp"
#include "quensel.hpp"
#include "runtime/blocks.hpp"
#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"
#include "runtime/parallel.hpp"
#include "runtime/rt.hpp"

namespace quensel {

namespace {

// Chunks of a block, which the threads take.
constexpr std::size_t chunks_per_block = 128;
// Records between the start of a record's loads and its computation.
constexpr std::size_t prefetch_distance = 16;

std::string where(std::int64_t line) { return "in file " + state().datafile + ", line " + std::to_string(line); }

// The value as a list-directed item shows it, without its blanks.
std::string shown(float v) {
  std::string value = rt::list(v);
  value.erase(value.find_last_not_of(" \n") + 1);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

// A sign and digits only.
bool is_integer_text(std::string_view t) {
  std::size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// How a line of a chunk reads on its own.
enum class line_kind : std::uint8_t {
  blank,   // no value: skipped, also inside a record
  record,  // reclen values or more, all read: a whole record when it begins one
  partial, // fewer values than a record holds: read in record order with its neighbours
  bad      // a value among the first reclen does not read
};

// Reads the values of one line, split into fs with its first need fields kept, into the slots of
// a record, from value number got + 1 of the record on (the line's first value is that one);
// returns the values taken, at most need. A value that does not read stops the reading: bad is
// then its text. Slots whose value gives a level get their inexact mark: the level (the
// truncation) of the value as written is not the level of its single-precision value, which the
// record keeps.
std::int64_t read_values(const rt::fields& fs, const record_layout& lay, std::int64_t got, float* value,
                         std::uint8_t* inexact, std::string_view& bad) {
  const std::int64_t n = fs.kept();
  auto u = std::lower_bound(lay.used.begin(), lay.used.end(), got + 1);
  for (std::int64_t j = 0; j < n; ++j) {
    const std::string_view tok = fs[j];
    float v = 0;
    // A value that does not read, or reads as NaN or an infinity, is no value of a record.
    if (!rt::parse_real(tok, v) || !std::isfinite(v)) {
      bad = tok;
      return j;
    }
    const std::int64_t position = got + 1 + j;
    if (u != lay.used.end() && *u == position) {
      const std::size_t slot = static_cast<std::size_t>(u - lay.used.begin());
      value[slot] = v;
      inexact[slot] = 0;
      // An integer below 2^24 is held exactly; anything else is read again in double precision.
      if (lay.level[slot] && !(std::fabs(v) < 16777216.0f && is_integer_text(tok))) {
        double exact = 0;
        rt::parse_real(tok, exact);
        inexact[slot] = std::trunc(exact) != std::trunc(static_cast<double>(v));
      }
      ++u;
    }
  }
  return n;
}

// One line of a chunk that is not a plain record line.
struct line_info {
  std::string_view text;
  std::uint32_t index = 0;    // line of the chunk, from 0
  line_kind kind = line_kind::blank;
  std::string_view bad;       // the value that does not read
};

// Where the slots of a record of a chunk that is not plain are: a record line of the chunk, or a
// record of several lines kept aside.
struct record_ref {
  std::int64_t number = 0, line = 0;
  bool aside = false;          // at `at` in the aside store, else in the chunk's values
  std::size_t at = 0;
  std::int32_t error = -1;     // >= 0: the record stops the run with that error of the chunk
};

// The lines of one chunk as the threads read them, and then its records. A plain chunk (every
// line with fields a whole record) gives its records from its counts alone; any other chunk gets
// them, in record order, from the assembly.
struct chunk_lines {
  std::int64_t nlines = 0;              // lines, blank ones included
  std::vector<std::uint32_t> rec_line;  // per record line: its line in the chunk
  std::vector<float> value;             // slots of the record lines, in line order
  std::vector<std::uint8_t> inexact;
  std::vector<line_info> odd;           // lines that are neither blank nor plain records
  std::string_view first_text;          // the first plain record line
  // Set by the assembly.
  bool plain = true;
  std::int64_t first_number = 0, first_line = 0; // of a plain chunk: its first record, its first line
  std::vector<record_ref> refs;          // of another chunk: its records
  std::vector<float> aside_value;
  std::vector<std::uint8_t> aside_inexact;
  std::vector<record_error> errors;
  // Set by the threads that compute the records.
  pass_output out;
  std::int64_t failed = -1;              // the record (from 0) that stops the run
  record_error failure;

  std::size_t records() const { return plain ? rec_line.size() : refs.size(); }
  record at(std::size_t i, std::size_t slots) const {
    record x;
    if (plain) {
      x.number = first_number + static_cast<std::int64_t>(i);
      x.line = first_line + rec_line[i] + 1;
      x.value = value.data() + i * slots;
      x.inexact = inexact.data() + i * slots;
      return x;
    }
    const record_ref& r = refs[i];
    x.number = r.number;
    x.line = r.line;
    x.value = (r.aside ? aside_value.data() : value.data()) + r.at;
    x.inexact = (r.aside ? aside_inexact.data() : inexact.data()) + r.at;
    return x;
  }
};

// Reads the lines of a chunk. A line is odd when it does not read as a whole record, or when it
// follows one that holds too few values (it may end that line's record); the first record line
// keeps its text, since it ends a record of several lines when the chunk before left one open.
// After any other record line no record is open, so the rest are plain.
void read_chunk(std::string_view text, const record_layout& lay, chunk_lines& c) {
  c.nlines = 0;
  c.rec_line.clear();
  c.value.clear();
  c.inexact.clear();
  c.odd.clear();
  c.first_text = {};
  const std::size_t slots = lay.used.size();
  rt::fields fs;
  std::size_t pos = 0;
  bool after_partial = false;
  while (pos < text.size()) {
    const std::size_t e = std::min(text.find('\n', pos), text.size());
    line_info li;
    li.text = text.substr(pos, e - pos);
    li.index = static_cast<std::uint32_t>(c.nlines++);
    pos = e + 1;
    if (lay.reclen == 0) { // a model that reads no value takes one line a record
      c.rec_line.push_back(li.index);
      continue;
    }
    fs.split(li.text, rt::separators::free_format, lay.reclen);
    if (fs.count() == 0) continue;
    if (fs.count() < lay.reclen) {
      li.kind = line_kind::partial;
    } else {
      const std::size_t at = c.value.size();
      c.value.resize(at + slots);
      c.inexact.resize(at + slots);
      li.kind = read_values(fs, lay, 0, c.value.data() + at, c.inexact.data() + at, li.bad) == lay.reclen
                    ? line_kind::record
                    : line_kind::bad;
      if (li.kind == line_kind::record && !after_partial) {
        if (c.rec_line.empty()) c.first_text = li.text;
        c.rec_line.push_back(li.index);
        continue;
      }
      c.value.resize(at);
      c.inexact.resize(at);
    }
    after_partial = li.kind == line_kind::partial;
    c.odd.push_back(li);
  }
}

// The state of the pass between chunks, kept by the assembly in record order.
struct pass_state {
  std::int64_t line = 0;     // lines of the file assembled
  std::int64_t number = 0;   // records assembled
  std::int64_t got = 0;      // values of a record that spans lines, read so far
  std::vector<float> value;  // its slots
  std::vector<std::uint8_t> inexact;
  bool stopped = false;      // a record that stops the run was met: nothing after it counts
};

// The records of a chunk in record order (on the calling thread). A plain chunk met outside a
// record of several lines only numbers its records; in any other, record lines that begin a record
// are records, and the other lines are read value by value into the records they belong to.
void assemble(chunk_lines& c, const record_layout& lay, pass_state& ps) {
  c.refs.clear();
  c.aside_value.clear();
  c.aside_inexact.clear();
  c.errors.clear();
  c.plain = !ps.stopped && ps.got == 0 && c.odd.empty();
  if (c.plain) {
    c.first_number = ps.number + 1;
    c.first_line = ps.line;
    ps.number += static_cast<std::int64_t>(c.rec_line.size());
    ps.line += c.nlines;
    return;
  }
  if (ps.stopped) return;
  const std::size_t slots = lay.used.size();
  rt::fields fs;
  auto stop_here = [&](record_error e) {
    record_ref r;
    r.number = ps.number + 1;
    r.line = ps.line;
    r.error = static_cast<std::int32_t>(c.errors.size());
    c.errors.push_back(std::move(e));
    c.refs.push_back(r);
    ps.stopped = true;
  };
  // The record lines and the odd lines, merged in line order.
  std::size_t nr = 0, no = 0;
  const std::int64_t base = ps.line;
  while (nr < c.rec_line.size() || no < c.odd.size()) {
    const bool odd = nr == c.rec_line.size() || (no < c.odd.size() && c.odd[no].index < c.rec_line[nr]);
    ps.line = base + (odd ? c.odd[no].index : c.rec_line[nr]) + 1;
    std::string_view text;
    if (!odd) {
      if (ps.got == 0) {
        record_ref r;
        r.number = ++ps.number;
        r.line = ps.line;
        r.at = nr * slots;
        c.refs.push_back(r);
        ++nr;
        continue;
      }
      text = c.first_text; // only the first record line can meet an open record
      ++nr;
    } else {
      const line_info& li = c.odd[no++];
      if (li.kind == line_kind::bad && ps.got == 0) {
        stop_here({true, "Data record does not read " + where(ps.line) + ": \"" + std::string(li.bad) + "\""});
        return;
      }
      text = li.text;
    }
    // Values of a record in record order, from the line's start.
    if (ps.got == 0) {
      ps.value.assign(slots, 0.0f);
      ps.inexact.assign(slots, 0);
    }
    std::string_view bad;
    fs.split(text, rt::separators::free_format, lay.reclen - ps.got);
    const std::int64_t took = read_values(fs, lay, ps.got, ps.value.data(), ps.inexact.data(), bad);
    if (!bad.empty()) {
      stop_here({true, "Data record does not read " + where(ps.line) + ": \"" + std::string(bad) + "\""});
      return;
    }
    ps.got += took;
    if (ps.got == lay.reclen) {
      record_ref r;
      r.number = ++ps.number;
      r.line = ps.line;
      r.aside = true;
      r.at = c.aside_value.size();
      c.aside_value.insert(c.aside_value.end(), ps.value.begin(), ps.value.end());
      c.aside_inexact.insert(c.aside_inexact.end(), ps.inexact.begin(), ps.inexact.end());
      c.refs.push_back(r);
      ps.got = 0;
    }
  }
  ps.line = base + c.nlines;
}

// A block read: its chunks.
struct block_state {
  std::vector<std::string_view> pieces;
  std::vector<chunk_lines> chunks = std::vector<chunk_lines>(chunks_per_block);
};

} // namespace

std::int32_t record_layout::slot_of(std::int64_t position) const {
  if (position < 1) return -1;
  const auto u = std::lower_bound(used.begin(), used.end(), position);
  return u != used.end() && *u == position ? static_cast<std::int32_t>(u - used.begin()) : -1;
}

void record_error::raise() const {
  if (input) rt::io_fail(message);
  rt::fail(message);
}

void record_pass(int unit, const int units[2], int stats_width, const compute_fn& compute,
                 const std::function<void(const float* stats)>& ordered, std::size_t block_bytes,
                 const std::function<void(const record& r)>& prefetch) {
  const record_layout& lay = state().layout;
  const std::size_t slots = lay.used.size();
  rt::rewind(unit);
  rt::block_reader blocks(unit, block_bytes);
  block_state bs[3];
  pass_state ps;

  // The records of one chunk computed on a thread.
  auto compute_chunk = [&](chunk_lines& c) {
    pass_output& out = c.out;
    for (auto& t : out.text) t.clear();
    for (auto& e : out.end) e.clear();
    out.stats.clear();
    c.failed = -1;
    decoded d;
    const std::size_t n = c.records();
    // The records some places ahead get their loads started while this one is computed.
    auto ahead = [&](std::size_t i) {
      if (prefetch && i < n && (c.plain || c.refs[i].error < 0)) prefetch(c.at(i, slots));
    };
    for (std::size_t i = 0; i < prefetch_distance; ++i) ahead(i);
    for (std::size_t i = 0; i < n; ++i) {
      ahead(i + prefetch_distance);
      if (!c.plain && c.refs[i].error >= 0) {
        c.failed = static_cast<std::int64_t>(i);
        c.failure = c.errors[static_cast<std::size_t>(c.refs[i].error)];
        return;
      }
      if (!compute(c.at(i, slots), d, out, c.failure)) {
        c.failed = static_cast<std::int64_t>(i);
        return;
      }
      for (int f = 0; f < 2; ++f) out.end[f].push_back(static_cast<std::uint32_t>(out.text[f].size()));
    }
  };

  // A block in record order: the lines of each record written, its statistics taken; a record that
  // stops the run does so after the records before it.
  auto take_block = [&](const block_state& b) {
    for (std::size_t k = 0; k < b.pieces.size(); ++k) {
      const chunk_lines& c = b.chunks[k];
      const pass_output& out = c.out;
      const std::size_t done = c.failed >= 0 ? static_cast<std::size_t>(c.failed) : c.records();
      for (std::size_t i = 0; i < done; ++i) ordered(out.stats.data() + i * static_cast<std::size_t>(stats_width));
      for (int f = 0; f < 2; ++f) {
        if (units[f] < 0) continue;
        const std::size_t bytes = done > 0 ? out.end[f][done - 1] : 0;
        if (bytes > 0) rt::write_text(units[f], std::string_view(out.text[f]).substr(0, bytes));
      }
      if (c.failed >= 0) c.failure.raise();
    }
  };

  // One batch a block: the threads read the chunks of block i and compute the records of block
  // i-1 (assembled after the batch before), while the calling thread takes block i-2 in record
  // order and reads (maps) block i+1 in its place. Chunks are filled as locals: they lie side by
  // side and would share cache lines.
  auto batch = [&](rt::batches& team, block_state* reading, block_state* computing, block_state* taking) {
    const std::int64_t nread = reading ? static_cast<std::int64_t>(reading->pieces.size()) : 0;
    const std::int64_t ncomp = computing ? static_cast<std::int64_t>(computing->pieces.size()) : 0;
    team.run(
        nread + ncomp,
        [&](std::int64_t t) {
          block_state& b = t < nread ? *reading : *computing;
          const std::size_t k = static_cast<std::size_t>(t < nread ? t : t - nread);
          chunk_lines local;
          std::swap(local, b.chunks[k]);
          if (t < nread) read_chunk(b.pieces[k], lay, local);
          else compute_chunk(local);
          std::swap(local, b.chunks[k]);
        },
        [&] {
          if (taking) take_block(*taking);
          if (reading) blocks.read_ahead();
        });
  };

  rt::parallel_batches([&](rt::batches& team) {
    std::string_view text;
    std::int64_t i = 0;
    auto at = [&](std::int64_t k) { return k >= 0 ? &bs[k % 3] : nullptr; };
    while (blocks.take(text)) {
      block_state& b = bs[i % 3];
      rt::cut_lines(text, chunks_per_block, b.pieces);
      batch(team, &b, at(i - 1), at(i - 2));
      for (std::size_t k = 0; k < b.pieces.size(); ++k) assemble(b.chunks[k], lay, ps);
      ++i;
    }
    batch(team, nullptr, at(i - 1), at(i - 2));
    if (i > 0) take_block(bs[(i - 1) % 3]);
    // The end of the file inside a record.
    if (ps.got > 0 && !ps.stopped)
      record_error{true, "Data record incomplete at the end of file " + state().datafile + ", line " +
                              std::to_string(ps.line)}
          .raise();
  });
  blocks.close();
}

void prefetch_solutions(const record& r) {
  const quensel_state& s = state();
  for (const common::effect_plan& p : s.large) {
    const float v = r.value[p.level];
    if (!(std::fabs(v) < 4.0e9f)) continue;
    const auto lev = static_cast<std::int64_t>(v);
    if (lev < 1 || lev > p.nlev) continue;
    __builtin_prefetch(s.sol.data() + p.equation(lev, s.ntrait));
  }
}

bool decode_record(const record& r, decoded& d, record_error& err) {
  const quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const std::size_t ne = s.plan.size();
  d.eq.resize(ne);
  d.level.resize(ne);
  d.coef.resize(ne);
  for (std::size_t k = 0; k < ne; ++k) {
    const common::effect_plan& p = s.plan[k];
    const common::effect_coefficient c = common::coefficient_of(p, r.value);
    if (c.fault != common::plan_fault::none) {
      err = {false, common::plan_fault_text(p, c.fault)};
      return false;
    }
    std::int64_t lev = c.level;
    // The level that the value of a slot gives: its truncation, held exactly by the value as read.
    if (p.level >= 0) {
      const float v = r.value[p.level];
      if (!(std::fabs(v) < 4.0e9f)) {
        err = {false, "level " + shown(v) + " of effect " + std::to_string(p.effect) + " outside 1-" +
                          std::to_string(p.nlev) + " " + where(r.line)};
        return false;
      }
      lev = static_cast<std::int64_t>(v);
      if (lev != m.missing_value && (lev < 1 || lev > p.nlev)) {
        err = {false, "level " + std::to_string(lev) + " of effect " + std::to_string(p.effect) + " outside 1-" +
                          std::to_string(p.nlev) + " " + where(r.line)};
        return false;
      }
      if (r.inexact[p.level]) {
        err = {false, "level of effect " + std::to_string(p.effect) + " not held exactly in single precision (read as " +
                          std::to_string(lev) + ") " + where(r.line)};
        return false;
      }
    }
    if (lev == m.missing_value) {
      d.eq[k] = 1;
      d.coef[k] = 0;
    } else {
      d.eq[k] = p.equation(lev, s.ntrait);
      d.coef[k] = c.coef;
    }
    d.level[k] = lev;
  }
  return true;
}

} // namespace quensel
