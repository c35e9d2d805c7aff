// Lindrel: genomic set-up from a parameter file, and the pedigree and single-step inverses as text.
#include "runtime/process.hpp"
#include "lindrel.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, lindrel::lindrel_main); }
