// Comparison of program outputs with kept outputs, numbers read as numbers (tests/scripts/
// example-outputs runs it). OpenBLAS picks its kernels by processor, so sums and inverses differ in
// their last bits from one machine to another; everything else must stay the same.
//
// Two text files agree when they have the same lines and each pair of lines the same tokens: text
// exactly, integers (digits without a point or an exponent) exactly, and each pair of other numbers
// a, b within
//   tol = max(one unit of the last printed digit of a and of b,
//             1e-9 * max(|a|, |b|)        when either is printed with 15 or more significant digits,
//             1e-11)                      (absolute, for values that are zero up to rounding)
// The blanks between tokens are exact too, except beside a number whose text differs (a fixed
// width gives a minus sign or an exponent form its blanks). A number is a run of digits with an
// optional sign, point and exponent that stands alone: "n2", "1_5348686" and "Sft1e3.R" are text.
//
// Large files are kept as summaries: per block of lines (up to 256, closed after 128 numbers that
// are not integers) a hash of the text with those numbers left out, their count, three sums of them (plain, of magnitudes and weighted by the
// position in the block) and the sum of their tolerances. Two summaries agree when the hashes and
// counts are equal and each sum within the two tolerance sums; one number off by more than the
// block's tolerance sum fails it.
//
// Binary record files (a 4-byte length before and after each record) are read by a layout into one
// text line a record: integers as integers, doubles with 17 digits, 4-byte reals with 7.
//
//   compare_outputs dump LAYOUT FILE         the records of FILE as text, on standard output
//   compare_outputs summary FILE             the summary of the text file FILE
//   compare_outputs compare [-v] KEPT NEW    two files, or two folders file by file (FILE.summary
//                                            files as summaries); -v: the largest relative and
//                                            absolute differences of each file
// Exit status: 0 agree, 1 differ, 2 a file that does not read or a layout that does not fit.
//
// A LAYOUT is sections separated by ';'. A section is an optional tag and a colon, then record
// patterns separated by '|': fields i4, i8, u8, f4, f8, or a alone (the record as text); a last field
// followed by "..." repeats to the end of the record; a pattern followed by '*' takes every next
// record that fits it. A record whose text (trailing blanks dropped) is the tag of a section starts
// that section. Example: "i4 i4 i4 | i4 i4 i4 f8 * | i4 i4 | f8..." or "Head: i4 f8; Gpy: f8... *".
#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double rel_tol = 1e-9;       // on numbers printed with long_digits or more
constexpr int long_digits = 15;
constexpr double abs_tol = 1e-11;      // numbers that are zero up to rounding
// One unit of the last digit, with the rounding of the difference of two doubles.
double unit_tol(double unit, double magnitude) { return unit * (1 + 1e-6) + 8 * DBL_EPSILON * magnitude; }
constexpr std::size_t block_numbers = 128, block_lines = 256;  // summary blocks
constexpr std::size_t max_reports = 10;                        // differences listed per file

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw failure("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      v.push_back(text.substr(at));
      break;
    }
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

std::string shown(std::string_view s) {
  constexpr std::size_t most = 160;
  std::string t(s.substr(0, most));
  if (s.size() > most) t += "...";
  return "\"" + t + "\"";
}

std::string num(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3g", x);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Tokens of a line

struct token {
  std::string blanks;  // before the token
  std::string text;
  bool number = false, real = false;  // real: a number with a point or an exponent
  double value = 0, unit = 0;
  int digits = 0;  // significant digits printed
};

struct line_tokens {
  std::vector<token> t;
  std::string tail;  // blanks after the last token
};

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// The length of the number that starts at i of s (0 if none) and its fields.
std::size_t number_at(std::string_view s, std::size_t i, token& t) {
  if (i > 0 && word(s[i - 1])) return 0;
  std::size_t j = i;
  if (s[j] == '+' || s[j] == '-') ++j;
  const std::size_t int0 = j;
  while (j < s.size() && digit(s[j])) ++j;
  const std::size_t nint = j - int0;
  std::size_t frac0 = j, nfrac = 0;
  bool point = false, exponent = false;
  if (j < s.size() && s[j] == '.') {
    point = true;
    frac0 = ++j;
    while (j < s.size() && digit(s[j])) ++j;
    nfrac = j - frac0;
  }
  if (nint + nfrac == 0) return 0;
  int exp = 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && digit(s[k])) {
      const std::size_t e0 = k;
      while (k < s.size() && digit(s[k])) ++k;
      std::string_view e = s.substr(e0, k - e0);
      std::from_chars(e.data(), e.data() + e.size(), exp);
      if (s[j + 1] == '-') exp = -exp;
      exponent = true;
      j = k;
    }
  }
  if (j < s.size() && word(s[j])) return 0;
  std::string_view text = s.substr(i, j - i);
  std::string_view body = text.front() == '+' ? text.substr(1) : text;
  double v = 0;
  if (std::from_chars(body.data(), body.data() + body.size(), v).ec != std::errc()) return 0;
  t.text = std::string(text);
  t.number = true;
  t.real = point || exponent;
  t.value = v;
  int sig = 0;
  bool lead = true;
  for (std::size_t k = int0; k < frac0 + nfrac; ++k) {
    if (!digit(s[k])) continue;
    if (lead && s[k] == '0') continue;
    lead = false;
    ++sig;
  }
  t.digits = sig;
  t.unit = std::pow(10.0, exp - static_cast<int>(nfrac));
  return j - i;
}

