// Meuwissen and Luo on the pedigree arrays of the genomic library: the whole pedigree, a reduced
// pedigree, and a pedigree in any numbering; each calls the one kernel with its own lines.
#include <string>
#include <vector>

#include "pedigree/arrays.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

void inbreeding_ml(std::span<const std::int32_t> first, std::span<const std::int32_t> second, std::int32_t msg) {
  pedigree_arrays& pa = ped_arrays();
  const float t0 = cpu_seconds();
  // The kernel orders each animal's parents larger first: it works on copies, so that the sire
  // and dam columns of ped stay as read for every later user.
  std::vector<std::int32_t> s(first.begin(), first.end()), d(second.begin(), second.end());
  const std::int64_t n = static_cast<std::int64_t>(s.size());
  ml_settings settings;
  if (msg > 0 && n > 10) {
    const std::int64_t step = n / 10;
    settings.progress = [step](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t i = (lo + step - 1) / step * step; i <= hi; i += step)
        rt::write(6, "(a,i5,a,i10,a)", " at", i / step * 10, "% - ", i, " animals");
    };
  }
  inbreeding_ml(s, d, std::span<double>(pa.f.data(), static_cast<std::size_t>(pa.f.size())), settings);
  if (msg > 0) rt::print("   Calculating Inbreeding by M&L, elapsed time", cpu_seconds() - t0);
}

void inbreeding_ml_redped(reduced_pedigree& r, std::int32_t msg) {
  const float t0 = cpu_seconds();
  if (r.f.size() != static_cast<std::int64_t>(r.n) + 1 || r.ped.rows() != r.n || r.ped.cols() < 3) {
    rt::fail("vectors for pedigree and inbreeding not match");
  }
  const std::size_t n = static_cast<std::size_t>(r.n);
  inbreeding_ml(std::span<std::int32_t>(r.ped.col(2), n), std::span<std::int32_t>(r.ped.col(3), n),
                std::span<double>(r.f.data(), n + 1));
  if (msg > 0)
    rt::print("   Calculating Inbreeding by M&L function.. elapsed time", cpu_seconds() - t0);
}

void inbreeding_ml_unordered(std::span<double> result, std::int32_t msg) {
  pedigree_arrays& pa = ped_arrays();
  const std::int32_t n = pa.n;
  if (static_cast<std::int64_t>(result.size()) != static_cast<std::int64_t>(n) + 1) {
    rt::fail("inbreeding_ml_unordered: room for", static_cast<std::int64_t>(result.size()) - 1,
             "coefficients in a pedigree of", n, "animals");
  }
  std::vector<std::int32_t> new_id(static_cast<std::size_t>(n));
  RenumParenFirst(new_id, msg);
  std::vector<std::int32_t> pos(static_cast<std::size_t>(n) + 1, 0);
  for (std::int32_t k = 1; k <= n; ++k) pos[static_cast<std::size_t>(new_id[static_cast<std::size_t>(k) - 1])] = k;
  auto renumbered = [&](std::int32_t p) { return p >= 1 && p <= n ? pos[static_cast<std::size_t>(p)] : 0; };
  std::vector<std::int32_t> s(static_cast<std::size_t>(n)), d(static_cast<std::size_t>(n));
  for (std::int32_t k = 1; k <= n; ++k) {
    const std::int32_t a = new_id[static_cast<std::size_t>(k) - 1];
    s[static_cast<std::size_t>(k) - 1] = renumbered(pa.ped(a, 2));
    d[static_cast<std::size_t>(k) - 1] = renumbered(pa.ped(a, 3));
  }
  reset_f(0.0);
  inbreeding_ml(s, d, msg);
  result[0] = 0.0;
  for (std::int32_t k = 1; k <= n; ++k) result[static_cast<std::size_t>(new_id[static_cast<std::size_t>(k) - 1])] = pa.f(k);
  pa.f.fill(0.0);
}

} // namespace pedigree
