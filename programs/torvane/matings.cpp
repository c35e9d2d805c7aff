// Torvane planned matings: the sire and dam lists, the inbreeding of every mating, the choice of
// the sire of lowest inbreeding for each dam, the pair file and the matings table in fixed columns
// and comma-separated.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_hash.hpp"
#include "common/lines.hpp"
#include "csv.hpp"
#include "runtime/array.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "relations.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

// Smallest positive mating inbreeding before any is met (shown in percent as 999900.000).
constexpr double no_minimum = 9999.0;

constexpr std::string_view no_pedigree = "No pedigree in dam";

// A listed animal met in the table walk: identifier (nlen characters) and internal number.
struct listed_animal {
  std::string id;
  std::int32_t ren = 0;
  bool no_pedigree = false; // dams: both parents unknown (0)
};

// The identifier without trailing blanks, right-aligned in 20 columns (its first 20 characters
// when longer).
void put_a20(rt::text_writer& out, std::string_view text) {
  text = common::trim_right(text);
  if (text.size() < 20) out.append(20 - text.size(), ' ');
  out += text.substr(0, std::min<std::size_t>(text.size(), 20));
}

std::string in_quotes(std::string_view name) {
  std::string q = "\"";
  q.append(name);
  q += '"';
  return q;
}

} // namespace

std::string matings_base(std::string_view sire_file, std::string_view dam_file) {
  const std::string dam = std::filesystem::path(std::string(common::trim_right(dam_file))).filename().string();
  return std::string(common::trim_right(sire_file)) + "_" + dam;
}

