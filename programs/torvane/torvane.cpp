// Torvane main routine: the steps of a run from the banner to the matings and the list relationships.
#include <algorithm>
#include <string>

#include "common/banner.hpp"
#include "common/cmdline.hpp"
#include "common/db_hash.hpp"
#include "common/filecheck.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "common/options.hpp"
#include "runtime/modules.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "relations.hpp"
#include "torvane.hpp"

namespace torvane {

void torvane_state::reset() { *this = torvane_state{}; }
void torvane_module::reset() { *this = torvane_module{}; }

torvane_module& module() { return rt::module_instance<torvane_module>(); }
torvane_options& options() { return module().opt; }
torvane_state& state() { return module().run; }

namespace {

void print_banner() {
  common::print_banner_box({"", "Torvane - Calculation of Inbreeding Coefficients", "", "2008 - Version 1.38", "",
                            "(Last update:  May 13, 2016)", ""});
}

void register_options() {
  common::add_valid_options(torvane_options_help());
  common::check_cmd_options();
}

// The table of the pedigree and the format its records are dumped with.
void define_ped_table() {
  torvane_state& s = state();
  const int nlen = options().nlen;
  const int words = (nlen + 3) / 4;
  s.record_format = "(3(";
  for (int k = 0; k < words; ++k) s.record_format += "a,";
  s.record_format += "x),6i10)";
  common::db_hash& t = s.ped_table;
  common::init_db(t);
  common::add_fields(t, "animID", "char", nlen);
  common::add_fields(t, "sireID", "char", nlen);
  common::add_fields(t, "damID", "char", nlen);
  for (const char* f : {"ren", "stat", "yob", "upg", "mate", "list"}) common::add_fields(t, f, "int");
  common::set_index(t, "animID");
  if (options().msglev > 0) common::print_db_status(t);
}

// Opens the pedigree and the run's output files; sizes the table from the pedigree's line count.
void open_files() {
  torvane_state& s = state();
  const std::string ped(common::trim_right(options().ped_file));
  s.solinb_name = ped + ".solinb";
  s.errors_name = ped + ".errors";
  s.inbavgs_name = ped + ".inbavgs";
  rt::open(ped_unit, ped, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  if (options().use_yob || options().use_upg) {
    rt::open(inbavgs_unit, s.inbavgs_name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::write_text(inbavgs_unit, ""); // the file exists from the start, empty for method 3
  }
  rt::open(errors_unit, s.errors_name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_text(errors_unit, "");

  common::check_tab_newline(ped_unit);
  std::int64_t lines = 0;
  std::string_view line;
  while (rt::read_line_view(ped_unit, line) == rt::ReadStatus::ok) ++lines;
  // The product in single precision, truncated, as the table was always sized.
  const float cap = 1.8f * static_cast<float>(lines);
  std::int32_t capacity = cap >= 2.0e9f ? 2000000000 : static_cast<std::int32_t>(cap);
  if (capacity < 1) capacity = 1; // an empty pedigree still gets a table
  common::setup_db(s.ped_table, capacity);
  rt::rewind(ped_unit);
}

// Group ranges and arrays (step of the run before renumbering).
void set_up_groups() {
  torvane_state& s = state();
  const torvane_options& o = options();
  if (o.use_yob || o.use_upg) {
    rt::write_line(6, "");
    if (o.use_yob) rt::write(6, "(a,i0,a,i0)", " Min YOB: ", s.min_yob, " - Max YOB: ", s.max_yob);
    if (o.use_upg) rt::write(6, "(a,i0,a,i0)", " Min UPG: ", s.min_upg, " - Max UPG: ", s.max_upg);
  }
  s.ngroups = 0;
  s.group_offset = 0;
  if (o.group_type == 2) {
    s.group_offset = s.min_upg - 1;
    s.ngroups = std::max(0, s.max_upg - s.group_offset);
  } else if (o.group_type == 1) {
    s.group_offset = s.min_yob - 1;
    s.ngroups = std::max(0, s.max_yob - s.group_offset);
  }
  const std::int64_t top = std::max<std::int32_t>(s.ngroups, 1);
  s.group_value.allocate_bounds(0, top, 0.0);
  s.group_sum.allocate_bounds(0, top, 0.0);
  s.group_size.allocate_bounds(0, top, 0);
  s.group_known.allocate_bounds(0, top, 0);
}

// Unknown parents take minus their animal's group; counts the animals of each group.
void assign_groups() {
  torvane_state& s = state();
  for (std::int32_t i = 1; i <= s.n; ++i) {
    ped_row& r = s.int_ped(i);
    // A group outside 1..ngroups (an animal without a year under the parents-first ordering)
    // would make an unknown parent look like an animal: refused as a missing code.
    if (r.group < 1 || r.group > s.ngroups) {
      rt::fail("error not upg code", i);
    }
    if (r.sire == 0) r.sire = -r.group;
    if (r.dam == 0) r.dam = -r.group;
    ++s.group_size(r.group);
  }
}

void print_internal_ids() {
  torvane_state& s = state();
  rt::print("Animals after renumber");
  dump_table(6);
  rt::print("Internal IDs");
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const ped_row& r = s.int_ped(i);
    rt::print(i, r.sire, r.dam, r.position, r.group);
  }
}

} // namespace

void torvane_main() {
  torvane_state& s = state();
  print_banner();
  register_options();
  read_torvane_options();
  const torvane_options& o = options();

  common::missing_parent_codes(o.nlen, true, o.msglev);
  define_ped_table();
  print_fields_to_read();

  s.parents_first = o.method == 3 || o.prnrenped || o.onlyped || !o.use_yob;
  rt::write_line(6, "");
  rt::write_line(6, std::string(" Ordering will be performed by: ") +
                        (s.parents_first ? "Parents with relationships first" : "Year of Birth"));

  open_files();
  read_pedigree();
  if (o.use_matings_lists) read_mating_lists();
  if (o.use_rel_list) read_rel_list();

  set_up_groups();
  s.n = s.nanim;
  s.int_ped.allocate_bounds(0, s.n, ped_row{});
  s.inb.allocate_bounds(0, s.n, -1.0);

  if (o.msglev > 20) {
    rt::write_line(6, "");
    rt::print("Full pedigree");
    dump_table(6);
  }

  check_and_renumber();
  if (o.prnrenped) write_rnpf();
  if (o.onlyped) rt::finish();

  if (o.group_type != 0) {
    if (o.method != 3) assign_groups();
    else rt::write_line(6, " M&L method, no upg code assigned");
  }
  if (o.msglev > 25) print_internal_ids();

  if (o.method == 2) s.rel_memo.reset(s.n);

  if (o.allped) inbreeding_run();
  if (o.use_matings_lists) compute_matings();
  if (o.use_rel_list) list_relationships();
}

} // namespace torvane
