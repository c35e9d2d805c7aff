// Keyed record table: declaration, layout, state checks and status print; key insertion, lookups,
// reading, walking and printing of records.
#include "db_hash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/hash_probe.hpp"
#include "common/module.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Drops trailing blanks only, by shortening the view; no characters are copied, so the result
// lives as long as the caller's text.
std::string_view rtrim(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Words taken by a field of this type and length.
std::int32_t word_count(std::int32_t type, std::int32_t length) { return type == db_char ? (length + 3) / 4 : 1; }

// The descriptor of field k (1-based) for writing.
db_field& field_ref(db_hash& t, std::int32_t k) { return t.fields[static_cast<std::size_t>(k - 1)]; }

// A field's number for an element operation, or a stop with the given message opening.
std::int32_t field_or_stop(const db_hash& t, std::string_view name, std::string_view opening) {
  // find_field numbers fields from 1, so 0 can stand for "no such field".
  const std::int32_t k = find_field(t, name);
  if (k == 0) rt::fail(std::string(opening) + std::string(name) + " nonexistent");
  return k;
}

// One non-zero word among the first w is enough for a slot to count as occupied. The words after
// the key are not looked at, so a record whose other fields are all zero is still seen.
bool key_empty(const std::int32_t* col, std::int32_t w) {
  for (std::int32_t i = 0; i < w; ++i)
    if (col[i] != 0) return false;
  return true;
}

} // namespace

// ---- Declaration, layout and states ----

void init_db(db_hash& t) {
  // The record storage is cleared together with the declaration, since a new declaration may give
  // another record length and old columns would no longer fit it.
  t.status = db_uninitialized;
  t.nfields = 0;
  t.index = 0;
  t.names.fill(db_hash::blank_name());
  t.fields.fill(db_field{});
  t.entries = t.filled = t.reclen = t.current = 0;
  t.records.clear();
}

// init_db already clears the record storage, so nothing else is left to do here.
void reset_db(db_hash& t) { init_db(t); }

// The field is built in a local f and entered into the table only after every check has passed.
// Its word positions stay 0 until compute_layout runs, because they depend on which field becomes
// the index.
void add_fields(db_hash& t, std::string_view name, std::string_view type, std::optional<std::int32_t> length) {
  if (t.status == db_uninitialized) t.status = db_declaring;
  // Once the layout is computed, reclen and the word positions are fixed, so a further field would
  // have no place in the records.
  if (t.status >= db_entries) rt::fail("add_fields: all fields already declared; name=" + std::string(name));
  if (t.nfields == db_max_fields) rt::fail("dbhash:maximum number of fields:", db_max_fields);
  const std::string_view trimmed = rtrim(name);
  if (trimmed.size() > static_cast<std::size_t>(db_name_len)) rt::fail("dbhash: len of field name >8; name=" + std::string(name));
  // Only the first three characters count, in lower case: "char" and "character" are the same
  // type, and a text shorter than three characters falls through to the unknown type stop.
  const std::string_view code = type.substr(0, 3);
  db_field f;
  if (code == "cha") {
    if (!length) rt::fail("db_hash: length of field missing for field " + std::string(name));
    // A length below 1 would give the field no words, or a negative count that breaks the layout.
    if (*length < 1) rt::fail("db_hash: length of field must be at least 1 for field " + std::string(name));
    f.type = db_char;
    f.length = *length;
  } else if (code == "int") {
    // A length passed for an integer or real field is ignored; both always take one word.
    f.type = db_int;
    f.length = 1;
  } else if (code == "rea") {
    f.type = db_real;
    f.length = 1;
  } else {
    rt::fail("db_hash: unknown field type: " + std::string(type));
  }
  ++t.nfields;
  auto& stored = t.names[static_cast<std::size_t>(t.nfields - 1)];
  // The slot is blanked before the copy so that the name ends up padded to 8 characters, the form
  // in which find_field compares it.
  stored = db_hash::blank_name();
  std::memcpy(stored.data(), trimmed.data(), trimmed.size());
  field_ref(t, t.nfields) = f;
}

// Only the field's number is kept. Any declared field can be the index, and more fields may be
// added afterwards, because positions are worked out later in compute_layout.
void set_index(db_hash& t, std::string_view name) {
  const std::int32_t k = find_field(t, name);
  if (k == 0) rt::fail("db_hash: field " + std::string(name) + " does not exist");
  if (t.status >= db_entries) rt::fail("set_index: index already set");
  if (t.index != 0) rt::fail("db_hash: index has already been set to: " + std::string(t.name(t.index)));
  t.index = k;
}

