// Inbreeding by Meuwissen and Luo over generation levels, shared out among threads.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

// The ancestors still to visit in Meuwissen and Luo for one animal, with the part of its path
// weight that reached each: a max-heap of positions (the next ancestor to visit is the largest,
// every one after all its descendants) and a small open-addressing table from position to weight.
// Both stay the size of one animal's ancestry, so they live in the cache whatever the pedigree size.
class ancestry {
public:
  ancestry() { grow(1024); }
  // Adds w to the weight of position p, which becomes pending when it is new.
  void add(std::int32_t p, double w) {
    std::size_t k = slot(p);
    if (keys_[k] == p) {
      weights_[k] += w;
      return;
    }
    keys_[k] = p;
    weights_[k] = w;
    used_.push_back(k);
    heap_.push_back(entry(p, k));
    std::push_heap(heap_.begin(), heap_.end());
    if (2 * used_.size() > keys_.size()) grow(2 * keys_.size());
  }
  // Removes the largest pending position and gives its weight; false when none is pending.
  bool pop(std::int32_t& p, double& w) {
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end());
    const std::uint64_t e = heap_.back();
    heap_.pop_back();
    p = static_cast<std::int32_t>(e >> 32);
    w = weights_[static_cast<std::size_t>(e & 0xffffffffu)];
    return true;
  }
  // Forgets every weight (after an animal).
  void clear() {
    for (std::size_t k : used_) keys_[k] = 0;
    used_.clear();
  }

private:
  // A heap entry: the position in the high half orders the heap, the slot of its weight below.
  static std::uint64_t entry(std::int32_t p, std::size_t k) {
    return (static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint64_t>(k);
  }
  std::size_t slot(std::int32_t p) const {
    std::size_t k = (static_cast<std::uint32_t>(p) * 2654435761u) & mask_;
    while (keys_[k] != 0 && keys_[k] != p) k = (k + 1) & mask_;
    return k;
  }
  void grow(std::size_t cap) {
    std::vector<std::int32_t> old_keys(cap, 0);
    std::vector<double> old_weights(cap, 0.0);
    old_keys.swap(keys_);
    old_weights.swap(weights_);
    mask_ = cap - 1;
    std::vector<std::size_t> old_used;
    old_used.swap(used_);
    for (std::size_t k : old_used) {
      const std::size_t n = slot(old_keys[k]);
      keys_[n] = old_keys[k];
      weights_[n] = old_weights[k];
      used_.push_back(n);
    }
    // The pending entries point at the new slots; the heap order (by position) is unchanged.
    for (auto& e : heap_) e = entry(static_cast<std::int32_t>(e >> 32), slot(static_cast<std::int32_t>(e >> 32)));
  }
  std::vector<std::int32_t> keys_; // 0: empty
  std::vector<double> weights_;
  std::vector<std::size_t> used_;
  std::vector<std::uint64_t> heap_;
  std::size_t mask_ = 0;
};

} // namespace

