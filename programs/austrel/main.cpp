// Austrel: SNP effects, their tests and the prediction files from single-step solutions.
#include "runtime/process.hpp"
#include "austrel.hpp"

int main(int argc, char** argv) { return rt::run_program(argc, argv, austrel::austrel_main); }
