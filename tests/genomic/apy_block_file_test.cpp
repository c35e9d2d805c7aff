// APY block file: sizes, exact round trips of both forms, a text file laid out by hand, the tau
// note, the reader's stops on files built record by record, and the cross-reference fingerprint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "apy_fixture.hpp"
#include "genomic/apy/apy_blocks.hpp"

using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::TempDir;

namespace {

// Twelve decimals cannot hold 1/3 or the smallest subnormal, yet the text round trip below demands
// every bit back. That test can only pass if the block writer does not print the blocks with this
// format.
constexpr std::string_view element_format = "(2(i0,x),f0.12)";
// Lies outside the random range of -3 to 3 and differs from every value in the hand-made files, so
// an element that still holds it was not stored by the reader.
constexpr double sentinel = 77.0;

// np, ny and blocks of random values, with a few that a round trip must keep exactly.
genomic::apy blocks_record(std::int32_t np, std::int32_t ny, unsigned seed) {
  genomic::apy a = apytest::block_record(np, ny);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (auto& x : a.Gpp) x = u(gen);
  for (auto& x : a.Gpy) x = u(gen);
  for (auto& x : a.Gyy) x = u(gen);
  // The special values need a second row and a second column, so records such as 1 by 1 or 0 by 4
  // skip them rather than index past the blocks.
  if (np >= 2 && ny >= 2) {
    // A negative zero equals 0.0 under ==, so a lost sign shows only in the bit comparison.
    a.Gpy(1, 1) = -0.0;
    a.Gpy(2, 1) = std::numeric_limits<double>::denorm_min();
    a.Gyy(1) = 1.0 / 3;
    // Row np of column 1 is in the lower triangle, the part of Gpp that the file keeps. In the
    // strict upper triangle the value would never be compared with what was read.
    a.Gpp(np, 1) = -std::numeric_limits<double>::max();
  }
  return a;
}

// A record with the same counts and blocks of the same extents, every element the sentinel.
genomic::apy empty_like(const genomic::apy& a) {
  // The counts must be those of a, because the reader stops when the file's np or ny differ from
  // the record's.
  genomic::apy b = apytest::block_record(a.np, a.ny);
  b.Gpp.fill(sentinel);
  b.Gpy.fill(sentinel);
  b.Gyy.fill(sentinel);
  return b;
}

// Compares representations, so 0.0 and -0.0 differ here, and two NaNs match only with the same
// payload.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Lower triangle of Gpp, Gpy and Gyy bit for bit; the strict upper triangle of b the sentinel.
void expect_read_back(const genomic::apy& a, const genomic::apy& b) {
  // With np = 4 this checks 10 elements against a and 6 against the sentinel, so a reader that
  // mirrors the triangle or reads full columns fails.
  for (std::int64_t j = 1; j <= a.np; ++j)
    for (std::int64_t i = 1; i <= a.np; ++i)
      EXPECT_TRUE(same_bits(b.Gpp(i, j), i >= j ? a.Gpp(i, j) : sentinel)) << i << "," << j;
  for (std::int64_t k = 0; k < a.Gpy.size(); ++k) EXPECT_TRUE(same_bits(b.Gpy.data()[k], a.Gpy.data()[k])) << k;
  for (std::int64_t k = 1; k <= a.ny; ++k) EXPECT_TRUE(same_bits(b.Gyy(k), a.Gyy(k))) << k;
}

// A binary file of the given records, framed by the run-time's record writer.
void write_records(const std::string& path, const std::vector<std::vector<std::byte>>& records) {
  // Each inner vector becomes one record with correct framing. The faults in the tests are
  // therefore in the contents or the number of records, not in the record marks.
  const int u = rt::free_unit();
  rt::open(u, path, {rt::Status::replace, rt::Form::unformatted, rt::Action::write});
  for (const auto& r : records) rt::write_record(u, r);
  rt::close(u);
}
// Adds no padding, so callers spell out the blanks that fill a tag to six characters, as in "Gpy
// ".
std::vector<std::byte> tag(std::string_view t) {
  std::vector<std::byte> b(t.size());
  std::memcpy(b.data(), t.data(), t.size());
  return b;
}
std::vector<std::byte> header(std::int32_t np, std::int32_t ny, double tau) {
  return rt::RecordOut().add(np).add(ny).add(tau).bytes();
}
std::vector<std::byte> reals(std::vector<double> v) { return rt::RecordOut().add(v).bytes(); }

// Each record costs its payload plus 8 bytes of framing. The constant 88 is four tags of 14, the
// header of 24 and the framing of the Gyy values. Gpp has one record per column, holding the
// column from the diagonal down, which gives 4 np^2 + 12 np. Gpy has one record of np values per
// non-core animal. With the Gyy values that makes 8 np ny + 16 ny. For np = ny = 1 the sum is 88 +
// 16 + 24 = 128, and for np = 0, ny = 4 the four empty Gpy columns still cost 8 bytes each.
TEST(ApyBlockFile, BinarySizes) {
  const struct {
    std::int32_t np, ny;
    bool partition;
    std::uintmax_t bytes;
  } cases[] = {
      {1, 1, false, 128},
      {0, 0, false, 88},
      {3, 2, false, 88 + 4 * 9 + 12 * 3 + 8 * 6 + 16 * 2},
      {0, 4, false, 88 + 16 * 4},
      {3, 2, true, 88 + 4 * 9 + 12 * 3 + 8 * 6 + 16 * 2 + 30},  // and the fingerprint records
  };
  TempDir dir;
  for (const auto& c : cases) {
    genomic::apy a;
    // The flags hold three ones and two zeros, so the partition has the same np = 3 and ny = 2 as
    // the case. The blocks come from a plain record, and the size differs from the third case only
    // by the fingerprint.
    if (c.partition) {
      a = apytest::partition({1, 0, 1, 1, 0});
      genomic::apy b = blocks_record(c.np, c.ny, 1);
      a.Gpp = b.Gpp;
      a.Gpy = b.Gpy;
      a.Gyy = b.Gyy;
    } else {
      a = blocks_record(c.np, c.ny, 1);
    }
    const std::string f = (dir / "ApyGi").string();
    auto o = capture_stdout([&] { genomic::save_apy_gi_blocks(a, f, true, element_format, 1.0); });
    EXPECT_EQ(o.out, " Saved as binary unformatted\n");
    EXPECT_EQ(std::filesystem::file_size(f), c.bytes) << c.np << " " << c.ny;
  }
}

TEST(ApyBlockFile, BothFormsRoundTripExactly) {
  TempDir dir;
  for (bool binary : {true, false}) {
    const genomic::apy a = blocks_record(4, 3, 7);
    const std::string f = (dir / "ApyGi").string(), g = (dir / "again").string();
    // The name is saved with trailing blanks and read without them, so the writer has to trim it.
    auto o = capture_stdout([&] { genomic::save_apy_gi_blocks(a, f + "  ", binary, element_format, 1.0); });
    EXPECT_EQ(o.out, binary ? " Saved as binary unformatted\n" : " Saved as text format\n");
    genomic::apy b = empty_like(a);
    o = capture_stdout([&] { genomic::readApyGblocks(b, f, binary, 1.0); });
    ASSERT_FALSE(o.stopped) << o.out;
    EXPECT_EQ(o.out, "");
    expect_read_back(a, b);
    // What was read writes the same file again.
    capture_stdout([&] { genomic::save_apy_gi_blocks(b, g, binary, element_format, 1.0); });
    // The strict upper triangle of Gpp is random in a and the sentinel in b. Equal bytes therefore
    // also show that the writer leaves that triangle out.
    EXPECT_EQ(dir.read("again"), dir.read("ApyGi"));
    if (!binary) {
      const auto lines = lines_of(dir.read("ApyGi"));
      EXPECT_EQ(lines[0], "APYGI ");
      EXPECT_EQ(lines[2], "Gpy   ");
    }
  }
}

TEST(ApyBlockFile, TextFileLaidOutByHand) {
  TempDir dir;
  // Records over several lines, extra words after a tag, blanks and commas between numbers.
  dir.write("ApyGi.txt",
            "APYGI\n"
            "  2   1  1.0\n"
            "Gpy   extra words\n"
            " 0.5\n"
            "   -0.25 this rest is skipped\n"
            "Gpp\n"
            "4, 1\n"
            "3\n"
            "Gyy\n"
            "7e0\n");
  genomic::apy a;
  a.np = 2;
  a.ny = 1;
  // Only the upper element can keep the sentinel. The two Gpp records supply column 1 as 4, 1 and
  // column 2 from its diagonal as 3, hence 4, 1, 77, 3 in column order.
  a.Gpp.allocate(2, 2, sentinel);
  a.Gpy.allocate(2, 1);
  a.Gyy.allocate(1);
  auto o = capture_stdout([&] { genomic::readApyGblocks(a, (dir / "ApyGi.txt").string(), false, 1.0); });
  ASSERT_FALSE(o.stopped) << o.out;
  EXPECT_EQ(a.Gpy.vec(), (std::vector<double>{0.5, -0.25}));
  EXPECT_EQ(a.Gpp.vec(), (std::vector<double>{4, 1, sentinel, 3}));
  EXPECT_EQ(a.Gyy(1), 7.0);
}

// The note depends on the tau stored in the file. With 1.0 there nothing is printed, even if the
// caller passes 2.0. With 0.9 the note appears, and a caller's tau other than 1 adds the product,
// 0.9 * 2.0 = 1.8. The field is eight wide with four decimals, so 12345.0000, ten characters,
// turns into asterisks.
TEST(ApyBlockFile, TauNote) {
  const std::string note = " * NOTE: Tau was already applied to the Apy G-inverse on saving this file: (tau=";
  const struct {
    double file_tau, tau;
    std::string out;
  } cases[] = {
      {0.9, 1.0, "\n" + note + "  0.9000)\n"},
      {0.9, 2.0,
       "\n" + note + "  0.9000)\n" +
           " *       but tau is also specified in the current parameter file: (tau=  2.0000)\n"
           " *       so the final tau should be   1.8000.\n"},
      {1.0, 2.0, ""},
      {12345.0, 1.0, "\n" + note + "********)\n"},
  };
  TempDir dir;
  const std::string f = (dir / "ApyGi").string();
  for (const auto& c : cases) {
    const genomic::apy a = blocks_record(2, 2, 3);
    capture_stdout([&] { genomic::save_apy_gi_blocks(a, f, true, element_format, c.file_tau); });
    genomic::apy b = empty_like(a);
    auto o = capture_stdout([&] { genomic::readApyGblocks(b, f, true, c.tau); });
    ASSERT_FALSE(o.stopped) << o.out;
    EXPECT_EQ(o.out, c.out);
    expect_read_back(a, b);  // no factor applied
  }
}

TEST(ApyBlockFile, ReaderStops) {
  const std::string invalid = " ERROR: readApyGblocks() invalid file content\n";
  const std::string incompatible = " ERROR: readApyGblocks() file content incompatible with XrefID\n";
  const std::vector<double> col{1.5, -2.5};
  // np = 2, ny = 1: a valid file is APYGI, header, Gpy, one column, Gpp, two columns, Gyy, values.
  auto file = [&](std::vector<std::byte> first, std::vector<std::byte> head, std::vector<std::byte> gpy) {
    // Only the first tag, the header and the Gpy column vary between cases. The Gpp columns hold
    // two values and then one, as the lower triangle of a 2 by 2 block needs.
    return std::vector<std::vector<std::byte>>{first, head, tag("Gpy   "), gpy, tag("Gpp   "), reals({4, 1}),
                                               reals({3}), tag("Gyy   "), reals({7})};
  };
  const auto good = file(tag("APYGI "), header(2, 1, 1.0), reals(col));
  auto drop_last = good;
  // Leaves the Gyy tag as the last record, so the file ends where its values are expected.
  drop_last.pop_back();
  auto bad_gpp_tag = good;
  // Index 4 is the Gpp tag, after the first tag, the header, the Gpy tag and its single column.
  bad_gpp_tag[4] = tag("Gpq   ");
  const struct {
    std::string what;
    std::vector<std::vector<std::byte>> records;  // empty: no file
    std::int32_t np, ny;                          // of the reading record
    bool allocated;
    std::string out;  // empty: read without a stop
    // Content that reads well but is wrong ends with exit_stop. A file that cannot be opened, or a
    // record that ends before its values do, ends with exit_io, even where the printed message is
    // the same.
    int status;
    // False means the blocks are not checked for the sentinel. With the wrong Gpp tag, for
    // example, the Gpy column ahead of it is already valid data.
    bool untouched;   // the blocks keep the sentinel
  } cases[] = {
      {"missing file", {}, 2, 1, true, " ERROR: readApyGblocks() fild not found.\n", rt::exit_io, true},
      {"other first tag", file(tag("Gi    "), header(2, 1, 1.0), reals(col)), 2, 1, true, invalid, rt::exit_stop, true},
      {"short first tag", file(tag("APYG"), header(2, 1, 1.0), reals(col)), 2, 1, true, invalid, rt::exit_stop, true},
      {"longer tag record", file(tag("APYGI extra"), header(2, 1, 1.0), reals(col)), 2, 1, true, "", 0, false},
      {"short header", file(tag("APYGI "), rt::RecordOut().add(std::int32_t{2}).bytes(), reals(col)), 2, 1, true,
       invalid, rt::exit_io, true},
      {"other np", good, 3, 1, true, incompatible, rt::exit_stop, true},
      {"other ny", good, 2, 2, true, incompatible, rt::exit_stop, true},
      {"blocks not allocated", good, 2, 1, false, " ERROR: readApyGblocks() Gpp,Gpy,Gyy not allocated\n",
       rt::exit_stop, true},
      {"short Gpy record", file(tag("APYGI "), header(2, 1, 1.0), reals({1.5})), 2, 1, true, invalid, rt::exit_io,
       true},
      {"longer Gpy record", file(tag("APYGI "), header(2, 1, 1.0), reals({1.5, -2.5, 9})), 2, 1, true, "", 0, false},
      {"wrong Gpp tag", bad_gpp_tag, 2, 1, true, invalid, rt::exit_stop, false},
      {"end before Gyy values", drop_last, 2, 1, true, invalid, rt::exit_io, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string f = (dir / c.what).string();
    if (!c.records.empty()) write_records(f, c.records);
    genomic::apy a;
    a.np = c.np;
    a.ny = c.ny;
    if (c.allocated) {
      // The blocks take the reading record's own counts, so in the cases with another np or ny the
      // stop must come before any value is stored.
      a.Gpp.allocate(c.np, c.np, sentinel);
      a.Gpy.allocate(c.np, c.ny, sentinel);
    } else {
      a.Gpp.allocate(c.np, c.np, sentinel);  // Gpy missing
    }
    a.Gyy.allocate(c.ny, 1, sentinel);
    // The message goes to standard output but the file name of an input/output stop goes to
    // standard error, so both streams are captured around the same call.
    testing::internal::CaptureStderr();
    auto o = capture_stdout([&] { genomic::readApyGblocks(a, f, true, 1.0); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.out, c.out) << c.what;
    // An empty expected output also stands for a read that must finish, so a new case that stops
    // without a message would not fit this table.
    EXPECT_EQ(o.stopped, !c.out.empty()) << c.what;
    if (o.stopped) {
      EXPECT_EQ(o.status, c.status) << c.what;
      if (c.status == rt::exit_io) {
        EXPECT_NE(err.find(f), std::string::npos) << c.what << ": " << err;
      }
    } else {
      // In the case with the longer Gpy record this shows that the surplus 9 is dropped and the
      // following records still line up.
      EXPECT_EQ(a.Gpy.vec(), col) << c.what;
      EXPECT_EQ(a.Gpp.vec(), (std::vector<double>{4, 1, sentinel, 3})) << c.what;
      EXPECT_EQ(a.Gyy(1), 7.0) << c.what;
    }
    if (c.untouched) {
      for (double x : a.Gpp) EXPECT_EQ(x, sentinel) << c.what;
      for (double x : a.Gpy) EXPECT_EQ(x, sentinel) << c.what;
    }
  }

  // A missing text file is an input/output stop naming it, without the binary form's message.
  genomic::apy a = empty_like(blocks_record(2, 1, 1));
  testing::internal::CaptureStderr();
  // The record has matching counts and allocated blocks, so the missing file is the only reason
  // left to stop.
  auto o = capture_stdout([&] { genomic::readApyGblocks(a, (dir / "none.txt").string(), false, 1.0); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.status, rt::exit_io);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(err.find("none.txt"), std::string::npos) << err;

  // A text record with a word that is not a number.
  dir.write("bad.txt", "APYGI \n 2 1 1.0\nGpy   \n 1.5 x\n");
  testing::internal::CaptureStderr();
  // The Gpy column needs two numbers, and the second word is x. Unlike the missing text file, this
  // failure does print the invalid-content message.
  o = capture_stdout([&] { genomic::readApyGblocks(a, (dir / "bad.txt").string(), false, 1.0); });
  // The text is not examined, but the capture has to be ended before another can start.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.status, rt::exit_io);
  EXPECT_EQ(o.out, invalid);
}

TEST(ApyBlockFile, FileWrittenForOtherAnimalsIsIncompatible) {
  // Same counts (np = 2, ny = 2) from other animals: other identifiers, or other core lines.
  const std::vector<int> core{1, 0, 1, 0};
  const std::vector<std::int32_t> ids{11, 12, 13, 14};
  // Every record gets the same blocks from one seed, so the cases differ only in the core flags
  // and the identifiers.
  auto record = [](const std::vector<int>& flags) {
    genomic::apy a = apytest::partition(flags);
    const genomic::apy b = blocks_record(2, 2, 5);
    a.Gpp = b.Gpp;
    a.Gpy = b.Gpy;
    a.Gyy = b.Gyy;
    return a;
  };
  TempDir dir;
  for (bool binary : {true, false}) {
    const std::string f = (dir / "ApyGi").string();
    const genomic::apy a = record(core);
    capture_stdout([&] { genomic::save_apy_gi_blocks(a, f, binary, element_format, 1.0, ids); });
    // All flag sets have two ones among four, so np and ny agree and the count check cannot cause
    // the stop. The last case shows that a file with a fingerprint is also refused when the reader
    // passes no identifiers.
    const struct {
      std::vector<int> flags;
      std::vector<std::int32_t> ids;
      bool stops;
    } cases[] = {
        {core, ids, false},
        {core, {11, 12, 13, 15}, true},
        {{0, 1, 1, 0}, ids, true},
        {core, {}, true},
    };
    for (const auto& c : cases) {
      genomic::apy b = record(c.flags);
      auto o = capture_stdout([&] { genomic::readApyGblocks(b, f, binary, 1.0, c.ids); });
      EXPECT_EQ(o.stopped, c.stops) << binary;
      EXPECT_EQ(o.out, c.stops ? " ERROR: readApyGblocks() file content incompatible with XrefID\n" : "");
      if (c.stops) {
        EXPECT_EQ(o.status, rt::exit_stop);
      }
    }
    // A file without the fingerprint (written from blocks alone) is read as before.
    const std::string g = (dir / "plain").string();
    // Holds only counts and blocks, with no partition to take a fingerprint from.
    genomic::apy plain;
    plain.np = plain.ny = 2;
    plain.Gpp = a.Gpp;
    plain.Gpy = a.Gpy;
    plain.Gyy = a.Gyy;
    capture_stdout([&] { genomic::save_apy_gi_blocks(plain, g, binary, element_format, 1.0); });
    // These core flags were refused above. Without a fingerprint in the file there is nothing to
    // compare, so the same mismatch is read without a stop.
    genomic::apy b = record({0, 1, 1, 0});
    auto o = capture_stdout([&] { genomic::readApyGblocks(b, g, binary, 1.0, ids); });
    EXPECT_FALSE(o.stopped) << o.out;
  }
}

TEST(ApyBlockFile, FailedWriteStopsNamingTheFile) {
  const genomic::apy a = blocks_record(2, 2, 3);
  for (bool binary : {true, false}) {
    testing::internal::CaptureStderr();
    // The device opens normally and fails every write for lack of space. So few bytes may stay in
    // a buffer until the flush or the close, so the writer must check those as well to stop here.
    auto o = capture_stdout([&] { genomic::save_apy_gi_blocks(a, "/dev/full", binary, element_format, 1.0); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.status, rt::exit_io);
    EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
  }
}

} // namespace
