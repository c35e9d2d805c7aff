// Diagnostic checks of G and of inverses: diagonal of G out of range, possible duplicate samples,
// genomic against pedigree inbreeding, and an inverse times its matrix against the identity.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dense/wrappers.hpp"
#include "genomic/diagnostics.hpp"
#include "genotypes/variance.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace genomic {

namespace {

using idx = std::int64_t;

// Guards the unchecked indexing by animal number that follows in the callers; a longer vector is
// refused as well as a shorter one.
void check_count(std::size_t have, idx n, const char* routine, const char* what) {
  if (static_cast<idx>(have) == n) return;
  rt::fail(std::string("ERROR: ") + routine + "() " + what + " does not have one entry per genotyped animal:",
           static_cast<idx>(have), n);
}

// Pedigree number of genotyped animal k (1-based).
std::int32_t pedigree_number(const genotyped_animals& ids, idx k, const char* routine) {
  if (k < 1 || static_cast<std::size_t>(k) > ids.genId.size()) {
    rt::fail(std::string("ERROR: ") + routine + "() no pedigree number for genotyped animal", k);
  }
  return ids.genId[static_cast<std::size_t>(k - 1)];
}

// Original identifier of pedigree animal a, checked against the list.
const std::string& original_id(const genotyped_animals& ids, std::int32_t a, const char* routine) {
  if (a < 1 || static_cast<std::size_t>(a) > ids.OrigID.size()) {
    rt::fail(std::string("ERROR: ") + routine + "() no original identifier for pedigree animal", a);
  }
  return ids.OrigID[static_cast<std::size_t>(a - 1)];
}

// For a string of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
// empty.
std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// The identifier in a field of 25 characters, padded on the right (cut when longer).
std::string field25(const std::string& s) {
  std::string r = s.substr(0, 25);
  // Pads a short identifier, "A7" getting 23 blanks, so that the columns after it line up.
  r.resize(25, ' ');
  return r;
}

} // namespace

// Goes through the diagonal once and hands each value out of range to report(), which prints the
// line and, if that side's switch is on, marks the animal.
void check_diag_g(const sparse::densem& G, std::span<std::int32_t> gen_removed, const genotyped_animals& ids,
                  const genomic_options& opt) {
  const idx n = G.n;
  check_count(gen_removed.size(), n, "check_diag_g", "gen_removed");
  const bool orig = opt.ped.readOrigId;
  const bool removing = opt.threshold_diagonal_g_on || opt.low_threshold_diagonal_g_on;
  rt::print();
  rt::write_line(6, " Check for diagonal of genomic relationship matrix");
  rt::print();
  idx lines = 0, removed = 0;
  auto report = [&](idx k, double d, bool high, bool remove) {
    const char* word = high ? "High" : "Low";
    std::string ending;
    if (remove) {
      // Any code other than 0 takes the animal out of check_duplicate_samples, so running that
      // check after this one leaves out the animals marked here.
      gen_removed[static_cast<std::size_t>(k - 1)] = 3;
      ++removed;
      ending = " Removed";
    } else {
      ending = orig ? " not Removed" : " Not Removed";
    }
    ++lines;
    if (orig) {
      // Two steps lead to the original identifier: genotyped animal k to its pedigree number, and
      // that number to OrigID.
      const std::int32_t a = pedigree_number(ids, k, "check_diag_g");
      rt::write(6, "(a,2(i0,1x),a,1x,f5.2,a)",
                std::string(" ** ") + word + " Diagonal of genotype (#genotype, renumber ID, original ID) ", k, a,
                trimmed(original_id(ids, a, "check_diag_g")), d, ending);
    } else {
      rt::write(6, "(a,i0,1x,f5.2,a)", std::string(" ** ") + word + " Diagonal of genotype ", k, d, ending);
    }
  };
  for (idx k = 1; k <= n; ++k) {
    const double d = G.x(k, k);
    // Both tests are strict, so a diagonal equal to a threshold is not listed. Each side has its
    // own switch: high values may be removed while low ones are just listed.
    if (d > opt.threshold_diagonal_g) report(k, d, true, opt.threshold_diagonal_g_on);
    if (d < opt.low_threshold_diagonal_g) report(k, d, false, opt.low_threshold_diagonal_g_on);
  }
  // With either switch on, the count covers the animals marked, which can be fewer than the lines
  // printed above; with both off it is the number of lines.
  if (removing)
    rt::write(6, "(/a,i0)", " Check for diagonal of genomic relationship matrix, genotypes removed: ", removed);
  else
    rt::write(6, "(/a,i0)", " Check for diagonal of genomic relationship matrix, genotypes not removed: ", lines);
}

