// Karvel's chain files and final reports: "gibbs_samples", "last_solutions", the log-likelihood
// file, "binary_liability_sums", the posterior solution files and the DIC; the continuation of a
// chain from them.
#include "chains.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "dense/dense.hpp"
#include "karvel.hpp"
#include "random/random.hpp"
#include "runtime/numbers.hpp"
#include "runtime/rt.hpp"
#include "runtime/units.hpp"

namespace karvel {

namespace {

// Two pi rounded to single precision and then held as a double; compute_dic uses it in the
// log-likelihood, so another precision would shift the DIC slightly.
constexpr double two_pi_r4 = 6.2831854820251465;
// Limits on the stored parameter vector; prepare_chain_files stops a model that exceeds either of
// them.
constexpr std::size_t max_values = 5000, max_thresholds = max_sampled_thresholds;
// Bytes of a "last_solutions" equation record and of a "binary_final_solutions" record.
constexpr std::size_t sol_record = 20, final_record = 28;

// The stored parameter vector of the current state: the G part, the R part, the thresholds.
struct param_vector {
  // values and labels run in parallel: entry k of one belongs to entry k of the other, in the
  // order of for_each_value.
  std::vector<double> values;
  std::vector<std::array<std::int32_t, 4>> labels;
  // Counts the G and R values without the thresholds, which follow them in the vector.
  std::size_t ncov = 0;
};

// Every position of the parameter vector, in order: f(kind, e or k, i, j, labels) with kind 0 a G
// entry of effect e, 1 an R entry of interval k, 2 threshold j of categorical trait e.
template <class F>
void for_each_value(const karvel_settings& o, const karvel_state& s, F&& f) {
  // This order is the layout of the values in "gibbs_samples" and "last_solutions". Changing it,
  // or the conditions below, makes existing chain files unreadable or assigns their values to the
  // wrong parameters.
  const common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    const std::int32_t g = m.rnd_group(e);
    // Effects without a random group of their own add nothing; a group of g effects is visited
    // once, as one block of g * nt rows, at the effect that carries it.
    if (g <= 0) continue;
    const std::int32_t n = g * s.nt;
    // Takes the upper triangle, where the starting matrix G0 is not zero. Testing G0 and not the
    // current G keeps the number of values the same in every round. The labels are two effects and
    // two traits: with e = 3, nt = 2, i = 3 and j = 4 they are 4, 4, 1, 2.
    for (std::int32_t i = 1; i <= n; ++i)
      for (std::int32_t j = i; j <= n; ++j)
        if (s.G0(e)(i, j) != 0)
          f(0, e, i, j, std::array<std::int32_t, 4>{e + (i - 1) / s.nt, e + (j - 1) / s.nt, (i - 1) % s.nt + 1, (j - 1) % s.nt + 1});
  }
  // The interval runs fastest, so the values of one (i, j) over all intervals lie together. The
  // first two labels are 1 - k: 0 for interval 1, -1 for interval 2.
  for (std::int32_t i = 1; i <= s.nt; ++i)
    for (std::int32_t j = i; j <= s.nt; ++j)
      if (s.R0(i, j) != 0)
        for (std::int32_t k = 1; k <= o.nint; ++k) f(1, k, i, j, std::array<std::int32_t, 4>{1 - k, 1 - k, i, j});
  // Fixed thresholds below the first free one are left out. With 4 categories and first free
  // threshold 2, thresholds 2 and 3 are visited.
  for (std::int32_t c = 1; c <= o.ncattr; ++c)
    for (std::int32_t t = s.thresh_first_free(c); t < s.cat_ncat(c); ++t) f(2, c, t, 0, std::array<std::int32_t, 4>{-1, -1, -1, -1});
}

// Takes the values from the current G, R and thresholds, while for_each_value takes the set of
// positions from G0 and R0. A value that happens to be 0 in this round is therefore still kept in
// its place.
param_vector current_vector(const karvel_settings& o, const karvel_state& s) {
  const common::parfile_model& m = common::parfile();
  param_vector p;
  for_each_value(o, s, [&](int kind, std::int32_t a, std::int32_t i, std::int32_t j, const std::array<std::int32_t, 4>& l) {
    p.values.push_back(kind == 0 ? m.G(a)(i, j) : kind == 1 ? s.R_int(a)(i, j) : s.thresh(a, i));
    p.labels.push_back(l);
    if (kind != 2) ++p.ncov;
  });
  return p;
}

// Puts a vector back into the state: G and R symmetric, the thresholds into thresh_packed. With
// sums, the G and R values of a stored round are added to their sums (a continued chain's samples).
void restore_vector(const karvel_settings& o, karvel_state& s, const std::vector<double>& v, bool add_sums,
                    std::int32_t rnd) {
  common::parfile_model& m = common::parfile();
  // Walks v in step with for_each_value, so v must hold as many values as current_vector gives;
  // both readers compare the counts before they call this.
  std::size_t at = 0;
  // The packed thresholds are rebuilt by appending, so the old ones must go first or they would
  // stay in front of the new.
  s.thresh_packed.clear();
  // Without add_sums the state is just set. read_last_solutions relies on this: the round it
  // restores was already counted from "gibbs_samples".
  const bool stored = add_sums && o.stored_round(rnd);
  for_each_value(o, s, [&](int kind, std::int32_t a, std::int32_t i, std::int32_t j, const std::array<std::int32_t, 4>&) {
    const double x = v[at++];
    if (kind == 2) {
      s.thresh_packed.push_back(x);
      if (stored) {
        s.sum_thresh(a, i) += x;
        s.sum_thresh2(a, i) += x * x;
      }
      return;
    }
    rt::Matrix<double>& mat = kind == 0 ? m.G(a) : s.R_int(a);
    // for_each_value visits the upper triangle only, so the mirrored element is set here.
    mat(i, j) = mat(j, i) = x;
    if (!stored) return;
    rt::Matrix<double>& sum = kind == 0 ? s.sum_G(a) : s.sum_R(a);
    rt::Matrix<double>& sum2 = kind == 0 ? s.sum_G2(a) : s.sum_R2(a);
    sum(i, j) += x;
    sum2(i, j) += x * x;
    // The lower triangle is copied and not added to; adding on both sides would count a diagonal
    // element twice.
    sum(j, i) = sum(i, j);
    sum2(j, i) = sum2(i, j);
  });
}

// Every equation of every effect with levels, in file order: f(trait, effect, level, equation).
template <class F>
void for_each_equation(const karvel_settings& o, const karvel_state& s, bool listed, F&& f) {
  const common::parfile_model& m = common::parfile();
  // The list of effects counts only for callers that ask for it and when its first entry is not 0;
  // otherwise every effect is taken. The chain files pass false, as a continuation needs all
  // equations.
  const bool use_list = listed && o.n_sol_eff > 0 && o.sol_eff(1) != 0;
  const std::int32_t n = use_list ? o.n_sol_eff : s.neff;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t e = use_list ? o.sol_eff(i) : i;
    // Effect numbers in the list that the model does not have are passed over without a message.
    if (e < 1 || e > s.neff) continue;
    // Traits run fastest within a level and levels within an effect. The binary files are written
    // and read back in this order.
    for (std::int32_t l = 1; l <= m.nlev(e); ++l)
      for (std::int32_t t = 1; t <= s.nt; ++t) f(t, e, l, equation_number(s, e, l, t));
  }
}

