// The build's folders: CMake configures a copy of the tree, and refuses a copy with a planted fault
// that would otherwise build no test and say nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../support/run.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The CMake files and sources of the tree, copied into d.
void copy_tree(const TempDir& d) {
  fs::copy_file(fs::path(SUITE_SOURCE_DIR) / "CMakeLists.txt", d / "CMakeLists.txt");
  // Without the recursive option fs::copy would take only the files directly in each folder and
  // leave subfolders such as tests/ferrow behind.
  for (const char* top : {"lib", "programs", "tests", "scripts"})
    fs::copy(fs::path(SUITE_SOURCE_DIR) / top, d / top, fs::copy_options::recursive);
}

// Only the configure step runs and nothing is compiled, so a case needs no code that would compile
// or link. The build folder lies inside the temporary copy, apart from the source tree.
testsupport::RunResult configure(const TempDir& d) {
  return testsupport::run(CMAKE_COMMAND_PATH, {"-S", d.path().string(), "-B", (d / "build").string(),
                                               "-DCMAKE_BUILD_TYPE=Release", "-DSUITE_TESTS=ON"},
                          d.path());
}

// The app mode keeps the file's own text and adds the new text after it; the stream closes on
// return, before CMake reads the file.
void append(const fs::path& file, const std::string& text) {
  std::ofstream f(file, std::ios::app);
  f << text;
}

// This is the control for the next test: it shows that a refusal there comes from the planted
// fault and not from a file copy_tree left out.
TEST(BuildFolders, TheTreeConfigures) {
  TempDir d;
  copy_tree(d);
  const auto r = configure(d);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(BuildFolders, FaultsThatWouldBuildNoTestStopTheConfiguration) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;
    const char* message;
  };
  // An unset CMake variable expands to nothing, so the last case hands suite_test a name and no
  // source.
  const Case cases[] = {
      {"a test folder's CMakeLists.txt misspelt",
       [](const TempDir& d) { fs::rename(d / "tests/ferrow/CMakeLists.txt", d / "tests/ferrow/CMakelists.txt"); },
       "does not contain a CMakeLists.txt"},
      {"a test folder of no library or program",
       [](const TempDir& d) {
         fs::create_directories(d / "tests/ferow");
         d.write("tests/ferow/CMakeLists.txt", "suite_test(ferow_tests ferrow_test.cpp)\n");
       },
       "tests/ferow is not a folder of the build"},
      {"a program folder not in the list",
       [](const TempDir& d) {
         fs::create_directories(d / "programs/newprog");
         d.write("programs/newprog/main.cpp", "int main() {}\n");
       },
       "programs/newprog is not a folder of the build"},
      {"a test whose sources come from a misspelt variable",
       [](const TempDir& d) { append(d / "tests/ferrow/CMakeLists.txt", "suite_test(ferrow_more ${ferow_sources})\n"); },
       "ferrow_more: no sources"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one fault from causing the refusal expected of another.
    TempDir d;
    copy_tree(d);
    c.plant(d);
    const auto r = configure(d);
    EXPECT_NE(r.status, 0) << c.what;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.what << "\n" << r.out << r.err;
  }
}

} // namespace
