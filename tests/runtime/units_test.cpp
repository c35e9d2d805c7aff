// Numbered units: opening by name and by number, sequential rewind/truncate rules, close with
// delete, failures of open, large buffered lines, and the standard streams.
#include <gtest/gtest.h>

#include <cstdio>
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
  EXPECT_EQ(file("data.txt"), "only\n");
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
