// The buffered text writer: its number forms, text that crosses the buffer's block and outgrows
// its capacity, the order of its text and other writes on its unit, and the rule of outputs (a file
// of its own appears whole at close, or not at all; a failed write stops naming the file).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "../support/run.hpp"

using testsupport::InDir;
using testsupport::TempDir;

namespace {

class TextWriter : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  // What write(w) leaves in a file of the writer's own.
  std::string written(const std::function<void(rt::text_writer&)>& write) {
    {
      rt::text_writer w("out.txt");
      write(w);
      w.close();
    }
    return dir.read("out.txt");
  }

  TempDir dir;
  InDir in{dir.path()};
};

// The forms the files of the suite use, with texts as gfortran writes them (F0.d with its leading
// zero, and the I0 of the smallest 8-byte integer).
TEST_F(TextWriter, NumberForms) {
  struct Case {
    const char* form;
    std::function<void(rt::text_writer&)> put;
    const char* expected;
  };
  const std::int64_t min8 = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      {"I0", [](auto& w) { rt::put_i(w, 7, 0); rt::put_i(w, -42, 0); }, "7-42"},
      {"I0 of -2^63", [&](auto& w) { rt::put_i(w, min8, 0); }, "-9223372036854775808"},
      {"Iw, Iw.m, too wide", [](auto& w) { rt::put_i(w, -42, 6); rt::put_i(w, 7, 4, 3); rt::put_i(w, 123, 2); },
       "   -42 007**"},
      {"Iw.0 of zero", [](auto& w) { rt::put_i(w, 0, 3, 0); }, "   "},
      {"F0.12", [](auto& w) { rt::put_f(w, 0.25, 0, 12); rt::put_f(w, -1.5, 0, 12); }, "0.250000000000-1.500000000000"},
      {"F20.12, F12.4 too wide", [](auto& w) { rt::put_f(w, 4.0 / 3.0, 20, 12); rt::put_f(w, 1e9, 12, 4); },
       "      1.333333333333************"},
      {"F30.18", [](auto& w) { rt::put_f(w, 4.0f / 3.0f, 30, 18); }, "          1.333333373069763184"},
      {"Fw.d of NaN", [](auto& w) { rt::put_f(w, std::numeric_limits<double>::quiet_NaN(), 8, 2); }, "     NaN"},
      {"Ew.d, Ew.dEe", [](auto& w) { rt::put_e(w, 0.0123, 12, 4); rt::put_e(w, 1e-100, 12, 3, 3); },
       "  0.1230E-01  0.100E-099"},
      {"ESw.d", [](auto& w) { rt::put_es(w, 12.345, 12, 4); rt::put_es(w, 1e-100, 12, 4); }, "  1.2345E+01  1.0000-100"},
      {"Gw.d", [](auto& w) { rt::put_g(w, 0.1, 11, 4); rt::put_g(w, 123456, 12, 4); rt::put_g(w, 1.5, 12, 4, 3); },
       " 0.1000      0.1235E+06  1.500     "},
      {"G14.7", [](auto& w) { rt::put_g(w, -0.000123, 14, 7); rt::put_g(w, 2.5, 14, 7); }, "-0.1230000E-03  2.500000    "},
      {"a format", [](auto& w) {
         const rt::Item it[3] = {rt::Item::of(std::int32_t(3)), rt::Item::of(std::int32_t(4)), rt::Item::of(2.5)};
         rt::put_format(w, rt::Format::get("(2i4,t12,f6.2)"), it);
       }, "   3   4     2.50\n"},
      {"texts", [](auto& w) { w += "ab"; w += ' '; w.append(3, '-'); w.push_back('c'); }, "ab ---c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(written(c.put), c.expected);
  }
}

