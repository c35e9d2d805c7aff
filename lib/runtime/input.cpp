// Formatted input: free-format (list-directed) reads from units and texts, and fixed-format reads
// of one line with a run-time format of Iw, Fw.d, Ew.d, Aw, nX, Tc, BN, BZ and kP.
#include "units.hpp"

#include "numbers.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace rt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------------------------
// Targets, element by element

// Walks the elements of the targets in order: scalars, then every element of an array.
class Elements {
public:
  explicit Elements(std::span<const ReadTarget> t) : t_(t) { settle(); }
  bool done() const { return i_ == t_.size(); }
  ReadTarget::Kind kind() const { return t_[i_].kind; }
  void* ptr() const {
    const ReadTarget& t = t_[i_];
    switch (t.kind) {
    case ReadTarget::int4: return static_cast<std::int32_t*>(t.p) + j_;
    case ReadTarget::int8: return static_cast<std::int64_t*>(t.p) + j_;
    case ReadTarget::real4: return static_cast<float*>(t.p) + j_;
    case ReadTarget::real8: return static_cast<double*>(t.p) + j_;
    case ReadTarget::text: return static_cast<std::string*>(t.p) + j_;
    }
    return nullptr;
  }
  void next() {
    ++j_;
    settle();
  }
private:
  void settle() {
    while (i_ < t_.size() && j_ >= t_[i_].n) {
      ++i_;
      j_ = 0;
    }
  }
  std::span<const ReadTarget> t_;
  std::size_t i_ = 0;
  std::int64_t j_ = 0;
};

