// Outputs of the programs on the example evaluation (tests/scripts/example-outputs): the pipeline of
// make example and the Lindrel roads write the outputs kept in tests/scripts/example_outputs, text
// and integers exactly, other numbers within their printed precision.
#include <gtest/gtest.h>

#include <string>

#include "../support/run.hpp"

namespace {

TEST(ExampleOutputs, ProgramsWriteTheKeptOutputs) {
  testsupport::TempDir d;
  const std::string script = std::string(SUITE_SOURCE_DIR) + "/tests/scripts/example-outputs";
  auto r = testsupport::run("/bin/bash", {script, SUITE_BINARY_DIR}, d.path(), "",
                            {"TMPDIR=" + d.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("example outputs: agree with"), std::string::npos) << r.out << r.err;
}

} // namespace