// Lines past several blocks, a line longer than the buffer holds, a large piece and text written
// on the unit between flushes all arrive whole and in order; lines() counts the lines ended.
TEST_F(TextWriter, TextCrossesTheBufferInOrder) {
  std::string expected;
  rt::open(40, "unit.txt", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  {
    rt::text_writer w(40);
    for (int k = 0; k < 300000; ++k) {  // about 3.4 MB of short lines
      rt::put_i(w, k, 10);
      w.end_line();
      expected += rt::fmt("(i10)", k);
    }
    const std::string long_line(3u << 20, 'x');  // outgrows the buffer: room() and append
    char* p = w.room(10);
    std::memcpy(p, "0123456789", 10);
    w.advance(4);
    w += long_line;
    w.end_line();
    expected += "0123" + long_line + "\n";
    const std::string piece(2u << 20, 'y');  // a piece of two blocks after a partial line
    w += "head ";
    w += piece;
    w += "tail";
    w.end_line();
    expected += "head " + piece + "tail\n";
    w.flush();
    rt::write_line(40, "on the unit");
    expected += "on the unit\n";
    w += "last";
    w.end_line();
    expected += "last\n";
    EXPECT_EQ(w.lines(), 300003);
    w.close();
  }
  rt::close(40);
  EXPECT_EQ(dir.read("unit.txt"), expected);
}

// A field written again in another form: size(), text() and truncate() see the text since the last
// hand-over.
TEST_F(TextWriter, FieldWrittenAgain) {
  EXPECT_EQ(written([](rt::text_writer& w) {
              w += "a ";
              const std::size_t at = w.size();
              rt::put_f(w, 1e9, 8, 2);
              EXPECT_EQ(w.text().substr(at), "********");
              w.truncate(at);
              rt::put_es(w, 1e9, 10, 2);
            }),
            "a   1.00E+09");
}

// A file of the writer's own replaces the file under its name at close only. A writer that a stop
// unwinds, or that is dropped without close(), leaves the earlier file and no temporary file, and
// the file is named on standard error.
TEST_F(TextWriter, OutputAppearsOnlyWhenClosed) {
  namespace fs = std::filesystem;
  auto files = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
  auto some_lines = [](rt::text_writer& w) {
    for (int k = 0; k < 200000; ++k) {  // past a block: part of the text reached the file
      rt::put_i(w, k, 0);
      w.end_line();
    }
  };
  dir.write("out.txt", "from the run before\n");
  testing::internal::CaptureStderr();
  try {
    rt::text_writer w("out.txt");
    some_lines(w);
    rt::stop("stopped while writing");
  } catch (const rt::Stop&) {
    rt::abandon_all();  // what the run does after a stop
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Output file \"out.txt\" not written"), std::string::npos) << err;
  EXPECT_EQ(dir.read("out.txt"), "from the run before\n");
  EXPECT_EQ(files(), 1);

  testing::internal::CaptureStderr();
  {
    rt::text_writer w("out.txt");
    some_lines(w);
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Output file \"out.txt\" not written"), std::string::npos) << err;
  EXPECT_EQ(dir.read("out.txt"), "from the run before\n");
  EXPECT_EQ(files(), 1);

  EXPECT_EQ(written([](rt::text_writer& w) { w += "new"; w.end_line(); }), "new\n");
}

// Within a set of outputs a closed writer's file lands with the set; one dropped unclosed keeps the
// file under its name and leaves the rest of the set to land.
TEST_F(TextWriter, OutputSet) {
  dir.write("kept.txt", "before\n");
  testing::internal::CaptureStderr();
  rt::begin_output_set();
  {
    rt::text_writer a("landed.txt");
    a += "a";
    a.end_line();
    a.close();
    rt::text_writer b("kept.txt");
    b += "b";
    b.end_line();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "landed.txt"));
  rt::land_output_set();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Output file \"kept.txt\" not written"), std::string::npos) << err;
  EXPECT_EQ(dir.read("landed.txt"), "a\n");
  EXPECT_EQ(dir.read("kept.txt"), "before\n");
}

// A write that fails stops with the input/output status and the name of the file, at the block
// that does not go out or at the close.
TEST_F(TextWriter, FailedWriteStops) {
  for (const int lines : {10, 300000}) {
    SCOPED_TRACE(lines);
    testing::internal::CaptureStderr();
    int status = -1;
    try {
      rt::text_writer w("/dev/full");
      for (int k = 0; k < lines; ++k) {
        rt::put_i(w, k, 10);
        w.end_line();
      }
      w.close();
    } catch (const rt::Stop& s) {
      status = s.status;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, rt::exit_io);
    EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
  }
}

} // namespace
