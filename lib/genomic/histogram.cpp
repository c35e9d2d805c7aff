// Histogram of a vector: summary lines, the class table and, with graphics, its data file and the
// gnuplot script that draws it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "genomic/diagnostics.hpp"
#include "genomic/plots.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

// Counts the values of x in equal classes, prints a summary and the class table and, with
// graphics, writes the table to "histout" and has gnuplot draw it through the script "f1". A first
// pass finds the extremes and the sum, the class bounds follow from the given limits or those
// extremes, and a second pass counts. The class count stays in st, so a call that gives none
// reuses the last one given.
void histogram(std::span<const double> x, std::string_view name, bool graphics, const histogram_limits& lim,
               const genomic_options& opt, gmatrix_state& st) {
  if (lim.classes) {
    if (*lim.classes < 1) {
      rt::fail("ERROR: histogram() number of classes below 1:", *lim.classes);
    }
    st.histogram_classes = *lim.classes;
  }
  const std::int32_t c = st.histogram_classes;
  // Largest and smallest value; an empty vector gives the extremes of an empty search.
  double xmax = -std::numeric_limits<double>::max(), xmin = std::numeric_limits<double>::max();
  double sum = 0.0;
  for (double v : x) {
    xmax = std::max(xmax, v);
    xmin = std::min(xmin, v);
    sum += v;
  }
  double hi = xmax, lo = xmin;
  if (lim.upper) {
    if (!lim.lower) {
      rt::fail("ERROR: histogram() upper limit given without the lower limit");
    }
    hi = *lim.upper;
    lo = *lim.lower;
    rt::print("max given", *lim.upper, "max in vector", xmax);
    rt::print("min given", *lim.lower, "min in vector", xmin);
  }
  // A given width overrides the span, so the last bound need not equal hi: lo 0, width 5 and 20
  // classes end at 100. Without it, lo 0 and hi 10 give h = 0.5.
  const double h = lim.width ? static_cast<double>(*lim.width) : (hi - lo) / c;
  std::vector<double> t(static_cast<std::size_t>(c) + 1);
  // One entry more than the classes, so the table can print the closing bound; its count stays 0.
  std::vector<std::int32_t> count(static_cast<std::size_t>(c) + 1, 0);
  for (std::int32_t j = 0; j <= c; ++j) t[j] = lo + j * h;
  for (double v : x) {
    for (std::int32_t j = 0; j < c; ++j) {
      if (t[j] <= v && v < t[j + 1]) {
        ++count[j];
        break;
      }
      // Classes are open above, so a value on the last bound or beyond it is put in the last
      // class. Equal values give h = 0 and all land here.
      if (v >= t[c]) {
        ++count[c - 1];
        break;
      }
      if (v < t[0]) {
        ++count[0];
        break;
      }
    }
  }

  const std::int64_t n = static_cast<std::int64_t>(x.size());
  rt::print();
  rt::write_line(6, std::string(" Frequency - ").append(name));
  rt::write(6, "(a,1x,i6)", "    N:     ", n);
  rt::write(6, "(a,1x,f10.3)", "    Mean:  ", n > 0 ? sum / static_cast<double>(n) : 0.0);
  rt::write(6, "(a,1x,f10.3)", "    Min:   ", lo);
  rt::write(6, "(a,1x,f10.3)", "    Max:   ", hi);
  rt::write(6, "(a,1x,f10.3)", "    Range: ", h);
  rt::write(6, "(a,i6)", "    Class: ", c);

  int unit = 0;
  if (graphics) {
    unit = rt::free_unit();
    rt::open(unit, "histout", {rt::Status::replace});
  }
  rt::print();
  rt::write(6, "(a8,a12,a8)", "#Class", "Class", "Count");
  for (std::int32_t j = 0; j <= c; ++j) {
    const std::string line = rt::fmt("(i8,g12.4,i8)", j + 1, t[j], count[j]);
    if (graphics) rt::write_text(unit, line);
    rt::write_text(6, line);
  }
  rt::print();
  if (!graphics) return;
  // Closed before gnuplot starts, because the script reads this file.
  rt::close(unit);

  const int script = rt::free_unit();
  rt::open(script, "f1", {rt::Status::replace});
  rt::write_line(script, std::string("set title '").append(name).append(" - Histogram '"));
  rt::write_list(script, "set nokey");
  // Columns 2 and 3 are the lower class bound and the count.
  rt::write(script, "(a24,a)", "plot 'histout'", " using 2:3 w boxes");
  rt::write(script, "(a,1x,i0)", "pause", opt.graphics);
  rt::write_list(script, "exit");
  rt::close(script);
  start_gnuplot("f1", "histout");
}

} // namespace genomic
