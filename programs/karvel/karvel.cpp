// Karvel's run: model, intervals and options, the data and its level structure, the structure
// matrices, the Gibbs rounds, the posterior summaries and the milestone lines.
#include "karvel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>

#include "chains.hpp"
#include "common/parfile.hpp"
#include "common/print_model.hpp"
#include "common/timers.hpp"
#include "dense/dense.hpp"
#include "genomic/option_reader.hpp"
#include "genomic/options.hpp"
#include "liabilities.hpp"
#include "runtime/modules.hpp"
#include "runtime/numbers.hpp"
#include "runtime/rt.hpp"
#include "sampling.hpp"
#include "sparse/convert.hpp"
#include "structures.hpp"

namespace karvel {

namespace {

local_time system_time() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  local_time x;
  x.year = tm.tm_year + 1900;
  x.month = tm.tm_mon + 1;
  x.day = tm.tm_mday;
  x.hour = tm.tm_hour;
  x.minute = tm.tm_min;
  x.second = tm.tm_sec;
  x.millisecond =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return x;
}

// A stopping answer of standard input.
[[noreturn]] void bad_answer(const std::string& text) {
  rt::fail(text + " (answer on standard input)");
}

// Whether the word is an integer numeral: a sign or none, then digits.
bool numeral(const std::string& w) {
  const std::size_t d = !w.empty() && (w[0] == '+' || w[0] == '-') ? 1 : 0;
  return w.size() > d && w.find_first_not_of("0123456789", d) == std::string::npos;
}

// A count of rounds answered as the numeral word: one above the 4-byte range stops as too
// large; one below it stands as the smallest 4-byte integer (the checks after it stop on it).
std::int32_t round_count(const std::string& word, const std::string& what) {
  std::int64_t v = 0;
  const bool read = rt::parse_int(word, v);
  if (word[0] != '-' && (!read || v > std::numeric_limits<std::int32_t>::max()))
    bad_answer(what + " " + word + " is too large: at most 2147483647");
  return read && v >= std::numeric_limits<std::int32_t>::min() ? static_cast<std::int32_t>(v)
                                                               : std::numeric_limits<std::int32_t>::min();
}

// The chain's settings from standard input: rounds and burn-in, then the storing interval. The
// rounds divide by the interval and by the count of stored rounds, so each must be positive (the
// burn-in at least 0), and some round must come after the burn-in.
void read_chain_settings(karvel_settings& o) {
  rt::print(" number of samples and length of burn-in");
  std::string n, b;
  if (rt::read_free(5, n, b) != rt::ReadStatus::ok || !numeral(n) || !numeral(b))
    rt::io_fail("The number of samples and the length of burn-in do not read as two integers: standard input");
  o.nsamp = round_count(n, "Number of samples");
  o.burnin = round_count(b, "Length of burn-in");
  rt::print(o.nsamp, o.burnin);
  if (o.nsamp < 1) bad_answer("Number of samples " + n + " is below 1");
  if (o.burnin < 0) bad_answer("Length of burn-in " + b + " is below 0");
  // No round after the burn-in: nothing would be kept, and the chain's files would be emptied.
  const std::int64_t last = static_cast<std::int64_t>(o.prev_nsamp) + o.nsamp;
  if (o.burnin >= last)
    bad_answer("Length of burn-in " + b + " is not below the " + std::to_string(last) +
               " samples of the chain: no sample would be kept");
  rt::print("Give n to store every n-th sample? (1 means store all samples)");
  std::string k;
  if (rt::read_free(5, k) != rt::ReadStatus::ok || !numeral(k))
    rt::io_fail("The storing interval does not read as an integer: standard input");
  o.nstore = round_count(k, "Storing interval");
  rt::print(o.nstore);
  if (o.nstore < 1) bad_answer("Storing interval " + k + " is below 1");
  if (static_cast<std::int64_t>(o.prev_nsamp) + o.nsamp > std::numeric_limits<std::int32_t>::max())
    bad_answer("The last round " + std::to_string(static_cast<std::int64_t>(o.prev_nsamp) + o.nsamp) +
               " is beyond 2147483647");
}

// The leading n x n block of a slab.
rt::Matrix<double> block_of(const rt::Matrix<double>& a, std::int64_t n) {
  rt::Matrix<double> b(n, n, 0.0);
  for (std::int64_t j = 1; j <= n; ++j)
    for (std::int64_t i = 1; i <= n; ++i) b(i, j) = a(i, j);
  return b;
}

// Means and deviations of n stored samples from their sums, element by element.
void print_mean_sd(const rt::Matrix<double>& sum, const rt::Matrix<double>& sum2, std::int32_t n,
                   std::string_view mean_title, std::string_view sd_title, std::string_view format) {
  if (n < 1) {
    print_stored_note(n);
    return;
  }
  rt::Matrix<double> mean(sum.rows(), sum.cols(), 0.0), sd(sum.rows(), sum.cols(), 0.0);
  for (std::int64_t j = 1; j <= sum.cols(); ++j)
    for (std::int64_t i = 1; i <= sum.rows(); ++i) {
      mean(i, j) = sum(i, j) / n;
      if (n > 1) sd(i, j) = sample_sd(sum(i, j), sum2(i, j), n);
      const auto at = [&] { return "row " + std::to_string(i) + ", column " + std::to_string(j); };
      require_finite_output(mean(i, j), mean_title, at);
      require_finite_output(sd(i, j), sd_title, at);
    }
  dense::print_mat(mean, mean_title, format);
  if (n > 1) dense::print_mat(sd, sd_title, format);
  else print_stored_note(n);
}

// Posterior means and deviations of the covariance matrices and of the thresholds.
void print_summaries(const karvel_settings& o, karvel_state& s) {
  const common::parfile_model& m = common::parfile();
  const std::int32_t n = s.nstored;
  if (!o.fixedvar_flag) {
    for (std::int32_t e = 1; e <= s.neff; ++e) {
      if (!s.g_sampled(e) || m.rnd_group(e) <= 0) continue;
      const std::int64_t order = static_cast<std::int64_t>(s.nt) * m.rnd_group(e);
      print_mean_sd(block_of(s.sum_G(e), order), block_of(s.sum_G2(e), order), n, "ave G", "SD G", "(10g12.4)");
    }
    for (std::int32_t k = 1; k <= o.nint; ++k) print_mean_sd(s.sum_R(k), s.sum_R2(k), n, "ave R", "SD R", "(10g13.5)");
    write_last_solutions();
  }
  bool drawn = false;
  for (std::int32_t k = 1; k <= o.ncattr; ++k)
    for (std::int32_t j = s.thresh_first_free(k); j < s.cat_ncat(k); ++j) {
      drawn = true;
      const double sum = s.sum_thresh(k, j), sum2 = s.sum_thresh2(k, j);
      const auto at = [&] { return "threshold " + std::to_string(j) + " of categorical trait " + std::to_string(k); };
      require_finite_output(sum / std::max(n, 1), "threshold means", at);
      if (n > 1) require_finite_output(sample_sd(sum, sum2, n), "threshold SD", at);
      if (n > 1)
        rt::print(k, "-th trait", j, "-th threshold (mean and SD)", sum / n, sample_sd(sum, sum2, n));
      else if (n == 1)
        rt::print(k, "-th trait", j, "-th threshold (mean)", sum / n);
    }
  if (drawn && n < 2) print_stored_note(n);
}

// A continued chain: what its files restored (the matrices, the drawn thresholds from
// thresh_packed).
void print_restored(const karvel_settings& o, karvel_state& s) {
  const common::parfile_model& m = common::parfile();
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    if (o.nint > 1) rt::print("Residual variance, interval ", k);
    dense::print_mat(s.R_int(k), "The last R from samples", "(10g12.5)");
  }
  for (std::int32_t e = 1; e <= s.neff; ++e)
    if (m.rnd_group(e) != 0)
      dense::print_mat(block_of(m.G(e), static_cast<std::int64_t>(s.nt) * m.rnd_group(e)), "The last G from samples");
  std::size_t next = 0;
  for (std::int32_t k = 1; k <= o.ncattr; ++k) {
    if (s.thresh_first_free(k) >= s.cat_ncat(k)) continue;
    rt::print("The last thresholds from the previous job");
    for (std::int32_t j = s.thresh_first_free(k); j < s.cat_ncat(k); ++j) {
      s.thresh(k, j) = next < s.thresh_packed.size() ? s.thresh_packed[next] : 0.0;
      ++next;
      rt::print("categorical trait", k, " : ", j, "-th =", s.thresh(k, j));
    }
  }
}

