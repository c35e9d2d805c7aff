// Block reader: blocks of whole lines of a regular file in mapped windows (read into two buffers
// where a window cannot be mapped), or of a unit's lines.
#include "runtime/blocks.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace rt {

namespace {
std::size_t page_size() {
  static const std::size_t p = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return p;
}
} // namespace

block_reader::block_reader(int unit, std::size_t block_bytes, bool map)
    : unit_(unit), block_bytes_(std::max<std::size_t>(block_bytes, 1)) {
  name_ = name_of(unit);
  std::error_code ec;
  if (name_.empty() || !std::filesystem::is_regular_file(name_, ec)) return;
  next_ = detail::read_position(unit);
  fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) io_fail("cannot open file: " + name_);
  if (!map) fall_back();
}

block_reader::~block_reader() {
  try {
    close();
  } catch (...) {
    // a failure to close a file that was only read changes nothing
  }
}

void block_reader::read_ahead() noexcept {
  try {
    const int w = 1 - cur_;
    if (fd_ < 0 || !map_next(w)) fill(w);
  } catch (...) {
    failure_ = std::current_exception();
  }
  read_ = true;
}

bool block_reader::take(std::string_view& block) {
  if (!read_) read_ahead();
  read_ = false;
  if (failure_) std::rethrow_exception(failure_);
  cur_ = 1 - cur_;
  block = map_[cur_].base ? map_[cur_].block : std::string_view(buf_[cur_].data(), used_[cur_]);
  return !block.empty();
}

void block_reader::close() {
  unmap(0);
  unmap(1);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (own_ >= 0) rt::close(own_);
  own_ = -1;
}

void block_reader::unmap(int w) {
  if (map_[w].base) ::munmap(map_[w].base, map_[w].length);
  map_[w] = window{};
}

// Maps the next block into window w: from the page that holds its first line to past the last
// line end within block_bytes (or the file's end), a longer window when a line is longer than
// that. False when the window cannot be mapped: reading goes on with read() from there.
bool block_reader::map_next(int w) {
  unmap(w);
  filled_[w] = used_[w] = 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) io_fail("cannot read file: " + name_);
  const std::int64_t size = st.st_size;
  if (next_ >= size) return true; // an empty window: the end of the file
  const std::int64_t page = next_ - next_ % static_cast<std::int64_t>(page_size());
  std::int64_t want = std::min<std::int64_t>(size, next_ + static_cast<std::int64_t>(block_bytes_));
  for (;;) {
    const std::size_t length = static_cast<std::size_t>(want - page);
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, page);
    if (p == MAP_FAILED) {
      fall_back();
      return false;
    }
    const char* from = static_cast<const char*>(p) + (next_ - page);
    const std::size_t span = static_cast<std::size_t>(want - next_);
    const void* nl = ::memrchr(from, '\n', span);
    if (nl || want == size) {
      const std::size_t used = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1 : span;
      map_[w] = window{p, length, std::string_view(from, used)};
      next_ += static_cast<std::int64_t>(used);
      return true;
    }
    ::munmap(p, length); // a line longer than the window: a longer one
    want = std::min<std::int64_t>(size, next_ + 2 * (want - next_));
  }
}

// From a window that could not be mapped on: the rest of the file read on the reader's own unit.
void block_reader::fall_back() {
  ::close(fd_);
  fd_ = -1;
  own_ = free_unit();
  open(own_, name_, {Status::old, Form::unformatted, Action::read});
  detail::skip_bytes(own_, static_cast<std::size_t>(next_));
}

// Fills buffer w with the next block: the partial last line of the other buffer's block, then as
// much of the file as fits, cut after its last '\n' (all of it at the end of the file).
void block_reader::fill(int w) {
  std::string& to = buf_[w];
  unmap(w);
  if (own_ < 0) {
    to.clear();
    std::string_view v;
    while (to.size() < block_bytes_ && read_line_view(unit_, v) == ReadStatus::ok) {
      to.append(v);
      to.push_back('\n');
    }
    filled_[w] = used_[w] = to.size();
    return;
  }
  const std::size_t carry = filled_[1 - w] - used_[1 - w];
  if (to.size() < std::max(block_bytes_, carry + 1)) to.resize(std::max(block_bytes_, 2 * carry));
  std::memcpy(to.data(), buf_[1 - w].data() + used_[1 - w], carry);
  std::size_t filled = carry;
  for (;;) {
    if (!at_end_) {
      if (filled == to.size()) to.resize(to.size() * 2); // a line longer than a block
      const std::size_t want = to.size() - filled;
      const std::size_t got = detail::read_bytes(own_, to.data() + filled, want);
      filled += got;
      at_end_ = got < want;
    }
    if (at_end_) {
      used_[w] = filled;
      break;
    }
    if (const void* nl = ::memrchr(to.data(), '\n', filled)) {
      used_[w] = static_cast<std::size_t>(static_cast<const char*>(nl) - to.data()) + 1;
      break;
    }
  }
  filled_[w] = filled;
}

void cut_lines(std::string_view block, std::size_t pieces, std::vector<std::string_view>& parts) {
  parts.clear();
  const std::size_t n = block.size();
  pieces = std::max<std::size_t>(pieces, 1);
  std::size_t from = 0;
  for (std::size_t k = 1; k <= pieces && from < n; ++k) {
    std::size_t to = n;
    if (k < pieces) {
      // The part ends after the first line end at or past its share of the bytes.
      const std::size_t share = std::max(n / pieces * k, from + 1);
      const void* nl = share <= n ? std::memchr(block.data() + share - 1, '\n', n - share + 1) : nullptr;
      to = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1 : n;
    }
    parts.push_back(block.substr(from, to - from));
    from = to;
  }
}

} // namespace rt