line_tokens tokens_of(std::string_view s) {
  line_tokens L;
  std::string blanks;
  std::size_t i = 0;
  bool in_text = false;  // the last token is text that the next character may continue
  while (i < s.size()) {
    if (blank(s[i])) {
      blanks += s[i++];
      in_text = false;
      continue;
    }
    token t;
    if (std::size_t n = number_at(s, i, t)) {
      t.blanks = std::move(blanks);
      blanks.clear();
      L.t.push_back(std::move(t));
      i += n;
      in_text = false;
      continue;
    }
    if (!in_text) {
      token x;
      x.blanks = std::move(blanks);
      blanks.clear();
      L.t.push_back(std::move(x));
      in_text = true;
    }
    L.t.back().text += s[i++];
  }
  L.tail = std::move(blanks);
  return L;
}

// The tolerance of one printed number alone (a summary adds them up).
double tolerance_of(const token& t) {
  double tol = std::max(unit_tol(t.unit, std::abs(t.value)), abs_tol);
  if (t.digits >= long_digits) tol = std::max(tol, rel_tol * std::abs(t.value));
  return tol;
}

double tolerance_of(const token& a, const token& b) {
  const double m = std::max(std::abs(a.value), std::abs(b.value));
  double tol = std::max({unit_tol(a.unit, m), unit_tol(b.unit, m), abs_tol});
  if (a.digits >= long_digits || b.digits >= long_digits)
    tol = std::max(tol, rel_tol * m);
  return tol;
}

// The largest relative and absolute differences seen in a file and where.
struct spread {
  double rel = 0, abs = 0;
  std::string rel_at, abs_at;
  void see(double a, double b, double scale, const std::string& w) {
    const double d = std::abs(a - b), r = scale == 0 ? 0 : d / scale;
    if (r > rel) {
      rel = r;
      rel_at = w;
    }
    if (d > abs) {
      abs = d;
      abs_at = w;
    }
  }
  std::string text() const {
    if (abs == 0) return "no number differs";
    return "largest relative difference " + num(rel) + " at " + rel_at + ", largest absolute " + num(abs) + " at " + abs_at;
  }
};

// The first difference of two lines, empty when they agree.
std::string line_difference(const std::string& a, const std::string& b, spread& s, const std::string& where) {
  if (a == b) return {};
  const line_tokens A = tokens_of(a), B = tokens_of(b);
  auto numbers = [](const line_tokens& L) {
    return std::count_if(L.t.begin(), L.t.end(), [](const token& t) { return t.number; });
  };
  const auto context = ": kept " + shown(a) + ", written " + shown(b);
  if (numbers(A) != numbers(B))
    return std::to_string(numbers(A)) + " numbers kept, " + std::to_string(numbers(B)) + " written" + context;
  if (A.t.size() != B.t.size()) return "text differs" + context;
  std::string out;
  int nth = 0;
  auto moved = [&](std::size_t k) {  // a number beside blanks k whose text differs
    auto differs = [&](std::size_t m) { return m < A.t.size() && A.t[m].real && A.t[m].text != B.t[m].text; };
    return differs(k) || (k > 0 && differs(k - 1));
  };
  for (std::size_t k = 0; k < A.t.size(); ++k) {
    const token &x = A.t[k], &y = B.t[k];
    if (x.number) ++nth;
    if (x.number != y.number || (!(x.real && y.real) && x.text != y.text))
      return (x.number && y.number ? "integer " + std::to_string(nth) + " differs" : "text differs") + context;
    if (x.real && x.text != y.text) {
      const double d = std::abs(x.value - y.value), tol = tolerance_of(x, y);
      s.see(x.value, y.value, std::max(std::abs(x.value), std::abs(y.value)), where);
      if (!(d <= tol) && out.empty())
        out = "number " + std::to_string(nth) + " differs: kept " + x.text + ", written " + y.text + " (difference " +
              num(d) + ", allowed " + num(tol) + ")";
    }
    if (x.blanks != y.blanks && !moved(k) && out.empty()) out = "spacing differs" + context;
  }
  if (A.tail != B.tail && !moved(A.t.size()) && out.empty()) out = "spacing differs" + context;
  return out;
}

