// Formatted and list-directed output: the edit descriptors (into a text or a text writer), the
// format parser and interpreter, the process-wide cache of parsed formats.
#include "format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "process.hpp"
#include "text_writer.hpp"

namespace rt {
namespace {

// Decimal counts above this are refused: they only pad zeros and would need unbounded buffers.
constexpr int max_decimals = 1000;
// Enough for the integer part of the largest double, a point and max_decimals digits.
constexpr int fixed_buf = 320 + max_decimals + 16;

template <class Out>
void put_stars(Out& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// Right-justifies [s, s+n) with an optional sign character in w columns (w = 0: no padding).
// Returns false (and writes nothing) when it does not fit.
template <class Out>
bool put_field(Out& out, int w, char sign, const char* s, std::size_t n) {
  std::size_t len = n + (sign ? 1 : 0);
  if (w > 0 && len > static_cast<std::size_t>(w)) return false;
  if (w > 0) out.append(static_cast<std::size_t>(w) - len, ' ');
  if (sign) out.push_back(sign);
  out.append(s, n);
  return true;
}

char sign_of(double x, bool plus) { return std::signbit(x) ? '-' : (plus ? '+' : 0); }

// NaN and infinities in the real editors, with gfortran's choice between "Inf" and "Infinity"
// by width; a plus sign is dropped before asterisks are written.
template <class Out>
void put_nonfinite(Out& out, double x, int w, bool plus) {
  if (std::isnan(x)) {
    if (w > 0 && w < 3) return put_stars(out, w);
    put_field(out, w, 0, "NaN", 3);
    return;
  }
  if (std::signbit(x)) {
    if (w == 0) { out += "-Inf"; return; }
    if (w < 4) return put_stars(out, w);
    if (w >= 9) put_field(out, w, '-', "Infinity", 8);
    else put_field(out, w, '-', "Inf", 3);
    return;
  }
  if (w == 0) { out += plus ? "+Inf" : "Inf"; return; }
  if (w < 3) return put_stars(out, w);
  if (plus) {
    if (w >= 9) put_field(out, w, '+', "Infinity", 8);
    else if (w >= 4) put_field(out, w, '+', "Inf", 3);
    else put_field(out, w, 0, "Inf", 3);
  } else {
    if (w >= 8) put_field(out, w, 0, "Infinity", 8);
    else put_field(out, w, 0, "Inf", 3);
  }
}

// Rounds ax (finite, > 0) to n significant digits (round half even on the exact binary value,
// which is what gfortran does) and writes them to dig[0..n). Returns the decimal exponent p of
// the rounded value: ax ~ d1.d2d3... x 10^p. dig holds at least n chars, n <= max_decimals + 4.
int sci_digits(double ax, int n, char* dig) {
  char buf[max_decimals + 48];
  int prec = std::min(n - 1, max_decimals + 3);
  auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, prec);
  const char* q = buf;
  int j = 0;
  dig[j++] = *q++;
  if (*q == '.') {
    ++q;
    while (*q != 'e') dig[j++] = *q++;
  }
  while (j < n) dig[j++] = '0';
  ++q; // 'e'
  bool neg = *q == '-';
  ++q;
  int p = 0;
  std::from_chars(q, r.ptr, p);
  return neg ? -p : p;
}

// The decimal exponent p of ax (finite, > 0): 10^p <= ax < 10^(p+1). Seventeen digits carry into the
// next power of ten only when they read 1 and zeros; the exact expansion then settles it.
int decimal_exponent(double ax) {
  char dig[max_decimals + 8];
  const int p = sci_digits(ax, 17, dig);
  if (dig[0] != '1' || std::string_view(dig + 1, 16).find_first_not_of('0') != std::string_view::npos) return p;
  return sci_digits(ax, 800, dig); // a double has at most 767 significant digits: no rounding
}

// Appends the exponent field of E-type editing: "E+dd" for |x| <= 99, "+ddd" up to 999 when no
// exponent width was given (e = 0); "E+" and exactly e digits when one was given; the fewest digits
// when minimal. Returns false when the exponent does not fit.
bool put_exponent(char* s, std::size_t& n, int ex, int e, char letter, bool minimal) {
  unsigned a = static_cast<unsigned>(ex < 0 ? -ex : ex);
  char sign = ex < 0 ? '-' : '+';
  char digits[16];
  int nd = static_cast<int>(std::to_chars(digits, digits + sizeof digits, a).ptr - digits);
  int width;
  if (minimal) {
    width = nd;
    s[n++] = letter;
  } else if (e > 0) {
    if (nd > e) return false;
    width = e;
    s[n++] = letter;
  } else if (nd <= 2) {
    width = 2;
    s[n++] = letter;
  } else if (nd == 3) {
    width = 3;
  } else {
    return false;
  }
  s[n++] = sign;
  for (int i = nd; i < width; ++i) s[n++] = '0';
  std::memcpy(s + n, digits, static_cast<std::size_t>(nd));
  n += static_cast<std::size_t>(nd);
  return true;
}

// Fw.d of a finite value. The leading zero before the point goes when the field is too narrow
// for it (gfortran), but width 0 always keeps it. Returns false on overflow (nothing written).
// The fixed-point digits of ax (finite, not negative) with d decimals, as to_chars writes them,
// by exact integer arithmetic: ax = m 2^e, so ax 10^d = m 10^d 2^e is shifted and rounded half to
// even in 128 bits. Returns the length, or 0 when the value is outside the range this covers.
// ax 10^d rounded half to even into q; false when outside the range this covers.
bool fixed_scaled(double ax, int d, std::uint64_t& out_q) {
  static const std::uint64_t p10[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                      10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                      100000000000ull, 1000000000000ull, 10000000000000ull,
                                      100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                      100000000000000000ull, 1000000000000000000ull};
  if (d > 18) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &ax, sizeof bits);
  const int be = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  int e;
  if (be == 0) {
    e = -1074; // zero or a denormal
  } else {
    m |= std::uint64_t(1) << 52;
    e = be - 1075;
  }
  using u128 = unsigned __int128;
  u128 n = static_cast<u128>(m) * p10[d];
  u128 q;
  if (e >= 0) {
    if (e > 14) return false;
    q = n << e;
  } else if (-e >= 120) {
    q = 0; // below 2^-67: rounds to zero at 18 decimals or fewer
  } else {
    const int sh = -e;
    q = n >> sh;
    const u128 rem = n & ((static_cast<u128>(1) << sh) - 1), half = static_cast<u128>(1) << (sh - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
  }
  if (q >> 64) return false;
  out_q = static_cast<std::uint64_t>(q);
  return true;
}

std::size_t fixed_digits_exact(double ax, int d, char* buf) {
  std::uint64_t q;
  if (!fixed_scaled(ax, d, q)) return 0;
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, q);
  std::size_t nd = static_cast<std::size_t>(r.ptr - digits);
  std::size_t k = 0;
  if (nd <= static_cast<std::size_t>(d)) {
    buf[k++] = '0';
    if (d > 0) buf[k++] = '.';
    for (std::size_t z = nd; z < static_cast<std::size_t>(d); ++z) buf[k++] = '0';
    std::memcpy(buf + k, digits, nd);
    k += nd;
  } else {
    const std::size_t ip = nd - static_cast<std::size_t>(d);
    std::memcpy(buf, digits, ip);
    k = ip;
    if (d > 0) {
      buf[k++] = '.';
      std::memcpy(buf + k, digits + ip, static_cast<std::size_t>(d));
      k += static_cast<std::size_t>(d);
    }
  }
  return k;
}

// The field of try_fixed for a width up to 64 and a value fixed_scaled covers, built from the
// right and appended at once (the common case of numeric output).
template <class Out>
bool fixed_field(Out& out, std::uint64_t q, int w, int d, char sign, bool& fits) {
  constexpr int cap = 64;
  if (w > cap) return false;
  char f[cap];
  int i = cap;
  if (d == 0) f[--i] = '.';
  for (int j = 0; j < d; ++j) {
    f[--i] = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  if (d > 0) f[--i] = '.';
  const bool lead_zero = q == 0;
  do {
    f[--i] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0);
  const int s = sign ? 1 : 0;
  if (cap - i + s > w && d > 0 && lead_zero) ++i;
  fits = cap - i + s <= w;
  if (!fits) return true;
  if (sign) f[--i] = sign;
  while (cap - i < w) f[--i] = ' ';
  out.append(f + i, static_cast<std::size_t>(w));
  return true;
}

template <class Out>
bool try_fixed(Out& out, double x, int w, int d, bool plus) {
  double ax = std::fabs(x);
  if (w > 0) {
    std::uint64_t q;
    bool fits = false;
    if (fixed_scaled(ax, d, q) && fixed_field(out, q, w, d, sign_of(x, plus), fits)) return fits;
  }
  char buf[fixed_buf];
  std::size_t n = fixed_digits_exact(ax, d, buf);
  if (n == 0) {
    auto r = std::to_chars(buf, buf + sizeof buf - 1, ax, std::chars_format::fixed, d);
    n = static_cast<std::size_t>(r.ptr - buf);
  }
  if (d == 0) buf[n++] = '.';
  char sign = sign_of(x, plus);
  const char* s = buf;
  if (w > 0 && n + (sign ? 1 : 0) > static_cast<std::size_t>(w) && d > 0 && buf[0] == '0') {
    ++s;
    --n;
  }
  return put_field(out, w, sign, s, n);
}

// ax (finite, not negative) times 10^D rounded half to even on the exact value, as decimal digits
// without leading zeros ("0" for zero), for any D.
std::string scaled_integer(double ax, int D) {
  std::uint64_t q;
  if (D >= 0 && fixed_scaled(ax, D, q)) return std::to_string(q);
  if (ax == 0) return "0";
  if (D >= 0) {
    std::string t(static_cast<std::size_t>(D) + 340, '\0');
    auto r = std::to_chars(t.data(), t.data() + t.size(), ax, std::chars_format::fixed, D);
    t.resize(static_cast<std::size_t>(r.ptr - t.data()));
    std::erase(t, '.');
    const std::size_t b = t.find_first_not_of('0');
    return b == std::string::npos ? "0" : t.substr(b);
  }
  // A unit of 10^-D above the value's leading digit: n significant digits are kept.
  const int p = decimal_exponent(ax);
  const int n = p + 1 + D;
  if (n < 0) return "0";
  char dig[max_decimals + 8];
  if (n == 0) {
    // Zero or one unit: the exact digits (a double has at most 767) against half a unit.
    sci_digits(ax, 800, dig);
    if (dig[0] != '5') return dig[0] > '5' ? "1" : "0";
    return std::string_view(dig + 1, 799).find_first_not_of('0') == std::string_view::npos ? "0" : "1";
  }
  if (sci_digits(ax, n, dig) != p) return "1" + std::string(static_cast<std::size_t>(n), '0');
  return std::string(dig, static_cast<std::size_t>(n));
}

// Fw.d of a finite value times 10^k (k != 0): the decimal digits of the exact value are shifted by
// k places, as gfortran does, rather than the value multiplied in binary (which would round
// (3P,F7.0) of 0.0125 down to "12."). False on overflow (nothing written).
template <class Out>
bool try_fixed_scaled(Out& out, double x, int w, int d, int k, bool plus) {
  const double ax = std::fabs(x);
  const char sign = sign_of(x, plus);
  const long long D = static_cast<long long>(d) + k;
  if (D > 2 * max_decimals || D < -2 * max_decimals) return false;
  std::uint64_t q;
  bool fits = false;
  if (w > 0 && D >= 0 && fixed_scaled(ax, static_cast<int>(D), q) && fixed_field(out, q, w, d, sign, fits)) return fits;
  const std::string digits = scaled_integer(ax, static_cast<int>(D));
  std::string f;
  const std::size_t nd = digits.size(), ud = static_cast<std::size_t>(d);
  if (nd <= ud) {
    f = "0.";
    f.append(ud - nd, '0');
    f += digits;
  } else {
    f.assign(digits, 0, nd - ud);
    f += '.';
    f.append(digits, nd - ud, ud);
  }
  std::size_t skip = 0;
  if (w > 0 && f.size() + (sign ? 1 : 0) > static_cast<std::size_t>(w) && d > 0 && f[0] == '0') skip = 1;
  return put_field(out, w, sign, f.data() + skip, f.size() - skip);
}

// Fw.d with scale factor k (the value times 10^k) and an optional plus sign.
template <class Out>
void edit_f(Out& out, double x, int w, int d, int k, bool plus) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w, plus);
  if (d < 0 || d > max_decimals || w < 0) return put_stars(out, w);
  if (k != 0) {
    if (!try_fixed_scaled(out, x, w, d, k, plus)) put_stars(out, w);
    return;
  }
  if (!try_fixed(out, x, w, d, plus)) put_stars(out, w);
}

