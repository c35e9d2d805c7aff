// Torvane inbreeding run: rounds of the recursive methods with group values, the method of
// Meuwissen and Luo, the class distribution and the ".solinb" file.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/db_hash.hpp"
#include "common/lines.hpp"
#include "common/timers.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/sparse.hpp"
#include "torvane.hpp"

namespace torvane {

namespace {

// Rounds stop when the mean changes by less than this single-precision value.
constexpr float convergence_limit = 1.0e-6f;

// The set of ancestors still to visit in Meuwissen and Luo: positions as bits, with a summary
// level per 64 words above, so that the largest pending position (the next ancestor to visit,
// every one after all its descendants) is found in a few steps whatever the number pending.
// Updates touch every level without tests, which costs less than the mispredicted branches of
// stopping early.
class pending_set {
public:
  explicit pending_set(std::int64_t n) {
    std::int64_t bits = n + 1;
    do {
      const std::int64_t words = (bits + 63) / 64;
      level_.emplace_back(static_cast<std::size_t>(words), 0);
      bits = words;
    } while (bits > 1);
  }
  // Adds p (p >= 1); nothing changes when it is pending already.
  void insert(std::int64_t p) {
    for (auto& w : level_) {
      w[static_cast<std::size_t>(p >> 6)] |= std::uint64_t{1} << (p & 63);
      p >>= 6;
    }
  }
  // Removes and returns the largest pending position; 0 when none is pending.
  std::int64_t pop_max() {
    if (level_.back()[0] == 0) return 0;
    std::int64_t p = 0;
    for (std::size_t k = level_.size(); k-- > 0;)
      p = p * 64 + (63 - std::countl_zero(level_[k][static_cast<std::size_t>(p)]));
    std::int64_t q = p;
    bool emptied = true; // the word below lost its last bit
    for (auto& w : level_) {
      std::uint64_t& word = w[static_cast<std::size_t>(q >> 6)];
      word &= ~(static_cast<std::uint64_t>(emptied) << (q & 63));
      emptied = word == 0;
      q >>= 6;
    }
    return p;
  }

private:
  std::vector<std::vector<std::uint64_t>> level_;
};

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

void recursive_rounds() {
  torvane_state& s = state();
  const torvane_options& o = s.opt;
  const bool groups = o.group_type != 0;
  const std::int32_t n = s.n;
  std::string title = o.method == 2
      ? " Calculating Inbreeding coefficients with Recursive method (coeff in memory)"
      : " Calculating Inbreeding coefficients with Recursive method";
  if (o.group_type == 1) title += o.method == 2 ? " groups based on: YOB" : " based on: YOB";
  if (o.group_type == 2) title += o.method == 2 ? " groups based on: UPG" : " based on: UPG";
  rt::write_line(6, "");
  rt::write_line(6, title);

  s.group_sum.fill(0.0);
  const int rounds = groups ? o.niter : 1;
  double previous = 0.0;
  for (int round = 1; round <= rounds; ++round) {
    const float t0 = common::cputime();
    if (o.method == 2) sparse::init_hashm(s.rel_memo, n);
    s.inb.fill(-1.0);
    std::copy(s.group_sum.begin(), s.group_sum.end(), s.group_value.begin());
    s.group_sum.fill(0.0);
    s.group_known.fill(0);
    for (std::int32_t i = 1; i <= n; ++i) {
      progress(i, n, " % - ");
      if (s.inb(i) == -1.0) s.inb(i) = o.method == 2 ? animal_inb_memo(i) : animal_inb(i);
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
      rt::print("       n : ", s.rel_memo.n);
      rt::print("     nel : ", s.rel_memo.size);
      rt::print("  filled : ", s.rel_memo.filled);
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
  const float t0 = common::cputime();

  // Per position: the ordered parents' positions (S the larger), the part of the current
  // animal's path weight that reached it (L) and its within-family variance (Dv).
  struct node {
    std::int32_t S = 0, D = 0;
    double L = 0.0, Dv = 0.0;
  };
  std::vector<node> a(static_cast<std::size_t>(n) + 1);
  std::vector<double> f(static_cast<std::size_t>(n) + 1, 0.0); // F by position; 0 an unknown parent
  f[0] = -1.0;
  std::vector<std::uint8_t> placed(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t i = 1; i <= n; ++i) {
    const ped_row& r = s.int_ped(i);
    const std::int32_t p = r.position;
    if (p < 1 || p > n || placed[static_cast<std::size_t>(p)]) {
      rt::print("Meuwissen & Luo: animal", i, "has position", p, "outside a numbering 1 ..", n);
      rt::stop();
    }
    placed[static_cast<std::size_t>(p)] = 1;
    node& x = a[static_cast<std::size_t>(p)];
    x.S = r.sire > 0 ? s.int_ped(r.sire).position : 0;
    x.D = r.dam > 0 ? s.int_ped(r.dam).position : 0;
    // The recurrence needs parents before progeny.
    if (x.S >= p || x.D >= p) {
      rt::print("Meuwissen & Luo: animal", i, "is numbered before a parent");
      rt::stop();
    }
  }
  placed = {};
  if (s.opt.msglev > 25) {
    for (std::int32_t k = 1; k <= n; ++k) rt::write(6, "(3i10)", k, a[static_cast<std::size_t>(k)].S, a[static_cast<std::size_t>(k)].D);
  }

  pending_set pending(n);
  std::int32_t last_s = -1, last_d = -1;
  double last_f = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    progress(i, n, "% - ");
    node& x = a[static_cast<std::size_t>(i)];
    const std::int32_t sp = std::max(x.S, x.D), dp = std::min(x.S, x.D);
    x.S = sp;
    x.D = dp;
    x.Dv = 0.5 - 0.25 * (f[static_cast<std::size_t>(sp)] + f[static_cast<std::size_t>(dp)]);
    if (sp == 0 || dp == 0) {
      f[static_cast<std::size_t>(i)] = 0.0;
      continue;
    }
    // Full sibs met one after the other repeat the same sums: take the value already computed.
    if (sp == last_s && dp == last_d) {
      f[static_cast<std::size_t>(i)] = last_f;
      continue;
    }
    last_s = sp;
    last_d = dp;
    x.L = 1.0;
    double fi = -1.0;
    std::int64_t j = i;
    do {
      node& y = a[static_cast<std::size_t>(j)];
      const double l = y.L;
      if (y.S > 0) {
        pending.insert(y.S);
        a[static_cast<std::size_t>(y.S)].L += 0.5 * l;
        if (y.D > 0) {
          pending.insert(y.D);
          a[static_cast<std::size_t>(y.D)].L += 0.5 * l;
        }
      }
      fi += l * l * y.Dv;
      y.L = 0.0;
      j = pending.pop_max();
    } while (j != 0);
    f[static_cast<std::size_t>(i)] = fi;
    last_f = fi;
  }
  a = {};

  // Later steps read the coefficients by internal number.
  for (std::int32_t i = 1; i <= n; ++i) s.inb(i) = f[static_cast<std::size_t>(s.int_ped(i).position)];
  rt::print(" Elapsed time M&L: ", common::cputime() - t0);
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
  std::string out;
  for (bool more = common::move_rec(t, "first"); more; more = common::move_rec(t, "next")) {
    const std::size_t start = out.size();
    out += common::get_el_char(t, "animID");
    out += ' ';
    const std::int32_t ren = common::get_el_int(t, "ren");
    if (ren < 1 || ren > s.n) {
      rt::print("Internal number out of range:", ren, "animals:", s.n);
      rt::stop();
    }
    rt::put_f(out, s.inb(ren), 10, 7);
    out += '\n';
    if (s.opt.msglev > 25) rt::write_text(6, std::string_view(out).substr(start));
    if (out.size() > (1u << 20)) {
      rt::write_text(solinb_unit, out);
      out.clear();
    }
  }
  rt::write_text(solinb_unit, out);
  rt::close(solinb_unit);
}

void inbreeding_run() {
  if (state().opt.method == 3) meuwissen_luo();
  else recursive_rounds();
  class_distribution();
  write_solinb();
}

} // namespace torvane
