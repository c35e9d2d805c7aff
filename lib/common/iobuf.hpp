// Buffered integer I/O: streams of 4-byte integers to and from binary files in blocks of a
// buffer's size, one buffer per unit.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace common {

// Operation codes.
inline constexpr std::int32_t iob_open = 1;
inline constexpr std::int32_t iob_write = 2;
inline constexpr std::int32_t iob_read = 3;
inline constexpr std::int32_t iob_rewind = 4;
inline constexpr std::int32_t iob_close = 5;
inline constexpr std::int32_t iob_delete = 6;

// Highest unit number the unit table holds.
inline constexpr std::int32_t iob_max_unit = 89999;
// Buffer capacity in integers when the open call gives none.
inline constexpr std::int32_t iob_default_size = 1024;

// Non-zero results of a failed read: the end of the file, or a record that does not hold a block.
inline constexpr std::int32_t iob_status_end = -1;
inline constexpr std::int32_t iob_status_error = 1;

// Arguments used by iob_open only.
struct iob_open_args {
  std::optional<std::int32_t> size = std::nullopt;  // buffer capacity in integers (default iob_default_size)
  std::optional<std::string> name = std::nullopt;   // file name (default: the unit's file "fort.N")
};

// Carries out op on unit un (1 .. iob_max_unit) and returns its status: 0, or for iob_read the
// non-zero status of a failed read (values delivered before it stay in data).
//   iob_open    closes whatever the unit holds (an open iobuf unit is closed as by iob_close) and
//               opens the unit for binary records with a fresh buffer.
//   iob_write   appends data to the stream; each full buffer goes out as one block (a record with
//               the count, then a record with the values).
//   iob_read    fills data from the stream, reading blocks as needed.
//   iob_rewind  writes the partial block still buffered and goes back to the start of the file.
//   iob_close   writes the partial block still buffered, closes the file and releases the buffer.
//   iob_delete  closes and deletes the file, releases the buffer.
// Stops after its message on a unit number outside the table, an operation on a unit not opened
// here, a write or read without data, an operation code outside 1..6, or a capacity below 1.
std::int32_t iobuf(std::int32_t op, std::int32_t un, std::span<std::int32_t> data, const iob_open_args& open = {});
// The same without a data vector (open, rewind, close, delete).
std::int32_t iobuf(std::int32_t op, std::int32_t un, const iob_open_args& open = {});

// Real vectors through the same stream by their bytes (one integer per single-precision value,
// two per double-precision value); only iob_write and iob_read, any other op writes a line and
// does nothing (result 0).
std::int32_t iobuf(std::int32_t op, std::int32_t un, std::span<float> data);
std::int32_t iobuf(std::int32_t op, std::int32_t un, std::span<double> data);

// One unit opened through iobuf. The buffer holds the block being filled while writing and the
// block being handed out while reading.
struct iobuf_slot {
  std::int32_t capacity = iob_default_size;
  std::int32_t write_count = 0;
  std::int32_t read_length = 0;
  std::int32_t read_position = 0;
  std::vector<std::int32_t> buffer;
};

// Units now open through iobuf; a unit absent from the map has its open flag at 0.
struct iobuf_state {
  std::map<std::int32_t, iobuf_slot> units;
  // Closes every unit held open here, dropping what is buffered, and forgets them (tests).
  void reset();
};
// The process-wide table of iobuf units.
iobuf_state& iobuf_units();

} // namespace common
