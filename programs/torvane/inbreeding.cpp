// Torvane inbreeding run: rounds of the recursive methods with group values, the method of
// Meuwissen and Luo, the class distribution and the ".solinb" file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/lines.hpp"
#include "common/timers.hpp"
#include "runtime/format.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "sparse/sparse.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

// Rounds stop when the mean changes by less than this single-precision value.
constexpr float convergence_limit = 1.0e-6f;

void progress(std::int32_t i, std::int32_t n, std::string_view text) {
  if (n <= 1000 || i % (n / 10) != 0) return;
  std::string line = " at";
  rt::put_i(line, (i / (n / 10)) * 10, 5);
  line += text;
  rt::put_i(line, i, 10);
  line += " animals";
  rt::write_line(6, line);
}

std::string group_line(std::int32_t g) {
  const torvane_state& s = state();
  std::string line;
  rt::put_i(line, s.group_offset + g, 5);
  line += ' ';
  rt::put_i(line, s.group_size(g), 10);
  line += ' ';
  rt::put_f(line, s.group_value(g) * 100.0, 10, 3);
  return line;
}

// The largest table of method 2 in slots (the store holds at most three quarters as many pairs):
// 40 pairs an animal, at least 2 Mi slots and at most 128 Mi (100 M pairs).
std::int64_t pair_slots(std::int32_t n) {
  const std::int64_t want = std::int64_t{std::max(n, 1)} * 40 * 4 / 3;
  return std::clamp<std::int64_t>(want, std::int64_t{1} << 21, std::int64_t{1} << 27);
}

void recursive_rounds() {
  torvane_state& s = state();
  const torvane_options& o = options();
  const bool groups = o.group_type != 0;
  const std::int32_t n = s.n;
  std::string title = o.method == 2
      ? " Calculating Inbreeding coefficients with Recursive method (coeff in memory)"
      : " Calculating Inbreeding coefficients with Recursive method";
  if (o.group_type == 1) title += o.method == 2 ? " groups based on: YOB" : " based on: YOB";
  if (o.group_type == 2) title += o.method == 2 ? " groups based on: UPG" : " based on: UPG";
  rt::write_line(6, "");
  rt::write_line(6, title);

  const pedigree::recursion_input in{std::span<const ped_row>(s.int_ped.data(), static_cast<std::size_t>(n) + 1),
                                     std::span<const double>(s.group_value.data(), static_cast<std::size_t>(s.group_value.size())),
                                     o.p_bee};
  const std::span<double> inb(s.inb.data(), static_cast<std::size_t>(s.inb.size()));
  s.group_sum.fill(0.0);
  const int rounds = groups ? o.niter : 1;
  // Method 2 drops the pairs no animal still to come can need, unless the relationships of the
  // lists or matings read the store afterwards with the group values of the last round.
  const bool drop = o.method == 2 && !(groups && (o.use_rel_list || o.use_matings_lists));
  double previous = 0.0;
  for (int round = 1; round <= rounds; ++round) {
    const float t0 = common::cputime();
    if (o.method == 2) s.rel_memo.reset(n);
    if (drop) s.rel_memo.plan(in.ped, pair_slots(n));
    s.inb.fill(-1.0);
    std::copy(s.group_sum.begin(), s.group_sum.end(), s.group_value.begin());
    s.group_sum.fill(0.0);
    s.group_known.fill(0);
    for (std::int32_t i = 1; i <= n; ++i) {
      progress(i, n, " % - ");
      s.rel_memo.at_animal(i);
      if (s.inb(i) == -1.0) s.inb(i) = pedigree::animal_inb(in, inb, i, o.method == 2 ? &s.rel_memo : nullptr);
      const ped_row& r = s.int_ped(i);
      if (groups && r.sire > 0 && r.dam > 0) {
        s.group_sum(r.group) += s.inb(i);
        ++s.group_known(r.group);
        if (o.msglev > 25) rt::print(i, r.position, r.group);
      }
    }
    const float t1 = common::cputime();
    if (o.method == 2 && round == 1) {
      rt::print("Sparse Matrix Coefficients");
      rt::print("       n : ", s.rel_memo.order());
      rt::print("     nel : ", s.rel_memo.slots());
      rt::print("  filled : ", s.rel_memo.filled());
    }
    double sum = 0.0;
    for (std::int32_t i = 1; i <= n; ++i) sum += s.inb(i);
    const double mean = n > 0 ? sum / n : 0.0;

    if (!groups) {
      rt::write_line(6, "");
      std::string line = " Round: " + std::to_string(round) + " elapsed time: ";
      rt::put_f(line, t1 - t0, 12, 5);
      rt::write_line(6, line);
      line = " Average inbreeding (%): ";
      rt::put_f(line, mean * 100.0, 10, 5);
      line += " - # of animals: " + std::to_string(n);
      rt::write_line(6, line);
      break;
    }

    std::copy(s.group_sum.begin(), s.group_sum.end(), s.group_value.begin());
    for (std::int64_t g = s.group_value.lb(); g <= s.group_value.ub(); ++g) {
      if (s.group_size(g) != 0) s.group_value(g) /= s.group_size(g);
      if (s.group_known(g) != 0) s.group_sum(g) /= s.group_known(g);
    }
    const double convergence = std::abs(previous - mean);
    std::string round_line = " Round: " + std::to_string(round) + " elapsed time: ";
    rt::put_f(round_line, t1 - t0, 10, 3);
    round_line += " convergence: ";
    rt::put_f(round_line, convergence, 12, 5);
    std::string avg_line = " Average inbreeding (%): ";
    rt::put_f(avg_line, mean * 100.0, 10, 5);
    avg_line += "  # of  animals: ";
    rt::put_i(avg_line, n, 10);
    rt::write_line(6, "");
    rt::write_line(6, round_line);
    rt::write_line(6, avg_line);

    std::string block = "\n" + round_line + "\n Average inbreeding (%) by YOB\n code   num_anim    avg_inb\n";
    for (std::int32_t g = 1; g <= s.ngroups; ++g)
      if (s.group_size(g) != 0) block += group_line(g) + '\n';
    rt::write_text(inbavgs_unit, block);

    if (convergence < static_cast<double>(convergence_limit)) break;
    previous = mean;
  }
  s.rel_memo.keep_all(); // the lists and matings keep every pair

  if (o.use_yob) {
    rt::write_line(6, "");
    rt::write_line(6, " Average inbreeding (%) by YOB");
    rt::write_line(6, "");
    rt::write_line(6, " code   num_anim    avg_inb");
    rt::write_line(6, " --------------------------");
    for (std::int32_t g = 1; g <= s.ngroups; ++g)
      if (s.group_size(g) != 0) rt::write_line(6, group_line(g));
  }
}

} // namespace

