// Memory-usage bookkeeping: action and type words, array sizes and the report lines.
#include "memory.hpp"

#include <array>

#include "common/module.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace common {

namespace {

// Slots of codes that an entry leaves unfilled are empty views, and the lookup in track_memory
// skips them. The bytes value is the factor that turns an element count into a size.
struct type_entry {
  std::array<std::string_view, 8> codes;
  std::string_view text;
  int bytes;
};

constexpr type_entry type_table[] = {
    {{"r4", "R4", "si", "SI", "Si", "re", "RE", "Re"}, "real(4)", 4},
    {{"r8", "R8", "do", "DO", "Do"}, "real(8)", 8},
    {{"i4", "I4", "in", "IN", "In"}, "integer(4)", 4},
    {{"i8", "I8"}, "integer(8)", 8},
    {{"i1", "I1"}, "integer(1)", 1},
    {{"i2", "I2"}, "integer(2)", 2},
    {{"lo", "LO", "Lo"}, "logical", 4},
};

// The first n characters of s, blank-extended to n: the fixed-length comparison of words.
std::string head(std::string_view s, std::size_t n) {
  // A text shorter than n is taken whole and then padded, so "add" at width 5 becomes "add  ". A
  // longer word such as "address" is cut to "addre" and therefore does not match "add".
  std::string r(s.substr(0, n));
  r.resize(n, ' ');
  return r;
}

std::string_view trim_right(std::string_view s) {
  auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

bool is_one_of(const std::string& word, std::initializer_list<std::string_view> list) {
  for (auto w : list)
    if (word == head(w, 5)) return true;
  return false;
}

constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;

// Writes an allocation or release line; head_text is the 22-character line head, what the
// word after "this".
void size_line(std::string_view head_text, std::string_view what, std::int64_t f1, std::int64_t f2, int bytes,
               double size, std::string_view name) {
  // The totals are read here after the caller has updated them, so the printed current and max
  // already include the allocation or release being reported.
  const auto& m = memory_totals();
  rt::write(6, "(a,f9.3,a,f9.3,a,i0,a,i0,a,i0,a,f9.3,a,a,a,a)", head_text, m.peak / gigabyte, " GB; current =",
            m.current / gigabyte, what, f1, " x ", f2, " x ", bytes, " bytes =", size / gigabyte, " GB as ",
            trim_right(m.type_text), ": ", trim_right(name));
}

} // namespace

memory_account& memory_totals() { return module().memory; }


void track_memory(std::string_view action, std::string_view type, std::int32_t ndim,
                  std::span<const std::int32_t> dims, std::string_view name) {
  auto& m = memory_totals();
  std::string code = head(type, 2);
  // The fallback name and the 4 bytes are set before the action is looked at, so a reset or a
  // print of the totals also replaces type_text.
  m.type_text = "unknwon_ty";
  int bytes = 4;
  // Codes are compared with their case: "RE" and "Re" are found, "rE" is not and keeps the
  // fallback. No code appears in two entries, so the scan needs no early exit.
  for (const auto& t : type_table)
    for (auto c : t.codes)
      if (!c.empty() && code == c) {
        m.type_text = t.text;
        bytes = t.bytes;
      }

  std::string word = head(action, 5);
  bool add = is_one_of(word, {"add", "alloc"});
  bool remove = is_one_of(word, {"remov", "deall"});
  if (is_one_of(word, {"new", "reset"})) {
    m.current = 0;
    m.peak = 0;
    return;
  }
  if (is_one_of(word, {"show", "print", "curre", "now", "statu", "stat", "usage", "memor"})) {
    rt::write(6, "(a,f9.3,a,f9.3,a)", "# MEMORY         max =", m.peak / gigabyte, " GB; current =",
              m.current / gigabyte, " GB");
    return;
  }
  if (!add && !remove) return;

  // With ndim outside 1 to 3 both factors stay 0; the totals do not change, but the line is still
  // printed.
  std::int64_t f1 = 0, f2 = 0;
  if (ndim >= 1 && ndim <= 3) {
    if (dims.size() < static_cast<std::size_t>(ndim)) {
      rt::fail("track_memory: ", ndim, " dimensions but ", static_cast<std::int32_t>(dims.size()),
               " extents given for " + std::string(trim_right(name)));
    }
    f1 = dims[0];
    // The extents after the first are folded into f2, widened before multiplying: 10 x 100000 x
    // 50000 gives f2 = 5000000000, which does not fit in 32 bits.
    f2 = ndim == 1 ? 1 : ndim == 2 ? dims[1] : static_cast<std::int64_t>(dims[1]) * dims[2];
  }
  double size = static_cast<double>(bytes) * static_cast<double>(f1) * static_cast<double>(f2);
  if (add) {
    m.current += size;
    // The peak is raised before the line is written, so an allocation that sets a new maximum
    // shows it at once. A release leaves the peak alone.
    if (m.current > m.peak) m.peak = m.current;
    size_line("# MEMORY alloc   max =", " GB; this alloc   = ", f1, f2, bytes, size, name);
  } else {
    m.current -= size;
    size_line("# MEMORY dealloc max =", " GB; this dealloc = ", f1, f2, bytes, size, name);
  }
}

} // namespace common