// The structure matrix of every random effect by its type (the first additive effect also gets
// the genomic block with H_method 3), each converted to compressed rows.
void setup_structures(karvel_state& s) {
  const common::parfile_model& m = common::parfile();
  bool first_additive = true;
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    sparse::sparse_hashm& h = s.eff_hash[static_cast<std::size_t>(e - 1)];
    h = sparse::sparse_hashm{};
    const std::int32_t type = m.rnd_type(e);
    switch (type) {
      case common::rnd_fixed:
        break;
      case common::rnd_diagonal:
        setup_diagonal(e);
        break;
      case common::rnd_add_animal: case common::rnd_add_an_upg: case common::rnd_add_an_upginb: case common::rnd_add_sire:
        s.ped_unit = common::rnd_file_unit0 + e;
        rt::rewind(s.ped_unit);
        setup_additive(type, e);
        if (first_additive && genomic::options().H_method == 3) add_genomic_block(e, s.ped_unit);
        first_additive = false;
        break;
      case common::rnd_par_domin:
        s.ped_unit = common::rnd_file_unit0 + e;
        rt::rewind(s.ped_unit);
        setup_dominance(e);
        break;
      case common::rnd_user_file: case common::rnd_user_file_inv:
        s.ped_unit = common::rnd_file_unit0 + e;
        rt::rewind(s.ped_unit);
        setup_user_matrix(e, type == common::rnd_user_file_inv ? "inv" : "");
        break;
      default:
        // No structure matrix: the group's covariance matrix is not drawn; the file's one stays.
        rt::print("unimplemented random type", type);
        s.g_sampled(e) = 0;
    }
    if (s.eff_struct_n(e) > 0) sparse::convert_hash_ija_full(s.eff_ija[static_cast<std::size_t>(e - 1)], h);
  }
}

