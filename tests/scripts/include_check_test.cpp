// Include check (scripts/check-includes): the repository follows its declared dependencies, and
// planted includes that the dependency graph does not allow are caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/run.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string script = std::string(SUITE_SOURCE_DIR) + "/scripts/check-includes";

testsupport::RunResult check(const fs::path& root) {
  return testsupport::run("/bin/bash", {script, root.string()}, root);
}

void write(const TempDir& d, const std::string& name, const std::string& text) {
  fs::create_directories((d.path() / name).parent_path());
  d.write(name, text);
}

TEST(IncludeCheck, RepositoryFollowsItsGraph) {
  auto r = check(SUITE_SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("follow the declared dependencies"), std::string::npos) << r.out;
}

TEST(IncludeCheck, PlantedUpwardIncludeInACopyOfTheLibraryFails) {
  TempDir d;
  for (const char* top : {"lib", "programs"})
    fs::copy(fs::path(SUITE_SOURCE_DIR) / top, d.path() / top, fs::copy_options::recursive);
  EXPECT_EQ(check(d.path()).status, 0);
  {
    std::ofstream f(d.path() / "lib/common/lines.cpp", std::ios::app);
    f << "#include \"pedigree/pedigree.hpp\"\n";
  }
  auto r = check(d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("lib/common/lines.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"pedigree/pedigree.hpp\" of target pedigree, which target common does not depend on"),
            std::string::npos)
      << r.out;
  // The pedigree and genotype code stand below every genomic target: the genomic options are out of
  // their reach.
  for (const char* file : {"lib/pedigree/get_ped.cpp", "lib/genotypes/snp_check.cpp"}) {
    std::ofstream f(d.path() / file, std::ios::app);
    f << "#include \"genomic/options.hpp\"\n";
  }
  r = check(d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("lib/pedigree/get_ped.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lib/genotypes/snp_check.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("of target genomic, which target pedigree does not depend on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("of target genomic, which target genotypes does not depend on"), std::string::npos) << r.out;
}

// A small tree: base <- mid <- top, a record target beside the big folder, one program.
TEST(IncludeCheck, RulesOnASmallTree) {
  struct Case {
    const char* file;
    const char* include;
    bool ok;
  };
  const Case cases[] = {
      {"lib/top/a.cpp", "base/b.hpp", true},          // through mid
      {"lib/top/a.cpp", "top/a.hpp", true},           // its own header, by folder
      {"lib/top/sub/c.cpp", "../a.hpp", true},        // relative, in its own folder
      {"lib/top/a.cpp", "../base/b.hpp", true},       // relative path into a dependency
      {"lib/base/b.cpp", "mid/m.hpp", false},         // upward
      {"lib/mid/m.cpp", "big/rec.hpp", true},         // the record target below mid
      {"lib/mid/m.cpp", "big/sub/rec2.hpp", true},    // a record in a subfolder
      {"lib/mid/m.cpp", "big/big.hpp", false},        // the rest of the folder
      {"lib/big/big.cpp", "rec.hpp", true},           // big on its records, relative
      {"programs/prog/main.cpp", "mid/m.hpp", true},
      {"programs/prog/main.cpp", "top/a.hpp", false}, // not declared by the program
      {"programs/prog/main.cpp", "gtest/gtest.h", true}, // outside the library
  };
  for (const Case& c : cases) {
    TempDir d;
    write(d, "lib/base/CMakeLists.txt", "suite_library(base DEPS OpenMP::OpenMP_CXX)\n");
    write(d, "lib/mid/CMakeLists.txt", "# the middle\nsuite_library(mid\n  DEPS base big_records)\n");
    write(d, "lib/top/CMakeLists.txt", "suite_library(top DEPS mid) # top\n");
    write(d, "lib/big/CMakeLists.txt",
          "suite_library(big_records FILES rec.* sub/rec2.* DEPS base)\nsuite_library(big DEPS big_records mid)\n");
    write(d, "programs/prog/CMakeLists.txt", "suite_program(prog loops DEPS mid)\n");
    for (const char* f : {"lib/base/b.hpp", "lib/base/b.cpp", "lib/mid/m.hpp", "lib/mid/m.cpp", "lib/top/a.hpp",
                          "lib/top/a.cpp", "lib/top/sub/c.cpp", "lib/big/rec.hpp", "lib/big/sub/rec2.hpp",
                          "lib/big/big.hpp", "lib/big/big.cpp", "programs/prog/main.cpp"})
      write(d, f, "// " + std::string(f) + "\n// #include \"top/a.hpp\" in a comment is no include\n");
    {
      std::ofstream f(d.path() / c.file, std::ios::app);
      f << "#include \"" << c.include << "\"\n";
    }
    auto r = check(d.path());
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.file << " -> " << c.include << "\n" << r.out;
  }
}

TEST(IncludeCheck, FileOfAFolderWithoutTargetIsReported) {
  TempDir d;
  write(d, "lib/base/CMakeLists.txt", "suite_library(base)\n");
  write(d, "lib/base/b.cpp", "\n");
  write(d, "lib/loose/x.cpp", "#include \"base/b.hpp\"\n");
  auto r = check(d.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("lib/loose/x.cpp: no suite_library or suite_program call"), std::string::npos) << r.out;
}

} // namespace
