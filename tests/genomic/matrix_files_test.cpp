// Relationship-matrix files: exact text layouts and record forms of the writers, round trips of
// every readable layout, the readers' free-format and accumulation rules, and their stops.
#include <cmath>
#include <functional>
#include <limits>

#include "matrix_fixture.hpp"

namespace {

using genomic::matrix_file_flags;
using matfix::bytes_of;
using matfix::dense;
using testsupport::capture_stdout;
using testsupport::lines_of;
using testsupport::token_line;

// GoogleTest builds a new fixture for each test, so M3 starts out the same in all of them. Its
// entries are chosen for the layouts: 1/3 has no finite decimal form and shows the rounding,
// -0.125 shows the sign and an exact fraction, and the pair of zeros at (2,3) and (3,2) shows that
// zeros are written unless skipping is asked for.
class MatrixFilesTest : public matfix::MatrixFiles {
protected:
  // The three genotyped animals' matrix of the layout tables below.
  sparse::densem M3 = dense({{2, -0.125, 0.5}, {-0.125, 1.0 / 3, 0}, {0.5, 0, 1.25}});
};

// Expected files: lines written by gfortran with the same formats (F0.d with its leading zero).
TEST_F(MatrixFilesTest, TextLayoutsLineByLine) {
  // One writer call and the complete text it must leave in "f"; `what` only labels a failure.
  struct Case {
    const char* what;
    std::function<void()> write;
    const char* expect;
  };
  // The lambdas hold references and run later, in the loop below. They all write to "f", so a case
  // also relies on the writer replacing what the case before left there. The kind is matched on
  // its first three letters at least: "int" works like "internal", while "in" and "external" leave
  // no text.
  const Case cases[] = {
      {"new numbers", [&] { genomic::printGmA22_densem(M3, "f", "internal"); },
       "1 1 2.000000000000\n1 2 -0.125000000000\n2 2 0.333333333333\n1 3 0.500000000000\n2 3 0.000000000000\n"
       "3 3 1.250000000000\n"},
      // genId 5, 2, 4: an element is written when its row animal's pedigree number is not above
      // its column animal's, whatever their positions.
      {"new pedigree numbers", [&] { genomic::printGmA22_densem(M3, "f", "internal", {.pedID = true}, ids()); },
       "5 5 2.000000000000\n2 5 -0.125000000000\n4 5 0.500000000000\n2 2 0.333333333333\n2 4 0.000000000000\n"
       "4 4 1.250000000000\n"},
      {"new original identifiers", [&] { genomic::printGmA22_densem(M3, "f", "int", {.origID = true, .pedID = true}, ids()); },
       "BULL_0005 BULL_0005 2.00000000\nCOW-2 BULL_0005 -0.12500000\nHEIFER_25_CHARACTERS_LONG BULL_0005 0.50000000\n"
       "BULL_0005 COW-2 -0.12500000\nCOW-2 COW-2 0.33333333\nHEIFER_25_CHARACTERS_LONG COW-2 0.00000000\n"
       "BULL_0005 HEIFER_25_CHARACTERS_LONG 0.50000000\nCOW-2 HEIFER_25_CHARACTERS_LONG 0.00000000\n"
       "HEIFER_25_CHARACTERS_LONG HEIFER_25_CHARACTERS_LONG 1.25000000\n"},
      {"old numbers", [&] { genomic::printGmA22_densem_old(M3, "f", "internal", {}, ids()); },
       "         1         1         5         5      2.000000000000\n"
       "         2         1         2         5     -0.125000000000\n"
       "         3         1         4         5      0.500000000000\n"
       "         1         2         5         2     -0.125000000000\n"
       "         2         2         2         2      0.333333333333\n"
       "         3         2         4         2      0.000000000000\n"
       "         1         3         5         4      0.500000000000\n"
       "         2         3         2         4      0.000000000000\n"
       "         3         3         4         4      1.250000000000\n"},
      {"old original identifiers", [&] { genomic::printGmA22_densem_old(M3, "f", "internal", {.origID = true}, ids()); },
       "BULL_0005                 BULL_0005                       2.0000\n"
       "COW-2                     BULL_0005                      -0.1250\n"
       "HEIFER_25_CHARACTERS_LONG BULL_0005                       0.5000\n"
       "BULL_0005                 COW-2                          -0.1250\n"
       "COW-2                     COW-2                           0.3333\n"
       "HEIFER_25_CHARACTERS_LONG COW-2                           0.0000\n"
       "BULL_0005                 HEIFER_25_CHARACTERS_LONG       0.5000\n"
       "COW-2                     HEIFER_25_CHARACTERS_LONG       0.0000\n"
       "HEIFER_25_CHARACTERS_LONG HEIFER_25_CHARACTERS_LONG       1.2500\n"},
      {"dense print, new", [&] { genomic::printGmA22_densem(M3, "f", std::nullopt); },
       "      2.0000     -0.1250      0.5000\n     -0.1250      0.3333      0.0000\n      0.5000      0.0000      1.2500\n"},
      {"dense print, old", [&] { genomic::printGmA22_densem_old(M3, "f", std::nullopt, {}, ids()); },
       "      2.0000     -0.1250      0.5000\n     -0.1250      0.3333      0.0000\n      0.5000      0.0000      1.2500\n"},
      {"other kind", [&] { genomic::printGmA22_densem(M3, "f", "external"); }, ""},
      {"kind shorter than int", [&] { genomic::printGmA22_densem(M3, "f", "in"); }, ""},
  };
  for (const auto& c : cases) {
    // The write runs inside the capture so that an unexpected stop is reported under the case's
    // label and the remaining cases still run.
    auto r = capture_stdout(c.write);
    EXPECT_FALSE(r.stopped) << c.what;
    // The file is compared as one string, so blanks, line ends, element order and surplus lines
    // all count.
    EXPECT_EQ(dir.read("f"), c.expect) << c.what;
  }
}

TEST_F(MatrixFilesTest, AcceptanceTextOfATwoByTwo) {
  // Order 2 gives three lines, the upper triangle taken column by column: (1,1), then (1,2) and
  // (2,2). The element (2,1) is not written.
  genomic::printGmA22_densem(dense({{2, .5}, {.5, 1}}), "G", "internal");
  EXPECT_EQ(dir.read("G"), "1 1 2.000000000000\n1 2 0.500000000000\n2 2 1.000000000000\n");
}

// Record i of a file of records of equal payload: the payload starts after its length word.
TEST_F(MatrixFilesTest, BinaryRecordForms) {
  // No identifiers are passed here, because this layout holds only the two positions and the
  // value.
  genomic::printGmA22_densem(dense({{2, .5}, {.5, 1}}), "new", "internal", {.lbin = true});
  bytes_of b{dir.read("new")};
  ASSERT_EQ(b.s.size(), 3u * 24); // 24 bytes an element: 16 of data and two length words
  // The expected records in file order, column by column through the upper triangle.
  const std::tuple<int, int, double> upper[] = {{1, 1, 2.0}, {1, 2, 0.5}, {2, 2, 1.0}};
  for (int r = 0; r < 3; ++r) {
    // Record r starts at byte 24r. Inside it the length word is at 0, the row at 4, the column at
    // 8, the value at 12 and the closing length word at 20, which makes 4 + 4 + 4 + 8 + 4 = 24
    // bytes.
    const std::size_t at = 24u * r;
    EXPECT_EQ(b.at<std::int32_t>(at), 16);
    EXPECT_EQ(b.at<std::int32_t>(at + 4), std::get<0>(upper[r]));
    EXPECT_EQ(b.at<std::int32_t>(at + 8), std::get<1>(upper[r]));
    EXPECT_EQ(b.at<double>(at + 12), std::get<2>(upper[r]));
    // The length is repeated after the payload; a sequential unformatted record carries it on both
    // sides, and both must agree.
    EXPECT_EQ(b.at<std::int32_t>(at + 20), 16);
  }

  // Old layout: the full matrix, column by column, with the pedigree numbers of both animals.
  genomic::printGmA22_densem_old(M3, "old", "internal", {.lbin = true}, ids());
  bytes_of o{dir.read("old")};
  // All nine elements are stored, both triangles. The payload is four integers and a double, 16 +
  // 8 = 24 bytes, and the two length words bring the record to 32.
  ASSERT_EQ(o.s.size(), 9u * 32);
  // The column order is (1,1), (2,1), (3,1), (1,2), so this element is the fourth record and
  // starts at byte 96. Its animals have the pedigree numbers 5 and 2, which follow the positions 1
  // and 2.
  const std::size_t r4 = 32u * 3; // element (1, 2)
  EXPECT_EQ(o.at<std::int32_t>(r4), 24);
  EXPECT_EQ(o.at<std::int32_t>(r4 + 4), 1);
  EXPECT_EQ(o.at<std::int32_t>(r4 + 8), 2);
  EXPECT_EQ(o.at<std::int32_t>(r4 + 12), 5);
  EXPECT_EQ(o.at<std::int32_t>(r4 + 16), 2);
  EXPECT_EQ(o.at<double>(r4 + 20), -0.125);
  EXPECT_EQ(o.at<std::int32_t>(r4 + 28), 24);

  // Original identifiers: the upper triangle, identifiers as blank-padded 25-byte fields.
  auto out = capture_stdout([&] { genomic::printGmA22_densem(M3, "orig", "internal", {.lbin = true, .origID = true}, ids()); });
  // This combination of flags prints a line on standard output, which is why the call is captured
  // while the binary writes above are not.
  EXPECT_EQ(out.out, "Test option lbin and origID\n");
  bytes_of g{dir.read("orig")};
  // The payload is 25 + 25 + 8 = 58 bytes, 66 with the length words, and the upper triangle of
  // order 3 has six elements.
  ASSERT_EQ(g.s.size(), 6u * 66);
  // In the upper triangle the column order is (1,1), (1,2), (2,2), (1,3), so the fourth record is
  // again the one read, this time at byte 198.
  const std::size_t r3 = 66u * 3; // element (1, 3)
  EXPECT_EQ(g.at<std::int32_t>(r3), 58);
  // The nine characters of BULL_0005 are followed by 16 blanks. The other identifier fills its
  // field of 25 exactly, so nothing separates it from the value at offset 54.
  EXPECT_EQ(g.s.substr(r3 + 4, 25), "BULL_0005                ");
  EXPECT_EQ(g.s.substr(r3 + 29, 25), "HEIFER_25_CHARACTERS_LONG");
  EXPECT_EQ(g.at<double>(r3 + 54), 0.5);
  EXPECT_EQ(g.at<std::int32_t>(r3 + 62), 58);
}

// Zero skipping drops 0.0 and -0.0 of the upper triangle and keeps a NaN.
TEST_F(MatrixFilesTest, SkipZerosKeepsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The 7s lie below the diagonal and would show up as extra records if the writer looked there.
  // Of the six upper elements, (1,2), (2,2) and (2,3) are zero, which leaves 1, the NaN and 3. A
  // NaN compares unequal to zero, so a plain test against 0.0 keeps it.
  genomic::printGmA22_densem(dense({{1, 0, nan}, {7, -0.0, 0}, {7, 7, 3}}), "z", "internal",
                             {.lbin = true, .skipZeros = true});
  bytes_of b{dir.read("z")};
  ASSERT_EQ(b.s.size(), 3u * 24);
  std::vector<std::pair<int, int>> at;
  for (std::size_t r = 0; r < 3; ++r) at.emplace_back(b.at<std::int32_t>(24 * r + 4), b.at<std::int32_t>(24 * r + 8));
  EXPECT_EQ(at, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {3, 3}}));
  // The NaN is the second record, so its value is at 24 + 12.
  EXPECT_TRUE(std::isnan(b.at<double>(24 + 12)));
}