// Posterior mean and deviation of equation q; 0 where the stored rounds cannot form them.
void mean_sd(const karvel_state& s, std::int32_t q, double& mean, double& sd) {
  const std::int32_t n = s.nstored;
  // With no stored round both results are 0; with one the mean is that round's solution and the
  // deviation is 0, as a deviation needs two values.
  mean = n > 0 ? s.sum_sol(q) / n : 0.0;
  sd = n > 1 ? sample_sd(s.sum_sol(q), s.sum_sol2(q), n) : 0.0;
}

// The place of an equation in a solution file's message.
std::string equation_place(std::string_view what, std::int32_t t, std::int32_t e, std::int32_t l) {
  return std::string(what) + " of trait " + std::to_string(t) + ", effect " + std::to_string(e) + ", level " + std::to_string(l);
}

// The (2i4,i10,2f20.8) line of a solution file.
void put_solution_line(std::string& out, std::int32_t t, std::int32_t e, std::int32_t l, double a, const double* b) {
  rt::put_i(out, t, 4);
  rt::put_i(out, e, 4);
  rt::put_i(out, l, 10);
  rt::put_f(out, a, 20, 8);
  // A null b leaves the second column out; "all_solutions" uses the line that way.
  if (b) rt::put_f(out, *b, 20, 8);
  out += '\n';
}

// Appends the bytes of v as they lie in memory, so T must be a plain number type and the record
// has the byte order of the machine that wrote it.
template <class T>
void put_bytes(std::vector<std::byte>& out, const T& v) {
  const auto* b = reinterpret_cast<const std::byte*>(&v);
  out.insert(out.end(), b, b + sizeof v);
}
// Copies instead of casting the pointer, because the reals of an equation record start at byte 12,
// which need not be aligned for a double. The caller must have checked that r reaches at +
// sizeof(T).
template <class T>
T get_bytes(std::span<const std::byte> r, std::size_t at) {
  T v{};
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}

// Stops when a value read from a chain file is not finite, naming the file and the record.
void require_finite_in(double v, const std::string& file, std::int64_t record) {
  common::require_finite(v, "A value", common::where_in(file, 0) + ", record " + std::to_string(record));
}

// Stops when the file on unit holds anything after its last record.
void require_file_end(int unit, const std::string& file, std::int64_t last_record) {
  // A negative result means that something is left but its size is not known; the message then
  // says "more" in place of a byte count.
  const std::int64_t left = rt::unread_bytes(unit);
  if (left != 0)
    rt::fail("The file \"" + file + "\" holds " +
             (left > 0 ? std::to_string(left) + (left == 1 ? " byte" : " bytes") : std::string("more")) +
             " after its last record " + std::to_string(last_record));
}

// Stops naming the chain file and the record that does not belong to this run's model.
[[noreturn]] void other_model(const std::string& file, std::int64_t record, const std::string& what) {
  rt::fail("The file \"" + file + "\" is of another model: record " + std::to_string(record) + " " + what);
}

// Reads "last_solutions"-style equation records (trait, effect, level, then nreal reals) into f,
// checking the identifiers against this run's model; a record that does not read stops with bad.
template <class F>
void read_equation_records(int unit, const std::string& file, std::int64_t first_record, std::size_t nreal,
                           const char* bad, F&& f) {
  // The record number serves the messages. It starts at 2 for "last_solutions", which has a
  // leading record, and at 1 for "binary_final_solutions".
  std::int64_t rec = first_record;
  std::span<const std::byte> r;
  for_each_equation(settings(), state(), false, [&](std::int32_t t, std::int32_t e, std::int32_t l, std::int32_t q) {
    // Three 4-byte identifiers and nreal doubles: 20 bytes with one real, 28 with two. The exact
    // size is required before get_bytes reads at fixed offsets.
    if (rt::read_record_view(unit, r) != rt::ReadStatus::ok || r.size() != 12 + 8 * nreal) rt::fail(bad);
    const auto ft = get_bytes<std::int32_t>(r, 0), fe = get_bytes<std::int32_t>(r, 4), fl = get_bytes<std::int32_t>(r, 8);
    if (ft != t || fe != e || fl != l)
      other_model(file, rec, "holds trait " + std::to_string(ft) + ", effect " + std::to_string(fe) + ", level " +
                                 std::to_string(fl) + " where this run has trait " + std::to_string(t) + ", effect " +
                                 std::to_string(e) + ", level " + std::to_string(l));
    // The reals are checked before f stores them, so a value that is not finite never reaches the
    // solutions or their sums.
    for (std::size_t k = 0; k < nreal; ++k) require_finite_in(get_bytes<double>(r, 12 + 8 * k), file, rec);
    // f gets the reals alone, so its offsets start at 0 after the identifiers.
    f(q, r.subspan(12));
    ++rec;
  });
}

bool keeps_liabilities(const karvel_state& s) { return s.keep_liab; }

// Every posterior sum of the covariances and thresholds with its sum of squares, in a fixed order:
// f(sum, sum2) over the drawn G blocks, the interval matrices and the threshold tables.
template <class F>
void for_each_sum(const karvel_settings& o, karvel_state& s, F&& f) {
  // Unlike for_each_value this visits whole blocks, with both triangles and the positions that are
  // zero in G0 or R0. A block of 2 effects and 2 traits gives 16 pairs here and at most 10 values
  // there, so the two counts must not be mixed.
  const common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    // An effect without a group gives n of 0 or less and the loops below do not run.
    const std::int32_t n = m.rnd_group(e) * s.nt;
    for (std::int32_t j = 1; j <= n; ++j)
      for (std::int32_t i = 1; i <= n; ++i) f(s.sum_G(e)(i, j), s.sum_G2(e)(i, j));
  }
  for (std::int32_t k = 1; k <= o.nint; ++k)
    for (std::int64_t p = 0; p < s.sum_R(k).size(); ++p) f(s.sum_R(k).data()[p], s.sum_R2(k).data()[p]);
  for (std::int64_t p = 0; p < s.sum_thresh.size(); ++p) f(s.sum_thresh.data()[p], s.sum_thresh2.data()[p]);
}

