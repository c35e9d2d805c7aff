// Pedigree relationship recursion: a(i, j) by the tabular rule on an explicit stack, with or
// without a store of computed pairs (the hash-stored matrix or the pair store), and the inbreeding
// coefficient of one animal.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pedigree/pair_memo.hpp"
#include "pedigree/pedigree.hpp"
#include "sparse/sparse.hpp"

namespace pedigree {

namespace {

constexpr double zero_marker = -1.0; // a stored pair whose coefficient is 0

// One pending a(i, j). Off the diagonal, x is the older of the pair and y the younger, whose
// parents are followed; stage 0 not started, 1 waiting for a(x, sire of y), 2 for a(x, dam of y)
// with the sire term in acc, 3 a diagonal waiting for the relationship of the parents.
struct rel_frame {
  std::int32_t i, j;
  std::int32_t x = 0, y = 0;
  std::uint8_t stage = 0;
  double acc = 0.0;
};

std::int32_t iabs(std::int32_t v) { return v < 0 ? -v : v; }

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// The stores of computed pairs the recursion reads and fills: none, the hash-stored matrix, the
// pair store.
struct no_store {
  explicit operator bool() const { return false; }
  double get(std::int32_t, std::int32_t) const { return 0.0; }
  void put(std::int32_t, std::int32_t, double) const {}
};
struct hashm_store {
  sparse::sparse_hashm* m;
  explicit operator bool() const { return m != nullptr; }
  double get(std::int32_t i, std::int32_t j) const { return sparse::get_hashm(i, j, *m); }
  void put(std::int32_t i, std::int32_t j, double v) const { sparse::add_hashm(v, i, j, *m); }
};
struct pair_store {
  pair_memo* m;
  explicit operator bool() const { return m != nullptr; }
  double get(std::int32_t i, std::int32_t j) const { return m->get(i, j); }
  void put(std::int32_t i, std::int32_t j, double v) const { m->put(i, j, v); }
};

// Visits pairs in the order of the recursive rule (the sire term before the dam term) without
// growing the call stack.
template <class Store>
double rel_coef_in(const recursion_input& in, std::span<double> inb, std::int32_t i0, std::int32_t j0, Store memo) {
  const std::span<const ped_row> ped = in.ped;
  std::vector<rel_frame> stack;
  stack.reserve(64);
  stack.push_back({i0, j0});
  double r = 0.0; // value of the frame popped last
  while (!stack.empty()) {
    rel_frame& f = stack.back();
    switch (f.stage) {
    case 0: {
      if (f.i < 1 || f.j < 1) {
        r = 2.0 * in.group_value[at(iabs(std::min(f.i, f.j)))];
        stack.pop_back();
        break;
      }
      if (f.i == f.j) {
        const double fi = inb[at(f.i)];
        if (fi != -1.0) {
          r = 1.0 + fi;
          stack.pop_back();
          break;
        }
        f.stage = 3;
        const ped_row& p = ped[at(f.i)];
        stack.push_back({p.sire, p.dam});
        break;
      }
      if (memo) {
        const double v = memo.get(std::min(f.i, f.j), std::max(f.i, f.j));
        if (v != 0.0) {
          r = v == zero_marker ? 0.0 : v;
          stack.pop_back();
          break;
        }
      }
      if (ped[at(f.i)].position < ped[at(f.j)].position) {
        f.x = f.i;
        f.y = f.j;
      } else {
        f.x = f.j;
        f.y = f.i;
      }
      f.stage = 1;
      stack.push_back({f.x, ped[at(f.y)].sire});
      break;
    }
    case 1:
      f.acc = in.p_bee * r;
      f.stage = 2;
      stack.push_back({f.x, ped[at(f.y)].dam});
      break;
    case 2: {
      double v = f.acc + 0.5 * r;
      if (memo) {
        const std::int32_t lo = std::min(f.i, f.j), hi = std::max(f.i, f.j);
        if (v > 0.0) memo.put(lo, hi, v);
        else if (v == 0.0) memo.put(lo, hi, zero_marker);
        if (v == zero_marker) v = 0.0;
      }
      r = v;
      stack.pop_back();
      break;
    }
    default: { // 3: the diagonal
      const double fi = 0.5 * r;
      inb[at(f.i)] = fi;
      r = 1.0 + fi;
      stack.pop_back();
      break;
    }
    }
  }
  return r;
}

template <class Store>
double animal_inb_in(const recursion_input& in, std::span<double> inb, std::int32_t i, Store memo) {
  const ped_row& p = in.ped[at(i)];
  if (p.sire < 1 || p.dam < 1) return in.group_value[at(iabs(std::min(p.sire, p.dam)))];
  if (!memo) return 0.5 * rel_coef_in(in, inb, p.sire, p.dam, no_store{});
  const double v = memo.get(std::min(p.sire, p.dam), std::max(p.sire, p.dam));
  if (v == 0.0) return 0.5 * rel_coef_in(in, inb, p.sire, p.dam, memo);
  return v == zero_marker ? 0.0 : 0.5 * v;
}

} // namespace

double rel_coef(const recursion_input& in, std::span<double> inb, std::int32_t i, std::int32_t j,
                sparse::sparse_hashm* memo) {
  return memo ? rel_coef_in(in, inb, i, j, hashm_store{memo}) : rel_coef_in(in, inb, i, j, no_store{});
}

double rel_coef(const recursion_input& in, std::span<double> inb, std::int32_t i, std::int32_t j, pair_memo* memo) {
  return memo ? rel_coef_in(in, inb, i, j, pair_store{memo}) : rel_coef_in(in, inb, i, j, no_store{});
}

double animal_inb(const recursion_input& in, std::span<double> inb, std::int32_t i, sparse::sparse_hashm* memo) {
  return animal_inb_in(in, inb, i, hashm_store{memo});
}

double animal_inb(const recursion_input& in, std::span<double> inb, std::int32_t i, pair_memo* memo) {
  return animal_inb_in(in, inb, i, pair_store{memo});
}

} // namespace pedigree
