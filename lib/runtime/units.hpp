// Numbered units: files opened by name or by number alone ("fort.N"), formatted and unformatted,
// with standard input, output and error on units 5, 6 and 0.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include "format.hpp"
#include "process.hpp"

namespace rt {

enum class Status { unknown, old, replace, new_file, scratch };
enum class Form { formatted, unformatted };
enum class Action { readwrite, read, write };
enum class Position { asis, rewind, append };

// Outcome of a read: a value read, the end of the file met, or a record that does not read.
enum class ReadStatus { ok, end, error };

struct OpenSpec {
  Status status = Status::unknown;
  Form form = Form::formatted;
  Action action = Action::readwrite;
  Position position = Position::asis;
};

// Opens the file name on unit. Status old: the file must exist (else an input/output stop naming
// the file); replace: truncated or created; unknown: opened for reading when it exists, created
// when first written (a missing file opened with Action::read stops too); new_file: must not
// exist yet; scratch: a nameless file that is gone after close. Append puts the first write after
// the file's end. A unit already open on another file is closed first. A unit is opened for one
// form: reading or writing it in the other form stops.
//
// Files of a run. A file opened for reading (or found and read on a unit opened by number) is an
// input of the run, unless the run wrote it. An output (replace, new_file, or a file created by
// its first write) is refused with a stop, before anything is written, when it is an input of the
// run or the file of another output that is open (the same file by name, symbolic link or hard
// link: device and inode); a file the run wrote and closed may be written again. An input that an
// open output would land on is refused likewise. A regular output is written under a temporary name in the folder it lands in
// (".name.XXXXXX") and renamed into place when its unit is closed, by the program or at the end
// of the run: two runs in one folder leave each file whole from one of them. An existing file
// that its own unit writes (after reading it, or with Position::append) is written so too: the
// temporary file starts as a copy of what lies before the write point. A run that stops
// after an error leaves the outputs it closed; one still open does not replace the file under its
// name (abandon_all), nor does one whose write failed. A signal that ends the run (control-C,
// SIGTERM, SIGHUP) removes the temporary files. Devices and pipes are written in place. A
// directory given as a file stops (input/output failure).
void open(int unit, const std::string& name, OpenSpec how = {});
// Makes name (trailing blanks ignored) an input of the run, as opening it for reading would: for a
// file that the run reads later or that a step names without opening. Nothing when it does not
// exist.
void protect_input(const std::string& name);
// Ends name's (trailing blanks ignored) part as an input of the run, for an input that was read
// whole and closed: an output may then replace it (still written under a temporary name and
// renamed at close). Nothing when it is no input.
void release_input(const std::string& name);
// Stops as an output of that name opened on unit would (before anything is written): for the
// files that a run writes at its end, refused before its work. A file that unit itself reads
// counts as the run's own (a unit that writes after what it read).
void check_output(const std::string& name, int unit = -1);
// Outputs that land as one set: a regular output made from begin_output_set on belongs to the set
// and, closed, stays complete under its temporary name; land_output_set closes the outputs of the
// set still being written and renames them all into place, with control-C, SIGTERM and SIGHUP held off until the last rename
// (a signal then ends the run after it). A run that stops before (a failed write, an error, a
// signal) leaves every file of the set as it was (abandon_all); a normal end (close_all) lands
// the set. A file of the set read back by name before it lands is the one before. A rename that
// fails stops (input/output failure) naming the file.
void begin_output_set();
void land_output_set();
// Closes the unit (nothing when not open); delete_file removes the file afterwards.
void close(int unit, bool delete_file = false);
// Goes back to the start of the file: later reads start at its first line, a write truncates.
void rewind(int unit);
bool is_open(int unit);
// Whether the unit is open for formatted transfer (standard input, output and error are); false
// for a unit that is not open.
bool is_formatted(int unit);
// The name of the file on the unit ("fort.N" for a unit opened by number alone); empty if none.
std::string name_of(int unit);
// Lines read on a formatted unit (line and free-format reads) since it was opened or rewound:
// the line number of the last line read, for messages about it.
std::int64_t lines_read(int unit);
// A free unit number (for routines that open a file for the length of a call).
int free_unit();
// Flushes every unit (run_program calls close_all at the end). Standard output into a file or a
// pipe is buffered and goes out when a line ends a second or more after it last went out.
void flush_all();
// That wait of standard output in seconds (tests; 1 by default).
void set_output_interval(double seconds);
// Closes every unit but standard input, output and error, which are flushed.
void close_all();
// Closes every unit after a run that failed (a stop with a non-zero status, a failed write): an
// output still being written under its temporary name does not replace the file under its name
// (its temporary file goes, and a line on standard error names it); the other units are closed as
// close_all closes them, so outputs closed before the failure stay.
void abandon_all();
// The same for one unit, for an output whose writer did not complete it (a stop unwinding the
// writer): written under a temporary name, it does not replace the file under its name (the
// temporary file goes, and a line on standard error names it); any other unit is closed as close
// closes it. Nothing when the unit is not open. Never throws: it serves destructors.
void abandon(int unit) noexcept;
// Closes every unit and forgets them all (tests): units 0, 5 and 6 are standard streams again.
void reset_units();

// Formatted output. A unit never opened is opened as the file "fort.N" on first use.
void write_text(int unit, std::string_view text);   // text as it stands (holds its own '\n')
void write_line(int unit, std::string_view line);   // line and '\n'
template <class... A>
void write(int unit, std::string_view format, const A&... a) {
  auto it = items(a...);
  std::string s;
  Format::get(format).apply(it, s);
  write_text(unit, s);
}
// List-directed line on a unit; print() writes it on standard output (unit 6).
template <class... A>
void write_list(int unit, const A&... a) {
  auto it = items(a...);
  write_text(unit, list_line(it));
}
template <class... A>
void print(const A&... a) { write_list(6, a...); }
// The one way to stop after an error with its message: prints the items as print() does (standard
// output, where the programs' messages go) and stops the run (status 1). A message that needs a
// format of its own is written first and followed by stop().
template <class... A>
[[noreturn]] void fail(const A&... a) {
  print(a...);
  stop();
}

// Formatted input: the next line without its '\n' (a trailing '\r' is kept).
ReadStatus read_line(int unit, std::string& line);
// The same without a copy for hot readers: line stays valid until the next operation on the unit.
ReadStatus read_line_view(int unit, std::string_view& line);

// Free-format (list-directed) input. Targets: int32/int64/float/double/std::string references,
// and std::vector or std::span of numbers (every element is read). Values are separated by blanks,
// commas or line ends, taken across as many lines as needed; the rest of the last line is skipped.
// A line end and a comma that follows it are one separator; two commas give a null value (the
// target keeps its value). A value that does not read gives error and leaves its target
// unchanged; the end of the file before the last target gives end.
struct ReadTarget {
  enum Kind : std::uint8_t { int4, int8, real4, real8, text } kind;
  void* p;
  std::int64_t n; // number of elements (1 for a scalar)
};
namespace detail {
template <class T> ReadTarget target(T& v);
} // namespace detail
ReadStatus read_free_targets(int unit, std::span<const ReadTarget> t);
ReadStatus read_free_targets(std::string_view text, std::span<const ReadTarget> t);
template <class... T>
ReadStatus read_free(int unit, T&... v) {
  if constexpr (sizeof...(T) == 0) {
    return read_free_targets(unit, std::span<const ReadTarget>());
  } else {
    ReadTarget t[] = {detail::target(v)...};
    return read_free_targets(unit, t);
  }
}
// The same from a text (internal read): no line ends beyond the text's own.
template <class... T>
ReadStatus read_free_text(std::string_view text, T&... v) {
  if constexpr (sizeof...(T) == 0) {
    return read_free_targets(text, std::span<const ReadTarget>());
  } else {
    ReadTarget t[] = {detail::target(v)...};
    return read_free_targets(text, t);
  }
}

// Fixed-format input of one line with a format of Iw, Fw.d (implied decimals when the field has no
// point), nX, Tc, Aw and repeat counts; blank fields read as 0. Targets as for read_free.
// Also Ew.d, Dw.d and Gw.d (read as Fw.d), TLn, TRn, A (the rest of the line), groups and a scale
// factor kP (a real written without an exponent is divided by 10^k, one with an exponent not); blanks
// inside a number field are ignored (BN, the default) or read as zeros after BZ (leading blanks
// are skipped either way), and a field past the end of the line reads as blank. A format
// that does not parse, a field that does not read or a descriptor that does not suit its target
// gives error; targets left when the format ends (or meets a slash) give end.
ReadStatus read_fixed_targets(std::string_view line, std::string_view format, std::span<const ReadTarget> t);
template <class... T>
ReadStatus read_fixed(std::string_view line, std::string_view format, T&... v) {
  if constexpr (sizeof...(T) == 0) {
    return read_fixed_targets(line, format, std::span<const ReadTarget>());
  } else {
    ReadTarget t[] = {detail::target(v)...};
    return read_fixed_targets(line, format, t);
  }
}

namespace detail {
template <class T> ReadTarget target(T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, std::int32_t>) return {ReadTarget::int4, &v, 1};
  else if constexpr (std::is_same_v<U, std::int64_t>) return {ReadTarget::int8, &v, 1};
  else if constexpr (std::is_same_v<U, float>) return {ReadTarget::real4, &v, 1};
  else if constexpr (std::is_same_v<U, double>) return {ReadTarget::real8, &v, 1};
  else if constexpr (std::is_same_v<U, std::string>) return {ReadTarget::text, &v, 1};
  else {
    using E = std::remove_cv_t<typename U::value_type>;
    if constexpr (std::is_same_v<E, std::int32_t>) return {ReadTarget::int4, v.data(), (std::int64_t)v.size()};
    else if constexpr (std::is_same_v<E, std::int64_t>) return {ReadTarget::int8, v.data(), (std::int64_t)v.size()};
    else if constexpr (std::is_same_v<E, float>) return {ReadTarget::real4, v.data(), (std::int64_t)v.size()};
    else if constexpr (std::is_same_v<E, double>) return {ReadTarget::real8, v.data(), (std::int64_t)v.size()};
    else static_assert(sizeof(E) == 0, "unsupported read target");
  }
}
} // namespace detail

