// Formula evaluator: the stack machine that runs a compiled program, with and without guards.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "formula.hpp"

namespace formula {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Guard limits; those written as single-precision constants are widened as such.
constexpr double divisor_min = static_cast<double>(1e-30f);
constexpr double log_min = static_cast<double>(1e-15f);
constexpr double tan_pole1_lo = static_cast<double>(1.570622f);
constexpr double tan_pole1_hi = static_cast<double>(1.570971f);
constexpr double tan_pole2_lo = static_cast<double>(4.712215f);
constexpr double tan_pole2_hi = static_cast<double>(4.712564f);
constexpr double atan_max = static_cast<double>(1e10f);
constexpr double value_max = 1e60;

// A whole number r as a 4-byte integer turned back into a real; outside that range (or not a
// number) it is the integer's lowest value.
double through_int32(double r) {
  if (r >= -2147483648.0 && r <= 2147483647.0) return static_cast<double>(static_cast<std::int32_t>(r));
  return -2147483648.0;
}

// Whether the guard of op fails for the top value x (and, for 6 and 7, the value a below it).
bool guard_fails(std::int32_t op, double a, double x) {
  switch (op) {
    case 6: return std::fabs(x) < divisor_min;
    case 7:
      if (a < 0 && x - through_int32(std::trunc(x)) != 0) return true;
      return x * std::log(std::fabs(a + log_min)) > 65;
    case 10: {
      const double ax = std::fabs(x);
      return (ax > tan_pole1_lo && ax < tan_pole1_hi) || (ax > tan_pole2_lo && ax < tan_pole2_hi);
    }
    case 11:
    case 12: return std::fabs(x) > 1;
    case 13: return std::fabs(x) > atan_max;
    case 14:
    case 15: return x > 60;
    case 20:
    case 21: return x <= log_min;
    case 25: return x > 55;
    case 26: return x < 0;
    default: return false;
  }
}

// Result of the function opcodes 8 to 28 on x.
template <bool guarded>
double apply_function(std::int32_t op, double x) {
  switch (op) {
    case 8: return std::sin(x);
    case 9: return std::cos(x);
    case 10: return std::tan(x);
    case 11: return std::asin(x);
    case 12: return std::acos(x);
    case 13: return std::atan(x);
    case 14: return std::sinh(x);
    case 15: return std::cosh(x);
    case 16: return std::tanh(x);
    case 17: return std::sin(x * pi / 180);
    case 18: return std::cos(x * pi / 180);
    case 19: return std::tan(x * pi / 180);
    case 20: return std::log(x);
    case 21: return std::log10(x);
    case 22: return through_int32(std::round(x));
    case 23: {
      // Halves away from zero; the guarded machine gives -0 for every x not above 0 that rounds
      // to zero, the other keeps the sign of x.
      const double r = std::round(x);
      if constexpr (guarded) return !(x > 0) && r == 0 ? -0.0 : r;
      return r;
    }
    case 24: return std::trunc(x);
    case 25: return std::exp(x);
    case 26: return std::sqrt(x);
    case 27: return std::fabs(x);
    default: return through_int32(std::floor(x));  // 28
  }
}

// Runs code on stack with constants and values (values[k-1] is variable k). A program that pops
// an empty stack, overfills it, reads past its constants or values, or has an unknown opcode
// gives fail; so does an end with other than one value.
template <bool guarded>
double run(std::span<const std::int32_t> code, std::span<const double> constants,
           std::span<double> stack, std::span<const double> values) {
  constexpr double fail = guarded ? guard_error_value : not_a_number;
  std::size_t top = 0, next = 0;
  for (const std::int32_t op : code) {
    if (op == 1 || op > 28) {
      if (top == stack.size()) return fail;
      if (op == 1) {
        if (next == constants.size()) return fail;
        stack[top++] = constants[next++];
      } else {
        const auto k = static_cast<std::size_t>(op - 28);
        if (k > values.size()) return fail;
        stack[top++] = values[k - 1];
      }
    } else if (op >= 3 && op <= 7) {
      if (top < 2) return fail;
      double& a = stack[top - 2];
      const double b = stack[top - 1];
      if constexpr (guarded)
        if (guard_fails(op, a, b)) return fail;
      switch (op) {
        case 3: a = a + b; break;
        case 4: a = a - b; break;
        case 5: a = a * b; break;
        case 6: a = a / b; break;
        default: a = std::pow(a, b); break;
      }
      --top;
    } else if (op == 2 || (op >= 8 && op <= 28)) {
      if (top == 0) return fail;
      double& x = stack[top - 1];
      if (op == 2) {
        x = -x;
      } else {
        if constexpr (guarded)
          if (guard_fails(op, 0, x)) return fail;
        x = apply_function<guarded>(op, x);
      }
    } else {
      return fail;
    }
    if constexpr (guarded)
      if (std::fabs(stack[top - 1]) > value_max) return fail;
  }
  return top == 1 ? stack[0] : fail;
}

// Runs the module's current program; a program that is not "ok", no program, or too few values
// gives fail.
template <bool guarded>
double run_module(std::span<const double> values) {
  formula_state& s = formula_module();
  if (!s.has_program || s.compile_status != status_ok || values.size() < s.names.size() ||
      s.ncode < 0 || static_cast<std::size_t>(s.ncode) > s.code.size() || s.nconstants < 0 ||
      static_cast<std::size_t>(s.nconstants) > s.constants.size())
    return guarded ? guard_error_value : not_a_number;
  return run<guarded>(std::span(s.code).first(static_cast<std::size_t>(s.ncode)),
                      std::span(s.constants).first(static_cast<std::size_t>(s.nconstants)), s.stack,
                      values);
}

} // namespace

double eval_formula(std::span<const double> values) { return run_module<false>(values); }

double eval_formula_guarded(std::span<const double> values) { return run_module<true>(values); }

double run_formula_code(std::span<const double> values, compiled_formula& compiled) {
  if (compiled.status != status_ok || values.size() < compiled.names.size() || compiled.ncode < 0 ||
      static_cast<std::size_t>(compiled.ncode) > compiled.code.size())
    return not_a_number;
  return run<false>(std::span(compiled.code).first(static_cast<std::size_t>(compiled.ncode)),
                    compiled.constants, compiled.stack, values);
}

} // namespace formula
