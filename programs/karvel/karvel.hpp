// Karvel: the Gibbs sampler for multiple-trait threshold and linear mixed models. The sampler state
// of a run, the run order, the OPTION keys, the residual intervals, the records in memory and their
// decoding, the summaries and the milestone lines.
//
// The run lives in the module record karvel::module(): its settings (what the OPTION lines and the
// answers on standard input say) in settings(), its data in state(). Steps that the round calls
// and that live in their own headers (structures.hpp, liabilities.hpp, sampling.hpp, chains.hpp)
// take no arguments and reach for the record themselves; the record kernels below take the
// settings, the data and the record as arguments, so that a test calls them on records of its own.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/equations.hpp"
#include "runtime/array.hpp"
#include "sparse/sparse.hpp"

namespace rt {
class batches;
}

namespace karvel {

// Units of the run's files ("fort.99" is never opened by name).
inline constexpr int data_unit = 11;
inline constexpr int hetres_unit = 12;
inline constexpr int samples_unit = 20;          // "gibbs_samples"
inline constexpr int all_solutions_unit = 21;    // "all_solutions"
inline constexpr int final_solutions_unit = 22;  // "final_solutions"
inline constexpr int loglik_unit = 99;           // the log-likelihood of the stored rounds

// Words of an OPTION line that the sampler keeps, and the length each is cut to.
inline constexpr int max_opt_words = 90;
inline constexpr int opt_word_len = 20;
// Sampled thresholds that the chain files keep, and so the categories a trait can have: one more
// than its thresholds, fixed by OPTION thresholds (one a kept word) or sampled.
inline constexpr int max_sampled_thresholds = 20;
inline constexpr int max_categories = max_opt_words + max_sampled_thresholds + 1;
// Largest data column of the interval number and largest number of residual intervals.
inline constexpr int max_hetres = 100;
// Order of a covariance slab of the model description (common::maxcorr).
inline constexpr int slab = 50;

// Local date and time of a milestone line.
struct local_time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The conditional distribution of a drawn trait's residual given the residuals of the traits it
// is conditioned on (in trait order): mean sum of b(i) e(on(i)), variance var.
struct cond_entry {
  std::vector<std::int32_t> on;
  std::vector<double> b;
  double var = 1;
};

// What the sweep over a group's level blocks keeps between rounds.
struct sweep_plan {
  bool unrelated = false;        // no level's sparse rows hold another level of the group
  std::vector<double> str_diag;  // (nlev) diagonal of the structure matrix, random groups
};

// A data line that does not give a record, kept until the first pass reaches it: the records
// before it are in memory, so that the stops of those records come first.
struct data_fault {
  bool set = false;
  std::int64_t line = 0;    // line of the data file
  std::int64_t found = 0;   // numbers on a line that holds too few
  std::string word;         // the value that does not read (empty for a short line)
};

// The run's settings: what the OPTION lines and the answers on standard input say. Traits
// t = 1..nt, effects e = 1..neff, categorical traits k = 1..ncattr.
struct karvel_settings {
  // OPTION hetres_int
  std::int32_t nint = 1;                     // residual intervals
  std::int32_t hetres_col = 0;               // data column of the interval number, 0 none
  // OPTION cat, infinity and censored
  rt::Array<std::int32_t> ncat;              // (nt) categories, 0 for a linear trait
  std::int32_t ncattr = 0;                   // categorical traits
  rt::Array<std::int32_t> cat_infinity_add;  // (ncattr) 10 + OPTION infinity
  rt::Array<std::uint8_t> cat_censored;      // (ncattr) 1: OPTION censored
  std::int32_t seed1 = 0, seed2 = 0;         // OPTION seed
  std::int32_t opt_residual = 0;             // OPTION residual
  std::int32_t prev_nsamp = 0;               // rounds of the chain before this run (OPTION cont)
  bool cont_flag = false;
  rt::Array<std::int32_t> prior_df;          // (neff + 1) degree of belief; neff + 1: the residual
  std::int32_t n_sol_eff = 0;                // effects listed by OPTION fixed_var or solution
  rt::Array<std::int32_t> sol_eff;           // (neff) those effects; a first 0: no list
  std::string sol_option_word;               // first word of that OPTION ("all": every round)
  std::int32_t allsol_mode = 2;              // 1: "all_solutions" is written
  bool solution_flag = false, fixedvar_flag = false;
  std::int32_t miss_code = 0;                // code of a missing observation (OPTION missing)
  std::vector<std::string> opt_words;        // words of the last OPTION lookup (90, 20 characters)
  // Standard input: rounds, burn-in and the storing interval of this run.
  std::int32_t nsamp = 0, burnin = 0, nstore = 0;