// Stores a free-format value into an element; false when it does not read as the element's type.
bool store(ReadTarget::Kind k, void* p, std::string_view s) {
  switch (k) {
  case ReadTarget::int4: return parse_int(s, *static_cast<std::int32_t*>(p));
  case ReadTarget::int8: return parse_int(s, *static_cast<std::int64_t*>(p));
  case ReadTarget::real4: return parse_real(s, *static_cast<float*>(p));
  case ReadTarget::real8: return parse_real(s, *static_cast<double*>(p));
  case ReadTarget::text: static_cast<std::string*>(p)->assign(s); return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Free format

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads values from lines handed out by next_line(std::string_view&) -> bool (false at the end).
template <class NextLine>
class FreeReader {
public:
  explicit FreeReader(NextLine next) : next_(next) {}

  ReadStatus read(std::span<const ReadTarget> t) {
    Elements e(t);
    if (e.done()) return fetch() ? ReadStatus::ok : ReadStatus::end; // an empty list skips a line
    for (; !e.done(); e.next()) {
      if (repeat_ > 0) {
        --repeat_;
        if (!repeat_null_ && !store(e.kind(), e.ptr(), repeat_value_)) return ReadStatus::error;
        continue;
      }
      Token k = token(e.kind() == ReadTarget::text);
      if (k == Token::end) return ReadStatus::end;
      if (k == Token::bad) return ReadStatus::error;
      if (k == Token::slash) return ReadStatus::ok; // the rest keep their values
      if (k == Token::null) continue;
      if (!store(e.kind(), e.ptr(), value_)) return ReadStatus::error;
    }
    return ReadStatus::ok;
  }

private:
  enum class Token { value, null, slash, end, bad };

  bool fetch() {
    if (!next_(line_)) return false;
    p_ = 0;
    return true;
  }

  // After a value: blanks, then one comma if there is one (a line end is a separator itself).
  void after_value() {
    while (p_ < line_.size() && is_blank(line_[p_])) ++p_;
    comma_ = p_ < line_.size() && line_[p_] == ',';
    if (comma_) ++p_;
  }

  // A quoted text from p_ (at the quote); a doubled quote stands for one. An unclosed quote takes
  // the rest of the line.
  void quoted() {
    char q = line_[p_++];
    value_.clear();
    while (p_ < line_.size()) {
      char c = line_[p_++];
      if (c == q) {
        if (p_ < line_.size() && line_[p_] == q) {
          value_.push_back(q);
          ++p_;
          continue;
        }
        break;
      }
      value_.push_back(c);
    }
  }

  // The end of a word from p_: numbers also end at a slash, texts only at blanks and commas (so
  // that a path reads as one word).
  std::size_t word_end(bool text) const {
    std::size_t q = p_;
    while (q < line_.size()) {
      char c = line_[q];
      if (is_blank(c) || c == ',' || (!text && c == '/')) break;
      ++q;
    }
    return q;
  }

  // The value from p_ into value_: a quoted text or a word.
  void item(bool text) {
    if (line_[p_] == '\'' || line_[p_] == '"') {
      quoted();
    } else {
      std::size_t e = word_end(text);
      value_.assign(line_.substr(p_, e - p_));
      p_ = e;
    }
  }

  Token token(bool text) {
    if (!started_) {
      started_ = true;
      if (!fetch()) return Token::end;
    }
    // A line end that follows a value without a comma, and the first comma after it (blank lines
    // in between), are one separator, as gfortran reads them: a line that begins with a comma does
    // not insert an empty value. Only a comma after a comma (or a comma that opens the read) is one.
    bool line_end = false;
    for (;;) {
      while (p_ < line_.size() && is_blank(line_[p_])) ++p_;
      if (p_ < line_.size()) {
        if (line_[p_] != ',' || !line_end || comma_) break;
        ++p_; // the comma joins the line end; a further line end may take one more comma
        line_end = false;
        continue;
      }
      if (!fetch()) return Token::end;
      line_end = true;
    }
    char c = line_[p_];
    if (c == ',') {
      ++p_;
      comma_ = true;
      return Token::null;
    }
    if (c == '/') {
      ++p_;
      return Token::slash;
    }
    // A repeat count r*value or r* (r null values).
    if (is_digit(c)) {
      std::size_t q = p_;
      while (q < line_.size() && is_digit(line_[q])) ++q;
      if (q < line_.size() && line_[q] == '*') {
        std::int64_t r = 0;
        auto res = std::from_chars(line_.data() + p_, line_.data() + q, r);
        if (res.ec != std::errc() || r <= 0) return Token::bad;
        p_ = q + 1;
        Token k = Token::value;
        if (p_ >= line_.size() || is_blank(line_[p_]) || line_[p_] == ',')
          k = Token::null;
        else
          item(text);
        after_value();
        repeat_ = r - 1;
        repeat_null_ = k == Token::null;
        repeat_value_ = value_;
        return k;
      }
    }
    item(text);
    after_value();
    return Token::value;
  }

  NextLine next_;
  std::string_view line_;
  std::size_t p_ = 0;
  bool started_ = false;
  bool comma_ = false; // the last value or null value was ended by a comma
  std::string value_;
  std::int64_t repeat_ = 0;
  bool repeat_null_ = false;
  std::string repeat_value_;
};

template <class NextLine>
ReadStatus read_free_with(NextLine next, std::span<const ReadTarget> t) {
  FreeReader<NextLine> r(next);
  return r.read(t);
}

// ---------------------------------------------------------------------------------------------
// Fixed format

struct Node {
  char kind = '?';      // 'I', 'F' (also E, D, G), 'A', 'X', 'T', 'L' (TLn), 'R' (TRn), '/', '(',
                        // 'B' (blank control: w = 1 for BZ, 0 for BN), 'P' (scale factor w)
  int rep = 1;
  int w = -1;           // width (-1: A without a width); count of X, TL, TR; column of T
  int d = 0;
  std::vector<Node> group;
};

// Parses a format text for input. Blanks are ignored and commas between items are optional.
class FormatParser {
public:
  explicit FormatParser(std::string_view text) {
    for (char c : text)
      if (c != ' ' && c != '\t') s_.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  bool parse(std::vector<Node>& out) {
    if (!s_.empty() && s_.front() == '(') {
      if (s_.back() != ')') return false;
      s_ = s_.substr(1, s_.size() - 2);
    }
    return list(out) && p_ == s_.size();
  }

private:
  bool number(int& v) {
    if (p_ >= s_.size() || !is_digit(s_[p_])) return false;
    long x = 0;
    while (p_ < s_.size() && is_digit(s_[p_])) {
      x = x * 10 + (s_[p_++] - '0');
      if (x > 1000000000) return false;
    }
    v = static_cast<int>(x);
    return true;
  }
  bool list(std::vector<Node>& out) {
    while (p_ < s_.size() && s_[p_] != ')') {
      if (s_[p_] == ',') {
        ++p_;
        continue;
      }
      Node n;
      if (!item(n)) return false;
      out.push_back(std::move(n));
    }
    return true;
  }
  bool item(Node& n) {
    int r = -1;
    bool sign = false, negative = false;
    if (s_[p_] == '+' || s_[p_] == '-') { // only a scale factor takes a sign
      sign = true;
      negative = s_[p_++] == '-';
      if (p_ >= s_.size() || !is_digit(s_[p_])) return false;
    }
    if (is_digit(s_[p_]) && !number(r)) return false;
    if (p_ >= s_.size()) return false;
    if (s_[p_] == 'P') {
      ++p_;
      if (r < 0) return false;
      n.kind = 'P';
      n.w = negative ? -r : r;
      return true;
    }
    if (sign || r == 0) return false;
    char c = s_[p_++];
    switch (c) {
    case '(':
      n.kind = '(';
      if (!list(n.group) || p_ >= s_.size() || s_[p_] != ')') return false;
      ++p_;
      break;
    case 'I':
      n.kind = 'I';
      if (!number(n.w) || n.w == 0) return false;
      if (p_ < s_.size() && s_[p_] == '.') {
        ++p_;
        int m;
        if (!number(m)) return false;
      }
      break;
    case 'F': case 'E': case 'D': case 'G':
      n.kind = 'F';
      if (!number(n.w) || n.w == 0) return false;
      if (p_ < s_.size() && s_[p_] == '.') {
        ++p_;
        if (!number(n.d)) return false;
      } else if (c != 'G') {
        return false;
      }
      if (c != 'F' && p_ < s_.size() && s_[p_] == 'E') { // exponent width: no meaning on input
        ++p_;
        int e;
        if (!number(e)) return false;
      }
      break;
    case 'A':
      n.kind = 'A';
      if (p_ < s_.size() && is_digit(s_[p_]) && (!number(n.w) || n.w == 0)) return false;
      break;
    case 'X':
      n.kind = 'X';
      n.w = r < 0 ? 1 : r;
      r = 1;
      break;
    case 'T':
      n.kind = 'T';
      if (p_ < s_.size() && (s_[p_] == 'L' || s_[p_] == 'R')) n.kind = s_[p_++];
      if (!number(n.w) || (n.kind == 'T' && n.w == 0)) return false;
      break;
    case '/':
      n.kind = '/';
      break;
    case 'B':
      if (r >= 0 || p_ >= s_.size() || (s_[p_] != 'N' && s_[p_] != 'Z')) return false;
      n.kind = 'B';
      n.w = s_[p_++] == 'Z';
      break;
    default:
      return false;
    }
    n.rep = r < 0 ? 1 : r;
    return true;
  }

  std::string s_;
  std::size_t p_ = 0;
};

// Integer field; an all-blank field reads as 0. Leading blanks are skipped; later blanks are
// ignored (BN, the default) or read as zeros (bz, the BZ descriptor).
template <class I>
bool field_int(std::string_view f, I& v, bool bz) {
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool neg = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) neg = f[i++] == '-';
  using U = std::make_unsigned_t<I>;
  const U limit = neg ? U(std::numeric_limits<I>::max()) + 1 : U(std::numeric_limits<I>::max());
  U x = 0;
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (c == ' ') {
      if (!bz) continue;
      c = '0';
    }
    if (!is_digit(c)) return false;
    U dgt = U(c - '0');
    if (x > (limit - dgt) / 10) return false;
    x = x * 10 + dgt;
  }
  v = neg ? static_cast<I>(U(0) - x) : static_cast<I>(x);
  return true;
}

// Real field, d implied decimals without a point; blanks as in field_int. A scale factor k divides
// a value written without an exponent by 10^k (it is appended as the exponent -k); a value with an
// exponent is read as it stands.
template <class R>
bool field_real(std::string_view f, int d, R& v, bool bz, int scale) {
  char small[64];
  std::string large;
  char* t = small;
  if (f.size() + 16 > sizeof small) {
    large.resize(f.size() + 16);
    t = large.data();
  }
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  for (; i < f.size(); ++i) {
    if (f[i] != ' ') t[n++] = f[i];
    else if (bz) t[n++] = '0';
  }
  if (n == 0 || (n == 1 && (t[0] == '+' || t[0] == '-'))) {
    v = 0;
    return true;
  }
  if (scale != 0) {
    bool digit = false, exponent = false;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = t[k];
      if (is_digit(c)) digit = true;
      else if (c != '.' && !(k == 0 && (c == '+' || c == '-'))) exponent = true; // also inf, nan
    }
    if (digit && !exponent) {
      t[n++] = 'E';
      const auto r = std::to_chars(t + n, t + n + 12, -scale);
      n = static_cast<std::size_t>(r.ptr - t);
    }
  }
  return parse_real(std::string_view(t, n), v, d);
}

