// Varnex90 test support: compressed-row matrices from the dense fixtures, a fixture that starts
// every test from a fresh package in a temporary working directory, and the call wrappers.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../support/capture.hpp"
#include "../support/sparse_fixtures.hpp"
#include "runtime/modules.hpp"
#include "runtime/units.hpp"
#include "sparse/sparse.hpp"
#include "tessaly/tessaly.hpp"
#include "varnex/varnex90.hpp"

namespace vxtest {

inline sparse::IJA to_ija(const upper& u) {
  sparse::IJA A;
  A.n = u.n;
  A.nnz = u.nnz();
  A.ia.allocate(u.n + 1);
  std::copy(u.ia.begin(), u.ia.end(), A.ia.begin());
  A.ja.allocate(A.nnz);
  std::copy(u.ja.begin(), u.ja.end(), A.ja.begin());
  A.a.allocate(A.nnz);
  std::copy(u.a.begin(), u.a.end(), A.a.begin());
  return A;
}

inline sparse::IJA to_ija(const dense& d) { return to_ija(to_upper(d)); }

// The dense matrix of an upper-stored IJA.
inline dense to_dense(const sparse::IJA& A) {
  dense d(A.n);
  for (i32 i = 1; i <= A.n; ++i)
    for (i32 k = A.ia(i); k < A.ia(i + 1); ++k) {
      d(i, A.ja(k)) = A.a(k);
      d(A.ja(k), i) = A.a(k);
    }
  return d;
}

inline std::vector<double> ramp(i32 n, double shift = 0) {
  std::vector<double> b(n);
  for (i32 i = 0; i < n; ++i) b[i] = std::cos(0.3 * i + shift) + 0.05 * i;
  return b;
}

// Every test starts with a fresh package, no Tessaly solver installed, and its own working
// directory (the ordering writes "varnex90.ord" there).
class Entry : public testing::Test {
protected:
  void SetUp() override {
    rt::reset_modules();
    rt::reset_units();
  }
  void TearDown() override {
    rt::reset_units();
    rt::reset_modules();
  }
  testsupport::TempDir dir;
  testsupport::InDir in{dir.path()};
};

// x = A^-1 b through "solve".
inline std::vector<double> solve(sparse::IJA& A, const std::vector<double>& b, std::int32_t print_level = 0) {
  std::vector<double> x(b.size());
  varnex::Varnex90("solve", A, {}, {}, nullptr, print_level, {}, nullptr, b, x);
  return x;
}

// The lines of a text with the last token of each line (a time) cut off.
inline std::vector<std::string> labels_of(const std::string& text) {
  std::vector<std::string> r;
  for (const auto& line : testsupport::lines_of(text)) {
    auto t = testsupport::tokens_of(line);
    if (!t.empty()) t.pop_back();
    std::string s;
    for (const auto& w : t) s += (s.empty() ? "" : " ") + w;
    r.push_back(s);
  }
  return r;
}

} // namespace vxtest
