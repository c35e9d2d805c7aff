// Numbered units: opening by name and by number, sequential rewind/truncate rules, close with
// delete, failures of open, large buffered lines, and the standard streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/rt.hpp"
#include "../support/run.hpp"

using testsupport::InDir;
using testsupport::TempDir;

namespace {

class Units : public ::testing::Test {
protected:
  void SetUp() override { rt::reset_units(); }
  void TearDown() override { rt::reset_units(); }
  std::string file(const std::string& name) const { return dir.read(name); }

  TempDir dir;
  InDir in{dir.path()};
};

// Runs f, expecting an input/output stop (status 2) whose standard-error text holds message.
template <class F>
void expect_io_fail(F f, const std::string& message) {
  testing::internal::CaptureStderr();
  int status = -1;
  try {
    f();
  } catch (const rt::Stop& s) {
    status = s.status;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, rt::exit_io);
  EXPECT_NE(err.find(message), std::string::npos) << err;
}

// Points a standard descriptor at a file for the scope, then puts it back.
class Redirect {
public:
  Redirect(int fd, const std::string& path, int flags) : fd_(fd) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_ = ::dup(fd);
    int f = ::open(path.c_str(), flags, 0644);
    ::dup2(f, fd);
    ::close(f);
  }
  ~Redirect() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
private:
  int fd_, saved_;
};

TEST_F(Units, TheFormOfAUnit) {
  rt::open(21, "text.txt", {rt::Status::replace});
  rt::open(22, "data.bin", {rt::Status::replace, rt::Form::unformatted});
  rt::write_record(23, std::vector<std::byte>(3));  // opened by number for unformatted use
  for (const auto& [unit, formatted] : std::vector<std::pair<int, bool>>{
           {21, true}, {22, false}, {23, false}, {5, true}, {6, true}, {0, true}, {24, false}})
    EXPECT_EQ(rt::is_formatted(unit), formatted) << "unit " << unit;
}

TEST_F(Units, UnitWithoutOpenIsFortN) {
  EXPECT_FALSE(rt::is_open(7));
  rt::write_line(7, "first");
  rt::write_text(7, "n= 42\n");
  EXPECT_TRUE(rt::is_open(7));
  EXPECT_EQ(rt::name_of(7), "fort.7");
  rt::close(7);
  EXPECT_FALSE(rt::is_open(7));
  EXPECT_EQ(rt::name_of(7), "");
  EXPECT_EQ(file("fort.7"), "first\nn= 42\n");

  // A later step reads it back by number alone.
  std::string line;
  ASSERT_EQ(rt::read_line(7, line), rt::ReadStatus::ok);
  EXPECT_EQ(line, "first");
  // Reading a numbered unit whose file does not exist meets the end and creates nothing.
  EXPECT_EQ(rt::read_line(9, line), rt::ReadStatus::end);
  EXPECT_FALSE(dir.exists("fort.9"));
}

TEST_F(Units, RewindRereadsAndWriteTruncates) {
  rt::open(10, "data.txt", {rt::Status::replace});
  rt::write_line(10, "one");
  rt::write_line(10, "two");
  rt::write_line(10, "three");
  rt::rewind(10);
  std::string a, b;
  ASSERT_EQ(rt::read_line(10, a), rt::ReadStatus::ok);
  ASSERT_EQ(rt::read_line(10, b), rt::ReadStatus::ok);
  EXPECT_EQ(a + "," + b, "one,two");
  // Writing after reading ends the file at that point.
  rt::write_line(10, "new");
  EXPECT_EQ(rt::read_line(10, a), rt::ReadStatus::end);
  rt::rewind(10);
  std::vector<std::string> lines;
  while (rt::read_line(10, a) == rt::ReadStatus::ok) lines.push_back(a);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "new"}));
  // A write straight after a rewind starts the file again.
  rt::rewind(10);
  rt::write_line(10, "only");
  rt::flush_all();
  // An output is renamed into place at its close.
  EXPECT_FALSE(std::filesystem::exists("data.txt"));
  rt::close(10);
  EXPECT_EQ(file("data.txt"), "only\n");
}