// Prints the differences of two text files under the name; false when they differ.
bool compare_text(const std::string& name, const std::string& kept, const std::string& written, spread& s) {
  const std::vector<std::string> a = lines_of(kept), b = lines_of(written);
  std::size_t reported = 0, differing = 0;
  auto report = [&](const std::string& m) {
    ++differing;
    if (reported < max_reports) {
      std::cout << m << "\n";
      ++reported;
    }
  };
  if (a.size() != b.size())
    report(name + ": " + std::to_string(a.size()) + " lines kept, " + std::to_string(b.size()) + " written");
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const std::string where = name + ":" + std::to_string(i + 1);
    std::string d = line_difference(a[i], b[i], s, where);
    if (!d.empty()) report(where + ": " + d);
  }
  const bool nl_a = !kept.empty() && kept.back() == '\n', nl_b = !written.empty() && written.back() == '\n';
  if (nl_a != nl_b) report(name + ": the last line ends " + (nl_a ? "with" : "without") + " a line break in the kept file");
  if (differing > reported) std::cout << name << ": " << differing - reported << " more differences\n";
  return differing == 0;
}

// ---------------------------------------------------------------------------------------------
// Summaries

struct block {
  std::size_t first = 0, last = 0, count = 0;
  std::uint64_t hash = 0;
  double sum = 0, abs_sum = 0, weighted = 0, tol = 0;
};

constexpr std::uint64_t fnv_basis = 14695981039346656037ull;
std::uint64_t fnv1a(std::uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

const char* const summary_header =
    "summary: per block of lines the first and last line, a hash of the text and integers, the count, the sum, the "
    "sum of magnitudes and the position-weighted sum of the other numbers, and the sum of their tolerances";

std::string summary_of(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<block> blocks;
  std::vector<double> values, tols;
  block b;
  b.hash = fnv_basis;
  auto close = [&](std::size_t last) {
    b.last = last;
    b.count = values.size();
    long double s = 0, a = 0, w = 0, t = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const long double pos = static_cast<long double>(k + 1) / static_cast<long double>(values.size());
      s += values[k];
      a += std::abs(values[k]);
      w += pos * values[k];
      t += tols[k];
    }
    b.sum = static_cast<double>(s);
    b.abs_sum = static_cast<double>(a);
    b.weighted = static_cast<double>(w);
    b.tol = static_cast<double>(t);
    blocks.push_back(b);
    values.clear();
    tols.clear();
    b = block{};
    b.hash = fnv_basis;
  };
  std::size_t lines_in = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines_in == 0) b.first = i + 1;
    const line_tokens L = tokens_of(lines[i]);
    // The line without its non-integer numbers and the blanks beside them.
    std::string skel;
    for (std::size_t k = 0; k < L.t.size(); ++k) {
      const token& t = L.t[k];
      if (!t.real && !(k > 0 && L.t[k - 1].real)) skel += t.blanks;
      if (t.real) {
        skel += '\x01';
        values.push_back(t.value);
        tols.push_back(tolerance_of(t));
      } else {
        skel += t.text;
      }
    }
    if (L.t.empty() || !L.t.back().real) skel += L.tail;
    skel += '\n';
    b.hash = fnv1a(b.hash, skel);
    if (++lines_in >= block_lines || values.size() >= block_numbers) {
      close(i + 1);
      lines_in = 0;
    }
  }
  if (lines_in > 0) close(lines.size());
  std::string out = summary_header;
  out += "\nlines " + std::to_string(lines.size()) + (text.empty() || text.back() == '\n' ? "" : " (no final line break)") + "\n";
  char buf[256];
  for (const block& x : blocks) {
    std::snprintf(buf, sizeof buf, "%zu-%zu %016llx %zu %.17g %.17g %.17g %.17g\n", x.first, x.last,
                  static_cast<unsigned long long>(x.hash), x.count, x.sum, x.abs_sum, x.weighted, x.tol);
    out += buf;
  }
  return out;
}

