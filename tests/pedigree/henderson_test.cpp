// Henderson's rules from a pedigree file: hand-worked records of every random type (the exact
// single-precision factors), a pedigree against the inverse of its tabular relationship matrix,
// and the stops on empty, unreadable, cut and out-of-range records.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "common/parfile.hpp"
#include "pedigree/henderson.hpp"
#include "runtime/units.hpp"
#include "tabular.hpp"

namespace {

using testsupport::capture_stdout;
using Elements = std::map<std::pair<int, int>, double>;

// Each call of the helper below opens, reads and closes this one unit number, so two pedigrees
// cannot be open at once.
constexpr int unit = 57;

// What one run leaves behind: the table's occupied elements keyed by (row, column), the table's
// own fill count, the returned record count and the captured output. After a stop, count keeps its
// 0 because the assignment is never reached, while el and filled still describe the table as the
// stop left it.
struct Outcome {
  Elements el;
  std::int64_t filled = 0;
  std::int32_t count = 0;
  testsupport::captured c;
};

// Reads text as the pedigree of a random type into a fresh upper table of order n.
Outcome henderson(std::int32_t type, const std::string& text, std::int32_t n,
              const pedigree::henderson_check& check = {}) {
  // Must outlive the read: the pedigree file lies in this directory.
  testsupport::TempDir d;
  d.write("ped", text);
  rt::open(unit, (d / "ped").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  sparse::sparse_hashm a;
  sparse::init_hashm(a, n, "u");
  Outcome r;
  // The 5 is the effect number that the empty-file message prints. A stop ends only the captured
  // call, so the close below still runs and frees the unit for the next case.
  r.c = capture_stdout([&] { r.count = pedigree::henderson_ainv(unit, type, 5, a, check); });
  rt::close(unit);
  // Walks every slot of the table, not just the filled ones. A row number of 0 marks an unused
  // slot; the value is not tested, so an element created with value 0 is kept and can be told from
  // one never created.
  for (std::int64_t k = 1; k <= a.size; ++k)
    if (a.x(1, k) != 0) r.el[{static_cast<int>(a.x(1, k)), static_cast<int>(a.x(2, k))}] = a.x(3, k);
  r.filled = a.filled;
  return r;
}

// The division is done in float and only then widened. A double 4.0 / 3.0 differs by about 4e-8
// and would fail the exact comparisons below.
const double f43 = static_cast<double>(4.0f / 3.0f);     // 1.3333333730697632
const double f1611 = static_cast<double>(16.0f / 11.0f); // 1.454545497894287
const double f1615 = static_cast<double>(16.0f / 15.0f); // 1.0666667222976685

TEST(Henderson, HandWorkedRecordsOfEveryType) {
  struct Case {
    const char* what;
    std::int32_t type;
    const char* text;
    std::int32_t n;
    Elements expected;
  };
  // Each record adds factor times w_i * w_j, with weight 1 for the animal and -0.5 for each
  // parent. For "2 1 0" the factor is 4/3, giving 4/3, -2/3 and 1/3. When sire equals dam both
  // parent terms fall on one element: -1 twice is -2, and 0.5 four times is 2. Unknown-parent
  // codes 1 to 4 give factors 2, 4/3, 1 and 0; the upginb type divides its code by 1000. In the
  // sire type the second parent is the maternal grandsire, with weight -0.25.
  const std::vector<Case> cases = {
      {"founder", common::rnd_add_animal, "1 0 0\n", 1, {{{1, 1}, 1.0}}},
      {"one parent", common::rnd_add_animal, "2 1 0\n", 2,
       {{{2, 2}, f43}, {{1, 2}, -0.666666686534881592}, {{1, 1}, 0.333333343267440796}}},
      {"both parents", common::rnd_add_animal, "3 1 2\n", 3,
       {{{3, 3}, 2.0}, {{1, 3}, -1.0}, {{2, 3}, -1.0}, {{1, 1}, 0.5}, {{2, 2}, 0.5}, {{1, 2}, 0.5}}},
      {"sire equal to dam", common::rnd_add_animal, "3 1 1\n", 3, {{{3, 3}, 2.0}, {{1, 3}, -2.0}, {{1, 1}, 2.0}}},
      {"animal 0 adds the parents' pairs", common::rnd_add_animal, "0 1 2\n", 2,
       {{{1, 1}, 0.5}, {{2, 2}, 0.5}, {{1, 2}, 0.5}}},
      {"record across lines, extra numbers ignored", common::rnd_add_animal, "2\n 1 0 7 7\n", 2,
       {{{2, 2}, f43}, {{1, 2}, -0.666666686534881592}, {{1, 1}, 0.333333343267440796}}},
      {"upg code 1", common::rnd_add_an_upg, "3 1 2 1\n", 3,
       {{{3, 3}, 2.0}, {{1, 3}, -1.0}, {{2, 3}, -1.0}, {{1, 1}, 0.5}, {{2, 2}, 0.5}, {{1, 2}, 0.5}}},
      {"upgi code 2000 as upg code 1", common::rnd_add_an_upginb, "3 1 2 2000\n", 3,
       {{{3, 3}, 2.0}, {{1, 3}, -1.0}, {{2, 3}, -1.0}, {{1, 1}, 0.5}, {{2, 2}, 0.5}, {{1, 2}, 0.5}}},
      {"upg codes 2 and 3, one group for both parents", common::rnd_add_an_upg, "1 3 3 3\n2 1 0 2\n", 3,
       {{{1, 1}, 1.0 + 0.333333343267440796},
        {{1, 3}, -1.0},
        {{3, 3}, 1.0},
        {{2, 2}, f43},
        {{1, 2}, -0.666666686534881592}}},
      {"upg code 4 creates elements of 0", common::rnd_add_an_upg, "2 1 0 4\n", 2,
       {{{2, 2}, 0.0}, {{1, 2}, 0.0}, {{1, 1}, 0.0}}},
      {"upgi quotient in single precision", common::rnd_add_an_upginb, "1 0 0 1333\n", 1,
       {{{1, 1}, 1.3329999446868896}}},
      {"sire and maternal grandsire", common::rnd_add_sire, "3 1 2\n", 3,
       {{{3, 3}, f1611},
        {{1, 3}, f1611 * -0.5},
        {{2, 3}, f1611 * -0.25},
        {{1, 1}, (f1611 * -0.5) * -0.5},
        {{1, 2}, (f1611 * -0.5) * -0.25},
        {{2, 2}, (f1611 * -0.25) * -0.25}}},
      {"sire only, grandsire only", common::rnd_add_sire, "2 1 0\n3 0 1\n", 3,
       {{{2, 2}, f43},
        {{1, 2}, f43 * -0.5},
        {{1, 1}, (f43 * -0.5) * -0.5 + (f1615 * -0.25) * -0.25},
        {{3, 3}, f1615},
        {{1, 3}, f1615 * -0.25}}},
  };
  for (const auto& c : cases) {
    const Outcome r = henderson(c.type, c.text, c.n);
    ASSERT_FALSE(r.c.stopped) << c.what << "\n" << r.c.out;
    // Exact equality of both keys and values, so a missing element, an extra one or a rounding in
    // the wrong precision fails.
    EXPECT_EQ(r.el, c.expected) << c.what;
    EXPECT_EQ(r.filled, static_cast<std::int64_t>(c.expected.size())) << c.what;
  }
}

TEST(Henderson, CountLineAndRecordsSeenByTheCallersCheck) {
  std::vector<std::vector<std::int32_t>> seen;
  // The text ends in a blank line, which must not count as a fourth record.
  const Outcome r = henderson(common::rnd_add_animal, "1 0 0\n2 0 0\n3 1 2\n\n", 3,
                          [&](std::span<const std::int32_t, 3> id, std::int64_t rec) {
                            // Stored as record number, animal, sire, dam; record numbers start at
                            // 1.
                            seen.push_back({static_cast<std::int32_t>(rec), id[0], id[1], id[2]});
                          });
  ASSERT_FALSE(r.c.stopped);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(testsupport::tokens_of(r.c.out), (std::vector<std::string>{"read", "3", "additive", "pedigrees"}));
  EXPECT_EQ(seen, (std::vector<std::vector<std::int32_t>>{{1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 1, 2}}));
}

// Without inbreeding, Henderson's rules give the exact inverse of the relationship matrix.
TEST(Henderson, NonInbredPedigreeGivesTheInverseOfTheTabularMatrix) {
  // Mixes founders, one known parent and two known parents. Animals are numbered 1 to n in order
  // with parents before progeny, which lets the sire and dam vectors below be indexed by position.
  const std::vector<std::array<int, 3>> ped = {{1, 0, 0}, {2, 0, 0}, {3, 1, 2}, {4, 1, 0}, {5, 0, 2},
                                               {6, 3, 0}, {7, 4, 5}, {8, 0, 0}, {9, 6, 8}, {10, 8, 7}};
  const int n = static_cast<int>(ped.size());
  std::string text;
  for (const auto& r : ped) text += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + "\n";
  const Outcome r = henderson(common::rnd_add_animal, text, n);
  ASSERT_FALSE(r.c.stopped) << r.c.out;

  std::vector<int> sire, dam;
  for (const auto& r : ped) sire.push_back(r[1]), dam.push_back(r[2]);
  const auto a = pedtest::tabular(sire, dam);
  // A diagonal is 1 plus the inbreeding coefficient. The fixed factors 2 and 4/3 hold only when
  // the parents are not inbred, so any other value would make the comparison meaningless.
  for (int i = 1; i <= n; ++i) ASSERT_EQ(a[i][i], 1.0) << "the pedigree must not be inbred";
  // (A-inverse) A = I, A-inverse mirrored from the upper table.
  auto ainv = [&](int i, int j) {
    // Only the upper triangle is stored, so (5, 2) is looked up as (2, 5); an absent element
    // counts as zero.
    auto it = r.el.find({std::min(i, j), std::max(i, j)});
    return it == r.el.end() ? 0.0 : it->second;
  };
  for (const auto& [key, v] : r.el) EXPECT_LE(key.first, key.second);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 1; k <= n; ++k) s += ainv(i, k) * a[k][j];
      // The tolerance leaves room for the single-precision 4/3, which is off by about 4e-8.
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
    }
}

