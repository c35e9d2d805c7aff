// Lindrel's tests on generated evaluations: a folder with the example generator's files and a
// parameter file that reads its true genotypes.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../support/run.hpp"

namespace lindreltest {

// Generates an evaluation of the given size in d and returns its parameter file's text with the
// SNP file set to the true genotypes and the parentage check off (options to be added by the test).
inline std::string example_parameters(const testsupport::TempDir& d, int animals, int genotyped, int snps) {
  const auto g = testsupport::run(testsupport::program_path("gen_example"),
                                  {"--out", d.path().string(), "--animals", std::to_string(animals), "--genotyped",
                                   std::to_string(genotyped), "--snps", std::to_string(snps), "--report", "0"},
                                  d.path());
  EXPECT_EQ(g.status, 0) << g.err;
  std::string par = d.read("parameters.txt");
  par.replace(par.find("OPTION SNP_file snps2lindrel"), 28, "OPTION SNP_file true_genotypes.txt");
  d.write("true_genotypes.txt_XrefID", d.read("snps2lindrel_XrefID"));
  return par + "OPTION verify_parentage 0\n";
}

} // namespace lindreltest
