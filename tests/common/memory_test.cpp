// Memory-usage bookkeeping: the report lines, the totals, action and type words.
#include <gtest/gtest.h>

#include "../support/capture.hpp"
#include "common/memory.hpp"
#include "runtime/modules.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using common::track_memory;

// The totals live in module state that outlasts a test, so each test resets it before and after;
// otherwise the sums and the peak would depend on the order of the tests.
class TrackMemory : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
  std::vector<std::int32_t> d1000{1000, 1000};
};

// 1000 x 1000 x 8 is 8,000,000 bytes, which divided by 2^30 prints as 0.007 GB. Releasing it
// lowers the current total but not the maximum. Trailing blanks of the name are dropped, and
// "show" needs no extents.
TEST_F(TrackMemory, AllocAndDeallocLines) {
  auto out = capture_stdout([&] {
    track_memory("alloc", "r8", 2, d1000, "A  ");
    track_memory("deall", "r8", 2, d1000, "A");
    track_memory("show", "", 0, {}, "");
  });
  EXPECT_EQ(out.out,
            "# MEMORY alloc   max =    0.007 GB; current =    0.007 GB; this alloc   = 1000 x 1000 x 8 bytes =    "
            "0.007 GB as real(8): A\n"
            "# MEMORY dealloc max =    0.007 GB; current =    0.000 GB; this dealloc = 1000 x 1000 x 8 bytes =    "
            "0.007 GB as real(8): A\n"
            "# MEMORY         max =    0.007 GB; current =    0.000 GB\n");
  // The totals are kept in bytes; GB appears only in the printed lines.
  EXPECT_EQ(common::memory_totals().current, 0.0);
  EXPECT_EQ(common::memory_totals().peak, 8e6);
}

// A line shows two factors, the first extent and the product of the others: 1024, 512, 1024 prints
// as 1024 x 524288, and times 4 bytes that is 2^31, already too large for a 32-bit signed integer.
// A single extent gets 1 as its second factor.
TEST_F(TrackMemory, TotalsShapesAndNegativeCurrent) {
  auto out = capture_stdout([&] {
    track_memory("allocate", "i4", 3, std::vector<std::int32_t>{1024, 512, 1024}, "big"); // 2 GiB
    track_memory("add", "i1", 1, std::vector<std::int32_t>{1 << 30}, "bytes");            // 1 GiB
    // With four dimensions both factors are 0, so the call prints a line but adds nothing to the
    // totals.
    track_memory("alloc", "r4", 4, std::vector<std::int32_t>{9, 9, 9, 9}, "four");
    track_memory("remove", "I4", 3, std::vector<std::int32_t>{1024, 512, 1024}, "big");
    // This takes 2^30 x 2 bytes, 2 GiB, from a current total of 1 GiB. The result is -1 GiB: the
    // current total is not held at zero, and the maximum stays at 3.
    track_memory("deallocate", "i1", 2, std::vector<std::int32_t>{1 << 30, 2}, "twice");
  });
  auto l = lines_of(out.out);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "# MEMORY alloc   max =    2.000 GB; current =    2.000 GB; this alloc   = 1024 x 524288 x 4 "
                  "bytes =    2.000 GB as integer(4): big");
  EXPECT_EQ(l[1], "# MEMORY alloc   max =    3.000 GB; current =    3.000 GB; this alloc   = 1073741824 x 1 x 1 "
                  "bytes =    1.000 GB as integer(1): bytes");
  EXPECT_EQ(l[2], "# MEMORY alloc   max =    3.000 GB; current =    3.000 GB; this alloc   = 0 x 0 x 4 bytes =    "
                  "0.000 GB as real(4): four");
  EXPECT_EQ(l[3], "# MEMORY dealloc max =    3.000 GB; current =    1.000 GB; this dealloc = 1024 x 524288 x 4 "
                  "bytes =    2.000 GB as integer(4): big");
  EXPECT_EQ(l[4], "# MEMORY dealloc max =    3.000 GB; current =   -1.000 GB; this dealloc = 1073741824 x 2 x 1 "
                  "bytes =    2.000 GB as integer(1): twice");
  EXPECT_EQ(common::memory_totals().current, -1.0 * (1 << 30));
  EXPECT_EQ(common::memory_totals().peak, 3.0 * (1 << 30));

  // reset, then a status word: both totals 0.
  out = capture_stdout([&] {
    // "reset" prints nothing, so the one expected line comes from "stat".
    track_memory("reset", "r8", 0, {}, "");
    track_memory("stat", "r8", 0, {}, "");
  });
  EXPECT_EQ(out.out, "# MEMORY         max =    0.000 GB; current =    0.000 GB\n");
}