  // A round whose sample is stored: after the burn-in and a multiple of the storing interval.
  bool stored_round(std::int64_t rnd) const { return rnd > burnin && nstore > 0 && rnd % nstore == 0; }
  // Stored rounds among rounds 1..last under this run's burn-in and storing interval.
  std::int32_t stored_rounds(std::int64_t last) const;
};

// The data of a run. Traits t = 1..nt, effects e = 1..neff, intervals k = 1..nint,
// categorical traits k = 1..ncattr, records r = 1..nrec; arrays from 1 unless said otherwise.
struct karvel_state {
  // ---- counters and sizes
  std::int32_t nt = 0, neff = 0;
  std::int32_t nlev_total = 0;       // levels of all effects: order of the level-structure matrices
  std::int32_t neq = 0;              // nt x nlev_total
  std::int32_t reclen = 0;           // numbers read per record
  std::int32_t nrec = 0;
  std::int32_t nrec_missing = 0;     // records with a trait equal to miss_code
  std::int32_t round = 0;            // prev_nsamp + 1 .. prev_nsamp + nsamp
  std::int32_t round_copy = 0;       // round, set before the threshold step of each round
  std::int32_t nstored = 0;          // stored rounds of the chain, set after the last round
  std::int32_t nthresh_free = 0;     // drawn thresholds of all traits (continued chain)

  // ---- data and the record being processed
  std::vector<float> data;                   // nrec records of reclen numbers, one after another
  std::vector<float> liab;                   // nrec records of nt: observation, liability or draw
  // Data lines of the records: from record first on, record r is on line r + offset (blank lines
  // move the offset); one entry per run of records on consecutive lines.
  std::vector<std::pair<std::int64_t, std::int64_t>> line_runs;
  data_fault fault;                          // the line that ends the records, if any
  std::string datafile;
  rt::Array<std::int32_t> obs_col;           // (nt) column of the observation from 0, -1 none
  std::int32_t weight_col = -1;              // column of the weight from 0, -1 none
  // How a record gives effect e in trait t (columns from 0), at (e-1) nt + t-1; made once the
  // design check has run (make_record_plan).
  std::vector<common::effect_plan> plan;
  std::vector<std::uint8_t> plan_as_trait1;  // (neff x nt) 1: decoded from the same columns as trait 1
  rt::Array<float> y, y_orig;                // (nt)
  double rec_weight = 1;
  std::int32_t cur_int = 1;                  // residual interval of the record
  rt::Matrix<std::int32_t> rec_addr;         // (neff, nt) equation (first pass: level number)
  rt::Matrix<double> rec_x;                  // (neff, nt) coefficient, 0 where no level
  rt::Array<double> rec_res;                 // (nt) residuals of the record
  rt::Array<std::int32_t> rec_cat;           // (ncattr) category, 0 missing, -c censored

  // ---- categorical traits and thresholds (sized when ncattr > 0)
  rt::Array<std::int32_t> cat_trait, cat_ncat;  // (ncattr) trait and categories of the k-th
  rt::Array<double> cat_infinity;               // (ncattr) outer threshold
  rt::Array<std::int32_t> thresh_first_free;    // (ncattr) first drawn threshold
  std::int32_t maxcat = 0;
  rt::Matrix<double> thresh, thresh_fixed;      // (ncattr, 0..maxcat)
  rt::Array<double> thresh_work;                // (0..maxcat)
  rt::Matrix<double> liab_max_cat, liab_min_cat;  // (ncattr, maxcat) bounds gathered per round
  std::vector<double> thresh_packed;            // drawn thresholds restored from the chain files
  rt::Matrix<double> sum_thresh, sum_thresh2;   // (ncattr, 0..maxcat)
  double cond_mean = 0, cond_var = 1;           // of the liability step

