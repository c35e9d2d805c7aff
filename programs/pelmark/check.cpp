// Pelmark pedigree-wide parent-progeny check and the per-SNP conflict strings.
//
// The pedigree is read in batches of records. For a batch the calling thread reads the records and
// looks their animals up; the threads of a team then count the opposing homozygotes, trio conflicts
// and missing codes of its pairs from the packed rows and write each test's lines into the test's
// own text; last the calling thread, in record order, prints the messages, applies the outcomes to
// the table and the tallies and writes the texts. So the files are the same on any number of threads.
#include "check.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"

namespace pelmark {

void pair_conflict_string(std::span<char> s, genotypes::code_vector a, genotypes::code_vector b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::int8_t x = a[i], y = b[i];
    const bool hx = x == 0 || x == 2, hy = y == 0 || y == 2;
    char c = '-';
    if (hx && hy && x != y) c = 'X';
    if (x == 5 || y == 5) c = '5';
    if (c != '5' && c != 'X' && x == y && hx) c = '+';
    s[i] = c;
  }
}

void trio_conflict_string(std::span<char> s, genotypes::code_vector a, genotypes::code_vector b,
                          std::optional<genotypes::code_vector> c) {
  if (!c) {
    pair_conflict_string(s, a, b);
    return;
  }
  for (std::size_t i = 0; i < a.size(); ++i) s[i] = a[i] == 5 || b[i] == 5 || (*c)[i] == 5 ? '5' : '-';
}