// Each readable layout gives back the matrix it was written from, to the decimals it keeps.
TEST_F(MatrixFilesTest, EveryReadableLayoutRoundTrips) {
  // The values separate the layouts by precision. 2 + 1e-13 loses its last part at 12 decimals and
  // 1e-5/3 becomes 0.0000 at 4, so only the binary forms can return them exactly. The zero at
  // (1,3) must come back even when the writer has skipped it.
  const sparse::densem M = dense({{1.0 / 3, -2.0 / 7, 0.0}, {-2.0 / 7, 1.25, 1e-5 / 3}, {0.0, 1e-5 / 3, 2.0 + 1e-13}});
  // A writer with the reader that matches it, and the number of decimals the layout keeps, which
  // sets the tolerance.
  struct Case {
    const char* what;
    std::function<void()> write;
    std::function<void(sparse::densem&)> read;
    int decimals; // -1: exact
  };
  // The last argument of read_matrix_origid_text does not change how the file is read: the old
  // identifier text is read as text with the flag true. ReaderStops shows that flag selecting the
  // BINARY wording of the message for an empty file.
  const Case cases[] = {
      {"new text", [&] { genomic::printGmA22_densem(M, "f", "internal"); },
       [&](sparse::densem& R) { genomic::read_matrix_ijv(R, "f", false, 3); }, 12},
      {"new binary", [&] { genomic::printGmA22_densem(M, "f", "internal", {.lbin = true}); },
       [&](sparse::densem& R) { genomic::read_matrix_ijv(R, "f", true, 3); }, -1},
      {"new binary through the identifier reader", [&] { genomic::printGmA22_densem(M, "f", "internal", {.lbin = true}); },
       [&](sparse::densem& R) { genomic::read_matrix_origid(R, "f", true, false, ids()); }, -1},
      {"new binary without zeros", [&] { genomic::printGmA22_densem(M, "f", "internal", {.lbin = true, .skipZeros = true}); },
       [&](sparse::densem& R) { genomic::read_matrix_ijv(R, "f", true, 3); }, -1},
      {"new original identifiers, text", [&] { genomic::printGmA22_densem(M, "f", "internal", {.origID = true}, ids()); },
       [&](sparse::densem& R) { genomic::read_matrix_origid_text(R, "f", ids(), false); }, 8},
      {"new original identifiers, binary",
       [&] { genomic::printGmA22_densem(M, "f", "internal", {.lbin = true, .origID = true}, ids()); },
       [&](sparse::densem& R) { genomic::read_matrix_origid(R, "f", true, true, ids()); }, -1},
      {"old text", [&] { genomic::printGmA22_densem_old(M, "f", "internal", {}, ids()); },
       [&](sparse::densem& R) { genomic::READGmA22_DENSEM(R, "f", false, genId); }, 12},
      {"old binary", [&] { genomic::printGmA22_densem_old(M, "f", "internal", {.lbin = true}, ids()); },
       [&](sparse::densem& R) { genomic::READGmA22_DENSEM(R, "f", true, genId); }, -1},
      {"old original identifiers, text", [&] { genomic::printGmA22_densem_old(M, "f", "internal", {.origID = true}, ids()); },
       [&](sparse::densem& R) { genomic::read_matrix_origid_text(R, "f", ids(), true); }, 4},
  };
  for (const auto& c : cases) {
    // The output is discarded, since the binary identifier layout prints a line of its own.
    capture_stdout(c.write);
    // The 1 x 1 start value has the wrong order and a nonzero element, so a reader that kept the
    // old matrix or added to it would fail the checks below.
    sparse::densem R = dense({{9}}); // replaced by the reader
    auto r = capture_stdout([&] { c.read(R); });
    ASSERT_FALSE(r.stopped) << c.what << "\n" << r.out;
    ASSERT_EQ(R.n, 3) << c.what;
    // Rounding to d decimals is off by at most half a unit of the last one: at 4 decimals 1/3 is
    // written 0.3333, an error of 3.3e-5 against the limit 5e-5. The factor 1 + 1e-9 leaves room
    // for rounding in the comparison itself. A tolerance of 0 demands equality.
    const double tol = c.decimals < 0 ? 0.0 : 0.5 * std::pow(10.0, -c.decimals) * (1 + 1e-9);
    // All nine elements are checked, so for files holding just the upper triangle this covers the
    // mirrored half too.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(R.x(i, j), M.x(i, j), tol) << c.what << " (" << i << "," << j << ")";
  }
}

