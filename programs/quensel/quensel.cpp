// Quensel's run: the model and its OPTION, the equation numbering, the solutions file, and the
// two passes over the data (fitted values and residuals; animal solutions per record).
#include "quensel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/equations.hpp"
#include "common/options.hpp"
#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "common/print_model.hpp"
#include "runtime/rt.hpp"

namespace quensel {

namespace {

constexpr int data_unit = 11, yhat_unit = 13, bvs_unit = 14, bvs2_unit = 15;
// Solutions of an effect past which the table is read with its loads started ahead.
constexpr std::int64_t large_effect = std::int64_t(1) << 16;

std::size_t slot(std::int32_t e, std::int32_t t) {
  const quensel_state& s = state();
  return static_cast<std::size_t>((e - 1) * s.ntrait + (t - 1));
}

// The positions a record is read at: observations, weight, effects and nesting effects; those
// whose values are truncated to levels (cross-classified effects, nesting effects, the identifier
// effect of the first pass) marked.
record_layout layout_of(const common::parfile_model& m, std::int32_t id_effect) {
  record_layout lay;
  std::vector<std::pair<std::int64_t, bool>> p;
  auto add = [&](std::int64_t position, bool level) {
    if (position >= 1) p.push_back({position, level});
  };
  add(m.weight_pos, false);
  for (std::int32_t t = 1; t <= m.ntrait; ++t) add(m.obs_pos(t), false);
  for (std::int32_t e = 1; e <= m.neff; ++e)
    for (std::int32_t t = 1; t <= m.ntrait; ++t) {
      add(m.eff_pos(e, t), m.eff_type(e) == 0 || (e == id_effect && t == 1));
      if (m.eff_type(e) == 1) add(m.nest_pos(e, t), true);
    }
  std::sort(p.begin(), p.end());
  for (const auto& [position, level] : p) {
    if (!lay.used.empty() && lay.used.back() == position) {
      lay.level.back() = lay.level.back() || level;
      continue;
    }
    lay.used.push_back(position);
    lay.level.push_back(level);
  }
  lay.reclen = lay.used.empty() ? 0 : lay.used.back();
  return lay;
}

// The identifier effect of the first pass: the last effect of random type 3, 4 or 5.
std::int32_t identifier_effect(const common::parfile_model& m) {
  std::int32_t id = 0;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    const auto type = m.rnd_type(e);
    if (type == common::rnd_add_animal || type == common::rnd_add_an_upg || type == common::rnd_add_an_upginb) id = e;
  }
  return id;
}

// Reads "solutions" (a header line, then trait, effect, level and solution per line) into sol.
void read_solutions() {
  quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  // Equation 1 is where a missing level points (with coefficient 0): it exists even when no
  // effect has a level.
  s.sol.assign(static_cast<std::size_t>(std::max<std::int64_t>(s.equations.neq, 1) + 1), 0.0);
  common::solutions_reading how;
  how.one_line = true;
  how.no_header = "end of file in file: solutions, line 1";
  how.unreadable = how.cut_short = "solutions line does not read: ";
  how.outside = [](const common::solution_record& r, std::string_view, std::int64_t, std::int64_t, const std::string& where) {
    rt::fail("solution outside the model (trait " + std::to_string(r.trait) + ", effect " + std::to_string(r.effect) +
             ", level " + std::to_string(r.level) + "): " + where);
  };
  const std::int64_t given =
      common::read_solutions_file("solutions", m, s.equations, std::span<double>(s.sol).subspan(1), how);
  // A model with equations needs solutions (one without any can only have the header line).
  if (s.equations.neq > 0) common::require_records(given, "solutions after the header line", "solutions");
  rt::print("solutions read from file: solutions");
}

void put_value(std::string& out, double v) { rt::put_f(out, v, 14, 6); }

// The identifier a record value gives: its truncation, held to the 64-bit range (I10 then writes
// asterisks for what does not fit); a value that is not a number gives 0.
std::int64_t identifier(float v) {
  if (!(v == v)) return 0;
  if (std::fabs(v) >= 9.0e18f) return v > 0 ? INT64_MAX : INT64_MIN;
  return static_cast<std::int64_t>(v);
}
} // namespace

quensel_module& module() { return rt::module_instance<quensel_module>(); }
quensel_settings& settings() { return module().settings; }
quensel_state& state() { return module().run; }

