// Austrel's steps that this version does not have yet: the window variances and their segments,
// the moving average of the SNP effects, and the plot scripts of SNP solutions and window
// variances. Each is called where its step runs. A run that asks for window variances
// (windows_variance, windows_variance_mbp) or a moving average (SNP_moving_average) stops at
// that step with a line naming the option, rather than end without those results; the plot
// scripts are not written, and a run that asks to draw them (Manhattan_plot, Manhattan_plot_R)
// stops there likewise.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/array.hpp"

namespace austrel {

// Window variances of the effects x over the window table (testvarqtl on), one per SNP.
rt::Array<double> varqtlwindow3(std::span<const double> x, const rt::Matrix<double>& M, std::int32_t n,
                                std::int32_t type, std::span<const double> weights);
// Window variances of the effects x over fixed windows of n SNPs (testvarqtl off).
rt::Array<double> varqtlwindow(std::span<const double> x, const rt::Matrix<double>& M, std::int32_t n,
                               std::int32_t type);
// The chosen segments of the window variances v, one line each on unit; their summed variance.
void segment_variances(std::span<const double> v, int unit, std::int32_t trait, std::int32_t effect, double divisor,
                       double& total);
// Moving averages of x along the map over n SNPs.
rt::Array<double> moving_average(std::span<const double> x, std::int32_t n);

// The plot scripts: gnuplot of SNP solutions, R of kind "Solution" or "Variance", gnuplot of
// window variances.
void write_gnuplot_solutions_script();
void write_r_manhattan_script(std::string_view kind);
void write_gnuplot_variance_script();

} // namespace austrel