// A matrix over several 64 x 64 tiles of the reader's mirroring, written as the upper triangle and
// as a lower-triangle file, reads back exactly.
TEST_F(MatrixFilesTest, BinaryRoundTripOfALargerMatrix) {
  // 150 = 64 + 64 + 22, so there are two full tiles and a partial one in each direction, with
  // tiles both on and off the diagonal.
  const int n = 150;
  sparse::densem M;
  sparse::init_densem(M, n);
  // The formula is evaluated for i <= j and stored on both sides, which makes M exactly symmetric.
  // It treats i and j differently, so neighbouring elements differ and a misplaced one shows.
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) M.x(i, j) = M.x(j, i) = 1.0 / (i + 2.0 * j) - (i == j ? 0.0 : 0.01 * i);
  genomic::printGmA22_densem(M, "up", "internal", {.lbin = true});
  rt::open(20, "low", {rt::Status::replace, rt::Form::unformatted});
  // Columns run from the last to the first, so the reader cannot depend on the records starting at
  // (1,1). The record has the same fields as the writer's: row, column, value.
  for (int j = n; j >= 1; --j)
    for (int i = j; i <= n; ++i) rt::RecordOut().add(std::int32_t(i)).add(std::int32_t(j)).add(M.x(i, j)).write(20);
  // The unit is closed before the file is opened for reading, so that all records have reached it.
  rt::close(20);
  for (const char* f : {"up", "low"}) {
    sparse::densem R;
    // The files hold element records and nothing else, so the order n has to come from the caller.
    capture_stdout([&] { genomic::read_matrix_ijv(R, f, true, n); });
    // Whole storage is compared with ==, with no tolerance, because binary values must survive bit
    // for bit and both halves must agree with M.
    EXPECT_EQ(R.x.vec(), M.x.vec()) << f;
  }
}

