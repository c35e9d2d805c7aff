// Torvane pedigree reader: pedigree lines, identifiers, the pedigree table and its record dumps.
#include <algorithm>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/strict.hpp"
#include "common/timers.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

std::string ped_name() { return std::string(common::trim_right(options().ped_file)); }

// Does not return, so the code after a column count test can index the missing column's word
// without a further check.
[[noreturn]] void column_error(int columns) {
  rt::write(6, "(a,i0,a)", " Error in reading pedigree information, less than ", columns, " columns!!");
  rt::write_line(6, " in " + common::where_on(ped_unit));
  rt::stop();
}

// The integer of a year or group-code field; stops on a field that does not read or lies
// outside the accepted range.
std::int32_t int_field(const std::string& word, std::string_view what, bool year) {
  std::int32_t v = 0;
  const std::int64_t line = state().nrecords + 1;
  if (rt::read_free_text(word, v) != rt::ReadStatus::ok) {
    rt::io_fail("Error reading the " + std::string(what) + " \"" + word + "\" in line " + std::to_string(line) +
                " of file \"" + ped_name() + "\"");
  }
  // Years must not be negative because the table keeps an estimated year as a negative number.
  // Group codes may carry a sign, and their range is tracked by absolute value.
  const bool ok = year ? v >= 0 && v <= max_code : v >= -max_code && v <= max_code;
  if (!ok) {
    rt::write_line(6, " Error: " + std::string(what) + " " + std::to_string(v) + " out of range (" +
                          (year ? "0" : std::to_string(-max_code)) + " to " + std::to_string(max_code) +
                          ") in line " + std::to_string(line) + " of file \"" + ped_name() + "\"");
    rt::stop();
  }
  return v;
}

std::int32_t iabs(std::int32_t v) { return v < 0 ? -v : v; }

} // namespace

// The column order printed here has to match the one read_ped_line takes: the group code comes
// fifth after a year and fourth without one.
void print_fields_to_read() {
  const torvane_options& o = options();
  rt::write_line(6, "");
  std::string s = " Fields to read:  animal, sire, dam";
  if (o.use_yob && o.use_upg) s += " ,yob, upg";
  else if (o.use_yob) s += " ,yob";
  else if (o.use_upg) s += " , upg";
  rt::write_line(6, s);
}

// Any read status other than ok returns false and so ends the loop in read_pedigree. Bad content
// in a line stops the run instead, so a true result always comes with p filled and its year and
// code in range.
bool read_ped_line(ped_line& p) {
  torvane_state& s = state();
  const torvane_options& o = options();
  std::string_view rec;
  if (rt::read_line_view(ped_unit, rec) != rt::ReadStatus::ok) return false;
  std::vector<std::string>& w = state().words;
  int n = 0;
  if (o.free_format) {
    n = common::split_id_record(rec, w);
    if (n < 3) column_error(3);
  } else {
    if (rec.size() > static_cast<std::size_t>(common::id_line_len)) rec = rec.substr(0, common::id_line_len);
    // With a fixed format the options decide the count, 3 to 5, so the column tests further down
    // can only fail for free-format lines.
    n = 3 + (o.use_yob ? 1 : 0) + (o.use_upg ? 1 : 0);
    std::vector<rt::ReadTarget> t;
    for (int k = 0; k < n; ++k) t.push_back({rt::ReadTarget::text, &w[static_cast<std::size_t>(k)], 1});
    if (rt::read_fixed_targets(rec, o.user_format, t) != rt::ReadStatus::ok) {
      rt::io_fail("Error reading line " + std::to_string(s.nrecords + 1) + " of file \"" + ped_name() +
                  "\" with the format " + o.user_format);
    }
    for (int k = 0; k < n; ++k) {
      std::string& x = w[static_cast<std::size_t>(k)];
      // Cut first, then trim: the cut can leave blanks at the new end, which the next line
      // removes.
      if (x.size() > static_cast<std::size_t>(common::id_word_len)) x.resize(common::id_word_len);
      x.resize(common::trim_right(x).size());
    }
  }
  std::vector<std::string>& ids = s.ids;
  for (int k = 0; k < 3; ++k) ids[static_cast<std::size_t>(k)] = w[static_cast<std::size_t>(k)];
  // The length check works on the words as read, before pad_id brings them to the table's form.
  common::check_id_lengths(ids, o.nlen, ped_unit);
  p.animal = common::pad_id(w[0], o.nlen);
  p.sire = common::pad_id(w[1], o.nlen);
  p.dam = common::pad_id(w[2], o.nlen);
  p.year = 0;
  p.code = 0;
  if (o.use_yob) {
    if (n < 4) column_error(4);
    p.year = int_field(w[3], "year of birth", true);
    if (o.use_upg) {
      if (n < 5) column_error(5);
      p.code = int_field(w[4], "group code", false);
    }
  } else if (o.use_upg) {
    if (n < 4) column_error(4);
    p.code = int_field(w[3], "group code", false);
  }
  return true;
}

