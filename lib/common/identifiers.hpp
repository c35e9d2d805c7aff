// Alphanumeric animal identifiers of the pedigree programs: identifiers held at a fixed length,
// the missing-parent code, the length check of the words of a line, the list-line reader and the
// parent checks of a pedigree record.
//
// The identifier length (nlen) is the caller's setting (--alpha_size): every routine takes it.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr int max_id_len = 50;        // longest identifier length that can be asked for
inline constexpr int id_line_len = 500;      // characters of a pedigree or list line that are read
inline constexpr int id_word_len = id_line_len; // fields held whole, so that a long identifier is checked
inline constexpr int id_max_words = 50;      // fields a line may hold

// The identifier cut or blank-padded to nlen characters.
std::string pad_id(std::string_view id, int nlen);

// True when the identifier is made only of "0" and blanks (an empty one included): an unknown animal.
bool is_missing_id(std::string_view id);

// The missing-parent code: nlen blanks. With print set, also prints an empty line and
// " Maximum length for alphanumeric fields: " nlen, and when msglev is above 25 " Codes for missing
// parents:" and the four codes read as unknown, each quoted after four blanks.
std::string missing_parent_codes(int nlen, bool print = false, int msglev = 0);

// Returns when every word (trailing blanks ignored) has at most nlen characters. Otherwise prints
// the length report (the words padded to the longest, 10 a line, their lengths and nlen), then
// " ID too long in " where (a file and line, common::where_in), and stops.
void check_id_lengths(std::span<const std::string> words, int nlen, std::string_view where);
// The same, where naming the file and line last read on unit.
void check_id_lengths(std::span<const std::string> words, int nlen, int unit);

// The parent checks of a pedigree record: unknown identifiers (is_missing_id) become code, then an
// animal equal to its sire, an animal equal to its dam and a known sire equal to its dam are each a
// fault, after which both parents are code. With unit >= 0 each fault writes the line
// tag_prefix + tag + ' ' + animal + ' ' + sire + ' ' + dam, the identifiers as they stand when it is
// found and the tags "ID_equal_sireID", "ID_equal_damID" and "sireID_equal_damID". Returns the
// number of faults.
int check_parents(std::string& animal, std::string& sire, std::string& dam, const std::string& code,
                  std::string_view tag_prefix, int unit);

// Splits the first id_line_len characters of a record at blanks into words (held whole up to
// id_word_len characters); returns the number of fields. Stops (through nums2) on a record of more
// fields than words holds.
int split_id_record(std::string_view record, std::span<std::string> words);

// Reads the next line of the open list unit: its first word, length-checked against nlen and cut
// or padded to nlen, goes to id (an empty line gives a blank identifier). False at the end of the
// file. words is the caller's scratch (id_max_words entries). Stops on an identifier longer than
// nlen and on a line of more fields than words holds.
bool read_list_id(int unit, int nlen, std::string& id, std::span<std::string> words);

// True when nlen fits the identifier fields (at most max_id_len). Otherwise prints "     nlen: "
// nlen and "     maxnlen: " max_id_len and returns false; the caller then prints its usage.
bool id_length_fits(int nlen);

// The end of reading an identifier pedigree into a keyed table: stops with "Error in Hashing" when
// the animals numbered differ from the records of the table; otherwise prints the processor seconds
// since t0 (common::cputime), the file's name and record count, the number of animals and, when
// errors were counted, their number and the error file.
void pedigree_read_summary(std::string_view ped_file, std::int64_t records, std::int32_t animals,
                           std::int32_t table_records, float t0, std::int32_t errors, std::string_view errors_file);

} // namespace common
