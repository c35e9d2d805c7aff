// Torvane relationships of listed animals: the relationship coefficient by the run's method, the
// list reader shared with the matings lists, and the pair file and summary of a list.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/identifiers.hpp"
#include "common/lines.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "relations.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

// Smallest positive coefficient before any is met.
constexpr double no_minimum = 9999.0;

} // namespace

// Wraps the run's pedigree rows, group values and p_bee as views on each call, so it works with
// whatever the state holds at that moment. i and j are internal numbers. The inbreeding vector is
// handed over writable, and method 2 also passes its pair store; the other methods pass null.
double rel_coef(std::int32_t i, std::int32_t j) {
  torvane_state& s = state();
  const pedigree::recursion_input in{
      std::span<const ped_row>(s.int_ped.data(), static_cast<std::size_t>(s.int_ped.size())),
      std::span<const double>(s.group_value.data(), static_cast<std::size_t>(s.group_value.size())), options().p_bee};
  const std::span<double> inb(s.inb.data(), static_cast<std::size_t>(s.inb.size()));
  return pedigree::rel_coef(in, inb, i, j, options().method == 2 ? &s.rel_memo : nullptr);
}

// Reads the record the table currently stands on, so a successful move_rec or find_rec must come
// first. The range check matters because callers use the number as an index into the 1-based
// pedigree rows.
std::int32_t current_ren() {
  const std::int32_t ren = common::get_el_int(state().ped_table, "ren");
  if (ren < 1 || ren > state().n) {
    rt::fail("Internal number out of range:", ren, "animals:", state().n);
  }
  return ren;
}

// Returns how many animals were marked; an unknown or already marked identifier ends the run.
// Finding the identifier also positions the table, so the mark is read from and written to that
// animal's record.
std::int32_t mark_list(int unit, std::string_view field, std::int32_t value, std::string_view not_found,
                       std::string_view marked, bool trim_marked) {
  common::db_hash& t = state().ped_table;
  std::int32_t count = 0;
  std::string id;
  while (common::read_list_id(unit, options().nlen, id, state().words)) {
    if (!common::find_rec(t, id)) {
      // One blank between the message and the identifier (a list-directed line would join them).
      rt::fail(std::string(not_found) + " " + id);
    }
    const std::int32_t mark = common::get_el_int(t, field);
    // Any earlier mark counts, not just the same value. The sire and dam lists share the field
    // "mate", so an animal marked 1 as a sire fails when the dam list names it, and the message
    // shows that 1.
    if (mark != 0) {
      rt::fail(trim_marked ? common::trim_right(id) : std::string_view(id), marked, mark);
    }
    common::insert_el_int(t, field, value);
    ++count;
  }
  return count;
}

void append_pair_line(rt::text_writer& out, std::string_view id1, std::string_view id2, double a) {
  out += common::trim_right(id1);
  out += ' ';
  out += common::trim_right(id2);
  out += ' ';
  rt::put_f(out, a, 10, 3);
  out.end_line();
}

// Pads or cuts to exactly 20 characters to keep the summary columns aligned; longer identifiers
// that differ only after the 20th look the same there.
std::string first20(std::string_view id) {
  std::string s(id.substr(0, std::min<std::size_t>(id.size(), 20)));
  s.resize(20, ' ');
  return s;
}

void read_rel_list() {
  const torvane_options& o = options();
  rt::write_line(6, "");
  rt::write_line(6, " Individual information to calculate relationship");
  rt::write_line(6, "");
  check_file_exists(o.list_file);
  rt::open(list_unit, o.list_file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  const std::int32_t count = mark_list(list_unit, "list", 1, "Error Individual from list not found in pedigree!!!",
                                       " Sire already added: ", true);
  rt::write(6, "(a,i0)", " Number of Individuals in List: ", count);
  rt::close(list_unit);
}

// Needs the marks set by read_rel_list. Every ordered pair is computed, an animal with itself
// included, so 3 listed animals give 9 lines in the pair file.
void list_relationships() {
  torvane_state& s = state();
  common::db_hash& t = s.ped_table;
  rt::write_line(6, "");
  rt::print("Calculation relationship for a list of individuals");

  // The listed animals in table order.
  std::vector<std::int32_t> ren;
  std::vector<std::string> ids;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    if (common::get_el_int(t, "list") != 1) continue;
    ren.push_back(current_ren());
    ids.push_back(common::get_el_char(t, "animID"));
  }
  const std::size_t m = ren.size();

  const std::string name = std::string(common::trim_right(options().list_file)) + ".nrmcoeff";
  rt::open(nrmcoeff_unit, name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(6, "");
  rt::write_line(6, " NRM coefficients for list of animals ");
  rt::write_line(6, " stored in file: \"" + name + "\"");

  std::vector<double> sum(m, 0.0), smallest(m, no_minimum), largest(m, 0.0);
  rt::text_writer out(nrmcoeff_unit);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const double r = rel_coef(ren[i], ren[j]);
      // An animal's relationship with itself goes to the pair file but stays out of its summary.
      if (i != j) {
        sum[i] += r;
        // Zero relationships are passed over here but still lower the average. With 4 animals and
        // values 0, 0.5 and 0.3 to the others, the smallest is 0.3, the largest 0.5 and the
        // average 0.8 / 4 = 0.2.
        if (r > 0.0) smallest[i] = std::min(smallest[i], r);
        largest[i] = std::max(largest[i], r);
      }
      if (options().nrmcoeff) append_pair_line(out, ids[i], ids[j], r);
    }
  }
  out.close();
  rt::close(nrmcoeff_unit);

  rt::write_line(6, "");
  rt::write_line(6, " Average, min and max relationship coefficients for list of animals");
  for (std::size_t k = 0; k < m; ++k) {
    // The start value is still there only when no positive relationship was met, so the exact
    // comparison is enough.
    if (smallest[k] == no_minimum) smallest[k] = 0.0;
    // The animal itself counts in the divisor, not in the sum.
    const double average = sum[k] / static_cast<double>(m);
    std::string line = "   ";
    rt::put_i(line, static_cast<std::int64_t>(k + 1), 0);
    line += ' ';
    line += first20(ids[k]);
    line += ' ';
    for (double v : {average, smallest[k], largest[k]}) rt::put_f(line, v, 10, 3);
    rt::write_line(6, line);
  }
}

} // namespace torvane
