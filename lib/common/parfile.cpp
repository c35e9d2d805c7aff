// Parameter file reader: the prompt for the file's name, the model part keyword by keyword, the
// covariance matrices in free format, and the random groups' files on their units.
#include "parfile.hpp"

#include <filesystem>
#include <vector>

#include "common/filecheck.hpp"
#include "common/lines.hpp"
#include "common/module.hpp"
#include "common/strict.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Fields and word length of a model line.
constexpr int model_fields = 40;
// Words are held whole (file names among them), up to the longest file name.
constexpr int model_word_len = name_len;

bool file_exists(const std::string& name) {
  std::error_code ec;
  // A directory exists: opening it stops with its own message.
  return !name.empty() && std::filesystem::exists(name, ec);
}

// One model line of unit 40. The arrays are cleared before each read, so that a value line at the
// end of the file or a field too long to convert reads as blank and 0 instead of as what an earlier
// line left there.
struct model_line {
  std::vector<std::int32_t> ints = std::vector<std::int32_t>(model_fields);
  std::vector<std::string> words = std::vector<std::string>(model_fields);
  int n = 0;

  void next() {
    std::fill(ints.begin(), ints.end(), 0);
    for (auto& w : words) w.clear();
    next_line(parfile_unit, ints, words, n, model_word_len);
  }
  // Field k (1-based) as an integer: the whole field must read as a 4-byte integer (a count or
  // position that does not stops, naming the file and line); 0 past the line's fields.
  std::int32_t i(int k) const {
    if (k > n) return 0;
    return static_cast<std::int32_t>(read_int(w(k), where_on(parfile_unit)));
  }
  const std::string& w(int k) const { return words[static_cast<std::size_t>(k - 1)]; }
  // Fields from..from+k-1 as integers.
  std::vector<std::int32_t> ints_from(int from, int k) const {
    std::vector<std::int32_t> v;
    for (int j = from; j < from + k; ++j) v.push_back(i(j));
    return v;
  }
  std::vector<std::int32_t> first(int k) const { return ints_from(1, k); }
};

// Reads a keyword line; stops with message unless its first field is keyword.
void expect(model_line& l, std::string_view keyword, std::string_view message) {
  l.next();
  if (l.w(1) != keyword) rt::fail(message);
}

// A position or count read from the file must not be negative (it indexes data columns or sizes
// the solutions).
void check_not_negative(std::int32_t v, std::string_view what) {
  if (v < 0) {
    rt::fail(what, " must not be negative: ", v);
  }
}

// Decodes a RANDOM_TYPE word; 0 when it names no type. Only the first 11 characters count (15 for
// the bees type with inbreeding), so add_an_upginb selects add_an_upgi and user_file_inv user_file_i.
std::int32_t random_type(const std::string& word) {
  std::string w11 = word.substr(0, std::min<std::size_t>(word.size(), 11));
  w11.resize(11, ' ');
  static const std::pair<const char*, std::int32_t> names[] = {
      {"diagonal", rnd_diagonal},       {"add_animal", rnd_add_animal},   {"add_an_mf", rnd_add_an_mf},
      {"add_an_upg", rnd_add_an_upg},   {"add_an_upgi", rnd_add_an_upginb}, {"add_sire", rnd_add_sire},
      {"par_domin", rnd_par_domin},     {"user_file", rnd_user_file},     {"user_file_i", rnd_user_file_inv},
      {"add_an_usym", rnd_add_an_usym}};
  for (const auto& [name, code] : names) {
    std::string p(name);
    p.resize(11, ' ');
    if (w11 == p) return code;
  }
  if (word.compare(0, 15, "add_an_bees_inb") == 0) return rnd_add_an_bees_inb;
  if (w11 == "add_an_bees") return rnd_add_an_bees;
  return 0;
}

void read_name(parfile_model& pm) {
  rt::write_text(6, " name of parameter file?");
  std::string answer;
  if (rt::read_line(5, answer) != rt::ReadStatus::ok) answer.clear();
  require_name_length(answer, "Parameter file");
  pm.parfile_name = std::string(trim(answer));
  rt::write_text(6, "\n" + pm.parfile_name + "\n");
}

