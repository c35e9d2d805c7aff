// Quensel's record pass: records that span lines, blank lines and values past a record, in
// blocks and chunks of every size and on any number of threads, give the records of a pass that
// reads one after the other; a record that does not read stops after the records before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../programs/quensel/quensel.hpp"
#include "../support/run.hpp"
#include "runtime/modules.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

using namespace testsupport;

namespace {

// Records of four values: an identifier (read as a level), an unused value, two values read.
// Every 7th record spans three lines and every 13th two, of which the last holds four values or
// more; every 5th has values past its fourth, blank lines come every 11th record; the expected text gives each record's number, last line and its values.
struct Data {
  std::string file, expected;
};

Data make_data(int records) {
  Data d;
  std::int64_t line = 0;
  for (int r = 1; r <= records; ++r) {
    const std::string id = std::to_string(r * 3), a = std::to_string(r % 13) + ".5", b = std::to_string(r);
    if (r % 11 == 0) {
      d.file += "\n  \t\n";
      line += 2;
    }
    if (r % 7 == 0) {
      // Its last line holds a whole record's values, of which it gives one.
      d.file += id + "\n9, " + a + "\n" + b + " 77 88 99\n";
      line += 3;
    } else if (r % 13 == 0) {
      d.file += id + " 9\n" + a + " " + b + " 5 5 5\n";
      line += 2;
    } else {
      d.file += id + " 9 " + a + " " + b + (r % 5 == 0 ? " 1 2 3" : "") + "\n";
      line += 1;
    }
    d.expected += std::to_string(r) + " " + std::to_string(line) + " " + id + " " + a + " " + b + "\n";
  }
  return d;
}

// Runs the pass over the file in dir with the given block size; returns the text the records
// wrote and the number taken in order.
std::string pass(const TempDir& dir, std::size_t block_bytes, int& taken) {
  quensel::quensel_state& s = quensel::state();
  s.reset();
  rt::reset_units(); // each pass is a run of its own
  s.datafile = "data";
  s.layout.reclen = 4;
  s.layout.used = {1, 3, 4};
  s.layout.level = {1, 0, 0};
  rt::open(11, (dir / "data").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  rt::open(12, (dir / "out").string(), {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  taken = 0;
  const int units[2] = {12, -1};
  auto compute = [](const quensel::record& r, quensel::decoded&, quensel::pass_output& out, quensel::record_error& err) {
    if (r.inexact[0]) {
      err = {false, "inexact at line " + std::to_string(r.line)};
      return false;
    }
    auto show = [](float v) {
      std::string t = std::to_string(v);
      t.erase(t.find_last_not_of('0') + 1);
      if (t.back() == '.') t.pop_back();
      return t;
    };
    out.text[0] += std::to_string(r.number) + " " + std::to_string(r.line) + " " + show(r.value[0]) + " " +
                   show(r.value[1]) + " " + show(r.value[2]) + "\n";
    out.stats.push_back(static_cast<float>(r.number));
    return true;
  };
  std::string stopped;
  try {
    quensel::record_pass(11, units, 1, compute, [&](const float* st) { EXPECT_EQ(*st, static_cast<float>(++taken)); },
                         block_bytes);
  } catch (const rt::Stop& e) {
    stopped = "stop " + std::to_string(e.status);
  }
  rt::close(12);
  rt::close(11);
  return read_file(dir / "out") + stopped;
}

} // namespace

TEST(QuenselRecords, SpansBlanksAndExtraValuesOnAnyBlocksAndThreads) {
  TempDir dir;
  const Data d = make_data(3000);
  dir.write("data", d.file);
  for (std::size_t block : {std::size_t(40), std::size_t(4096), std::size_t(8) << 20})
    for (int threads : {1, 3}) {
      rt::threads().threads = threads;
      int taken = 0;
      EXPECT_EQ(pass(dir, block, taken), d.expected) << block << " " << threads;
      EXPECT_EQ(taken, 3000);
    }
  rt::reset_modules();
}

// A value that does not read, a record cut by the end of the file and a level that single
// precision does not hold: the run stops there, the records before it written.
TEST(QuenselRecords, StopsAfterTheRecordsBefore) {
  const Data d = make_data(2000);
  struct Case { const char* name; std::string data, before; const char* status; };
  const std::size_t cut = d.file.find("4500 9 "); // record 1500 (a one-line record)
  ASSERT_NE(cut, std::string::npos);
  const std::string head = d.file.substr(0, cut);
  std::string expected_head = d.expected.substr(0, d.expected.find("\n1500 ") + 1);
  const Case cases[] = {
      {"unreadable value", head + "4500 9 x 1\n" + d.file.substr(cut), expected_head, "stop 2"},
      {"not a finite value", head + "4500 9 nan 1\n" + d.file.substr(cut), expected_head, "stop 2"},
      {"unreadable in a span", head + "4500\n9 2.5\nq\n", expected_head, "stop 2"},
      {"cut at the end", head + "4500 9\n", expected_head, "stop 2"},
      {"inexact level", head + "16777217 9 1 1\n" + d.file.substr(cut), expected_head, "stop 1"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("data", c.data);
    for (std::size_t block : {std::size_t(64), std::size_t(8) << 20})
      for (int threads : {1, 4}) {
        rt::threads().threads = threads;
        int taken = 0;
        EXPECT_EQ(pass(dir, block, taken), c.before + c.status) << c.name << " " << block << " " << threads;
        EXPECT_EQ(taken, 1499) << c.name;
      }
  }
  rt::reset_modules();
}

// The run record is a module instance: rt::reset_modules() puts the settings and the data back.
TEST(QuenselModule, ResetModulesPutsTheRunBack) {
  quensel::settings().include = {false, true, false};
  quensel::quensel_state& s = quensel::state();
  s.equations.neq = 12;
  s.equations.before = {0, 4};
  s.datafile = "data";
  s.sol.assign(13, 1.0);
  s.layout.reclen = 4;
  s.plan.resize(2);
  rt::reset_modules();
  EXPECT_TRUE(quensel::settings().include.empty());
  EXPECT_TRUE(s.equations.empty());
  EXPECT_EQ(s.equations.neq, 0);
  EXPECT_EQ(s.datafile, "");
  EXPECT_TRUE(s.sol.empty());
  EXPECT_EQ(s.layout.reclen, 0);
  EXPECT_TRUE(s.plan.empty());
}