  // ---- location effects and structure matrices
  common::effect_equations equations;           // the numbering of the levels and equations
  rt::Array<double> sol, rhs, sum_sol, sum_sol2;  // (neq)
  std::vector<sparse::sparse_hashm> int_hash;   // (nint) entry k-1: level structure while read
  std::vector<sparse::IJA> int_ija;             // (nint) entry k-1: the same, both triangles
  // [k-1][e-1]: for a group's first effect e, nlev(e) rows and g(g+1)/2 pair positions in int_ija.
  std::vector<std::vector<rt::Matrix<std::int32_t>>> int_blocks;
  std::vector<sparse::sparse_hashm> eff_hash;   // (neff) entry e-1: structure matrix of effect e
  std::vector<sparse::IJA> eff_ija;             // (neff) entry e-1: the same, both triangles
  rt::Array<std::int32_t> eff_struct_n;         // (neff) order counted by the set-up, 0 none
  rt::Array<std::int32_t> eff_nped;             // (neff) records of the effect's file
  int ped_unit = 0;                             // unit of the current effect's file

  // ---- covariance matrices and posterior sums. The model description's G holds the samples of
  // the groups (their inverses during a round), its R and R_work the interval matrix of the
  // record and its inverse during the record pass.
  rt::Array<rt::Matrix<double>> G0, G_add;      // (neff) slab x slab
  rt::Array<std::uint8_t> g_sampled;            // (neff) 1: the group's matrix is drawn
  rt::Array<rt::Matrix<double>> R_int, Rinv_int;  // (nint) nt x nt
  rt::Array<double> R_det;                      // (nint)
  rt::Matrix<double> R0;                        // (nt, nt) of the parameter file
  rt::Array<rt::Matrix<double>> sum_G, sum_G2;  // (neff) slab x slab
  rt::Array<rt::Matrix<double>> sum_R, sum_R2;  // (nint) nt x nt
  double loglik = 0, dev_sum = 0;
  // The round's new covariance matrices before they replace G and R_int.
  rt::Array<rt::Matrix<double>> G_new;          // (neff) slab x slab, at a drawn group's first effect
  rt::Array<rt::Matrix<double>> R_new;          // (nint) nt x nt

  // ---- chain files
  std::vector<std::array<std::int32_t, 4>> sample_labels;  // effects and traits of each value
  bool samples_header_due = true;
  // Sums of liab over the stored rounds (nrec x nt), kept when a trait is categorical or an
  // observation missing (keep_liab): their means stand for those observations in the DIC.
  std::vector<double> liab_sum;
  bool keep_liab = false;
  std::vector<float> liab_restored;  // a continued chain's liabilities until the first pass has run

  // ---- the passes of a round, made at the first round from the data and structures
  // Records are taken in chunks of record_chunk; a record's draws (one uniform deviate for each
  // categorical or missing trait) follow the draws of the records before it in the stream.
  std::vector<std::uint64_t> miss_patterns;     // the masks of missing traits that records have
  std::vector<std::int64_t> pattern_draws;      // draws of a record of each pattern
  std::vector<std::int32_t> rec_pattern;        // (nrec) index into miss_patterns
  std::vector<std::int64_t> pattern_records;    // [k-1][pattern] records of interval k
  std::vector<std::int64_t> chunk_draws;        // (chunks + 1) draws before each chunk
  std::vector<cond_entry> cond;                 // [((k-1) npat + pattern) nt + t-1] of the round's R
  std::vector<std::int32_t> pass_addr;          // the record pass's kept equations and shares of
  std::vector<double> pass_share;               // rhs, two groups of chunks (threads)
  std::vector<sweep_plan> sweeps;               // (neff) at a group's first effect
  std::vector<double> sweep_z;                  // the location step's deviates
  rt::batches* team = nullptr;                  // the team this round runs on, none: one thread
  rt::batches* team_running = nullptr;          // the rounds' team, while it runs
  // The choice between the team and one thread (choose_round_threads): the clock at the start of
  // the round, the rounds counted, and the shortest trial round of each way.
  double round_clock = 0;
  std::int32_t rounds_chosen = 0;
  double seconds_one = 0, seconds_team = 0;