// The identifier layouts place each element by its animals: read against another order of the
// genotyped animals, the matrix comes back permuted.
TEST_F(MatrixFilesTest, IdentifierLayoutsFollowTheAnimals) {
  // Positions in the other order (pedigree 2, 4, 5) of the animals at positions 1, 2, 3 (5, 2, 4).
  const int to[] = {0, 3, 1, 2};
  const std::function<void()> writes[] = {
      [&] { genomic::printGmA22_densem(M3, "f", "internal", {.lbin = true, .origID = true}, ids()); },
      [&] { genomic::printGmA22_densem(M3, "f", "internal", {.origID = true}, ids()); },
  };
  // k selects the writer and the reader that goes with it: 0 the binary file, 1 the text file.
  for (int k = 0; k < 2; ++k) {
    capture_stdout(writes[k]);
    sparse::densem R;
    auto r = capture_stdout([&] {
      if (k == 0) genomic::read_matrix_origid(R, "f", true, true, ids_reordered());
      else genomic::read_matrix_origid_text(R, "f", ids_reordered(), false);
    });
    ASSERT_FALSE(r.stopped) << r.out;
    // As an example, M3(1,2) = -0.125 belongs to the animals 5 and 2, which sit at positions 3 and
    // 1 in the other order, so it must appear at R(3,1). The tolerance fits the 8 decimals of the
    // text layout; the binary one is held to the same limit.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(R.x(to[i], to[j]), M3.x(i, j), 1e-8) << k << " " << i << "," << j;
  }
}

