// Update kernels: the extend-add family on every storage form against a dense front filled entry
// by entry from the relative indices (the source emptied as it is read), the stack pops, the
// assembly by sorted keys, keys and packing against the packed triangle's words counted in
// storage order, relative indices with their stops, the left-looking steps against dense products, and a
// multifrontal factorization assembled from these kernels against LAPACK's Cholesky.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "dense/lapack.hpp"
#include "storage_forms.hpp"
#include "tessaly/diagnostics.hpp"
#include "tessaly/update_kernels.hpp"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;
using vec = std::vector<double>;

// A front of a supernode with t columns and W rows below in its three blocks.
struct front {
  i32 t, W;
  vec F11, F21, F22;
  front(i32 t_, i32 W_)
      : t(t_), W(W_), F11(std::size_t(t_) * t_ + 1, 0.0), F21(std::size_t(W_) * t_ + 1, 0.0),
        F22(std::size_t(W_) * W_ + 1, 0.0) {}
  // Entry (r, c) of the whole front (1-based, r >= c) read from its blocks.
  double at(i32 r, i32 c) const {
    if (r <= t) return F11[std::size_t(r - 1 + (c - 1) * t)];
    if (c <= t) return F21[std::size_t(r - t - 1 + (c - 1) * W)];
    return F22[std::size_t(r - t - 1 + (c - t - 1) * W)];
  }
};

// An update matrix of order m with values 1 + k/8 (k its packed place from 0), relative indices
// rel into a front of order R, and the dense front of order R that the extend-add must give.
struct child {
  i32 m;
  std::vector<i32> rel;
  vec packed;
  std::vector<vec> dense;  // dense[c-1][r-1], r >= c
  child(std::vector<i32> rel_, i32 R, double base = 1.0) : m(i32(rel_.size())), rel(std::move(rel_)) {
    dense.assign(std::size_t(R), vec(std::size_t(R), 0.0));
    for (i32 i = 1; i <= m; ++i)
      for (i32 j = i; j <= m; ++j) {
        const double v = base + double(packed.size()) / 8.0;
        packed.push_back(v);
        dense[std::size_t(rel[i - 1] - 1)][std::size_t(rel[j - 1] - 1)] += v;
      }
    packed.push_back(0.0);  // a guard past the triangle
  }
};

// Ascending relative indices: m of 1..R drawn at random.
std::vector<i32> random_rel(std::mt19937& g, i32 m, i32 R) {
  std::vector<i32> all(static_cast<std::size_t>(R));
  for (i32 k = 0; k < R; ++k) all[std::size_t(k)] = k + 1;
  std::shuffle(all.begin(), all.end(), g);
  all.resize(std::size_t(m));
  std::sort(all.begin(), all.end());
  return all;
}

using extend_add_fn = void (*)(i32, i32, double*, double*, double*, i32, const i32*, double*);

void expect_front(const front& f, const std::vector<vec>& d, const std::string& what) {
  const i32 R = f.t + f.W;
  for (i32 c = 1; c <= R; ++c)
    for (i32 r = c; r <= R; ++r) EXPECT_EQ(f.at(r, c), d[std::size_t(c - 1)][std::size_t(r - 1)]) << what << " (" << r << "," << c << ")";
  // Nothing above the diagonal of F11 and F22.
  for (i32 c = 1; c <= f.t; ++c)
    for (i32 r = 1; r < c; ++r) EXPECT_EQ(f.F11[std::size_t(r - 1 + (c - 1) * f.t)], 0.0) << what;
  for (i32 c = 1; c <= f.W; ++c)
    for (i32 r = 1; r < c; ++r) EXPECT_EQ(f.F22[std::size_t(r - 1 + (c - 1) * f.W)], 0.0) << what;
  EXPECT_EQ(f.F11.back(), 0.0) << what;
  EXPECT_EQ(f.F21.back(), 0.0) << what;
  EXPECT_EQ(f.F22.back(), 0.0) << what;
}

struct extend_case {
  const char* name;
  i32 t, W;
  std::vector<i32> rel;
};

// The fronts of mf_extend_add and mf_extend_add_split, including the hand cases: one value into
// F11(1,1), a child all below t (only F22 changes) and one all inside the columns (only F11).
TEST(TessalyExtendAdd, PackedSourceIntoFullFront) {
  const std::vector<extend_case> cases = {
      {"single value", 3, 2, {1}},
      {"all below the columns", 3, 4, {4, 6, 7}},
      {"all inside the columns", 4, 3, {1, 3, 4}},
      {"mixed", 3, 4, {2, 3, 5, 7}},
      {"whole front", 2, 3, {1, 2, 3, 4, 5}},
      {"no rows below", 4, 0, {2, 4}},
      {"empty", 2, 2, {}},
  };
  const std::pair<const char*, extend_add_fn> kernels[] = {{"mf_extend_add", tessaly::mf_extend_add},
                                                           {"mf_extend_add_split", tessaly::mf_extend_add_split}};
  for (const auto& [kname, fn] : kernels)
    for (const auto& c : cases) {
      const std::string what = std::string(kname) + ": " + c.name;
      child ch(c.rel, c.t + c.W);
      front f(c.t, c.W);
      fn(c.t, c.W, f.F11.data(), f.F21.data(), f.F22.data(), ch.m, ch.rel.data(), ch.packed.data());
      expect_front(f, ch.dense, what);
      for (double v : ch.packed) EXPECT_EQ(v, 0.0) << what << ": the source is emptied";
    }
}

