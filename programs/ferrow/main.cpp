// Ferrow: vendor genotype reports to the suite's SNP file and map.
#include "runtime/process.hpp"
#include "ferrow.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, ferrow::ferrow_main); }