// The name is brought to the stored form, blank-padded to 8 characters, and compared whole, so
// trailing blanks make no difference but case does. If a name was declared twice, the lower number
// is returned.
std::int32_t find_field(const db_hash& t, std::string_view name) {
  const std::string_view trimmed = rtrim(name);
  // A longer name cannot equal a stored one, and copying it would overrun the 8-character buffer.
  if (trimmed.size() > static_cast<std::size_t>(db_name_len)) return 0;
  std::array<char, db_name_len> padded = db_hash::blank_name();
  std::memcpy(padded.data(), trimmed.data(), trimmed.size());
  for (std::int32_t k = 1; k <= t.nfields; ++k)
    if (t.names[static_cast<std::size_t>(k - 1)] == padded) return k;
  return 0;
}

namespace {

// The record layout: the index field first, then every other field in declaration order.
void compute_layout(db_hash& t) {
  if (t.index < 1 || t.index > t.nfields) rt::fail("db_hash: index not defined");
  db_field& key = field_ref(t, t.index);
  const std::int32_t w = word_count(key.type, key.length);
  // Keys of up to 13 words (52 characters) are hashed on their first 10 and compared whole.
  if (w > db_max_key_words) rt::fail("db_hash: index field " + std::string(t.name(t.index)) + " longer than 52 characters");
  // The key goes to the front of the record whatever its field number, so that the probe and
  // key_empty can read it from the start of a column.
  key.pos1 = 1;
  key.pos2 = w;
  // Counted in 64 bits so that the sum of many long fields can be compared with INT32_MAX before
  // it is narrowed. For the original-identifier table, OrigID with 25 characters takes (25 + 3) /
  // 4 = 7 words, 1 to 7, ren takes word 8, and reclen becomes 8.
  std::int64_t total = w;
  for (std::int32_t k = 1; k <= t.nfields; ++k) {
    // The key already has its words; placing it again would count them twice.
    if (k == t.index) continue;
    db_field& f = field_ref(t, k);
    f.pos1 = static_cast<std::int32_t>(total + 1);
    total += word_count(f.type, f.length);
    if (total > INT32_MAX) rt::fail("db_hash: record longer than", INT32_MAX, "words");
    f.pos2 = static_cast<std::int32_t>(total);
  }
  t.reclen = static_cast<std::int32_t>(total);
}

void check_capacity(std::int32_t capacity) {
  // The hash divides by the capacity.
  if (capacity < 1) rt::fail("db_hash: capacity below 1:", capacity);
}

} // namespace

// The state decides between a first allocation and an emptying. In the first case the layout must
// come before the allocation, which needs reclen for the number of rows.
void setup_db(db_hash& t, std::int32_t capacity) {
  switch (t.status) {
  case db_uninitialized:
    rt::fail(" db_hash: fields not defined");
  case db_declaring:
    if (t.index <= 0) rt::fail("db_hash: index not defined");
    check_capacity(capacity);
    compute_layout(t);
    t.entries = capacity;
    t.status = db_entries;
    // Filling with zeros is what makes the table empty, as a slot is free when its key words are
    // all zero.
    t.records.allocate(t.reclen, t.entries, 0);
    return;
  case db_entries:
  case db_sorted:
    check_capacity(capacity);
    t.filled = 0;
    // The storage is reused only when both the recorded capacity and the real number of columns
    // match the request. Otherwise it is replaced, and entries is updated with it because the hash
    // depends on it.
    if (capacity != t.entries || t.records.cols() != capacity) {
      t.records.clear();
      t.records.allocate(t.reclen, capacity, 0);
      t.entries = capacity;
    } else {
      t.records.fill(0);
    }
    // A current slot beyond the new capacity would address storage the table no longer has.
    if (t.current > t.entries) t.current = 0;
    return;
  default:
    rt::fail("dbase: status>3 should not happen");
  }
}

// entries and the record storage are left as they are, so a table can be in state 2 without having
// any slots. move_rec allows for this by limiting its walk to the columns that exist.
void align_db(db_hash& t) {
  check_status(t, db_declaring, "align_db");
  compute_layout(t);
  t.status = db_entries;
}