// E, D (k: scale factor), ES (sci = true) and EN (eng = true) editing of a finite or other value.
template <class Out>
void edit_e(Out& out, double x, int w, int d, int e, int k, bool plus, char letter, bool sci, bool eng) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w, plus);
  if (sci || eng) k = 1;
  int n = k > 0 ? d + 1 : d + k; // significant digits shown
  if (d < 0 || d > max_decimals || w < 0 || n < 1 || (k > 0 && k > d + 1)) return put_stars(out, w);
  char dig[max_decimals + 8];
  double ax = std::fabs(x);
  int ex = 0;     // printed exponent
  int before = 0; // digits before the point
  if (eng) {
    // The digits before the point (1 to 3) follow from the exponent of the exact value. When the
    // rounding to those digits carries into the next power of ten, the rounded value is that power:
    // its digits are a one and zeros, and its exponent decides the digits before the point again.
    int p = 0, b = 1;
    if (ax != 0) {
      p = decimal_exponent(ax);
      b = ((p % 3) + 3) % 3 + 1;
      n = b + d;
      if (sci_digits(ax, n, dig) != p) {
        ++p;
        b = ((p % 3) + 3) % 3 + 1;
        n = b + d;
        dig[0] = '1';
        std::memset(dig + 1, '0', static_cast<std::size_t>(n - 1));
      }
    } else {
      n = b + d;
      std::memset(dig, '0', static_cast<std::size_t>(n));
    }
    before = b;
    ex = p - (b - 1);
  } else {
    if (ax == 0) {
      std::memset(dig, '0', static_cast<std::size_t>(n));
    } else {
      int p = sci_digits(ax, n, dig);
      ex = p + 1 - k;
    }
    before = k > 0 ? k : 0;
  }
  char s[2 * max_decimals + 64];
  std::size_t len = 0;
  if (before == 0) {
    s[len++] = '0';
    s[len++] = '.';
    for (int i = 0; i < -k; ++i) s[len++] = '0';
    std::memcpy(s + len, dig, static_cast<std::size_t>(n));
    len += static_cast<std::size_t>(n);
  } else {
    std::memcpy(s + len, dig, static_cast<std::size_t>(before));
    len += static_cast<std::size_t>(before);
    s[len++] = '.';
    std::memcpy(s + len, dig + before, static_cast<std::size_t>(n - before));
    len += static_cast<std::size_t>(n - before);
  }
  // Width 0 leaves out an exponent of 0 (zero itself included), as gfortran writes "0.250".
  if (!(w == 0 && ex == 0) && !put_exponent(s, len, ex, e, letter, w == 0)) return put_stars(out, w);
  char sign = sign_of(x, plus);
  const char* b = s;
  if (w > 0 && before == 0 && len + (sign ? 1 : 0) > static_cast<std::size_t>(w)) {
    ++b;
    --len;
  }
  if (!put_field(out, w, sign, b, len)) put_stars(out, w);
}

