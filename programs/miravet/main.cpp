// Miravet: breeding values of genotyped animals from SNP effects.
#include "runtime/process.hpp"
#include "miravet.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, miravet::miravet_main); }
