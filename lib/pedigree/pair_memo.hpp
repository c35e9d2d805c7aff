// The store of relationships that the tabular recursion has computed: compact slots, four to a
// cache line, within a bound on its memory beyond which old pairs make room for new ones.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "pedigree/pedigree.hpp"

namespace pedigree {

// Relationships a(i, j), i < j, of animals 1..n: 16 bytes a slot (the pair in one word and the
// value), four slots a cache line (a lookup reads one line, seldom more), in 256 segments that each
// double on their own when three quarters full, so that growing never holds two copies of the
// whole store. At the bound on its memory a pair not asked for since it last had to make room
// leaves its line for the new one. The store only saves work: a pair not found is computed again,
// to the same value; without a bound every pair is kept.
class pair_memo {
public:
  pair_memo() { reset(0); }
  // Empty, for animals 1..n; at most max_bytes of slots (0: no bound, every pair is kept).
  void reset(std::int32_t n, std::int64_t max_bytes = 0);
  // Keeps every pair from now on (no bound).
  void keep_all() { max_lines_ = 0; }
  // The value kept for (i, j), i < j, or 0 when none is.
  double get(std::int32_t i, std::int32_t j);
  // Keeps v (not 0) for (i, j), i < j.
  void put(std::int32_t i, std::int32_t j, double v);
  std::int32_t n() const { return n_; }
  // Slots allocated, pairs kept.
  std::int64_t slots() const;
  std::int64_t filled() const { return filled_; }

private:
  struct alignas(64) line {
    std::uint64_t key[4] = {0, 0, 0, 0};  // i << 32 | j, the top bit set when asked for; 0: empty
    double value[4] = {0, 0, 0, 0};
  };
  struct segment {
    std::vector<line> lines;
    std::int64_t count = 0;
  };
  static constexpr int segment_bits = 8;
  void grow(segment& g);

  std::int32_t n_ = 0;
  std::int64_t filled_ = 0;
  std::int64_t max_lines_ = 0;  // lines a segment may have (0: no bound)
  std::vector<segment> seg_;
};

// rel_coef and animal_inb with the pairs kept in a pair_memo (see pedigree.hpp).
double rel_coef(const recursion_input& in, std::span<double> inb, std::int32_t i, std::int32_t j, pair_memo* memo);
double animal_inb(const recursion_input& in, std::span<double> inb, std::int32_t i, pair_memo* memo);

} // namespace pedigree
