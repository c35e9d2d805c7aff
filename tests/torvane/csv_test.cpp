// Comma-separated writer: the text of each kind of item (expected strings from the Fortran
// edit descriptors I10, E14.6 and E20.12), and records built from scalars, vectors and matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../programs/torvane/csv.hpp"
#include "../support/run.hpp"
#include "runtime/array.hpp"
#include "runtime/units.hpp"

using namespace testsupport;

namespace {

// What the calls of f write on a unit opened on a fresh file.
std::string written(const std::function<void(int)>& f) {
  TempDir d;
  const int unit = 40;
  const std::string path = (d / "out.csv").string();
  rt::open(unit, path, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  f(unit);
  rt::close(unit);
  return read_file(path);
}

} // namespace

TEST(TorvaneCsv, ItemTexts) {
  struct Case {
    std::function<void(std::string&)> append;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](std::string& s) { torvane::csv_append_double(s, 6.25); }, "0.625000000000E+01"},
      {[](std::string& s) { torvane::csv_append_double(s, 0.0); }, "0.000000000000E+00"},
      {[](std::string& s) { torvane::csv_append_double(s, -0.000123); }, "-0.123000000000E-03"},
      {[](std::string& s) { torvane::csv_append_double(s, 123456789.123); }, "0.123456789123E+09"},
      // Exponents of three digits lose the letter E; -99 still has two.
      {[](std::string& s) { torvane::csv_append_double(s, 1e100); }, "0.100000000000+101"},
      {[](std::string& s) { torvane::csv_append_double(s, -1.5e-100); }, "-0.150000000000E-99"},
      {[](std::string& s) { torvane::csv_append_real(s, 6.25f); }, "0.625000E+01"},
      {[](std::string& s) { torvane::csv_append_real(s, 1.0f / 3.0f); }, "0.333333E+00"},
      {[](std::string& s) { torvane::csv_append_real(s, -1.0e-30f); }, "-0.100000E-29"},
      {[](std::string& s) { torvane::csv_append_int(s, 42); }, "42"},
      {[](std::string& s) { torvane::csv_append_int(s, -123456789); }, "-123456789"},
      // More than 10 characters: the field is filled with asterisks.
      {[](std::string& s) { torvane::csv_append_int(s, -1234567890); }, "**********"},
      {[](std::string& s) { torvane::csv_append_int(s, std::int64_t{12345678901}); }, "**********"},
      // Leading blanks stay, trailing blanks go, quotes are doubled.
      {[](std::string& s) { torvane::csv_append_text(s, "  say \"hi\"   "); }, "\"  say \"\"hi\"\"\""},
      {[](std::string& s) { torvane::csv_append_text(s, "    "); }, "\"\""},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string s = "x"; // items are appended to what is there
    cases[k].append(s);
    EXPECT_EQ(s, "x" + cases[k].text) << "case " << k;
  }
}

TEST(TorvaneCsv, RecordsFromScalarsAndVectors) {
  // The matings header: two texts of a vector and three single texts, all followed by commas,
  // then the end of the record; a dam record ends with a double vector without a comma.
  const std::string text = written([](int u) {
    const std::vector<std::string> head = {"DamID", "SireId_MinInb"};
    torvane::csv_write_text_vector(u, head, false);
    for (const char* s : {"S1", "S\"2", "S3  "}) torvane::csv_write_text(u, s, false);
    torvane::csv_end_record(u);
    torvane::csv_write_text(u, "D1", false);
    torvane::csv_write_text_item(u, "S1");
    const std::vector<double> v = {6.25, 0.0, 12.5};
    torvane::csv_write_double_vector(u, v);
    // Scalars and vectors of the other kinds mix in one record.
    torvane::csv_write_int(u, 7, false);
    const std::vector<std::int32_t> iv = {1, -2};
    torvane::csv_write_int_vector(u, iv, false);
    const std::vector<float> rv = {0.5f};
    torvane::csv_write_real_vector(u, rv, false);
    torvane::csv_write_real(u, 2.0f, false);
    torvane::csv_write_double(u, -1.0, true);
    // An empty vector adds nothing; with last it ends the record.
    torvane::csv_write_int(u, 3, false);
    torvane::csv_write_double_vector(u, std::vector<double>{});
  });
  EXPECT_EQ(text,
            "\"DamID\",\"SireId_MinInb\",\"S1\",\"S\"\"2\",\"S3\",\n"
            "\"D1\",\"S1\",0.625000000000E+01,0.000000000000E+00,0.125000000000E+02\n"
            "7,1,-2,0.500000E+00,0.200000E+01,-0.100000000000E+01\n"
            "3,\n");
}

TEST(TorvaneCsv, MatricesWriteOneRecordPerColumn) {
  rt::Matrix<std::int32_t> a(2, 3);
  rt::Matrix<std::string> t(3, 1);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) a(i, j) = 10 * i + j;
  t(1, 1) = "a";
  t(2, 1) = "b ";
  t(3, 1) = "\"";
  rt::Matrix<double> d(1, 2);
  d(1, 1) = 6.25;
  d(1, 2) = 0.0;
  rt::Matrix<float> r(2, 1);
  r(1, 1) = 6.25f;
  r(2, 1) = -0.5f;
  const std::string text = written([&](int u) {
    torvane::csv_write_int_matrix(u, a);
    torvane::csv_write_text_matrix(u, t);
    torvane::csv_write_double_matrix(u, d);
    torvane::csv_write_real_matrix(u, r);
  });
  EXPECT_EQ(text,
            "11,21\n12,22\n13,23\n"
            "\"a\",\"b\",\"\"\"\"\n"
            "0.625000000000E+01\n0.000000000000E+00\n"
            "0.625000E+01,-0.500000E+00\n");
}