// Each identifier gets one table record and an internal number in order of first appearance,
// whether as animal, sire or dam. Lines "A B C" and then "B" with both parents missing give A 1, B
// 2 and C 3; the second line finds B again and only marks it as having its own line.
void read_pedigree() {
  torvane_state& s = state();
  const torvane_options& o = options();
  common::db_hash& t = s.ped_table;
  common::check_tab_newline(ped_unit);
  const float t0 = common::cputime();
  s.nrecords = 0;
  s.nanim = 0;
  s.nerrors = 0;
  // The minimum starts high and the maximum at 0 so that real values replace them. If none is seen
  // they stay crossed, and set_up_groups turns 0 - 9999 into 0 groups.
  s.min_yob = s.min_upg = 10000;
  s.max_yob = s.max_upg = 0;
  const std::string blank = common::missing_parent_codes(o.nlen);

  ped_line p;
  while (read_ped_line(p)) {
    ++s.nrecords;
    if (o.msglev > 25) rt::print(p.animal, p.sire, p.dam, p.year);
    s.nerrors += common::check_parents(p.animal, p.sire, p.dam, blank, "", errors_unit);

    static constexpr const char* roles[] = {"animal", "sire", "dam"};
    const std::string* ids[] = {&p.animal, &p.sire, &p.dam};
    for (int role = 0; role < 3; ++role) {
      const std::string& id = *ids[role];
      if (id == blank) continue;
      // Makes this identifier's record the current one, creating it if needed; the field reads and
      // writes below act on that record.
      common::insert_el_char(t, "animID", id);
      // Numbers start at 1, so 0 marks a record just created.
      if (common::get_el_int(t, "ren") == 0) {
        ++s.nanim;
        common::insert_el_int(t, "ren", s.nanim);
        if (o.msglev > 25) rt::print("inserting", roles[role], id, s.nanim);
      }
      if (role == 0) {
        // A nonzero stat means the animal already had its own line. The run goes on, and the later
        // line replaces the parents and any nonzero year.
        if (common::get_el_int(t, "stat") != 0) rt::print("duplicated animal", id);
        common::insert_el_int(t, "stat", 1);
        if (p.year != 0) common::insert_el_int(t, "yob", p.year);
        if (o.use_upg) {
          if (p.code == 0) {
            rt::fail("if UPG option all individuals must have a upg code");
          }
          common::insert_el_int(t, "upg", p.code);
          s.min_upg = std::min(s.min_upg, iabs(p.code));
          s.max_upg = std::max(s.max_upg, iabs(p.code));
        }
        // Both parents are cleared here and filled in by the sire and dam passes, so a missing
        // parent stays blank and nothing remains from an earlier line.
        common::insert_el_char(t, "sireID", blank);
        common::insert_el_char(t, "damID", blank);
      }
      if (o.use_yob && p.year != 0) {
        // A parent's year is estimated as its earliest progeny's year less ngen (negative: estimated).
        std::int32_t y = common::get_el_int(t, "yob");
        const std::int32_t est = p.year - o.ngen; // year >= 0 and ngen >= 0: no overflow
        // The estimate bounds the group tables like a year read from the file does.
        if (y <= 0 && (est < -max_code || est > max_code)) {
          rt::write_line(6, " Error: estimated year of birth " + std::to_string(est) + " out of range (" +
                                std::to_string(-max_code) + " to " + std::to_string(max_code) + ") in line " +
                                std::to_string(s.nrecords) + " of file \"" + ped_name() + "\"");
          rt::stop();
        }
        // With ngen 3, progeny born in 2005 give a parent -2002; later progeny born in 2001
        // estimate 1998, and the smaller year is kept as -1998. A positive year, read from the
        // file, passes both tests unchanged.
        if (y == 0) y = -est;
        else if (y < 0) y = -std::min(iabs(y), est);
        common::insert_el_int(t, "yob", y);
        s.min_yob = std::min(s.min_yob, iabs(y));
        s.max_yob = std::max(s.max_yob, iabs(y));
      }
      // A parent without its own line so far gets blank parents; one already read keeps those it
      // has.
      if (common::get_el_int(t, "stat") == 0) {
        common::insert_el_char(t, "sireID", blank);
        common::insert_el_char(t, "damID", blank);
      }
      if (role > 0) {
        // An unknown animal ("0") with a known parent has no record to hold the parent.
        if (p.animal == blank) rt::write_line(6, " Animal identifier unknown (\"0\") with a known parent in " + common::where_on(ped_unit));
        // The current record is the parent's at this point, so the animal's must be found again
        // before the parent is stored in it.
        common::find_rec(t, p.animal);
        common::insert_el_char(t, role == 1 ? "sireID" : "damID", id);
      }
    }
  }

  // An empty pedigree would give "0 animals" and files of nothing.
  common::require_records(s.nanim, "animals", ped_name());
  common::pedigree_read_summary(ped_name(), s.nrecords, s.nanim, t.filled, t0, s.nerrors, s.errors_name);
}

// Writes the current record without moving to another, so dump_table and report_loops can call it
// while walking the table.
void write_record(int unit) {
  torvane_state& s = state();
  common::db_hash& t = s.ped_table;
  // Rounds nlen up to whole groups of 4 characters, matching the pieces in record_format: nlen 10
  // gives width 12, three pieces for each identifier.
  const std::size_t width = static_cast<std::size_t>((options().nlen + 3) / 4) * 4;
  std::string ids[3];
  const char* names[3] = {"animID", "sireID", "damID"};
  std::vector<rt::Item> items;
  for (int k = 0; k < 3; ++k) {
    ids[k] = common::get_el_char(t, names[k]);
    ids[k].resize(width, ' ');
  }
  for (int k = 0; k < 3; ++k)
    for (std::size_t c = 0; c < width; c += 4) items.push_back(rt::Item::of(std::string_view(ids[k]).substr(c, 4)));
  for (const char* f : {"ren", "stat", "yob", "upg", "mate", "list"})
    items.push_back(rt::Item::of(common::get_el_int(t, f)));
  std::string out;
  rt::Format::get(s.record_format).apply(items, out);
  rt::write_text(unit, out);
}

// Moves the current record through the whole table, so a caller in the middle of its own walk
// would lose its place.
void dump_table(int unit) {
  common::db_hash& t = state().ped_table;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) write_record(unit);
}

} // namespace torvane