// Gw.d (e: exponent digits, 0 = default): fixed point in w - n columns and n blanks (n = e + 2,
// 4 by default, none for width 0) when the value rounded to d digits lies in [0.1, 10^d), else
// E editing. The form is chosen from the exact binary value rounded to d digits, also at the
// boundaries of a decade: g12.4 of 9.9995 (binary 9.99949999...) is "9.999", where gfortran
// writes "10.00". This is kept on purpose: the digits are those of the value held.
template <class Out>
void edit_g(Out& out, double x, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w, plus);
  if (d <= 0 || d > max_decimals || w < 0) return edit_e(out, x, w, d, e, k, plus, 'E', false, false);
  int blanks = w == 0 ? 0 : (e > 0 ? e + 2 : 4);
  int decimals;
  if (x == 0) {
    decimals = d - 1;
  } else {
    char dig[max_decimals + 8];
    int p = sci_digits(std::fabs(x), d, dig);
    if (p < -1 || p >= d) return edit_e(out, x, w, d, e, k, plus, 'E', false, false);
    decimals = d - 1 - p;
  }
  int fw = w == 0 ? 0 : w - blanks;
  if (w > 0 && fw <= 0) return put_stars(out, w);
  if (!try_fixed(out, x, fw, decimals, plus)) return put_stars(out, w);
  out.append(static_cast<std::size_t>(blanks), ' ');
}