TEST(Henderson, StopsNamingTheRecord) {
  struct Case {
    const char* what;
    std::int32_t type;
    const char* text;
    int status;
    std::string out;
  };
  // Status 1 goes with records that read well but hold bad contents, status 2 with records that
  // cannot be read. In the cut record the reader goes on past the line end for a third number and
  // meets the end of the file.
  const std::vector<Case> cases = {
      {"empty file", common::rnd_add_animal, "\n\n", 1, "Additive pedigree file for effect "},
      {"unreadable record", common::rnd_add_animal, "1 0 0\n2 x 0\n3 1 2\n", 2, ""},
      {"record cut by the end of the file", common::rnd_add_animal, "1 0 0\n2 1\n", 2, ""},
      {"animal above the order", common::rnd_add_animal, "1 0 0\n4 1 0\n", 1,
       "record 2 of \"" /* file */},
      {"negative parent", common::rnd_add_animal, "2 -1 0\n", 1, "identifier -1 in column 2 outside 0..3"},
      {"dam above the order", common::rnd_add_an_upg, "2 1 9 1\n", 1, "identifier 9 in column 3 outside 0..3"},
      {"upg code outside the table", common::rnd_add_an_upg, "1 0 0 3\n2 1 0 5\n", 1,
       "record 2 of"},
      {"upg code 0", common::rnd_add_an_upg, "1 0 0 0\n", 1, "unknown-parent code 0 outside 1..4"},
  };
  for (const auto& c : cases) {
    // With order 3, identifiers 0 to 3 are valid, 0 being an unknown parent; hence the "outside
    // 0..3" texts.
    const Outcome r = henderson(c.type, c.text, 3);
    EXPECT_TRUE(r.c.stopped) << c.what;
    EXPECT_EQ(r.c.status, c.status) << c.what;
    // The read failures have no expected text here, so only their stop and status are checked.
    if (!c.out.empty()) {
      EXPECT_NE(r.c.out.find(c.out), std::string::npos) << c.what << "\n" << r.c.out;
    }
  }
  const Outcome empty = henderson(common::rnd_add_animal, "", 3);
  // The count line is printed before the stop, even with 0 records.
  EXPECT_EQ(testsupport::tokens_of(empty.c.out),
            (std::vector<std::string>{"read", "0", "additive", "pedigrees", "Additive", "pedigree", "file", "for",
                                      "effect", "5", "empty"}));
  // The table above matched only the record number for this input; this checks the identifier and
  // column in the same output.
  const Outcome above = henderson(common::rnd_add_animal, "1 0 0\n4 1 0\n", 3);
  EXPECT_NE(above.c.out.find("identifier 4 in column 1 outside 0..3"), std::string::npos) << above.c.out;
  const Outcome code = henderson(common::rnd_add_an_upg, "1 0 0 3\n2 1 0 5\n", 3);
  EXPECT_NE(code.c.out.find("unknown-parent code 5 outside 1..4"), std::string::npos) << code.c.out;
}

} // namespace