// Free-format text: elements add up, the triangle is mirrored, commas, values across lines and
// extra values are read as the free format reads them, and a line that does not read ends the file.
TEST_F(MatrixFilesTest, TextReaderRules) {
  // Read in order: 3 3 twice gives 2.0 at (3,3); the comma separates like a blank; 1 1 takes its
  // value from two lines further down, with a D exponent, and the word after it is dropped; the
  // two 9s are ignored; "x y z" ends the reading, so the 100 on the last line never reaches (1,1).
  dir.write("f",
            "3 3 1.0\n"
            "3 3 1.0\n"
            "2 1, .5\n"
            "1 1\n"
            "\n"
            "  4.0D0  extra\n"
            "3 2 -1.5 9 9\n"
            "x y z\n"
            "1 1 100\n");
  sparse::densem R;
  auto r = capture_stdout([&] { genomic::read_matrix_ijv(R, "f", false, 3); });
  ASSERT_FALSE(r.stopped) << r.out;
  // The count is of elements read, not of distinct positions, so the repeated 3 3 counts twice.
  EXPECT_EQ(token_line(r.out), "5 elements read from: f");
  // Positions that the file does not mention, such as (2,2) and (1,3), are zero.
  const sparse::densem want = dense({{4, .5, 0}, {.5, 0, -1.5}, {0, -1.5, 2}});
  EXPECT_EQ(R.x.vec(), want.x.vec());

  // A lower-triangle file gives the same matrix as the upper-triangle file; a diagonal-only file
  // fixes no triangle.
  dir.write("lower", "1 1 2\n2 1 0.5\n2 2 1\n");
  dir.write("upper", "1 1 2\n1 2 0.5\n2 2 1\n");
  dir.write("diag", "2 2 1\n1 1 2\n");
  sparse::densem L, U, D;
  capture_stdout([&] {
    genomic::read_matrix_ijv(L, "lower", false, 2);
    genomic::read_matrix_ijv(U, "upper", false, 2);
    genomic::read_matrix_ijv(D, "diag", false, 2);
  });
  // The values are exact in binary, so the comparison needs no tolerance even though they come
  // from text.
  EXPECT_EQ(L.x.vec(), dense({{2, .5}, {.5, 1}}).x.vec());
  EXPECT_EQ(U.x.vec(), L.x.vec());
  EXPECT_EQ(D.x.vec(), dense({{2, 0}, {0, 1}}).x.vec());
}