// Iw.m (m < 0: none); w = 0 writes the fewest characters.
template <class Out>
void edit_i(Out& out, std::int64_t v, int w, int m, bool plus) {
  char buf[48];
  std::uint64_t a = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::size_t n = static_cast<std::size_t>(std::to_chars(buf + 24, buf + sizeof buf, a).ptr - (buf + 24));
  char* s = buf + 24;
  if (m == 0 && v == 0) {
    n = 0; // Iw.0 writes a zero as blanks only, without a plus sign under SP
    if (w == 0) { out.push_back(' '); return; }
  } else if (m > 0) {
    if (m > 24) return put_stars(out, w);
    while (static_cast<int>(n) < m) { *--s = '0'; ++n; }
  }
  char sign = v < 0 ? '-' : (plus && n > 0 ? '+' : 0);
  if (!put_field(out, w, sign, s, n)) put_stars(out, w);
}

// Zw.m, Bw.m, Ow.m of the two's complement bit pattern (32 bits for 4-byte integers).
void edit_base(std::string& out, std::int64_t v, bool wide, int base, int w, int m) {
  std::uint64_t u = wide ? static_cast<std::uint64_t>(v) : static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
  char buf[160];
  char* s = buf + 80;
  std::size_t n = static_cast<std::size_t>(std::to_chars(s, buf + sizeof buf, u, base).ptr - s);
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  if (m == 0 && u == 0) n = 0;
  if (m > 80) return put_stars(out, w);
  while (static_cast<int>(n) < m) { *--s = '0'; ++n; }
  if (!put_field(out, w, 0, s, n)) put_stars(out, w);
}

// Lw: w - 1 blanks, then T or F.
void edit_l(std::string& out, bool v, int w) {
  if (w > 1) out.append(static_cast<std::size_t>(w - 1), ' ');
  out.push_back(v ? 'T' : 'F');
}

// A (w < 0) writes the text; Aw its leftmost w characters, or the text after w - len blanks.
void edit_a(std::string& out, std::string_view s, int w) {
  if (w < 0) { out.append(s); return; }
  std::size_t uw = static_cast<std::size_t>(w);
  if (s.size() >= uw) out.append(s.substr(0, uw));
  else { out.append(uw - s.size(), ' '); out.append(s); }
}

