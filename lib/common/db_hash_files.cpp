// Keyed record table: layout and data files (text and binary) and the sorts of the records.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/db_hash.hpp"
#include "common/sortmat.hpp"
#include "runtime/fields.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Moves a keyed record table between memory and two files, one for its layout and one for its
// records, and sorts the records by chosen fields. Loading has a fixed order: read_setup leaves
// the status at db_declaring, which read_data requires before it allocates storage and puts each
// record in by its key with insert_key. The writers and the sorts proper refuse a status below
// db_entries. Both sorts turn fields into record rows with one type letter a row, pass these to
// sortmat and set db_sorted.
std::string_view rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool key_empty(const std::int32_t* col, std::int32_t w) {
  for (std::int32_t i = 0; i < w; ++i)
    if (col[i] != 0) return false;
  return true;
}

// The occupied slots in slot order. A slot counts when any key word is set, so that no record
// that the walk sees is left out of a file.
std::vector<std::int32_t> occupied_slots(const db_hash& t) {
  std::vector<std::int32_t> slots;
  const std::int32_t w = t.key_words();
  // The smaller of the declared entries and the allocated columns ends the walk, so col(s) is not
  // asked for a column the matrix lacks.
  const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(t.entries, t.records.cols()));
  for (std::int32_t s = 1; s <= last; ++s)
    if (!key_empty(t.records.col(s), w)) slots.push_back(s);
  return slots;
}

// Opens file on a free unit for the length of one operation.
int open_file(const std::string& file, rt::Status status, rt::Form form) {
  const int u = rt::free_unit();
  rt::OpenSpec how;
  how.status = status;
  how.form = form;
  how.action = status == rt::Status::old ? rt::Action::read : rt::Action::write;
  rt::open(u, file, how);
  return u;
}

// Leaves the unit alone, so callers close it first. The line passed is counted from 1 within the
// layout file.
[[noreturn]] void bad_layout(const std::string& file, int line) {
  rt::fail("read_setup: layout file " + std::string(file) + " does not describe a table at line", line);
}

} // namespace

void write_setup(const db_hash& t, const std::string& file) {
  if (t.status < db_entries) rt::fail("write_setup: status < 2");
  const int u = open_file(file, rt::Status::replace, rt::Form::formatted);
  // The field count is written as both the first and the fourth number, and read_setup refuses a
  // header where the two differ.
  rt::write(u, "(5i10)", t.nfields, t.entries, t.reclen, t.nfields, t.index);
  for (std::int32_t k = 1; k <= t.nfields; ++k) rt::write(u, "(a8)", t.name(k));
  for (std::int32_t k = 1; k <= t.nfields; ++k) {
    const db_field& f = t.field(k);
    rt::write(u, "(4i10)", f.type, f.length, f.pos1, f.pos2);
  }
  rt::close(u);
}

