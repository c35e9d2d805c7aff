// Plots of the genomic library: gnuplot started on a script file.
#include "genomic/plots.hpp"

#include "runtime/spawn.hpp"

namespace genomic {

bool start_gnuplot(const std::string& script) { return rt::spawn({"gnuplot", script}, false) == 0; }

} // namespace genomic
