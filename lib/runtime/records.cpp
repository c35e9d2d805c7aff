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

// A length word: 4 bytes, little-endian.
std::int32_t le32(const std::byte* b) {
  return static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                   std::uint32_t(b[3]) << 24);
}

void put_le32(std::byte* b, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) b[k] = static_cast<std::byte>(u >> (8 * k));
}

void put_length(int unit, std::int32_t v) {
  std::byte b[4];
  put_le32(b, v);
  detail::write_bytes(unit, b, 4);
}

// Reads a length word; false when the file ends before its 4 bytes. got tells how many came.
bool get_length(int unit, std::int32_t& v, std::size_t& got) {
  std::byte b[4];
  got = detail::read_bytes(unit, b, 4);
  if (got < 4) return false;
  v = le32(b);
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

ReadStatus read_record_into(int unit, std::span<std::byte> data, std::int64_t* length) {
  std::size_t at = 0;
  std::int64_t whole = 0;
  const ReadStatus s = walk_record(unit, [&](std::size_t n) {
    whole += static_cast<std::int64_t>(n);
    const std::size_t k = std::min(n, data.size() - at);
    if (k > 0 && detail::read_bytes(unit, data.data() + at, k) != k) return false;
    at += k;
    return detail::skip_bytes(unit, n - k) == n - k;
  });
  if (length) *length = whole;
  if (s == ReadStatus::ok && at < data.size()) return ReadStatus::error;
  return s;
}

std::int64_t unread_bytes(int unit) { return detail::bytes_left(unit); }

namespace {
// Records up to this size are handed out as views of the unit's buffer.
constexpr std::size_t view_limit = std::size_t(1) << 20;
} // namespace

ReadStatus read_record_view(int unit, std::span<const std::byte>& data) {
  data = {};
  auto head = detail::peek_bytes(unit, 4);
  if (head.size() < 4) return head.empty() ? ReadStatus::end : ReadStatus::error;
  const std::int32_t lead = le32(head.data());
  if (lead >= 0 && static_cast<std::size_t>(lead) <= view_limit) {
    const std::size_t n = static_cast<std::size_t>(lead), total = n + 8;
    auto r = detail::peek_bytes(unit, total);
    if (r.size() < total || le32(r.data() + 4 + n) != lead) return ReadStatus::error;
    data = r.subspan(4, n);
    detail::skip_bytes(unit, total);
    return ReadStatus::ok;
  }
  // Sub-records and large records: joined into a copy, as read_record does.
  static std::vector<std::byte> held;
  ReadStatus s = read_record(unit, held);
  if (s == ReadStatus::ok) data = held;
  return s;
}

ReadStatus read_record_views(int unit, std::vector<std::span<const std::byte>>& records, std::size_t window) {
  records.clear();
  auto w = detail::peek_bytes(unit, window);
  std::size_t at = 0;
  while (at + 8 <= w.size()) {
    const std::int32_t lead = le32(w.data() + at);
    if (lead < 0 || static_cast<std::size_t>(lead) > view_limit) break;
    const std::size_t n = static_cast<std::size_t>(lead);
    if (at + n + 8 > w.size() || le32(w.data() + at + 4 + n) != lead) break;
    records.push_back(w.subspan(at + 4, n));
    at += n + 8;
  }
  if (!records.empty()) {
    detail::skip_bytes(unit, at);
    return ReadStatus::ok;
  }
  std::span<const std::byte> one;
  ReadStatus s = read_record_view(unit, one);
  if (s == ReadStatus::ok) records.push_back(one);
  return s;
}

void write_records(int unit, std::span<const std::byte> data, std::size_t record_bytes) {
  if (record_bytes == 0) return;
  if (static_cast<std::int64_t>(record_bytes) > split_limit() || record_bytes > view_limit) {
    for (std::size_t at = 0; at < data.size(); at += record_bytes)
      write_record(unit, data.subspan(at, std::min(record_bytes, data.size() - at)));
    return;
  }
  constexpr std::size_t block_bytes = std::size_t(1) << 20;
  std::vector<std::byte> block(block_bytes + record_bytes + 8);
  std::size_t used = 0;
  for (std::size_t at = 0; at < data.size(); at += record_bytes) {
    const std::size_t k = std::min(record_bytes, data.size() - at);
    put_le32(block.data() + used, static_cast<std::int32_t>(k));
    std::memcpy(block.data() + used + 4, data.data() + at, k);
    put_le32(block.data() + used + 4 + k, static_cast<std::int32_t>(k));
    used += k + 8;
    if (used >= block_bytes) {
      detail::write_bytes(unit, block.data(), used);
      used = 0;
    }
  }
  if (used > 0) detail::write_bytes(unit, block.data(), used);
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
