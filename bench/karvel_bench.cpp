// Whole-process benchmarks of Karvel's set-up.
//
//   karvel_bench [threads] < answers
// The data file read into memory (on the threads), then the first pass (every record checked, its
// w x x' added to the hash table of its interval in record order) with the conversion to compressed
// rows and the structures. Prints the wall seconds and MB/s of each and the peak memory. Standard
// input as Karvel's: the parameter file's name, the number of rounds and the burn-in, the storing
// interval.
//
//   karvel_bench --structures animals
// The structure set-up of an animal effect of that many animals with two residual intervals, in
// the working folder (the pedigree, one record an animal and the parameter file are generated
// there when absent): after Karvel's own set-up, each step again on its own, the best of three --
// the A-inverse (setup_additive), its conversion to compressed rows of both triangles, the block
// positions of both intervals -- next to Lindrel's A-inverse alone (pedigree::henderson_ainv on the
// same file, also into a table of its final size to show the doublings' share), with the peak
// memory. Writes the A-inverse's elements as triplets to
// "triplets.bin" (count as int64, rows and columns as int32, values as float64) for the scipy
// comparison of bench/programs.
//
//   karvel_bench --round animals traits
// One Gibbs round of an animal model (herd of 1000 levels, an animal effect of that many animals,
// one record an animal, that many traits; files generated in the working folder when absent):
// the wall seconds of each step of the round (inverses, record pass, location effects, group and
// residual covariance draws), best of five rounds on the team of Karvel's rounds, next to one sparse product of the same
// structures (level structure and A-inverse) with a block of trait vectors: the floor of a sweep.
//
//   karvel_bench --writers animals traits
// The writers of "all_solutions" and "gibbs_samples" on the model of --round, in MB/s.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../programs/karvel/chains.hpp"
#include "../programs/karvel/karvel.hpp"
#include "../programs/karvel/sampling.hpp"
#include "../programs/karvel/structures.hpp"
#include "common/parfile.hpp"
#include "pedigree/henderson.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
#include "dense/dense.hpp"
#include "sparse/algebra.hpp"
#include "sparse/convert.hpp"

namespace {

std::int64_t peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<std::int64_t>(u.ru_maxrss / 1024);
}

void first_pass_bench() {
  const auto& a = rt::args();
  if (!a.empty()) rt::threads().threads = std::stoi(a[0]);
  karvel::start_run();
  const double t0 = rt::wall_seconds();
  karvel::read_data();
  const double t1 = rt::wall_seconds();
  karvel::prepare_chain();
  const double t2 = rt::wall_seconds();
  karvel::build_equations();
  const double t3 = rt::wall_seconds();
  const double mb = static_cast<double>(std::filesystem::file_size(karvel::state().datafile)) / 1.0e6;
  rt::write(6, "(a,i0,a,f0.1,a,i0,a)", "karvel set-up: ", karvel::state().nrec, " records, ", mb, " MB of data on ",
            rt::parallel_threads(), " threads");
  rt::write(6, "(a,f0.3,a,f0.1,a)", "  data file into memory: ", t1 - t0, " s (", mb / (t1 - t0), " MB/s)");
  rt::write(6, "(a,f0.3,a,f0.1,a)", "  first pass, compressed rows and structures: ", t3 - t2, " s (", mb / (t3 - t2),
            " MB/s)");
  rt::write(6, "(a,f0.3,a,f0.1,a)", "  both: ", (t1 - t0) + (t3 - t2), " s (", mb / ((t1 - t0) + (t3 - t2)), " MB/s)");
  rt::write(6, "(a,i0,a)", "  peak memory: ", peak_mb(), " MB");
}

// The pedigree line of animal a: parents from the two generations (of gen animals) before, a tenth
// of them unknown; none in the first generation.
void write_parents(std::ofstream& p, int a, int gen, std::mt19937_64& g) {
  int s = 0, m = 0;
  if (a > gen) {
    const int lo = std::max(1, a - 2 * gen), span = a - gen - lo + 1;
    s = g() % 10 ? lo + static_cast<int>(g() % span) : 0;
    m = g() % 10 ? lo + static_cast<int>(g() % span) : 0;
  }
  p << a << ' ' << s << ' ' << m << '\n';
}

