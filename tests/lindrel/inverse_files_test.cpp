// Lindrel's inverse files with and without the single-step block: "Ainv.txt" alone builds no
// genomic block (its line is still printed) and is the same file as beside "Hinv.txt".
#include <gtest/gtest.h>

#include <string>

#include "../support/run.hpp"
#include "example.hpp"

using namespace testsupport;

namespace {

TEST(LindrelFiles, AinvAloneIsTheSameFileAndPrintsTheBlocksLine) {
  TempDir d;
  const std::string par = lindreltest::example_parameters(d, 300, 60, 400) + "OPTION saveAinv\n";
  d.write("both", par + "OPTION saveHinv\n");
  d.write("alone", par);
  const std::vector<std::string> env{"OMP_NUM_THREADS=2"};
  const auto both = run(program_path("lindrel"), {}, d.path(), "both\n", env);
  ASSERT_EQ(both.status, 0) << both.out << both.err;
  const std::string ainv = d.read("Ainv.txt");
  ASSERT_TRUE(d.exists("Hinv.txt"));
  std::filesystem::remove(d / "Hinv.txt");
  const auto alone = run(program_path("lindrel"), {}, d.path(), "alone\n", env);
  ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
  EXPECT_EQ(d.read("Ainv.txt"), ainv);
  EXPECT_FALSE(d.exists("Hinv.txt"));
  for (const auto* r : {&both, &alone}) EXPECT_NE(r->out.find(" wGimA22i"), std::string::npos) << r->out;
}

} // namespace
