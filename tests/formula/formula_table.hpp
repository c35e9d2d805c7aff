// Formulas over the variables x and y with the same expressions written in C++: every function,
// every precedence rule and the notations the preparation rewrites.
#pragma once
#include <cmath>
#include <string>
#include <vector>

namespace formula_test {

// Pairs formula texts with C++ functions that compute the same value, and supplies the grid of x
// and y on which the two are compared. The evaluation test compiles each text once and compares
// the plain, guarded and stored runs with expected at the grid points. The fuzz test uses only the
// texts, as a base for random changes. A new row must therefore compile with the names x and y and
// stay finite, and within the guards' limits, over the whole grid.
struct table_case {
  const char* text;  // as a user types it (compiled with the full preparation)
  // A plain function pointer: the lambdas in the table convert to it because they capture nothing,
  // and a row that needs outside data would not compile.
  double (*expected)(double x, double y);
};

// Has the same digits as the number the preparation puts in place of pi, so both sides of a
// comparison start from the same double.
constexpr double pi = 3.141592653589793;

// The table is built on the first call and then shared; being inline, the function can be included
// by several test files and still have one table. Where rows look alike, the grouping is the
// point: (x-y)-2 and x-(y-2) differ by 4, so a wrong associativity cannot pass.
inline const std::vector<table_case>& formula_table() {
  static const std::vector<table_case> table = {
      // precedence and associativity
      {"x+y*2", [](double x, double y) { return x + y * 2; }},
      {"x-y-2", [](double x, double y) { return (x - y) - 2; }},
      {"x/y/2", [](double x, double y) { return (x / y) / 2; }},
      {"x*y/3-x", [](double x, double y) { return x * y / 3 - x; }},
      {"-x^2", [](double x, double) { return -std::pow(x, 2); }},
      {"-x^2/2+y", [](double x, double y) { return -std::pow(x, 2) / 2 + y; }},
      {"x^2*y", [](double x, double y) { return std::pow(x, 2) * y; }},
      {"2^x", [](double x, double) { return std::pow(2, x); }},
      {"x^(-2)", [](double x, double) { return std::pow(x, -2); }},
      {"x*(-y)", [](double x, double y) { return x * -y; }},
      {"+x-(+y)", [](double x, double y) { return x - y; }},
      {"x-(y-2)", [](double x, double y) { return x - (y - 2); }},
      {"2*(x+y)*(x-y)", [](double x, double y) { return 2 * (x + y) * (x - y); }},
      {"((x))", [](double x, double) { return x; }},
      {"x*(y*(x*y))", [](double x, double y) { return x * (y * (x * y)); }},
      {"x-(y-(x-(y-1)))", [](double x, double y) { return x - (y - (x - (y - 1))); }},
      {"x/(y/(x/(y*3)))", [](double x, double y) { return x / (y / (x / (y * 3))); }},
      {"sin(x)^2+cos(x)^2*y", [](double x, double y) { return std::pow(std::sin(x), 2) + std::pow(std::cos(x), 2) * y; }},
      {"-sin(x)^2", [](double x, double) { return -std::pow(std::sin(x), 2); }},
      {"abs(x)^y", [](double x, double y) { return std::pow(std::fabs(x), y); }},
      {"exp(-x^2/2)/sqrt(2*pi)", [](double x, double) { return std::exp(-std::pow(x, 2) / 2) / std::sqrt(2 * pi); }},
      // the 21 functions
      {"sin(x)", [](double x, double) { return std::sin(x); }},
      {"cos(x+y)", [](double x, double y) { return std::cos(x + y); }},
      {"tan(x/2)", [](double x, double) { return std::tan(x / 2); }},
      {"asin(x/4)", [](double x, double) { return std::asin(x / 4); }},
      {"acos(y/4)", [](double, double y) { return std::acos(y / 4); }},
      {"atan(x*y)", [](double x, double y) { return std::atan(x * y); }},
      {"sinh(x)", [](double x, double) { return std::sinh(x); }},
      {"cosh(y)", [](double, double y) { return std::cosh(y); }},
      {"tanh(x-y)", [](double x, double y) { return std::tanh(x - y); }},
      {"sind(x*30)", [](double x, double) { return std::sin(x * 30 * pi / 180); }},
      {"cosd(y*40)", [](double, double y) { return std::cos(y * 40 * pi / 180); }},
      {"tand(x*10)", [](double x, double) { return std::tan(x * 10 * pi / 180); }},
      {"log(abs(x))", [](double x, double) { return std::log(std::fabs(x)); }},
      {"log10(abs(y)+1)", [](double, double y) { return std::log10(std::fabs(y) + 1); }},
      {"nint(x*2)", [](double x, double) { return std::round(x * 2); }},
      {"anint(x*2)", [](double x, double) { return std::round(x * 2); }},
      {"aint(x*2)", [](double x, double) { return std::trunc(x * 2); }},
      {"exp(x)", [](double x, double) { return std::exp(x); }},
      {"sqrt(abs(y))", [](double, double y) { return std::sqrt(std::fabs(y)); }},
      {"abs(x-y)", [](double x, double y) { return std::fabs(x - y); }},
      {"floor(x*2)", [](double x, double) { return std::floor(x * 2); }},
      {"sin(cos(tan(x/3)))*exp(y)", [](double x, double y) { return std::sin(std::cos(std::tan(x / 3))) * std::exp(y); }},
      // notations rewritten by the preparation
      {"  X ** 2 + Y", [](double x, double y) { return std::pow(x, 2) + y; }},
      {"[x+y]*{2}", [](double x, double y) { return (x + y) * 2; }},
      {"2*PI*x", [](double x, double) { return 2 * pi * x; }},
      {"LN(x*x)", [](double x, double) { return std::log(x * x); }},
      {"1,5*x", [](double x, double) { return 1.5 * x; }},
      {"1.5e-3*x+2d1", [](double x, double) { return 0.0015 * x + 20; }},
      {"log 10(y*y)", [](double, double y) { return std::log10(y * y); }},
      {"SIN (X)", [](double x, double) { return std::sin(x); }},
      {"sin h(x)", [](double x, double) { return std::sinh(x); }},
  };
  return table;
}

// The grid: halves of x*2 included (nint, anint), no zero (divisions, logarithms).
inline const std::vector<double>& grid_x() {
  // Doubling gives exact halves at -2.75, -1.25 and 1.25, for instance 2.5, which must round to 3.
  // The values also stay inside the domains of the table: asin(x/4) needs x between -4 and 4, and
  // log(abs(x)) needs x other than 0.
  static const std::vector<double> g = {-2.75, -1.25, -0.4, 0.3, 1.25, 2.6};
  return g;
}
inline const std::vector<double>& grid_y() {
  // Both signs occur, so rows with y inside a root or logarithm take abs(y) or y*y first. With the
  // six x values this makes 18 points per formula.
  static const std::vector<double> g = {-1.7, 0.45, 2.2};
  return g;
}

} // namespace formula_test
