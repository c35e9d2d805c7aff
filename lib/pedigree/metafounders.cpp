// Metafounders: pedigree reading, parents-first numbering with the metafounders first, gamma and
// k, inbreeding by Meuwissen and Luo through the shared kernel, Mendelian sampling coefficients.
#include <algorithm>
#include <string>
#include <vector>

#include "common/lines.hpp"
#include "dense/dense.hpp"
#include "pedigree/arrays.hpp"
#include "pedigree/internal.hpp"
#include "pedigree/metafounders.hpp"
#include "pedigree/module.hpp"
#include "pedigree/pedigree.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"

namespace pedigree {

// Inputs such as ped_unit and gamma_file go back to their defaults along with the results, so the
// caller must set them again before the next setup.
void metafounder_state::reset() { *this = metafounder_state{}; }

metafounder_state& mf_state() { return module().metafounders; }

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

[[noreturn]] void stop_record(std::int64_t record, std::int32_t a, std::int32_t s, std::int32_t d, const std::string& what) {
  rt::fail("pedigree record " + std::to_string(record) + " (" + std::to_string(a) + " " + std::to_string(s) + " " +
           std::to_string(d) + "): " + what);
}

// New number of metafounder a: its rank among the metafounders in increasing animal number.
std::vector<std::int32_t> metafounder_ranks(const metafounder_state& m) {
  // Numbers run in increasing animal number, the same order in which RenumParenFirst_mf numbers
  // the metafounders, so a rank is also a row of gamma. With metafounders 2 and 5, rank[2] = 1 and
  // rank[5] = 2; every other entry stays 0, which read_gamma takes as "not a metafounder".
  std::vector<std::int32_t> rank(at(m.n) + 1, 0);
  std::int32_t k = 0;
  for (std::int32_t a = 1; a <= m.n; ++a)
    if (m.mf_ped(a, 4) == 1) rank[at(a)] = ++k;
  return rank;
}

} // namespace

std::int32_t count_ped_lines(int unit) {
  rt::rewind(unit);
  std::int64_t count = 0;
  std::int32_t largest = 0;
  // count + 1 is the number of the record about to be read, so a failed read names the right one.
  for (std::int32_t r[3]; internal::read_pedigree_record(unit, r, count + 1);) {
    ++count;
    largest = std::max({largest, r[0], r[1], r[2]});
  }
  // Parents count towards the largest number, so a parent without a record of its own shows up
  // here. Records for 1, 1 and 3 would still match (3 and 3); the repeat is left to read_ped_mf.
  if (count != largest) {
    rt::fail(count, "lines read", largest, "max id do not match, there is a hole in the pedigree");
  }
  rt::rewind(unit);
  return largest;
}

void read_ped_mf() {
  metafounder_state& m = mf_state();
  const std::int32_t n = count_ped_lines(m.ped_unit);
  m.n = n;
  m.mf_ped.allocate(n, 4, 0);
  std::int64_t record = 0;
  // Second pass over the unit, now that the table has its size. No upper bound is tested because n
  // is the largest number in all three columns. With n records, numbers in 1..n and no repeats,
  // every row ends up filled.
  for (std::int32_t r[3]; internal::read_pedigree_record(m.ped_unit, r, record + 1);) {
    ++record;
    const std::int32_t a = r[0], s = r[1], d = r[2];
    if (a < 1) stop_record(record, a, s, d, "animal number below 1");
    if (s < 0 || d < 0) stop_record(record, a, s, d, "parent number below 0");
    // Column 1 holds 0 until the animal's record is stored, so any other value means it was
    // already seen.
    if (m.mf_ped(a, 1) != 0) stop_record(record, a, s, d, "second record of the animal");
    // Both parents 0 makes a metafounder, both known an individual; exactly one 0 fits neither.
    if ((s == 0) != (d == 0)) {
      rt::fail("individual in ped line", a, a, s, d, "is neither a metafounder nor an individual");
    }
    m.mf_ped(a, 1) = a;
    m.mf_ped(a, 2) = s;
    m.mf_ped(a, 3) = d;
    m.mf_ped(a, 4) = s == 0 ? 1 : 0;
  }
  m.nmf = 0;
  for (std::int32_t a = 1; a <= n; ++a) m.nmf += m.mf_ped(a, 4) == 1;
  m.nind = n - m.nmf;
  // Must follow the filling of mf_ped, whose column 1 it reads.
  set_posinped();
  rt::print("number of metafounders: ", m.nmf, " real individuals ", m.nind);
  rt::rewind(m.ped_unit);
}

void set_posinped() {
  metafounder_state& m = mf_state();
  m.posinped.allocate(m.n, 1, -1);
  for (std::int32_t a = 1; a <= m.n; ++a)
    if (m.mf_ped(a, 1) == a) m.posinped(a) = a;
}

std::int32_t pos_in_ped(std::int32_t a) {
  const metafounder_state& m = mf_state();
  // The size test comes before the access, so a call made before set_posinped ends in the failure
  // below instead of an out-of-range read.
  const std::int32_t row = a >= 1 && a <= m.n && m.posinped.size() == m.n ? m.posinped(a) : -1;
  if (row < 1 || row > m.n) {
    rt::fail("animal", a, "not found in posinped");
  }
  return row;
}