class FixedReader {
public:
  FixedReader(std::string_view line, std::span<const ReadTarget> t) : line_(line), e_(t) {}

  // Runs the format once: error on a field that does not read or a type that does not match the
  // descriptor; end when targets are left as the format ends or meets a slash (a one-line read has
  // no next record).
  ReadStatus run(const std::vector<Node>& f) {
    if (!walk(f)) return ReadStatus::error;
    return e_.done() ? ReadStatus::ok : ReadStatus::end;
  }

private:
  std::string_view field(int w) {
    std::size_t a = pos_;
    pos_ += static_cast<std::size_t>(w);
    if (a >= line_.size()) return {};
    return line_.substr(a, std::min<std::size_t>(w, line_.size() - a));
  }

  bool walk(const std::vector<Node>& f) {
    for (const Node& n : f) {
      for (int r = 0; r < n.rep; ++r) {
        switch (n.kind) {
        case '(':
          if (!walk(n.group)) return false;
          if (ended_) return true;
          break;
        case 'X': case 'R': pos_ += static_cast<std::size_t>(n.w); break;
        case 'L': pos_ -= std::min<std::size_t>(pos_, static_cast<std::size_t>(n.w)); break;
        case 'T': pos_ = static_cast<std::size_t>(n.w - 1); break;
        case '/':
          ended_ = true;
          return true;
        case 'B': blank_zero_ = n.w == 1; break;
        case 'P': scale_ = n.w; break;
        default:
          if (e_.done()) return true;
          if (!data(n)) return false;
          e_.next();
        }
      }
    }
    return true;
  }
  bool data(const Node& n) {
    ReadTarget::Kind k = e_.kind();
    void* p = e_.ptr();
    if (n.kind == 'A') {
      if (k != ReadTarget::text) return false;
      auto& s = *static_cast<std::string*>(p);
      if (n.w < 0) { // the rest of the line
        s.assign(pos_ < line_.size() ? line_.substr(pos_) : std::string_view());
        pos_ = std::max(pos_, line_.size());
      } else {
        s.assign(field(n.w));
        s.resize(static_cast<std::size_t>(n.w), ' '); // past the end of the line reads as blanks
      }
      return true;
    }
    std::string_view f = field(n.w);
    if (n.kind == 'I') {
      if (k == ReadTarget::int4) return field_int(f, *static_cast<std::int32_t*>(p), blank_zero_);
      if (k == ReadTarget::int8) return field_int(f, *static_cast<std::int64_t*>(p), blank_zero_);
      return false;
    }
    if (k == ReadTarget::real4) return field_real(f, n.d, *static_cast<float*>(p), blank_zero_, scale_);
    if (k == ReadTarget::real8) return field_real(f, n.d, *static_cast<double*>(p), blank_zero_, scale_);
    return false;
  }

