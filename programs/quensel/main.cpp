// Quensel: fitted values and residuals from a model and a solutions file.
#include "runtime/process.hpp"
#include "quensel.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, quensel::quensel_main); }
