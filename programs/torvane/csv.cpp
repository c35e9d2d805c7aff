// Comma-separated text records: item texts, scalars, vectors and matrices of every kind.
#include "csv.hpp"

#include "runtime/format.hpp"
#include "runtime/units.hpp"

namespace torvane {

namespace {

// The text a fixed field wrote into out from start on, without its leading blanks (the fields
// are right-aligned, so there are no trailing ones).
void strip_leading(std::string& out, std::size_t start) {
  // Text before start belongs to earlier items and stays untouched. With out holding "12," and
  // start 3, a ten-wide field for 7 puts nine blanks at 3 to 11; k stops at 12 and the erase
  // leaves "12,7".
  std::size_t k = start;
  while (k < out.size() && out[k] == ' ') ++k;
  out.erase(start, k - start);
}

// These overloads choose the text form by element type for the templates below. They must stay
// declared ahead of those templates, because argument-dependent lookup would not find them for
// built-in types. A std::string element converts to string_view and so takes the quoted form.
void append_item(std::string& out, std::int32_t v) { csv_append_int(out, v); }
void append_item(std::string& out, std::int64_t v) { csv_append_int(out, v); }
void append_item(std::string& out, float v) { csv_append_real(out, v); }
void append_item(std::string& out, double v) { csv_append_double(out, v); }
void append_item(std::string& out, std::string_view v) { csv_append_text(out, v); }

// One item and its separator, written in one piece.
template <class T>
void write_item(int unit, const T& v, bool last) {
  std::string out;
  append_item(out, v);
  out += last ? '\n' : ',';
  rt::write_text(unit, out);
}

// The items of v, comma-separated, the last one ending the record when last is set; the whole
// record goes to the unit in one write.
template <class T>
void write_vector(int unit, const T* v, std::size_t n, bool last) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) {
    append_item(out, v[k]);
    if (k + 1 < n) out += ',';
  }
  // A vector that does not end the record leaves a comma for the next item: 1, 2, 3 gives
  // "1,2,3,". An empty one adds no comma, so it leaves no empty item behind; with last set it
  // still ends the record.
  if (n > 0 && !last) out += ',';
  if (last) out += '\n';
  rt::write_text(unit, out);
}

// Each column becomes one record: a matrix of 2 rows and 3 columns gives three lines of two items.
// With no rows, each column still gives an empty line.
template <class T>
void write_matrix(int unit, const rt::Matrix<T>& a) {
  for (std::int64_t j = 1; j <= a.cols(); ++j) write_vector(unit, a.col(j), static_cast<std::size_t>(a.rows()), true);
}

} // namespace

void csv_append_int(std::string& out, std::int64_t v) {
  const std::size_t start = out.size();
  rt::put_i(out, v, 10);
  strip_leading(out, start);
}

void csv_append_real(std::string& out, float v) {
  const std::size_t start = out.size();
  // Widening a float to double is exact, so the conversion itself does not alter the value being
  // formatted.
  rt::put_e(out, static_cast<double>(v), 14, 6);
  strip_leading(out, start);
}

void csv_append_double(std::string& out, double v) {
  const std::size_t start = out.size();
  rt::put_e(out, v, 20, 12);
  strip_leading(out, start);
}

// Trailing blanks are dropped but leading ones are kept, and an all-blank text becomes a bare pair
// of quotes. An inner quote is doubled, so a"b followed by blanks gives "a""b".
void csv_append_text(std::string& out, std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// After items written with last false, the separator of the final one stays in front of the line
// end, as in "1,2,".
void csv_end_record(int unit) { rt::write_text(unit, "\n"); }

void csv_write_int(int unit, std::int32_t v, bool last) { write_item(unit, v, last); }
void csv_write_int(int unit, std::int64_t v, bool last) { write_item(unit, v, last); }
void csv_write_real(int unit, float v, bool last) { write_item(unit, v, last); }
void csv_write_double(int unit, double v, bool last) { write_item(unit, v, last); }
void csv_write_text(int unit, std::string_view text, bool last) { write_item(unit, text, last); }
// The record stays open here, so a later call has to end it.
void csv_write_text_item(int unit, std::string_view text) { write_item(unit, text, false); }

void csv_write_int_vector(int unit, std::span<const std::int32_t> v, bool last) { write_vector(unit, v.data(), v.size(), last); }
void csv_write_int_vector(int unit, std::span<const std::int64_t> v, bool last) { write_vector(unit, v.data(), v.size(), last); }
void csv_write_real_vector(int unit, std::span<const float> v, bool last) { write_vector(unit, v.data(), v.size(), last); }
void csv_write_double_vector(int unit, std::span<const double> v, bool last) { write_vector(unit, v.data(), v.size(), last); }
void csv_write_text_vector(int unit, std::span<const std::string> v, bool last) { write_vector(unit, v.data(), v.size(), last); }
void csv_write_text_vector(int unit, std::span<const std::string_view> v, bool last) { write_vector(unit, v.data(), v.size(), last); }

void csv_write_int_matrix(int unit, const rt::Matrix<std::int32_t>& a) { write_matrix(unit, a); }
void csv_write_real_matrix(int unit, const rt::Matrix<float>& a) { write_matrix(unit, a); }
void csv_write_double_matrix(int unit, const rt::Matrix<double>& a) { write_matrix(unit, a); }
void csv_write_text_matrix(int unit, const rt::Matrix<std::string>& a) { write_matrix(unit, a); }

} // namespace torvane
