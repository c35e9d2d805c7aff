// Buffered text output: the one writer of files written line by line in large pieces, with the
// single-item editors of the formats (Iw, Fw.d, Ew.d, ESw.d, Gw.d) writing straight into it.
#pragma once
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace rt {

class Format;
struct Item;

// Text gathered in a large buffer and handed to a unit in blocks of about a megabyte: the hot
// writers (matrix files of millions of lines) cost a copy of their text and the editors, nothing
// more. Text is appended with the names std::string uses (append, push_back, +=), numbers with
// rt::put_i and kin below; end_line() ends a line. A line stays in the buffer until it ends,
// however long it grows, unless a text of a block or more is appended to it (that text goes to the
// unit at once, after what is buffered).
//
// The writer works on a unit the caller opened and closes (close() hands over what is buffered;
// the unit stays open), or on a file of its own, opened by name (created or replaced, formatted,
// for writing) on a free unit and closed by close(). The rule of the run's outputs holds: a file of
// its own appears under its name when close() closes it, never before. A stop that unwinds the
// writer leaves its unit open, as every output still open at a stop, for the end of the run to
// abandon (rt::abandon_all: the file under the name stays as it was); a writer destroyed before
// close() otherwise abandons its file at once (rt::abandon). Text not handed over when a writer on
// the caller's unit is destroyed is dropped.
class text_writer {
public:
  // Writes on unit, open (or opened on first use as units are).
  explicit text_writer(int unit);
  // Opens name on a free unit of its own; stops as rt::open stops (an input/output failure naming
  // the file, or an output that would land on an input of the run).
  explicit text_writer(const std::string& name);
  ~text_writer();
  text_writer(const text_writer&) = delete;
  text_writer& operator=(const text_writer&) = delete;

  int unit() const { return unit_; }

  void append(const char* s, std::size_t n) {
    if (n > cap_ - len_) return append_long(s, n);
    if (n != 0) std::memcpy(buf_.get() + len_, s, n);  // an empty view may hold no pointer
    len_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(std::size_t n, char c) {
    std::memset(room(n), c, n);
    len_ += n;
  }
  // Characters only: an integer goes through put_i, never through a conversion to char.
  template <std::same_as<char> C>
  void push_back(C c) {
    *room(1) = c;
    ++len_;
  }
  text_writer& operator+=(std::string_view s) {
    append(s);
    return *this;
  }
  template <std::same_as<char> C>
  text_writer& operator+=(C c) {
    push_back(c);
    return *this;
  }
  // Room for n more characters at the end of the text; advance(k) keeps the first k written there.
  char* room(std::size_t n) {
    if (n > cap_ - len_) grow(len_ + n);
    return buf_.get() + len_;
  }
  void advance(std::size_t k) { len_ += k; }

  // Ends the line; hands the text to the unit once a block is buffered.
  void end_line() {
    push_back('\n');
    ++lines_;
    if (len_ >= block) flush();
  }
  // The same after pieces that hold their own line ends (not counted by lines()).
  void flush_if_full() {
    if (len_ >= block) flush();
  }
  // Lines ended by end_line() so far.
  std::int64_t lines() const { return lines_; }

  // The text buffered since it was last handed to the unit, and its cut to its first n characters
  // (n <= size()): for a field to be written again in another form.
  std::size_t size() const { return len_; }
  std::string_view text() const { return {buf_.get(), len_}; }
  void truncate(std::size_t n) { len_ = n < len_ ? n : len_; }

  // Hands what is buffered to the unit now: before anything else writes on the unit.
  void flush();
  // Hands over the rest; closes a file of the writer's own (a failure to write stops naming it).
  void close();

private:
  static constexpr std::size_t block = std::size_t(1) << 20;
  void grow(std::size_t n);
  // A text of a block or more goes to the unit as it stands, after what is buffered.
  void append_long(const char* s, std::size_t n);
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0, cap_ = 0;
  std::int64_t lines_ = 0;
  int unit_;
  bool own_ = false;  // the unit is the writer's, open until close()
  int unwinding_ = 0; // exceptions in flight when the writer was made
};

namespace detail {
void put_i_field(text_writer& out, std::int64_t v, int w, int m);
}

// The single-item editors of format.hpp into a writer, with the same texts.
inline void put_i(text_writer& out, std::int64_t v, int w, int m = -1) {  // Iw / Iw.m, w = 0: I0
  if (w != 0 || m >= 0) return detail::put_i_field(out, v, w, m);
  char* p = out.room(24);  // I0, the most frequent form: straight from to_chars
  out.advance(static_cast<std::size_t>(std::to_chars(p, p + 24, v).ptr - p));
}
void put_f(text_writer& out, double v, int w, int d);             // Fw.d, w = 0: F0.d
void put_e(text_writer& out, double v, int w, int d, int e = 2);  // Ew.d
void put_es(text_writer& out, double v, int w, int d, int e = 2); // ESw.d
void put_g(text_writer& out, double v, int w, int d, int e = 2);  // Gw.d
// The records a format writes for the items, each ended by '\n' (not counted by lines()).
void put_format(text_writer& out, const Format& f, std::span<const Item> items);

} // namespace rt
