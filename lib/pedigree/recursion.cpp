// Pedigree relationship recursion: a(i, j) by the tabular rule on an explicit stack, with or
// without the store of computed pairs, the inbreeding coefficient of one animal, and the last
// descendant of every animal (how long the store must keep a pair).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pedigree/pedigree.hpp"

namespace pedigree {

namespace {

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

} // namespace

// Visits pairs in the order of the recursive rule (the sire term before the dam term) without
// growing the call stack.
double rel_coef(const recursion_input& in, std::span<double> inb, std::int32_t i0, std::int32_t j0,
                pair_store* memo) {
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
      if (memo && memo->find(std::min(f.i, f.j), std::max(f.i, f.j), r)) {
        stack.pop_back();
        break;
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
        // Coefficients >= 0 are kept (a zero as +0); with a store, one of exactly -1 counts as 0
        // (the mark of a stored zero in the older tables).
        if (v >= 0.0) memo->put(std::min(f.i, f.j), std::max(f.i, f.j), v == 0.0 ? 0.0 : v);
        if (v == -1.0) v = 0.0;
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

double animal_inb(const recursion_input& in, std::span<double> inb, std::int32_t i, pair_store* memo) {
  const ped_row& p = in.ped[at(i)];
  if (p.sire < 1 || p.dam < 1) return in.group_value[at(iabs(std::min(p.sire, p.dam)))];
  double v = 0.0;
  if (memo && memo->find(std::min(p.sire, p.dam), std::max(p.sire, p.dam), v)) return 0.5 * v;
  return 0.5 * rel_coef(in, inb, p.sire, p.dam, memo);
}

std::vector<std::int32_t> progeny_counts(std::span<const ped_row> ped) {
  const auto n = static_cast<std::int32_t>(ped.size()) - 1;
  std::vector<std::int32_t> count(ped.size(), 0);
  for (std::int32_t c = 1; c <= n; ++c)
    for (std::int32_t p : {ped[at(c)].sire, ped[at(c)].dam})
      if (p >= 1 && p <= n) ++count[at(p)];
  return count;
}

std::vector<std::int32_t> last_descendants(std::span<const ped_row> ped) {
  const auto n = static_cast<std::int32_t>(ped.size()) - 1;
  std::vector<std::int32_t> last(ped.size(), 0), children = progeny_counts(ped), ready;
  auto parent = [n](std::int32_t p) { return p >= 1 && p <= n; };
  ready.reserve(ped.size());
  for (std::int32_t c = 1; c <= n; ++c)
    if (children[at(c)] == 0) ready.push_back(c);
  // An animal is taken once all its progeny are: its value is then complete.
  for (std::size_t t = 0; t < ready.size(); ++t) {
    const std::int32_t c = ready[t];
    const std::int32_t reach = std::max(c, last[at(c)]);
    for (std::int32_t p : {ped[at(c)].sire, ped[at(c)].dam}) {
      if (!parent(p)) continue;
      last[at(p)] = std::max(last[at(p)], reach);
      if (--children[at(p)] == 0) ready.push_back(p);
    }
  }
  for (std::int32_t c = 1; c <= n; ++c)
    if (children[at(c)] != 0) last[at(c)] = n + 1;
  return last;
}

} // namespace pedigree