constexpr const char* chain_sums_file = "binary_chain_sums";

// The posterior sum and sum of squares of a value of the parameter vector (for_each_value's kind,
// effect or interval or categorical trait, row or threshold, column).
std::pair<double*, double*> sums_at(karvel_state& s, int kind, std::int32_t a, std::int32_t i, std::int32_t j) {
  // The pointers lead into the state's own matrices, so they hold only until one of these is
  // resized. The column j has no meaning for a threshold.
  if (kind == 0) return {&s.sum_G(a)(i, j), &s.sum_G2(a)(i, j)};
  if (kind == 1) return {&s.sum_R(a)(i, j), &s.sum_R2(a)(i, j)};
  return {&s.sum_thresh(a, i), &s.sum_thresh2(a, i)};
}

} // namespace

// Sets keep_liab, which claim_chain_files, add_liability_sums and the readers and writers of the
// liability file test, so it must run before them.
void prepare_chain_files() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  std::size_t ncov = 0, nthr = 0;
  // Counts with the same walk that later writes the values, so the limits are tested on the very
  // number a round stores.
  for_each_value(o, s, [&](int kind, std::int32_t, std::int32_t, std::int32_t, const std::array<std::int32_t, 4>&) {
    ++(kind == 2 ? nthr : ncov);
  });
  if (ncov + nthr > max_values || nthr > max_thresholds)
    rt::fail("The chain stores " + std::to_string(ncov + nthr) + " values with " + std::to_string(nthr) +
             " sampled thresholds: at most " + std::to_string(max_values) + " values and " +
             std::to_string(max_thresholds) + " thresholds are kept");
  // Mean liabilities of the categorical traits and of missing observations are kept for the DIC.
  const common::parfile_model& m = common::parfile();
  // The records hold floats, so the code is narrowed first; a double that has no exact float would
  // never compare equal.
  const float miss = static_cast<float>(o.miss_code);
  s.keep_liab = o.ncattr > 0;
  // One missing observation is enough, so the scan ends at the first record that has one and is
  // not entered at all with categorical traits. obs_pos counts from 1, hence the - 1.
  for (std::int64_t r = 1; r <= s.nrec && !s.keep_liab; ++r)
    for (std::int32_t t = 1; t <= s.nt; ++t)
      if (m.obs_pos(t) > 0 && s.record(r)[m.obs_pos(t) - 1] == miss) s.keep_liab = true;
}

// Claims the output files by the same options and the keep_liab flag that decide which of them the
// run writes.
void claim_chain_files() {
  const karvel_state& s = state();
  const karvel_settings& o = settings();
  rt::check_output("gibbs_samples", samples_unit);
  rt::check_output("fort." + std::to_string(loglik_unit), loglik_unit);
  if (!o.fixedvar_flag) rt::check_output("last_solutions");
  if (o.solution_flag || o.fixedvar_flag) rt::check_output("final_solutions");
  rt::check_output("binary_final_solutions");
  rt::check_output(chain_sums_file);
  if (s.keep_liab) rt::check_output("binary_liability_sums");
}

void restore_liabilities() {
  karvel_state& s = state();
  // Takes over the last liabilities of the previous run, which read_binary_final_solutions put
  // aside, when there is one for each current liability. In a new chain liab_restored is empty and
  // the current values stay.
  if (s.liab_restored.size() == s.liab.size() && !s.liab_restored.empty()) s.liab = s.liab_restored;
  // Emptied after use, so a second call cannot set the chain back to the old liabilities.
  s.liab_restored.clear();
}

void add_liability_sums() {
  karvel_state& s = state();
  if (!keeps_liabilities(s)) return;
  // Sized at the first stored round of a new chain. In a continued chain
  // read_binary_final_solutions has already filled it with nrec * nt sums, and the new rounds add
  // to those.
  if (s.liab_sum.size() != s.liab.size()) s.liab_sum.assign(s.liab.size(), 0.0);
  for (std::size_t i = 0; i < s.liab.size(); ++i) s.liab_sum[i] += s.liab[i];
}

void write_gibbs_samples() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const param_vector p = current_vector(o, s);
  const auto n = static_cast<std::int64_t>(p.values.size());
  std::string out;
  // The header and the labels go out once, ahead of the first block of a new chain. A continued
  // chain appends to a file that already has them.
  if (!o.cont_flag && s.samples_header_due) {
    s.samples_header_due = false;
    s.sample_labels = p.labels;
    // The header line carries the number of values second; read_gibbs_samples compares it with
    // this run's model.
    rt::put_i(out, -1, 8);
    rt::put_i(out, n, 8);
    rt::put_i(out, 4, 8);
    out += '\n';
    for (std::int64_t k = 0; k < n; ++k) {
      rt::put_i(out, k + 1, 5);
      for (std::int32_t x : p.labels[static_cast<std::size_t>(k)]) rt::put_i(out, x, 5);
      out += '\n';
    }
  }
  rt::put_i(out, s.round, 8);
  rt::put_i(out, n, 8);
  out += '\n';
  for (std::int64_t k = 0; k < n; ++k) {
    // The check is made on the float that is written, so a double too large for single precision
    // is caught as well.
    require_finite_output(static_cast<float>(p.values[static_cast<std::size_t>(k)]), "gibbs_samples",
                          [&] { return "value " + std::to_string(k + 1) + " of round " + std::to_string(s.round); });
    // Four significant digits are all this file keeps of a value; "last_solutions" and
    // "binary_chain_sums" hold the doubles for an exact continuation.
    rt::put_g(out, static_cast<float>(p.values[static_cast<std::size_t>(k)]), 12, 4);
    if (k % 7 == 6) out += '\n';
  }
  out += '\n';  // after a full line of seven: the empty line of the format's line break
  rt::write_text(samples_unit, out);
}

void write_loglik() {
  const karvel_state& s = state();
  // Checked before writing, because read_last_solutions refuses a log-likelihood that is not
  // finite.
  if (!std::isfinite(s.loglik))
    fail_not_finite(s.loglik, rt::name_of(loglik_unit).empty() ? "fort.99" : rt::name_of(loglik_unit),
                    "the log-likelihood of round " + std::to_string(s.round));
  rt::write_list(loglik_unit, s.loglik);
}