// Binary sequential records: each record framed by its byte length as a 4-byte little-endian
// integer before and after. Records longer than the split limit (2^31-1 bytes) are written as
// sub-records: a negative leading length marks a sub-record that is continued, a negative trailing
// length one that continues an earlier one.
void write_record(int unit, std::span<const std::byte> data);
// Reads the next record (joining sub-records); end at the end of the file, error on a broken frame.
ReadStatus read_record(int unit, std::vector<std::byte>& data);
// Skips the next record.
ReadStatus skip_record(int unit);
// Reads the first data.size() bytes of the next record (joining sub-records) straight into data and
// passes over the rest of the record: for arrays read into their final storage without a copy.
// end at the end of the file; error on a broken frame or a record shorter than data (the contents
// of data are then undefined). An empty data passes over one record. length, when given, receives
// the record's whole length in bytes (its sub-records joined).
ReadStatus read_record_into(int unit, std::span<std::byte> data, std::int64_t* length = nullptr);
// Bytes of the file on an unformatted unit after the place the next read starts at, or -1 when
// that is not known (a pipe or terminal): for a reader that checks a length read from the file
// before it allocates for it.
std::int64_t unread_bytes(int unit);
// Reads the next record as read_record does, without copying it when it is small: data views the
// unit's buffer (or, for a record of sub-records or over a megabyte, a copy held here) and stays
// valid until the next operation on the unit. The fast way to read millions of small records.
ReadStatus read_record_view(int unit, std::span<const std::byte>& data);
// The records that lie whole in the next window bytes of the file, as views of the unit's buffer
// (valid until the next operation on the unit), at least one when any is left: a first record that
// is larger than the window or split is read as read_record_view reads it. ok with the views, end
// at the end of the file, error for a broken first frame (a broken frame after the first ends the
// batch and is reported by the next call).
ReadStatus read_record_views(int unit, std::vector<std::span<const std::byte>>& records,
                             std::size_t window = std::size_t(1) << 20);
