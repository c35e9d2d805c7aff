// Keyed record table db_hash: declaration, layout and states; inserting, looking up, reading,
// walking and printing records; growth, layout and data files, and sorting.
#pragma once
#include "hash_probe.hpp"
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/array.hpp"

namespace common {

inline constexpr std::int32_t db_max_fields = 40; // fields of one table
inline constexpr std::int32_t db_name_len = 8;    // characters of a field name
inline constexpr std::int32_t db_max_key_words = max_key_words;

// Field types.
inline constexpr std::int32_t db_char = 1, db_int = 2, db_real = 3;

// Table states.
inline constexpr std::int32_t db_uninitialized = 0; // no field declared
inline constexpr std::int32_t db_declaring = 1;     // accepting field definitions
inline constexpr std::int32_t db_entries = 2;       // accepting entries (records at their hash slots)
inline constexpr std::int32_t db_sorted = 3;        // records moved out of their hash slots

// One declared field: its type, its length in characters (1 for integer and real fields) and the
// first and last word it takes in a record (1-based, 0 until the layout is computed).
struct db_field {
  std::int32_t type = 0;
  std::int32_t length = 0;
  std::int32_t pos1 = 0;
  std::int32_t pos2 = 0;
};

// The keyed record table. Records are the columns of records (reclen 32-bit words each); the
// index field (the key) takes words 1 to its word count, a slot being empty when they are all
// zero. Text is packed 4 characters a word, the first in the word's lowest-order byte, blank-padded.
struct db_hash {
  std::int32_t entries = 0; // capacity in record slots
  std::int32_t filled = 0;  // keys inserted
  std::int32_t reclen = 0;  // words of a record
  std::int32_t status = 0;  // db_uninitialized .. db_sorted
  std::int32_t nfields = 0;
  std::array<std::array<char, db_name_len>, db_max_fields> names; // blank-padded field names
  std::array<db_field, db_max_fields> fields{};
  std::int32_t index = 0;   // 1-based number of the index field; 0 while not set
  std::int32_t current = 0; // 1-based slot of the current record; 0 when there is none
  rt::Matrix<std::int32_t> records; // reclen rows by entries columns

  db_hash() { names.fill(blank_name()); }
  // The name of field k (1-based) as stored, 8 characters.
  std::string_view name(std::int32_t k) const { return {names[k - 1].data(), db_name_len}; }
  const db_field& field(std::int32_t k) const { return fields[k - 1]; }
  // Words of the key (the index field's word count); 0 while no layout is computed.
  std::int32_t key_words() const { return index > 0 ? fields[index - 1].pos2 - fields[index - 1].pos1 + 1 : 0; }