// The file holds one record with rounds and seeds, one record per equation, one with the value
// count and one with all covariances and thresholds. read_last_solutions expects this order and
// these sizes.
void write_last_solutions() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const int unit = rt::free_unit();
  rt::open(unit, "last_solutions", {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
  std::int32_t seed1 = 0, seed2 = 0;
  // The seeds are the generator's state at this point, so a draw made after this call would be
  // repeated by the continued chain.
  rng::GETSD(seed1, seed2);
  // The rounds of the previous runs are included; a continuation must give exactly this total as
  // its number of earlier rounds.
  rt::RecordOut().add(static_cast<std::int32_t>(o.nsamp + o.prev_nsamp)).add(seed1).add(seed2).write(unit);
  rt::print("* Last seeds =", seed1, seed2);
  rt::print("* Number of samples kept =", o.nsamp + o.prev_nsamp - o.burnin);
  std::vector<std::byte> recs;
  // Records are collected in one buffer of neq * 20 bytes and handed over together with their
  // fixed length.
  recs.reserve(static_cast<std::size_t>(s.neq) * sol_record);
  for_each_equation(o, s, false, [&](std::int32_t t, std::int32_t e, std::int32_t l, std::int32_t q) {
    require_finite_output(s.sol(q), "last_solutions", [&] { return equation_place("the solution", t, e, l); });
    put_bytes(recs, t);
    put_bytes(recs, e);
    put_bytes(recs, l);
    put_bytes(recs, s.sol(q));
  });
  rt::write_records(unit, recs, sol_record);
  rt::print("solutions stored in binary file: \"last_solutions\"");
  // The values go out as doubles, so the chain resumes from the exact state and not from the four
  // digits of "gibbs_samples".
  const param_vector p = current_vector(o, s);
  for (std::size_t k = 0; k < p.values.size(); ++k)
    require_finite_output(p.values[k], "last_solutions", [&] { return "covariance or threshold value " + std::to_string(k + 1); });
  // The reader uses the second number, the count of values, to check the record that follows.
  rt::RecordOut().add(s.round_copy).add(static_cast<std::int32_t>(p.values.size())).write(unit);
  rt::RecordOut().add(p.values).write(unit);
  rt::close(unit);
}

// Reads the stored rounds of the earlier run, checks that they are the rounds this run's options
// would have stored, and adds them to the posterior sums. The state ends up holding the last round
// in rounded form.
void read_gibbs_samples() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  std::string line;
  std::int32_t h1 = 0, n = 0, h3 = 0;
  if (rt::read_line(samples_unit, line) != rt::ReadStatus::ok ||
      rt::read_fixed(line, "(3i8)", h1, n, h3) != rt::ReadStatus::ok || line.empty()) {
    rt::fail("no gibbs_samples file exists ");
  }
  // The current state serves as a pattern for the number of values and their labels; its numbers
  // are replaced below.
  const param_vector p = current_vector(o, s);
  const auto want = static_cast<std::int32_t>(p.values.size());
  if (n != want)
    rt::fail("The file \"gibbs_samples\" holds " + std::to_string(n) + " values a round where this run's model has " +
             std::to_string(want));
  s.sample_labels.assign(static_cast<std::size_t>(n), {});
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t idx = 0;
    std::array<std::int32_t, 4>& l = s.sample_labels[static_cast<std::size_t>(k)];
    if (rt::read_line(samples_unit, line) != rt::ReadStatus::ok ||
        rt::read_fixed(line, "(5i5)", idx, l[0], l[1], l[2], l[3]) != rt::ReadStatus::ok)
      rt::io_fail("The label line of value " + std::to_string(k + 1) + " does not read: gibbs_samples");
    // The labels must agree one by one, since the same count can come from a different model.
    // Value k stands on line k + 2, after the header.
    if (l != p.labels[static_cast<std::size_t>(k)])
      other_model("gibbs_samples", k + 2, "labels value " + std::to_string(k + 1) + " " + std::to_string(l[0]) + " " +
                                             std::to_string(l[1]) + " " + std::to_string(l[2]) + " " + std::to_string(l[3]));
  }
  // The blocks: exactly the stored rounds under this run's burn-in and interval, up to cont.
  std::vector<double> v(static_cast<std::size_t>(n));
  // Read as floats, the precision in which they were written, and widened to double before they
  // enter the state.
  std::vector<float> f(static_cast<std::size_t>(n));
  std::int32_t last = 0;
  std::int64_t expect = 0;
  // The first multiple of the storing interval after both the round and the burn-in.
  auto next_stored = [&](std::int32_t after) {
    // With burn-in 1000 and interval 10 the first stored round is (1000 / 10 + 1) * 10 = 1010, and
    // after 1010 comes 1020. A burn-in of 1005 also starts at 1010. The 64-bit type keeps the sum
    // from overflowing near the largest round number.
    return (std::max<std::int64_t>(after, o.burnin) / o.nstore + 1) * o.nstore;
  };
  while (rt::read_line(samples_unit, line) == rt::ReadStatus::ok) {
    std::int32_t rnd = 0, cnt = 0;
    if (rt::read_fixed(line, "(2i8)", rnd, cnt) != rt::ReadStatus::ok || cnt != n)
      rt::io_fail("A block line that does not read after round " + std::to_string(last) + ": gibbs_samples");
    std::string body;
    // Matches the line breaks of write_gibbs_samples: 8 values take 2 lines, and 7 also take 2,
    // because a full last line is followed by an empty one.
    for (std::int32_t k = 0; k < (n + 6) / 7 + (n % 7 == 0 ? 1 : 0); ++k) {
      if (rt::read_line(samples_unit, line) != rt::ReadStatus::ok)
        rt::io_fail("The values of round " + std::to_string(rnd) + " end early: gibbs_samples");
      // The line end keeps the last number of a line apart from the first number of the next.
      body += line + "\n";
    }
    // Exactly the round's values: more on its lines would be copied on as the chain goes on.
    std::size_t words = 0;
    // Each step goes to the blank after the current word and then to the next word. When no blank
    // follows, the inner search gives npos, the outer one does too, and the loop ends.
    for (std::size_t at = body.find_first_not_of(" \t\r\n"); at != std::string::npos;
         at = body.find_first_not_of(" \t\r\n", body.find_first_of(" \t\r\n", at)))
      ++words;
    if (words != f.size() || rt::read_free_text(body, f) != rt::ReadStatus::ok)
      rt::io_fail("The values of round " + std::to_string(rnd) + " do not read: gibbs_samples");
    for (std::size_t k = 0; k < f.size(); ++k)
      common::require_finite(f[k], "Value " + std::to_string(k + 1) + " of round " + std::to_string(rnd),
                             common::where_in("gibbs_samples", 0));
    expect = next_stored(last);
    // A missing, repeated or extra round, or another burn-in or interval, shows up here as a round
    // number that does not fit.
    if (rnd != expect)
      rt::fail("The file \"gibbs_samples\" holds round " + std::to_string(rnd) + " where round " + std::to_string(expect) +
               " is the next stored under this run's burn-in and storing interval");
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = f[k];
    // Adds the round to the sums of G, R and thresholds. read_chain_sums later compares these
    // rounded sums with the exact ones and replaces them.
    restore_vector(o, s, v, true, rnd);
    last = rnd;
  }
  // The last block must be the final round of the earlier run, so that run must have ended on a
  // stored round; with no block at all, last is 0.
  if (last != o.prev_nsamp) {
    rt::print("# may be a wrong file(last_solutions)???");
    rt::fail("# cont must be equal to # samples run before", last, o.prev_nsamp);
  }
}

