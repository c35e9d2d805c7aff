// Store of the relationship pairs the recursion computes: a(lo, hi) for 1 <= lo < hi in 16-byte
// slots (both numbers in one 8-byte key, the value in the other 8 bytes), open addressing with
// linear probes in a table of a power of two slots.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sparse/sparse.hpp"

namespace pedigree {

struct ped_row;

class pair_store {
public:
  // Empty, for animals 1..n, keeping every pair entered; the table starts at 8192 slots.
  void reset(std::int32_t n);

  // Bounds the table while the inbreeding of the animals 1..n of rows is computed in increasing
  // numbers, at_animal(k) before animal k (the plan copies what it needs of rows):
  // - the recursion for animal k meets only pairs of ancestors of k, so a pair is dropped once
  //   the animals are past the last descendant of one of its two animals;
  // - the store holds at most three quarters of max_slots pairs; there it keeps the pairs of the
  //   highest classes, three quarters of that number, and enters no pair of a lower class any
  //   more. A pair's class is first its kind, by which of its two animals have many progeny (10
  //   or more): neither, the older only, the younger only, both. A recomputation follows the
  //   younger animal's parents; with the pairs of parents of many progeny kept it runs along the
  //   lines of animals with few progeny up to a kept pair. Within a kind, the later the younger
  //   animal comes, the higher the class.
  // None of this changes a value, only how often one is computed.
  void plan(std::span<const ped_row> rows, std::int64_t max_slots);
  // Keeps every pair entered from now on, without bound.
  void keep_all();
  void at_animal(std::int32_t k) { step_ = k; }

  // The value of (lo, hi) when held.
  bool find(std::int32_t lo, std::int32_t hi, double& v) const;
  // Enters (lo, hi) = v unless the plan leaves the pair out; the pair must not be held. At three
  // quarters full the plan's drops are made, and the table doubles when that leaves it half full
  // (printing the same growth line as the hash-stored matrices).
  void put(std::int32_t lo, std::int32_t hi, double v);

  std::int32_t order() const { return n_; }
  std::int64_t slots() const { return size_; }
  std::int64_t filled() const { return filled_; } // pairs held now
  std::int32_t least_class() const { return floor_; } // of a pair entered (0 with room for all)
  std::int32_t pair_class(std::int32_t lo, std::int32_t hi) const; // under the plan

private:
  std::uint64_t* slot(std::int64_t k) { return reinterpret_cast<std::uint64_t*>(table_.data()) + 2 * k; }
  const std::uint64_t* slot(std::int64_t k) const {
    return reinterpret_cast<const std::uint64_t*>(table_.data()) + 2 * k;
  }
  std::int64_t home(std::uint64_t key) const;
  void insert(std::uint64_t key, std::uint64_t value);
  std::int32_t class_of(std::uint64_t key) const;
  bool alive(std::uint64_t key) const;
  bool needed(std::uint64_t key) const;
  bool admit(std::uint64_t key) const;
  void drop_unneeded();
  void raise_floor();
  void make_room();
  void grow();

  sparse::slot_array table_; // 2 rows a slot: the key's bits (0: empty) and the value's
  std::int64_t size_ = 0;
  std::int64_t filled_ = 0;
  int bits_ = 0;
  std::int32_t n_ = 0;
  std::int32_t step_ = 0;
  // The plan: of every animal its position, last descendant, how late it comes (a step of the
  // positions) and whether it has many progeny; the largest table and number of pairs, and the
  // least class of a pair kept.
  struct plan_animal {
    std::int32_t position = 0, last = 0;
    std::uint32_t late : 31 = 0;
    std::uint32_t many : 1 = 0;
  };
  std::vector<plan_animal> plan_;
  std::int64_t max_slots_ = 0;
  std::int64_t max_pairs_ = 0;
  std::int32_t floor_ = 0;
};

} // namespace pedigree