void meuwissen_luo() {
  torvane_state& s = state();
  const std::int32_t n = s.n;
  rt::write_line(6, "");
  rt::write_line(6, " Calculating Inbreeding coefficients with Meuwissen & Luo method");
  // The step runs on several threads: its time is wall-clock time.
  const double t0 = rt::wall_seconds();

  // The parents by position, 1-based: entry p-1 for position p.
  std::vector<std::int32_t> sire(static_cast<std::size_t>(n)), dam(static_cast<std::size_t>(n));
  std::vector<std::uint8_t> placed(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t i = 1; i <= n; ++i) {
    const ped_row& r = s.int_ped(i);
    const std::int32_t p = r.position;
    if (p < 1 || p > n || placed[static_cast<std::size_t>(p)]) {
      rt::fail("Meuwissen & Luo: animal", i, "has position", p, "outside a numbering 1 ..", n);
    }
    placed[static_cast<std::size_t>(p)] = 1;
    const std::int32_t sp = r.sire > 0 ? s.int_ped(r.sire).position : 0;
    const std::int32_t dp = r.dam > 0 ? s.int_ped(r.dam).position : 0;
    // The recurrence needs parents before progeny.
    if (sp >= p || dp >= p) {
      rt::fail("Meuwissen & Luo: animal", i, "is numbered before a parent");
    }
    sire[static_cast<std::size_t>(p) - 1] = sp;
    dam[static_cast<std::size_t>(p) - 1] = dp;
  }
  placed = {};
  if (options().msglev > 25) {
    for (std::int32_t k = 1; k <= n; ++k)
      rt::write(6, "(3i10)", k, sire[static_cast<std::size_t>(k) - 1], dam[static_cast<std::size_t>(k) - 1]);
  }

  std::vector<double> f(static_cast<std::size_t>(n) + 1, 0.0); // F by position
  pedigree::ml_settings settings;
  // Progress lines as the animals processed pass each tenth.
  settings.progress = [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = first; k <= last; ++k) progress(static_cast<std::int32_t>(k), n, "% - ");
  };
  pedigree::inbreeding_ml(sire, dam, f, settings);

  // Later steps read the coefficients by internal number. F is 1 + F minus 1 (a sum over the
  // ancestors less one), so an animal whose F is 0 comes out as a rounding residue of either sign;
  // a value below the rounding of that sum is 0, as classes and ".solinb" show it.
  const double residue = ml_rounding(n);
  for (std::int32_t i = 1; i <= n; ++i) {
    const double fi = f[static_cast<std::size_t>(s.int_ped(i).position)];
    s.inb(i) = std::fabs(fi) < residue ? 0.0 : fi;
  }
  rt::print(" Elapsed time M&L: ", static_cast<float>(rt::wall_seconds() - t0));
}