// Binary records that repeat an element add up; a record too short for an element ends the file.
TEST_F(MatrixFilesTest, BinaryReaderAddsAndStopsAtAShortRecord) {
  // The records are written by hand because the matrix writers never repeat an element or vary the
  // record length.
  rt::open(20, "b", {rt::Status::replace, rt::Form::unformatted});
  for (int k = 0; k < 2; ++k) rt::RecordOut().add(std::int32_t(3)).add(std::int32_t(3)).add(1.0).write(20);
  // The integer 7 after the value is surplus payload: the reader takes the first 16 bytes and
  // leaves the rest.
  rt::RecordOut().add(std::int32_t(1)).add(std::int32_t(2)).add(0.25).add(std::int32_t(7)).write(20); // longer: read
  // Eight bytes hold the two positions but no value. Reading ends here without a stop, so the
  // valid record that follows is not counted and (1,1) stays 0.
  rt::RecordOut().add(std::int32_t(1)).add(std::int32_t(1)).write(20);                               // short: end
  rt::RecordOut().add(std::int32_t(1)).add(std::int32_t(1)).add(5.0).write(20);
  rt::close(20);
  sparse::densem R;
  auto r = capture_stdout([&] { genomic::read_matrix_ijv(R, "b", true, 3); });
  ASSERT_FALSE(r.stopped);
  EXPECT_EQ(token_line(r.out), "3 elements read from: b");
  EXPECT_EQ(R.x(3, 3), 2.0);
  EXPECT_EQ(R.x(1, 2), 0.25);
  EXPECT_EQ(R.x(2, 1), 0.25);
  EXPECT_EQ(R.x(1, 1), 0.0);
}

