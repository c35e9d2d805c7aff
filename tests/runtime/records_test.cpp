// Binary sequential records: exact length words, sub-records under a small split limit, broken
// frames, skipping, and packing values with RecordOut / RecordIn.
#include <gtest/gtest.h>

#include <cstring>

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

} // namespace
