// Parents-first numbering of a pedigree: every animal after its ancestors. The walk of the
// programs leaves cycles out by marking its path; the walk of the genomic library gives up after
// a budget of visits, and renumbers the module pedigree with it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pedigree/arrays.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {
constexpr std::uint8_t on_path = 1, in_loop = 2;
} // namespace

bool number_parents_first(std::span<ped_row> ped, parents_first_walk& walk, std::int32_t i) {
  auto& mark = walk.mark;
  auto settled = [&](std::int32_t k, bool& ok) {
    if (k <= 0 || ped[static_cast<std::size_t>(k)].position != -1) return ok = true;
    if (mark[static_cast<std::size_t>(k)] != 0) return !(ok = false); // a loop, or below one
    return false;
  };
  if (mark.size() != ped.size()) mark.assign(ped.size(), 0);
  bool ok = false;
  if (settled(i, ok)) return ok;

  // Frames of the walk: the animal and how far it got (0 sire next, 1 dam next, 2 both done),
  // with the sire's outcome. The sire's ancestry is numbered before the dam's.
  struct frame {
    std::int32_t k;
    std::uint8_t stage;
    bool sire_ok;
  };
  std::vector<frame> stack;
  stack.push_back({i, 0, false});
  mark[static_cast<std::size_t>(i)] = on_path;
  bool ret = false; // outcome of the frame that was popped last
  while (!stack.empty()) {
    frame& f = stack.back();
    const ped_row& r = ped[static_cast<std::size_t>(f.k)];
    if (f.stage == 1) f.sire_ok = ret;
    if (f.stage < 2) {
      const std::int32_t parent = f.stage == 0 ? r.sire : r.dam;
      ++f.stage;
      if (settled(parent, ret)) continue;
      mark[static_cast<std::size_t>(parent)] = on_path;
      stack.push_back({parent, 0, false});
      continue;
    }
    const bool done = f.sire_ok && ret;
    if (done) {
      ped[static_cast<std::size_t>(f.k)].position = ++walk.seq;
      mark[static_cast<std::size_t>(f.k)] = 0;
    } else {
      mark[static_cast<std::size_t>(f.k)] = in_loop;
    }
    ret = done;
    stack.pop_back();
  }
  return ret;
}

} // namespace pedigree

// ---------------------------------------------------------------------------------------------
// The bounded walk of the genomic library and the renumbering of the module pedigree.

namespace pedigree {

bool walk_parents_first(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam,
                        std::span<std::int32_t> order, std::int32_t& seq, std::int32_t a, std::int64_t budget) {
  const std::int64_t n = static_cast<std::int64_t>(order.size()) - 1;
  auto parent = [&](std::span<const std::int32_t> col, std::int32_t k) {
    const std::int32_t p = col[static_cast<std::size_t>(k)];
    return p >= 1 && p <= n ? p : 0;
  };
  auto numbered = [&](std::int32_t k) { return k == 0 || order[static_cast<std::size_t>(k)] != -1; };
  // Frames of the walk: the animal, how far it got (0 sire next, 1 dam next, 2 both tried) and the
  // sire's outcome. A loop sends the walk round it until the budget is spent.
  struct frame {
    std::int32_t k;
    std::uint8_t stage;
    bool sire_ok;
  };
  std::vector<frame> stack;
  std::int64_t visits = 1;
  if (visits > budget) return false;
  if (numbered(a)) return true;
  stack.push_back({a, 0, false});
  bool ret = false;
  while (!stack.empty()) {
    frame& fr = stack.back();
    if (fr.stage == 1) fr.sire_ok = ret;
    if (fr.stage < 2) {
      const std::int32_t p = parent(fr.stage == 0 ? sire : dam, fr.k);
      ++fr.stage;
      if (numbered(p)) {
        ret = true;
        continue;
      }
      if (++visits > budget) return false; // every open frame fails: nothing more is numbered
      stack.push_back({p, 0, false});
      continue;
    }
    ret = fr.sire_ok && ret;
    if (ret) order[static_cast<std::size_t>(fr.k)] = ++seq;
    stack.pop_back();
  }
  return ret;
}

void RenumParenFirst(std::span<std::int32_t> new_id, std::int32_t msg) {
  pedigree_arrays& pa = ped_arrays();
  const std::int32_t n = pa.n;
  if (static_cast<std::int64_t>(new_id.size()) != n) {
    rt::fail("RenumParenFirst, size does not match");
  }
  std::fill(new_id.begin(), new_id.end(), 0);
  if (msg > 0) rt::print("   Renumber parents first !!");
  std::vector<std::int32_t> order(static_cast<std::size_t>(n) + 1, -1);
  std::int32_t seq = 0;
  // Parent columns indexed by animal (entry 0 unused).
  const std::span<const std::int32_t> sire(pa.ped.col(2) - 1, static_cast<std::size_t>(n) + 1);
  const std::span<const std::int32_t> dam(pa.ped.col(3) - 1, static_cast<std::size_t>(n) + 1);
  for (std::int32_t a = 1; a <= n; ++a) walk_parents_first(sire, dam, order, seq, a);
  for (std::int32_t a = 1; a <= n; ++a) {
    const std::int32_t k = order[static_cast<std::size_t>(a)];
    if (k == -1) {
      rt::fail(a, pa.ped(a, 1), pa.ped(a, 2), pa.ped(a, 3), pa.ped(a, 4),
               "Animal not renumber, possible loop,Check pedigree!!");
    }
    new_id[static_cast<std::size_t>(k) - 1] = a;
  }
}

} // namespace pedigree
