// Diagonal of the A22 inverse from its components: the exact methods by forward half solves with the
// factor of Ai11 (one or several animals a sweep; the blocks of the package road are in
// a22i_blocks.cpp), the Monte Carlo methods with random sign vectors from xorshift128, their
// dispatch, and the products of the A22 inverse with vectors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "pedigree/a22i.hpp"
#include "pedigree/internal.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"
#include "sparse/solve.hpp"

namespace pedigree {

namespace internal {

// Ai22(i,i) is the starting value from which the exact methods subtract the part that comes
// through the non-genotyped animals. With nan_stops false a NaN is passed on into A22iD instead of
// ending the run.
void diagonal_of_ai22(std::span<double> A22iD, const sparse::IJA& Ai22, bool nan_stops) {
  for (std::int32_t i = 1; i <= Ai22.n; ++i) {
    const double d = sparse::get_ija(i, i, Ai22);
    if (nan_stops && std::isnan(d)) {
      rt::fail("NaN column=", i);
    }
    A22iD[at(i) - 1] = d;
  }
}

// Pairs each genotyped animal that has entries in Ai21 with the smallest factor position its row
// touches, ordered by that position. The multiple-rhs method cuts this list into blocks, so
// animals whose solves start near each other share a sweep.
coupled_animals coupled_by_first(const a22i_components& c) {
  const std::int32_t ngen = c.Ai22.n, nnon = c.Ai11f.n;
  coupled_animals o;
  for (std::int32_t i = 1; i <= ngen; ++i) {
    // An empty row means that Ai22(i,i) is already the final diagonal; such an animal would only
    // carry the dummy position nnon + 1 into the list.
    if (c.Ai21.ia(i) == c.Ai21.ia(i + 1)) continue;
    std::int32_t f = nnon + 1;
    // Columns of Ai21 are in the numbering of Ai11, so iperm has to translate them before they can
    // be compared as factor positions.
    for (std::int32_t l = c.Ai21.ia(i); l < c.Ai21.ia(i + 1); ++l) f = std::min(f, c.iperm(c.Ai21.ja(l)));
    o.first.push_back(f);
    o.order.push_back(i);
  }
  // Ascending order is relied on later: first[b0] is taken as the start of a whole block, which is
  // right only if no later animal of the block begins earlier.
  sparse::qsort_int_int(static_cast<std::int32_t>(o.order.size()), o.first, o.order);
  return o;
}

} // namespace internal

namespace {

using internal::at;
using internal::coupled_animals;
using internal::coupled_by_first;
using internal::diagonal_of_ai22;
using i32 = std::int32_t;
using i64 = std::int64_t;

i32 ngen_of(const a22i_components& c) { return c.Ai22.n; }
i32 nnon_of(const a22i_components& c) { return c.Ai11f.n; }

// Places row i of Ai21 at the factor positions of w (w[k-1] for position k); returns the first
// position (nnon + 1 for an empty row).
i32 scatter_row(const a22i_components& c, i32 i, double* w, i64 stride) {
  i32 first = nnon_of(c) + 1;
  for (i32 l = c.Ai21.ia(i); l < c.Ai21.ia(i + 1); ++l) {
    const i32 k = c.iperm(c.Ai21.ja(l));
    // With a stride m and w offset by r, position k of vector r lies at (k-1)*m + r; for m = 4, r
    // = 2, k = 3 that is element 10. Only the row's own entries are written, so the vector must be
    // zero on entry.
    w[(k - 1) * stride] = c.Ai21.a(l);
    first = std::min(first, k);
  }
  return first;
}

// Sum of the squares of w[first-1 .. nnon-1] (stride apart), which are set back to 0.
double take_squares(double* w, i32 first, i32 nnon, i64 stride) {
  // The sum stands for the quadratic form of the row with the inverse of Ai11, so the half solve
  // must already have worked the pivots into w. Positions before first are still zero and add
  // nothing.
  double s = 0.0;
  for (i32 k = first; k <= nnon; ++k) {
    double& v = w[(k - 1) * stride];
    s += v * v;
    // Clearing while reading leaves the work vector ready for the next animal without a pass over
    // its full length.
    v = 0.0;
  }
  return s;
}

// The sign vectors of the Monte Carlo methods: 31 signs from each 32-bit number (bit b of number k
// gives position 31k + b + 1: 0 is +1, 1 is -1; bit 31 is never used). The first number of the
// stream is discarded.
class sign_stream {
public:
  explicit sign_stream(const std::array<std::uint32_t, 4>& seeds)
      : x_(seeds[0]), y_(seeds[1]), z_(seeds[2]), w_(seeds[3]) {
    xorshift128(x_, y_, z_, w_);
  }
  // The next vector into v[0], v[stride], ... (ngen values).
  void next(double* v, i32 ngen, i64 stride) {
    // Rounded up: 62 animals take 61/31 + 1 = 2 numbers, 63 take 3. Each vector starts on a fresh
    // number, so the draws per vector depend on ngen alone and not on how vectors are blocked.
    const i32 nw = (ngen - 1) / 31 + 1;
    for (i32 k = 0; k < nw; ++k) {
      const std::uint32_t u = xorshift128(x_, y_, z_, w_);
      for (i32 b = 0; b < 31; ++b) {
        const i64 j = 31 * i64{k} + b;
        // The remaining bits of the vector's last number are dropped, not kept for the next
        // vector.
        if (j >= ngen) break;
        v[j * stride] = (u >> b) & 1u ? -1.0 : 1.0;
      }
    }
  }

private:
  std::uint32_t x_, y_, z_, w_;
};

// Rounds of the Monte Carlo methods in waves: the calling thread draws the vectors of one block per
// thread in stream order, the threads compute their blocks, and the contributions are added in block
// order, so the result does not depend on the thread count.
template <class Block>
void mc_waves(std::span<double> A22iD, const a22i_components& c, i32 per_block, i32 rounds,
              const std::array<std::uint32_t, 4>& seeds, Block&& block) {
  const i32 ngen = ngen_of(c);
  std::fill(A22iD.begin(), A22iD.end(), 0.0);
  sign_stream signs(seeds);
  // Rounded up, in 8 bytes so that the sum cannot overflow: 10 rounds in blocks of 4 give 13/4 = 3
  // blocks, of 4, 4 and 2 vectors.
  const i64 blocks = (i64{rounds} + per_block - 1) / per_block;
  // A vector's solves pass over the factor about twice.
  const double wave_work = 2.0 * static_cast<double>(c.Ai11f.nnz) * per_block * static_cast<double>(blocks);
  // Never more slots than blocks, and at least one. Each slot holds a full sign block and a
  // contribution of length ngen, so memory grows with the team.
  const int team = std::max(1, static_cast<int>(std::min<i64>(rt::threads_for(wave_work), blocks)));
  // Per slot of the wave: the sign block (per_block x ngen, vector r in row r) and its contribution.
  std::vector<rt::Matrix<double>> V(at(team));
  std::vector<std::vector<double>> contrib(at(team));
  std::vector<i32> count(at(team));
  for (int t = 0; t < team; ++t) {
    V[at(t)].allocate(per_block, ngen, 0.0);
    contrib[at(t)].assign(at(ngen), 0.0);
  }
  i64 done = 0;
  while (done < rounds) {
    int used = 0;
    for (; used < team && done < rounds; ++used) {
      const i32 cnt = static_cast<i32>(std::min<i64>(per_block, rounds - done));
      // Drawing stays on the calling thread because the generator's state is sequential. The
      // stride is per_block even when the last block is short, as the matrix keeps its full row
      // count.
      for (i32 r = 1; r <= cnt; ++r) signs.next(&V[at(used)](r, 1), ngen, per_block);
      count[at(used)] = cnt;
      done += cnt;
    }
    rt::parallel_team(used, [&](int t, int nt) {
      // Slots are dealt round robin, so they are covered even if the team gets fewer threads than
      // asked: with 5 slots and 2 threads, one takes 0, 2, 4 and the other 1, 3. No slot is
      // shared, so no locking is needed.
      for (int b = t; b < used; b += nt) {
        std::fill(contrib[at(b)].begin(), contrib[at(b)].end(), 0.0);
        block(V[at(b)], count[at(b)], contrib[at(b)]);
      }
    });
    // Floating-point sums depend on their order. Adding whole blocks one after another in stream
    // order gives the same rounding however many blocks a wave holds.
    for (int b = 0; b < used; ++b)
      for (i32 i = 0; i < ngen; ++i) A22iD[at(i)] += contrib[at(b)][at(i)];
  }
  // The mean of v(i) times (A22-inverse v)(i) estimates the diagonal: v(i)*v(i) is 1, while
  // products of different signs average out to zero. rounds must be at least 1 here.
  for (double& d : A22iD) d /= rounds;
}

// Guards the division by the number of rounds in mc_waves, where zero rounds would turn the
// diagonal into 0/0.
void need_rounds(i32 rounds) {
  if (rounds < 1) {
    rt::fail("ERROR: the Monte Carlo diagonal of A22i needs 1 or more rounds (nMCrounds):", rounds);
  }
}

} // namespace

// Advances the four words in place and returns the new w, so the caller must keep them between
// calls. From x = 1 and y = z = w = 0, t is 1 ^ 2048 = 2049 and the result is 2049 ^ 8 = 2057.
std::uint32_t xorshift128(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
  const std::uint32_t t = x ^ (x << 11);
  x = y;
  y = z;
  z = w;
  w = w ^ (w >> 19) ^ t ^ (t >> 8);
  return w;
}

// Zero is a fixed point of these shifts, so the state must start nonzero. From x = 1 the steps
// give 8193, 8193 and 270369.
std::uint32_t xorshift32(std::uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// ---------------------------------------------------------------------------------------------
// Products

void a22i_times(const a22i_components& c, std::span<const double> x, std::span<double> y) {
  const i32 ngen = ngen_of(c), nnon = nnon_of(c);
  const rt::Array<double> p = sparse::mult_ija_vec(c.Ai22, x);
  std::vector<double> t(at(nnon), 0.0), q(at(ngen), 0.0);
  // Without non-genotyped animals q stays zero and y is simply Ai22 x.
  if (nnon > 0) {
    sparse::add_mult_ija_vec(true, 1.0, c.Ai21, x, t);
    // Solves in place; iperm lets t enter and leave in the column order of Ai21, so the next
    // product can use it directly.
    sparse::solve_ldl_ija(c.Ai11f, t, {}, {c.iperm.data(), at(nnon)});
    sparse::add_mult_ija_vec(false, 1.0, c.Ai21, std::span<const double>(t), q);
  }
  // y is first written here, after the last read of x, so the two may be the same storage.
  for (i32 i = 0; i < ngen; ++i) y[at(i)] = p[i + 1] - q[at(i)];
}

// The same steps for k vectors at once, with vectors in rows and animals in columns, so that one
// pass over the factor serves the k vectors.
void a22i_times(const a22i_components& c, sparse::mat_ref<const double> X, sparse::mat_ref<double> Y) {
  const i32 ngen = ngen_of(c), nnon = nnon_of(c);
  const i64 k = X.rows;
  if (k < 1) return;
  const rt::Matrix<double> P = sparse::mult_ija_mat(c.Ai22, X);
  rt::Matrix<double> Q(k, ngen, 0.0);
  if (nnon > 0) {
    rt::Matrix<double> T(k, nnon, 0.0);
    sparse::add_mult_ija_mat(true, 1.0, c.Ai21, X, T);
    sparse::solve_ldl_ija_multi(c.Ai11f, static_cast<i32>(k), T, {}, {c.iperm.data(), at(nnon)});
    sparse::add_mult_ija_mat(false, 1.0, c.Ai21, T, Q);
  }
  for (i32 i = 1; i <= ngen; ++i)
    for (i64 r = 1; r <= k; ++r) Y(r, i) = P(r, i) - Q(r, i);
}

// The solves and products index through these arrays directly, so a damaged component has to be
// caught here. The row pointers are tested first because the later pivot test reads through them.
void check_a22i_components(const a22i_components& c) {
  const i64 ngen = c.Ai22.n, nnon = c.Ai11f.n;
  auto bad = [](const std::string& what) { rt::fail("A22-inverse components: " + what); };
  auto pointers = [&](const sparse::IJA& A, const char* name, i64 cols) {
    // Pointers are 1-based, with one past the last row: rows of 2, 0 and 1 entries have ia = 1, 3,
    // 3, 4 and nnz = 3. The size test comes before ia(1) and ia(n+1) are read.
    if (A.n < 0 || A.ia.size() != A.n + 1 || A.ia(1) != 1 || A.ia(A.n + 1) - 1 != A.nnz || A.ja.size() < A.nnz ||
        A.a.size() < A.nnz)
      bad(std::string(name) + " has row pointers that do not fit its entries");
    for (i64 i = 1; i <= A.n; ++i)
      if (A.ia(i + 1) < A.ia(i)) bad(std::string(name) + " has decreasing row pointers");
    for (i64 l = 1; l <= A.nnz; ++l)
      if (A.ja(l) < 1 || A.ja(l) > cols) bad(std::string(name) + " has a column index outside 1.." + std::to_string(cols));
  };
  pointers(c.Ai22, "Ai22", ngen);
  pointers(c.Ai11f, "Ai11f", nnon);
  // With nnon = 0 the column count is not compared, but the column test that follows then rejects
  // any entry at all.
  if (c.Ai21.n != ngen || (nnon > 0 && c.Ai21.m != nnon))
    bad("Ai21 has " + std::to_string(c.Ai21.n) + " rows and " + std::to_string(c.Ai21.m) + " columns for " +
        std::to_string(ngen) + " genotyped and " + std::to_string(nnon) + " non-genotyped animals");
  pointers(c.Ai21, "Ai21", nnon);
  // The forward sweep takes the pivot from the first entry of a row and then updates later
  // positions, so each row must open with its diagonal and hold nothing at or before it
  // afterwards.
  for (i64 k = 1; k <= nnon; ++k) {
    const i64 p = c.Ai11f.ia(k);
    if (p >= c.Ai11f.ia(k + 1) || c.Ai11f.ja(p) != k) bad("Ai11f row " + std::to_string(k) + " does not open with its pivot");
    for (i64 l = p + 1; l < c.Ai11f.ia(k + 1); ++l)
      if (c.Ai11f.ja(l) <= k) bad("Ai11f row " + std::to_string(k) + " holds a column before the row");
  }
  if (c.iperm.size() != nnon) bad("iperm has " + std::to_string(c.iperm.size()) + " entries for order " + std::to_string(nnon));
  // nnon values within 1..nnon and no repeats make a permutation, so no separate search for gaps
  // is needed.
  std::vector<std::uint8_t> seen(at(nnon) + 1, 0);
  for (i64 j = 1; j <= nnon; ++j) {
    const i64 k = c.iperm(j);
    if (k < 1 || k > nnon || seen[at(k)]) bad("iperm is not a permutation of 1.." + std::to_string(nnon));
    seen[at(k)] = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Exact methods

void a22i_diag_exact(std::span<double> A22iD, const a22i_components& c) {
  const i32 ngen = ngen_of(c), nnon = nnon_of(c);
  // Unlike the multiple-rhs method, this one stops at a NaN on the diagonal of Ai22.
  diagonal_of_ai22(A22iD, c.Ai22, true);
  if (nnon < 1) return;
  const auto ia = std::span<const i32>(c.Ai11f.ia.data(), at(nnon) + 1);
  const auto ja = std::span<const i32>(c.Ai11f.ja.data(), at(c.Ai11f.nnz));
  const auto a = std::span<const double>(c.Ai11f.a.data(), at(c.Ai11f.nnz));
  // Each animal's solve is its own: slices of animals on the threads, one work vector each.
  rt::parallel_for(
      1, i64{ngen} + 1,
      [&](i64 lo, i64 hi, int) {
        // One vector per slice of animals, zeroed once; take_squares restores the zeros after each
        // animal.
        std::vector<double> w(at(nnon), 0.0);
        for (i64 i = lo; i < hi; ++i) {
          if (c.Ai21.ia(i) == c.Ai21.ia(i + 1)) continue;
          const i32 first = scatter_row(c, static_cast<i32>(i), w.data(), 1);
          // Only the forward half is needed, since the diagonal is Ai22(i,i) minus the squared
          // length of the half-solved row. With Ai11 = 4, a row entry of -2 and Ai22(i,i) = 3, the
          // square is 4/4 = 1 and the result 2.
          sparse::solve_half_ldl_ija(nnon, ia, ja, a, w, first);
          A22iD[at(i) - 1] -= take_squares(w.data(), first, nnon, 1);
        }
      },
      rt::grain_for(2.0 * static_cast<double>(c.Ai11f.nnz)));
}

void a22i_diag_exact_multi(std::span<double> A22iD, const a22i_components& c, std::int32_t nmRHS) {
  const i32 nnon = nnon_of(c);
  const i32 m = std::max(nmRHS, 1);
  diagonal_of_ai22(A22iD, c.Ai22, false);
  if (nnon < 1) return;
  const coupled_animals o = coupled_by_first(c);
  const std::vector<i32>& first = o.first;
  const std::vector<i32>& order = o.order;
  const i32 count = static_cast<i32>(order.size());
  const auto ia = std::span<const i32>(c.Ai11f.ia.data(), at(nnon) + 1);
  const auto ja = std::span<const i32>(c.Ai11f.ja.data(), at(c.Ai11f.nnz));
  const auto a = std::span<const double>(c.Ai11f.a.data(), at(c.Ai11f.nnz));
  // Rounded up; if no animal is coupled this is 0 and the diagonal of Ai22 stands.
  const i64 blocks = (i64{count} + m - 1) / m;
  // Blocks are independent: each thread sweeps its own blocks with its own work block.
  rt::parallel_for(
      0, blocks,
      [&](i64 lo, i64 hi, int) {
        std::vector<double> W(at(m) * at(nnon), 0.0);
        for (i64 b = lo; b < hi; ++b) {
          const i64 b0 = b * m;
          const i32 cnt = static_cast<i32>(std::min<i64>(m, count - b0));
          // The list is sorted, so the block's first animal has its smallest start. The others
          // hold zeros between this position and their own first entry, which does no harm.
          const i32 start = first[at(b0)];
          for (i32 r = 0; r < cnt; ++r) scatter_row(c, order[at(b0 + r)], W.data() + r, m);
          // m is the spacing between positions in W and cnt the number of vectors in use, which
          // differ in a short last block.
          sparse::solve_half_ldl_ija_multi(nnon, ia, ja, a, W, m, cnt, start);
          for (i32 r = 0; r < cnt; ++r)
            A22iD[at(order[at(b0 + r)]) - 1] -= take_squares(W.data() + r, start, nnon, m);
        }
      },
      rt::grain_for(2.0 * static_cast<double>(c.Ai11f.nnz) * m));
}

// ---------------------------------------------------------------------------------------------
// Monte Carlo methods

void a22i_diag_mc(std::span<double> A22iD, const a22i_components& c, std::int32_t nMCrounds,
                  const std::array<std::uint32_t, 4>& seeds) {
  need_rounds(nMCrounds);
  const i32 ngen = ngen_of(c);
  // With one vector per block, V is a single row and lies contiguously, so it can be passed as a
  // plain vector.
  mc_waves(A22iD, c, 1, nMCrounds, seeds, [&](const rt::Matrix<double>& V, i32, std::vector<double>& out) {
    const std::span<const double> v(V.data(), at(ngen));
    std::vector<double> yv(at(ngen));
    a22i_times(c, v, yv);
    for (i32 i = 0; i < ngen; ++i) out[at(i)] = v[at(i)] * yv[at(i)];
  });
}

void a22i_diag_mc_multi(std::span<double> A22iD, const a22i_components& c, std::int32_t nmRHS,
                        std::int32_t nMCrounds, const std::array<std::uint32_t, 4>& seeds) {
  need_rounds(nMCrounds);
  const i32 ngen = ngen_of(c);
  const i32 m = std::max(nmRHS, 1);
  // Vectors are drawn in the same stream order as in a22i_diag_mc, so for equal seeds and rounds
  // both methods average the same samples and differ only by rounding.
  mc_waves(A22iD, c, m, nMCrounds, seeds, [&](const rt::Matrix<double>& V, i32 cnt, std::vector<double>& out) {
    // The leading dimension stays m, the allocated rows, while only the cnt filled rows are used.
    const sparse::mat_ref<const double> Vc(V.data(), cnt, ngen, m);
    rt::Matrix<double> Y(cnt, ngen, 0.0);
    a22i_times(c, Vc, Y);
    for (i32 i = 1; i <= ngen; ++i) {
      double s = 0.0;
      for (i32 r = 1; r <= cnt; ++r) s += Vc(r, i) * Y(r, i);
      out[at(i) - 1] = s;
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Dispatch

a22i_diag_settings a22i_diag_settings_of(const pedigree_settings& o, bool package) {
  a22i_diag_settings s;
  s.method = o.whichA22iDiag;
  s.nmRHS = o.nmRHS;
  s.nMCrounds = o.nMCrounds;
  // The conversion keeps the bit pattern: a seed of -1 becomes 4294967295, and the seeds line of
  // the dispatch casts it back to -1.
  for (std::size_t k = 0; k < 4; ++k) s.seeds[k] = static_cast<std::uint32_t>(o.a22i_diag_seeds[k]);
  s.msg = o.msg;
  s.package = package;
  return s;
}

void a22i_diag_dispatch(const a22i_components& c, std::span<double> A22iD, const a22i_diag_settings& s) {
  // A method outside 0..5 falls back to 1, the exact single-rhs computation.
  const i32 method = s.method >= 0 && s.method <= 5 ? s.method : 1;
  // Method 3 returns before any check or write, so A22iD keeps what the caller had in it; method
  // 0, in contrast, sets it to zero.
  if (method == 3) return;
  check_a22i_components(c);
  if (static_cast<i64>(A22iD.size()) != c.Ai22.n)
    rt::fail("A22-inverse diagonal: room for " + std::to_string(A22iD.size()) + " values for " +
         std::to_string(c.Ai22.n) + " genotyped animals");
  const i32 m = std::max(s.nmRHS, 1);
  auto seeds_line = [&] {
    // The seeds are the option's 4-byte integers.
    auto word = [&](std::size_t k) { return static_cast<i32>(s.seeds[k]); };
    if (s.msg > 0) rt::write(6, "(a,4i10)", "    Seeds for RNG=", word(0), word(1), word(2), word(3));
  };
  switch (method) {
  case 0:
    rt::write(6, "(a)", "    No A22i diagonals");
    std::fill(A22iD.begin(), A22iD.end(), 0.0);
    return;
  case 1:
    rt::write(6, "(a)", "    Exact computation using repeated solutions (single-rhs)");
    // The package setting matters for this method alone; the other methods ignore it.
    if (s.package) a22i_diag_exact_package(A22iD, c);
    else a22i_diag_exact(A22iD, c);
    return;
  case 2:
    rt::write(6, "(a,i0,a)", "    Exact computation using repeated solutions (multiple-rhs = ", m, " )");
    a22i_diag_exact_multi(A22iD, c, m);
    return;
  case 4:
    rt::write(6, "(a,i8)", "    Monre Carlo Approximation (xorshift) rounds=", s.nMCrounds);
    // Tested here as well as in the method itself, so that a bad count stops the run before the
    // seeds are printed.
    need_rounds(s.nMCrounds);
    seeds_line();
    a22i_diag_mc(A22iD, c, s.nMCrounds, s.seeds);
    return;
  // Only method 5 arrives here, as other values were mapped or handled above.
  default:
    rt::write(6, "(a,i8,a,i0,a)", "    Monre Carlo Approximation (xorshift) rounds=", s.nMCrounds,
              " (multiple-rhs = ", m, " )");
    need_rounds(s.nMCrounds);
    seeds_line();
    a22i_diag_mc_multi(A22iD, c, m, s.nMCrounds, s.seeds);
    return;
  }
}

} // namespace pedigree