struct summary {
  std::string header, lines;
  std::vector<block> blocks;
};

summary parse_summary(const std::string& name, const std::string& text) {
  summary s;
  std::vector<std::string> L = lines_of(text);
  if (L.size() < 2 || L[0] != summary_header) throw failure(name + ": not a summary");
  s.lines = L[1];
  for (std::size_t i = 2; i < L.size(); ++i) {
    block b;
    unsigned long long h = 0;
    if (std::sscanf(L[i].c_str(), "%zu-%zu %llx %zu %lg %lg %lg %lg", &b.first, &b.last, &h, &b.count, &b.sum,
                    &b.abs_sum, &b.weighted, &b.tol) != 8)
      throw failure(name + ":" + std::to_string(i + 1) + ": not a block line of a summary");
    b.hash = h;
    s.blocks.push_back(b);
  }
  return s;
}

bool compare_summaries(const std::string& name, const std::string& kept, const std::string& written, spread& sp) {
  const summary a = parse_summary(name + " (kept)", kept), b = parse_summary(name, written);
  std::size_t differing = 0;
  auto report = [&](const std::string& m) {
    if (differing++ < max_reports) std::cout << m << "\n";
  };
  if (a.lines != b.lines) report(name + ": " + a.lines + " kept, " + b.lines + " written");
  for (std::size_t i = 0; i < std::min(a.blocks.size(), b.blocks.size()); ++i) {
    const block &x = a.blocks[i], &y = b.blocks[i];
    const std::string where = name + ": lines " + std::to_string(x.first) + "-" + std::to_string(x.last);
    if (x.first != y.first || x.last != y.last || x.count != y.count) {
      report(where + ": the blocks differ (written: lines " + std::to_string(y.first) + "-" + std::to_string(y.last) + ", " +
             std::to_string(y.count) + " numbers against " + std::to_string(x.count) + ")");
      continue;
    }
    if (x.hash != y.hash) {
      report(where + ": text or integers differ");
      continue;
    }
    const double tol = x.tol + y.tol;
    const double sums[3][2] = {{x.sum, y.sum}, {x.abs_sum, y.abs_sum}, {x.weighted, y.weighted}};
    const char* what[3] = {"sum", "sum of magnitudes", "weighted sum"};
    for (int k = 0; k < 3; ++k) {
      const double d = std::abs(sums[k][0] - sums[k][1]);
      sp.see(sums[k][0], sums[k][1], std::max(x.abs_sum, y.abs_sum), where);
      const double slack = 1e-13 * std::max(x.abs_sum, y.abs_sum);
      if (!(d <= tol + slack)) {
        report(where + ": numbers differ: " + what[k] + " kept " + num(sums[k][0]) + ", written " + num(sums[k][1]) +
               " (difference " + num(d) + ", allowed " + num(tol + slack) + ")");
        break;
      }
    }
  }
  if (a.blocks.size() != b.blocks.size())
    report(name + ": " + std::to_string(a.blocks.size()) + " blocks kept, " + std::to_string(b.blocks.size()) + " written");
  if (differing > max_reports) std::cout << name << ": " << differing - max_reports << " more differences\n";
  return differing == 0;
}

// ---------------------------------------------------------------------------------------------
// Binary record files

struct field {
  char kind = 'f';  // i, u, f or a
  int size = 8;
  bool repeat = false;  // to the end of the record
};

struct pattern {
  std::vector<field> fields;
  bool many = false;  // every next record that fits
  std::string text;
  bool fits(std::size_t n) const {
    std::size_t fixed = 0;
    for (const field& f : fields)
      if (!f.repeat && f.kind != 'a') fixed += static_cast<std::size_t>(f.size);
    if (fields.size() == 1 && fields[0].kind == 'a') return true;
    if (!fields.empty() && fields.back().repeat)
      return n >= fixed && (n - fixed) % static_cast<std::size_t>(fields.back().size) == 0;
    return n == fixed;
  }
};

