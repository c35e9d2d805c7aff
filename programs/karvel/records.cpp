// Karvel's records: the data file read once into memory, the decoding of a record into
// observations, weight, interval, equations and coefficients, the first pass that checks every
// record and builds the level-structure matrix of each interval, and the record pass of a round.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "common/equations.hpp"
#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "karvel.hpp"
#include "liabilities.hpp"
#include "random/random.hpp"
#include "runtime/blocks.hpp"
#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"
#include "runtime/parallel.hpp"
#include "runtime/rt.hpp"
#include "sparse/sparse.hpp"

namespace karvel {

namespace {

// Pieces of a block of the data file, which the threads read.
constexpr std::size_t chunks_per_block = 64;
// Contributions handed to the hash table at once.
constexpr std::size_t add_batch = 4096;

// The records of one piece of a block: their numbers, where runs of records on consecutive lines
// begin (record, line; both from 0 in the piece), and the line that ends the records.
struct chunk {
  std::vector<float> values;
  std::int64_t lines = 0, records = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  std::int64_t bad_line = -1, found = 0;
  std::string_view bad_word;
};

// Reads the lines of text as records of reclen numbers (on a worker: nothing here stops).
void parse_chunk(std::string_view text, std::int32_t reclen, chunk& c) {
  c.values.clear();
  c.runs.clear();
  c.bad_line = -1;
  c.found = 0;
  c.bad_word = {};
  rt::fields fs;
  const std::int64_t keep = std::max<std::int32_t>(reclen, 1);
  std::int64_t lines = 0, records = 0, offset = -1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    const std::string_view line = text.substr(pos, e - pos);
    fs.split_prefix(line, rt::separators::free_format, keep, text.size() - pos);
    pos = e + 1;
    const std::int64_t li = lines++;
    if (fs.count() == 0) continue;
    if (fs.count() < reclen) {
      c.bad_line = li;
      c.found = fs.count();
      break;
    }
    const std::size_t at = c.values.size();
    c.values.resize(at + static_cast<std::size_t>(reclen));
    bool ok = true;
    for (std::int32_t j = 0; j < reclen && ok; ++j) {
      float v = 0;
      ok = rt::parse_real(fs[j], v) && std::isfinite(v);
      if (ok) c.values[at + static_cast<std::size_t>(j)] = v;
      else c.bad_word = fs[j];
    }
    if (!ok) {
      c.values.resize(at);
      c.bad_line = li;
      break;
    }
    if (li - records != offset) {
      offset = li - records;
      c.runs.push_back({records, li});
    }
    ++records;
  }
  c.lines = lines;
  c.records = records;
}

// The level a record value gives: its truncation (values past the 64-bit range held at its ends).
std::int64_t truncated(float v) {
  if (std::fabs(v) < 9.0e18f) return static_cast<std::int64_t>(v);
  return v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A 4-byte item when the value fits one, as the system prints levels.
rt::Item level_item(std::int64_t v) {
  return v == clamp32(v) ? rt::Item::of(static_cast<std::int32_t>(v)) : rt::Item::of(v);
}

// The value as a free-format item shows it, without its blanks.
std::string shown(float v) {
  std::string t = rt::list(v);
  t.erase(t.find_last_not_of(" \n") + 1);
  t.erase(0, t.find_first_not_of(' '));
  return t;
}

std::string where_record(const karvel_state& s, std::int64_t r) {
  return "record " + std::to_string(r) + " (" + common::where_in(s.datafile, s.line_of(r)) + ")";
}

struct level_coef {
  std::int64_t level;
  double x;
};

// The stop on a plan that does not decode (kept out of the decoding's loops).
[[noreturn, gnu::noinline, gnu::cold]] void plan_stop(const common::effect_plan& p, common::plan_fault f) {
  rt::fail(common::plan_fault_text(p, f));
}

// Level and coefficient of an effect in a record by its plan; stops as record_addresses says.
level_coef decode(const common::effect_plan& p, const float* rec) {
  // The common case first: a cross-classified effect's level, coefficient 1.
  if (p.type == 0) [[likely]]
    return {p.level >= 0 ? truncated(rec[p.level]) : 0, 1.0};
  const common::effect_coefficient c = common::coefficient_of(p, rec);
  if (c.fault != common::plan_fault::none) [[unlikely]] plan_stop(p, c.fault);
  return {p.level >= 0 ? truncated(rec[p.level]) : c.level, c.coef};
}

// A level of the first pass that stops the run: negative, or above the effect's levels.
struct level_fault {
  bool negative = false, nested = false;
  std::int64_t level = 0;
  std::int32_t e = 0, t = 0;
};

bool level_ok(const common::effect_plan& p, std::int64_t level, std::int32_t e, std::int32_t t, level_fault& f) {
  if (level >= 0 && level <= p.nlev) return true;
  f = {level < 0, p.type == 1 && p.level >= 0, level, e, t};
  return false;
}

// The message of a level fault (a level above the effect's levels names trait t), and the stop.
[[noreturn]] void level_stop(const karvel_state& s, const level_fault& f, std::int64_t r) {
  if (f.negative)
    rt::print("Negative level " + std::to_string(f.level) + " of effect " + std::to_string(f.e) + ", trait " +
              std::to_string(f.t) + ": " + where_record(s, r));
  else
    rt::print(level_item(f.level), f.nested ? "> # nested levels : effect=" : "> # levels : effect=", f.e, "  trait=", f.t);
  rt::stop();
}

// Column 1 of rec_addr and rec_x: level numbers and coefficients of trait 1, every trait's levels
// checked; false with the fault of the first level that fails.
bool level_addresses(karvel_state& s, const float* rec, level_fault& f) {
  const std::int32_t nt = s.nt;
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    const std::size_t at = static_cast<std::size_t>((e - 1) * nt);
    const common::effect_plan* p = &s.plan[at];
    const level_coef d = decode(p[0], rec);
    if (!level_ok(p[0], d.level, e, 1, f)) return false;
    s.rec_addr(e, 1) = d.level == 0 ? 1 : static_cast<std::int32_t>(p[0].levels_before + d.level);
    s.rec_x(e, 1) = d.level == 0 ? 0.0 : d.x;
    // A trait that reads the effect from other columns (no design check made them one) has its
    // levels checked as well: the rounds index its equations by them.
    for (std::int32_t t = 2; t <= nt; ++t)
      if (!s.plan_as_trait1[at + static_cast<std::size_t>(t - 1)] && !level_ok(p[t - 1], decode(p[t - 1], rec).level, e, t, f))
        return false;
  }
  return true;
}

} // namespace

