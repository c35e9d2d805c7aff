// Where the relationship pairs of the inbreeding recursion with a store of pairs are made, met
// again and how much a dropped one costs: the recursion's visits alone (no values: without groups
// they do not steer it), on a pedigree of "animal sire dam year" lines numbered as Torvane numbers
// it (first appearance) with the parents-first positions.
//   pair_probe <pedigree> stats    keep every pair; per class of pair (progeny of the two animals,
//                                  sires, generation gap): stored, ever met again, hits, life; the
//                                  working set of an oracle that keeps exactly the pairs met again
//   pair_probe <pedigree> run <cap pairs> [ref bonus_ds bonus_sd bonus_ss]
//                                  a keep policy under a cap: frames (the recursion's work), hits,
//                                  pairs held at the peak. The class of a pair is how late its
//                                  reference animal comes (ref 0 the younger, 1 the older, 2 their
//                                  mean; 1024 steps) plus a bonus by kind (dam/dam gets none);
//                                  MAX_FLOOR=c never drops classes from c on, REVERSE=1 keeps the
//                                  earliest pairs longest, KEEP_SHARE=s keeps that share of the
//                                  cap at a drop (0.75).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "pedigree/pedigree.hpp"

namespace {

using pedigree::ped_row;
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

std::vector<ped_row> read_pedigree(const std::string& name) {
  std::ifstream in(name);
  std::unordered_map<std::string, std::int32_t> ren;
  std::vector<ped_row> rows(1);
  auto number = [&](const std::string& id) -> std::int32_t {
    if (id == "0") return 0;
    auto [it, fresh] = ren.try_emplace(id, static_cast<std::int32_t>(rows.size()));
    if (fresh) rows.emplace_back();
    return it->second;
  };
  std::string line, a, s, d;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    if (!(f >> a >> s >> d)) continue;
    const std::int32_t ia = number(a), is = number(s), id = number(d);
    rows[at(ia)].sire = is;
    rows[at(ia)].dam = id;
  }
  for (auto& r : rows) r.position = -1;
  rows[0].position = 0;
  pedigree::parents_first_walk walk;
  for (std::int32_t i = 1; i < static_cast<std::int32_t>(rows.size()); ++i)
    pedigree::number_parents_first(rows, walk, i);
  return rows;
}

struct pair_stat {
  std::int32_t made = 0, last_hit = -1, hits = 0;
};

// Keep-all table of the probe: key -> stat.
struct probe_table {
  std::vector<std::uint64_t> keys;
  std::vector<pair_stat> stat;
  std::int64_t size = 0, filled = 0;
  int bits = 0;
  void reset(int b) {
    bits = b;
    size = std::int64_t{1} << b;
    keys.assign(at(static_cast<std::int32_t>(size)), 0);
    stat.assign(keys.size(), {});
    filled = 0;
  }
  std::int64_t home(std::uint64_t z) const {
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ULL;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<std::int64_t>(z >> (64 - bits));
  }
  std::int64_t find(std::uint64_t key) const {
    for (std::int64_t k = home(key);; k = (k + 1) & (size - 1)) {
      if (keys[static_cast<std::size_t>(k)] == key) return k;
      if (keys[static_cast<std::size_t>(k)] == 0) return -1 - k;
    }
  }
  void put(std::uint64_t key, std::int32_t step) {
    if (2 * (filled + 1) > size) grow();
    const std::int64_t k = -1 - find(key);
    keys[static_cast<std::size_t>(k)] = key;
    stat[static_cast<std::size_t>(k)] = {step, -1, 0};
    ++filled;
  }
  void grow() {
    auto ok = std::move(keys);
    auto os = std::move(stat);
    reset(bits + 1);
    for (std::size_t k = 0; k < ok.size(); ++k)
      if (ok[k] != 0) {
        const std::int64_t s = -1 - find(ok[k]);
        keys[static_cast<std::size_t>(s)] = ok[k];
        stat[static_cast<std::size_t>(s)] = os[k];
        ++filled;
      }
  }
};

std::uint64_t key_of(std::int32_t lo, std::int32_t hi) {
  if (lo > hi) std::swap(lo, hi);
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(lo)) << 32 | static_cast<std::uint32_t>(hi);
}