struct section {
  std::string tag;
  std::vector<pattern> records;
};

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::vector<std::string> split(std::string_view s, char c) {
  std::vector<std::string> v;
  std::size_t at = 0;
  for (;;) {
    std::size_t k = s.find(c, at);
    v.emplace_back(s.substr(at, k == std::string_view::npos ? std::string_view::npos : k - at));
    if (k == std::string_view::npos) return v;
    at = k + 1;
  }
}

std::vector<section> parse_layout(const std::string& layout) {
  std::vector<section> out;
  for (const std::string& sec : split(layout, ';')) {
    section S;
    std::string body = sec;
    if (std::size_t c = sec.find(':'); c != std::string::npos) {
      S.tag = trim(sec.substr(0, c));
      body = sec.substr(c + 1);
    }
    for (const std::string& rec : split(body, '|')) {
      pattern p;
      p.text = trim(rec);
      std::istringstream in(p.text);
      std::string w;
      while (in >> w) {
        if (w == "*") {
          p.many = true;
          continue;
        }
        if (!p.fields.empty() && p.fields.back().repeat) throw failure("layout \"" + layout + "\": a field after \"...\"");
        field f;
        if (w.size() > 3 && w.ends_with("...")) {
          f.repeat = true;
          w.resize(w.size() - 3);
        }
        if (w == "a") {
          f.kind = 'a';
          f.size = 1;
        } else if (w == "i4" || w == "i8" || w == "u8" || w == "f4" || w == "f8") {
          f.kind = w[0];
          f.size = w[1] - '0';
        } else {
          throw failure("layout \"" + layout + "\": unknown field \"" + w + "\"");
        }
        p.fields.push_back(f);
      }
      if (p.fields.empty()) throw failure("layout \"" + layout + "\": a record without fields");
      if (p.fields.size() > 1 && std::any_of(p.fields.begin(), p.fields.end(), [](const field& f) { return f.kind == 'a'; }))
        throw failure("layout \"" + layout + "\": a text field with others");
      S.records.push_back(std::move(p));
    }
    out.push_back(std::move(S));
  }
  return out;
}

void put_field(std::string& out, const field& f, const unsigned char* p) {
  char buf[40];
  switch (f.kind) {
    case 'i':
      if (f.size == 4) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        std::snprintf(buf, sizeof buf, " %d", v);
      } else {
        std::int64_t v;
        std::memcpy(&v, p, 8);
        std::snprintf(buf, sizeof buf, " %lld", static_cast<long long>(v));
      }
      break;
    case 'u': {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      std::snprintf(buf, sizeof buf, " %llu", static_cast<unsigned long long>(v));
      break;
    }
    default:
      if (f.size == 4) {
        float v;
        std::memcpy(&v, p, 4);
        std::snprintf(buf, sizeof buf, " %.6e", static_cast<double>(v));
      } else {
        double v;
        std::memcpy(&v, p, 8);
        std::snprintf(buf, sizeof buf, " %.16e", v);
      }
  }
  out += buf;
}