namespace {

using idx = std::int64_t;

// What the check does with a pedigree record.
enum class record_kind : std::uint8_t { missing_id, no_genotype, low_call_rate, tested };

// The layouts of a pair line: the pair file's sire and dam lines, the trio file's sire line (rates
// without blanks) and the screen's lines.
enum class pair_layout : std::uint8_t { sire, dam, trio_sire, screen_sire, screen_dam };

// A pair test of a record: the parent's row and identifier, its counts and its outcome.
struct pair_test {
  bool on = false;
  std::int32_t row = 0;
  std::string id;        // as stored, alpha_size characters
  std::int32_t n_oh = 0, n_miss = 0, outcome = 0;
};

// A record of the batch: what the calling thread found, what the threads computed.
struct record_test {
  record_kind kind = record_kind::missing_id;
  std::string animal;    // as stored, alpha_size characters
  std::int32_t slot = 0; // the animal's slot in the table
  std::int32_t row = 0;  // its genotype row
  pair_test sire, dam;
  bool trio = false;
  std::int32_t n_c = 0, trio_miss = 0, trio_outcome = 0;
  std::string pair_text, trio_text, screen_text;
};

// The settings and rows the threads read.
struct check_inputs {
  const pelmark_options& o;
  const pelmark_state& st;
  bool logs = false;    // log lines in the files
  bool screen = false;  // pair lines and log lines on standard output
  std::int32_t m = 0;
  std::size_t id_width = 20;  // columns of an identifier (and of a log line's head)
};

// Identifiers right-justified in 20 columns, or in alpha_size when longer: written whole.
std::size_t id_columns(const pelmark_options& o) { return std::max<std::size_t>(20, static_cast<std::size_t>(o.alpha_size)); }

// Fortran's Aw: s right-justified in w columns, or its first w characters.
void put_a(std::string& out, std::string_view s, std::size_t w) {
  if (s.size() >= w) {
    out.append(s.substr(0, w));
  } else {
    out.append(w - s.size(), ' ');
    out.append(s);
  }
}

void put_int(std::string& out, std::int64_t v, int w) { rt::put_i(out, v, w); }

std::string_view trimmed(std::string_view id) { return common::trim_right(id); }

const char* outcome_label(std::int32_t outcome) { return outcome == 2 ? "No-Match  " : "Match     "; }

// Divisor of a ratio: the SNPs, or with divtype 2 those known in every member.
std::int32_t divisor(const pelmark_options& o, std::int32_t m, std::int32_t n_miss) { return o.divtype == 2 ? m - n_miss : m; }

void put_ratio(std::string& out, std::int32_t n, std::int32_t d) {
  // Single precision, as the ratio always was; 0 / 0 (a pair missing everywhere) is not a number.
  rt::put_f(out, static_cast<double>(static_cast<float>(n) / static_cast<float>(d)), 10, 4);
}

float pair_rate(std::int32_t n_miss, std::int32_t m) { return 1.0f - static_cast<float>(n_miss) / static_cast<float>(m); }

// One pair line of the animal with parent p.
void put_pair_line(std::string& out, const check_inputs& in, const record_test& r, const pair_test& p, pair_layout l) {
  const pelmark_options& o = in.o;
  const pelmark_state& st = in.st;
  switch (l) {
    case pair_layout::sire:
    case pair_layout::trio_sire:
    case pair_layout::screen_sire: out += "Animal-Sire "; break;
    case pair_layout::dam: out += "Animal-Dam  "; break;
    case pair_layout::screen_dam: out += "Animal-Dam "; break;
  }
  put_a(out, trimmed(r.animal), in.id_width);
  out += ' ';
  put_a(out, trimmed(p.id), in.id_width);
  out += ' ';
  const std::int32_t d = divisor(o, in.m, p.n_miss);
  put_int(out, p.n_oh, 10);
  put_int(out, d, 10);
  put_ratio(out, p.n_oh, d);
  put_int(out, st.n_missing(r.row), 6);
  put_int(out, st.n_missing(p.row), 6);
  put_int(out, p.n_miss, 6);
  const double rates[3] = {st.call_rate(r.row), st.call_rate(p.row), pair_rate(p.n_miss, in.m)};
  if (l == pair_layout::trio_sire) {
    for (double v : rates) rt::put_f(out, v, 10, 4);
    out += ' ';
  } else {
    out += ' ';
    for (double v : rates) {
      rt::put_f(out, v, l == pair_layout::sire ? 0 : 10, 4);
      out += ' ';
    }
  }
  out += outcome_label(p.outcome);
  out += '\n';
}

// A log line: head in w columns, a blank and the first 100 characters; each further line the next
// character in w columns, a blank and up to 100 more.
void put_log(std::string& out, std::string_view head, std::string_view chars, std::size_t w) {
  put_a(out, head, w);
  std::size_t k = 0;
  for (;;) {
    const std::size_t e = std::min(chars.size(), k + 100);
    if (k < e) {
      out += ' ';
      out.append(chars.substr(k, e - k));
    }
    out += '\n';
    if (e >= chars.size()) return;
    put_a(out, chars.substr(e, 1), w);
    k = e + 1;
  }
}

// The byte codes of a row as the digits of a log line.
struct row_codes {
  std::vector<std::int8_t> codes;
  std::string digits;
  void load(const genotype_rows& M, std::int32_t row) {
    codes.resize(static_cast<std::size_t>(M.nsnp));
    M.unpack(row, codes);
    digits.resize(codes.size());
    for (std::size_t j = 0; j < codes.size(); ++j) digits[j] = static_cast<char>('0' + codes[j]);
  }
};

// Scratch of a thread: the codes of animal, sire and dam and a conflict string.
struct log_scratch {
  row_codes animal, sire, dam;
  std::string s;
};

// The three log lines of a pair: the animal, the parent, their conflict string.
void put_pair_logs(std::string& out, const check_inputs& in, const record_test& r, const pair_test& p, const row_codes& a,
                   const row_codes& b, std::string& s) {
  s.resize(a.codes.size());
  pair_conflict_string(s, a.codes, b.codes);
  put_log(out, r.animal, a.digits, in.id_width);
  put_log(out, p.id, b.digits, in.id_width);
  put_log(out, "", s, in.id_width);
}

// Counts and texts of a tested record (on a thread of the team).
void run_tests(const check_inputs& in, record_test& r, log_scratch& w) {
  const pelmark_options& o = in.o;
  const pelmark_state& st = in.st;
  const genotypes::packed_row a = st.M.row(r.row);
  for (pair_test* p : {&r.sire, &r.dam}) {
    if (!p->on) continue;
    const genotypes::packed_row b = st.M.row(p->row);
    p->n_oh = genotypes::count_opposing_homozygotes_w8(a, b);
    p->n_miss = genotypes::count_missing_w8(a, b);
    p->outcome = genotypes::is_parent_conflict(p->n_oh, divisor(o, in.m, p->n_miss), st.rule) ? 2 : 1;
  }
  if (r.trio) {
    const genotypes::packed_row s = st.M.row(r.sire.row), d = st.M.row(r.dam.row);
    r.n_c = genotypes::count_trio_conflicts_w8(s, d, a);
    r.trio_miss = genotypes::count_missing_w8(a, s, d);
    r.trio_outcome = genotypes::is_parent_conflict(r.n_c, divisor(o, in.m, r.trio_miss), st.rule) ? 2 : 1;
  }

  const bool codes = in.logs || in.screen;
  if (codes) {
    w.animal.load(st.M, r.row);
    if (r.sire.on) w.sire.load(st.M, r.sire.row);
    if (r.dam.on) w.dam.load(st.M, r.dam.row);
  }
  for (pair_test* p : {&r.sire, &r.dam}) {
    if (!p->on) continue;
    const bool sire = p == &r.sire;
    const row_codes& pc = sire ? w.sire : w.dam;
    put_pair_line(r.pair_text, in, r, *p, sire ? pair_layout::sire : pair_layout::dam);
    if (in.logs) put_pair_logs(r.pair_text, in, r, *p, w.animal, pc, w.s);
    if (in.screen) {
      r.screen_text += '\n';
      put_pair_line(r.screen_text, in, r, *p, sire ? pair_layout::screen_sire : pair_layout::screen_dam);
      put_pair_logs(r.screen_text, in, r, *p, w.animal, pc, w.s);
    }
  }
  if (!r.trio) return;
  std::string& t = r.trio_text;
  t += "Animal-Sire-Dam ";
  for (std::string_view id : {std::string_view(r.animal), std::string_view(r.sire.id), std::string_view(r.dam.id)}) {
    put_a(t, trimmed(id), in.id_width);
    t += ' ';
  }
  const std::int32_t d = divisor(o, in.m, r.trio_miss);
  put_int(t, r.n_c, 10);
  put_int(t, d, 10);
  put_ratio(t, r.n_c, d);
  for (std::int32_t v : {st.n_missing(r.row), st.n_missing(r.sire.row), st.n_missing(r.dam.row), r.trio_miss}) put_int(t, v, 6);
  t += ' ';
  for (double v : {static_cast<double>(st.call_rate(r.row)), static_cast<double>(st.call_rate(r.sire.row)),
                   static_cast<double>(st.call_rate(r.dam.row)), static_cast<double>(pair_rate(r.trio_miss, in.m))}) {
    rt::put_f(t, v, 10, 4);
    t += ' ';
  }
  t += outcome_label(r.trio_outcome);
  t += '\n';
  if (in.logs) {
    w.s.resize(w.animal.codes.size());
    trio_conflict_string(w.s, w.animal.codes, w.sire.codes, genotypes::code_vector(w.dam.codes));
    put_log(t, r.animal, w.animal.digits, in.id_width);
    put_log(t, r.sire.id, w.sire.digits, in.id_width);
    put_log(t, r.dam.id, w.dam.digits, in.id_width);
    put_log(t, "", w.s, in.id_width);
  }
  put_pair_line(t, in, r, r.sire, pair_layout::trio_sire);
  if (in.logs) put_pair_logs(t, in, r, r.sire, w.animal, w.sire, w.s);
  put_pair_line(t, in, r, r.dam, pair_layout::dam);
  if (in.logs) put_pair_logs(t, in, r, r.dam, w.animal, w.dam, w.s);
}

// The tallies of the genotype rows.
struct tallies {
  std::vector<std::int32_t> n_sire, tot_sire, n_dam, tot_dam, n_ind, tot_ind;
  explicit tallies(idx rows) {
    for (auto* v : {&n_sire, &tot_sire, &n_dam, &tot_dam, &n_ind, &tot_ind}) v->assign(static_cast<std::size_t>(rows) + 1, 0);
  }
};

// Counters of the run.
struct counters {
  std::int32_t tested = 0, low = 0, pairs = 0, outcome_sum = 0, trios = 0;
};

// A look-up that failed: its message, printed once the records before it are done.
struct lookup_failure {
  std::string text, id;
  bool with_count = false;
};

void write_stat_file(const pelmark_options& o, pelmark_state& st, const tallies& k, const counters& c) {
  common::db_hash& t = st.pelmark_pedigree_hash;
  rt::open(stat_unit, "Parent_Conflicts_Stat", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(stat_unit, "");
  rt::write_line(stat_unit, "   Parent-Progeny Mendelian Conflicts present for " + std::to_string(c.outcome_sum - c.pairs) +
                                " pair animals of " + std::to_string(c.tested));
  rt::write_line(stat_unit, " ");
  std::string line;
  const std::size_t w = id_columns(o);
  put_a(line, "OrigId", w);
  for (const char* h : {"#_sire", "tot_#_sire", "#_dam", "tot_#_dam", "#_ind", "tot_#_ind"}) put_a(line, h, 12);
  rt::write_line(stat_unit, line);
  std::string id;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t g = common::get_el_int(t, st.field.geno);
    if (g <= 0) continue;
    const auto r = static_cast<std::size_t>(g);
    if (k.n_sire[r] + k.n_dam[r] + k.n_ind[r] < 1) continue;
    common::get_el_char(t, st.field.animID, id);
    line.clear();
    put_a(line, trimmed(id), w);
    for (const auto* v : {&k.n_sire, &k.tot_sire, &k.n_dam, &k.tot_dam, &k.n_ind, &k.tot_ind}) put_int(line, (*v)[r], 12);
    rt::write_line(stat_unit, line);
  }
  rt::close(stat_unit);
}

} // namespace