struct ped_info {
  std::vector<ped_row> rows;
  std::vector<std::int32_t> progeny, as_sire, gen, last;
  std::int32_t n = 0;
  explicit ped_info(std::vector<ped_row> r) : rows(std::move(r)) {
    n = static_cast<std::int32_t>(rows.size()) - 1;
    progeny.assign(rows.size(), 0);
    as_sire.assign(rows.size(), 0);
    gen.assign(rows.size(), 0);
    for (std::int32_t c = 1; c <= n; ++c) {
      if (rows[at(c)].sire > 0) ++progeny[at(rows[at(c)].sire)], ++as_sire[at(rows[at(c)].sire)];
      if (rows[at(c)].dam > 0) ++progeny[at(rows[at(c)].dam)];
    }
    std::vector<std::int32_t> by_pos(rows.size(), 0);
    for (std::int32_t c = 1; c <= n; ++c) by_pos[at(rows[at(c)].position)] = c;
    for (std::int32_t p = 1; p <= n; ++p) {
      const std::int32_t c = by_pos[at(p)];
      std::int32_t g = 0;
      for (std::int32_t q : {rows[at(c)].sire, rows[at(c)].dam})
        if (q > 0) g = std::max(g, gen[at(q)] + 1);
      gen[at(c)] = g;
    }
    last = pedigree::last_descendants(rows);
  }
};

// The recursion's visits (the order of rel_coef) with a store that answers or not.
template <class Store>
struct walker {
  const ped_info& p;
  Store& store;
  std::vector<std::uint8_t> inb_known;
  std::int64_t frames = 0, hits = 0, puts = 0;
  std::int32_t step = 0;
  walker(const ped_info& pi, Store& s) : p(pi), store(s), inb_known(pi.rows.size(), 0) {}
  void rel(std::int32_t i, std::int32_t j) {
    ++frames;
    if (i < 1 || j < 1) return;
    if (i == j) {
      if (inb_known[at(i)]) return;
      rel(p.rows[at(i)].sire, p.rows[at(i)].dam);
      inb_known[at(i)] = 1;
      return;
    }
    const std::uint64_t key = key_of(i, j);
    if (store.find(key, step)) {
      ++hits;
      return;
    }
    std::int32_t x = i, y = j;
    if (!(p.rows[at(i)].position < p.rows[at(j)].position)) std::swap(x, y);
    rel(x, p.rows[at(y)].sire);
    rel(x, p.rows[at(y)].dam);
    ++puts;
    store.put(key, step);
  }
  void animal(std::int32_t i) {
    step = i;
    store.at_animal(i);
    if (inb_known[at(i)]) return;
    const ped_row& r = p.rows[at(i)];
    if (r.sire >= 1 && r.dam >= 1) {
      if (store.find(key_of(r.sire, r.dam), step)) {
        ++hits;
      } else {
        rel(r.sire, r.dam);
      }
    }
    inb_known[at(i)] = 1;
  }
};

struct keep_all_store {
  probe_table t;
  keep_all_store() { t.reset(16); }
  void at_animal(std::int32_t) {}
  bool find(std::uint64_t key, std::int32_t step) {
    const std::int64_t k = t.find(key);
    if (k < 0) return false;
    auto& s = t.stat[static_cast<std::size_t>(k)];
    ++s.hits;
    s.last_hit = step;
    return true;
  }
  void put(std::uint64_t key, std::int32_t step) { t.put(key, step); }
};

int bucket(std::int32_t progeny) {
  return progeny == 0 ? 0 : progeny == 1 ? 1 : progeny == 2 ? 2 : progeny < 5 ? 3 : progeny < 10 ? 4 : progeny < 30 ? 5 : 6;
}
const char* bucket_name[] = {"0", "1", "2", "3-4", "5-9", "10-29", "30+"};