void allocate(parfile_model& pm) {
  const std::int64_t nt = pm.ntrait, ne = pm.neff;
  pm.obs_pos.allocate(nt, 1, 0);
  pm.eff_pos.allocate(ne, nt, 0);
  pm.nlev.allocate(ne, 1, 0);
  pm.eff_type.allocate(ne, 1, 0);
  pm.nest_pos.allocate(ne, nt, 0);
  pm.rnd_type.allocate(ne, 1, rnd_fixed);
  pm.rnd_group.allocate(ne, 1, 0);
  pm.rnd_file.allocate(ne);
  pm.R.allocate(nt, nt, 0.0);
  pm.R_work.allocate(nt, nt, 0.0);
  pm.G.allocate(ne);
  for (auto& g : pm.G) g.allocate(maxcorr, maxcorr, 0.0);
}

// One EFFECTS: line as read, kept until every line was read (see read_parfile).
struct effect_line {
  std::vector<std::int32_t> pos, nest;
  std::int32_t nlev = 0, type = 0;
};

std::vector<effect_line> read_effects(int nt, int neff, model_line& l) {
  std::vector<effect_line> eff;
  expect(l, "EFFECTS:", " EFFECTS: not found");
  for (int e = 1; e <= neff; ++e) {
    l.next();
    if (l.n != nt + 2 && l.n != 2 * nt + 2) {
      rt::fail("too few or too many numbers for effect ", e, ". Was ", l.n);
    }
    effect_line x;
    x.pos = l.ints_from(1, nt);
    x.nest.assign(static_cast<std::size_t>(nt), 0);
    for (auto p : x.pos) check_not_negative(p, "effect position");
    x.nlev = l.i(nt + 1);
    check_not_negative(x.nlev, "number of levels");
    const std::string& word = l.w(nt + 2);
    if (word.compare(0, 3, "cro") == 0) {
      x.type = 0;
    } else if (word.compare(0, 3, "cov") == 0) {
      x.type = 1;
      if (l.n == 2 * nt + 2) {
        // A negative nesting position is kept: the programs that decode records report it with
        // their own message ("wrong description of nested covariable").
        x.nest = l.ints_from(nt + 3, nt);
      }
    } else {
      rt::print("Unknown type of effect: " + std::string(word));
      x.type = -1;
    }
    eff.push_back(std::move(x));
  }
  return eff;
}

// Reads count numbers in free format from unit 40 into the column-major values; false on a read
// error or the end of the file. Stops on a value that is not finite (input failure, naming the line).
bool read_matrix(std::vector<double>& v) {
  if (rt::read_free(parfile_unit, v) != rt::ReadStatus::ok) return false;
  // NaN and infinities would pass the model print's tests and reach every program's priors.
  for (std::size_t k = 0; k < v.size(); ++k)
    require_finite(v[k], "Value " + std::to_string(k + 1) + " of the (co)variance matrix", where_on(parfile_unit));
  return true;
}

// One group: its line (already read into l), RANDOM_TYPE, FILE and (CO)VARIANCES. 
void read_group(parfile_model& pm, model_line& l) {
  const int k = l.n;
  if (k < 1 || k > pm.neff) rt::fail("line after RANDOM_GROUP has too few or too many numbers");
  if (l.i(1) < 1 || l.i(k) > pm.neff) {
    rt::fail("number ", l.first(k), " after RANDOM_GROUP out of range");
  }
  for (int j = 2; j <= k; ++j) {
    if (l.i(j) != l.i(1) + j - 1) {
      rt::fail(" correlated effects:", l.first(k), " should be consecutive");
    }
  }
  const int e1 = l.i(1);
  pm.rnd_group(e1) = k;

  expect(l, "RANDOM_TYPE", " RANDOM_TYPE not found");
  l.next();
  std::int32_t type = random_type(l.w(1));
  if (type == 0) {
    rt::print("unknown RANDOM-TYPE: " + std::string(l.w(1)));
    rt::print(" Should be diagonal, add_animal, add_sire add_an_upg, add_an_upginb, add_an_usym ");
    rt::fail("    user_file, user_file_inv, or par_domin");
  }
  pm.rnd_type(e1) = type;

  l.next();
  if (l.w(1) != "FILE") {
    rt::fail(" FILE for random effect ", e1, " not found");
  }
  l.next();
  pm.rnd_file(e1) = l.w(1);
  if (type != rnd_diagonal) {
    if (!file_exists(pm.rnd_file(e1))) {
      rt::print(" Error in the FILE statement:");
      rt::print();
      rt::print(" There is no such pedigree/user-supplied file: " + std::string(pm.rnd_file(e1)));
      rt::io_fail("missing file: " + pm.rnd_file(e1));
    }
    rt::open(rnd_file_unit0 + e1, pm.rnd_file(e1), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  }

  expect(l, "(CO)VARIANCES", " (CO)VARIANCES not found");
  const int m = pm.ntrait * k;
  if (m > maxcorr) {
    rt::fail("maxcorr should be increased to at least ", m);
  }
  std::vector<double> v(static_cast<std::size_t>(m) * static_cast<std::size_t>(m));
  if (!read_matrix(v)) {
    rt::fail("error reading variances for effect ", e1);
  }
  auto& g = pm.G(e1);
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i) g(i, j) = v[static_cast<std::size_t>((j - 1) * m + (i - 1))];
}

} // namespace

