// Karvel's residual intervals: OPTION hetres_int (the data column of a record's interval and the
// number of intervals) and the fixed residual covariance matrices of the intervals from "hetres".
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/filecheck.hpp"
#include "common/parfile.hpp"
#include "common/strict.hpp"
#include "dense/dense.hpp"
#include "karvel.hpp"
#include "runtime/fields.hpp"
#include "runtime/rt.hpp"

namespace karvel {

namespace {

// The whole part of an option value, for the range check (values past the 4-byte range are out
// of range anyway).
std::int32_t whole(float v) {
  if (!(std::fabs(v) < 2.0e9f)) return v > 0 ? 2000000000 : -2000000000;
  return static_cast<std::int32_t>(v);
}

// Reads n values into row from a new line of the file on unit, across as many lines as they
// need; the rest of the last line is not read.
void read_row(int unit, std::string_view file, std::int32_t k, std::int32_t i, std::int32_t n, double* row) {
  std::string line;
  std::int32_t got = 0;
  while (got < n) {
    if (rt::read_line(unit, line) != rt::ReadStatus::ok)
      rt::io_fail("File " + std::string(file) + " ends before row " + std::to_string(i) + " of interval " +
                  std::to_string(k) + " (" + std::to_string(n) + " values a row): " +
                  common::where_in(file, rt::lines_read(unit)));
    rt::for_each_field(line, rt::separators::free_format, [&](std::string_view w) {
      if (got < n) row[got++] = common::read_real(w, common::where_on(unit));
    });
  }
}

} // namespace

void read_hetres_int() {
  karvel_state& s = state();
  karvel_settings& o = settings();
  const common::parfile_model& m = common::parfile();
  const int n = lookup_option(o, "hetres_int");
  if (n == 2) {
    const std::string where = "OPTION hetres_int in file " + m.parfile_name;
    o.hetres_col = whole(common::read_real4(o.opt_words[0], where));
    o.nint = whole(common::read_real4(o.opt_words[1], where));
    rt::write_line(6, "");
    rt::print("Option hetres_int -- to estimate heteregenous residual variances in intervals");
    rt::print("   read:", o.nint, " intervals, data column ", o.hetres_col);
    rt::write_line(6, "");
    if (o.hetres_col < 1 || o.nint < 1 || o.hetres_col > max_hetres || o.nint > max_hetres) {
      rt::fail("Values too large or too small");
    }
  } else if (n != -1) {
    rt::fail("option \"hetres_int\" should have 2 parameters: position and number of levels");
  }
  s.R_int.allocate(o.nint);
  s.Rinv_int.allocate(o.nint);
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    s.R_int(k) = m.R;
    s.Rinv_int(k).allocate(s.nt, s.nt, 0.0);
  }
}

void read_hetres() {
  karvel_state& s = state();
  karvel_settings& o = settings();
  lookup_option(o, "hetres_var"); // looked up; the file is read whatever it says
  if (!std::filesystem::exists("hetres")) rt::io_fail("!!! No hetres file !!!");
  common::check_file("hetres");
  rt::open(hetres_unit, "hetres", {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::vector<double> row(static_cast<std::size_t>(s.nt));
  for (std::int32_t k = 1; k <= o.nint; ++k)
    for (std::int32_t i = 1; i <= s.nt; ++i) {
      read_row(hetres_unit, "hetres", k, i, s.nt, row.data());
      for (std::int32_t j = 1; j <= s.nt; ++j) s.R_int(k)(i, j) = row[static_cast<std::size_t>(j - 1)];
    }
  rt::print("# residual (co)variances =", o.nint * s.nt * s.nt);
  for (std::int32_t k = 1; k <= o.nint; ++k) {
    rt::print("Fixed residual variance, interval ", k);
    dense::print_mat(s.R_int(k), "Fixed R", "(10g12.5)");
  }
}

} // namespace karvel
