// The equations of a parameter-file model's effects: their numbering, how a data record gives each
// effect and trait (its plan and the coefficient it reads), and the reader of a solutions file,
// which holds one solution per equation. The programs that read records or solutions of a model
// share them; where their messages differ, the caller passes its texts.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/parfile.hpp"

namespace common {

// The numbering of a model's equations: level l of effect e in trait t is equation
// t + ntrait * (levels_before(e) + l - 1), from 1. The traits of a level follow each other, then the
// levels of an effect, then the effects in the order of the model.
struct effect_equations {
  std::int32_t ntrait = 0;
  std::int64_t neq = 0;              // ntrait times the levels of all effects
  std::vector<std::int64_t> before;  // (neff + 1) levels of the effects before effect e; empty: not built

  effect_equations() = default;
  explicit effect_equations(const parfile_model& m);

  bool empty() const { return before.empty(); }
  std::int64_t levels_before(std::int32_t e) const { return before[static_cast<std::size_t>(e)]; }
  // The equations before those of effect e.
  std::int64_t first(std::int32_t e) const { return ntrait * levels_before(e); }
  std::int64_t equation(std::int32_t e, std::int64_t l, std::int32_t t) const {
    return t + ntrait * (levels_before(e) + l - 1);
  }
};

// How a record gives effect e in trait t. Indexes are those of the caller's record (its columns, or
// the slots of the values it keeps); -1 is none.
struct effect_plan {
  std::int32_t effect = 0, trait = 0;
  std::int32_t type = 0;              // 0 cross-classified, 1 covariable, anything else not decoded
  std::int32_t value = -1;            // the covariable's value (none: coefficient 0)
  std::int32_t level = -1;            // the value whose truncation is the level (none: level 0 of a
                                      // cross-classified effect, level 1 of a covariable)
  std::int32_t nest = 0;              // the nesting position as the model gives it (negative: wrong)
  std::int32_t nlev = 0;
  std::int64_t levels_before = 0;     // of the effect (effect_equations::levels_before)

  // The equation of level l in the plan's trait.
  std::int64_t equation(std::int64_t l, std::int32_t ntrait) const { return trait + ntrait * (levels_before + l - 1); }
};

// The plans of every effect and trait of the model, effect e and trait t at (e - 1) ntrait + t - 1.
// index_of turns a position of the model (1 or more) into the caller's index of that value (-1 when
// the caller keeps none); positions below 1 are none without asking.
std::vector<effect_plan> effect_plans(const parfile_model& m, const effect_equations& eq,
                                      const std::function<std::int32_t(std::int32_t position)>& index_of);

// Why a plan does not decode: a covariable with a negative nesting position, an effect type other
// than 0 and 1.
enum class plan_fault : std::uint8_t { none, nesting, type };

// What a record gives of an effect by its plan before its level is read: the coefficient (1 for a
// cross-classified effect, a covariable's value widened to double or 0 without one), the level
// when no value gives it (0 cross-classified, 1 covariable) and the fault that stops the decoding.
struct effect_coefficient {
  double coef = 1;
  std::int64_t level = 0;
  plan_fault fault = plan_fault::none;
};
inline effect_coefficient coefficient_of(const effect_plan& p, const float* values) {
  if (p.type == 0) return {1.0, 0, plan_fault::none};
  if (p.type == 1)
    return {p.value >= 0 ? static_cast<double>(values[p.value]) : 0.0, 1, p.nest < 0 ? plan_fault::nesting : plan_fault::none};
  return {1.0, 1, plan_fault::type};
}

// The message of a fault of plan p: "wrong description of nested covariable", or "unimplemented
// effect " and the effect number as a free-format line shows them (without the leading blank).
std::string plan_fault_text(const effect_plan& p, plan_fault f);

// A record of a solutions file: trait, effect, level and solution.
struct solution_record {
  std::int32_t trait = 0, effect = 0, level = 0;
  double value = 0;
};

// How a program reads its solutions file, where programs differ.
struct solutions_reading {
  // A record on one line: a line with fewer than four values does not read. Otherwise a record
  // takes its values from as many lines as it needs.
  bool one_line = false;
  // Input failure when the file has no first line (the whole message).
  std::string no_header;
  // Input failure on a value that does not read (trait, effect and level: integers of 4 bytes;
  // the solution: a real number): this text, then where_in of the file and line. Empty: the strict
  // readers' messages (read_int, read_real).
  std::string unreadable;
  // Input failure when the file ends inside a record: this text, then where_in of the file's last
  // line.
  std::string cut_short;
  // A record outside the model: called with the record, the test that failed ("t > ntrait",
  // "t < 1", "e > neff", "e < 1", "l > nlev(e)", "l < 1", tried in that order), the value tested,
  // its limit and where_in of the file and line; it stops the run.
  std::function<void(const solution_record& r, std::string_view test, std::int64_t value, std::int64_t limit,
                     const std::string& where)>
      outside;
};

// Reads a solutions file: a first line that is skipped whatever it holds, then records of trait,
// effect, level and solution separated by blanks, commas or TABs, the rest of a record's last line
// ignored and lines without values skipped. Each solution goes to sol[equation - 1] (sol is zeroed
// first and holds at least eq.neq values); an equation given twice keeps the last. listed, when
// given, gets sol.size() + 1 flags: true at each equation read. Returns the number of records.
// Stops as `how` says on a file without its first line, a value that does not read, a file that ends
// inside a record and a record outside the model; a solution that is not finite is an input
// failure ("Solution is not a finite number", naming the file and line). The file is opened on a
// free unit and closed.
std::int64_t read_solutions_file(const std::string& file, const parfile_model& m, const effect_equations& eq,
                                 std::span<double> sol, const solutions_reading& how,
                                 std::vector<bool>* listed = nullptr);

} // namespace common