TEST_F(Units, CloseKeepsOrDeletes) {
  rt::open(11, "keep.txt");
  rt::write_line(11, "k");
  rt::close(11);
  EXPECT_EQ(file("keep.txt"), "k\n");
  rt::write_line(12, "d");
  rt::close(12, true);
  EXPECT_FALSE(dir.exists("fort.12"));
  rt::open(13, "keep.txt", {rt::Status::old});
  rt::close(13, true);
  EXPECT_FALSE(dir.exists("keep.txt"));
  rt::close(14); // never opened: nothing happens
}

TEST_F(Units, OpenStatusesAndPositions) {
  // Unknown on a missing file: nothing is created until the first write.
  rt::open(20, "later.txt");
  EXPECT_FALSE(dir.exists("later.txt"));
  std::string line;
  EXPECT_EQ(rt::read_line(20, line), rt::ReadStatus::end);
  rt::write_line(20, "x");
  rt::close(20);
  EXPECT_EQ(file("later.txt"), "x\n");

  // Append adds after what is there; replace starts empty; unknown on an existing file reads it.
  rt::open(21, "later.txt", {.position = rt::Position::append});
  rt::write_line(21, "y");
  rt::close(21);
  EXPECT_EQ(file("later.txt"), "x\ny\n");
  rt::open(22, "later.txt");
  ASSERT_EQ(rt::read_line(22, line), rt::ReadStatus::ok);
  EXPECT_EQ(line, "x");
  // Opening a unit that is open closes the first file.
  rt::open(22, "other.txt", {rt::Status::replace});
  EXPECT_EQ(rt::name_of(22), "other.txt");
  EXPECT_EQ(file("other.txt"), "");
  rt::close(22);
  EXPECT_EQ(file("later.txt"), "x\ny\n");

  // A scratch file reads back what was written and leaves nothing behind.
  rt::open(23, "", {rt::Status::scratch});
  rt::write_line(23, "tmp");
  rt::rewind(23);
  ASSERT_EQ(rt::read_line(23, line), rt::ReadStatus::ok);
  EXPECT_EQ(line, "tmp");
  rt::close(23);
  int left = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) left += e.path().filename() != "later.txt" &&
                                                                          e.path().filename() != "other.txt";
  EXPECT_EQ(left, 0);
}

TEST_F(Units, OpenAndAccessFailuresStop) {
  expect_io_fail([] { rt::open(30, "nofile.txt", {rt::Status::old}); }, "cannot open file: nofile.txt");
  expect_io_fail([] { rt::open(30, "nofile.txt", {.action = rt::Action::read}); }, "cannot open file: nofile.txt");
  dir.write("exists.txt", "e\n");
  expect_io_fail([] { rt::open(31, "exists.txt", {rt::Status::new_file}); }, "exists.txt");
  rt::open(32, "exists.txt", {rt::Status::old, rt::Form::formatted, rt::Action::read});
  expect_io_fail([] { rt::write_line(32, "no"); }, "exists.txt");
  EXPECT_EQ(file("exists.txt"), "e\n");
  // Records on a formatted unit are a mistake of the caller, not silently mixed bytes.
  expect_io_fail([] { rt::detail::write_bytes(32, "ab", 2); }, "exists.txt");
  expect_io_fail([] {
    std::string l;
    rt::read_line(6, l);
  }, "unit 6");
}

TEST_F(Units, LongAndManyLinesRoundTrip) {
  // Lines crossing the buffer edges, a line longer than the buffer, a last line without '\n'
  // and a carriage return that is kept.
  std::string longline(3'500'000, 'g');
  for (std::size_t i = 0; i < longline.size(); i += 97) longline[i] = 'h';
  std::string expect;
  rt::open(40, "big.txt", {rt::Status::replace});
  for (int i = 0; i < 200'000; ++i) {
    std::string l = std::to_string(i * 7919) + " x";
    rt::write_line(40, l);
    expect += l + "\n";
    if (i == 100'000) {
      rt::write_line(40, longline);
      expect += longline + "\n";
    }
  }
  rt::write_text(40, "crlf\r\nlast");
  expect += "crlf\r\nlast";
  rt::close(40);
  ASSERT_TRUE(file("big.txt") == expect); // no diff of megabytes on failure

  rt::open(40, "big.txt", {rt::Status::old});
  std::string got, l;
  while (rt::read_line(40, l) == rt::ReadStatus::ok) {
    got += l;
    got += '\n';
  }
  EXPECT_TRUE(got == expect + "\n");
  EXPECT_EQ(rt::read_line(40, l), rt::ReadStatus::end);
}

