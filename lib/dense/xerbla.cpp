// Our BLAS/LAPACK error handler: an illegal argument prints the routine and argument and ends the run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/units.hpp"

// Replaces the library's XERBLA. It is called from inside BLAS/LAPACK frames, which an exception must
// not cross, so it flushes the units and ends the process itself with the status of a stop.
extern "C" void xerbla_(const char* srname, const int* info, std::size_t len) {
  std::string name(srname, len);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  char line[128];
  std::snprintf(line, sizeof line, " ** On entry to %-6s parameter number %2d had an illegal value", name.c_str(), *info);
  rt::flush_all();
  std::fprintf(stdout, "%s\n", line);
  std::fflush(stdout);
  std::exit(1);
}
