// Quensel's run: the model and its OPTION, the equation numbering, the solutions file, and the
// two passes over the data (fitted values and residuals; animal solutions per record).
#include "quensel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/options.hpp"
#include "common/parfile.hpp"
#include "common/print_model.hpp"
#include "runtime/rt.hpp"

namespace quensel {

namespace {

constexpr int data_unit = 11, sol_unit = 12, yhat_unit = 13, bvs_unit = 14, bvs2_unit = 15;

std::size_t slot(std::int32_t e, std::int32_t t) {
  const quensel_state& s = state();
  return static_cast<std::size_t>((e - 1) * s.ntrait + (t - 1));
}

// Reads "solutions": a header line, then trait, effect, level and solution per line.
void read_solutions() {
  quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  // Equation 1 is where a missing level points (with coefficient 0): it exists even when no
  // effect has a level.
  s.sol.assign(static_cast<std::size_t>(std::max<std::int64_t>(s.neq, 1) + 1), 0.0);
  rt::open(sol_unit, "solutions", {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string line;
  if (rt::read_line(sol_unit, line) != rt::ReadStatus::ok) rt::io_fail("end of file in file: solutions, line 1");
  for (std::int64_t lineno = 2; rt::read_line(sol_unit, line) == rt::ReadStatus::ok; ++lineno) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::int32_t t = 0, e = 0;
    std::int64_t l = 0;
    double v = 0;
    if (rt::read_free_text(line, t, e, l, v) != rt::ReadStatus::ok) {
      rt::print("solutions line does not read: file solutions, line " + std::to_string(lineno));
      rt::stop();
    }
    if (t < 1 || t > s.ntrait || e < 1 || e > s.neff || l < 1 || l > m.nlev(e)) {
      rt::print("solution outside the model (trait " + std::to_string(t) + ", effect " + std::to_string(e) +
                ", level " + std::to_string(l) + "): file solutions, line " + std::to_string(lineno));
      rt::stop();
    }
    s.sol[static_cast<std::size_t>(s.first[e] + (l - 1) * s.ntrait + t)] = v;
  }
  rt::close(sol_unit);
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

quensel_state& state() {
  static quensel_state s;
  return s;
}

void quensel_main() {
  state().reset();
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
      rt::print("include_effects value " + std::to_string(v) + " is not an effect of the model (1-" +
                std::to_string(m.neff) + ") in file " + m.parfile_name);
      rt::stop();
    }
    inc.push_back(v);
  }
  if (!inc.empty()) rt::print("*** include effets to predict Yhat n, effects ", static_cast<std::int32_t>(inc.size()), inc);

  common::print_model("Quensel 1.3");

  // Record length and equations.
  std::int32_t reclen = m.weight_pos;
  for (std::int32_t t = 1; t <= m.ntrait; ++t) reclen = std::max(reclen, m.obs_pos(t));
  for (std::int32_t e = 1; e <= m.neff; ++e)
    for (std::int32_t t = 1; t <= m.ntrait; ++t) reclen = std::max({reclen, m.eff_pos(e, t), m.nest_pos(e, t)});
  s.reclen = reclen;
  s.first.assign(static_cast<std::size_t>(m.neff + 1), 0);
  std::int64_t levels = 0;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    s.first[e] = static_cast<std::int64_t>(m.ntrait) * levels;
    levels += m.nlev(e);
  }
  s.neq = static_cast<std::int64_t>(m.ntrait) * levels;
  rt::print("Data record length = ", reclen);
  rt::print("# equations = ", s.neq);

  s.include.assign(static_cast<std::size_t>(m.neff + 1), inc.empty());
  if (!inc.empty()) {
    for (auto e : inc) s.include[e] = true;
    std::vector<rt::Item> flags = rt::items("*** effets to include in Yhat (T/F): ");
    for (std::int32_t e = 1; e <= m.neff; ++e) flags.push_back(rt::Item::of(static_cast<bool>(s.include[e])));
    rt::write_text(6, rt::list_line(flags));
  }

