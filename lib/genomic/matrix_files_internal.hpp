// Relationship-matrix files, internal (matrix_files_internal.cpp): the file of one call, buffered
// record output, and the streaming element readers shared by the writers and readers of the
// matrix files.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/units.hpp"

namespace genomic::detail {

static_assert(std::endian::native == std::endian::little, "binary matrix files are little-endian");

// Characters of an original identifier in the files.
inline constexpr std::size_t id_len = 25;

// The name of a file argument: trailing blanks removed.
std::string file_name(std::string_view file);

// Writes message as one line on standard output and stops the run.
[[noreturn]] void stop_with(std::string_view message);

// A matrix file open on a free unit for the length of one call; closed at the end of the scope
// also when a stop unwinds it. close() closes at once and reports a failure to write.
class matrix_unit {
public:
  enum mode { write_text, write_binary, read_text, read_binary };
  matrix_unit(const std::string& name, mode m);
  ~matrix_unit();
  matrix_unit(const matrix_unit&) = delete;
  matrix_unit& operator=(const matrix_unit&) = delete;
  int unit() const { return unit_; }
  void close();
private:
  int unit_ = -1;
};

// Binary records of one size gathered in a large buffer and written in blocks.
class record_sink {
public:
  record_sink(int unit, std::size_t bytes) : unit_(unit), bytes_(bytes) { buf_.reserve(block + bytes); }
  // Room for the next record; fill it with put().
  std::byte* next() {
    std::size_t at = buf_.size();
    if (at + bytes_ > block) {
      flush();
      at = 0;
    }
    buf_.resize(at + bytes_);
    return buf_.data() + at;
  }
  void flush() {
    if (!buf_.empty()) rt::write_records(unit_, buf_, bytes_);
    buf_.clear();
  }
private:
  static constexpr std::size_t block = std::size_t(4) << 20;
  int unit_;
  std::size_t bytes_;
  std::vector<std::byte> buf_;
};

template <class T>
std::byte* put(std::byte* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
  return p + sizeof v;
}
// A character field of w bytes: the text cut or padded with blanks.
std::byte* put_text(std::byte* p, std::string_view s, std::size_t w);

template <class T>
T take(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Elements of a text file read free-format: nint integers and one real per element, across lines
// when an element needs more than one, the rest of its last line skipped. Values not given (null
// values of the free format) keep those of the element before, as the variables of a read do.
class text_elements {
public:
  text_elements(int unit, int nint) : unit_(unit), nint_(nint) {}
  // ok, end of the file, or error for an element that does not read.
  rt::ReadStatus next();
  std::int32_t i(int k) const { return ints_[k]; }
  double value() const { return value_; }
  // The line of the file where the last element ended.
  std::int64_t line() const { return line_; }
private:
  bool fast(std::string_view s, rt::ReadStatus& st);
  int unit_;
  int nint_;
  std::int32_t ints_[4] = {0, 0, 0, 0};
  double value_ = 0.0;
  std::int64_t line_ = 0;
  std::string text_;
};

// Records of a binary file of which the first bytes hold an element, read in batches: ok with a
// view of the record, end of the file, or error for a broken frame or a record shorter than an
// element.
class record_elements {
public:
  record_elements(int unit, std::size_t bytes) : unit_(unit), bytes_(bytes) {}
  rt::ReadStatus next() {
    if (at_ == batch_.size()) {
      at_ = 0;
      rt::ReadStatus s = rt::read_record_views(unit_, batch_);
      if (s != rt::ReadStatus::ok) {
        batch_.clear();
        return s;
      }
    }
    rec_ = batch_[at_++];
    ++count_;
    return rec_.size() < bytes_ ? rt::ReadStatus::error : rt::ReadStatus::ok;
  }
  const std::byte* data() const { return rec_.data(); }
  // The number of the last record read.
  std::int64_t record() const { return count_; }
private:
  int unit_;
  std::size_t bytes_;
  std::vector<std::span<const std::byte>> batch_;
  std::size_t at_ = 0;
  std::span<const std::byte> rec_;
  std::int64_t count_ = 0;
};

} // namespace genomic::detail