// A real item of a list-directed line or G0 editing: 9 (single) or 17 (double) significant
// digits, fixed point when the rounded value lies in [0.1, 10^digits), else d.ddd...E+ee.
// pad = true gives the list-directed field (right-justified in 16 or 25 columns, fixed form
// followed by 4 or 5 blanks); pad = false the fewest characters, with E editing for G0 and a plus
// sign under SP (plus).
void edit_list_real(std::string& out, double x, bool single, bool pad, bool plus = false) {
  const int digits = single ? 9 : 17;
  const int w = pad ? (single ? 16 : 25) : 0;
  const int e = single ? 2 : 3;
  if (!std::isfinite(x)) return put_nonfinite(out, x, w, plus);
  if (!pad) return edit_g(out, x, 0, digits, 0, 0, plus);
  int decimals = digits - 1;
  char dig[24];
  int p = 0;
  if (x != 0) {
    p = sci_digits(std::fabs(x), digits, dig);
    decimals = digits - 1 - p;
  }
  if (x == 0 || (p >= -1 && p < digits)) {
    try_fixed(out, x, w - (e + 2), decimals, false);
    out.append(static_cast<std::size_t>(e + 2), ' ');
    return;
  }
  char s[48];
  std::size_t len = 0;
  s[len++] = dig[0];
  s[len++] = '.';
  std::memcpy(s + len, dig + 1, static_cast<std::size_t>(digits - 1));
  len += static_cast<std::size_t>(digits - 1);
  put_exponent(s, len, p, e, 'E', false);
  put_field(out, w, std::signbit(x) ? '-' : 0, s, len);
}

// ---- Parsed formats.

enum class Op : std::uint8_t {
  data,    // an edit descriptor taking a value
  lit,     // quoted literal or Hollerith text
  slash,   // end of record (rep times)
  colon,   // stop when no values remain
  x,       // nX and TRn: move right
  t,       // Tc: move to column c
  tl,      // TLn: move left
  sign_plus, sign_default,
  scale,   // kP
  dollar,  // no newline after the last record
  open,    // group start: rep repeats, aux = index of its close
  close,   // group end: aux = index of its open
  end      // the closing parenthesis of the format
};

struct Node {
  Op op;
  char kind = 0;   // data: A I F E S(ES) N(EN) D G L Z B O
  bool has_w = false, has_d = false;
  std::int32_t rep = 1;
  std::int32_t w = 0, d = 0, e = 0, m = -1;
  std::int32_t aux = 0;   // literal offset, count, column, scale or jump target
  std::int32_t len = 0;   // literal length
};

} // namespace

struct Format::Impl {
  std::string text;
  std::vector<Node> nodes;
  std::string lits;
  std::int32_t revert = 0;       // node where format control reverts
  bool revert_has_data = false;  // whether the reverted part takes values (else no progress)
};

namespace {

[[noreturn]] void format_error(std::string_view text, std::string_view what) {
  std::string msg = "Error in format \"";
  msg.append(text);
  msg += "\": ";
  msg.append(what);
  stop(msg);
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
public:
  Parser(std::string_view s, Format::Impl& im) : s_(s), im_(im) {}

  void parse() {
    if (peek() != '(') error("it does not begin with (");
    ++p_;
    list(1);
    Node end{Op::end};
    im_.nodes.push_back(end);
    // Blanks may follow; other trailing text is ignored, as gfortran does.
    bool data = false;
    for (std::size_t i = static_cast<std::size_t>(im_.revert); i < im_.nodes.size(); ++i)
      if (im_.nodes[i].op == Op::data) data = true;
    im_.revert_has_data = data;
  }

private:
  std::string_view s_;
  Format::Impl& im_;
  std::size_t p_ = 0;

  [[noreturn]] void error(std::string_view what) { format_error(s_, what); }

  char peek() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    return p_ < s_.size() ? s_[p_] : '\0';
  }

  // An unsigned number (blanks between digits are ignored); false when none follows.
  bool number(std::int32_t& v) {
    if (!is_digit(peek())) return false;
    std::int64_t a = 0;
    while (is_digit(peek())) {
      a = a * 10 + (s_[p_++] - '0');
      if (a > 100000000) error("number too large");
    }
    v = static_cast<std::int32_t>(a);
    return true;
  }

  std::int32_t need_number(const char* what) {
    std::int32_t v = 0;
    if (!number(v)) error(what);
    return v;
  }

  void push(Node n) { im_.nodes.push_back(n); }

  void literal(char q, std::int32_t rep) {
    ++p_;
    std::string t;
    for (;;) {
      if (p_ >= s_.size()) error("unterminated text");
      char c = s_[p_++];
      if (c == q) {
        if (p_ < s_.size() && s_[p_] == q) { t.push_back(q); ++p_; continue; }
        break;
      }
      t.push_back(c);
    }
    add_text(t, rep);
  }

  void add_text(std::string_view t, std::int32_t rep) {
    Node n{Op::lit};
    n.aux = static_cast<std::int32_t>(im_.lits.size());
    n.len = static_cast<std::int32_t>(t.size());
    n.rep = rep;
    im_.lits.append(t);
    push(n);
  }

