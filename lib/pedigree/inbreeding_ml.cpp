// Inbreeding by Meuwissen and Luo: generation levels shared out among threads, families of one
// parent computed from that parent's row of the relationship matrix, the others by the ancestor
// trace in decreasing order; metafounders as leaves related through gamma.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Parents of one animal, the larger number first (0 unknown).
struct parent_pair {
  std::int32_t S = 0, D = 0;
};

// One mating of a level: the parent with more progeny (P), the other (Q), the progeny.
struct family {
  std::int32_t P, Q, i;
};

// A parent with at least this many distinct mates in a level has its families computed from its
// row of the relationship matrix; below it each family is traced on its own.
constexpr std::int64_t row_min_mates = 3;

// Simple operations (rt::threads_for) that the visit of one ancestor costs: a few reads and writes
// at random places of arrays over the whole pedigree (measured: 10 to 40 ns in the first levels of
// 10^6 animals, more in the deep ones, whose arrays no longer stay in the caches).
constexpr double visit_cost = 20.0;

// Positions waiting in a trace, taken largest first: a bitmap with two summary levels. Positions
// added are always below the last one taken, so the cursor of the top level only goes down.
class pending_set {
public:
  explicit pending_set(std::int64_t n)
      : b0_(at(n / 64 + 1), 0), b1_(at(n / 4096 + 1), 0), b2_(at(n / 262144 + 1), 0) {}
  bool has(std::uint32_t p) const { return (b0_[p >> 6] >> (p & 63)) & 1u; }
  void add(std::uint32_t p) {
    b0_[p >> 6] |= 1ull << (p & 63);
    b1_[p >> 12] |= 1ull << ((p >> 6) & 63);
    b2_[p >> 18] |= 1ull << ((p >> 12) & 63);
  }
  // Starts a trace below position p.
  void start(std::uint32_t p) { top_ = static_cast<std::int64_t>(p >> 18); }
  // Removes and returns the largest pending position; -1 when none is left.
  std::int32_t pop() {
    while (top_ >= 0 && b2_[at(top_)] == 0) --top_;
    if (top_ < 0) return -1;
    const std::uint64_t i2 = static_cast<std::uint64_t>(top_);
    const std::uint64_t i1 = (i2 << 6) | static_cast<std::uint64_t>(63 - __builtin_clzll(b2_[i2]));
    const std::uint64_t i0 = (i1 << 6) | static_cast<std::uint64_t>(63 - __builtin_clzll(b1_[i1]));
    const std::uint64_t bit = static_cast<std::uint64_t>(63 - __builtin_clzll(b0_[i0]));
    b0_[i0] &= ~(1ull << bit);
    if (b0_[i0] == 0) {
      b1_[i1] &= ~(1ull << (i0 & 63));
      if (b1_[i1] == 0) b2_[i2] &= ~(1ull << (i1 & 63));
    }
    return static_cast<std::int32_t>((i0 << 6) | bit);
  }

private:
  std::vector<std::uint64_t> b0_, b1_, b2_;
  std::int64_t top_ = -1;
};

// Per animal and thread: u, the animal's path coefficient from the current parent P times its
// within-family variance (valid when su is the current stamp), and b, the relationship a(P, animal)
// (valid when sb is). The trace of a single family keeps its path weights in u.
struct slot {
  double u = 0.0, b = 0.0;
  std::uint32_t su = 0, sb = 0;
};

// What one thread works with; each holds arrays over the whole pedigree, allocated on first use.
struct workspace {
  std::vector<slot> w;
  std::unique_ptr<pending_set> pend;
  std::vector<std::int32_t> stack, post;
  std::vector<double> t, z; // metafounder contributions and L' times them
  std::uint32_t stamp = 0;
  std::int64_t visits = 0; // ancestors visited since the count was last taken (the work of a level)
  void ready(std::int64_t n, std::int32_t nmf) {
    if (!w.empty()) return;
    w.assign(at(n) + 1, slot{});
    pend = std::make_unique<pending_set>(n);
    t.assign(at(nmf), 0.0);
    z.assign(at(nmf), 0.0);
  }
  // A new stamp for the next parent; the stamps of every slot are cleared when the count wraps.
  std::uint32_t next_stamp() {
    if (++stamp == 0) {
      for (slot& s : w) s.su = s.sb = 0;
      stamp = 1;
    }
    return stamp;
  }
};