bool is_metafounder(std::int32_t a) { return mf_state().mf_ped(pos_in_ped(a), 4) == 1; }

void RenumParenFirst_mf(std::span<std::int32_t> animal_of) {
  metafounder_state& m = mf_state();
  const std::int32_t n = m.n;
  if (static_cast<std::int64_t>(animal_of.size()) != n) {
    rt::fail("RenumParenFirst, size does not match");
  }
  rt::print("   Renumber parents first !!");
  // -1 marks an animal without a number yet; element 0 belongs to no animal.
  std::vector<std::int32_t> order(at(n) + 1, -1);
  parents_first_walk walk;
  walk.budget = walk_budget;
  // The metafounders first, in increasing number; then the walk of every other animal.
  for (std::int32_t a = 1; a <= n; ++a)
    if (m.mf_ped(a, 4) == 1) order[at(a)] = ++walk.seq;
  rt::print(m.nmf, "metafounders");
  // Both views begin one element before their column so that they are indexed by animal number,
  // 1..n.
  const std::span<const std::int32_t> sire(m.mf_ped.col(2) - 1, at(n) + 1), dam(m.mf_ped.col(3) - 1, at(n) + 1);
  renumber_parents_first(sire, dam, order, walk, m.mf_ped);
  m.new_of.allocate(n, 1, 0);
  m.animal_of.allocate(n, 1, 0);
  // new_of and animal_of are inverses of each other: if animal 5 gets number 2, new_of(5) = 2 and
  // animal_of(2) = 5.
  for (std::int32_t a = 1; a <= n; ++a) {
    const std::int32_t k = order[at(a)];
    m.new_of(a) = k;
    m.animal_of(k) = a;
    animal_of[at(k) - 1] = a;
  }
}

void read_gamma() {
  metafounder_state& m = mf_state();
  const std::int32_t nmf = m.nmf;
  m.gamma.allocate(nmf, nmf, 0.0);
  m.gamma_inv.allocate(nmf, nmf, 0.0);
  const std::string name(common::trim_right(m.gamma_file));
  rt::print("reading gamma coefficients from ", name);
  const int unit = rt::free_unit();
  rt::open(unit, name, {rt::Status::old, rt::Form::formatted, rt::Action::read});
  // The record form names metafounders by their original animal numbers, which are translated
  // through the ranks. The full form carries no numbers: its rows and columns are taken in
  // increasing metafounder number.
  if (!m.full_matrix) {
    const std::vector<std::int32_t> rank = metafounder_ranks(m);
    std::int64_t count = 0;
    std::int32_t a = 0, b = 0;
    double value = 0.0;
    while (rt::read_free(unit, a, b, value) == rt::ReadStatus::ok) {
      ++count;
      for (const std::int32_t x : {a, b}) {
        if (x < 1 || x > m.n || rank[at(x)] == 0) {
          rt::fail("gamma record " + std::to_string(count) + " of \"" + name + "\": " + std::to_string(x) +
                   " is not a metafounder");
        }
      }
      const std::int32_t i = rank[at(a)], j = rank[at(b)];
      // A pair may come again, also as (b, a), if its value agrees: after 2 5 0.3, the record 5 2
      // 0.3 is accepted and 5 2 0.4 stops. An entry still 0 counts as not given.
      if (m.gamma(i, j) != 0.0 && m.gamma(i, j) != value) {
        rt::fail("incoherent values for gamma", a, b, m.gamma(i, j), value);
      }
      if (value > 1.0 || value < -1.0) {
        rt::fail("incoherent values for gamma", a, b, value);
      }
      m.gamma(i, j) = value;
      m.gamma(j, i) = value;
    }
    rt::print("number of values read", count);
  } else {
    std::vector<double> row(at(nmf));
    for (std::int32_t i = 1; i <= nmf; ++i) {
      if (rt::read_free(unit, row) != rt::ReadStatus::ok) break;
      for (std::int32_t j = 1; j <= nmf; ++j) m.gamma(i, j) = row[at(j) - 1];
    }
  }
  rt::close(unit);
  // Done before anything else uses gamma: k, the Cholesky factor and the inbreeding of the
  // metafounders all come from the repaired matrix.
  dense::fix_pos_def(m.gamma, "  --> Warning !!! Gamma not positive definite: fixed <-- ", 1e-50);
  // From 10 metafounders on, gamma_inv keeps the zeros of its allocation and is not an inverse.
  if (nmf < 10) {
    dense::print_mat(m.gamma, "Gamma matrix");
    m.gamma_inv = dense::ginv_r8(m.gamma);
    dense::print_mat(m.gamma_inv, "Gamma^-1 matrix");
  }
}

