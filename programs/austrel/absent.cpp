// The steps of absent.hpp that this version does not have: each stops a run that asks for it.
#include "absent.hpp"

#include <string>

#include "genomic/options.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace austrel {

namespace {

// Builds the message and ends in rt::fail, which must not return: the value-returning functions
// below have no return statement and rely on this attribute, so control coming back here would be
// undefined behaviour.
[[noreturn]] void not_available(const std::string& option, const std::string& what) {
  rt::fail("OPTION " + option + ": " + what + " are not available in this version of Austrel");
}

// Picks the option name for the message: the mbp form if its flag is on, otherwise
// windows_variance, without testing that the latter was set.
std::string window_option() {
  return genomic::options().windows_variance_mbp_on ? "windows_variance_mbp" : "windows_variance";
}

} // namespace

// Stops unconditionally, whatever the arguments, so a caller must reach it only when window
// variances are wanted.
rt::Array<double> varqtlwindow3(std::span<const double>, const rt::Matrix<double>&, std::int32_t, std::int32_t,
                                std::span<const double>) {
  not_available(window_option(), "window variances");
}

rt::Array<double> varqtlwindow(std::span<const double>, const rt::Matrix<double>&, std::int32_t, std::int32_t) {
  not_available(window_option(), "window variances");
}

// The double& argument is never written, since control does not come back to the caller.
void segment_variances(std::span<const double>, int, std::int32_t, std::int32_t, double, double&) {
  not_available(window_option(), "window segments");
}

rt::Array<double> moving_average(std::span<const double>, std::int32_t) {
  not_available("SNP_moving_average", "moving averages of the SNP effects");
}

// Unlike the computing functions above, the script writers test their flag first and return with
// nothing written when it is off, so a call without the option is harmless.
void write_gnuplot_solutions_script() {
  if (genomic::options().Manhattan_plot) not_available("Manhattan_plot", "plots of the SNP solutions");
}

void write_r_manhattan_script(std::string_view) {
  if (genomic::options().Manhattan_plot_R) not_available("Manhattan_plot_R", "R plots");
}

void write_gnuplot_variance_script() {
  if (genomic::options().Manhattan_plot2) not_available("Manhattan_plot", "plots of the window variances");
}

} // namespace austrel
