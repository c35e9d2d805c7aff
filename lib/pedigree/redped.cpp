// Reduced pedigree of the genotyped animals: marking their ancestors, numbering in full-pedigree
// order or parents first, and the inbreeding read from an external file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "pedigree/arrays.hpp"
#include "runtime/format.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// The parent columns of the module pedigree indexed by animal (entry 0 unused).
struct parent_columns {
  std::span<const std::int32_t> sire, dam;
  explicit parent_columns(const pedigree_arrays& pa)
      : sire(pa.ped.col(2) - 1, at(pa.n) + 1), dam(pa.ped.col(3) - 1, at(pa.n) + 1) {}
};

[[noreturn]] void parent_not_renumbered() {
  rt::fail("error parent not renumber");
}

// Marks the genotyped animals and their ancestors (mark[a] != -1); the walk of each genotyped
// animal gets budget visits of animals not yet marked. Returns the number of genotyped animals whose
// ancestry was marked whole; the marks' values are of no use.
std::int64_t mark_genotyped(const pedigree_arrays& pa, std::span<const std::int32_t> genId,
                            std::vector<std::int32_t>& mark, std::int64_t budget, int msg) {
  const parent_columns pc(pa);
  mark.assign(at(pa.n) + 1, -1);
  parents_first_walk walk;
  walk.budget = budget;
  std::int64_t ok = 0;
  for (std::size_t j = 0; j < genId.size(); ++j) {
    const std::int32_t g = genId[j];
    if (g < 1 || g > pa.n) {
      rt::fail("Genotyped animal", static_cast<std::int64_t>(j) + 1, "has pedigree number", g, "outside 1 ..", pa.n);
    }
    if (msg > 150) rt::print("Getting ancestors for GenId(i)", static_cast<std::int64_t>(j) + 1, g);
    if (walk_parents_first(pc.sire, pc.dam, mark, walk, g)) ++ok;
    else if (msg > 150) rt::print("Loop in family of GenId(i)", static_cast<std::int64_t>(j) + 1, g);
  }
  if (ok != static_cast<std::int64_t>(genId.size())) {
    rt::print("Ancestors of genotyped can not be extracted", ok, static_cast<std::int64_t>(genId.size()));
    rt::print("Check YOB between progeny and parents");
    rt::print("And check *all* the sire_id and dam_id appear in the 1st column");
    rt::fail("in the pedigree file.");
  }
  return ok;
}

// Fills r from the marked animals and their new numbers (newnum[a] for marked a, taken in
// increasing a), then prints the closing line.
void fill_redped(const pedigree_arrays& pa, std::span<const std::int32_t> genId, const std::vector<std::int32_t>& mark,
                 const std::vector<std::int32_t>& newnum, std::int32_t m, reduced_pedigree& r, int msg) {
  const std::int64_t ngen = static_cast<std::int64_t>(genId.size());
  r.n = m;
  r.ped.allocate(m, 4, 0);
  r.id.allocate(m, 1, 0);
  r.genid.allocate(ngen, 1, 0);
  r.f.allocate_bounds(0, m, 0.0);
  auto reduced = [&](std::int32_t p) {
    if (p < 1 || p > pa.n) return 0;
    const std::int32_t k = newnum[at(p)];
    if (k < 1) parent_not_renumbered();
    return k;
  };
  for (std::int32_t a = 1; a <= pa.n; ++a) {
    if (mark[at(a)] == -1) continue;
    const std::int32_t k = newnum[at(a)];
    r.id(k) = a;
    r.ped(k, 1) = k;
    r.ped(k, 2) = reduced(pa.ped(a, 2));
    r.ped(k, 3) = reduced(pa.ped(a, 3));
    const std::int32_t j = pa.ped(a, 4);
    if (j != 0) {
      if (j < 1 || j > ngen) {
        rt::fail("Animal", a, "has genotype number", j, "outside 1 ..", ngen);
      }
      r.genid(j) = k;
    }
    if (msg > 150) rt::print("id, newid", a, k);
  }
  if (msg > 150)
    for (std::int64_t j = 1; j <= ngen; ++j) rt::print("genId(i) redped%genid(i)", genId[at(j) - 1], r.genid(j));
}