std::int64_t karvel_state::line_of(std::int64_t r) const {
  auto it = std::upper_bound(line_runs.begin(), line_runs.end(), r,
                             [](std::int64_t x, const std::pair<std::int64_t, std::int64_t>& run) { return x < run.first; });
  return it == line_runs.begin() ? r : r + std::prev(it)->second;
}

std::int32_t karvel_settings::stored_rounds(std::int64_t last) const {
  if (nstore < 1 || last <= burnin) return 0;
  return static_cast<std::int32_t>(last / nstore - std::max<std::int64_t>(burnin, 0) / nstore);
}

void make_record_plan(karvel_state& s) {
  const common::parfile_model& m = common::parfile();
  s.obs_col.allocate(s.nt, 1, -1);
  for (std::int32_t t = 1; t <= s.nt; ++t) s.obs_col(t) = m.obs_pos(t) - 1;
  s.weight_col = m.weight_pos - 1;
  // A record holds every column: the index of a position is its column from 0.
  s.plan = common::effect_plans(m, s.equations, [](std::int32_t position) { return position - 1; });
  s.plan_as_trait1.assign(s.plan.size(), 1);
  for (std::size_t k = 0; k < s.plan.size(); ++k) {
    const common::effect_plan& p = s.plan[k];
    const common::effect_plan& p1 = s.plan[k - static_cast<std::size_t>(p.trait - 1)];
    s.plan_as_trait1[k] = p.type == p1.type && p.value == p1.value && p.level == p1.level && (p.nest < 0) == (p1.nest < 0);
  }
}

