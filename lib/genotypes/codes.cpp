// Genotype codes: the count of valid codes, the check that stops on an invalid one, and the two
// recodings of the codes 3 and 4; one body for 4-byte and 1-byte rows of any stride.
#include <cstdint>

#include "genotypes/codes.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genotypes {
namespace {

using idx = std::int64_t;

// A row as pointer, length and stride (the spans have stride 1).
template <class T>
struct strided {
  T* p;
  idx n, s;
  T& operator[](idx i) const { return p[i * s]; }
};
template <class T>
strided<T> of(std::span<T> r) { return {r.data(), static_cast<idx>(r.size()), 1}; }
template <class T>
strided<T> of(row_view<T> r) { return {r.first, r.size, r.stride}; }

template <class T>
inline bool valid(T v, T missing) {
  return (v >= 0 && v <= 2) || v == missing;
}

// Contiguous rows (the reader's) go through the loop the compiler vectorises.
template <class T>
idx count_each(strided<const T> r, std::int32_t missing) {
  const T m = static_cast<T>(missing);
  idx c = 0;
  if (r.s == 1) {
    for (idx i = 0; i < r.n; ++i) c += valid(r.p[i], m);
  } else {
    for (idx i = 0; i < r.n; ++i) c += valid(r[i], m);
  }
  return c;
}

// True when every code is valid; an OR over the row, which vectorises for contiguous rows.
template <class T>
bool all_valid(strided<const T> r, std::int32_t missing) {
  if (r.s != 1) return count_each(r, missing) == r.n;
  const T m = static_cast<T>(missing);
  T bad = 0;  // of the codes' own width: the vector lanes stay as wide as a code
  for (idx i = 0; i < r.n; ++i) bad |= static_cast<T>(!valid(r.p[i], m));
  return bad == 0;
}

// A contiguous row whose codes are all valid (the rule) is answered by the OR alone.
template <class T>
idx count_valid(strided<const T> r, std::int32_t missing) {
  if (r.s == 1 && all_valid(r, missing)) return r.n;
  return count_each(r, missing);
}

template <class T>
void check_codes(strided<const T> r, idx* n_missing, std::int32_t missing) {
  if (!all_valid(r, missing)) {
    rt::write_line(6, " Genotypes should only contain 0, 1, 2 and 5");
    rt::stop();
  }
  if (n_missing) {
    const T m = static_cast<T>(missing);
    idx c = 0;
    for (idx i = 0; i < r.n; ++i) c += r[i] == m;
    *n_missing = c;
  }
}

template <class T>
void recode_3_4(strided<T> r, T to) {
  if (r.s == 1) {
    for (idx i = 0; i < r.n; ++i) r.p[i] = (r.p[i] == 3 || r.p[i] == 4) ? to : r.p[i];
  } else {
    for (idx i = 0; i < r.n; ++i)
      if (r[i] == 3 || r[i] == 4) r[i] = to;
  }
}

} // namespace

idx count_valid_codes(std::span<const std::int32_t> row, std::int32_t missing) { return count_valid(of(row), missing); }
idx count_valid_codes(std::span<const std::int8_t> row, std::int32_t missing) { return count_valid(of(row), missing); }
idx count_valid_codes(row_view<const std::int32_t> row, std::int32_t missing) { return count_valid(of(row), missing); }
idx count_valid_codes(row_view<const std::int8_t> row, std::int32_t missing) { return count_valid(of(row), missing); }

void check_genotype_codes(std::span<const std::int32_t> row, idx* n_missing, std::int32_t missing) {
  check_codes(of(row), n_missing, missing);
}
void check_genotype_codes(std::span<const std::int8_t> row, idx* n_missing, std::int32_t missing) {
  check_codes(of(row), n_missing, missing);
}
void check_genotype_codes(row_view<const std::int32_t> row, idx* n_missing, std::int32_t missing) {
  check_codes(of(row), n_missing, missing);
}
void check_genotype_codes(row_view<const std::int8_t> row, idx* n_missing, std::int32_t missing) {
  check_codes(of(row), n_missing, missing);
}

void recode_qmsim(std::span<std::int32_t> row) { recode_3_4(of(row), std::int32_t{1}); }
void recode_qmsim(std::span<std::int8_t> row) { recode_3_4(of(row), std::int8_t{1}); }
void recode_qmsim(row_view<std::int32_t> row) { recode_3_4(of(row), std::int32_t{1}); }
void recode_qmsim(row_view<std::int8_t> row) { recode_3_4(of(row), std::int8_t{1}); }

void recode_missing_aipl(std::span<std::int32_t> row) { recode_3_4(of(row), std::int32_t{5}); }
void recode_missing_aipl(std::span<std::int8_t> row) { recode_3_4(of(row), std::int8_t{5}); }
void recode_missing_aipl(row_view<std::int32_t> row) { recode_3_4(of(row), std::int32_t{5}); }
void recode_missing_aipl(row_view<std::int8_t> row) { recode_3_4(of(row), std::int8_t{5}); }

} // namespace genotypes
