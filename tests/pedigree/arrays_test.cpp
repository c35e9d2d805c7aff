// Pedigree arrays of the genomic library: the reader and its notices and stops, inbreeding on the
// whole, a reduced and an unordered pedigree against a tabular computation, the reduced pedigree,
// parents-first renumbering with its budget, and the external inbreeding file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "common/db_hash.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "tabular.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::TempDir;

constexpr int ped_unit = 41;

class PedArrays : public ::testing::Test {
protected:
  void SetUp() override {
    rt::reset_modules();
    settings = {};
  }
  void TearDown() override {
    rt::close(ped_unit);
    rt::reset_modules();
  }
  // Reads text as the pedigree file "ped" with settings; returns what was printed and whether it
  // stopped, and keeps in not_parents_first whether the reader reported a parent after its progeny.
  testsupport::captured read(const std::string& text, const std::string& name = "ped") {
    dir_.write(name, text);
    const std::string path = (dir_ / name).string();
    not_parents_first = false;
    return capture_stdout([&] { not_parents_first = pedigree::GET_PED(path, ped_unit, settings); });
  }
  TempDir dir_;
  pedigree::pedigree_settings settings;
  bool not_parents_first = false;
};

std::string i12(long v) {
  std::string s = std::to_string(v);
  return std::string(12 - s.size(), ' ') + s;
}

using pedtest::tabular;

std::string ped_text(const std::vector<int>& sire, const std::vector<int>& dam) {
  std::string t;
  for (std::size_t i = 0; i < sire.size(); ++i)
    t += std::to_string(i + 1) + " " + std::to_string(sire[i]) + " " + std::to_string(dam[i]) + "\n";
  return t;
}

TEST_F(PedArrays, ReaderStoresRecordsRemovesSelfParentageAndGroups) {
  // 5 records; animal 5 is its own sire; animal 4 has dam 8 = group 3.
  const auto out = read("1 0 0\n2 0 0\n3 1 2\n4 3 8\n5 5 0\n");
  ASSERT_FALSE(out.stopped) << out.out;
  const auto lines = testsupport::lines_of(out.out);
  ASSERT_EQ(lines.size(), 4u) << out.out;
  EXPECT_EQ(lines[0], " Read 5 animals from pedigree file: \"ped\"");
  EXPECT_EQ(lines[1], " Animal Id equal to Sire/Dam Id - relationships removed !!" + i12(5) + i12(5) + i12(0));
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], " Pedigree with UPG - setting to zero to create A22");
  const auto& pa = pedigree::ped_arrays();
  EXPECT_EQ(pa.n, 5);
  EXPECT_EQ(pa.maxID, 8);
  const int expect[5][4] = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1, 2, 0}, {4, 3, 0, 0}, {5, 0, 0, 0}};
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(pa.ped(i, j), expect[i - 1][j - 1]) << i << "," << j;
  ASSERT_EQ(pa.f.lb(), 0);
  ASSERT_EQ(pa.f.ub(), 5);
  for (double v : pa.f) EXPECT_EQ(v, 0.0);
  // Parents first throughout: nothing for the caller to renumber.
  EXPECT_FALSE(not_parents_first);
  EXPECT_FALSE(pa.not_parents_first);

  pedigree::init_f(-1.0);
  EXPECT_EQ(pa.f(0), 0.0);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(pa.f(i), -1.0);
}

TEST_F(PedArrays, ParentAfterProgenySwitchesToRenumberingWithOneNotice) {
  // Animals 1 and 2 have parents numbered after them; group 5 (above n) does not count.
  const std::string ped = "1 3 4\n2 0 3\n3 0 0\n4 0 5\n";
  const std::string notice = " Pedigree was in not chronological order (parent first), reodering will be performed!!!";
  for (int msg : {0, 1}) {
    SetUp();
    settings.msg = msg;
    const auto out = read(ped);
    EXPECT_TRUE(not_parents_first) << msg;  // the set-up switches to the A22 method 4 on it
    EXPECT_TRUE(pedigree::ped_arrays().not_parents_first) << msg;
    std::size_t count = 0;
    for (const auto& l : testsupport::lines_of(out.out)) count += l == notice;
    EXPECT_EQ(count, msg >= 1 ? 1u : 0u) << out.out;
  }
}