parfile_model& parfile() { return module().parfile; }

void read_parfile() {
  parfile_model& pm = parfile();
  pm.reset();
  read_name(pm);
  if (!file_exists(pm.parfile_name)) {
    rt::print("There is no such parameter file.");
    rt::io_fail("missing file: " + pm.parfile_name);
  }
  rt::open(parfile_unit, pm.parfile_name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  check_tab_newline(parfile_unit);

  model_line l;
  l.next();
  if (l.n < 0) rt::fail("INPUT FILE EMPTY");
  if (l.w(1) != "DATAFILE") rt::fail("DATAFILE not found");
  l.next();
  pm.datafile = l.w(1);
  if (!file_exists(pm.datafile)) {
    rt::print("There is no such data file: " + std::string(pm.datafile));
    rt::io_fail("missing file: " + pm.datafile);
  }
  rt::protect_input(pm.datafile);

  expect(l, "NUMBER_OF_TRAITS", "NUMBER_OF_TRAITS not found");
  l.next();
  pm.ntrait = l.i(1);
  if (pm.ntrait < 1) {
    rt::fail("NUMBER_OF_TRAITS should be at least 1: ", pm.ntrait);
  }
  expect(l, "NUMBER_OF_EFFECTS", "NUMBER_OF_EFFECTS not found");
  l.next();
  pm.neff = l.i(1);
  check_not_negative(pm.neff, "NUMBER_OF_EFFECTS");

  // The arrays are allocated once the lines they come from were read, so that absurd counts stop
  // at a missing line instead of at an allocation of their size.
  expect(l, "OBSERVATION(S)", " OBSERVATION(S) not found");
  l.next();
  if (l.n != pm.ntrait) {
    rt::fail(pm.ntrait, " numbers expected after OBSERVATION(S)");
  }
  std::vector<std::int32_t> obs = l.first(pm.ntrait);
  for (auto p : obs) check_not_negative(p, "observation position");

  expect(l, "WEIGHT(S)", " WEIGHT(S) not found");
  l.next();
  if (l.n >= 2) rt::fail(" Only one number for WEIGHT");
  pm.weight_pos = l.n == 1 ? l.i(1) : 0;
  check_not_negative(pm.weight_pos, "weight position");

  std::vector<effect_line> eff = read_effects(pm.ntrait, pm.neff, l);

  allocate(pm);
  for (int t = 1; t <= pm.ntrait; ++t) pm.obs_pos(t) = obs[static_cast<std::size_t>(t - 1)];
  for (int e = 1; e <= pm.neff; ++e) {
    const effect_line& x = eff[static_cast<std::size_t>(e - 1)];
    for (int t = 1; t <= pm.ntrait; ++t) {
      pm.eff_pos(e, t) = x.pos[static_cast<std::size_t>(t - 1)];
      pm.nest_pos(e, t) = x.nest[static_cast<std::size_t>(t - 1)];
    }
    pm.nlev(e) = x.nlev;
    pm.eff_type(e) = x.type;
  }

  expect(l, "RANDOM_RESIDUAL", " RANDOM_RESIDUAL not found");
  if (!read_matrix(pm.R.vec())) rt::fail("error reading RANDOM_RESIDUAL variances");

  for (;;) {
    l.next();
    if (l.n < 0) return;
    if (l.w(1) != "RANDOM_GROUP") {
      // The model ends here. OPTION lines and a blank line end it as meant; any other first word is
      // most likely a keyword misspelt, whose section would be dropped without a word.
      if (l.n > 0 && l.w(1) != "OPTION")
        rt::print("Warning: line " + std::to_string(rt::lines_read(parfile_unit)) + " of \"" + pm.parfile_name +
                  "\" ends the model: \"" + l.w(1) + "\" is neither RANDOM_GROUP nor OPTION");
      return;
    }
    l.next();
    read_group(pm, l);
  }
}

} // namespace common