// The readers' stops: the message lines on standard output and the exit status.
TEST_F(MatrixFilesTest, ReaderStops) {
  // A file's content, the reader to run on it, and the expected end of the output with the exit
  // status. An empty `out` checks the stop and its status alone.
  struct Case {
    const char* what;
    std::string content;
    std::function<void(sparse::densem&)> read;
    std::vector<std::string> out; // whole lines; an entry starting with '~' compares tokens
    int status;
  };
  // These helpers build the reader calls for the table. The flag is captured by value because the
  // returned lambda is called long after the helper's parameter is gone.
  auto ijv = [](bool lbin) { return [lbin](sparse::densem& R) { genomic::read_matrix_ijv(R, "f", lbin, 3); }; };
  auto old = [this](bool lbin) { return [this, lbin](sparse::densem& R) { genomic::READGmA22_DENSEM(R, "f", lbin, genId); }; };
  auto oid = [this](sparse::densem& R) { genomic::read_matrix_origid(R, "f", true, true, ids()); };
  auto oid_text = [this](sparse::densem& R) { genomic::read_matrix_origid_text(R, "f", ids(), false); };
  // Builds one binary identifier record by hand: both names padded to 25 characters, then eight
  // zero bytes, which are the double 0.0. The names must not exceed 25 characters, or the unsigned
  // subtraction wraps round to a huge padding.
  auto orig_rec = [](const std::string& a, const std::string& b) {
    std::string payload = a + std::string(25 - a.size(), ' ') + b + std::string(25 - b.size(), ' ');
    payload.append(8, '\0');
    // 0x3a is 58 = 25 + 25 + 8, low byte first. The explicit length 4 is needed because the
    // constructor without it would end the string at the first zero byte.
    std::string len("\x3a\0\0\0", 4);
    return len + payload + len;
  };
  // In "mixed triangles" the diagonal element decides nothing, 1 2 makes the file an upper
  // triangle and 2 1 then contradicts it. In "genId mismatch" the first line agrees with genId,
  // but the second gives animal 9 for position 2, which holds animal 2. An incomplete line ends
  // the file quietly for read_matrix_ijv, while the identifier text reader stops with the
  // input/output status, as the last two cases show.
  const Case cases[] = {
      {"empty text", "", ijv(false),
       {"~0 elements read from: f", " No elements read from matrix !!!!",
        " Check file to be in ASCII format delimited with blank with columns: i j val"}, 1},
      {"empty binary", "", ijv(true),
       {"~0 elements read from: f", " No elements read from matrix !!!!",
        " Check file to be in BINARY format with columns: i j val"}, 1},
      {"empty old text", "", old(false),
       {"~0 elements read from: f", " No elements read from matrix !!!!",
        " Check file to be in ASCII format delimited with blank with columns: i j li lj val"}, 1},
      {"empty old binary", "", old(true),
       {"~0 elements read from: f", " No elements read from matrix !!!!",
        " Check file to be in BINARY format with columns: i j li lj  val"}, 1},
      {"empty identifier text, binary setting", "", [this](sparse::densem& R) { genomic::read_matrix_origid_text(R, "f", ids(), true); },
       {"~0 elements read from: f", " No elements read from matrix !!!!",
        " Check file to be in BINARY format with columns: i j val"}, 1},
      {"mixed triangles", "1 1 1.0\n1 2 1.0\n2 1 1.0\n", ijv(false),
       {"Mixed upper and lower diagonals or full storage in old format"}, 1},
      {"row past the order", "1 1 1.0\n4 1 1.0\n", ijv(false),
       {"ERROR: position out of 1..3 in file \"f\", line 2: i=4 j=1"}, 1},
      {"column zero", "1 0 5 5 1.0\n", old(false), {"ERROR: position out of 1..3 in file \"f\", line 1: i=1 j=0"}, 1},
      {"genId mismatch", "2 2 2 2 1.0\n1 2 5 9 0.5\n", old(false),
       {" READGmA22_DENSEM: vector genId not match data file: f1 5 2 2", "or other format"}, 1},
      {"unknown identifier", orig_rec("BULL_0005", "NOBODY"), oid, {"~ERROR Orig_id NOBODY not found"}, 1},
      {"identifier without genotype", orig_rec("CALF6", "COW-2"), oid,
       {"ERROR Orig_id CALF6 is not a genotyped animal (pedigree number 6), file \"f\", record 1"}, 1},
      {"identifier text without genotype", "COW-2 SIRE_3 1.0\n", oid_text,
       {"ERROR Orig_id SIRE_3 is not a genotyped animal (pedigree number 3), file \"f\", line 1"}, 1},
      {"identifier text without a value", "COW-2 COW-2 1.0\nCOW-2 COW-2\n", oid_text, {}, rt::exit_io},
      {"identifier text with a word for a value", "COW-2 COW-2 x\n", oid_text, {}, rt::exit_io},
  };
  for (const auto& c : cases) {
    dir.write("f", c.content);
    sparse::densem R;
    auto r = capture_stdout([&] { c.read(R); });
    EXPECT_TRUE(r.stopped) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    const auto got = lines_of(r.out);
    // The stop's lines end the output.
    ASSERT_GE(got.size(), c.out.size()) << c.what << "\n" << r.out;
    // The expected lines are aligned with the end of the output, so earlier lines are allowed:
    // with five lines printed and two expected, lines four and five are compared. The size
    // assertion above keeps the unsigned index from wrapping.
    for (std::size_t k = 0; k < c.out.size(); ++k) {
      const std::string& g = got[got.size() - c.out.size() + k];
      // The marker is cut off before comparing; such lines are compared by their tokens, so the
      // spacing between them does not matter.
      if (c.out[k][0] == '~') EXPECT_EQ(token_line(g), c.out[k].substr(1)) << c.what;
      else EXPECT_EQ(g, c.out[k]) << c.what;
    }
  }

  // A missing file: the open message, then an input/output stop.
  sparse::densem R;
  // The trailing blanks of the name must be gone from the message, which is compared whole.
  auto r = capture_stdout([&] { genomic::read_matrix_ijv(R, "no_such_file   ", false, 3); });
  EXPECT_EQ(r.status, rt::exit_io);
  EXPECT_EQ(r.out, "Error in open \"no_such_file\" file not exist\n");
}