// The computation of one call: the pedigree, its variances and the coefficients.
struct ml_run {
  std::int64_t n = 0;
  std::int32_t nmf = 0;
  std::span<const double> L;       // lower factor of gamma, nmf x nmf column-major
  std::vector<parent_pair> par;    // 0..n
  std::vector<double> Dv;          // within-family variance by animal
  std::span<double> f;

  // |L' v|^2 for the metafounder contributions v (overwritten by L' v in z).
  double quad_gamma(const std::vector<double>& v, std::vector<double>& z) const {
    double q = 0.0;
    for (std::int32_t j = 0; j < nmf; ++j) {
      double s = 0.0;
      for (std::int32_t k = j; k < nmf; ++k) s += L[at(j) * at(nmf) + at(k)] * v[at(k)];
      z[at(j)] = s;
      q += s * s;
    }
    return q;
  }

  // F of animal i with parents S >= D > 0 by the ancestor trace: the path weights x of its
  // ancestors, taken in decreasing number, each adding x^2 times its variance; metafounders add
  // v' gamma v with v their path weights.
  double trace_one(workspace& ws, std::int32_t i) const {
    pending_set& pend = *ws.pend;
    std::vector<slot>& w = ws.w;
    std::fill(ws.t.begin(), ws.t.end(), 0.0);
    double F = -1.0;
    double x = 1.0;
    std::int32_t j = i;
    pend.start(static_cast<std::uint32_t>(i));
    do {
      if (j <= nmf) {
        ws.t[at(j) - 1] = x;
        continue;
      }
      const parent_pair pj = par[at(j)];
      const double h = 0.5 * x;
      for (const std::int32_t p : {pj.S, pj.D}) {
        if (p <= 0) continue;
        const std::uint32_t u = static_cast<std::uint32_t>(p);
        if (pend.has(u)) {
          w[u].u += h;
        } else {
          __builtin_prefetch(&par[u]);
          w[u].u = h;
          pend.add(u);
        }
      }
      F += x * x * Dv[at(j)];
      ++ws.visits;
    } while ((j = pend.pop()) >= 0 && ((x = w[at(j)].u), true));
    if (nmf > 0) F += quad_gamma(ws.t, ws.z);
    return F;
  }

  // Prepares the row of parent P: u(k) = T(P, k) D(k) for its ancestors k and itself, and for
  // every metafounder k the entry k of gamma times P's metafounder contributions.
  void row_parent(workspace& ws, std::int32_t P, std::uint32_t stamp) const {
    std::vector<slot>& w = ws.w;
    std::vector<std::int32_t>& st = ws.stack;
    std::vector<std::int32_t>& post = ws.post;
    // The ancestors in post-order (parents before progeny), so that walking it backwards passes
    // each path weight on only after all of it has arrived.
    st.clear();
    post.clear();
    st.push_back(P);
    w[at(P)].su = stamp;
    w[at(P)].u = 0.0;
    while (!st.empty()) {
      const std::int32_t m = st.back();
      const parent_pair pm = par[at(m)];
      if (pm.S > 0 && w[at(pm.S)].su != stamp) {
        w[at(pm.S)].su = stamp;
        w[at(pm.S)].u = 0.0;
        st.push_back(pm.S);
        continue;
      }
      if (pm.D > 0 && w[at(pm.D)].su != stamp) {
        w[at(pm.D)].su = stamp;
        w[at(pm.D)].u = 0.0;
        st.push_back(pm.D);
        continue;
      }
      st.pop_back();
      post.push_back(m);
    }
    ws.visits += static_cast<std::int64_t>(post.size());
    std::fill(ws.t.begin(), ws.t.end(), 0.0);
    w[at(P)].u = 1.0;
    for (std::size_t r = post.size(); r-- > 0;) {
      const std::int32_t m = post[r];
      const double x = w[at(m)].u;
      if (m <= nmf) {
        ws.t[at(m) - 1] = x;
        continue;
      }
      const parent_pair pm = par[at(m)];
      if (pm.S > 0) w[at(pm.S)].u += 0.5 * x;
      if (pm.D > 0) w[at(pm.D)].u += 0.5 * x;
      w[at(m)].u = x * Dv[at(m)];
    }
    if (nmf > 0) {
      // gamma t = L (L' t)
      quad_gamma(ws.t, ws.z);
      for (std::int32_t k = 0; k < nmf; ++k) {
        double s = 0.0;
        for (std::int32_t j = 0; j <= k; ++j) s += L[at(j) * at(nmf) + at(k)] * ws.z[at(j)];
        w[at(k) + 1].u = s;
        w[at(k) + 1].su = stamp;
      }
    }
  }

