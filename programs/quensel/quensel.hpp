// Quensel: fitted values, residuals and animal solutions of the records of a parameter-file model.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/equations.hpp"

namespace quensel {

// Where the values of a record that the model reads lie: a record holds reclen values, of which
// only those at the positions in `used` are kept, in that order (their slots).
struct record_layout {
  std::int64_t reclen = 0;
  std::vector<std::int64_t> used;   // positions read (1-based, increasing)
  std::vector<std::uint8_t> level;  // per slot: the value gives a level (it is truncated)
  // Slot of a position (-1 when the position is 0, that is absent).
  std::int32_t slot_of(std::int64_t position) const;
};

// The run's settings: what the OPTION lines say.
struct quensel_settings {
  std::vector<bool> include;            // (neff + 1) true when the effect enters the fitted value
                                        // (OPTION include_effects; every effect without it)
};

// The data of a run: equation numbering, solutions and the record layout.
struct quensel_state {
  std::int32_t ntrait = 0, neff = 0;
  common::effect_equations equations;
  std::vector<double> sol;              // (max(neq, 1) + 1) solutions by equation, 0 when not given
  std::string datafile;
  record_layout layout;
  std::vector<common::effect_plan> plan;  // (neff * ntrait) by effect, then trait; indexes are slots
  std::vector<common::effect_plan> large; // the plans of effects with many levels, read by level

  void reset() { *this = quensel_state{}; }
};

// The program's module record: the settings and the data of the run.
struct quensel_module {
  quensel_settings settings;
  quensel_state run;

  void reset() { *this = quensel_module{}; }
};

// The one record (rt::module_instance: rt::reset_modules() puts it back to its load values) and
// its parts.
quensel_module& module();
quensel_settings& settings();
quensel_state& state();

// The program: model, OPTION include_effects, solutions, then the two passes.
void quensel_main();

// One record as the passes see it: the values of its slots, which of them give a level that
// single precision does not hold exactly, its number and the data-file line where it ends.
struct record {
  const float* value = nullptr;
  const std::uint8_t* inexact = nullptr;
  std::int64_t number = 0;
  std::int64_t line = 0;
};

// A record that stops the run: the message and whether it is an input failure (a value that does
// not read: exit status 2) or a stop after an error of the model (status 1).
struct record_error {
  bool input = false;
  std::string message;
  // Prints the message (to standard output for a stop, to standard error for an input failure)
  // and stops.
  [[noreturn]] void raise() const;
};

// A record decoded: equation number and coefficient of every effect and trait.
struct decoded {
  std::vector<std::int64_t> eq;    // (neff * ntrait) equation of effect e, trait t
  std::vector<std::int64_t> level; // (neff * ntrait) level of effect e, trait t (0 missing)
  std::vector<double> coef;        // (neff * ntrait) coefficient of effect e, trait t
  std::vector<float> work;         // scratch of the pass that decodes
};

// Fills d from the record r. False with err set on a nested covariable with a negative nesting
// position, an unknown effect type, a level outside the effect's levels and a level that single
// precision does not hold exactly (the file and line named). Runs on any thread.
bool decode_record(const record& r, decoded& d, record_error& err);

// What a pass computes of the records of one piece of a block: the lines of its two files and,
// per record, where they end and its values for the statistics.
struct pass_output {
  std::string text[2];
  std::vector<std::uint32_t> end[2];
  std::vector<float> stats;
};

// A pass over the data records open on unit, from the file's start: the records are read,
// decoded and computed on the threads a block at a time; compute(r, d, out, err) appends the
// lines of record r to out.text and stats_width values to out.stats, or returns false with err.
// The lines are then written to units[0] and units[1] (-1: none) and ordered(stats) is called for
// each record in record order on the calling thread, so that files, statistics and stops are those
// of a pass that reads one record after the other: a record that does not read or decode stops the
// run after the records before it were written. A record spans as many lines as its reclen values
// need; the rest of its last line is not read. block_bytes: the size of the blocks read.
using compute_fn = std::function<bool(const record& r, decoded& d, pass_output& out, record_error& err)>;
// prefetch(r), when given, is called on a thread some records before compute(r) of the same
// record, to start the loads that compute will wait for.
void record_pass(int unit, const int units[2], int stats_width, const compute_fn& compute,
                 const std::function<void(const float* stats)>& ordered, std::size_t block_bytes = std::size_t(8) << 20,
                 const std::function<void(const record& r)>& prefetch = {});

// Starts the loads of the solutions that the record's levels of the large effects point to: in a
// run with many levels these are random reads of a large table, which the passes otherwise wait for.
void prefetch_solutions(const record& r);

// First pass: "yhat_residual" and the statistics. Second pass: "bvs.dat" and "bvs2.dat".
void predict_records(int unit);
void write_animal_solutions(int unit);

} // namespace quensel