// The files that the rounds write: "gibbs_samples" of a new chain (replaced) and, with the word
// "all" of OPTION fixed_var or solution, "all_solutions". Made after the set-up, so that a run
// that stops on its input leaves the files of an earlier run as they were. From here on the files
// of the chain land as one set at the end of the run (finish_run), and every one of them that is
// an input of the run is refused now, before the first round.
void open_round_outputs(const karvel_settings& o) {
  rt::begin_output_set();
  claim_chain_files();
  if (!o.cont_flag) {
    rt::open(samples_unit, "gibbs_samples", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    // By number ("fort.99"): replaced even when no round is stored, as the other chain files are
    // (fixed variances write no log-likelihood and no chain to continue).
    if (!o.fixedvar_flag) rt::open(loglik_unit, "", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  }
  if (o.allsol_mode == 1)
    rt::open(all_solutions_unit, "all_solutions", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
}

} // namespace

void setup_categories(const karvel_settings& o, karvel_state& s) {
  const std::int32_t nc = o.ncattr;
  s.rec_cat.allocate(nc, 1, 0);
  s.cat_trait.allocate(nc, 1, 0);
  s.cat_ncat.allocate(nc, 1, 0);
  s.cat_infinity.allocate(nc, 1, 0.0);
  s.thresh_first_free.allocate(nc, 1, 3);
  std::int32_t k = 0;
  for (std::int32_t t = 1; t <= s.nt && k < nc; ++t) {
    if (o.ncat(t) <= 0) continue;
    ++k;
    s.cat_trait(k) = t;
    s.cat_ncat(k) = o.ncat(t);
    s.cat_infinity(k) = o.cat_infinity_add(k) + o.ncat(t);
  }
  s.maxcat = 0;
  for (std::int32_t i = 1; i <= nc; ++i) s.maxcat = std::max(s.maxcat, s.cat_ncat(i));
  if (nc == 0) return;
  s.thresh.allocate(nc, s.maxcat + 1, 0.0, 1, 0);
  s.thresh_fixed.allocate(nc, s.maxcat + 1, 0.0, 1, 0);
  s.sum_thresh.allocate(nc, s.maxcat + 1, 0.0, 1, 0);
  s.sum_thresh2.allocate(nc, s.maxcat + 1, 0.0, 1, 0);
  s.thresh_work.allocate(s.maxcat + 1, 0, 0.0);
  s.liab_max_cat.allocate(nc, s.maxcat, 0.0);
  s.liab_min_cat.allocate(nc, s.maxcat, 0.0);
  for (std::int32_t i = 1; i <= nc; ++i) {
    s.thresh(i, 0) = -s.cat_infinity(i);
    s.thresh(i, s.cat_ncat(i)) = s.cat_infinity(i);
    for (std::int32_t j = 1; j < s.cat_ncat(i); ++j) s.thresh(i, j) = j - 1;
  }
}

double sample_sd(double sum, double sum2, std::int64_t n) {
  return std::sqrt(std::max(0.0, (sum2 - sum * sum / static_cast<double>(n)) / static_cast<double>(n - 1)));
}

void fail_not_finite(double v, std::string_view output, std::string_view place) {
  rt::fail("Output " + std::string(output) + ": " + std::string(place) + " is not a finite number (" +
           (std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity") + ")");
}

void print_stored_note(std::int32_t n) {
  if (n <= 0) rt::print("No round stored: no posterior means and SD");
  else rt::print("One round stored: no posterior SD");
}

karvel_module& module() { return rt::module_instance<karvel_module>(); }
karvel_settings& settings() { return module().settings; }
karvel_state& state() { return module().run; }

std::string milestone_text(std::string_view message, const local_time& w) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d  %02dh %02dm %02ds %03d", w.month, w.day, w.year, w.hour, w.minute,
                w.second, w.millisecond);
  return std::string(message) + stamp;
}

void print_milestone(std::string_view message) {
  const karvel_module& k = module();
  rt::print(milestone_text(message, k.clock ? k.clock() : system_time()));
}

void karvel_main() {
  start_run();
  read_data();
  prepare_chain();
  build_equations();
  run_rounds();
  finish_run();
}

void start_run() {
  // A run starts afresh; the clock of the milestone lines stays (tests set it first).
  state().reset();
  settings() = karvel_settings{};
  karvel_state& s = state();
  karvel_settings& o = settings();
  print_milestone("* Start Karvel........");
  common::read_parfile();
  common::parfile_model& m = common::parfile();
  common::print_model("Karvel ver. 3.3");
  s.nt = m.ntrait;
  s.neff = m.neff;
  s.datafile = m.datafile;
  read_hetres_int();
  o.ncat.allocate(s.nt, 1, 0);
  o.sol_eff.allocate(s.neff, 1, 0);
  o.prior_df.allocate(s.neff + 1, 1, 0);
  o.n_sol_eff = s.neff;
  o.cat_infinity_add.allocate(0);
  o.cat_censored.allocate(0);
  read_karvel_options();
  genomic::read_genomic_options();
}

void read_data() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  std::int64_t levels = 0;
  for (std::int32_t e = 1; e <= s.neff; ++e) levels += m.nlev(e);
  const std::int64_t neq = levels * s.nt;
  if (neq > std::numeric_limits<std::int32_t>::max()) {
    rt::fail("The model has " + std::to_string(neq) + " equations, more than 2147483647");
  }
  s.nlev_total = static_cast<std::int32_t>(levels);
  s.neq = static_cast<std::int32_t>(neq);
  s.equations = common::effect_equations(m);
  // The field that sets the record length (the last column read), for the check below.
  std::int32_t reclen = 0;
  std::string field;
  const auto column = [&](std::int32_t pos, const std::string& what) {
    if (pos > reclen) field = what;
    reclen = std::max(reclen, pos);
  };
  column(o.hetres_col, "OPTION hetres_int");
  column(m.weight_pos, "WEIGHT(S)");
  for (std::int32_t t = 1; t <= s.nt; ++t) {
    const std::string trait = "trait " + std::to_string(t);
    column(m.obs_pos(t), "OBSERVATION(S), " + trait);
    for (std::int32_t e = 1; e <= s.neff; ++e) {
      column(m.eff_pos(e, t), "effect " + std::to_string(e) + ", " + trait);
      column(m.nest_pos(e, t), "the nesting of effect " + std::to_string(e) + ", " + trait);
    }
  }
  s.reclen = reclen;
  rt::print("Data record length = ", s.reclen);
  rt::open(data_unit, s.datafile, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  read_data_file(s, data_unit);
  rt::close(data_unit);
  // A line holds at most one number for every two bytes of the data file (the number and a
  // separator): where the first line with numbers is short of a column beyond that, no line can
  // hold it, and the column is the fault.
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(s.datafile, ec);
  if (!ec && s.nrec == 0 && s.fault.set && s.fault.word.empty() && reclen > static_cast<std::int64_t>(bytes / 2 + 1))
    rt::fail("Data column " + std::to_string(reclen) + " of " + field + " is beyond the " + std::to_string(bytes / 2 + 1) +
             " numbers that a line of the data file " + s.datafile + " can hold");
}

void prepare_chain() {
  karvel_state& s = state();
  karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  s.rhs.allocate(s.neq, 1, 0.0);
  s.sol.allocate(s.neq, 1, 0.0);
  s.sum_sol.allocate(s.neq, 1, 0.0);
  s.sum_sol2.allocate(s.neq, 1, 0.0);
  s.rec_addr.allocate(s.neff, s.nt, 1);
  s.rec_x.allocate(s.neff, s.nt, 0.0);
  s.y.allocate(s.nt, 1, 0.0f);
  s.y_orig.allocate(s.nt, 1, 0.0f);
  s.rec_res.allocate(s.nt, 1, 0.0);
  s.eff_hash.resize(static_cast<std::size_t>(s.neff));
  s.eff_ija.resize(static_cast<std::size_t>(s.neff));
  s.eff_nped.allocate(s.neff, 1, 0);
  s.eff_struct_n.allocate(s.neff, 1, 0);
  s.int_blocks.assign(static_cast<std::size_t>(o.nint), std::vector<rt::Matrix<std::int32_t>>(static_cast<std::size_t>(s.neff)));
  s.R_det.allocate(o.nint, 1, 0.0);
  setup_categories(o, s);
  read_thresholds_option();
  for (std::int32_t k = 1; k <= o.ncattr; ++k)
    for (std::int32_t j = 1; j < s.cat_ncat(k); ++j)
      rt::print("* initial threshold for trait", k, "  category", j, s.thresh(k, j));

  read_chain_settings(o);
  s.R0 = m.R;
  s.G0 = m.G;
  s.G_add.allocate(s.neff);
  for (auto& g : s.G_add) g.allocate(slab, slab, 0.0);
  s.g_sampled.allocate(s.neff, 1, 1);
  // A continued chain reads "gibbs_samples" to its end and goes on writing it; a new chain's files
  // are made once the set-up has passed (open_round_outputs).
  if (o.cont_flag)
    rt::open(samples_unit, "gibbs_samples", {rt::Status::unknown, rt::Form::formatted, rt::Action::readwrite});
  s.sum_G.allocate(s.neff);
  s.sum_G2.allocate(s.neff);
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    s.sum_G(e).allocate(slab, slab, 0.0);
    s.sum_G2(e).allocate(slab, slab, 0.0);
  }
  s.sum_R.allocate(o.nint);
  s.sum_R2.allocate(o.nint);
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    s.sum_R(k).allocate(s.nt, s.nt, 0.0);
    s.sum_R2(k).allocate(s.nt, s.nt, 0.0);
  }

  prepare_chain_files();
  if (o.cont_flag) {
    s.nthresh_free = 0;
    for (std::int32_t k = 1; k <= o.ncattr; ++k) s.nthresh_free += std::max(0, s.cat_ncat(k) - s.thresh_first_free(k));
    read_gibbs_samples();
    read_last_solutions();
    read_binary_final_solutions();
    read_chain_sums();
    print_restored(o, s);
  }
}

