// APY partition: the condition parser, the cross-reference condition reader and the core-first
// permutation.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/lines.hpp"
#include "genomic/apy/apy.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {
namespace {

constexpr std::size_t line_limit = 1024;  // characters of a cross-reference line that are read
// Words past the 64th are not split off, so a position above 64 ends in the "no enough columns"
// error of apy_read_condition.
constexpr int max_words = 64;
// Longest part of a word that goes to the number reader or the trace. The spans keep the uncut
// length, which the test for a word running into line_limit needs.
constexpr std::size_t word_limit = 128;

// Blanks alone are dropped, not tabs; a text of nothing but blanks gives an empty view.
std::string_view drop_leading_blanks(std::string_view s) {
  auto b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

// Does not return, and parse_apy_condition relies on it: the code after each test goes on as if
// the test had passed, for instance when it reads w->group.
[[noreturn]] void condition_error() {
  rt::write_line(6, "ERROR: invalid condition specified");
  rt::write_line(6, " condition: (core|noncore|proven|young)(.ge.|.gt.|.eq.|.ne.|.lt.|.le.)number");
  rt::write_line(6, " example 1: core.eq.1   = core animal has the number equals to 1.");
  rt::write_line(6, " example 2: young.ge.20 = noncore animal has the number greater than or equal to 20.");
  rt::write_line(6, " example 3: proven.ne.0 = core animal has the any number except 0.");
  rt::stop();
}

[[noreturn]] void line_error(std::int32_t line) {
  rt::write(6, "(a,i10)", "       At line", line);
  rt::stop();
}

// One word of a split line: where it starts and how long it is, before the cut to the word length.
struct word_span {
  std::size_t start = 0, length = 0;
};

// The splitting rule of the reader: at most words.size() words separated by blanks.
int split_spans(std::string_view line, std::span<word_span> words) {
  // For " 12  A7" the spans are {1, 2} and {5, 2} and the count is 2. An empty or blank line gives
  // 0. Once the array is full the rest of the line is ignored without an error.
  int count = 0;
  std::size_t p = 0;
  while (count < static_cast<int>(words.size())) {
    p = line.find_first_not_of(' ', p);
    if (p == std::string_view::npos) break;
    std::size_t e = line.find(' ', p);
    if (e == std::string_view::npos) e = line.size();
    words[static_cast<std::size_t>(count++)] = {p, e - p};
    p = e;
  }
  return count;
}

} // namespace

// Takes the text apart from the left: group word, four-character operator, number. The results are
// assigned through store() once the text has been accepted. "core.ge.20" gives group "p", op "ge",
// threshold 20, the form apy_condition_holds expects. A blank text is an error, not the default.
void parse_apy_condition(std::string_view text, std::string& group, std::string& op, std::int32_t& threshold) {
  std::string_view s = common::trim_right(text);
  // The values that a text starting with "def" keeps. In apy_condition_holds they make an animal
  // with number 0 noncore and one with another number core.
  std::string_view g = "y", o = "eq";
  std::int32_t value = 0;
  auto store = [&] {
    group = std::string(g);
    op = std::string(o);
    threshold = value;
  };
  if (s.starts_with("def")) return store();

  struct group_word {
    std::string_view word, group;
  };
  static constexpr std::array<group_word, 10> words{{{"proven", "p"}, {"young", "y"}, {"p", "p"}, {"y", "y"},
                                                     {"core", "p"}, {"nocore", "y"}, {"noncore", "y"},
                                                     {"non-core", "y"}, {"c", "p"}, {"n", "y"}}};
  // The first matching prefix wins, so the full words must stand before the single letters in the
  // table. Were "p" tried before "proven", "proven.eq.1" would leave "roven.eq.1" and fail the
  // operator test.
  auto w = std::find_if(words.begin(), words.end(), [&](const group_word& x) { return s.starts_with(x.word); });
  if (w == words.end()) condition_error();
  g = w->group;
  s = drop_leading_blanks(s.substr(w->word.size()));
  // Four characters of operator and at least one of number: "core.eq." leaves ".eq." and is
  // rejected here.
  if (s.size() < 5) condition_error();

  static constexpr std::array<std::string_view, 6> ops{".ge.", ".gt.", ".eq.", ".ne.", ".lt.", ".le."};
  const std::string_view head = s.substr(0, 4);
  if (std::find(ops.begin(), ops.end(), head) == ops.end()) condition_error();
  // Drops the dots, ".ge." becoming "ge", since apy_condition_holds compares the bare letters.
  o = head.substr(1, 2);
  if (rt::read_free_text(drop_leading_blanks(s.substr(4)), value) != rt::ReadStatus::ok) condition_error();
  store();
}

// Tells whether an animal is core, not merely whether the comparison is true. An operator outside
// the six stops the program.
bool apy_condition_holds(std::int32_t value, std::string_view group, std::string_view op, std::int32_t threshold) {
  bool holds = false;
  op = common::trim_right(op);
  if (op == "ge") holds = value >= threshold;
  else if (op == "gt") holds = value > threshold;
  else if (op == "eq") holds = value == threshold;
  else if (op == "ne") holds = value != threshold;
  else if (op == "lt") holds = value < threshold;
  else if (op == "le") holds = value <= threshold;
  else {
    rt::write_line(6, "ERROR: invalid operator in the condition");
    rt::stop();
  }
  // A condition on the young group describes the noncore animals, so its result is inverted. With
  // young.ge.20 the value 25 meets the condition and gives false (noncore), while 3 gives true
  // (core). A group other than "p" is treated as "y".
  return common::trim_right(group) == "p" ? holds : !holds;
}

void apy_split_words(std::string_view line, int& count, std::span<std::string> words, std::size_t word_len) {
  std::vector<word_span> spans(words.size());
  count = split_spans(line, spans);
  // Entries of words from count on keep their former content, so the caller must look at count.
  for (int k = 0; k < count; ++k) {
    const auto& w = spans[static_cast<std::size_t>(k)];
    words[static_cast<std::size_t>(k)].assign(line.substr(w.start, std::min(w.length, word_len)));
  }
}

// Line i of the file sets the flag of genotyped animal i, so the file must be in the order of the
// genotypes. Flags beyond the last line read keep their value, and np and ny count the lines read.
// apy_set_perm needs these flags and np, so it has to run afterwards.
void apy_read_condition(int unit, apy& a, int verbosity) {
  if (a.nGen < 1 || a.is_proven.empty()) {
    rt::fail("ERROR: apy%nGen is 0 or apy%is_proven is not associated.");
  }
  // pos indexes the words of every line.
  if (a.pos < 1) {
    rt::fail("ERROR: Invalid apy position", a.pos);
  }
  // A line beyond the flags would have nowhere to go.
  const std::int64_t lines_expected = std::min<std::int64_t>(a.nGen, a.is_proven.size());
  rt::rewind(unit);
  std::int32_t line_no = 0, ncore = 0, nyoung = 0;
  std::array<word_span, max_words> spans;
  std::string_view raw;
  while (rt::read_line_view(unit, raw) == rt::ReadStatus::ok) {
    ++line_no;
    if (line_no > lines_expected) {
      rt::write_line(6, "ERROR: The XrefID has more lines than genotyped animals.");
      line_error(line_no);
    }
    const std::string_view line = raw.substr(0, line_limit);
    const int count = split_spans(line, spans);
    if (count < a.pos) {
      rt::write_line(6, "ERROR: The XrefID has no enough columns.");
      line_error(line_no);
    }
    // pos counts from 1, the spans from 0.
    const word_span w = spans[static_cast<std::size_t>(a.pos - 1)];
    // A word running into the cut would be read as a shorter number.
    if (w.start + w.length == line_limit && raw.size() > line_limit && raw[line_limit] != ' ') {
      rt::write(6, "(a,i3,a)", "ERROR: The column ", a.pos, " is cut at 1024 characters.");
      line_error(line_no);
    }
    std::int32_t value = 0;
    if (rt::read_free_text(line.substr(w.start, std::min(w.length, word_limit)), value) != rt::ReadStatus::ok) {
      rt::write(6, "(a,i3,a)", "ERROR: The column ", a.pos, " is not an integer value.");
      line_error(line_no);
    }
    const bool core = apy_condition_holds(value, a.group, a.op, a.threshold);
    a.is_proven(line_no) = core ? 1 : 0;
    // The running number of the animal within its group, printed in the trace.
    const std::int32_t counter = core ? ++ncore : ++nyoung;
    if (verbosity >= 1) {
      auto word = [&](int k) {
        // A line may hold a single word when pos is 1; the trace then shows an empty second word.
        if (k >= count) return std::string_view();
        const auto& s = spans[static_cast<std::size_t>(k)];
        return line.substr(s.start, std::min(s.length, word_limit));
      };
      rt::write(6, "(i6,a,a10,a16,a,i6)", line_no, ":", word(0), word(1), core ? "; proven" : "; young ", counter);
    }
  }
  a.np = ncore;
  a.ny = nyoung;
}

// Numbers the core animals 1..np and the noncore ones from np + 1, keeping the original order
// within both groups. Flags 0 1 0 1 1 with np = 3 give perm 4 1 5 2 3 and the inverse iperm 2 4 5
// 1 3.
void apy_set_perm(apy& a, int verbosity) {
  if (a.is_proven.empty() || a.perm.empty() || a.iperm.empty()) {
    rt::fail("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.");
  }
  a.perm.fill(0);
  // np must equal the number of flags set among the nGen animals; otherwise the two number ranges
  // overlap or leave a gap, and iperm is no longer the inverse of perm.
  std::int32_t kcore = 0, kyoung = a.np;
  for (std::int32_t i = 1; i <= a.nGen; ++i) {
    const std::int32_t k = a.is_proven(i) ? ++kcore : ++kyoung;
    a.perm(i) = k;
    a.iperm(k) = i;
  }
  if (verbosity < 1) return;
  rt::write(6, "(4a6)", "orig", "status", "perm", "iperm");
  for (std::int32_t i = 1; i <= a.nGen; ++i)
    rt::write(6, "(i6,a,2i6)", i, a.is_proven(i) ? " proven" : " young ", a.perm(i), a.iperm(i));
  // "perm: " and the values in 4 columns, 100 a line; further lines hold values only.
  auto list = [&](std::string_view label, const rt::Array<std::int32_t>& v) {
    std::string out(label);
    for (std::int32_t i = 1; i <= a.nGen; ++i) {
      rt::put_i(out, v(i), 4);
      // The second test writes the last, shorter line: 250 animals give lines of 100, 100 and 50
      // values.
      if (i % 100 == 0 || i == a.nGen) {
        rt::write_line(6, out);
        out.clear();
      }
    }
  };
  list("perm: ", a.perm);
  list("iperm:", a.iperm);
}

} // namespace genomic
