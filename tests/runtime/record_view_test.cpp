// Bulk records: many small records framed in blocks, and records read as views of the unit's
// buffer, against the one-record-at-a-time routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/rt.hpp"
#include "../support/run.hpp"

using testsupport::InDir;
using testsupport::TempDir;

namespace {

class RecordView : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override {
    rt::reset_units();
    rt::set_record_split_limit(0);
  }
  TempDir dir;
  InDir in{dir.path()};
};

std::vector<std::byte> counting(std::size_t n, int seed = 1) {
  std::vector<std::byte> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 31 + seed) & 0xff);
  return b;
}

void open_out(int u, const char* name) { rt::open(u, name, {rt::Status::replace, rt::Form::unformatted}); }
void open_in(int u, const char* name) { rt::open(u, name, {rt::Status::old, rt::Form::unformatted, rt::Action::read}); }

// Enough 16-byte records to pass the block size of the writer and the unit's buffer several times.
TEST_F(RecordView, BulkWriteIsTheSameBytesAsOneRecordAtATime) {
  const std::size_t rec = 16, count = 200000;
  auto data = counting(rec * count + 5); // a shorter last record
  open_out(10, "bulk.bin");
  rt::write_records(10, data, rec);
  rt::close(10);
  open_out(11, "one.bin");
  for (std::size_t at = 0; at < data.size(); at += rec)
    rt::write_record(11, std::span(data).subspan(at, std::min(rec, data.size() - at)));
  rt::close(11);
  EXPECT_EQ(dir.read("bulk.bin"), dir.read("one.bin"));

  open_in(12, "bulk.bin");
  std::span<const std::byte> v;
  std::size_t got = 0, at = 0;
  while (rt::read_record_view(12, v) == rt::ReadStatus::ok) {
    ASSERT_EQ(v.size(), std::min(rec, data.size() - at)) << got;
    ASSERT_EQ(std::memcmp(v.data(), data.data() + at, v.size()), 0) << got;
    at += v.size();
    ++got;
  }
  EXPECT_EQ(got, count + 1);
  EXPECT_EQ(rt::read_record_view(12, v), rt::ReadStatus::end);
}

// Batches of views: records cut by the window's end come in the next batch, a record larger than
// the window alone; a broken frame after good records ends their batch and is reported next.
TEST_F(RecordView, BatchesAcrossWindowEdges) {
  std::vector<std::vector<std::byte>> recs;
  for (std::size_t k = 0; k < 40; ++k) recs.push_back(counting(k % 7 == 3 ? 150 : 10 + k, int(k)));
  open_out(10, "v.bin");
  for (const auto& r : recs) rt::write_record(10, r);
  rt::close(10);
  std::string text = dir.read("v.bin");
  dir.write("broken.bin", text + std::string("\x10\0\0\0", 4) + std::string(16, 'a') + std::string("\x11\0\0\0", 4));

  open_in(11, "broken.bin");
  std::vector<std::span<const std::byte>> batch;
  std::size_t got = 0, batches = 0;
  rt::ReadStatus s;
  while ((s = rt::read_record_views(11, batch, 100)) == rt::ReadStatus::ok) {
    ++batches;
    for (auto v : batch) {
      ASSERT_LT(got, recs.size());
      EXPECT_TRUE(std::equal(v.begin(), v.end(), recs[got].begin(), recs[got].end())) << got;
      ++got;
    }
  }
  EXPECT_EQ(got, recs.size());
  EXPECT_GT(batches, 10u);
  EXPECT_EQ(s, rt::ReadStatus::error);
}

// Views and copies may alternate on one unit; sub-records and records past the view limit come
// joined, as read_record gives them.
TEST_F(RecordView, LargeAndSplitRecordsAndMixedReaders) {
  auto small = counting(24, 3), big = counting((std::size_t(1) << 20) + 100, 5), split = counting(50, 7);
  open_out(10, "m.bin");
  rt::write_record(10, small);
  rt::write_record(10, big);
  rt::set_record_split_limit(16);
  rt::write_record(10, split);
  rt::set_record_split_limit(0);
  rt::write_record(10, small);
  rt::close(10);

  open_in(10, "m.bin");
  std::span<const std::byte> v;
  ASSERT_EQ(rt::read_record_view(10, v), rt::ReadStatus::ok);
  EXPECT_TRUE(std::equal(v.begin(), v.end(), small.begin(), small.end()));
  ASSERT_EQ(rt::read_record_view(10, v), rt::ReadStatus::ok);
  EXPECT_TRUE(std::equal(v.begin(), v.end(), big.begin(), big.end()));
  ASSERT_EQ(rt::read_record_view(10, v), rt::ReadStatus::ok);
  EXPECT_TRUE(std::equal(v.begin(), v.end(), split.begin(), split.end()));
  std::vector<std::byte> copy;
  ASSERT_EQ(rt::read_record(10, copy), rt::ReadStatus::ok);
  EXPECT_EQ(copy, small);
  EXPECT_EQ(rt::read_record(10, copy), rt::ReadStatus::end);
}

// A wrong trailing length, a record cut short and a length word cut short are errors; an empty
// file is the end.
TEST_F(RecordView, BrokenFrames) {
  auto rec = counting(16);
  open_out(10, "ok.bin");
  rt::write_record(10, rec);
  rt::close(10);
  const std::string good = dir.read("ok.bin");
  std::string bad_trail = good;
  bad_trail[good.size() - 4] = 15;
  const std::pair<std::string, rt::ReadStatus> cases[] = {
      {"", rt::ReadStatus::end},
      {good.substr(0, 2), rt::ReadStatus::error},
      {good.substr(0, 22), rt::ReadStatus::error},
      {bad_trail, rt::ReadStatus::error},
  };
  for (const auto& [text, want] : cases) {
    dir.write("c.bin", text);
    open_in(11, "c.bin");
    std::span<const std::byte> v;
    EXPECT_EQ(rt::read_record_view(11, v), want) << text.size();
    EXPECT_TRUE(v.empty());
    rt::close(11);
  }
}

} // namespace