// Writes data as consecutive records of record_bytes each (the last one shorter when data is not
// a multiple), the same bytes as one write_record call per record, framed in large blocks.
// Nothing is written when record_bytes is 0.
void write_records(int unit, std::span<const std::byte> data, std::size_t record_bytes);
// Sets the sub-record limit in bytes (tests); 0 restores 2^31-1.
void set_record_split_limit(std::int64_t bytes);

namespace detail {
// Raw bytes of an unformatted unit, for the record layer. A unit never opened is opened as
// "fort.N" for unformatted use. Failures of the file system stop with io_fail.
void write_bytes(int unit, const void* p, std::size_t n);
// Reads up to n bytes; returns the count read (less than n only at the end of the file).
std::size_t read_bytes(int unit, void* p, std::size_t n);
// Skips up to n bytes; returns the count skipped (less than n only at the end of the file).
std::size_t skip_bytes(int unit, std::size_t n);
// The next n bytes without taking them (fewer only at the end of the file); the view stays valid
// until the next operation on the unit.
std::span<const std::byte> peek_bytes(int unit, std::size_t n);
// Bytes left to read on the unit, or -1 when that is not known (a pipe or terminal).
std::int64_t bytes_left(int unit);
// Byte offset in the file of the next byte a read of the (formatted or unformatted) unit takes.
std::int64_t read_position(int unit);
// Removes the temporary files of the outputs being written. Async-signal-safe: the signal handlers
// call it; it unlinks only names recorded before their files were made.
void remove_temporaries() noexcept;
// The signal handlers' question while a set of outputs lands: true when sig is kept for the end
// of the landing (the handler returns). Async-signal-safe.
bool defer_signal(int sig) noexcept;
} // namespace detail