// The writers' stops, and a name longer than 50 characters used whole (the file is read back
// under the name it was written).
TEST_F(MatrixFilesTest, WriterStopsAndLongNames) {
  // `file_made` tells whether "f" exists after the stop, which shows how far the writer got.
  struct Case {
    const char* what;
    std::function<void()> write;
    const char* message;
    bool file_made;
  };
  // A blank name is refused before any file is opened. The refused combinations of flags stop
  // after the open, so they leave "f" behind.
  const Case cases[] = {
      {"blank name", [&] { genomic::printGmA22_densem(M3, "   ", "internal"); }, "error in printGmA22_densem\n", false},
      {"blank name, old", [&] { genomic::printGmA22_densem_old(M3, "", "internal", {}, ids()); },
       "error in printGmA22_densem\n", false},
      {"binary dense print", [&] { genomic::printGmA22_densem(M3, "f", std::nullopt, {.lbin = true}); },
       "wrong option lbin and matrix not allowed\n", true},
      {"old binary identifiers", [&] { genomic::printGmA22_densem_old(M3, "f", "internal", {.lbin = true, .origID = true}, ids()); },
       "wrong option lbin and OrigID not allowed\n", true},
  };
  for (const auto& c : cases) {
    // Removed first, or a file left by an earlier case would be taken for one made by this case.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(dir / "f");
    auto r = capture_stdout(c.write);
    EXPECT_TRUE(r.stopped) << c.what;
    EXPECT_EQ(r.status, rt::exit_stop) << c.what;
    EXPECT_EQ(r.out, c.message) << c.what;
    EXPECT_EQ(dir.exists("f"), c.file_made) << c.what;
  }

  const std::string longname = "GimA22i_of_the_evaluation_of_2026_with_every_genotyped_cow";
  // Guards the premise of the test: the name has 58 characters, and if it were shortened to 50 or
  // fewer the checks below would no longer show anything about truncation.
  ASSERT_GT(longname.size(), 50u);
  // The two blanks at the end must not become part of the file name; the check that follows looks
  // for the name without them.
  genomic::printGmA22_densem(M3, longname + "  ", "internal", {.lbin = true});
  EXPECT_TRUE(dir.exists(longname));
  // A writer that cut the name at 50 characters would have made this file instead.
  EXPECT_FALSE(dir.exists(longname.substr(0, 50)));
  sparse::densem R;
  auto r = capture_stdout([&] { genomic::read_matrix_ijv(R, longname, true, 3); });
  ASSERT_FALSE(r.stopped);
  // Only the upper triangle was written, so equality of the whole storage also confirms the
  // mirrored half.
  EXPECT_EQ(R.x.vec(), M3.x.vec());
}

} // namespace