void check_pedigree_conflicts() {
  const pelmark_options& o = options();
  pelmark_state& st = state();
  common::db_hash& t = st.pelmark_pedigree_hash;
  const ped_fields& f = st.field;
  const bool trio = o.geno.trio;
  rt::write_line(6, "");
  rt::write_line(6, " Check all pedigree for parent-progeny conflicts");
  rt::open(check_unit, "Check_Parent_Pedigree.txt", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  if (trio) rt::open(trio_unit, "Check_Parent_Pedigree_Trio.txt", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  const std::string code = common::missing_parent_codes(o.alpha_size);
  rt::rewind(ped_unit);
  ped_reader reader(o);
  ped_record rec;
  std::array<std::string, 3>& ids = rec.ids;

  const check_inputs in{o, st, o.full_log_checks, o.msglev >= 26, st.nsnp, id_columns(o)};
  // A batch holds the text of its tests: a few MB of lines, fewer records when the logs are written.
  const idx m = st.nsnp;
  const idx text_per_record = 600 + (in.logs || in.screen ? 14 * (m + 30) : 0);
  const idx batch_records = std::clamp<idx>((idx(64) << 20) / text_per_record, 1, 8192);
  const idx grain = std::max<idx>(1, 20000 / (st.M.words + 1 + (in.logs || in.screen ? m : 0)));

  tallies k(st.M.nrows);
  counters c;
  std::vector<record_test> batch(static_cast<std::size_t>(batch_records));
  std::vector<idx> tests;  // records of the batch with a test
  bool end = false;
  while (!end) {
    // The records of a batch, their animals and parents looked up.
    idx n = 0;
    tests.clear();
    lookup_failure fail;
    while (n < batch_records) {
      if (!reader.next(rec)) {
        end = true;
        break;
      }
      common::check_parents(ids[0], ids[1], ids[2], code, "", -1);
      record_test& r = batch[static_cast<std::size_t>(n)];
      r.kind = record_kind::missing_id;
      r.sire.on = r.dam.on = r.trio = false;
      r.pair_text.clear();
      r.screen_text.clear();
      r.trio_text.clear();
      if (ids[0] == code) {
        ++n;
        continue;
      }
      if (!common::find_rec(t, ids[0])) {
        fail = {"Id for animal not found: ", ids[0], true};
        break;
      }
      r.animal = ids[0];
      r.slot = t.current;
      r.row = common::get_el_int(t, f.geno);
      std::int32_t rows[2] = {0, 0};
      for (int p = 0; p < 2 && fail.text.empty(); ++p) {
        const std::string& id = ids[static_cast<std::size_t>(p + 1)];
        if (id == code) continue;
        if (!common::find_rec(t, id)) fail = {p == 0 ? "Id for Sire not found: " : "Id for Dam not found: ", id, false};
        else rows[p] = common::get_el_int(t, f.geno);
      }
      if (!fail.text.empty()) break;
      ++n;
      if (r.row == 0) {
        r.kind = record_kind::no_genotype;
        continue;
      }
      if (st.call_rate(r.row) < o.thr_call_rate) {
        r.kind = record_kind::low_call_rate;
        continue;
      }
      r.kind = record_kind::tested;
      for (int p = 0; p < 2; ++p) {
        pair_test& pt = p == 0 ? r.sire : r.dam;
        pt.row = rows[p];
        pt.on = rows[p] > 0 && st.call_rate(rows[p]) >= o.thr_call_rate;
        if (pt.on) pt.id = ids[static_cast<std::size_t>(p + 1)];
      }
      r.trio = trio && r.sire.on && r.dam.on;
      if (r.sire.on || r.dam.on) tests.push_back(n - 1);
    }

    // The counts and lines of the batch's tests, on the threads.
    rt::parallel_for(0, static_cast<idx>(tests.size()), [&](idx b, idx e, int) {
      log_scratch w;
      for (idx i = b; i < e; ++i) run_tests(in, batch[static_cast<std::size_t>(tests[static_cast<std::size_t>(i)])], w);
    }, grain);

    // In record order: messages, outcomes, tallies and lines.
    for (idx i = 0; i < n; ++i) {
      record_test& r = batch[static_cast<std::size_t>(i)];
      switch (r.kind) {
        case record_kind::missing_id: rt::print("missing id", c.tested); break;
        case record_kind::no_genotype:
          if (o.msglev >= 26) rt::print("Animal with no genotype: ", trimmed(r.animal));
          break;
        case record_kind::low_call_rate:
          if (o.msglev >= 1) rt::print("Animal with low callrate :", trimmed(r.animal), st.n_missing(r.row), st.call_rate(r.row));
          t.current = r.slot;
          common::insert_el_int(t, f.flgsire, 4);
          common::insert_el_int(t, f.flgdam, 4);
          ++c.low;
          break;
        case record_kind::tested: {
          ++c.tested;
          t.current = r.slot;
          const auto a = static_cast<std::size_t>(r.row);
          for (int p = 0; p < 2; ++p) {
            const pair_test& pt = p == 0 ? r.sire : r.dam;
            if (!pt.on) continue;
            const auto q = static_cast<std::size_t>(pt.row);
            ++c.pairs;
            ++(p == 0 ? k.tot_sire : k.tot_dam)[q];
            ++k.tot_ind[a];
            if (pt.outcome == 2) {
              ++(p == 0 ? k.n_sire : k.n_dam)[q];
              ++k.n_ind[a];
              common::insert_el_char(t, p == 0 ? f.sireID : f.damID, code);
            }
            common::insert_el_int(t, p == 0 ? f.flgsire : f.flgdam, pt.outcome);
            c.outcome_sum += pt.outcome;
          }
          if (!r.pair_text.empty()) rt::write_text(check_unit, r.pair_text);
          if (!r.screen_text.empty()) rt::write_text(6, r.screen_text);
          if (r.trio) {
            ++c.trios;
            genotypes::announce_trio_table();
            rt::write_text(trio_unit, r.trio_text);
          }
          break;
        }
      }
    }
    if (!fail.text.empty()) {
      if (fail.with_count) rt::fail(fail.text, trimmed(fail.id), c.tested);
      rt::fail(fail.text, trimmed(fail.id));
    }
  }

  rt::write_line(6, "");
  std::string line = " Records not tested (low call rate < ";
  rt::put_f(line, o.thr_call_rate, 5, 2);
  rt::write_line(6, line + " ): " + std::to_string(c.low));
  rt::write_line(6, "");
  rt::write_line(6, " Records tested: " + std::to_string(c.tested));
  rt::write_line(6, " Pair parent/progeny tested: " + std::to_string(c.pairs));
  rt::write_line(6, " Pair with conflicts: " + std::to_string(c.outcome_sum - c.pairs));
  if (trio) {
    rt::print("Trio tested: ", c.trios);
    rt::close(trio_unit);
  }
  rt::close(check_unit);
  write_stat_file(o, st, k, c);
}

} // namespace pelmark
