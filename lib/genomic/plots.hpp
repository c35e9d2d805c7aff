// Plots of the genomic library (plots.cpp): starting gnuplot on a script file.
#pragma once
#include <string>

namespace genomic {

// Starts "gnuplot <script>" from an argument vector (no shell), detached: the run goes on while the
// plot is shown. Returns false when gnuplot could not be started; the caller may ignore it.
bool start_gnuplot(const std::string& script);

} // namespace genomic
