// Karvel: Gibbs sampler for multiple-trait threshold and linear mixed models.
#include "runtime/process.hpp"
#include "karvel.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, karvel::karvel_main); }
