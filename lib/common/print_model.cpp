// Model print: writes the model description as the first block of a parameter-file program's log
// and accepts or rejects its residual and random-effect covariance matrices.
#include "common/print_model.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/module.hpp"
#include "common/parfile.hpp"
#include "dense/dense.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

// Writes the model description to the log section by section: names and counts, positions, effect
// table, residual matrix, random groups, remarks. Each covariance matrix is checked right after
// its heading is written, so a rejected one ends the run with the log complete up to that point.
// The matrix listing switch lives in process-wide module state and outlasts a call. The
// description must already have been filled by read_parfile, and it is read here without being
// changed.
print_model_state& print_model_settings() { return module().print_model; }

namespace {

// Below this smallest eigenvalue a covariance matrix is rejected.
constexpr double pos_def_threshold = 1e-18;

// Strips blanks but not TABs or carriage returns; an empty or all-blank text gives an empty
// string.
std::string trimmed(const std::string& s) {
  auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// The type word of an effect, 20 characters.
std::string type_word(std::int32_t eff_type) {
  // The words are padded to one length so that they line up in the table's a19 column; the
  // longest, "cross-classified", has 16 characters and loses nothing there.
  std::string w = eff_type == 0 ? "cross-classified" : eff_type == 1 ? "covariable" : "???";
  w.resize(20, ' ');
  return w;
}

// Rejects a covariance matrix that is not exactly symmetric or not positive definite. The test runs
// on a copy: fix_pos_def repairs in place, and the model description is read only.
void check_covariance(const rt::Matrix<double>& m, const char* not_symmetric, const char* not_pos_def) {
  // Symmetry comes first and is exact, so two mirrored entries that differ in the last bit already
  // stop the run.
  if (!dense::is_symmetric_r8(m)) {
    rt::fail(not_symmetric);
  }
  auto copy = m;
  int flag = 0;
  dense::fix_pos_def(copy, not_pos_def, pos_def_threshold, &flag);
  // fix_pos_def has been given the message text, so a flag of -1 needs just the stop here.
  if (flag == -1) rt::stop();
}

// Type line and file line of a random group, by its random type code.
void type_and_file_lines(std::int32_t code, const std::string& file) {
  struct row {
    const char* type;
    const char* more;
    const char* label; // nullptr: no file line
  };
  // Rows stand in code order starting at code 2. A new random type needs its row at the matching
  // place and a wider range test below.
  static const row table[] = {
      {"diagonal", "", nullptr},                                                   // 2
      {"additive animal", "", " Pedigree File:"},                                  // 3
      {"additive animal", " with unknown parent groups", " Pedigree File: "},      // 4
      {"additive animal", " with unknown parent groups and inbreeding", " Pedigree File: "}, // 5
      {"additive sire", "", " Pedigree File: "},                                   // 6
      {"parental dominance", "", " Pedigree File: "},                              // 7
      {"user defined from file", "", " User File: "},                              // 8
      {"user defined from file and inverted", "", " User File: "},                 // 9
      {"additive animal unsymmetric", "", " Pedigree File: "},                     // 10
      {"additive animal for BEES", "", " Pedigree File: "},                        // 11
      {"additive animal for BEES and inbreeding", "", " Pedigree File: "},         // 12
      {"additive animal with metafounders", "", " Pedigree File: "},               // 13
  };
  // Code 1, the value held outside a group's first effect, is refused here too; the test also
  // keeps the table index within bounds.
  if (code < 2 || code > 13) {
    rt::fail("unknown RANDOM-TYPE");
  }
  // Code 8, for example, takes table[6], the "user defined from file" row.
  const row& r = table[code - 2];
  rt::write(6, "(a,t30,a,a)", " Type of Random Effect:", r.type, r.more);
  if (r.label) rt::write(6, "(a,t30,a)", r.label, trimmed(file));
}

} // namespace

void print_model(std::string_view name, bool skip_matrices) {
  auto& st = print_model_settings();
  // The switch is only ever turned off here: a later call with skip_matrices false leaves the
  // listings off until the state is reset.
  if (skip_matrices) st.print_matrices = false;
  const parfile_model& pm = parfile();
  const std::int32_t nt = pm.ntrait, ne = pm.neff;

  rt::print("    " + std::string(name));
  rt::write(6, "(/a,t30,a)", " Parameter file:", trimmed(pm.parfile_name));
  rt::write(6, "(a,t30,a)", " Data file:", trimmed(pm.datafile));
  rt::write(6, "(a,t30,i2)", " Number of Traits", nt);
  rt::write(6, "(a,t30,i2)", " Number of Effects", ne);

  // Trait positions, 20 to a line; further lines continue at the same column.
  std::vector<std::int32_t> obs;
  for (std::int32_t t = 1; t <= nt; ++t) obs.push_back(pm.obs_pos(t));
  // The k == 0 test writes the labelled line even without traits. With 45 traits the passes start
  // at 0, 20 and 40 and write 20, 20 and 5 positions.
  for (std::size_t k = 0; k == 0 || k < obs.size(); k += 20) {
    auto first = obs.begin() + static_cast<std::ptrdiff_t>(std::min(k, obs.size()));
    // Clamping keeps the iterator inside the vector: for 45 traits the last pass ends at min(60,
    // 45) = 45.
    auto last = obs.begin() + static_cast<std::ptrdiff_t>(std::min(k + 20, obs.size()));
    std::vector<std::int32_t> part(first, last);
    if (k == 0) rt::write(6, "(a,t30,20i3)", " Position of Observations", part);
    else rt::write(6, "(t30,20i3)", part);
  }
  rt::write(6, "(a,t30,i3)", " Position of Weight (1)", pm.weight_pos);
  rt::write(6, "(a,t40,i8)", " Value of Missing Trait/Observation", pm.missing_value);

  rt::write(6, "(/a)", "EFFECTS");
  rt::write(6, "(a,t25,a,t45,a)", " #  type", "position (2)", "levels   [positions for nested]");
  // The repeat counts in the format must be at least 1, even for a model without traits.
  const std::int32_t per = std::max(nt, 1);
  const std::string row_format =
      "(i5,2x,a19," + std::to_string(per) + "i5,t75,i10,t90," + std::to_string(per) + "i3)";
  for (std::int32_t e = 1; e <= ne; ++e) {
    std::vector<std::int32_t> pos, nest;
    for (std::int32_t t = 1; t <= nt; ++t) pos.push_back(pm.eff_pos(e, t));
    // Trait 1's nesting position decides for the whole row; when it is 0, nest stays empty and the
    // row ends after the levels. The nt > 0 test protects that lookup.
    if (nt > 0 && pm.nest_pos(e, 1) != 0)
      for (std::int32_t t = 1; t <= nt; ++t) nest.push_back(pm.nest_pos(e, t));
    rt::write(6, row_format, e, type_word(pm.eff_type(e)), pos, pm.nlev(e), nest);
  }

  rt::write(6, "(/a)", " Residual (co)variance Matrix");
  // The check runs whether or not the matrix is listed, so skipping the listing does not let a bad
  // matrix through.
  check_covariance(pm.R, "R Matrix not symmetric", "R  Matrix not positive definite");
  if (st.print_matrices) dense::print_mat(pm.R, {}, "(20g12.5)");
  else rt::print("Residual matrix skipped from log");

  for (std::int32_t e = 1; e <= ne; ++e) {
    const std::int32_t k = pm.rnd_group(e);
    // The group size stands at the first effect alone, so the group's other effects hold 0 and are
    // passed over. A group of 3 at effect 2 is printed once, at e = 2.
    if (k < 1) continue;
    if (k == 1) {
      rt::write(6, "(/a,t20,i3)", " Random Effect(s)", e);
    } else {
      std::vector<std::int32_t> members;
      for (std::int32_t j = 0; j < k; ++j) members.push_back(e + j);
      rt::write(6, "(/a,t30,50i3)", " correlated random effects", members);
    }
    type_and_file_lines(pm.rnd_type(e), pm.rnd_file(e));

    // Widened before multiplying so that the product cannot overflow 32 bits. Two traits and a
    // group of 3 effects give order 6.
    const std::int64_t m = static_cast<std::int64_t>(nt) * k;
    const rt::Matrix<double>& slice = pm.G(e);
    // Tested before the copy, which would otherwise index past the slice.
    if (m > slice.rows() || m > slice.cols()) {
      rt::fail("covariance block of order ", static_cast<std::int32_t>(m), " exceeds its slice of G");
    }
    // The leading block is cut out because the rest of the slice is zero: checked whole, those
    // zero rows would make the matrix singular and fail the positive definite test.
    rt::Matrix<double> block(m, m);
    for (std::int64_t j = 1; j <= m; ++j)
      for (std::int64_t i = 1; i <= m; ++i) block(i, j) = slice(i, j);
    check_covariance(block, "G Matrix not symmetric", "G  Matrix not positive definite");

    rt::write_line(6, " trait   effect    (CO)VARIANCES");
    if (st.print_matrices) {
      std::vector<double> row(static_cast<std::size_t>(m));
      for (std::int32_t j = 1; j <= k; ++j)
        for (std::int32_t t = 1; t <= nt; ++t) {
          // Traits run fastest within an effect, as in the layout of G: with 2 traits, trait 1 of
          // the group's second effect is row (2-1)*2+1 = 3.
          const std::int64_t r = static_cast<std::int64_t>(j - 1) * nt + t;
          for (std::int64_t c = 1; c <= m; ++c) row[static_cast<std::size_t>(c - 1)] = block(r, c);
          // The 50 values allowed per line equal maxcorr, the largest order of a group, so a full
          // row fits on one line.
          rt::write(6, "(i3,i8,2x,50g12.4)", t, e + j - 1, row);
        }
    } else {
      rt::print("G Matrix skipped from log");
    }
  }

  // The numbers (1) and (2) answer the marks in the weight line and in the effect table's heading.
  rt::write(6, "(/a)", " REMARKS");
  rt::print(" (1) Weight position 0 means no weights utilized");
  rt::print(" (2) Effect positions of 0 for some effects and traits means that such");
  rt::print("     effects are missing for specified traits");
  rt::print(""); // the closing line holds a single blank
}

} // namespace common