void read_data_file(karvel_state& s, int unit, std::size_t block_bytes) {
  s.data.clear();
  s.line_runs.clear();
  s.fault = data_fault{};
  // The records of a regular file are reserved for once its first block was read: the file's
  // size times the numbers a byte of that block gave (and a little more), so that the array is
  // not copied as it grows; never more than the numbers the file can hold (each takes two bytes
  // with its separator).
  std::error_code ec;
  const auto file_bytes = std::filesystem::file_size(s.datafile, ec);
  bool reserved = static_cast<bool>(ec); // no size to go by (not a regular file)
  std::size_t bytes_read = 0;

  rt::block_reader blocks(unit, block_bytes);
  std::vector<chunk> chunks(chunks_per_block);
  std::vector<std::string_view> pieces;
  std::int64_t records = 0, lines = 0;
  rt::parallel_batches([&](rt::batches& team) {
    std::string_view block;
    while (!s.fault.set && blocks.take(block)) {
      rt::cut_lines(block, chunks_per_block, pieces);
      team.run(
          static_cast<std::int64_t>(pieces.size()),
          [&](std::int64_t c) {
            // Filled as a local: the chunks lie side by side and would share cache lines.
            chunk local;
            std::swap(local, chunks[static_cast<std::size_t>(c)]);
            parse_chunk(pieces[static_cast<std::size_t>(c)], s.reclen, local);
            std::swap(local, chunks[static_cast<std::size_t>(c)]);
          },
          [&] { blocks.read_ahead(); });
      for (std::size_t k = 0; k < pieces.size() && !s.fault.set; ++k) {
        const chunk& c = chunks[k];
        for (const auto& [rec, line] : c.runs) {
          const std::int64_t offset = (lines + line) - (records + rec);
          if (s.line_runs.empty() ? offset != 0 : offset != s.line_runs.back().second)
            s.line_runs.push_back({records + rec + 1, offset});
        }
        s.data.insert(s.data.end(), c.values.begin(), c.values.end());
        records += c.records;
        if (c.bad_line >= 0) s.fault = {true, lines + c.bad_line + 1, c.found, std::string(c.bad_word)};
        lines += c.lines;
        if (records > std::numeric_limits<std::int32_t>::max()) {
          rt::fail("The data file " + s.datafile + " holds more than 2147483647 records");
        }
      }
      bytes_read += block.size();
      if (!reserved && bytes_read > 0) {
        reserved = true;
        const double per_byte = static_cast<double>(s.data.size()) / static_cast<double>(bytes_read);
        s.data.reserve(std::min<std::size_t>(static_cast<std::size_t>(per_byte * static_cast<double>(file_bytes) * 1.02) +
                                                 static_cast<std::size_t>(s.reclen) * 1024,
                                             file_bytes / 2 + 1));
      }
    }
  });
  blocks.close();
  s.nrec = static_cast<std::int32_t>(records);
}

void record_obs_weight(const karvel_settings& o, karvel_state& s, const float* rec) {
  record_obs_weight(o, s, rec, s.y, s.rec_weight, s.cur_int);
}

void record_obs_weight(const karvel_settings& o, const karvel_state& s, const float* rec, rt::Array<float>& y,
                       double& weight, std::int32_t& interval) {
  for (std::int32_t t = 1; t <= s.nt; ++t) y(t) = s.obs_col(t) >= 0 ? rec[s.obs_col(t)] : 0.0f;
  weight = s.weight_col >= 0 ? static_cast<double>(rec[s.weight_col]) : 1.0;
  if (o.hetres_col > 0) interval = clamp32(truncated(rec[o.hetres_col - 1]));
}

void record_addresses(karvel_state& s, const float* rec) { record_addresses(s, rec, s.rec_addr, s.rec_x); }

