// Comma-separated text records: numbers as compact text, quoted texts, one record a line.
//
// A record is built item by item on an open formatted unit; each call says whether its item is
// the last of the record. An item that is not the last is followed by a comma and the record stays
// open; the last item ends the line. Numbers are formatted as the fixed field of their kind would
// write them (integers in 10 columns, single precision as E14.6, double precision as E20.12) with
// the surrounding blanks removed; a value too wide for its field is that many asterisks. A text
// item is the text without its trailing blanks between double quotes, each quote in it doubled.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/array.hpp"

namespace torvane {

// ---- Item texts (appended to out, no separator) ----

void csv_append_int(std::string& out, std::int64_t v);  // I10: 42, or ten asterisks past 10 characters
void csv_append_real(std::string& out, float v);        // E14.6: 0.625000E+01
void csv_append_double(std::string& out, double v);     // E20.12: 0.625000000000E+01
void csv_append_text(std::string& out, std::string_view text); // "text", quotes doubled

// ---- Scalars ----

// Ends the current record without adding an item (after a comma-ended item the line ends with
// that comma).
void csv_end_record(int unit);

// One item; last ends the record, otherwise a comma follows.
void csv_write_int(int unit, std::int32_t v, bool last);
void csv_write_int(int unit, std::int64_t v, bool last);
void csv_write_real(int unit, float v, bool last);
void csv_write_double(int unit, double v, bool last);
void csv_write_text(int unit, std::string_view text, bool last);

// A text item always followed by a comma.
void csv_write_text_item(int unit, std::string_view text);

// ---- Vectors: items 1 to n-1 each followed by a comma, item n treated with last ----
// An empty vector adds no item; with last it ends the record.

void csv_write_int_vector(int unit, std::span<const std::int32_t> v, bool last = true);
void csv_write_int_vector(int unit, std::span<const std::int64_t> v, bool last = true);
void csv_write_real_vector(int unit, std::span<const float> v, bool last = true);
void csv_write_double_vector(int unit, std::span<const double> v, bool last = true);
void csv_write_text_vector(int unit, std::span<const std::string> v, bool last = true);
void csv_write_text_vector(int unit, std::span<const std::string_view> v, bool last = true);

// ---- Matrices: one complete record per column j, holding elements (1, j) to (rows, j) ----

void csv_write_int_matrix(int unit, const rt::Matrix<std::int32_t>& a);
void csv_write_real_matrix(int unit, const rt::Matrix<float>& a);
void csv_write_double_matrix(int unit, const rt::Matrix<double>& a);
void csv_write_text_matrix(int unit, const rt::Matrix<std::string>& a);

} // namespace torvane
