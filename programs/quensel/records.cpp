// Quensel's data records: reading them as whitespace-separated numbers and decoding them into
// equation numbers and coefficients.
#include <cmath>
#include <string>

#include "common/parfile.hpp"
#include "quensel.hpp"
#include "runtime/fields.hpp"
#include "runtime/numbers.hpp"
#include "runtime/rt.hpp"

namespace quensel {

namespace {
[[noreturn]] void unreadable(const quensel_state& s, std::string_view tok) {
  rt::print("Data record does not read in file " + s.datafile + ", line " + std::to_string(s.lineno) + ": \"" +
            std::string(tok) + "\"");
  rt::stop();
}

// The level that a record value gives: its truncation. A value no effect has as a level (or one
// that is not a number) has no defined truncation and stops here with the level message.
std::int64_t level_of(const quensel_state& s, float v, std::int32_t e, std::int32_t nlev) {
  if (!(std::fabs(v) < 4.0e9f)) {
    std::string value = rt::list(v);
    value.erase(value.find_last_not_of(" \n") + 1);
    value.erase(0, value.find_first_not_of(' '));
    rt::print("level " + value + " of effect " + std::to_string(e) + " outside 1-" + std::to_string(nlev) +
              " in file " + s.datafile + ", line " + std::to_string(s.lineno));
    rt::stop();
  }
  return static_cast<std::int64_t>(v);
}
} // namespace

bool read_record(int unit) {
  quensel_state& s = state();
  std::int64_t got = 0;
  std::string_view line;
  // A model that reads no value still takes one line per record, so that the passes end.
  if (s.reclen == 0) {
    if (rt::read_line_view(unit, line) != rt::ReadStatus::ok) return false;
    ++s.lineno;
    return true;
  }
  while (got < s.reclen) {
    if (rt::read_line_view(unit, line) != rt::ReadStatus::ok) {
      if (got == 0) return false;
      rt::print("Data record incomplete at the end of file " + s.datafile + ", line " + std::to_string(s.lineno));
      rt::stop();
    }
    ++s.lineno;
    // Fields past the values the record still needs are not read.
    s.fields.split(line, rt::separators::free_format, s.reclen - got);
    for (const std::string_view tok : s.fields) {
      float v = 0;
      if (!rt::parse_real(tok, v)) unreadable(s, tok);
      s.rec[++got] = v;
    }
  }
  return true;
}

void decode_record() {
  quensel_state& s = state();
  const common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    for (std::int32_t t = 1; t <= s.ntrait; ++t) {
      const std::size_t k = static_cast<std::size_t>((e - 1) * s.ntrait + (t - 1));
      const std::int32_t p = m.eff_pos(e, t);
      std::int64_t lev = 0;
      double c = 0;
      if (m.eff_type(e) == 0) {
        lev = p >= 1 ? level_of(s, s.rec[p], e, m.nlev(e)) : 0;
        c = 1;
      } else if (m.eff_type(e) == 1) {
        c = p >= 1 ? static_cast<double>(s.rec[p]) : 0.0;
        const std::int32_t q = m.nest_pos(e, t);
        if (q < 0) {
          rt::print("wrong description of nested covariable");
          rt::stop();
        }
        lev = q == 0 ? 1 : level_of(s, s.rec[q], e, m.nlev(e));
      } else {
        rt::print("unimplemented effect ", e);
        rt::stop();
      }
      if (lev == m.missing_value) {
        s.eq[k] = 1;
        s.coef[k] = 0;
      } else {
        if (lev < 1 || lev > m.nlev(e)) {
          rt::print("level " + std::to_string(lev) + " of effect " + std::to_string(e) + " outside 1-" +
                    std::to_string(m.nlev(e)) + " in file " + s.datafile + ", line " + std::to_string(s.lineno));
          rt::stop();
        }
        s.eq[k] = s.first[e] + (lev - 1) * s.ntrait + t;
        s.coef[k] = c;
      }
      s.level[k] = lev;
    }
  }
}

} // namespace quensel
