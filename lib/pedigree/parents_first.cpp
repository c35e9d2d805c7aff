// Parents-first numbering of a pedigree: every animal after its ancestors, cycles left out.
#include <cstdint>
#include <vector>

#include "pedigree/pedigree.hpp"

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
