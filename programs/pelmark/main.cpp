// Pelmark: parentage verification and parent discovery from SNP genotypes.
#include "pelmark.hpp"
#include "runtime/process.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, pelmark::pelmark_main); }