void check_status(const db_hash& t, std::int32_t wanted, std::string_view routine, bool at_least) {
  // With wanted = 2, a sorted table (state 3) passes when at_least is set and stops when it is
  // not. That is how the element insertions accept sorted tables while key lookups refuse them.
  const bool bad = at_least ? t.status < wanted : t.status != wanted;
  if (!bad) return;
  rt::print("incorrect state for subroutine/function " + std::string(routine));
  // States are whole numbers, so "> wanted - 1" says the same as "wanted or more": for wanted = 2
  // the message asks for a status > 1.
  if (at_least) rt::fail("the status is ", t.status, " and should be >", wanted - 1);
  rt::fail("the status is ", t.status, " and should be ", wanted);
}

void print_db_status(const db_hash& t) {
  if (t.status == db_uninitialized) {
    rt::print("db_hash:  uninitialized");
    return;
  }
  if (t.status == db_declaring) rt::print("db_hash: status:accepting field definitions");
  else if (t.status == db_entries) rt::print("db_hash: status:accepting entries");
  else if (t.status == db_sorted) rt::print("db_hash: status:sorted");
  rt::print(" field name  type   length   pos1  pos2");
  // Indexed by the type codes db_char = 1, db_int = 2 and db_real = 3; the first element only
  // fills place 0.
  static constexpr std::string_view type_names[] = {"", "char", "int", "real"};
  for (std::int32_t k = 1; k <= t.nfields; ++k) {
    const db_field& f = t.field(k);
    const std::string_view tn = f.type >= 1 && f.type <= 3 ? type_names[f.type] : "";
    // While fields are still being declared, both positions print as 0.
    rt::write(6, "(a9,a5,3i8)", t.name(k), tn, f.length, f.pos1, f.pos2);
  }
  if (t.index == 0) rt::print("index not set");
  else rt::print(" index variable: " + std::string(t.name(t.index)));
  rt::print("number of entries:", t.entries);
  rt::print("number of filled entries:", t.filled);
}

// ---- Records, lookup and printing ----

void pack_text(std::string_view text, std::int32_t n, std::int32_t* words) {
  // The same packing serves stored values and lookup keys, so equal texts give equal words
  // whatever their trailing blanks.
  const std::string_view v = rtrim(text);
  const std::size_t cap = static_cast<std::size_t>(n) * 4;
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t w = 0;
    for (int b = 0; b < 4; ++b) {
      const std::size_t p = static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(b);
      const unsigned char c = p < v.size() && p < cap ? static_cast<unsigned char>(v[p]) : ' ';
      // Shifting places the bytes by value, so the words do not depend on the machine's byte
      // order: "AB" gives 0x20204241, with A lowest and two blanks on top. The character was made
      // unsigned first, since a negative char would spread its sign bits over the bytes above it.
      w |= static_cast<std::uint32_t>(c) << (8 * b);
    }
    words[i] = static_cast<std::int32_t>(w);
  }
}

// Reverses pack_text but keeps the padding: the result always has 4n characters, and callers cut
// it to the field's length or trim it.
std::string unpack_text(const std::int32_t* words, std::int32_t n) {
  std::string s(static_cast<std::size_t>(n) * 4, ' ');
  for (std::int32_t i = 0; i < n; ++i) {
    const auto w = static_cast<std::uint32_t>(words[i]);
    for (int b = 0; b < 4; ++b) s[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(b)] = static_cast<char>((w >> (8 * b)) & 0xffu);
  }
  return s;
}

