// Buffered integer I/O: the unit table, block writing and reading, and the real-valued forms.
#include "iobuf.hpp"

#include <cstring>
#include <map>
#include <vector>

#include "common/module.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Writes one block: a record with the count n, then a record with the n values.
void write_block(std::int32_t un, const std::int32_t* v, std::int32_t n) {
  // The count is a record of its own because read_block needs it before the values. A block of 3
  // integers makes a record of 4 bytes followed by one of 12.
  rt::write_record(un, std::as_bytes(std::span<const std::int32_t>(&n, 1)));
  rt::write_record(un, std::as_bytes(std::span<const std::int32_t>(v, static_cast<std::size_t>(n))));
}

// Meant for a status other than ok: whatever is not the end of the file becomes iob_status_error.
std::int32_t read_status(rt::ReadStatus s) { return s == rt::ReadStatus::end ? iob_status_end : iob_status_error; }

// Reads the next block into the slot's buffer; 0 or the status of the failed read. A block
// larger than the capacity (a file written with a larger buffer) is taken whole.
std::int32_t read_block(std::int32_t un, iobuf_slot& s) {
  std::vector<std::byte> rec;
  // Emptying the slot first means that a failed read leaves nothing to hand out, so the next
  // do_read tries the file again instead of repeating old values.
  s.read_length = 0;
  s.read_position = 0;
  if (auto st = rt::read_record(un, rec); st != rt::ReadStatus::ok) return read_status(st);
  if (rec.size() != sizeof(std::int32_t)) return iob_status_error;
  std::int32_t n;
  std::memcpy(&n, rec.data(), sizeof n);
  if (n < 0) return iob_status_error;
  if (auto st = rt::read_record(un, rec); st != rt::ReadStatus::ok) return read_status(st);
  // A record longer than n values is accepted and its surplus ignored; a shorter one is refused
  // before the copy could run past its end.
  if (rec.size() < static_cast<std::size_t>(n) * sizeof(std::int32_t)) return iob_status_error;
  // The buffer only grows and capacity stays as it was, so buffer.size() never falls below
  // capacity and later writes still go out in blocks of capacity integers.
  if (static_cast<std::size_t>(n) > s.buffer.size()) s.buffer.resize(static_cast<std::size_t>(n));
  std::memcpy(s.buffer.data(), rec.data(), static_cast<std::size_t>(n) * sizeof(std::int32_t));
  s.read_length = n;
  return 0;
}

void flush_partial(std::int32_t un, iobuf_slot& s) {
  // Without this test, closing or rewinding a unit with nothing pending would add an empty block
  // to the file.
  if (s.write_count > 0) {
    write_block(un, s.buffer.data(), s.write_count);
    s.write_count = 0;
  }
}

std::int32_t do_open(std::int32_t un, const iob_open_args& a) {
  std::int32_t size = a.size.value_or(iob_default_size);
  if (size < 1) {
    rt::fail("iobuf: size= ", size, " must be > 0");
  }
  auto& units = iobuf_units().units;
  // A unit opened again may still hold up to capacity - 1 integers. They must reach the old file
  // before rt::open gives the unit to another one.
  if (auto it = units.find(un); it != units.end()) {
    flush_partial(un, it->second);
    units.erase(it);
  }
  rt::open(un, a.name.value_or(std::string()), {rt::Status::unknown, rt::Form::unformatted});
  iobuf_slot s;
  s.capacity = size;
  s.buffer.assign(static_cast<std::size_t>(size), 0);
  units[un] = std::move(s);
  return 0;
}

std::int32_t do_write(std::int32_t un, iobuf_slot& s, std::span<const std::int32_t> data) {
  std::size_t taken = 0;
  // Between calls write_count stays below capacity, so there is room for at least one integer and
  // each pass advances. With capacity 1024, 1000 integers pending and 100 new ones, the first pass
  // takes 24 and writes a block, and the second leaves 76 pending.
  while (taken < data.size()) {
    std::size_t room = static_cast<std::size_t>(s.capacity - s.write_count);
    std::size_t k = std::min(room, data.size() - taken);
    std::memcpy(s.buffer.data() + s.write_count, data.data() + taken, k * sizeof(std::int32_t));
    s.write_count += static_cast<std::int32_t>(k);
    taken += k;
    if (s.write_count == s.capacity) {
      write_block(un, s.buffer.data(), s.capacity);
      s.write_count = 0;
    }
  }
  return 0;
}

