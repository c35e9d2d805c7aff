// Parents-first numbering of a pedigree: the walk's two adapters (the programs' rows, and the
// parent columns of the genomic library with a budget of visits), the renumbering loop with its
// stop, and the renumbering of the module pedigree.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "pedigree/arrays.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

// Runs the header's parents-first walk on two pedigree layouts, rows that hold parents and
// position together and separate arrays, by handing it small accessor lambdas. Both take the
// number of animals as size minus one, because entry 0 stands for no animal. The renumbering loop
// passes one walk object through all its starts, so the running position and the marks carry over
// from one to the next.
bool number_parents_first(std::span<ped_row> ped, parents_first_walk& walk, std::int32_t i) {
  const auto n = static_cast<std::int32_t>(ped.size()) - 1;
  return walk_parents_first(
      n, [&](std::int32_t k) { return std::pair{ped[static_cast<std::size_t>(k)].sire, ped[static_cast<std::size_t>(k)].dam}; },
      [&](std::int32_t k) -> std::int32_t& { return ped[static_cast<std::size_t>(k)].position; }, walk, i);
}

bool walk_parents_first(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam,
                        std::span<std::int32_t> order, parents_first_walk& walk, std::int32_t a) {
  const auto n = static_cast<std::int32_t>(order.size()) - 1;
  return walk_parents_first(
      n, [&](std::int32_t k) { return std::pair{sire[static_cast<std::size_t>(k)], dam[static_cast<std::size_t>(k)]}; },
      [&](std::int32_t k) -> std::int32_t& { return order[static_cast<std::size_t>(k)]; }, walk, a);
}

// A walk's result is ignored here and the positions are checked in a second pass, because an
// animal whose own start ran out of budget may still be numbered as an ancestor in a later one.
// With sire links 4 to 1 to 2 to 3 and a budget of 2, start 1 gives up, start 2 numbers 3 and 2,
// and start 4 numbers 1 and 4.
void renumber_parents_first(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam,
                            std::span<std::int32_t> order, parents_first_walk& walk,
                            const rt::Matrix<std::int32_t>& table, std::span<const std::int32_t> wanted) {
  const auto n = static_cast<std::int32_t>(order.size()) - 1;
  const auto want = [&](std::int32_t a) { return wanted.empty() || wanted[static_cast<std::size_t>(a)] != -1; };
  for (std::int32_t a = 1; a <= n; ++a)
    if (want(a)) walk_parents_first(sire, dam, order, walk, a);
  for (std::int32_t a = 1; a <= n; ++a) {
    if (want(a) && order[static_cast<std::size_t>(a)] == -1) {
      rt::fail(a, table(a, 1), table(a, 2), table(a, 3), table(a, 4),
               "Animal not renumber, possible loop,Check pedigree!!");
    }
  }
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
  parents_first_walk walk;
  walk.budget = walk_budget;
  // Parent columns indexed by animal (entry 0 unused).
  const std::span<const std::int32_t> sire(pa.ped.col(2) - 1, static_cast<std::size_t>(n) + 1);
  const std::span<const std::int32_t> dam(pa.ped.col(3) - 1, static_cast<std::size_t>(n) + 1);
  renumber_parents_first(sire, dam, order, walk, pa.ped);
  // Inverts the order, so new_id lists the old animal at each new place. If the only link is 1
  // with parent 3, the positions of animals 1 to 3 are 2, 3, 1 and new_id becomes 3, 1, 2.
  for (std::int32_t a = 1; a <= n; ++a) new_id[static_cast<std::size_t>(order[static_cast<std::size_t>(a)]) - 1] = a;
}

} // namespace pedigree