// The files of the structure benchmark: a pedigree in generations of 5 %, parents from the two
// generations before, a tenth of them unknown; one record an animal (animal, herd of 1000,
// interval 1 or 2, observation); the model of an animal effect with two intervals.
void structure_files(int animals) {
  const std::string tag = std::to_string(animals);
  if (!std::filesystem::exists("ped_" + tag)) {
    std::mt19937_64 g(7);
    std::ofstream p("ped_" + tag), d("data_" + tag);
    const int gen = std::max(1, animals / 20);
    for (int a = 1; a <= animals; ++a) {
      write_parents(p, a, gen, g);
      d << a << ' ' << 1 + g() % 1000 << ' ' << 1 + g() % 2 << ' ' << 100 + static_cast<int>(g() % 50) << '\n';
    }
  }
  std::ofstream("par_" + tag) << "DATAFILE\ndata_" << tag
                              << "\nNUMBER_OF_TRAITS\n1\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n4\nWEIGHT(S)\n\nEFFECTS:\n"
                                 "2 1000 cross\n1 "
                              << tag << " cross\nRANDOM_RESIDUAL VALUES\n1.0\nRANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\n"
                              << "FILE\nped_" << tag << "\n(CO)VARIANCES\n0.5\nOPTION hetres_int 3 2\n";
  std::ofstream("answers_" + tag) << "par_" << tag << "\n1 0\n1\n";
}

// Best wall seconds of three runs of step.
double best_of_three(const std::function<void()>& step) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const double t0 = rt::wall_seconds();
    step();
    best = std::min(best, rt::wall_seconds() - t0);
  }
  return best;
}

void write_triplets(const sparse::sparse_hashm& h) {
  std::vector<std::int32_t> rows, cols;
  std::vector<double> vals;
  for (std::int64_t k = 1; k <= h.size; ++k) {
    if (h.x(1, k) == 0) continue;
    rows.push_back(static_cast<std::int32_t>(h.x(1, k)));
    cols.push_back(static_cast<std::int32_t>(h.x(2, k)));
    vals.push_back(h.x(3, k));
  }
  std::ofstream f("triplets.bin", std::ios::binary);
  const auto m = static_cast<std::int64_t>(rows.size());
  f.write(reinterpret_cast<const char*>(&m), sizeof m);
  f.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size() * sizeof(std::int32_t)));
  f.write(reinterpret_cast<const char*>(cols.data()), static_cast<std::streamsize>(cols.size() * sizeof(std::int32_t)));
  f.write(reinterpret_cast<const char*>(vals.data()), static_cast<std::streamsize>(vals.size() * sizeof(double)));
}

void structure_bench(int animals) {
  structure_files(animals);
  const std::string tag = std::to_string(animals);
  // Karvel's lines (growth of the tables, counts) are not the benchmark's.
  rt::open(6, "/dev/null", {rt::Status::replace});
  rt::open(5, "answers_" + tag, {rt::Status::old});
  karvel::start_run();
  karvel::read_data();
  karvel::prepare_chain();
  const double t0 = rt::wall_seconds();
  karvel::build_equations();
  const double whole = rt::wall_seconds() - t0;
  const std::int64_t peak_setup = peak_mb();

  karvel::karvel_state& s = karvel::state();
  constexpr int e = 2;
  const int unit = common::rnd_file_unit0 + e;
  sparse::sparse_hashm& h = s.eff_hash[e - 1];
  const double t_ainv = best_of_three([&] {
    sparse::sparse_hashm a;
    sparse::init_hashm(a, animals, "u");
    rt::rewind(unit);
    pedigree::henderson_ainv(unit, common::rnd_add_animal, e, a);
  });
  // Where the A-inverse's time goes: the same into a table of its final size, without doublings.
  const std::int64_t final_size = h.size;
  const double t_ainv_sized = best_of_three([&] {
    sparse::sparse_hashm a;
    sparse::init_hashm(a, animals, final_size, "u");
    rt::rewind(unit);
    pedigree::henderson_ainv(unit, common::rnd_add_animal, e, a);
  });
  const double t_struct = best_of_three([&] {
    h = sparse::sparse_hashm{};
    s.ped_unit = unit;
    rt::rewind(unit);
    karvel::setup_additive(common::rnd_add_animal, e);
  });
  const double t_conv = best_of_three([&] { sparse::convert_hash_ija_full(s.eff_ija[e - 1], h); });
  const double t_blocks = best_of_three([&] {
    for (int k = 1; k <= karvel::settings().nint; ++k) karvel::level_block_positions(k);
  });
  rt::close(6);
  write_triplets(h);

  const double setup = t_struct + t_conv + t_blocks;
  rt::write(6, "(a,i0,a,i0,a,i0,a)", "karvel structures: ", animals, " animals, ", karvel::settings().nint, " intervals, ",
            h.filled, " elements of the A-inverse");
  rt::write(6, "(a,f0.3,a)", "  first pass, conversion, structures and block positions (Karvel's order): ", whole, " s");
  rt::write(6, "(a,f0.3,a)", "  structure (setup_additive): ", t_struct, " s");
  rt::write(6, "(a,f0.3,a,i0,a)", "  conversion (both triangles): ", t_conv, " s (", s.eff_ija[e - 1].nnz, " entries)");
  rt::write(6, "(a,f0.3,a)", "  block positions: ", t_blocks, " s");
  rt::write(6, "(a,f0.3,a)", "  whole set-up: ", setup, " s");
  rt::write(6, "(a,f0.3,a)", "  A-inverse alone (henderson_ainv): ", t_ainv, " s");
  rt::write(6, "(a,f0.3,a)", "  set-up / A-inverse alone: ", setup / t_ainv, " (aim 1.5)");
  rt::write(6, "(a,i0,a,f0.3,a)", "  A-inverse into a table of its final ", final_size, " slots (no doublings): ",
            t_ainv_sized, " s");
  rt::write(6, "(a,i0,a,i0,a)", "  peak memory: ", peak_setup, " MB after Karvel's set-up, ", peak_mb(), " MB at the end");
  rt::write(6, "(a,f0.6)", "conversion_seconds ", t_conv);
}