TEST_F(Units, FreeUnitIsNotOpen) {
  int a = rt::free_unit();
  EXPECT_FALSE(rt::is_open(a));
  EXPECT_NE(a, 0);
  EXPECT_NE(a, 5);
  EXPECT_NE(a, 6);
  rt::open(a, "f.txt");
  int b = rt::free_unit();
  EXPECT_NE(a, b);
  EXPECT_FALSE(rt::is_open(b));
}

TEST_F(Units, StandardStreams) {
  auto out = (dir.path() / "out.txt").string();
  {
    // Output and error to one file keep the order in which they were written.
    dir.write("out.txt", "");
    Redirect r1(1, out, O_WRONLY | O_APPEND);
    Redirect r2(2, out, O_WRONLY | O_APPEND);
    rt::reset_units();
    rt::write_line(6, "out 1");
    rt::write_line(0, "err 1");
    rt::write_text(6, " listed\n");
    rt::close(6); // the standard streams stay open
    rt::close(0);
    rt::write_line(6, "out 2");
    rt::flush_all();
    rt::reset_units();
  }
  EXPECT_EQ(dir.read("out.txt"), "out 1\nerr 1\n listed\nout 2\n");
  dir.write("in.txt", "params.txt\n3 4.5\n");
  {
    Redirect r(0, (dir.path() / "in.txt").string(), O_RDONLY);
    rt::reset_units();
    std::string name;
    int n = 0;
    double x = 0;
    ASSERT_EQ(rt::read_line(5, name), rt::ReadStatus::ok);
    ASSERT_EQ(rt::read_free(5, n, x), rt::ReadStatus::ok);
    EXPECT_EQ(name, "params.txt");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(x, 4.5);
    EXPECT_EQ(rt::read_line(5, name), rt::ReadStatus::end);
    rt::reset_units();
  }
}

} // namespace

namespace {
// Status of f: the stop's status, 0 when it returns.
template <class F>
int status_of(F f) {
  testing::internal::CaptureStderr();
  int status = 0;
  try {
    f();
  } catch (const rt::Stop& s) {
    status = s.status;
  }
  testing::internal::GetCapturedStderr();
  return status;
}
} // namespace

