// Relationship-matrix files, internal: the file of one call and the free-format element reader.
#include "matrix_files_internal.hpp"

#include "common/lines.hpp"
#include "runtime/numbers.hpp"
#include "runtime/process.hpp"

namespace genomic::detail {

std::string file_name(std::string_view file) { return std::string(common::trim_right(file)); }

void stop_with(std::string_view message) {
  rt::write_line(6, message);
  rt::stop();
}

matrix_unit::matrix_unit(const std::string& name, mode m) {
  rt::OpenSpec how;
  const bool writing = m == write_text || m == write_binary;
  how.status = writing ? rt::Status::replace : rt::Status::old;
  how.form = m == write_binary || m == read_binary ? rt::Form::unformatted : rt::Form::formatted;
  how.action = writing ? rt::Action::write : rt::Action::read;
  const int u = rt::free_unit();
  rt::open(u, name, how);
  unit_ = u;
}

matrix_unit::~matrix_unit() {
  if (unit_ < 0) return;
  try {
    rt::close(unit_);
  } catch (...) {
    // Unwinding from a stop already: the run ends with that stop's status.
  }
}

void matrix_unit::close() {
  const int u = unit_;
  unit_ = -1;
  rt::close(u);
}

std::byte* put_text(std::byte* p, std::string_view s, std::size_t w) {
  const std::size_t k = std::min(s.size(), w);
  std::memcpy(p, s.data(), k);
  std::memset(p + k, ' ', w - k);
  return p + w;
}

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool all_blank(std::string_view s) {
  for (char c : s)
    if (!is_blank(c)) return false;
  return true;
}
} // namespace

// The common line: the values as plain words separated by blanks. Anything the free format treats
// specially (commas, null values, repeat counts, slashes, quotes) or a line short of values goes to
// the general reader. A word that does not read fails there as here, so a failure here is final.
bool text_elements::fast(std::string_view s, rt::ReadStatus& st) {
  std::string_view tok[5];
  std::size_t p = 0;
  for (int k = 0; k <= nint_; ++k) {
    while (p < s.size() && is_blank(s[p])) ++p;
    if (p == s.size()) return false;
    const std::size_t b = p;
    for (; p < s.size() && !is_blank(s[p]); ++p) {
      const char c = s[p];
      if (c == ',' || c == '/' || c == '*' || c == '\'' || c == '"') return false;
    }
    tok[k] = s.substr(b, p - b);
  }
  std::int32_t v[4];
  double x;
  for (int k = 0; k < nint_; ++k) {
    if (!rt::parse_int(tok[k], v[k])) {
      st = rt::ReadStatus::error;
      return true;
    }
  }
  if (!rt::parse_real(tok[nint_], x)) {
    st = rt::ReadStatus::error;
    return true;
  }
  for (int k = 0; k < nint_; ++k) ints_[k] = v[k];
  value_ = x;
  st = rt::ReadStatus::ok;
  return true;
}

rt::ReadStatus text_elements::next() {
  std::string_view l;
  if (rt::read_line_view(unit_, l) != rt::ReadStatus::ok) return rt::ReadStatus::end;
  ++line_;
  rt::ReadStatus st;
  if (fast(l, st)) return st;
  rt::ReadTarget t[5];
  for (int k = 0; k < nint_; ++k) t[k] = {rt::ReadTarget::int4, &ints_[k], 1};
  t[nint_] = {rt::ReadTarget::real8, &value_, 1};
  const std::span<const rt::ReadTarget> targets(t, static_cast<std::size_t>(nint_ + 1));
  text_.assign(l);
  for (;;) {
    st = rt::read_free_targets(std::string_view(text_), targets);
    if (st != rt::ReadStatus::end) return st;
    if (rt::read_line_view(unit_, l) != rt::ReadStatus::ok) return rt::ReadStatus::end;
    ++line_;
    // Blank lines hold no values: dropped, so that a run of them is not read again and again.
    if (all_blank(text_)) {
      text_.assign(l);
    } else {
      text_.push_back('\n');
      text_.append(l);
    }
  }
}

} // namespace genomic::detail
