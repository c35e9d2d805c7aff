// Binary sequential records: exact length words, sub-records under a small split limit, broken
// frames, skipping, packing values with RecordOut / RecordIn, and bulk writes and record views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/rt.hpp"
#include "../support/run.hpp"

using testsupport::InDir;
using testsupport::TempDir;

namespace {

class Records : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override {
    rt::reset_units();
    rt::set_record_split_limit(0);
  }
  TempDir dir;
  InDir in{dir.path()};
};

std::vector<std::byte> bytes(std::initializer_list<int> v) {
  std::vector<std::byte> b;
  for (int x : v) b.push_back(static_cast<std::byte>(x));
  return b;
}

std::vector<std::byte> counting(std::size_t n) {
  std::vector<std::byte> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>((i * 31 + 1) & 0xff);
  return b;
}

std::vector<std::byte> file_bytes(const TempDir& d, const std::string& name) {
  std::string s = d.read(name);
  std::vector<std::byte> b(s.size());
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

TEST_F(Records, TwelveByteRecordFrame) {
  auto data = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  rt::open(10, "r.bin", {rt::Status::replace, rt::Form::unformatted});
  rt::write_record(10, data);
  rt::close(10);
  auto expect = bytes({0x0c, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x0c, 0, 0, 0});
  EXPECT_EQ(file_bytes(dir, "r.bin"), expect);

  rt::open(10, "r.bin", {rt::Status::old, rt::Form::unformatted});
  std::vector<std::byte> got;
  ASSERT_EQ(rt::read_record(10, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, data);
  EXPECT_EQ(rt::read_record(10, got), rt::ReadStatus::end);
}

TEST_F(Records, SplitIntoSubRecords) {
  rt::set_record_split_limit(5);
  auto data = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  rt::open(11, "s.bin", {rt::Status::replace, rt::Form::unformatted});
  rt::write_record(11, data);
  rt::write_record(11, bytes({7, 7, 7, 7, 7})); // exactly the limit: one piece
  rt::write_record(11, {});                      // an empty record: two zero words
  rt::close(11);
  // -5 continued; +5 trailing of the first piece; -5/-5 for the middle; +2 last, -2 continuing.
  auto expect = bytes({0xfb, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 0x05, 0, 0, 0,
                       0xfb, 0xff, 0xff, 0xff, 6, 7, 8, 9, 10, 0xfb, 0xff, 0xff, 0xff,
                       0x02, 0, 0, 0, 11, 12, 0xfe, 0xff, 0xff, 0xff,
                       0x05, 0, 0, 0, 7, 7, 7, 7, 7, 0x05, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(file_bytes(dir, "s.bin"), expect);

  rt::set_record_split_limit(0); // the reader needs no limit: it follows the signs
  rt::open(11, "s.bin", {rt::Status::old, rt::Form::unformatted});
  std::vector<std::byte> got;
  ASSERT_EQ(rt::read_record(11, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, data);
  ASSERT_EQ(rt::read_record(11, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, bytes({7, 7, 7, 7, 7}));
  ASSERT_EQ(rt::read_record(11, got), rt::ReadStatus::ok);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(rt::read_record(11, got), rt::ReadStatus::end);

  // Skipping steps over all pieces of a split record.
  rt::rewind(11);
  ASSERT_EQ(rt::skip_record(11), rt::ReadStatus::ok);
  ASSERT_EQ(rt::read_record(11, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, bytes({7, 7, 7, 7, 7}));
}

TEST_F(Records, LargeRecordsThroughTheBuffers) {
  // Larger than the unit's buffer, split at an odd size, on a unit opened by number alone.
  rt::set_record_split_limit(1'000'003);
  auto big = counting(3'500'001);
  auto small = counting(17);
  rt::write_record(12, small);
  rt::write_record(12, big);
  rt::write_record(12, small);
  EXPECT_EQ(rt::name_of(12), "fort.12");
  rt::rewind(12);
  std::vector<std::byte> got;
  ASSERT_EQ(rt::skip_record(12), rt::ReadStatus::ok);
  ASSERT_EQ(rt::read_record(12, got), rt::ReadStatus::ok);
  EXPECT_TRUE(got == big);
  ASSERT_EQ(rt::read_record(12, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, small);
  EXPECT_EQ(rt::read_record(12, got), rt::ReadStatus::end);
  rt::rewind(12);
  ASSERT_EQ(rt::skip_record(12), rt::ReadStatus::ok);
  ASSERT_EQ(rt::skip_record(12), rt::ReadStatus::ok);
  ASSERT_EQ(rt::read_record(12, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, small);
}

TEST_F(Records, ReadIntoPlaceTakesTheHeadAndPassesOverTheRest) {
  // Sub-records, a record longer than the read, an empty read, then a record shorter than the read.
  rt::set_record_split_limit(1'000'003);
  auto big = counting(3'500'001);
  rt::open(13, "into.bin", {rt::Status::replace, rt::Form::unformatted});
  rt::write_record(13, big);
  rt::write_record(13, bytes({1, 2, 3, 4, 5, 6}));
  rt::write_record(13, bytes({9, 9}));
  rt::write_record(13, bytes({7, 8, 9}));
  rt::write_record(13, bytes({5}));
  rt::close(13);
  rt::set_record_split_limit(0);
  rt::open(13, "into.bin", {rt::Status::old, rt::Form::unformatted, rt::Action::read});
  std::vector<std::byte> got(big.size());
  // The bytes left count the length words of every sub-record and record.
  EXPECT_EQ(rt::unread_bytes(13), std::int64_t(big.size() + 4 * 8 + 6 + 2 + 3 + 1 + 4 * 8));
  std::int64_t length = -1;
  ASSERT_EQ(rt::read_record_into(13, got, &length), rt::ReadStatus::ok);
  EXPECT_TRUE(got == big);
  EXPECT_EQ(length, std::int64_t(big.size()));  // the sub-records joined
  got.assign(4, std::byte{0});
  ASSERT_EQ(rt::read_record_into(13, got, &length), rt::ReadStatus::ok);
  EXPECT_EQ(got, bytes({1, 2, 3, 4}));
  EXPECT_EQ(length, 6);  // the whole record, not the part read
  EXPECT_EQ(rt::unread_bytes(13), std::int64_t(2 + 3 + 1 + 3 * 8));
  ASSERT_EQ(rt::read_record_into(13, {}), rt::ReadStatus::ok); // passes over {9, 9}
  got.assign(3, std::byte{0});
  ASSERT_EQ(rt::read_record_into(13, got), rt::ReadStatus::ok);
  EXPECT_EQ(got, bytes({7, 8, 9}));
  got.assign(2, std::byte{0});
  EXPECT_EQ(rt::read_record_into(13, got), rt::ReadStatus::error);
  EXPECT_EQ(rt::read_record_into(13, got), rt::ReadStatus::end);
}

TEST_F(Records, BrokenFramesAreErrors) {
  struct Case {
    const char* what;
    std::vector<std::byte> file;
  };
  const Case cases[] = {
      {"trailing length differs", bytes({2, 0, 0, 0, 9, 9, 3, 0, 0, 0})},
      {"data cut short", bytes({4, 0, 0, 0, 9, 9})},
      {"trailing word cut short", bytes({2, 0, 0, 0, 9, 9, 2, 0})},
      {"leading word cut short", bytes({2, 0})},
      {"huge length in a small file", bytes({0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4})},
      {"continued piece then end", bytes({0xfe, 0xff, 0xff, 0xff, 9, 9, 2, 0, 0, 0})},
      {"first piece marked as continuing", bytes({2, 0, 0, 0, 9, 9, 0xfe, 0xff, 0xff, 0xff})},
      {"later piece not marked as continuing",
       bytes({0xff, 0xff, 0xff, 0xff, 9, 1, 0, 0, 0, 1, 0, 0, 0, 8, 1, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    {
      std::string s(c.file.size(), '\0');
      std::memcpy(s.data(), c.file.data(), s.size());
      dir.write("bad.bin", s);
    }
    rt::open(13, "bad.bin", {rt::Status::old, rt::Form::unformatted});
    std::vector<std::byte> got;
    EXPECT_EQ(rt::read_record(13, got), rt::ReadStatus::error) << c.what;
    rt::rewind(13);
    EXPECT_EQ(rt::skip_record(13), rt::ReadStatus::error) << c.what;
    rt::close(13);
  }
  dir.write("empty.bin", "");
  rt::open(14, "empty.bin", {rt::Status::old, rt::Form::unformatted});
  std::vector<std::byte> got;
  EXPECT_EQ(rt::read_record(14, got), rt::ReadStatus::end);
  EXPECT_EQ(rt::skip_record(14), rt::ReadStatus::end);
}

TEST_F(Records, PackAndUnpackValues) {
  std::vector<float> f{1.5f, -2.25f, 3.0f};
  rt::RecordOut out;
  out.add(std::int32_t(7)).add(std::int64_t(1) << 40).add(2.5).add(f).add_text("id-17");
  EXPECT_EQ(out.bytes().size(), 4u + 8u + 8u + 12u + 5u);
  rt::open(15, "p.bin", {rt::Status::replace, rt::Form::unformatted});
  out.write(15);
  rt::rewind(15);
  std::vector<std::byte> rec;
  ASSERT_EQ(rt::read_record(15, rec), rt::ReadStatus::ok);

  rt::RecordIn in(rec);
  EXPECT_EQ(in.get<std::int32_t>(), 7);
  EXPECT_EQ(in.get<std::int64_t>(), std::int64_t(1) << 40);
  EXPECT_EQ(in.get<double>(), 2.5);
  std::vector<float> g(3);
  in.get(std::span<float>(g));
  EXPECT_EQ(g, f);
  EXPECT_EQ(in.left(), 5u);
  EXPECT_FALSE(in.is_short());
  EXPECT_EQ(in.get_text(3), "id-");
  // Past the end: numbers read as 0, texts padded with blanks, and the record is marked short.
  EXPECT_EQ(in.get_text(4), "17  ");
  EXPECT_TRUE(in.is_short());
  EXPECT_EQ(in.get<double>(), 0.0);
  EXPECT_EQ(in.left(), 0u);

  rt::RecordIn part(rec);
  part.get<std::int32_t>();
  std::vector<std::int64_t> wide(5, -1);
  part.get(std::span<std::int64_t>(wide)); // 33 bytes left: four whole values, then one cut
  EXPECT_TRUE(part.is_short());
  EXPECT_EQ(wide[0], std::int64_t(1) << 40);
  EXPECT_NE(wide[4], -1);
}

// ---- Bulk records and record views

void open_out(int u, const char* name) { rt::open(u, name, {rt::Status::replace, rt::Form::unformatted}); }
void open_in(int u, const char* name) { rt::open(u, name, {rt::Status::old, rt::Form::unformatted, rt::Action::read}); }

// Enough 16-byte records to pass the block size of the writer and the unit's buffer several times.
TEST_F(Records, BulkWriteIsTheSameBytesAsOneRecordAtATime) {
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
TEST_F(Records, BatchesAcrossWindowEdges) {
  std::vector<std::vector<std::byte>> recs;
  for (std::size_t k = 0; k < 40; ++k) recs.push_back(counting(k % 7 == 3 ? 150 : 10 + k));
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
TEST_F(Records, LargeAndSplitRecordsAndMixedReaders) {
  auto small = counting(24), big = counting((std::size_t(1) << 20) + 100), split = counting(50);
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
TEST_F(Records, BrokenFrames) {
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