namespace {

// Declared ahead because claim and grow call each other: claim grows a table that is too full, and
// grow re-inserts every record through claim.
void grow(db_hash& t, std::int32_t capacity);

// Finds or claims the slot of the key (state already checked) and makes it current; grows the
// table when the key pushed it over 70 % full.
void claim(db_hash& t, const std::int32_t* key_in) {
  const std::int32_t w = t.key_words();
  // A copy, so that a key taken from the table's own storage outlives a growth.
  std::int32_t key[db_max_key_words] = {};
  // The bound keeps the copy inside the local array; compute_layout already refuses a wider index.
  std::copy(key_in, key_in + std::min(w, db_max_key_words), key);
  // The probe reports a newly placed key only by raising filled, so the count before it is needed
  // to tell a new record from one that was found.
  const std::int32_t before = t.filled;
  const std::int32_t s = hash_probe_int(key, w, t.records.data(), t.reclen, t.entries, probe_insert, t.filled);
  t.current = s;
  if (t.filled != before) {
    // A new record starts empty, even where an all-zero key left words behind in the slot.
    std::int32_t* col = t.records.col(s);
    std::fill(col + w, col + t.reclen, 0);
  }
  // Compared in single precision, as the fill limit was always computed.
  if (static_cast<float>(t.filled) > 0.7f * static_cast<float>(t.entries)) {
    // Doubling more than INT32_MAX / 2 slots would overflow the 32-bit capacity.
    if (t.entries > INT32_MAX / 2) rt::fail("db_hash: table of", t.entries, "records cannot grow");
    // With 10 slots, 6 keys are within the limit of about 7 and 8 keys exceed it, giving a table
    // of 20.
    grow(t, 2 * t.entries);
    // Growth moves records and leaves current at the last one re-inserted. The key is therefore
    // probed again in the new table; it is already there, so this only finds its slot and filled
    // does not change.
    t.current = hash_probe_int(key, w, t.records.data(), t.reclen, t.entries, probe_insert, t.filled);
  }
}

// Rebuilds the table in memory with the new capacity, inserting the occupied slots of the old
// storage in slot order (the order a data file of the table holds them in), which fixes where
// every key lands. current is the record inserted last.
void grow(db_hash& t, std::int32_t capacity) {
  rt::print("table expanded from ", t.entries, " to ", capacity, " records");
  // The old storage is moved into a local, which keeps the source columns alive while the table
  // receives new ones.
  rt::Matrix<std::int32_t> old = std::move(t.records);
  const std::int32_t old_entries = t.entries;
  const std::int32_t w = t.key_words();
  t.records = rt::Matrix<std::int32_t>();
  t.records.allocate(t.reclen, capacity, 0);
  t.entries = capacity;
  // claim counts every key again as it is re-inserted, so the count has to start from zero.
  t.filled = 0;
  t.current = 0;
  // All records return to their hash slots, so a sorted table accepts keys and lookups again after
  // this.
  t.status = db_entries;
  for (std::int32_t s = 1; s <= old_entries; ++s) {
    const std::int32_t* from = old.col(s);
    if (key_empty(from, w)) continue;
    // This places only the key and makes its slot current. If the requested capacity is too small
    // for the records, claim calls grow again from here; the old storage of this call is a local
    // and is not affected.
    claim(t, from);
    // Fetched after claim, because a growth inside it replaces the storage and an earlier pointer
    // would refer to the old one.
    std::int32_t* to = t.records.col(t.current);
    std::copy(from + w, from + t.reclen, to + w);
  }
}

std::int32_t typed_field(const db_hash& t, std::string_view name, std::string_view exists_opening,
                         std::int32_t type, std::string_view type_opening, std::string_view type_text) {
  // The message parts come from the callers, so each routine keeps its own wording while the
  // lookup and the type check stay in one place.
  const std::int32_t k = field_or_stop(t, name, exists_opening);
  if (t.field(k).type != type) rt::fail(std::string(type_opening) + std::string(name) + std::string(type_text));
  return k;
}

// Stores the words of a non-index field into the current record, or inserts an index value.
void store(db_hash& t, std::int32_t k, const std::int32_t* words) {
  if (k == t.index) {
    // insert_key demands state 2 exactly. A sorted table can thus have its other fields changed,
    // but it takes no index value, since its records are no longer where the hash would look for
    // them.
    insert_key(t, std::span<const std::int32_t>(words, static_cast<std::size_t>(t.key_words())));
    return;
  }
  // A record exists only through its key, so the index value has to be inserted, or found by a
  // lookup, before the other fields.
  if (t.current == 0) rt::fail("db_hash: insertion of non-index field before any index entry");
  const db_field& f = t.field(k);
  std::int32_t* col = t.records.col(t.current);
  // Positions are 1-based and inclusive: a field at words 8 to 8 copies one word to offset 7.
  std::copy(words, words + (f.pos2 - f.pos1 + 1), col + (f.pos1 - 1));
}

} // namespace

