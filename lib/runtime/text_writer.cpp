// Buffered text output: the writer's file, its buffer and its hand-over to the unit.
#include "text_writer.hpp"

#include <algorithm>
#include <exception>

#include "units.hpp"

namespace rt {

namespace {
// 64 KiB beyond a block: end_line() flushes only once the line is in, so a line begun at 1048575
// buffered characters still has 65537 of room before the buffer grows.
constexpr std::size_t first_capacity = (std::size_t(1) << 20) + (std::size_t(1) << 16);
} // namespace

text_writer::text_writer(int unit)
    : buf_(std::make_unique_for_overwrite<char[]>(first_capacity)), cap_(first_capacity), unit_(unit) {}

text_writer::text_writer(const std::string& name)
    : buf_(std::make_unique_for_overwrite<char[]>(first_capacity)), cap_(first_capacity), unit_(free_unit()) {
  open(unit_, name, {Status::replace, Form::formatted, Action::write});
  own_ = true;
  unwinding_ = std::uncaught_exceptions();
}

text_writer::~text_writer() {
  // Compared with the count at construction, not with zero, so that a writer made while an
  // exception was already in flight still abandons its file.
  if (own_ && std::uncaught_exceptions() <= unwinding_) abandon(unit_);
}

void text_writer::grow(std::size_t n) {
  const std::size_t cap = std::max(n, 2 * cap_);
  auto b = std::make_unique_for_overwrite<char[]>(cap);
  std::memcpy(b.get(), buf_.get(), len_);
  buf_ = std::move(b);
  cap_ = cap;
}

void text_writer::append_long(const char* s, std::size_t n) {
  if (n >= block) {
    flush();
    write_text(unit_, std::string_view(s, n));
    return;
  }
  grow(len_ + n);
  std::memcpy(buf_.get() + len_, s, n);
  len_ += n;
}

void text_writer::flush() {
  if (len_ == 0) return;
  const std::size_t n = len_;
  // Emptied first: if write_text throws, a later flush() does not send this text again.
  len_ = 0;
  write_text(unit_, std::string_view(buf_.get(), n));
}

void text_writer::close() {
  flush();
  if (!own_) return;
  // Cleared before rt::close, so that the destructor does nothing more if that throws.
  own_ = false;
  rt::close(unit_);
}

} // namespace rt
