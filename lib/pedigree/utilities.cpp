// Pedigree utilities: renumberings that put chosen animals first, the pedigree inverse in three
// blocks of such a renumbering, a dense matrix from a diagonal, and pedigree completeness.
#include <string>
#include <vector>

#include "pedigree/arrays.hpp"
#include "pedigree/internal.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

using internal::at;

// Builds renumberings in which new_id[a-1] is the new number of animal a, with a chosen group in
// front, and uses such a map to split the inverse relationship matrix into blocks at a boundary m.
// In the genotyped form a nonzero column 4 is taken as the number itself and the other animals
// count on from offset in table order, so column 4 of 0, 2, 0, 1 with offset 2 gives 3, 2, 4, 1.
// The diagonal matrix and the completeness measure work on their own arguments and need no
// renumbering.
void number_genotyped_first(const rt::Matrix<std::int32_t>& table, std::int32_t n, std::int32_t offset,
                            std::span<std::int32_t> new_id) {
  if (table.rows() < n || table.cols() < 4 || static_cast<std::int64_t>(new_id.size()) != n)
    rt::fail("number_genotyped_first: table or numbers shorter than " + std::to_string(n) + " animals");
  std::int32_t next = offset;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t g = table(i, 4);
    new_id[at(i) - 1] = g != 0 ? g : ++next;
  }
}

// Only the first m entries of list are read, and the remaining animals follow in increasing order.
// List 3, 1 with n = 4 and m = 2 gives new_id 2, 3, 1, 4.
void number_listed_first(std::span<const std::int32_t> list, std::int32_t n, std::int32_t m,
                         std::span<std::int32_t> new_id) {
  if (static_cast<std::int64_t>(new_id.size()) != n || m < 0 || m > static_cast<std::int64_t>(list.size()))
    rt::fail("number_listed_first: " + std::to_string(m) + " listed of " + std::to_string(list.size()) +
         " for numbers of " + std::to_string(new_id.size()) + " animals");
  // Zero marks an animal without a number: the loop below detects a repeated entry by it, and the
  // last loop fills what is still zero.
  std::fill(new_id.begin(), new_id.end(), 0);
  for (std::int32_t k = 1; k <= m; ++k) {
    const std::int32_t a = list[at(k) - 1];
    if (a < 1 || a > n || new_id[at(a) - 1] != 0)
      rt::fail("number_listed_first: entry " + std::to_string(k) + " of the list, animal " + std::to_string(a) +
           ", is outside 1.." + std::to_string(n) + " or listed twice");
    new_id[at(a) - 1] = k;
  }
  std::int32_t next = m;
  for (std::int32_t& v : new_id)
    if (v == 0) v = ++next;
}