  // a(P, Q) = b(Q) with b(m) = u(m) + (b(sire) + b(dam)) / 2 over the ancestors of Q, each
  // computed once per parent P.
  double row_mate(workspace& ws, std::int32_t Q, std::uint32_t stamp) const {
    std::vector<slot>& w = ws.w;
    std::vector<std::int32_t>& st = ws.stack;
    st.clear();
    st.push_back(Q);
    while (!st.empty()) {
      const std::int32_t m = st.back();
      slot& sm = w[at(m)];
      if (sm.sb == stamp) {
        st.pop_back();
        continue;
      }
      const parent_pair pm = par[at(m)];
      if (pm.S > 0 && w[at(pm.S)].sb != stamp) {
        __builtin_prefetch(&par[at(pm.S)]);
        st.push_back(pm.S);
        continue;
      }
      if (pm.D > 0 && w[at(pm.D)].sb != stamp) {
        __builtin_prefetch(&par[at(pm.D)]);
        st.push_back(pm.D);
        continue;
      }
      const double bs = pm.S > 0 ? w[at(pm.S)].b : 0.0, bd = pm.D > 0 ? w[at(pm.D)].b : 0.0;
      sm.b = (sm.su == stamp ? sm.u : 0.0) + 0.5 * (bs + bd);
      sm.sb = stamp;
      ++ws.visits;
      st.pop_back();
    }
    return w[at(Q)].b;
  }

  // The families [b, e) of one parent P.
  void group(workspace& ws, const family* b, const family* e, bool by_row) const {
    std::uint32_t stamp = 0;
    if (by_row) {
      stamp = ws.next_stamp();
      row_parent(ws, b->P, stamp);
    }
    std::int32_t last_q = -1;
    double last_f = 0.0;
    for (const family* x = b; x != e; ++x) {
      // Full sibs share the coefficient of their family.
      if (x->Q != last_q) {
        last_q = x->Q;
        last_f = by_row ? 0.5 * row_mate(ws, x->Q, stamp) : trace_one(ws, x->i);
      }
      f[at(x->i)] = last_f;
    }
  }
};

} // namespace