void record_addresses(const karvel_state& s, const float* rec, rt::Matrix<std::int32_t>& addr, rt::Matrix<double>& x) {
  const std::int32_t nt = s.nt;
  for (std::int32_t e = 1; e <= s.neff; ++e)
    for (std::int32_t t = 1; t <= nt; ++t) {
      const common::effect_plan& p = s.plan[static_cast<std::size_t>((e - 1) * nt + (t - 1))];
      const level_coef d = decode(p, rec);
      if (d.level == 0) {
        addr(e, t) = 1;
        x(e, t) = 0;
      } else {
        addr(e, t) = static_cast<std::int32_t>(p.equation(d.level, nt));
        x(e, t) = d.x;
      }
    }
}

void record_level_addresses(karvel_state& s, const float* rec, std::int64_t r) {
  level_fault f;
  if (!level_addresses(s, rec, f)) level_stop(s, f, r);
}

void build_level_structure(const karvel_settings& o, karvel_state& s) {
  const std::int32_t nt = s.nt, neff = s.neff;
  const float miss = static_cast<float>(o.miss_code);
  s.nrec_missing = 0;
  s.liab.assign(static_cast<std::size_t>(s.nrec) * static_cast<std::size_t>(nt), 0.0f);
  std::vector<sparse::hash_add> batch;
  batch.reserve(add_batch + static_cast<std::size_t>(neff) * static_cast<std::size_t>(neff));
  std::int32_t batch_int = 0;
  // The contributions go to their table in record order; a stop first places those of the
  // records before it (their growth lines come first).
  auto flush = [&] {
    if (!batch.empty()) sparse::add_hashm(batch, s.int_hash[static_cast<std::size_t>(batch_int - 1)]);
    batch.clear();
  };
  for (std::int64_t r = 1; r <= s.nrec; ++r) {
    const float* rec = s.record(r);
    record_obs_weight(o, s, rec);
    if (o.hetres_col > 0 && (s.cur_int < 1 || s.cur_int > o.nint)) {
      flush();
      rt::fail("Residual interval " + shown(rec[o.hetres_col - 1]) + " (data column " + std::to_string(o.hetres_col) +
               ") outside 1 to " + std::to_string(o.nint) + ": " + where_record(s, r));
    }
    bool all_missing = true, any_missing = false;
    for (std::int32_t t = 1; t <= nt; ++t) {
      if (s.y(t) == miss) any_missing = true;
      else all_missing = false;
    }
    if (all_missing) {
      flush();
      rt::fail("All traits are missing; eliminate such records!");
    }
    float* lr = s.liab_of(r);
    for (std::int32_t t = 1; t <= nt; ++t) lr[t - 1] = s.y(t);
    for (std::int32_t k = 1; k <= o.ncattr; ++k) {
      const std::int32_t t = s.cat_trait(k);
      const float v = s.y(t);
      const std::int32_t nc = s.cat_ncat(k);
      if (v > static_cast<float>(nc)) {
        flush();
        rt::fail("!!!Out of range: check the categorical data!!!", static_cast<std::int32_t>(r), t, v);
      }
      if (!o.cat_censored(k) && v < miss) {
        flush();
        rt::print("!!!Check the negative categorical data!!!", static_cast<std::int32_t>(r), t, v);
        rt::fail("Negative categories are censored records: allowed only on the traits that OPTION censored "
                 "flags (see the OPTION lines in the documentation)");
      }
      // A censored record -c lies in category c or above: c indexes the thresholds.
      if (o.cat_censored(k) && v != miss && v <= -static_cast<float>(nc + 1)) {
        flush();
        rt::fail("Censored category " + shown(v) + " of trait " + std::to_string(t) + " beyond the " +
                 std::to_string(nc) + " categories of the trait: " + where_record(s, r));
      }
      // Any other value would enter the equations as a liability: a fraction, or 0 under another
      // missing code.
      if (v != miss && (v == 0 || v != std::trunc(v))) {
        flush();
        rt::fail("Categorical value " + shown(v) + " of trait " + std::to_string(t) + " is neither a category (1 to " +
                 std::to_string(nc) + "), a censored category nor the missing code " + std::to_string(o.miss_code) +
                 ": " + where_record(s, r));
      }
    }
    if (any_missing) ++s.nrec_missing;
    level_fault f;
    if (!level_addresses(s, rec, f)) {
      flush();
      level_stop(s, f, r);
    }
    if (!batch.empty() && s.cur_int != batch_int) flush();
    batch_int = s.cur_int;
    const double w = s.rec_weight;
    for (std::int32_t i = 1; i <= neff; ++i) {
      const std::int32_t ai = s.rec_addr(i, 1);
      const double wx = w * s.rec_x(i, 1);
      for (std::int32_t j = 1; j <= neff; ++j) {
        const std::int32_t aj = s.rec_addr(j, 1);
        // Upper storage keeps column >= row; the others would be dropped by the table.
        if (aj >= ai) batch.push_back({ai, aj, wx * s.rec_x(j, 1)});
      }
    }
    if (batch.size() >= add_batch) flush();
  }
  flush();
  if (s.fault.set) {
    const std::string where = common::where_in(s.datafile, s.fault.line);
    if (s.fault.word.empty())
      rt::io_fail("Data record with " + std::to_string(s.fault.found) + " numbers, fewer than the " +
                  std::to_string(s.reclen) + " of a record: " + where);
    common::read_real4(s.fault.word, where);
    rt::io_fail("Data record does not read: " + where);
  }
  common::require_records(s.nrec, "data records", s.datafile);
}