void read_mating_lists() {
  const torvane_options& o = options();
  rt::write_line(6, "");
  rt::write_line(6, " Sire and Dam information for matings");
  rt::write_line(6, "");
  check_file_exists(o.sire_file);
  check_file_exists(o.dam_file);
  rt::open(sire_unit, o.sire_file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(dam_unit, o.dam_file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  const std::int32_t nsires = mark_list(sire_unit, "mate", 1, "Error Sire not found in pedigree!!!",
                                        " Sire already added as sire (1) or dam (2): ", false);
  rt::write(6, "(a,i0)", " Number of Sires: ", nsires);
  const std::int32_t ndams = mark_list(dam_unit, "mate", 2, "Error Dam not found in pedigree!!!",
                                       " Dam already added as sire (1) or dam (2): ", false);
  rt::write(6, "(a,i0)", " Number of Dams:  ", ndams);
  rt::close(sire_unit);
  rt::close(dam_unit);
}

void compute_matings() {
  torvane_state& s = state();
  const torvane_options& o = options();
  common::db_hash& t = s.ped_table;
  rt::write_line(6, "");
  rt::print("Calculation matings");

  // Sires and dams in table order.
  std::vector<listed_animal> sires, dams;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::int32_t m = common::get_el_int(t, "mate");
    if (m != 1 && m != 2) continue;
    listed_animal x{common::get_el_char(t, "animID"), current_ren()};
    if (m == 1) {
      sires.push_back(std::move(x));
    } else {
      const ped_row& r = s.int_ped(x.ren);
      x.no_pedigree = r.sire == 0 && r.dam == 0; // a parent replaced by a group is not unknown here
      dams.push_back(std::move(x));
    }
  }
  const std::int64_t ns = static_cast<std::int64_t>(sires.size()), nd = static_cast<std::int64_t>(dams.size());
  const std::string base = matings_base(o.sire_file, o.dam_file);

  std::optional<rt::text_writer> pairs;
  if (o.nrmcoeff) {
    rt::open(nrmcoeff_unit, base + ".nrmcoeff", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    pairs.emplace(nrmcoeff_unit);
    rt::write_line(6, "");
    rt::write_line(6, " NRM coefficients for sires with each dam");
    rt::write_line(6, std::string(" stored in file: ") + in_quotes(base + ".nrmcoeff"));
  }

  // F(s, d) = a(s, d) / 2; the table of all matings only when it is written.
  std::vector<double> sum(sires.size(), 0.0), minimum(sires.size(), no_minimum), maximum(sires.size(), 0.0);
  rt::Matrix<double> f;
  if (o.matings) f.allocate(ns, nd, 0.0);
  for (std::int64_t i = 0; i < ns; ++i) {
    const listed_animal& sire = sires[static_cast<std::size_t>(i)];
    for (std::int64_t j = 0; j < nd; ++j) {
      const listed_animal& dam = dams[static_cast<std::size_t>(j)];
      const double r = rel_coef(sire.ren, dam.ren);
      const double fm = r / 2.0;
      sum[static_cast<std::size_t>(i)] += fm;
      if (fm > 0.0) minimum[static_cast<std::size_t>(i)] = std::min(minimum[static_cast<std::size_t>(i)], fm);
      maximum[static_cast<std::size_t>(i)] = std::max(maximum[static_cast<std::size_t>(i)], fm);
      if (o.matings) f(i + 1, j + 1) = fm;
      if (o.nrmcoeff) append_pair_line(*pairs, sire.id, dam.id, r);
    }
  }
  if (o.nrmcoeff) {
    pairs->close();
    rt::close(nrmcoeff_unit);
  }
  std::vector<double> average(sires.size(), 0.0);
  for (std::size_t i = 0; i < sires.size(); ++i) {
    // Without dams the average is left at 0 rather than 0/0.
    if (nd > 0) average[i] = sum[i] / static_cast<double>(nd) * 100.0;
    minimum[i] *= 100.0;
    maximum[i] *= 100.0;
  }

  std::vector<std::int32_t> assigned(sires.size(), 0);
  if (o.matings) {
    for (double& v : f) v *= 100.0;
    rt::open(matings_unit, base + ".matings", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::open(csv_unit, base + ".matings.csv", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::text_writer out(matings_unit);
    rt::write_line(6, "");
    rt::write_line(6, " Sire with lower inbreeding coefficient (%) with each dam");
    rt::write_line(6, " and inbreeding coeff (%) for each mating");
    rt::write_line(6, std::string(" stored in file: ") + in_quotes(base + ".matings"));

    // Headers; every sire's value of a dam stays on the dam's line however many sires there are.
    put_a20(out, "DamID");
    out += ' ';
    put_a20(out, "SireId_MinInb");
    out += ' ';
    for (const listed_animal& x : sires) put_a20(out, x.id);
    out.end_line();
    const std::string_view titles[2] = {"DamID", "SireId_MinInb"};
    csv_write_text_vector(csv_unit, titles, false);
    for (const listed_animal& x : sires) csv_write_text(csv_unit, x.id, false);
    csv_end_record(csv_unit);

    for (std::int64_t j = 0; j < nd; ++j) {
      const listed_animal& dam = dams[static_cast<std::size_t>(j)];
      const std::span<const double> row(f.col(j + 1), static_cast<std::size_t>(ns));
      // Without sires no sire is chosen: the place stays empty.
      std::string_view chosen = dam.no_pedigree ? no_pedigree : std::string_view();
      if (!dam.no_pedigree && ns > 0) {
        // The first sire in table order among those of the lowest value.
        const std::size_t best = static_cast<std::size_t>(std::min_element(row.begin(), row.end()) - row.begin());
        ++assigned[best];
        chosen = sires[best].id;
      }
      put_a20(out, dam.id);
      out += ' ';
      put_a20(out, chosen);
      out += ' ';
      for (double v : row) rt::put_f(out, v, 20, 3);
      out.end_line();
      csv_write_text(csv_unit, dam.id, false);
      csv_write_text(csv_unit, chosen, false);
      csv_write_double_vector(csv_unit, row);
    }
    out.close();
    rt::close(matings_unit);
    rt::close(csv_unit);
  }

  rt::write_line(6, "");
  rt::write_line(6, o.matings ? " Average, min and max inbreeding coefficients (%) for mates, number off assignments"
                                " of sires with all selected dams"
                              : " Average, min and max inbreeding coefficients (%) for mates of sires with all selected"
                                " dams");
  for (std::size_t i = 0; i < sires.size(); ++i) {
    std::string line = "   ";
    rt::put_i(line, static_cast<std::int64_t>(i + 1), 0);
    line += ' ';
    line += first20(sires[i].id);
    line += ' ';
    for (double v : {average[i], minimum[i], maximum[i]}) rt::put_f(line, v, 10, 3);
    if (o.matings) {
      line += ' ';
      rt::put_i(line, assigned[i], 0);
    }
    rt::write_line(6, line);
  }

  rt::write_line(6, "");
  rt::write_line(6, " Coefficient of relationship between different sires, 1+F for the same sire");
  for (std::size_t a = 0; a < sires.size(); ++a) {
    for (std::size_t b = a; b < sires.size(); ++b) {
      std::string line = std::string("   ") + first20(sires[a].id) + " " + first20(sires[b].id) + " ";
      rt::put_f(line, rel_coef(sires[a].ren, sires[b].ren), 10, 3);
      rt::write_line(6, line);
    }
  }
}

} // namespace torvane