  std::string_view line_;
  Elements e_;
  std::size_t pos_ = 0;
  bool ended_ = false; // a slash: the record ends here
  bool blank_zero_ = false; // BZ in force: blanks inside a number field are zeros
  int scale_ = 0;           // kP in force
};

} // namespace

ReadStatus read_free_targets(int unit, std::span<const ReadTarget> t) {
  return read_free_with([unit](std::string_view& l) { return read_line_view(unit, l) == ReadStatus::ok; }, t);
}

ReadStatus read_free_targets(std::string_view text, std::span<const ReadTarget> t) {
  std::size_t p = 0;
  auto next = [&text, &p](std::string_view& l) {
    if (p >= text.size()) return false;
    std::size_t e = text.find('\n', p);
    if (e == std::string_view::npos) e = text.size();
    l = text.substr(p, e - p);
    p = e + 1;
    return true;
  };
  return read_free_with(next, t);
}

ReadStatus read_fixed_targets(std::string_view line, std::string_view format, std::span<const ReadTarget> t) {
  // The same format is usually read line after line: keep the last parse.
  thread_local std::string last_text;
  thread_local std::vector<Node> last_nodes;
  thread_local bool last_ok = false;
  if (last_text != format || last_nodes.empty()) {
    last_nodes.clear();
    last_ok = FormatParser(format).parse(last_nodes);
    last_text.assign(format);
  }
  if (!last_ok) return ReadStatus::error;
  FixedReader r(line, t);
  return r.run(last_nodes);
}

} // namespace rt