// Adds each animal's contributions by Henderson's rules straight into the blocks, without forming
// the whole inverse. Parents and inb go by the old numbers, while the stored row and column are
// the new ones, not shifted by m in any block.
void ainv_blocks_henderson(const rt::Matrix<std::int32_t>& table, std::int32_t n, std::int32_t m,
                           std::span<const std::int32_t> new_id, std::span<const double> inb,
                           sparse::sparse_hashm& block22, sparse::sparse_hashm& block12,
                           sparse::sparse_hashm& block11) {
  if (table.rows() < n || table.cols() < 3 || static_cast<std::int64_t>(new_id.size()) < n ||
      static_cast<std::int64_t>(inb.size()) < static_cast<std::int64_t>(n) + 1)
    rt::fail("ainv_blocks_henderson: table, numbers or inbreeding shorter than " + std::to_string(n) + " animals");
  // The contributions go to each table in blocks, in the order they arise (the effect of one
  // add_hashm call each), so that the cache misses of large tables overlap.
  struct add_queue {
    sparse::sparse_hashm& table;
    std::vector<sparse::hash_add> pending;
    void push(const sparse::hash_add& a) {
      pending.push_back(a);
      if (pending.size() == 512) flush();
    }
    void flush() {
      sparse::add_hashm(pending, table);
      pending.clear();
    }
  };
  add_queue queue[3] = {{block22, {}}, {block12, {}}, {block11, {}}};
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t trio[3] = {table(i, 1), table(i, 2), table(i, 3)};
    if (trio[0] < 1 || trio[0] > n) rt::fail("ainv_blocks_henderson: row " + std::to_string(i) + " has animal " + std::to_string(trio[0]));
    double coef[3] = {1.0, 0.0, 0.0};
    std::int32_t pos[3] = {0, 0, 0};
    double denom = 0.0;
    for (int r = 0; r < 3; ++r) {
      const bool known = trio[r] >= 1 && trio[r] <= n;
      if (r > 0) {
        // The divisor is four times the Mendelian sampling variance, so d is its inverse. With
        // parents that are not inbred, d is 4/2 = 2 for two known, 4/3 for one and 4/4 = 1 for
        // none.
        denom += known ? 1.0 - inb[at(trio[r])] : 2.0;
        if (known) coef[r] = -0.5;
      }
      if (known) {
        pos[r] = new_id[at(trio[r]) - 1];
        if (pos[r] < 1) rt::fail("ainv_blocks_henderson: animal " + std::to_string(trio[r]) + " has new number " + std::to_string(pos[r]));
      }
    }
    const double d = 4.0 / denom;
    for (int x = 0; x < 3; ++x) {
      if (pos[x] == 0) continue;
      for (int y = 0; y < 3; ++y) {
        if (pos[y] == 0) continue;
        // The number of listed animals in the pair, 0, 1 or 2, is the index into queue, so the
        // order of block22, block12, block11 there must stay. Mixed pairs are pushed in both
        // orders.
        const int listed = (pos[x] <= m) + (pos[y] <= m);
        queue[listed].push(sparse::hash_add{pos[x], pos[y], coef[x] * d * coef[y]});
      }
    }
  }
  // Adds the last entries of each queue, which did not fill a batch of 512.
  for (auto& q : queue) q.flush();
}

void densem_from_diag(std::int32_t n, sparse::densem& matrix, std::span<const double> v) {
  if (n < 0 || static_cast<std::int64_t>(v.size()) < n) rt::fail("densem_from_diag: " + std::to_string(v.size()) + " values for order " + std::to_string(n));
  sparse::reset_densem(matrix);
  sparse::init_densem(matrix, n);
  for (std::int32_t i = 1; i <= n; ++i) matrix.x(i, i) = v[at(i) - 1];
}

// Averages over G generations the share of the 2^g possible ancestors that is known. With both
// parents known but only the sire's parents beyond them, G = 2 gives (2/2 + 2/4) / 2 = 0.75. Each
// pass reads only the previous generation's counts, so parents need not be numbered before
// progeny.
void pedigree_completeness(std::int32_t n, std::span<const std::int32_t> sires, std::span<const std::int32_t> dams,
                           std::int32_t G, std::span<double> result) {
  if (G < 1 || G > 30) rt::fail("pedigree_completeness: generations " + std::to_string(G) + " outside 1..30");
  if (static_cast<std::int64_t>(sires.size()) < n || static_cast<std::int64_t>(dams.size()) < n ||
      static_cast<std::int64_t>(result.size()) < n)
    rt::fail("pedigree_completeness: vectors shorter than " + std::to_string(n) + " animals");
  // count[g](i): ancestors of i in generation g over every path, from count[g-1] of the parents
  // (count[0] = 1 for every animal).
  std::vector<std::int64_t> prev(at(n) + 1, 1), cur(at(n) + 1, 0);
  // Unknown parents are mapped to entry 0, which must hold zero so that they add no ancestors.
  prev[0] = 0;
  std::vector<double> sum(at(n), 0.0);
  auto known = [n](std::int32_t p) { return p >= 1 && p <= n ? p : 0; };
  double scale = 1.0;
  for (std::int32_t g = 1; g <= G; ++g) {
    scale *= 0.5;
    for (std::int32_t i = 1; i <= n; ++i)
      cur[at(i)] = prev[at(known(sires[at(i) - 1]))] + prev[at(known(dams[at(i) - 1]))];
    for (std::int32_t i = 1; i <= n; ++i) sum[at(i) - 1] += static_cast<double>(cur[at(i)]) * scale;
    prev.swap(cur);
    prev[0] = 0;
  }
  for (std::int32_t i = 1; i <= n; ++i) result[at(i) - 1] = sum[at(i) - 1] / G;
}

} // namespace pedigree
