// Field splitter and block reader: fields of every separator set against a plain reference, words
// across the 64-character steps, kept and counted fields; blocks of whole lines from a file and a
// pipe, starting where the unit's reads stopped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/run.hpp"
#include "runtime/blocks.hpp"
#include "runtime/fields.hpp"
#include "runtime/units.hpp"

namespace {

using testsupport::TempDir;

// The fields by the plain rule: runs of characters outside the separator set.
std::vector<std::string> reference(const std::string& line, const char* seps) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while ((p = line.find_first_not_of(seps, p)) != std::string::npos) {
    std::size_t e = line.find_first_of(seps, p);
    if (e == std::string::npos) e = line.size();
    r.push_back(line.substr(p, e - p));
    p = e;
  }
  return r;
}

const char* chars_of(rt::separators s) {
  switch (s) {
  case rt::separators::blanks: return " ";
  case rt::separators::blanks_tabs: return " \t";
  case rt::separators::free_format: return " ,\t\r";
  }
  return "";
}

std::vector<std::string> split(const std::string& line, rt::separators s, std::int64_t keep = -1) {
  rt::fields f;
  f.split(line, s, keep);
  std::vector<std::string> r;
  for (auto v : f) r.emplace_back(v);
  return r;
}

TEST(Fields, SeparatorSetsAndEdges) {
  using S = rt::separators;
  struct Case { std::string line; S sep; std::vector<std::string> want; };
  const std::string long_word(70, 'x');
  const Case cases[] = {
      {"", S::blanks, {}},
      {"    ", S::blanks, {}},
      {"  a  bb c ", S::blanks, {"a", "bb", "c"}},
      {"a\tb c", S::blanks, {"a\tb", "c"}},
      {"a\tb c", S::blanks_tabs, {"a", "b", "c"}},
      {"1,2,,3\r", S::free_format, {"1", "2", "3"}},
      {"1,2 ,\t3", S::blanks_tabs, {"1,2", ",", "3"}},
      {std::string(63, ' ') + "ab" + std::string(64, ' ') + "c", S::blanks, {"ab", "c"}}, // across steps
      {long_word + " " + long_word, S::blanks, {long_word, long_word}},
      {std::string(64, 'y'), S::blanks, {std::string(64, 'y')}}, // ends exactly at a step
      {std::string(128, 'z') + " q", S::blanks, {std::string(128, 'z'), "q"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line, c.sep), c.want) << "[" << c.line << "]";
}

TEST(Fields, KeepsTheFirstFieldsAndCountsAll) {
  rt::fields f;
  f.split("a b c d e", rt::separators::blanks, 2);
  EXPECT_EQ(f.count(), 5);
  EXPECT_EQ(f.kept(), 2);
  EXPECT_EQ(f[1], "b");
  EXPECT_EQ(f[2], "");
  EXPECT_EQ(f[-1], "");
  // The table is reused: a shorter line leaves nothing of the longer one.
  f.split(" z ", rt::separators::blanks);
  EXPECT_EQ(f.count(), 1);
  EXPECT_EQ(f[0], "z");
  EXPECT_EQ(f[1], "");
  f.split("a b", rt::separators::blanks, 0);
  EXPECT_EQ(f.count(), 2);
  EXPECT_EQ(f.kept(), 0);
}

// Random lines over letters and every separator, up to several 64-character steps long.
TEST(Fields, RandomLinesAgreeWithThePlainRule) {
  std::mt19937 g(5);
  const char alphabet[] = "ab1 ,\t\r  ";
  for (int k = 0; k < 3000; ++k) {
    std::string line(g() % 300, ' ');
    for (char& c : line) c = alphabet[g() % (sizeof alphabet - 1)];
    for (auto s : {rt::separators::blanks, rt::separators::blanks_tabs, rt::separators::free_format}) {
      const auto want = reference(line, chars_of(s));
      ASSERT_EQ(split(line, s), want) << "[" << line << "]";
      std::vector<std::string> each;
      rt::for_each_field(line, s, [&](std::string_view v) { each.emplace_back(v); });
      ASSERT_EQ(each, want);
      rt::fields f;
      f.split(line, s, 3);
      ASSERT_EQ(f.count(), static_cast<std::int64_t>(want.size()));
      ASSERT_EQ(f.kept(), std::min<std::int64_t>(3, f.count()));
      // Only the first fields: the same first three, and no count beyond them.
      const std::int64_t all = f.count();
      f.split_prefix(line, s, 3);
      ASSERT_EQ(f.count(), std::min<std::int64_t>(3, all)) << "[" << line << "]";
      ASSERT_EQ(f.kept(), f.count());
      for (std::int64_t j = 0; j < f.kept(); ++j) ASSERT_EQ(f[j], want[static_cast<std::size_t>(j)]);
      // Read in place from a larger buffer whose bytes after the line are not separators.
      const std::string buffer = line + std::string(80, 'q');
      f.split_prefix(std::string_view(buffer).substr(0, line.size()), s, 3, buffer.size());
      ASSERT_EQ(f.count(), std::min<std::int64_t>(3, all)) << "[" << line << "]";
      for (std::int64_t j = 0; j < f.kept(); ++j) ASSERT_EQ(f[j], want[static_cast<std::size_t>(j)]);
    }
  }
}

// Reads every block of a reader into one text, checking that each block but the last ends a line.
std::string all_blocks(rt::block_reader& r, bool ends_with_newline) {
  std::vector<std::string> blocks;
  std::string_view b, before;
  while (r.take(b)) {
    // The block before stays as it was until the next read ahead.
    if (!blocks.empty()) {
      EXPECT_EQ(before, blocks.back());
    }
    blocks.emplace_back(b);
    before = b;
    r.read_ahead();
  }
  EXPECT_GT(blocks.size(), 1u);
  std::string all;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const bool last = k + 1 == blocks.size();
    EXPECT_EQ(blocks[k].back() == '\n', !last || ends_with_newline) << k;
    all += blocks[k];
  }
  return all;
}

TEST(BlockReader, WholeLinesFromWhereTheUnitStopped) {
  TempDir d;
  std::string text = "header one\nheader two\n";
  std::string rest;
  for (int i = 0; i < 200; ++i) rest += "line " + std::to_string(i) + (i % 17 == 0 ? std::string(40, 'w') : "") + "\n";
  for (bool final_newline : {true, false}) {
    const std::string body = final_newline ? rest : rest + "last without end";
    d.write("f.txt", text + body);
    rt::open(31, (d.path() / "f.txt").string(), {rt::Status::old, rt::Form::formatted, rt::Action::read});
    std::string line;
    rt::read_line(31, line);
    rt::read_line(31, line);
    // Mapped windows and read buffers; blocks smaller than some lines.
    for (bool map : {true, false}) {
      rt::block_reader r(31, 32, map);
      EXPECT_EQ(all_blocks(r, final_newline), body) << map;
    }
    rt::close(31);
  }
}

TEST(BlockReader, PipeIsReadLineByLine) {
  TempDir d;
  const std::string fifo = (d.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string body;
  for (int i = 0; i < 50; ++i) body += "row " + std::to_string(i) + "\n";
  std::thread writer([&] { testsupport::write_file(fifo, "skip me\n" + body); });
  rt::open(32, fifo, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::string line;
  rt::read_line(32, line);
  EXPECT_EQ(line, "skip me");
  {
    rt::block_reader r(32, 20);
    EXPECT_EQ(all_blocks(r, true), body);
  }
  rt::close(32);
  writer.join();
}

} // namespace