namespace {

// The missing patterns of the records, the records of every interval and pattern, and the draws
// before every chunk: fixed by the data, made once.
void prepare_record_passes(const karvel_settings& o, karvel_state& s) {
  if (static_cast<std::int64_t>(s.rec_pattern.size()) == s.nrec) return;
  s.miss_patterns.clear();
  s.pattern_draws.clear();
  s.rec_pattern.assign(static_cast<std::size_t>(s.nrec), 0);
  std::vector<std::int64_t> counts;  // [pattern][k-1]
  rt::Array<float> y(s.nt, 1, 0.0f);
  double w = 1;
  std::int32_t k = 1;
  const std::int64_t chunks = (std::int64_t{s.nrec} + record_chunk - 1) / record_chunk;
  s.chunk_draws.assign(static_cast<std::size_t>(chunks) + 1, 0);
  std::int64_t draws = 0;
  for (std::int64_t r = 1; r <= s.nrec; ++r) {
    if ((r - 1) % record_chunk == 0) s.chunk_draws[static_cast<std::size_t>((r - 1) / record_chunk)] = draws;
    record_obs_weight(o, s, s.record(r), y, w, k);
    const std::uint64_t mask = missing_mask(o, s, y);
    std::size_t p = 0;
    while (p < s.miss_patterns.size() && s.miss_patterns[p] != mask) ++p;
    if (p == s.miss_patterns.size()) {
      s.miss_patterns.push_back(mask);
      s.pattern_draws.push_back(record_draws(o, s, mask));
      counts.resize(counts.size() + static_cast<std::size_t>(o.nint), 0);
    }
    s.rec_pattern[static_cast<std::size_t>(r - 1)] = static_cast<std::int32_t>(p);
    ++counts[p * static_cast<std::size_t>(o.nint) + static_cast<std::size_t>(k - 1)];
    draws += s.pattern_draws[p];
  }
  s.chunk_draws[static_cast<std::size_t>(chunks)] = draws;
  // By interval, then pattern.
  const std::size_t np = s.miss_patterns.size();
  s.pattern_records.assign(np * static_cast<std::size_t>(o.nint), 0);
  for (std::size_t p = 0; p < np; ++p)
    for (std::size_t i = 0; i < static_cast<std::size_t>(o.nint); ++i)
      s.pattern_records[i * np + p] = counts[p * static_cast<std::size_t>(o.nint) + i];
}

// The conditional distributions of the round's residual matrices, for every interval and pattern
// that records have; the stops of the truncated draws (thresholds out of order, a variance that is
// not positive) come here, on the calling thread, before any record is drawn.
void round_conditionals(const karvel_settings& o, karvel_state& s) {
  const std::size_t np = s.miss_patterns.size(), nt = static_cast<std::size_t>(s.nt);
  s.cond.assign(static_cast<std::size_t>(o.nint) * np * nt, cond_entry{});
  for (std::int32_t k = 1; k <= o.nint; ++k)
    for (std::size_t p = 0; p < np; ++p) {
      const std::int64_t n = s.pattern_records[static_cast<std::size_t>(k - 1) * np + p];
      if (n == 0) continue;
      cond_entry* e = s.cond.data() + (static_cast<std::size_t>(k - 1) * np + p) * nt;
      conditional_entries(o, s, s.R_int(k), s.miss_patterns[p], n, e);
      for (std::int32_t c = 1; c <= o.ncattr; ++c) {
        const std::int32_t t = s.cat_trait(c);
        if (!((s.miss_patterns[p] >> (t - 1)) & 1) && !(e[t - 1].var > 0)) rng::trunc_normal_at(0, 1, 0, e[t - 1].var, 0.5);
      }
    }
  for (std::int32_t c = 1; c <= o.ncattr; ++c)
    for (std::int32_t j = 1; j < s.cat_ncat(c); ++j)
      if (s.thresh(c, j) < s.thresh(c, j - 1)) rng::trunc_normal_at(s.thresh(c, j - 1), s.thresh(c, j), 0, 1, 0.5);
}

} // namespace