// An action word is compared by its first five characters, with shorter words filled with blanks:
// "allocate" works as "alloc" and "removal" as "remov", but "allo" is too short to match. Case
// matters, and so does a leading blank.
TEST_F(TrackMemory, ActionWords) {
  struct Case { const char* word; char effect; }; // a add, r remove, s status, 0 reset, - nothing
  const Case cases[] = {
      {"add", 'a'},     {"alloc", 'a'},   {"allocate", 'a'}, {"add  ", 'a'},   {"remov", 'r'},    {"remove", 'r'},
      {"deall", 'r'},   {"deallocate", 'r'}, {"show", 's'},  {"print", 's'},   {"current", 's'},  {"now", 's'},
      {"status", 's'},  {"stat", 's'},    {"usage", 's'},    {"memory", 's'},  {"new", '0'},      {"reset", '0'},
      {"Show", '-'},    {"ALLOC", '-'},   {"allo", '-'},     {"sta", '-'},     {"", '-'},         {" add", '-'},
      {"no", '-'},      {"removal", 'r'}, {"nowhere", '-'},
  };
  std::vector<std::int32_t> d{10, 10};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    rt::reset_modules();
    // Each word starts from 10 x 10 x 8 = 800 bytes, so the totals tell the effects apart: 1600
    // after an add, 0 with the maximum still 800 after a remove, 0 for both after a reset.
    auto pre = capture_stdout([&] { track_memory("alloc", "r8", 2, d, "x"); });
    auto out = capture_stdout([&] { track_memory(c.word, "r8", 2, d, "x"); });
    auto& m = common::memory_totals();
    switch (c.effect) {
    case 'a':
      EXPECT_EQ(out.out.rfind("# MEMORY alloc ", 0), 0u) << out.out;
      EXPECT_EQ(m.current, 1600.0);
      break;
    case 'r':
      EXPECT_EQ(out.out.rfind("# MEMORY dealloc ", 0), 0u) << out.out;
      EXPECT_EQ(m.current, 0.0);
      EXPECT_EQ(m.peak, 800.0);
      break;
    case 's':
      // 800 bytes round to 0.000 GB, so the line cannot show that the total was kept; the byte
      // value checked next does.
      EXPECT_EQ(out.out, "# MEMORY         max =    0.000 GB; current =    0.000 GB\n");
      EXPECT_EQ(m.current, 800.0);
      break;
    case '0':
      EXPECT_EQ(out.out, "");
      EXPECT_EQ(m.current, 0.0);
      EXPECT_EQ(m.peak, 0.0);
      break;
    // An unknown word is passed over without a line or a stop, and the totals stay as they were.
    default:
      EXPECT_EQ(out.out, "");
      EXPECT_EQ(m.current, 800.0);
      EXPECT_EQ(m.peak, 800.0);
    }
  }
  // "nowhere" reads as "nowhe", which is no action word; "now" itself extends to "now  ".
}

// The first two characters decide the type, so "single" is read as "si" and "double" as "do". The
// letters may be both small, both capital or a capital then a small one, but not the reverse: "sI"
// is unknown. An unknown code still counts, at 4 bytes per element.
TEST_F(TrackMemory, TypeCodes) {
  struct Case { const char* code; const char* text; int bytes; };
  const Case cases[] = {
      {"r4", "real(4)", 4},       {"R4", "real(4)", 4},      {"single", "real(4)", 4},  {"SI", "real(4)", 4},
      {"Si", "real(4)", 4},       {"real", "real(4)", 4},    {"RE", "real(4)", 4},      {"Re", "real(4)", 4},
      {"r8", "real(8)", 8},       {"R8", "real(8)", 8},      {"double", "real(8)", 8},  {"DO", "real(8)", 8},
      {"Do", "real(8)", 8},       {"i4", "integer(4)", 4},   {"I4", "integer(4)", 4},   {"int", "integer(4)", 4},
      {"IN", "integer(4)", 4},    {"In", "integer(4)", 4},   {"i8", "integer(8)", 8},   {"I8", "integer(8)", 8},
      {"i1", "integer(1)", 1},    {"I1", "integer(1)", 1},   {"i2", "integer(2)", 2},   {"I2", "integer(2)", 2},
      {"logical", "logical", 4},  {"LO", "logical", 4},      {"Lo", "logical", 4},      {"xx", "unknwon_ty", 4},
      {"sI", "unknwon_ty", 4},    {"rE", "unknwon_ty", 4},   {"r", "unknwon_ty", 4},    {"", "unknwon_ty", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    rt::reset_modules();
    auto out = capture_stdout([&] { track_memory("add", c.code, 1, std::vector<std::int32_t>{5}, "v"); });
    std::string tail = "5 x 1 x " + std::to_string(c.bytes) + " bytes =    0.000 GB as " + c.text + ": v\n";
    // The minimum keeps the start position from going below zero when the output is shorter than
    // the expected tail; such a case then fails as a plain mismatch.
    EXPECT_EQ(out.out.substr(out.out.size() - std::min(out.out.size(), tail.size())), tail);
    EXPECT_EQ(common::memory_totals().current, 5.0 * c.bytes);
    EXPECT_EQ(common::memory_totals().type_text, c.text);
  }
  // Every call sets the type text, whatever its action.
  track_memory("nothing", "i8", 0, {}, "");
  EXPECT_EQ(common::memory_totals().type_text, "integer(8)");
}

// Three dimensions are announced but two extents given. The call stops with a message containing
// the array's name, and nothing has been added to the current total.
TEST_F(TrackMemory, TooFewExtentsStop) {
  auto out = capture_stdout([] { track_memory("alloc", "r8", 3, std::vector<std::int32_t>{4, 4}, "M"); });
  EXPECT_TRUE(out.stopped);
  EXPECT_NE(out.out.find("M"), std::string::npos);
  EXPECT_EQ(common::memory_totals().current, 0.0);
}

} // namespace