  // Items up to the matching ')' (consumed).
  void list(int depth) {
    if (depth > 64) error("groups nested too deeply");
    for (;;) {
      char c = peek();
      if (c == '\0') error("missing )");
      if (c == ')') { ++p_; return; }
      if (c == ',') { ++p_; continue; }
      bool negative = false;
      if (c == '-' || c == '+') {
        negative = c == '-';
        ++p_;
        if (!is_digit(peek())) error("sign without a scale factor");
      }
      std::int32_t count = 0;
      bool has_count = number(count);
      c = upper(peek());
      if (negative && c != 'P') error("sign without a scale factor");
      if (has_count && count == 0 && c != 'P' && c != 'X') error("repeat count 0");
      std::int32_t rep = has_count ? count : 1;
      switch (c) {
        case '(': {
          ++p_;
          std::int32_t open = static_cast<std::int32_t>(im_.nodes.size());
          Node n{Op::open};
          n.rep = rep;
          push(n);
          list(depth + 1);
          std::int32_t close = static_cast<std::int32_t>(im_.nodes.size());
          Node cl{Op::close};
          cl.aux = open;
          push(cl);
          im_.nodes[static_cast<std::size_t>(open)].aux = close;
          if (depth == 1) im_.revert = open;
          break;
        }
        case '\'': case '"': literal(s_[p_], rep); break;
        case '/': { ++p_; Node n{Op::slash}; n.rep = rep; push(n); break; }
        case ':': { ++p_; push(Node{Op::colon}); break; }
        case '$': case '\\': { ++p_; push(Node{Op::dollar}); break; }
        case 'X': { ++p_; Node n{Op::x}; n.aux = has_count ? count : 1; push(n); break; }
        case 'P': {
          ++p_;
          if (!has_count) error("scale factor without a number");
          Node n{Op::scale};
          n.aux = negative ? -count : count;
          push(n);
          break;
        }
        case 'H': {
          ++p_;
          if (!has_count) error("H without a count");
          if (p_ + static_cast<std::size_t>(count) > s_.size()) error("H text runs past the end");
          add_text(s_.substr(p_, static_cast<std::size_t>(count)), 1);
          p_ += static_cast<std::size_t>(count);
          break;
        }
        case 'T': {
          ++p_;
          char c2 = upper(peek());
          Node n{Op::t};
          if (c2 == 'L' || c2 == 'R') {
            ++p_;
            n.op = c2 == 'L' ? Op::tl : Op::x;
          }
          n.aux = need_number("T without a column");
          if (n.op == Op::t && n.aux < 1) error("T column below 1");
          push(n);
          break;
        }
        case 'S': {
          ++p_;
          char c2 = upper(peek());
          if (c2 == 'P') { ++p_; push(Node{Op::sign_plus}); break; }
          if (c2 == 'S') ++p_; // SS and S: no plus signs
          push(Node{Op::sign_default});
          break;
        }
        case 'B': {
          ++p_;
          char c2 = upper(peek());
          if (c2 == 'N' || c2 == 'Z') { ++p_; break; } // blank control: input only
          data('B', rep);
          break;
        }
        case 'A': case 'I': case 'F': case 'E': case 'D': case 'G': case 'L': case 'Z': case 'O':
          ++p_;
          data(c, rep);
          break;
        default: {
          std::string what = "unknown edit descriptor \"";
          what.push_back(s_[p_]);
          what += "\"";
          error(what);
        }
      }
    }
  }

  // The width and the other numbers of a data edit descriptor whose letter was read.
  void data(char kind, std::int32_t rep) {
    Node n{Op::data};
    n.rep = rep;
    if (kind == 'E') {
      char c2 = upper(peek());
      if (c2 == 'S' || c2 == 'N') { ++p_; kind = c2; }
    }
    n.kind = kind;
    n.has_w = number(n.w);
    auto dot = [&] {
      if (peek() != '.') return false;
      ++p_;
      return true;
    };
    switch (kind) {
      case 'A':
        if (n.has_w && n.w == 0) n.has_w = false;
        break;
      case 'L':
        if (!n.has_w) error("L without a width");
        break;
      case 'I': case 'Z': case 'B': case 'O':
        if (!n.has_w) error("integer descriptor without a width");
        if (dot()) n.m = need_number("missing minimum digits");
        break;
      case 'F':
        if (!n.has_w) error("F without a width");
        if (!dot()) error("F without decimals");
        n.d = need_number("F without decimals");
        n.has_d = true;
        break;
      case 'E': case 'S': case 'N': case 'D': case 'G':
        if (!n.has_w) error("real descriptor without a width");
        if (dot()) {
          n.d = need_number("missing decimals");
          n.has_d = true;
        } else if (kind != 'G') {
          error("real descriptor without decimals");
        }
        if (kind != 'D' && n.has_d && upper(peek()) == 'E') {
          std::size_t save = p_;
          ++p_;
          if (!number(n.e)) p_ = save;
          else if (n.e == 0) error("exponent width 0");
        }
        break;
      default: break;
    }
    if (n.d > max_decimals || n.m > 1000) error("too many digits");
    push(n);
  }
};

