// Tessaly status codes: texts and the driver's status line.
#include "tessaly/status.hpp"

#include <cstdlib>

#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace tessaly {

namespace {

// A code outside the table, such as 18, gives an empty view, which status_text takes as the sign
// to build its own message. The views refer to string literals, so they outlive the call.
std::string_view known_text(std::int32_t status) {
  switch (status) {
    case 0: return "Completed successfully.";
    case 1: return "No temporary memory available.";
    case 2: return "No enough memory for the factorization.";
    case 3: return "Invalid step of operation: ordering>symfac>numfac>sol>spinv.";
    case 4: return "Abnormal parameters or arguments.";
    case 5: return "Size mismatch.";
    case 6: return "Trouble in ordering (inconsistent perm and iperm).";
    case 7: return "Trouble in symbolic fact.";
    case 8: return "Trouble in numerical fact (maybe BLAS/LAPACK error).";
    case 9: return "Trouble in sparse inversion (maybe BLAS/LAPACK error).";
    case 10: return "A trouble in computing the log-determinant.";
    case 11: return "Invalid factor type - LDL or Cholesky.";
    case 12: return "Mismatch kind of variables.";
    case 13: return "A trouble in solution (unexpected modification on the factor).";
    case 14: return "A trouble in saving the current state to file.";
    case 15: return "Trouble in loading the state from a file.";
    case 16: return "Unknown algorithm specified for factorization.";
    case 17: return "Unknown algorithm specified for sparse inversion.";
    case 20: return "A trouble in TessalyPak: the lack of argument(s).";
    case 21: return "A trouble in TessalyPak: setc and getc are exclusive options.";
    case 22: return "A trouble in TessalyPak: invalid parameter code.";
    case 23: return "A trouble in TessalyPak: unknwon task code.";
    case 90: return "OVERFLOW: too many elements / too huge matrix.";
    case 91: return "INPUT ERROR: illegal format of input matrix (ia, ja, a).";
    case 92: return "OVERFLOW: too many elements to order the matrix.";
    default: return {};
  }
}

// The result points into s and must not outlive it.
std::string_view trim_right(std::string_view s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

std::string_view trim_left(std::string_view s) {
  // An empty or all-blank s gives npos, tested below because substr(npos) would throw.
  const auto b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

} // namespace

std::string status_text(std::int32_t status) {
  std::string t(known_text(status));
  // The prefix takes 50 of the 60 characters, leaving ten for the code, enough for 2147483647.
  if (t.empty()) t = "Unknown error --- please contact the author; code=" + std::to_string(status);
  // The text of code 3 fills the width exactly; that of code 13, 62 characters long, ends at
  // "factor".
  t.resize(status_length, ' ');
  return t;
}

void print_status(std::int32_t status, std::int32_t level, std::optional<std::string_view> tag) {
  // Widened first, since the absolute value of the smallest 32-bit level does not fit in 32 bits.
  const std::int64_t m = std::abs(static_cast<std::int64_t>(level));
  // At level 0 a failure returns here, so it neither prints nor reaches the stop below.
  if (status == 0 ? m < 3 : m < 1) return;
  std::string t;
  if (tag) {
    // An empty or blank tag leaves just the separating blank, which trim_left removes before
    // printing.
    t = trim_right(*tag);
    t += ' ';
  }
  t += status_text(status);
  rt::write(6, "(a,a)", " TessalyPak: ", trim_right(trim_left(t)));
  // Comes after the write so that the reason is printed before the run ends; success continues
  // even at level -3.
  if (status != 0 && level < 0) rt::stop();
}

} // namespace tessaly