  static std::array<char, db_name_len> blank_name() {
    std::array<char, db_name_len> b;
    b.fill(' ');
    return b;
  }
};

// ---- Declaration, layout and states ----

// Empties the declaration without releasing anything: state 0, no fields, no index, counters 0.
void init_db(db_hash& t);
// As init_db, releasing the record storage first.
void reset_db(db_hash& t);
// Declares the next field: type text "cha..." (needs length), "int..." or "rea..." (length 1).
// Moves state 0 to 1. Stops in state 2 or more, on a 41st field, a name longer than 8
// characters, a missing length of a character field, or an unknown type.
void add_fields(db_hash& t, std::string_view name, std::string_view type, std::optional<std::int32_t> length = {});
// Makes the named field the index. Stops when the field does not exist, in state 2 or more, or
// when an index is already set.
void set_index(db_hash& t, std::string_view name);
// The number of the first field of that name (compared blank-padded), 0 when there is none.
std::int32_t find_field(const db_hash& t, std::string_view name);
// State 1: computes the layout and allocates capacity zeroed slots (state 2); stops in state 0
// or without an index. State 2 or 3: empties the table, reallocating when the capacity differs,
// keeping the state. Stops on a capacity below 1.
void setup_db(db_hash& t, std::int32_t capacity);
// Computes the layout only and moves state 1 to 2 (no slots: setup_db is still needed).
void align_db(db_hash& t);
// The state check of the record operations: stops with the two state lines when the state is not
// wanted (at_least: not wanted or more), naming routine.
void check_status(const db_hash& t, std::int32_t wanted, std::string_view routine, bool at_least = false);
// Prints the state, the field declarations, the index and the counters on standard output.
void print_db_status(const db_hash& t);

// ---- Records, lookup and printing ----

// Packs text as an n-word key: trailing blanks removed, blank-padded or cut to 4n characters.
void pack_text(std::string_view text, std::int32_t n, std::int32_t* words);
// The 4n characters of n packed words.
std::string unpack_text(const std::int32_t* words, std::int32_t n);

// Inserts a value into the named field of the current record; a value of the index field finds
// or creates the record of that key instead (insert_key). Stops below state 2, on an unknown
// field or one of another type, and on a non-index field while there is no current record.
void insert_el_char(db_hash& t, std::string_view field, std::string_view value);
void insert_el_int(db_hash& t, std::string_view field, std::int32_t value);
void insert_el_real(db_hash& t, std::string_view field, float value);
inline void insert_el(db_hash& t, std::string_view field, std::string_view value) { insert_el_char(t, field, value); }
inline void insert_el(db_hash& t, std::string_view field, const char* value) { insert_el_char(t, field, value); }
inline void insert_el(db_hash& t, std::string_view field, std::int32_t value) { insert_el_int(t, field, value); }
inline void insert_el(db_hash& t, std::string_view field, float value) { insert_el_real(t, field, value); }

// Finds or creates the record of the key words and makes it current; grows the table to twice
// its slots when more than 70 % are filled. Needs state 2 exactly.
void insert_key(db_hash& t, std::span<const std::int32_t> key);

// Lookups: true when the key is present; current becomes its slot, or 0. Need state 2 exactly.
bool find_rec(db_hash& t, std::string_view key);
bool find_rec_int(db_hash& t, std::int32_t key);
bool find_rec_real(db_hash& t, float key);
bool find_rec_words(db_hash& t, std::span<const std::int32_t> key);

// Reads the named field of the current record. Need state 2 exactly; stop on an unknown field,
// one of another type, or no current record. get_el_char gives the field's length characters.
void get_el_char(const db_hash& t, std::string_view field, std::string& value);
void get_el_int(const db_hash& t, std::string_view field, std::int32_t& value);
void get_el_real(const db_hash& t, std::string_view field, float& value);
std::string get_el_char(const db_hash& t, std::string_view field);
std::int32_t get_el_int(const db_hash& t, std::string_view field);
float get_el_real(const db_hash& t, std::string_view field);

// The same by field number (find_field), without the look-up of the name: for loops over many
// records. Stop on a number that is no field or a field of another type.
void insert_el_char(db_hash& t, std::int32_t field, std::string_view value);
void insert_el_int(db_hash& t, std::int32_t field, std::int32_t value);
void get_el_char(const db_hash& t, std::int32_t field, std::string& value);
std::int32_t get_el_int(const db_hash& t, std::int32_t field);

// Walks the occupied slots by the first character of direction: f first, l last, n next,
// p previous. True when a record was reached (it becomes current). Another direction prints
// "move_rec: unknown direction:" and gives false. Stops below state 2.
bool move_rec(db_hash& t, std::string_view direction);

// Prints the current record on unit (standard output by default): with a format, all its words
// as integers in one write; without, its fields separated by single blanks. Below state 2 prints
// "print_entry: empty table" instead; prints nothing when there is no current record.
void print_entry(db_hash& t, std::optional<std::string_view> format = {}, int unit = 6);
// Prints every record in walk order, after a line of the field names when header is true.
void print_db(db_hash& t, std::optional<std::string_view> format = {}, int unit = 6, bool header = false);

// ---- Growth, files and sorting ----

// Rebuilds the table with capacity slots (default twice entries), re-inserting the occupied slots
// in slot order, and prints "table expanded from <old> to <new> records". Afterwards state 2.
// Stops below state 2.
void expand_db(db_hash& t, std::optional<std::int32_t> capacity = {});
// Writes the layout file (state 2 or more).
void write_setup(const db_hash& t, const std::string& file);
// Reads a layout file into the table, releasing its records; state 1 afterwards. Stops on a
// layout whose values do not describe a table (naming the file and line).
void read_setup(db_hash& t, const std::string& file);
// Writes the data file: the record count, then every occupied slot's words in slot order; text,
// or binary records when the mode starts with 'b'. Needs state 2 or more.
void write_data(const db_hash& t, const std::string& file, std::string_view mode = {});
// Allocates the table (capacity, default count / 0.8 + 2) and inserts every record of a data
// file. Needs state 1 (a layout just read); state 2 afterwards. Stops when the file holds fewer
// records than its count.
void read_data(db_hash& t, const std::string& file, std::string_view mode = {},
               std::optional<std::int32_t> capacity = {});
// Numbers the records 1, 2, ... in walk order into the named integer field; with an option
// starting with "so", sorts the table by its first field first (state 3, "table with <n>
// elements sorted").
void sort_db(db_hash& t, std::string_view field, std::optional<std::string_view> option = {});
// Sorts the records by the blank-separated field names of list (default the first field), in
// order "a" (default) or "d"; state 3 afterwards.
void sort_db_fields(db_hash& t, std::optional<std::string_view> list = {}, std::optional<std::string_view> order = {});
// The blank-separated words of text, in order, and their count.
void split_words(std::string_view text, std::vector<std::string>& words, std::int32_t& count);

// ---- The original-identifier table ----

// Module state of the keyed tables: the original-identifier table.
struct db_hash_state {
  db_hash origid; // fields OrigID (character, 25) and ren (integer), index OrigID
  void reset();
};
db_hash_state& db_state();
// Declares the original-identifier table (the caller then calls setup_db with its capacity).
void declare_origid_table();

} // namespace common