// The current record of an apply: its start in out and the position of the next character.
struct Record {
  std::string& out;
  std::size_t start;
  std::size_t col = 0;

  std::size_t len() const { return out.size() - start; }
  // Places s at the current position: pads a gap left by T or X, overwrites after a move left.
  void place(std::string_view s) {
    std::size_t l = len();
    if (col > l) out.append(col - l, ' ');
    if (col >= l) {
      out.append(s);
    } else {
      std::size_t over = std::min(s.size(), l - col);
      out.replace(start + col, over, s.substr(0, over));
      out.append(s.substr(over));
    }
    col += s.size();
  }
  void next() {
    out.push_back('\n');
    start = out.size();
    col = 0;
  }
};

struct State {
  int scale = 0;
  bool plus = false;
};

bool is_real(const Item& v) { return v.kind == Item::real4 || v.kind == Item::real8; }
bool is_int(const Item& v) { return v.kind == Item::int4 || v.kind == Item::int8; }

// One value under one data edit descriptor; a value the descriptor cannot take gives asterisks.
void edit(std::string& out, const Node& n, const Item& v, const State& st) {
  const int w = n.has_w ? n.w : -1;
  switch (n.kind) {
    case 'I':
      if (is_int(v)) return edit_i(out, v.i, n.w, n.m, st.plus);
      return put_stars(out, n.w);
    case 'Z': case 'B': case 'O':
      if (is_int(v)) return edit_base(out, v.i, v.kind == Item::int8, n.kind == 'Z' ? 16 : n.kind == 'B' ? 2 : 8, n.w, n.m);
      return put_stars(out, n.w);
    case 'F':
      if (is_real(v)) return edit_f(out, v.d, n.w, n.d, st.scale, st.plus);
      return put_stars(out, n.w);
    case 'E': case 'D': case 'S': case 'N':
      if (is_real(v))
        return edit_e(out, v.d, n.w, n.d, n.e, st.scale, st.plus, n.kind == 'D' ? 'D' : 'E', n.kind == 'S', n.kind == 'N');
      return put_stars(out, n.w);
    case 'G':
      switch (v.kind) {
        case Item::int4: case Item::int8: return edit_i(out, v.i, n.w, -1, st.plus);
        case Item::logical: return edit_l(out, v.i != 0, n.w);
        case Item::text: return edit_a(out, v.s, n.w == 0 ? -1 : n.w);
        default:
          if (!n.has_d) {
            if (n.w == 0) return edit_list_real(out, v.d, v.kind == Item::real4, false, st.plus);
            return edit_g(out, v.d, n.w, v.kind == Item::real4 ? 9 : 17, n.e, st.scale, st.plus);
          }
          return edit_g(out, v.d, n.w, n.d, n.e, st.scale, st.plus);
      }
    case 'L':
      if (v.kind == Item::logical) return edit_l(out, v.i != 0, n.w);
      return put_stars(out, n.w);
    case 'A':
      if (v.kind == Item::text) return edit_a(out, v.s, w);
      return put_stars(out, w);
    default:
      return put_stars(out, w);
  }
}

} // namespace

Format::Format(std::string_view text) : impl_(std::make_unique<Impl>()) {
  impl_->text = std::string(text);
  Parser(impl_->text, *impl_).parse();
}
Format::~Format() = default;
Format::Format(Format&&) noexcept = default;
Format& Format::operator=(Format&&) noexcept = default;

const Format& Format::get(std::string_view text) {
  // Most writers repeat the same format: remember the last one per thread.
  thread_local const Format* last = nullptr;
  if (last && last->impl_->text == text) return *last;
  static std::mutex mu;
  // Never destroyed, so that formatting during shutdown still finds its formats.
  static auto* cache = new std::unordered_map<std::string, std::unique_ptr<Format>>();
  std::string key(text);
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache->find(key);
    if (it != cache->end()) return *(last = it->second.get());
  }
  auto f = std::make_unique<Format>(text); // may stop on a bad format: nothing is cached then
  std::lock_guard<std::mutex> lock(mu);
  auto [it, inserted] = cache->try_emplace(std::move(key), std::move(f));
  return *(last = it->second.get());
}