void quensel_main() {
  quensel_state& s = state();
  common::read_parfile();
  const common::parfile_model& m = common::parfile();
  rt::print("");
  s.ntrait = m.ntrait;
  s.neff = m.neff;
  s.datafile = m.datafile;

  // OPTION include_effects: effect numbers read as integers.
  int n = 0;
  std::vector<float> vals(30);
  std::vector<std::string> words(30);
  common::getoption("include_effects", n, vals, words, false, 20);
  std::vector<std::int32_t> inc;
  for (int k = 0; k < std::min(n, 30); ++k) {
    std::int32_t v = 0;
    if (rt::read_free_text(words[k], v) != rt::ReadStatus::ok)
      rt::io_fail("include_effects value does not read as an integer: \"" + words[k] + "\" in file: " +
                  m.parfile_name);
    if (v < 1 || v > m.neff) {
      rt::fail("include_effects value " + std::to_string(v) + " is not an effect of the model (1-" +
               std::to_string(m.neff) + ") in file " + m.parfile_name);
    }
    inc.push_back(v);
  }
  if (!inc.empty()) rt::print("*** include effets to predict Yhat n, effects ", static_cast<std::int32_t>(inc.size()), inc);

  common::print_model("Quensel 1.3");

  // Record length and equations.
  s.layout = layout_of(m, identifier_effect(m));
  const std::int64_t reclen = s.layout.reclen;
  s.equations = common::effect_equations(m);
  s.plan = common::effect_plans(m, s.equations, [&](std::int32_t position) { return s.layout.slot_of(position); });
  // A table of solutions larger than the caches close to a core is read at random.
  for (const common::effect_plan& p : s.plan)
    if (p.level >= 0 && static_cast<std::int64_t>(p.nlev) * m.ntrait >= large_effect) s.large.push_back(p);
  rt::print("Data record length = ", static_cast<std::int32_t>(reclen));
  rt::print("# equations = ", s.equations.neq);

  std::vector<bool>& include = settings().include;
  include.assign(static_cast<std::size_t>(m.neff + 1), inc.empty());
  if (!inc.empty()) {
    for (auto e : inc) include[e] = true;
    std::vector<rt::Item> flags = rt::items("*** effets to include in Yhat (T/F): ");
    for (std::int32_t e = 1; e <= m.neff; ++e) flags.push_back(rt::Item::of(static_cast<bool>(include[e])));
    rt::write_text(6, rt::list_line(flags));
  }

  rt::open(data_unit, m.datafile, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  read_solutions();
  predict_records(data_unit);
  write_animal_solutions(data_unit);
}

void predict_records(int unit) {
  quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    const auto type = m.rnd_type(e);
    if (type == common::rnd_add_animal || type == common::rnd_add_an_upg || type == common::rnd_add_an_upginb)
      rt::print("Animal Effect: ", e);
  }
  const std::int32_t id_effect = identifier_effect(m);
  const std::int32_t id_slot = id_effect > 0 ? s.layout.slot_of(m.eff_pos(id_effect, 1)) : -1;
  rt::open(yhat_unit, "yhat_residual", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::print("y(s), yhat(s), residual(s) in written in \"yhat_residual\" file");

  const std::int32_t nt = s.ntrait;
  std::vector<std::int32_t> obs_slot(static_cast<std::size_t>(nt) + 1);
  for (std::int32_t t = 1; t <= nt; ++t) obs_slot[t] = s.layout.slot_of(m.obs_pos(t));
  const std::int32_t weight_slot = s.layout.slot_of(m.weight_pos);
  const float missing = static_cast<float>(m.missing_value);
  const std::vector<bool>& include = settings().include;

  // Per record and trait: ya, yhat and 1 when the observation counts (it is not missing).
  auto compute = [&](const record& r, decoded& d, pass_output& out, record_error& err) {
    if (!decode_record(r, d, err)) return false;
    if (id_slot >= 0 && r.inexact[id_slot]) {
      err = {false, "level of effect " + std::to_string(id_effect) + " not held exactly in single precision in file " +
                        s.datafile + ", line " + std::to_string(r.line)};
      return false;
    }
    const double w = weight_slot >= 0 ? static_cast<double>(r.value[weight_slot]) : 1.0;
    d.work.resize(3 * static_cast<std::size_t>(nt));
    float* a = d.work.data();
    float* h = a + nt;
    float* e = h + nt;
    for (std::int32_t t = 1; t <= nt; ++t) {
      const float y = obs_slot[t] >= 0 ? r.value[obs_slot[t]] : 0.0f;
      float& ya_t = a[t - 1];
      float& yh_t = h[t - 1];
      float& e_t = e[t - 1];
      ya_t = yh_t = e_t = y;
      bool counted = false;
      if (y != missing) {
        for (std::int32_t f = 1; f <= s.neff; ++f) {
          const std::size_t k = slot(f, t);
          const double c = d.coef[k] * w * s.sol[static_cast<std::size_t>(d.eq[k])];
          if (include[f]) e_t = static_cast<float>(static_cast<double>(e_t) - c);
          else ya_t = static_cast<float>(static_cast<double>(ya_t) - c);
        }
        yh_t = y - e_t;
        counted = true;
      }
      out.stats.push_back(ya_t);
      out.stats.push_back(yh_t);
      out.stats.push_back(counted ? 1.0f : 0.0f);
    }
    const std::int64_t id = id_slot >= 0 ? identifier(r.value[id_slot]) : r.number;
    std::string& o = out.text[0];
    rt::put_i(o, id, 10);
    int written = 0;
    for (const float* x : {a, h, e})
      for (std::int32_t t = 0; t < nt; ++t) {
        // (i10,30f14.6): past 30 values the format starts a new line.
        if (written == 30) {
          o.push_back('\n');
          written = 0;
        }
        put_value(o, x[t]);
        ++written;
      }
    o.push_back('\n');
    return true;
  };

  std::vector<double> cnt(nt + 1), sy(nt + 1), syh(nt + 1), syy(nt + 1), syhyh(nt + 1), syyh(nt + 1);
  std::int64_t records = 0;
  auto ordered = [&](const float* st) {
    ++records;
    for (std::int32_t t = 1; t <= nt; ++t) {
      const float ya = st[3 * (t - 1)], yhat = st[3 * (t - 1) + 1];
      if (st[3 * (t - 1) + 2] == 0.0f) continue;
      // The products in single precision, the sums in double precision.
      cnt[t] += 1;
      sy[t] += ya;
      syh[t] += yhat;
      syy[t] += ya * ya;
      syhyh[t] += yhat * yhat;
      syyh[t] += ya * yhat;
    }
  };
  const int units[2] = {yhat_unit, -1};
  record_pass(unit, units, 3 * nt, compute, ordered, std::size_t(8) << 20, prefetch_solutions);
  rt::close(yhat_unit);
  common::require_records(records, "data records", s.datafile);
  rt::print(records, "records read");
  for (std::int32_t t = 1; t <= nt; ++t) {
    const double k = cnt[t];
    const double vy = k > 1 ? (syy[t] - sy[t] * sy[t] / k) / (k - 1) : 0.0;
    const double vyh = k > 1 ? (syhyh[t] - syh[t] * syh[t] / k) / (k - 1) : 0.0;
    const double cov = k > 1 ? (syyh[t] - sy[t] * syh[t] / k) / (k - 1) : 0.0;
    const double corr = vy > 0 && vyh > 0 ? cov / std::sqrt(vy * vyh) : 0.0;
    rt::print("Trait: ", t, static_cast<std::int64_t>(k));
    rt::print("   mean Y       ", k > 0 ? sy[t] / k : 0.0, " var Y        ", vy);
    rt::print("   mean Yhat    ", k > 0 ? syh[t] / k : 0.0, " var Yhat     ", vyh);
    rt::print("   cov (Y,Yhat) ", cov, " corr (Y,Yhat)", corr);
  }
}

void write_animal_solutions(int unit) {
  quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  std::int32_t animal = 0;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    switch (m.rnd_type(e)) {
      case common::rnd_add_animal: case common::rnd_add_an_upg: case common::rnd_add_an_upginb:
      case common::rnd_add_sire: case common::rnd_add_an_usym:
        animal = e;
        break;
      case common::rnd_fixed: case common::rnd_diagonal: case common::rnd_par_domin:
        break;
      default:
        rt::print("unimplemented random type", m.rnd_type(e));
    }
  }
  if (animal == 0) {
    rt::fail("animal effect not found");
  }
  rt::open(bvs_unit, "bvs.dat", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::open(bvs2_unit, "bvs2.dat", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  const std::int32_t group = std::max(1, m.rnd_group(animal));
  const rt::Matrix<double>& G = m.G(animal);
  const std::vector<bool>& include = settings().include;

  auto compute = [&](const record& r, decoded& d, pass_output& out, record_error& err) {
    if (!decode_record(r, d, err)) return false;
    std::string& b1 = out.text[0];
    std::string& b2 = out.text[1];
    rt::put_i(b2, d.level[slot(animal, 1)], 8);
    for (std::int32_t j = 1; j <= group && animal + j - 1 <= s.neff; ++j) {
      const std::int32_t f = animal + j - 1;
      if (!include[f]) continue;
      for (std::int32_t t = 1; t <= s.ntrait; ++t) {
        const std::int32_t row = (j - 1) * s.ntrait + t;
        if (G(row, row) == 0) continue;
        const std::size_t k = slot(f, t);
        // A record without a level for the effect has no solution of its own: 0 is written.
        const double v = d.level[k] == 0 ? 0.0 : s.sol[static_cast<std::size_t>(d.eq[k])];
        rt::put_i(b1, t, 3);
        rt::put_i(b1, f, 3);
        rt::put_i(b1, d.level[k], 8);
        put_value(b1, v);
        b1.push_back('\n');
        put_value(b2, v);
      }
    }
    b2.push_back('\n');
    return true;
  };
  const int units[2] = {bvs_unit, bvs2_unit};
  record_pass(unit, units, 0, compute, [](const float*) {}, std::size_t(8) << 20, prefetch_solutions);
  rt::print("wrote bvs for animals in data in file \"bvs.dat\"");
}

} // namespace quensel
