// Torvane pedigree checks: parents' ages, group codes, the internal pedigree, the parents-first
// numbering with its loop report, and the renumbered pedigree file.
#include <cstdint>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/timers.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

std::int32_t iabs(std::int32_t v) { return v < 0 ? -v : v; }

std::string ped_name() { return std::string(common::trim_right(options().ped_file)); }

// The internal number of a table record, checked against the animal count.
std::int32_t checked_ren(std::int32_t ren) {
  if (ren < 1 || ren > state().n) {
    rt::fail("Internal number out of range:", ren, "animals:", state().n);
  }
  return ren;
}

// Looks the parent up and applies the age test; returns its internal number, or 0 when it has
// none or is removed. The animal's record is current again on return.
std::int32_t parent_of(const std::string& anim, const std::string& parent, std::int32_t yob, bool sire) {
  torvane_state& s = state();
  common::db_hash& t = s.ped_table;
  if (common::trim_right(parent).empty()) return 0;
  if (!common::find_rec(t, parent)) {
    rt::fail(parent + (sire ? " Sire not found" : " Dam not found"));
  }
  std::int32_t p = checked_ren(common::get_el_int(t, "ren"));
  const std::int32_t yp = common::get_el_int(t, "yob");
  common::find_rec(t, anim);
  // A year of 0 is unknown: such a pair is not compared (it would always remove the parent).
  if (options().use_yob && yob != 0 && yp != 0 &&
      static_cast<std::int64_t>(yob) - yp <= static_cast<std::int64_t>(options().mngen)) {
    std::string line = " Animal: " + anim + " Born ";
    rt::put_i(line, yob, 10);
    line += sire ? "  before Sire: " : "  before DAM: ";
    line += parent + " YOB ";
    rt::put_i(line, yp, 10);
    rt::write_line(6, line);
    common::insert_el_char(t, sire ? "sireID" : "damID", common::missing_parent_codes(options().nlen));
    p = 0;
  }
  return p;
}

void print_seconds(std::string_view text, float seconds) {
  rt::write_line(6, "");
  std::string line(text);
  rt::put_f(line, seconds, 10, 3);
  rt::write_line(6, line);
}

// Animals left without a position are on a loop of the pedigree or below one: they lose their
// parents, go to the loop report and are numbered after every other animal, so that each
// animal has a position from 1 to n.
void report_loops() {
  torvane_state& s = state();
  common::db_hash& t = s.ped_table;
  std::int32_t count = 0;
  for (std::int32_t i = 1; i <= s.n; ++i)
    if (s.int_ped(i).position == -1) ++count;
  if (count == 0) return;
  const std::string name = ped_name() + ".animals_in_loops";
  rt::open(loops_unit, name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(6, "");
  rt::write(6, "(a,i0)", " Animals with \"loops\" in pedigree: ", count);
  rt::write_line(6, " Check file: \"" + name + "\"");
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    ped_row& r = s.int_ped(checked_ren(common::get_el_int(t, "ren")));
    if (r.position != -1) continue;
    r.sire = 0;
    r.dam = 0;
    write_record(loops_unit);
    r.position = ++s.npf.seq;
  }
  if (options().msglev > 25) dump_table(6);
  rt::close(loops_unit);
}

} // namespace

void check_and_renumber() {
  torvane_state& s = state();
  const torvane_options& o = options();
  common::db_hash& t = s.ped_table;
  float t0 = common::cputime();

  if (s.parents_first) {
    for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
      const std::int32_t y = common::get_el_int(t, "yob");
      common::insert_el_int(t, "stat", y);
      common::insert_el_int(t, "yob", iabs(y));
    }
  }

  std::int64_t walked = 0;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::string anim = common::get_el_char(t, "animID");
    const std::string sire = common::get_el_char(t, "sireID");
    const std::string dam = common::get_el_char(t, "damID");
    const std::int32_t ren = checked_ren(common::get_el_int(t, "ren"));
    const std::int32_t yob = common::get_el_int(t, "yob");
    const std::int32_t upg = common::get_el_int(t, "upg");
    if (yob == 0 && !s.parents_first) {
      rt::print("Some animal does not have YOB and can not be estimated", walked);
      rt::fail("UPG method not suitable, run assuming no YOB");
    }
    if (o.use_upg && upg == 0) {
      rt::write_line(6, "Animal ID: \"" + std::string(common::trim_right(anim)) + "\" does not have an upg code");
      rt::stop();
    }
    const std::int32_t sp = parent_of(anim, sire, yob, true);
    const std::int32_t dp = parent_of(anim, dam, yob, false);
    ped_row& r = s.int_ped(ren);
    r.sire = sp;
    r.dam = dp;
    r.position = s.parents_first ? -1 : iabs(yob);
    if (o.group_type == 1) r.group = iabs(yob) - s.group_offset;
    else if (o.group_type == 2) r.group = iabs(upg) - s.group_offset;
    else r.group = 0;
    ++walked;
    if (o.msglev > 25) rt::print(ren, sp, dp);
  }

  if (o.msglev > 25) {
    rt::print("after renumber by yob");
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const ped_row& r = s.int_ped(i);
      rt::print(i, r.sire, r.dam, r.position, r.group);
    }
  }
  print_seconds(" Elapsed time after checks: ", common::cputime() - t0);

  if (s.parents_first) {
    t0 = common::cputime();
    s.npf = pedigree::parents_first_walk{};
    const std::span<ped_row> rows(s.int_ped.data(), static_cast<std::size_t>(s.n) + 1);
    for (std::int32_t i = 1; i <= s.n; ++i) {
      const bool ok = pedigree::number_parents_first(rows, s.npf, i);
      if (o.msglev > 25) {
        const ped_row& r = s.int_ped(i);
        rt::print("renumbering ", i, r.sire, r.dam, r.position, r.group, ok);
      }
    }
    print_seconds(" Elapsed time for renumber using Parent First: ", common::cputime() - t0);
    report_loops();
  }
}

void write_rnpf() {
  torvane_state& s = state();
  common::db_hash& t = s.ped_table;
  const std::string name = ped_name() + ".rnpf";
  rt::write_line(6, "");
  rt::write_line(6, " Print renumber pedigree file to \"" + name + "\"");
  rt::open(rnpf_unit, name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::text_writer out(rnpf_unit);
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const ped_row& r = s.int_ped(checked_ren(common::get_el_int(t, "ren")));
    for (std::int32_t v : {r.position, s.int_ped(r.sire).position, s.int_ped(r.dam).position,
                           common::get_el_int(t, "yob")}) {
      rt::put_i(out, v, 0);
      out += ' ';
    }
    out += common::trim_right(common::get_el_char(t, "animID"));
    out.end_line();
  }
  out.close();
  rt::close(rnpf_unit);
}

} // namespace torvane
