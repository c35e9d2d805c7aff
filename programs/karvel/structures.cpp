// Karvel's random-effect structures: the same-design check, the structure matrix of each random
// effect by its type, the genomic block, the level-block positions and the inverses of the group
// covariance matrices.
#include "structures.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "common/parfile.hpp"
#include "genomic/equations.hpp"
#include "genomic/options.hpp"
#include "genomic/setup.hpp"
#include "genotypes/state.hpp"
#include "karvel.hpp"
#include "pedigree/henderson.hpp"
#include "runtime/rt.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"
#include "sparse/solve.hpp"
#include "sparse/sparse.hpp"
#include "varnex/varnex90.hpp"

namespace karvel {

namespace {

// The precision that holds an effect at zero for a trait that lacks it, as its single-precision
// constant; the lines print its variance.
constexpr float absent_precision = 1.0e12f;
constexpr float absent_variance = 1.0e-12f;

// Pivot tolerance of the inverses of the group covariance matrices.
constexpr double group_pivot_tol = 1.0e-18;

// Contributions handed to a hash table at once.
constexpr std::size_t add_batch = 4096;

// Weights of the nine identifiers of a dominance record: the animal, four relatives of each kind.
constexpr std::array<double, 9> dominance_w = {1.0, -0.5, -0.5, -0.5, -0.5, 0.25, 0.25, 0.25, 0.25};

// A target value that no read leaves: tells a clean end of the file from a record it cuts.
constexpr std::int32_t unset = INT32_MIN;

sparse::sparse_hashm& hash_of(karvel_state& s, std::int32_t e) { return s.eff_hash[static_cast<std::size_t>(e - 1)]; }

// Effects of the group that starts at e (1 for a fixed effect).
std::int32_t group_size(const common::parfile_model& m, std::int32_t e) { return std::max(1, m.rnd_group(e)); }

[[noreturn]] void design_stop(std::int32_t e) {
  rt::print("Different design matrices found in effect not permitted in this program");
  rt::print("Effect ", e, " needs to be split");
  rt::print();
  rt::print(" If an effect is coded as");
  rt::print("        \" 1 1 2 2 1000 cross\"");
  rt::print("then it needs to be split as:");
  rt::print("        \" 1 1 0 0 1000 cross\"");
  rt::fail("        \" 0 0 2 2 1000 cross\"");
}

// Effect k of the group that starts at e (k = e for a fixed effect): when some traits lack it and
// the others use one column, that column serves every trait and the lacking traits get a very
// large precision in G_add(e) at the effect's rows of the group (a fixed effect becomes a random
// one that is not sampled). Stops on two different columns.
void repair_design(karvel_state& s, common::parfile_model& m, std::int32_t k, std::int32_t e, bool fixed) {
  const std::int32_t nt = s.nt;
  std::int32_t z = 0, d = 0, nd = 0;
  for (std::int32_t t = 1; t <= nt; ++t) {
    if (m.eff_pos(k, t) == 0) ++z;
    d = std::max(d, m.eff_pos(k, t));
  }
  for (std::int32_t t = 1; t <= nt; ++t)
    if (m.eff_pos(k, t) == d) ++nd;
  if (nd == nt) return;
  if (z + nd != nt) design_stop(k);
  if (fixed) {
    s.g_sampled(k) = 0;
    m.rnd_group(k) = 1;
    m.rnd_type(k) = common::rnd_diagonal;
    rt::print("Effect ", k, " made random");
  }
  for (std::int32_t t = 1; t <= nt; ++t) {
    if (m.eff_pos(k, t) != 0) continue;
    const std::int32_t i = (k - e) * nt + t;
    s.G_add(e)(i, i) = static_cast<double>(absent_precision);
    rt::print("Added", absent_variance, " to g(", e, i, i, ")");
  }
  for (std::int32_t t = 1; t <= nt; ++t) m.eff_pos(k, t) = d;
}

std::string record_of(int unit, std::int64_t record) {
  return "record " + std::to_string(record) + " of \"" + rt::name_of(unit) + "\"";
}

// A record of a dominance or user file that cannot be used: the file, the record and the value,
// then a stop.
[[noreturn]] void bad_record(std::string_view file_kind, std::int32_t e, int unit, std::int64_t record,
                             const std::string& what) {
  rt::write_line(6, std::string(file_kind) + " for effect " + std::to_string(e) + ", " + record_of(unit, record) + ": " +
                        what);
  rt::stop();
}

// After a read that met the end of the file: false at a clean end; an input failure when the end
// cuts a record (some targets were read).
bool cut_at_end(bool any_read, int unit, std::int64_t record, std::string_view needed) {
  if (!any_read) return false;
  rt::io_fail("end of file inside " + record_of(unit, record) + ": " + std::string(needed) + " needed");
}

std::int32_t count_of(std::int64_t count, std::string_view what, std::int32_t e) {
  if (count > INT32_MAX) {
    rt::fail(std::string(what), e, ": too many records", count);
  }
  return static_cast<std::int32_t>(count);
}

// The option that leaves the set-up without the dense matrix the block needs.
std::string missing_block_option(const genomic::genomic_options& o) {
  if (o.apy_blocks) return "OPTION Apy with type 2 (the G inverse kept in APY blocks)";
  if (o.GmA22.read) return "OPTION ReadGmA22";
  if (o.sameWeights && !o.GimA22i.make && !o.GimA22i.read) return "OPTION CreateGimA22i";
  return "the genomic OPTION lines";
}

} // namespace

void check_design() {
  karvel_state& s = state();
  common::parfile_model& m = common::parfile();
  for (auto& g : s.G_add) g.fill(0.0);
  s.g_sampled.fill(1);
  for (std::int32_t e = 1; e <= s.neff;) {
    if (m.rnd_type(e) == common::rnd_fixed) {
      repair_design(s, m, e, e, true);
      ++e;
      continue;
    }
    const std::int32_t g = std::min(group_size(m, e), s.neff - e + 1);
    for (std::int32_t k = e; k < e + g; ++k) repair_design(s, m, k, e, false);
    e += g;
  }
}

void setup_diagonal(std::int32_t e) {
  karvel_state& s = state();
  const std::int32_t n = common::parfile().nlev(e);
  sparse::sparse_hashm& h = hash_of(s, e);
  sparse::init_hashm(h, n, "u");
  std::vector<sparse::hash_add> batch;
  batch.reserve(add_batch);
  for (std::int32_t l = 1; l <= n; ++l) {
    batch.push_back({l, l, 1.0});
    if (batch.size() == add_batch) {
      sparse::add_hashm(batch, h);
      batch.clear();
    }
  }
  sparse::add_hashm(batch, h);
  s.eff_struct_n(e) = n;
}

void setup_additive(std::int32_t rnd_type, std::int32_t e) {
  karvel_state& s = state();
  const common::parfile_model& m = common::parfile();
  sparse::sparse_hashm& h = hash_of(s, e);
  sparse::init_hashm(h, m.nlev(e), "u");
  s.eff_nped(e) = 0;
  const std::int32_t g = std::min(group_size(m, e), s.neff - e + 1);
  // Every member of the group indexes its own levels by these identifiers.
  const pedigree::henderson_check check = [&](std::span<const std::int32_t, 3> id, std::int64_t) {
    for (std::int32_t i = 0; i < g; ++i) {
      const std::int32_t n = m.nlev(e + i);
      if (n == 0) continue;
      for (int x = 0; x < 3; ++x)
        if (id[static_cast<std::size_t>(x)] > n) {
          rt::fail(id[static_cast<std::size_t>(x)], " > # animals", x + 1, " : effect=", e + i);
        }
    }
  };
  s.eff_nped(e) = pedigree::henderson_ainv(s.ped_unit, rnd_type, e, h, check);
  s.eff_struct_n(e) = s.eff_nped(e);
}

void setup_dominance(std::int32_t e) {
  karvel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const int unit = s.ped_unit;
  std::array<double, 256> coef{};
  common::pardom_coef(coef);
  s.eff_nped(e) = 0;
  sparse::sparse_hashm& h = hash_of(s, e);
  const std::int32_t n = m.nlev(e);
  sparse::init_hashm(h, n, "u");
  const std::int32_t g = std::min(group_size(m, e), s.neff - e + 1);
  std::int32_t largest = 0;
  std::int64_t count = 0;
  std::array<std::int32_t, 10> v{};
  std::vector<sparse::hash_add> batch;
  batch.reserve(add_batch + 81);
  for (;;) {
    v.fill(unset);
    std::span<std::int32_t> targets(v);
    const rt::ReadStatus st = rt::read_free(unit, targets);
    if (st == rt::ReadStatus::end) {
      if (!cut_at_end(std::any_of(v.begin(), v.end(), [](std::int32_t x) { return x != unset; }), unit, count + 1,
                      "10 integers"))
        break;
    }
    if (st == rt::ReadStatus::error) rt::io_fail(record_of(unit, count + 1) + " does not read as 10 integers");
    ++count;
    largest = std::max(largest, v[0]);
    for (std::int32_t i = 0; i < g; ++i) {
      const std::int32_t lev = m.nlev(e + i);
      if (lev == 0) continue;
      for (int x = 0; x < 9; ++x)
        if (v[static_cast<std::size_t>(x)] > lev) {
          rt::fail(v[static_cast<std::size_t>(x)], " > # animals", x + 1, " : dominance effect=", e + i);
        }
    }
    // The identifiers index the structure matrix and the code the coefficient table.
    for (int x = 0; x < 9; ++x) {
      const std::int32_t id = v[static_cast<std::size_t>(x)];
      if (id < 0 || id > n)
        bad_record("Dominance pedigree file", e, unit, count,
                   "identifier " + std::to_string(id) + " in column " + std::to_string(x + 1) + " outside 0.." +
                       std::to_string(n));
    }
    const std::int32_t c = v[9];
    if (c < 0 || c > 255)
      bad_record("Dominance pedigree file", e, unit, count, "dominance code " + std::to_string(c) + " outside 0..255");
    for (int i = 0; i < 9; ++i) {
      const std::int32_t pi = v[static_cast<std::size_t>(i)];
      if (pi == 0) continue;
      const double cw = coef[static_cast<std::size_t>(c)] * dominance_w[static_cast<std::size_t>(i)];
      for (int j = 0; j < 9; ++j) {
        const std::int32_t pj = v[static_cast<std::size_t>(j)];
        // Upper storage keeps column >= row; the other orientation would be dropped.
        if (pj == 0 || pj < pi) continue;
        batch.push_back({pi, pj, cw * dominance_w[static_cast<std::size_t>(j)]});
      }
    }
    if (batch.size() >= add_batch) {
      sparse::add_hashm(batch, h);
      batch.clear();
    }
  }
  sparse::add_hashm(batch, h);
  batch.clear();
  // Levels after the last animal of the file are unrelated.
  for (std::int32_t l = largest + 1; l <= n; ++l) sparse::add_hashm(1.0, l, l, h);
  s.eff_nped(e) = count_of(count, "Dominance pedigree file for effect", e);
  rt::print(" read ", s.eff_nped(e), " dominance pedigrees");
  if (s.eff_nped(e) == 0) {
    rt::fail("Dominance pedigree file empty");
  }
  s.eff_struct_n(e) = n;
}

void setup_user_matrix(std::int32_t e, std::string_view mode) {
  karvel_state& s = state();
  const int unit = s.ped_unit;
  const std::int32_t n = common::parfile().nlev(e);
  sparse::sparse_hashm g_usr_inv;
  sparse::init_hashm(g_usr_inv, n, "u");
  enum class triangle { none, upper, lower } tri = triangle::none;
  std::int32_t max_row = 0, max_col = 0, max_diag = 0;
  std::int64_t count = 0;
  for (;;) {
    std::int32_t i = unset, j = unset;
    double v = std::nan("");
    const rt::ReadStatus st = rt::read_free(unit, i, j, v);
    if (st == rt::ReadStatus::end) {
      if (!cut_at_end(i != unset || j != unset, unit, count + 1, "a row, a column and a value")) break;
    }
    if (st == rt::ReadStatus::error)
      rt::io_fail(record_of(unit, count + 1) + " does not read as a row, a column and a value");
    ++count;
    // The row and column index the structure matrix.
    if (i < 1 || i > n)
      bad_record("User defined file", e, unit, count, "row " + std::to_string(i) + " outside 1.." + std::to_string(n));
    if (j < 1 || j > n)
      bad_record("User defined file", e, unit, count, "column " + std::to_string(j) + " outside 1.." + std::to_string(n));
    if (i != j) {
      const triangle here = i < j ? triangle::upper : triangle::lower;
      if (tri == triangle::none) tri = here;
      else if (tri != here) {
        rt::fail("Mixed upper and lower diagonals in g_usr_inv:", i, j, v);
      }
    }
    // Both orientations are offered; upper storage keeps the one above the diagonal.
    sparse::add_hashm(v, i, j, g_usr_inv);
    if (i != j) sparse::add_hashm(v, j, i, g_usr_inv);
    max_row = std::max(max_row, i);
    max_col = std::max(max_col, j);
    if (i == j) max_diag = std::max(max_diag, i);
  }
  const std::int32_t elements = count_of(count, "User defined file for effect", e);
  rt::print("g_usr_inv: read ", elements, " elements");
  if (elements == 0) {
    rt::fail("User defined file for effect ", e, " empty");
  }
  s.eff_struct_n(e) = n;
  rt::print("largest row, column, diagonal:", max_row, max_col, max_diag);

  sparse::sparse_hashm& h = hash_of(s, e);
  h = sparse::sparse_hashm{};
  sparse::init_hashm(h, n, "u");
  if (mode.substr(0, 3) == "inv") {
    sparse::IJA a_usr_ija;
    sparse::CONVERT_HASH_IJA(a_usr_ija, g_usr_inv);
    rt::print("a_usr_ija");
    // Column l of the inverse from the unit vector l; its upper part is kept.
    std::vector<double> rhs(static_cast<std::size_t>(n), 0.0), sol(static_cast<std::size_t>(n), 0.0);
    std::vector<sparse::hash_add> batch;
    for (std::int32_t l = 1; l <= n; ++l) {
      rhs[static_cast<std::size_t>(l - 1)] = 1.0;
      varnex::varnex90_call("solve", a_usr_ija, std::span<const double>(rhs), std::span<double>(sol));
      rhs[static_cast<std::size_t>(l - 1)] = 0.0;
      batch.clear();
      for (std::int32_t k = l; k <= n; ++k)
        if (sol[static_cast<std::size_t>(k - 1)] != 0.0) batch.push_back({l, k, sol[static_cast<std::size_t>(k - 1)]});
      sparse::add_hashm(batch, h);
    }
    // No later matrix of the same order and pattern may take this factor for its own.
    varnex::Varnex90("reset", a_usr_ija);
  } else {
    sparse::copy_hashm(h, g_usr_inv);
  }
  if (n < 10) {
    rt::print("user defined matrix");
    sparse::print_hashm(h);
  }
  sparse::reset_hashm(g_usr_inv);
}

void add_genomic_block(std::int32_t e, int unit) {
  karvel_state& s = state();
  genomic::setup_genomic(e, unit);
  const genomic::genomic_options& o = genomic::options();
  const genomic::setup_state& d = genomic::setup_data();
  // The block is added from dense matrices only; without them the run would sample without it.
  if (o.genomic && d.ngen > 0) {
    const bool missing = o.sameWeights ? d.GimA22i.x.rows() == 0 : d.Gi.x.rows() == 0 || d.A22i.x.rows() == 0;
    if (missing) {
      rt::fail("The genomic set-up of effect " + std::to_string(e) + " left no dense " +
               (o.sameWeights ? "GimA22i" : "Gi and A22i") + " (" + missing_block_option(o) +
               "): Karvel adds the genomic block in dense form only");
    }
  }
  const auto& genId = genotypes::state().genId;
  genomic::add_genomic_block(o, d, {genId.data(), static_cast<std::size_t>(genId.size())}, hash_of(s, e));
}

void level_block_positions(std::int32_t k) {
  karvel_state& s = state();
  const common::parfile_model& m = common::parfile();
  const sparse::IJA& a = s.int_ija[static_cast<std::size_t>(k - 1)];
  std::vector<rt::Matrix<std::int32_t>>& blocks = s.int_blocks[static_cast<std::size_t>(k - 1)];
  blocks.resize(static_cast<std::size_t>(s.neff));
  // Position of (r, c) in a, 0 when not stored (or outside the matrix).
  auto position = [&](std::int32_t r, std::int32_t c) -> std::int32_t {
    if (r < 1 || r > a.n) return 0;
    for (std::int32_t p = a.ia(r); p < a.ia(r + 1); ++p)
      if (a.ja(p) == c) return p;
    return 0;
  };
  for (std::int32_t e = 1; e <= s.neff;) {
    const std::int32_t g = std::min(group_size(m, e), s.neff - e + 1);
    const std::int32_t nlev = m.nlev(e);
    rt::Matrix<std::int32_t>& b = blocks[static_cast<std::size_t>(e - 1)];
    b.allocate(nlev, g * (g + 1) / 2, 0);
    for (std::int32_t l = 1; l <= nlev; ++l) {
      std::int32_t pair = 0;
      for (std::int32_t i = 0; i < g; ++i)
        for (std::int32_t j = i; j < g; ++j) b(l, ++pair) = position(level_number(s, e + i, l), level_number(s, e + j, l));
    }
    e += g;
  }
}

void invert_group_covariances() {
  karvel_state& s = state();
  common::parfile_model& m = common::parfile();
  for (std::int32_t e = 1; e <= s.neff; ++e) {
    if (m.rnd_group(e) == 0) continue;
    rt::Matrix<double>& slab_e = m.G(e);
    const auto n = static_cast<std::int32_t>(s.nt * m.rnd_group(e));
    std::int32_t rank = 0;
    // Only the leading n x n block changes; the rest of the slab stays as it is.
    sparse::chol_rank(std::span<double>(slab_e.data(), static_cast<std::size_t>(slab_e.size())), n,
                      static_cast<std::int32_t>(slab_e.rows()), group_pivot_tol, rank);
  }
}

} // namespace karvel