// An output that is an input of the run (by name, symbolic or hard link, a unit opened by number),
// or another output of the run, is refused before anything is written, and the input is whole;
// an input that an open output would land on is refused too.
TEST_F(Units, OutputsNeverDestroyInputs) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::string link; // made to "in": "sym", "hard" or "" (the output named like the input)
    bool by_number;   // the output is unit 555 written by number alone ("fort.555")
  };
  const Case cases[] = {{"same name", "", false}, {"symbolic link", "sym", false}, {"hard link", "hard", false},
                        {"unit by number, hard link", "hard", true}, {"unit by number, symbolic link", "sym", true}};
  for (const auto& c : cases) {
    rt::reset_units();
    fs::remove_all(dir.path() / "w");
    fs::create_directory(dir.path() / "w");
    dir.write("w/in", "precious\n");
    std::string out = c.by_number ? "w/fort.555" : c.link.empty() ? "w/./in" : "w/out";
    if (c.link == "sym") fs::create_symlink("in", dir.path() / out);
    if (c.link == "hard") fs::create_hard_link(dir.path() / "w/in", dir.path() / out);
    rt::open(20, "w/in", {rt::Status::old, rt::Form::formatted, rt::Action::read});
    int st;
    if (c.by_number) {
      InDir sub(dir.path() / "w");
      st = status_of([] { rt::write_line(555, "x"); });
    } else {
      st = status_of([&] { rt::open(21, out, {rt::Status::replace, rt::Form::formatted, rt::Action::write}); });
    }
    EXPECT_EQ(st, rt::exit_stop) << c.name;
    rt::reset_units();
    EXPECT_EQ(file("w/in"), "precious\n") << c.name;
  }
  // Two outputs of one run on one file; an input on an output still open.
  rt::reset_units();
  rt::open(22, "map", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  EXPECT_EQ(status_of([] { rt::open(23, "./map", {rt::Status::replace, rt::Form::formatted, rt::Action::write}); }),
            rt::exit_stop);
  dir.write("old", "old\n");
  fs::create_symlink("old", dir.path() / "old_link");
  rt::open(24, "old_link", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  EXPECT_EQ(status_of([] { rt::open(25, "old", {rt::Status::old, rt::Form::formatted, rt::Action::read}); }),
            rt::exit_stop);
  // A unit opened again on its own output replaces it.
  rt::close(22);
  rt::open(22, "map", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(22, "second");
  rt::close(22);
  EXPECT_EQ(file("map"), "second\n");
}

// A file made an input before it is read (a name from an option line) cannot be written over; once
// read whole, closed and released, an output replaces it, still through a temporary name.
TEST_F(Units, ReleasedInputMayBeReplaced) {
  dir.write("freq", "user's\n");
  rt::protect_input((dir / "freq").string() + "  ");
  EXPECT_EQ(status_of([&] { rt::open(40, (dir / "freq").string(), {rt::Status::replace, rt::Form::formatted, rt::Action::write}); }),
            rt::exit_stop);
  EXPECT_EQ(file("freq"), "user's\n");
  rt::open(41, (dir / "freq").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string line;
  ASSERT_EQ(rt::read_line(41, line), rt::ReadStatus::ok);
  rt::close(41);
  EXPECT_EQ(status_of([&] { rt::open(42, (dir / "freq").string(), {rt::Status::replace, rt::Form::formatted, rt::Action::write}); }),
            rt::exit_stop);
  rt::release_input((dir / "freq").string());
  rt::open(43, (dir / "freq").string(), {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(43, "the run's");
  rt::flush_all();
  EXPECT_EQ(file("freq"), "user's\n");
  rt::close(43);
  EXPECT_EQ(file("freq"), "the run's\n");
}

// An output is written under a temporary name and renamed into place at close: the file before
// stays whole until then; a symbolic link to a file that is no input is written through; a device
// is written in place; a directory as an input is an input/output failure.
TEST_F(Units, OutputsLandWholeAtClose) {
  namespace fs = std::filesystem;
  dir.write("result", "from the run before\n");
  rt::open(30, "result", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(30, "new");
  rt::flush_all();
  EXPECT_EQ(file("result"), "from the run before\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u); // result and its temporary file in the same folder
  rt::close_all();             // as a stop leaves it
  EXPECT_EQ(file("result"), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  dir.write("target", "t\n");
  fs::create_symlink("target", dir.path() / "link");
  rt::open(31, "link", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(31, "through");
  rt::open(32, "/dev/null", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  rt::write_line(32, "gone");
  rt::close_all();
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(file("target"), "through\n");
  EXPECT_TRUE(fs::exists("/dev/null") && !fs::is_regular_file("/dev/null"));

  fs::create_directory(dir.path() / "folder");
  expect_io_fail([] { rt::open(33, "folder", {rt::Status::old, rt::Form::formatted, rt::Action::read}); },
                 "is a directory");
  expect_io_fail([] { rt::open(34, "folder", {rt::Status::replace, rt::Form::formatted, rt::Action::write}); },
                 "is a directory");
}

// Outputs of a set: one closed waits under its temporary name while the file before stays;
// landing puts every one in place at once, a run that fails first leaves every one as it was
// (and names them), and no temporary file is left either way. An output made before the set
// lands at its own close.
TEST_F(Units, OutputSetLandsAsOne) {
  namespace fs = std::filesystem;
  for (bool land : {true, false}) {
    rt::reset_units();
    dir.write("a", "old a\n");
    dir.write("b", "old b\n");
    rt::open(30, "before", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::write_line(30, "before");
    rt::begin_output_set();
    rt::open(31, "a", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::write_line(31, "new a");
    rt::close(31);
    rt::close(30);
    EXPECT_EQ(file("before"), "before\n");
    EXPECT_EQ(file("a"), "old a\n");
    rt::open(32, "b", {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    rt::write_line(32, "new b");
    testing::internal::CaptureStderr();
    if (land) rt::land_output_set();
    else rt::abandon_all();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file("a"), land ? "new a\n" : "old a\n") << land;
    EXPECT_EQ(file("b"), land ? "new b\n" : "old b\n") << land;
    EXPECT_EQ(err.find("Output file \"a\" not written") != std::string::npos, !land) << err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3) << land;
  }
}

// An existing file that its unit reads and then writes (or appends to) keeps its bytes before
// the write point, but changes only when the unit closes: a run that fails first leaves it whole.
TEST_F(Units, ExistingFileWrittenOnItsUnitLandsAtClose) {
  dir.write("chain", "1\n2\n");
  std::string line;
  rt::open(40, "chain", {rt::Status::unknown, rt::Form::formatted, rt::Action::readwrite});
  ASSERT_EQ(rt::read_line(40, line), rt::ReadStatus::ok);
  ASSERT_EQ(rt::read_line(40, line), rt::ReadStatus::ok);
  rt::write_line(40, "3");
  rt::flush_all();
  EXPECT_EQ(file("chain"), "1\n2\n");
  rt::close(40);
  EXPECT_EQ(file("chain"), "1\n2\n3\n");
  rt::open(40, "chain", {rt::Status::unknown, rt::Form::formatted, rt::Action::readwrite});
  ASSERT_EQ(rt::read_line(40, line), rt::ReadStatus::ok);
  rt::write_line(40, "lost");
  testing::internal::CaptureStderr();
  rt::abandon_all();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(file("chain"), "1\n2\n3\n");
  rt::open(41, "chain", {rt::Status::old, rt::Form::formatted, rt::Action::write, rt::Position::append});
  rt::write_line(41, "4");
  rt::flush_all();
  EXPECT_EQ(file("chain"), "1\n2\n3\n");
  rt::close(41);
  EXPECT_EQ(file("chain"), "1\n2\n3\n4\n");
  // A last line read without its line end: the write starts a line of its own.
  dir.write("cut", "1\n2");
  rt::open(42, "cut", {rt::Status::unknown, rt::Form::formatted, rt::Action::readwrite});
  while (rt::read_line(42, line) == rt::ReadStatus::ok) {
  }
  rt::write_line(42, "3");
  rt::close(42);
  EXPECT_EQ(file("cut"), "1\n2\n3\n");
}

// A file the run read and then replaced keeps its inode for the run: files made afterwards (which
// the file system may give the freed inode) are not taken for that input.
TEST_F(Units, ReplacedInputLendsNoInodeToLaterFiles) {
  std::string line;
  for (int round = 0; round < 20; ++round) {
    const std::string chain = "chain" + std::to_string(round);
    dir.write(chain, "1\n");
    rt::open(40, chain, {rt::Status::unknown, rt::Form::formatted, rt::Action::readwrite});
    ASSERT_EQ(rt::read_line(40, line), rt::ReadStatus::ok);
    rt::write_line(40, "2");
    rt::close(40);
    for (int k = 0; k < 5; ++k) {
      const std::string out = "out" + std::to_string(round) + "_" + std::to_string(k);
      dir.write(out, "x\n");
      EXPECT_EQ(status_of([&] {
                  rt::open(41, out, {rt::Status::unknown, rt::Form::formatted, rt::Action::readwrite});
                  rt::write_line(41, "y");
                  rt::close(41);
                }),
                0)
          << out;
    }
  }
}

// A file to be written later is refused now when it is an input of the run, unless the unit that
// read it is the one that writes it.
TEST_F(Units, OutputCheckedBeforeItIsWritten) {
  dir.write("data", "1\n");
  rt::open(50, "data", {rt::Status::old, rt::Form::formatted, rt::Action::read});
  EXPECT_EQ(status_of([] { rt::check_output("data"); }), rt::exit_stop);
  EXPECT_EQ(status_of([] { rt::check_output("./data", 51); }), rt::exit_stop);
  EXPECT_EQ(status_of([] { rt::check_output("data", 50); }), 0);
  EXPECT_EQ(status_of([] { rt::check_output("results"); }), 0);
  EXPECT_EQ(file("data"), "1\n");
}

// Standard output into a file goes out when a line ends after the wait since it last went out,
// not when its buffer is full; a text without a line end waits.
TEST_F(Units, StandardOutputGoesOutAtALineEndAfterItsWait) {
  const auto out = (dir.path() / "out.txt").string();
  {
    Redirect r(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    rt::reset_units();
    rt::set_output_interval(1e9);
    rt::write_line(6, "round 1");
    EXPECT_EQ(dir.read("out.txt"), "");
    rt::set_output_interval(0);
    rt::write_line(6, "round 2");
    EXPECT_EQ(dir.read("out.txt"), "round 1\nround 2\n");
    rt::write_text(6, "part");
    EXPECT_EQ(dir.read("out.txt"), "round 1\nround 2\n");
    rt::write_text(6, " round 3\n");
    EXPECT_EQ(dir.read("out.txt"), "round 1\nround 2\npart round 3\n");
    rt::set_output_interval(1);
    rt::reset_units();
  }
}