// Random ascending indices and several children into one front: both kernels agree with the
// dense front, bit for bit, and empty every source.
TEST(TessalyExtendAdd, SplitEqualsPerEntryTestOnRandomChildren) {
  std::mt19937 g(85);
  for (int trial = 0; trial < 40; ++trial) {
    const i32 t = 1 + i32(g() % 6), W = i32(g() % 7), R = t + W;
    front a(t, W), b(t, W);
    std::vector<vec> d(std::size_t(R), vec(std::size_t(R), 0.0));
    for (int k = 0; k < 3; ++k) {
      child ca(random_rel(g, 1 + i32(g() % R), R), R, 1.0 + k), cb = ca;
      tessaly::mf_extend_add(t, W, a.F11.data(), a.F21.data(), a.F22.data(), ca.m, ca.rel.data(), ca.packed.data());
      tessaly::mf_extend_add_split(t, W, b.F11.data(), b.F21.data(), b.F22.data(), cb.m, cb.rel.data(),
                                   cb.packed.data());
      for (i32 c = 0; c < R; ++c)
        for (i32 r = 0; r < R; ++r) d[std::size_t(c)][std::size_t(r)] += ca.dense[std::size_t(c)][std::size_t(r)];
      for (std::size_t q = 0; q < ca.packed.size(); ++q) {
        EXPECT_EQ(ca.packed[q], 0.0);
        EXPECT_EQ(cb.packed[q], 0.0);
      }
    }
    expect_front(a, d, "mf_extend_add trial " + std::to_string(trial));
    expect_front(b, d, "mf_extend_add_split trial " + std::to_string(trial));
  }
}


// ---------------------------------------------------------------------------------------------
// Storage forms of a lower triangle of order m: 1-based position of entry (i, j), i >= j, from
// the words of the form counted in storage order, or from the column starts the test chose.
// ---------------------------------------------------------------------------------------------

struct layout {
  std::string name;
  i64 m = 0, size = 0, np = 0, b = 0;
  std::vector<i64> starts;                // column-start form
  tesstest::storage_map words{0};         // the other forms
  i64 at(i64 i, i64 j) const { return name == "starts" ? starts[std::size_t(j - 1)] + i - j : words.at(i, j); }
};

layout form_layout(const std::string& name, tesstest::storage_map words, i64 np = 0, i64 b = 0) {
  const i64 m = words.m, size = words.size;
  return {name, m, size, np, b, {}, std::move(words)};
}
layout packed_layout(i64 m) { return form_layout("packed", tesstest::packed_map(m)); }
layout full_layout(i64 m) { return form_layout("full", tesstest::full_map(m)); }
// Columns one after the other with a gap of two words before each.
layout starts_layout(i64 m) {
  layout l{"starts", m, 0, 0, 0, {}};
  i64 p = 3;
  for (i64 j = 1; j <= m; ++j) {
    l.starts.push_back(p);
    p += m - j + 1 + 2;
  }
  l.size = p;
  return l;
}
layout panel_layout(i64 m, i64 b) { return form_layout("panel", tesstest::panel_map(m, b), (m + b - 1) / b, b); }

constexpr double unused = 7.5;  // the words of a form outside its triangle

// The array of form l holding lower(i, j) (1-based), unused elsewhere (one word past the end).
template <class F>
vec stored(const layout& l, F lower) {
  vec a(std::size_t(l.size + 1), unused);
  for (i64 j = 1; j <= l.m; ++j)
    for (i64 i = j; i <= l.m; ++i) a[std::size_t(l.at(i, j) - 1)] = lower(i, j);
  return a;
}

// The triangle of form l read back densely ([j-1][i-1]); the words outside it must be unused.
std::vector<vec> read_back(const layout& l, const vec& a, const std::string& what) {
  std::vector<vec> d(std::size_t(l.m), vec(std::size_t(l.m), 0.0));
  std::vector<bool> inside(a.size(), false);
  for (i64 j = 1; j <= l.m; ++j)
    for (i64 i = j; i <= l.m; ++i) {
      d[std::size_t(j - 1)][std::size_t(i - 1)] = a[std::size_t(l.at(i, j) - 1)];
      inside[std::size_t(l.at(i, j) - 1)] = true;
    }
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!inside[k]) {
      EXPECT_EQ(a[k], unused) << what << ": word " << k + 1 << " outside the triangle";
    }
  return d;
}

// A child of order m: its value at row i, column j, distinct and exact.
double child_value(i64 i, i64 j, i64 m) { return 1.0 + double((i - 1) + (j - 1) * m) / 8.0; }

// The dense front of order R that adding the child through rel must give.
std::vector<vec> expected_front(i32 R, const std::vector<i32>& rel) {
  const i64 m = i64(rel.size());
  std::vector<vec> d(std::size_t(R), vec(std::size_t(R), 0.0));
  for (i64 i = 1; i <= m; ++i)
    for (i64 j = i; j <= m; ++j)
      d[std::size_t(rel[std::size_t(i - 1)] - 1)][std::size_t(rel[std::size_t(j - 1)] - 1)] = child_value(j, i, m);
  return d;
}