TEST_F(PedArrays, ReaderStops) {
  struct Case {
    std::string text;
    bool orig;
    std::string message;
  };
  const std::string ten = " 0 2001 0 0 1 0 ID";
  const Case cases[] = {
      {"", false, " GET_PED: no animals in pedigree file"},
      // Numbers a renumbered pedigree cannot have: the record is named.
      {"1 0 0\n7 0 0\n", false, "record"},
      {"1 0 0\n0 0 0\n", false, "record"},
      {"1 0 0\n2 -1 0\n", false, "negative parent"},
      {"1 0 0" + ten + "1\n2 1 0 0 2001 0 0 0 0\n", true,
       " Wrong pedigree file, should be from Sarnow with original IDs in the 10th column"},
  };
  for (const Case& c : cases) {
    SetUp();
    settings.readOrigId = c.orig;
    const auto out = read(c.text);
    EXPECT_TRUE(out.stopped) << c.text;
    EXPECT_NE(out.out.find(c.message), std::string::npos) << out.out;
  }
  // The empty file still reports its count first.
  SetUp();
  EXPECT_EQ(testsupport::lines_of(read("").out)[0], " Read 0 animals from pedigree file: \"ped\"");
  SetUp();
  const auto bad = read("1 0 0\n2 0 0\n9 1 2\n");
  EXPECT_EQ(testsupport::token_line(testsupport::lines_of(bad.out)[1]),
            "GET_PED: record 3 of \"ped\" (animal 9, sire 1, dam 2): animal outside 1 .. 3");
}

// A record that does not read as three integers stops the reading (input failure naming the record
// and its line), as every other reader of the file does, instead of ending the pedigree there.
TEST_F(PedArrays, RecordThatDoesNotReadStops) {
  struct Case {
    std::string text, message;
  };
  const std::string head = "1 0 0\n2 0 0\n3 1 2\n";
  const Case cases[] = {
      {head + "4 abc 2\n5 1 2\n", "record 4 of \"" + (dir_ / "ped").string() + "\" (line 4) does not read as 3 integers"},
      {head + "4 1 nan\n", "(line 4) does not read as 3 integers"},
      {head + "4 1.5 2\n", "(line 4) does not read as 3 integers"},
      {"x 1 2\n", "record 1 of"},
      {head + "4 1\n", "end of file inside record 4"},
  };
  for (const Case& c : cases) {
    SetUp();
    testing::internal::CaptureStderr();
    const auto out = read(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.stopped) << c.text;
    EXPECT_EQ(out.status, 2) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    rt::close(ped_unit);
  }
  // Values after the third on a line are no part of the record.
  SetUp();
  const auto ok = read("1 0 0 x y\n2 0 0 1.5\n");
  EXPECT_FALSE(ok.stopped) << ok.out;
  EXPECT_EQ(pedigree::ped_arrays().n, 2);
}