void inbreeding_ml(std::span<std::int32_t> sire, std::span<std::int32_t> dam, std::span<double> f,
                   const ml_settings& settings) {
  const std::int64_t n = static_cast<std::int64_t>(sire.size());
  if (dam.size() != sire.size() || f.size() < sire.size() + 1 || n > INT32_MAX - 1) {
    rt::fail("inbreeding_ml: parents of " + std::to_string(n) + " and " + std::to_string(dam.size()) +
             " animals, room for " + std::to_string(static_cast<std::int64_t>(f.size()) - 1) + " coefficients");
  }
  const std::int32_t nmf = settings.nmf;
  if (nmf < 0 || nmf > n || settings.mf_factor.size() != at(nmf) * at(nmf)) {
    rt::fail("inbreeding_ml: " + std::to_string(nmf) + " metafounders with a factor of " +
             std::to_string(settings.mf_factor.size()) + " elements");
  }
  ml_run run;
  run.n = n;
  run.nmf = nmf;
  run.L = settings.mf_factor;
  run.f = f;
  run.par.resize(at(n) + 1);
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::int32_t s = sire[at(i) - 1], d = dam[at(i) - 1];
    // The recurrence needs parents before progeny.
    if (s < 0 || d < 0 || s >= i || d >= i || (i <= nmf && (s != 0 || d != 0))) {
      rt::fail("inbreeding_ml: animal " + std::to_string(i) + " has parents " + std::to_string(s) + " and " +
               std::to_string(d) + ", not in 0.." + std::to_string(i <= nmf ? 0 : i - 1));
    }
    run.par[at(i)] = {std::max(s, d), std::min(s, d)};
  }

  // Generation levels (1 + the parents' largest level): animals of one level do not depend on each
  // other. The major parent of a mating is the one with more progeny (the larger number on a tie).
  std::vector<std::int32_t> level(at(n) + 1, 0), nprog(at(n) + 1, 0);
  std::int32_t nlevels = 0;
  for (std::int64_t i = 1; i <= n; ++i) {
    const parent_pair p = run.par[at(i)];
    const std::int32_t l = 1 + std::max(level[at(p.S)], level[at(p.D)]);
    level[at(i)] = l;
    nlevels = std::max(nlevels, l);
    ++nprog[at(p.S)];
    ++nprog[at(p.D)];
  }
  std::vector<std::int64_t> start(at(nlevels) + 2, 0);
  for (std::int64_t i = 1; i <= n; ++i) ++start[at(level[at(i)]) + 1];
  for (std::int64_t l = 1; l <= nlevels + 1; ++l) start[at(l)] += start[at(l) - 1];
  std::vector<std::int32_t> order(at(n));
  {
    std::vector<std::int64_t> fill(start.begin(), start.end());
    for (std::int64_t i = 1; i <= n; ++i) order[at(fill[at(level[at(i)])]++)] = static_cast<std::int32_t>(i);
  }
  level = {};

  std::fill(f.begin() + nmf + 1, f.begin() + n + 1, 0.0);
  f[0] = -1.0; // an unknown parent enters the variances with F = -1
  run.Dv.assign(at(n) + 1, 0.0);

  std::vector<std::unique_ptr<workspace>> ws(at(rt::parallel_threads()));
  for (auto& w : ws) w = std::make_unique<workspace>();
  std::vector<family> fam;
  std::vector<std::int64_t> units; // start of each parent's families, then the end
  std::vector<std::uint8_t> by_row;
  std::int64_t done = 0;
  double visits_per_unit = 0.0;
  for (std::int32_t l = 1; l <= nlevels; ++l) {
    const std::int64_t b = start[at(l)], e = start[at(l) + 1];
    fam.clear();
    for (std::int64_t k = b; k < e; ++k) {
      const std::int32_t i = order[at(k)];
      const parent_pair p = run.par[at(i)];
      run.Dv[at(i)] = 0.5 - 0.25 * (f[at(p.S)] + f[at(p.D)]);
      if (i <= nmf) continue;
      if (p.D == 0) {
        f[at(i)] = 0.0;
        continue;
      }
      const bool s_major = nprog[at(p.S)] >= nprog[at(p.D)];
      fam.push_back(s_major ? family{p.S, p.D, i} : family{p.D, p.S, i});
    }
    std::sort(fam.begin(), fam.end(), [](const family& x, const family& y) {
      if (x.P != y.P) return x.P < y.P;
      if (x.Q != y.Q) return x.Q < y.Q;
      return x.i < y.i;
    });
    units.clear();
    by_row.clear();
    for (std::size_t k = 0; k < fam.size();) {
      std::size_t g = k;
      std::int64_t mates = 0;
      for (std::int32_t q = -1; g < fam.size() && fam[g].P == fam[k].P; ++g) {
        if (fam[g].Q != q) ++mates;
        q = fam[g].Q;
      }
      if (mates >= row_min_mates) {
        units.push_back(static_cast<std::int64_t>(k));
        by_row.push_back(1);
      } else {
        // Each family traced on its own: one unit per family.
        for (std::size_t h = k; h < g; ++h) {
          if (h > k && fam[h].Q == fam[h - 1].Q) continue;
          units.push_back(static_cast<std::int64_t>(h));
          by_row.push_back(0);
        }
      }
      k = g;
    }
    const std::int64_t nunits = static_cast<std::int64_t>(units.size());
    units.push_back(static_cast<std::int64_t>(fam.size()));

    // Every coefficient depends only on the pedigree, so units may go to any thread in any order.
    // The team is sized by the level's work, estimated from the ancestors that the units of the
    // level before visited on average (the animals of a later level have about as many or more).
    std::atomic<std::int64_t> next{0};
    const auto compute = [&](int t, int) {
      workspace& w = *ws[at(t)];
      w.ready(n, nmf);
      for (std::int64_t u; (u = next.fetch_add(1, std::memory_order_relaxed)) < nunits;)
        run.group(w, fam.data() + units[at(u)], fam.data() + units[at(u) + 1], by_row[at(u)] != 0);
    };
    const double level_work = static_cast<double>(nunits) * std::max(visits_per_unit, 1.0) * visit_cost;
    const int team = static_cast<int>(std::clamp<std::int64_t>(nunits, 1, rt::threads_for(level_work)));
    rt::parallel_team(team, compute);
    std::int64_t visits = 0;
    for (auto& w : ws) visits += std::exchange(w->visits, 0);
    if (nunits > 0) visits_per_unit = static_cast<double>(visits) / static_cast<double>(nunits);
    if (settings.progress) settings.progress(done + 1, done + (e - b));
    done += e - b;
  }
  f[0] = 0.0;
  for (std::int64_t i = 1; i <= n; ++i) {
    sire[at(i) - 1] = run.par[at(i)].S;
    dam[at(i) - 1] = run.par[at(i)].D;
  }
}

} // namespace pedigree