void read_setup(db_hash& t, const std::string& file) {
  // Everything is read anew; nothing of the old declaration or records is kept.
  init_db(t);
  t.status = db_declaring;
  const int u = open_file(file, rt::Status::old, rt::Form::formatted);
  std::string line;
  int lineno = 0;
  // Counts the line before reading it, so that the message names the line that is missing.
  auto next_line = [&]() {
    ++lineno;
    if (rt::read_line(u, line) != rt::ReadStatus::ok) {
      rt::close(u);
      rt::io_fail("read_setup: layout file " + file + " ends before line " + std::to_string(lineno));
    }
  };
  // Works on the text that next_line fetched last, so each call must follow one of next_line.
  auto read_ints = [&](std::string_view format, auto&... v) {
    if (rt::read_fixed(line, format, v...) != rt::ReadStatus::ok) {
      rt::close(u);
      rt::io_fail("read_setup: line " + std::to_string(lineno) + " of layout file " + file + " does not read");
    }
  };
  std::int32_t nfields = 0, entries = 0, reclen = 0, nfields2 = 0, index = 0;
  next_line();
  read_ints("(5i10)", nfields, entries, reclen, nfields2, index);
  // The field count must be checked before the loops below use it to index names and fields. Zero
  // entries pass, because read_data replaces that number with its own capacity.
  if (nfields < 1 || nfields > db_max_fields || nfields2 != nfields || entries < 0 || reclen < 1 || index < 1 ||
      index > nfields) {
    rt::close(u);
    bad_layout(file, 1);
  }
  for (std::int32_t k = 1; k <= nfields; ++k) {
    next_line();
    auto& name = t.names[static_cast<std::size_t>(k - 1)];
    // Blanking first pads a name from a short line; a longer line is cut at db_name_len.
    name = db_hash::blank_name();
    std::memcpy(name.data(), line.data(), std::min<std::size_t>(line.size(), db_name_len));
  }
  for (std::int32_t k = 1; k <= nfields; ++k) {
    next_line();
    db_field& f = t.fields[static_cast<std::size_t>(k - 1)];
    read_ints("(4i10)", f.type, f.length, f.pos1, f.pos2);
    // Every position is used as an index into the records: check them against the record.
    const bool typed = f.type == db_char ? f.length >= 1 : (f.type == db_int || f.type == db_real) && f.length == 1;
    // Four characters share a word, rounded up: length 10 gives (10 + 3) / 4 = 3 words, so a field
    // at pos1 4 must end at pos2 6. The sum is taken in 64 bits so that a huge length cannot
    // overflow.
    const std::int64_t words = f.type == db_char ? (static_cast<std::int64_t>(f.length) + 3) / 4 : 1;
    const bool placed = f.pos1 >= 1 && f.pos2 <= reclen && f.pos2 - f.pos1 + 1 == words;
    // The index field must start the record and fit the key limit, because read_data takes the
    // first key_words() words of a record as its key.
    const bool key_ok = k != index || (f.pos1 == 1 && words <= db_max_key_words);
    if (!typed || !placed || !key_ok) {
      rt::close(u);
      bad_layout(file, 1 + nfields + k);
    }
  }
  rt::close(u);
  // The counts reach the table only after every line has passed; names and fields were filled in
  // while reading.
  t.nfields = nfields;
  t.entries = entries;
  t.reclen = reclen;
  t.index = index;
  t.status = db_declaring;
}

// Gathers the slots first because the record count has to precede the records. A mode starting
// with 'b' gives the binary form, and anything else, an empty mode included, gives text.
void write_data(const db_hash& t, const std::string& file, std::string_view mode) {
  if (t.status < db_entries) rt::fail("write_setup: status < 2");
  const std::vector<std::int32_t> slots = occupied_slots(t);
  const auto count = static_cast<std::int32_t>(slots.size());
  const auto reclen = static_cast<std::size_t>(t.reclen);
  if (!mode.empty() && mode.front() == 'b') {
    const int u = open_file(file, rt::Status::replace, rt::Form::unformatted);
    rt::RecordOut().add(count).write(u);
    for (std::int32_t s : slots) {
      const std::int32_t* col = t.records.col(s);
      rt::write_record(u, std::as_bytes(std::span<const std::int32_t>(col, reclen)));
    }
    rt::close(u);
    return;
  }
  const int u = open_file(file, rt::Status::replace, rt::Form::formatted);
  rt::text_writer buf(u);
  rt::put_i(buf, count, 10);
  buf.end_line();
  for (std::int32_t s : slots) {
    const std::int32_t* col = t.records.col(s);
    for (std::size_t i = 0; i < reclen; ++i) {
      rt::put_i(buf, col[i], 12);
      // Six words go on a line and the last word ends its line too: a record of 8 words takes
      // lines of 6 and 2, and one of 12 words gets no empty line after it.
      if (i % 6 == 5 || i + 1 == reclen) buf.end_line();
    }
  }
  // The writer puts its text on u, so it is closed before the unit.
  buf.close();
  rt::close(u);
}

