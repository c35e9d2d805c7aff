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
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../programs/karvel/karvel.hpp"
#include "../programs/karvel/structures.hpp"
#include "common/parfile.hpp"
#include "pedigree/henderson.hpp"
#include "runtime/parallel.hpp"
#include "runtime/process.hpp"
#include "runtime/units.hpp"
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
      int s = 0, m = 0;
      if (a > gen) {
        const int lo = std::max(1, a - 2 * gen), span = a - gen - lo + 1;
        s = g() % 10 ? lo + static_cast<int>(g() % span) : 0;
        m = g() % 10 ? lo + static_cast<int>(g() % span) : 0;
      }
      p << a << ' ' << s << ' ' << m << '\n';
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
    for (int k = 1; k <= s.nint; ++k) karvel::level_block_positions(k);
  });
  rt::close(6);
  write_triplets(h);

  const double setup = t_struct + t_conv + t_blocks;
  rt::write(6, "(a,i0,a,i0,a,i0,a)", "karvel structures: ", animals, " animals, ", s.nint, " intervals, ", h.filled,
            " elements of the A-inverse");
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

} // namespace

int main(int argc, char** argv) {
  return rt::run_program(argc, argv, [] {
    const auto& a = rt::args();
    if (a.size() >= 2 && a[0] == "--structures") structure_bench(std::stoi(a[1]));
    else first_pass_bench();
  });
}