// The files of the round benchmark: the pedigree as above, one record an animal (animal, herd,
// then the traits), the model of an animal effect with correlated traits.
void round_files(int animals, int nt) {
  const std::string tag = std::to_string(animals) + "_" + std::to_string(nt);
  if (!std::filesystem::exists("rdata_" + tag)) {
    std::mt19937_64 g(11);
    std::ofstream p("rped_" + tag), d("rdata_" + tag);
    const int gen = std::max(1, animals / 20);
    for (int a = 1; a <= animals; ++a) {
      write_parents(p, a, gen, g);
      d << a << ' ' << 1 + g() % 1000;
      for (int t = 0; t < nt; ++t) d << ' ' << 100 + static_cast<int>(g() % 50) + t;
      d << '\n';
    }
  }
  std::string obs, pos1, pos2, r, gm;
  for (int t = 1; t <= nt; ++t) {
    obs += std::to_string(2 + t) + " ";
    pos1 += "2 ";
    pos2 += "1 ";
    for (int u = 1; u <= nt; ++u) {
      r += t == u ? "100 " : "30 ";
      gm += t == u ? "50 " : "10 ";
    }
    r += "\n";
    gm += "\n";
  }
  std::ofstream("rpar_" + tag) << "DATAFILE\nrdata_" << tag << "\nNUMBER_OF_TRAITS\n" << nt
                               << "\nNUMBER_OF_EFFECTS\n2\nOBSERVATION(S)\n" << obs << "\nWEIGHT(S)\n\nEFFECTS:\n" << pos1
                               << "1000 cross\n" << pos2 << animals << " cross\nRANDOM_RESIDUAL VALUES\n" << r
                               << "RANDOM_GROUP\n2\nRANDOM_TYPE\nadd_animal\nFILE\nrped_" << tag << "\n(CO)VARIANCES\n" << gm;
  std::ofstream("ranswers_" + tag) << "rpar_" << tag << "\n1 0\n1\n";
}

// Karvel's set-up of the round benchmark's model, its output to /dev/null.
void round_setup(int animals, int nt) {
  round_files(animals, nt);
  const std::string tag = std::to_string(animals) + "_" + std::to_string(nt);
  rt::open(6, "/dev/null", {rt::Status::replace});
  rt::open(5, "ranswers_" + tag, {rt::Status::old});
  karvel::start_run();
  karvel::read_data();
  karvel::prepare_chain();
  karvel::build_equations();
}