TEST_F(PedArrays, OriginalIdsYearsRolesAndTheIdTable) {
  settings.readOrigId = true;
  settings.read_orig_matrix = true;
  // 3 animals, dam of 3 is group 2 (number 5); a 30-character id is cut to 25.
  const auto out = read("1 0 0 9 -1999 0 0 1 0 BULL1\n"
                        "2 0 0 9 2000 0 0 0 3 COW2\n"
                        "3 1 5 9 2003 0 0 1 1 ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\n");
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_NE(out.out.find("\n\n Reading Original IDs from pedigree file \n"), std::string::npos) << out.out;
  const auto& pa = pedigree::ped_arrays();
  ASSERT_EQ(pa.maxID, 5);
  const std::vector<std::string> ids{"0", "BULL1", "COW2", "ABCDEFGHIJKLMNOPQRSTUVWXY", "UPG@1", "UPG@2"};
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(pa.OrigID(i), ids[i]) << i;
  EXPECT_EQ(pa.yob(1), 1999);
  EXPECT_EQ(pa.yob(3), 2003);
  EXPECT_EQ(pa.parent_role(1), 1);
  EXPECT_EQ(pa.parent_role(2), 2);
  EXPECT_EQ(pa.parent_role(3), 3);
  common::db_hash& t = common::db_state().origid;
  ASSERT_TRUE(common::find_rec(t, "COW2"));
  EXPECT_EQ(common::get_el_int(t, "ren"), 2);
  ASSERT_TRUE(common::find_rec(t, "ABCDEFGHIJKLMNOPQRSTUVWXY"));
  EXPECT_EQ(common::get_el_int(t, "ren"), 3);
}

TEST_F(PedArrays, InbreedingOfTheWholePedigreeLeavesTheParentColumns) {
  // Founders 1 2; full sibs 3 4; 5 = 3 x 4; 6 = 5 x 1 (dam listed first); 7 one known parent;
  // 8 = 6 x 7; 9 = 8 x 5; 10 = 9 x 3; 11 = 10 x 10 (selfing).
  const std::vector<int> sire{0, 0, 1, 1, 3, 1, 6, 6, 8, 9, 10}, dam{0, 0, 2, 2, 4, 5, 0, 7, 5, 3, 10};
  ASSERT_FALSE(read(ped_text(sire, dam)).stopped);
  auto& pa = pedigree::ped_arrays();
  const auto a = tabular(sire, dam);
  for (int msg : {0, 1}) {
    settings.msg = msg;
    const auto out = capture_stdout([&] {
      pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), 11),
                              std::span<const std::int32_t>(pa.ped.col(3), 11), settings.msg);
    });
    // Eleven animals: the tenths are printed only with the message level.
    EXPECT_EQ(out.out.find(" at") != std::string::npos, msg == 1) << out.out;
    EXPECT_EQ(out.out.find("   Calculating Inbreeding by M&L, elapsed time") != std::string::npos, msg == 1);
    EXPECT_DOUBLE_EQ(pa.f(5), 0.25);
    EXPECT_EQ(pa.f(0), 0.0);
    for (int i = 1; i <= 11; ++i) {
      EXPECT_NEAR(pa.f(i), a[i][i] - 1.0, 1e-10) << i;
      EXPECT_EQ(pa.ped(i, 2), sire[i - 1]) << i;
      EXPECT_EQ(pa.ped(i, 3), dam[i - 1]) << i;
    }
  }
  // Ten animals or fewer never print the tenths.
  SetUp();
  settings.msg = 1;
  ASSERT_FALSE(read(ped_text({0, 0, 1, 1, 3}, {0, 0, 2, 2, 4})).stopped);
  const auto out = capture_stdout([&] {
    pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), 5), std::span<const std::int32_t>(pa.ped.col(3), 5), settings.msg);
  });
  EXPECT_EQ(out.out.find(" at"), std::string::npos) << out.out;
  EXPECT_DOUBLE_EQ(pa.f(5), 0.25);
}

TEST_F(PedArrays, ProgressLinesAtEachTenth) {
  settings.msg = 1;
  ASSERT_FALSE(read(ped_text(std::vector<int>(25, 0), std::vector<int>(25, 0))).stopped);
  auto& pa = pedigree::ped_arrays();
  const auto out = capture_stdout([&] {
    pedigree::inbreeding_ml(std::span<const std::int32_t>(pa.ped.col(2), 25), std::span<const std::int32_t>(pa.ped.col(3), 25), settings.msg);
  });
  // n / 10 = 2: every second animal, " at" in a5 and the count in i10.
  const auto lines = testsupport::lines_of(out.out);
  ASSERT_EQ(lines.size(), 13u) << out.out;
  EXPECT_EQ(lines[0], " at   10% -          2 animals");
  EXPECT_EQ(lines[11], " at  120% -         24 animals");
}