// Restores the solutions, parameters and seeds of the last round, then rebuilds the deviance sum
// from the log-likelihood file. That sum must be in place before read_chain_sums compares it.
void read_last_solutions() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const int unit = rt::free_unit();
  std::vector<std::byte> r;
  if (!std::filesystem::is_regular_file("last_solutions")) rt::fail("!!! Error on last_solutions file !!!");
  rt::open(unit, "last_solutions", {rt::Status::old, rt::Form::unformatted, rt::Action::read});
  if (rt::read_record(unit, r) != rt::ReadStatus::ok || r.size() != 12) rt::fail("!!! Error on last_solutions file !!!");
  // The rounds of the chain and the generator's seeds at its end.
  const auto rounds = get_bytes<std::int32_t>(r, 0), seed1 = get_bytes<std::int32_t>(r, 4), seed2 = get_bytes<std::int32_t>(r, 8);
  // The file must come from the end of the very run that is continued, as its seeds and solutions
  // belong to that round.
  if (rounds != o.prev_nsamp)
    rt::fail("The file \"last_solutions\" holds " + std::to_string(rounds) + " rounds where OPTION cont gives " +
             std::to_string(o.prev_nsamp));
  // The number of stored rounds among the earlier ones, which is the number of lines the
  // log-likelihood file must have.
  const std::int32_t d = o.stored_rounds(o.prev_nsamp);
  {
    // This draw is thrown away. It must stay ahead of SETSD: made after it, it would use up random
    // numbers and move the chain off the stored seeds.
    rt::Matrix<double> var(1, 1, 1.0);
    const double mean[1] = {1.0};
    double x[1] = {0.0};
    rng::gen_mvnormal(mean, var, x);
  }
  rng::SETSD(seed1, seed2);
  rt::print("* Last seeds from the previous run =", seed1, seed2);
  rt::print("* # samples from the previous run =", o.prev_nsamp);
  // The equations take records 2 to neq + 1; the count and the values follow as neq + 2 and neq +
  // 3, the numbers used in the messages below.
  read_equation_records(unit, "last_solutions", 2, 1, "wrong solutions",
                        [&](std::int32_t q, std::span<const std::byte> v) { s.sol(q) = get_bytes<double>(v, 0); });
  rt::print("read solutions stored in binary file: \"last_solutions\"");
  const param_vector p = current_vector(o, s);
  if (rt::read_record(unit, r) != rt::ReadStatus::ok || r.size() != 8)
    rt::io_fail("The record of the value count does not read: last_solutions");
  const auto cnt = get_bytes<std::int32_t>(r, 4);
  if (cnt != static_cast<std::int32_t>(p.values.size()))
    other_model("last_solutions", s.neq + 2, "holds " + std::to_string(cnt) + " values where this run's model has " +
                                                 std::to_string(p.values.size()));
  // The exact size is required because the copy below takes r.size() bytes into a vector of
  // p.values.size() doubles.
  if (rt::read_record(unit, r) != rt::ReadStatus::ok || r.size() != 8 * p.values.size())
    rt::io_fail("The record of the covariances does not read: last_solutions");
  std::vector<double> v(p.values.size());
  std::memcpy(v.data(), r.data(), r.size());
  // Every value is tested, and the end of the file too, before any of them goes into the state.
  for (double x : v) require_finite_in(x, "last_solutions", s.neq + 3);
  require_file_end(unit, "last_solutions", s.neq + 3);
  // Passes no sums, since the round is already among those of "gibbs_samples"; this only replaces
  // the rounded values by the exact ones.
  restore_vector(o, s, v, false, 0);
  rt::close(unit);
  rt::release_input("last_solutions");

  // The log-likelihoods of the d stored rounds, exactly d lines of one number each (blank lines
  // aside): anything else on a line would be copied on as the chain goes on.
  double x = 0;
  std::string line;
  for (std::int32_t i = 1; i <= d; ++i) {
    std::string_view word;
    // Goes past blank lines until a word is found or the file ends. The trimmed word must read as
    // one real as a whole, so two numbers on a line stop the run.
    while (word.empty() && rt::read_line(loglik_unit, line) == rt::ReadStatus::ok) {
      const std::size_t b = line.find_first_not_of(" \t\r");
      // The word is a view into line and holds only until the next line is read; the loop ends as
      // soon as it is set.
      if (b != std::string::npos) word = std::string_view(line).substr(b, line.find_last_not_of(" \t\r") + 1 - b);
    }
    if (word.empty() || !rt::parse_real(word, x)) rt::fail("error on log(p) file");
    common::require_finite(x, "The log-likelihood", common::where_on(loglik_unit));
    // After the loop this is the log-likelihood of the last stored round.
    s.loglik = x;
    // Adds the deviance, -2 times the log-likelihood, so a value of -50 adds 100. The terms come
    // in file order, which matters because read_chain_sums compares the sum exactly.
    s.dev_sum -= 2 * x;
  }
  // Only blank lines may follow; new rounds would otherwise be appended after lines that no sum
  // contains.
  while (rt::read_line(loglik_unit, line) == rt::ReadStatus::ok)
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      rt::fail("The log-likelihood file \"" + rt::name_of(loglik_unit) + "\" holds more than the " + std::to_string(d) +
               " lines of the stored rounds up to round " + std::to_string(o.prev_nsamp));
}

