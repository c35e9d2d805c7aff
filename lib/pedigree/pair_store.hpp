// Store of the relationship pairs the recursion computes: a(lo, hi) for 1 <= lo < hi <= n in
// 12-byte slots. The pair's number is mixed by an invertible hash; its top bits choose one of up
// to 256 shards, the rest a home slot in the shard, and a 4-byte tag holds the part of the number
// the home does not give with the distance from the home (Robin Hood probes, no wrap-around).
// A shard grows by a quarter on its own, so the table never holds two copies of itself.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sparse/sparse.hpp"

namespace pedigree {

struct ped_row;

class pair_store {
public:
  // Empty, for animals 1..n, keeping every pair entered; the table starts at about 8192 slots.
  // No entry lies further than probe_limit slots from its home (a shorter limit than the
  // default serves tests of growth by distance).
  void reset(std::int32_t n, int probe_limit = 254);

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
  // Enters (lo, hi) = v unless the plan leaves the pair out; the pair must not be held (a pair
  // outside 1..n is not held). A shard seven eighths full first drops what the plan no longer
  // needs and grows when that leaves it more than 70 % full; a growth line (the hash-stored
  // matrices' line) is printed each time the whole table has doubled.
  void put(std::int32_t lo, std::int32_t hi, double v);

  std::int32_t order() const { return n_; }
  std::int64_t slots() const { return slots_; }
  std::int64_t filled() const { return filled_; } // pairs held now
  std::int32_t least_class() const { return floor_; } // of a pair entered (0 with room for all)
  // Under the plan; 0 without one or for a pair outside 1..n.
  std::int32_t pair_class(std::int32_t lo, std::int32_t hi) const;

private:
  struct shard {
    sparse::slot_array groups; // the slots: a tag, then the value (see the layout in the source)
    std::int64_t m = 0;        // home slots; the last home has the longest probe room after it
    std::int64_t held = 0;
    std::int64_t fresh = 0;    // entered since the last drop pass
    int rem_bits = 0;          // bits of the pair's number kept in a tag
  };
  struct carried; // an entry out of its slot while probes go on

  std::uint64_t number_of(std::int32_t lo, std::int32_t hi) const;
  std::uint64_t mix(std::uint64_t q) const;
  std::uint64_t unmix(std::uint64_t h) const;
  std::int64_t least_home_slots(int most) const;
  int rem_bits_for(std::int64_t m) const;
  void make_shard(shard& s, std::int64_t m) const;

  template <class Tag> bool find_in(std::uint64_t h, double& v) const;
  template <class Tag> bool place(shard& s, carried& c) const;
  template <class Tag> void insert(std::size_t si, std::uint64_t x, std::uint64_t value);
  template <class Tag> void rebuild(std::size_t si, std::int64_t m);
  template <class Tag, class F> void sweep(shard& s, std::size_t si, F&& keep);
  void drop_unneeded(std::size_t si);
  void grow(std::size_t si);
  void raise_floor();
  void make_room();

  std::int32_t class_of(std::int32_t lo, std::int32_t hi) const;
  bool alive(std::int32_t lo, std::int32_t hi) const;
  bool admit(std::int32_t lo, std::int32_t hi) const;
  bool needed(std::int32_t lo, std::int32_t hi) const;

  std::vector<shard> shards_;
  bool wide_ = false;      // 8-byte tags (pedigrees of 2^24 animals and more)
  int id_bits_ = 0;        // a pair's number is lo << id_bits | hi
  int key_bits_ = 0, shard_bits_ = 0, low_bits_ = 0, shift_ = 0;
  std::uint64_t key_mask_ = 0, low_mask_ = 0;
  std::int64_t slots_ = 0, filled_ = 0, reported_ = 0;
  std::uint64_t limit_ = 254;
  std::int64_t tail_ = 255;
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
  std::int64_t max_pairs_ = 0;
  std::int32_t floor_ = 0;
};

} // namespace pedigree