  // Row r of data, and of liab.
  const float* record(std::int64_t r) const { return data.data() + (r - 1) * reclen; }
  float* liab_of(std::int64_t r) { return liab.data() + (r - 1) * nt; }
  // The data line of record r.
  std::int64_t line_of(std::int64_t r) const;
  void reset() { *this = karvel_state{}; }
};

// The program's module record: the settings and the data of the run, and the clock of the
// milestone lines (the local time of the system when empty; tests set one), which a run's start
// keeps.
struct karvel_module {
  karvel_settings settings;
  karvel_state run;
  std::function<local_time()> clock;

  void reset() { *this = karvel_module{}; }
};

// The one record (rt::module_instance: rt::reset_modules() puts it back to its load values) and
// its parts.
karvel_module& module();
karvel_settings& settings();
karvel_state& state();

// The program: the phases below in their order.
void karvel_main();

// The run, phase by phase (each on state()).
// Start line, parameter file and model print, residual intervals, the OPTION keys, the genomic
// options.
void start_run();
// Sizes of the equations and records ("Data record length = "), the data file into memory.
void read_data();
// The arrays of the run, the categorical traits and their thresholds, the chain's settings from
// standard input, the parameter file's matrices as priors, the posterior sums; a continued chain
// reads its files back.
void prepare_chain();
// The level structure of every interval from the records (first pass), converted to compressed
// rows; the structure matrices of the random effects; the level-block positions.
void build_equations();
// The Gibbs rounds, with their outputs made first.
void run_rounds();
// The stored rounds counted, the posterior summaries and files, the end line.
void finish_run();

// The line that stands where fewer than two stored rounds give no deviation (and no mean).
void print_stored_note(std::int32_t n);
// The deviation of n > 1 stored samples from their sum and sum of squares; 0 where rounding
// leaves the variance below 0 (samples all alike).
double sample_sd(double sum, double sum2, std::int64_t n);
// Stops (status 1) when a number computed for an output is NaN or infinite:
// Output OUTPUT: PLACE is not a finite number (NaN)
// place is the text or a function that gives it (called only then: a writer of many values
// builds no text for them).
[[noreturn]] void fail_not_finite(double v, std::string_view output, std::string_view place);
template <class Place>
void require_finite_output(double v, std::string_view output, Place&& place) {
  if (std::isfinite(v)) [[likely]] return;
  if constexpr (std::is_invocable_v<Place>) fail_not_finite(v, output, place());
  else fail_not_finite(v, output, place);
}

// ---- milestones

// The line of a milestone: the message, then the date and time as "MM-DD-YYYY  HHh MMm SSs mmm".
std::string milestone_text(std::string_view message, const local_time& when);
// Prints the milestone line at the time of the state's clock.
void print_milestone(std::string_view message);

// ---- OPTION keys

// The OPTION keys of the sampler other than hetres_int and thresholds, in their order (cat,
// infinity, censored, seed, residual, cont, prior, fixed_var, solution, missing, end), then the
// check of cont against solution and fixed_var. OPTION fixed_var reads "hetres" (read_hetres);
// OPTION fixed_var or solution with the word "all" asks for "all_solutions" (allsol_mode 1; the
// file is made with the other outputs of the rounds). Stops on a count or value that an option
// does not accept; a word that does not read as an integer is an input failure naming the option.
void read_karvel_options();
// OPTION thresholds for every categorical trait (the first such line serves every trait), then
// OPTION end. Needs the thresholds set up. Stops when the line fixes as many thresholds as the
// trait has categories or more.
void read_thresholds_option();
// Looks the key up with getoption, keeping its words in opt_words; returns the number of values
// (-1 without such a line).
int lookup_option(karvel_settings& o, std::string_view key);

// ---- categorical traits

// The categorical traits in trait order (cat_trait, cat_ncat, cat_infinity, maxcat) and, when
// there are any, the threshold tables: thresholds 0, 1, 2, .. inside, -/+ cat_infinity at the
// ends; thresh_first_free 3.
void setup_categories(const karvel_settings& o, karvel_state& s);

// ---- residual intervals

// OPTION hetres_int (data column of the interval, number of intervals; truncated, each 1..100),
// then R_int of every interval = the parameter file's R, and Rinv_int. Stops on another count of
// values or a value out of range.
void read_hetres_int();
// The fixed residual covariance matrix of every interval from "hetres": nt rows of nt values an
// interval, each row from a new line; printed. "!!! No hetres file !!!" without the file; a file
// that ends early or a value that does not read is an input failure naming the file and line.
void read_hetres();

// ---- records

// Builds the columns and effect plans of the record decoding from the model description and the
// interval column (after the design check).
void make_record_plan(karvel_state& s);
// Reads the data file open on unit into s.data, one record a line of at least reclen numbers
// (blank lines skipped, numbers after the reclen-th ignored), on the threads of a parallel loop.
// Sets nrec and line_runs. A line with too few numbers or a value that does not read (not a
// finite single-precision number) ends the records and is kept in s.fault for the first pass.
// Stops when the records pass 2^31 - 1. block: the bytes read at a time.
void read_data_file(karvel_state& s, int unit, std::size_t block = std::size_t(8) << 20);
// The observations y, the weight and, with an interval column, cur_int of a record.
void record_obs_weight(const karvel_settings& o, karvel_state& s, const float* rec);
// The same into the given fields (the threads of a pass each decode into their own).
void record_obs_weight(const karvel_settings& o, const karvel_state& s, const float* rec, rt::Array<float>& y,
                       double& weight, std::int32_t& interval);
// rec_addr and rec_x of every effect and trait: the equation and the coefficient, address 1 and
// coefficient 0 without a level. Stops on a negative nesting position ("wrong description of
// nested covariable") and on an unknown effect type ("unimplemented effect ").
void record_addresses(karvel_state& s, const float* rec);
void record_addresses(const karvel_state& s, const float* rec, rt::Matrix<std::int32_t>& addr, rt::Matrix<double>& x);
// The first pass's decoding of record r: column 1 of rec_addr and rec_x with the level numbers and
// coefficients of trait 1, after the checks of every trait's levels (above the effect's levels,
// also for an effect of 0 levels, or negative: a message naming the record, and a stop).
void record_level_addresses(karvel_state& s, const float* rec, std::int64_t r);
// Level number (the row of the level-structure matrices) and equation number of level l of effect
// e (for trait t); both fit 4 bytes (read_data checks the equations).
inline std::int32_t level_number(const karvel_state& s, std::int32_t e, std::int32_t l) {
  return static_cast<std::int32_t>(s.equations.levels_before(e) + l);
}
inline std::int32_t equation_number(const karvel_state& s, std::int32_t e, std::int32_t l, std::int32_t t) {
  return static_cast<std::int32_t>(s.equations.equation(e, l, t));
}
// The first pass: every record checked (all traits missing, categories, interval, levels) and its
// w x x' added to the level-structure matrix of its interval in record order; then the data line
// kept in s.fault stops the run. Counts nrec_missing and fills liab.
void build_level_structure(const karvel_settings& o, karvel_state& s);

// ---- the round

// dense::fix_pos_def with the sampler's floor 1e-8, skipped where Gershgorin's discs or a
// Cholesky factor of c less the floor show every eigenvalue of the symmetric c at or above it (the
// repair would change nothing). True when c was repaired (and the message printed).
bool repair_pos_def(rt::Matrix<double>& c, std::string_view message);

// One round's pass over the records (on state()): per record its decoding, the matrices of its
// interval, its liabilities (draw_liabilities) and its share of the right-hand side rhs. The
// records go in chunks to the threads of the round; each chunk draws its part of the stream, the
// category bounds are the extremes over the chunks and rhs is summed in record order, so that the
// round does not depend on the thread count.
void record_pass();

// Records a chunk of the passes of a round holds.
inline constexpr std::int64_t record_chunk = 1024;
// Runs body(c) for c = 0 .. count-1: on the threads of the rounds' team when it runs (chunks
// handed out as they are free; first(), when given, on the calling thread before it takes
// chunks), else first() and then the chunks on the calling thread in order. What a chunk
// computes must depend on c only.
void run_chunks(std::int64_t count, const std::function<void(std::int64_t)>& body, const std::function<void()>& first = {});
// The rounds' team: f() runs on the calling thread with the team of threads that the rounds' work
// pays for waiting for the chunks of run_chunks.
void with_round_team(const std::function<void()>& f);
// At the start of every round: whether it runs on the team or on one thread (the chain is the same
// either way). The rounds try both ways, rounds 2 to 9 in turn, and then again for four rounds every
// hundred; the way of the shorter round runs in between. On a loaded machine a team that waits for
// cores at every pass is slower than one thread, and the run does not take it.
void choose_round_threads();

} // namespace karvel