// Turns the stored means and deviations back into sums so that new rounds can be added, and reads
// the liabilities when the model keeps them.
void read_binary_final_solutions() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const std::int32_t d = o.stored_rounds(o.prev_nsamp);
  const int unit = rt::free_unit();
  if (!std::filesystem::is_regular_file("binary_final_solutions")) rt::fail("wrong final solutions");
  rt::open(unit, "binary_final_solutions", {rt::Status::old, rt::Form::unformatted, rt::Action::read});
  read_equation_records(unit, "binary_final_solutions", 1, 2, "wrong final solutions",
                        [&](std::int32_t q, std::span<const std::byte> v) {
                          const double mean = get_bytes<double>(v, 0), sd = get_bytes<double>(v, 8);
                          s.sum_sol(q) = mean * d;
                          // Inverts the sample deviation. Solutions 1 and 3 have mean 2 and
                          // deviation sqrt(2); with d = 2 the sum is 4 and the sum of squares 1 *
                          // 2 + 16 / 2 = 10, which is 1 + 9. The sum must be set first because it
                          // is used here; d = 0 is kept from the division.
                          s.sum_sol2(q) = d > 0 ? (d - 1) * sd * sd + s.sum_sol(q) * s.sum_sol(q) / d : 0.0;
                        });
  require_file_end(unit, "binary_final_solutions", s.neq);
  rt::print("read final_solutions");
  rt::close(unit);
  rt::release_input("binary_final_solutions");
  // Without categorical traits or missing observations no liability file is written, so none is
  // asked for.
  if (!s.keep_liab) return;
  const std::string file = "binary_liability_sums";
  if (!std::filesystem::is_regular_file(file))
    rt::fail("No file \"" + file + "\": a continued chain with categorical or missing traits needs it");
  rt::open(unit, file, {rt::Status::old, rt::Form::unformatted, rt::Action::read});
  s.liab_sum.assign(static_cast<std::size_t>(s.nrec) * static_cast<std::size_t>(s.nt), 0.0);
  s.liab_restored.assign(static_cast<std::size_t>(s.nrec) * static_cast<std::size_t>(s.nt), 0.0f);
  const std::size_t sums = static_cast<std::size_t>(s.nt) * sizeof(double);
  // A record holds nt doubles, the sums, and then nt floats, the last liabilities: 16 + 8 = 24
  // bytes for two traits.
  const std::size_t per = sums + static_cast<std::size_t>(s.nt) * sizeof(float);
  std::vector<std::byte> r;
  for (std::int64_t i = 1; i <= s.nrec; ++i)
    if (rt::read_record(unit, r) != rt::ReadStatus::ok || r.size() != per) {
      rt::fail("The file \"" + file + "\" does not hold the liabilities of record " + std::to_string(i));
    } else {
      std::memcpy(s.liab_sum.data() + (i - 1) * s.nt, r.data(), sums);
      // Put aside and not written to s.liab; restore_liabilities moves them there when it is
      // called.
      std::memcpy(s.liab_restored.data() + (i - 1) * s.nt, r.data() + sums, per - sums);
      for (std::int64_t t = 0; t < s.nt; ++t) {
        require_finite_in(s.liab_sum[static_cast<std::size_t>((i - 1) * s.nt + t)], file, i);
        require_finite_in(s.liab_restored[static_cast<std::size_t>((i - 1) * s.nt + t)], file, i);
      }
    }
  // The status must be the end of the file: one more record would mean other data than this run
  // has.
  if (rt::read_record(unit, r) != rt::ReadStatus::end)
    rt::fail("The file \"" + file + "\" holds more than the " + std::to_string(s.nrec) + " records of the data");
  rt::close(unit);
  rt::release_input(file);
}

void write_chain_sums() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  std::vector<double> sums, squares;
  for_each_sum(o, s, [&](double& a, double& b) {
    sums.push_back(a);
    squares.push_back(b);
  });
  // The values are checked before the open, because opening with Status::replace gives up the file
  // of the earlier run.
  require_finite_output(s.dev_sum, chain_sums_file, "the deviance sum");
  for (std::size_t k = 0; k < sums.size(); ++k) {
    require_finite_output(sums[k], chain_sums_file, [&] { return "covariance or threshold sum " + std::to_string(k + 1); });
    require_finite_output(squares[k], chain_sums_file,
                          [&] { return "covariance or threshold sum of squares " + std::to_string(k + 1); });
  }
  const int unit = rt::free_unit();
  rt::open(unit, chain_sums_file, {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
  // Four 4-byte integers: rounds, stored rounds, equations and covariance and threshold pairs. The
  // reader tests the 16 bytes and each number before it trusts the lengths of the later records.
  rt::RecordOut()
      .add(static_cast<std::int32_t>(o.prev_nsamp + o.nsamp))
      .add(s.nstored)
      .add(s.neq)
      .add(static_cast<std::int32_t>(sums.size()))
      .write(unit);
  rt::RecordOut().add(s.dev_sum).write(unit);
  // All sums come first and then all sums of squares, here and in the next record, so the squares
  // start halfway through.
  rt::RecordOut().add(s.sum_sol.vec()).add(s.sum_sol2.vec()).write(unit);
  rt::RecordOut().add(sums).add(squares).write(unit);
  rt::close(unit);
}

// Call this after read_gibbs_samples, read_last_solutions and read_binary_final_solutions: it
// compares the sums they rebuilt with the exact ones stored here, then puts the exact ones in
// their place.
void read_chain_sums() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const std::string file = chain_sums_file;
  const std::int32_t d = o.stored_rounds(o.prev_nsamp);
  std::size_t count = 0;
  // The walk just counts the pairs, which fixes the length of record 4 for this model.
  for_each_sum(o, s, [&](double&, double&) { ++count; });
  if (!std::filesystem::is_regular_file(file)) rt::fail("No file \"" + file + "\": a continued chain needs it");
  const int unit = rt::free_unit();
  rt::open(unit, file, {rt::Status::old, rt::Form::unformatted, rt::Action::read});
  std::vector<std::byte> r;
  if (rt::read_record(unit, r) != rt::ReadStatus::ok || r.size() != 16)
    rt::fail("The file \"" + file + "\" does not read: its first record");
  const auto rounds = get_bytes<std::int32_t>(r, 0), stored = get_bytes<std::int32_t>(r, 4);
  const auto neq = get_bytes<std::int32_t>(r, 8), values = get_bytes<std::int32_t>(r, 12);
  if (rounds != o.prev_nsamp || stored != d)
    rt::fail("The file \"" + file + "\" holds the sums of " + std::to_string(stored) + " stored rounds up to round " +
             std::to_string(rounds) + " where the chain has " + std::to_string(d) + " up to round " +
             std::to_string(o.prev_nsamp));
  if (neq != s.neq || values != static_cast<std::int32_t>(count))
    other_model(file, 1, "holds " + std::to_string(neq) + " equations and " + std::to_string(values) +
                             " covariance and threshold sums where this run's model has " + std::to_string(s.neq) +
                             " and " + std::to_string(count));
  const std::size_t nq = static_cast<std::size_t>(s.neq);
  // Each call replaces the content of r, so a record must be checked and copied out before the
  // next one is read.
  auto read = [&](std::int64_t rec, std::size_t doubles) {
    if (rt::read_record(unit, r) != rt::ReadStatus::ok || r.size() != doubles * sizeof(double))
      rt::fail("The file \"" + file + "\" does not read: record " + std::to_string(rec));
  };
  read(2, 1);
  const double dev = get_bytes<double>(r, 0);
  // The log-likelihood file gives the same sum; a difference is a file of another chain.
  if (dev != s.dev_sum)
    rt::fail("The file \"" + file + "\" holds a deviance sum that is not the one of \"" + rt::name_of(loglik_unit) + "\"");
  // The sums that the other chain files gave (the means and deviations of "binary_final_solutions",
  // the samples of "gibbs_samples" to their four digits) must be these sums up to that rounding:
  // a file of another chain or a changed value stops here.
  const auto disagree = [&](const char* other, std::int64_t rec, std::size_t k) {
    rt::fail("The file \"" + file + "\" holds sums that are not those of \"" + other + "\": record " +
             std::to_string(rec) + ", value " + std::to_string(k + 1));
  };
  read(3, 2 * nq);
  for (std::size_t k = 0; k < 2 * nq; ++k) require_finite_in(get_bytes<double>(r, k * sizeof(double)), file, 3);
  for (std::size_t q = 0; q < nq; ++q) {
    const double a = get_bytes<double>(r, q * sizeof(double)), a2 = get_bytes<double>(r, (nq + q) * sizeof(double));
    const double b = s.sum_sol.data()[q], b2 = s.sum_sol2.data()[q];
    // The rebuilt sums come from mean times d and the squared deviation, so they differ from the
    // stored ones by rounding in double precision; a relative difference of about 1e-10 is
    // allowed.
    if (std::abs(a - b) > 1e-10 * (std::abs(a) + std::abs(b)) || std::abs(a2 - b2) > 1e-10 * (std::abs(a2) + std::abs(b2)))
      disagree("binary_final_solutions", 3, q);
  }
  // From here on the exact sums are used, so the continued chain does not carry the rounding of
  // the means and deviations.
  std::memcpy(s.sum_sol.data(), r.data(), nq * sizeof(double));
  std::memcpy(s.sum_sol2.data(), r.data() + nq * sizeof(double), nq * sizeof(double));
  read(4, 2 * count);
  for (std::size_t k = 0; k < 2 * count; ++k) require_finite_in(get_bytes<double>(r, k * sizeof(double)), file, 4);
  // Keeps the sums rebuilt from the rounded samples before for_each_sum overwrites them; they are
  // compared with the exact sums afterwards.
  std::vector<std::pair<double, double>> rebuilt;
  for_each_value(o, s, [&](int kind, std::int32_t a, std::int32_t i, std::int32_t j, const std::array<std::int32_t, 4>&) {
    const auto [x, x2] = sums_at(s, kind, a, i, j);
    rebuilt.push_back({*x, *x2});
  });
  std::size_t at = 0;
  // Here the whole blocks are filled, in the order in which write_chain_sums collected them; entry
  // count + at is the square that belongs to sum at.
  for_each_sum(o, s, [&](double& a, double& b) {
    a = get_bytes<double>(r, at * sizeof(double));
    b = get_bytes<double>(r, (count + at) * sizeof(double));
    ++at;
  });
  // A sample written to four significant digits is within 5e-4 of itself; the sum of d samples
  // within 5e-4 of the sum of their sizes, which is at most sqrt(d) times the root of their squares.
  at = 0;
  for_each_value(o, s, [&](int kind, std::int32_t a, std::int32_t i, std::int32_t j, const std::array<std::int32_t, 4>&) {
    const auto [x, x2] = sums_at(s, kind, a, i, j);
    const auto [b, b2] = rebuilt[at];
    // A tiny absolute allowance for sums at or near zero, where a purely relative limit would
    // leave no room.
    const double floor = 1e-36 * d;
    // With d = 100 samples near 1, b2 is about 100, and the sum may differ by 6e-4 * sqrt(100 *
    // 100) = 0.06 and the sum of squares by 0.11. Squaring doubles the relative error of a sample,
    // hence the wider factor.
    if (std::abs(*x - b) > 6e-4 * std::sqrt(d * std::abs(b2)) + floor || std::abs(*x2 - b2) > 1.1e-3 * std::abs(b2) + floor * floor)
      disagree("gibbs_samples", 4, at);
    ++at;
  });
  require_file_end(unit, file, 4);
  rt::close(unit);
  rt::release_input(file);
}

