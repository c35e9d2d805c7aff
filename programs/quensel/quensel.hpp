// Quensel: fitted values, residuals and animal solutions of the records of a parameter-file model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/fields.hpp"

namespace quensel {

// State of a run: include flags, equation numbering, solutions, and the decoded current record.
struct quensel_state {
  std::int32_t ntrait = 0, neff = 0, reclen = 0;
  std::int64_t neq = 0;
  std::vector<bool> include;            // (neff + 1) true when the effect enters the fitted value
  std::vector<std::int64_t> first;      // (neff + 1) first equation of each effect, from 0
  std::vector<double> sol;              // (max(neq, 1) + 1) solutions, 0 when not given
  std::vector<float> rec;               // (reclen + 1) the current record
  std::vector<std::int64_t> eq;         // (neff * ntrait) equation of effect e, trait t
  std::vector<std::int64_t> level;      // (neff * ntrait) level of effect e, trait t (0 missing)
  std::vector<double> coef;             // (neff * ntrait) coefficient of effect e, trait t
  std::string datafile;
  std::int64_t lineno = 0;              // line of the data file where the current record ends
  rt::fields fields;                    // field table of the record reader, kept between lines

  void reset() { *this = quensel_state{}; }
};

// The one state of the run.
quensel_state& state();

// The program: model, OPTION include_effects, solutions, then the two passes.
void quensel_main();

// Fills eq, level and coef of every effect and trait from the current record. Stops on a nested
// covariable with a negative nesting position, an unknown effect type and a level outside the
// effect's levels (naming the data file and line).
void decode_record();

// Reads the next record (reclen values, across lines; the rest of its last line skipped) into rec.
// False at the end of the file; stops on a record that does not read.
bool read_record(int unit);

// First pass: "yhat_residual" and the statistics. Second pass: "bvs.dat" and "bvs2.dat".
void predict_records(int unit);
void write_animal_solutions(int unit);

} // namespace quensel
