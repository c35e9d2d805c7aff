// Buffered integer I/O: the block layout on file, streams read back in other cuts, the partial
// block on rewind and close, failed reads, the real-valued forms and the messages of the checks.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <numeric>

#include "../support/capture.hpp"
#include "common/iobuf.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::tokens_of;
using namespace common;

// The blocks of an iobuf file, parsed from its bytes: records framed by their byte length
// before and after, taken in pairs (a count, then that many integers).
// The bytes written so far to an output: the file, or while its unit is open the temporary file it
// is written under (".name.XXXXXX" in the same folder).
std::string written(const testsupport::TempDir& dir, const std::string& name) {
  if (dir.exists(name)) return dir.read(name);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string f = e.path().filename().string();
    if (f.rfind("." + name + ".", 0) == 0) return dir.read(f);
  }
  return {};
}

std::vector<std::vector<std::int32_t>> blocks_of(const std::string& bytes) {
  std::vector<std::vector<std::int32_t>> records;
  std::size_t p = 0;
  while (p < bytes.size()) {
    std::int32_t len = 0, tail = 0;
    EXPECT_LE(p + 4, bytes.size());
    std::memcpy(&len, bytes.data() + p, 4);
    EXPECT_LE(p + 8 + static_cast<std::size_t>(len), bytes.size());
    std::vector<std::int32_t> r(static_cast<std::size_t>(len) / 4);
    std::memcpy(r.data(), bytes.data() + p + 4, static_cast<std::size_t>(len));
    std::memcpy(&tail, bytes.data() + p + 4 + len, 4);
    EXPECT_EQ(len, tail);
    records.push_back(std::move(r));
    p += 8 + static_cast<std::size_t>(len);
  }
  std::vector<std::vector<std::int32_t>> blocks;
  EXPECT_EQ(records.size() % 2, 0u);
  for (std::size_t k = 0; k + 1 < records.size(); k += 2) {
    EXPECT_EQ(records[k].size(), 1u);
    EXPECT_EQ(static_cast<std::size_t>(records[k][0]), records[k + 1].size());
    blocks.push_back(records[k + 1]);
  }
  return blocks;
}

std::vector<std::int32_t> iota(int n, int from = 1) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

class Iobuf : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_modules(); }
  void TearDown() override { rt::reset_modules(); }
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
};

TEST_F(Iobuf, StreamCutIntoBlocksAndReadBackInOtherCuts) {
  ASSERT_EQ(iobuf(iob_open, 11, {.size = 4, .name = "stream.bin"}), 0);
  auto all = iota(10);
  std::vector<std::int32_t> a(all.begin(), all.begin() + 3), b(all.begin() + 3, all.begin() + 8),
      c(all.begin() + 8, all.end());
  EXPECT_EQ(iobuf(iob_write, 11, a), 0);
  EXPECT_EQ(iobuf(iob_write, 11, b), 0);
  EXPECT_EQ(iobuf(iob_write, 11, c), 0);
  EXPECT_EQ(iobuf(iob_rewind, 11), 0);

  auto blocks = blocks_of(written(dir, "stream.bin"));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], iota(4, 1));
  EXPECT_EQ(blocks[1], iota(4, 5));
  EXPECT_EQ(blocks[2], iota(2, 9));

  std::vector<std::int32_t> r3(3), r7(7);
  EXPECT_EQ(iobuf(iob_read, 11, r3), 0);
  EXPECT_EQ(iobuf(iob_read, 11, r7), 0);
  r3.insert(r3.end(), r7.begin(), r7.end());
  EXPECT_EQ(r3, all);

  // Reading on past the last block gives the end-of-file status; what was there is delivered.
  std::vector<std::int32_t> more(5, -7);
  EXPECT_EQ(iobuf(iob_read, 11, more), 0 + iob_status_end);

  // A second rewind reads the stream again from the start.
  EXPECT_EQ(iobuf(iob_rewind, 11), 0);
  std::vector<std::int32_t> r10(10);
  EXPECT_EQ(iobuf(iob_read, 11, r10), 0);
  EXPECT_EQ(r10, all);
  EXPECT_EQ(iobuf(iob_close, 11), 0);
  EXPECT_FALSE(rt::is_open(11));
}