void stats(const ped_info& p) {
  keep_all_store st;
  walker<keep_all_store> w(p, st);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::int32_t i = 1; i <= p.n; ++i) w.animal(i);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("keep all: %d animals, %.2f s, frames %lld, hits %lld, stored %lld\n", p.n, secs,
              static_cast<long long>(w.frames), static_cast<long long>(w.hits), static_cast<long long>(st.t.filled));
  // Classes: progeny bucket of the older x and younger y, sire or not, generation gap.
  struct agg {
    std::int64_t stored = 0, hit = 0, hits = 0, life = 0, dead_at_end = 0;
  };
  std::vector<agg> by_xy(49), by_sex(4), by_gap(8);
  agg total;
  for (std::size_t k = 0; k < st.t.keys.size(); ++k) {
    const std::uint64_t key = st.t.keys[k];
    if (key == 0) continue;
    const auto lo = static_cast<std::int32_t>(key >> 32), hi = static_cast<std::int32_t>(key & 0xffffffffU);
    std::int32_t x = lo, y = hi;
    if (!(p.rows[at(lo)].position < p.rows[at(hi)].position)) std::swap(x, y);
    const pair_stat& s = st.t.stat[k];
    auto add = [&](agg& a) {
      ++a.stored;
      if (s.hits > 0) {
        ++a.hit;
        a.hits += s.hits;
        a.life += s.last_hit - s.made;
      }
    };
    add(by_xy[at(bucket(p.progeny[at(x)]) * 7 + bucket(p.progeny[at(y)]))]);
    add(by_sex[at((p.as_sire[at(x)] > 0 ? 2 : 0) + (p.as_sire[at(y)] > 0 ? 1 : 0))]);
    add(by_gap[at(std::clamp(p.gen[at(y)] - p.gen[at(x)], 0, 7))]);
    add(total);
  }
  // The oracle's working set: pairs between their making and their last hit, at every step; and the
  // generations from the pair's animals to the animal of the last hit, by kind.
  {
    std::vector<std::int64_t> delta(static_cast<std::size_t>(p.n) + 2, 0);
    std::int64_t age[3][2][16] = {};
    for (std::size_t k = 0; k < st.t.keys.size(); ++k) {
      const std::uint64_t key = st.t.keys[k];
      const pair_stat& s = st.t.stat[k];
      if (key == 0 || s.hits == 0) continue;
      ++delta[at(s.made)];
      --delta[at(s.last_hit + 1)];
      const auto lo = static_cast<std::int32_t>(key >> 32), hi = static_cast<std::int32_t>(key & 0xffffffffU);
      std::int32_t x = lo, y = hi;
      if (!(p.rows[at(lo)].position < p.rows[at(hi)].position)) std::swap(x, y);
      const int kind = (p.as_sire[at(x)] >= 10 ? 1 : 0) + (p.as_sire[at(y)] >= 10 ? 1 : 0);
      const std::int32_t g = p.gen[at(s.last_hit)];
      ++age[kind][0][std::clamp(g - p.gen[at(x)], 0, 15)];
      ++age[kind][1][std::clamp(g - p.gen[at(y)], 0, 15)];
    }
    std::int64_t live = 0, peak = 0;
    for (std::int32_t i = 1; i <= p.n; ++i) peak = std::max(peak, live += delta[at(i)]);
    std::printf("oracle working set peak %lld pairs\n", static_cast<long long>(peak));
    for (int kind = 0; kind < 3; ++kind)
      for (int w = 0; w < 2; ++w) {
        std::printf("kind %d (sires) gen(last hit) - gen(%s):", kind, w ? "y" : "x");
        for (int g = 0; g < 10; ++g) std::printf(" %lld", static_cast<long long>(age[kind][w][g]));
        std::printf("\n");
      }
  }
  auto show = [&](const char* name, const agg& a) {
    if (a.stored == 0) return;
    std::printf("%-22s stored %10lld (%5.1f%%) ever hit %5.1f%% hits %11lld (%5.1f%%) hits/stored %6.2f mean life %8.0f\n", name,
                static_cast<long long>(a.stored), 100.0 * static_cast<double>(a.stored) / static_cast<double>(total.stored),
                100.0 * static_cast<double>(a.hit) / static_cast<double>(a.stored), static_cast<long long>(a.hits),
                100.0 * static_cast<double>(a.hits) / static_cast<double>(total.hits),
                static_cast<double>(a.hits) / static_cast<double>(a.stored),
                a.hit ? static_cast<double>(a.life) / static_cast<double>(a.hit) : 0.0);
  };
  show("all", total);
  std::printf("-- by progeny of older x / younger y\n");
  for (int bx = 0; bx < 7; ++bx)
    for (int by = 0; by < 7; ++by) {
      char name[64];
      std::snprintf(name, sizeof name, "x %s / y %s", bucket_name[bx], bucket_name[by]);
      show(name, by_xy[at(bx * 7 + by)]);
    }
  std::printf("-- by sire (x, y)\n");
  const char* sex[] = {"dam/dam", "dam/sire", "sire/dam", "sire/sire"};
  for (int k = 0; k < 4; ++k) show(sex[k], by_sex[at(k)]);
  std::printf("-- by generation gap gen(y) - gen(x)\n");
  for (int k = 0; k < 8; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "gap %d", k);
    show(name, by_gap[at(k)]);
  }
}