void k_correction() {
  metafounder_state& m = mf_state();
  // Without metafounders the means below would divide by zero.
  if (!m.k_correction || m.nmf == 0) {
    m.k = 1.0;
    return;
  }
  const rt::Array<double> diag = dense::get_diag(m.gamma);
  double trace = 0.0, sum = 0.0;
  for (const double v : diag) trace += v;
  for (const double v : m.gamma) sum += v;
  const double nmf = m.nmf;
  // For two metafounders with diagonal 0.5 and off-diagonal 0.1: 1 + 0.5 * 0.5 - 1.2 / 4 = 0.95.
  m.k = 1.0 + (trace / nmf) * 0.5 - sum / (nmf * nmf);
  rt::print("k correction factor, varu_related = varu_unrelated/k", m.k);
}

void init_f_mf() {
  metafounder_state& m = mf_state();
  if (m.F.size() != m.n) m.F.allocate(m.n, 1);
  // Refilled even when the size already fits, so values of an earlier run cannot pass for computed
  // ones in compute_d_mf.
  m.F.fill(-5.0);
}

void init_d_mf() {
  metafounder_state& m = mf_state();
  if (m.D.size() != m.n) m.D.allocate(m.n, 1);
  m.D.fill(0.0);
}

void inbreeding_ml_mf(std::span<const std::int32_t> sire, std::span<const std::int32_t> dam) {
  metafounder_state& m = mf_state();
  const float t0 = cpu_seconds();
  const std::int32_t n = m.n, nmf = m.nmf;
  if (static_cast<std::int64_t>(sire.size()) != n || static_cast<std::int64_t>(dam.size()) != n) {
    rt::fail("inbreeding_ml_mf: parents of", static_cast<std::int64_t>(sire.size()), "and",
             static_cast<std::int64_t>(dam.size()), "animals for", n);
  }
  init_f_mf();
  // settings.mf_factor below views this matrix, so L must outlive the call of inbreeding_ml.
  const rt::Matrix<double> L = dense::chol_r8(m.gamma);
  std::vector<double> f(at(n) + 1, 0.0);
  // A metafounder's self-relationship is gamma(k, k) = 1 + F, so 0.4 gives F = -0.6; negative
  // values are normal here.
  for (std::int32_t k = 1; k <= nmf; ++k) f[at(k)] = m.gamma(k, k) - 1.0;
  // Metafounders hold numbers 1..nmf and have no parents, so the check starts after them. The
  // progress line appears once, at i = n.
  for (std::int32_t i = nmf + 1; i <= n; ++i) {
    if (i % n == 0) rt::print(" at", i, " animals");
    const std::int32_t s = sire[at(i) - 1], d = dam[at(i) - 1];
    if (s == 0 || d == 0) {
      rt::fail("missing genealogy for non-metafounder", i, std::max(s, d), std::min(s, d));
    }
  }
  std::vector<std::int32_t> s(sire.begin(), sire.end()), d(dam.begin(), dam.end());
  ml_settings settings;
  settings.nmf = nmf;
  settings.mf_factor = std::span<const double>(L.data(), at(L.size()));
  inbreeding_ml(s, d, f, settings);
  for (std::int32_t k = 1; k <= n; ++k) m.F(k) = f[at(k)];
  rt::print("   Calculating Inbreeding by M&L, elapsed time", cpu_seconds() - t0);
}

void compute_d_mf() {
  metafounder_state& m = mf_state();
  bool ready = m.F.size() == m.n && m.n > 0;
  // A single value still at the -5.0 marker is enough to refuse F.
  for (std::int64_t a = 1; ready && a <= m.n; ++a) ready = m.F(a) != -5.0;
  if (!ready) {
    rt::fail("F not allocated or computed, stop");
  }
  init_d_mf();
  for (std::int32_t a = 1; a <= m.n; ++a)
    if (m.mf_ped(a, 4) != 1) m.D(a) = 0.5 - (m.F(m.mf_ped(a, 2)) + m.F(m.mf_ped(a, 3))) * 0.25;
}

void metafounder_relationships() {
  metafounder_state& m = mf_state();
  const std::int32_t n = m.n;
  std::vector<std::int32_t> animal_of(at(n));
  RenumParenFirst_mf(animal_of);
  std::vector<std::int32_t> sire(at(n)), dam(at(n));
  // An unknown parent stays 0 in the new numbering.
  auto renumbered = [&](std::int32_t p) { return p >= 1 && p <= n ? m.new_of(p) : 0; };
  for (std::int32_t k = 1; k <= n; ++k) {
    const std::int32_t a = animal_of[at(k) - 1];
    sire[at(k) - 1] = renumbered(m.mf_ped(a, 2));
    dam[at(k) - 1] = renumbered(m.mf_ped(a, 3));
  }
  // Needs nmf and the metafounder marks; k_correction and inbreeding_ml_mf then read the gamma it
  // leaves.
  read_gamma();
  k_correction();
  inbreeding_ml_mf(sire, dam);
  // F back to animal numbers.
  const rt::Array<double> by_new = m.F;
  for (std::int32_t k = 1; k <= n; ++k) m.F(animal_of[at(k) - 1]) = by_new(k);
  if (n <= 20) rt::print("inbreeding coefficients", m.F.vec());
}

void setup_metafounders() {
  // Each step reads what the one before left in the state; the unit, the gamma file name and the
  // two switches must be set beforehand.
  read_ped_mf();
  metafounder_relationships();
  compute_d_mf();
}

} // namespace pedigree
