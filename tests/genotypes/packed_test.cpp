// Packed genotypes: word layout, missing codes, every unpacker, the code of one genotype and the
// centred decoder against the values packed, the 8-byte family against the 4-byte one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "genotypes/packed.hpp"

namespace {

using genotypes::packed_word_count;
using genotypes::packed_word_count_w8;

// Packs into a fresh row sized by packed_word_count. The row starts with all bits set, so a word
// the packer fails to overwrite, or spare bits it fails to clear, shows up in the comparisons
// below.
std::vector<std::int32_t> pack(const std::vector<std::int32_t>& values) {
  const auto n = static_cast<std::int64_t>(values.size());
  std::vector<std::int32_t> row(static_cast<std::size_t>(packed_word_count(n)), -1);
  genotypes::pack_genotypes(row, values, n);
  return row;
}

// Each code takes two bits, the first genotype in the lowest ones, so a 4-byte word holds 16 codes
// and an 8-byte word 32. The count rounds up, but zero genotypes still get one word.
TEST(PackedCodec, WordLayout) {
  EXPECT_EQ(packed_word_count(0), 1);
  EXPECT_EQ(packed_word_count(16), 1);
  EXPECT_EQ(packed_word_count(17), 2);
  EXPECT_EQ(packed_word_count_w8(32), 1);
  EXPECT_EQ(packed_word_count_w8(33), 2);

  // The one word of an empty row has to be written as 0 even though there is no value to pack.
  EXPECT_EQ(pack({}), std::vector<std::int32_t>{0});
  EXPECT_EQ(pack({2}), std::vector<std::int32_t>{2});
  // 5 is stored as code 3: 1 + (2 << 2) + (3 << 4) = 57, which is 0b11'10'01 read from the right.
  EXPECT_EQ(pack({1, 2, 5}), std::vector<std::int32_t>{0b11'10'01});
  EXPECT_EQ(pack(std::vector<std::int32_t>(16, 1)), std::vector<std::int32_t>{0x55555555});
  // Sixteenth code 2 or 3: the top bit is set and the word is negative.
  std::vector<std::int32_t> v(16, 0);
  v[15] = 2;
  EXPECT_EQ(pack(v), std::vector<std::int32_t>{static_cast<std::int32_t>(0x80000000u)});
  // 4 is also stored as code 3, now in bits 30-31, while the 1 in front lands in bits 0-1, giving
  // 0xC0000001.
  v[15] = 4;
  v[0] = 1;
  EXPECT_EQ(pack(v), std::vector<std::int32_t>{static_cast<std::int32_t>(0xC0000001u)});
  std::vector<std::int32_t> back(16);
  // Reading the last code of a negative word needs the sign bits masked off after the shift. The 4
  // packed there comes back as 5, since the stored code no longer tells 3, 4 and 5 apart.
  genotypes::unpack_genotypes_i4(pack(v), back, 16);
  EXPECT_EQ(back[15], 5);
  EXPECT_EQ(back[0], 1);
  // Genotype 17 alone in bits 0-1 of the second word.
  v.assign(17, 2);
  v[16] = 1;
  EXPECT_EQ(pack(v), (std::vector<std::int32_t>{static_cast<std::int32_t>(0xAAAAAAAAu), 1}));

  std::vector<std::int64_t> w8(2, -1);
  // Genotype 32 fills bits 62-63 and sets the sign of the 8-byte word; genotype 33 opens the
  // second word with the value 2.
  v.assign(33, 0);
  v[31] = 3;
  v[32] = 2;
  genotypes::pack_genotypes_w8(w8, v, 33);
  EXPECT_EQ(w8, (std::vector<std::int64_t>{static_cast<std::int64_t>(0xC000000000000000u), 2}));
}

TEST(PackedCodec, MissingValuesAndRefill) {
  const std::vector<std::int32_t> line{3, 4, 5, 0, 1, 2};
  const std::vector<std::int8_t> line1{3, 4, 5, 0, 1, 2};
  std::vector<std::int32_t> row(1);
  genotypes::pack_genotypes_i1(row, line1, 6);
  EXPECT_EQ(row, pack(line));
  // Read from the right: three missing codes for 3, 4 and 5, then 0, 1 and 2.
  EXPECT_EQ(row[0], 0b10'01'00'11'11'11);
  std::vector<std::int8_t> v1(6);
  std::vector<std::int32_t> v4(6);
  std::vector<double> r8(6);
  genotypes::unpack_genotypes_i1(row, v1, 6);
  genotypes::unpack_genotypes_i4(row, v4, 6);
  // The second argument is the number of words to read, here the single word of the row.
  genotypes::unpack_genotypes_r8(row, 1, r8, 6);
  EXPECT_EQ(v1, (std::vector<std::int8_t>{5, 5, 5, 0, 1, 2}));
  EXPECT_EQ(v4, (std::vector<std::int32_t>{5, 5, 5, 0, 1, 2}));
  EXPECT_EQ(r8, (std::vector<double>{5, 5, 5, 0, 1, 2}));

  // A second line packed into the same column leaves nothing of the first, also above its last code.
  std::vector<std::int32_t> col(3);
  // 40 twos leave eight codes in the third word, whereas 33 ones need one code there. A packer
  // that merged bits into the old word instead of replacing it would not end with 1.
  genotypes::pack_genotypes(col, std::vector<std::int32_t>(40, 2), 40);
  genotypes::pack_genotypes(col, std::vector<std::int32_t>(33, 1), 33);
  EXPECT_EQ(col, (std::vector<std::int32_t>{0x55555555, 0x55555555, 1}));
}

// Byte values of every kind (valid, 3 and 4, above 5, negative) pack as the same values given as
// 4-byte integers, in both word widths and over full and partial words.
TEST(PackedCodec, BytePackersAgreeWithTheIntegerPackers) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> value(-128, 127), small(0, 5);
  for (std::int64_t n = 1; n <= 100; ++n) {
    std::vector<std::int8_t> b(static_cast<std::size_t>(n));
    // About a third of the bytes come from the full signed range, the others from 0 to 5, so
    // ordinary codes and odd values mix within a word.
    for (auto& x : b) x = static_cast<std::int8_t>(gen() % 3 == 0 ? value(gen) : small(gen));
    // The copy keeps the sign: a byte of -1 becomes the integer -1, not 255, so both packers see
    // equal values.
    const std::vector<std::int32_t> i(b.begin(), b.end());
    std::vector<std::int32_t> r4(static_cast<std::size_t>(packed_word_count(n)), -1), q4(r4);
    std::vector<std::int64_t> r8(static_cast<std::size_t>(packed_word_count_w8(n)), -1), q8(r8);
    genotypes::pack_genotypes_i1(r4, b, n);
    genotypes::pack_genotypes(q4, i, n);
    genotypes::pack_genotypes_i1_w8(r8, b, n);
    genotypes::pack_genotypes_w8(q8, i, n);
    EXPECT_EQ(r4, q4) << n;
    EXPECT_EQ(r8, q8) << n;
  }
}

TEST(PackedCodec, ReadersStopAtTheLastCode) {
  const std::vector<std::int32_t> line{2, 1, 0, 5, 2, 2, 1};
  const auto row = pack(line);
  // 9 is no value an unpacker returns, so it marks slots that must stay untouched. The word has
  // room for 16 codes and its unused ones are 0, which a reader running past n would write over
  // the marks.
  std::vector<std::int8_t> v1(10, 9);
  std::vector<std::int32_t> v4(10, 9);
  std::vector<double> r8(10, 9), z(10, 9);
  genotypes::unpack_genotypes_i1(row, v1, 7);
  genotypes::unpack_genotypes_i4(row, v4, 7);
  genotypes::unpack_genotypes_r8(row, 1, r8, 7);
  // With unit weights and zero centres the decoded values are the genotypes themselves, and the
  // weight 0 at index 3 turns the missing one into 0.
  const double v[4] = {1, 1, 1, 0}, c[7] = {};
  double s = 0;
  genotypes::decode_centred_z(row, 7, v, c, z, s);
  for (int k = 7; k < 10; ++k) {
    EXPECT_EQ(v1[k], 9);
    EXPECT_EQ(v4[k], 9);
    EXPECT_EQ(r8[k], 9);
    EXPECT_EQ(z[k], 9);
  }
  // nw below W: 16 nw values.
  std::vector<std::int32_t> line40(40, 1);
  // 40 genotypes occupy three words, but two are offered, so reading ends after 32 values and
  // r8[32] keeps its mark although n is 40.
  r8.assign(40, 9);
  genotypes::unpack_genotypes_r8(pack(line40), 2, r8, 40);
  EXPECT_EQ(std::count(r8.begin(), r8.end(), 1.0), 32);
  EXPECT_EQ(r8[32], 9);
}

TEST(PackedCodec, CentredDecoder) {
  const std::vector<std::int32_t> line{0, 1, 2, 5, 2, 0, 5, 1, 1, 2, 0, 0, 2, 1, 5, 2, 0, 1, 2, 5};
  const auto n = static_cast<std::int64_t>(line.size());
  const double w = 1.25;
  // The weight is looked up by code, so v[3] = 0 makes a missing genotype contribute nothing,
  // whatever its centre.
  const double v[4] = {w, w, w, 0};
  std::vector<double> c(line.size()), z(line.size());
  for (std::size_t j = 0; j < c.size(); ++j) c[j] = 2 * (0.05 * static_cast<double>(j) - 0.1);  // also outside 0..2
  // A nonzero start shows that the decoder sets the sum of squares rather than adding to it.
  double sumsq = 123;
  genotypes::decode_centred_z(pack(line), n, v, c, z, sumsq);
  double want = 0;
  for (std::size_t j = 0; j < line.size(); ++j) {
    // At j = 2 the centre is 0 and the genotype 2, giving 2 * 1.25 = 2.5; at j = 3 the genotype is
    // missing and gives 0.
    const double e = line[j] == 5 ? 0.0 : (line[j] - c[j]) * w;
    EXPECT_EQ(z[j], e) << j;
    want += e * e;
  }
  // The tolerance allows for the squares being added in another order, which changes the rounding;
  // the single z values are compared exactly.
  EXPECT_NEAR(sumsq, want, 1e-13);
}

// Random rows of every length from 1 to 100: what each unpacker, the code of one genotype and the
// decoder return of them, in both word widths.
TEST(PackedCodec, EveryReaderReturnsThePackedValues) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> value(0, 5);
  // Four different weights, one negative, expose a lookup with the wrong code. The one for missing
  // is nonzero here, so the result also depends on the number used for a missing genotype.
  const double v[4] = {0.5, -1.5, 2.0, 0.25};
  for (std::int64_t n = 1; n <= 100; ++n) {
    std::vector<std::int32_t> line(static_cast<std::size_t>(n));
    for (auto& x : line) x = value(gen);
    std::vector<std::int8_t> line1(line.begin(), line.end());
    std::vector<std::int32_t> want(line);
    std::vector<double> c(line.size()), want_z(line.size());
    for (std::size_t j = 0; j < line.size(); ++j) {
      if (want[j] >= 3) want[j] = 5;
      c[j] = 0.01 * static_cast<double>(j);
      // The decoder works on the stored code 3, not on the 5 the unpackers return: a missing
      // genotype at j = 10 gives (3 - 0.1) * 0.25 = 0.725.
      const int code = want[j] == 5 ? 3 : want[j];
      want_z[j] = (code - c[j]) * v[code];
    }

    std::vector<std::int32_t> row(static_cast<std::size_t>(packed_word_count(n))), row1(row.size());
    std::vector<std::int64_t> row8(static_cast<std::size_t>(packed_word_count_w8(n))), row81(row8.size());
    genotypes::pack_genotypes(row, line, n);
    genotypes::pack_genotypes_i1(row1, line1, n);
    genotypes::pack_genotypes_w8(row8, line, n);
    genotypes::pack_genotypes_i1_w8(row81, line1, n);
    EXPECT_EQ(row1, row) << n;
    EXPECT_EQ(row81, row8) << n;

    std::vector<std::int8_t> i1(line.size()), i1w8(line.size());
    std::vector<std::int32_t> i4(line.size()), i4w8(line.size());
    std::vector<double> r8(line.size()), z(line.size()), z8(line.size());
    genotypes::unpack_genotypes_i1(row, i1, n);
    genotypes::unpack_genotypes_i4(row, i4, n);
    // The word count is rounded up, so n has to end the reading inside the last word: 17 genotypes
    // span two words with room for 32.
    genotypes::unpack_genotypes_r8(row, static_cast<std::int64_t>(row.size()), r8, n);
    genotypes::unpack_genotypes_i1_w8(row8, i1w8, n);
    genotypes::unpack_genotypes_i4_w8(row8, i4w8, n);
    double s = 0, s8 = 0;
    genotypes::decode_centred_z(row, n, v, c, z, s);
    genotypes::decode_centred_z_w8(row8, n, v, c, z8, s8);
    EXPECT_EQ(std::vector<std::int32_t>(i1.begin(), i1.end()), want) << n;
    EXPECT_EQ(i4, want) << n;
    EXPECT_EQ(std::vector<std::int32_t>(r8.begin(), r8.end()), want) << n;
    // i1 has just been checked against the expected values, so agreement with it settles the
    // 8-byte result too; i4w8 and z8 are tied to their 4-byte counterparts in the same way.
    EXPECT_EQ(i1w8, i1) << n;
    // Single genotypes are addressed from 1, hence the shift by one into the expected values.
    for (std::int64_t j = 1; j <= n; ++j)
      EXPECT_EQ(genotypes::unpack_genotype_w8(row8, j), want[static_cast<std::size_t>(j - 1)]) << n << " " << j;
    EXPECT_EQ(i4w8, i4) << n;
    EXPECT_EQ(z, want_z) << n;
    EXPECT_EQ(z8, z) << n;
    double want_s = 0;
    for (double e : want_z) want_s += e * e;
    EXPECT_NEAR(s, want_s, 1e-12) << n;
    EXPECT_NEAR(s8, want_s, 1e-12) << n;
  }
}

} // namespace
