// Block reader: double-buffered blocks of whole lines from a regular file or a unit's lines.
#include "runtime/blocks.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "runtime/units.hpp"

namespace rt {

block_reader::block_reader(int unit, std::size_t block_bytes) : unit_(unit), block_bytes_(std::max<std::size_t>(block_bytes, 1)) {
  const std::string name = name_of(unit);
  std::error_code ec;
  if (name.empty() || !std::filesystem::is_regular_file(name, ec)) return;
  const std::int64_t offset = detail::read_position(unit);
  own_ = free_unit();
  open(own_, name, {Status::old, Form::unformatted, Action::read});
  detail::skip_bytes(own_, static_cast<std::size_t>(offset));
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
    fill(1 - cur_);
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
  block = std::string_view(buf_[cur_].data(), used_[cur_]);
  return !block.empty();
}

void block_reader::close() {
  if (own_ >= 0) rt::close(own_);
  own_ = -1;
}

// Fills buffer w with the next block: the partial last line of the other buffer's block, then as
// much of the file as fits, cut after its last '\n' (all of it at the end of the file).
void block_reader::fill(int w) {
  std::string& to = buf_[w];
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

} // namespace rt
