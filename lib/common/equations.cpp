// The equations of a model's effects: numbering, record plans and the solutions file reader.
#include "common/equations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/strict.hpp"
#include "runtime/fields.hpp"
#include "runtime/format.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

// Numbers the equations of a model, plans how a data record supplies each effect and trait, and
// loads a solutions file into a vector in equation order. The constructor sums the levels that
// precede each effect; effect_plans copies these sums into its plans, and read_solutions_file uses
// them to place each solution. The same effect_equations must therefore be built from the model
// that is passed along with it.
effect_equations::effect_equations(const parfile_model& m) : ntrait(m.ntrait) {
  // Element 0 is unused so that effects index from 1. It also keeps the vector filled for a model
  // without effects, so empty() still tells a built numbering from an unbuilt one.
  before.assign(static_cast<std::size_t>(std::max(m.neff, 0)) + 1, 0);
  std::int64_t levels = 0;
  for (std::int32_t e = 1; e <= m.neff; ++e) {
    // Stored before the effect's own levels are added. With 2 traits and effects of 3 and 5
    // levels, before is 0 and 3 and neq is 16; level 1 of effect 2 in trait 1 is equation 1 + 2 *
    // (3 + 1 - 1) = 7.
    before[static_cast<std::size_t>(e)] = levels;
    levels += m.nlev(e);
  }
  neq = static_cast<std::int64_t>(m.ntrait) * levels;
}

std::vector<effect_plan> effect_plans(const parfile_model& m, const effect_equations& eq,
                                      const std::function<std::int32_t(std::int32_t position)>& index_of) {
  auto at = [&](std::int32_t position) { return position >= 1 ? index_of(position) : -1; };
  std::vector<effect_plan> plans;
  plans.reserve(static_cast<std::size_t>(std::max(m.neff, 0)) * static_cast<std::size_t>(std::max(m.ntrait, 0)));
  for (std::int32_t e = 1; e <= m.neff; ++e)
    for (std::int32_t t = 1; t <= m.ntrait; ++t) {
      effect_plan p;
      p.effect = e;
      p.trait = t;
      p.type = m.eff_type(e);
      p.nlev = m.nlev(e);
      p.levels_before = eq.levels_before(e);
      if (p.type == 0) {
        p.level = at(m.eff_pos(e, t));
      } else if (p.type == 1) {
        p.value = at(m.eff_pos(e, t));
        // The raw position is kept because at() turns both 0 and a negative one into -1, while
        // coefficient_of reports a fault only for the negative.
        p.nest = m.nest_pos(e, t);
        p.level = at(p.nest);
      }
      plans.push_back(p);
    }
  return plans;
}

std::string plan_fault_text(const effect_plan& p, plan_fault f) {
  if (f == plan_fault::nesting) return "wrong description of nested covariable";
  std::string t = rt::list("unimplemented effect ", p.effect);
  // Takes off the leading blank and the line end of the free-format text, so that the caller can
  // put the message into a line of its own.
  t.erase(0, 1);
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

std::int64_t read_solutions_file(const std::string& file, const parfile_model& m, const effect_equations& eq,
                                 std::span<double> sol, const solutions_reading& how, std::vector<bool>* listed) {
  std::fill(sol.begin(), sol.end(), 0.0);
  // The extra flag lets an equation number index the flags directly: equation 7 sets flag 7, while
  // its solution goes to sol[6].
  if (listed) listed->assign(sol.size() + 1, false);
  const int u = rt::free_unit();
  rt::open(u, file, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string_view line;
  if (rt::read_line_view(u, line) != rt::ReadStatus::ok) rt::io_fail(how.no_header);
  std::int64_t lineno = 1, records = 0;
  // The record being read: trait, effect, level and solution, and how many of them are in.
  std::int64_t v[3] = {0, 0, 0};
  double x = 0;
  // Lives outside the line loop so that a record can go on over several lines.
  int have = 0;
  auto where = [&] { return where_in(file, lineno); };
  auto integer = [&](std::string_view f) {
    std::int64_t i = 0;
    // An integer outside 4 bytes is handled like an unreadable one, so the casts into
    // solution_record below lose nothing.
    if (rt::parse_int(f, i) && i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max())
      return i;
    if (how.unreadable.empty()) return read_int(f, where());
    rt::io_fail(how.unreadable + where());
  };
  while (rt::read_line_view(u, line) == rt::ReadStatus::ok) {
    ++lineno;
    rt::for_each_field(line, rt::separators::free_format, [&](std::string_view f) {
      if (have == 4) return;  // the rest of a record's last line
      if (have < 3) {
        v[have++] = integer(f);
        return;
      }
      if (!rt::parse_real(f, x)) {
        if (!how.unreadable.empty()) rt::io_fail(how.unreadable + where());
        x = read_real(f, where());
      }
      if (!std::isfinite(x)) require_finite(x, "Solution", where());
      have = 4;
    });
    if (have < 4) {
      // With one_line, a line holding only "1 2" fails here; otherwise the two values wait for the
      // next line. A line without values leaves have unchanged.
      if (have > 0 && how.one_line) rt::io_fail(how.cut_short + where());
      continue;
    }
    have = 0;
    const solution_record r{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                            static_cast<std::int32_t>(v[2]), x};
    auto test = [&](bool wrong, std::string_view what, std::int64_t value, std::int64_t limit) {
      if (!wrong) return;
      const std::string w = where();
      if (how.outside) how.outside(r, what, value, limit, w);
      // Reached when the caller gave no outside function or that function returned, so a wrong
      // record is never stored.
      rt::stop("solution outside the model: " + w);
    };
    test(r.trait > m.ntrait, "t > ntrait", r.trait, m.ntrait);
    test(r.trait < 1, "t < 1", r.trait, 1);
    test(r.effect > m.neff, "e > neff", r.effect, m.neff);
    test(r.effect < 1, "e < 1", r.effect, 1);
    // The effect must have passed its two tests before it is used to look up its levels.
    const std::int32_t nl = m.nlev(r.effect);
    test(r.level > nl, "l > nlev(e)", r.level, nl);
    test(r.level < 1, "l < 1", r.level, 1);
    const std::int64_t k = eq.equation(r.effect, r.level, r.trait);
    sol[static_cast<std::size_t>(k - 1)] = x;
    if (listed) (*listed)[static_cast<std::size_t>(k)] = true;
    // Counts records, not equations, so an equation given twice adds 2.
    ++records;
  }
  if (have > 0) rt::io_fail(how.cut_short + where());
  rt::close(u);
  return records;
}

} // namespace common