// Reading and writing share one buffer, and read_block overwrites it. After writing, the caller
// has to rewind, which flushes the pending integers, before it reads.
std::int32_t do_read(std::int32_t un, iobuf_slot& s, std::span<std::int32_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (s.read_position == s.read_length) {
      // On failure the integers already copied stay in data, and the status does not tell how many
      // there are.
      if (std::int32_t st = read_block(un, s); st != 0) return st;
      continue; // an empty block hands out nothing
    }
    std::size_t k = std::min(static_cast<std::size_t>(s.read_length - s.read_position), data.size() - done);
    std::memcpy(data.data() + done, s.buffer.data() + s.read_position, k * sizeof(std::int32_t));
    s.read_position += static_cast<std::int32_t>(k);
    done += k;
  }
  return 0;
}

// A null data pointer means that the call had no data argument. An empty span is still data and
// passes the check.
std::int32_t dispatch(std::int32_t op, std::int32_t un, std::span<std::int32_t>* data, const iob_open_args& a) {
  // The checks, in this order; each writes its line, and a failed check stops the run once all
  // lines are out, since none of these calls has a slot or data to act on.
  bool fault = false;
  bool in_table = un >= 1 && un <= iob_max_unit;
  auto& units = iobuf_units().units;
  if (!in_table) {
    rt::print("iobuf: un= ", un, " must be > 0 and < ", iob_max_unit + 1);
    fault = true;
  }
  auto it = units.find(un);
  bool is_open = it != units.end();
  // iob_open is exempt because it is the operation that enters the unit in the table.
  if (in_table && op != iob_open && !is_open) {
    rt::print("iobuf: unit ", un, " not opened");
    fault = true;
  }
  if ((op == iob_write || op == iob_read) && !data) {
    rt::print("iobuff: data variable missing");
    fault = true;
  }
  if (op < iob_open || op > iob_delete) {
    rt::print("iobuf: parameter should be one of: iob_open, iob_write, iob_rewind, iob_read");
    rt::fail("        iob_close or iob_delete");
  }
  if (op == iob_write && in_table && !is_open) {
    rt::fail("iobuf: unit not opened:", un);
  }
  // Past this point the iterator is valid for every operation except iob_open, which does not use
  // it.
  if (fault) rt::stop();

  switch (op) {
  case iob_open:
    return do_open(un, a);
  case iob_write:
    return do_write(un, it->second, *data);
  case iob_read:
    return do_read(un, it->second, *data);
  case iob_rewind:
    // The flush has to come before rt::rewind, or the last partial block would land at the start
    // of the file. Clearing the read position then makes the next read fetch the first block.
    flush_partial(un, it->second);
    it->second.read_length = 0;
    it->second.read_position = 0;
    rt::rewind(un);
    return 0;
  case iob_close:
    flush_partial(un, it->second);
    units.erase(it);
    rt::close(un, false);
    return 0;
  default: // iob_delete
    // Pending integers are dropped without a flush, since the file they belong to is deleted.
    units.erase(it);
    rt::close(un, true);
    return 0;
  }
}

// The real-valued forms: the values' bytes travel as a vector of 4-byte integers.
template <class T>
std::int32_t iobuf_real(std::int32_t op, std::int32_t un, std::span<T> data, const char* what) {
  // The element size must be a whole number of integers for the byte copies to fit: 3 doubles
  // travel as 6 integers.
  static_assert(sizeof(T) % sizeof(std::int32_t) == 0);
  // This return comes before dispatch, so the unit number is not checked for such a call.
  if (op != iob_write && op != iob_read) {
    rt::print(std::string(what) + " iob_write and iob_read operations");
    return 0;
  }
  std::vector<std::int32_t> tmp(data.size() * (sizeof(T) / sizeof(std::int32_t)));
  if (op == iob_write) std::memcpy(tmp.data(), data.data(), data.size_bytes());
  std::span<std::int32_t> s(tmp);
  std::int32_t st = dispatch(op, un, &s, {});
  // The copy is made after a failed read too. tmp started as zeros, so values that were not
  // delivered become 0, whereas the integer form leaves them untouched.
  if (op == iob_read) std::memcpy(data.data(), tmp.data(), data.size_bytes());
  return st;
}

} // namespace

std::int32_t iobuf(std::int32_t op, std::int32_t un, std::span<std::int32_t> data, const iob_open_args& open) {
  // The address of the parameter is never null, so the missing-data message can come only from the
  // overload without data.
  return dispatch(op, un, &data, open);
}

std::int32_t iobuf(std::int32_t op, std::int32_t un, const iob_open_args& open) {
  return dispatch(op, un, nullptr, open);
}

std::int32_t iobuf(std::int32_t op, std::int32_t un, std::span<float> data) {
  return iobuf_real(op, un, data, "IOBUF with present integer vector limited to");
}

std::int32_t iobuf(std::int32_t op, std::int32_t un, std::span<double> data) {
  return iobuf_real(op, un, data, "IOBUF with present real8 vector limited to");
}

iobuf_state& iobuf_units() { return module().iobuf; }

void iobuf_state::reset() {
  for (auto& [un, s] : units) rt::close(un, false);
  units.clear();
}

} // namespace common