void Format::apply(std::span<const Item> it, std::string& out) const {
  const Impl& im = *impl_;
  const Node* nodes = im.nodes.data();
  Record rec{out, out.size()};
  State st;
  struct Frame { std::int32_t open; std::int32_t left; };
  Frame stack[66];
  int sp = 0;
  std::size_t k = 0;
  const std::size_t nitems = it.size();
  bool dollar = false;
  std::string scratch;
  std::int32_t pc = 0;
  for (;;) {
    const Node& n = nodes[pc];
    switch (n.op) {
      case Op::data:
        for (std::int32_t r = 0; r < n.rep; ++r) {
          if (k == nitems) goto done;
          if (rec.col == rec.len()) {
            edit(out, n, it[k], st);
            rec.col = rec.len();
          } else {
            scratch.clear();
            edit(scratch, n, it[k], st);
            rec.place(scratch);
          }
          ++k;
        }
        break;
      case Op::lit:
        for (std::int32_t r = 0; r < n.rep; ++r)
          rec.place(std::string_view(im.lits).substr(static_cast<std::size_t>(n.aux), static_cast<std::size_t>(n.len)));
        break;
      case Op::slash:
        for (std::int32_t r = 0; r < n.rep; ++r) rec.next();
        break;
      case Op::colon:
        if (k == nitems) goto done;
        break;
      case Op::x: rec.col += static_cast<std::size_t>(n.aux); break;
      case Op::t: rec.col = static_cast<std::size_t>(n.aux - 1); break;
      case Op::tl: rec.col -= std::min(rec.col, static_cast<std::size_t>(n.aux)); break;
      case Op::sign_plus: st.plus = true; break;
      case Op::sign_default: st.plus = false; break;
      case Op::scale: st.scale = n.aux; break;
      case Op::dollar: dollar = true; break;
      case Op::open:
        stack[sp++] = Frame{pc, n.rep - 1};
        break;
      case Op::close:
        if (stack[sp - 1].left > 0) {
          --stack[sp - 1].left;
          pc = stack[sp - 1].open;
        } else {
          --sp;
        }
        break;
      case Op::end:
        if (k == nitems) goto done;
        if (!im.revert_has_data) format_error(im.text, "no edit descriptor for the remaining values");
        rec.next();
        sp = 0;
        pc = im.revert;
        continue;
    }
    ++pc;
  }
done:
  if (!dollar) out.push_back('\n');
}

std::string Format::apply(std::span<const Item> it) const {
  std::string out;
  apply(it, out);
  return out;
}

// Every item, a text too, starts with one blank: the first is the line's leading blank, the others
// separate it from the item before (gfortran joins adjacent texts; a line's items are separated).
std::string list_line(std::span<const Item> it) {
  std::string out;
  const Item* prev = nullptr;
  for (const Item& v : it) {
    // Two adjacent texts get a blank between them only where neither has one at that side.
    const bool joined = prev && prev->kind == Item::text && v.kind == Item::text &&
                        ((!prev->s.empty() && prev->s.back() == ' ') || (!v.s.empty() && v.s.front() == ' '));
    if (!joined) out.push_back(' ');
    prev = &v;
    switch (v.kind) {
      case Item::int4: edit_i(out, v.i, 11, -1, false); break;
      case Item::int8: edit_i(out, v.i, 20, -1, false); break;
      case Item::real4: edit_list_real(out, v.d, true, true); break;
      case Item::real8: edit_list_real(out, v.d, false, true); break;
      case Item::logical: out.push_back(v.i ? 'T' : 'F'); break;
      case Item::text: out.append(v.s); break;
    }
  }
  out.push_back('\n');
  return out;
}

void put_i(std::string& out, std::int64_t v, int w, int m) {
  if (w < 0) return put_stars(out, 1);
  edit_i(out, v, w, m, false);
}
void put_f(std::string& out, double v, int w, int d) { edit_f(out, v, w, d, 0, false); }
void put_e(std::string& out, double v, int w, int d, int e) {
  edit_e(out, v, w, d, e == 2 ? 0 : e, 0, false, 'E', false, false);
}
void put_es(std::string& out, double v, int w, int d, int e) {
  edit_e(out, v, w, d, e == 2 ? 0 : e, 0, false, 'E', true, false);
}
void put_g(std::string& out, double v, int w, int d, int e) { edit_g(out, v, w, d, e == 2 ? 0 : e, 0, false); }

// The same editors into a text writer.
namespace detail {
void put_i_field(text_writer& out, std::int64_t v, int w, int m) {
  if (w < 0) return put_stars(out, 1);
  edit_i(out, v, w, m, false);
}
} // namespace detail
void put_f(text_writer& out, double v, int w, int d) { edit_f(out, v, w, d, 0, false); }
void put_e(text_writer& out, double v, int w, int d, int e) {
  edit_e(out, v, w, d, e == 2 ? 0 : e, 0, false, 'E', false, false);
}
void put_es(text_writer& out, double v, int w, int d, int e) {
  edit_e(out, v, w, d, e == 2 ? 0 : e, 0, false, 'E', true, false);
}
void put_g(text_writer& out, double v, int w, int d, int e) { edit_g(out, v, w, d, e == 2 ? 0 : e, 0, false); }

void put_format(text_writer& out, const Format& f, std::span<const Item> items) {
  // The interpreter places items by column within a record: it works on a text of its own.
  thread_local std::string records;
  records.clear();
  f.apply(items, records);
  out.append(records);
}

} // namespace rt
