// Pedigree kernels (recursion.cpp, parents_first.cpp, inbreeding_ml.cpp): the relationship and
// inbreeding recursion by the tabular rule, the parents-first numbering with its loop detection,
// and the inbreeding of Meuwissen and Luo.
//
// The kernels take the pedigree and their settings as arguments and keep nothing between calls, so
// that a program's own pedigree code and the genomic library's call the same routines.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pedigree/pair_store.hpp"
#include "sparse/sparse.hpp"

namespace pedigree {

// One animal of a pedigree numbered 1..n; row 0 stands for an unknown parent. sire and dam: the
// parents' numbers, 0 unknown, or minus the group of an unknown parent that a group stands for.
// position: the animal's place in the chosen order (parents before progeny once numbered; -1 not
// yet numbered). group: the animal's group (0 without groups).
struct ped_row {
  std::int32_t sire = 0;
  std::int32_t dam = 0;
  std::int32_t position = 0;
  std::int32_t group = 0;
};

// ---------------------------------------------------------------------------------------------
// Relationship recursion

// What the recursion reads: the rows 0..n, the values of the groups (index g for group g; an
// unknown parent p <= 0 counts with twice group_value[-p]) and the weight of the sire term.
struct recursion_input {
  std::span<const ped_row> ped;
  std::span<const double> group_value;
  double p_bee = 0.5;
};

// Additive relationship a(i, j) by the tabular rule: a pair is split by the parents of the
// younger animal (the larger position), the sire term weighted by p_bee and the dam term by 0.5;
// a(i, i) = 1 + F(i) with F(i) half the parents' relationship. inb (index i for animal i, entry 0
// unused) holds the coefficients known so far (-1: not yet) and receives every one met on the way.
// With memo, every computed off-diagonal pair of coefficient >= 0 is entered there and read back
// while it is held. Runs on an explicit stack. Indexes are the caller's: the rows must be a pedigree
// whose parents lie in -groups..n.
double rel_coef(const recursion_input& in, std::span<double> inb, std::int32_t i, std::int32_t j,
                pair_store* memo = nullptr);

// Inbreeding coefficient of animal i: half the relationship of its parents, or the group value
// of an unknown parent. inb and memo as for rel_coef.
double animal_inb(const recursion_input& in, std::span<double> inb, std::int32_t i,
                  pair_store* memo = nullptr);

// last[a] for a = 1..n of rows 0..n: the largest number among the descendants of a (0 without
// progeny), which is what pair_store drops by. Animals on or below a cycle of the
// parents get n + 1. Parents outside 1..n (unknown, groups) are no animals.
std::vector<std::int32_t> last_descendants(std::span<const ped_row> ped);
// count[a] for a = 1..n of rows 0..n: how many times a is a parent (a parent of both sire and dam
// counts twice).
std::vector<std::int32_t> progeny_counts(std::span<const ped_row> ped);

// ---------------------------------------------------------------------------------------------
// Parents-first numbering

// The walk of a numbering between calls: the last position given, the visits one start may make
// (0: no limit), the marks of the animals on the path or found on or below a cycle, and the stack.
// Start a numbering with a fresh one.
struct parents_first_walk {
  struct frame {
    std::int32_t k;
    std::uint8_t stage;  // 0 sire next, 1 dam next, 2 both done
    bool sire_ok;
  };
  std::int32_t seq = 0;
  std::int64_t budget = 0;
  std::vector<std::uint8_t> mark;
  std::vector<frame> stack;
};

// The parents-first walk of every numbering of the library: gives animal a of a pedigree of n
// animals, and every ancestor without a position yet (position(k) == -1), the next positions after
// their ancestors, the sire's line first, depth first: position(k) = ++walk.seq. parents(k) gives
// the sire and dam of animal k as a pair; a parent outside 1..n is unknown. Returns true when a has
// a position (or lies outside 1..n); false when a lies on a cycle of the pedigree or below one (the
// animals found so are marked: a later walk fails at them at once) or when its walk would visit
// more animals without a position than walk.budget allows (it gives up: the animals of the
// unfinished path keep -1 and a later walk may number them). Explicit stack (any depth).
template <class Parents, class Position>
bool walk_parents_first(std::int32_t n, Parents&& parents, Position&& position, parents_first_walk& walk,
                        std::int32_t a) {
  constexpr std::uint8_t on_path = 1, on_cycle = 2;
  auto& mark = walk.mark;
  auto& stack = walk.stack;
  if (mark.size() != static_cast<std::size_t>(n) + 1) mark.assign(static_cast<std::size_t>(n) + 1, 0);
  const auto at = [](std::int32_t k) { return static_cast<std::size_t>(k); };
  // True when k needs no walk (ok: whether it has a position); false when it must be walked.
  auto settled = [&](std::int32_t k, bool& ok) {
    if (k < 1 || k > n || position(k) != -1) return ok = true;
    if (mark[at(k)] != 0) return !(ok = false);
    return false;
  };
  bool ok = false;
  if (settled(a, ok)) return ok;
  std::int64_t visits = 1;
  stack.clear();
  stack.push_back({a, 0, false});
  mark[at(a)] = on_path;
  bool ret = false;  // outcome of the frame popped last
  while (!stack.empty()) {
    parents_first_walk::frame& f = stack.back();
    if (f.stage == 1) f.sire_ok = ret;
    if (f.stage < 2) {
      const auto [sire, dam] = parents(f.k);
      const std::int32_t parent = f.stage == 0 ? sire : dam;
      ++f.stage;
      if (settled(parent, ret)) continue;
      if (walk.budget > 0 && ++visits > walk.budget) {
        for (const auto& g : stack) mark[at(g.k)] = 0;
        stack.clear();
        return false;
      }
      mark[at(parent)] = on_path;
      stack.push_back({parent, 0, false});
      continue;
    }
    const bool done = f.sire_ok && ret;
    if (done) {
      position(f.k) = ++walk.seq;
      mark[at(f.k)] = 0;
    } else {
      mark[at(f.k)] = on_cycle;
    }
    ret = done;
    stack.pop_back();
  }
  return ret;
}

// The walk on rows of ped_row (the programs' pedigree): parents <= 0 unknown, positions in
// ped[k].position (-1 not yet numbered), as walk_parents_first without a budget.
bool number_parents_first(std::span<ped_row> ped, parents_first_walk& walk, std::int32_t i);

// ---------------------------------------------------------------------------------------------
// Meuwissen and Luo

// Settings of inbreeding_ml. The matings of a generation level are shared out among a team sized
// by rt::threads_for from the level's work (estimated from the ancestors visited in the level
// before); progress(first, last), when set, is called on the calling thread after each level with
// the range of animals finished so far in the order they were taken.
// With nmf > 0, animals 1..nmf are metafounders: they have no parents, their coefficients come in
// f[1..nmf], and mf_factor holds the lower Cholesky factor L of their relationships gamma (nmf x nmf,
// column-major); every other animal must then have both parents.
struct ml_settings {
  std::function<void(std::int64_t first, std::int64_t last)> progress;
  std::int32_t nmf = 0;
  std::span<const double> mf_factor;
};

// Inbreeding coefficients by the method of Meuwissen and Luo. sire and dam hold n entries: entry
// i-1 the parents of animal i (1-based numbers, 0 unknown), every known parent numbered before its
// progeny. On return entry i-1 of sire holds the larger and of dam the smaller of the two parent
// numbers. f (n+1 entries) receives F(i) in f[i], and f[0] = 0; an animal with an unknown parent
// has F = 0. Full sibs share one computation. A parent with several mates in one generation level
// has their families computed from its row of the relationship matrix (a(P, Q) from its path
// coefficients, recursively over the ancestors of each mate), which visits far fewer ancestors than
// one trace per family and gives the same coefficients; the others are traced one by one in
// decreasing order of number. Metafounders contribute v' gamma v, v their path weights. The result
// is the same to the bit on any number of threads. Allocates about 40 bytes per animal, and 24 bytes
// per animal for each thread used. Stops with a message when sire and dam differ in length, f has
// fewer than n+1 entries, a parent lies outside 0 .. i-1, a metafounder has a parent, or the factor
// does not have nmf x nmf elements.
void inbreeding_ml(std::span<std::int32_t> sire, std::span<std::int32_t> dam, std::span<double> f,
                   const ml_settings& settings = {});

} // namespace pedigree