std::string dump_records(const std::string& layout, const fs::path& file) {
  const std::vector<section> sections = parse_layout(layout);
  const std::string data = read_file(file);
  const std::string name = file.filename().string();
  std::string out;
  // Records before any tag belong to the section without a tag.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t at = 0, rec = 0, s = none, k = 0;
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i].tag.empty() && s == none) s = i;
  std::string record;
  auto len_at = [&](std::size_t p) {
    std::int32_t n;
    std::memcpy(&n, data.data() + p, 4);
    return n;
  };
  while (at < data.size()) {
    // One record, its sub-records joined.
    record.clear();
    for (;;) {
      if (data.size() - at < 4) throw failure(name + ": a short record length after record " + std::to_string(rec));
      const std::int32_t lead = len_at(at);
      const std::size_t n = static_cast<std::size_t>(lead < 0 ? -static_cast<std::int64_t>(lead) : lead);
      if (data.size() - at - 4 < n + 4) throw failure(name + ": record " + std::to_string(rec + 1) + " is cut short");
      const std::int32_t trail = len_at(at + 4 + n);
      if (static_cast<std::size_t>(trail < 0 ? -static_cast<std::int64_t>(trail) : trail) != n)
        throw failure(name + ": record " + std::to_string(rec + 1) + " has lengths that do not match");
      record.append(data, at + 4, n);
      at += 8 + n;
      if (lead >= 0) break;
    }
    ++rec;
    const std::string txt = trim(record);
    bool printable = std::all_of(record.begin(), record.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (printable && !txt.empty()) {
      auto it = std::find_if(sections.begin(), sections.end(), [&](const section& x) { return x.tag == txt; });
      if (it != sections.end()) {
        s = static_cast<std::size_t>(it - sections.begin());
        k = 0;
        out += "tag " + txt + "\n";
        continue;
      }
    }
    if (s == none) throw failure(name + ": record " + std::to_string(rec) + " comes before the first tag");
    const section& S = sections[s];
    while (k < S.records.size() && S.records[k].many && !S.records[k].fits(record.size())) ++k;
    if (k >= S.records.size())
      throw failure(name + ": record " + std::to_string(rec) + " (" + std::to_string(record.size()) +
                    " bytes) is beyond the layout of section \"" + S.tag + "\"");
    const pattern& P = S.records[k];
    if (!P.fits(record.size()))
      throw failure(name + ": record " + std::to_string(rec) + " (" + std::to_string(record.size()) +
                    " bytes) does not fit \"" + P.text + "\"");
    if (!P.many) ++k;
    const auto* p = reinterpret_cast<const unsigned char*>(record.data());
    std::string line = "record";
    if (P.fields.size() == 1 && P.fields[0].kind == 'a') {
      if (!printable) throw failure(name + ": record " + std::to_string(rec) + " is not text");
      line += " " + record;
    } else {
      std::size_t off = 0;
      for (const field& f : P.fields)
        do {
          if (off >= record.size()) break;
          put_field(line, f, p + off);
          off += static_cast<std::size_t>(f.size);
        } while (f.repeat);
    }
    out += line + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> v;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) v.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(v.begin(), v.end());
  return v;
}

int compare(const fs::path& kept, const fs::path& written, bool verbose) {
  std::vector<std::pair<std::string, std::string>> pairs;  // names relative to the two roots
  bool same = true;
  if (fs::is_directory(kept) && fs::is_directory(written)) {
    const std::vector<std::string> a = files_under(kept), b = files_under(written);
    std::vector<std::string> only_a, only_b;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
    for (const auto& f : only_a) std::cout << f << ": kept, not written\n";
    for (const auto& f : only_b) std::cout << f << ": written, not kept\n";
    same = only_a.empty() && only_b.empty();
    for (const auto& f : a)
      if (std::binary_search(b.begin(), b.end(), f)) pairs.emplace_back(f, f);
  } else {
    if (!fs::is_regular_file(kept)) throw failure("cannot read " + kept.string());
    if (!fs::is_regular_file(written)) throw failure("cannot read " + written.string());
    pairs.emplace_back("", written.string());
  }
  for (const auto& [rel, name] : pairs) {
    const fs::path a = rel.empty() ? kept : kept / rel, b = rel.empty() ? written : written / rel;
    const std::string x = read_file(a), y = read_file(b);
    spread s;
    const bool ok = name.ends_with(".summary") ? compare_summaries(name, x, y, s) : compare_text(name, x, y, s);
    same = same && ok;
    if (verbose && x != y)
      std::cout << name << ": " << s.text()
                << (name.ends_with(".summary") ? " (block sums, relative to the sum of magnitudes)" : "") << "\n";
  }
  return same ? 0 : 1;
}

int usage() {
  std::cerr << "usage: compare_outputs dump LAYOUT FILE | summary FILE | compare [-v] KEPT WRITTEN\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 3 && a[0] == "dump") {
      std::cout << dump_records(a[1], a[2]);
      return 0;
    }
    if (a.size() == 2 && a[0] == "summary") {
      std::cout << summary_of(read_file(a[1]));
      return 0;
    }
    if (!a.empty() && a[0] == "compare") {
      const bool verbose = a.size() == 4 && a[1] == "-v";
      if (a.size() != (verbose ? 4u : 3u)) return usage();
      return compare(a[a.size() - 2], a[a.size() - 1], verbose);
    }
  } catch (const failure& e) {
    std::cout.flush();
    std::cerr << "compare_outputs: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "compare_outputs: " << e.what() << "\n";
    return 2;
  }
  return usage();
}
