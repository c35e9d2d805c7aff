// Binary sequential records: length words before and after each record, sub-records for records
// longer than the split limit, and the unpacking of a record's values.
#include "units.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rt {

namespace {

constexpr std::int64_t max_subrecord = std::numeric_limits<std::int32_t>::max();

std::int64_t& split_limit() {
  static std::int64_t limit = max_subrecord;
  return limit;
}

void put_length(int unit, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                        static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
  detail::write_bytes(unit, b, 4);
}

// Reads a length word; false when the file ends before its 4 bytes. got tells how many came.
bool get_length(int unit, std::int32_t& v, std::size_t& got) {
  unsigned char b[4];
  got = detail::read_bytes(unit, b, 4);
  if (got < 4) return false;
  v = static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                std::uint32_t(b[3]) << 24);
  return true;
}

// Walks the sub-records of the next record, handing each payload to take(n) -> bool (false when
// the payload is short). end only at a record boundary; error on a broken frame.
template <class Take>
ReadStatus walk_record(int unit, Take take) {
  for (bool first = true;; first = false) {
    std::int32_t lead, trail;
    std::size_t got;
    if (!get_length(unit, lead, got)) return first && got == 0 ? ReadStatus::end : ReadStatus::error;
    if (lead == std::numeric_limits<std::int32_t>::min()) return ReadStatus::error;
    bool continued = lead < 0;
    std::int64_t n = continued ? -std::int64_t(lead) : lead;
    // A length the file cannot hold is a broken frame: found before anything is allocated for it.
    std::int64_t left = detail::bytes_left(unit);
    if (left >= 0 && n + 4 > left) return ReadStatus::error;
    if (!take(static_cast<std::size_t>(n))) return ReadStatus::error;
    if (!get_length(unit, trail, got)) return ReadStatus::error;
    if (trail != (first ? n : -n)) return ReadStatus::error;
    if (!continued) return ReadStatus::ok;
  }
}

} // namespace

void set_record_split_limit(std::int64_t bytes) {
  split_limit() = bytes <= 0 ? max_subrecord : std::min(bytes, max_subrecord);
}

void write_record(int unit, std::span<const std::byte> data) {
  const std::int64_t limit = split_limit();
  std::int64_t left = static_cast<std::int64_t>(data.size());
  const std::byte* p = data.data();
  bool first = true;
  do {
    std::int64_t k = std::min(left, limit);
    bool more = left > k;
    auto n = static_cast<std::int32_t>(k);
    put_length(unit, more ? -n : n);
    detail::write_bytes(unit, p, static_cast<std::size_t>(k));
    put_length(unit, first ? n : -n);
    p += k;
    left -= k;
    first = false;
  } while (left > 0);
}

ReadStatus read_record(int unit, std::vector<std::byte>& data) {
  data.clear();
  ReadStatus s = walk_record(unit, [&](std::size_t n) {
    // In steps, so that a corrupt length on a pipe does not ask for gigabytes at once.
    constexpr std::size_t step = std::size_t(64) << 20;
    while (n > 0) {
      std::size_t k = std::min(n, step);
      std::size_t at = data.size();
      data.resize(at + k);
      if (detail::read_bytes(unit, data.data() + at, k) != k) return false;
      n -= k;
    }
    return true;
  });
  if (s != ReadStatus::ok) data.clear();
  return s;
}

ReadStatus skip_record(int unit) {
  return walk_record(unit, [&](std::size_t n) { return detail::skip_bytes(unit, n) == n; });
}

void RecordIn::take(void* p, std::size_t n) {
  std::size_t k = std::min(n, b_.size() - pos_);
  if (k > 0) std::memcpy(p, b_.data() + pos_, k);
  if (k < n) {
    std::memset(static_cast<char*>(p) + k, 0, n - k);
    short_ = true;
  }
  pos_ += k;
}

// Text of n bytes; past the end of the record the text is padded with blanks (and is_short set).
std::string RecordIn::get_text(std::size_t n) {
  std::size_t k = std::min(n, b_.size() - pos_);
  std::string s(reinterpret_cast<const char*>(b_.data() + pos_), k);
  if (k < n) {
    s.resize(n, ' ');
    short_ = true;
  }
  pos_ += k;
  return s;
}

} // namespace rt