void closing_line(std::int32_t m, std::int32_t n, const char* what, float t0) {
  rt::write(6, "(a,i0,a,i0,a,f10.4)", "    Extracting subset of: ", m, " pedigrees from: ", n, what,
            cpu_seconds() - t0);
}

} // namespace

void extract_redped(std::span<const std::int32_t> genId, reduced_pedigree& r, std::int32_t msg) {
  const float t0 = cpu_seconds();
  const pedigree_arrays& pa = ped_arrays();
  std::vector<std::int32_t> mark;
  // A pedigree numbered parents first has no loop; a walk may visit each animal once.
  mark_genotyped(pa, genId, mark, static_cast<std::int64_t>(pa.n) + 1, msg);
  // Numbers in full-pedigree order; a parent must have its number before its progeny.
  std::vector<std::int32_t> newnum(at(pa.n) + 1, 0);
  std::int32_t m = 0;
  for (std::int32_t a = 1; a <= pa.n; ++a) {
    if (mark[at(a)] == -1) continue;
    newnum[at(a)] = ++m;
    for (const std::int32_t p : {pa.ped(a, 2), pa.ped(a, 3)})
      if (p >= 1 && p <= pa.n && newnum[at(p)] == 0) parent_not_renumbered();
  }
  fill_redped(pa, genId, mark, newnum, m, r, msg);
  closing_line(m, pa.n, " ...elapsed time: ", t0);
}

void extract_redped_parents_first(std::span<const std::int32_t> genId, reduced_pedigree& r, std::int32_t msg) {
  const float t0 = cpu_seconds();
  const pedigree_arrays& pa = ped_arrays();
  std::vector<std::int32_t> mark;
  mark_genotyped(pa, genId, mark, walk_budget, msg);
  if (msg > 0) rt::print("   Renumber parents first !!");
  const parent_columns pc(pa);
  std::vector<std::int32_t> newnum(at(pa.n) + 1, -1);
  parents_first_walk walk;
  walk.budget = walk_budget;
  renumber_parents_first(pc.sire, pc.dam, newnum, walk, pa.ped, mark);
  fill_redped(pa, genId, mark, newnum, walk.seq, r, msg);
  closing_line(walk.seq, pa.n, " elapsed time: ", t0);
}

void read_external_inbreeding(reduced_pedigree& r, const std::string& file_name) {
  std::int32_t maxid = 0;
  for (std::int32_t k = 1; k <= r.n; ++k) maxid = std::max(maxid, r.id(k));
  std::vector<std::int32_t> map(at(maxid) + 1, 0);
  for (std::int32_t k = 1; k <= r.n; ++k)
    if (r.id(k) >= 1) map[at(r.id(k))] = k;
  r.f.allocate_bounds(0, r.n, 0.0);

  const std::string name(common::trim_right(file_name));
  if (!std::ifstream(name).is_open()) {
    rt::write(6, "(a)", "ERROR: inbreeding file not found.");
    rt::io_fail("inbreeding file not found: \"" + name + "\"");
  }
  const int unit = rt::free_unit();
  rt::open(unit, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  std::int64_t count = 0;
  std::int32_t a = 0;
  double F = 0.0;
  while (rt::read_free(unit, a, F) == rt::ReadStatus::ok) {
    if (a < 1 || a > maxid) continue;
    const std::int32_t k = map[at(a)];
    if (k < 1) continue;
    r.f(k) = F;
    ++count;
  }
  rt::close(unit);
  rt::write(6, "(a,i8,a)", "    inbreeding coefficients read for", count, " animals");
}

} // namespace pedigree