// A store of keys under a keep policy: a pair's class is how late its reference animal comes
// (1024 steps over the positions) plus a bonus by the kind of pair (how many of its two animals
// are sires); past cap pairs the least classes are dropped until keep_share of cap is held.
struct policy_store {
  const ped_info& p;
  probe_table t;
  std::int64_t cap;
  double keep_share = std::getenv("KEEP_SHARE") ? std::atof(std::getenv("KEEP_SHARE")) : 0.75;
  int ref = 0; // 0 younger, 1 older, 2 mean
  std::int32_t bonus[4] = {0, 0, 0, 0}; // by kind: dam/dam, dam/sire, sire/dam, sire/sire (x/y)
  std::int32_t floor = 0, step = 0, max_floor = 4095;
  bool reverse = std::getenv("REVERSE") != nullptr; // the earliest pairs kept longest
  std::int64_t peak = 0, drops = 0;
  policy_store(const ped_info& pi, std::int64_t c) : p(pi), cap(c) { t.reset(16); }
  std::int32_t class_of(std::uint64_t key) const {
    const auto lo = static_cast<std::int32_t>(key >> 32), hi = static_cast<std::int32_t>(key & 0xffffffffU);
    std::int32_t x = lo, y = hi;
    if (!(p.rows[at(lo)].position < p.rows[at(hi)].position)) std::swap(x, y);
    const std::int64_t px = p.rows[at(x)].position, py = p.rows[at(y)].position;
    const std::int64_t pr = ref == 0 ? py : ref == 1 ? px : (px + py) / 2;
    const int kind = (p.as_sire[at(x)] >= 10 ? 2 : 0) + (p.as_sire[at(y)] >= 10 ? 1 : 0);
    const auto late = static_cast<std::int32_t>(pr * 1024 / p.n);
    return (reverse ? 1023 - late : late) + bonus[kind];
  }
  bool live(std::uint64_t key) const {
    const auto lo = static_cast<std::int32_t>(key >> 32), hi = static_cast<std::int32_t>(key & 0xffffffffU);
    return std::min(p.last[at(lo)], p.last[at(hi)]) >= step;
  }
  void at_animal(std::int32_t k) { step = k; }
  bool find(std::uint64_t key, std::int32_t) const { return t.find(key) >= 0; }
  void put(std::uint64_t key, std::int32_t) {
    if (class_of(key) < floor) return;
    if (t.filled + 1 > cap) trim();
    if (class_of(key) < floor) return;
    t.put(key, 0);
    peak = std::max(peak, t.filled);
  }
  void trim() {
    std::vector<std::int64_t> count(4096, 0);
    std::int64_t alive = 0;
    for (std::uint64_t k : t.keys)
      if (k != 0 && live(k)) ++count[at(std::clamp(class_of(k), 0, 4095))], ++alive;
    std::int64_t kept = alive;
    while (floor < max_floor && static_cast<double>(kept) > keep_share * static_cast<double>(cap)) kept -= count[at(floor++)];
    auto keys = std::move(t.keys);
    t.reset(t.bits);
    for (std::uint64_t k : keys)
      if (k != 0 && live(k) && class_of(k) >= floor) t.put(k, 0);
    ++drops;
  }
};

void run(const ped_info& p, std::int64_t cap, int ref, std::int32_t b1, std::int32_t b2, std::int32_t b3) {
  policy_store st(p, cap);
  st.ref = ref;
  st.bonus[1] = b1;
  st.bonus[2] = b2;
  st.bonus[3] = b3;
  if (const char* m = std::getenv("MAX_FLOOR")) st.max_floor = std::atoi(m);
  walker<policy_store> w(p, st);
  const auto t0 = std::chrono::steady_clock::now();
  std::int64_t last_frames = 0;
  for (std::int32_t i = 1; i <= p.n; ++i) {
    w.animal(i);
    if (i % (p.n / 10) == 0) {
      std::printf("  at %3d %%: frames %lld (+%lld) held %lld floor %d\n", static_cast<int>(i / (p.n / 10)) * 10,
                  static_cast<long long>(w.frames), static_cast<long long>(w.frames - last_frames),
                  static_cast<long long>(st.t.filled), st.floor);
      last_frames = w.frames;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("cap %lld ref %d bonus %d %d %d: %.2f s, frames %lld, hits %lld, puts %lld, peak held %lld, trims %lld\n",
              static_cast<long long>(cap), ref, b1, b2, b3, secs, static_cast<long long>(w.frames),
              static_cast<long long>(w.hits), static_cast<long long>(w.puts), static_cast<long long>(st.peak),
              static_cast<long long>(st.drops));
}

} // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: pair_probe <pedigree> stats | run <cap pairs>\n");
    return 2;
  }
  const ped_info p(read_pedigree(argv[1]));
  std::printf("%d animals, %lld sires\n", p.n,
              static_cast<long long>(std::count_if(p.as_sire.begin(), p.as_sire.end(), [](std::int32_t v) { return v > 0; })));
  const std::string mode = argv[2];
  if (mode == "stats") stats(p);
  if (mode == "run")
    run(p, std::stoll(argv[3]), argc > 4 ? std::stoi(argv[4]) : 0, argc > 5 ? std::stoi(argv[5]) : 0,
        argc > 6 ? std::stoi(argv[6]) : 0, argc > 7 ? std::stoi(argv[7]) : 0);
  return 0;
}