TEST_F(Iobuf, FullBlockGoesOutAtOnceAndRewindAddsNone) {
  iobuf(iob_open, 12, {.size = 4, .name = "full.bin"});
  auto v = iota(4, 100);
  iobuf(iob_write, 12, v);
  std::vector<std::int32_t> none;
  iobuf(iob_write, 12, none);
  iobuf(iob_rewind, 12);
  auto blocks = blocks_of(written(dir, "full.bin"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], v);

  // A short read then the end: the values found stay in data.
  std::vector<std::int32_t> r(6, 0);
  EXPECT_EQ(iobuf(iob_read, 12, r), iob_status_end);
  EXPECT_EQ(std::vector<std::int32_t>(r.begin(), r.begin() + 4), v);
}

TEST_F(Iobuf, EmptyWriteWritesNothing) {
  iobuf(iob_open, 13, {.name = "empty.bin"});
  std::vector<std::int32_t> none;
  EXPECT_EQ(iobuf(iob_write, 13, none), 0);
  EXPECT_EQ(iobuf(iob_rewind, 13), 0);
  EXPECT_TRUE(!dir.exists("empty.bin") || dir.read("empty.bin").empty());
  std::vector<std::int32_t> one(1);
  EXPECT_NE(iobuf(iob_read, 13, one), 0);
}

TEST_F(Iobuf, CloseKeepsThePartialBlock) {
  iobuf(iob_open, 14, {.size = 4, .name = "part.bin"});
  auto v = iota(3, 40);
  iobuf(iob_write, 14, v);
  EXPECT_EQ(iobuf(iob_close, 14), 0);
  auto blocks = blocks_of(written(dir, "part.bin"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], v);

  iobuf(iob_open, 14, {.size = 4, .name = "part.bin"});
  std::vector<std::int32_t> r(3);
  EXPECT_EQ(iobuf(iob_read, 14, r), 0);
  EXPECT_EQ(r, v);

  // Delete removes the file.
  EXPECT_EQ(iobuf(iob_delete, 14), 0);
  EXPECT_FALSE(dir.exists("part.bin"));
  EXPECT_FALSE(rt::is_open(14));
}

TEST_F(Iobuf, DefaultFileAndConnectionsReplacedAtOpen) {
  // A unit connected to a text file: opening it through iobuf closes that file first.
  rt::open(15, "other.txt");
  rt::write_line(15, "kept");
  iobuf(iob_open, 15);
  EXPECT_EQ(dir.read("other.txt"), "kept\n");
  EXPECT_EQ(rt::name_of(15), "fort.15");
  auto v = iota(5);
  iobuf(iob_write, 15, v);
  // Reopening a unit that iobuf holds open keeps the values it had buffered.
  iobuf(iob_open, 15, {.size = 2, .name = "next.bin"});
  auto blocks = blocks_of(written(dir, "fort.15"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], v);
  EXPECT_EQ(rt::name_of(15), "next.bin");
}

TEST_F(Iobuf, BlocksLargerThanTheReadersBuffer) {
  iobuf(iob_open, 16, {.size = 8, .name = "big.bin"});
  auto v = iota(20, -5);
  iobuf(iob_write, 16, v);
  iobuf(iob_close, 16);
  ASSERT_EQ(blocks_of(written(dir, "big.bin")).size(), 3u);
  iobuf(iob_open, 16, {.size = 2, .name = "big.bin"});
  std::vector<std::int32_t> r(20);
  std::span<std::int32_t> s(r);
  EXPECT_EQ(iobuf(iob_read, 16, s.subspan(0, 1)), 0);
  EXPECT_EQ(iobuf(iob_read, 16, s.subspan(1, 12)), 0);
  EXPECT_EQ(iobuf(iob_read, 16, s.subspan(13)), 0);
  EXPECT_EQ(r, v);
}

TEST_F(Iobuf, DamagedFileGivesErrorStatus) {
  // A count record of 8 bytes where 4 belong.
  std::string bytes;
  auto put = [&](std::int32_t x) { bytes.append(reinterpret_cast<const char*>(&x), 4); };
  put(8), put(3), put(0), put(8);
  dir.write("bad.bin", bytes);
  iobuf(iob_open, 17, {.name = "bad.bin"});
  std::vector<std::int32_t> r(1);
  EXPECT_GT(iobuf(iob_read, 17, r), 0);

  // A block whose values record is shorter than its count.
  bytes.clear();
  put(4), put(3), put(4), put(4), put(9), put(4);
  dir.write("short.bin", bytes);
  iobuf(iob_open, 17, {.name = "short.bin"});
  EXPECT_GT(iobuf(iob_read, 17, r), 0);
}