namespace {

// Field k for an element routine by number: stops when there is no such field or it has another type.
void numbered_field(const db_hash& t, std::int32_t k, std::int32_t type, std::string_view routine) {
  // The range is tested before the type because field(k) indexes its array without a check.
  if (k < 1 || k > t.nfields) rt::fail(std::string(routine) + ": field number", k, "nonexistent");
  if (t.field(k).type != type) rt::fail(std::string(routine) + ": field " + std::string(rtrim(t.name(k))) + " of another type");
}

void insert_char_at(db_hash& t, std::int32_t k, std::string_view value) {
  const db_field& f = t.field(k);
  // Fields of up to 64 words, that is 256 characters, are packed on the stack, which avoids an
  // allocation for each value stored. pack_text fills all n words, so no unset word reaches the
  // record.
  std::int32_t buf[64];
  const std::int32_t n = f.pos2 - f.pos1 + 1;
  if (n <= 64) {
    pack_text(value, n, buf);
    store(t, k, buf);
  } else {
    std::vector<std::int32_t> words(static_cast<std::size_t>(n));
    pack_text(value, n, words.data());
    store(t, k, words.data());
  }
}

} // namespace

void insert_el_char(db_hash& t, std::string_view field, std::string_view value) {
  // at_least lets values be written into a sorted table too; store and insert_key then hold back
  // index values.
  check_status(t, db_entries, "insert_el", true);
  insert_char_at(t, typed_field(t, field, "db_hash: field ", db_char, "insert_el_char: field ", " not alphanumeric"), value);
}

void insert_el_char(db_hash& t, std::int32_t field, std::string_view value) {
  check_status(t, db_entries, "insert_el", true);
  numbered_field(t, field, db_char, "insert_el_char");
  insert_char_at(t, field, value);
}

void insert_el_int(db_hash& t, std::int32_t field, std::int32_t value) {
  check_status(t, db_entries, "insert_el", true);
  numbered_field(t, field, db_int, "insert_el_int");
  // An integer is its own single word, so its address can be passed directly as the word list.
  store(t, field, &value);
}

void insert_el_int(db_hash& t, std::string_view field, std::int32_t value) {
  check_status(t, db_entries, "insert_el", true);
  const std::int32_t k = typed_field(t, field, "db_hash: field ", db_int, "insert_el_char: field ", " not integer");
  store(t, k, &value);
}

void insert_el_real(db_hash& t, std::string_view field, float value) {
  check_status(t, db_entries, "insert_el", true);
  const std::int32_t k = typed_field(t, field, "db_hash: field ", db_real, "insert_el_char: field ", " not real");
  // The records hold integers, so a real is kept as its bit pattern and not converted: 1.0f is
  // stored as 0x3F800000 and comes back exactly through the opposite cast.
  const auto bits = std::bit_cast<std::int32_t>(value);
  store(t, k, &bits);
}

void insert_key(db_hash& t, std::span<const std::int32_t> key) {
  check_status(t, db_entries, "insert_el");
  const std::int32_t w = t.key_words();
  // A shorter span would be read past its end. A longer one is accepted, and only its first w
  // words are used.
  if (static_cast<std::int32_t>(key.size()) < w) rt::fail("db_hash: key of", static_cast<std::int64_t>(key.size()), "words; the index takes", w);
  claim(t, key.data());
}

bool find_rec_words(db_hash& t, std::span<const std::int32_t> key) {
  check_status(t, db_entries, "insert_el");
  const std::int32_t w = t.key_words();
  if (static_cast<std::int32_t>(key.size()) < w) rt::fail("db_hash: key of", static_cast<std::int64_t>(key.size()), "words; the index takes", w);
  // The probe takes the count by reference, so a lookup gets a copy and the table's own count
  // stays untouched.
  std::int32_t filled = t.filled;
  // A failed lookup loses the previous current record. Reading a field or storing a non-index
  // value then stops until another record is made current.
  t.current = hash_probe_int(key.data(), w, t.records.data(), t.reclen, t.entries, probe_lookup, filled);
  return t.current != 0;
}

bool find_rec(db_hash& t, std::string_view key) {
  check_status(t, db_entries, "insert_el");
  const std::int32_t w = t.key_words();
  // Large enough for any index, as compute_layout stops on a key of more than db_max_key_words
  // words.
  std::int32_t buf[db_max_key_words];
  pack_text(key, w, buf);
  return find_rec_words(t, std::span<const std::int32_t>(buf, static_cast<std::size_t>(w)));
}

