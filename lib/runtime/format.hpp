// Formatted and list-directed output: items, the run-time format interpreter and its cache.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rt {

// One value handed to a format or a list-directed line. The kind keeps the width rules of
// list-directed output apart (4-byte and 8-byte integers, single and double precision).
struct Item {
  enum Kind : std::uint8_t { int4, int8, real4, real8, logical, text } kind = int4;
  std::int64_t i = 0;
  double d = 0;
  std::string_view s;

  static Item of(std::int32_t v) { Item x; x.kind = int4; x.i = v; return x; }
  static Item of(std::int64_t v) { Item x; x.kind = int8; x.i = v; return x; }
  static Item of(float v) { Item x; x.kind = real4; x.d = v; return x; }
  static Item of(double v) { Item x; x.kind = real8; x.d = v; return x; }
  static Item of(bool v) { Item x; x.kind = logical; x.i = v; return x; }
  static Item of(std::string_view v) { Item x; x.kind = text; x.s = v; return x; }
};

namespace detail {
template <class T> struct is_range_item : std::false_type {};
template <class T, class A> struct is_range_item<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N> struct is_range_item<std::span<T, N>> : std::true_type {};

template <class T>
void add_item(std::vector<Item>& out, const T& v) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, bool>) out.push_back(Item::of(v));
  else if constexpr (std::is_same_v<U, float>) out.push_back(Item::of(v));
  else if constexpr (std::is_same_v<U, double>) out.push_back(Item::of(v));
  else if constexpr (std::is_integral_v<U> && sizeof(U) <= 4) out.push_back(Item::of(static_cast<std::int32_t>(v)));
  else if constexpr (std::is_integral_v<U>) out.push_back(Item::of(static_cast<std::int64_t>(v)));
  else if constexpr (std::is_convertible_v<const U&, std::string_view>) out.push_back(Item::of(std::string_view(v)));
  else if constexpr (std::is_same_v<U, Item>) out.push_back(v);
  else if constexpr (is_range_item<U>::value) { for (const auto& e : v) add_item(out, e); }
  else static_assert(sizeof(U) == 0, "unsupported output item");
}
} // namespace detail

// Flattens values into items: numbers, bool, texts, and vectors or spans of them.
template <class... A>
std::vector<Item> items(const A&... a) {
  std::vector<Item> out;
  out.reserve(sizeof...(A));
  (detail::add_item(out, a), ...);
  return out;
}

// A parsed format text such as "(a,3i12)" or "(10g12.4/)". Parse once (get() caches by text),
// then apply to any number of item lists.
class Format {
public:
  // Parses text; stops with a message naming the format on a descriptor it does not know.
  explicit Format(std::string_view text);
  ~Format();
  Format(Format&&) noexcept;
  Format& operator=(Format&&) noexcept;

  // The cached parse of text (process-wide cache, parsed on first use).
  static const Format& get(std::string_view text);

  // Appends the records written for items to out, each record ended by '\n'.
  void apply(std::span<const Item> it, std::string& out) const;
  std::string apply(std::span<const Item> it) const;

  struct Impl;
private:
  std::unique_ptr<Impl> impl_;
};

// The lines (each ended by '\n') that format text writes for the values.
template <class... A>
std::string fmt(std::string_view format, const A&... a) {
  auto it = items(a...);
  return Format::get(format).apply(it);
}

// List-directed line with gfortran's rules, ended by '\n', except that adjacent texts are separated
// by one blank like any other items: a line meant as one text is passed as one text.
std::string list_line(std::span<const Item> it);
template <class... A>
std::string list(const A&... a) {
  auto it = items(a...);
  return list_line(it);
}

// Single-item editors for hot writers (no parse, no item vector). Each appends to out, exactly as
// the descriptor in a format would; a value too wide for w gives w asterisks. e = 2 is the default
// exponent form of Ew.d (E+dd, or +ddd past 99); any other e behaves as Ew.dEe (exactly e digits).
void put_i(std::string& out, std::int64_t v, int w, int m = -1);           // Iw / Iw.m, w = 0: I0
void put_f(std::string& out, double v, int w, int d);                      // Fw.d, w = 0: F0.d
void put_e(std::string& out, double v, int w, int d, int e = 2);           // Ew.d
void put_es(std::string& out, double v, int w, int d, int e = 2);          // ESw.d
void put_g(std::string& out, double v, int w, int d, int e = 2);           // Gw.d

} // namespace rt