void inbreeding_ml(std::span<std::int32_t> sire, std::span<std::int32_t> dam, std::span<double> f,
                   const ml_settings& settings) {
  const std::int64_t n64 = static_cast<std::int64_t>(sire.size());
  if (dam.size() != sire.size() || f.size() < sire.size() + 1 || n64 > INT32_MAX - 1) {
    rt::print("inbreeding_ml: parents of " + std::to_string(n64) + " and " + std::to_string(dam.size()) +
              " animals, room for " + std::to_string(static_cast<std::int64_t>(f.size()) - 1) + " coefficients");
    rt::stop();
  }
  const std::int32_t n = static_cast<std::int32_t>(n64);

  // Per animal: the ordered parents (S the larger) and the within-family variance.
  struct node {
    std::int32_t S = 0, D = 0;
    double Dv = 0.0;
  };
  std::vector<node> a(static_cast<std::size_t>(n) + 1);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t s = sire[static_cast<std::size_t>(i) - 1], d = dam[static_cast<std::size_t>(i) - 1];
    // The recurrence needs parents before progeny.
    if (s < 0 || d < 0 || s >= i || d >= i) {
      rt::print("inbreeding_ml: animal " + std::to_string(i) + " has parents " + std::to_string(s) + " and " +
                std::to_string(d) + ", not in 0.." + std::to_string(i - 1));
      rt::stop();
    }
    a[static_cast<std::size_t>(i)] = {s, d, 0.0};
  }
  std::fill(f.begin(), f.begin() + n + 1, 0.0);
  f[0] = -1.0; // an unknown parent enters the variances with F = -1

  // Within-family variances and the generation level of every animal (1 + the parents' largest
  // level): animals of one level do not depend on each other, so each level is shared out among
  // threads, each with its own path weights and pending set. Every coefficient is summed in the
  // same order as one thread would, so the results are the same to the bit.
  std::vector<std::int32_t> level(static_cast<std::size_t>(n) + 1, 0);
  std::int32_t nlevels = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    node& x = a[static_cast<std::size_t>(i)];
    const std::int32_t sp = std::max(x.S, x.D), dp = std::min(x.S, x.D);
    x.S = sp;
    x.D = dp;
    const std::int32_t l = 1 + std::max(level[static_cast<std::size_t>(sp)], level[static_cast<std::size_t>(dp)]);
    level[static_cast<std::size_t>(i)] = l;
    nlevels = std::max(nlevels, l);
  }
  std::vector<std::int32_t> start(static_cast<std::size_t>(nlevels) + 2, 0), order(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) ++start[static_cast<std::size_t>(level[static_cast<std::size_t>(i)]) + 1];
  for (std::int32_t l = 1; l <= nlevels + 1; ++l) start[static_cast<std::size_t>(l)] += start[static_cast<std::size_t>(l) - 1];
  {
    std::vector<std::int32_t> fill(start.begin(), start.end());
    for (std::int32_t i = 1; i <= n; ++i) order[static_cast<std::size_t>(fill[static_cast<std::size_t>(level[static_cast<std::size_t>(i)])]++)] = i;
  }
  level = {};

  // One worker record per thread; each holds only the ancestry of the animal it works on.
  struct worker {
    ancestry anc;
    std::int32_t last_s = -1, last_d = -1;
    double last_f = 0.0;
  };
  std::vector<std::unique_ptr<worker>> workers(static_cast<std::size_t>(rt::parallel_threads()));
  for (auto& w : workers) w = std::make_unique<worker>();

  // Coefficient of animal i (its parents' coefficients are final).
  auto one = [&](worker& w, std::int32_t i) {
    node& x = a[static_cast<std::size_t>(i)];
    const std::int32_t sp = x.S, dp = x.D;
    x.Dv = 0.5 - 0.25 * (f[static_cast<std::size_t>(sp)] + f[static_cast<std::size_t>(dp)]);
    if (sp == 0 || dp == 0) {
      f[static_cast<std::size_t>(i)] = 0.0;
      return;
    }
    // Full sibs met one after the other repeat the same sums: take the value already computed.
    if (sp == w.last_s && dp == w.last_d) {
      f[static_cast<std::size_t>(i)] = w.last_f;
      return;
    }
    w.last_s = sp;
    w.last_d = dp;
    double fi = -1.0;
    std::int32_t j = i;
    double l = 1.0;
    do {
      const node& y = a[static_cast<std::size_t>(j)];
      if (y.S > 0) {
        // The parents' records are read when their turn comes: start fetching them now.
        __builtin_prefetch(&a[static_cast<std::size_t>(y.S)]);
        w.anc.add(y.S, 0.5 * l);
        if (y.D > 0) {
          __builtin_prefetch(&a[static_cast<std::size_t>(y.D)]);
          w.anc.add(y.D, 0.5 * l);
        }
      }
      fi += l * l * y.Dv;
    } while (w.anc.pop(j, l));
    w.anc.clear();
    f[static_cast<std::size_t>(i)] = fi;
    w.last_f = fi;
  };

  std::int64_t done = 0;
  for (std::int32_t l = 1; l <= nlevels; ++l) {
    const std::int32_t b = start[static_cast<std::size_t>(l)], e = start[static_cast<std::size_t>(l) + 1];
    const std::int64_t count = e - b;
    // Contiguous slices keep full sibs (adjacent numbers) on one thread; small levels are not worth
    // the threads.
    rt::parallel_for(b, e, [&](std::int64_t lo, std::int64_t hi, int t) {
      for (std::int64_t k = lo; k < hi; ++k) one(*workers[static_cast<std::size_t>(t)], order[static_cast<std::size_t>(k)]);
    }, count < settings.parallel_min ? count : 1);
    if (settings.progress) settings.progress(done + 1, done + count);
    done += count;
  }
  f[0] = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    sire[static_cast<std::size_t>(i) - 1] = a[static_cast<std::size_t>(i)].S;
    dam[static_cast<std::size_t>(i) - 1] = a[static_cast<std::size_t>(i)].D;
  }
}

} // namespace pedigree