  rt::open(data_unit, m.datafile, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  s.rec.assign(static_cast<std::size_t>(reclen + 1), 0.0f);
  const std::size_t ne = static_cast<std::size_t>(m.neff) * static_cast<std::size_t>(m.ntrait);
  s.eq.assign(ne, 1);
  s.level.assign(ne, 0);
  s.coef.assign(ne, 0.0);
  read_solutions();
  predict_records(data_unit);
  write_animal_solutions(data_unit);
}

void predict_records(int unit) {
  quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  std::int32_t id_effect = 0;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    const auto rt_ = m.rnd_type(e);
    if (rt_ == common::rnd_add_animal || rt_ == common::rnd_add_an_upg || rt_ == common::rnd_add_an_upginb) {
      rt::print("Animal Effect: ", e);
      id_effect = e;
    }
  }
  rt::open(yhat_unit, "yhat_residual", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::print("y(s), yhat(s), residual(s) in written in \"yhat_residual\" file");

  const std::int32_t nt = s.ntrait;
  std::vector<double> cnt(nt + 1), sy(nt + 1), syh(nt + 1), syy(nt + 1), syhyh(nt + 1), syyh(nt + 1);
  std::vector<float> ya(nt + 1), yhat(nt + 1), res(nt + 1);
  const float missing = static_cast<float>(m.missing_value);
  std::int64_t records = 0;
  std::string out;
  s.lineno = 0;
  rt::rewind(unit);
  while (read_record(unit)) {
    ++records;
    const double w = m.weight_pos > 0 ? static_cast<double>(s.rec[m.weight_pos]) : 1.0;
    decode_record();
    for (std::int32_t t = 1; t <= nt; ++t) {
      const float y = s.rec[m.obs_pos(t)];
      ya[t] = yhat[t] = res[t] = y;
      if (y == missing) continue;
      for (std::int32_t e = 1; e <= s.neff; ++e) {
        const std::size_t k = slot(e, t);
        const double c = s.coef[k] * w * s.sol[static_cast<std::size_t>(s.eq[k])];
        if (s.include[e]) res[t] = static_cast<float>(static_cast<double>(res[t]) - c);
        else ya[t] = static_cast<float>(static_cast<double>(ya[t]) - c);
      }
      yhat[t] = y - res[t];
      cnt[t] += 1;
      sy[t] += ya[t];
      syh[t] += yhat[t];
      syy[t] += ya[t] * ya[t];
      syhyh[t] += yhat[t] * yhat[t];
      syyh[t] += ya[t] * yhat[t];
    }
    const std::int64_t id = id_effect > 0 && m.eff_pos(id_effect, 1) >= 1 ? identifier(s.rec[m.eff_pos(id_effect, 1)])
                                                                         : records;
    out.clear();
    rt::put_i(out, id, 10);
    int written = 0;
    for (const auto* v : {&ya, &yhat, &res})
      for (std::int32_t t = 1; t <= nt; ++t) {
        // (i10,30f14.6): past 30 values the format starts a new line.
        if (written == 30) {
          out.push_back('\n');
          written = 0;
        }
        put_value(out, (*v)[t]);
        ++written;
      }
    out.push_back('\n');
    rt::write_text(yhat_unit, out);
  }
  rt::close(yhat_unit);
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
    rt::print("animal effect not found");
    rt::stop();
  }
  rt::open(bvs_unit, "bvs.dat", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::open(bvs2_unit, "bvs2.dat", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  const std::int32_t group = std::max(1, m.rnd_group(animal));
  const rt::Matrix<double>& G = m.G(animal);
  std::string b1, b2;
  s.lineno = 0;
  rt::rewind(unit);
  while (read_record(unit)) {
    decode_record();
    b1.clear();
    b2.clear();
    rt::put_i(b2, s.level[slot(animal, 1)], 8);
    for (std::int32_t j = 1; j <= group && animal + j - 1 <= s.neff; ++j) {
      const std::int32_t f = animal + j - 1;
      if (!s.include[f]) continue;
      for (std::int32_t t = 1; t <= s.ntrait; ++t) {
        const std::int32_t r = (j - 1) * s.ntrait + t;
        if (G(r, r) == 0) continue;
        const std::size_t k = slot(f, t);
        // A record without a level for the effect has no solution of its own: 0 is written.
        const double v = s.level[k] == 0 ? 0.0 : s.sol[static_cast<std::size_t>(s.eq[k])];
        rt::put_i(b1, t, 3);
        rt::put_i(b1, f, 3);
        rt::put_i(b1, s.level[k], 8);
        put_value(b1, v);
        b1.push_back('\n');
        put_value(b2, v);
      }
    }
    b2.push_back('\n');
    if (!b1.empty()) rt::write_text(bvs_unit, b1);
    rt::write_text(bvs2_unit, b2);
  }
  rt::print("wrote bvs for animals in data in file \"bvs.dat\"");
}

} // namespace quensel
