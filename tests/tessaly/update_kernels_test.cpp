// Update kernels: the extend-add family against a dense front filled entry by entry from the
// relative indices (the source emptied as it is read).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

} // namespace