// The key is passed as one word, so a table whose index takes more words stops in find_rec_words.
bool find_rec_int(db_hash& t, std::int32_t key) { return find_rec_words(t, std::span<const std::int32_t>(&key, 1)); }

bool find_rec_real(db_hash& t, float key) {
  // The key is matched by its bits, as insert_el_real stored it, so a number that differs only in
  // its last digit is another key.
  const auto bits = std::bit_cast<std::int32_t>(key);
  return find_rec_words(t, std::span<const std::int32_t>(&bits, 1));
}

namespace {

void get_char_at(const db_hash& t, std::int32_t k, std::string& value) {
  if (t.current == 0) rt::fail("get_el_char: current = 0");
  const db_field& f = t.field(k);
  value = unpack_text(t.records.col(t.current) + (f.pos1 - 1), f.pos2 - f.pos1 + 1);
  // Whole words were unpacked, so the padding beyond the declared length is cut off: a
  // 25-character field gives 28 characters first, then 25. Blanks inside that length are kept.
  value.resize(static_cast<std::size_t>(f.length));
}

std::int32_t get_int_at(const db_hash& t, std::int32_t k) {
  if (t.current == 0) rt::fail("get_el_integer: current = 0");
  // Addressed by word and then slot, both 1-based.
  return t.records(t.field(k).pos1, t.current);
}

} // namespace

void get_el_char(const db_hash& t, std::string_view field, std::string& value) {
  check_status(t, db_entries, "insert_el");
  get_char_at(t, typed_field(t, field, "db_hash: field ", db_char, "insert_el_char: field ", " not alphanumeric"), value);
}

void get_el_char(const db_hash& t, std::int32_t field, std::string& value) {
  check_status(t, db_entries, "insert_el");
  numbered_field(t, field, db_char, "get_el_char");
  get_char_at(t, field, value);
}

void get_el_int(const db_hash& t, std::string_view field, std::int32_t& value) {
  check_status(t, db_entries, "insert_el");
  value = get_int_at(t, typed_field(t, field, "get_el_int: field ", db_int, "get_el_char: field ", " not integer"));
}

std::int32_t get_el_int(const db_hash& t, std::int32_t field) {
  check_status(t, db_entries, "insert_el");
  numbered_field(t, field, db_int, "get_el_int");
  return get_int_at(t, field);
}

void get_el_real(const db_hash& t, std::string_view field, float& value) {
  check_status(t, db_entries, "insert_el");
  const std::int32_t k = typed_field(t, field, "db_hash: field ", db_real, "insert_el_char: field ", " not real");
  if (t.current == 0) rt::fail("get_el_real: current = 0");
  value = std::bit_cast<float>(t.records(t.field(k).pos1, t.current));
}

// The forms that return a value call the ones above, so they make the same checks and stop in the
// same cases.
std::string get_el_char(const db_hash& t, std::string_view field) {
  std::string v;
  get_el_char(t, field, v);
  return v;
}

std::int32_t get_el_int(const db_hash& t, std::string_view field) {
  std::int32_t v = 0;
  get_el_int(t, field, v);
  return v;
}

float get_el_real(const db_hash& t, std::string_view field) {
  float v = 0;
  get_el_real(t, field, v);
  return v;
}

// Walks by slot number, not by key. With records in slots 3 and 7, "first" gives 3 and "next"
// gives 7; one more "next" gives false and leaves current at 7. Both hash-placed and sorted tables
// can be walked.
bool move_rec(db_hash& t, std::string_view direction) {
  if (t.status < db_entries) {
    rt::print("incorrect state for move_rec");
    rt::fail("current state ", t.status);
  }
  // An empty direction becomes a blank, which ends in the default case and not in a read past the
  // text.
  const char d = direction.empty() ? ' ' : direction.front();
  const std::int32_t w = t.key_words();
  auto occupied = [&](std::int32_t s) { return !key_empty(t.records.col(s), w); };
  // Slots beyond the storage (a table aligned but not set up) hold nothing.
  const std::int32_t last = static_cast<std::int32_t>(std::min<std::int64_t>(t.entries, t.records.cols()));
  switch (d) {
  case 'f':
  case 'n': {
    // "first" is a "next" that starts before slot 1. For the same reason, "next" with no current
    // record begins at the first one.
    if (d == 'f') t.current = 0;
    for (std::int32_t s = std::max(t.current, 0) + 1; s <= last; ++s)
      if (occupied(s)) {
        t.current = s;
        return true;
      }
    return false;
  }
  case 'l':
  case 'p': {
    // "last" is a "previous" that starts one past the end; the bound in the loop brings it back to
    // the slots that exist.
    if (d == 'l') t.current = t.entries + 1;
    for (std::int32_t s = std::min(t.current - 1, last); s >= 1; --s)
      if (occupied(s)) {
        t.current = s;
        return true;
      }
    // Without this, a walk that finds no record would leave current at entries + 1, which is not a
    // slot. A failed "previous" keeps the record it was on.
    if (d == 'l') t.current = 0;
    return false;
  }
  default:
    rt::print("move_rec: unknown direction:", direction);
    return false;
  }
}

