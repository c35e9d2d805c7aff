// Torvane: inbreeding coefficients from an alphanumeric pedigree.
#include "runtime/process.hpp"
#include "torvane.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, torvane::torvane_main); }
