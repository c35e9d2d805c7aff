// A22-inverse components: the pedigree (whole or reduced) and its inbreeding, the numbering of the
// partitioned pedigree inverse, redped.ped, the pedigree inverse by Henderson's rules in three hash
// tables, their blocks as compressed rows, the factor of the non-genotyped block by the sparse
// package, the diagonal of the A22 inverse and the debug checks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/timers.hpp"
#include "pedigree/a22i.hpp"
#include "pedigree/internal.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "sparse/convert.hpp"
#include "varnex/varnex90.hpp"

namespace pedigree {

namespace {

using internal::at;
using i32 = std::int32_t;
using i64 = std::int64_t;

// The "elapsed" line: wall-clock seconds of the genomic stopwatch since its last start.
void elapsed(const char* format = "(a,f8.1)") {
  double seconds = 0.0;
  common::get_timer_g("stop", seconds);
  rt::write(6, format, "       elapsed time=", seconds);
}

// Step 2: the pedigree the inverse is built from, with its inbreeding.
void pedigree_for_inverse(i32 whichA22, std::span<const i32> genId, const a22i_build_settings& s,
                          reduced_pedigree& r) {
  auto external = [&] {
    rt::write(6, "(a)", "    Read external inbreeding coefficients");
    read_external_inbreeding(r, s.inbreeding_file);
  };
  if (whichA22 == 1 || whichA22 == 2) {
    // The whole pedigree serves as the reduced pedigree.
    const pedigree_arrays& pa = ped_arrays();
    internal::check_genotyped(genId, pa.n);
    r.n = pa.n;
    r.ped = pa.ped;
    r.id.allocate(pa.n, 1, 0);
    for (i32 i = 1; i <= pa.n; ++i) r.id(i) = pa.ped(i, 1);
    r.genid.allocate(static_cast<i64>(genId.size()), 1, 0);
    for (std::size_t k = 0; k < genId.size(); ++k) r.genid(static_cast<i64>(k) + 1) = genId[k];
    r.f.allocate_bounds(0, pa.n, 0.0);
    if (s.external_inbreeding) external();
    else inbreeding_ml_unordered(std::span<double>(r.f.data(), at(pa.n) + 1), s.msg);
    return;
  }
  if (whichA22 == 3) extract_redped(genId, r, s.msg);
  else if (whichA22 == 4) extract_redped_parents_first(genId, r, s.msg);
  else rt::fail("make_a22i_components: A22 method " + std::to_string(whichA22) + " is not one of 1 to 4");
  if (s.external_inbreeding) external();
  else inbreeding_ml_redped(r, s.msg);
}

// Step 4: the row of each animal in the partitioned inverse: genotyped animal genid(k) gets k, the
// others ngen + 1, ngen + 2, ... in increasing number.
std::vector<i32> partition_numbers(const reduced_pedigree& r, i32 ngen) {
  std::vector<i32> comp(at(r.n), 0);
  for (i32 k = 1; k <= ngen; ++k) {
    const i32 a = r.genid(k);
    if (a < 1 || a > r.n) rt::fail("make_a22i_components: genotyped animal " + std::to_string(k) + " is not in the pedigree");
    if (comp[at(a) - 1] != 0)
      rt::fail("make_a22i_components: genotyped animals " + std::to_string(comp[at(a) - 1]) + " and " + std::to_string(k) +
           " are the same animal");
    comp[at(a) - 1] = k;
  }
  i32 next = ngen;
  for (i32& v : comp)
    if (v == 0) v = ++next;
  return comp;
}

// Step 5: redped.ped, one record an animal in "(3i10,3i4,3i3,2i10,i3,es16.8)".
void write_redped(const reduced_pedigree& r, const std::vector<i32>& comp, i32 ngen) {
  const std::string name = "redped.ped";
  rt::write(6, "(a,a)", "    Saving the extracted pedigree; file=", name);
  const int unit = rt::free_unit();
  rt::open(unit, name, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
  struct closer {
    int unit;
    ~closer() { rt::close(unit); }
  } guard{unit};
  rt::text_writer buf(unit);
  for (i32 i = 1; i <= r.n; ++i) {
    if (r.ped(i, 1) != i) {
      buf.flush();
      rt::fail("ERROR: inconsitent pedigree ID");
    }
    const i32 known = (r.ped(i, 2) > 0) + (r.ped(i, 3) > 0);
    rt::put_i(buf, i, 10);
    rt::put_i(buf, r.ped(i, 2), 10);
    rt::put_i(buf, r.ped(i, 3), 10);
    rt::put_i(buf, 3 - known, 4);
    rt::put_i(buf, 0, 4);
    rt::put_i(buf, known, 4);
    for (int z = 0; z < 3; ++z) rt::put_i(buf, 0, 3);
    rt::put_i(buf, r.id(i), 10);
    rt::put_i(buf, comp[at(i) - 1], 10);
    rt::put_i(buf, comp[at(i) - 1] <= ngen ? 1 : 0, 3);
    rt::put_es(buf, r.f(i), 16, 8);
    buf.end_line();
  }
  buf.close();
}

// An IJA matrix without entries of n rows and m columns (every row pointer 1).
void empty_ija(sparse::IJA& A, i32 n, i32 m) {
  sparse::reset_ija(A);
  A.n = n;
  A.m = m;
  A.ia.allocate(i64{n} + 1, 1, 1);
  A.sorted = true;
}

// Step 10: the debug comparison with the dense A22 inverse.
void debug_checks(const a22i_components& c, const sparse::densem& A22i, bool diagonal) {
  const i32 ngen = c.Ai22.n;
  if (diagonal && c.A22iD.size() == ngen) {
    double sum = 0.0, maxabs = 0.0, maxrel = 0.0;
    for (i32 i = 1; i <= ngen; ++i) {
      const double d = std::abs(c.A22iD(i) - A22i.x(i, i));
      sum += d;
      maxabs = std::max(maxabs, d);
      maxrel = std::max(maxrel, d / A22i.x(i, i));
    }
    rt::write(6, "(a,es12.4)", "DEBUG: avg absdiff (A22iD-A22i)", sum / ngen);
    rt::write(6, "(a,es12.4)", "DEBUG: max absdiff (A22iD-A22i)", maxabs);
    rt::write(6, "(a,es12.4)", "DEBUG: max reldiff (A22iD-A22i)", maxrel);
  }
  std::vector<double> x(at(ngen), 10.0), p(at(ngen));
  a22i_times(c, x, p);
  double maxabs = 0.0, sq = 0.0;
  for (i32 i = 1; i <= ngen; ++i) {
    double q = 0.0;
    for (i32 j = 1; j <= ngen; ++j) q += A22i.x(i, j) * x[at(j) - 1];
    const double d = p[at(i) - 1] - q;
    maxabs = std::max(maxabs, std::abs(d));
    sq += d * d;
  }
  rt::write(6, "(a,es12.4)", "DEBUG: max absdiff (p-q)", maxabs);
  rt::write(6, "(a,es12.4)", "DEBUG: mse         (p-q)", sq / ngen);
}

} // namespace

void check_factor_fits(std::int64_t n, std::int64_t nnz_l) {
  constexpr i64 limit = std::numeric_limits<i32>::max();
  if (n + nnz_l > limit) {
    rt::fail("ERROR: the factor of Ai11 has", n + nnz_l, "entries, more than the", limit,
             "that its 4-byte row pointers and the components file can count.");
  }
}

void print_ija_dense(const sparse::IJA& A, std::int32_t rows, std::int32_t cols) {
  std::vector<double> row(at(std::max(cols, 0)));
  for (i32 i = 1; i <= rows; ++i) {
    for (i32 j = 1; j <= cols; ++j) row[at(j) - 1] = i <= A.n ? sparse::get_ija(i, j, A) : 0.0;
    rt::write(6, "(100f12.5)", row);
  }
}

a22i_build_settings a22i_build_settings_of(const pedigree_settings& o, bool use_tessaly, bool tessaly_available) {
  a22i_build_settings s;
  s.external_inbreeding = o.ReadExternalInbreeding_on;
  s.inbreeding_file = o.ReadExternalInbreeding;
  s.save_redped = o.saveRedped;
  s.debug = o.debug_noA22directinv;
  s.tessaly = use_tessaly;
  s.msg = o.msg;
  s.diag = a22i_diag_settings_of(o, use_tessaly && tessaly_available);
  return s;
}

void make_a22i_components(std::int32_t whichA22, std::span<const std::int32_t> genId, a22i_components& c,
                          const a22i_build_settings& s, const sparse::densem* A22i) {
  const i32 ngen = static_cast<i32>(genId.size());
  if (whichA22 < 1 || whichA22 > 4)
    rt::fail("make_a22i_components: A22 method " + std::to_string(whichA22) + " is not one of 1 to 4");

  // 1-2. The pedigree and its inbreeding.
  rt::write(6, "(a)", "    Extracting pedigree and computing inbreeding coefficients");
  common::start_timer_g("start");
  reduced_pedigree r;
  pedigree_for_inverse(whichA22, genId, s, r);
  const i32 n = r.n, nnon = n - ngen;
  elapsed();

  // 3-5. Numbering of the partitioned inverse; redped.ped.
  const std::vector<i32> comp = partition_numbers(r, ngen);
  if (s.save_redped) write_redped(r, comp, ngen);

  // 6. The pedigree inverse in three upper-stored tables: non-genotyped (rows ngen+1..n),
  // genotyped-by-non-genotyped, genotyped.
  rt::write(6, "(a)", "    Creating full A-inverse on memory");
  common::start_timer_g("start");
  sparse::sparse_hashm non, mixed, gen;
  sparse::init_hashm(non, n);
  sparse::init_hashm(mixed, n);
  sparse::init_hashm(gen, ngen);
  ainv_blocks_henderson(r.ped, n, ngen, comp, std::span<const double>(r.f.data(), at(n) + 1), non, mixed, gen);
  elapsed();

  // 7. The blocks as compressed rows.
  rt::write(6, "(a)", "    Converting hash to ija");
  if (s.debug) {
    rt::write(6, "(a,4i10)", "Ai11", ngen + 1, n, ngen + 1, n);
    rt::write(6, "(a,4i10)", "Ai21", 1, ngen, ngen + 1, n);
    rt::write(6, "(a,4i10)", "Ai22", 1, ngen, 1, ngen);
  }
  common::start_timer_g("start");
  sparse::IJA Ai11;
  if (nnon > 0) {
    sparse::CONVERT_HASH_IJA_BLOCK(Ai11, non, ngen + 1, n, ngen + 1, n);
    sparse::CONVERT_HASH_IJA_BLOCK(c.Ai21, mixed, 1, ngen, ngen + 1, n);
    sparse::sort_ija(c.Ai21);
  } else {
    // Every animal genotyped: the A22 inverse is Ai22 itself.
    empty_ija(Ai11, 0, 0);
    empty_ija(c.Ai21, ngen, 0);
  }
  sparse::CONVERT_HASH_IJA_BLOCK(c.Ai22, gen, 1, ngen, 1, ngen);
  sparse::sort_ija(c.Ai22);
  if (s.debug && ngen < 10 && nnon < 10) {
    rt::print("A11s");
    print_ija_dense(Ai11, nnon, nnon);
    rt::print("A21s");
    print_ija_dense(c.Ai21, ngen, nnon);
    rt::print("A22s");
    print_ija_dense(c.Ai22, ngen, ngen);
  }
  sparse::reset_hashm(non);
  sparse::reset_hashm(mixed);
  sparse::reset_hashm(gen);
  elapsed();

  // 8. The factor of Ai11 and its ordering.
  rt::write(6, "(a,i10)", "    Sparse factorization for Ai11; non-genotyped animals=", nnon);
  rt::write(6, "(a)", s.tessaly ? "    Sparse package: Tessaly" : "    Sparse package: Varnex");
  if (nnon > 0) {
    common::start_timer_g("start");
    varnex::varnex90_call("factorization", Ai11);
    elapsed("(a,f8.1,/)");
    std::vector<i32> perm(at(nnon), 0);
    varnex::Varnex90("perm", Ai11, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, std::span<i32>(perm));
    c.iperm.allocate(nnon, 1, 0);
    for (i32 k = 1; k <= nnon; ++k) {
      const i32 j = perm[at(k) - 1];
      if (j < 1 || j > nnon || c.iperm(j) != 0) rt::fail("make_a22i_components: the ordering of Ai11 is not a permutation");
      c.iperm(j) = k;
    }
    varnex::varnex90_call("stat", Ai11);
    rt::write(6, "(a)", "    Exporting the factor of Ai11");
    common::start_timer_g("start");
    // The package's own factor is held in 4-byte positions; its count of L' entries is word 2 of
    // the statistics record.
    if (!s.tessaly) check_factor_fits(nnon, varnex::module().stats.i4(2));
    varnex::Varnex90("export", Ai11, {}, {}, nullptr, {}, {}, nullptr, {}, {}, {}, {}, {}, {}, &c.Ai11f);
    elapsed();
  } else {
    rt::write(6, "(a)", "    No non-genotyped animals: the A22 inverse is Ai22");
    empty_ija(c.Ai11f, 0, 0);
    c.iperm.allocate(0);
  }
  check_a22i_components(c);

  // 9. The diagonal of the A22 inverse.
  if (s.diagonal) {
    rt::write(6, "(/,a)", "    Computing exact/approximated diagonals of A22i for preconditioner");
    common::start_timer_g("start");
    if (c.A22iD.size() != ngen) c.A22iD.allocate(ngen, 1, 0.0);
    a22i_diag_dispatch(c, std::span<double>(c.A22iD.data(), at(ngen)), s.diag);
    elapsed();
  }

  // 10. Debug checks against the dense A22 inverse.
  if (s.debug && A22i != nullptr && A22i->n == ngen) debug_checks(c, *A22i, s.diagonal);

  // 11. Clean-up.
  if (nnon > 0) varnex::varnex90_call("reset", Ai11);
  sparse::reset_ija(Ai11);
  reset_f(0.0);
}

} // namespace pedigree