void write_final_solutions() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  std::string out = "trait/effect level  solution        SD\n";
  // Passes true, so the text report is limited to the effects the user listed, if any; the binary
  // file always takes every equation.
  for_each_equation(o, s, true, [&](std::int32_t t, std::int32_t e, std::int32_t l, std::int32_t q) {
    double mean = 0, sd = 0;
    mean_sd(s, q, mean, sd);
    require_finite_output(mean, "final_solutions", [&] { return equation_place("the mean", t, e, l); });
    require_finite_output(sd, "final_solutions", [&] { return equation_place("the SD", t, e, l); });
    put_solution_line(out, t, e, l, mean, &sd);
  });
  rt::write_text(final_solutions_unit, out);
  // Fewer than two stored rounds give deviations of 0 that say nothing about the spread, so a note
  // is printed.
  if (s.nstored < 2) print_stored_note(s.nstored);
  rt::print("solutions stored in file: \"final_solutions\"");
}

// Writes everything a continuation needs beyond "last_solutions" and the samples: means and
// deviations, then the exact sums, then the liabilities when they are kept.
void write_binary_final_solutions() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const int unit = rt::free_unit();
  rt::open(unit, "binary_final_solutions", {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
  std::vector<std::byte> recs;
  recs.reserve(static_cast<std::size_t>(s.neq) * final_record);
  for_each_equation(o, s, false, [&](std::int32_t t, std::int32_t e, std::int32_t l, std::int32_t q) {
    double mean = 0, sd = 0;
    mean_sd(s, q, mean, sd);
    require_finite_output(mean, "binary_final_solutions", [&] { return equation_place("the mean", t, e, l); });
    require_finite_output(sd, "binary_final_solutions", [&] { return equation_place("the SD", t, e, l); });
    // write_chain_sums writes the sums of squares without a check of its own, so they are tested
    // here, where trait, effect and level are known for the message.
    require_finite_output(s.sum_sol2(q), chain_sums_file, [&] { return equation_place("the sum of squares", t, e, l); });
    put_bytes(recs, t);
    put_bytes(recs, e);
    put_bytes(recs, l);
    put_bytes(recs, mean);
    put_bytes(recs, sd);
  });
  rt::write_records(unit, recs, final_record);
  rt::close(unit);
  rt::print("solutions stored in file: \"final_solutions (binary)\"");
  write_chain_sums();
  if (keeps_liabilities(s)) {
    rt::open(unit, "binary_liability_sums", {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
    // Per record: the nt sums, then the nt liabilities of the last round (a continued chain starts
    // its categorical traits from them).
    std::vector<std::byte> recs;
    const std::size_t nt = static_cast<std::size_t>(s.nt);
    // Walks the liabilities as one flat array, record by record. With two traits, i = 0 appends
    // both sums and i = 1 appends both liabilities, which completes a record; the order must match
    // read_binary_final_solutions.
    for (std::size_t i = 0; i < s.liab.size(); ++i) {
      const auto at = [&] { return "trait " + std::to_string(i % nt + 1) + " of record " + std::to_string(i / nt + 1); };
      // Sums that were never formed, as when no round was stored, are written as 0.
      require_finite_output(i < s.liab_sum.size() ? s.liab_sum[i] : 0.0, "binary_liability_sums",
                            [&] { return "the sum of " + at(); });
      require_finite_output(s.liab[i], "binary_liability_sums", [&] { return "the liability of " + at(); });
      if (i % nt == 0)
        for (std::size_t j = i; j < i + nt; ++j) put_bytes(recs, j < s.liab_sum.size() ? s.liab_sum[j] : 0.0);
      if (i % nt == nt - 1)
        for (std::size_t j = i + 1 - nt; j <= i; ++j) put_bytes(recs, s.liab[j]);
    }
    rt::write_records(unit, recs, nt * (sizeof(double) + sizeof(float)));
    rt::close(unit);
  }
}

void write_all_solutions() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  std::string out;
  // A line with trait and effect -1 and the round in the level column opens each round's block and
  // separates it from the one before.
  put_solution_line(out, -1, -1, s.round, 0.0, nullptr);
  for_each_equation(o, s, true, [&](std::int32_t t, std::int32_t e, std::int32_t l, std::int32_t q) {
    require_finite_output(s.sol(q), "all_solutions",
                          [&] { return equation_place("the solution", t, e, l) + " in round " + std::to_string(s.round); });
    put_solution_line(out, t, e, l, s.sol(q), nullptr);
  });
  rt::write_text(all_solutions_unit, out);
}

// Overwrites the solutions and interval matrices with their posterior means and s.loglik with the
// deviance at those means. Whatever needs the last round's state, such as write_last_solutions,
// must run before it.
void compute_dic() {
  karvel_state& s = state();
  const karvel_settings& o = settings();
  const std::int32_t n = s.nstored;
  rt::print("****************************************");
  rt::print("***************** DIC ******************");
  if (o.burnin == 0) rt::print("**  CAUTION! # burn-in should be > 0  **");
  rt::print("****************************************");
  // Returns before the divisions by n, leaving the state as it was.
  if (n < 1) {
    print_stored_note(n);
    return;
  }
  // dev_sum stays the sum: "binary_chain_sums" keeps it for a continuation.
  const double dbar = s.dev_sum / n;
  // The residuals below use s.sol, so the means must be in place before the pass over the records.
  for (std::int32_t q = 1; q <= s.neq; ++q) s.sol(q) = s.sum_sol(q) / n;
  for (std::int32_t k = 1; k <= o.nint; ++k)
    for (std::int64_t p = 0; p < s.R_int(k).size(); ++p) s.R_int(k).data()[p] = s.sum_R(k).data()[p] / n;
  std::vector<double> det(static_cast<std::size_t>(o.nint));
  std::vector<rt::Matrix<double>> rinv(static_cast<std::size_t>(o.nint));
  // Determinant and inverse are formed once per interval, after R_int holds the means, and are
  // then used for every record of that interval.
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    det[static_cast<std::size_t>(k - 1)] = dense::det_r8(s.R_int(k));
    rinv[static_cast<std::size_t>(k - 1)] = dense::ginv_r8(s.R_int(k));
  }
  // The mean liabilities are used only when a sum exists for every one; otherwise y(t) is taken as
  // it stands.
  const bool liab_means = keeps_liabilities(s) && s.liab_sum.size() == s.liab.size();
  const float miss = static_cast<float>(o.miss_code);
  std::vector<double> e(static_cast<std::size_t>(s.nt));
  double ll = 0;
  for (std::int64_t r = 1; r <= s.nrec; ++r) {
    const float* rec = s.record(r);
    // Both calls take the current record and must come before cur_int, rec_weight, y, rec_x and
    // rec_addr are used for it.
    record_obs_weight(o, s, rec);
    record_addresses(s, rec);
    const std::int32_t k = s.cur_int;
    // Each residual is scaled by the root of the weight, so the quadratic form q, a product of two
    // residuals, carries the full weight.
    const double sw = std::sqrt(s.rec_weight);
    for (std::int32_t t = 1; t <= s.nt; ++t) {
      double yv = s.y(t);
      // Categorical and missing observations: their mean liability over the stored rounds.
      if (liab_means && (o.ncat(t) > 0 || s.y(t) == miss))
        yv = s.liab_sum[static_cast<std::size_t>((r - 1) * s.nt + t - 1)] / n;
      double v = yv;
      // Subtracts the contribution of each effect at its posterior mean solution, which leaves the
      // residual of trait t.
      for (std::int32_t f = 1; f <= s.neff; ++f) v -= s.rec_x(f, t) * s.sol(s.rec_addr(f, t));
      e[static_cast<std::size_t>(t - 1)] = v * sw;
    }
    const rt::Matrix<double>& ri = rinv[static_cast<std::size_t>(k - 1)];
    double q = 0;
    // Skips trait pairs that are zero in the starting R0, the same pattern that decides which R
    // values the chain stores.
    for (std::int32_t i = 1; i <= s.nt; ++i)
      for (std::int32_t j = 1; j <= s.nt; ++j)
        if (s.R0(i, j) != 0) q += e[static_cast<std::size_t>(i - 1)] * ri(i, j) * e[static_cast<std::size_t>(j - 1)];
    ll -= 0.5 * (std::log(two_pi_r4 * det[static_cast<std::size_t>(k - 1)]) + q);
  }
  const double dtheta = -2 * ll;
  s.loglik = dtheta;
  // With D-bar 100 and D(theta-bar) 90 the effective number of parameters is 10 and the DIC 110,
  // the same as 2 * 100 - 90.
  const double pd = dbar - dtheta, dic = dbar + pd;
  // All results are checked before the first is printed, starting with the determinants, since a
  // bad one would spoil every figure after it.
  for (std::int32_t k = 1; k <= o.nint; ++k)
    require_finite_output(det[static_cast<std::size_t>(k - 1)], "DIC", [&] { return "detR of interval " + std::to_string(k); });
  require_finite_output(dbar, "DIC", "D-bar");
  require_finite_output(dtheta, "DIC", "D(theta-bar)");
  require_finite_output(dic, "DIC", "DIC");
  require_finite_output(pd, "DIC", "the effective number of parameters");
  for (std::int32_t k = 1; k <= o.nint; ++k) rt::print("interval", k, "    detR", det[static_cast<std::size_t>(k - 1)]);
  rt::print("# stored samples", n);
  rt::print("D-bar", dbar);
  rt::print("D(theta-bar)", dtheta);
  rt::print("DIC = 2*D-bar - D(theta-bar) =", dic);
  rt::print("Effective number of parameters =", pd);
}

} // namespace karvel