void record_pass() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  common::parfile_model& m = common::parfile();
  const std::int32_t nt = s.nt, ncat = o.ncattr;
  const float miss = static_cast<float>(o.miss_code);
  prepare_record_passes(o, s);
  round_conditionals(o, s);
  start_category_liabilities();
  const std::int64_t chunks = static_cast<std::int64_t>(s.chunk_draws.size()) - 1;
  const std::size_t np = s.miss_patterns.size(), nb = static_cast<std::size_t>(ncat) * static_cast<std::size_t>(s.maxcat);
  const std::size_t per_rec = static_cast<std::size_t>(s.neff) * static_cast<std::size_t>(nt);
  // Each chunk's category bounds, combined afterwards (extremes do not depend on the order).
  std::vector<double> bounds(static_cast<std::size_t>(chunks) * 2 * nb);
  const rng::stream base = rng::stream_ahead(0);
  // On the round's threads the chunks go in groups: while the threads draw a group, the calling
  // thread adds the records of the group before to rhs from their kept equations and shares, in
  // record order (the sums of one thread). On one thread each record adds its share at once.
  const bool direct = s.team == nullptr;
  const std::int64_t group = direct ? chunks : 4 * static_cast<std::int64_t>(s.team->threads());
  const std::size_t slots = direct ? 0 : static_cast<std::size_t>(group * record_chunk) * per_rec;
  if (s.pass_addr.size() < 2 * slots) {
    s.pass_addr.resize(2 * slots);
    s.pass_share.resize(2 * slots);
  }
  std::int32_t* addr[2] = {s.pass_addr.data(), s.pass_addr.data() + slots};
  double* share[2] = {s.pass_share.data(), s.pass_share.data() + slots};
  auto chunk = [&](std::int64_t c, std::int64_t g) {
    record_work w;
    w.size(o, s);
    rt::Matrix<double> lmax(ncat, s.maxcat, 0.0), lmin(ncat, s.maxcat, 0.0);
    for (std::int32_t k = 1; k <= ncat; ++k)
      for (std::int32_t j = 1; j <= s.maxcat; ++j) {
        lmax(k, j) = -s.cat_infinity(k);
        lmin(k, j) = s.cat_infinity(k);
      }
    rng::stream draws = rng::stream_ahead(base, s.chunk_draws[static_cast<std::size_t>(c)]);
    const std::int64_t r1 = c * record_chunk + 1, r2 = std::min<std::int64_t>(s.nrec, (c + 1) * record_chunk);
    std::vector<double> ry(static_cast<std::size_t>(nt));
    for (std::int64_t r = r1; r <= r2; ++r) {
      const float* rec = s.record(r);
      record_obs_weight(o, s, rec, w.y, w.weight, w.interval);
      record_addresses(s, rec, w.addr, w.x);
      float* lr = s.liab_of(r);
      w.y_orig = w.y;
      w.cat.fill(0);
      for (std::int32_t k = 1; k <= ncat; ++k) {
        const std::int32_t t = s.cat_trait(k);
        if (w.y_orig(t) != miss) {
          w.cat(k) = static_cast<std::int32_t>(w.y_orig(t));
          w.y(t) = lr[t - 1];
        }
      }
      const std::size_t p = static_cast<std::size_t>(s.rec_pattern[static_cast<std::size_t>(r - 1)]);
      // A record of linear traits only, all observed, draws nothing.
      if (s.pattern_draws[p] > 0) {
        const cond_entry* entries = s.cond.data() + (static_cast<std::size_t>(w.interval - 1) * np + p) * static_cast<std::size_t>(nt);
        draw_liabilities(o, s, entries, w, draws);
        for (std::int32_t t = 1; t <= nt; ++t) lr[t - 1] = w.y(t);
        gather_bounds(o, s, w.cat, w.y, lmax, lmin);
      }
      // The record's share of the right-hand side of its equations: x w (Rinv y) of its trait.
      const rt::Matrix<double>& ri = s.Rinv_int(w.interval);
      for (std::int32_t t = 1; t <= nt; ++t) {
        double v = 0;
        for (std::int32_t u = 1; u <= nt; ++u) v += ri(t, u) * static_cast<double>(w.y(u));
        ry[static_cast<std::size_t>(t - 1)] = w.weight * v;
      }
      if (direct) {
        for (std::int32_t e = 1; e <= s.neff; ++e)
          for (std::int32_t t = 1; t <= nt; ++t) s.rhs(w.addr(e, t)) += w.x(e, t) * ry[static_cast<std::size_t>(t - 1)];
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(r - 1 - g * group * record_chunk) * per_rec;
      std::int32_t* a = addr[g % 2] + at;
      double* v = share[g % 2] + at;
      for (std::int32_t e = 1; e <= s.neff; ++e)
        for (std::int32_t t = 1; t <= nt; ++t, ++a, ++v) {
          *a = w.addr(e, t);
          *v = w.x(e, t) * ry[static_cast<std::size_t>(t - 1)];
        }
    }
    std::copy(lmax.data(), lmax.data() + nb, bounds.data() + static_cast<std::size_t>(c) * 2 * nb);
    std::copy(lmin.data(), lmin.data() + nb, bounds.data() + (static_cast<std::size_t>(c) * 2 + 1) * nb);
  };
  // The kept shares of group g added to rhs.
  auto add_group = [&](std::int64_t g) {
    const std::int64_t r1 = g * group * record_chunk + 1, r2 = std::min<std::int64_t>(s.nrec, (g + 1) * group * record_chunk);
    const std::int32_t* a = addr[g % 2];
    const double* v = share[g % 2];
    for (std::size_t i = 0, n = static_cast<std::size_t>(r2 - r1 + 1) * per_rec; i < n; ++i) s.rhs(a[i]) += v[i];
  };
  const std::int64_t groups = (chunks + group - 1) / std::max<std::int64_t>(group, 1);
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::int64_t c1 = g * group, c2 = std::min(chunks, (g + 1) * group);
    run_chunks(c2 - c1, [&](std::int64_t c) { chunk(c1 + c, g); }, [&] {
      if (!direct && g > 0) add_group(g - 1);
    });
  }
  if (!direct && groups > 0) add_group(groups - 1);
  rng::skip_ahead(s.chunk_draws.back());
  for (std::int64_t c = 0; c < chunks; ++c) {
    const double* lmax = bounds.data() + static_cast<std::size_t>(c) * 2 * nb;
    const double* lmin = lmax + nb;
    for (std::size_t i = 0; i < nb; ++i) {
      s.liab_max_cat.data()[i] = std::max(s.liab_max_cat.data()[i], lmax[i]);
      s.liab_min_cat.data()[i] = std::min(s.liab_min_cat.data()[i], lmin[i]);
    }
  }
  // The interval matrices of the last record, as a record pass leaves them.
  if (s.nrec > 0) {
    record_obs_weight(o, s, s.record(s.nrec));
    m.R = s.R_int(s.cur_int);
    m.R_work = s.Rinv_int(s.cur_int);
  }
}

} // namespace karvel