void read_data(db_hash& t, const std::string& file, std::string_view mode, std::optional<std::int32_t> capacity) {
  // The status must be exactly db_declaring and moves on at once, so a second load needs a new
  // read_setup.
  if (t.status != db_declaring) rt::fail("read_setup: setup not read");
  t.status = db_entries;
  const bool binary = !mode.empty() && mode.front() == 'b';
  const int u = open_file(file, rt::Status::old, binary ? rt::Form::unformatted : rt::Form::formatted);
  std::int32_t n = 0;
  std::vector<std::byte> rec;
  if (binary) {
    if (rt::read_record(u, rec) != rt::ReadStatus::ok || rec.size() < sizeof n) {
      rt::close(u);
      rt::io_fail("read_data: the record count of file " + file + " does not read");
    }
    std::memcpy(&n, rec.data(), sizeof n);
  } else if (rt::read_free(u, n) != rt::ReadStatus::ok) {
    rt::close(u);
    rt::io_fail("read_data: the record count of file " + file + " does not read");
  }
  if (n < 0) {
    rt::close(u);
    rt::fail("read_data: negative record count", n, "in file " + std::string(file));
  }
  const auto reclen = static_cast<std::size_t>(t.reclen);
  std::int32_t entries = 0;
  if (capacity) {
    // A capacity from the caller is taken as it is, without a look at the count or the file size;
    // only the test for values below 1 still applies.
    entries = *capacity;
  } else {
    // Sized for the records the file can hold at most, so that a wrong count cannot ask for more
    // storage than the file could fill; a file that holds its count gets count / 0.8 + 2.
    std::int64_t most = n;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec) {
      // A text record takes at least a digit and a separator a word, a binary one its words
      // and its two length words.
      const std::int64_t per = binary ? static_cast<std::int64_t>(reclen) * 4 + 8 : static_cast<std::int64_t>(reclen) * 2;
      // The 1 makes up for the truncating division. A text file of 1000 bytes with 5 words a
      // record has per = 10, so a count of 1000000 is cut to 101 and the table gets 101 / 0.8 + 2,
      // truncated to 128 entries. If the size cannot be had, the count stands.
      most = std::min<std::int64_t>(n, static_cast<std::int64_t>(size) / per + 1);
    }
    const float want = static_cast<float>(most) / 0.8f + 2.0f;
    // Tested while still a float, since converting a value of 2^31 or more to a 4-byte integer is
    // undefined.
    if (want >= 2147483648.0f) {
      rt::close(u);
      rt::fail("read_data: table for", n, "records too large, file " + std::string(file));
    }
    entries = static_cast<std::int32_t>(want);
  }
  if (entries < 1) {
    rt::close(u);
    rt::fail("db_hash: capacity below 1:", entries);
  }
  t.entries = entries;
  t.records.clear();
  t.records.allocate(t.reclen, t.entries, 0);
  t.filled = 0;
  t.current = 0;
  const std::int32_t w = t.key_words();
  std::vector<std::int32_t> words(reclen);
  for (std::int32_t i = 1; i <= n; ++i) {
    bool ok;
    if (binary) {
      // A record longer than reclen words is accepted and its surplus ignored; a shorter one
      // counts as a failed read.
      ok = rt::read_record(u, rec) == rt::ReadStatus::ok && rec.size() >= reclen * sizeof(std::int32_t);
      if (ok) std::memcpy(words.data(), rec.data(), reclen * sizeof(std::int32_t));
    } else {
      ok = rt::read_free(u, words) == rt::ReadStatus::ok;
    }
    if (!ok) {
      rt::close(u);
      rt::print(" read_data unsuccessful");
      // Record i is the one that failed, so i - 1 were read in full.
      rt::fail("read ", i - 1, " instead of ", n, " entries");
    }
    insert_key(t, std::span<const std::int32_t>(words.data(), static_cast<std::size_t>(w)));
    // t.current is read only after insert_key, which sets it to the slot of this key. The key
    // words are left to that call, and only the words after them are copied.
    std::int32_t* col = t.records.col(t.current);
    std::copy(words.begin() + w, words.end(), col + w);
  }
  rt::close(u);
}