// Every extend-add of a split front (source form x F22 form) and of a single front gives the
// dense front, leaves the words outside the forms' triangles alone and empties the source.
TEST(TessalyExtendAdd, EveryStorageFormGivesTheSameFront) {
  using namespace tessaly;
  struct split_kernel {
    const char* name;
    std::string source, f22;  // forms
    std::function<void(i32, i32, double*, double*, double*, const layout&, i32, const i32*, double*, const layout&)> call;
  };
  const std::vector<split_kernel> split = {
      {"mf_extend_add", "packed", "full",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout&, i32 m, const i32* r, double* s, const layout&) {
         mf_extend_add(t, W, a, b, c, m, r, s);
       }},
      {"mf_extend_add_split", "packed", "full",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout&, i32 m, const i32* r, double* s, const layout&) {
         mf_extend_add_split(t, W, a, b, c, m, r, s);
       }},
      {"mf_extend_add_starts", "packed", "starts",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout& f, i32 m, const i32* r, double* s,
          const layout&) { mf_extend_add_starts(t, W, a, b, c, f.starts.data(), m, r, s); }},
      {"mf_extend_add_split_starts", "packed", "starts",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout& f, i32 m, const i32* r, double* s,
          const layout&) { mf_extend_add_split_starts(t, W, a, b, c, f.starts.data(), m, r, s); }},
      {"mf_extend_add_panel_f22", "packed", "panel",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout& f, i32 m, const i32* r, double* s,
          const layout&) { mf_extend_add_panel_f22(t, W, f.np, f.b, a, b, c, m, r, s); }},
      {"mf_extend_add_dense_source", "full", "full",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout&, i32 m, const i32* r, double* s, const layout&) {
         mf_extend_add_dense_source(t, W, a, b, c, m, r, s);
       }},
      {"mf_extend_add_panel_source", "panel", "full",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout&, i32 m, const i32* r, double* s,
          const layout& sl) { mf_extend_add_panel_source(t, W, a, b, c, sl.np, sl.b, m, r, s); }},
      {"mf_extend_add_indexed_source", "starts", "full",
       [](i32 t, i32 W, double* a, double* b, double* c, const layout&, i32 m, const i32* r, double* s,
          const layout& sl) { mf_extend_add_indexed_source(t, W, a, b, c, m, r, s, sl.starts.data()); }},
  };
  struct single_kernel {
    const char* name;
    std::string source, front;
    std::function<void(double*, const layout&, i32, const i32*, double*, const layout&)> call;
  };
  const std::vector<single_kernel> single = {
      {"mf_extend_add_into_panel", "packed", "panel",
       [](double* f, const layout& fl, i32 m, const i32* r, double* s, const layout&) {
         mf_extend_add_into_panel(fl.np, fl.b, f, m, r, s);
       }},
      {"mf_extend_add_dense_into_panel", "full", "panel",
       [](double* f, const layout& fl, i32 m, const i32* r, double* s, const layout&) {
         mf_extend_add_dense_into_panel(fl.np, fl.b, f, m, r, s);
       }},
      {"mf_extend_add_panel_into_panel", "panel", "panel",
       [](double* f, const layout& fl, i32 m, const i32* r, double* s, const layout& sl) {
         mf_extend_add_panel_into_panel(fl.np, fl.b, f, m, sl.np, sl.b, r, s);
       }},
      {"mf_extend_add_into_positions", "packed", "starts",
       [](double* f, const layout& fl, i32 m, const i32* r, double* s, const layout&) {
         mf_extend_add_into_positions(f, fl.starts.data(), m, r, s);
       }},
      {"mf_extend_add_indexed_into_positions", "starts", "starts",
       [](double* f, const layout& fl, i32 m, const i32* r, double* s, const layout& sl) {
         mf_extend_add_indexed_into_positions(f, fl.starts.data(), m, r, s, sl.starts.data());
       }},
  };
  auto make = [](const std::string& form, i64 m, i64 b) {
    return form == "packed" ? packed_layout(m) : form == "full" ? full_layout(m) : form == "starts" ? starts_layout(m) : panel_layout(m, b);
  };
  std::mt19937 g(1385);
  for (int trial = 0; trial < 30; ++trial) {
    const i32 t = 1 + i32(g() % 5), W = i32(g() % 6), R = t + W;
    const i32 m = 1 + i32(g() % R);
    const i64 b = 1 + i64(g() % 3), bs = 1 + i64(g() % 3);  // panel widths of the front and the source
    const std::vector<i32> rel = random_rel(g, m, R);
    const std::vector<vec> want = expected_front(R, rel);
    auto child_in = [&](const layout& sl) { return stored(sl, [&](i64 i, i64 j) { return child_value(i, j, m); }); };
    auto expect_emptied = [&](const layout& sl, const vec& src, const std::string& what) {
      const std::vector<vec> d = read_back(sl, src, what + " (source)");
      for (const vec& col : d)
        for (double v : col) EXPECT_EQ(v, 0.0) << what << ": the source is emptied";
    };
    for (const auto& k : split) {
      const std::string what = std::string(k.name) + " trial " + std::to_string(trial);
      const layout sl = make(k.source, m, bs), fl = make(k.f22, W, b);
      vec src = child_in(sl);
      vec F22 = stored(fl, [](i64, i64) { return 0.0; });
      front f(t, W);
      k.call(t, W, f.F11.data(), f.F21.data(), F22.data(), fl, m, rel.data(), src.data(), sl);
      const std::vector<vec> d22 = read_back(fl, F22, what + " (F22)");
      for (i32 c = 1; c <= W; ++c)
        for (i32 r = c; r <= W; ++r) f.F22[std::size_t(r - 1 + (c - 1) * W)] = d22[std::size_t(c - 1)][std::size_t(r - 1)];
      expect_front(f, want, what);
      expect_emptied(sl, src, what);
    }
    for (const auto& k : single) {
      const std::string what = std::string(k.name) + " trial " + std::to_string(trial);
      const layout sl = make(k.source, m, bs), fl = make(k.front, R, b);
      vec src = child_in(sl);
      vec F = stored(fl, [](i64, i64) { return 0.0; });
      k.call(F.data(), fl, m, rel.data(), src.data(), sl);
      const std::vector<vec> d = read_back(fl, F, what + " (front)");
      for (i32 c = 0; c < R; ++c)
        for (i32 r = c; r < R; ++r)
          EXPECT_EQ(d[std::size_t(c)][std::size_t(r)], want[std::size_t(c)][std::size_t(r)]) << what;
      expect_emptied(sl, src, what);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The update stack
// ---------------------------------------------------------------------------------------------

// Records of five fields, pushed one after another; the values of each record after the last.
struct update_stack {
  std::vector<i64> records;  // 5 per record
  std::vector<i32> rel;
  vec values;
  std::vector<i64> keys;
  i64 top = 0;
  // Pushes a packed triangle for owner with the given relative indices and values.
  void push(i32 owner, const std::vector<i32>& r, const vec& packed) {
    const i64 first = i64(rel.size()) + 1, p = i64(values.size()) + 1;
    rel.insert(rel.end(), r.begin(), r.end());
    values.insert(values.end(), packed.begin(), packed.end());
    records.insert(records.end(), {owner, first, first + i64(r.size()) - 1, p, p + i64(packed.size()) - 1});
    ++top;
  }
};

TEST(TessalyExtendAdd, StackPopsTakeOnlyTheOwnersRecordsTopFirst) {
  using namespace tessaly;
  const i32 t = 1, W = 1, J = 4;
  // Three records of J on top of one of supernode 9; all three hit F11(1,1). Applied top first,
  // 1e16 - 1e16 + 1 gives 1; bottom first the 1 would be lost in 1 - 1e16.
  update_stack st;
  st.push(9, {1, 2}, {5.0, 6.0, 7.0});
  st.push(J, {1}, {1.0});
  st.push(J, {1}, {-1e16});
  st.push(J, {1, 2}, {1e16, 2.0, 3.0});
  {
    update_stack other = st;
    other.push(5, {2}, {8.0});
    front f(t, W);
    mf_pop_extend_add(t, W, other.top, other.records.data(), 5, other.rel.data(), other.values.data(), J, f.F11.data(),
                      f.F21.data(), f.F22.data());
    EXPECT_EQ(other.top, 5) << "another owner on top: nothing";
    EXPECT_EQ(f.F11[0], 0.0);
    EXPECT_EQ(other.values.back(), 8.0);
  }
  front f(t, W);
  mf_pop_extend_add(t, W, st.top, st.records.data(), 5, st.rel.data(), st.values.data(), J, f.F11.data(),
                    f.F21.data(), f.F22.data());
  EXPECT_EQ(st.top, 1);
  EXPECT_EQ(f.F11[0], 1.0) << "top record first";
  EXPECT_EQ(f.F21[0], 2.0);
  EXPECT_EQ(f.F22[0], 3.0);
  EXPECT_EQ(st.values[0], 5.0) << "the record below the run is left";
  for (std::size_t k = 3; k < st.values.size(); ++k) EXPECT_EQ(st.values[k], 0.0);

  // The column-start and single panel-front pops take the same records.
  update_stack a = st, b = st;
  a.top = b.top = 4;
  a.values = b.values = {5.0, 6.0, 7.0, 1.0, -1e16, 1e16, 2.0, 3.0};
  front fa(t, W);
  const std::vector<i64> starts = {1};
  mf_pop_extend_add_starts(t, W, a.top, a.records.data(), 5, a.rel.data(), a.values.data(), J, fa.F11.data(),
                           fa.F21.data(), fa.F22.data(), starts.data());
  EXPECT_EQ(a.top, 1);
  EXPECT_EQ(fa.F11[0], 1.0);
  EXPECT_EQ(fa.F22[0], 3.0);
  vec panel(4, 0.0);  // order 2 in one panel of 2: (1,1), (2,1), -, (2,2)
  mf_pop_extend_add_into_panel(b.top, b.records.data(), 5, b.rel.data(), b.values.data(), J, 1, 2, panel.data());
  EXPECT_EQ(b.top, 1);
  EXPECT_EQ(panel, (vec{1.0, 2.0, 0.0, 3.0}));
}

// The assembly by sorting: equal keys are summed before they reach the entry; the whole run of
// J's records gives the front of the extend-adds (integer values: exact in any order).
TEST(TessalyExtendAdd, AssemblyBySortedKeys) {
  using namespace tessaly;
  {
    // Two pairs of one key: 1e16 + (1 + 1) = 1e16 + 2; one at a time the ones would be lost.
    // Keys of a front of order 3: (1,1) 1, (2,1) 2, (3,1) 3, (2,2) 4, (3,2) 5, (3,3) 6, negative
    // inside the t columns.
    const i32 t = 2, W = 1;
    front f(t, W);
    f.F11[0] = 1e16;
    const std::vector<i64> keys = {-4, -1, -1, 5};
    const vec values = {4.0, 1.0, 1.0, 9.0};
    mf_assemble_sorted(t, W, f.F11.data(), f.F21.data(), f.F22.data(), 4, keys.data(), values.data());
    EXPECT_EQ(f.F11[0], 1e16 + 2.0);
    EXPECT_EQ(f.F11[3], 4.0);
    EXPECT_EQ(f.F21[1], 9.0);
    // A key of no position (F22 above its diagonal does not exist; 0 is no position) stops there.
    front h(t, W);
    const std::vector<i64> bad = {-1, 0, 3};
    mf_assemble_sorted(t, W, h.F11.data(), h.F21.data(), h.F22.data(), 3, bad.data(), values.data());
    EXPECT_EQ(h.F11[0], 4.0);
    EXPECT_EQ(h.F21[0], 0.0) << "pairs after a key of no position stay unassembled";
  }
  std::mt19937 g(86);
  for (int trial = 0; trial < 20; ++trial) {
    const i32 t = 1 + i32(g() % 4), W = i32(g() % 5), R = t + W, J = 3;
    update_stack st;
    st.push(1, {1}, {100.0});  // another owner's record below the run
    st.keys.push_back(1);
    front want(t, W);
    const int children = 1 + int(g() % 3);
    for (int c = 0; c < children; ++c) {
      const i32 m = 1 + i32(g() % R);
      const std::vector<i32> rel = random_rel(g, m, R);
      vec packed;
      for (i32 i = 1; i <= m; ++i)
        for (i32 j = i; j <= m; ++j) packed.push_back(double(g() % 64));
      vec copy = packed;
      mf_extend_add(t, W, want.F11.data(), want.F21.data(), want.F22.data(), m, rel.data(), copy.data());
      std::vector<i64> keys(packed.size());
      packed_keys_signed(m, R, t, rel.data(), keys.data());
      st.keys.insert(st.keys.end(), keys.begin(), keys.end());
      st.push(J, rel, packed);
    }
    front f(t, W);
    mf_pop_assemble_sorted(t, W, st.top, st.records.data(), 5, st.values.data(), st.keys.data(), J, f.F11.data(),
                           f.F21.data(), f.F22.data());
    EXPECT_EQ(st.top, 1);
    EXPECT_EQ(f.F11, want.F11) << trial;
    EXPECT_EQ(f.F21, want.F21) << trial;
    EXPECT_EQ(f.F22, want.F22) << trial;
    EXPECT_EQ(st.values[0], 100.0);
    EXPECT_TRUE(std::is_sorted(st.keys.begin() + 1, st.keys.end())) << "the run's stretch is sorted";
  }
}

// Keys and pairs against the packed triangle's words; 8-byte keys past 2^31 (a front of 70,000
// rows) and their sort as a standard sort orders them.
TEST(TessalyKeys, PackedKeysPairsAndLargeKeys) {
  using namespace tessaly;
  const std::vector<i32> rel = {2, 3, 5, 6};
  const i32 m = 4, N = 6, t = 3;
  std::vector<i64> keys(10), signed_keys(10);
  packed_keys(m, N, rel.data(), keys.data());
  packed_keys_signed(m, N, t, rel.data(), signed_keys.data());
  const tesstest::storage_map front_of_N = tesstest::packed_map(N), front_of_N1 = tesstest::packed_map(N + 1);
  i64 k = 0;
  for (i32 i = 1; i <= m; ++i)
    for (i32 j = i; j <= m; ++j, ++k) {
      const i32 c = rel[std::size_t(i - 1)], r = rel[std::size_t(j - 1)];
      EXPECT_EQ(keys[std::size_t(k)], front_of_N1.at(r, c));
      EXPECT_EQ(signed_keys[std::size_t(k)], (r <= t ? -1 : 1) * front_of_N.at(r, c));
    }
  std::vector<i32> pairs(2 * 6 + 1, -1);  // t + W = 3: 6 pairs
  packed_pairs(2, 1, pairs.data(), 2);
  EXPECT_EQ(pairs, (std::vector<i32>{1, 1, 2, 1, 3, 1, 2, 2, 3, 2, 3, 3, -1}));

  const i32 big = 70000;
  const std::vector<i32> far = {1, 65536, big};
  std::vector<i64> fk(6);
  packed_keys_signed(3, big, 1, far.data(), fk.data());
  EXPECT_EQ(fk[0], -1);
  // (big, big) is the last of the triangle's 70,000·70,001/2 entries; (65536, 65536) follows the
  // 70,000 + 69,999 + .. + 4,466 entries of the columns before it.
  EXPECT_EQ(fk[5], i64(2450035000));
  EXPECT_EQ(fk[3], i64(2440064656));
  // A few keys above 2^31 beside small ones (both signs): sorted as std::sort does.
  std::vector<i64> mixed = {fk[5], 7, fk[3], -3, fk[4], 2, -fk[5], 11, fk[2], 5};
  vec vals(mixed.size());
  for (std::size_t q = 0; q < mixed.size(); ++q) vals[q] = double(mixed[q]);
  std::vector<i64> sorted = mixed;
  std::sort(sorted.begin(), sorted.end());
  sort_int8_real(i32(mixed.size()), mixed, vals);
  EXPECT_EQ(mixed, sorted);
  for (std::size_t q = 0; q < mixed.size(); ++q) EXPECT_EQ(vals[q], double(mixed[q])) << "values move with keys";
}

// Packing between the forms: every routine against the packed-triangle formula, the clearing ones
// emptying their source, pack_lower_copy also in place (the target before the source).
TEST(TessalyKeys, PackingRoutines) {
  using namespace tessaly;
  const i32 k2 = 15;  // long columns take the block copy
  auto value = [](i64 i, i64 j) { return double(100 * i + j); };
  const tesstest::storage_map triangle = tesstest::packed_map(k2);
  auto check = [&](const vec& packed, i32 k1, const std::string& what) {
    for (i64 j = 1; j <= k2; ++j)
      for (i64 i = j; i <= k2; ++i)
        EXPECT_EQ(packed[std::size_t(triangle.at(i, j) - 1)], j >= k1 ? value(i, j) : unused) << what << " " << i << "," << j;
  };
  const layout full = full_layout(k2), starts = starts_layout(k2), panel = panel_layout(k2, 4);
  for (i32 k1 : {1, 3}) {
    const std::string at = " from column " + std::to_string(k1);
    vec target(std::size_t(k2) * (k2 + 1) / 2, unused);
    vec src = stored(full, value);
    pack_lower_copy(k1, k2, src.data(), target.data());
    check(target, k1, "pack_lower_copy" + at);
    std::fill(target.begin(), target.end(), unused);
    pack_lower_dcopy(k1, k2, src.data(), target.data(), dcopy_);
    check(target, k1, "pack_lower_dcopy" + at);
    std::fill(target.begin(), target.end(), unused);
    vec p = stored(panel, value);
    pack_panel_columns(k1, k2, panel.np, panel.b, p.data(), target.data());
    check(target, k1, "pack_panel_columns" + at);
    std::fill(target.begin(), target.end(), unused);
    vec s = stored(starts, value);
    pack_columns_dcopy(k1, k2, s.data(), starts.starts.data(), target.data(), dcopy_);
    check(target, k1, "pack_columns_dcopy" + at);
    std::fill(target.begin(), target.end(), unused);
    pack_columns_clear(k1, k2, s.data(), starts.starts.data(), target.data());
    check(target, k1, "pack_columns_clear" + at);
    const std::vector<vec> left = read_back(starts, s, "pack_columns_clear");
    for (i64 j = 1; j <= k2; ++j)
      for (i64 i = j; i <= k2; ++i)
        EXPECT_EQ(left[std::size_t(j - 1)][std::size_t(i - 1)], j >= k1 ? 0.0 : value(i, j)) << "pack_columns_clear" << at;
  }
  vec src = stored(full, value), target(std::size_t(k2) * (k2 + 1) / 2, unused);
  pack_lower_clear(k2, src.data(), target.data());
  check(target, 1, "pack_lower_clear");
  for (i64 j = 1; j <= k2; ++j)
    for (i64 i = 1; i <= k2; ++i)
      EXPECT_EQ(src[std::size_t((j - 1) * k2 + i - 1)], i >= j ? 0.0 : unused) << "pack_lower_clear empties the lower triangle only";
  // In place: the packed triangle written over the full matrix it comes from.
  vec inplace = stored(full, value);
  pack_lower_copy(1, k2, inplace.data(), inplace.data());
  inplace.resize(std::size_t(k2) * (k2 + 1) / 2);
  check(inplace, 1, "pack_lower_copy in place");
}

// ---------------------------------------------------------------------------------------------
// Relative indices
// ---------------------------------------------------------------------------------------------

TEST(TessalyRelativeIndices, PlacesAndStops) {
  using namespace tessaly;
  using testsupport::capture_stdout;
  const std::vector<i32> target = {3, 7, 9, 12};
  std::vector<i32> ridx(3, -1);
  const std::vector<i32> rows = {7, 12, 3};
  set_relative_indices(3, rows.data(), 4, target.data(), ridx.data());
  EXPECT_EQ(ridx, (std::vector<i32>{2, 4, 1}));
  std::fill(ridx.begin(), ridx.end(), -1);
  set_relative_indices(3, rows.data(), 0, target.data(), ridx.data());
  EXPECT_EQ(ridx, (std::vector<i32>{-1, -1, -1})) << "no target rows: nothing";

  // Columns 5..6 of J, then its rows below.
  const std::vector<i32> below = {9, 11, 14}, mixed = {5, 6, 11, 14};
  std::vector<i32> r1(4, -1);
  set_relative_indices1(4, mixed.data(), 5, 2, 3, below.data(), r1.data());
  EXPECT_EQ(r1, (std::vector<i32>{1, 2, 4, 5}));
  std::fill(r1.begin(), r1.end(), -1);
  set_relative_indices1(4, mixed.data(), 5, 2, 0, below.data(), r1.data());
  EXPECT_EQ(r1, (std::vector<i32>{1, 2, -1, -1})) << "nbelow 0 leaves the rows outside the columns";

  const std::vector<i32> missing = {7, 8};
  auto c = capture_stdout([&] { set_relative_indices(2, missing.data(), 4, target.data(), ridx.data()); });
  EXPECT_TRUE(c.stopped);
  EXPECT_NE(c.status, 0);
  EXPECT_EQ(c.out, "ERROR: set_relative_indices() ridx is not determined.\n");
  const std::vector<i32> missing1 = {6, 10};
  auto c1 = capture_stdout([&] { set_relative_indices1(2, missing1.data(), 5, 2, 3, below.data(), r1.data()); });
  EXPECT_TRUE(c1.stopped);
  EXPECT_EQ(c1.out, "ERROR: set_relative_indices1() ridx is not determined.\n");
}


// ---------------------------------------------------------------------------------------------
// Left-looking steps
// ---------------------------------------------------------------------------------------------

TEST(TessalyLeftLookingSteps, CollectUpdatesMovesMembersOn) {
  // Supernodes 1 (column 1), 2 (column 2), 3 (columns 3-4), 4 (columns 5-8). 1 has rows 3 and 8
  // below, 2 rows 3 and 4; J = 3's list is 1 then 2.
  const std::vector<i32> snmap = {1, 2, 3, 3, 4, 4, 4, 4};
  const std::vector<i64> rowptr = {1, 3, 5, 5, 5};
  const std::vector<i32> rowind = {3, 8, 3, 4};
  std::vector<i32> link = {2, 0, 1, 0}, remaining = {2, 2, 0, 0}, members(4, -1), left(4, -1);
  i32 count = -1;
  tessaly::snll_collect_updates(3, link.data(), remaining.data(), count, members.data(), left.data(), snmap.data(),
                                rowptr.data(), rowind.data(), 4);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(members[0], 1);
  EXPECT_EQ(members[1], 2);
  EXPECT_EQ(left[0], 1) << "row 8 is left";
  EXPECT_EQ(left[1], 0);
  EXPECT_EQ(remaining, (std::vector<i32>{1, 0, 0, 0}));
  EXPECT_EQ(link[3], 1) << "supernode 1 heads the list of the supernode of row 8";
  EXPECT_EQ(link[0], 0);
  EXPECT_EQ(link[2], 1) << "link(J) is not cleared";
  // An empty list.
  std::vector<i32> none = {0, 0, 0, 0};
  tessaly::snll_collect_updates(3, none.data(), remaining.data(), count, members.data(), left.data(), snmap.data(),
                                rowptr.data(), rowind.data(), 4);
  EXPECT_EQ(count, 0);
}

TEST(TessalyLeftLookingSteps, SimulateWorkOfOneSupernode) {
  tessaly::symbolic_record r;
  const i32 t = 5;
  r.snode.allocate(2);
  r.rowptr.allocate(2);
  r.valptr.allocate(2, 1, 1);
  r.snmap.allocate(t, 1, 1);
  r.snode(1) = 1;
  r.snode(2) = t + 1;
  r.rowptr(1) = r.rowptr(2) = 1;
  for (i64 SM : {256, 2}) {
    i64 sum = -1, work = -1, store = -1;
    i32 status = -1;
    tessaly::snll_simulate_work(r, SM, sum, work, store, status);
    EXPECT_EQ(sum, t);
    EXPECT_EQ(work, t);
    EXPECT_EQ(store, 0);
    EXPECT_EQ(status, 0);
  }
}

// K's update (integer entries: exact sums) of a full-form J through the store (case C, then the
// subtraction) and of a panel-packed J through diagonal positions (case D), against the dense
// products L_K(i,:) L_K(m,:)' subtracted at J's local rows.
TEST(TessalyLeftLookingSteps, ScatterAndSubtractAgainstDenseProducts) {
  using namespace tessaly;
  const i32 ncol = 2, mK = 6;
  vec LKall(std::size_t(mK) * ncol);
  for (std::size_t k = 0; k < LKall.size(); ++k) LKall[k] = double(1 + (k * 7) % 5);
  struct scatter_case {
    const char* name;
    i32 t, W;
    std::vector<i32> loc;  // J's local rows (from 0) of K's remaining rows
    i32 cnt;
    bool panel;
  };
  const std::vector<scatter_case> cases = {
      {"case C", 3, 2, {0, 2, 3, 4}, 2, false},
      {"case C, one target column", 2, 3, {1, 2, 4}, 1, false},
      {"case D", 5, 0, {1, 3, 4}, 3, true},
  };
  for (const auto& c : cases) {
    const i32 R = c.t + c.W, r = i32(c.loc.size()), SM = 2;
    const double* LK = LKall.data() + (mK - r);  // the last r rows are K's remaining ones
    std::vector<i32> rel(std::size_t(r) + 1);
    for (i32 i = 1; i <= r; ++i) rel[std::size_t(i)] = R - 1 - c.loc[std::size_t(i - 1)];
    // The dense J (local rows and columns from 0) before and after.
    std::vector<vec> J0(std::size_t(R), vec(std::size_t(R), 0.0));
    for (i32 q = 0; q < R; ++q)
      for (i32 p = q; p < R; ++p) J0[std::size_t(q)][std::size_t(p)] = 100.0 + p + 10 * q;
    std::vector<vec> want = J0;
    for (i32 m = 1; m <= c.cnt; ++m)
      for (i32 i = m; i <= r; ++i) {
        double s = 0.0;
        for (i32 k = 0; k < ncol; ++k) s += LK[(i - 1) + k * mK] * LK[(m - 1) + k * mK];
        want[std::size_t(c.loc[std::size_t(m - 1)])][std::size_t(c.loc[std::size_t(i - 1)])] -= s;
      }
    vec work(std::size_t(r), 0.0);
    if (!c.panel) {
      vec block(std::size_t(c.t) * R);  // diagonal block t x t, then W x t
      for (i32 q = 0; q < c.t; ++q)
        for (i32 p = q; p < R; ++p)
          block[std::size_t(p < c.t ? p + q * c.t : c.t * c.t + (p - c.t) + q * c.W)] = J0[std::size_t(q)][std::size_t(p)];
      vec store(std::size_t(c.W * c.t + c.t * (c.t + 1) / 2), 0.0);
      snll_update_store_scatter(r, ncol, c.cnt, LK, c.t, c.W, mK, store.data(), rel.data(), work.data(), daxpy_);
      snll_subtract_store(c.t, c.W, block.data(), store.data());
      for (double v : store) EXPECT_EQ(v, 0.0) << c.name << ": the store is zero again";
      for (i32 q = 0; q < c.t; ++q)
        for (i32 p = q; p < R; ++p)
          EXPECT_EQ(block[std::size_t(p < c.t ? p + q * c.t : c.t * c.t + (p - c.t) + q * c.W)], want[std::size_t(q)][std::size_t(p)])
              << c.name << " (" << p << "," << q << ")";
    } else {
      const layout l = panel_layout(R, SM);
      vec block = stored(l, [&](i64 i, i64 j) { return J0[std::size_t(j - 1)][std::size_t(i - 1)]; });
      std::vector<i64> dpos(static_cast<std::size_t>(R));
      for (i32 q = 0; q < R; ++q) dpos[std::size_t(q)] = l.at(q + 1, q + 1);
      snll_update_panel_scatter_positions(r, ncol, c.cnt, LK, c.t, mK, dpos.data(), block.data(), rel.data(),
                                          work.data(), daxpy_);
      const std::vector<vec> got = read_back(l, block, c.name);
      for (i32 q = 0; q < R; ++q)
        for (i32 p = q; p < R; ++p) EXPECT_EQ(got[std::size_t(q)][std::size_t(p)], want[std::size_t(q)][std::size_t(p)]) << c.name;
    }
    for (double v : work) EXPECT_EQ(v, 0.0) << c.name << ": the work column is zero again";
  }
}

// ---------------------------------------------------------------------------------------------
// A multifrontal factorization assembled from the kernels
// ---------------------------------------------------------------------------------------------

// Supernodes in postorder with their columns and rows below; the matrix has entries only between
// a supernode's columns and its ancestors' (so the rows below are the union of its own and its
// children's).
struct sn_problem {
  i32 n = 0, ns = 0;
  std::vector<i32> first, width, parent;  // 1-based supernodes (entry 0 unused)
  std::vector<std::vector<i32>> below;
  vxtest::dense a;
};

sn_problem make_problem(unsigned seed) {
  std::mt19937 g(seed);
  sn_problem p;
  p.first = p.width = p.parent = {0};
  std::function<i32(int)> grow = [&](int depth) -> i32 {
    std::vector<i32> kids;
    const int nk = depth < 2 ? 2 + int(g() % 2) : depth < 3 ? int(g() % 3) : 0;
    for (int k = 0; k < nk; ++k) kids.push_back(grow(depth + 1));
    const i32 s = ++p.ns;
    p.first.push_back(p.n + 1);
    p.width.push_back(1 + i32(g() % 3));
    p.parent.push_back(0);
    p.n += p.width.back();
    for (i32 k : kids) p.parent[std::size_t(k)] = s;
    return s;
  };
  grow(0);
  grow(1);  // a second tree: a forest
  p.a = vxtest::dense(p.n);
  std::vector<i32> sn_of(std::size_t(p.n) + 1);
  for (i32 s = 1; s <= p.ns; ++s)
    for (i32 c = 0; c < p.width[std::size_t(s)]; ++c) sn_of[std::size_t(p.first[std::size_t(s)] + c)] = s;
  for (i32 s = 1; s <= p.ns; ++s) {
    const i32 f = p.first[std::size_t(s)], l = f + p.width[std::size_t(s)] - 1;
    for (i32 j = f; j <= l; ++j)
      for (i32 i = j + 1; i <= l; ++i) p.a(i, j) = p.a(j, i) = 0.5 + double(g() % 7) / 10.0;
    for (i32 anc = p.parent[std::size_t(s)]; anc != 0; anc = p.parent[std::size_t(anc)])
      for (i32 j = f; j <= l; ++j)
        for (i32 c = 0; c < p.width[std::size_t(anc)]; ++c)
          if (g() % 3 == 0) p.a(p.first[std::size_t(anc)] + c, j) = p.a(j, p.first[std::size_t(anc)] + c) = -0.3 - double(g() % 5) / 10.0;
  }
  for (i32 i = 1; i <= p.n; ++i) p.a(i, i) = 3.0 + p.n;
  p.below.assign(std::size_t(p.ns) + 1, {});
  for (i32 s = 1; s <= p.ns; ++s) {
    const i32 f = p.first[std::size_t(s)], l = f + p.width[std::size_t(s)] - 1;
    std::vector<bool> in(std::size_t(p.n) + 1, false);
    for (i32 j = f; j <= l; ++j)
      for (i32 i = l + 1; i <= p.n; ++i)
        if (p.a(i, j) != 0.0) in[std::size_t(i)] = true;
    for (i32 k = 1; k < s; ++k)
      if (p.parent[std::size_t(k)] == s)
        for (i32 row : p.below[std::size_t(k)])
          if (row > l) in[std::size_t(row)] = true;
    for (i32 i = l + 1; i <= p.n; ++i)
      if (in[std::size_t(i)]) p.below[std::size_t(s)].push_back(i);
  }
  return p;
}

// How the fronts are held and assembled.
enum class assembly { pop_extend_add, pop_starts, pop_sorted, pop_into_panel };

// The factor L (dense, lower) by fronts: each front gets its columns of A and its children's
// updates from the stack, is factorized densely in its first t columns, and pushes its update
// (packed with pack_lower_clear) for its parent with the relative indices of set_relative_indices1.
vxtest::dense multifrontal(const sn_problem& p, assembly how) {
  using namespace tessaly;
  vxtest::dense L(p.n);
  update_stack st;
  for (i32 s = 1; s <= p.ns; ++s) {
    const i32 f = p.first[std::size_t(s)], t = p.width[std::size_t(s)];
    const std::vector<i32>& below = p.below[std::size_t(s)];
    const i32 W = i32(below.size()), R = t + W;
    std::vector<i32> rows(static_cast<std::size_t>(R));  // the front's rows
    for (i32 c = 0; c < t; ++c) rows[std::size_t(c)] = f + c;
    std::copy(below.begin(), below.end(), rows.begin() + t);
    // The front as a dense R x R lower triangle after the assembly, d[c][r].
    std::vector<vec> d(std::size_t(R), vec(std::size_t(R), 0.0));
    const i64 SM = 2, np = (R + SM - 1) / SM;
    const layout panel = panel_layout(R, SM), starts = starts_layout(W);
    if (how == assembly::pop_into_panel) {
      vec F = stored(panel, [](i64, i64) { return 0.0; });
      mf_pop_extend_add_into_panel(st.top, st.records.data(), 5, st.rel.data(), st.values.data(), s, np, SM, F.data());
      d = read_back(panel, F, "panel front");
    } else {
      front fr(t, W);
      vec F22s = stored(starts, [](i64, i64) { return 0.0; });
      if (how == assembly::pop_extend_add)
        mf_pop_extend_add(t, W, st.top, st.records.data(), 5, st.rel.data(), st.values.data(), s, fr.F11.data(),
                          fr.F21.data(), fr.F22.data());
      else if (how == assembly::pop_starts)
        mf_pop_extend_add_starts(t, W, st.top, st.records.data(), 5, st.rel.data(), st.values.data(), s,
                                 fr.F11.data(), fr.F21.data(), F22s.data(), starts.starts.data());
      else
        mf_pop_assemble_sorted(t, W, st.top, st.records.data(), 5, st.values.data(), st.keys.data(), s, fr.F11.data(),
                               fr.F21.data(), fr.F22.data());
      if (how == assembly::pop_starts) {
        const std::vector<vec> d22 = read_back(starts, F22s, "column-start F22");
        for (i32 c = 1; c <= W; ++c)
          for (i32 r = c; r <= W; ++r) fr.F22[std::size_t(r - 1 + (c - 1) * W)] = d22[std::size_t(c - 1)][std::size_t(r - 1)];
      }
      for (i32 c = 1; c <= R; ++c)
        for (i32 r = c; r <= R; ++r) d[std::size_t(c - 1)][std::size_t(r - 1)] = fr.at(r, c);
    }
    // The values are not popped with the records: the value and key stacks drop to the top's end.
    const i64 vend = st.top > 0 ? st.records[std::size_t(5 * st.top - 1)] : 0;
    const i64 rend = st.top > 0 ? st.records[std::size_t(5 * st.top - 3)] : 0;
    st.values.resize(std::size_t(vend));
    st.keys.resize(std::size_t(vend));
    st.rel.resize(std::size_t(rend));
    st.records.resize(std::size_t(5 * st.top));
    for (i32 c = 0; c < R; ++c)
      for (i32 r = c; r < R; ++r) d[std::size_t(c)][std::size_t(r)] += p.a(rows[std::size_t(r)], rows[std::size_t(c)]) * (c < t ? 1.0 : 0.0);
    // Right-looking in the first t columns.
    for (i32 k = 0; k < t; ++k) {
      const double piv = std::sqrt(d[std::size_t(k)][std::size_t(k)]);
      d[std::size_t(k)][std::size_t(k)] = piv;
      for (i32 i = k + 1; i < R; ++i) d[std::size_t(k)][std::size_t(i)] /= piv;
      for (i32 j = k + 1; j < R; ++j)
        for (i32 i = j; i < R; ++i) d[std::size_t(j)][std::size_t(i)] -= d[std::size_t(k)][std::size_t(i)] * d[std::size_t(k)][std::size_t(j)];
    }
    for (i32 c = 0; c < t; ++c)
      for (i32 r = c; r < R; ++r) L(rows[std::size_t(r)], f + c) = d[std::size_t(c)][std::size_t(r)];
    if (W == 0) continue;
    const i32 par = p.parent[std::size_t(s)];
    vec full(std::size_t(W) * W, 0.0), packed(std::size_t(W) * (W + 1) / 2);
    for (i32 c = 0; c < W; ++c)
      for (i32 r = c; r < W; ++r) full[std::size_t(r + c * W)] = d[std::size_t(t + c)][std::size_t(t + r)];
    pack_lower_clear(W, full.data(), packed.data());
    const std::vector<i32>& pb = p.below[std::size_t(par)];
    const i32 pt = p.width[std::size_t(par)];
    std::vector<i32> rel(static_cast<std::size_t>(W));
    set_relative_indices1(W, below.data(), p.first[std::size_t(par)], pt, i32(pb.size()), pb.data(), rel.data());
    std::vector<i64> keys(packed.size());
    packed_keys_signed(W, pt + i32(pb.size()), pt, rel.data(), keys.data());
    st.keys.insert(st.keys.end(), keys.begin(), keys.end());
    st.push(par, rel, packed);
  }
  EXPECT_EQ(st.top, 0) << "every update assembled";
  return L;
}

TEST(TessalyMultifrontal, FactorFromTheKernelsEqualsDenseCholesky) {
  for (unsigned seed : {3u, 5u, 8u})
    for (assembly how : {assembly::pop_extend_add, assembly::pop_starts, assembly::pop_sorted, assembly::pop_into_panel}) {
      const sn_problem p = make_problem(seed);
      ASSERT_GE(p.ns, 5) << "a tree with updates to assemble";
      SCOPED_TRACE("seed " + std::to_string(seed) + " assembly " + std::to_string(int(how)) + " n " + std::to_string(p.n));
      std::vector<double> c;
      vxtest::dense_cholesky(p.a, c);
      const vxtest::dense L = multifrontal(p, how);
      double worst = 0.0;
      for (i32 j = 1; j <= p.n; ++j)
        for (i32 i = j; i <= p.n; ++i)
          worst = std::max(worst, std::abs(L(i, j) - c[std::size_t(i - 1) + std::size_t(j - 1) * p.n]));
      EXPECT_LT(worst, 1e-12 * p.n);
    }
}

} // namespace