// Builds a record from values: add(x) appends the bytes of a number, add(span) of an array.
class RecordOut {
public:
  template <class T> RecordOut& add(const T& v) {
    if constexpr (std::is_arithmetic_v<T>) put(&v, sizeof v);
    else put(v.data(), v.size() * sizeof(*v.data()));
    return *this;
  }
  RecordOut& add_text(std::string_view s) { put(s.data(), s.size()); return *this; }
  void write(int unit) const { write_record(unit, bytes_); }
  const std::vector<std::byte>& bytes() const { return bytes_; }
private:
  void put(const void* p, std::size_t n) {
    auto b = static_cast<const std::byte*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<std::byte> bytes_;
};

// Takes values out of a record read with read_record, in order; short() tells when a get ran past
// the end of the record (the values then read as 0).
class RecordIn {
public:
  explicit RecordIn(const std::vector<std::byte>& b) : b_(b) {}
  template <class T> T get() {
    T v{};
    take(&v, sizeof v);
    return v;
  }
  template <class T> void get(std::span<T> v) { take(v.data(), v.size() * sizeof(T)); }
  std::string get_text(std::size_t n);
  bool is_short() const { return short_; }
  std::size_t left() const { return b_.size() - pos_; }
private:
  void take(void* p, std::size_t n);
  const std::vector<std::byte>& b_;
  std::size_t pos_ = 0;
  bool short_ = false;
};

} // namespace rt