// Works in two passes: the threads collect the index pairs above the threshold, then the calling
// thread prints them. The output therefore does not depend on how the blocks were shared out.
void check_duplicate_samples(const sparse::densem& G, std::span<const std::int32_t> gen_removed,
                             const genotyped_animals& ids, const genomic_options& opt) {
  const idx n = G.n;
  check_count(gen_removed.size(), n, "check_duplicate_samples", "gen_removed");
  check_count(ids.genId.size(), n, "check_duplicate_samples", "genId");
  const double t = opt.threshold_duplicate_samples;
  const bool orig = opt.ped.readOrigId;
  auto kept = [&](idx i) { return gen_removed[static_cast<std::size_t>(i - 1)] == 0; };
  bool header = false;
  // Rows j of a block against the columns k > j: G(j, k) of the block's rows lie together in column
  // k. The pairs found are printed in the order of j, then k.
  // The blocks are searched on the threads, each on its own; the calling thread prints them in order.
  constexpr idx block = 64;
  // Rounded up: 130 animals make (130 + 63) / 64 = 3 blocks, rows 1-64, 65-128 and 129-130.
  const idx blocks = (n + block - 1) / block;
  // One list per block, all created before the threads start. A thread fills just the lists of its
  // own blocks, so no lock is needed.
  std::vector<std::vector<std::pair<idx, idx>>> found(static_cast<std::size_t>(std::max<idx>(blocks, 0)));
  rt::parallel_for(
      0, blocks,
      [&](idx b0, idx b1, int) {
        for (idx b = b0; b < b1; ++b) {
          const idx j0 = 1 + b * block, j1 = std::min(n, j0 + block - 1);
          auto& hits = found[static_cast<std::size_t>(b)];
          // Columns up to j0 have no row j < k in this block. For columns inside the block the row
          // loop ends at k - 1, so a pair is met once and never on the diagonal.
          for (idx k = j0 + 1; k <= n; ++k) {
            if (!kept(k)) continue;
            const double gkk = G.x(k, k);
            const double* col = G.x.col(k);
            for (idx j = j0; j <= std::min(j1, k - 1); ++j) {
              if (!kept(j)) continue;
              // With G(j,k) = 0.9 and diagonals 0.9 and 1.6 the correlation is 0.9 / sqrt(1.44) =
              // 0.75. A negative product of diagonals gives NaN, which fails the test below, so
              // the pair is not listed.
              const double r = col[j - 1] / std::sqrt(G.x(j, j) * gkk);
              if (r > t) hits.emplace_back(j, k);
            }
          }
          // The columns form the outer loop, so hits arrive ordered by k; sorting the pairs puts j
          // first. As the blocks ascend in j, printing list after list keeps the whole output in
          // order.
          std::sort(hits.begin(), hits.end());
        }
      },
      rt::grain_for(static_cast<double>(block) * static_cast<double>(n) / 2));
  for (const auto& hits : found) {
    for (const auto& [j, k] : hits) {
      if (!header) {
        rt::write(6, "(/a)", " *****************************************");
        rt::write_line(6, " *  Possible genotype samples duplicates *");
        rt::write(6, "(a/)", " *****************************************");
        rt::write_line(6, "    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) ");
        header = true;
      }
      // Read from G again, since the lists keep just the indices; G must not change between the
      // two passes.
      const double gjk = G.x(j, k), gkk = G.x(k, k), gjj = G.x(j, j);
      const double r = gjk / std::sqrt(gjj * gkk);
      const std::int32_t ak = ids.genId[static_cast<std::size_t>(k - 1)];
      const std::int32_t aj = ids.genId[static_cast<std::size_t>(j - 1)];
      if (orig)
        rt::write(6, "(a,4i8,1x,a,1x,a,1x,4f8.4)", "", k, j, ak, aj,
                  field25(original_id(ids, ak, "check_duplicate_samples")),
                  field25(original_id(ids, aj, "check_duplicate_samples")), gjk, gkk, gjj, r);
      else
        rt::write(6, "(a,4i8,4f8.4)", "    ", k, j, ak, aj, gjk, gkk, gjj, r);
    }
  }
}

void cor_inbreeding_g_a22(std::span<const double> x, std::span<const double> y, bool& warn) {
  rt::write(6, "(/a)", " Correlation of Genomic Inbreeding and Pedigree Inbreeding");
  // Both vectors are passed as matrices of one column, in place and without a copy.
  const double r = genotypes::compute_corr({x.data(), static_cast<idx>(x.size()), 1},
                                           {y.data(), static_cast<idx>(y.size()), 1}, warn);
  rt::write(6, "(a,f10.4)", "     Correlation: ", r);
}

void check_inverse(const sparse::densem& X, const sparse::densem& Xinv, const matrix_option& option) {
  if (X.n != Xinv.n) {
    rt::fail("ERROR: check_inverse() orders of the matrix and its inverse differ:", X.n, Xinv.n);
  }
  const int n = X.n;
  sparse::densem R;
  sparse::init_densem(R, n);
  // Column-major product with n as the leading dimension of all three matrices. The factor 0.0
  // means R receives the product alone. An order of 0 skips the call.
  if (n > 0) dense::dgemm_wrap('N', 'N', n, n, n, 1.0, Xinv.x.data(), n, X.x.data(), n, 0.0, R.x.data(), n);
  // Start values that any finite element replaces. The lower one is -max(), because min() of a
  // floating type is the smallest positive normal number, not the most negative. For order 0 they
  // are printed as they stand.
  double maxval = -std::numeric_limits<double>::max(), minval = std::numeric_limits<double>::max();
  double total = 0.0, trace = 0.0, maxdev = 0.0;
  for (idx j = 1; j <= n; ++j) {
    for (idx i = 1; i <= n; ++i) {
      const double v = R.x(i, j);
      maxval = std::max(maxval, v);
      minval = std::min(minval, v);
      total += v;
      // The distance from the identity: a diagonal element of 0.98 counts as 0.02, an off-diagonal
      // one of -0.03 as 0.03.
      maxdev = std::max(maxdev, std::abs(i == j ? v - 1.0 : v));
    }
    trace += R.x(j, j);
  }
  rt::write(6, "(a,a)", " Check Inverse as Xinv*X=I of ", trimmed(option.description));
  rt::write(6, "(a,g11.4)", "              maxval: ", maxval);
  rt::write(6, "(a,g11.4)", "              minval: ", minval);
  rt::write(6, "(a,g11.4)", "               trace: ", trace);
  // Signed, so positive and negative errors can cancel to nearly 0; the largest deviation on the
  // next line shows them all the same.
  rt::write(6, "(a,g11.4)", "    sum off-diagonal: ", total - trace);
  rt::write(6, "(a,g11.4)", "  max[abs(Xinv*X-I)]: ", maxdev);
  sparse::reset_densem(R);
}

} // namespace genomic