TEST_F(Iobuf, RealVectorsTravelByTheirBytes) {
  iobuf(iob_open, 18, {.name = "reals.bin"});
  std::vector<double> d{1.5, -2.25e300, 3.0};
  std::vector<float> f{0.1f, -7.0f, 1e-30f};
  EXPECT_EQ(iobuf(iob_write, 18, std::span<double>(d)), 0);
  iobuf(iob_rewind, 18);
  auto blocks = blocks_of(written(dir, "reals.bin"));
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].size(), 6u);
  EXPECT_EQ(std::memcmp(blocks[0].data(), d.data(), 24), 0);

  iobuf(iob_open, 18, {.name = "reals.bin"});
  std::vector<double> d2(3);
  EXPECT_EQ(iobuf(iob_read, 18, std::span<double>(d2)), 0);
  EXPECT_EQ(d2, d);

  iobuf(iob_open, 19, {.name = "floats.bin"});
  iobuf(iob_write, 19, std::span<float>(f));
  iobuf(iob_rewind, 19);
  blocks = blocks_of(written(dir, "floats.bin"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size(), 3u);
  std::vector<float> f2(3);
  EXPECT_EQ(iobuf(iob_read, 19, std::span<float>(f2)), 0);
  EXPECT_EQ(f2, f);

  // Other operations are refused with a line and do nothing.
  auto out = capture_stdout([&] {
    EXPECT_EQ(iobuf(iob_close, 19, std::span<float>(f)), 0);
    EXPECT_EQ(iobuf(iob_rewind, 18, std::span<double>(d)), 0);
  });
  EXPECT_FALSE(out.stopped);
  EXPECT_EQ(out.out, " IOBUF with present integer vector limited to iob_write and iob_read operations\n"
                     " IOBUF with present real8 vector limited to iob_write and iob_read operations\n");
  EXPECT_TRUE(rt::is_open(19));
}

TEST_F(Iobuf, ChecksWriteTheirLinesAndStop) {
  iobuf(iob_open, 20, {.name = "ok.bin"});
  std::vector<std::int32_t> v(2);
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<std::vector<std::string>> lines; // tokens of each line
  };
  const std::vector<Case> cases = {
      {"op 7", [] { iobuf(7, 20); },
       {{"iobuf:", "parameter", "should", "be", "one", "of:", "iob_open,", "iob_write,", "iob_rewind,", "iob_read"},
        {"iob_close", "or", "iob_delete"}}},
      {"op 0 on unit not opened", [] { iobuf(0, 21); },
       {{"iobuf:", "unit", "21", "not", "opened"},
        {"iobuf:", "parameter", "should", "be", "one", "of:", "iob_open,", "iob_write,", "iob_rewind,", "iob_read"},
        {"iob_close", "or", "iob_delete"}}},
      {"unit 0", [] { iobuf(iob_open, 0); }, {{"iobuf:", "un=", "0", "must", "be", ">", "0", "and", "<", "90000"}}},
      {"unit 90000", [] { iobuf(iob_close, 90000); },
       {{"iobuf:", "un=", "90000", "must", "be", ">", "0", "and", "<", "90000"}}},
      {"read unopened", [&] { iobuf(iob_read, 21, v); }, {{"iobuf:", "unit", "21", "not", "opened"}}},
      {"write unopened", [&] { iobuf(iob_write, 21, v); },
       {{"iobuf:", "unit", "21", "not", "opened"}, {"iobuf:", "unit", "not", "opened:", "21"}}},
      {"write without data", [] { iobuf(iob_write, 20); }, {{"iobuff:", "data", "variable", "missing"}}},
      {"read without data", [] { iobuf(iob_read, 20); }, {{"iobuff:", "data", "variable", "missing"}}},
      {"capacity 0", [] { iobuf(iob_open, 22, {.size = 0}); }, {{"iobuf:", "size=", "0", "must", "be", ">", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = capture_stdout(c.call);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.status, 1);
    auto l = lines_of(out.out);
    ASSERT_EQ(l.size(), c.lines.size());
    for (std::size_t k = 0; k < l.size(); ++k) EXPECT_EQ(tokens_of(l[k]), c.lines[k]) << l[k];
  }
  // The exact text of the two lines of a bad operation code.
  auto out = capture_stdout([] { iobuf(7, 20); });
  EXPECT_EQ(out.out, " iobuf: parameter should be one of: iob_open, iob_write, iob_rewind, iob_read\n"
                     "         iob_close or iob_delete\n");
  // The open unit survived the refused calls.
  std::vector<std::int32_t> w{5, 6};
  EXPECT_EQ(iobuf(iob_write, 20, w), 0);
}

} // namespace