namespace {

// Appends the key rows and type letters of field k to the sort keys.
void add_sort_field(const db_hash& t, std::int32_t k, std::vector<std::int32_t>& rows, std::string& types) {
  const db_field& f = t.field(k);
  switch (f.type) {
  case db_char:
    // A character field adds one row for each of its words, first word first: pos1 4 and pos2 6
    // give rows 4, 5, 6 and types "aaa". Rows and letters must stay equal in number.
    for (std::int32_t r = f.pos1; r <= f.pos2; ++r) {
      rows.push_back(r);
      types += 'a';
    }
    break;
  case db_int:
    rows.push_back(f.pos1);
    types += 'i';
    break;
  case db_real:
    rows.push_back(f.pos1);
    types += 'r';
    break;
  default:
    rt::print("This should not happen QF234TYr");
  }
}

std::int32_t sort_field_or_stop(const db_hash& t, std::string_view name) {
  const std::int32_t k = find_field(t, name);
  // Field numbers start at 1 and 0 means not found, so callers get only a number they can pass to
  // t.field.
  if (k == 0) rt::fail("sort_db: field " + std::string(rtrim(name)) + " not found");
  return k;
}

// The first declared field, by its name (a table without fields has none).
std::int32_t first_field(const db_hash& t) {
  return sort_field_or_stop(t, t.nfields > 0 ? t.name(1) : std::string_view(t.names[0].data(), db_name_len));
}

} // namespace

// Sorts only when option starts with "so". In either case it then walks the table with move_rec
// and stores 1, 2, 3 and so on in the named field, in the order of the walk.
void sort_db(db_hash& t, std::string_view field, std::optional<std::string_view> option) {
  if (option && option->substr(0, 2) == "so") {
    if (t.status < db_entries) rt::fail("sort_db: database not set yet");
    const std::int32_t k = first_field(t);
    std::vector<std::int32_t> rows;
    std::string types;
    add_sort_field(t, k, rows, types);
    // The range is the table's capacity, not t.filled, because occupied slots may lie anywhere in
    // it.
    sortmat(t.records, rows, std::min<std::int64_t>(t.entries, t.records.cols()), std::nullopt, types);
    t.status = db_sorted;
    rt::print("table with ", t.filled, " elements sorted");
  }
  std::int32_t number = 1;
  bool more = move_rec(t, "first");
  while (more) {
    insert_el_int(t, field, number);
    ++number;
    more = move_rec(t, "next");
  }
}

// Sorts by several fields, whose rows are passed on in the order of the list, or by the first
// declared field when there is no list. Unlike sort_db, it stores no numbers in the records.
void sort_db_fields(db_hash& t, std::optional<std::string_view> list, std::optional<std::string_view> order) {
  if (t.status < db_entries) rt::fail("sort_db: database not set yet");
  std::vector<std::int32_t> rows;
  std::string types;
  if (!list) {
    add_sort_field(t, first_field(t), rows, types);
  } else {
    std::vector<std::string> words;
    std::int32_t count = 0;
    split_words(*list, words, count);
    for (const std::string& name : words) add_sort_field(t, sort_field_or_stop(t, name), rows, types);
  }
  sortmat(t.records, rows, std::min<std::int64_t>(t.entries, t.records.cols()), order, types);
  t.status = db_sorted;
}

void split_words(std::string_view text, std::vector<std::string>& words, std::int32_t& count) {
  // Earlier contents are dropped, so a text of blanks alone gives an empty list and a count of 0.
  words.clear();
  rt::for_each_field(text, rt::separators::blanks, [&](std::string_view w) { words.emplace_back(w); });
  count = static_cast<std::int32_t>(words.size());
}

} // namespace common