double ml_rounding(std::int64_t n) {
  // Each F sums at most n terms of at most 2 (their total is 1 + F): the rounding of the sum and of
  // the terms stays below 4 n units of the last place of 1.
  return 4.0 * static_cast<double>(std::max<std::int64_t>(n, 1)) * std::numeric_limits<double>::epsilon();
}

int inbreeding_class(double f) {
  if (f == 0.0) return 1;
  if (f > 0.0 && f <= 0.0625) return 2;
  if (f > 0.0625 && f <= 0.125) return 3;
  if (f > 0.125 && f <= 0.1875) return 4;
  if (f > 0.1875 && f <= 0.25) return 5;
  if (f > 0.25) return 6;
  return 0;
}

void class_distribution() {
  torvane_state& s = state();
  static const char* labels[6] = {"              =  0.00", "         0.00 -  6.25", "         6.25 - 12.50",
                                  "        12.50 - 18.75", "        18.75 - 25.00", "              > 25.00"};
  std::int64_t count[7] = {};
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const double f = s.inb(i);
    const int c = inbreeding_class(f);
    if (c == 0) {
      rt::print("Error class not assigned", f);
      // The animal, by its identifier in the pedigree file.
      common::db_hash& t = s.ped_table;
      for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next"))
        if (common::get_el_int(t, "ren") == i) {
          rt::write_line(6, " for animal " + std::string(common::trim_right(common::get_el_char(t, "animID"))) +
                                " of file " + std::string(common::trim_right(options().ped_file)));
          break;
        }
      rt::stop();
    }
    ++count[c];
  }
  rt::write_line(6, "");
  rt::write_line(6, " Distribution of animals by inbreeding coefficients");
  rt::write_line(6, "");
  rt::write_line(6, " Inbreeding (%) class        N       %");
  rt::write_line(6, " -------------------------------------");
  for (int c = 1; c <= 6; ++c) {
    std::string line = labels[c - 1];
    line += ' ';
    rt::put_i(line, count[c], 8);
    // The share in single precision, as it was always printed.
    const float pct = s.n > 0 ? static_cast<float>(count[c]) / static_cast<float>(s.n) * 100.0f : 0.0f;
    rt::put_f(line, pct, 8, 2);
    rt::write_line(6, line);
  }
}

void write_solinb() {
  torvane_state& s = state();
  common::db_hash& t = s.ped_table;
  std::string name = s.solinb_name;
  name.resize(std::max<std::size_t>(name.size(), file_name_len), ' ');
  rt::write_line(6, "");
  rt::write_line(6, " Creating output file: " + name);
  rt::open(solinb_unit, s.solinb_name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::text_writer out(solinb_unit);
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::size_t start = out.size();
    out += common::get_el_char(t, "animID");
    out += ' ';
    const std::int32_t ren = common::get_el_int(t, "ren");
    if (ren < 1 || ren > s.n) {
      rt::fail("Internal number out of range:", ren, "animals:", s.n);
    }
    rt::put_f(out, s.inb(ren), 10, 7);
    out += '\n';
    if (options().msglev > 25) rt::write_text(6, out.text().substr(start));
    out.flush_if_full();
  }
  out.close();
  rt::close(solinb_unit);
}

void inbreeding_run() {
  if (options().method == 3) meuwissen_luo();
  else recursive_rounds();
  class_distribution();
  write_solinb();
}

} // namespace torvane