void build_equations() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  // Made in place: a table never made cannot be copied.
  s.int_hash.clear();
  s.int_hash.resize(static_cast<std::size_t>(o.nint));
  s.int_ija.clear();
  s.int_ija.resize(static_cast<std::size_t>(o.nint));
  for (auto& h : s.int_hash) sparse::init_hashm(h, s.nlev_total);
  check_design();
  make_record_plan(s);
  build_level_structure(o, s);
  rt::print("Missing traits found in ", s.nrec_missing, " records");
  std::vector<std::int64_t> counts;
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    sparse::sparse_hashm& h = s.int_hash[static_cast<std::size_t>(k - 1)];
    counts.push_back(h.filled);
    sparse::convert_hash_ija_full(s.int_ija[static_cast<std::size_t>(k - 1)], h);
    sparse::reset_hashm(h);
  }
  rt::print("read ", s.nrec, " records in ", common::cputime(), " s,  ", counts, " nonzeroes");
  setup_structures(s);
  rt::print("finished peds in ", common::cputime(), " s,  ", counts, " nonzeroes");
  for (std::int32_t k = 1; k <= o.nint; ++k) level_block_positions(k);
}

void run_rounds() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  if (o.cont_flag) restore_liabilities();
  hold_residual_scales();
  open_round_outputs(o);
  const float t0 = common::cputime();
  print_milestone("* Start Gibbs iteration");
  const std::int32_t last = o.prev_nsamp + o.nsamp;
  // One team of threads for all rounds, asleep between the chunks of the rounds' passes.
  with_round_team([&] {
  for (s.round = o.prev_nsamp + 1; s.round <= last; ++s.round) {
    choose_round_threads();
    for (std::int32_t k = 1; k <= o.nint; ++k) s.Rinv_int(k) = dense::ginv_r8(s.R_int(k));
    invert_group_covariances();
    s.rhs.fill(0.0);
    record_pass();
    rt::print(s.round, " rounds");
    s.round_copy = s.round;
    sample_thresholds();
    if (s.neq <= 10 && s.round == 1) rt::write(6, "(' right hand side:',10(/,10f8.2))", s.rhs.vec());
    sample_effects_and_variances();
  }
  });
  s.round = last;
  const float t1 = common::cputime();
  rt::print("elapsed time per iteration ", (t1 - t0) / static_cast<float>(o.nsamp), " : total", t1 - t0);
  print_milestone("* End of iteration");
}

void finish_run() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  // The stored rounds are counted: the rounds after the burn-in that are multiples of the storing
  // interval (a burn-in that is not a multiple of it would make the division of the rounds after
  // it one short).
  s.nstored = o.stored_rounds(o.prev_nsamp + o.nsamp);
  if (o.solution_flag || o.fixedvar_flag) {
    rt::open(final_solutions_unit, "final_solutions", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    write_final_solutions();
  }
  print_summaries(o, s);
  compute_dic();
  write_binary_final_solutions();
  rt::land_output_set();
  print_milestone("* End program");
}

} // namespace karvel