void print_entry(db_hash& t, std::optional<std::string_view> format, int unit) {
  if (t.status < db_entries) {
    rt::print("print_entry: empty table");
    return;
  }
  if (t.current < 1 || t.current > t.records.cols()) return; // no current record: nothing to print
  const std::int32_t* col = t.records.col(t.current);
  if (format) {
    // Text and real fields also go out as the integers that hold them, in storage order with the
    // key first.
    rt::write(unit, *format, std::span<const std::int32_t>(col, static_cast<std::size_t>(t.reclen)));
    return;
  }
  std::string line;
  // Fields are printed in declaration order and found through pos1, so the index need not come
  // first here although it does in storage.
  for (std::int32_t k = 1; k <= t.nfields; ++k) {
    const db_field& f = t.field(k);
    if (k > 1) line += ' ';
    const std::int32_t* p = col + (f.pos1 - 1);
    if (f.type == db_char) {
      std::string s = unpack_text(p, f.pos2 - f.pos1 + 1);
      // Cut to the declared length before trimming, so that the padding of the last word never
      // counts as text.
      s.resize(static_cast<std::size_t>(f.length));
      line += rtrim(s);
    } else if (f.type == db_int) {
      rt::put_i(line, *p, 0);
    } else {
      // Trailing line ends of the formatted number are removed below, because more fields may
      // follow on the same line.
      std::string g = rt::fmt("(g0.4)", std::bit_cast<float>(*p));
      while (!g.empty() && g.back() == '\n') g.pop_back();
      line += g;
    }
  }
  rt::write_line(unit, line);
}

// The walk moves current: afterwards it is the last record printed, or 0 when the table holds
// none. A caller that needs its own current record must look it up again.
void print_db(db_hash& t, std::optional<std::string_view> format, int unit, bool header) {
  if (header) {
    std::string line;
    for (std::int32_t k = 1; k <= t.nfields; ++k) {
      if (k > 1) line += ' ';
      line += rtrim(t.name(k));
    }
    rt::write_line(unit, line);
  }
  bool more = move_rec(t, "first");
  while (more) {
    print_entry(t, format, unit);
    more = move_rec(t, "next");
  }
}

// ---- Growth ----

void expand_db(db_hash& t, std::optional<std::int32_t> capacity) {
  if (t.status < db_entries) rt::fail("write_setup: status < 2");
  // Doubled in 64 bits, so that a result too large for the table is caught by the next test and
  // does not wrap.
  const std::int64_t n = capacity ? *capacity : 2 * static_cast<std::int64_t>(t.entries);
  if (n > INT32_MAX) rt::fail("db_hash: table of", t.entries, "records cannot grow");
  check_capacity(static_cast<std::int32_t>(n));
  // The capacity may also be smaller than before. If the records would then fill more than 70 % of
  // it, claim doubles it during the re-insertion until they fit, printing a line for each growth.
  grow(t, static_cast<std::int32_t>(n));
}

// ---- The original-identifier table ----

void db_hash_state::reset() { reset_db(origid); }

// Returns a reference into the module's state, so callers share one table and see each other's
// changes.
db_hash_state& db_state() { return module().db; }

void declare_origid_table() {
  db_hash& t = db_state().origid;
  // Starting from an empty declaration allows repeated calls, since the fields would otherwise be
  // refused or added a second time. Records from earlier use are dropped.
  init_db(t);
  add_fields(t, "OrigID", "char", 25);
  add_fields(t, "ren", "int");
  set_index(t, "OrigID");
}

} // namespace common