TEST_F(PedArrays, UnorderedPedigreeGivesInbreedingByAnimalNumber) {
  // The small pedigree numbered backwards: animal k of the file is animal 12 - k above.
  const std::vector<int> sire{0, 0, 1, 1, 3, 1, 6, 6, 8, 9, 10}, dam{0, 0, 2, 2, 4, 5, 0, 7, 5, 3, 10};
  std::vector<int> rs(11), rd(11);
  for (int i = 1; i <= 11; ++i) {
    rs[11 - i] = sire[i - 1] ? 12 - sire[i - 1] : 0;
    rd[11 - i] = dam[i - 1] ? 12 - dam[i - 1] : 0;
  }
  ASSERT_FALSE(read(ped_text(rs, rd)).stopped);
  const auto a = tabular(sire, dam);
  std::vector<double> result(12, 9.0);
  const auto out = capture_stdout([&] { pedigree::inbreeding_ml_unordered(result, settings.msg); });
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(result[0], 0.0);
  for (int i = 1; i <= 11; ++i) EXPECT_NEAR(result[12 - i], a[i][i] - 1.0, 1e-12) << i;
  for (double v : pedigree::ped_arrays().f) EXPECT_EQ(v, 0.0);
}

TEST_F(PedArrays, RenumberingParentsFirst) {
  // In order already: the identity.
  ASSERT_FALSE(read("1 0 0\n2 0 0\n3 1 2\n4 3 2\n").stopped);
  std::vector<std::int32_t> id(4);
  ASSERT_FALSE(capture_stdout([&] { pedigree::RenumParenFirst(id, settings.msg); }).stopped);
  EXPECT_EQ(id, (std::vector<std::int32_t>{1, 2, 3, 4}));
  // 1 = 4 x 3, 3 = 2 x 0: the sire's line first, each parent when the walk first reaches it.
  SetUp();
  ASSERT_FALSE(read("1 4 3\n2 0 0\n3 2 0\n4 0 0\n").stopped);
  ASSERT_FALSE(capture_stdout([&] { pedigree::RenumParenFirst(id, settings.msg); }).stopped);
  EXPECT_EQ(id, (std::vector<std::int32_t>{4, 2, 3, 1}));
  // Two animals parents of each other.
  SetUp();
  ASSERT_FALSE(read("1 0 0\n2 3 0\n3 2 1\n").stopped);
  auto out = capture_stdout([&] { pedigree::RenumParenFirst(std::span<std::int32_t>(id.data(), 3), settings.msg); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(testsupport::token_line(out.out), "2 2 3 0 0 Animal not renumber, possible loop,Check pedigree!!");
  out = capture_stdout([&] { pedigree::RenumParenFirst(id, settings.msg); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(testsupport::token_line(out.out), "RenumParenFirst, size does not match");
}

// A chain listed youngest first: animal k has sire k + 1, so the walk from animal 1 numbers the
// whole chain. 100000 visits fit the budget, one more does not; neither deepens the call stack.
TEST_F(PedArrays, DeepChainWithinAndBeyondTheVisitBudget) {
  for (int n : {100000, 100001}) {
    std::string text;
    for (int k = 1; k <= n; ++k) text += std::to_string(k) + " " + std::to_string(k < n ? k + 1 : 0) + " 0\n";
    SetUp();
    ASSERT_FALSE(read(text).stopped);
    std::vector<std::int32_t> id(static_cast<std::size_t>(n));
    const auto out = capture_stdout([&] { pedigree::RenumParenFirst(id, settings.msg); });
    EXPECT_EQ(out.stopped, n > 100000) << n;
    if (!out.stopped) EXPECT_TRUE(id.front() == n && id.back() == 1);
    else EXPECT_EQ(testsupport::token_line(out.out), "1 1 2 0 0 Animal not renumber, possible loop,Check pedigree!!");
  }
}

TEST_F(PedArrays, ReducedPedigreeInBothNumberings) {
  // 1, 2 founders, 3 = 1 x 2, 4 unrelated; genotyped 3 only.
  ASSERT_FALSE(read("1 0 0\n2 0 0\n3 1 2\n4 0 0\n").stopped);
  auto& pa = pedigree::ped_arrays();
  pa.ped(3, 4) = 1;
  const std::vector<std::int32_t> gen{3};
  for (bool first : {false, true}) {
    pedigree::reduced_pedigree r;
    const auto out = capture_stdout([&] {
      first ? pedigree::extract_redped_parents_first(gen, r, settings.msg) : pedigree::extract_redped(gen, r, settings.msg);
    });
    ASSERT_FALSE(out.stopped) << out.out;
    EXPECT_EQ(out.out.substr(0, 46), "    Extracting subset of: 3 pedigrees from: 4 ");
    EXPECT_NE(out.out.find(first ? " elapsed time: " : " ...elapsed time: "), std::string::npos);
    ASSERT_EQ(r.n, 3);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(r.id(k), k);
      EXPECT_EQ(r.ped(k, 1), k);
      EXPECT_EQ(r.ped(k, 4), 0);
    }
    EXPECT_EQ(r.ped(3, 2), 1);
    EXPECT_EQ(r.ped(3, 3), 2);
    EXPECT_EQ(r.genid(1), 3);
    EXPECT_EQ(r.f.size(), 4);
  }
}

TEST_F(PedArrays, ReducedPedigreeWithAParentAfterItsProgeny) {
  // 2 = 5 x 1, 3 = 2 x 4; genotyped 3 and 2 (a second one that adds nothing new).
  ASSERT_FALSE(read("1 0 0\n2 5 1\n3 2 4\n4 0 0\n5 0 0\n").stopped);
  auto& pa = pedigree::ped_arrays();
  pa.ped(3, 4) = 1;
  pa.ped(2, 4) = 2;
  const std::vector<std::int32_t> gen{3, 2};
  pedigree::reduced_pedigree r;
  auto out = capture_stdout([&] { pedigree::extract_redped(gen, r, settings.msg); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(testsupport::token_line(out.out), "error parent not renumber");

  out = capture_stdout([&] { pedigree::extract_redped_parents_first(gen, r, settings.msg); });
  ASSERT_FALSE(out.stopped) << out.out;
  // Walks in increasing animal number: 1, then 2 after its sire 5, then 4, then 3.
  ASSERT_EQ(r.n, 5);
  EXPECT_EQ(std::vector<std::int32_t>(r.id.begin(), r.id.end()), (std::vector<std::int32_t>{1, 5, 2, 4, 3}));
  EXPECT_EQ(r.ped(3, 2), 2); // animal 2: sire 5 (reduced 2), dam 1
  EXPECT_EQ(r.ped(3, 3), 1);
  EXPECT_EQ(r.ped(5, 2), 3);
  EXPECT_EQ(r.ped(5, 3), 4);
  EXPECT_EQ(r.genid(1), 5);
  EXPECT_EQ(r.genid(2), 3);
  // Inbreeding on the reduced pedigree: parents come back larger first.
  settings.msg = 1;
  out = capture_stdout([&] { pedigree::inbreeding_ml_redped(r, settings.msg); });
  EXPECT_NE(out.out.find("   Calculating Inbreeding by M&L function.. elapsed time"), std::string::npos);
  EXPECT_EQ(r.ped(3, 2), 2);
  EXPECT_EQ(r.ped(3, 3), 1);
  EXPECT_EQ(r.ped(5, 2), 4);
  EXPECT_EQ(r.ped(5, 3), 3);
  r.f.allocate_bounds(0, 3);
  out = capture_stdout([&] { pedigree::inbreeding_ml_redped(r, settings.msg); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(testsupport::token_line(out.out), "vectors for pedigree and inbreeding not match");
}

TEST_F(PedArrays, ReducedPedigreeStopsOnALoop) {
  // 2 and 3 parents of each other; genotyped 1 and 3.
  ASSERT_FALSE(read("1 0 0\n2 3 1\n3 2 0\n").stopped);
  const std::vector<std::int32_t> gen{1, 3};
  pedigree::reduced_pedigree r;
  const auto out = capture_stdout([&] { pedigree::extract_redped_parents_first(gen, r, settings.msg); });
  EXPECT_TRUE(out.stopped);
  const auto lines = testsupport::lines_of(out.out);
  ASSERT_EQ(lines.size(), 4u) << out.out;
  EXPECT_EQ(testsupport::token_line(lines[0]), "Ancestors of genotyped can not be extracted 1 2");
  EXPECT_EQ(testsupport::token_line(lines[1]), "Check YOB between progeny and parents");
  EXPECT_EQ(testsupport::token_line(lines[2]), "And check *all* the sire_id and dam_id appear in the 1st column");
  EXPECT_EQ(testsupport::token_line(lines[3]), "in the pedigree file.");
}

TEST_F(PedArrays, ExternalInbreedingFile) {
  pedigree::reduced_pedigree r;
  r.n = 3;
  r.id.allocate(3);
  r.id(1) = 4;
  r.id(2) = 7;
  r.id(3) = 9;
  // 7 twice (the later wins, both counted), 5 and 12 not in the reduced pedigree, 9 absent.
  dir_.write("inb", "7 0.25\n4 0.125 extra\n5 0.5\n7 0.375\n12 0.1\n");
  auto out = capture_stdout([&] { pedigree::read_external_inbreeding(r, (dir_ / "inb").string()); });
  ASSERT_FALSE(out.stopped) << out.out;
  EXPECT_EQ(out.out, "    inbreeding coefficients read for       3 animals\n");
  EXPECT_EQ(std::vector<double>(r.f.begin(), r.f.end()), (std::vector<double>{0.0, 0.125, 0.375, 0.0}));
  // An unreadable record ends the reading; an empty file gives zeros.
  dir_.write("inb2", "4 0.5\nx 0.1\n9 0.2\n");
  capture_stdout([&] { pedigree::read_external_inbreeding(r, (dir_ / "inb2").string()); });
  EXPECT_EQ(std::vector<double>(r.f.begin(), r.f.end()), (std::vector<double>{0.0, 0.5, 0.0, 0.0}));
  dir_.write("empty", "");
  out = capture_stdout([&] { pedigree::read_external_inbreeding(r, (dir_ / "empty").string()); });
  EXPECT_EQ(out.out, "    inbreeding coefficients read for       0 animals\n");
  EXPECT_EQ(std::vector<double>(r.f.begin(), r.f.end()), (std::vector<double>(4, 0.0)));

  out = capture_stdout([&] { pedigree::read_external_inbreeding(r, (dir_ / "missing").string()); });
  EXPECT_TRUE(out.stopped);
  EXPECT_EQ(out.status, rt::exit_io);
  EXPECT_EQ(out.out, "ERROR: inbreeding file not found.\n");
}

TEST(PedFunctions, MeanVector) {
  const std::vector<double> x{1, 9, 3, 9};
  EXPECT_EQ(pedigree::mean_vector({}), 0.0);
  EXPECT_EQ(pedigree::mean_vector(std::vector<double>{1, 2, 3, 4}), 2.5);
  EXPECT_EQ(pedigree::mean_vector(x, 2), 2.0);
  EXPECT_EQ(pedigree::mean_vector(std::span<const double>(x).subspan(1), 2), 9.0);
}

} // namespace