void round_bench(int animals, int nt) {
  round_setup(animals, nt);
  karvel::karvel_state& s = karvel::state();
  common::parfile_model& m = common::parfile();
  constexpr int steps = 6;
  const char* names[steps] = {"inverses of R and G", "record pass (right-hand side)", "location effects",
                              "group covariance draw", "residual draw and log-likelihood", "copies back and sums"};
  double best[steps], best_round = 1e300;
  std::fill(best, best + steps, 1e300);
  int team = 1;
  // The rounds on the team that Karvel's rounds take.
  karvel::with_round_team([&] {
  team = s.team ? s.team->threads() : 1;
  for (int round = 1; round <= 9; ++round) {
    s.round = round;
    double t[steps + 1];
    t[0] = rt::wall_seconds();
    for (std::int32_t k = 1; k <= karvel::settings().nint; ++k) s.Rinv_int(k) = dense::ginv_r8(s.R_int(k));
    karvel::invert_group_covariances();
    t[1] = rt::wall_seconds();
    s.rhs.fill(0.0);
    karvel::record_pass();
    t[2] = rt::wall_seconds();
    dense::core_state().dense_tol = 1e-9;
    for (std::int32_t e = 1; e <= s.neff; ++e)
      for (std::int64_t p = 0; p < m.G(e).size(); ++p) m.G(e).data()[p] += s.G_add(e).data()[p];
    karvel::sample_location_effects();
    t[3] = rt::wall_seconds();
    karvel::sample_group_covariances();
    t[4] = rt::wall_seconds();
    karvel::sample_residual_covariances();
    t[5] = rt::wall_seconds();
    karvel::store_covariances();
    t[6] = rt::wall_seconds();
    for (int i = 0; i < steps; ++i) best[i] = std::min(best[i], t[i + 1] - t[i]);
    best_round = std::min(best_round, t[steps] - t[0]);
  }
  });
  // The floor: the level structure and the A-inverse times nt vectors, once.
  const sparse::IJA& a = s.int_ija[0];
  const sparse::IJA& ai = s.eff_ija[1];
  // Both triangles are stored: every element used once, as the sweep does.
  rt::Matrix<double> x(nt, a.n, 1.0), y(nt, a.n, 0.0), xa(nt, ai.n, 1.0), ya(nt, ai.n, 0.0);
  const double t_spmv = best_of_three([&] {
    sparse::add_mult_ija_mat(false, 1.0, a, x, y);
    sparse::add_mult_ija_mat(false, 1.0, ai, xa, ya);
  });
  rt::close(6);
  rt::write(6, "(a,i0,a,i0,a,i0,a,i0,a,i0,a)", "karvel round: ", animals, " animals and records, ", nt, " traits, ", s.neq,
            " equations, ", a.nnz + ai.nnz, " stored elements of the structures, ", team, " threads");
  for (int i = 0; i < steps; ++i) rt::write(6, "(2x,a,a,f0.4,a)", names[i], ": ", best[i], " s");
  rt::write(6, "(a,f0.4,a)", "  one round: ", best_round, " s");
  rt::write(6, "(a,f0.4,a)", "  sparse product of the structures with the trait vectors: ", t_spmv, " s");
  rt::write(6, "(a,f0.1)", "  round / sparse product: ", best_round / t_spmv);
  rt::write(6, "(a,i0,a)", "  peak memory: ", peak_mb(), " MB");
}

// The writers of the chain files on the round benchmark's model: "all_solutions" (every
// equation a line) and "gibbs_samples" (the covariance matrices), each written a number of times
// into the working folder, in MB/s of the file written.
void writers_bench(int animals, int nt) {
  round_setup(animals, nt);
  karvel::karvel_state& s = karvel::state();
  std::mt19937_64 g(5);
  std::normal_distribution<double> z;
  for (std::int32_t q = 1; q <= s.neq; ++q) s.sol(q) = 10 * z(g);
  auto timed = [&](int unit, const char* file, int times, const std::function<void()>& write) {
    rt::open(unit, file, {rt::Status::replace, rt::Form::formatted, rt::Action::write});
    const double t0 = rt::wall_seconds();
    for (int i = 1; i <= times; ++i) {
      s.round = i;
      write();
    }
    rt::close(unit);
    const double t = rt::wall_seconds() - t0;
    const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove(file);
    return std::pair<double, double>(mb, t);
  };
  const int rounds_sol = std::max(1, static_cast<int>(2e7 / std::max<std::int32_t>(1, s.neq)));
  const auto [mb_sol, t_sol] = timed(karvel::all_solutions_unit, "all_solutions", rounds_sol, karvel::write_all_solutions);
  const auto [mb_gs, t_gs] = timed(karvel::samples_unit, "gibbs_samples", 200000, karvel::write_gibbs_samples);
  rt::close(6);
  rt::write(6, "(a,i0,a,i0,a,i0,a)", "karvel writers: ", animals, " animals, ", nt, " traits, ", s.neq, " equations");
  rt::write(6, "(a,i0,a,f0.1,a,f0.3,a,f0.1,a)", "  all_solutions: ", rounds_sol, " rounds, ", mb_sol, " MB in ", t_sol, " s: ",
            mb_sol / t_sol, " MB/s");
  rt::write(6, "(a,f0.1,a,f0.3,a,f0.1,a)", "  gibbs_samples: 200000 rounds, ", mb_gs, " MB in ", t_gs, " s: ", mb_gs / t_gs,
            " MB/s");
}

} // namespace

int main(int argc, char** argv) {
  return rt::run_program(argc, argv, [] {
    const auto& a = rt::args();
    if (a.size() >= 2 && a[0] == "--structures") structure_bench(std::stoi(a[1]));
    else if (a.size() >= 3 && a[0] == "--round") round_bench(std::stoi(a[1]), std::stoi(a[2]));
    else if (a.size() >= 3 && a[0] == "--writers") writers_bench(std::stoi(a[1]), std::stoi(a[2]));
    else first_pass_bench();
  });
}
