// Test support of Austrel: small deterministic matrices and vectors, binary record files, and the
// dense references (products, quadratic forms, the normal distribution from erfc, window variances,
// the rounds that choose segments) the program's results are checked against.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/run.hpp"

namespace austreltest {

using Mat = std::vector<std::vector<double>>;  // [row][column], from 0

// A value in (-1, 1) that depends on its arguments only.
inline double wobble(int a, int b, int c = 0) { return std::sin(1.7 * a + 0.37 * b * b + 2.3 * c + 0.1); }

// A symmetric positive definite matrix of order n: d on the diagonal, off-diagonals of size at most
// s (d above (n - 1) s keeps it positive definite).
inline Mat spd(int n, double d, double s, int seed) {
  Mat a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[i][j] = a[j][i] = i == j ? d + 0.1 * wobble(i, i, seed) : s * wobble(i + j, i * j, seed);
  return a;
}

inline std::vector<double> times(const Mat& a, const std::vector<double>& x) {
  std::vector<double> y(a.size(), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) y[i] += a[i][j] * x[j];
  return y;
}

inline double dot(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0;
  for (std::size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
  return s;
}

// Column j of a matrix.
inline std::vector<double> column(const Mat& a, std::size_t j) {
  std::vector<double> c(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) c[i] = a[i][j];
  return c;
}

// 2 (1 - Phi(|t|)) with Phi from erfc.
inline double two_sided_p(double t) { return std::erfc(std::fabs(t) / std::sqrt(2.0)); }

inline double sample_variance(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m += x;
  m /= static_cast<double>(v.size());
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return s / static_cast<double>(v.size() - 1);
}

// Binary sequential records: each framed by its byte length before and after.
class Records {
public:
  template <class T>
  Records& add(const std::vector<T>& v) {
    const std::int32_t n = static_cast<std::int32_t>(v.size() * sizeof(T));
    put(&n, sizeof n);
    put(v.data(), v.size() * sizeof(T));
    put(&n, sizeof n);
    return *this;
  }
  // One record of several arrays.
  template <class A, class B, class C>
  Records& add3(const std::vector<A>& a, const std::vector<B>& b, const std::vector<C>& c) {
    const std::int32_t n = static_cast<std::int32_t>(a.size() * sizeof(A) + b.size() * sizeof(B) + c.size() * sizeof(C));
    put(&n, sizeof n);
    put(a.data(), a.size() * sizeof(A));
    put(b.data(), b.size() * sizeof(B));
    put(c.data(), c.size() * sizeof(C));
    put(&n, sizeof n);
    return *this;
  }
  // A 16-byte record (i, j, value) of a matrix file.
  Records& element(std::int32_t i, std::int32_t j, double v) {
    const std::int32_t n = 16;
    put(&n, 4);
    put(&i, 4);
    put(&j, 4);
    put(&v, 8);
    put(&n, 4);
    return *this;
  }
  const std::string& bytes() const { return b_; }

private:
  void put(const void* p, std::size_t n) { b_.append(static_cast<const char*>(p), n); }
  std::string b_;
};

// The upper triangle of a symmetric matrix as the elements of a binary matrix file.
inline std::string matrix_file(const Mat& a) {
  Records r;
  for (std::size_t j = 0; j < a.size(); ++j)
    for (std::size_t i = 0; i <= j; ++i) r.element(static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(j + 1), a[i][j]);
  return r.bytes();
}

// Compressed rows of the upper triangle of a (order n), diagonal first in each row: n, nel and the
// three arrays, as "xx_ija" holds them.
struct Ija {
  std::vector<std::int32_t> ia, ja;
  std::vector<double> a;
};
inline Ija upper_rows(const Mat& m) {
  Ija x;
  x.ia.push_back(1);
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = i; j < m.size(); ++j)
      if (j == i || m[i][j] != 0) {
        x.ja.push_back(static_cast<std::int32_t>(j + 1));
        x.a.push_back(m[i][j]);
      }
    x.ia.push_back(static_cast<std::int32_t>(x.ja.size() + 1));
  }
  return x;
}
inline std::string xx_file(const Ija& x, std::int32_t n) {
  const std::vector<std::int32_t> head{n, static_cast<std::int32_t>(x.ja.size())};
  return Records().add(head).add3(x.ia, x.ja, x.a).bytes();
}

// The variance over the animals (rows of z) of the genomic values sum z(., s) y(s) of the SNPs s
// (numbers from 1).
inline double window_variance(const Mat& z, const std::vector<double>& y, const std::vector<int>& snps) {
  std::vector<double> w(z.size(), 0.0);
  for (int s : snps)
    for (std::size_t i = 0; i < z.size(); ++i) w[i] += z[i][static_cast<std::size_t>(s - 1)] * y[static_cast<std::size_t>(s - 1)];
  return sample_variance(w);
}

// The segments chosen from v as the rounds are written: per chromosome c = 1 .. the largest, while a
// SNP of c is free, scan the free SNPs of c upwards (a later one replaces the best only when its v is
// larger); the best is chosen, its v added to the total, its window (none when its rank starts no
// window) and the windows before it that reach its rank (back until one does not) are taken, chosen
// SNPs staying chosen.
// order: the SNP of each rank; rank, chr: each SNP's rank and chromosome; nwin by rank (all from 1,
// index 0 unused). flag(s): 0 free, -1 taken, r chosen in round r; total: the chosen v summed.
struct Segments {
  std::vector<int> flag;
  double total = 0;
};
inline Segments scanned_segments(const std::vector<double>& v, const std::vector<int>& nwin,
                                 const std::vector<int>& order, const std::vector<int>& rank,
                                 const std::vector<int>& chr) {
  const int n = static_cast<int>(v.size()) - 1;
  Segments r;
  r.flag.assign(static_cast<std::size_t>(n + 1), 0);
  auto take = [&](int a, int b) {
    for (int q = a; q <= b; ++q)
      if (r.flag[order[q]] <= 0) r.flag[order[q]] = -1;
  };
  int nchr = 0;
  for (int s = 1; s <= n; ++s) nchr = std::max(nchr, chr[s]);
  for (int c = 1; c <= nchr; ++c)
    for (int round = 1;;) {
      int best = 0;
      for (int s = 1; s <= n; ++s)
        if (chr[s] == c && r.flag[s] == 0 && (best == 0 || v[s] > v[best])) best = s;
      if (best == 0) break;
      const int k = rank[best];
      r.total += v[best];
      take(k, std::min(k - 1 + nwin[k], n));
      for (int p = k - 1; p >= 1 && std::min(p - 1 + nwin[p], n) >= k; --p) take(p, std::min(p - 1 + nwin[p], n));
      r.flag[best] = round++;
    }
  return r;
}

} // namespace austreltest
