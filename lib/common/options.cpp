// OPTION lookup on the parameter file, the list of valid keys and the check of OPTION keys.
#include "options.hpp"

#include <algorithm>
#include <vector>

#include "common/lines.hpp"
#include "common/module.hpp"
#include "common/parfile.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// OPTION lines are read as texts of this length; longer lines are cut.
constexpr std::size_t option_line_len = 400;
// Fields the lookup work area holds; a 400-character line has at most 200.
constexpr std::size_t work_fields = 1000;

// Reads unit 40 line by line until an OPTION line with key; on a match fills the work area and
// returns the number of fields, else returns -1 at the end of the file.
int find_option(std::string_view key, bool cont, std::vector<float>& reals, std::vector<std::string>& words) {
  if (!cont) rt::rewind(parfile_unit);
  key = trim_right(key);
  std::string buf;
  for (;;) {
    if (rt::read_line(parfile_unit, buf) != rt::ReadStatus::ok) return -1;
    std::string_view line(buf);
    if (line.size() > option_line_len) line = line.substr(0, option_line_len);
    int nf = 0;
    nums2(line, nf, reals, words, static_cast<int>(option_line_len));
    if (nf >= 2 && words[0] == "OPTION" && words[1] == key) return nf;
  }
}

std::string_view cut(std::string_view s, int len) {
  return len >= 0 && s.size() > static_cast<std::size_t>(len) ? s.substr(0, static_cast<std::size_t>(len)) : s;
}

// Copies the values after the key into the caller's arrays: at most the work area's last 998
// entries; entries beyond those stay 0 and blank.
template <class T>
void copy_values(const std::vector<float>& reals, const std::vector<std::string>& words, std::span<T> values,
                 std::span<std::string> out_words, int word_len) {
  const std::size_t avail = work_fields - 2;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i < avail ? static_cast<T>(reals[i + 2]) : T(0);
  for (std::size_t i = 0; i < out_words.size(); ++i) {
    if (i < avail) out_words[i].assign(cut(words[i + 2], word_len));
    else out_words[i].clear();
  }
}

// The lookup of getoption for values of type T: n is the number of values after the key, -1 when the
// key is not found (the arrays are then left as they were).
template <class T>
void lookup_option(std::string_view key, int& n, std::span<T> values, std::span<std::string> words, bool cont,
                   int word_len) {
  std::vector<float> wr(work_fields);
  std::vector<std::string> ww(work_fields);
  int nf = find_option(key, cont, wr, ww);
  n = -1;
  if (nf < 0) return;
  n = nf - 2;
  copy_values(wr, ww, values, words, word_len);
}

} // namespace

void getoption(std::string_view key, int& n, std::span<float> values, std::span<std::string> words, bool cont,
               int word_len) {
  lookup_option(key, n, values, words, cont, word_len);
}

void getoption_r8(std::string_view key, int& n, std::span<double> values, std::span<std::string> words, int word_len) {
  lookup_option(key, n, values, words, false, word_len);
}

void getoption2(std::string_view a, std::string_view b, int& n, std::span<float> values, std::span<std::string> words,
                int word_len) {
  constexpr std::size_t area = 3;
  constexpr int area_word_len = 100;
  n = -1;
  std::fill(values.begin(), values.end(), 0.0f);
  for (auto& w : words) w.clear();
  float ra[area], rb[area];
  std::string wa[area], wb[area];
  int na = 0, nb = 0;
  getoption(a, na, ra, wa, false, area_word_len);
  getoption(b, nb, rb, wb, false, area_word_len);
  if (na >= 0 && nb >= 0) {
    rt::fail("Both options were set " + std::string(trim_right(a)) + " and " + std::string(trim_right(b)));
  }
  const float* r = na >= 0 ? ra : rb;
  const std::string* w = na >= 0 ? wa : wb;
  if (na < 0 && nb < 0) return;
  n = na >= 0 ? na : nb;
  for (std::size_t i = 0; i < std::min(area, values.size()); ++i) values[i] = r[i];
  for (std::size_t i = 0; i < std::min(area, words.size()); ++i) words[i].assign(cut(w[i], word_len));
}

void check_options(std::span<const std::string> list) {
  constexpr int key_len = 50;
  rt::rewind(parfile_unit);
  std::vector<std::string> ww(work_fields);
  std::string buf;
  while (rt::read_line(parfile_unit, buf) == rt::ReadStatus::ok) {
    std::string_view line(buf);
    if (line.size() > option_line_len) line = line.substr(0, option_line_len);
    int nf = 0;
    nums2(line, nf, {}, ww, key_len);
    if (nf < 2 || ww[0] != "OPTION") continue;
    const std::string& key = ww[1];
    bool known = std::any_of(list.begin(), list.end(), [&](const std::string& e) { return trim_right(e) == key; });
    if (known) continue;
    // A failure message: an empty line, then list-directed lines (each opening with one blank
    // more than its text).
    rt::print();
    rt::print(" ***** OPTION NOT valid for this program !!!! ");
    rt::print("       \"" + std::string(trim(key)) + "\"");
    rt::fail("       Check for typing errors (e.g. upper/lower cases) in the key");
  }
}

void add_valid_option(std::string_view key) {
  valid_options().keys.emplace_back(trim_right(cut(key, valid_option_len)));
}

valid_option_list& valid_options() { return module().options; }

} // namespace common
